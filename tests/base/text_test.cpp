#include "tg_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string utf8(const std::string &in, const char *keep = nullptr, size_t capacity = 256)
{
    char out[256];
    size_t n = tg_text_filter_utf8(in.data(), in.size(), out, capacity, keep);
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
    EXPECT_EQ(utf8("a\nb\tc\rd", "\n\t"), "a\nb\tc?d");
    EXPECT_EQ(latin1("a\nb\tc\rd", "\n"), "a\nb?c?d");
    EXPECT_EQ(utf8(std::string("a\0b", 3)), "a?b");
    EXPECT_EQ(utf8("\xc0\xaf"), "??");          // overlong '/'
    EXPECT_EQ(utf8("\xed\xa0\x80"), "???");     // surrogate
    EXPECT_EQ(utf8("\xf4\x90\x80\x80"), "????"); // above U+10FFFF
    EXPECT_EQ(utf8("ab\xe2\x82"), "ab??");      // cut sequence
}

TEST(TextFilter, NeverSplitsASequenceAtTheEnd)
{
    EXPECT_EQ(utf8("ab\xe2\x82\xac", nullptr, 5), "ab");
    EXPECT_EQ(utf8("ab\xe2\x82\xac", nullptr, 6), "ab\xe2\x82\xac");
    char out[1];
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
