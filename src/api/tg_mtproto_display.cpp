/*
 * Prepares received message text for display. tg_apply_entity_markers rewrites a text in place,
 * putting plain marker characters around styled entities. The print functions write a text to a
 * stream in one of two ways: as filtered UTF-8, or, for any other charset, code point by code
 * point through render_latin1. render_latin1 is the single rule for 8-bit output: CR, LF and TAB
 * become a space, code points below 0x100 go through the Latin-1 control filter, and a few
 * punctuation code points get ASCII replacements. The sorted emoticon table supplies short texts,
 * and whatever remains falls back to a placeholder character. The Latin-1 to UTF-8 converters,
 * trim_line and the self test are independent helpers.
 */
#include "tg_mtproto_display.h"

#include "tg_text.h"

#include <cstring>

namespace {

// ---- emoticons ------------------------------------------------------------

struct emoticon {
    uint32_t codepoint;
    const char *text;
};

// Sorted by code point: 112 code points, 39 texts.
constexpr emoticon kEmoticons[] = {
    {0x2190, "<-"}, {0x2192, "->"}, {0x2639, ":("}, {0x263A, ":)"}, {0x2665, "<3"}, {0x2705, "v"},
    {0x270C, "v"}, {0x2713, "v"}, {0x2714, "v"}, {0x2716, "x"}, {0x2728, "*"}, {0x274C, "x"},
    {0x2753, "?"}, {0x2754, "?"}, {0x2755, "!"}, {0x2757, "!"}, {0x2764, "<3"}, {0x2B50, "*"},
    {0x1F31F, "*"}, {0x1F339, "(rose)"}, {0x1F389, "\\o/"}, {0x1F38A, "\\o/"}, {0x1F440, "(eyes)"},
    {0x1F44B, "(wave)"}, {0x1F44C, "(ok)"}, {0x1F44D, "(y)"}, {0x1F44E, "(n)"},
    {0x1F44F, "(clap)"}, {0x1F490, "(rose)"}, {0x1F493, "<3"}, {0x1F494, "</3"}, {0x1F495, "<3"},
    {0x1F496, "<3"}, {0x1F497, "<3"}, {0x1F498, "<3"}, {0x1F499, "<3"}, {0x1F49A, "<3"},
    {0x1F49B, "<3"}, {0x1F49C, "<3"}, {0x1F49D, "<3"}, {0x1F49E, "<3"}, {0x1F49F, "<3"},
    {0x1F4A9, "(poo)"}, {0x1F4AA, "(flex)"}, {0x1F4AF, "(100)"}, {0x1F525, "(fire)"},
    {0x1F5A4, "<3"}, {0x1F600, ":)"}, {0x1F601, ":D"}, {0x1F602, ":'D"}, {0x1F603, ":D"},
    {0x1F604, ":D"}, {0x1F605, ":D"}, {0x1F606, ":D"}, {0x1F607, "O:)"}, {0x1F609, ";)"},
    {0x1F60A, ":)"}, {0x1F60B, ":P"}, {0x1F60C, ":)"}, {0x1F60D, "<3"}, {0x1F60E, "8)"},
    {0x1F60F, ";)"}, {0x1F612, ":/"}, {0x1F613, ":("}, {0x1F614, ":/"}, {0x1F615, ":/"},
    {0x1F617, ":*"}, {0x1F618, ":*"}, {0x1F619, ":*"}, {0x1F61A, ":*"}, {0x1F61B, ":P"},
    {0x1F61C, ":P"}, {0x1F61D, ":P"}, {0x1F61E, ":("}, {0x1F620, ">:("}, {0x1F621, ">:("},
    {0x1F622, ":("}, {0x1F624, ">:("}, {0x1F628, ":O"}, {0x1F629, ":("}, {0x1F62A, ":("},
    {0x1F62B, ":("}, {0x1F62C, ":/"}, {0x1F62D, ":'("}, {0x1F62E, ":O"}, {0x1F62F, ":O"},
    {0x1F631, ":O"}, {0x1F632, ":O"}, {0x1F633, ":O"}, {0x1F634, "(zzz)"}, {0x1F635, ":O"},
    {0x1F641, ":("}, {0x1F642, ":)"}, {0x1F644, ":/"}, {0x1F64B, "\\o/"}, {0x1F64C, "\\o/"},
    {0x1F64F, "(pray)"}, {0x1F90D, "<3"}, {0x1F90E, "<3"}, {0x1F910, ":/"}, {0x1F914, ":/"},
    {0x1F917, "(hug)"}, {0x1F91D, "(shake)"}, {0x1F91E, "v"}, {0x1F923, ":'D"}, {0x1F924, ":P"},
    {0x1F937, "(shrug)"}, {0x1F970, "<3"}, {0x1F971, "(zzz)"}, {0x1F973, "\\o/"}, {0x1F97A, ":("},
    {0x1F9E1, "<3"},
};
static_assert(sizeof kEmoticons / sizeof kEmoticons[0] == 112, "emoticon table size");

// The static_assert below runs this at compile time. It requires each code point to be strictly
// greater than the one before, which the binary search in tg_mtproto_display_emoticon needs; it
// also rules out duplicates.
constexpr bool emoticons_sorted()
{
    for (size_t i = 1; i < sizeof kEmoticons / sizeof kEmoticons[0]; ++i) {
        if (kEmoticons[i - 1].codepoint >= kEmoticons[i].codepoint)
            return false;
    }
    return true;
}
static_assert(emoticons_sorted(), "emoticon table out of order");

// ---- markers ----------------------------------------------------------------

constexpr char marker_of(uint32_t style)
{
    // Styles 1 to 4 map to the markers. Any other style yields NUL, which makes
    // tg_apply_entity_markers skip that entity entirely.
    switch (style) {
    case 1:
        return '*';
    case 2:
        return '_';
    case 3:
        return '`';
    case 4:
        return '~';
    default:
        return '\0';
    }
}

// Bytes of the sequence a lead byte starts (1 for anything else).
constexpr size_t lead_length(unsigned char b)
{
    // A continuation byte, or a byte such as 0xF8 that starts no sequence, falls through to 1, so
    // callers always advance by at least one byte.
    if ((b & 0xE0) == 0xC0)
        return 2;
    if ((b & 0xF0) == 0xE0)
        return 3;
    if ((b & 0xF8) == 0xF0)
        return 4;
    return 1;
}

// Collects the marked text in a fixed buffer. Once one piece fails to fit, full stays set and
// later pieces are dropped even if they are smaller, so the result is always a prefix of the
// complete output, never a text with gaps.
struct marker_output {
    char *data;
    size_t limit; // bytes of text allowed, without the NUL
    size_t length;
    bool full;    // something did not fit: nothing more is added

