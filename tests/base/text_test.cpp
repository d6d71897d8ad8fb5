/*
 * Table-driven checks of the text helpers: the UTF-8 and Latin-1 filters that turn control and
 * malformed bytes into '?', the bounded copy, and the strict decimal parsers. Filter results pass
 * through small wrappers with a 256-byte stack buffer, and parser outputs start at a sentinel so a
 * refused text can be told apart from one that wrote a value.
 */
#include "tg_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Capacity counts the terminator and must stay at most 256, the size of out; the filter returns
// the bytes written before the NUL.
std::string utf8(const std::string &in, const char *keep = nullptr, size_t capacity = 256)
{
    char out[256];
    size_t n = tg_text_filter_utf8(in.data(), in.size(), out, capacity, keep);
    // Holds only if the filter never emits a zero byte inside its output, which is why the input
    // with an embedded NUL below must come out with '?' in its place.
    EXPECT_EQ(n, std::string(out).size());
    return std::string(out, n);
}

std::string latin1(const std::string &in, const char *keep = nullptr)
{
    char out[256];
    size_t n = tg_text_filter_latin1(in.data(), in.size(), out, sizeof out, keep);
    return std::string(out, n);
}

TEST(TextFilter, TerminalEscapesNeverPassOnEitherCharset)
{
    struct row {
        std::string in, utf8_out, latin1_out;
    };
    // A C1 control written as a two-byte UTF-8 sequence is one character to the UTF-8 filter and
    // becomes a single '?', while the Latin-1 filter sees two bytes, keeps 0xC2 and replaces 0x9B:
    // "a\xc2\x9b31mb" gives "a?31mb" and "a\xc2?31mb" respectively.
    const row rows[] = {
        {"\033]0;x\007", "?]0;x?", "?]0;x?"},        // set the window title
        {"\033[2J", "?[2J", "?[2J"},                  // clear the screen
        {"a\x9b" "31mb", "a?31mb", "a?31mb"},         // raw single-byte CSI
        {"a\xc2\x9b" "31mb", "a?31mb", "a\xc2?31mb"}, // U+009B as UTF-8
        {"\x7f", "?", "?"},                           // DEL
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
         "caf\xc3\xa9 \xe2?\xac \xf0???"}, // printable text is kept (Latin-1 sees C1 bytes)
    };
    for (const row &r : rows) {
        EXPECT_EQ(utf8(r.in), r.utf8_out) << r.in;
        EXPECT_EQ(latin1(r.in), r.latin1_out) << r.in;
    }
}

TEST(TextFilter, KeepListAndMalformedUtf8)
{
    // Only bytes named in keep pass; \r is in neither keep list, and the Latin-1 list also leaves
    // out the tab, so those become '?'.
    EXPECT_EQ(utf8("a\nb\tc\rd", "\n\t"), "a\nb\tc?d");
    EXPECT_EQ(latin1("a\nb\tc\rd", "\n"), "a\nb?c?d");
    EXPECT_EQ(utf8(std::string("a\0b", 3)), "a?b");
    // An invalid sequence is replaced byte by byte, so each '?' stands for one input byte: two,
    // three, four and two in these rows.
    EXPECT_EQ(utf8("\xc0\xaf"), "??");          // overlong '/'
    EXPECT_EQ(utf8("\xed\xa0\x80"), "???");     // surrogate
    EXPECT_EQ(utf8("\xf4\x90\x80\x80"), "????"); // above U+10FFFF
    EXPECT_EQ(utf8("ab\xe2\x82"), "ab??");      // cut sequence
}

