/*
 * Exercises the Bot API layer offline: loading a token file, building request paths, masking
 * tokens, parsing HTTP answers into a call result, reading update summaries, stepping offsets,
 * building sendMessage bodies and printing errors. http_answer builds each answer in memory, so
 * the parser sees a status line, one header and a body without any network traffic. A
 * tg_bot_call_result carries several layered statuses, namely the returned bot status, a detail
 * status, the JSON status and the HTTP fields, and the tests check each layer. The endpoint test
 * changes the shared host and port and then restores the defaults before it ends.
 */
#include "tg_telegram.h"

#include "tg_file.h"
#include "support/kw_tempdir.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Builds a minimal HTTP/1.1 answer with the given code. The reason phrase is just X, so parsing
// cannot depend on it.
std::string http_answer(const std::string &body, int code = 200)
{
    std::string answer = "HTTP/1.1 ";
    answer += std::to_string(code);
    answer += " X\r\nContent-Type: application/json\r\n\r\n";
    answer += body;
    return answer;
}

TEST(TelegramNames, AllEnums)
{
    const char *t[] = {"ok", "invalid-argument", "json-error", "missing-ok", "type-mismatch",
                       "buffer-too-small", "http-parse-error", "file-error"};
    const char *b[] = {"ok", "invalid-argument", "token-error", "path-error", "https-error",
                       "telegram-error", "body-error", "update-error"};
    const char *k[] = {"none", "text", "command", "photo", "sticker", "document", "unsupported"};
    // Telegram and bot statuses each have eight names and message kinds have seven; the first
    // index past each table, or the largest unsigned value, maps to unknown.
    for (unsigned i = 0; i < 8; ++i) {
        EXPECT_STREQ(tg_telegram_status_name(i), t[i]);
        EXPECT_STREQ(tg_bot_status_name(i), b[i]);
    }
    for (unsigned i = 0; i < 7; ++i)
        EXPECT_STREQ(tg_bot_message_kind_name(i), k[i]);
    EXPECT_STREQ(tg_telegram_status_name(8), "unknown");
    EXPECT_STREQ(tg_bot_status_name(UINT_MAX), "unknown");
    EXPECT_STREQ(tg_bot_message_kind_name(7), "unknown");
}

TEST(TelegramToken, FileTrimPathAndMask)
{
    kw_tempdir dir;
    // Spaces, tabs and line endings around the token are trimmed. Content that trims to nothing is
    // an invalid argument, not a file error, and it still leaves an empty terminated token.
    struct row {
        const char *content;
        tg_telegram_status status;
        const char *token;
    } rows[] = {
        {"123:ABC\n", TG_TELEGRAM_OK, "123:ABC"},
        {" \t123:ABC \r\n", TG_TELEGRAM_OK, "123:ABC"},
        {"    ", TG_TELEGRAM_INVALID_ARGUMENT, ""},
        {"", TG_TELEGRAM_INVALID_ARGUMENT, ""},
    };
    std::string path = dir.file("token.txt");
    for (const row &r : rows) {
        ASSERT_EQ(tg_file_write_private(path.c_str(), r.content, std::strlen(r.content)),
                  TG_FILE_OK);
        char token[128];
        // n and fs start at nonzero values, which proves the loader writes both. fs carries the
        // file layer's own status, which stays ok even when the content is rejected.
        size_t n = 9;
        unsigned fs = 9;
        EXPECT_EQ(tg_telegram_load_token_file(path.c_str(), token, sizeof token, &n, &fs), r.status);
        EXPECT_STREQ(token, r.token);
        EXPECT_EQ(n, std::strlen(r.token));
        EXPECT_EQ(fs, TG_FILE_OK);
    }
    char token[128];
    size_t n = 0;
    unsigned fs = 0;
    // A missing file becomes a file error here, and fs carries the file layer's open failure.
    EXPECT_EQ(tg_telegram_load_token_file(dir.file("missing").c_str(), token, sizeof token, &n,
                                          &fs),
              TG_TELEGRAM_FILE_ERROR);
    EXPECT_EQ(fs, TG_FILE_OPEN_FAILED);

    char buf[32];
    // The path is /bot, the token, a slash and the method. n counts the terminator: 11 characters
    // plus 1 gives 12. The call succeeds with capacity 13 but reports 12 as too small.
    ASSERT_EQ(tg_telegram_build_bot_path("T", "getMe", buf, sizeof buf, &n), TG_TELEGRAM_OK);
    EXPECT_STREQ(buf, "/botT/getMe");
    EXPECT_EQ(n, 12u); // counts the terminator
    EXPECT_EQ(tg_telegram_build_bot_path("T", "getMe", buf, 13, &n), TG_TELEGRAM_OK);
    EXPECT_EQ(tg_telegram_build_bot_path("T", "getMe", buf, 12, &n),
              TG_TELEGRAM_BUFFER_TOO_SMALL);
    // An empty token or an empty method is refused.
    EXPECT_EQ(tg_telegram_build_bot_path("", "getMe", buf, 32, &n), TG_TELEGRAM_INVALID_ARGUMENT);
    EXPECT_EQ(tg_telegram_build_bot_path("T", "", buf, 32, &n), TG_TELEGRAM_INVALID_ARGUMENT);

    const struct {
        const char *token, *masked;
    } masks[] = {{"123456:AAEsecret", "bot123456:***"}, {"secret", "bot***"},
                 {":x", "bot***"}, {nullptr, "bot***"}};
    for (const auto &m : masks) {
        tg_telegram_mask_token(m.token, buf, sizeof buf);
        EXPECT_STREQ(buf, m.masked);
    }
}