    void put(const char *bytes, size_t n)
    {
        // length never exceeds limit, so limit - length cannot wrap, and comparing this way avoids
        // overflowing length + n.
        if (full || n > limit - length) {
            full = true;
            return;
        }
        std::memcpy(data + length, bytes, n);
        length += n;
    }
};

// ---- Latin-1 rendering -----------------------------------------------------

enum class rendering { text, nothing, none };

// What a code point becomes on an 8-bit display. `text`/`length` are set for
// rendering::text (pointing into `scratch` or a constant).
rendering render_latin1(uint32_t cp, char *scratch, const char **text, size_t *length)
{
    *length = 1;
    *text = scratch;
    // The result is one of three: text means write *text for *length bytes; nothing means the code
    // point prints nothing; none means there is no rendering and the caller chooses the fallback.
    // scratch needs two bytes because the Latin-1 filter is given room for two.
    if (cp == '\r' || cp == '\n' || cp == '\t') {
        scratch[0] = ' ';
        return rendering::text;
    }
    if (cp < 0x100) {
        // Controls (C0, DEL, C1) become the placeholder of the one filter.
        const char byte = static_cast<char>(cp);
        // The filter gets one byte and room for two, and any result other than exactly one output
        // byte counts as unrenderable. The self test expects 0x9B to come back as
        // TG_TEXT_CONTROL_PLACEHOLDER.
        if (tg_text_filter_latin1(&byte, 1, scratch, 2, nullptr) != 1)
            return rendering::none;
        return rendering::text;
    }
    switch (cp) {
    case 0x201C:
    case 0x201D:
        scratch[0] = '"';
        return rendering::text;
    case 0x2013:
    case 0x2014:
    case 0x2212:
        scratch[0] = '-';
        return rendering::text;
    case 0x02BC:
    case 0x2018:
    case 0x2019:
        scratch[0] = '\'';
        return rendering::text;
    case 0x2026:
        *text = "...";
        *length = 3;
        return rendering::text;
    default:
        break;
    }
    // These ranges are dropped silently rather than shown as a placeholder.
    if ((cp >= 0x200B && cp <= 0x200F) || cp == 0x2060 || cp == 0xFEFF ||
        (cp >= 0xFE00 && cp <= 0xFE0F) || (cp >= 0x1F3FB && cp <= 0x1F3FF))
        return rendering::nothing;
    // Maps 26 consecutive code points onto the letters A to Z: 0x1F1E9 gives 'A' + 3 = 'D'.
    if (cp >= 0x1F1E6 && cp <= 0x1F1FF) {
        scratch[0] = static_cast<char>('A' + (cp - 0x1F1E6));
        return rendering::text;
    }
    // The emoticon lookup comes after the fixed replacements, so those replacements win for any
    // code point they cover. The returned text is a string literal, so scratch is not used.
    if (const char *e = tg_mtproto_display_emoticon(cp)) {
        *text = e;
        *length = std::strlen(e);
        return rendering::text;
    }
    return rendering::none;
}

// Used only for the rendering::none fallback: a code point in one of these blocks prints
// TG_MTPROTO_EMOJI_PLACEHOLDER, and any other unrenderable one prints '?'.
constexpr bool in_symbol_block(uint32_t cp)
{
    return (cp >= 0x1F000 && cp <= 0x1FAFF) || (cp >= 0x2600 && cp <= 0x27BF) ||
           (cp >= 0x2300 && cp <= 0x23FF) || (cp >= 0x2B00 && cp <= 0x2BFF) ||
           (cp >= 0x2190 && cp <= 0x21FF);
}

// ---- UTF-8 console output --------------------------------------------------

// Writes `length` bytes of received UTF-8 through the control filter. Chunks
// end before a lead byte, so no well-formed sequence is cut in two.
void write_filtered_utf8(FILE *stream, const char *text, size_t length)
{
    char out[256];
    while (length > 0) {
        // Chunks are at most 255 bytes, so the filtered output always fits the 256-byte buffer.
        size_t n = length < 255 ? length : 255;
        if (n < length) {
            // Backs the cut over up to three continuation bytes so the next chunk begins at a lead
            // byte, while n - back > 1 keeps at least one byte in the chunk. Example: with 300
            // bytes, where text[255] and text[254] are continuation bytes and text[253] is a lead
            // byte, back becomes 2 and the chunk is 253 bytes.
            size_t back = 0;
            while (back < 3 && n - back > 1 &&
                   (static_cast<unsigned char>(text[n - back]) & 0xC0u) == 0x80u)
                ++back;
            n -= back;
        }
        // Filtered output is never longer than its input, so it all fits.
        size_t written = tg_text_filter_utf8(text, n, out, sizeof out, nullptr);
        std::fwrite(out, 1, written, stream);
        text += n;
        length -= n;
    }
}

// Walks a UTF-8 text in runs between CR, LF and TAB; calls `line_break` for
// each of those three and prints the runs filtered.
template <typename Break>
void print_utf8_runs(FILE *stream, const char *text, Break line_break)
{
    while (*text != '\0') {
        // strcspn also stops at the terminator, so the last run is printed and the loop ends
        // without calling line_break.
        size_t run = std::strcspn(text, "\r\n\t");
        write_filtered_utf8(stream, text, run);
        text += run;
        if (*text != '\0')
            line_break(*text++);
    }
}

} // namespace

