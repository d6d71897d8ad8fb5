// Helpers shared by the Linux platform files. Not part of the contracts.
#pragma once

#include "tg_tls.h"

#include <cstddef>
#include <cstdint>

// Copies `text` into `out`, cut to size - 1 characters and terminated.
void tg_platform_linux_set_text(char *out, size_t size, const char *text);

// Waits until `fd` shows one of `events` (poll flags) or `timeout_ms` passed
// (negative: no limit). Interrupted waits resume with the remaining time; with
// `stop_on_break` a pending break ends the wait as a time-out. Returns > 0 when
// ready, 0 on time-out, < 0 on error (errno set).
int tg_platform_linux_wait_fd(int fd, short events, int64_t timeout_ms, bool stop_on_break);

// Milliseconds on the monotonic clock.
int64_t tg_platform_linux_monotonic_ms();

// Lower 32 bits of the processor's cycle or time-base counter (a monotonic
// nanosecond clock where the processor offers none to user code).
uint32_t tg_platform_linux_time_base();

// Feeds one typed byte into the entropy ring.
void tg_platform_linux_note_console_byte(unsigned char c);

// Wipes memory in a way the compiler cannot remove.
void tg_platform_linux_wipe(void *data, size_t length);

// Puts the terminal back into the mode it had before raw mode (tcsetattr only,
// so it may run in a signal handler). Nothing when raw mode was never entered.
void tg_platform_linux_restore_terminal();

// Switches bracketed paste off (and shows the cursor) when it is on, with
// write(2) only (signal-safe); part of tg_platform_linux_restore_terminal.
void tg_platform_linux_paste_restore();

// A copy of the input-event entropy ring and its event counter.
void tg_platform_linux_entropy_ring(uint32_t words[16], uint32_t *position);

// The argument checks of the TLS calls, shared by both backends. The connect
// check clears *net_status (when given) and the text, refuses a null record or
// a null/empty host or port ("invalid-argument") and resets the record. The
// transfer check clears the count, *net_status and the text, refuses null
// pointers and length 0 ("invalid-argument") and a record without a session
// ("closed"). Both are "ok" when the call may go on.
[[nodiscard]] tg_tls_status tg_platform_linux_tls_check_connect(tg_tls_connection *t,
                                                                const char *host,
                                                                const char *port,
                                                                unsigned *net_status,
                                                                char *error_text,
                                                                size_t error_size);
[[nodiscard]] tg_tls_status tg_platform_linux_tls_check_transfer(
    const tg_tls_connection *t, const void *data, size_t length, size_t *count,
    unsigned *net_status, char *error_text, size_t error_size);
