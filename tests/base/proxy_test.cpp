// Proxy URLs: both forms parsed into the record, every malformed part named,
// the masked form, and percent-decoding.
#include "tg_proxy.h"

#include <gtest/gtest.h>

#include <cstring>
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

constexpr const char *kSecret = "0123456789abcdef0123456789abcdef";

TEST(ProxyParse, GoodUrls)
{
    struct Case {
        const char *url;
        uint32_t kind;
        const char *host, *port, *user, *password;
        uint32_t padded;
        const char *secret;
        const char *masked;
    } cases[] = {
        {"socks5://127.0.0.1:1080", TG_PROXY_SOCKS5, "127.0.0.1", "1080", "", "", 0, "",
         "socks5://127.0.0.1:1080"},
        {"  SOCKS5://proxy.example.net:01080/\n", TG_PROXY_SOCKS5, "proxy.example.net", "1080",
         "", "", 0, "", "socks5://proxy.example.net:1080"},
        {"socks5h://u:p@h:1", TG_PROXY_SOCKS5, "h", "1", "u", "p", 0, "", "socks5://u:***@h:1"},
        {"socks5://kw%20user:p%40ss%3Aw%25rd@[::1]:65535", TG_PROXY_SOCKS5, "::1", "65535",
         "kw user", "p@ss:w%rd", 0, "", "socks5://kw user:***@[::1]:65535"},
        {"socks5://a:b@c@10.0.0.1:9", TG_PROXY_SOCKS5, "10.0.0.1", "9", "a", "b@c", 0, "",
         "socks5://a:***@10.0.0.1:9"},
        {"tg://proxy?server=1.2.3.4&port=443&secret=0123456789abcdef0123456789abcdef",
         TG_PROXY_MTPROXY, "1.2.3.4", "443", "", "", 0, kSecret,
         "tg://proxy?server=1.2.3.4&port=443&secret=***"},
        {"https://t.me/proxy?secret=DD0123456789ABCDEF0123456789ABCDEF&port=8888&server=mt.example"
         "&extra=1",
         TG_PROXY_MTPROXY, "mt.example", "8888", "", "", 1, kSecret,
         "tg://proxy?server=mt.example&port=8888&secret=dd***"},
        // The same secrets in base64url, with and without padding.
        {"tg://proxy?server=h&port=1&secret=ASNFZ4mrze8BI0VniavN7w", TG_PROXY_MTPROXY, "h", "1", "",
         "", 0, kSecret, "tg://proxy?server=h&port=1&secret=***"},
        {"tg://proxy?server=h&port=1&secret=3QEjRWeJq83vASNFZ4mrze8%3D", TG_PROXY_MTPROXY, "h",
         "1", "", "", 1, kSecret, "tg://proxy?server=h&port=1&secret=dd***"},
        {"tg://proxy?server=2001:db8::1&port=1&secret=0123456789abcdef0123456789abcdef",
         TG_PROXY_MTPROXY, "2001:db8::1", "1", "", "", 0, kSecret,
         "tg://proxy?server=[2001:db8::1]&port=1&secret=***"},
        {"none", TG_PROXY_NONE, "", "", "", "", 0, "", "none"},
    };
    for (const auto &c : cases) {
        tg_proxy p;
        ASSERT_EQ(tg_proxy_parse(c.url, std::strlen(c.url), &p), TG_PROXY_OK) << c.url;
        EXPECT_EQ(p.kind, c.kind) << c.url;
        EXPECT_STREQ(p.host, c.host) << c.url;
        EXPECT_STREQ(p.port, c.port) << c.url;
        EXPECT_STREQ(p.user, c.user) << c.url;
        EXPECT_STREQ(p.password, c.password) << c.url;
        EXPECT_EQ(p.padded, c.padded) << c.url;
        if (c.kind == TG_PROXY_MTPROXY) {
            EXPECT_EQ(hex(p.secret, 16), c.secret) << c.url;
        }
        char masked[TG_PROXY_TEXT_SIZE];
        tg_proxy_format_masked(&p, masked, sizeof masked);
        EXPECT_STREQ(masked, c.masked) << c.url;
    }
}

