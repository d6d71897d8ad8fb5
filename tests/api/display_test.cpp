/*
 * These tests cover the message display layer. They check the style markers inserted for entities,
 * the UTF-8 reader, the mapping of single code points to Latin-1 and console forms, the body and
 * title printers, Latin-1 to UTF-8 conversion and trailing-whitespace trimming. Most tests are
 * tables of rows, each checked against the library. Printer output is collected through
 * kw_capture, which hands a callback a FILE* and returns what was written. The display rows also
 * feed the printer tests: a code point's console form there is what appears inside printed text.
 */
#include "tg_mtproto_display.h"
#include "tg_text.h"

#include "support/kw_capture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The callback receives the FILE* to print to, and everything written to it comes back as the
// string.
template <typename Print>
std::string capture(Print print)
{
    return kw_capture(print);
}

// tg_apply_entity_markers edits the buffer in place, using only `capacity` bytes. The buffer is
// wider than any capacity passed and prefilled with 'Z', and the result is read up to the
// terminator the function leaves.
std::string marked(const std::string &text, const std::vector<tg_mtproto_entity> &entities,
                   size_t capacity = TG_MTPROTO_MESSAGE_TEXT_SIZE)
{
    std::vector<char> buffer(TG_MTPROTO_MESSAGE_TEXT_SIZE + 16, 'Z');
    std::memcpy(buffer.data(), text.c_str(), text.size() + 1);
    tg_apply_entity_markers(buffer.data(), capacity, entities.data(),
                            static_cast<unsigned>(entities.size()));
    return std::string(buffer.data());
}

// The returned count gives the length, so the result does not depend on a terminator. `capacity`
// may be smaller than the array to test partial fits.
std::string latin1_of(uint32_t cp, size_t capacity = 16)
{
    char out[16];
    size_t n = tg_mtproto_display_codepoint_to_latin1(cp, out, capacity);
    return std::string(out, n);
}

std::string console_of(uint32_t cp)
{
    return capture([&](FILE *f) { tg_mtproto_print_display_codepoint(f, cp); });
}

// These are the single bytes substituted for a control character and for a symbol with no text
// rendering. The rows compare against them without depending on their values.
const std::string kPlaceholder(1, TG_TEXT_CONTROL_PLACEHOLDER);
const std::string kEmojiPlaceholder(1, static_cast<char>(TG_MTPROTO_EMOJI_PLACEHOLDER));

// Entities are given as style, offset and length, with the offset and length in UTF-16 units.
// Styles 1 to 4 produce '*', '_', '`' and '~'. For bold 0–5 plus italic 0–11, both open at 0 as
// "*_", bold closes at 5 and italic closes at 11. Styles still open at the end close in entity
// order, not nested. Each four-byte character counts two units, so offset 4 after two of them
// lands on 'a'.
TEST(EntityMarkers, OrderAtOnePositionAndAtTheEnd)
{
    struct row {
        const char *what;
        std::string text;
        std::vector<tg_mtproto_entity> entities;
        std::string expected;
    };
    const std::string rocket = "\xf0\x9f\x9a\x80";
    const row rows[] = {
        {"bold first word", "hello world", {{1, 0, 5}}, "*hello* world"},
        {"bold then italic over all: closers before openers, openers in entity order",
         "hello world", {{1, 0, 5}, {2, 0, 11}}, "*_hello* world_"},
        {"italic over all then bold", "hello world", {{2, 0, 11}, {1, 0, 5}}, "_*hello* world_"},
        {"one ends where the next starts", "abcd", {{1, 0, 2}, {4, 2, 2}}, "*ab*~cd~"},
        {"still open at the end close in entity order", "abc", {{3, 1, 50}, {1, 0, 3}},
         "*a`bc`*"},
        {"length 0 never opens", "abc", {{1, 1, 0}}, "abc"},
        {"unknown styles contribute nothing", "abc", {{0, 0, 2}, {5, 1, 1}, {2, 1, 1}}, "a_b_c"},
        {"offset beyond the text never opens", "abc", {{1, 9, 2}}, "abc"},
        {"non-BMP emoji count two units", rocket + rocket + "ab", {{1, 4, 2}},
         rocket + rocket + "*ab*"},
        {"entity over one emoji", "x" + rocket + "y", {{2, 1, 2}}, "x_" + rocket + "_y"},
        {"BMP characters count one unit", "\xc3\xa9\xe4\xb8\xad" "ab", {{1, 2, 1}},
         "\xc3\xa9\xe4\xb8\xad*a*b"},
        {"empty text gets nothing", "", {{1, 0, 0}, {1, 0, 3}}, ""},
    };
    for (const row &r : rows)
        EXPECT_EQ(marked(r.text, r.entities), r.expected) << r.what;
}