void tg_apply_entity_markers(char *text, size_t capacity, const tg_mtproto_entity *entities,
                             unsigned count)
{
    // Null or empty inputs leave the text untouched.
    if (text == nullptr || capacity == 0 || entities == nullptr || count == 0)
        return;
    // The caps match the fixed local arrays: open has one flag per entity, and result holds at
    // most TG_MTPROTO_MESSAGE_TEXT_SIZE bytes.
    if (count > TG_MTPROTO_ENTITY_LIMIT)
        count = TG_MTPROTO_ENTITY_LIMIT;
    if (capacity > TG_MTPROTO_MESSAGE_TEXT_SIZE)
        capacity = TG_MTPROTO_MESSAGE_TEXT_SIZE;
    char result[TG_MTPROTO_MESSAGE_TEXT_SIZE];
    // limit is capacity - 1, so the final NUL always fits in text. Markers that push the output
    // past the limit cut the result short at that point.
    marker_output out{result, capacity - 1, 0, false};
    bool open[TG_MTPROTO_ENTITY_LIMIT] = {};
    // The text may be longer than the capacity only if the caller broke the
    // buffer's contract; the walk stops at the capacity either way.
    size_t text_length = 0;
    while (text_length < capacity && text[text_length] != '\0')
        ++text_length;
    // Entity offsets and lengths count UTF-16 units, so position advances 1 for each sequence of
    // up to three bytes and 2 for a four-byte one.
    uint64_t position = 0; // UTF-16 units
    size_t at = 0;
    while (at < text_length) {
        // Closing runs before opening at each position. An entity opens only when its length is
        // nonzero, and since position only grows, it opens at most once.
        for (unsigned i = 0; i < count; ++i) {
            const tg_mtproto_entity &e = entities[i];
            const char m = marker_of(e.style);
            if (m != '\0' && open[i] &&
                static_cast<uint64_t>(e.offset) + e.length == position) {
                out.put(&m, 1);
                open[i] = false;
            }
        }
        for (unsigned i = 0; i < count; ++i) {
            const tg_mtproto_entity &e = entities[i];
            const char m = marker_of(e.style);
            if (m != '\0' && !open[i] && e.offset == position && e.length != 0) {
                out.put(&m, 1);
                open[i] = true;
            }
        }
        // A sequence cut short by the end of the text is copied as far as it goes but still counts
        // its full UTF-16 width.
        const size_t want = lead_length(static_cast<unsigned char>(text[at]));
        size_t n = 1;
        while (n < want && at + n < text_length)
            ++n;
        out.put(text + at, n);
        at += n;
        position += want == 4 ? 2 : 1;
    }
    // Entities that reach the end of the text, or run past it, are closed here. In the self test,
    // "hello world" has style 1 over 0..5 and style 2 over 0..11: '*' and '_' open at 0, '*'
    // closes at 5, and '_' closes here, giving "*_hello* world_".
    for (unsigned i = 0; i < count; ++i) {
        const char m = marker_of(entities[i].style);
        if (m != '\0' && open[i])
            out.put(&m, 1);
    }
    std::memcpy(text, result, out.length);
    text[out.length] = '\0';
}