TEST(TelegramEnvelope, Table)
{
    // Each body is wrapped in an HTTP 400 answer and the JSON envelope is still read, so the code
    // alone does not decide the result. The bot status is ok only when the detail is ok, and that
    // includes ok:false with a description. A missing ok is not-found from the JSON layer. A
    // non-boolean ok or a non-string description is a type mismatch. Broken JSON or HTML is a JSON
    // error. Fields read before a failure stay set, so ok is 1 where the error comes after it.
    struct row {
        std::string body;
        tg_telegram_status status;
        unsigned json;
        int ok, has_description, has_result;
    } rows[] = {
        {"{\"ok\":true,\"result\":{\"id\":1}}", TG_TELEGRAM_OK, TG_JSON_OK, 1, 0, 1},
        {"{\"ok\":false,\"error_code\":400,\"description\":\"Bad Request: chat not found\"}",
         TG_TELEGRAM_OK, TG_JSON_OK, 0, 1, 0},
        {"{\"result\":[]}", TG_TELEGRAM_MISSING_OK, TG_JSON_NOT_FOUND, 0, 0, 0},
        {"{\"ok\":1}", TG_TELEGRAM_TYPE_MISMATCH, TG_JSON_OK, 0, 0, 0},
        {"{\"ok\":true,\"description\":5}", TG_TELEGRAM_TYPE_MISMATCH, TG_JSON_OK, 1, 0, 0},
        {"{\"ok\":true,\"result\":[1,}", TG_TELEGRAM_JSON_ERROR, TG_JSON_INVALID_JSON, 1, 0, 0},
        {"<html>", TG_TELEGRAM_JSON_ERROR, TG_JSON_INVALID_JSON, 0, 0, 0},
    };
    for (const row &r : rows) {
        std::string answer = http_answer(r.body, 400);
        tg_bot_call_result result{};
        tg_bot_status bs = tg_bot_parse_http_response(answer.data(), answer.size(), &result);
        EXPECT_EQ(bs, r.status == TG_TELEGRAM_OK ? TG_BOT_OK : TG_BOT_TELEGRAM_ERROR) << r.body;
        EXPECT_EQ(result.detail_status, r.status) << r.body;
        EXPECT_EQ(result.json_status, r.json) << r.body;
        EXPECT_EQ(result.http.status_code, 400);
        EXPECT_EQ(result.http.response.ok, r.ok) << r.body;
        EXPECT_EQ(result.http.response.has_description, r.has_description) << r.body;
        EXPECT_EQ(result.http.response.has_result, r.has_result) << r.body;
    }
    tg_bot_call_result result{};
    // Text with no status line fails before any JSON is read, so the detail names the HTTP parse
    // error.
    EXPECT_EQ(tg_bot_parse_get_me_http_response("garbage", 7, &result), TG_BOT_TELEGRAM_ERROR);
    EXPECT_EQ(result.detail_status, TG_TELEGRAM_HTTP_PARSE_ERROR);
    EXPECT_EQ(result.http_parse_status, 2u); // incomplete
}

