// Proxy URLs: the SOCKS5 form and the MTProxy share link, parsed without any
// name lookup, and shown with their secrets masked.
#include "tg_proxy.h"

#include "tg_mtproto_wipe.h"
#include "tg_text.h"

#include <array>
#include <cstring>

namespace {

constexpr std::array<const char *, 10> kNames = {
    "ok",     "scheme", "host", "port",     "user",
    "password", "secret", "fake-tls", "query", "trailing",
};
constexpr std::array<const char *, 10> kTexts = {
    "ok",
    "the scheme is neither socks5:// nor tg://proxy? nor https://t.me/proxy?",
    "the host is missing or not a host name or address",
    "the port is not a number from 1 to 65535",
    "the user name is empty, longer than 255 bytes or badly escaped",
    "the password is empty, longer than 255 bytes or badly escaped",
    "the secret is neither 32 hex digits nor dd and 32 hex digits",
    "fake-TLS secrets (ee...) are not supported yet",
    "a parameter of the link is malformed or repeated",
    "characters follow the port",
};
static_assert(kNames.size() == TG_PROXY_TRAILING + 1 && kTexts.size() == kNames.size());

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `text` of `length` begins with `prefix`, ignoring case.
bool starts_with(const char *text, size_t length, const char *prefix)
{
    size_t n = std::strlen(prefix);
    if (length < n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (lower(text[i]) != prefix[i])
            return false;
    return true;
}

int base64_value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '-' || c == '+')
        return 62;
    if (c == '_' || c == '/')
        return 63;
    return -1;
}

bool host_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '.' || c == '_';
}

bool ipv6_char(char c) { return tg_text_hex_value(c) >= 0 || c == ':' || c == '.'; }

// A host: a name or IPv4 literal of host characters, or an IPv6 literal in
// brackets (stored without them).
tg_proxy_status take_host(const char *text, size_t length, char out[TG_PROXY_HOST_SIZE])
{
    bool bracketed = length >= 2 && text[0] == '[' && text[length - 1] == ']';
    if (bracketed) {
        ++text;
        length -= 2;
    }
    if (length == 0 || length >= TG_PROXY_HOST_SIZE)
        return TG_PROXY_BAD_HOST;
    for (size_t i = 0; i < length; ++i)
        if (bracketed ? !ipv6_char(text[i]) : !host_char(text[i]))
            return TG_PROXY_BAD_HOST;
    if (!bracketed && (text[0] == '.' || text[0] == '-'))
        return TG_PROXY_BAD_HOST;
    std::memcpy(out, text, length);
    out[length] = '\0';
    return TG_PROXY_OK;
}

tg_proxy_status take_port(const char *text, size_t length, char out[TG_PROXY_PORT_SIZE])
{
    uint32_t value = 0;
    if (length == 0 || length > 5 || !tg_parse_u32_span(text, length, &value))
        return TG_PROXY_BAD_PORT;
    if (value == 0 || value > 65535)
        return TG_PROXY_BAD_PORT;
    // Written back in canonical form: no leading zeros.
    char digits[8];
    size_t n = 0;
    for (unsigned v = value; v > 0; v /= 10)
        digits[n++] = static_cast<char>('0' + v % 10);
    for (size_t i = 0; i < n; ++i)
        out[i] = digits[n - 1 - i];
    out[n] = '\0';
    return TG_PROXY_OK;
}

// Finds the last `c` in text[0..length); length when absent.
size_t find_last(const char *text, size_t length, char c)
{
    for (size_t i = length; i > 0; --i)
        if (text[i - 1] == c)
            return i - 1;
    return length;
}

size_t find_first(const char *text, size_t length, char c)
{
    for (size_t i = 0; i < length; ++i)
        if (text[i] == c)
            return i;
    return length;
}

// host:port with an optional bracketed IPv6 host.
tg_proxy_status take_host_port(const char *text, size_t length, tg_proxy *out)
{
    size_t colon = find_last(text, length, ':');
    if (colon == length) {
        tg_proxy_status s = take_host(text, length, out->host);
        return s != TG_PROXY_OK ? s : TG_PROXY_BAD_PORT;
    }
    // An IPv6 literal must be bracketed, so the last ':' before a ']' is not the port's.
    if (find_last(text, length, ']') > colon && find_last(text, length, ']') != length)
        return TG_PROXY_BAD_PORT;
    tg_proxy_status s = take_host(text, colon, out->host);
    if (s != TG_PROXY_OK)
        return s;
    return take_port(text + colon + 1, length - colon - 1, out->port);
}

