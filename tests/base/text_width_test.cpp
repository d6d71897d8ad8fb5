/*
 * Checks terminal column widths of UTF-8 text and the cut that fits text into a column budget.
 * Labelled rows of real text fix the total width, and each row is also fitted into exactly that
 * many columns, so the width walk and the fitting walk must agree. Further tests fix single code
 * point widths, cuts that keep clusters whole, cuts that never land inside a byte sequence, and
 * null or empty input.
 */
#include "tg_text.h"
#include "tg_text_width.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// One sample: a label printed on failure, the UTF-8 bytes, and the columns a terminal should give
// them.
struct width_row {
    const char *what;
    std::string text;
    size_t columns;
};

// Real text as people send it.
const width_row kRows[] = {
    {"ascii", "hello, world", 12},
    {"latin accents precomposed", "caf\xc3\xa9 na\xc3\xafve", 10},
    {"combining acute", "cafe\xcc\x81", 4},
    {"decomposed Angstrom", "A\xcc\x8angstro\xcc\x88m", 8},
    {"stacked combining marks", "Z\xcd\x91\xcd\x8a\xcd\x92o", 2},
    {"chinese", "\xe4\xb8\xad\xe6\x96\x87\xe6\xb6\x88\xe6\x81\xaf", 8},
    {"japanese with ascii", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e ok", 9},
    {"hangul syllables", "\xed\x95\x9c\xea\xb5\xad\xec\x96\xb4", 6},
    {"hangul conjoining jamo", "\xe1\x84\x92\xe1\x85\xa1\xe1\x86\xab", 2},
    {"fullwidth latin", "\xef\xbc\xa1\xef\xbc\xa2", 4},
    {"halfwidth katakana", "\xef\xbd\xb6\xef\xbe\x85", 2},
    {"emoji", "ok \xf0\x9f\x98\x80", 5},
    {"rocket and cjk ext B", "\xf0\x9f\x9a\x80\xf0\xa0\x80\x80", 4},
    {"flag DE", "\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa", 2},
    {"two flags", "\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa\xf0\x9f\x87\xab\xf0\x9f\x87\xb7", 4},
    {"lone regional indicator", "\xf0\x9f\x87\xa9", 1},
    {"three regional indicators", "\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa\xf0\x9f\x87\xab", 3},
    {"thumbs up, medium skin", "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd", 2},
    {"waving hand, dark skin", "\xf0\x9f\x91\x8b\xf0\x9f\x8f\xbf!", 3},
    {"family of four (ZWJ)",
     "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7\xe2\x80\x8d\xf0\x9f\x91\xa6",
     2},
    {"rainbow flag (VS16 + ZWJ)", "\xf0\x9f\x8f\xb3\xef\xb8\x8f\xe2\x80\x8d\xf0\x9f\x8c\x88", 2},
    {"transgender flag (narrow pictograph joined)",
     "\xf0\x9f\x8f\xb3\xef\xb8\x8f\xe2\x80\x8d\xe2\x9a\xa7\xef\xb8\x8f", 2},
    {"joiner between letters joins nothing", "a\xe2\x80\x8d" "b", 2},
    {"woman technologist, skin tone",
     "\xf0\x9f\x91\xa9\xf0\x9f\x8f\xbd\xe2\x80\x8d\xf0\x9f\x92\xbb", 2},
    {"heart with VS16", "\xe2\x9d\xa4\xef\xb8\x8f", 2},
    {"heart without selector", "\xe2\x9d\xa4", 1},
    {"text presentation selector", "\xe2\x9d\xa4\xef\xb8\x8e", 1},
    {"keycap one", "1\xef\xb8\x8f\xe2\x83\xa3", 2},
    {"zero-width space and joiner alone", "a\xe2\x80\x8b\xe2\x80\x8d" "b", 2},
    {"leading combining mark", "\xcc\x81" "a", 1},
    {"controls show as placeholder", "\x1b[2J\x07", 5},
    {"C1 and malformed bytes", "\xc2\x9b\x9b\xe4\xb8", 4},
    {"joiner before a control", "\xf0\x9f\x91\xa8\xe2\x80\x8d\n", 3},
};

TEST(TextWidth, ColumnsOfRealText)
{
    for (const width_row &r : kRows) {
        EXPECT_EQ(tg_text_display_width(r.text.data(), r.text.size()), r.columns) << r.what;
        // Whole-text fit and the cluster walk agree with the total.
        size_t used = 99;
        EXPECT_EQ(tg_text_fit_columns(r.text.data(), r.text.size(), r.columns, &used),
                  r.text.size())
            << r.what;
        EXPECT_EQ(used, r.columns) << r.what;
    }
}

TEST(TextWidth, CodepointColumns)
{
    struct row {
        uint32_t cp;
        unsigned columns;
    };
    // Results fall into three groups, 0, 1 and 2; the 1 group includes the controls 0x1B and 0x9B,
    // the surrogate 0xD800 and 0x110000, which lies above the Unicode range, so values that are
    // not printable characters still take one column.
    const row rows[] = {
        {'A', 1},      {0x1B, 1},     {0x9B, 1},     {0xE9, 1},      {0x301, 0},
        {0x200B, 0},   {0x200D, 0},   {0xFE0F, 0},   {0xFEFF, 0},    {0xE0100, 0},
        {0x4E2D, 2},   {0xAC00, 2},   {0xFF21, 2},   {0x1F600, 2},   {0x1F3FD, 2},
        {0x3000, 2},   {0x2764, 1},   {0x00AD, 1},   {0xD800, 1},    {0x110000, 1},
    };
    for (const row &r : rows)
        EXPECT_EQ(tg_text_codepoint_columns(r.cp), r.columns) << std::hex << r.cp;
}

TEST(TextWidth, CutsFallBetweenWholeCharacters)
{
    struct row {
        std::string text;
        size_t columns;
        std::string kept;
        size_t used;
    };
    const std::string family =
        "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7";
    // The fit keeps whole clusters only: "ab" plus a two-column character in 3 columns keeps "ab"
    // and reports 2; four regional indicators make two flags, so 3 columns keep one flag and use
    // 2; the joined family needs 2 columns, so a budget of 1 keeps nothing.
    const row rows[] = {
        {"ab\xe4\xb8\xad", 3, "ab", 2},                     // a wide character does not half fit
        {"ab\xe4\xb8\xad", 4, "ab\xe4\xb8\xad", 4},
        {"cafe\xcc\x81!", 4, "cafe\xcc\x81", 4},          // the accent stays with its letter
        {"\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd" "x", 2, "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd", 2},
        {family + "x", 1, "", 0},
        {family + "x", 2, family, 2},
        {"\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa\xf0\x9f\x87\xab\xf0\x9f\x87\xb7", 3,
         "\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa", 2},            // never half a flag
        {"abc", 0, "", 0},
    };
    for (const row &r : rows) {
        size_t used = 99;
        size_t n = tg_text_fit_columns(r.text.data(), r.text.size(), r.columns, &used);
        EXPECT_EQ(r.text.substr(0, n), r.kept) << r.text << " in " << r.columns;
        EXPECT_EQ(used, r.used) << r.text;
    }
}

TEST(TextWidth, NoCutEndsInsideASequence)
{
    // Every whole-sequence prefix of a mixed text, every column budget.
    const std::string text = "a\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80\xcc\x81\xe2\x80\x8d\xf0\x9f\x91\xa9z";
    for (size_t length = 0; length <= text.size(); ++length) {
        // Lengths that would end inside a sequence are skipped, so each input handed to the fit is
        // itself whole.
        if (length < text.size() && (static_cast<unsigned char>(text[length]) & 0xC0u) == 0x80u)
            continue;
        for (size_t columns = 0; columns < 12; ++columns) {
            size_t n = tg_text_fit_columns(text.data(), length, columns, nullptr);
            ASSERT_LE(n, length);
            if (n < text.size()) {
                const unsigned char next = static_cast<unsigned char>(text[n]);
                // A continuation byte has its top two bits set to 10, so this fails when the cut
                // falls in the middle of a sequence.
                EXPECT_NE(next & 0xC0u, 0x80u) << "cut at " << n << " of " << length;
            }
        }
    }
}

TEST(TextWidth, NullAndEmpty)
{
    // A null pointer with a nonzero length counts as empty, and the built-in self test reports
    // success as 0.
    EXPECT_EQ(tg_text_display_width(nullptr, 5), 0u);
    EXPECT_EQ(tg_text_display_width_cstr(nullptr), 0u);
    EXPECT_EQ(tg_text_display_width_cstr(""), 0u);
    const tg_text_cluster c = tg_text_next_cluster("", 0);
    EXPECT_EQ(c.bytes, 0u);
    EXPECT_EQ(tg_text_fit_columns(nullptr, 3, 3, nullptr), 0u);
    EXPECT_EQ(tg_text_width_self_test(), 0);
}

} // namespace
