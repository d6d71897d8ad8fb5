// Console command parsers: trimming, "<index>", "<index> <text>", "/watch".
#include "tg_console.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(ConsoleParsers, Trim)
{
    struct row {
        const char *in, *out;
    };
    const row rows[] = {
        {"", ""},
        {"   \n\n  ", ""},
        {"\t\r\n hello \r\n", "hello"},
        {"a b", "a b"},
        {"  two  words\t", "two  words"},
        {"x", "x"},
        {"\vkeep\f", "\vkeep\f"}, // only tab, LF, CR and space are whitespace
    };
    for (const row &r : rows) {
        // Trimming works in place and the row strings are read-only literals, so each input is
        // first copied into a writable buffer large enough for every row.
        char buffer[64];
        std::strcpy(buffer, r.in);
        tg_console_trim_ascii_space(buffer);
        EXPECT_STREQ(buffer, r.out) << "[" << r.in << "]";
    }
    // A null string must be accepted; the test passes as long as this call returns.
    tg_console_trim_ascii_space(nullptr);
}

TEST(ConsoleParsers, Index)
{
    struct row {
        const char *line;
        size_t offset, capacity;
        unsigned status;
        const char *index;
    };
    // The offset is where the index may start (past a word such as "chat"). Status 0 is success
    // and 1 is the "not this form" code named in StatusNames. The digits plus the terminating zero
    // must fit in the capacity: "12345" fits in 6 but "123456" does not, and capacities 0 and 1
    // leave no room for any digit.
    const row rows[] = {
        {"chat 12 ", 4, 16, 0, "12"},
        {"chat 12x", 4, 16, 1, ""},
        {"7", 0, 16, 0, "7"},
        {"\t 7\t ", 0, 16, 0, "7"},
        {"007", 0, 16, 0, "007"}, // the value is the caller's to judge
        {"chat", 4, 16, 1, ""},   // no digit
        {"chat ", 4, 16, 1, ""},
        {"chat -1", 4, 16, 1, ""},
        {"chat 1 2", 4, 16, 1, ""},
        {"chat 12\n", 4, 16, 1, ""}, // only blanks may follow
        {"12345", 0, 6, 0, "12345"}, // count + 1 fits exactly
        {"123456", 0, 6, 1, ""},
        {"1", 0, 1, 1, ""},
        {"1", 0, 0, 1, ""},
        {"ab", 5, 16, 1, ""}, // offset past the end
        {"ab12", 2, 16, 0, "12"},
    };
    for (const row &r : rows) {
        char out[16];
        // `out` starts empty so that a failed parse is seen to have written nothing into it.
        std::strcpy(out, "");
        EXPECT_EQ(tg_console_parse_index_command(r.line, r.offset, out, r.capacity), r.status)
            << r.line;
        if (r.status == 0)
            EXPECT_STREQ(out, r.index) << r.line;
        else
            EXPECT_STREQ(out, "") << "untouched on failure: " << r.line;
    }
    // A null line or a null output buffer gives the "not this form" status instead of being read
    // or written.
    char out[4];
    EXPECT_EQ(tg_console_parse_index_command(nullptr, 0, out, sizeof out),
              TG_CONSOLE_PARSE_NOT_THIS_FORM);
    EXPECT_EQ(tg_console_parse_index_command("1", 0, nullptr, 4), TG_CONSOLE_PARSE_NOT_THIS_FORM);
}

