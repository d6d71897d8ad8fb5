// SHA-1, SHA-256 and SHA-512 (FIPS 180-4), HMAC-SHA-512 (RFC 2104) and
// PBKDF2-HMAC-SHA-512 (RFC 8018). Portable reference code: words are assembled
// from bytes by shifts, so the results are the same on any byte order.
#include "tg_mtproto_crypto.h"

#include "tg_mtproto_crypto_hw.h"
#include "tg_bytes.h"
#include "tg_mtproto_wipe.h"

#include <array>
#include <cstring>

// The SHA-512 round constants of FIPS 180-4, one per round, read by KW_SHA512_ROUND as
// tg_crypto_sha512_k[t]; declared outside the anonymous namespace, so the name has external
// linkage.
alignas(32) constexpr uint64_t tg_crypto_sha512_k[80] = {
    0x428a2f98d728ae22ull, 0x7137449123ef65cdull, 0xb5c0fbcfec4d3b2full, 0xe9b5dba58189dbbcull,
    0x3956c25bf348b538ull, 0x59f111f1b605d019ull, 0x923f82a4af194f9bull, 0xab1c5ed5da6d8118ull,
    0xd807aa98a3030242ull, 0x12835b0145706fbeull, 0x243185be4ee4b28cull, 0x550c7dc3d5ffb4e2ull,
    0x72be5d74f27b896full, 0x80deb1fe3b1696b1ull, 0x9bdc06a725c71235ull, 0xc19bf174cf692694ull,
    0xe49b69c19ef14ad2ull, 0xefbe4786384f25e3ull, 0x0fc19dc68b8cd5b5ull, 0x240ca1cc77ac9c65ull,
    0x2de92c6f592b0275ull, 0x4a7484aa6ea6e483ull, 0x5cb0a9dcbd41fbd4ull, 0x76f988da831153b5ull,
    0x983e5152ee66dfabull, 0xa831c66d2db43210ull, 0xb00327c898fb213full, 0xbf597fc7beef0ee4ull,
    0xc6e00bf33da88fc2ull, 0xd5a79147930aa725ull, 0x06ca6351e003826full, 0x142929670a0e6e70ull,
    0x27b70a8546d22ffcull, 0x2e1b21385c26c926ull, 0x4d2c6dfc5ac42aedull, 0x53380d139d95b3dfull,
    0x650a73548baf63deull, 0x766a0abb3c77b2a8ull, 0x81c2c92e47edaee6ull, 0x92722c851482353bull,
    0xa2bfe8a14cf10364ull, 0xa81a664bbc423001ull, 0xc24b8b70d0f89791ull, 0xc76c51a30654be30ull,
    0xd192e819d6ef5218ull, 0xd69906245565a910ull, 0xf40e35855771202aull, 0x106aa07032bbd1b8ull,
    0x19a4c116b8d2d0c8ull, 0x1e376c085141ab53ull, 0x2748774cdf8eeb99ull, 0x34b0bcb5e19b48a8ull,
    0x391c0cb3c5c95a63ull, 0x4ed8aa4ae3418acbull, 0x5b9cca4f7763e373ull, 0x682e6ff3d6b2b8a3ull,
    0x748f82ee5defb2fcull, 0x78a5636f43172f60ull, 0x84c87814a1f0ab72ull, 0x8cc702081a6439ecull,
    0x90befffa23631e28ull, 0xa4506cebde82bde9ull, 0xbef9a3f7b2c67915ull, 0xc67178f2e372532bull,
    0xca273eceea26619cull, 0xd186b8c721c0c207ull, 0xeada7dd6cde0eb1eull, 0xf57d4f7fee6ed178ull,
    0x06f067aa72176fbaull, 0x0a637dc5a2c898a6ull, 0x113f9804bef90daeull, 0x1b710b35131c471bull,
    0x28db77f523047d84ull, 0x32caab7b40c72493ull, 0x3c9ebe0a15c9bebcull, 0x431d67c49c100d4cull,
    0x4cc5d4becb3e42b6ull, 0x597f299cfc657e2aull, 0x5fcb6fab3ad6faecull, 0x6c44198c4a475817ull,
};