// All 30 entities cover the first character, but only the first 24 are applied. The bold one at
// index 24 therefore adds nothing: 24 openers come before 'a' and 24 closers after it.
TEST(EntityMarkers, AtMostTwentyFourEntities)
{
    std::vector<tg_mtproto_entity> entities(30, tg_mtproto_entity{4, 0, 1});
    entities[24] = {1, 0, 1}; // the 25th is ignored
    EXPECT_EQ(marked("ab", entities), std::string(24, '~') + "a" + std::string(24, '~') + "b");
}

// The two markers add two bytes, so 4092 ASCII bytes become 4094. The trailing three-byte sequence
// no longer fits and is dropped whole rather than cut.
TEST(EntityMarkers, OutputCappedWithoutSplittingASequence)
{
    // 4094 bytes of text: a 3-byte character at the end cannot follow the
    // opening marker and the 4092 ASCII bytes before it.
    std::string text(4092, 'a');
    text += "\xe4\xb8\xad";
    ASSERT_EQ(text.size(), 4095u);
    std::string out = marked(text, {{1, 0, 1}});
    EXPECT_EQ(out, "*a*" + std::string(4091, 'a'));
    // A smaller buffer caps at its own size.
    EXPECT_EQ(marked("abcdef", {{1, 0, 6}}, 5), "*abc");
    EXPECT_EQ(marked("abc", {{1, 0, 3}}, 6), "*abc*");
}

// The reader returns the code point and advances *at past it. Overlong forms are decoded rather
// than refused, so 0xC0 0x9B yields 0x1B and filtering has to happen after decoding. A bad or
// cut-short sequence yields its lead byte with an advance of 1. At the NUL it returns 0 without
// advancing.
TEST(Utf8Reader, SequencesAndSingleBytes)
{
    struct row {
        std::string text;
        uint32_t codepoint;
        size_t advance;
    };
    const row rows[] = {
        {"A", 'A', 1},
        {"\xc3\xa9", 0xE9, 2},
        {"\xe4\xb8\xad", 0x4E2D, 3},
        {"\xf0\x9f\x91\x8d", 0x1F44D, 4},
        {"\xc0\x9b", 0x1B, 2},        // overlong forms are read as they are
        {"\x9b" "x", 0x9B, 1},         // stray continuation byte
        {"\xe4\xb8" "x", 0xE4, 1},     // broken sequence
        {"\xe4\xb8", 0xE4, 1},         // truncated by the NUL
        {"\xf8\x88\x80\x80\x80", 0xF8, 1},
        {"\xff", 0xFF, 1},
        {"", 0, 0},                    // the NUL is not passed
    };
    for (const row &r : rows) {
        size_t at = 0;
        EXPECT_EQ(tg_mtproto_utf8_read_codepoint(r.text.c_str(), &at), r.codepoint) << r.text;
        EXPECT_EQ(at, r.advance) << r.text;
    }
    size_t at = 0;
    // A null text or a null position returns 0.
    EXPECT_EQ(tg_mtproto_utf8_read_codepoint(nullptr, &at), 0u);
    EXPECT_EQ(tg_mtproto_utf8_read_codepoint("a", nullptr), 0u);
}

