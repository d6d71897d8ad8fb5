// x86 paths of the crypto module: SHA-1 and SHA-256 through the SHA extensions,
// SHA-512 with an AVX2 message schedule and BMI2 rotates, AES-256-IGE through
// the AES instructions. Chosen at run time from CPUID; the
// functions carry their own target attributes so the rest of the program is
// built for the baseline processor. Other processors get detection only.
#include "tg_mtproto_crypto.h"

#include "tg_mtproto_crypto_hw.h"
#include "tg_mtproto_wipe.h"

#if defined(__x86_64__) || defined(__i386__)

#include <cpuid.h>
#include <cstring>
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
    // AVX registers are usable only when the system saves their state.
    const bool osxsave = (c & (1u << 27)) != 0;
    bool avx_state = false;
    if (osxsave) {
        unsigned lo = 0, hi = 0;
        __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
        avx_state = (lo & 6u) == 6u;
    }
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) != 0) {
        const bool sha = (b & (1u << 29)) != 0;
        if (sha && ssse3 && sse41)
            mask |= TG_MTPROTO_CRYPTO_HW_SHA;
        const bool avx2 = (b & (1u << 5)) != 0;
        const bool bmi2 = (b & (1u << 8)) != 0;
        if (avx2 && bmi2 && avx_state)
            mask |= TG_MTPROTO_CRYPTO_HW_AVX2;
#if defined(__x86_64__)
        // The big-number rows use mulx with the two carry chains of adcx and adox.
        const bool adx = (b & (1u << 19)) != 0;
        if (bmi2 && adx)
            mask |= TG_MTPROTO_CRYPTO_HW_MULX;
#endif
    }
    return mask;
}

// ---- SHA-512 -----------------------------------------------------------------

namespace {


// The schedule holds the message. A byte-wise wipe of it would cost as much as
// a compression, so it is cleared with whole-register stores; the barrier
// keeps the compiler from dropping them as dead.
__attribute__((target("avx2"))) void wipe_wide(void *p, size_t n)
{
    std::memset(p, 0, n);
    __asm__ __volatile__("" : : "r"(p) : "memory");
}

inline uint64_t rotr64(uint64_t x, unsigned n) { return (x >> n) | (x << (64 - n)); }

__attribute__((target("avx2"))) inline __m256i rotr64x4(__m256i x, int n)
{
    return _mm256_or_si256(_mm256_srli_epi64(x, n), _mm256_slli_epi64(x, 64 - n));
}

// The schedule of two blocks side by side: the low 128-bit lane carries one
// block, the high lane the other; each register holds two consecutive words
// W[2m], W[2m+1] in x[m % 8]. Step m (0..39) loads (m < 8) or forms those two
// words and stores W + K of the low lane to wk0, of the high lane to wk1 (the
// same block and array may be given twice). Word 2m+1 needs word 2m-1 but
// not 2m, so both words of a step are formed at once.
struct sha512_schedule {
    __m256i x[8];
    const uint8_t *p0, *p1;
    uint64_t *wk0, *wk1;
};

__attribute__((target("avx2"), always_inline)) inline void sha512_step(sha512_schedule *s, int m)
{
    __m256i *x = s->x;
    if (m < 8) {
        const __m256i swap = _mm256_set_epi64x(0x08090a0b0c0d0e0fll, 0x0001020304050607ll,
                                               0x08090a0b0c0d0e0fll, 0x0001020304050607ll);
        const __m256i v = _mm256_inserti128_si256(
            _mm256_castsi128_si256(
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(s->p0 + 16 * m))),
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(s->p1 + 16 * m)), 1);
        x[m] = _mm256_shuffle_epi8(v, swap);
    } else {
        // t = 2m: t-16/t-15 in x[m-8], t-15/t-14, t-7/t-6, t-2/t-1 in x[m-1].
        const __m256i w16 = x[m & 7];
        const __m256i w15 = _mm256_alignr_epi8(x[(m + 1) & 7], w16, 8);
        const __m256i w7 = _mm256_alignr_epi8(x[(m + 5) & 7], x[(m + 4) & 7], 8);
        const __m256i w2 = x[(m + 7) & 7];
        const __m256i s0 =
            _mm256_xor_si256(_mm256_xor_si256(rotr64x4(w15, 1), rotr64x4(w15, 8)),
                             _mm256_srli_epi64(w15, 7));
        const __m256i s1 =
            _mm256_xor_si256(_mm256_xor_si256(rotr64x4(w2, 19), rotr64x4(w2, 61)),
                             _mm256_srli_epi64(w2, 6));
        x[m & 7] = _mm256_add_epi64(_mm256_add_epi64(w16, s0), _mm256_add_epi64(w7, s1));
    }
    const __m256i k = _mm256_broadcastsi128_si256(
        _mm_load_si128(reinterpret_cast<const __m128i *>(tg_crypto_sha512_k + 2 * m)));
    const __m256i v = _mm256_add_epi64(x[m & 7], k);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(s->wk0 + 2 * m), _mm256_castsi256_si128(v));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(s->wk1 + 2 * m),
                     _mm256_extracti128_si256(v, 1));
}

