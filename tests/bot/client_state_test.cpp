/*
 * Tests the bot's small state files and the lines it renders from an update summary: the saved
 * update offset, the per-chat file with one line per chat, the selected chat, and the inbox log
 * and display lines. Helpers read and write whole files through the file layer and build a text
 * message summary whose text still holds its raw escapes, so the renderers must decode and filter
 * it. Each test works in its own temporary directory and captures stdout where the code under test
 * prints.
 */
#include "tg_client_state.h"
#include "tg_offset_state.h"

#include "tg_file.h"
#include "support/kw_tempdir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::string read_all(const std::string &path)
{
    // A read failure gives the marker "<missing>", so an absent file compares unequal to any
    // expected content.
    static char text[20000];
    size_t n = 0;
    if (tg_file_read_text(path.c_str(), text, sizeof text, &n) != TG_FILE_OK)
        return "<missing>";
    return std::string(text, n);
}

void write_all(const std::string &path, const std::string &content)
{
    ASSERT_EQ(tg_file_write_text(path.c_str(), content.data(), content.size()), TG_FILE_OK);
}

// A message update as the summary of a parsed answer would hold it.
tg_bot_update_summary message(const char *id, const char *chat, const char *sender,
                              const std::string *raw_text, const char *date = "1710000000")
{
    tg_bot_update_summary s{};
    s.present = 1;
    s.has_message = 1;
    std::snprintf(s.update_id, sizeof s.update_id, "%s", id);
    std::snprintf(s.chat_id, sizeof s.chat_id, "%s", chat);
    if (date != nullptr) {
        s.has_date = 1;
        std::snprintf(s.date, sizeof s.date, "%s", date);
    }
    if (sender != nullptr) {
        s.has_sender = 1;
        std::snprintf(s.sender, sizeof s.sender, "%s", sender);
    }
    s.kind = TG_BOT_KIND_UNSUPPORTED;
    if (raw_text != nullptr) {
        s.has_text = 1;
        s.kind = TG_BOT_KIND_TEXT;
        // text borrows raw_text's bytes, so the string must outlive the summary.
        s.text = raw_text->data();
        s.text_len = raw_text->size();
    }
    return s;
}

TEST(OffsetState, LoadAndSave)
{
    kw_tempdir dir;
    std::string path = dir.file("offset.txt");
    char out[40] = "junk";
    testing::internal::CaptureStdout();
    // A missing file is not an error: 0 with an empty offset.
    EXPECT_EQ(tg_offset_state_load_file(path.c_str(), out, sizeof out), 0); // missing: none
    EXPECT_STREQ(out, "");
    // Whitespace around the digits is trimmed and whitespace alone means no offset; a sign, a
    // letter or an inner space gives 1 and empties out.
    const struct {
        const char *content;
        int rc;
        const char *offset;
    } rows[] = {{"  \n\t", 0, ""}, {"123\n", 0, "123"}, {" 77 \r\n", 0, "77"},
                {"12x\n", 1, ""}, {"-5", 1, ""}, {"1 2", 1, ""}};
    for (const auto &r : rows) {
        write_all(path, r.content);
        EXPECT_EQ(tg_offset_state_load_file(path.c_str(), out, sizeof out), r.rc) << r.content;
        EXPECT_STREQ(out, r.offset);
    }
    EXPECT_EQ(tg_offset_state_save_file_mode(path.c_str(), "1000", 1), 0);
    EXPECT_EQ(read_all(path), "1000\n");
    // 38 digits is the longest offset that saves and reads back through the 40-byte buffer; 39 is
    // refused below.
    EXPECT_EQ(tg_offset_state_save_file(path.c_str(), std::string(38, '9').c_str()), 0);
    EXPECT_EQ(tg_offset_state_load_file(path.c_str(), out, sizeof out), 0);
    EXPECT_EQ(std::string(out), std::string(38, '9'));
    for (const char *bad : {"", "12a", "-1"})
        EXPECT_EQ(tg_offset_state_save_file(path.c_str(), bad), 1) << bad;
    EXPECT_EQ(tg_offset_state_save_file(path.c_str(), std::string(39, '1').c_str()), 1);
    EXPECT_EQ(read_all(path), std::string(38, '9') + "\n"); // failures leave the file alone
    std::string printed = testing::internal::GetCapturedStdout();
    // Stdout must match exactly: the loads print nothing here, and the plain save of 38 digits
    // prints nothing either.
    EXPECT_EQ(printed, "telegram offset file: invalid offset\n"
                       "telegram offset file: invalid offset\n"
                       "telegram offset file: invalid offset\n"
                       "telegram offset saved: 1000\n");
}