TEST(DisplayTable, Latin1AndConsoleForms)
{
    struct row {
        uint32_t cp;
        std::string latin1;  // tg_mtproto_display_codepoint_to_latin1
        std::string console; // tg_mtproto_print_display_codepoint
    };
    // Where no rendering exists, the Latin-1 form writes nothing. The console form writes the
    // emoji placeholder in the symbol blocks listed and '?' for everything else, including
    // surrogates and values above 0x10FFFF.
    const row rows[] = {
        {'\r', " ", " "},   {'\n', " ", " "},   {'\t', " ", " "},
        {'A', "A", "A"},    {0xE9, "\xe9", "\xe9"},   {0xA0, "\xa0", "\xa0"},
        // Controls show as the filter's placeholder, C1 included.
        {0x1B, kPlaceholder, kPlaceholder},   {0x07, kPlaceholder, kPlaceholder},
        {0x00, kPlaceholder, kPlaceholder},   {0x7F, kPlaceholder, kPlaceholder},
        {0x80, kPlaceholder, kPlaceholder},   {0x9B, kPlaceholder, kPlaceholder},
        {0x9F, kPlaceholder, kPlaceholder},
        {0x201C, "\"", "\""}, {0x201D, "\"", "\""},
        {0x2013, "-", "-"},   {0x2014, "-", "-"},   {0x2212, "-", "-"},
        {0x02BC, "'", "'"},   {0x2018, "'", "'"},   {0x2019, "'", "'"},
        {0x2026, "...", "..."},
        {0x200B, "", ""},     {0x200D, "", ""},     {0x200F, "", ""},   {0x2060, "", ""},
        {0xFEFF, "", ""},     {0xFE00, "", ""},     {0xFE0F, "", ""},
        {0x1F3FB, "", ""},    {0x1F3FF, "", ""},
        {0x1F1E6, "A", "A"},  {0x1F1FF, "Z", "Z"},
        {0x1F44D, "(y)", "(y)"},   {0x2764, "<3", "<3"},   {0x1F602, ":'D", ":'D"},
        {0x1F389, "\\o/", "\\o/"}, {0x2190, "<-", "<-"},   {0x1F937, "(shrug)", "(shrug)"},
        // No rendering: the emoji placeholder in symbol blocks, "?" elsewhere.
        {0x1F680, "", kEmojiPlaceholder},   {0x2600, "", kEmojiPlaceholder},
        {0x2300, "", kEmojiPlaceholder},    {0x2B55, "", kEmojiPlaceholder},
        {0x21FF, "", kEmojiPlaceholder},    {0x1FAFF, "", kEmojiPlaceholder},
        {0x4E2D, "", "?"},    {0x0100, "", "?"},    {0x1FB00, "", "?"},   {0x2200, "", "?"},
        {0xD800, "", "?"},    {0x110000, "", "?"},
    };
    // Every row goes through both functions. std::hex makes a failure print the code point in hex.
    for (const row &r : rows) {
        EXPECT_EQ(latin1_of(r.cp), r.latin1) << std::hex << r.cp;
        EXPECT_EQ(console_of(r.cp), r.console) << std::hex << r.cp;
    }
}

TEST(DisplayTable, RenderingsFitWholeOrNotAtAll)
{
    // The three-byte "..." writes nothing at capacity 2 and everything at capacity 3, so no room
    // is kept for a terminator. The seven-byte "(shrug)" behaves the same way at 6 and 7.
    EXPECT_EQ(latin1_of(0x2026, 2), "");
    EXPECT_EQ(latin1_of(0x2026, 3), "...");
    EXPECT_EQ(latin1_of(0x1F937, 6), "");
    EXPECT_EQ(latin1_of(0x1F937, 7), "(shrug)");
    // Zero capacity or a null output buffer writes nothing and returns 0.
    EXPECT_EQ(latin1_of('A', 0), "");
    EXPECT_EQ(tg_mtproto_display_codepoint_to_latin1('A', nullptr, 4), 0u);
}

