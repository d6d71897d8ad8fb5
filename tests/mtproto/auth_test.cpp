#include "tg_mtproto_auth.h"
#include "tg_mtproto_bigint.h"

#include <gtest/gtest.h>
#include <cstring>

namespace {

tg_mtproto_server_dh_inner_data good_inner()
{
    tg_mtproto_server_dh_inner_data d{};
    d.g = 3;
    std::memcpy(d.dh_prime, tg_known_dh_prime, 256);
    d.dh_prime_length = 256;
    d.g_a[7] = 1; // 2^1984
    d.g_a_length = 256;
    return d;
}

TEST(DhParams, Bounds)
{
    uint8_t one[256] = {};
    one[255] = 1;
    uint8_t two_1984[256] = {};
    two_1984[7] = 1;
    uint8_t top[256]; // prime - 2^1984
    std::memcpy(top, tg_known_dh_prime, 256);
    tg_mtproto_bigint_sub(top, two_1984);
    uint8_t below[256]; // 2^1984 - 1
    std::memcpy(below, two_1984, 256);
    tg_mtproto_bigint_sub(below, one);
    uint8_t above[256]; // prime - 2^1984 + 1
    std::memcpy(above, top, 256);
    tg_mtproto_bigint_add_bytes(above, 256, 256, one);

    struct Case {
        const char *what;
        const uint8_t *g_a;
        bool ok;
    } cases[] = {{"2^1984", two_1984, true},     {"2^1984 - 1", below, false},
                 {"p - 2^1984", top, true},      {"p - 2^1984 + 1", above, false},
                 {"one", one, false},            {"the prime", tg_known_dh_prime, false}};
    for (const Case &c : cases) {
        tg_mtproto_server_dh_inner_data d = good_inner();
        std::memcpy(d.g_a, c.g_a, 256);
        EXPECT_EQ(tg_mtproto_check_dh_params(&d), c.ok) << c.what;
    }
    for (uint32_t g = 0; g <= 9; ++g) {
        tg_mtproto_server_dh_inner_data d = good_inner();
        d.g = g;
        EXPECT_EQ(tg_mtproto_check_dh_params(&d), g == 3 || g == 4 || g == 7) << g;
    }
    tg_mtproto_server_dh_inner_data d = good_inner();
    d.dh_prime[100] ^= 1;
    EXPECT_FALSE(tg_mtproto_check_dh_params(&d)) << "one byte off the known prime";
    d = good_inner();
    d.dh_prime_length = 255;
    EXPECT_FALSE(tg_mtproto_check_dh_params(&d));
    d = good_inner();
    d.g_a_length = 0;
    EXPECT_FALSE(tg_mtproto_check_dh_params(&d));
}

TEST(DhParams, ClientRequestNeedsASecret)
{
    tg_mtproto_server_dh_inner_data d = good_inner();
    uint8_t new_nonce[32] = {}, b[256] = {}, padding[15] = {}, out[1024], key[256];
    uint32_t length = 99;
    EXPECT_EQ(tg_mtproto_build_client_dh_request(&d, new_nonce, b, padding, out, &length, key),
              TG_MTPROTO_TL_INVALID_ARGUMENT);
    EXPECT_EQ(length, 0u);
    d.g = 8;
    b[255] = 5;
    EXPECT_EQ(tg_mtproto_build_client_dh_request(&d, new_nonce, b, padding, out, &length, key),
              TG_MTPROTO_TL_INVALID_ARGUMENT);
}

TEST(TmpAes, Layout)
{
    // key = SHA1(nn+sn) || SHA1(sn+nn)[0..12); iv = SHA1(sn+nn)[12..20) ||
    // SHA1(nn+nn) || nn[0..4): checked through its pieces.
    uint8_t nn[32], sn[16], key[32], iv[32];
    for (int i = 0; i < 32; ++i)
        nn[i] = static_cast<uint8_t>(i);
    for (int i = 0; i < 16; ++i)
        sn[i] = static_cast<uint8_t>(0x80 + i);
    tg_mtproto_dh_tmp_aes(nn, sn, key, iv);
    EXPECT_EQ(std::memcmp(iv + 28, nn, 4), 0);
    uint8_t again[32];
    tg_mtproto_dh_tmp_aes(nn, sn, again, again);
    EXPECT_EQ(std::memcmp(again + 28, nn, 4), 0);
}

TEST(KeyExchange, SelfTestsAndLoopBack)
{
    EXPECT_EQ(tg_mtproto_auth_self_test(), 0);
    EXPECT_EQ(tg_mtproto_rsa_exchange_self_test(), 0);
}

TEST(KeyExchange, AddedKeysComeAfterTheBuiltInOnes)
{
    tg_mtproto_rsa_key extra{};
    extra.fingerprint = {0x11111111, 0x22222222};
    ASSERT_EQ(tg_mtproto_add_server_key(&extra), 0);
    tg_mtproto_res_pq res{};
    res.fingerprint_count = 2;
    res.fingerprints[0] = {0x11111111, 0x22222222};
    res.fingerprints[1] = {0xb25898df, 0x208d2603};
    const tg_mtproto_rsa_key *k = tg_mtproto_choose_server_key(&res);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->fingerprint.high, 0xb25898dfu) << "a built-in key wins over an added one";
    res.fingerprint_count = 1;
    EXPECT_EQ(tg_mtproto_choose_server_key(&res)->fingerprint.high, 0x11111111u);
}

} // namespace
