// x86 paths of the crypto module: SHA-1 and SHA-256 through the SHA extensions,
// AES-256-IGE through the AES instructions. Chosen at run time from CPUID; the
// functions carry their own target attributes so the rest of the program is
// built for the baseline processor. Other processors get detection only.
#include "tg_mtproto_crypto.h"

#include "tg_mtproto_crypto_hw.h"
#include "tg_mtproto_wipe.h"

#if defined(__x86_64__) || defined(__i386__)

#include <cpuid.h>
#include <immintrin.h>

unsigned tg_crypto_hw_detect()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0)
        return 0;
    const bool ssse3 = (c & (1u << 9)) != 0;
    const bool sse41 = (c & (1u << 19)) != 0;
    const bool aes = (c & (1u << 25)) != 0;
    unsigned mask = 0;
    if (aes && ssse3)
        mask |= TG_MTPROTO_CRYPTO_HW_AES;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) != 0) {
        const bool sha = (b & (1u << 29)) != 0;
        if (sha && ssse3 && sse41)
            mask |= TG_MTPROTO_CRYPTO_HW_SHA;
    }
    return mask;
}

// ---- SHA-256 -----------------------------------------------------------------

namespace {

alignas(16) const uint32_t kK256[64] = {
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

} // namespace

__attribute__((target("sha,sse4.1,ssse3"))) void
tg_crypto_hw_sha256_blocks(uint32_t h[8], const uint8_t *data, size_t blocks)
{
    const __m128i swap = _mm_set_epi64x(0x0c0d0e0f08090a0bll, 0x0405060700010203ll);
    // The round instructions want the state as ABEF and CDGH.
    __m128i t = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(h)), 0xb1);
    __m128i s1 = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(h + 4)),
                                   0x1b);
    __m128i s0 = _mm_alignr_epi8(t, s1, 8);
    s1 = _mm_blend_epi16(s1, t, 0xf0);

    for (; blocks > 0; --blocks, data += 64) {
        const __m128i save0 = s0, save1 = s1;
        __m128i w[4];
#pragma GCC unroll 16
        for (int i = 0; i < 16; ++i) {
            if (i < 4) {
                w[i] = _mm_shuffle_epi8(
                    _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + 16 * i)), swap);
            } else {
                __m128i x = _mm_sha256msg1_epu32(w[i & 3], w[(i + 1) & 3]);
                x = _mm_add_epi32(x, _mm_alignr_epi8(w[(i + 3) & 3], w[(i + 2) & 3], 4));
                w[i & 3] = _mm_sha256msg2_epu32(x, w[(i + 3) & 3]);
            }
            __m128i m = _mm_add_epi32(
                w[i & 3], _mm_load_si128(reinterpret_cast<const __m128i *>(kK256 + 4 * i)));
            s1 = _mm_sha256rnds2_epu32(s1, s0, m);
            s0 = _mm_sha256rnds2_epu32(s0, s1, _mm_shuffle_epi32(m, 0x0e));
        }
        s0 = _mm_add_epi32(s0, save0);
        s1 = _mm_add_epi32(s1, save1);
    }

    t = _mm_shuffle_epi32(s0, 0x1b);
    s1 = _mm_shuffle_epi32(s1, 0xb1);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(h), _mm_blend_epi16(t, s1, 0xf0));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(h + 4), _mm_alignr_epi8(s1, t, 8));
}

// ---- SHA-1 -------------------------------------------------------------------

// Four rounds with round function `f`; `e` carries E plus the message words.
#define KW_SHA1_QUAD(i, f)                                                                  \
    do {                                                                                    \
        if ((i) >= 4)                                                                       \
            w[(i) & 3] = _mm_sha1msg2_epu32(                                                \
                _mm_xor_si128(_mm_sha1msg1_epu32(w[(i) & 3], w[((i) + 1) & 3]),             \
                              w[((i) + 2) & 3]),                                            \
                w[((i) + 3) & 3]);                                                          \
        if ((i) == 0)                                                                       \
            e = _mm_add_epi32(e, w[0]);                                                     \
        else                                                                                \
            e = _mm_sha1nexte_epu32(prev, w[(i) & 3]);                                      \
        prev = abcd;                                                                        \
        abcd = _mm_sha1rnds4_epu32(abcd, e, f);                                             \
    } while (0)

