// AES-256 (FIPS 197) and IGE mode. The portable cipher works on 32-bit column
// words (big-endian meaning, assembled by shifts) through round tables that are
// computed at compile time from the S-box, so there is no run-time table set-up
// and nothing to guard. Decryption uses the equivalent inverse cipher (FIPS 197
// 5.3.5), which gives the same results as the straightforward inverse cipher.
#include "tg_mtproto_crypto.h"

#include "tg_mtproto_crypto_hw.h"
#include "tg_bytes.h"
#include "tg_mtproto_wipe.h"

#include <array>
#include <cstring>

namespace {

// ---- constant tables ---------------------------------------------------------

constexpr uint8_t gf_double(uint8_t x)
{
    // Multiplies by x in GF(2^8): when the top bit is shifted out, the result is reduced with
    // 0x1b; for example, 0x80 gives 0x00 ^ 0x1b = 0x1b.
    return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) != 0 ? 0x1b : 0x00));
}

// Shift-and-add multiplication: for each set bit of b it adds (XORs) the current a, then doubles
// a; for example, b = 3 gives a ^ double(a).
constexpr uint8_t gf_mul(uint8_t a, uint8_t b)
{
    uint8_t r = 0;
    while (b != 0) {
        if ((b & 1) != 0)
            r ^= a;
        a = gf_double(a);
        b >>= 1;
    }
    return r;
}

constexpr uint8_t rotl8(uint8_t x, unsigned n)
{
    // Callers pass n = 1..4 only, which keeps both shifts inside the byte.
    return static_cast<uint8_t>((x << n) | (x >> (8 - n)));
}

// Finds the inverse by square-and-multiply over the exponent 254, since x^255 = 1 for non-zero x,
// and then applies the affine step with four rotations and the constant.
constexpr std::array<uint8_t, 256> make_sbox()
{
    std::array<uint8_t, 256> s{};
    for (unsigned i = 0; i < 256; ++i) {
        // Multiplicative inverse as i^254; 0 maps to 0.
        uint8_t x = static_cast<uint8_t>(i), inv = 1;
        for (unsigned e = 254; e != 0; e >>= 1) {
            if ((e & 1) != 0)
                inv = gf_mul(inv, x);
            x = gf_mul(x, x);
        }
        // Zero has no inverse; the definition maps it to 0.
        if (i == 0)
            inv = 0;
        s[i] = static_cast<uint8_t>(inv ^ rotl8(inv, 1) ^ rotl8(inv, 2) ^ rotl8(inv, 3) ^
                                    rotl8(inv, 4) ^ 0x63);
    }
    return s;
}

constexpr std::array<uint8_t, 256> tg_aes_sbox = make_sbox();
// Spot-checks generated entries, so a mistake in the generator fails the build.
static_assert(tg_aes_sbox[0x00] == 0x63 && tg_aes_sbox[0x01] == 0x7c &&
              tg_aes_sbox[0x53] == 0xed && tg_aes_sbox[0xff] == 0x16);

// The S-box is a permutation, so scattering each index to slot S[i] writes every entry exactly
// once.
constexpr std::array<uint8_t, 256> make_inv_sbox()
{
    std::array<uint8_t, 256> r{};
    for (unsigned i = 0; i < 256; ++i)
        r[tg_aes_sbox[i]] = static_cast<uint8_t>(i);
    return r;
}

constexpr std::array<uint8_t, 256> tg_aes_inv_sbox = make_inv_sbox();

// Round constants by round number; AES-256 reads indices 1 to 7.
constexpr std::array<uint8_t, 16> tg_aes_rcon = {0x00, 0x01, 0x02, 0x04, 0x08, 0x10,
                                                 0x20, 0x40, 0x80, 0x1b, 0x36, 0x6c,
                                                 0xd8, 0xab, 0x4d, 0x00};

constexpr uint32_t rotr32c(uint32_t x, unsigned n)
{
    // The n == 0 case avoids a shift by 32, which is undefined for a 32-bit value.
    return n == 0 ? x : (x >> n) | (x << (32 - n));
}

constexpr uint32_t word(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3)
{
    // The first byte goes into the top bits, matching tg_load_be32 order.
    return (uint32_t{b0} << 24) | (uint32_t{b1} << 16) | (uint32_t{b2} << 8) | uint32_t{b3};
}

// Encryption round table: SubBytes and MixColumns of one byte of a column,
// rotated by 8 bits per table for the other row positions.
using table = std::array<uint32_t, 256>;

