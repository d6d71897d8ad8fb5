// SOCKS5 client handshake over the portable TCP layer.
#include "tg_socks5.h"

#include "tg_deadline.h"
#include "tg_mtproto_wipe.h"
#include "tg_text.h"

#include <array>
#include <cstdio>
#include <cstring>

namespace {

// Indexed by the RFC 1928 reply code; entry 0 ("succeeded") is never returned, since
// tg_socks5_reply_text accepts only codes 1..8.
constexpr std::array<const char *, 9> kReplyTexts = {
    "succeeded",          "general SOCKS server failure", "connection not allowed by ruleset",
    "network unreachable", "host unreachable",            "connection refused",
    "TTL expired",        "command not supported",        "address type not supported",
};

constexpr uint8_t kVersion = 5;
// Method codes offered in the greeting; kNoAcceptableMethod is the server's answer when it takes
// none of them.
constexpr uint8_t kMethodNone = 0x00;
constexpr uint8_t kMethodPassword = 0x02;
constexpr uint8_t kNoAcceptableMethod = 0xFF;

// State shared by every step of one handshake: the connection, the proxy named in error texts, the
// absolute deadline every receive waits against, and the caller's error buffer (null or size 0
// means no text).
struct handshake {
    tg_net_connection *c;
    const tg_proxy *proxy;
    uint64_t deadline;
    char *error_text;
    size_t error_size;
};

// Writes the one-sentence error naming the proxy and returns the status unchanged, so callers can
// return say(...) directly; a host containing ':' is bracketed, e.g. "SOCKS5 proxy [::1]:1080
// closed the connection".
tg_net_status say(handshake &h, tg_net_status status, const char *what)
{
    if (h.error_text != nullptr && h.error_size > 0) {
        const bool v6 = std::strchr(h.proxy->host, ':') != nullptr;
        std::snprintf(h.error_text, h.error_size, "SOCKS5 proxy %s%s%s:%s %s", v6 ? "[" : "",
                      h.proxy->host, v6 ? "]" : "", h.proxy->port, what);
    }
    return status;
}

// A send that succeeds with zero bytes counts as closed, so the loop cannot spin; the system text
// in scratch is dropped in favour of the fixed sentence.
tg_net_status send_all(handshake &h, const uint8_t *data, size_t length)
{
    char scratch[160];
    size_t done = 0;
    while (done < length) {
        size_t sent = 0;
        tg_net_status s = tg_net_send(h.c, data + done, length - done, &sent, scratch,
                                      sizeof scratch);
        if (s != TG_NET_OK || sent == 0)
            return say(h, TG_NET_PROXY_FAILED, "closed the connection");
        done += sent;
    }
    return TG_NET_OK;
}

// Reads exactly `length` bytes against the handshake deadline; a time-out becomes "proxy-failed",
// but Ctrl-C stays "interrupted" so the caller can tell the two apart.
tg_net_status recv_exact(handshake &h, uint8_t *buffer, size_t length)
{
    char scratch[160];
    size_t got = 0;
    while (got < length) {
        size_t received = 0;
        tg_net_status s = tg_net_recv_until(h.c, buffer + got, length - got, &received,
                                            h.deadline, scratch, sizeof scratch);
        if (s == TG_NET_INTERRUPTED)
            return say(h, s, "handshake interrupted");
        if (s == TG_NET_TIMEOUT)
            return say(h, TG_NET_PROXY_FAILED, "did not answer in time");
        if (s != TG_NET_OK || received == 0)
            return say(h, TG_NET_PROXY_FAILED, "closed the connection");
        got += received;
    }
    return TG_NET_OK;
}

// The dotted-quad IPv4 literal of `host`, 1; else 0.
int ipv4_literal(const char *host, uint8_t out[4])
{
    const char *p = host;
    for (int part = 0; part < 4; ++part) {
        // Each part must start with a digit, so "", ".1.2.3" and "1..2.3" fail.
        if (*p < '0' || *p > '9')
            return 0;
        unsigned value = 0;
        int digits = 0;
        for (; *p >= '0' && *p <= '9'; ++p, ++digits) {
            value = value * 10 + static_cast<unsigned>(*p - '0');
            // digits counts the digits already taken, so a fourth digit fails ("0001"), as does
            // any value over 255 ("256" at its third digit).
            if (digits >= 3 || value > 255)
                return 0;
        }
        out[part] = static_cast<uint8_t>(value);
        if (part < 3 && *p++ != '.')
            return 0;
    }
    return *p == '\0' ? 1 : 0;
}

// The IPv6 literal of `host` (RFC 4291 text: groups of 1-4 hex digits, one
// "::" for a run of zero groups, optionally a dotted IPv4 tail), 1; else 0.
int ipv6_literal(const char *host, uint8_t out[16])
{
    // Groups are stored in order as two bytes each; gap remembers the byte index where "::" stood,
    // so the zero run can be inserted at the end.
    uint8_t bytes[16] = {};
    int count = 0;  // bytes written
    int gap = -1;   // where "::" stood
    const char *p = host;
    // A leading ':' is legal only as "::", which puts the gap at byte 0.
    if (p[0] == ':') {
        if (p[1] != ':')
            return 0;
        gap = 0;
        p += 2;
    }
    while (*p != '\0') {
        if (count >= 16)
            return 0;
        // A dotted IPv4 tail takes the last four bytes.
        const char *dot = p;
        // Looks ahead: a piece that reaches a '.' before any ':' is the IPv4 tail, which must fit
        // in the last four bytes and end the text.
        while (*dot != '\0' && *dot != ':' && *dot != '.')
            ++dot;
        if (*dot == '.') {
            if (count > 12 || ipv4_literal(p, bytes + count) == 0)
                return 0;
            count += 4;
            break;
        }
        unsigned value = 0;
        int digits = 0;
        for (; tg_text_hex_value(*p) >= 0; ++p, ++digits)
            value = value << 4 | static_cast<unsigned>(tg_text_hex_value(*p));
        // A group of five or more hex digits fails here even though value has already taken them
        // all.
        if (digits == 0 || digits > 4)
            return 0;
        bytes[count++] = static_cast<uint8_t>(value >> 8);
        bytes[count++] = static_cast<uint8_t>(value);
        if (*p == '\0')
            break;
        if (*p != ':')
            return 0;
        ++p;
        // One "::" is allowed; a second fails, and a single ':' at the very end also fails, while
        // a "::" at the end, as in "1::", is accepted.
        if (*p == ':') {
            if (gap >= 0)
                return 0;
            gap = count;
            ++p;
        } else if (*p == '\0') {
            return 0;
        }
    }
    // Without "::" exactly eight groups (16 bytes) are needed; with it at least one zero group
    // must be filled in, hence count at most 14.
    if (gap < 0 && count != 16)
        return 0;
    if (gap >= 0) {
        if (count > 14)
            return 0;
        // The bytes after the gap move to the end and the gap is zeroed; e.g. "1::2" gives count 4
        // and gap 2, so tail 2 moves to bytes 14-15 and bytes 2-13 become 0.
        const int tail = count - gap;
        std::memmove(bytes + 16 - tail, bytes + gap, static_cast<size_t>(tail));
        std::memset(bytes + gap, 0, static_cast<size_t>(16 - tail - gap));
    }
    std::memcpy(out, bytes, 16);
    return 1;
}

// Returns 0 when tg_parse_u32 fails or the value is over 65535; port 0 also yields 0, so 0 always
// means unusable to callers.
unsigned port_number(const char *port)
{
    uint32_t value = 0;
    return tg_parse_u32(port, &value) && value <= 65535 ? value : 0;
}

tg_net_status negotiate(handshake &h, const char *host, const char *port)
{
    const bool credentials = h.proxy->user[0] != '\0';
    // With credentials the greeting is 05 02 00 02; without, only 3 bytes go out (05 01 00), so
    // the password method is never offered.
    const uint8_t greeting[4] = {kVersion, static_cast<uint8_t>(credentials ? 2 : 1), kMethodNone,
                                 kMethodPassword};
    tg_net_status s = send_all(h, greeting, credentials ? 4 : 3);
    uint8_t answer[2];
    if (s == TG_NET_OK)
        s = recv_exact(h, answer, 2);
    if (s != TG_NET_OK)
        return s;
    if (answer[0] != kVersion)
        return say(h, TG_NET_PROXY_FAILED, "does not speak SOCKS5");
    // Accepts only a method that was offered: 0xFF, password when no user was set, or any other
    // code fail.
    if (answer[1] == kNoAcceptableMethod || (answer[1] == kMethodPassword && !credentials) ||
        (answer[1] != kMethodNone && answer[1] != kMethodPassword))
        return say(h, TG_NET_PROXY_FAILED,
                   credentials ? "accepts neither no authentication nor a user name and password"
                               : "wants a user name and password");

    if (answer[1] == kMethodPassword) {
        // RFC 1929: 01, ULEN, UNAME, PLEN, PASSWD.
        uint8_t request[3 + 2 * 255];
        // Clears the request buffer holding the password on every return from this block.
        tg_wipe_guard wipe(request, sizeof request);
        const size_t ulen = std::strlen(h.proxy->user), plen = std::strlen(h.proxy->password);
        // Each length must fit its single length byte, and an empty password is refused as well.
        if (ulen == 0 || ulen > 255 || plen == 0 || plen > 255)
            return say(h, TG_NET_PROXY_FAILED, "needs a user name and password of 1 to 255 bytes");
        size_t n = 0;
        request[n++] = 1;
        request[n++] = static_cast<uint8_t>(ulen);
        std::memcpy(request + n, h.proxy->user, ulen);
        n += ulen;
        request[n++] = static_cast<uint8_t>(plen);
        std::memcpy(request + n, h.proxy->password, plen);
        n += plen;
        s = send_all(h, request, n);
        if (s == TG_NET_OK)
            s = recv_exact(h, answer, 2);
        if (s != TG_NET_OK)
            return s;
        // The RFC 1929 reply must be version 1 with status 0.
        if (answer[0] != 1 || answer[1] != 0)
            return say(h, TG_NET_PROXY_FAILED, "refused the user name and password");
    }

    // 262 bytes is the largest CONNECT: 4 header bytes, a length byte, a 255-byte name and 2 port
    // bytes.
    uint8_t request[262];
    size_t n = 0;
    if (tg_socks5_build_connect(host, port, request, sizeof request, &n) != 0)
        return say(h, TG_NET_PROXY_FAILED, "cannot be asked for this address");
    s = send_all(h, request, n);
    uint8_t reply[4];
    if (s == TG_NET_OK)
        s = recv_exact(h, reply, 4);
    if (s != TG_NET_OK)
        return s;
    if (reply[0] != kVersion)
        return say(h, TG_NET_PROXY_FAILED, "does not speak SOCKS5");
    if (reply[1] != 0) {
        char words[96];
        std::snprintf(words, sizeof words, "refused the CONNECT: %s (reply %u)",
                      tg_socks5_reply_text(reply[1]), static_cast<unsigned>(reply[1]));
        return say(h, TG_NET_PROXY_FAILED, words);
    }
    // The bound address: its length comes from the address type only.
    uint8_t bound[1 + 255 + 2];
    size_t rest = 0;
    if (reply[3] == 1) {
        rest = 4 + 2;
    } else if (reply[3] == 4) {
        rest = 16 + 2;
    } else if (reply[3] == 3) {
        s = recv_exact(h, bound, 1);
        if (s != TG_NET_OK)
            return s;
        // A name-type address is sized by its leading length byte, e.g. 10 means 12 more bytes
        // with the port.
        rest = static_cast<size_t>(bound[0]) + 2;
    } else {
        return say(h, TG_NET_PROXY_FAILED, "answered with an unknown address type");
    }
    return recv_exact(h, bound, rest);
}

} // namespace