__attribute__((target("avx2"))) void sha512_schedule_all(sha512_schedule *s)
{
    sha512_schedule local = *s;
#pragma GCC unroll 40
    for (int m = 0; m < 40; ++m)
        sha512_step(&local, m);
    wipe_wide(local.x, sizeof local.x);
}

// Round t over W[t] + K[t] from `wk`, the roles of the working variables given
// by the caller; Maj as b ^ ((a ^ b) & (b ^ c)) with a ^ b carried to the next
// round in x / y.
#define KW_SHA512X_ROUND(a, b, c, d, e, f, g, h, x, y, t)                                   \
    do {                                                                                    \
        h += (rotr64(e, 14) ^ rotr64(e, 18) ^ rotr64(e, 41)) + (g ^ (e & (f ^ g))) + wk[t]; \
        d += h;                                                                             \
        x = a ^ b;                                                                          \
        h += (rotr64(a, 28) ^ rotr64(a, 34) ^ rotr64(a, 39)) + (b ^ (x & y));               \
    } while (0)

// Eight rounds, then the caller's vector work for eight-round group (t) / 8.
#define KW_SHA512X_EIGHT(t)                                                                 \
    KW_SHA512X_ROUND(a, b, c, d, e, f, g, h, x, y, (t) + 0);                                \
    KW_SHA512X_ROUND(h, a, b, c, d, e, f, g, y, x, (t) + 1);                                \
    KW_SHA512X_ROUND(g, h, a, b, c, d, e, f, x, y, (t) + 2);                                \
    KW_SHA512X_ROUND(f, g, h, a, b, c, d, e, y, x, (t) + 3);                                \
    KW_SHA512X_ROUND(e, f, g, h, a, b, c, d, x, y, (t) + 4);                                \
    KW_SHA512X_ROUND(d, e, f, g, h, a, b, c, y, x, (t) + 5);                                \
    KW_SHA512X_ROUND(c, d, e, f, g, h, a, b, x, y, (t) + 6);                                \
    KW_SHA512X_ROUND(b, c, d, e, f, g, h, a, y, x, (t) + 7);                                \
    between((t) / 8)

// The 80 rounds over W + K in `wk`; after each group of eight rounds
// `between(group)` does vector work (schedule steps) that overlaps the scalar
// chains of the rounds. BMI2 gives rotates that keep their source, which
// saves most register copies.
template <typename Between>
__attribute__((target("avx2,bmi2"))) void sha512_rounds(uint64_t hs[8], const uint64_t wk[80],
                                                        Between &between)
{
    uint64_t a = hs[0], b = hs[1], c = hs[2], d = hs[3];
    uint64_t e = hs[4], f = hs[5], g = hs[6], h = hs[7];
    uint64_t x = 0, y = b ^ c;
    KW_SHA512X_EIGHT(0);
    KW_SHA512X_EIGHT(8);
    KW_SHA512X_EIGHT(16);
    KW_SHA512X_EIGHT(24);
    KW_SHA512X_EIGHT(32);
    KW_SHA512X_EIGHT(40);
    KW_SHA512X_EIGHT(48);
    KW_SHA512X_EIGHT(56);
    KW_SHA512X_EIGHT(64);
    KW_SHA512X_EIGHT(72);
    hs[0] += a;
    hs[1] += b;
    hs[2] += c;
    hs[3] += d;
    hs[4] += e;
    hs[5] += f;
    hs[6] += g;
    hs[7] += h;
}