tg_proxy_status parse_socks5(const char *text, size_t length, tg_proxy *out)
{
    out->kind = TG_PROXY_SOCKS5;
    if (length > 0 && text[length - 1] == '/')
        --length;
    size_t path = find_first(text, length, '/');
    size_t query = find_first(text, length, '?');
    size_t fragment = find_first(text, length, '#');
    if (path != length || query != length || fragment != length)
        return TG_PROXY_TRAILING;
    size_t at = find_last(text, length, '@');
    const char *address = text;
    size_t address_length = length;
    if (at != length) {
        size_t colon = find_first(text, at, ':');
        if (colon == at)
            return TG_PROXY_BAD_PASSWORD;
        size_t n = 0;
        if (colon == 0 ||
            tg_proxy_percent_decode(text, colon, out->user, sizeof out->user, &n) != 0)
            return TG_PROXY_BAD_USER;
        if (colon + 1 == at || tg_proxy_percent_decode(text + colon + 1, at - colon - 1,
                                                       out->password, sizeof out->password,
                                                       &n) != 0)
            return TG_PROXY_BAD_PASSWORD;
        address = text + at + 1;
        address_length = length - at - 1;
    }
    return take_host_port(address, address_length, out);
}

// Hex or base64url (standard base64 and '=' padding accepted too) into bytes.
// Returns the byte count, or -1.
int decode_secret(const char *text, size_t length, uint8_t *out, size_t capacity)
{
    bool hex = length % 2 == 0 && length > 0;
    for (size_t i = 0; i < length && hex; ++i)
        hex = tg_text_hex_value(text[i]) >= 0;
    if (hex && (length == 32 || length == 34 ||
                (length > 2 && lower(text[0]) == 'e' && lower(text[1]) == 'e'))) {
        size_t n = length / 2 < capacity ? length / 2 : capacity;
        for (size_t i = 0; i < n; ++i)
            out[i] = static_cast<uint8_t>(tg_text_hex_value(text[2 * i]) << 4 | tg_text_hex_value(text[2 * i + 1]));
        return static_cast<int>(length / 2);
    }
    while (length > 0 && text[length - 1] == '=')
        --length;
    if (length == 0 || length % 4 == 1)
        return -1;
    uint32_t bits = 0;
    unsigned held = 0;
    size_t n = 0;
    for (size_t i = 0; i < length; ++i) {
        int v = base64_value(text[i]);
        if (v < 0)
            return -1;
        bits = (bits << 6 | static_cast<uint32_t>(v)) & 0xFFFFFFu;
        held += 6;
        if (held >= 8) {
            held -= 8;
            if (n < capacity)
                out[n] = static_cast<uint8_t>(bits >> held);
            ++n;
        }
    }
    return n > 0x7FFF ? -1 : static_cast<int>(n);
}

tg_proxy_status take_secret(const char *text, size_t length, tg_proxy *out)
{
    uint8_t bytes[TG_PROXY_SECRET_SIZE + 1];
    int n = decode_secret(text, length, bytes, sizeof bytes);
    tg_proxy_status s = TG_PROXY_BAD_SECRET;
    if (n >= 1 && bytes[0] == 0xEE)
        s = TG_PROXY_FAKE_TLS;
    else if (n == 16) {
        std::memcpy(out->secret, bytes, 16);
        s = TG_PROXY_OK;
    } else if (n == 17 && bytes[0] == 0xDD) {
        std::memcpy(out->secret, bytes + 1, 16);
        out->padded = 1;
        s = TG_PROXY_OK;
    }
    tg_mtproto_wipe(bytes, sizeof bytes);
    return s;
}

enum class link_key { other, server, port, secret };