TEST(ClientState, LinesBuildAndParse)
{
    char line[1024];
    // Fields are joined by '|' and end in a newline; a '|', tab, CR or LF inside a field becomes a
    // space, so the line parses back into the same four fields.
    ASSERT_EQ(tg_client_state_build_line("123", "A|b\tc", "d\re", "x\ny|z", line, sizeof line), 0);
    EXPECT_STREQ(line, "123|A b c|d e|x y z\n");
    char id[64], label[128], date[64], text[512];
    ASSERT_EQ(tg_client_state_parse_line(line, std::strlen(line) - 1, id, sizeof id, label,
                                         sizeof label, date, sizeof date, text, sizeof text),
              0);
    EXPECT_STREQ(id, "123");
    EXPECT_STREQ(label, "A b c");
    EXPECT_STREQ(date, "d e");
    EXPECT_STREQ(text, "x y z");
    const char *bad[] = {"|a|b|c", "1|a|b", ""};
    for (const char *b : {bad[0], bad[1], bad[2]})
        EXPECT_EQ(tg_client_state_parse_line(b, std::strlen(b), id, sizeof id, label,
                                             sizeof label, date, sizeof date, text, sizeof text),
                  1)
            << b;
    std::string long_id = std::string(64, '1') + "|a|b|c";
    // An id of 64 digits does not fit the 64-byte id buffer with its NUL, so parsing fails and id
    // is left empty.
    EXPECT_EQ(tg_client_state_parse_line(long_id.data(), long_id.size(), id, sizeof id, label,
                                         sizeof label, date, sizeof date, text, sizeof text),
              1);
    EXPECT_STREQ(id, "");
    EXPECT_EQ(tg_client_state_build_line("", "a", "b", "c", line, sizeof line), 1);
    // "1|a|b|c\n" is 8 bytes and needs 9 with the NUL, so capacity 8 fails and the line is
    // emptied.
    EXPECT_EQ(tg_client_state_build_line("1", "a", "b", "c", line, 8), 1);
    EXPECT_STREQ(line, "");
    // Sanitising cuts between characters: no half of the e-acute.
    char cut[4];
    // Four bytes leave room for three, too few for "ab" and both bytes of the accented letter, so
    // only "ab" is kept.
    EXPECT_EQ(tg_client_state_copy_sanitized("ab\xc3\xa9", cut, sizeof cut), 2u);
    EXPECT_STREQ(cut, "ab");
}

TEST(ClientState, MostRecentFirstAndOldestDropped)
{
    kw_tempdir dir;
    std::string path = dir.file("chats.txt");
    testing::internal::CaptureStdout();
    EXPECT_EQ(tg_client_state_update_file_line("", "1", "1|a|b|c\n", 0), 0); // not configured
    EXPECT_EQ(tg_client_state_update_file_line(path.c_str(), "123", "123|a|d|one\n", 0), 0);
    EXPECT_EQ(tg_client_state_update_file_line(path.c_str(), "456", "456|b|d|two\n", 0), 0);
    // The new line goes to the top and the old line of the same chat is removed; a last argument
    // of 1 prints the update note.
    EXPECT_EQ(tg_client_state_update_file_line(path.c_str(), "123", "123|a|d|three\n", 1), 0);
    EXPECT_EQ(read_all(path), "123|a|d|three\n456|b|d|two\n");
    // A chat id that is a prefix of another does not remove it.
    EXPECT_EQ(tg_client_state_update_file_line(path.c_str(), "45", "45|c|d|four\n", 0), 0);
    EXPECT_EQ(read_all(path), "45|c|d|four\n123|a|d|three\n456|b|d|two\n");

    char id[64];
    // Indexes count from 1 down the file; one past the end gives 2 and prints "index not found".
    EXPECT_EQ(tg_client_state_find_chat_id_by_index(path.c_str(), 2, id, sizeof id), 0);
    EXPECT_STREQ(id, "123");
    EXPECT_EQ(tg_client_state_find_chat_id_by_index(path.c_str(), 4, id, sizeof id), 2);

    // Fill the file near its limit; a new writer pushes the oldest lines out.
    std::string big;
    std::string filler(900, 'x');
    for (int i = 0; i < 18; ++i)
        big += std::to_string(1000 + i) + "|l|d|" + filler + "\n";
    write_all(path, big);
    ASSERT_GT(big.size() + 20, TG_CLIENT_STATE_MAX_CONTENT);
    EXPECT_EQ(tg_client_state_update_file_line(path.c_str(), "7", "7|new|d|hello\n", 0), 0);
    std::string now = read_all(path);
    EXPECT_LE(now.size(), TG_CLIENT_STATE_MAX_CONTENT);
    // The new line comes first and the former first line still follows it.
    EXPECT_EQ(now.rfind("7|new|d|hello\n1000|", 0), 0u);
    EXPECT_EQ(now.find("1017|"), std::string::npos); // the oldest line went
    EXPECT_NE(now.find("1016|"), std::string::npos);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, "chat state updated: " + path +
                           "\ntelegram chats: index not found: 4\n");
}