namespace {

// Every call site in this file passes a constant count between 1 and the word width minus 1, so
// neither shift reaches the full width of the word.
inline uint32_t rotl32(uint32_t x, unsigned n) { return (x << n) | (x >> (32 - n)); }
inline uint32_t rotr32(uint32_t x, unsigned n) { return (x >> n) | (x << (32 - n)); }
inline uint64_t rotr64(uint64_t x, unsigned n) { return (x >> n) | (x << (64 - n)); }

// ---- SHA-1 -------------------------------------------------------------------

constexpr std::array<uint32_t, 5> kSha1Init = {0x67452301u, 0xefcdab89u, 0x98badcfeu,
                                               0x10325476u, 0xc3d2e1f0u};

// Round t of SHA-1 with the roles of the five working variables given by the
// caller; the schedule word is formed in place from t = 16 on.
#define KW_SHA1_W(t)                                                                        \
    ((t) < 16 ? w[(t) & 15]                                                                 \
              : (w[(t) & 15] = rotl32(w[((t) + 13) & 15] ^ w[((t) + 8) & 15] ^               \
                                          w[((t) + 2) & 15] ^ w[(t) & 15],                  \
                                      1)))
// The caller permutes the variable names from round to round instead of moving values: e collects
// the new word and b takes its rotate by 30. KW_SHA1_W expands the schedule in a 16-word ring,
// where (t + 13), (t + 8), (t + 2) and t, each masked with 15, address words t-3, t-8, t-14 and
// t-16.
#define KW_SHA1_ROUND(a, b, c, d, e, f, k, t)                                               \
    do {                                                                                    \
        e += rotl32(a, 5) + (f) + (k) + KW_SHA1_W(t);                                       \
        b = rotl32(b, 30);                                                                  \
    } while (0)
// Choose written with one AND: each bit comes from c where b is 1 and from d where b is 0.
#define KW_SHA1_CH(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define KW_SHA1_PARITY(b, c, d) ((b) ^ (c) ^ (d))
// Majority of b, c and d.
#define KW_SHA1_MAJ(b, c, d) (((b) & (c)) | ((d) & ((b) | (c))))
// Five rounds rotate the names through all five positions, so after each group a to e hold their
// usual roles again and groups can simply be chained.
#define KW_SHA1_FIVE(F, k, t)                                                               \
    KW_SHA1_ROUND(a, b, c, d, e, F(b, c, d), k, (t) + 0);                                   \
    KW_SHA1_ROUND(e, a, b, c, d, F(a, b, c), k, (t) + 1);                                   \
    KW_SHA1_ROUND(d, e, a, b, c, F(e, a, b), k, (t) + 2);                                   \
    KW_SHA1_ROUND(c, d, e, a, b, F(d, e, a), k, (t) + 3);                                   \
    KW_SHA1_ROUND(b, c, d, e, a, F(c, d, e), k, (t) + 4)
// SHA-1 uses one function and one constant for each run of 20 rounds, so each run is four
// five-round groups.
#define KW_SHA1_TWENTY(F, k, t)                                                             \
    KW_SHA1_FIVE(F, k, (t) + 0);                                                            \
    KW_SHA1_FIVE(F, k, (t) + 5);                                                            \
    KW_SHA1_FIVE(F, k, (t) + 10);                                                           \
    KW_SHA1_FIVE(F, k, (t) + 15)

// Compresses `blocks` consecutive 64-byte blocks into h, which is updated in place; with blocks
// equal to 0 nothing changes.
void sha1_blocks_portable(uint32_t h[5], const uint8_t *data, size_t blocks)
{
    // Sixteen-word ring: each schedule word overwrites the word 16 rounds older, which is no
    // longer needed.
    uint32_t w[16];
    for (; blocks > 0; --blocks, data += 64) {
        for (int i = 0; i < 16; ++i)
            w[i] = tg_load_be32(data + 4 * i);
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        // Rounds 0-19, 20-39, 40-59 and 60-79, each with its own function and constant.
        KW_SHA1_TWENTY(KW_SHA1_CH, 0x5a827999u, 0);
        KW_SHA1_TWENTY(KW_SHA1_PARITY, 0x6ed9eba1u, 20);
        KW_SHA1_TWENTY(KW_SHA1_MAJ, 0x8f1bbcdcu, 40);
        KW_SHA1_TWENTY(KW_SHA1_PARITY, 0xca62c1d6u, 60);
        // Feed-forward: the block's result is added, modulo 2^32, to the chaining value that
        // entered it.
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
    }
}

// ---- SHA-256 -----------------------------------------------------------------

constexpr std::array<uint32_t, 8> kSha256Init = {0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u,
                                                 0xa54ff53au, 0x510e527fu, 0x9b05688cu,
                                                 0x1f83d9abu, 0x5be0cd19u};

// The 64 SHA-256 round constants, indexed by round number inside KW_SHA256_ROUND.
constexpr std::array<uint32_t, 64> kSha256K = {
    0x428a2f98u, 0x71374491u, 0xb5c0fbcfu, 0xe9b5dba5u, 0x3956c25bu, 0x59f111f1u, 0x923f82a4u,
    0xab1c5ed5u, 0xd807aa98u, 0x12835b01u, 0x243185beu, 0x550c7dc3u, 0x72be5d74u, 0x80deb1feu,
    0x9bdc06a7u, 0xc19bf174u, 0xe49b69c1u, 0xefbe4786u, 0x0fc19dc6u, 0x240ca1ccu, 0x2de92c6fu,
    0x4a7484aau, 0x5cb0a9dcu, 0x76f988dau, 0x983e5152u, 0xa831c66du, 0xb00327c8u, 0xbf597fc7u,
    0xc6e00bf3u, 0xd5a79147u, 0x06ca6351u, 0x14292967u, 0x27b70a85u, 0x2e1b2138u, 0x4d2c6dfcu,
    0x53380d13u, 0x650a7354u, 0x766a0abbu, 0x81c2c92eu, 0x92722c85u, 0xa2bfe8a1u, 0xa81a664bu,
    0xc24b8b70u, 0xc76c51a3u, 0xd192e819u, 0xd6990624u, 0xf40e3585u, 0x106aa070u, 0x19a4c116u,
    0x1e376c08u, 0x2748774cu, 0x34b0bcb5u, 0x391c0cb3u, 0x4ed8aa4au, 0x5b9cca4fu, 0x682e6ff3u,
    0x748f82eeu, 0x78a5636fu, 0x84c87814u, 0x8cc70208u, 0x90befffau, 0xa4506cebu, 0xbef9a3f7u,
    0xc67178f2u,
};

// One round with the roles of the eight working variables given by the caller,
// so that an unrolled sequence needs no shuffling of variables.
#define KW_SHA256_ROUND(a, b, c, d, e, f, g, h, i)                                          \
    do {                                                                                    \
        uint32_t t1_ = h + (rotr32(e, 6) ^ rotr32(e, 11) ^ rotr32(e, 25)) +                 \
                       (g ^ (e & (f ^ g))) + kSha256K[i] + w[(i) & 15];                     \
        uint32_t t2_ = (rotr32(a, 2) ^ rotr32(a, 13) ^ rotr32(a, 22)) +                     \
                       ((a & b) | (c & (a | b)));                                           \
        d += t1_;                                                                           \
        h = t1_ + t2_;                                                                      \
    } while (0)

// Extends the 16-word ring in place: the masked offsets 14, 9 and 1 address words i-2, i-7 and
// i-15, and w[i & 15] still holds word i-16, to which the rest is added.
#define KW_SHA256_SCHEDULE(i)                                                               \
    do {                                                                                    \
        uint32_t w2_ = w[((i) + 14) & 15], w15_ = w[((i) + 1) & 15];                        \
        w[(i) & 15] += (rotr32(w2_, 17) ^ rotr32(w2_, 19) ^ (w2_ >> 10)) + w[((i) + 9) & 15] + \
                       (rotr32(w15_, 7) ^ rotr32(w15_, 18) ^ (w15_ >> 3));                  \
    } while (0)

// Eight rounds move the names through all eight positions, so consecutive calls line up without
// copying any variables.
#define KW_SHA256_EIGHT(i)                                                                  \
    KW_SHA256_ROUND(a, b, c, d, e, f, g, h, (i) + 0);                                       \
    KW_SHA256_ROUND(h, a, b, c, d, e, f, g, (i) + 1);                                       \
    KW_SHA256_ROUND(g, h, a, b, c, d, e, f, (i) + 2);                                       \
    KW_SHA256_ROUND(f, g, h, a, b, c, d, e, (i) + 3);                                       \
    KW_SHA256_ROUND(e, f, g, h, a, b, c, d, (i) + 4);                                       \
    KW_SHA256_ROUND(d, e, f, g, h, a, b, c, (i) + 5);                                       \
    KW_SHA256_ROUND(c, d, e, f, g, h, a, b, (i) + 6);                                       \
    KW_SHA256_ROUND(b, c, d, e, f, g, h, a, (i) + 7)

// Same contract as the SHA-1 routine, but with eight chaining words.
void sha256_blocks_portable(uint32_t hs[8], const uint8_t *data, size_t blocks)
{
    uint32_t w[16];
    for (; blocks > 0; --blocks, data += 64) {
        for (int i = 0; i < 16; ++i)
            w[i] = tg_load_be32(data + 4 * i);
        uint32_t a = hs[0], b = hs[1], c = hs[2], d = hs[3];
        uint32_t e = hs[4], f = hs[5], g = hs[6], h = hs[7];
        // Rounds 0-15 read the message words straight from the ring.
        KW_SHA256_EIGHT(0);
        KW_SHA256_EIGHT(8);
        // For r = 16, 32 and 48, all 16 ring words are first replaced by schedule words r to r+15
        // and then 16 rounds consume them. This is correct because each new word needs only words
        // at least two positions older, and those are already present in the ring.
        for (int r = 16; r < 64; r += 16) {
            for (int i = 0; i < 16; ++i)
                KW_SHA256_SCHEDULE(i);
            KW_SHA256_EIGHT(r + 0);
            KW_SHA256_EIGHT(r + 8);
        }
        // Feed-forward addition modulo 2^32, as in SHA-1.
        hs[0] += a;
        hs[1] += b;
        hs[2] += c;
        hs[3] += d;
        hs[4] += e;
        hs[5] += f;
        hs[6] += g;
        hs[7] += h;
    }
}

// ---- SHA-512 -----------------------------------------------------------------

constexpr std::array<uint64_t, 8> kSha512Init = {
    0x6a09e667f3bcc908ull, 0xbb67ae8584caa73bull, 0x3c6ef372fe94f82bull, 0xa54ff53a5f1d36f1ull,
    0x510e527fade682d1ull, 0x9b05688c2b3e6c1full, 0x1f83d9abfb41bd6bull, 0x5be0cd19137e2179ull,
};


// Round t with the roles of the eight working variables given by the caller, so
// an unrolled sequence needs no shuffling of variables. From t = 16 on the
// schedule word is formed in place. Maj(a, b, c) is computed as
// b ^ ((a ^ b) & (b ^ c)); a ^ b of this round is b ^ c of the next, so `x`
// and `y` alternate as the current and the carried value. The rotate sums are
// folded into chains, e.g. ror14(e) ^ ror18(e) ^ ror41(e) as
// ror14(e ^ ror4(e ^ ror23(e))): the same three rotates, but each works on the
// previous result, which saves register copies where a rotate overwrites its
// operand.
#define KW_SHA512_W(t)                                                                      \
    ((t) < 16 ? w[(t) & 15]                                                                 \
              : (w[(t) & 15] += KW_SHA512_S1(w[((t) + 14) & 15]) + w[((t) + 9) & 15] +      \
                                KW_SHA512_S0(w[((t) + 1) & 15])))
// Small sigma 0, ror1 ^ ror8 ^ shr7, folded as ror1(x ^ ror7(x)).
#define KW_SHA512_S0(x) (rotr64((x) ^ rotr64(x, 7), 1) ^ ((x) >> 7))
// Small sigma 1, ror19 ^ ror61 ^ shr6, folded as ror19(x ^ ror42(x)).
#define KW_SHA512_S1(x) (rotr64((x) ^ rotr64(x, 42), 19) ^ ((x) >> 6))
// h first becomes T1 and is added into d; x is set to a ^ b, and h then adds big Sigma 0 and the
// majority, which gives the new a.
#define KW_SHA512_ROUND(a, b, c, d, e, f, g, h, x, y, t)                                    \
    do {                                                                                    \
        h += rotr64(e ^ rotr64(e ^ rotr64(e, 23), 4), 14) + (g ^ (e & (f ^ g))) +           \
             tg_crypto_sha512_k[t] + KW_SHA512_W(t);                                        \
        d += h;                                                                             \
        x = a ^ b;                                                                          \
        h += rotr64(a ^ rotr64(a ^ rotr64(a, 5), 6), 28) + (b ^ (x & y));                   \
    } while (0)

// Besides permuting the eight names, each round swaps the roles of x and y. After eight rounds, an
// even count, both pairs are back in place for the next call.
#define KW_SHA512_EIGHT(t)                                                                  \
    KW_SHA512_ROUND(a, b, c, d, e, f, g, h, x, y, (t) + 0);                                 \
    KW_SHA512_ROUND(h, a, b, c, d, e, f, g, y, x, (t) + 1);                                 \
    KW_SHA512_ROUND(g, h, a, b, c, d, e, f, x, y, (t) + 2);                                 \
    KW_SHA512_ROUND(f, g, h, a, b, c, d, e, y, x, (t) + 3);                                 \
    KW_SHA512_ROUND(e, f, g, h, a, b, c, d, x, y, (t) + 4);                                 \
    KW_SHA512_ROUND(d, e, f, g, h, a, b, c, y, x, (t) + 5);                                 \
    KW_SHA512_ROUND(c, d, e, f, g, h, a, b, x, y, (t) + 6);                                 \
    KW_SHA512_ROUND(b, c, d, e, f, g, h, a, y, x, (t) + 7)

// One compression over a block already in words; `w` is used as the schedule
// and is overwritten. All 80 rounds are unrolled.
void sha512_compress_words(uint64_t hs[8], uint64_t w[16])
{
    // Working copies; hs changes only at the feed-forward below.
    uint64_t a = hs[0], b = hs[1], c = hs[2], d = hs[3];
    uint64_t e = hs[4], f = hs[5], g = hs[6], h = hs[7];
    // y must hold b ^ c before round 0 reads it. x is a placeholder that round 0 overwrites.
    uint64_t x = 0, y = b ^ c;
    KW_SHA512_EIGHT(0);
    KW_SHA512_EIGHT(8);
    KW_SHA512_EIGHT(16);
    KW_SHA512_EIGHT(24);
    KW_SHA512_EIGHT(32);
    KW_SHA512_EIGHT(40);
    KW_SHA512_EIGHT(48);
    KW_SHA512_EIGHT(56);
    KW_SHA512_EIGHT(64);
    KW_SHA512_EIGHT(72);
    // Feed-forward addition modulo 2^64.
    hs[0] += a;
    hs[1] += b;
    hs[2] += c;
    hs[3] += d;
    hs[4] += e;
    hs[5] += f;
    hs[6] += g;
    hs[7] += h;
}

// Compresses `blocks` 128-byte blocks into hs; the words are loaded big-endian, so the result does
// not depend on host byte order.
void sha512_blocks_portable(uint64_t hs[8], const uint8_t *data, size_t blocks)
{
    uint64_t w[16];
    for (; blocks > 0; --blocks, data += 128) {
        for (int i = 0; i < 16; ++i)
            w[i] = tg_load_be64(data + 8 * i);
        sha512_compress_words(hs, w);
    }
    // The schedule held message words, so it is wiped once after the last block.
    tg_mtproto_wipe(w, sizeof w);
}

// ---- path choice -------------------------------------------------------------

void sha1_blocks(uint32_t h[5], const uint8_t *data, size_t blocks)
{
    // SHA-1 and SHA-256 share one feature bit. The mask comes from tg_crypto_hw_mask, so it
    // reflects any narrowing made by tg_mtproto_crypto_hw_select.
    if (tg_crypto_hw_mask() & TG_MTPROTO_CRYPTO_HW_SHA)
        tg_crypto_hw_sha1_blocks(h, data, blocks);
    else
        sha1_blocks_portable(h, data, blocks);
}

void sha256_blocks(uint32_t h[8], const uint8_t *data, size_t blocks)
{
    if (tg_crypto_hw_mask() & TG_MTPROTO_CRYPTO_HW_SHA)
        tg_crypto_hw_sha256_blocks(h, data, blocks);
    else
        sha256_blocks_portable(h, data, blocks);
}

void sha512_blocks(uint64_t h[8], const uint8_t *data, size_t blocks)
{
    // SHA-512 switches paths on the AVX2 bit, not the SHA bit.
    if (tg_crypto_hw_mask() & TG_MTPROTO_CRYPTO_HW_AVX2)
        tg_crypto_hw_sha512_blocks(h, data, blocks);
    else
        sha512_blocks_portable(h, data, blocks);
}

// ---- shared streaming frame for the 64-byte-block digests ---------------------

template <typename Ctx, void (*Blocks)(uint32_t *, const uint8_t *, size_t)>
void update64(Ctx *ctx, const void *data, size_t length)
{
    // The context needs bytes, used, block[64] and h. Between calls used stays below 64, because a
    // full buffer is compressed at once and reset to 0.
    const uint8_t *p = static_cast<const uint8_t *>(data);
    // Total input length, counted before any buffering; final64 turns it into the length field.
    ctx->bytes += length;
    // A partial buffer is topped up first. Example: used = 60 and length = 10 gives take = 4; the
    // full block is compressed and the 6 bytes left pass to the steps below.
    if (ctx->used > 0) {
        size_t take = 64 - ctx->used;
        if (take > length)
            take = length;
        std::memcpy(ctx->block + ctx->used, p, take);
        ctx->used += static_cast<uint32_t>(take);
        p += take;
        length -= take;
        // The input ran out before the block filled; the bytes stay buffered for the next call.
        if (ctx->used < 64)
            return;
        Blocks(ctx->h, ctx->block, 1);
        ctx->used = 0;
    }
    if (length >= 64) {
        // Whole blocks are compressed straight from the caller's memory without copying.
        Blocks(ctx->h, p, length / 64);
        // length & ~63 is the number of bytes in those whole blocks, for example 200 becomes 192
        // with 8 bytes left.
        p += length & ~size_t{63};
        length &= 63;
    }
    // The remaining tail is buffered. Here used is 0 in every case, so the tail starts at the
    // front of the block.
    if (length > 0) {
        std::memcpy(ctx->block, p, length);
        ctx->used = static_cast<uint32_t>(length);
    }
}

template <typename Ctx, void (*Blocks)(uint32_t *, const uint8_t *, size_t)>
void final64(Ctx *ctx, uint8_t *out, size_t words)
{
    // Bit length modulo 2^64, as the length field requires.
    uint64_t bits = ctx->bytes << 3;
    uint32_t used = ctx->used;
    // Safe because update64 leaves used at 63 or less.
    ctx->block[used++] = 0x80;
    // The 8-byte length must fit after the marker. If used is 55, the marker ends at 56 and the
    // length fits; if used is 56, the marker ends at 57, so an extra zero-filled block is
    // compressed first.
    if (used > 56) {
        std::memset(ctx->block + used, 0, 64 - used);
        Blocks(ctx->h, ctx->block, 1);
        used = 0;
    }
    std::memset(ctx->block + used, 0, 56 - used);
    tg_store_be64(ctx->block + 56, bits);
    Blocks(ctx->h, ctx->block, 1);
    // words is 5 for SHA-1 and 8 for SHA-256; each chaining word is written big-endian.
    for (size_t i = 0; i < words; ++i)
        tg_store_be32(out + 4 * i, ctx->h[i]);
    // The whole context is wiped, so it must be initialised again before reuse.
    tg_mtproto_wipe(ctx, sizeof *ctx);
}

// ---- HMAC-SHA-512 with reusable keyed states ---------------------------------

// The chaining words after absorbing (key XOR ipad) and (key XOR opad).
struct hmac_sha512_keyed {
    // Chaining words after compressing one block of key XOR 0x36 bytes from the SHA-512 initial
    // state.
    uint64_t inner[8];
    // Same, with key XOR 0x5c bytes.
    uint64_t outer[8];
};

// Precomputes both keyed states, so the key block is compressed only once per key rather than once
// per message.
void hmac_sha512_key(hmac_sha512_keyed *k, const void *key, size_t key_length)
{
    // The key block is zero-padded to 128 bytes. A key longer than 128 bytes is replaced by its
    // 64-byte digest; a zero-length key leaves the block all zero, and key is not read at all.
    uint8_t block[128] = {};
    if (key_length > sizeof block)
        tg_mtproto_sha512(key, key_length, block);
    else if (key_length > 0)
        std::memcpy(block, key, key_length);
    uint64_t w[16];
    for (int i = 0; i < 16; ++i)
        w[i] = tg_load_be64(block + 8 * i) ^ 0x3636363636363636ull;
    std::memcpy(k->inner, kSha512Init.data(), sizeof k->inner);
    // One compression from the initial state is the state after absorbing the 128-byte inner pad
    // block.
    sha512_compress_words(k->inner, w);
    for (int i = 0; i < 16; ++i)
        w[i] = tg_load_be64(block + 8 * i) ^ 0x5c5c5c5c5c5c5c5cull;
    std::memcpy(k->outer, kSha512Init.data(), sizeof k->outer);
    sha512_compress_words(k->outer, w);
    tg_mtproto_wipe(block, sizeof block);
    tg_mtproto_wipe(w, sizeof w);
}

// Finishes a keyed state over one more 64-byte message held as words (a digest):
// the block is the 64 bytes, the padding and the length 128 + 64 bytes.
void sha512_finish_digest_block(uint64_t hs[8], const uint64_t digest[8])
{
    // Words 0-7 hold the 64 message bytes, and the top bit of word 8 is the 0x80 marker at byte
    // 64.
    uint64_t w[16];
    for (int i = 0; i < 8; ++i)
        w[i] = digest[i];
    w[8] = 0x8000000000000000ull;
    // Words 9 to 14 are zero, including word 14, the high half of the 128-bit length.
    for (int i = 9; i < 15; ++i)
        w[i] = 0;
    // The low half of the length: 192 bytes is 1536 bits.
    w[15] = (128 + 64) * 8;
    sha512_compress_words(hs, w);
}

// One HMAC whose message is a 64-byte digest in words: out = HMAC(key, in).
void hmac_sha512_digest(const hmac_sha512_keyed *k, const uint64_t in[8], uint64_t out[8])
{
    // The keyed state is copied so that k stays reusable, since compression changes its state
    // argument.
    uint64_t inner[8];
    std::memcpy(inner, k->inner, sizeof inner);
    // `in` is fully used before `out` is written, so the two may be the same array, as the PBKDF2
    // loop relies on.
    sha512_finish_digest_block(inner, in);
    std::memcpy(out, k->outer, sizeof inner);
    sha512_finish_digest_block(out, inner);
}

// Starts a streaming context as if one 128-byte block had already been hashed. Passing a keyed
// state from hmac_sha512_key makes the final length include the pad block.
void sha512_resume(tg_mtproto_sha512_ctx *ctx, const uint64_t h[8])
{
    std::memcpy(ctx->h, h, sizeof ctx->h);
    ctx->bytes_high = 0;
    ctx->bytes_low = 128;
    ctx->used = 0;
}

// Callback run by tg_mtproto_progress_tick; a null value means no callback.
tg_mtproto_progress_hook g_progress_hook = nullptr;

// True when the n bytes of a equal the 2n hex digits. The digit mapping handles only 0-9 and
// lowercase a-f, which is what every call in the self-test passes.
bool same(const uint8_t *a, const char *hex, size_t n)
{
    auto nibble = [](char c) -> unsigned {
        return c <= '9' ? static_cast<unsigned>(c - '0') : static_cast<unsigned>(c - 'a' + 10);
    };
    for (size_t i = 0; i < n; ++i)
        if (a[i] != ((nibble(hex[2 * i]) << 4) | nibble(hex[2 * i + 1])))
            return false;
    return true;
}

} // namespace