TEST(TelegramUpdates, SummariesOfEveryKind)
{
    // One update of each kind: a full text message with an escaped username, an update with only
    // an edited message, a command, a photo, a sticker, a document, and a location.
    const std::string body =
        "{\"ok\":true,\"result\":["
        "{\"update_id\":200,\"message\":{\"message_id\":1,\"date\":1710000000,"
        "\"chat\":{\"id\":-100123,\"type\":\"group\"},\"from\":{\"id\":5,\"first_name\":\"Ann\","
        "\"username\":\"ann\\u005fb\"},\"text\":\"hi\\nthere\"}},"
        "{\"update_id\":201,\"edited_message\":{\"chat\":{\"id\":1}}},"
        "{\"update_id\":202,\"message\":{\"chat\":{\"id\":7},\"from\":{\"first_name\":\"Bo\"},"
        "\"text\":\"/start\"}},"
        "{\"update_id\":203,\"message\":{\"chat\":{\"id\":7},\"photo\":[{}]}},"
        "{\"update_id\":204,\"message\":{\"chat\":{\"id\":7},\"sticker\":{}}},"
        "{\"update_id\":205,\"message\":{\"chat\":{\"id\":7},\"document\":{}}},"
        "{\"update_id\":206,\"message\":{\"chat\":{\"id\":7},\"location\":{}}}"
        "]}";
    const std::string answer = http_answer(body);
    tg_bot_call_result result{};
    ASSERT_EQ(tg_bot_parse_get_updates_http_response(answer.data(), answer.size(), &result),
              TG_BOT_OK);
    // Ids, chat ids and senders come back as terminated strings. When a username is present it is
    // used decoded, otherwise the first name is used. Text is returned raw as a pointer and
    // length, so the newline escape is still two characters. An update with no message field has
    // kind none, and /start is classed as a command. The other kinds follow the field present, and
    // a message with none of the known fields is unsupported.
    struct row {
        const char *id;
        int has_message, has_sender, has_text;
        tg_bot_message_kind kind;
        const char *chat, *sender, *text;
    } rows[] = {
        {"200", 1, 1, 1, TG_BOT_KIND_TEXT, "-100123", "ann_b", "hi\\nthere"},
        {"201", 0, 0, 0, TG_BOT_KIND_NONE, "", "", ""},
        {"202", 1, 1, 1, TG_BOT_KIND_COMMAND, "7", "Bo", "/start"},
        {"203", 1, 0, 0, TG_BOT_KIND_PHOTO, "7", "", ""},
        {"204", 1, 0, 0, TG_BOT_KIND_STICKER, "7", "", ""},
        {"205", 1, 0, 0, TG_BOT_KIND_DOCUMENT, "7", "", ""},
        {"206", 1, 0, 0, TG_BOT_KIND_UNSUPPORTED, "7", "", ""},
    };
    size_t i = 0;
    for (const row &r : rows) {
        tg_bot_update_summary s{};
        ASSERT_EQ(tg_bot_get_updates_at(&result, i++, &s), TG_BOT_OK) << r.id;
        EXPECT_EQ(s.present, 1);
        EXPECT_STREQ(s.update_id, r.id);
        EXPECT_EQ(s.has_message, r.has_message) << r.id;
        EXPECT_EQ(s.has_sender, r.has_sender) << r.id;
        EXPECT_EQ(s.has_text, r.has_text) << r.id;
        EXPECT_EQ(s.kind, r.kind) << r.id;
        EXPECT_STREQ(s.chat_id, r.chat);
        EXPECT_STREQ(s.sender, r.sender);
        EXPECT_EQ(std::string(s.text != nullptr ? s.text : "", s.text_len), r.text);
    }
    tg_bot_update_summary s{};
    // Asking for the index one past the last update is not an error: it returns ok with present 0,
    // which marks the end of the list.
    EXPECT_EQ(tg_bot_get_updates_at(&result, i, &s), TG_BOT_OK);
    EXPECT_EQ(s.present, 0);
    ASSERT_EQ(tg_bot_get_updates_first(&result, &s), TG_BOT_OK);
    // The date is kept as its decimal text, not converted.
    EXPECT_STREQ(s.date, "1710000000");

    // Every envelope here is valid, so parsing succeeds, and only reading the first update fails.
    // The cases are a result that is not an array, an element that is not an object, a missing,
    // string or 33-digit update_id, a message that is not an object, a chat id that is not a
    // number, and text that is not a string.
    const char *bad[] = {
        "{\"ok\":true,\"result\":{}}",
        "{\"ok\":true,\"result\":[5]}",
        "{\"ok\":true,\"result\":[{\"message\":{}}]}",
        "{\"ok\":true,\"result\":[{\"update_id\":\"1\"}]}",
        "{\"ok\":true,\"result\":[{\"update_id\":123456789012345678901234567890123}]}",
        "{\"ok\":true,\"result\":[{\"update_id\":1,\"message\":[]}]}",
        "{\"ok\":true,\"result\":[{\"update_id\":1,\"message\":{\"chat\":{\"id\":\"x\"}}}]}",
        "{\"ok\":true,\"result\":[{\"update_id\":1,\"message\":{\"chat\":{\"id\":1},\"text\":2}}]}",
    };
    for (const char *b : bad) {
        std::string a = http_answer(b);
        ASSERT_EQ(tg_bot_parse_http_response(a.data(), a.size(), &result), TG_BOT_OK) << b;
        EXPECT_EQ(tg_bot_get_updates_first(&result, &s), TG_BOT_UPDATE_ERROR) << b;
    }
}

