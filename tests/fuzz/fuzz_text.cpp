// Message text: entity markers, the UTF-8 reader, the console printers and
// the display width over arbitrary bytes. Input: a count byte (entities,
// count % 25), five bytes per entity (style, offset and length as 16-bit
// big-endian values), then the text (cut at 4095 bytes and at its first NUL).
//
// Invariants: the marked text stays NUL-terminated inside its 4096 bytes and
// nothing after them is touched; taking the marker characters out of both,
// the result is a prefix of the input, the whole input when nothing was cut;
// a well-formed input stays well-formed (the markers never split a sequence);
// the reader moves forward to the terminator and agrees with the strict
// decoder on well-formed sequences; no printer lets a control (C0 other than
// the line break it writes, DEL, C1) reach the terminal; a cut by columns
// never splits a well-formed sequence. The desktop notification text is
// well-formed, control-free, one line, at most 200 characters and inside its
// buffer; the session bus's frame reader never claims more than it was given.
#include "fuzz_support.h"

#include "tg_desktop_notify.h"
#include "tg_platform_bus.h"

#include "tg_mtproto_display.h"
#include "tg_text.h"
#include "tg_text_width.h"

#include <cstring>

namespace {

constexpr size_t kTextSize = TG_MTPROTO_MESSAGE_TEXT_SIZE;
constexpr size_t kGuard = 64;

bool is_marker(char c) { return c == '*' || c == '_' || c == '`' || c == '~'; }

bool well_formed(const char *text, size_t length)
{
    const uint8_t *p = reinterpret_cast<const uint8_t *>(text);
    for (size_t i = 0; i < length;) {
        size_t n = tg_text_utf8_sequence(p + i, length - i, nullptr);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

// Without marker characters, `out` must be a prefix of `in`.
bool stripped_prefix(const char *out, const char *in)
{
    size_t j = 0;
    for (size_t i = 0; out[i] != '\0'; ++i) {
        if (is_marker(out[i]))
            continue;
        while (in[j] != '\0' && is_marker(in[j]))
            ++j;
        if (in[j] != out[i])
            return false;
        ++j;
    }
    return true;
}

size_t unmarked_length(const char *text)
{
    size_t n = 0;
    for (; *text != '\0'; ++text)
        n += is_marker(*text) ? 0 : 1;
    return n;
}

void check_printed(const char *printed, size_t length, unsigned charset)
{
    const uint8_t *p = reinterpret_cast<const uint8_t *>(printed);
    for (size_t i = 0; i < length; ++i) {
        const uint8_t b = p[i];
        KW_FUZZ_CHECK(b == '\n' || !(b < 0x20 || b == 0x7F));
        if (charset == TG_MTPROTO_CHARSET_LATIN1)
            KW_FUZZ_CHECK(!(b >= 0x80 && b <= 0x9F));
    }
    if (charset == TG_MTPROTO_CHARSET_UTF8) {
        // Everything printed is well-formed and holds no C1 code point.
        for (size_t i = 0; i < length;) {
            uint32_t cp = 0;
            size_t n = tg_text_utf8_sequence(p + i, length - i, &cp);
            KW_FUZZ_CHECK(n != 0);
            KW_FUZZ_CHECK(!tg_text_is_control(cp) || cp == '\n');
            i += n;
        }
    }
}

void print_and_check(const char *text)
{
    static char printed[1 << 16];
    for (unsigned charset = 0; charset < 2; ++charset) {
        for (int title = 0; title < 2; ++title) {
            FILE *f = fmemopen(printed, sizeof printed, "w");
            KW_FUZZ_CHECK(f != nullptr);
            if (title != 0)
                tg_mtproto_print_cache_text(f, text, charset);
            else
                tg_mtproto_print_message_text(f, text, charset, "\n");
            const long length = std::ftell(f);
            std::fclose(f);
            KW_FUZZ_CHECK(length >= 0 && static_cast<size_t>(length) < sizeof printed);
            check_printed(printed, static_cast<size_t>(length), charset);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kw_fuzz_input in{data, size};
    const unsigned count = in.byte() % (TG_MTPROTO_ENTITY_LIMIT + 1);
    tg_mtproto_entity entities[TG_MTPROTO_ENTITY_LIMIT];
    for (unsigned i = 0; i < count; ++i) {
        entities[i].style = in.byte() % 6;
        entities[i].offset = static_cast<uint32_t>(in.byte()) << 8;
        entities[i].offset |= in.byte();
        entities[i].length = static_cast<uint32_t>(in.byte()) << 8;
        entities[i].length |= in.byte();
    }
    static char original[kTextSize];
    static char text[kTextSize + kGuard];
    size_t length = in.size < kTextSize - 1 ? in.size : kTextSize - 1;
    std::memcpy(original, in.data, length);
    original[length] = '\0';
    length = std::strlen(original);
    std::memcpy(text, original, length + 1);
    std::memset(text + kTextSize, 0x5A, kGuard);

    // UTF-8 reader.
    for (size_t at = 0; at < length;) {
        const size_t before = at;
        const uint32_t cp = tg_mtproto_utf8_read_codepoint(original, &at);
        KW_FUZZ_CHECK(at > before && at <= length && at - before <= 4);
        KW_FUZZ_CHECK(cp < 0x200000);
        uint32_t strict = 0;
        const size_t n = tg_text_utf8_sequence(reinterpret_cast<const uint8_t *>(original) + before,
                                               length - before, &strict);
        if (n != 0)
            KW_FUZZ_CHECK(n == at - before && strict == cp);
    }
    size_t end = length;
    KW_FUZZ_CHECK(tg_mtproto_utf8_read_codepoint(original, &end) == 0 && end == length);

    // Entity markers.
    tg_apply_entity_markers(text, kTextSize, entities, count);
    const size_t marked = kw_fuzz_field_length(text, kTextSize);
    KW_FUZZ_CHECK(marked < kTextSize);
    for (size_t i = 0; i < kGuard; ++i)
        KW_FUZZ_CHECK(text[kTextSize + i] == 0x5A);
    KW_FUZZ_CHECK(stripped_prefix(text, original));
    // With room left for any item, nothing was cut: every character is there.
    if (marked + 4 < kTextSize - 1)
        KW_FUZZ_CHECK(unmarked_length(text) == unmarked_length(original));
    if (well_formed(original, length))
        KW_FUZZ_CHECK(well_formed(text, marked));
    bool any_open = false;
    for (unsigned i = 0; i < count; ++i)
        any_open = any_open || (entities[i].style >= 1 && entities[i].style <= 4 &&
                                entities[i].length != 0);
    if (!any_open)
        KW_FUZZ_CHECK(std::strcmp(text, original) == 0);

    // Printers, on both charsets, of the received and the marked text.
    print_and_check(original);
    print_and_check(text);

    // Cuts by columns.
    const size_t columns = count * 7u;
    size_t used = 0;
    const size_t cut = tg_text_fit_columns(original, length, columns, &used);
    KW_FUZZ_CHECK(cut <= length && used <= columns);
    KW_FUZZ_CHECK(tg_text_display_width(original, cut) == used);
    if (well_formed(original, length))
        KW_FUZZ_CHECK(well_formed(original, cut));

    // The notification text and the bus's frame reader.
    static char shown[TG_NOTIFY_TEXT_SIZE];
    const size_t capacity = 1 + (count * 41u) % sizeof shown;
    const size_t n = tg_notify_clean_text(original, shown, capacity);
    KW_FUZZ_CHECK(n < capacity && shown[n] == '\0' && well_formed(shown, n));
    size_t characters = 0;
    for (size_t at = 0; at < n; ++characters) {
        const tg_text_cluster c = tg_text_next_cluster(shown + at, n - at);
        KW_FUZZ_CHECK(c.bytes > 0);
        at += c.bytes;
    }
    KW_FUZZ_CHECK(characters <= TG_NOTIFY_CHARACTERS);
    for (size_t at = 0; at < n;) {
        uint32_t cp = 0;
        const size_t k = tg_text_utf8_sequence(reinterpret_cast<const uint8_t *>(shown) + at,
                                               n - at, &cp);
        KW_FUZZ_CHECK(k > 0 && !tg_text_is_control(cp));
        at += k;
    }
    size_t frame = 0;
    uint32_t type = 0;
    if (tg_platform_bus_frame(in.data, in.size, &frame, &type) == TG_PLATFORM_BUS_FRAME_OK)
        KW_FUZZ_CHECK(frame >= 16 && frame <= in.size && type >= 1 && type <= 4);
    return 0;
}