link_key key_of(const char *item, size_t length)
{
    if (length == 6 && std::memcmp(item, "server", 6) == 0)
        return link_key::server;
    if (length == 4 && std::memcmp(item, "port", 4) == 0)
        return link_key::port;
    if (length == 6 && std::memcmp(item, "secret", 6) == 0)
        return link_key::secret;
    return link_key::other;
}

// The server parameter: a host name, an IPv4 literal or an IPv6 literal,
// bracketed or bare (kept without brackets).
tg_proxy_status take_server(const char *value, size_t n, char out[TG_PROXY_HOST_SIZE])
{
    if (find_first(value, n, ':') == n || (n > 0 && value[0] == '['))
        return take_host(value, n, out);
    if (n == 0 || n >= TG_PROXY_HOST_SIZE)
        return TG_PROXY_BAD_HOST;
    for (size_t i = 0; i < n; ++i)
        if (!ipv6_char(value[i]))
            return TG_PROXY_BAD_HOST;
    std::memcpy(out, value, n);
    out[n] = '\0';
    return TG_PROXY_OK;
}

// The query of the share link: server, port and secret once each, in any
// order; other parameters are ignored.
tg_proxy_status parse_mtproxy(const char *text, size_t length, tg_proxy *out)
{
    out->kind = TG_PROXY_MTPROXY;
    length = find_first(text, length, '#');
    bool have_server = false, have_port = false, have_secret = false;
    size_t start = 0;
    while (start <= length) {
        const size_t end = start + find_first(text + start, length - start, '&');
        const char *item = text + start;
        const size_t item_length = end - start;
        start = end + 1;
        if (item_length == 0)
            continue;
        const size_t eq = find_first(item, item_length, '=');
        if (eq == item_length)
            return TG_PROXY_BAD_QUERY;
        const link_key key = key_of(item, eq);
        if (key == link_key::other)
            continue;
        bool &seen = key == link_key::server ? have_server
                     : key == link_key::port ? have_port
                                             : have_secret;
        if (seen)
            return TG_PROXY_BAD_QUERY;
        seen = true;
        const tg_proxy_status bad = key == link_key::server ? TG_PROXY_BAD_HOST
                                    : key == link_key::port ? TG_PROXY_BAD_PORT
                                                            : TG_PROXY_BAD_SECRET;
        char value[TG_PROXY_HOST_SIZE + 128];
        tg_wipe_guard wipe_value(value, sizeof value);
        size_t n = 0;
        if (tg_proxy_percent_decode(item + eq + 1, item_length - eq - 1, value, sizeof value,
                                    &n) != 0)
            return bad;
        tg_proxy_status s = key == link_key::server ? take_server(value, n, out->host)
                            : key == link_key::port ? take_port(value, n, out->port)
                                                    : take_secret(value, n, out);
        if (s != TG_PROXY_OK)
            return s;
    }
    if (!have_server)
        return TG_PROXY_BAD_HOST;
    if (!have_port)
        return TG_PROXY_BAD_PORT;
    if (!have_secret)
        return TG_PROXY_BAD_SECRET;
    return TG_PROXY_OK;
}

// Appends while it fits; the output stays terminated.
void append(char *out, size_t capacity, size_t *used, const char *text)
{
    for (; *text != '\0' && *used + 1 < capacity; ++text)
        out[(*used)++] = *text;
    out[*used] = '\0';
}

} // namespace

const char *tg_proxy_status_name(unsigned status)
{
    return status < kNames.size() ? kNames[status] : "unknown";
}

const char *tg_proxy_status_text(unsigned status)
{
    return status < kTexts.size() ? kTexts[status] : "unknown";
}

int tg_proxy_percent_decode(const char *text, size_t length, char *out, size_t capacity,
                            size_t *length_out)
{
    if (length_out != nullptr)
        *length_out = 0;
    if (out == nullptr || capacity == 0 || (text == nullptr && length != 0))
        return -1;
    size_t n = 0;
    for (size_t i = 0; i < length; ++i) {
        char c = text[i];
        if (c == '%') {
            if (i + 2 >= length) {
                tg_mtproto_wipe(out, n);
                out[0] = '\0';
                return -1;
            }
            int hi = tg_text_hex_value(text[i + 1]), lo = tg_text_hex_value(text[i + 2]);
            if (hi < 0 || lo < 0) {
                tg_mtproto_wipe(out, n);
                out[0] = '\0';
                return -1;
            }
            c = static_cast<char>(hi << 4 | lo);
            i += 2;
        }
        if (c == '\0' || n + 1 >= capacity) {
            tg_mtproto_wipe(out, n);
            out[0] = '\0';
            return -1;
        }
        out[n++] = c;
    }
    out[n] = '\0';
    if (length_out != nullptr)
        *length_out = n;
    return 0;
}

