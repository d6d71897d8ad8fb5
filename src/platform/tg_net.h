// TCP connection record, its statuses, the process-wide connect time-out and
// the socket calls (tg_platform_linux_tcp.cpp on this platform). The layer
// never prints; failures come back as statuses, with a human-readable text in
// the caller's buffer where the system gave one.
#pragma once

#include <cstddef>
#include <cstdint>

struct tg_net_connection {
    int32_t socket; // descriptor, -1 when there is none
    int32_t open;   // 1 while the connection is established
};
static_assert(sizeof(tg_net_connection) == 8, "tg_net_connection is two 32-bit words");

enum tg_net_status : unsigned {
    TG_NET_OK = 0,
    TG_NET_INVALID_ARGUMENT = 1,
    TG_NET_RESOLVE_FAILED = 2,
    TG_NET_CONNECT_FAILED = 3,
    TG_NET_SEND_FAILED = 4,
    TG_NET_RECV_FAILED = 5,
    TG_NET_CLOSED = 6,
    TG_NET_UNSUPPORTED = 7,
    TG_NET_TIMEOUT = 8,
    TG_NET_INTERRUPTED = 9, // the user pressed Ctrl-C during a wait with a deadline
    TG_NET_PROXY_FAILED = 10, // the proxy was unreachable, refused or closed; the text says why
};

// "ok", "invalid-argument", "resolve-failed", "connect-failed", "send-failed",
// "recv-failed", "closed", "unsupported", "timeout", "interrupted",
// "proxy-failed"; "unknown" otherwise.
const char *tg_net_status_name(unsigned status);

// Socket -1, open 0. Null is ignored.
void tg_net_connection_init(tg_net_connection *c);

// Connect time-out in seconds, capped at 3600; 0 = none (the connect then
// blocks as long as the system lets it, and a receive waits 30 seconds).
void tg_net_set_connect_timeout_seconds(unsigned seconds);
[[nodiscard]] unsigned tg_net_connect_timeout_seconds();

// Resolves `host` (first address, IPv4 or IPv6) and connects to `port` (the
// decimal number at the start of the text, 1..65535). "invalid-argument" for a
// null record or a null/empty host or port; otherwise the record is reset
// first and left closed on failure. Error texts: "host lookup failed",
// "socket connect timed out" or the system's text.
[[nodiscard]] tg_net_status tg_net_connect(tg_net_connection *c, const char *host,
                                           const char *port, char *error_text,
                                           size_t error_size);

// One send; *sent (cleared first) may be less than `length`, callers loop.
// "invalid-argument" for a null record, null data or length 0; "closed" when
// the record is not open.
[[nodiscard]] tg_net_status tg_net_send(tg_net_connection *c, const void *data,
                                        size_t length, size_t *sent, char *error_text,
                                        size_t error_size);

// Waits for data (the connect time-out, or 30 seconds when none is set) and
// receives at most `capacity` bytes into *received (cleared first). "timeout"
// with "socket receive timed out" when nothing came; "closed" when the peer
// closed. Argument checks as for tg_net_send.
[[nodiscard]] tg_net_status tg_net_recv(tg_net_connection *c, void *buffer,
                                        size_t capacity, size_t *received,
                                        char *error_text, size_t error_size);

// As tg_net_send, but the wait for room in the socket ends at `deadline_ms`
// of the monotonic clock (tg_platform_monotonic_ms): "timeout" with "exchange
// deadline passed" once it has passed (also before the call), "interrupted"
// at Ctrl-C. A send of no byte is "send-failed"; *sent > 0 with "ok".
[[nodiscard]] tg_net_status tg_net_send_until(tg_net_connection *c, const void *data,
                                              size_t length, size_t *sent, uint64_t deadline_ms,
                                              char *error_text, size_t error_size);

// As tg_net_recv, but the wait is the shorter of the usual receive wait and
// the time left until `deadline_ms`. A passed deadline is "timeout" with the
// text "exchange deadline passed", without touching the socket. Ctrl-C ends
// the wait: "interrupted".
[[nodiscard]] tg_net_status tg_net_recv_until(tg_net_connection *c, void *buffer,
                                              size_t capacity, size_t *received,
                                              uint64_t deadline_ms, char *error_text,
                                              size_t error_size);

// Abortive close when open; the record is reset in every case. Null is ignored.
void tg_net_close(tg_net_connection *c);

// Connects a private record and closes it again: "ok" when the connection came
// up, otherwise the connect's status. Empty host or port: "invalid-argument"
// without any network activity.
[[nodiscard]] tg_net_status tg_net_tcp_probe(const char *host, const char *port,
                                             char *error_text, size_t error_size);