// Between the rounds of one block: half of the next pair's schedule (steps
// First .. First + 19), or nothing when there is no next block.
template <int First>
struct sha512_next_pair {
    sha512_schedule *s;
    __attribute__((target("avx2"), always_inline)) void operator()(int group)
    {
        if (s != nullptr) {
            sha512_step(s, First + 2 * group);
            sha512_step(s, First + 2 * group + 1);
        }
    }
};

#undef KW_SHA512X_EIGHT
#undef KW_SHA512X_ROUND

} // namespace

// Blocks go in pairs: while the rounds of one pair run, the schedule of the
// next pair is formed into the other half of `wk`. A last odd block has both
// lanes of its schedule on itself.
__attribute__((target("avx2,bmi2"))) void
tg_crypto_hw_sha512_blocks(uint64_t h[8], const uint8_t *data, size_t blocks)
{
    alignas(32) uint64_t wk[2][2][80];
    int cur = 0;
    sha512_schedule s;
    auto aim = [&](const uint8_t *p, size_t left, int half) {
        s.p0 = p;
        s.p1 = left >= 2 ? p + 128 : p;
        s.wk0 = wk[half][0];
        s.wk1 = left >= 2 ? wk[half][1] : wk[half][0];
    };
    if (blocks > 0) {
        aim(data, blocks, cur);
        sha512_schedule_all(&s);
    }
    while (blocks > 0) {
        const size_t here = blocks >= 2 ? 2 : 1;
        const size_t left = blocks - here;
        sha512_schedule *next = nullptr;
        if (left > 0) {
            aim(data + 128 * here, left, cur ^ 1);
            next = &s;
        }
        sha512_next_pair<0> first{next};
        sha512_rounds(h, wk[cur][0], first);
        if (here == 2) {
            sha512_next_pair<20> second{next};
            sha512_rounds(h, wk[cur][1], second);
        }
        blocks = left;
        data += 128 * here;
        cur ^= 1;
    }
    wipe_wide(&s.x, sizeof s.x);
    wipe_wide(wk, sizeof wk);
    _mm256_zeroupper();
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

__attribute__((target("aes,ssse3"))) void tg_crypto_hw_ctr_blocks(uint8_t *buffer,
                                                                  size_t blocks,
                                                                  const uint32_t round_keys[60],
                                                                  uint8_t counter[16])
{
    __m128i k[15];
    load_round_keys(round_keys, k);
    // The counter is big-endian: kept byte-reversed so one 64-bit add moves it.
    const __m128i reverse = _mm_set_epi64x(0x0001020304050607ll, 0x08090a0b0c0d0e0fll);
    __m128i c = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(counter)),
                                 reverse);
    const __m128i one = _mm_set_epi64x(0, 1);
    for (; blocks > 0; --blocks, buffer += 16) {
        __m128i x = _mm_xor_si128(_mm_shuffle_epi8(c, reverse), k[0]);
        for (int r = 1; r < 14; ++r)
            x = _mm_aesenc_si128(x, k[r]);
        x = _mm_aesenclast_si128(x, k[14]);
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i *>(buffer));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(buffer), _mm_xor_si128(p, x));
        // Low half += 1, carrying into the high half when it wraps to zero.
        c = _mm_add_epi64(c, one);
        if (_mm_cvtsi128_si32(c) == 0 && _mm_cvtsi128_si32(_mm_srli_si128(c, 4)) == 0)
            c = _mm_add_epi64(c, _mm_set_epi64x(1, 0));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(counter), _mm_shuffle_epi8(c, reverse));
    tg_mtproto_wipe(k, sizeof k);
}

#else // no hardware path on this processor family

unsigned tg_crypto_hw_detect() { return 0; }
void tg_crypto_hw_sha1_blocks(uint32_t *, const uint8_t *, size_t) {}
void tg_crypto_hw_sha256_blocks(uint32_t *, const uint8_t *, size_t) {}
void tg_crypto_hw_sha512_blocks(uint64_t *, const uint8_t *, size_t) {}
void tg_crypto_hw_ige_encrypt(uint8_t *, size_t, const uint32_t *, const uint8_t *) {}
void tg_crypto_hw_ige_decrypt(uint8_t *, size_t, const uint32_t *, const uint8_t *) {}
void tg_crypto_hw_ctr_blocks(uint8_t *, size_t, const uint32_t *, uint8_t *) {}

#endif
