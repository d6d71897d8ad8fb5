// The text client's own parser and the Bot tools' number checks, as tables.
#include "tg_bot.h"
#include "tg_text_client.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

// A chat id is an optional minus followed by digits and must be followed by whitespace. The text
// is everything after the spaces and tabs that follow the id, with its inner and trailing spaces
// kept. Result 1 covers a missing or malformed id, an id joined to the text, a longer command
// name, an id with no text or only whitespace after it, and an id too long for the buffer.
TEST(TextClient, SendIdCommand)
{
    struct row {
        const char *line;
        int result;
        const char *chat_id;
        const char *text;
    };
    const row rows[] = {
        {"/send-id -123 Hello direct", 0, "-123", "Hello direct"},
        {"/send-id \t 42  two  words ", 0, "42", "two  words "},
        {"/send-id -123Hello direct", 1, "", ""},
        {"/send-id - Hello", 1, "", ""},
        {"/send-id 12", 1, "", ""},
        {"/send-id 12 \t", 1, "", ""},
        {"/send-id", 1, "", ""},
        {"/send-idx 1 a", 1, "", ""},
        {"/send-id 1a b", 1, "", ""},
        {"/send-id 1234567890123456789012345678901234567890123456789012345678901234 a", 1, "",
         ""},
    };
    for (const row &r : rows) {
        char id[64] = "";
        const char *text = nullptr;
        EXPECT_EQ(tg_text_client_parse_send_id_command(r.line, id, sizeof id, &text), r.result)
            << r.line;
        if (r.result == 0) {
            EXPECT_STREQ(id, r.chat_id) << r.line;
            EXPECT_STREQ(text, r.text) << r.line;
        }
    }
    // Four bytes cannot hold -123 and its terminator, so the parse fails.
    char small[4];
    const char *text = nullptr;
    EXPECT_EQ(tg_text_client_parse_send_id_command("/send-id -123 x", small, sizeof small, &text),
              1);
}

TEST(BotTools, DecimalAndLoopSettings)
{
    struct row {
        const char *text;
        unsigned long max;
        int ok;
        unsigned long value;
    };
    // Only plain digits up to max inclusive are accepted; empty, signed, trailing-garbage and
    // overflowing texts fail.
    const row rows[] = {{"0", 10, 1, 0},       {"3600", 3600, 1, 3600}, {"3601", 3600, 0, 0},
                        {"", 10, 0, 0},        {"-1", 10, 0, 0},        {"1x", 10, 0, 0},
                        {"99999999999999999999", 0xFFFFFFFFul, 0, 0}};
    for (const row &r : rows) {
        unsigned long v = 0;
        EXPECT_EQ(tg_bot_parse_decimal(r.text, r.max, &v), r.ok) << r.text;
        if (r.ok) {
            EXPECT_EQ(v, r.value) << r.text;
        }
    }
    struct loop_row {
        const char *poll;
        const char *iterations;
        int result;
    };
    // Result 2 is returned when poll is over 3600, when iterations are outside 1 to 10000, when a
    // value is not a number, or when iterations is null. Messages go to a temporary file.
    const loop_row loops[] = {{"0", "1", 0},    {"3600", "10000", 0}, {"3601", "1", 2},
                              {"0", "0", 2},    {"0", "10001", 2},    {"x", "1", 2},
                              {"1", nullptr, 2}};
    FILE *sink = std::tmpfile();
    ASSERT_NE(sink, nullptr);
    for (const loop_row &l : loops) {
        unsigned long poll = 0;
        unsigned long iterations = 0;
        EXPECT_EQ(tg_bot_parse_loop_settings(sink, "loop", l.poll, l.iterations, &poll,
                                             &iterations),
                  l.result)
            << l.poll;
    }
    std::fclose(sink);
}
