/*
 * Tests the 256-byte big-endian number routines, whose most significant byte comes first: modular
 * exponentiation, multiplication, addition and subtraction against a reference-vector file on
 * every implementation path, plus exponent-length and zero-modulus edges. Further tests cover
 * compare and wrapping subtraction, byte-string multiply, add and trim, the built-in self-test,
 * and splitting a product of two 32-bit factors into p and q. The helpers from_hex, num and small
 * build inputs; num right-aligns shorter values so they keep their numeric value.
 */
#include "tg_mtproto_bigint.h"
#include "support/kw_crypto_paths.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Num = std::array<uint8_t, 256>;

Bytes from_hex(const std::string &hex)
{
    // "-" in the vector file stands for an empty byte string.
    if (hex == "-")
        return {};
    // Odd-length hex gets a leading zero, for example "abc" → "0abc" → {0x0A, 0xBC}.
    std::string h = hex.size() % 2 ? "0" + hex : hex;
    Bytes out(h.size() / 2);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<uint8_t>(std::stoul(h.substr(2 * i, 2), nullptr, 16));
    return out;
}

Num num(const std::string &hex)
{
    Bytes b = from_hex(hex);
    Num n{};
    // Copies the bytes to the end of the array, so leading bytes stay zero. The value must be at
    // most 256 bytes.
    std::copy(b.begin(), b.end(), n.end() - static_cast<long>(b.size()));
    return n;
}

Num small(uint32_t v)
{
    Num n;
    // Builds small values through the library's own from_u32, so these tests depend on it.
    tg_mtproto_bigint_from_u32(v, n.data());
    return n;
}

// Every line of the reference file through one implementation path.
void check_reference_vectors()
{
    std::ifstream in(KW_TEST_DIR "/bigint_vectors.txt");
    ASSERT_TRUE(in.good());
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        // Blank lines and lines starting with '#' are skipped.
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string op, x, y, m, want;
        // Each vector line holds five whitespace-separated fields: the operation, x, y, the
        // modulus and the expected result.
        fields >> op >> x >> y >> m >> want;
        const Num mod = num(m);
        const Num expect = num(want);
        Num out{};
        // The 0xCC fill makes any output byte a routine leaves unwritten show up as a mismatch.
        out.fill(0xCC);
        if (op == "exp") {
            // The exponent keeps its own byte length, which is passed on, instead of being padded
            // to 256 bytes.
            Bytes e = from_hex(y);
            const Num base = num(x);
            tg_mtproto_bigint_mod_exp(base.data(), e.data(), static_cast<uint32_t>(e.size()),
                                      mod.data(), out.data());
            // The output may be the base itself (checked on a sample).
            if (count % 8 == 0) {
                // Every eighth vector also runs with the base buffer as the output, to check that
                // an aliased result is correct.
                Num inplace = base;
                tg_mtproto_bigint_mod_exp(inplace.data(), e.data(),
                                          static_cast<uint32_t>(e.size()), mod.data(),
                                          inplace.data());
                EXPECT_EQ(inplace, expect) << "in place, line " << count;
            }
        } else if (op == "mul") {
            // The output may be the first factor itself.
            Num a = num(x);
            tg_mtproto_bigint_mod_mul(a.data(), num(y).data(), mod.data(), out.data());
            Num inplace = a;
            // The first factor's buffer also serves as the output.
            tg_mtproto_bigint_mod_mul(inplace.data(), num(y).data(), mod.data(), inplace.data());
            EXPECT_EQ(inplace, expect) << "in place, line " << count;
        } else if (op == "add") {
            out = num(x);
            // add_mod works in place on its first argument.
            tg_mtproto_bigint_add_mod(out.data(), num(y).data(), mod.data());
        } else if (op == "sub") {
            tg_mtproto_bigint_sub_mod(out.data(), num(x).data(), num(y).data(), mod.data());
        } else {
            // An unknown operation fails the test, but the loop still compares out, which still
            // holds 0xCC, and goes on.
            ADD_FAILURE() << "unknown op " << op;
        }
        EXPECT_EQ(out, expect) << op << " line " << count << ": " << line.substr(0, 80);
        ++count;
    }
    // Requiring more than 200 vectors catches a file that is short or mostly skipped.
    EXPECT_GT(count, 200);
}

