/*
 * Sends desktop notifications over the session bus using process-wide state. A per-poll counter
 * caps how many go out between calls to tg_gui_notify_new_poll. A serial advances by 2 for each
 * request that was built. A sticky flag stops every later attempt once the bus is reported
 * missing, unreachable or refusing authentication.
 */
#include "tg_gui_notify.h"

#include "tg_desktop_notify.h"
#include "tg_platform.h"
#include "tg_platform_bus.h"

#include <cstdio>

namespace {

int g_enabled = 1;
int g_no_bus = 0;
uint32_t g_this_poll = 0;
uint32_t g_sent = 0;
uint32_t g_serial = 1;

} // namespace

void tg_gui_notify_set_enabled(int enabled) { g_enabled = enabled != 0; }

int tg_gui_notify_enabled() { return g_enabled; }

void tg_gui_notify_new_poll() { g_this_poll = 0; }

uint32_t tg_gui_notify_sent() { return g_sent; }

void tg_gui_notify_message(const char *sender, const char *text)
{
    if (!g_enabled || g_no_bus || g_this_poll >= TG_GUI_NOTIFY_PER_POLL)
        return;
    // The share is counted before the request is built, so a failed build or a failed send still
    // uses up one of this poll's slots.
    ++g_this_poll;
    static uint8_t wire[TG_NOTIFY_WIRE_SIZE];
    const size_t n = tg_notify_dbus_messages(sender != nullptr ? sender : "",
                                             text != nullptr ? text : "", g_serial, wire,
                                             sizeof wire);
    if (n == 0)
        return;
    // The serial advances only when a request was actually built.
    g_serial += 2;
    const tg_platform_bus_status st = tg_platform_bus_call(wire, n, 2, TG_GUI_NOTIFY_TIMEOUT_MS);
    if (st == TG_PLATFORM_BUS_OK) {
        ++g_sent;
        return;
    }
    // Only these three statuses disable notifications for the rest of the run. Any other failure
    // is logged, and the next message tries again.
    if (st == TG_PLATFORM_BUS_NONE || st == TG_PLATFORM_BUS_CONNECT || st == TG_PLATFORM_BUS_AUTH)
        g_no_bus = 1;
    char line[96];
    std::snprintf(line, sizeof line, "notify: %s", tg_platform_bus_status_name(st));
    tg_platform_debug(line);
}