int tg_socks5_build_connect(const char *host, const char *port, uint8_t *out, size_t capacity,
                            size_t *length_out)
{
    // *length_out is zeroed first, so every failure leaves it 0.
    if (length_out != nullptr)
        *length_out = 0;
    if (host == nullptr || port == nullptr || out == nullptr || length_out == nullptr)
        return -1;
    const size_t host_length = std::strlen(host);
    const unsigned number = port_number(port);
    uint8_t address[16];
    int type = 3;
    size_t address_length = host_length;
    // IPv4 is tried before IPv6; anything neither parses as goes as a name (type 3) of the host's
    // text length.
    if (ipv4_literal(host, address) != 0) {
        type = 1;
        address_length = 4;
    } else if (ipv6_literal(host, address) != 0) {
        type = 4;
        address_length = 16;
    }
    const size_t total = 4 + (type == 3 ? 1 : 0) + address_length + 2;
    // The 1..255 length limit is checked for literals too, although a literal is sent in its
    // binary form.
    if (host_length == 0 || host_length > 255 || number == 0 || capacity < total)
        return -1;
    size_t n = 0;
    out[n++] = kVersion;
    out[n++] = 1; // CONNECT
    out[n++] = 0;
    out[n++] = static_cast<uint8_t>(type);
    if (type == 3) {
        out[n++] = static_cast<uint8_t>(host_length);
        std::memcpy(out + n, host, host_length);
    } else {
        std::memcpy(out + n, address, address_length);
    }
    // One advance serves both branches; for a name the length byte was already counted when it was
    // written.
    n += address_length;
    out[n++] = static_cast<uint8_t>(number >> 8);
    out[n++] = static_cast<uint8_t>(number);
    *length_out = n;
    return 0;
}