TEST(DisplayTable, EmoticonTable)
{
    // Every emoticon code point of the table, by text.
    struct row {
        const char *text;
        std::vector<uint32_t> cps;
    };
    const row rows[] = {
        {"<-", {0x2190}},
        {"->", {0x2192}},
        {":(", {0x2639, 0x1F613, 0x1F61E, 0x1F622, 0x1F629, 0x1F62A, 0x1F62B, 0x1F641, 0x1F97A}},
        {":)", {0x263A, 0x1F600, 0x1F60A, 0x1F60C, 0x1F642}},
        {"<3", {0x2665, 0x2764, 0x1F493, 0x1F495, 0x1F496, 0x1F497, 0x1F498, 0x1F499, 0x1F49A,
                0x1F49B, 0x1F49C, 0x1F49D, 0x1F49E, 0x1F49F, 0x1F5A4, 0x1F60D, 0x1F90D, 0x1F90E,
                0x1F970, 0x1F9E1}},
        {"v", {0x2705, 0x270C, 0x2713, 0x2714, 0x1F91E}},
        {"x", {0x2716, 0x274C}},
        {"*", {0x2728, 0x2B50, 0x1F31F}},
        {"?", {0x2753, 0x2754}},
        {"!", {0x2755, 0x2757}},
        {"(rose)", {0x1F339, 0x1F490}},
        {"\\o/", {0x1F389, 0x1F38A, 0x1F64B, 0x1F64C, 0x1F973}},
        {"(eyes)", {0x1F440}},
        {"(wave)", {0x1F44B}},
        {"(ok)", {0x1F44C}},
        {"(y)", {0x1F44D}},
        {"(n)", {0x1F44E}},
        {"(clap)", {0x1F44F}},
        {"</3", {0x1F494}},
        {"(poo)", {0x1F4A9}},
        {"(flex)", {0x1F4AA}},
        {"(100)", {0x1F4AF}},
        {"(fire)", {0x1F525}},
        {":D", {0x1F601, 0x1F603, 0x1F604, 0x1F605, 0x1F606}},
        {":'D", {0x1F602, 0x1F923}},
        {"O:)", {0x1F607}},
        {";)", {0x1F609, 0x1F60F}},
        {":P", {0x1F60B, 0x1F61B, 0x1F61C, 0x1F61D, 0x1F924}},
        {"8)", {0x1F60E}},
        {":/", {0x1F612, 0x1F614, 0x1F615, 0x1F62C, 0x1F644, 0x1F910, 0x1F914}},
        {":*", {0x1F617, 0x1F618, 0x1F619, 0x1F61A}},
        {">:(", {0x1F620, 0x1F621, 0x1F624}},
        {":O", {0x1F628, 0x1F62E, 0x1F62F, 0x1F631, 0x1F632, 0x1F633, 0x1F635}},
        {":'(", {0x1F62D}},
        {"(zzz)", {0x1F634, 0x1F971}},
        {"(pray)", {0x1F64F}},
        {"(hug)", {0x1F917}},
        {"(shake)", {0x1F91D}},
        {"(shrug)", {0x1F937}},
    };
    // Every code point checked in the table is collected here, so the scan below can skip it.
    std::vector<uint32_t> listed;
    for (const row &r : rows) {
        for (uint32_t cp : r.cps) {
            const char *e = tg_mtproto_display_emoticon(cp);
            ASSERT_NE(e, nullptr) << std::hex << cp;
            EXPECT_STREQ(e, r.text) << std::hex << cp;
            listed.push_back(cp);
        }
    }
    // Nothing else has one: scan the planes the table lives in.
    for (uint32_t cp = 0; cp < 0x20000; ++cp) {
        bool in_list = false;
        for (uint32_t l : listed)
            in_list = in_list || l == cp;
        if (!in_list) {
            ASSERT_EQ(tg_mtproto_display_emoticon(cp), nullptr) << std::hex << cp;
        }
    }
}

