// The notification text (first line, controls out, at most 200 characters)
// and the D-Bus messages that carry it, checked byte by byte where it matters.
#include "tg_bytes.h"
#include "tg_desktop_notify.h"
#include "tg_platform_bus.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Runs tg_notify_clean_text into a local buffer but declares only `capacity` bytes usable. It also
// checks that the returned count equals the length of the NUL-terminated result, so each call
// tests the return value as well as the text.
std::string clean(const char *text, size_t capacity = TG_NOTIFY_TEXT_SIZE)
{
    char out[TG_NOTIFY_TEXT_SIZE];
    const size_t n = tg_notify_clean_text(text, out, capacity);
    EXPECT_EQ(n, std::strlen(out));
    return out;
}

// Appends `unit` `count` times, and a count of zero or less gives an empty string. Repeating a
// multi-byte unit makes inputs whose character count differs from their byte count.
std::string repeat(const char *unit, int count)
{
    std::string s;
    for (int i = 0; i < count; ++i)
        s += unit;
    return s;
}

TEST(NotifyText, Table)
{
    // The ellipsis is a three-byte sequence added when text is cut. A cut result is therefore 199
    // characters plus the ellipsis, which is 200 characters.
    const std::string ellipsis = "\xE2\x80\xA6";
    struct row {
        std::string in;
        std::string out;
    };
    // Only the text before the first CR or LF is kept, and tab becomes a space. ESC, BEL, DEL and
    // two-byte encoded C1 controls vanish while the printable text after them stays, and invalid
    // bytes vanish too. The limit counts characters, not bytes: 300 three-byte characters give 199
    // of them plus the ellipsis, and a letter followed by its combining mark counts as one.
    const row rows[] = {
        {"hello", "hello"},
        {"first line\nsecond line", "first line"},
        {"cr\rends", "cr"},
        {"tab\there", "tab here"},
        {"\x1b[2Jclear\x07 bell\x7f", "[2Jclear bell"},
        {"c1 \xc2\x9b" "31m \xc2\x85", "c1 31m "},
        {"bad \xff\xc3 bytes", "bad  bytes"},
        {"\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 \xe4\xb8\x96\xe7\x95\x8c \xf0\x9f\x98\x80",
         "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 \xe4\xb8\x96\xe7\x95\x8c \xf0\x9f\x98\x80"},
        {repeat("a", 200), repeat("a", 200)},
        {repeat("a", 201), repeat("a", 199) + ellipsis},
        {repeat("\xe4\xb8\x96", 300), repeat("\xe4\xb8\x96", 199) + ellipsis},
        {repeat("e\xcc\x81", 250), repeat("e\xcc\x81", 199) + ellipsis}, // marks stay with letters
        {"", ""},
    };
    for (const row &r : rows)
        EXPECT_EQ(clean(r.in.c_str()), r.out) << r.in;
    // A null input yields an empty string.
    EXPECT_EQ(clean(nullptr), "");
    // A small buffer cuts between characters, and keeps the ellipsis only whole.
    EXPECT_EQ(clean("\xe4\xb8\x96\xe4\xb8\x96", 6), "\xe4\xb8\x96");
    // Capacity 8 leaves seven bytes: four 'b' plus the three-byte ellipsis.
    EXPECT_EQ(clean(repeat("b", 300).c_str(), 8), "bbbb" + ellipsis);
    // A one-byte buffer holds only the terminator, so the call returns 0 and overwrites the 'x'
    // with NUL.
    char one[1] = {'x'};
    EXPECT_EQ(tg_notify_clean_text("abc", one, 1), 0u);
    EXPECT_EQ(one[0], 0);
}

uint32_t le32(const uint8_t *p) { return tg_load_le32(p); }

// The string argument that starts at `at` (aligned to 4): its text.
std::string string_at(const uint8_t *p, size_t *at)
{
    *at = (*at + 3) & ~size_t{3};
    // A wire string is a 4-byte length followed by that many bytes and a NUL that the length does
    // not count.
    const uint32_t n = le32(p + *at);
    std::string s(reinterpret_cast<const char *>(p + *at + 4), n);
    EXPECT_EQ(p[*at + 4 + n], 0);
    *at += 4 + n + 1;
    return s;
}