TEST(ClientState, LineWalkAndSelectedChat)
{
    const std::string text = "\r\n\na|1\r\r\nb|2\n\nc|3";
    std::vector<std::string> seen;
    auto collect = [](unsigned long number, const char *line, size_t length, void *ctx) {
        auto *v = static_cast<std::vector<std::string> *>(ctx);
        v->push_back(std::to_string(number) + ":" + std::string(line, length));
        return number == 2 ? 1 : 0;
    };
    unsigned long count = 0;
    EXPECT_EQ(tg_client_state_for_each_line_in_text(text.data(), text.size(), collect, &seen,
                                                     &count),
              2);
    EXPECT_EQ(seen, (std::vector<std::string>{"1:a|1", "2:b|2"}));
    EXPECT_EQ(count, 2u);

    kw_tempdir dir;
    std::string path = dir.file("selected.txt");
    char index[16], chat[64];
    EXPECT_EQ(tg_selected_chat_load_file(path.c_str(), index, sizeof index, chat, sizeof chat), 1);
    EXPECT_EQ(tg_selected_chat_save_file(path.c_str(), "2", "-100123"), 0);
    EXPECT_EQ(read_all(path), "2|-100123\n");
    EXPECT_EQ(tg_selected_chat_load_file(path.c_str(), index, sizeof index, chat, sizeof chat), 0);
    EXPECT_STREQ(index, "2");
    EXPECT_STREQ(chat, "-100123");
    // Each lacks a numeric index, a chat, or the '|' between them, and load must also empty chat.
    for (const char *bad : {"x|1\n", "1|\n", "|5\n", "15\n"}) {
        write_all(path, bad);
        EXPECT_EQ(tg_selected_chat_load_file(path.c_str(), index, sizeof index, chat, sizeof chat),
                  2)
            << bad;
        EXPECT_STREQ(chat, "");
    }
    // Save refuses with 2 a chat id holding '|' or a non-numeric index.
    EXPECT_EQ(tg_selected_chat_save_file(path.c_str(), "1", "a|b"), 2);
    EXPECT_EQ(tg_selected_chat_save_file(path.c_str(), "x", "1"), 2);
}