// ---- public surface ----------------------------------------------------------

void tg_mtproto_sha1_init(tg_mtproto_sha1_ctx *ctx)
{
    // Resets the chaining value and both counters, so a context can be reused after final wiped
    // it.
    std::memcpy(ctx->h, kSha1Init.data(), sizeof ctx->h);
    ctx->bytes = 0;
    ctx->used = 0;
}

void tg_mtproto_sha1_update(tg_mtproto_sha1_ctx *ctx, const void *data, size_t length)
{
    // The template instantiated for the SHA-1 compressor; the SHA-256 wrappers below do the same
    // with theirs.
    update64<tg_mtproto_sha1_ctx, sha1_blocks>(ctx, data, length);
}

void tg_mtproto_sha1_final(tg_mtproto_sha1_ctx *ctx, uint8_t out[20])
{
    // Five 32-bit words give the 20-byte digest.
    final64<tg_mtproto_sha1_ctx, sha1_blocks>(ctx, out, 5);
}

void tg_mtproto_sha256_init(tg_mtproto_sha256_ctx *ctx)
{
    std::memcpy(ctx->h, kSha256Init.data(), sizeof ctx->h);
    ctx->bytes = 0;
    ctx->used = 0;
}

void tg_mtproto_sha256_update(tg_mtproto_sha256_ctx *ctx, const void *data, size_t length)
{
    update64<tg_mtproto_sha256_ctx, sha256_blocks>(ctx, data, length);
}

