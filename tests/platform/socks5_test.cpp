// The SOCKS5 CONNECT request: IPv4 and IPv6 literals as addresses, names as
// domain names, and the refused inputs; the reply codes in words.
#include "tg_socks5.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string hex(const uint8_t *p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

TEST(Socks5Connect, RequestBytes)
{
    struct Case {
        const char *host, *port;
        const char *expect; // hex, or null when refused
    } cases[] = {
        {"149.154.167.51", "443", "05010001" "959aa733" "01bb"},
        {"127.0.0.1", "1", "05010001" "7f000001" "0001"},
        {"venus.example", "65535", "05010003" "0d" "76656e75732e6578616d706c65" "ffff"},
        {"::1", "80", "05010004" "00000000000000000000000000000001" "0050"},
        {"2001:db8::a:1", "443", "05010004" "20010db8000000000000000000 0a0001" "01bb"},
        {"1:2:3:4:5:6:7:8", "2", "05010004" "00010002000300040005000600070008" "0002"},
        {"::ffff:1.2.3.4", "3", "05010004" "00000000000000000000ffff01020304" "0003"},
        {"1::", "4", "05010004" "00010000000000000000000000000000" "0004"},
        // Not literals: sent as names for the proxy to resolve.
        {"1.2.3", "5", "05010003" "05" "312e322e33" "0005"},
        {"1.2.3.256", "5", "05010003" "09" "312e322e332e323536" "0005"},
        {"1:2", "5", "05010003" "03" "313a32" "0005"},
        {"1::2::3", "5", "05010003" "07" "313a3a323a3a33" "0005"},
        {"", "5", nullptr},
        {"h", "0", nullptr},
        {"h", "65536", nullptr},
        {"h", "12x", nullptr},
        {"h", "", nullptr},
    };
    for (const Case &c : cases) {
        uint8_t out[262];
        size_t n = 99;
        int rc = tg_socks5_build_connect(c.host, c.port, out, sizeof out, &n);
        if (c.expect == nullptr) {
            EXPECT_EQ(rc, -1) << c.host << ":" << c.port;
            EXPECT_EQ(n, 0u);
            continue;
        }
        std::string expect;
        for (const char *p = c.expect; *p != '\0'; ++p)
            if (*p != ' ')
                expect += *p;
        ASSERT_EQ(rc, 0) << c.host;
        EXPECT_EQ(hex(out, n), expect) << c.host;
    }
}

TEST(Socks5Connect, LongestNameAndSmallBuffers)
{
    std::string name(255, 'a');
    uint8_t out[262];
    size_t n = 0;
    ASSERT_EQ(tg_socks5_build_connect(name.c_str(), "1", out, sizeof out, &n), 0);
    EXPECT_EQ(n, 262u);
    EXPECT_EQ(out[4], 255);
    name += 'a';
    EXPECT_EQ(tg_socks5_build_connect(name.c_str(), "1", out, sizeof out, &n), -1);
    EXPECT_EQ(tg_socks5_build_connect("127.0.0.1", "1", out, 9, &n), -1);
    EXPECT_EQ(tg_socks5_build_connect("127.0.0.1", "1", out, 10, &n), 0);
}

TEST(Socks5Reply, CodesInWords)
{
    EXPECT_STREQ(tg_socks5_reply_text(1), "general SOCKS server failure");
    EXPECT_STREQ(tg_socks5_reply_text(2), "connection not allowed by ruleset");
    EXPECT_STREQ(tg_socks5_reply_text(5), "connection refused");
    EXPECT_STREQ(tg_socks5_reply_text(8), "address type not supported");
    EXPECT_STREQ(tg_socks5_reply_text(0), "unassigned reply code");
    EXPECT_STREQ(tg_socks5_reply_text(9), "unassigned reply code");
}

} // namespace