TEST(Renderings, DatesContentAndLines)
{
    const struct {
        const char *in, *out;
    } dates[] = {{"1710000000", "2024-03-09 16:00:00 UTC"}, {"0", "1970-01-01 00:00:00 UTC"},
                 {"1709164800", "2024-02-29 00:00:00 UTC"}, {"4107542400", "2100-03-01 00:00:00 UTC"},
                 {"4107456000", "2100-02-28 00:00:00 UTC"}, {"951782400", "2000-02-29 00:00:00 UTC"},
                 {"12x", "12x"}, {"", "unknown"}};
    for (const auto &d : dates) {
        char out[64];
        EXPECT_EQ(tg_format_utc_seconds(d.in, out, sizeof out), 0) << d.in;
        EXPECT_STREQ(out, d.out);
    }

    // The text holds JSON escapes; rendering decodes and then filters them, so the escaped ESC and
    // C1 bytes become '?' and the escaped newline a space, and the sender's raw control bytes are
    // replaced too.
    const std::string hostile = "hi\\u001b[2J\\n\\u009b31mthere";
    tg_bot_update_summary s = message("200", "123", "ann\x1b]0;t\x07", &hostile);
    char line[1024];
    ASSERT_EQ(tg_build_inbox_line(&s, line, sizeof line), 0);
    EXPECT_STREQ(line, "2024-03-09 16:00:00 UTC | 200 | chat 123 | ann?]0;t? | text | "
                       "hi?[2J ?31mthere");
    ASSERT_EQ(tg_build_chat_display_line(&s, line, sizeof line), 0);
    EXPECT_STREQ(line, "ann?]0;t?: hi?[2J ?31mthere");

    // A text longer than the content field is cut between characters.
    std::string long_text;
    // Each escape decodes to two bytes, 600 in all; the 512-byte field keeps at most 511, so the
    // cut falls at 510, between characters.
    for (int i = 0; i < 300; ++i)
        long_text += "\\u00e9";
    s = message("201", "5", nullptr, &long_text, nullptr);
    char content[512];
    ASSERT_EQ(tg_inbox_content_text(&s, content, sizeof content), 0);
    EXPECT_EQ(std::strlen(content), 510u);
    EXPECT_EQ(std::string(content, 2), "\xc3\xa9");
    ASSERT_EQ(tg_build_chat_display_line(&s, line, sizeof line), 0);
    EXPECT_EQ(std::string(line).rfind("5: \xc3\xa9", 0), 0u);

    const std::string broken = "bad\\q";
    s = message("202", "5", "x", &broken);
    ASSERT_EQ(tg_inbox_content_text(&s, content, sizeof content), 0);
    // An escape the decoder does not accept replaces the whole content with a fixed marker.
    EXPECT_STREQ(content, "<decode failed>");
    s = message("203", "5", nullptr, nullptr, nullptr);
    s.kind = TG_BOT_KIND_STICKER;
    ASSERT_EQ(tg_build_inbox_line(&s, line, sizeof line), 0);
    EXPECT_STREQ(line, "unknown | 203 | chat 5 | unknown | sticker | <sticker>");
    tg_bot_update_summary none{};
    none.present = 1;
    std::snprintf(none.update_id, sizeof none.update_id, "9");
    ASSERT_EQ(tg_build_chat_display_line(&none, line, sizeof line), 0);
    EXPECT_STREQ(line, "telegram: <update without message>");
    ASSERT_EQ(tg_build_inbox_line(&none, line, sizeof line), 0);
    EXPECT_STREQ(line, "unknown | 9 | chat  | unknown | none | <no message>");
    // Ten bytes are too few for the line, so it fails with 1 and leaves an empty string.
    EXPECT_EQ(tg_build_inbox_line(&none, line, 10), 1);
    EXPECT_STREQ(line, "");
}

TEST(Renderings, InboxLogAndChatStateWriters)
{
    kw_tempdir dir;
    std::string inbox = dir.file("inbox.log"), chats = dir.file("chats.txt");
    const std::string t1 = "one", t2 = "two|x", t3 = "three";
    tg_bot_update_summary updates[] = {message("1", "123", "ann", &t1),
                                       message("2", "456", nullptr, &t2),
                                       message("3", "123", "ann", &t3)};
    for (const auto &u : updates) {
        // Each update appends one line to the log and moves its chat's line to the top of the
        // state file.
        EXPECT_EQ(tg_append_inbox_log_line_mode(inbox.c_str(), &u, 0), 0);
        EXPECT_EQ(tg_update_chat_state_file_mode(chats.c_str(), &u, 0), 0);
    }
    // Chat 123 was updated last, so it comes first with only its newest text; the state line turns
    // the '|' in the text into a space while the log keeps it.
    EXPECT_EQ(read_all(chats), "123|ann|2024-03-09 16:00:00 UTC|three\n"
                               "456|unknown|2024-03-09 16:00:00 UTC|two x\n");
    std::string log = read_all(inbox);
    EXPECT_EQ(log, "2024-03-09 16:00:00 UTC | 1 | chat 123 | ann | text | one\n"
                   "2024-03-09 16:00:00 UTC | 2 | chat 456 | unknown | text | two|x\n"
                   "2024-03-09 16:00:00 UTC | 3 | chat 123 | ann | text | three\n");
    tg_bot_update_summary none{};
    none.present = 1;
    EXPECT_EQ(tg_update_chat_state_file_mode(chats.c_str(), &none, 0), 0);
    EXPECT_EQ(tg_append_inbox_log_line_mode("", &none, 0), 0);
}

} // namespace