TEST(Printers, EscapeSequencesNeverReachTheTerminal)
{
    // Title, clear screen, raw single-byte CSI, U+009B encoded, overlong ESC.
    const std::string text =
        "a\033]0;x\007b\033[2Jc\x9b" "31md\xc2\x9b" "32me\xc0\x9b" "f\x7fg";
    // Every control, whether raw, encoded or overlong, shows as '?'. With UTF-8 output the
    // overlong ESC pair shows as two marks, while Latin-1 output shows it as one.
    struct row {
        const char *what;
        std::string out;
        std::string expected;
    };
    const row rows[] = {
        {"body, utf8",
         capture([&](FILE *f) { tg_mtproto_print_message_text(f, text.c_str(), TG_MTPROTO_CHARSET_UTF8, "\n"); }),
         "a?]0;x?b?[2Jc?31md?32me??f?g"},
        {"body, latin1",
         capture([&](FILE *f) { tg_mtproto_print_message_text(f, text.c_str(), TG_MTPROTO_CHARSET_LATIN1, "\n"); }),
         "a?]0;x?b?[2Jc?31md?32me?f?g"},
        {"title, utf8",
         capture([&](FILE *f) { tg_mtproto_print_cache_text(f, text.c_str(), TG_MTPROTO_CHARSET_UTF8); }),
         "a?]0;x?b?[2Jc?31md?32me??f?g"},
        {"title, latin1",
         capture([&](FILE *f) { tg_mtproto_print_cache_text(f, text.c_str(), TG_MTPROTO_CHARSET_LATIN1); }),
         "a?]0;x?b?[2Jc?31md?32me?f?g"},
    };
    for (const row &r : rows) {
        EXPECT_EQ(r.out, r.expected) << r.what;
        // Besides matching the expected text, no C0, DEL or C1 byte may survive in any output.
        for (char c : r.out) {
            const unsigned char b = static_cast<unsigned char>(c);
            EXPECT_FALSE(b < 0x20 || b == 0x7F || (b >= 0x80 && b <= 0x9F)) << r.what;
        }
    }
}

TEST(Printers, LineBreaksTabsAndCharsets)
{
    const std::string text = "caf\xc3\xa9\r\n\xe2\x80\x9cok\xe2\x80\x9d\t\xf0\x9f\x91\x8d\xe2\x9d\xa4\xef\xb8\x8f\xf0\x9f\x9a\x80\xe4\xb8\xad";
    struct row {
        const char *what;
        std::string out;
        std::string expected;
    };
    // In a body, CR LF becomes the caller's end-of-line string followed by a two-space indent, and
    // a tab becomes a space. A null end-of-line string prints "\n". Latin-1 output converts 0xE9
    // to one byte and uses the display table for the rest: the four-byte sequence read as 0x1F44D
    // becomes "(y)", and a dropped variation selector leaves only "<3". In titles, CR, LF and tab
    // each become a single space with no indent.
    const row rows[] = {
        {"body, utf8, dark end of line",
         capture([&](FILE *f) { tg_mtproto_print_message_text(f, text.c_str(), TG_MTPROTO_CHARSET_UTF8, "\033[K\n"); }),
         "caf\xc3\xa9\033[K\n  \xe2\x80\x9cok\xe2\x80\x9d \xf0\x9f\x91\x8d\xe2\x9d\xa4\xef\xb8\x8f\xf0\x9f\x9a\x80\xe4\xb8\xad"},
        {"body, latin1, null end of line",
         capture([&](FILE *f) { tg_mtproto_print_message_text(f, text.c_str(), TG_MTPROTO_CHARSET_LATIN1, nullptr); }),
         "caf\xe9\n  \"ok\" (y)<3" + kEmojiPlaceholder + "?"},
        {"title, utf8",
         capture([&](FILE *f) { tg_mtproto_print_cache_text(f, "a\rb\nc\td", TG_MTPROTO_CHARSET_UTF8); }),
         "a b c d"},
        {"title, latin1",
         capture([&](FILE *f) { tg_mtproto_print_cache_text(f, "a\rb\nc\td\xc3\xa9", TG_MTPROTO_CHARSET_LATIN1); }),
         "a b c d\xe9"},
        {"null text", capture([&](FILE *f) { tg_mtproto_print_message_text(f, nullptr, 1, nullptr); }), ""},
    };
    for (const row &r : rows)
        EXPECT_EQ(r.out, r.expected) << r.what;
    // Each printer is called with a null FILE*, and the test only requires them to return.
    tg_mtproto_print_message_text(nullptr, "x", 1, nullptr);
    tg_mtproto_print_cache_text(nullptr, "x", 0);
    tg_mtproto_print_display_codepoint(nullptr, 'x');
}