TEST(ConsoleParsers, Reply)
{
    struct row {
        const char *line;
        size_t offset, capacity;
        unsigned status;
        const char *index, *text;
    };
    // The offset skips the command word; an index must follow, then the text, which must hold at
    // least one non-blank character. The text keeps its inner and trailing blanks, as "x " shows.
    // With capacity 4, three digits fit and four are refused.
    const row rows[] = {
        {"r 2 Hello console", 1, 16, 0, "2", "Hello console"},
        {"reply\t3\t\tx ", 5, 16, 0, "3", "x "},
        {"send 4 two  spaces", 4, 16, 0, "4", "two  spaces"},
        {"4 now", 0, 16, 0, "4", "now"},
        {"r 2Hello", 1, 16, 0, "2", "Hello"}, // blanks between may be none
        {"r 2", 1, 16, 1, "", ""},            // no text
        {"r 2   ", 1, 16, 1, "", ""},
        {"r x text", 1, 16, 1, "", ""},
        {"r  text", 1, 16, 1, "", ""},
        {"r 1234 t", 1, 4, 1, "", ""}, // four digits need capacity 5
        {"r 123 t", 1, 4, 0, "123", "t"},
        {"r", 9, 16, 1, "", ""},
    };
    for (const row &r : rows) {
        char index[16];
        std::strcpy(index, "");
        // Starts null so the check below can tell that a failed parse leaves the text pointer
        // unset.
        const char *text = nullptr;
        EXPECT_EQ(tg_console_parse_reply_command(r.line, r.offset, index, r.capacity, &text),
                  r.status)
            << r.line;
        EXPECT_STREQ(index, r.index) << r.line;
        if (r.status == 0) {
            ASSERT_NE(text, nullptr);
            EXPECT_STREQ(text, r.text) << r.line;
            // The text is a pointer into the caller's line rather than a copy, so it is only valid
            // as long as that line is.
            EXPECT_TRUE(text > r.line && text < r.line + std::strlen(r.line))
                << "points into the line";
        } else {
            EXPECT_EQ(text, nullptr) << r.line;
        }
    }
    char index[4];
    const char *text = nullptr;
    // Either output pointer being null makes the parse fail with status 1.
    EXPECT_EQ(tg_console_parse_reply_command("1 a", 0, index, 4, nullptr), 1u);
    EXPECT_EQ(tg_console_parse_reply_command("1 a", 0, nullptr, 4, &text), 1u);
}

TEST(ConsoleParsers, Watch)
{
    struct row {
        const char *line;
        unsigned status;
        uint32_t seconds;
    };
    // The accepted forms are "/watch" or "watch", then blanks, then either "off" (giving 0) or a
    // decimal of at most 3600, with leading zeros allowed. Signs, suffixes, extra words, upper
    // case and a leading blank are all refused, and "4294967296" checks that a value wrapping to 0
    // in 32 bits is still rejected.
    const row rows[] = {
        {"/watch 7", 0, 7},
        {"/watch off", 0, 0},
        {"watch 0", 0, 0},
        {"watch\t\t12\t", 0, 12},
        {"/watch 3600", 0, 3600},
        {"/watch 0003600", 0, 3600},
        {"/watch off  ", 0, 0},
        {"/watch 3601", 1, 99},
        {"/watch", 1, 99},
        {"watch", 1, 99},
        {"/watch ", 1, 99},
        {"/watch -1", 1, 99},
        {"/watch +1", 1, 99},
        {"/watchx 5", 1, 99},
        {"/watch5", 1, 99},
        {"//watch 5", 1, 99},
        {" /watch 5", 1, 99},
        {"/watch 5s", 1, 99},
        {"/watch 5 6", 1, 99},
        {"/watch offf", 1, 99},
        {"/watch OFF", 1, 99},
        {"/watch 4294967295", 1, 99},
        {"/watch 4294967296", 1, 99}, // overflows 32 bits
        {"/watch 99999999999999999999", 1, 99},
        {"/Watch 5", 1, 99},
        {"", 1, 99},
    };
    for (const row &r : rows) {
        // Starting at 99 lets each row expecting 99 check that a refused command leaves the output
        // untouched.
        uint32_t seconds = 99;
        EXPECT_EQ(tg_console_parse_watch_command(r.line, &seconds), r.status) << r.line;
        EXPECT_EQ(seconds, r.seconds) << r.line;
    }
    uint32_t seconds = 0;
    EXPECT_EQ(tg_console_parse_watch_command(nullptr, &seconds), 1u);
    EXPECT_EQ(tg_console_parse_watch_command("/watch 5", nullptr), 1u);
}

// Codes 0 and 1 are the ones the parsers above return; any other code, such as 2, is named
// "unknown".
TEST(ConsoleParsers, StatusNames)
{
    EXPECT_STREQ(tg_console_parse_status_name(0), "ok");
    EXPECT_STREQ(tg_console_parse_status_name(1), "not-this-form");
    EXPECT_STREQ(tg_console_parse_status_name(2), "unknown");
}

} // namespace
