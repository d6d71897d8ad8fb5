// Big-number benchmarks against OpenSSL, run once, ratios printed:
//   2048-bit modular exponentiation (2048-bit and 256-bit exponents) against
//   BN_mod_exp_mont (then again on the portable path where the processor has
//   the mulx rows); a whole SRP proof (100000 iterations) against the same steps
//   done with OpenSSL primitives; pq factorisation of 63-bit products of two
//   31/32-bit primes (median and worst of 1000).
#include "tg_mtproto_bigint.h"
#include "tg_mtproto_crypto.h"
#include "tg_mtproto_srp.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point t0)
{
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

std::mt19937_64 rng(20260707);

void random_bytes(uint8_t *p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        p[i] = static_cast<uint8_t>(rng());
}

// The published 2048-bit DH prime of the key exchange (also the SRP prime).
const char *kPrimeHex =
    "c71caeb9c6b1c9048e6c522f70f13f73980d40238e3e21c14934d037563d930f"
    "48198a0aa7c14058229493d22530f4dbfa336f6e0ac925139543aed44cce7c37"
    "20fd51f69458705ac68cd4fe6b6b13abdc9746512969328454f18faf8c595f64"
    "2477fe96bb2a941d5bcd1d4ac8cc49880708fa9b378e3c4f3a9060bee67cf9a4"
    "a4a695811051907e162753b56b0f6b410dba74d8a84b2a14b3144e0ef1284754"
    "fd17ed950d5965b4b9dd46582db1178d169c6bc465b0d6ff9ca3928fef5b9ae4"
    "e418fc15e83ebea0f87fa9ff5eed70050ded2849f47bf959d956850ce929851f"
    "0d8115f635b105ee2e4e15d04b2454bf6f4fadf034b10403119cd8e3b92fcc5b";

void prime_bytes(uint8_t out[256])
{
    for (int i = 0; i < 256; ++i) {
        unsigned v = 0;
        std::sscanf(kPrimeHex + 2 * i, "%2x", &v);
        out[i] = static_cast<uint8_t>(v);
    }
}

void bench_modexp(unsigned exponent_bytes, int rounds, const char *path_label)
{
    uint8_t m[256], base[256], e[256], r[256], r2[256];
    prime_bytes(m);
    random_bytes(base, 256);
    base[0] &= 0x7F;
    std::memset(e, 0, 256);
    random_bytes(e + 256 - exponent_bytes, exponent_bytes);
    e[256 - exponent_bytes] |= 0x80;

    BN_CTX *ctx = BN_CTX_new();
    BN_MONT_CTX *mont = BN_MONT_CTX_new();
    BIGNUM *bm = BN_bin2bn(m, 256, nullptr), *bb = BN_bin2bn(base, 256, nullptr);
    BIGNUM *be = BN_bin2bn(e, 256, nullptr), *br = BN_new();
    BN_MONT_CTX_set(mont, bm, ctx);

    // Warm up and check that both agree.
    tg_mtproto_bigint_mod_exp(base, e + 256 - exponent_bytes, exponent_bytes, m, r);
    BN_mod_exp_mont(br, bb, be, bm, ctx, nullptr);
    BN_bn2binpad(br, r2, 256);
    if (std::memcmp(r, r2, 256) != 0)
        std::printf("MISMATCH against OpenSSL\n");

    // Batches of both in turn, the fastest batch of each kept, so a busy
    // machine slows neither side more than the other.
    // Short batches (a few milliseconds), so some fall between the other
    // programs' turns on a busy machine.
    const int per_batch = exponent_bytes > 64 ? 2 : 10;
    const int batches = rounds / per_batch;
    double ours = 1e300, theirs = 1e300;
    for (int batch = 0; batch < batches; ++batch) {
        auto t0 = clock_type::now();
        for (int i = 0; i < per_batch; ++i)
            tg_mtproto_bigint_mod_exp(base, e + 256 - exponent_bytes, exponent_bytes, m, r);
        ours = std::min(ours, seconds_since(t0) / per_batch);
        t0 = clock_type::now();
        // OpenSSL with its context prepared outside the loop, as a caller would keep it.
        for (int i = 0; i < per_batch; ++i)
            BN_mod_exp_mont(br, bb, be, bm, ctx, mont);
        theirs = std::min(theirs, seconds_since(t0) / per_batch);
    }
    std::printf("modexp 2048-bit modulus, %u-bit exponent%s: kettlewire %.3f ms, OpenSSL %.3f ms, "
                "ratio %.2f (%s)\n",
                exponent_bytes * 8, path_label, ours * 1e3, theirs * 1e3, ours / theirs,
                path_label[0] != '\0' ? "informational" : "target <= 1.25");
    BN_free(bm);
    BN_free(bb);
    BN_free(be);
    BN_free(br);
    BN_MONT_CTX_free(mont);
    BN_CTX_free(ctx);
}

// The SRP proof's steps with OpenSSL primitives.
void openssl_srp(const tg_mtproto_password_params &prm, const uint8_t *pw, size_t pw_len,
                 const uint8_t a[256], uint32_t iterations, uint8_t a_out[256], uint8_t m1[32])
{
    auto sh = [](const uint8_t *d, size_t dl, const uint8_t *s, size_t sl, uint8_t out[32]) {
        SHA256_CTX c;
        SHA256_Init(&c);
        SHA256_Update(&c, s, sl);
        SHA256_Update(&c, d, dl);
        SHA256_Update(&c, s, sl);
        SHA256_Final(out, &c);
    };
    uint8_t h1[32], ph1[32], st[64], x[32];
    sh(pw, pw_len, prm.salt1, prm.salt1_length, h1);
    sh(h1, 32, prm.salt2, prm.salt2_length, ph1);
    PKCS5_PBKDF2_HMAC(reinterpret_cast<const char *>(ph1), 32, prm.salt1,
                      static_cast<int>(prm.salt1_length), static_cast<int>(iterations),
                      EVP_sha512(), 64, st);
    sh(st, 64, prm.salt2, prm.salt2_length, x);

    BN_CTX *ctx = BN_CTX_new();
    uint8_t pb[256] = {}, gb[256] = {}, bb[256] = {};
    std::memcpy(pb + 256 - prm.p_length, prm.p, prm.p_length);
    std::memcpy(bb + 256 - prm.srp_b_length, prm.srp_b, prm.srp_b_length);
    gb[255] = static_cast<uint8_t>(prm.g);
    BIGNUM *p = BN_bin2bn(pb, 256, nullptr), *g = BN_bin2bn(gb, 256, nullptr);
    BIGNUM *B = BN_bin2bn(bb, 256, nullptr), *ba = BN_bin2bn(a, 256, nullptr);
    BIGNUM *bx = BN_bin2bn(x, 32, nullptr);
    uint8_t pg[512], k[32], u[32];
    std::memcpy(pg, pb, 256);
    std::memcpy(pg + 256, gb, 256);
    SHA256(pg, 512, k);
    BIGNUM *A = BN_new(), *v = BN_new(), *kv = BN_new(), *t = BN_new(), *e = BN_new(),
           *S = BN_new();
    BN_mod_exp_mont(A, g, ba, p, ctx, nullptr);
    BN_bn2binpad(A, a_out, 256);
    std::memcpy(pg, a_out, 256);
    std::memcpy(pg + 256, bb, 256);
    SHA256(pg, 512, u);
    BIGNUM *bk = BN_bin2bn(k, 32, nullptr), *bu = BN_bin2bn(u, 32, nullptr);
    BN_mod_exp_mont(v, g, bx, p, ctx, nullptr);
    BN_mod_mul(kv, bk, v, p, ctx);
    BN_mod_sub(t, B, kv, p, ctx);
    BN_mul(e, bu, bx, ctx);
    BN_add(e, e, ba);
    BN_mod_exp_mont(S, t, e, p, ctx, nullptr);
    uint8_t sb[256], K[32];
    BN_bn2binpad(S, sb, 256);
    SHA256(sb, 256, K);
    uint8_t in[640], hg[32];
    SHA256(pb, 256, in);
    SHA256(gb, 256, hg);
    for (int i = 0; i < 32; ++i)
        in[i] ^= hg[i];
    SHA256(prm.salt1, prm.salt1_length, in + 32);
    SHA256(prm.salt2, prm.salt2_length, in + 64);
    std::memcpy(in + 96, a_out, 256);
    std::memcpy(in + 352, bb, 256);
    std::memcpy(in + 608, K, 32);
    SHA256(in, 640, m1);
    for (BIGNUM *n : {p, g, B, ba, bx, A, v, kv, t, e, S, bk, bu})
        BN_free(n);
    BN_CTX_free(ctx);
}

void bench_srp()
{
    tg_mtproto_password_params prm;
    std::memset(&prm, 0, sizeof prm);
    prm.algorithm_present = 1;
    prm.algorithm = TG_MTPROTO_SRP_ALGORITHM;
    prm.g = 3;
    prime_bytes(prm.p);
    prm.p_length = 256;
    random_bytes(prm.salt1, 40);
    prm.salt1_length = 40;
    random_bytes(prm.salt2, 16);
    prm.salt2_length = 16;
    random_bytes(prm.srp_b, 256);
    prm.srp_b[0] = 0x42;
    prm.srp_b_length = 256;
    uint8_t a[256];
    random_bytes(a, 256);
    const char pw[] = "benchmark password";

    tg_mtproto_srp_proof proof;
    auto t0 = clock_type::now();
    if (tg_mtproto_srp_make_proof(&prm, pw, sizeof pw - 1, a, &proof) != TG_MTPROTO_TL_OK)
        std::printf("srp proof failed\n");
    double ours = seconds_since(t0);
    uint8_t a2[256], m1[32];
    t0 = clock_type::now();
    openssl_srp(prm, reinterpret_cast<const uint8_t *>(pw), sizeof pw - 1, a, 100000, a2, m1);
    double theirs = seconds_since(t0);
    if (std::memcmp(a2, proof.srp_a, 256) != 0 || std::memcmp(m1, proof.m1, 32) != 0)
        std::printf("MISMATCH against OpenSSL\n");
    std::printf("srp proof, 100000 iterations: kettlewire %.1f ms, OpenSSL %.1f ms, ratio %.2f "
                "(target <= 1.25)\n",
                ours * 1e3, theirs * 1e3, ours / theirs);
}

bool is_prime32(uint64_t n)
{
    if (n < 2)
        return false;
    for (uint64_t d = 2; d * d <= n; ++d)
        if (n % d == 0)
            return false;
    return true;
}

uint64_t random_prime(uint64_t low, uint64_t high)
{
    std::uniform_int_distribution<uint64_t> pick(low, high);
    for (;;) {
        uint64_t v = pick(rng) | 1;
        if (is_prime32(v))
            return v;
    }
}

void bench_pq()
{
    std::vector<double> times;
    int failures = 0;
    for (int i = 0; i < 1000; ++i) {
        uint64_t p = random_prime(1u << 30, (1u << 31) - 1);
        uint64_t q = random_prime(1ull << 31, (1ull << 32) - 1);
        uint64_t n = p * q;
        uint8_t be[8];
        for (int k = 0; k < 8; ++k)
            be[k] = static_cast<uint8_t>(n >> (56 - 8 * k));
        uint32_t fp = 0, fq = 0;
        auto t0 = clock_type::now();
        int s = tg_mtproto_pq_factor(be, 8, &fp, &fq);
        times.push_back(seconds_since(t0));
        if (s != 0 || fp != p || fq != q)
            ++failures;
    }
    std::sort(times.begin(), times.end());
    std::printf("pq factorisation of 1000 products of 31- and 32-bit primes: median %.3f ms "
                "(target < 1), worst %.3f ms (target < 20), failures %d\n",
                times[times.size() / 2] * 1e3, times.back() * 1e3, failures);
}

} // namespace

int main()
{
    bench_modexp(256, 200, "");
    bench_modexp(32, 2000, "");
    // The portable code on a processor that also has the mulx rows.
    const unsigned hw = tg_mtproto_crypto_hw_active();
    if (hw & TG_MTPROTO_CRYPTO_HW_MULX) {
        tg_mtproto_crypto_hw_select(hw & ~unsigned{TG_MTPROTO_CRYPTO_HW_MULX});
        bench_modexp(256, 200, " (portable)");
        bench_modexp(32, 2000, " (portable)");
        tg_mtproto_crypto_hw_select(hw);
    }
    bench_srp();
    bench_pq();
    return 0;
}