void tg_mtproto_sha256_final(tg_mtproto_sha256_ctx *ctx, uint8_t out[32])
{
    // Eight 32-bit words give the 32-byte digest.
    final64<tg_mtproto_sha256_ctx, sha256_blocks>(ctx, out, 8);
}

void tg_mtproto_sha512_init(tg_mtproto_sha512_ctx *ctx)
{
    std::memcpy(ctx->h, kSha512Init.data(), sizeof ctx->h);
    ctx->bytes_high = 0;
    ctx->bytes_low = 0;
    ctx->used = 0;
}

void tg_mtproto_sha512_update(tg_mtproto_sha512_ctx *ctx, const void *data, size_t length)
{
    // Same buffering as update64, but with 128-byte blocks and a 128-bit byte counter kept in two
    // words.
    const uint8_t *p = static_cast<const uint8_t *>(data);
    uint64_t low = ctx->bytes_low + length;
    // A wrapped low word carries into the high one. Example: bytes_low = 2^64 - 10 and length 20
    // give low = 10, which is below the old value, so bytes_high increases by 1.
    ctx->bytes_high += low < ctx->bytes_low;
    ctx->bytes_low = low;
    if (ctx->used > 0) {
        size_t take = 128 - ctx->used;
        if (take > length)
            take = length;
        std::memcpy(ctx->block + ctx->used, p, take);
        ctx->used += static_cast<uint32_t>(take);
        p += take;
        length -= take;
        if (ctx->used < 128)
            return;
        // The buffer is full, so it is compressed and emptied, keeping used below 128 between
        // calls.
        sha512_blocks(ctx->h, ctx->block, 1);
        ctx->used = 0;
    }
    if (length >= 128) {
        sha512_blocks(ctx->h, p, length / 128);
        // length & ~127 is the number of bytes in whole blocks; length & 127 is the tail left to
        // buffer.
        p += length & ~size_t{127};
        length &= 127;
    }
    if (length > 0) {
        std::memcpy(ctx->block, p, length);
        ctx->used = static_cast<uint32_t>(length);
    }
}