TEST(Printers, LongUtf8BodyKeepsEverySequence)
{
    // Longer than one internal chunk, with sequences across every boundary.
    std::string text;
    // The cycle of three-, four- and one-byte pieces makes 800 bytes. The output must equal the
    // input byte for byte.
    for (int i = 0; i < 300; ++i)
        text += i % 3 == 0 ? "\xe4\xb8\xad" : i % 3 == 1 ? "\xf0\x9f\x91\x8d" : "a";
    EXPECT_EQ(capture([&](FILE *f) {
                  tg_mtproto_print_message_text(f, text.c_str(), TG_MTPROTO_CHARSET_UTF8, "\n");
              }),
              text);
}

TEST(Latin1ToUtf8, ConvertsOrFailsEmpty)
{
    char out[TG_MTPROTO_LATIN1_UTF8_SIZE];
    // The function returns 1 on success and 0 on refusal. Each byte at 0x80 or above becomes two
    // bytes.
    EXPECT_EQ(tg_mtproto_latin1_to_utf8("caf\xe9 \xa4\xff", out, sizeof out), 1);
    EXPECT_STREQ(out, "caf\xc3\xa9 \xc2\xa4\xc3\xbf");
    EXPECT_EQ(tg_mtproto_latin1_to_utf8("", out, sizeof out), 1);
    EXPECT_STREQ(out, "");

    // 600 bytes above 0x7F need 1200: refused with an empty output.
    std::string high(600, '\xe9');
    std::memset(out, 'x', sizeof out);
    // Refusal also empties the output, replacing the 'x' fill.
    EXPECT_EQ(tg_mtproto_latin1_to_utf8(high.c_str(), out, sizeof out), 0);
    EXPECT_STREQ(out, "");

    // Exactly 1023 bytes fit, 1024 do not; a two-byte form never half fits.
    std::string edge(1021, 'a');
    // 1021 'a' plus one two-byte form makes 1023 bytes, which fits. With one more 'a' the total
    // would be 1024, so the whole conversion is refused.
    EXPECT_EQ(tg_mtproto_latin1_to_utf8((edge + "\xe9").c_str(), out, sizeof out), 1);
    EXPECT_EQ(std::strlen(out), 1023u);
    EXPECT_EQ(tg_mtproto_latin1_to_utf8((edge + "a\xe9").c_str(), out, sizeof out), 0);
    EXPECT_STREQ(out, "");
    // A larger buffer does not raise the limit; a smaller one lowers it.
    char big[2048];
    // 1024 ASCII bytes are refused even into a 2048-byte buffer.
    EXPECT_EQ(tg_mtproto_latin1_to_utf8(std::string(1024, 'a').c_str(), big, sizeof big), 0);
    char small[4];
    // "abc" plus the NUL fills 4 bytes. "ab\xe9" needs 4 bytes plus the NUL, so it is refused and
    // `small` is emptied.
    EXPECT_EQ(tg_mtproto_latin1_to_utf8("abc", small, sizeof small), 1);
    EXPECT_EQ(tg_mtproto_latin1_to_utf8("ab\xe9", small, sizeof small), 0);
    EXPECT_STREQ(small, "");
    // A null input or a null output returns 0.
    EXPECT_EQ(tg_mtproto_latin1_to_utf8(nullptr, out, sizeof out), 0);
    EXPECT_EQ(tg_mtproto_latin1_to_utf8("a", nullptr, 4), 0);
}

TEST(TrimLine, TrailingWhitespaceOnly)
{
    struct row {
        std::string in, out;
    };
    // Trailing spaces, tabs, CR and LF are removed in place. Leading whitespace and interior
    // newlines stay, and all-whitespace input becomes empty.
    const row rows[] = {
        {"hello \t\r\n", "hello"}, {" \t x y  ", " \t x y"}, {"\r\n", ""}, {"", ""}, {"a\nb", "a\nb"},
    };
    for (const row &r : rows) {
        std::vector<char> buffer(r.in.begin(), r.in.end());
        buffer.push_back('\0');
        tg_mtproto_trim_line(buffer.data());
        EXPECT_EQ(std::string(buffer.data()), r.out);
    }
    // A null line is accepted and nothing happens.
    tg_mtproto_trim_line(nullptr);
}

// The library's own self check returns 0 when it passes.
TEST(Display, SelfTest) { EXPECT_EQ(tg_mtproto_display_self_test(), 0); }

} // namespace
