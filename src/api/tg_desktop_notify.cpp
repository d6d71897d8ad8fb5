/*
 * Builds the text a desktop notification shows, and the two D-Bus method calls that ask the
 * notification service to show it. tg_notify_clean_text keeps only the first line of a text. It
 * drops controls and malformed UTF-8, then cuts the text to a count of displayed characters and to
 * the output capacity. tg_notify_dbus_messages cleans the summary and the body, then writes a
 * Hello call and a Notify call back to back into one buffer through a wire cursor. The put_
 * helpers append bytes with alignment counted from the current message's start. An overflow clears
 * the cursor's ok flag, so every later write does nothing and the result is 0.
 */
#include "tg_desktop_notify.h"

#include "tg_bytes.h"
#include "tg_text.h"
#include "tg_text_width.h"

#include <cstring>

namespace {

// Three UTF-8 bytes; sizeof also counts the NUL, so the code uses sizeof - 1 as the byte length.
constexpr char kEllipsis[] = "\xE2\x80\xA6"; // U+2026

// A message under construction: alignment counts from the message start.
struct wire {
    uint8_t *out;
    size_t capacity;
    size_t start; // the message's first byte
    // The next byte to write, counted from the start of out; it never passes capacity, because
    // put_bytes checks the room left before it moves.
    size_t at;
    // Cleared by the first write that would overflow; every later put_ then does nothing, so
    // callers check it once at the end.
    bool ok;
};

void put_bytes(wire &w, const void *data, size_t n)
{
    // Since at never exceeds capacity, capacity - at cannot wrap, and comparing n with the room
    // left avoids at + n overflowing.
    if (!w.ok || n > w.capacity - w.at) {
        w.ok = false;
        return;
    }
    std::memcpy(w.out + w.at, data, n);
    w.at += n;
}

void pad(wire &w, size_t alignment)
{
    // Alignment is relative to start: with start 16, at 21 and alignment 8, three zeros are
    // written and at becomes 24.
    while (w.ok && (w.at - w.start) % alignment != 0) {
        const uint8_t zero = 0;
        put_bytes(w, &zero, 1);
    }
}

void put_byte(wire &w, uint8_t b) { put_bytes(w, &b, 1); }

void put_u32(wire &w, uint32_t v)
{
    pad(w, 4);
    uint8_t b[4];
    tg_store_le32(b, v);
    put_bytes(w, b, 4);
}

void put_string(wire &w, const char *s) // 's' and 'o'
{
    const size_t n = std::strlen(s);
    put_u32(w, static_cast<uint32_t>(n));
    // The length written before excludes the terminating NUL, which follows the bytes as the wire
    // format requires.
    put_bytes(w, s, n + 1);
}

void put_signature(wire &w, const char *s) // 'g'
{
    const size_t n = std::strlen(s);
    // A signature has a one-byte length and no padding, unlike a string.
    put_byte(w, static_cast<uint8_t>(n));
    put_bytes(w, s, n + 1);
}

// One header field: (code, variant of a one-letter type).
void put_field(wire &w, uint8_t code, char type, const char *value)
{
    // Each header field is a struct, so it starts on an 8-byte boundary; its variant's signature
    // is the one-letter type.
    pad(w, 8);
    put_byte(w, code);
    const char signature[2] = {type, 0};
    put_signature(w, signature);
    if (type == 'g')
        put_signature(w, value);
    else
        put_string(w, value);
}

// A method call with the given header fields and a body written by `body`.
template <typename Body>
void put_call(wire &w, uint32_t serial, const char *destination, const char *path,
              const char *interface, const char *member, const char *signature, Body body)
{
    pad(w, 8);
    // The padding is still counted from the previous start (the buffer start for the first
    // message), so the second message also begins 8-aligned.
    w.start = w.at;
    put_byte(w, 'l');
    put_byte(w, 1); // METHOD_CALL
    put_byte(w, 0); // flags: a reply is expected
    put_byte(w, 1); // protocol version
    // The body and field-array lengths are not known yet: zeros are written now and patched once
    // the fields and the body are in place.
    const size_t body_length_at = w.at;
    put_u32(w, 0);
    put_u32(w, serial);
    const size_t fields_length_at = w.at;
    put_u32(w, 0);
    // The array length counts from the first field, which put_field pads to 8, not from where the
    // length ends; e.g. the fixed header ends at 16, so there is no padding and fields_start is
    // 16.
    const size_t fields_start = w.at + (8 - (w.at - w.start) % 8) % 8;
    put_field(w, 1, 'o', path);
    put_field(w, 2, 's', interface);
    put_field(w, 3, 's', member);
    put_field(w, 6, 's', destination);
    // An empty signature (the body-less Hello) leaves out the signature field.
    if (signature[0] != 0)
        put_field(w, 8, 'g', signature);
    // Stop before patching: the recorded offsets may lie beyond the bytes actually written.
    if (!w.ok)
        return;
    tg_store_le32(w.out + fields_length_at, static_cast<uint32_t>(w.at - fields_start));
    // The body starts 8-aligned after the fields; that padding counts toward neither length.
    pad(w, 8);
    const size_t body_start = w.at;
    body(w);
    if (w.ok)
        tg_store_le32(w.out + body_length_at, static_cast<uint32_t>(w.at - body_start));
}

} // namespace

