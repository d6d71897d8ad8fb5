// The offline self-tests of the Bot tools: fixed sample answers through the
// parsers, the renderings and the state files.
#include "tg_bot.h"

#include "tg_client_state.h"
#include "tg_file.h"
#include "tg_http.h"
#include "tg_offset_state.h"

#include <cstring>

namespace {

// Three updates, in order: a private text message whose text holds an escaped newline, a raw
// control escape and a surrogate pair; an update carrying only edited_message; and a group message
// with a photo and no text. Several tests below index into it, so reordering it changes their
// expected results.
constexpr const char *kUpdatesAnswer =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n"
    "{\"ok\":true,\"result\":["
    "{\"update_id\":999,\"message\":{\"message_id\":1,\"date\":1710000000,"
    "\"chat\":{\"id\":123,\"type\":\"private\"},\"from\":{\"id\":123,\"first_name\":\"Ann\","
    "\"username\":\"ann\"},\"text\":\"Hello\\nworld \\u001b[2J\\ud83d\\ude80\"}},"
    "{\"update_id\":1000,\"edited_message\":{\"message_id\":1}},"
    "{\"update_id\":1001,\"message\":{\"message_id\":2,\"date\":1710000060,"
    "\"chat\":{\"id\":-456,\"type\":\"group\",\"title\":\"G\"},"
    "\"from\":{\"id\":7,\"first_name\":\"Bo\"},\"photo\":[]}}]}";

// A successful getMe answer whose username the getMe test reads back.
constexpr const char *kGetMeAnswer =
    "HTTP/1.1 200 OK\r\n\r\n{\"ok\":true,\"result\":{\"id\":123456,\"is_bot\":true,"
    "\"first_name\":\"Kettlewire\",\"username\":\"kettlewire_bot\"}}";

// A failed call: status 401, ok false and a description, for the error-envelope check.
constexpr const char *kErrorAnswer =
    "HTTP/1.1 401 Unauthorized\r\n\r\n{\"ok\":false,\"error_code\":401,"
    "\"description\":\"Unauthorized\"}";

// Collects the outcome of one self-test: every check still runs, but only the label of the first
// failing one is kept and printed.
struct check_run {
    const char *failed; // first failing check, or null
    void check(bool ok, const char *what)
    {
        if (!ok && failed == nullptr)
            failed = what;
    }
};

// True only when the sample answer splits into status and JSON envelope without error; the result
// is then left in *r for the caller's checks.
bool parse_sample(const char *answer, tg_bot_call_result *r)
{
    return tg_bot_parse_http_response(answer, std::strlen(answer), r) == TG_BOT_OK;
}

void test_json(check_run &t)
{
    // The object ends with a trailing comma; every lookup here is still expected to succeed.
    static constexpr char kText[] = "{\"ok\":true,\"a\":{\"b\":[1,\"x\\u0041\"]},\"n\":-0.5e3,}";
    const size_t n = sizeof kText - 1;
    int b = 0;
    t.check(tg_json_object_get_bool(kText, n, "ok", &b) == TG_JSON_OK && b == 1, "bool");
    tg_json_value v{};
    t.check(tg_json_object_get(kText, n, "missing", &v) == TG_JSON_NOT_FOUND, "not-found");
    t.check(tg_json_object_get(kText, n, "a", &v) == TG_JSON_OK && v.type == TG_JSON_OBJECT,
            "object");
    tg_json_value arr{};
    // Looks up "b" inside the span of member "a" found above, so nested objects are reached span
    // by span.
    t.check(tg_json_object_get(v.start, v.length, "b", &arr) == TG_JSON_OK, "array");
    tg_json_value el{};
    t.check(tg_json_array_get(arr.start, arr.length, 1, &el) == TG_JSON_OK &&
                el.type == TG_JSON_STRING,
            "element");
    char out[8];
    size_t len = 0;
    // The second array element is the string whose escape must decode to "xA"; out[8] leaves room
    // for the terminator.
    t.check(tg_json_string_decode(el.start, el.length, out, sizeof out, &len) == TG_JSON_OK &&
                std::strcmp(out, "xA") == 0,
            "decode");
    char num[16];
    t.check(tg_json_object_get_number_copy(kText, n, "n", num, sizeof num, &len) == TG_JSON_OK &&
                std::strcmp(num, "-0.5e3") == 0,
            "number");
    static constexpr char kRocket[] = "\\ud83d\\ude80";
    // The escaped surrogate pair must decode to one four-byte UTF-8 sequence, not two separate
    // three-byte halves.
    t.check(tg_json_string_decode(kRocket, sizeof kRocket - 1, out, sizeof out, &len) ==
                    TG_JSON_OK &&
                len == 4,
            "surrogate pair");
}

void test_http(check_run &t)
{
    char request[TG_HTTP_GET_REQUEST_CAPACITY];
    size_t len = 0;
    // The GET request must match exactly: HTTP/1.0, a Host header and Connection: close, ending in
    // a blank line.
    t.check(tg_http_build_get_request("example.org", "/botT/getMe", request, sizeof request,
                                      &len) == TG_HTTP_OK &&
                std::strcmp(request, "GET /botT/getMe HTTP/1.0\r\nHost: example.org\r\n"
                                     "Connection: close\r\n\r\n") == 0,
            "get request");
    // Extra spaces around the status code must be skipped. The blank line right after the status
    // line gives no headers, and "OK" and "{}" are two bytes each.
    static constexpr char kAnswer[] = "HTTP/1.0   200   OK\r\n\r\n{}";
    tg_http_response h{};
    t.check(tg_http_parse_response(kAnswer, sizeof kAnswer - 1, &h) == TG_HTTP_PARSE_OK &&
                h.status_code == 200 && h.reason_len == 2 && h.body_len == 2 &&
                h.headers_len == 0,
            "answer split");
    // A status code of only two digits must be refused rather than read as 20.
    static constexpr char kShort[] = "HTTP/1.1 20\r\n\r\n";
    t.check(tg_http_parse_response(kShort, sizeof kShort - 1, &h) ==
                TG_HTTP_PARSE_INVALID_RESPONSE,
            "short status line");
    char path[16];
    // Builds the path for a one-letter token; the expected length is checked as well as the text.
    t.check(tg_telegram_build_bot_path("T", "getMe", path, sizeof path, &len) ==
                    TG_TELEGRAM_OK &&
                len == 12 && std::strcmp(path, "/botT/getMe") == 0,
            "bot path");
}

void test_getme(check_run &t)
{
    tg_bot_call_result r;
    t.check(parse_sample(kGetMeAnswer, &r) && r.http.status_code == 200 &&
                r.http.response.ok == 1 && r.http.response.has_result == 1,
            "getMe envelope");
    char name[32];
    size_t len = 0;
    const tg_json_value &v = r.http.response.result;
    t.check(tg_json_object_get_string_copy(v.start, v.length, "username", name, sizeof name,
                                           &len) == TG_JSON_OK &&
                std::strcmp(name, "kettlewire_bot") == 0,
            "getMe username");
    // Reuses r: the error answer must still parse, with ok false and a description present.
    t.check(parse_sample(kErrorAnswer, &r) && r.http.status_code == 401 &&
                r.http.response.ok == 0 && r.http.response.has_description == 1,
            "error envelope");
}

void test_get_updates(check_run &t)
{
    tg_bot_call_result r;
    t.check(parse_sample(kUpdatesAnswer, &r), "getUpdates envelope");
    tg_bot_update_summary s;
    t.check(tg_bot_get_updates_at(&r, 0, &s) == TG_BOT_OK && s.has_message == 1 &&
                s.kind == TG_BOT_KIND_TEXT && std::strcmp(s.chat_id, "123") == 0 &&
                std::strcmp(s.sender, "ann") == 0,
            "text update");
    char next[40];
    // The next offset is the update id plus one: update 999 gives "1000".
    t.check(tg_bot_update_next_offset(&s, next, sizeof next) == TG_BOT_OK &&
                std::strcmp(next, "1000") == 0,
            "next offset");
    // An update with no message is still present, so a reader can step past it and save its
    // offset.
    t.check(tg_bot_get_updates_at(&r, 1, &s) == TG_BOT_OK && s.present == 1 &&
                s.has_message == 0,
            "edited message");
    t.check(tg_bot_get_updates_at(&r, 2, &s) == TG_BOT_OK && s.kind == TG_BOT_KIND_PHOTO &&
                std::strcmp(s.sender, "Bo") == 0,
            "photo update");
    // Asking past the third update is not an error: it returns OK with present 0, which marks the
    // end of the list.
    t.check(tg_bot_get_updates_at(&r, 3, &s) == TG_BOT_OK && s.present == 0, "end of list");
}

void test_send_message(check_run &t)
{
    char body[128];
    size_t len = 0;
    // The newline, the quotes and the 0x01 byte must all be escaped in the JSON body.
    t.check(tg_bot_build_send_message_body("123", "Hello\n\"x\"\x01", body, sizeof body, &len) ==
                    TG_BOT_OK &&
                std::strcmp(body, "{\"chat_id\":\"123\",\"text\":\"Hello\\n\\\"x\\\"\\u0001\"}") ==
                    0,
            "body");
    t.check(tg_bot_build_send_message_body("", "x", body, sizeof body, &len) ==
                TG_BOT_INVALID_ARGUMENT,
            "empty chat id");
    // The body for chat "1" and a ten-digit text is 35 characters, so a 20-byte buffer must be
    // refused.
    t.check(tg_bot_build_send_message_body("1", "0123456789", body, 20, &len) ==
                TG_BOT_BODY_ERROR,
            "body too small");
}

// A scratch file under `dir`; removed by the caller.
bool scratch(const char *dir, const char *name, char out[256])
{
    // Adds "/" only when dir is non-empty and does not already end in '/' or ':'. For example,
    // "data" gives "data/<name>", and an empty dir gives the bare name.
    const char *sep = "";
    size_t n = std::strlen(dir);
    if (n > 0 && dir[n - 1] != '/' && dir[n - 1] != ':')
        sep = "/";
    // False when the joined path would not fit in 256 bytes, so a cut path is never used.
    return std::snprintf(out, 256, "%s%s%s", dir, sep, name) < 256;
}

void test_offset_state(check_run &t, const char *dir)
{
    char path[256];
    if (!scratch(dir, "telegram-selftest-offset.txt", path)) {
        t.check(false, "scratch path");
        return;
    }
    // Removing the file first keeps a leftover from an earlier run from breaking the "missing
    // file" check.
    char offset[TG_OFFSET_STATE_CAPACITY];
    (void)tg_file_remove(path);
    // A missing offset file is not an error: it loads as an empty offset.
    t.check(tg_offset_state_load_file(path, offset, sizeof offset) == 0 && offset[0] == '\0',
            "missing file is no offset");
    t.check(tg_offset_state_save_file(path, "1000") == 0, "save");
    t.check(tg_offset_state_load_file(path, offset, sizeof offset) == 0 &&
                std::strcmp(offset, "1000") == 0,
            "load");
    // Non-digit text must not be saved as an offset.
    t.check(tg_offset_state_save_file(path, "12x") != 0, "invalid offset refused");
    (void)tg_file_remove(path);
}

void test_read_once_state(check_run &t, const char *dir)
{
    tg_bot_call_result r;
    t.check(parse_sample(kUpdatesAnswer, &r), "answer");
    char path[256];
    if (!scratch(dir, "telegram-selftest-read-offset.txt", path)) {
        t.check(false, "scratch path");
        return;
    }
    (void)tg_file_remove(path);
    char next[40];
    // Saves the offset after each update in turn, as the readers do, so the file always names the
    // update after the last one handled.
    for (size_t i = 0; i < 3; ++i) {
        tg_bot_update_summary s;
        t.check(tg_bot_get_updates_at(&r, i, &s) == TG_BOT_OK && s.present == 1, "update");
        t.check(tg_bot_update_next_offset(&s, next, sizeof next) == TG_BOT_OK &&
                    tg_offset_state_save_file(path, next) == 0,
                "offset saved after the update");
    }
    char offset[TG_OFFSET_STATE_CAPACITY];
    // After updates 999, 1000 and 1001, the saved offset must be 1002.
    t.check(tg_offset_state_load_file(path, offset, sizeof offset) == 0 &&
                std::strcmp(offset, "1002") == 0,
            "offset after the last update");
    (void)tg_file_remove(path);
}

void test_inbox(check_run &t)
{
    tg_bot_call_result r;
    t.check(parse_sample(kUpdatesAnswer, &r), "answer");
    tg_bot_update_summary s;
    t.check(tg_bot_get_updates_at(&r, 0, &s) == TG_BOT_OK, "update");
    char line[TG_INBOX_LINE_CAPACITY];
    // The newline becomes a space, the escape byte becomes '?', and the multibyte character is
    // kept. The sender is the username when there is one.
    t.check(tg_build_inbox_line(&s, line, sizeof line) == 0 &&
                std::strcmp(line, "2024-03-09 16:00:00 UTC | 999 | chat 123 | ann | text | "
                                  "Hello world ?[2J\xF0\x9F\x9A\x80") == 0,
            "inbox line");
    // The photo update has no username, so the sender falls back to the first name, and "<photo>"
    // stands in for the content.
    t.check(tg_bot_get_updates_at(&r, 2, &s) == TG_BOT_OK &&
                tg_build_inbox_line(&s, line, sizeof line) == 0 &&
                std::strstr(line, "| Bo | photo | <photo>") != nullptr,
            "photo line");
}

void test_echo_once(check_run &t)
{
    tg_bot_call_result r;
    t.check(parse_sample(kUpdatesAnswer, &r), "answer");
    tg_bot_update_summary s;
    t.check(tg_bot_get_updates_at(&r, 0, &s) == TG_BOT_OK && s.has_text == 1, "text update");
    // The decoded text goes in just after the six-byte "Echo: " prefix, as an echo is assembled.
    char echo[64] = "Echo: ";
    size_t n = 0;
    t.check(tg_json_string_decode(s.text, s.text_len, echo + 6, sizeof echo - 6, &n) ==
                    TG_JSON_OK &&
                std::strncmp(echo, "Echo: Hello\nworld", 17) == 0,
            "echo text");
    char body[256];
    size_t len = 0;
    // Only the start of the body is compared: the chat id, the prefix, the escaped newline and the
    // escaped control byte.
    t.check(tg_bot_build_send_message_body(s.chat_id, echo, body, sizeof body, &len) ==
                    TG_BOT_OK &&
                std::strncmp(body, "{\"chat_id\":\"123\",\"text\":\"Echo: Hello\\nworld \\u001b",
                             49) == 0,
            "echo body");
    // Only six bytes remain after the prefix, too few for the decoded text, so decoding must
    // report the buffer too small.
    char small[12] = "Echo: ";
    t.check(tg_json_string_decode(s.text, s.text_len, small + 6, sizeof small - 6, &n) ==
                TG_JSON_BUFFER_TOO_SMALL,
            "too long for the echo buffer");
}

void test_console(check_run &t)
{
    tg_bot_call_result r;
    t.check(parse_sample(kUpdatesAnswer, &r), "answer");
    tg_bot_update_summary s;
    char line[TG_CHAT_DISPLAY_LINE_CAPACITY];
    t.check(tg_bot_get_updates_at(&r, 0, &s) == TG_BOT_OK &&
                tg_build_chat_display_line(&s, line, sizeof line) == 0 &&
                std::strcmp(line, "ann: Hello world ?[2J\xF0\x9F\x9A\x80") == 0,
            "display line filtered");
    // The edited-only update has no message and shows a fixed placeholder line.
    t.check(tg_bot_get_updates_at(&r, 1, &s) == TG_BOT_OK &&
                tg_build_chat_display_line(&s, line, sizeof line) == 0 &&
                std::strcmp(line, "telegram: <update without message>") == 0,
            "update without message");
    char shown[32];
    // The escaped 0x9b, a C1 control, must be replaced by '?' like C0 controls.
    static constexpr char kRaw[] = "a\\u009b31mb";
    t.check(tg_bot_show_json_text(kRaw, sizeof kRaw - 1, shown, sizeof shown) == 0 &&
                std::strcmp(shown, "a?31mb") == 0,
            "C1 control filtered");
}

void test_client_state(check_run &t, const char *dir)
{
    char path[256];
    if (!scratch(dir, "telegram-selftest-chats.txt", path)) {
        t.check(false, "scratch path");
        return;
    }
    (void)tg_file_remove(path);
    // Chat 123 is updated again after 456, so it must come back as the first index.
    static constexpr const char *kChats[] = {"123", "456", "123"};
    for (const char *chat : kChats) {
        char line[TG_CLIENT_STATE_LINE_CAPACITY];
        // The label holds the '|' field separator and a tab; both must be written as spaces.
        t.check(tg_client_state_build_line(chat, "a|b\tc", "d", "t", line, sizeof line) == 0,
                "build line");
        t.check(tg_client_state_update_file_line(path, chat, line, 0) == 0, "update");
    }
    char id[TG_CLIENT_STATE_CHAT_ID_CAPACITY];
    t.check(tg_client_state_find_chat_id_by_index(path, 1, id, sizeof id) == 0 &&
                std::strcmp(id, "123") == 0,
            "most recent first");
    t.check(tg_client_state_find_chat_id_by_index(path, 2, id, sizeof id) == 0 &&
                std::strcmp(id, "456") == 0,
            "second line");
    char text[256];
    size_t len = 0;
    // The stored line keeps the chat id, the cleaned label and the other two fields, separated by
    // '|'.
    t.check(tg_file_read_text(path, text, sizeof text, &len) == TG_FILE_OK &&
                std::strncmp(text, "123|a b c|d|t\n", 14) == 0,
            "sanitised label");
    (void)tg_file_remove(path);
}

void test_client(check_run &t, const char *dir)
{
    char path[256];
    if (!scratch(dir, "telegram-selftest-selected.txt", path)) {
        t.check(false, "scratch path");
        return;
    }
    (void)tg_file_remove(path);
    char index[16];
    char id[64];
    // A missing selection file loads as 1, not as an error.
    t.check(tg_selected_chat_load_file(path, index, sizeof index, id, sizeof id) == 1,
            "missing selection");
    t.check(tg_selected_chat_save_file(path, "2", "-123") == 0, "save selection");
    t.check(tg_selected_chat_load_file(path, index, sizeof index, id, sizeof id) == 0 &&
                std::strcmp(index, "2") == 0 && std::strcmp(id, "-123") == 0,
            "load selection");
    (void)tg_file_remove(path);
    unsigned long v = 0;
    // The limit itself is accepted, and one above it is refused.
    t.check(tg_bot_parse_decimal("3600", 3600, &v) == 1 && v == 3600, "decimal");
    t.check(tg_bot_parse_decimal("3601", 3600, &v) == 0, "decimal limit");
    unsigned long poll = 0;
    unsigned long iterations = 0;
    // Poll seconds 0 and one iteration are the smallest valid settings; any error line would go to
    // stdout, not to `out`.
    t.check(tg_bot_parse_loop_settings(stdout, "x", "0", "1", &poll, &iterations) == 0 &&
                poll == 0 && iterations == 1,
            "loop settings");
}

// Indexed by tg_bot_self_test_kind, so the order must match the enum values.
constexpr const char *kNames[] = {
    "telegram json self-test",          "telegram http self-test",
    "telegram getme self-test",         "telegram get updates self-test",
    "telegram send message self-test",  "telegram read once state self-test",
    "telegram inbox self-test",         "telegram echo once self-test",
    "telegram offset state self-test",  "telegram console self-test",
    "telegram client state self-test",  "telegram client self-test",
};

} // namespace