void tg_mtproto_sha512_final(tg_mtproto_sha512_ctx *ctx, uint8_t out[64])
{
    // Length in bits as a 128-bit big-endian number.
    uint64_t bits_high = (ctx->bytes_high << 3) | (ctx->bytes_low >> 61);
    // The three top bits of bytes_low move into bits_high, which gives the exact 128-bit bit
    // count.
    uint64_t bits_low = ctx->bytes_low << 3;
    uint32_t used = ctx->used;
    ctx->block[used++] = 0x80;
    // The 16-byte length must fit after the marker. If used is 111, the marker ends at 112 and the
    // length fits; if used is 112, an extra block is compressed first.
    if (used > 112) {
        std::memset(ctx->block + used, 0, 128 - used);
        sha512_blocks(ctx->h, ctx->block, 1);
        used = 0;
    }
    std::memset(ctx->block + used, 0, 112 - used);
    tg_store_be64(ctx->block + 112, bits_high);
    tg_store_be64(ctx->block + 120, bits_low);
    sha512_blocks(ctx->h, ctx->block, 1);
    for (int i = 0; i < 8; ++i)
        tg_store_be64(out + 8 * i, ctx->h[i]);
    // Wiped, as in final64; the context must be initialised again before reuse.
    tg_mtproto_wipe(ctx, sizeof *ctx);
}

