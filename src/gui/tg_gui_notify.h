// The window's desktop notifications: a message that arrives in a chat that
// is not open, or while the window does not have the focus, is shown by the
// desktop's notification service (tg_desktop_notify.h for the text and the
// messages, tg_platform_bus.h for the session bus). Without a bus, or when
// the service does not answer, nothing is said and the window goes on.
// Switched off with --no-notify or the "notify off" setting.
#pragma once

#include <cstdint>

// On by default. Process-wide.
void tg_gui_notify_set_enabled(int enabled);
[[nodiscard]] int tg_gui_notify_enabled();

// Notifications shown in one poll at most; the rest of a burst is left to
// the unread badges.
constexpr uint32_t TG_GUI_NOTIFY_PER_POLL = 3;
// How long the bus may take to answer one notification.
constexpr unsigned TG_GUI_NOTIFY_TIMEOUT_MS = 1500;

// Shows one notification (sender and text, UTF-8; null counts as empty)
// unless switched off or this poll's share is used up. After the bus was
// found missing, no further attempt is made in this run.
void tg_gui_notify_message(const char *sender, const char *text);

// A new poll: its share of notifications starts again.
void tg_gui_notify_new_poll();

// Notifications handed to the bus in this run (for the tests' eyes).
[[nodiscard]] uint32_t tg_gui_notify_sent();