// Codes 0 and 9 and above give "unassigned reply code"; negotiate calls this only for a non-zero
// reply.
const char *tg_socks5_reply_text(unsigned code)
{
    return code >= 1 && code < kReplyTexts.size() ? kReplyTexts[code] : "unassigned reply code";
}

tg_net_status tg_net_connect_socks5(tg_net_connection *c, const tg_proxy *proxy,
                                    const char *host, const char *port, char *error_text,
                                    size_t error_size)
{
    if (error_text != nullptr && error_size > 0)
        error_text[0] = '\0';
    // Arguments are checked before any connection is made, so "invalid-argument" never touches the
    // network.
    if (c == nullptr || proxy == nullptr || proxy->kind != TG_PROXY_SOCKS5 || host == nullptr ||
        port == nullptr || host[0] == '\0' || std::strlen(host) > 255)
        return TG_NET_INVALID_ARGUMENT;
    if (port_number(port) == 0)
        return TG_NET_INVALID_ARGUMENT;
    handshake h{c, proxy, 0, error_text, error_size};
    char system_text[160] = "";
    // Connects to the proxy itself; the system's text is preferred, and the status name is used
    // when that text is empty.
    tg_net_status s = tg_net_connect(c, proxy->host, proxy->port, system_text,
                                     sizeof system_text);
    if (s != TG_NET_OK) {
        char what[200];
        std::snprintf(what, sizeof what, "is unreachable: %s",
                      system_text[0] != '\0' ? system_text : tg_net_status_name(s));
        return say(h, TG_NET_PROXY_FAILED, what);
    }
    // The deadline starts only after the TCP connect, so it bounds the SOCKS negotiation alone; 0
    // means no time-out is set and becomes 30 seconds.
    const unsigned seconds = tg_net_connect_timeout_seconds();
    h.deadline = tg_deadline_after_seconds(seconds == 0 ? 30 : seconds);
    s = negotiate(h, host, port);
    // Any negotiation failure closes the connection before returning.
    if (s != TG_NET_OK)
        tg_net_close(c);
    return s;
}
