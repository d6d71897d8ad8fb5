#include "tg_mtproto_crypto.h"
#include "tg_mtproto_srp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes from_hex(const std::string &hex)
{
    Bytes out;
    if (hex == "-")
        return out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

void put(uint8_t *dst, uint32_t *length, const Bytes &b)
{
    if (!b.empty())
        std::memcpy(dst, b.data(), b.size());
    *length = static_cast<uint32_t>(b.size());
}

struct Vector {
    uint32_t iterations;
    tg_mtproto_password_params params;
    Bytes password, a, srp_a, m1;
};

std::vector<Vector> load_vectors()
{
    std::vector<Vector> out;
    std::ifstream in(KW_TEST_DIR "/srp_vectors.txt");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream f(line);
        std::string it, g, p, s1, s2, pw, b, a, big_a, m1;
        f >> it >> g >> p >> s1 >> s2 >> pw >> b >> a >> big_a >> m1;
        Vector v{};
        v.iterations = static_cast<uint32_t>(std::stoul(it));
        v.params.algorithm_present = 1;
        v.params.algorithm = TG_MTPROTO_SRP_ALGORITHM;
        v.params.g = static_cast<uint32_t>(std::stoul(g));
        put(v.params.p, &v.params.p_length, from_hex(p));
        put(v.params.salt1, &v.params.salt1_length, from_hex(s1));
        put(v.params.salt2, &v.params.salt2_length, from_hex(s2));
        put(v.params.srp_b, &v.params.srp_b_length, from_hex(b));
        v.password = from_hex(pw);
        v.a = from_hex(a);
        v.srp_a = from_hex(big_a);
        v.m1 = from_hex(m1);
        out.push_back(v);
    }
    return out;
}

int ticks = 0;
void count_tick() { ++ticks; }

TEST(Srp, ProofsMatchIndependentComputation)
{
    std::vector<Vector> vectors = load_vectors();
    ASSERT_GE(vectors.size(), 9u);
    for (size_t i = 0; i < vectors.size(); ++i) {
        const Vector &v = vectors[i];
        tg_mtproto_srp_proof proof;
        std::memset(&proof, 0xAA, sizeof proof);
        const char *pw = v.password.empty() ? "" : reinterpret_cast<const char *>(v.password.data());
        tg_mtproto_tl_status s;
        ticks = 0;
        tg_mtproto_set_progress_hook(count_tick);
        if (v.iterations == TG_MTPROTO_SRP_ITERATIONS)
            s = tg_mtproto_srp_make_proof(&v.params, pw, static_cast<uint32_t>(v.password.size()),
                                          v.a.data(), &proof);
        else
            s = tg_mtproto_srp_make_proof_iterations(&v.params, pw,
                                                     static_cast<uint32_t>(v.password.size()),
                                                     v.a.data(), v.iterations, &proof);
        tg_mtproto_set_progress_hook(nullptr);
        ASSERT_EQ(s, TG_MTPROTO_TL_OK) << "vector " << i;
        EXPECT_EQ(proof.srp_a_length, 256u);
        EXPECT_EQ(Bytes(proof.srp_a, proof.srp_a + 256), v.srp_a) << "A of vector " << i;
        EXPECT_EQ(Bytes(proof.m1, proof.m1 + 32), v.m1) << "M1 of vector " << i;
        EXPECT_GE(ticks, 3) << "progress ticks of vector " << i;
    }
}

