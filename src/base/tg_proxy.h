// The proxy every MTProto connection goes through, and its URL forms:
//   socks5://[user:password@]host:port            (RFC 1928, RFC 1929)
//   tg://proxy?server=HOST&port=PORT&secret=SECRET (MTProxy share link; also
//   https://t.me/proxy?...)
// The parser is pure: no OS, no name lookup. A record holds its password or
// secret in clear; wipe it when done, and show it only through
// tg_proxy_format_masked.
#pragma once

#include <cstddef>
#include <cstdint>

enum tg_proxy_kind : uint32_t {
    TG_PROXY_NONE = 0,    // direct connections
    TG_PROXY_SOCKS5 = 1,  // RFC 1928 CONNECT, the host sent as given
    TG_PROXY_MTPROXY = 2, // the obfuscated transport with the secret
};

constexpr size_t TG_PROXY_HOST_SIZE = 256;  // a domain name of SOCKS5 is at most 255 bytes
constexpr size_t TG_PROXY_PORT_SIZE = 8;
constexpr size_t TG_PROXY_CREDENTIAL_SIZE = 256; // RFC 1929: 1..255 bytes each
constexpr size_t TG_PROXY_SECRET_SIZE = 16;
// Room for a formatted (masked) URL.
constexpr size_t TG_PROXY_TEXT_SIZE = 640;

struct tg_proxy {
    uint32_t kind;   // tg_proxy_kind
    uint32_t padded; // MTProxy "dd" secret: padded intermediate inside the obfuscation
    char host[TG_PROXY_HOST_SIZE]; // without the brackets of an IPv6 literal
    char port[TG_PROXY_PORT_SIZE]; // decimal 1..65535, no leading zeros kept
    char user[TG_PROXY_CREDENTIAL_SIZE];     // SOCKS5, percent-decoded; empty: no authentication
    char password[TG_PROXY_CREDENTIAL_SIZE]; // SOCKS5, percent-decoded
    uint8_t secret[TG_PROXY_SECRET_SIZE];    // MTProxy
};
static_assert(sizeof(tg_proxy) == 8 + 256 + 8 + 256 + 256 + 16, "tg_proxy is a flat record");

// What is wrong with a URL; every value but "ok" names the part.
enum tg_proxy_status : unsigned {
    TG_PROXY_OK = 0,
    TG_PROXY_BAD_SCHEME = 1,   // neither socks5:// nor tg://proxy? nor https://t.me/proxy?
    TG_PROXY_BAD_HOST = 2,     // missing, too long or with characters no host name has
    TG_PROXY_BAD_PORT = 3,     // missing, not decimal or outside 1..65535
    TG_PROXY_BAD_USER = 4,     // empty, too long, a bad %-escape or a NUL
    TG_PROXY_BAD_PASSWORD = 5, // likewise
    TG_PROXY_BAD_SECRET = 6,   // missing, or neither 16 bytes nor "dd" + 16 bytes
    TG_PROXY_FAKE_TLS = 7,     // an "ee" secret: fake-TLS, not supported
    TG_PROXY_BAD_QUERY = 8,    // a parameter without '=', repeated, or a bad %-escape
    TG_PROXY_TRAILING = 9,     // characters after the SOCKS5 address
};
// "ok", "scheme", "host", "port", "user", "password", "secret", "fake-tls",
// "query", "trailing"; "unknown" otherwise.
const char *tg_proxy_status_name(unsigned status);
// A sentence saying what is wrong, for the user's one line, e.g.
// "the port is not a number from 1 to 65535".
const char *tg_proxy_status_text(unsigned status);

// Parses `length` bytes of `text` (no NUL needed) into *out, which is cleared
// first and cleared again on failure. The literal "none" (any case) gives a
// record of kind TG_PROXY_NONE and "ok". Leading and trailing blanks and line
// ends are ignored.
[[nodiscard]] tg_proxy_status tg_proxy_parse(const char *text, size_t length, tg_proxy *out);

// The URL with the password and the secret replaced by "***" (the user name
// and the host stay): "socks5://user:***@host:port", "socks5://host:port",
// "tg://proxy?server=host&port=443&secret=***" (the secret's kind shown as
// "dd***" for a padded one), "none". Cut to capacity - 1.
void tg_proxy_format_masked(const tg_proxy *proxy, char *out, size_t capacity);

// Percent-decodes `length` bytes into out (NUL-terminated): 0, or -1 for a bad
// escape, a decoded NUL or a result that does not fit in capacity - 1 bytes.
[[nodiscard]] int tg_proxy_percent_decode(const char *text, size_t length, char *out,
                                          size_t capacity, size_t *length_out);