// On every path this processor offers (the portable code alone elsewhere).
TEST(Bigint, ReferenceVectors) { kw_each_bigint_path(check_reference_vectors); }

TEST(Bigint, ExponentEdges)
{
    const Num m = small(17);
    const Num base = small(5);
    Num r{};
    const uint8_t zeros[512] = {};
    // Zero exponents of every length, including 600, give 5^0 mod 17 = 1.
    for (uint32_t len : {0u, 1u, 256u, 512u, 600u}) {
        tg_mtproto_bigint_mod_exp(base.data(), zeros, len, m.data(), r.data());
        EXPECT_EQ(r, small(1)) << len;
    }
    // A null exponent with a non-zero length is treated like a zero exponent.
    tg_mtproto_bigint_mod_exp(base.data(), nullptr, 4, m.data(), r.data());
    EXPECT_EQ(r, small(1));
    // Lengths above 512 are clamped: the byte beyond is not read.
    uint8_t long_e[513] = {};
    // Only the first 512 bytes count, so the exponent is 2 and 5^2 = 25 mod 17 = 8. Reading the
    // 513th byte would make it 2·256 + 255 = 767 instead.
    long_e[511] = 2;
    long_e[512] = 0xFF;
    tg_mtproto_bigint_mod_exp(base.data(), long_e, sizeof long_e, m.data(), r.data());
    EXPECT_EQ(r, small(25 % 17));
    // A zero modulus gives zero instead of dividing by it.
    const uint8_t one = 1;
    tg_mtproto_bigint_mod_exp(base.data(), &one, 1, small(0).data(), r.data());
    EXPECT_EQ(r, small(0));
    tg_mtproto_bigint_mod_mul(base.data(), base.data(), small(0).data(), r.data());
    EXPECT_EQ(r, small(0));
}

TEST(Bigint, CompareAndSubtract)
{
    Num a = small(0x100);
    Num b = small(0xFF);
    // cmp returns 1, -1 or 0 rather than an arbitrary sign.
    EXPECT_EQ(tg_mtproto_bigint_cmp(a.data(), b.data()), 1);
    EXPECT_EQ(tg_mtproto_bigint_cmp(b.data(), a.data()), -1);
    EXPECT_EQ(tg_mtproto_bigint_cmp(a.data(), a.data()), 0);
    Num top{};
    // A value with only byte 0 set beats 0xFF, which shows that byte 0 is the most significant.
    top[0] = 1;
    EXPECT_EQ(tg_mtproto_bigint_cmp(top.data(), b.data()), 1);

    // sub subtracts in place from the first argument: 0x100 − 0xFF = 1.
    tg_mtproto_bigint_sub(a.data(), b.data());
    EXPECT_EQ(a, small(1));
    // Borrow out of the top is dropped: 0 - 1 = 2^2048 - 1.
    Num z = small(0);
    tg_mtproto_bigint_sub(z.data(), small(1).data());
    Num all;
    all.fill(0xFF);
    EXPECT_EQ(z, all);
}