void tg_mtproto_sha1(const void *data, size_t length, uint8_t out[20])
{
    // Each one-shot wrapper uses a stack context, which its final call wipes.
    tg_mtproto_sha1_ctx ctx;
    tg_mtproto_sha1_init(&ctx);
    tg_mtproto_sha1_update(&ctx, data, length);
    tg_mtproto_sha1_final(&ctx, out);
}

void tg_mtproto_sha256(const void *data, size_t length, uint8_t out[32])
{
    tg_mtproto_sha256_ctx ctx;
    tg_mtproto_sha256_init(&ctx);
    tg_mtproto_sha256_update(&ctx, data, length);
    tg_mtproto_sha256_final(&ctx, out);
}

void tg_mtproto_sha512(const void *data, size_t length, uint8_t out[64])
{
    tg_mtproto_sha512_ctx ctx;
    tg_mtproto_sha512_init(&ctx);
    tg_mtproto_sha512_update(&ctx, data, length);
    tg_mtproto_sha512_final(&ctx, out);
}

void tg_mtproto_hmac_sha512(const void *key, size_t key_length, const void *message,
                            size_t message_length, uint8_t out[64])
{
    // HMAC(K, m) = H(opad state || H(ipad state || m)), computed as two streaming passes resumed
    // from the precomputed keyed states.
    hmac_sha512_keyed k;
    hmac_sha512_key(&k, key, key_length);
    tg_mtproto_sha512_ctx ctx;
    sha512_resume(&ctx, k.inner);
    tg_mtproto_sha512_update(&ctx, message, message_length);
    uint8_t inner[64];
    tg_mtproto_sha512_final(&ctx, inner);
    sha512_resume(&ctx, k.outer);
    // The outer pass hashes the 64-byte inner digest.
    tg_mtproto_sha512_update(&ctx, inner, sizeof inner);
    tg_mtproto_sha512_final(&ctx, out);
    tg_mtproto_wipe(&k, sizeof k);
    tg_mtproto_wipe(inner, sizeof inner);
}