// The entry for byte s is the MixColumns column (2s, s, s, 3s) of a row-0 byte; rotating right by
// 8, 16 or 24 gives rows 1..3, so XOR-ing four lookups does SubBytes and MixColumns for a column.
constexpr table make_te(unsigned rot)
{
    table t{};
    for (unsigned i = 0; i < 256; ++i) {
        uint8_t s = tg_aes_sbox[i];
        t[i] = rotr32c(word(gf_mul(s, 2), s, s, gf_mul(s, 3)), rot);
    }
    return t;
}

// Same layout with the inverse S-box and the InvMixColumns coefficients 14, 9, 13, 11.
constexpr table make_td(unsigned rot)
{
    table t{};
    for (unsigned i = 0; i < 256; ++i) {
        uint8_t s = tg_aes_inv_sbox[i];
        t[i] = rotr32c(word(gf_mul(s, 14), gf_mul(s, 9), gf_mul(s, 13), gf_mul(s, 11)), rot);
    }
    return t;
}

// Each table holds 256 words (1024 bytes) and starts on a 64-byte boundary.
alignas(64) constexpr table kTe0 = make_te(0);
alignas(64) constexpr table kTe1 = make_te(8);
alignas(64) constexpr table kTe2 = make_te(16);
alignas(64) constexpr table kTe3 = make_te(24);
alignas(64) constexpr table kTd0 = make_td(0);
alignas(64) constexpr table kTd1 = make_td(8);
alignas(64) constexpr table kTd2 = make_td(16);
alignas(64) constexpr table kTd3 = make_td(24);

// ---- block cipher on words ---------------------------------------------------


inline uint32_t sub_word(uint32_t w)
{
    // Applies the S-box to each byte; key expansion is the only user.
    return word(tg_aes_sbox[w >> 24], tg_aes_sbox[(w >> 16) & 0xff],
                tg_aes_sbox[(w >> 8) & 0xff], tg_aes_sbox[w & 0xff]);
}