uint32_t tg_mtproto_utf8_read_codepoint(const char *text, size_t *position)
{
    if (text == nullptr || position == nullptr)
        return 0;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text) + *position;
    // At the terminator the position does not advance and 0 is returned, which the print loops
    // treat as the end.
    if (p[0] == 0)
        return 0;
    // A well-formed sequence is decoded and consumed whole. A sequence broken by a
    // non-continuation byte or by the terminator yields its lead byte alone and advances one byte,
    // so reading never passes the NUL. Example: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9 and advances
    // 2.
    const size_t n = lead_length(p[0]);
    if (n > 1) {
        uint32_t cp = p[0] & (n == 2 ? 0x1Fu : n == 3 ? 0x0Fu : 0x07u);
        size_t i = 1;
        for (; i < n && p[i] != 0 && (p[i] & 0xC0u) == 0x80u; ++i)
            cp = (cp << 6) | (p[i] & 0x3Fu);
        if (i == n) {
            *position += n;
            return cp;
        }
    }
    *position += 1;
    return p[0];
}

const char *tg_mtproto_display_emoticon(uint32_t codepoint)
{
    // Binary search over the half-open range [lo, hi), relying on the order checked at compile
    // time.
    size_t lo = 0, hi = sizeof kEmoticons / sizeof kEmoticons[0];
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (kEmoticons[mid].codepoint == codepoint)
            return kEmoticons[mid].text;
        if (kEmoticons[mid].codepoint < codepoint)
            lo = mid + 1;
        else
            hi = mid;
    }
    return nullptr;
}

