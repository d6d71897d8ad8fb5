// The big-number exponentiation and product against OpenSSL's BIGNUM on random
// moduli, bases and exponents, on every implementation path this processor
// offers (the portable columns and, where present, the mulx rows).
#include "tg_mtproto_bigint.h"
#include "support/kw_crypto_paths.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <array>
#include <random>

namespace {

using Num = std::array<uint8_t, 256>;

struct Bn {
    BIGNUM *v = BN_new();
    Bn() = default;
    Bn(const uint8_t *p, size_t n) { BN_bin2bn(p, static_cast<int>(n), v); }
    ~Bn() { BN_free(v); }
    Bn(const Bn &) = delete;
    Bn &operator=(const Bn &) = delete;
    Num bytes() const
    {
        Num out{};
        BN_bn2binpad(v, out.data(), 256);
        return out;
    }
};

// A number of `bits` bits (top bit set), odd or even as asked.
Num random_num(std::mt19937_64 &rng, unsigned bits, bool odd)
{
    Num n{};
    for (uint8_t &b : n)
        b = static_cast<uint8_t>(rng());
    const unsigned zero_bytes = (2048 - bits) / 8;
    for (unsigned i = 0; i < zero_bytes; ++i)
        n[i] = 0;
    const unsigned top_bits = bits - (255 - zero_bytes) * 8; // 1 to 8
    n[zero_bytes] = static_cast<uint8_t>((n[zero_bytes] & ((1u << top_bits) - 1)) |
                                         (1u << (top_bits - 1)));
    n[255] = static_cast<uint8_t>(odd ? n[255] | 1 : n[255] & 0xFE);
    return n;
}

struct ExpCase {
    unsigned modulus_bits;
    bool odd;
    unsigned exponent_bytes;
    int count;
};

// Moduli of every size class, both parities; exponents from empty to the
// longest accepted, the key exchange's 2048 bits and the proof's 256.
constexpr ExpCase kExpCases[] = {
    {2048, true, 256, 3}, {2048, true, 32, 6},  {2048, true, 512, 1}, {2048, true, 1, 4},
    {2048, true, 0, 1},   {2047, true, 64, 4},  {1500, true, 40, 4},  {521, true, 66, 4},
    {64, true, 8, 6},     {9, true, 3, 6},      {2048, false, 8, 3},  {200, false, 25, 3},
};

TEST(BigintVsOpenssl, ModExpRandom)
{
    std::mt19937_64 rng(20261213);
    BN_CTX *ctx = BN_CTX_new();
    kw_each_bigint_path([&] {
        for (const ExpCase &c : kExpCases) {
            for (int k = 0; k < c.count; ++k) {
                const Num m = random_num(rng, c.modulus_bits, c.odd);
                // Bases below and above the modulus (any base is reduced first).
                const Num base = random_num(rng, k % 2 ? 2048 : c.modulus_bits - (c.modulus_bits > 8),
                                            k % 3 == 0);
                uint8_t e[512];
                for (uint8_t &b : e)
                    b = static_cast<uint8_t>(rng());
                Num ours{};
                tg_mtproto_bigint_mod_exp(base.data(), e, c.exponent_bytes, m.data(), ours.data());
                Bn bm(m.data(), 256), bb(base.data(), 256), be(e, c.exponent_bytes), br;
                ASSERT_EQ(BN_mod_exp(br.v, bb.v, be.v, bm.v, ctx), 1);
                EXPECT_EQ(ours, br.bytes()) << c.modulus_bits << "-bit modulus, "
                                            << c.exponent_bytes << "-byte exponent, case " << k;
            }
        }
    });
    BN_CTX_free(ctx);
}

TEST(BigintVsOpenssl, ModMulRandom)
{
    std::mt19937_64 rng(7);
    BN_CTX *ctx = BN_CTX_new();
    kw_each_bigint_path([&] {
        for (unsigned bits : {2048u, 2047u, 1024u, 65u, 3u}) {
            for (int k = 0; k < 8; ++k) {
                const Num m = random_num(rng, bits, k != 7);
                const Num a = random_num(rng, k % 2 ? 2048 : bits, false);
                const Num b = random_num(rng, bits, true);
                Num ours{};
                tg_mtproto_bigint_mod_mul(a.data(), b.data(), m.data(), ours.data());
                Bn bm(m.data(), 256), ba(a.data(), 256), bb(b.data(), 256), br;
                ASSERT_EQ(BN_mod_mul(br.v, ba.v, bb.v, bm.v, ctx), 1);
                EXPECT_EQ(ours, br.bytes()) << bits << "-bit modulus, case " << k;
            }
        }
    });
    BN_CTX_free(ctx);
}

} // namespace