__attribute__((target("sha,sse4.1,ssse3"))) void
tg_crypto_hw_sha1_blocks(uint32_t h[5], const uint8_t *data, size_t blocks)
{
    const __m128i swap = _mm_set_epi64x(0x0001020304050607ll, 0x08090a0b0c0d0e0fll);
    __m128i abcd =
        _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(h)), 0x1b);
    __m128i e0 = _mm_set_epi32(static_cast<int>(h[4]), 0, 0, 0);

    for (; blocks > 0; --blocks, data += 64) {
        const __m128i save_abcd = abcd, save_e = e0;
        __m128i w[4];
        for (int i = 0; i < 4; ++i)
            w[i] = _mm_shuffle_epi8(
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + 16 * i)), swap);
        __m128i e = e0, prev = abcd;
        KW_SHA1_QUAD(0, 0);
        KW_SHA1_QUAD(1, 0);
        KW_SHA1_QUAD(2, 0);
        KW_SHA1_QUAD(3, 0);
        KW_SHA1_QUAD(4, 0);
        KW_SHA1_QUAD(5, 1);
        KW_SHA1_QUAD(6, 1);
        KW_SHA1_QUAD(7, 1);
        KW_SHA1_QUAD(8, 1);
        KW_SHA1_QUAD(9, 1);
        KW_SHA1_QUAD(10, 2);
        KW_SHA1_QUAD(11, 2);
        KW_SHA1_QUAD(12, 2);
        KW_SHA1_QUAD(13, 2);
        KW_SHA1_QUAD(14, 2);
        KW_SHA1_QUAD(15, 3);
        KW_SHA1_QUAD(16, 3);
        KW_SHA1_QUAD(17, 3);
        KW_SHA1_QUAD(18, 3);
        KW_SHA1_QUAD(19, 3);
        e0 = _mm_sha1nexte_epu32(prev, save_e);
        abcd = _mm_add_epi32(abcd, save_abcd);
    }

    _mm_storeu_si128(reinterpret_cast<__m128i *>(h), _mm_shuffle_epi32(abcd, 0x1b));
    h[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}

#undef KW_SHA1_QUAD

// ---- AES-256-IGE -------------------------------------------------------------

namespace {

// The schedule words hold big-endian values; the instructions want the bytes.
__attribute__((target("aes,ssse3"))) void load_round_keys(const uint32_t rk[60],
                                                          __m128i out[15])
{
    const __m128i swap = _mm_set_epi64x(0x0c0d0e0f08090a0bll, 0x0405060700010203ll);
    for (int r = 0; r < 15; ++r)
        out[r] = _mm_shuffle_epi8(
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(rk + 4 * r)), swap);
}

} // namespace

__attribute__((target("aes,ssse3"))) void tg_crypto_hw_ige_encrypt(uint8_t *buffer,
                                                                   size_t blocks,
                                                                   const uint32_t round_keys[60],
                                                                   const uint8_t iv[32])
{
    __m128i k[15];
    load_round_keys(round_keys, k);
    __m128i cprev = _mm_loadu_si128(reinterpret_cast<const __m128i *>(iv));
    __m128i pprev = _mm_loadu_si128(reinterpret_cast<const __m128i *>(iv + 16));
    for (; blocks > 0; --blocks, buffer += 16) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i *>(buffer));
        __m128i x = _mm_xor_si128(_mm_xor_si128(p, cprev), k[0]);
        for (int r = 1; r < 14; ++r)
            x = _mm_aesenc_si128(x, k[r]);
        x = _mm_aesenclast_si128(x, k[14]);
        cprev = _mm_xor_si128(x, pprev);
        pprev = p;
        _mm_storeu_si128(reinterpret_cast<__m128i *>(buffer), cprev);
    }
    tg_mtproto_wipe(k, sizeof k);
}

__attribute__((target("aes,ssse3"))) void tg_crypto_hw_ige_decrypt(uint8_t *buffer,
                                                                   size_t blocks,
                                                                   const uint32_t round_keys[60],
                                                                   const uint8_t iv[32])
{
    __m128i k[15];
    load_round_keys(round_keys, k);
    // Equivalent inverse cipher: reversed keys, InvMixColumns on the middle ones.
    __m128i d[15];
    d[0] = k[14];
    for (int r = 1; r < 14; ++r)
        d[r] = _mm_aesimc_si128(k[14 - r]);
    d[14] = k[0];
    __m128i cprev = _mm_loadu_si128(reinterpret_cast<const __m128i *>(iv));
    __m128i pprev = _mm_loadu_si128(reinterpret_cast<const __m128i *>(iv + 16));
    for (; blocks > 0; --blocks, buffer += 16) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(buffer));
        __m128i x = _mm_xor_si128(_mm_xor_si128(c, pprev), d[0]);
        for (int r = 1; r < 14; ++r)
            x = _mm_aesdec_si128(x, d[r]);
        x = _mm_aesdeclast_si128(x, d[14]);
        pprev = _mm_xor_si128(x, cprev);
        cprev = c;
        _mm_storeu_si128(reinterpret_cast<__m128i *>(buffer), pprev);
    }
    tg_mtproto_wipe(k, sizeof k);
    tg_mtproto_wipe(d, sizeof d);
}

#else // no hardware path on this processor family

unsigned tg_crypto_hw_detect() { return 0; }
void tg_crypto_hw_sha1_blocks(uint32_t *, const uint8_t *, size_t) {}
void tg_crypto_hw_sha256_blocks(uint32_t *, const uint8_t *, size_t) {}
void tg_crypto_hw_ige_encrypt(uint8_t *, size_t, const uint32_t *, const uint8_t *) {}
void tg_crypto_hw_ige_decrypt(uint8_t *, size_t, const uint32_t *, const uint8_t *) {}

#endif