unsigned tg_mtproto_pbkdf2_hmac_sha512(const void *password, size_t password_length,
                                       const void *salt, size_t salt_length,
                                       uint32_t iterations, uint8_t *out, size_t out_length)
{
    // Salt lengths up to 508 are accepted.
    constexpr size_t kMaxSalt = 508; // salt and the 4-byte block index within 512 bytes
    // A null password is rejected even with zero length, and zero iterations is an error.
    if (password == nullptr || out == nullptr || iterations == 0)
        return 1;
    // A null salt is accepted only with length 0.
    if (salt != nullptr && salt_length > kMaxSalt)
        return 1;
    if (salt == nullptr && salt_length != 0)
        return 1;
    // All arguments are checked before this point, so an empty request with bad arguments still
    // fails.
    if (out_length == 0)
        return 0;

    // The HMAC key rule (a key longer than a block is replaced by its digest)
    // is applied once here, inside the keyed-state set-up.
    hmac_sha512_keyed k;
    // The password is keyed once and reused for every HMAC in every output block.
    hmac_sha512_key(&k, password, password_length);

    uint64_t u[8];
    uint64_t t[8];
    uint8_t first[64];
    // Each index yields one 64-byte block T_index, and the last block is truncated. Example:
    // out_length 100 takes 64 bytes from index 1 and 36 bytes from index 2.
    for (uint32_t index = 1; out_length > 0; ++index) {
        // U1 = HMAC(P, S || INT(index))
        tg_mtproto_sha512_ctx ctx;
        // U1 goes through the byte-streaming path because the salt length varies. `first` is
        // reused for the inner digest and then the outer one; update copies it into the context's
        // buffer before final overwrites it.
        sha512_resume(&ctx, k.inner);
        if (salt_length > 0)
            tg_mtproto_sha512_update(&ctx, salt, salt_length);
        uint8_t be_index[4];
        tg_store_be32(be_index, index);
        tg_mtproto_sha512_update(&ctx, be_index, sizeof be_index);
        tg_mtproto_sha512_final(&ctx, first);
        sha512_resume(&ctx, k.outer);
        tg_mtproto_sha512_update(&ctx, first, sizeof first);
        tg_mtproto_sha512_final(&ctx, first);
        // t accumulates U1 ^ U2 ^ ...; u holds the latest U, which is fed into the next HMAC.
        for (int i = 0; i < 8; ++i)
            t[i] = u[i] = tg_load_be64(first + 8 * i);

        // U2 to U_iterations use the word-level path: each is one compression for the inner hash
        // and one for the outer, with no byte conversion.
        for (uint32_t j = 1; j < iterations; ++j) {
            hmac_sha512_digest(&k, u, u);
            for (int i = 0; i < 8; ++i)
                t[i] ^= u[i];
            // A tick after every 2048 further iterations, at j = 2048, 4096 and so on; with fewer
            // than 2049 iterations there is none.
            if ((j & 2047u) == 0)
                tg_mtproto_progress_tick();
        }

        // Full 64-byte blocks until the last, which supplies only what remains.
        size_t take = out_length < 64 ? out_length : 64;
        for (int i = 0; i < 8; ++i)
            tg_store_be64(first + 8 * i, t[i]);
        std::memcpy(out, first, take);
        out += take;
        out_length -= take;
    }
    tg_mtproto_wipe(&k, sizeof k);
    tg_mtproto_wipe(u, sizeof u);
    tg_mtproto_wipe(t, sizeof t);
    tg_mtproto_wipe(first, sizeof first);
    return 0;
}

// Replaces any earlier hook; null turns the ticks off.
void tg_mtproto_set_progress_hook(tg_mtproto_progress_hook hook) { g_progress_hook = hook; }

void tg_mtproto_progress_tick()
{
    if (g_progress_hook != nullptr)
        g_progress_hook();
}

