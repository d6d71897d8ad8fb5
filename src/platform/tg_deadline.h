// Deadlines on the monotonic clock. An exchange that must be bounded as a
// whole (an HTTP call, an encrypted query, whatever the peer does) fixes its
// deadline once and hands it to every send and receive (tg_net_*_until,
// tg_tls_*_until): a peer trickling one byte at a time cannot stretch the
// exchange, because each wait is cut to the time left.
#pragma once

#include "tg_net.h"
#include "tg_tls.h"

#include <cstddef>
#include <cstdint>

// Milliseconds on a clock that only moves forward (not the wall clock).
[[nodiscard]] uint64_t tg_platform_monotonic_ms();

// For tests: replaces the clock behind tg_platform_monotonic_ms (and so every
// deadline) with `clock`; null puts the system's monotonic clock back. A
// clock that runs faster than time lets a test reach a long deadline in
// milliseconds. Not for use by the program.
void tg_deadline_set_clock(uint64_t (*clock)());

// The deadline `seconds` from now.
[[nodiscard]] uint64_t tg_deadline_after_seconds(unsigned seconds);

// 1 when the deadline has passed, else 0.
[[nodiscard]] int tg_deadline_passed(uint64_t deadline_ms);