size_t tg_mtproto_display_codepoint_to_latin1(uint32_t codepoint, char *out, size_t capacity)
{
    char scratch[2];
    const char *text = nullptr;
    size_t length = 0;
    // Only rendering::text produces output. Dropped or unrenderable code points, a null out and a
    // rendering longer than capacity all return 0 and write nothing.
    if (out == nullptr || render_latin1(codepoint, scratch, &text, &length) != rendering::text ||
        length > capacity)
        return 0;
    std::memcpy(out, text, length);
    return length;
}

void tg_mtproto_print_display_codepoint(FILE *stream, uint32_t codepoint)
{
    if (stream == nullptr)
        return;
    char scratch[2];
    const char *text = nullptr;
    size_t length = 0;
    switch (render_latin1(codepoint, scratch, &text, &length)) {
    case rendering::text:
        std::fwrite(text, 1, length, stream);
        break;
    case rendering::nothing:
        break;
    case rendering::none:
        std::fputc(in_symbol_block(codepoint) ? TG_MTPROTO_EMOJI_PLACEHOLDER : '?', stream);
        break;
    }
}

void tg_mtproto_print_message_text(FILE *stream, const char *text, unsigned charset,
                                   const char *end_of_line)
{
    if (stream == nullptr || text == nullptr)
        return;
    // A null end_of_line falls back to a single LF.
    const char *eol = end_of_line != nullptr ? end_of_line : "\n";
    // A line feed starts a new line indented by two spaces, a tab becomes one space, and a
    // carriage return is dropped.
    auto line_break = [&](char c) {
        if (c == '\n') {
            std::fputs(eol, stream);
            std::fputs("  ", stream);
        } else if (c == '\t') {
            std::fputc(' ', stream);
        }
        // CR is dropped.
    };
    // Only the UTF-8 charset keeps the original bytes. Every other value goes code point by code
    // point through the 8-bit rendering, where a tab reaches render_latin1 and also becomes one
    // space.
    if (charset == TG_MTPROTO_CHARSET_UTF8) {
        print_utf8_runs(stream, text, line_break);
        return;
    }
    size_t at = 0;
    while (text[at] != '\0') {
        const uint32_t cp = tg_mtproto_utf8_read_codepoint(text, &at);
        if (cp == '\r' || cp == '\n')
            line_break(static_cast<char>(cp));
        else
            tg_mtproto_print_display_codepoint(stream, cp);
    }
}