TEST(TelegramUpdates, NextOffset)
{
    const struct {
        const char *id;
        tg_bot_status status;
        const char *next;
        size_t capacity;
    } rows[] = {
        {"999", TG_BOT_OK, "1000", 32},  {"200", TG_BOT_OK, "201", 32},
        {"0", TG_BOT_OK, "1", 32},       {"999", TG_BOT_OK, "1000", 5},
        {"999", TG_BOT_BODY_ERROR, "", 4}, {"12a", TG_BOT_INVALID_ARGUMENT, "", 32},
        {"", TG_BOT_INVALID_ARGUMENT, "", 32},
        {"9999999999999999999999999999999", TG_BOT_OK, "10000000000000000000000000000000", 40},
    };
    for (const auto &r : rows) {
        tg_bot_update_summary s{};
        s.present = 1;
        std::snprintf(s.update_id, sizeof s.update_id, "%s", r.id);
        char out[40];
        EXPECT_EQ(tg_bot_update_next_offset(&s, out, r.capacity), r.status) << r.id;
        EXPECT_STREQ(out, r.next) << r.id;
    }
    tg_bot_update_summary absent{};
    char out[8];
    // A summary whose present flag is 0 is refused.
    EXPECT_EQ(tg_bot_update_next_offset(&absent, out, sizeof out), TG_BOT_INVALID_ARGUMENT);
}

TEST(TelegramBody, EscapingAndRoom)
{
    char buf[128];
    size_t n = 0;
    // The chat id is written as a JSON string and the text is escaped; n is the length without the
    // terminator.
    ASSERT_EQ(tg_bot_build_send_message_body("123", "Hello\n", buf, sizeof buf, &n), TG_BOT_OK);
    EXPECT_STREQ(buf, "{\"chat_id\":\"123\",\"text\":\"Hello\\n\"}");
    EXPECT_EQ(n, std::strlen(buf));
    ASSERT_EQ(tg_bot_build_send_message_body("-5", "q\"b\\s\r\t\x01\x1f\xc3\xa9/", buf, sizeof buf,
                                             &n),
              TG_BOT_OK);
    // Quote, backslash, CR and tab get short escapes. Other bytes below space become six-character
    // u escapes, while UTF-8 bytes and the slash pass through unchanged.
    EXPECT_STREQ(buf, "{\"chat_id\":\"-5\",\"text\":\"q\\\"b\\\\s\\r\\t\\u0001\\u001f\xc3\xa9/\"}");
    const std::string exact = "{\"chat_id\":\"1\",\"text\":\"ab\"}";
    // The exact body length plus one for the terminator fits. One byte less is a body error, and
    // the buffer is still left terminated with n matching its length.
    EXPECT_EQ(tg_bot_build_send_message_body("1", "ab", buf, exact.size() + 1, &n), TG_BOT_OK);
    EXPECT_EQ(tg_bot_build_send_message_body("1", "ab", buf, exact.size(), &n), TG_BOT_BODY_ERROR);
    EXPECT_EQ(std::strlen(buf), n);
    // An empty chat id or a null text is refused.
    EXPECT_EQ(tg_bot_build_send_message_body("", "ab", buf, sizeof buf, &n),
              TG_BOT_INVALID_ARGUMENT);
    EXPECT_EQ(tg_bot_build_send_message_body("1", nullptr, buf, sizeof buf, &n),
              TG_BOT_INVALID_ARGUMENT);
}