// Needs 4*(Nr+1) round-key words. It does the first AddRoundKey, then Nr-1 table rounds, then a
// final round without MixColumns. Taking column c's row-r byte from word (c+r) mod 4 performs
// ShiftRows.
template <int Nr>
inline void encrypt_words(const uint32_t *rk, uint32_t s[4])
{
    uint32_t s0 = s[0] ^ rk[0], s1 = s[1] ^ rk[1], s2 = s[2] ^ rk[2], s3 = s[3] ^ rk[3];
    for (int r = 1; r < Nr; ++r) {
        rk += 4;
        uint32_t t0 = kTe0[s0 >> 24] ^ kTe1[(s1 >> 16) & 0xff] ^ kTe2[(s2 >> 8) & 0xff] ^
                      kTe3[s3 & 0xff] ^ rk[0];
        uint32_t t1 = kTe0[s1 >> 24] ^ kTe1[(s2 >> 16) & 0xff] ^ kTe2[(s3 >> 8) & 0xff] ^
                      kTe3[s0 & 0xff] ^ rk[1];
        uint32_t t2 = kTe0[s2 >> 24] ^ kTe1[(s3 >> 16) & 0xff] ^ kTe2[(s0 >> 8) & 0xff] ^
                      kTe3[s1 & 0xff] ^ rk[2];
        uint32_t t3 = kTe0[s3 >> 24] ^ kTe1[(s0 >> 16) & 0xff] ^ kTe2[(s1 >> 8) & 0xff] ^
                      kTe3[s2 & 0xff] ^ rk[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    // The last round key sits after the Nr-1 middle rounds; the plain S-box is used because the
    // last round has no MixColumns.
    rk += 4;
    const auto &S = tg_aes_sbox;
    s[0] = word(S[s0 >> 24], S[(s1 >> 16) & 0xff], S[(s2 >> 8) & 0xff], S[s3 & 0xff]) ^ rk[0];
    s[1] = word(S[s1 >> 24], S[(s2 >> 16) & 0xff], S[(s3 >> 8) & 0xff], S[s0 & 0xff]) ^ rk[1];
    s[2] = word(S[s2 >> 24], S[(s3 >> 16) & 0xff], S[(s0 >> 8) & 0xff], S[s1 & 0xff]) ^ rk[2];
    s[3] = word(S[s3 >> 24], S[(s0 >> 16) & 0xff], S[(s1 >> 8) & 0xff], S[s2 & 0xff]) ^ rk[3];
}

// dk: the decryption schedule from make_decryption_keys.
template <int Nr>
inline void decrypt_words(const uint32_t *dk, uint32_t s[4])
{
    // Mirrors encryption with the inverse rotation: row r of column c comes from word (c-r) mod 4,
    // for example s3 feeds row 1 of column 0.
    uint32_t s0 = s[0] ^ dk[0], s1 = s[1] ^ dk[1], s2 = s[2] ^ dk[2], s3 = s[3] ^ dk[3];
    for (int r = 1; r < Nr; ++r) {
        dk += 4;
        uint32_t t0 = kTd0[s0 >> 24] ^ kTd1[(s3 >> 16) & 0xff] ^ kTd2[(s2 >> 8) & 0xff] ^
                      kTd3[s1 & 0xff] ^ dk[0];
        uint32_t t1 = kTd0[s1 >> 24] ^ kTd1[(s0 >> 16) & 0xff] ^ kTd2[(s3 >> 8) & 0xff] ^
                      kTd3[s2 & 0xff] ^ dk[1];
        uint32_t t2 = kTd0[s2 >> 24] ^ kTd1[(s1 >> 16) & 0xff] ^ kTd2[(s0 >> 8) & 0xff] ^
                      kTd3[s3 & 0xff] ^ dk[2];
        uint32_t t3 = kTd0[s3 >> 24] ^ kTd1[(s2 >> 16) & 0xff] ^ kTd2[(s1 >> 8) & 0xff] ^
                      kTd3[s0 & 0xff] ^ dk[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    dk += 4;
    const auto &S = tg_aes_inv_sbox;
    s[0] = word(S[s0 >> 24], S[(s3 >> 16) & 0xff], S[(s2 >> 8) & 0xff], S[s1 & 0xff]) ^ dk[0];
    s[1] = word(S[s1 >> 24], S[(s0 >> 16) & 0xff], S[(s3 >> 8) & 0xff], S[s2 & 0xff]) ^ dk[1];
    s[2] = word(S[s2 >> 24], S[(s1 >> 16) & 0xff], S[(s0 >> 8) & 0xff], S[s3 & 0xff]) ^ dk[2];
    s[3] = word(S[s3 >> 24], S[(s2 >> 16) & 0xff], S[(s1 >> 8) & 0xff], S[s0 & 0xff]) ^ dk[3];
}

// Round keys in reverse round order, InvMixColumns applied to rounds 1..Nr-1.
template <int Nr>
void make_decryption_keys(const uint32_t *rk, uint32_t *dk)
{
    // dk[4r+c] = rk[4(Nr-r)+c]; for Nr = 14, r = 0 takes rk[56..59]. Middle keys get
    // InvMixColumns, because the equivalent inverse cipher adds them after that step.
    for (int r = 0; r <= Nr; ++r)
        for (int c = 0; c < 4; ++c) {
            uint32_t w = rk[4 * (Nr - r) + c];
            if (r != 0 && r != Nr) {
                const auto &S = tg_aes_sbox;
                // Passing each byte through the forward S-box cancels the inverse S-box built into
                // Td, so the lookups give InvMixColumns(w) alone.
                w = kTd0[S[w >> 24]] ^ kTd1[S[(w >> 16) & 0xff]] ^ kTd2[S[(w >> 8) & 0xff]] ^
                    kTd3[S[w & 0xff]];
            }
            dk[4 * r + c] = w;
        }
}

template <int Nr>
void ige_encrypt_words(uint8_t *buffer, size_t blocks, const uint32_t *rk, const uint8_t iv[32])
{
    // The first IV half seeds the previous ciphertext and the second half the previous plaintext.
    uint32_t cprev[4], pprev[4];
    for (int i = 0; i < 4; ++i) {
        cprev[i] = tg_load_be32(iv + 4 * i);
        pprev[i] = tg_load_be32(iv + 16 + 4 * i);
    }
    // Works in place on whole blocks: c_i = E(p_i ^ c_{i-1}) ^ p_{i-1}.
    for (; blocks > 0; --blocks, buffer += 16) {
        uint32_t p[4], x[4];
        for (int i = 0; i < 4; ++i) {
            p[i] = tg_load_be32(buffer + 4 * i);
            x[i] = p[i] ^ cprev[i];
        }
        encrypt_words<Nr>(rk, x);
        for (int i = 0; i < 4; ++i) {
            cprev[i] = x[i] ^ pprev[i];
            pprev[i] = p[i];
            tg_store_be32(buffer + 4 * i, cprev[i]);
        }
    }
    // pprev holds the last plaintext block.
    tg_mtproto_wipe(pprev, sizeof pprev);
}

template <int Nr>
void ige_decrypt_words(uint8_t *buffer, size_t blocks, const uint32_t *rk, const uint8_t iv[32])
{
    // Sized for Nr+1 round keys, which is 60 words at Nr = 14. It is rebuilt and wiped on every
    // call.
    uint32_t dk[4 * (Nr + 1)];
    make_decryption_keys<Nr>(rk, dk);
    uint32_t cprev[4], pprev[4];
    for (int i = 0; i < 4; ++i) {
        cprev[i] = tg_load_be32(iv + 4 * i);
        pprev[i] = tg_load_be32(iv + 16 + 4 * i);
    }
    // p_i = D(c_i ^ p_{i-1}) ^ c_{i-1}; c is saved before the store overwrites the ciphertext in
    // the buffer.
    for (; blocks > 0; --blocks, buffer += 16) {
        uint32_t c[4], x[4];
        for (int i = 0; i < 4; ++i) {
            c[i] = tg_load_be32(buffer + 4 * i);
            x[i] = c[i] ^ pprev[i];
        }
        decrypt_words<Nr>(dk, x);
        for (int i = 0; i < 4; ++i) {
            pprev[i] = x[i] ^ cprev[i];
            cprev[i] = c[i];
            tg_store_be32(buffer + 4 * i, pprev[i]);
        }
    }
    tg_mtproto_wipe(dk, sizeof dk);
    tg_mtproto_wipe(pprev, sizeof pprev);
}

} // namespace

void tg_aes_key_expansion(const uint8_t key[32], uint32_t round_keys[60])
{
    // The first 8 words are the key itself, and words 8..59 are derived from them.
    for (int i = 0; i < 8; ++i)
        round_keys[i] = tg_load_be32(key + 4 * i);
    for (int i = 8; i < 60; ++i) {
        uint32_t temp = round_keys[i - 1];
        // Every eighth word is rotated left by 8 (rotr by 24), substituted and XOR-ed with
        // rcon[i/8], which is 1..7. Word i%8 == 4 is substituted only; that step belongs to
        // AES-256.
        if (i % 8 == 0)
            temp = sub_word(rotr32c(temp, 24)) ^ (uint32_t{tg_aes_rcon[i / 8]} << 24);
        else if (i % 8 == 4)
            temp = sub_word(temp);
        round_keys[i] = round_keys[i - 8] ^ temp;
    }
}

void tg_aes256_encrypt_block(const uint32_t round_keys[60], const uint8_t in[16],
                             uint8_t out[16])
{
    uint32_t s[4];
    for (int i = 0; i < 4; ++i)
        s[i] = tg_load_be32(in + 4 * i);
    encrypt_words<14>(round_keys, s);
    for (int i = 0; i < 4; ++i)
        tg_store_be32(out + 4 * i, s[i]);
}

void tg_aes256_decrypt_block(const uint32_t round_keys[60], const uint8_t in[16],
                             uint8_t out[16])
{
    // The decryption schedule is rebuilt for each block and wiped afterwards.
    uint32_t dk[60];
    make_decryption_keys<14>(round_keys, dk);
    uint32_t s[4];
    for (int i = 0; i < 4; ++i)
        s[i] = tg_load_be32(in + 4 * i);
    decrypt_words<14>(dk, s);
    for (int i = 0; i < 4; ++i)
        tg_store_be32(out + 4 * i, s[i]);
    tg_mtproto_wipe(dk, sizeof dk);
}

void tg_mtproto_aes256_ige_encrypt(uint8_t *buffer, size_t length, const uint8_t key[32],
                                   const uint8_t iv[32])
{
    // Only whole blocks are processed: a 40-byte buffer gives 2 blocks, and its last 8 bytes are
    // left unchanged.
    size_t blocks = length / 16;
    if (blocks == 0)
        return;
    uint32_t rk[60];
    tg_aes_key_expansion(key, rk);
    // The hardware capability mask is checked on every call; both paths receive the same expanded
    // schedule and IV.
    if (tg_crypto_hw_mask() & TG_MTPROTO_CRYPTO_HW_AES)
        tg_crypto_hw_ige_encrypt(buffer, blocks, rk, iv);
    else
        ige_encrypt_words<14>(buffer, blocks, rk, iv);
    tg_mtproto_wipe(rk, sizeof rk);
}

void tg_mtproto_aes256_ige_decrypt(uint8_t *buffer, size_t length, const uint8_t key[32],
                                   const uint8_t iv[32])
{
    size_t blocks = length / 16;
    if (blocks == 0)
        return;
    uint32_t rk[60];
    tg_aes_key_expansion(key, rk);
    if (tg_crypto_hw_mask() & TG_MTPROTO_CRYPTO_HW_AES)
        tg_crypto_hw_ige_decrypt(buffer, blocks, rk, iv);
    else
        ige_decrypt_words<14>(buffer, blocks, rk, iv);
    tg_mtproto_wipe(rk, sizeof rk);
}

namespace {

void counter_increment(uint8_t counter[16])
{
    // Big-endian increment of the 128-bit counter: a carry moves toward byte 0, and all-0xff bytes
    // wrap to zero.
    for (int i = 15; i >= 0; --i)
        if (++counter[i] != 0)
            break;
}

} // namespace

void tg_aes256_ctr_init(tg_aes256_ctr *ctr, const uint8_t key[32], const uint8_t iv[16])
{
    tg_aes_key_expansion(key, ctr->round_keys);
    std::memcpy(ctr->counter, iv, 16);
    std::memset(ctr->stream, 0, 16);
    // used = 16 marks the keystream buffer as empty, so the first apply encrypts the counter for
    // fresh keystream.
    ctr->used = 16;
}

// Leftover keystream, then whole blocks, then a tail; state carries over, so split calls match one
// call. For example, used = 10 and length 30 gives 6 leftover bytes, 1 block, and 8 bytes with
// used = 8.
void tg_aes256_ctr_apply(tg_aes256_ctr *ctr, uint8_t *buffer, size_t length)
{
    // The rest of the current block's keystream first.
    while (length > 0 && ctr->used < 16) {
        *buffer++ ^= ctr->stream[ctr->used++];
        --length;
    }
    size_t blocks = length / 16;
    if (blocks > 0) {
        if (tg_crypto_hw_mask() & TG_MTPROTO_CRYPTO_HW_AES) {
            tg_crypto_hw_ctr_blocks(buffer, blocks, ctr->round_keys, ctr->counter);
        } else {
            // The portable loop encrypts the counter into keystream and XORs it into the buffer,
            // advancing the counter once per block.
            for (size_t b = 0; b < blocks; ++b) {
                uint32_t s[4];
                for (int i = 0; i < 4; ++i)
                    s[i] = tg_load_be32(ctr->counter + 4 * i);
                encrypt_words<14>(ctr->round_keys, s);
                for (int i = 0; i < 4; ++i)
                    tg_store_be32(buffer + 16 * b + 4 * i,
                                  tg_load_be32(buffer + 16 * b + 4 * i) ^ s[i]);
                counter_increment(ctr->counter);
                // The words hold the keystream of this block.
                tg_mtproto_wipe(s, sizeof s);
            }
        }
        buffer += blocks * 16;
        length -= blocks * 16;
    }
    if (length > 0) {
        // The tail's keystream block stays in ctr->stream, so the next call continues from
        // ctr->used.
        tg_aes256_encrypt_block(ctr->round_keys, ctr->counter, ctr->stream);
        counter_increment(ctr->counter);
        ctr->used = 0;
        while (length > 0) {
            *buffer++ ^= ctr->stream[ctr->used++];
            --length;
        }
    }
}

// AES-128 form of the same IGE code, for checking the chaining against the
// published AES-128 IGE vectors.
namespace {
void aes128_key_expansion(const uint8_t key[16], uint32_t rk[44])
{
    // AES-128 starts with 4 key words and derives 44 in total. Every fourth word takes RotWord,
    // SubWord and rcon[1..10], with no mid-step substitution.
    for (int i = 0; i < 4; ++i)
        rk[i] = tg_load_be32(key + 4 * i);
    for (int i = 4; i < 44; ++i) {
        uint32_t temp = rk[i - 1];
        if (i % 4 == 0)
            temp = sub_word(rotr32c(temp, 24)) ^ (uint32_t{tg_aes_rcon[i / 4]} << 24);
        rk[i] = rk[i - 4] ^ temp;
    }
}
} // namespace

void tg_crypto_aes128_ige_portable(uint8_t *buffer, size_t length, const uint8_t key[16],
                                   const uint8_t iv[32], bool encrypt)
{
    uint32_t rk[44];
    aes128_key_expansion(key, rk);
    // There is no hardware dispatch, so the portable word code always runs; zero whole blocks
    // leaves the buffer untouched.
    if (encrypt)
        ige_encrypt_words<10>(buffer, length / 16, rk, iv);
    else
        ige_decrypt_words<10>(buffer, length / 16, rk, iv);
    tg_mtproto_wipe(rk, sizeof rk);
}
