// Deadlines on the monotonic clock, and receives that end at one. An exchange
// that must be bounded as a whole (an HTTP call, whatever the peer does) fixes
// its deadline once and hands it to every receive: a peer trickling one byte
// at a time cannot stretch the exchange, because each wait is cut to the time
// left.
#pragma once

#include "tg_net.h"
#include "tg_tls.h"

#include <cstddef>
#include <cstdint>

// Milliseconds on a clock that only moves forward (not the wall clock).
[[nodiscard]] uint64_t tg_platform_monotonic_ms();

// The deadline `seconds` from now.
[[nodiscard]] uint64_t tg_deadline_after_seconds(unsigned seconds);

// 1 when the deadline has passed, else 0.
[[nodiscard]] int tg_deadline_passed(uint64_t deadline_ms);

// As tg_net_recv, but the wait is the shorter of the usual receive wait and
// the time left until `deadline_ms`. A passed deadline is "timeout" with the
// text "exchange deadline passed", without touching the socket. Ctrl-C ends
// the wait: "interrupted".
[[nodiscard]] tg_net_status tg_net_recv_until(tg_net_connection *c, void *buffer,
                                              size_t capacity, size_t *received,
                                              uint64_t deadline_ms, char *error_text,
                                              size_t error_size);

// As tg_tls_recv, with the same cut of the wait (also while a record arrives
// in pieces). A passed deadline is "recv-failed" with *net_status "timeout"
// and the text "exchange deadline passed"; otherwise *net_status (when given)
// is cleared. Without TLS in the build: "unsupported".
[[nodiscard]] tg_tls_status tg_tls_recv_until(tg_tls_connection *t, void *buffer,
                                              size_t capacity, size_t *received,
                                              uint64_t deadline_ms, unsigned *net_status,
                                              char *error_text, size_t error_size);