void tg_mtproto_print_cache_text(FILE *stream, const char *text, unsigned charset)
{
    if (stream == nullptr || text == nullptr)
        return;
    if (charset == TG_MTPROTO_CHARSET_UTF8) {
        // Cache text stays on one line: each CR, LF or TAB becomes a single space, just as
        // render_latin1 does on the other path.
        print_utf8_runs(stream, text, [&](char) { std::fputc(' ', stream); });
        return;
    }
    size_t at = 0;
    while (text[at] != '\0')
        tg_mtproto_print_display_codepoint(stream, tg_mtproto_utf8_read_codepoint(text, &at));
}

int tg_mtproto_latin1_to_utf8_within(const char *latin1, char *out, size_t capacity)
{
    // Without room for the NUL nothing is written. Otherwise out holds at least an empty string on
    // every return.
    if (out == nullptr || capacity == 0)
        return 0;
    out[0] = '\0';
    if (latin1 == nullptr)
        return 0;
    const size_t limit = capacity - 1;
    size_t at = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(latin1); *p != 0; ++p) {
        // Bytes from 0x80 take two bytes: 0xE9 becomes 0xC0 | 3 = 0xC3 followed by 0x80 | 0x29 =
        // 0xA9. The conversion is all or nothing: if room runs out, out is reset to empty and 0 is
        // returned.
        const size_t need = *p < 0x80 ? 1 : 2;
        if (need > limit - at) {
            out[0] = '\0';
            return 0;
        }
        if (need == 1) {
            out[at++] = static_cast<char>(*p);
        } else {
            out[at++] = static_cast<char>(0xC0 | (*p >> 6));
            out[at++] = static_cast<char>(0x80 | (*p & 0x3F));
        }
    }
    out[at] = '\0';
    return 1;
}

int tg_mtproto_latin1_to_utf8(const char *latin1, char *out, size_t capacity)
{
    // The usable capacity is the smaller of the caller's capacity and TG_MTPROTO_LATIN1_UTF8_SIZE,
    // so a larger buffer does not allow a longer result.
    return tg_mtproto_latin1_to_utf8_within(
        latin1, out, capacity < TG_MTPROTO_LATIN1_UTF8_SIZE ? capacity : TG_MTPROTO_LATIN1_UTF8_SIZE);
}

void tg_mtproto_trim_line(char *text)
{
    if (text == nullptr)
        return;
    size_t n = std::strlen(text);
    // Only trailing spaces, tabs, CRs and LFs are removed. Leading whitespace stays.
    while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\t' || text[n - 1] == '\r' ||
                     text[n - 1] == '\n'))
        --n;
    text[n] = '\0';
}

int tg_mtproto_display_self_test()
{
    // Returns 0 when every check passes and 2 at the first failure. It covers entity markers,
    // emoticon and control rendering, code point decoding and Latin-1 conversion.
    char text[TG_MTPROTO_MESSAGE_TEXT_SIZE] = "hello world";
    const tg_mtproto_entity entities[] = {{1, 0, 5}, {2, 0, 11}};
    tg_apply_entity_markers(text, sizeof text, entities, 2);
    if (std::strcmp(text, "*_hello* world_") != 0)
        return 2;
    char out[8];
    if (tg_mtproto_display_codepoint_to_latin1(0x1F44D, out, sizeof out) != 3 ||
        std::memcmp(out, "(y)", 3) != 0)
        return 2;
    if (tg_mtproto_display_codepoint_to_latin1(0x9B, out, sizeof out) != 1 ||
        out[0] != TG_TEXT_CONTROL_PLACEHOLDER)
        return 2;
    size_t at = 0;
    if (tg_mtproto_utf8_read_codepoint("\xf0\x9f\x9a\x80", &at) != 0x1F680 || at != 4)
        return 2;
    char utf8[TG_MTPROTO_LATIN1_UTF8_SIZE];
    if (tg_mtproto_latin1_to_utf8("\xe9", utf8, sizeof utf8) != 1 ||
        std::strcmp(utf8, "\xc3\xa9") != 0)
        return 2;
    return 0;
}