TEST(Bigint, ByteStrings)
{
    // The product is written right-aligned in r_length bytes with zeros above it. If r is too
    // short, only the low bytes are kept: 0xFFFF² = 0xFFFE0001 gives 00 01 in two bytes, and 0xFF²
    // = 0xFE01 gives 01. An empty a gives zero, and leading zero bytes in a do not matter.
    struct MulCase {
        Bytes a, b;
        uint32_t r_length;
        Bytes want;
    } muls[] = {
        {{0x12, 0x34}, {0x10}, 8, {0, 0, 0, 0, 0, 0x01, 0x23, 0x40}},
        {{0xFF, 0xFF}, {0xFF, 0xFF}, 4, {0xFF, 0xFE, 0x00, 0x01}},
        {{0xFF, 0xFF}, {0xFF, 0xFF}, 2, {0x00, 0x01}}, // low bytes kept
        {{0xFF}, {0xFF}, 1, {0x01}},
        {{}, {0x05}, 3, {0, 0, 0}},
        {{0x00, 0x00, 0x07}, {0x03}, 2, {0x00, 0x15}},
    };
    for (const MulCase &c : muls) {
        // The 0xAA fill shows whether the zero bytes above the product really get written.
        Bytes r(c.r_length, 0xAA);
        tg_mtproto_bigint_mul_bytes(c.a.empty() ? nullptr : c.a.data(),
                                    static_cast<uint32_t>(c.a.size()), c.b.data(),
                                    static_cast<uint32_t>(c.b.size()), r.data(), c.r_length);
        EXPECT_EQ(r, c.want);
    }
    // A null result pointer is accepted; only the return is checked.
    tg_mtproto_bigint_mul_bytes(muls[0].a.data(), 2, muls[0].b.data(), 1, nullptr, 8);

    // 64-byte product of two 32-byte all-ones strings: (2^256-1)^2.
    Bytes ones(32, 0xFF), prod(64);
    tg_mtproto_bigint_mul_bytes(ones.data(), 32, ones.data(), 32, prod.data(), 64);
    Bytes want(64, 0);
    // (2^256 − 1)² = 2^512 − 2^257 + 1: 31 bytes of 0xFF, then 0xFE, then zeros, and 0x01 last.
    for (int i = 0; i < 31; ++i)
        want[i] = 0xFF;
    want[31] = 0xFE;
    want[63] = 0x01;
    EXPECT_EQ(prod, want);

    // a += b in place within a's length, with b aligned at the low end. A carry out of the top is
    // dropped, and a longer b adds only its low bytes, so {0x01} + {0x01, 0x02} gives 0x03.
    struct AddCase {
        Bytes a, b, want;
    } adds[] = {
        {{0x00, 0xFF}, {0x01}, {0x01, 0x00}},
        {{0xFF, 0xFF}, {0x00, 0x01}, {0x00, 0x00}},    // carry out dropped
        {{0x01}, {0x01, 0x02}, {0x03}},                // b longer than a
        {{0x00, 0x00, 0x10}, {}, {0x00, 0x00, 0x10}},
    };
    for (const AddCase &c : adds) {
        Bytes a = c.a;
        tg_mtproto_bigint_add_bytes(a.data(), static_cast<uint32_t>(a.size()),
                                    static_cast<uint32_t>(c.b.size()), c.b.data());
        EXPECT_EQ(a, c.want);
    }

    struct TrimCase {
        Bytes a;
        uint32_t want;
    } trims[] = {{{0, 0, 1}, 2}, {{0, 0, 0}, 2}, {{1, 0}, 0}, {{0}, 0}};
    for (const TrimCase &c : trims)
        EXPECT_EQ(tg_mtproto_bigint_trim(c.a.data(), static_cast<uint32_t>(c.a.size())), c.want);
    EXPECT_EQ(tg_mtproto_bigint_trim(nullptr, 4), 0u);
}

TEST(Bigint, SelfTest) { EXPECT_EQ(tg_mtproto_bigint_self_test(), 0); }