// Known-answer tests for each digest, HMAC, PBKDF2 and one AES-256 block; it returns 2 at the
// first mismatch, otherwise 0.
int tg_mtproto_crypto_self_test()
{
    static const char kAbc[] = "abc";
    uint8_t out[64];

    tg_mtproto_sha1(kAbc, 3, out);
    if (!same(out, "a9993e364706816aba3e25717850c26c9cd0d89d", 20))
        return 2;
    tg_mtproto_sha256(kAbc, 3, out);
    if (!same(out, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", 32))
        return 2;
    tg_mtproto_sha512(kAbc, 3, out);
    if (!same(out,
              "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
              "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f",
              64))
        return 2;

    // HMAC over the streaming steps: key "key", the fox pangram split in pieces.
    static const char kFox[] = "The quick brown fox jumps over the lazy dog";
    hmac_sha512_keyed k;
    hmac_sha512_key(&k, "key", 3);
    tg_mtproto_sha512_ctx ctx;
    // The message is fed as 10 bytes, then an empty update, then the rest, to cover partial-buffer
    // handling.
    sha512_resume(&ctx, k.inner);
    tg_mtproto_sha512_update(&ctx, kFox, 10);
    tg_mtproto_sha512_update(&ctx, kFox + 10, 0);
    tg_mtproto_sha512_update(&ctx, kFox + 10, sizeof kFox - 1 - 10);
    tg_mtproto_sha512_final(&ctx, out);
    sha512_resume(&ctx, k.outer);
    tg_mtproto_sha512_update(&ctx, out, 64);
    tg_mtproto_sha512_final(&ctx, out);
    if (!same(out,
              "b42af09057bac1e2d41708e48a902e09b5ff7f12ab428a4fe86653c73dd248fb"
              "82f948a549f7b791a5b41915ee4d1ec3935357e4e2317250d0372afa2ebeeb3a",
              64))
        return 2;

    // One iteration is just U1, so the inner iteration loop does not run.
    if (tg_mtproto_pbkdf2_hmac_sha512("password", 8, "salt", 4, 1, out, 64) != 0)
        return 2;
    if (!same(out,
              "867f70cf1ade02cff3752599a3a53dc4af34c7a669815ae5d513554e1c8cf252"
              "c02d470a285a0501bad999bfe943c08f050235d7d68b1da55e63f73b60a57fce",
              64))
        return 2;

    // AES-256 block, FIPS 197 appendix C.3.
    uint8_t key[32], block[16];
    // The key bytes are 0 to 31, and the plaintext bytes are 00, 11, 22 up to ff.
    for (unsigned i = 0; i < 32; ++i)
        key[i] = static_cast<uint8_t>(i);
    for (unsigned i = 0; i < 16; ++i)
        block[i] = static_cast<uint8_t>(i * 0x11);
    // AES-256 has 14 rounds, so 15 round keys of 4 words each make 60 words.
    uint32_t rk[60];
    tg_aes_key_expansion(key, rk);
    tg_aes256_encrypt_block(rk, block, out);
    tg_mtproto_wipe(rk, sizeof rk);
    if (!same(out, "8ea2b7ca516745bfeafc49904b496089", 16))
        return 2;
    return 0;
}

// ---- path choice -------------------------------------------------------------

namespace {
// Features reported by detection.
unsigned g_hw_available = 0;
// The subset actually used for dispatch; at first it equals the detected set.
unsigned g_hw_mask = 0;
// Set once detection has run.
bool g_hw_known = false;

// Detection runs on the first query of any kind, so every entry point below calls this first.
void hw_detect_once()
{
    if (!g_hw_known) {
        g_hw_available = tg_crypto_hw_detect();
        g_hw_mask = g_hw_available;
        g_hw_known = true;
    }
}
} // namespace

unsigned tg_crypto_hw_mask()
{
    hw_detect_once();
    return g_hw_mask;
}

unsigned tg_mtproto_crypto_hw_available()
{
    hw_detect_once();
    return g_hw_available;
}

// A request is intersected with what was detected, so an undetected feature cannot be turned on.
// Example: detected 0x3 and requested 0x7 gives 0x3, which is returned as the effective mask.
unsigned tg_mtproto_crypto_hw_select(unsigned mask)
{
    hw_detect_once();
    g_hw_mask = mask & g_hw_available;
    return g_hw_mask;
}

// The mask that dispatch uses now.
unsigned tg_mtproto_crypto_hw_active() { return tg_crypto_hw_mask(); }

const char *tg_mtproto_crypto_hw_name(unsigned mask)
{
    // Indexed by the mask's four feature bits; other bits are ignored.
    static_assert(TG_MTPROTO_CRYPTO_HW_AES == 1u && TG_MTPROTO_CRYPTO_HW_SHA == 2u &&
                  TG_MTPROTO_CRYPTO_HW_AVX2 == 4u && TG_MTPROTO_CRYPTO_HW_MULX == 16u);
    static constexpr std::array<const char *, 16> kNames = {
        "portable",      "aes",           "sha",           "aes+sha",
        "avx2",          "aes+avx2",      "sha+avx2",      "aes+sha+avx2",
        "mulx",          "aes+mulx",      "sha+mulx",      "aes+sha+mulx",
        "avx2+mulx",     "aes+avx2+mulx", "sha+avx2+mulx", "aes+sha+avx2+mulx",
    };
    // Bits 0-2 index the table directly, and the MULX bit (16) shifts down to 8; bit 3 never takes
    // part. Example: 0x13 (AES, SHA and MULX) gives 3 | 8 = 11, which is "aes+sha+mulx".
    return kNames[(mask & 7u) | ((mask & TG_MTPROTO_CRYPTO_HW_MULX) >> 1)];
}