// One call writes two messages back to back, a Hello and then a Notify, with serials starting from
// the number passed (7 here). The sender and text are cleaned first, so "Ann\x1b" loses its ESC
// and the text keeps only its first line.
TEST(NotifyWire, HelloThenNotify)
{
    uint8_t wire[TG_NOTIFY_WIRE_SIZE];
    const size_t n = tg_notify_dbus_messages("Ann\x1b", "Hi \xe4\xb8\x96\nsecond", 7, wire,
                                             sizeof wire);
    ASSERT_GT(n, 0u);
    size_t hello = 0, notify = 0;
    uint32_t type = 0;
    // The frame reader reports each message's total length and its type. Type 1 is a method call.
    ASSERT_EQ(tg_platform_bus_frame(wire, n, &hello, &type), TG_PLATFORM_BUS_FRAME_OK);
    EXPECT_EQ(type, 1u);
    // A Hello length that is a multiple of 8 puts the Notify message on an 8-byte boundary.
    EXPECT_EQ(hello % 8, 0u);
    ASSERT_EQ(tg_platform_bus_frame(wire + hello, n - hello, &notify, &type),
              TG_PLATFORM_BUS_FRAME_OK);
    EXPECT_EQ(type, 1u);
    // Together the two frames cover the written bytes exactly, with nothing left over.
    EXPECT_EQ(hello + notify, n);
    // fixed headers: little-endian, method call, version 1, serials 7 and 8
    EXPECT_EQ(wire[0], 'l');
    EXPECT_EQ(wire[3], 1);
    // In the fixed header, offset 4 holds the body length, offset 8 the serial and offset 12 the
    // length of the header field array.
    EXPECT_EQ(le32(wire + 4), 0u); // Hello has no body
    EXPECT_EQ(le32(wire + 8), 7u);
    const uint8_t *m = wire + hello;
    EXPECT_EQ(le32(m + 8), 8u);
    // The search only checks that the path, interface, member and signature appear somewhere in
    // the field array, not their field codes or their order.
    const uint32_t fields = le32(m + 12);
    const std::string header(reinterpret_cast<const char *>(m + 16), fields);
    for (const char *part : {"/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                             "Notify", "susssasa{sv}i"})
        EXPECT_NE(header.find(part), std::string::npos) << part;
    // The body starts after the field array, rounded up to 8. For example, 150 bytes of fields
    // give 16 + 152 = 168.
    size_t at = 16 + ((fields + 7) & ~7u);
    const size_t body_start = at;
    EXPECT_EQ(le32(m + 4), notify - body_start);
    EXPECT_EQ(string_at(m, &at), "Kettlewire");
    // The uint32 replaces_id is aligned to 4.
    at = (at + 3) & ~size_t{3};
    EXPECT_EQ(le32(m + at), 0u); // replaces_id
    at += 4;
    // The app icon is empty, the summary is the cleaned sender, and the body is the cleaned first
    // line.
    EXPECT_EQ(string_at(m, &at), "");
    EXPECT_EQ(string_at(m, &at), "Ann");
    EXPECT_EQ(string_at(m, &at), "Hi \xe4\xb8\x96");
    at = (at + 3) & ~size_t{3};
    EXPECT_EQ(le32(m + at), 0u); // no actions
    at += 4;
    // The hints array is followed by padding to 8 even when it is empty, because dict entries
    // align to 8. The int32 timeout therefore starts at the next 8-byte boundary after the 4-byte
    // length.
    EXPECT_EQ(le32(m + at), 0u); // no hints
    at = (at + 4 + 7) & ~size_t{7};
    EXPECT_EQ(le32(m + at), 0xFFFFFFFFu); // expire_timeout -1
    // The timeout is the last argument, so the message ends right after it.
    EXPECT_EQ(at + 4, notify);
    // too small a buffer, null arguments
    EXPECT_EQ(tg_notify_dbus_messages("a", "b", 1, wire, 100), 0u);
    EXPECT_EQ(tg_notify_dbus_messages(nullptr, "b", 1, wire, sizeof wire), 0u);
}

// Each header byte set here is a hand-built fixed header in the wire format.
TEST(NotifyWire, FrameReaderTable)
{
    // The header is little-endian, type 2, flags 1 and version 1, with a body length of 4, serial
    // 9 and 5 bytes of header fields.
    uint8_t m[40] = {'l', 2, 1, 1, 4, 0, 0, 0, 9, 0, 0, 0, 5, 0, 0, 0};
    size_t length = 0;
    uint32_t type = 0;
    // 16 + 8 (5 rounded up) + 4
    EXPECT_EQ(tg_platform_bus_frame(m, 28, &length, &type), TG_PLATFORM_BUS_FRAME_OK);
    EXPECT_EQ(length, 28u);
    EXPECT_EQ(type, 2u);
    // One byte short of the declared total asks for more input rather than failing.
    EXPECT_EQ(tg_platform_bus_frame(m, 27, &length, &type), TG_PLATFORM_BUS_FRAME_MORE);
    // Fewer than 16 bytes cannot hold the fixed header at all.
    EXPECT_EQ(tg_platform_bus_frame(m, 15, &length, &type), TG_PLATFORM_BUS_FRAME_MORE);
    // In big-endian order this declares a body of 4 and fields of 8, which totals 16 + 8 + 4 = 28.
    // Only 16 bytes are present.
    uint8_t big[16] = {'B', 3, 0, 1, 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0, 8};
    EXPECT_EQ(tg_platform_bus_frame(big, 16, &length, &type), TG_PLATFORM_BUS_FRAME_MORE);
    // A body of 8 and fields of 8 give 16 + 8 + 8 = 32, which is exactly the bytes supplied.
    uint8_t big_whole[32] = {'B', 3, 0, 1, 0, 0, 0, 8, 0, 0, 0, 1, 0, 0, 0, 8};
    EXPECT_EQ(tg_platform_bus_frame(big_whole, 32, &length, &type), TG_PLATFORM_BUS_FRAME_OK);
    EXPECT_EQ(length, 32u);
    EXPECT_EQ(type, 3u);
    // A first byte that is neither 'l' nor 'B' is rejected.
    uint8_t bad[16] = {'x', 1, 0, 1};
    EXPECT_EQ(tg_platform_bus_frame(bad, 16, &length, &type), TG_PLATFORM_BUS_FRAME_INVALID);
    // A body length of 0x10000000 is rejected outright instead of waiting for more bytes.
    uint8_t huge[16] = {'l', 1, 0, 1, 0, 0, 0, 0x10};
    EXPECT_EQ(tg_platform_bus_frame(huge, 16, &length, &type), TG_PLATFORM_BUS_FRAME_INVALID);
    // Any protocol version other than 1 is rejected.
    uint8_t version[16] = {'l', 1, 0, 2};
    EXPECT_EQ(tg_platform_bus_frame(version, 16, &length, &type), TG_PLATFORM_BUS_FRAME_INVALID);
    // Null input with zero length asks for more data.
    EXPECT_EQ(tg_platform_bus_frame(nullptr, 0, &length, &type), TG_PLATFORM_BUS_FRAME_MORE);
}

} // namespace
