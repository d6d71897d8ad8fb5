#include "tg_text_width.h"

#include "tg_text.h"
#include "tg_text_width_table.h"

#include <cstring>

namespace {

constexpr uint32_t kZeroWidthJoiner = 0x200D;
constexpr uint32_t kEmojiPresentation = 0xFE0F; // variation selector 16

template <size_t N>
constexpr bool in_table(const tg_text_width_range (&table)[N], uint32_t cp)
{
    size_t lo = 0, hi = N;
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        if (cp < table[mid].first)
            hi = mid;
        else if (cp > table[mid].last)
            lo = mid + 1;
        else
            return true;
    }
    return false;
}

template <size_t N>
constexpr bool sorted_and_disjoint(const tg_text_width_range (&table)[N])
{
    for (size_t i = 0; i < N; ++i) {
        if (table[i].first > table[i].last || (i > 0 && table[i - 1].last >= table[i].first))
            return false;
    }
    return true;
}
static_assert(sorted_and_disjoint(tg_text_width_zero), "zero-width ranges out of order");
static_assert(sorted_and_disjoint(tg_text_width_wide), "wide ranges out of order");

constexpr bool is_regional_indicator(uint32_t cp) { return cp >= 0x1F1E6 && cp <= 0x1F1FF; }
constexpr bool is_emoji_modifier(uint32_t cp) { return cp >= 0x1F3FB && cp <= 0x1F3FF; }

// Blocks and characters that hold the pictographs emoji sequences are made
// of (a superset of the extended pictographic property, without the regional
// indicators and the skin tones).
constexpr tg_text_width_range kPictographic[] = {
    {0x00A9, 0x00A9},   {0x00AE, 0x00AE},   {0x203C, 0x203C},   {0x2049, 0x2049},
    {0x2122, 0x2122},   {0x2139, 0x2139},   {0x2190, 0x21FF},   {0x2300, 0x23FF},
    {0x24C2, 0x24C2},   {0x25A0, 0x25FF},   {0x2600, 0x27BF},   {0x2900, 0x297F},
    {0x2B00, 0x2BFF},   {0x3030, 0x3030},   {0x303D, 0x303D},   {0x3297, 0x3297},
    {0x3299, 0x3299},   {0x1F000, 0x1F1E5}, {0x1F200, 0x1F3FA}, {0x1F400, 0x1FAFF},
    {0x1FC00, 0x1FFFD},
};
static_assert(sorted_and_disjoint(kPictographic), "pictograph ranges out of order");

constexpr bool is_pictographic(uint32_t cp) { return in_table(kPictographic, cp); }

// Characters a variation selector 16 turns into a two-column emoji: the
// pictographs and the keycap bases ('#', '*', digits).
constexpr bool has_emoji_form(uint32_t cp)
{
    return is_pictographic(cp) || cp == '#' || cp == '*' || (cp >= '0' && cp <= '9');
}

// Length of the well-formed, non-control sequence at p, or 0.
size_t printable_sequence(const uint8_t *p, size_t length, uint32_t *cp)
{
    size_t n = tg_text_utf8_sequence(p, length, cp);
    return n != 0 && !tg_text_is_control(*cp) ? n : 0;
}

} // namespace

unsigned tg_text_codepoint_columns(uint32_t codepoint)
{
    if (tg_text_is_control(codepoint) || codepoint > 0x10FFFF ||
        (codepoint >= 0xD800 && codepoint <= 0xDFFF))
        return 1;
    if (codepoint < 0x300)
        return 1;
    if (in_table(tg_text_width_zero, codepoint))
        return 0;
    return in_table(tg_text_width_wide, codepoint) ? 2 : 1;
}

tg_text_cluster tg_text_next_cluster(const char *text, size_t length)
{
    if (text == nullptr || length == 0)
        return {0, 0};
    const uint8_t *p = reinterpret_cast<const uint8_t *>(text);
    uint32_t base = 0;
    size_t at = printable_sequence(p, length, &base);
    if (at == 0) { // a control or a malformed byte: the placeholder, alone
        size_t n = tg_text_utf8_sequence(p, length, nullptr);
        return {n != 0 ? n : 1, 1};
    }
    unsigned columns = tg_text_codepoint_columns(base);
    bool after_joiner = false; // a joiner only joins two pictographs
    bool flag_open = is_regional_indicator(base);
    while (at < length) {
        uint32_t cp = 0;
        size_t n = printable_sequence(p + at, length - at, &cp);
        if (n == 0)
            break;
        if (flag_open && is_regional_indicator(cp)) {
            columns = 2;
            flag_open = false;
        } else if (tg_text_codepoint_columns(cp) == 0 || is_emoji_modifier(cp)) {
            if (cp == kEmojiPresentation && columns == 1 && has_emoji_form(base))
                columns = 2;
            after_joiner = cp == kZeroWidthJoiner && is_pictographic(base);
            flag_open = false;
            at += n;
            continue;
        } else if (!after_joiner || !is_pictographic(cp)) {
            break;
        }
        after_joiner = false;
        at += n;
    }
    return {at, columns};
}

size_t tg_text_display_width(const char *text, size_t length)
{
    size_t columns = 0;
    for (size_t at = 0; text != nullptr && at < length;) {
        tg_text_cluster c = tg_text_next_cluster(text + at, length - at);
        at += c.bytes;
        columns += c.columns;
    }
    return columns;
}

size_t tg_text_display_width_cstr(const char *text)
{
    return text == nullptr ? 0 : tg_text_display_width(text, std::strlen(text));
}

size_t tg_text_fit_columns(const char *text, size_t length, size_t columns, size_t *used_columns)
{
    size_t at = 0, used = 0;
    while (text != nullptr && at < length) {
        tg_text_cluster c = tg_text_next_cluster(text + at, length - at);
        if (used + c.columns > columns)
            break;
        at += c.bytes;
        used += c.columns;
    }
    if (used_columns != nullptr)
        *used_columns = used;
    return at;
}

int tg_text_width_self_test()
{
    struct row {
        const char *text;
        size_t columns;
    };
    static constexpr row rows[] = {
        {"abc", 3},
        {"\xe6\x97\xa5\xe6\x9c\xac", 4},                                    // CJK
        {"e\xcc\x81", 1},                                                   // combining acute
        {"\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa", 2},                            // flag
        {"\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd", 2},                            // skin tone
        {"\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9", 2},                // ZWJ pair
        {"\x1b[2J", 4},                                                     // placeholder + 3
    };
    for (const row &r : rows) {
        if (tg_text_display_width_cstr(r.text) != r.columns)
            return 2;
    }
    size_t used = 0;
    if (tg_text_fit_columns("a\xe6\x97\xa5", 4, 2, &used) != 1 || used != 1)
        return 2;
    return 0;
}
