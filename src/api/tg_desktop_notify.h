// Desktop notifications: the text a notification shows for a message, and
// the messages that ask the freedesktop notification service on the session
// bus to show it (org.freedesktop.Notifications.Notify), in the D-Bus wire
// format, ready for the platform to write to the bus (tg_platform_bus.h).
//
// A notification shows the sender and the first line of the text, each at
// most TG_NOTIFY_CHARACTERS displayed characters (a longer one ends with
// "\u2026" inside that count), never a control: C0, DEL, C1 and malformed
// bytes are left out, a tab becomes a blank, the text ends at its first line
// feed or carriage return. Cuts fall between displayed characters.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t TG_NOTIFY_CHARACTERS = 200;
// Room for one cleaned text: 200 characters of up to 4 bytes, joined marks
// included, and the NUL.
constexpr size_t TG_NOTIFY_TEXT_SIZE = 1024;
// Room for the Hello and Notify messages of two such texts.
constexpr size_t TG_NOTIFY_WIRE_SIZE = 3072;
constexpr const char *TG_NOTIFY_APP_NAME = "Kettlewire";

// The shown form of `text` (null counts as empty) into `out` (always
// terminated when capacity > 0): the rules above, cut further to the
// capacity. Returns the bytes written without the NUL.
size_t tg_notify_clean_text(const char *text, char *out, size_t capacity);

// Writes two D-Bus method calls, little-endian: org.freedesktop.DBus.Hello
// (serial `serial`), then Notify (serial `serial` + 1) to
// org.freedesktop.Notifications with app name "Kettlewire", the summary and
// body cleaned as above, no icon, actions or hints, default time-out.
// Returns the bytes written, 0 when they do not fit or for null arguments.
size_t tg_notify_dbus_messages(const char *summary, const char *body, uint32_t serial,
                               uint8_t *out, size_t capacity);
