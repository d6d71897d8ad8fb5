#include "tg_mtproto_pem.h"

#include <gtest/gtest.h>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string fixture(const char *name)
{
    std::ifstream f(std::string(KW_TEST_DIR) + "/fixtures/" + name, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

tg_mtproto_pem_status read(const std::string &text, uint32_t *hi, uint32_t *lo)
{
    uint8_t n[256], e[4];
    tg_mtproto_pem_status st = tg_mtproto_pem_read_rsa_public_key(text.data(), text.size(), n, e);
    if (st == TG_PEM_OK)
        tg_mtproto_rsa_fingerprint(n, e, hi, lo);
    return st;
}

TEST(Pem, PublishedServerKeysGiveTheirPublishedFingerprints)
{
    std::string all = fixture("server-keys.pem");
    const uint32_t expected[3][2] = {
        {0xd09d1d85, 0xde64fd85}, {0xb25898df, 0x208d2603}, {0x6f3a7011, 0x51477715}};
    size_t at = 0;
    for (const auto &fp : expected) {
        at = all.find("-----BEGIN", at);
        ASSERT_NE(at, std::string::npos);
        uint32_t hi = 0, lo = 0;
        ASSERT_EQ(read(all.substr(at), &hi, &lo), TG_PEM_OK);
        EXPECT_EQ(hi, fp[0]);
        EXPECT_EQ(lo, fp[1]);
        at += 10;
    }
}

TEST(Pem, BothEncodingsOfOneKey)
{
    for (const char *name : {"rsa2048-spki.pem", "rsa2048-pkcs1.pem"}) {
        uint32_t hi = 0, lo = 0;
        ASSERT_EQ(read(fixture(name), &hi, &lo), TG_PEM_OK) << name;
        EXPECT_EQ(hi, 0x20f46784u) << name;
        EXPECT_EQ(lo, 0x3f8cab7eu) << name;
    }
}

TEST(Pem, RefusesWhatIsNotA2048BitRsaKey)
{
    std::string good = fixture("rsa2048-pkcs1.pem");
    std::string broken_base64 = good;
    broken_base64[good.find("MIIB") + 10] = '*';
    std::string truncated = good;
    truncated.erase(good.find("-----END") - 30, 20);
    std::string no_end = good.substr(0, good.find("-----END"));
    struct Case {
        const char *what;
        std::string text;
        tg_mtproto_pem_status status;
    } cases[] = {
        {"1024-bit key", fixture("rsa1024-spki.pem"), TG_PEM_WRONG_SIZE},
        {"EC key", fixture("ec-spki.pem"), TG_PEM_NOT_RSA},
        {"empty", "", TG_PEM_NOT_PEM},
        {"plain text", "hello\n", TG_PEM_NOT_PEM},
        {"no end line", no_end, TG_PEM_NOT_PEM},
        {"bad base64", broken_base64, TG_PEM_BAD_ENCODING},
        {"truncated DER", truncated, TG_PEM_BAD_ENCODING},
        {"private key",
         "-----BEGIN PRIVATE KEY-----\nMIIBVQIBADANBgkqhkiG9w0BAQEFAASCAT8wggE7AgEAAkEA\n-----END "
         "PRIVATE KEY-----\n",
         TG_PEM_NOT_PEM},
    };
    for (const Case &c : cases) {
        uint32_t hi, lo;
        EXPECT_EQ(read(c.text, &hi, &lo), c.status) << c.what;
    }
    uint8_t n[256], e[4];
    EXPECT_EQ(tg_mtproto_pem_read_rsa_public_key(nullptr, 0, n, e), TG_PEM_INVALID_ARGUMENT);
    EXPECT_STREQ(tg_mtproto_pem_status_name(TG_PEM_WRONG_SIZE), "not a 2048-bit key");
}

} // namespace
