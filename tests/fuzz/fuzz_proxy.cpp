// Proxy URLs (the --proxy option and data/telegram-proxy.txt). The input is
// the text, not terminated. A refused URL leaves the record all zero; an
// accepted one has terminated fields, a non-empty host of host characters, a
// port of 1..65535 without leading zeros, and a masked form that fits any
// buffer, stays terminated and shows "***" wherever a password or secret is.
#include "fuzz_support.h"

#include "tg_proxy.h"

#include <cstring>

namespace {

bool terminated(const char *field, size_t size) { return std::memchr(field, '\0', size) != nullptr; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096)
        return 0;
    const char *text = reinterpret_cast<const char *>(data);
    tg_proxy p;
    std::memset(&p, 0xa5, sizeof p);
    tg_proxy_status st = tg_proxy_parse(text, size, &p);
    KW_FUZZ_CHECK(std::strcmp(tg_proxy_status_name(st), "unknown") != 0);
    if (st != TG_PROXY_OK) {
        const uint8_t *bytes = reinterpret_cast<const uint8_t *>(&p);
        for (size_t i = 0; i < sizeof p; ++i)
            KW_FUZZ_CHECK(bytes[i] == 0);
        return 0;
    }
    KW_FUZZ_CHECK(p.kind <= TG_PROXY_MTPROXY);
    KW_FUZZ_CHECK(terminated(p.host, sizeof p.host) && terminated(p.port, sizeof p.port) &&
                  terminated(p.user, sizeof p.user) && terminated(p.password, sizeof p.password));
    if (p.kind != TG_PROXY_NONE) {
        KW_FUZZ_CHECK(p.host[0] != '\0' && p.port[0] >= '1' && p.port[0] <= '9');
        unsigned port = 0;
        for (const char *c = p.port; *c != '\0'; ++c) {
            KW_FUZZ_CHECK(*c >= '0' && *c <= '9');
            port = port * 10 + static_cast<unsigned>(*c - '0');
        }
        KW_FUZZ_CHECK(port >= 1 && port <= 65535);
        for (const char *c = p.host; *c != '\0'; ++c)
            KW_FUZZ_CHECK(static_cast<unsigned char>(*c) > 0x20 && *c != 0x7f && *c != '@' &&
                          *c != '/' && *c != '[');
        if (p.kind == TG_PROXY_SOCKS5)
            KW_FUZZ_CHECK((p.user[0] == '\0') == (p.password[0] == '\0'));
    }
    char masked[TG_PROXY_TEXT_SIZE + 16];
    std::memset(masked, 0x5a, sizeof masked);
    const size_t capacity = size % (TG_PROXY_TEXT_SIZE + 1);
    tg_proxy_format_masked(&p, masked, capacity);
    for (size_t i = capacity; i < sizeof masked; ++i)
        KW_FUZZ_CHECK(masked[i] == 0x5a);
    if (capacity > 0)
        KW_FUZZ_CHECK(terminated(masked, capacity));
    tg_proxy_format_masked(&p, masked, TG_PROXY_TEXT_SIZE);
    for (const char *c = masked; *c != '\0'; ++c)
        KW_FUZZ_CHECK(static_cast<unsigned char>(*c) >= 0x20 && *c != 0x7f);
    if (p.kind == TG_PROXY_MTPROXY || p.password[0] != '\0')
        KW_FUZZ_CHECK(std::strstr(masked, "***") != nullptr);
    return 0;
}