TEST(TelegramCalls, FailBeforeTrafficAndNeverShowTheToken)
{
    kw_tempdir dir;
    std::string token = dir.file("token.txt");
    ASSERT_EQ(tg_file_write_private(token.c_str(), "42:SECRET\n", 10), TG_FILE_OK);
    char answer[256];
    size_t n = 0;
    tg_bot_call_result result{};
    char err[128];
    // An offset containing a non-digit is refused before the token is used.
    EXPECT_EQ(tg_bot_get_updates_from_token_file_with_offset(token.c_str(), "12x", answer,
                                                             sizeof answer, &n, &result, err,
                                                             sizeof err),
              TG_BOT_INVALID_ARGUMENT);
    // A 39-digit offset passes the digit check, but the request path cannot be built, so the
    // result is a path error.
    EXPECT_EQ(tg_bot_get_updates_from_token_file_with_offset(
                  token.c_str(), std::string(39, '1').c_str(), answer, sizeof answer, &n,
                  &result, err, sizeof err),
              TG_BOT_PATH_ERROR);
    // A missing token file gives a token error, and the detail keeps the Telegram layer's file
    // error.
    EXPECT_EQ(tg_bot_get_me_from_token_file(dir.file("none").c_str(), answer, sizeof answer, &n,
                                            &result, err, sizeof err),
              TG_BOT_TOKEN_ERROR);
    EXPECT_EQ(result.detail_status, TG_TELEGRAM_FILE_ERROR);
    EXPECT_EQ(tg_bot_send_message_from_token_file(token.c_str(), "", "x", answer, sizeof answer,
                                                  &n, &result, err, sizeof err),
              TG_BOT_INVALID_ARGUMENT);

    // The error chain, as printed.
    std::string out_path = dir.file("out.txt");
    FILE *out = std::fopen(out_path.c_str(), "w");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(tg_bot_get_me_from_token_file(dir.file("none").c_str(), answer, sizeof answer, &n,
                                            &result, err, sizeof err),
              TG_BOT_TOKEN_ERROR);
    // The printed chain gives the bot status, the detail status and the file status, each by name
    // and separated by slashes.
    tg_print_bot_error(out, "getMe", TG_BOT_TOKEN_ERROR, &result, "");
    tg_bot_call_result https{};
    // The layer statuses are set by hand, so the printer shows each layer's name from https down
    // to the network, then its connect-failed detail.
    https.https_status = 4;
    https.tls_status = 2;
    https.net_status = 3;
    // The extra text is printed in parentheses with the escape byte replaced by a question mark,
    // so control sequences do not reach the output.
    tg_print_bot_error(out, "getMe", TG_BOT_HTTPS_ERROR, &https, "refused\x1b[2J");
    std::fclose(out);
    char text[512];
    ASSERT_EQ(tg_file_read_text(out_path.c_str(), text, sizeof text, &n), TG_FILE_OK);
    EXPECT_STREQ(text, "getMe: failed: token-error / file-error / open-failed\n"
                       "getMe: failed: https-error / tls-error / net-error / connect-failed "
                       "(refused?[2J)\n");
    // The token text from the file never appears in the answer buffer.
    EXPECT_EQ(std::string(answer).find("SECRET"), std::string::npos);
}

TEST(TelegramEndpoint, DefaultAndReplaced)
{
    EXPECT_STREQ(tg_telegram_api_host(), "api.telegram.org");
    EXPECT_STREQ(tg_telegram_api_port(), "443");
    // Host and port are shared settings. A null host with an empty port restores the defaults.
    tg_telegram_set_api_endpoint("127.0.0.1", "8443");
    EXPECT_STREQ(tg_telegram_api_host(), "127.0.0.1");
    EXPECT_STREQ(tg_telegram_api_port(), "8443");
    tg_telegram_set_api_endpoint(nullptr, "");
    EXPECT_STREQ(tg_telegram_api_host(), "api.telegram.org");
    EXPECT_STREQ(tg_telegram_api_port(), "443");
}

} // namespace