tg_proxy_status tg_proxy_parse(const char *text, size_t length, tg_proxy *out)
{
    if (out == nullptr)
        return TG_PROXY_BAD_SCHEME;
    tg_mtproto_wipe(out, sizeof *out);
    if (text == nullptr)
        return TG_PROXY_BAD_SCHEME;
    while (length > 0 && is_blank(text[0])) {
        ++text;
        --length;
    }
    while (length > 0 && is_blank(text[length - 1]))
        --length;
    for (size_t i = 0; i < length; ++i)
        if (static_cast<unsigned char>(text[i]) <= 0x20 || text[i] == 0x7F)
            return TG_PROXY_TRAILING;
    if (length == 4 && starts_with(text, length, "none"))
        return TG_PROXY_OK;
    tg_proxy_status s = TG_PROXY_BAD_SCHEME;
    if (starts_with(text, length, "socks5://"))
        s = parse_socks5(text + 9, length - 9, out);
    else if (starts_with(text, length, "socks5h://"))
        s = parse_socks5(text + 10, length - 10, out);
    else if (starts_with(text, length, "tg://proxy?"))
        s = parse_mtproxy(text + 11, length - 11, out);
    else if (starts_with(text, length, "https://t.me/proxy?"))
        s = parse_mtproxy(text + 19, length - 19, out);
    if (s != TG_PROXY_OK)
        tg_mtproto_wipe(out, sizeof *out);
    return s;
}

void tg_proxy_format_masked(const tg_proxy *proxy, char *out, size_t capacity)
{
    if (out == nullptr || capacity == 0)
        return;
    out[0] = '\0';
    size_t used = 0;
    if (proxy == nullptr || (proxy->kind != TG_PROXY_SOCKS5 && proxy->kind != TG_PROXY_MTPROXY)) {
        append(out, capacity, &used, "none");
        return;
    }
    // The host and user name were checked or decoded by the parser; control
    // characters are shown as '?' all the same.
    char host[TG_PROXY_HOST_SIZE + 2];
    char user[TG_PROXY_CREDENTIAL_SIZE];
    const bool v6 = std::strchr(proxy->host, ':') != nullptr;
    size_t h = 0;
    if (v6)
        host[h++] = '[';
    for (size_t i = 0; proxy->host[i] != '\0' && i < TG_PROXY_HOST_SIZE - 1; ++i)
        host[h++] = host_char(proxy->host[i]) || proxy->host[i] == ':' ? proxy->host[i] : '?';
    if (v6)
        host[h++] = ']';
    host[h] = '\0';
    size_t u = 0;
    for (size_t i = 0; proxy->user[i] != '\0' && i < TG_PROXY_CREDENTIAL_SIZE - 1; ++i) {
        unsigned char c = static_cast<unsigned char>(proxy->user[i]);
        user[u++] = c < 0x20 || c == 0x7F || c == '@' || c == ':' ? '?' : static_cast<char>(c);
    }
    user[u] = '\0';
    if (proxy->kind == TG_PROXY_SOCKS5) {
        append(out, capacity, &used, "socks5://");
        if (user[0] != '\0') {
            append(out, capacity, &used, user);
            append(out, capacity, &used, ":***@");
        }
        append(out, capacity, &used, host);
        append(out, capacity, &used, ":");
        append(out, capacity, &used, proxy->port);
        return;
    }
    append(out, capacity, &used, "tg://proxy?server=");
    append(out, capacity, &used, host);
    append(out, capacity, &used, "&port=");
    append(out, capacity, &used, proxy->port);
    append(out, capacity, &used, proxy->padded != 0 ? "&secret=dd***" : "&secret=***");
}