TEST(ProxyParse, EachMalformedPartIsNamed)
{
    struct Case {
        const char *url;
        tg_proxy_status expect;
    } cases[] = {
        {"", TG_PROXY_BAD_SCHEME},
        {"http://h:1", TG_PROXY_BAD_SCHEME},
        {"socks4://h:1", TG_PROXY_BAD_SCHEME},
        {"tg://socks?server=h&port=1", TG_PROXY_BAD_SCHEME},
        {"socks5://", TG_PROXY_BAD_HOST},
        {"socks5://:1080", TG_PROXY_BAD_HOST},
        {"socks5://h*st:1080", TG_PROXY_BAD_HOST},
        {"socks5://.h:1080", TG_PROXY_BAD_HOST},
        {"socks5://[::1:1080", TG_PROXY_BAD_HOST},
        {"socks5://h", TG_PROXY_BAD_PORT},
        {"socks5://h:", TG_PROXY_BAD_PORT},
        {"socks5://h:0", TG_PROXY_BAD_PORT},
        {"socks5://h:65536", TG_PROXY_BAD_PORT},
        {"socks5://h:123456", TG_PROXY_BAD_PORT},
        {"socks5://h:+80", TG_PROXY_BAD_PORT},
        {"socks5://:p@h:1", TG_PROXY_BAD_USER},
        {"socks5://u%2@h:1", TG_PROXY_BAD_PASSWORD},
        {"socks5://u%zz:p@h:1", TG_PROXY_BAD_USER},
        {"socks5://u%00:p@h:1", TG_PROXY_BAD_USER},
        {"socks5://u:@h:1", TG_PROXY_BAD_PASSWORD},
        {"socks5://u@h:1", TG_PROXY_BAD_PASSWORD},
        {"socks5://u:p%4@h:1", TG_PROXY_BAD_PASSWORD},
        {"socks5://h:1/path", TG_PROXY_TRAILING},
        {"socks5://h:1?x", TG_PROXY_TRAILING},
        {"socks5://h :1", TG_PROXY_TRAILING},
        {"tg://proxy?port=1&secret=0123456789abcdef0123456789abcdef", TG_PROXY_BAD_HOST},
        {"tg://proxy?server=h&secret=0123456789abcdef0123456789abcdef", TG_PROXY_BAD_PORT},
        {"tg://proxy?server=h&port=1", TG_PROXY_BAD_SECRET},
        {"tg://proxy?server=h&port=x&secret=0123456789abcdef0123456789abcdef", TG_PROXY_BAD_PORT},
        {"tg://proxy?server=h&port=1&secret=0123", TG_PROXY_BAD_SECRET},
        {"tg://proxy?server=h&port=1&secret=0123456789abcdef0123456789abcdefaa",
         TG_PROXY_BAD_SECRET},
        {"tg://proxy?server=h&port=1&secret=ab0123456789abcdef0123456789abcdef",
         TG_PROXY_BAD_SECRET},
        {"tg://proxy?server=h&port=1&secret=!!!!", TG_PROXY_BAD_SECRET},
        {"tg://proxy?server=h&port=1&secret=ee0123456789abcdef0123456789abcdef6578616d706c65",
         TG_PROXY_FAKE_TLS},
        {"tg://proxy?server=h&port=1&secret=7gEjRWeJq83vASNFZ4mrze9leGFtcGxlLmNvbQ",
         TG_PROXY_FAKE_TLS},
        {"tg://proxy?server=h&server=i&port=1&secret=0123456789abcdef0123456789abcdef",
         TG_PROXY_BAD_QUERY},
        {"tg://proxy?server=h&port&secret=0123456789abcdef0123456789abcdef", TG_PROXY_BAD_QUERY},
        {"tg://proxy?server=h%zz&port=1&secret=0123456789abcdef0123456789abcdef",
         TG_PROXY_BAD_HOST},
    };
    for (const auto &c : cases) {
        tg_proxy p;
        std::memset(&p, 0x55, sizeof p);
        EXPECT_EQ(tg_proxy_parse(c.url, std::strlen(c.url), &p), c.expect) << c.url;
        // Nothing of a refused URL stays in the record.
        const uint8_t *bytes = reinterpret_cast<const uint8_t *>(&p);
        bool zero = true;
        for (size_t i = 0; i < sizeof p; ++i)
            zero = zero && bytes[i] == 0;
        EXPECT_TRUE(zero) << c.url;
        EXPECT_STRNE(tg_proxy_status_text(c.expect), "unknown");
    }
    EXPECT_STREQ(tg_proxy_status_name(TG_PROXY_BAD_PORT), "port");
    EXPECT_STREQ(tg_proxy_status_name(99), "unknown");
}

TEST(ProxyParse, OnlyTheGivenLengthIsRead)
{
    const char text[] = "socks5://h:1080XYZ";
    tg_proxy p;
    ASSERT_EQ(tg_proxy_parse(text, 15, &p), TG_PROXY_OK);
    EXPECT_STREQ(p.port, "1080");
    EXPECT_EQ(tg_proxy_parse(nullptr, 0, &p), TG_PROXY_BAD_SCHEME);
    EXPECT_EQ(tg_proxy_parse(text, sizeof text - 1, nullptr), TG_PROXY_BAD_SCHEME);
}

TEST(ProxyFormat, MaskedAndCut)
{
    tg_proxy p;
    const char url[] = "socks5://user:secret-pass@host.example:1080";
    ASSERT_EQ(tg_proxy_parse(url, sizeof url - 1, &p), TG_PROXY_OK);
    char out[TG_PROXY_TEXT_SIZE];
    tg_proxy_format_masked(&p, out, sizeof out);
    EXPECT_EQ(std::string(out).find("secret-pass"), std::string::npos);
    char small[12];
    tg_proxy_format_masked(&p, small, sizeof small);
    EXPECT_STREQ(small, "socks5://us");
    tg_proxy_format_masked(nullptr, out, sizeof out);
    EXPECT_STREQ(out, "none");
}

TEST(PercentDecode, EscapesAndLimits)
{
    char out[8];
    size_t n = 0;
    EXPECT_EQ(tg_proxy_percent_decode("a%41%7a", 7, out, sizeof out, &n), 0);
    EXPECT_STREQ(out, "aAz");
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(tg_proxy_percent_decode("1234567", 7, out, sizeof out, &n), 0);
    EXPECT_EQ(tg_proxy_percent_decode("12345678", 8, out, sizeof out, &n), -1);
    EXPECT_EQ(n, 0u);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(tg_proxy_percent_decode("%4", 2, out, sizeof out, &n), -1);
    EXPECT_EQ(tg_proxy_percent_decode("%", 1, out, sizeof out, &n), -1);
    EXPECT_EQ(tg_proxy_percent_decode("%00", 3, out, sizeof out, &n), -1);
    EXPECT_EQ(tg_proxy_percent_decode("", 0, out, sizeof out, &n), 0);
    EXPECT_STREQ(out, "");
}

} // namespace
