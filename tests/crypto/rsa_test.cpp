#include "tg_mtproto_crypto.h"
#include "tg_mtproto_rsa.h"
#include "tg_mtproto_tl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes from_hex(const char *hex)
{
    Bytes out;
    for (size_t i = 0; hex[i] != '\0' && hex[i + 1] != '\0'; i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(std::string(hex + i, 2), nullptr, 16)));
    return out;
}

TEST(RsaKeys, FingerprintsAreThoseOfTheModuli)
{
    // Published fingerprints, in the order the keys are tried.
    const uint64_t published[3] = {0xd09d1d85de64fd85ull, 0xb25898df208d2603ull,
                                   0x6f3a701151477715ull};
    uint32_t count = 0;
    const tg_mtproto_rsa_key *keys = tg_mtproto_builtin_public_keys(&count);
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(tg_mtproto_builtin_public_keys(nullptr), keys);
    for (uint32_t i = 0; i < count; ++i) {
        const tg_mtproto_rsa_key &k = keys[i];
        EXPECT_EQ((uint64_t{k.fingerprint.high} << 32) | k.fingerprint.low, published[i]);
        EXPECT_EQ(k.exponent[0], 0);
        EXPECT_EQ(k.exponent[1], 1);
        EXPECT_EQ(k.exponent[3], 1);
        EXPECT_GE(k.modulus[0], 0x80) << "2048-bit modulus";
        // The fingerprint is the low 64 bits of SHA-1 over TL bytes n, bytes e.
        uint8_t tl[264 + 8];
        tg_mtproto_tl_writer w;
        tg_mtproto_tl_writer_init(&w, tl, sizeof tl);
        ASSERT_EQ(tg_mtproto_tl_write_bytes(&w, k.modulus, 256), TG_MTPROTO_TL_OK);
        ASSERT_EQ(tg_mtproto_tl_write_bytes(&w, k.exponent + 1, 3), TG_MTPROTO_TL_OK);
        uint8_t digest[20];
        tg_mtproto_sha1(tl, w.position, digest);
        tg_mtproto_tl_reader r;
        tg_mtproto_tl_reader_init(&r, digest + 12, 8);
        uint32_t hi = 0, lo = 0;
        ASSERT_EQ(tg_mtproto_tl_read_u64(&r, &hi, &lo), TG_MTPROTO_TL_OK);
        EXPECT_EQ(hi, k.fingerprint.high);
        EXPECT_EQ(lo, k.fingerprint.low);
    }
}

TEST(RsaKeys, SelectionFollowsTheServersOrder)
{
    const tg_mtproto_rsa_key *keys = tg_mtproto_builtin_public_keys(nullptr);
    const tg_mtproto_fingerprint unknown{0x01020304u, 0x05060708u};
    struct Case {
        std::vector<tg_mtproto_fingerprint> server;
        int want; // index into the table, -1 none
    } cases[] = {
        {{}, -1},
        {{unknown}, -1},
        {{keys[2].fingerprint, keys[0].fingerprint}, 2},
        {{keys[0].fingerprint, keys[2].fingerprint}, 0},
        {{unknown, keys[1].fingerprint}, 1},
        {{unknown, unknown, unknown, unknown, unknown, unknown, unknown, keys[1].fingerprint}, 1},
    };
    for (const Case &c : cases) {
        tg_mtproto_res_pq res{};
        for (const tg_mtproto_fingerprint &f : c.server)
            res.fingerprints[res.fingerprint_count++] = f;
        const tg_mtproto_rsa_key *got = tg_mtproto_select_public_key(&res);
        EXPECT_EQ(got, c.want < 0 ? nullptr : &keys[c.want]);
    }
    // A count beyond the record's slots is not trusted.
    tg_mtproto_res_pq res{};
    res.fingerprint_count = 1000;
    EXPECT_EQ(tg_mtproto_select_public_key(&res), nullptr);
    EXPECT_EQ(tg_mtproto_select_public_key(nullptr), nullptr);

    // The caller's own list: the first server fingerprint found in it wins.
    res = {};
    res.fingerprints[0] = unknown;
    res.fingerprints[1] = keys[1].fingerprint;
    res.fingerprints[2] = keys[0].fingerprint;
    res.fingerprint_count = 3;
    const tg_mtproto_fingerprint mine[2] = {keys[0].fingerprint, keys[1].fingerprint};
    EXPECT_EQ(tg_mtproto_select_fingerprint(&res, mine, 2), &res.fingerprints[1]);
    EXPECT_EQ(tg_mtproto_select_fingerprint(&res, mine, 1), &res.fingerprints[2]);
    EXPECT_EQ(tg_mtproto_select_fingerprint(&res, mine, 0), nullptr);
    EXPECT_EQ(tg_mtproto_select_fingerprint(&res, nullptr, 2), nullptr);
}