// On success p ≤ q and both fit in 32 bits; leading zero bytes in pq are allowed. Status 1 covers
// values below 4, primes, inputs over 8 bytes, and products whose second factor needs more than 32
// bits, such as 2 × 2^32 or 3 × (2^32 + 1).
TEST(Pq, KnownProductsAndFailures)
{
    struct Case {
        Bytes pq;
        int status;
        uint32_t p, q;
    } cases[] = {
        // 0x17ED48941A08F981 = 1229739323 x 1402015859, the documented example.
        {{0x17, 0xED, 0x48, 0x94, 0x1A, 0x08, 0xF9, 0x81}, 0, 1229739323u, 1402015859u},
        {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0F}, 0, 3, 5},
        {{0x0F}, 0, 3, 5},
        {{0x04}, 0, 2, 2},
        {{0x00, 0x0E}, 0, 2, 7},
        {{0x03}, 1, 0, 0},                                   // below 4
        {{0x00, 0x00, 0x00, 0x02}, 1, 0, 0},
        {{0x00, 0x00, 0x00, 0x00}, 1, 0, 0},
        {{0x07}, 1, 0, 0},                                   // prime
        {{0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xE7}, 1, 0, 0}, // prime 2^63 - 25
        {{0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0F}, 1, 0, 0}, // 9 bytes
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}, 1, 0, 0}, // even, half too wide
        {{0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00}, 1, 0, 0}, // 2^33: q too wide
        {{0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x03}, 1, 0, 0}, // 3 x (2^32 + 1)
    };
    for (const Case &c : cases) {
        uint32_t p = 0, q = 0;
        EXPECT_EQ(tg_mtproto_pq_factor(c.pq.data(), static_cast<uint32_t>(c.pq.size()), &p, &q),
                  c.status)
            << c.pq.size() << " " << int(c.pq.back());
        // p and q are only compared when factoring succeeds.
        if (c.status == 0) {
            EXPECT_EQ(p, c.p);
            EXPECT_EQ(q, c.q);
        }
    }
    uint32_t p = 0, q = 0;
    const uint8_t x = 15;
    // A zero length, a null input or a null output each give status 1.
    EXPECT_EQ(tg_mtproto_pq_factor(&x, 0, &p, &q), 1);
    EXPECT_EQ(tg_mtproto_pq_factor(nullptr, 1, &p, &q), 1);
    EXPECT_EQ(tg_mtproto_pq_factor(&x, 1, nullptr, &q), 1);
}

TEST(Pq, SemiprimesOfServerSize)
{
    // Pairs of 31/32-bit primes; products of 63 bits and thereabouts.
    const uint32_t primes[][2] = {
        {2147483647u, 4294967291u}, {1073741827u, 2147483659u}, {2147483629u, 2147483587u},
        {3221225473u, 3221225533u}, {65537u, 4294967279u},      {4294967291u, 4294967291u},
    };
    for (const auto &pair : primes) {
        uint64_t n = static_cast<uint64_t>(pair[0]) * pair[1];
        uint8_t be[8];
        // Writes the 64-bit product as 8 big-endian bytes.
        for (int i = 0; i < 8; ++i)
            be[i] = static_cast<uint8_t>(n >> (56 - 8 * i));
        uint32_t p = 0, q = 0;
        ASSERT_EQ(tg_mtproto_pq_factor(be, 8, &p, &q), 0) << n;
        // p is always the smaller factor; the last pair checks equal factors.
        EXPECT_EQ(p, pair[0] < pair[1] ? pair[0] : pair[1]);
        EXPECT_EQ(static_cast<uint64_t>(p) * q, n);
    }
}

TEST(Pq, RhoFindsFactorOrGivesUp)
{
    const uint64_t n = 1229739323ull * 1402015859ull;
    uint64_t d = tg_mtproto_pollard_rho(n, 1);
    // Pollard rho may give up with the trivial divisors 1 or n, so the test only requires a
    // divisor of n.
    EXPECT_TRUE(d == 1229739323ull || d == 1402015859ull || d == 1 || d == n);
    EXPECT_EQ(n % d, 0u);
    // Even n takes the plain path.
    d = tg_mtproto_pollard_rho(2ull * 1000003ull, 1);
    EXPECT_EQ((2ull * 1000003ull) % d, 0u);
    // For n = 2 the result is 2 itself.
    EXPECT_EQ(tg_mtproto_pollard_rho(2, 1), 2u);
}

} // namespace