TEST(TextFilter, NeverSplitsASequenceAtTheEnd)
{
    // Capacity 5 leaves four bytes of text, too few for "ab" plus the three-byte sequence, so the
    // sequence is dropped whole; capacity 6 fits all five bytes and the NUL.
    EXPECT_EQ(utf8("ab\xe2\x82\xac", nullptr, 5), "ab");
    EXPECT_EQ(utf8("ab\xe2\x82\xac", nullptr, 6), "ab\xe2\x82\xac");
    char out[1];
    // With capacity 1 only the terminator fits, so nothing is copied and the call returns 0.
    EXPECT_EQ(tg_text_filter_utf8("abc", 3, out, 1, nullptr), 0u);
    EXPECT_EQ(out[0], '\0');
}

TEST(TextCopy, CutsAndTerminates)
{
    char out[4];
    tg_text_copy(out, sizeof out, "abcdef");
    EXPECT_STREQ(out, "abc");
    tg_text_copy(out, sizeof out, nullptr);
    EXPECT_STREQ(out, "");
}

} // namespace

namespace {

TEST(TextParse, DecimalNumbersWholeAndInRange)
{
    struct row {
        const char *text;
        bool u32_ok;
        uint32_t u32;
        bool u64_ok;
        uint64_t u64;
        bool i64_ok;
        int64_t i64;
    };
    const row rows[] = {
        {"0", true, 0, true, 0, true, 0},
        {"7", true, 7, true, 7, true, 7},
        {"007", true, 7, true, 7, true, 7},
        {"4294967295", true, 4294967295u, true, 4294967295u, true, 4294967295},
        {"4294967296", false, 0, true, 4294967296u, true, 4294967296},
        {"18446744073709551615", false, 0, true, UINT64_MAX, false, 0},
        {"18446744073709551616", false, 0, false, 0, false, 0},
        {"99999999999999999999", false, 0, false, 0, false, 0},
        {"9223372036854775807", false, 0, true, 9223372036854775807u, true, INT64_MAX},
        {"9223372036854775808", false, 0, true, 9223372036854775808u, false, 0},
        {"-9223372036854775808", false, 0, false, 0, true, INT64_MIN},
        {"-9223372036854775809", false, 0, false, 0, false, 0},
        {"-1", false, 0, false, 0, true, -1},
        {"-0", false, 0, false, 0, true, 0},
        {"", false, 0, false, 0, false, 0},
        {"-", false, 0, false, 0, false, 0},
        {"+1", false, 0, false, 0, false, 0},
        {" 1", false, 0, false, 0, false, 0},
        {"1 ", false, 0, false, 0, false, 0},
        {"1x", false, 0, false, 0, false, 0},
        {"--1", false, 0, false, 0, false, 0},
        {"0x10", false, 0, false, 0, false, 0},
    };
    for (const row &r : rows) {
        // The sentinel 12345 shows that a rejected text leaves the output untouched.
        uint32_t u32 = 12345;
        uint64_t u64 = 12345;
        int64_t i64 = 12345;
        EXPECT_EQ(tg_parse_u32(r.text, &u32), r.u32_ok) << r.text;
        EXPECT_EQ(u32, r.u32_ok ? r.u32 : 12345u) << r.text;
        EXPECT_EQ(tg_parse_u64(r.text, &u64), r.u64_ok) << r.text;
        EXPECT_EQ(u64, r.u64_ok ? r.u64 : 12345u) << r.text;
        EXPECT_EQ(tg_parse_i64(r.text, &i64), r.i64_ok) << r.text;
        EXPECT_EQ(i64, r.i64_ok ? r.i64 : 12345) << r.text;
    }
    uint32_t v = 0;
    EXPECT_FALSE(tg_parse_u32(nullptr, &v));
    // The span form reads exactly the given length: four bytes give 8080, five take in the '/' and
    // fail, and zero fails like an empty string.
    EXPECT_TRUE(tg_parse_u32_span("8080/x", 4, &v)); // exactly the span
    EXPECT_EQ(v, 8080u);
    EXPECT_FALSE(tg_parse_u32_span("8080/x", 5, &v));
    EXPECT_FALSE(tg_parse_u32_span("8080", 0, &v));
}

} // namespace
