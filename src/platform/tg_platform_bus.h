// The desktop's session bus: hands prepared D-Bus messages (the Hello and
// Notify calls of tg_desktop_notify.h) to the session bus and waits, bounded,
// until the bus answered them. Where the bus is comes from
// DBUS_SESSION_BUS_ADDRESS (its first unix: address, path= or abstract=),
// else $XDG_RUNTIME_DIR/bus when that socket exists. No process is started
// and no shell is run; nothing is printed.
#pragma once

#include <cstddef>
#include <cstdint>

enum tg_platform_bus_status : unsigned {
    TG_PLATFORM_BUS_OK = 0,
    TG_PLATFORM_BUS_NONE = 1,    // no session bus address here
    TG_PLATFORM_BUS_CONNECT = 2, // the socket did not connect
    TG_PLATFORM_BUS_AUTH = 3,    // the bus refused the EXTERNAL authentication
    TG_PLATFORM_BUS_IO = 4,      // a write failed, or the answers did not come in time
};

// "ok", "no-bus", "connect-failed", "auth-refused", "io-failed"; "unknown".
const char *tg_platform_bus_status_name(tg_platform_bus_status status);

// Connects, authenticates as this user (EXTERNAL), writes the `length` bytes
// of messages and reads until `replies` method returns or errors arrived or
// `timeout_ms` passed in all; then closes. TG_PLATFORM_BUS_OK once the
// answers came.
[[nodiscard]] tg_platform_bus_status tg_platform_bus_call(const uint8_t *messages, size_t length,
                                                          unsigned replies, unsigned timeout_ms);

// Reading what the bus sends back, only as far as knowing when the calls
// were answered: the length and type of the message at the start of `data`
// from its fixed header (either byte order). Nothing else is read.
enum tg_platform_bus_frame_status : unsigned {
    TG_PLATFORM_BUS_FRAME_OK = 0,      // *frame_length and *type are set
    TG_PLATFORM_BUS_FRAME_MORE = 1,    // fewer bytes than the message needs
    TG_PLATFORM_BUS_FRAME_INVALID = 2, // not a D-Bus message, or a length above 128 MiB
};
[[nodiscard]] tg_platform_bus_frame_status tg_platform_bus_frame(const uint8_t *data,
                                                                 size_t length,
                                                                 size_t *frame_length,
                                                                 uint32_t *type);