TEST(Srp, RefusesWhatTheAlgorithmCannotTake)
{
    const Vector base = load_vectors().at(1);
    using Edit = std::function<void(tg_mtproto_password_params &, uint32_t &, Bytes &)>;
    struct Case {
        const char *what;
        Edit edit;
    } cases[] = {
        {"password 257", [](auto &, uint32_t &len, Bytes &) { len = 257; }},
        {"no algorithm", [](auto &p, uint32_t &, Bytes &) { p.algorithm_present = 0; }},
        {"unknown algorithm", [](auto &p, uint32_t &, Bytes &) { p.algorithm = 0xd45ab096u; }},
        {"g zero", [](auto &p, uint32_t &, Bytes &) { p.g = 0; }},
        {"salt1 257", [](auto &p, uint32_t &, Bytes &) { p.salt1_length = 257; }},
        {"salt2 257", [](auto &p, uint32_t &, Bytes &) { p.salt2_length = 257; }},
        {"p empty", [](auto &p, uint32_t &, Bytes &) { p.p_length = 0; }},
        {"p 257", [](auto &p, uint32_t &, Bytes &) { p.p_length = 257; }},
        {"B empty", [](auto &p, uint32_t &, Bytes &) { p.srp_b_length = 0; }},
        {"B 257", [](auto &p, uint32_t &, Bytes &) { p.srp_b_length = 257; }},
        {"p zero", [](auto &p, uint32_t &, Bytes &) { std::memset(p.p, 0, 256); }},
        {"B zero", [](auto &p, uint32_t &, Bytes &) { std::memset(p.srp_b, 0, 256); }},
        {"a zero", [](auto &, uint32_t &, Bytes &a) { a.assign(256, 0); }},
        {"p one", [](auto &p, uint32_t &, Bytes &) { p.p[0] = 1; p.p_length = 1; }},
        {"g equal p", [](auto &p, uint32_t &, Bytes &) { p.p[0] = 3; p.p_length = 1; p.srp_b[0] = 1; p.srp_b_length = 1; }},
        {"B equal p", [](auto &p, uint32_t &, Bytes &) { std::memcpy(p.srp_b, p.p, 256); p.srp_b_length = 256; }},
        {"B above p", [](auto &p, uint32_t &, Bytes &) { std::memset(p.srp_b, 0xFF, 256); p.srp_b_length = 256; }},
    };
    for (const Case &c : cases) {
        tg_mtproto_password_params p = base.params;
        uint32_t len = static_cast<uint32_t>(base.password.size());
        Bytes a = base.a;
        Bytes pw(300, 'x');
        c.edit(p, len, a);
        tg_mtproto_srp_proof proof;
        EXPECT_EQ(tg_mtproto_srp_make_proof_iterations(&p, pw.data(), len, a.data(), 1, &proof),
                  TG_MTPROTO_TL_INVALID_DATA)
            << c.what;
    }
    // An unknown algorithm is refused before any hashing: no progress tick.
    tg_mtproto_password_params p = base.params;
    p.algorithm = 0xd45ab096u;
    ticks = 0;
    tg_mtproto_set_progress_hook(count_tick);
    tg_mtproto_srp_proof proof;
    EXPECT_EQ(tg_mtproto_srp_make_proof(&p, "x", 1, base.a.data(), &proof),
              TG_MTPROTO_TL_INVALID_DATA);
    tg_mtproto_set_progress_hook(nullptr);
    EXPECT_EQ(ticks, 0);

    EXPECT_EQ(tg_mtproto_srp_make_proof(nullptr, "x", 1, base.a.data(), &proof),
              TG_MTPROTO_TL_INVALID_ARGUMENT);
    EXPECT_EQ(tg_mtproto_srp_make_proof(&base.params, nullptr, 0, base.a.data(), &proof),
              TG_MTPROTO_TL_INVALID_ARGUMENT);
    EXPECT_EQ(tg_mtproto_srp_make_proof(&base.params, "x", 1, nullptr, &proof),
              TG_MTPROTO_TL_INVALID_ARGUMENT);
    EXPECT_EQ(tg_mtproto_srp_make_proof(&base.params, "x", 1, base.a.data(), nullptr),
              TG_MTPROTO_TL_INVALID_ARGUMENT);
}

TEST(Srp, SelfTest) { EXPECT_EQ(tg_mtproto_srp_self_test(), 0); }

} // namespace