TEST(Rsa, RawEncryptionOfTwo)
{
    // 2^65537 mod n of the production key, computed with Python integers.
    const Bytes want = from_hex(
        "55e05542d273f90f313960e2cecf6da1e6fc5d3dd3a0744ef3718b6d40a84568829edcae8a918d2388ba05"
        "5cae3b3212c69d3d30685656da3f52fc2ad6eef2abe14fe1fa6d9eea675f43a46757fb8357454276ee199a"
        "eb6048a48df048b24c7d904c8d3354c074df4f055785f86cc26a48f816fdcf66ef692994228488ced15b7e"
        "66ea093b89b7e9123c09bc4663b8e1e91dcc37027a9b64d221e7eae7348ddc5e70406cd7bddc558e0c0c7d"
        "501965a1fa5d578a5d4ed8948cec4ef669c2c275dace5cd177f1712feba0aa0b2ea90a086120d4e6937428"
        "45114542f2d3c407a0490bdd22f81b4e8cc8632ebd8a9c47819dc4e9864e71ddc7489bdb863e5d9f4d");
    uint8_t two[256] = {};
    two[255] = 2;
    uint8_t out[256];
    tg_rsa_public_encrypt_raw(two, &tg_builtin_keys[0], out);
    EXPECT_EQ(Bytes(out, out + 256), want);
}

TEST(Rsa, PadArguments)
{
    uint8_t data[145] = {}, fill[192] = {}, key[32] = {1}, out[256];
    const tg_mtproto_rsa_key *k = &tg_builtin_keys[0];
    EXPECT_EQ(tg_mtproto_rsa_pad(data, 145, fill, key, k, out), TG_MTPROTO_TL_INVALID_ARGUMENT);
    EXPECT_EQ(tg_mtproto_rsa_pad(nullptr, 1, fill, key, k, out), TG_MTPROTO_TL_INVALID_ARGUMENT);
    EXPECT_EQ(tg_mtproto_rsa_pad(data, 1, nullptr, key, k, out), TG_MTPROTO_TL_INVALID_ARGUMENT);
    EXPECT_EQ(tg_mtproto_rsa_pad(data, 1, fill, nullptr, k, out), TG_MTPROTO_TL_INVALID_ARGUMENT);
    EXPECT_EQ(tg_mtproto_rsa_pad(data, 1, fill, key, nullptr, out), TG_MTPROTO_TL_INVALID_ARGUMENT);
    EXPECT_EQ(tg_mtproto_rsa_pad(data, 1, fill, key, k, nullptr), TG_MTPROTO_TL_INVALID_ARGUMENT);

    // A modulus below any padded value: "invalid-data", output untouched.
    tg_mtproto_rsa_key tiny = *k;
    std::memset(tiny.modulus, 0, 256);
    tiny.modulus[0] = 0x01;
    std::memset(out, 0x5A, sizeof out);
    EXPECT_EQ(tg_mtproto_rsa_pad(data, 144, fill, key, &tiny, out), TG_MTPROTO_TL_INVALID_DATA);
    EXPECT_EQ(out[0], 0x5A);
    EXPECT_EQ(tg_mtproto_rsa_pad(data, 144, fill, key, k, out), TG_MTPROTO_TL_OK);
}

} // namespace