size_t tg_notify_clean_text(const char *text, char *out, size_t capacity)
{
    // With no room even for the NUL, nothing is written.
    if (out == nullptr || capacity == 0)
        return 0;
    out[0] = 0;
    if (text == nullptr)
        return 0;
    // The first line, controls out, tabs as blanks, malformed bytes out.
    char line[TG_NOTIFY_TEXT_SIZE * 4];
    size_t n = 0;
    const uint8_t *u = reinterpret_cast<const uint8_t *>(text);
    const size_t length = std::strlen(text);
    // The loop stops 4 bytes early so that any sequence of up to 4 bytes still fits; a longer line
    // is simply cut there.
    for (size_t i = 0; i < length && n + 4 < sizeof line;) {
        if (u[i] == '\n' || u[i] == '\r')
            break;
        uint32_t cp = u[i];
        size_t k = 1;
        if (u[i] >= 0x80) {
            // A sequence the decoder rejects (k of 0) drops only its lead byte, and scanning
            // resumes at the next byte.
            k = tg_text_utf8_sequence(u + i, length - i, &cp);
            if (k == 0) {
                ++i;
                continue;
            }
        }
        if (cp == '\t') {
            line[n++] = ' ';
        } else if (!tg_text_is_control(cp)) {
            // A kept character is copied as its original bytes, not re-encoded.
            std::memcpy(line + n, text + i, k);
            n += k;
        }
        i += k;
    }
    // At most 200 displayed characters, and what the capacity holds.
    size_t at = 0, characters = 0;
    // ends[c] is the byte offset after c displayed characters, for c up to the limit; ends[0]
    // stays 0.
    size_t ends[TG_NOTIFY_CHARACTERS + 1] = {0};
    // Counting runs to one past the limit, so a text of exactly the limit is kept whole, while one
    // more character marks it too long.
    while (at < n && characters <= TG_NOTIFY_CHARACTERS) {
        const tg_text_cluster c = tg_text_next_cluster(line + at, n - at);
        if (c.bytes == 0)
            break;
        at += c.bytes;
        if (characters < TG_NOTIFY_CHARACTERS)
            ends[characters + 1] = at;
        ++characters;
    }
    size_t keep = at;
    bool ellipsis = false;
    if (characters > TG_NOTIFY_CHARACTERS) { // 199 characters and the ellipsis
        // E.g. 250 characters: the loop stops at 201, keep becomes ends[199], and with the
        // ellipsis 200 are shown.
        keep = ends[TG_NOTIFY_CHARACTERS - 1];
        ellipsis = true;
    }
    const size_t tail = ellipsis ? sizeof kEllipsis - 1 : 0;
    if (keep + tail > capacity - 1) { // the capacity cuts further, between characters
        // The walk restarts from the front and keeps each whole character that still leaves room
        // for the ellipsis and the NUL. E.g. capacity 8 with 30 ASCII letters and an ellipsis
        // keeps 4 letters: 4 + 3 = 7 bytes, plus the NUL.
        size_t fit = 0;
        while (fit < keep) {
            const tg_text_cluster c = tg_text_next_cluster(line + fit, keep - fit);
            if (c.bytes == 0 || fit + c.bytes + tail > capacity - 1)
                break;
            fit += c.bytes;
        }
        keep = fit;
        // If not even the ellipsis fits, it is left out rather than cut.
        if (keep + tail > capacity - 1)
            ellipsis = false;
    }
    std::memcpy(out, line, keep);
    if (ellipsis) {
        std::memcpy(out + keep, kEllipsis, sizeof kEllipsis - 1);
        keep += sizeof kEllipsis - 1;
    }
    out[keep] = 0;
    return keep;
}

size_t tg_notify_dbus_messages(const char *summary, const char *body, uint32_t serial,
                               uint8_t *out, size_t capacity)
{
    if (summary == nullptr || body == nullptr || out == nullptr)
        return 0;
    static char shown_summary[TG_NOTIFY_TEXT_SIZE];
    static char shown_body[TG_NOTIFY_TEXT_SIZE];
    (void)tg_notify_clean_text(summary, shown_summary, sizeof shown_summary);
    (void)tg_notify_clean_text(body, shown_body, sizeof shown_body);
    // start and at begin at 0, so the Hello message opens the buffer and the alignment counts from
    // there.
    wire w{out, capacity, 0, 0, true};
    // Hello carries no body, so its signature field is left out.
    put_call(w, serial, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
             "Hello", "", [](wire &) {});
    put_call(w, serial + 1, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
             "org.freedesktop.Notifications", "Notify", "susssasa{sv}i", [&](wire &b) {
                 put_string(b, TG_NOTIFY_APP_NAME);
                 put_u32(b, 0);       // replaces_id
                 put_string(b, "");   // app_icon
                 put_string(b, shown_summary);
                 put_string(b, shown_body);
                 put_u32(b, 0);       // actions: an empty array of strings
                 put_u32(b, 0);       // hints: an empty dictionary ...
                 pad(b, 8);           // ... whose entries would start 8-aligned
                 put_u32(b, 0xFFFFFFFFu); // expire_timeout -1: the server's default
             });
    // An overflow in either message makes the whole result 0; a partly written buffer is never
    // reported.
    return w.ok ? w.at : 0;
}