int tg_bot_self_test(tg_bot_self_test_kind kind, const char *dir, FILE *out)
{
    // An unknown kind or a null stream returns 2 without printing anything.
    if (kind > TG_BOT_SELF_TEST_CLIENT || out == nullptr)
        return 2;
    // With no directory, the scratch files are named without a directory part.
    if (dir == nullptr)
        dir = "";
    check_run t{nullptr};
    switch (kind) {
    case TG_BOT_SELF_TEST_JSON: test_json(t); break;
    case TG_BOT_SELF_TEST_HTTP: test_http(t); break;
    case TG_BOT_SELF_TEST_GETME: test_getme(t); break;
    case TG_BOT_SELF_TEST_GET_UPDATES: test_get_updates(t); break;
    case TG_BOT_SELF_TEST_SEND_MESSAGE: test_send_message(t); break;
    case TG_BOT_SELF_TEST_READ_ONCE_STATE: test_read_once_state(t, dir); break;
    case TG_BOT_SELF_TEST_INBOX: test_inbox(t); break;
    case TG_BOT_SELF_TEST_ECHO_ONCE: test_echo_once(t); break;
    case TG_BOT_SELF_TEST_OFFSET_STATE: test_offset_state(t, dir); break;
    case TG_BOT_SELF_TEST_CONSOLE: test_console(t); break;
    case TG_BOT_SELF_TEST_CLIENT_STATE: test_client_state(t, dir); break;
    case TG_BOT_SELF_TEST_CLIENT: test_client(t, dir); break;
    }
    if (t.failed != nullptr) {
        // Names only the first failing check; the labels of later failures are not shown.
        std::fprintf(out, "%s: failed: %s\n", kNames[kind], t.failed);
        return 2;
    }
    std::fprintf(out, "%s: ok\n", kNames[kind]);
    return 0;
}
