// Bot API calls: token file, path, envelope, update summaries, offsets, body.
#include "tg_telegram.h"

#include "tg_file.h"
#include "tg_http.h"
#include "tg_https.h"
#include "tg_mtproto_wipe.h"
#include "tg_net.h"
#include "tg_platform.h"
#include "tg_text.h"
#include "tg_tls.h"

#include <array>
#include <cstring>

namespace {

// Indexed by the tg_telegram_status value, so the order must match the enum from 0 to 7.
// tg_telegram_status_name bounds the index with size() and answers "unknown" past the end.
constexpr std::array<const char *, 8> kTelegramNames = {
    "ok",           "invalid-argument", "json-error",       "missing-ok",
    "type-mismatch", "buffer-too-small", "http-parse-error", "file-error"};
// Indexed by the tg_bot_status value in enum order. A new status needs its name at the same
// position here, or it prints as "unknown" or under a neighbour's name.
constexpr std::array<const char *, 8> kBotNames = {
    "ok",          "invalid-argument", "token-error", "path-error",
    "https-error", "telegram-error",   "body-error",  "update-error"};
// Indexed by tg_bot_message_kind, 0 through 6, in enum order, bounded by size() in
// tg_bot_message_kind_name.
constexpr std::array<const char *, 7> kKindNames = {"none",    "text",     "command",
                                                    "photo",   "sticker",  "document",
                                                    "unsupported"};

// Used only while no endpoint is set, or after a part was reset with a null or empty text.
constexpr const char *kDefaultHost = "api.telegram.org";
constexpr const char *kDefaultPort = "443";

// A process-wide override shared by every call in this file; null means the default. It holds the
// caller's pointers without copying them, so those texts must stay alive while calls run.
const char *g_host = nullptr;
const char *g_port = nullptr;

// Only these four ASCII bytes count as white. Others, such as form feed or vertical tab, stay in a
// trimmed token.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Also rejects null and empty, so one test covers a usable decimal text. No sign or leading-zero
// rule applies: "007" passes.
bool all_digits(const char *text)
{
    if (text == nullptr || text[0] == '\0')
        return false;
    for (const char *p = text; *p != '\0'; ++p)
        if (*p < '0' || *p > '9')
            return false;
    return true;
}

bool empty(const char *text) { return text == nullptr || text[0] == '\0'; }

void clear_text(char *text, size_t capacity)
{
    if (text != nullptr && capacity > 0)
        text[0] = '\0';
}

// A decoded string member into a fixed field; a text cut at a character
// boundary counts as copied.
bool copy_string(const tg_json_value &object, const char *key, char *out, size_t capacity)
{
    // A truncated copy counts as success, so a long name still fills the field up to its capacity.
    // Any other status, such as a missing member or a wrong type, empties the field, which lets
    // the caller try the next key into the same field.
    size_t n = 0;
    tg_json_status st =
        tg_json_object_get_string_copy(object.start, object.length, key, out, capacity, &n);
    if (st == TG_JSON_OK || st == TG_JSON_BUFFER_TOO_SMALL)
        return true;
    out[0] = '\0';
    return false;
}

// A failed lookup and a wrong type both give false, so a "photo" member that is not an array does
// not make the message a photo.
bool member_is(const tg_json_value &object, const char *key, tg_json_value_type type)
{
    tg_json_value v{};
    return tg_json_object_get(object.start, object.length, key, &v) == TG_JSON_OK &&
           v.type == type;
}

// The shared tail of every call: load the token, build the path, do one HTTPS exchange, then parse
// the envelope. Each step stores its own status in `result` before returning, so a failure names
// the first layer that broke and later fields stay cleared. The caller must have validated answer,
// out_answer_length and result, since all three are dereferenced.
tg_bot_status bot_call(const char *token_path, const char *method, const char *body,
                       size_t body_length, char *answer, size_t answer_capacity,
                       size_t *out_answer_length, tg_bot_call_result *result, char *error_text,
                       size_t error_capacity)
{
    char token[TG_BOT_TOKEN_CAPACITY];
    // Ties the token array to a guard object for the whole scope, so every early return below is
    // covered as well.
    tg_wipe_guard wipe_token(token);
    size_t token_length = 0;
    tg_telegram_status ts = tg_telegram_load_token_file(token_path, token, sizeof token,
                                                        &token_length, &result->file_status);
    if (ts != TG_TELEGRAM_OK) {
        result->detail_status = ts;
        return TG_BOT_TOKEN_ERROR;
    }
    char path[TG_BOT_PATH_CAPACITY];
    // The path holds the token in clear text ("/bot<token>/<method>"), so it gets the same guard
    // as the token.
    tg_wipe_guard wipe_path(path);
    size_t path_length = 0;
    ts = tg_telegram_build_bot_path(token, method, path, sizeof path, &path_length);
    if (ts != TG_TELEGRAM_OK) {
        result->detail_status = ts;
        return TG_BOT_PATH_ERROR;
    }
    // A null body selects GET. Any non-null body, even of length 0, selects POST with a JSON
    // content type.
    tg_https_status hs =
        body == nullptr
            ? tg_https_get(tg_telegram_api_host(), tg_telegram_api_port(), path, answer,
                           answer_capacity, out_answer_length, &result->tls_status,
                           &result->net_status, error_text, error_capacity)
            : tg_https_post(tg_telegram_api_host(), tg_telegram_api_port(), path,
                            "application/json", body, body_length, answer, answer_capacity,
                            out_answer_length, &result->tls_status, &result->net_status,
                            error_text, error_capacity);
    result->https_status = hs;
    if (hs != TG_HTTPS_OK)
        return TG_BOT_HTTPS_ERROR;
    // The answer is parsed in place, and the envelope's spans point into `answer`. The caller must
    // keep that buffer while reading result->http.
    ts = tg_telegram_parse_http_response(answer, *out_answer_length, &result->http,
                                         &result->http_parse_status, &result->json_status);
    if (ts != TG_TELEGRAM_OK) {
        result->detail_status = ts;
        return TG_BOT_TELEGRAM_ERROR;
    }
    return TG_BOT_OK;
}

// Clears every output before judging the arguments. Even an "invalid-argument" return then leaves
// the result zeroed, the answer and error text empty and the length 0, wherever the pointers allow
// it. Returns true only when answer (with room), the length pointer and result are all present;
// error_text may be null.
bool call_arguments(char *answer, size_t answer_capacity, size_t *out_answer_length,
                    tg_bot_call_result *out_result, char *error_text, size_t error_capacity)
{
    if (out_result != nullptr)
        tg_bot_call_result_init(out_result);
    if (out_answer_length != nullptr)
        *out_answer_length = 0;
    clear_text(error_text, error_capacity);
    if (answer != nullptr && answer_capacity > 0)
        answer[0] = '\0';
    return answer != nullptr && answer_capacity > 0 && out_answer_length != nullptr &&
           out_result != nullptr;
}

} // namespace

const char *tg_telegram_status_name(unsigned status)
{
    return status < kTelegramNames.size() ? kTelegramNames[status] : "unknown";
}

const char *tg_bot_status_name(unsigned status)
{
    return status < kBotNames.size() ? kBotNames[status] : "unknown";
}

const char *tg_bot_message_kind_name(unsigned kind)
{
    return kind < kKindNames.size() ? kKindNames[kind] : "unknown";
}

void tg_telegram_set_api_endpoint(const char *host, const char *port)
{
    // The two parts are reset independently, so setting only the host keeps the current port
    // override.
    g_host = empty(host) ? nullptr : host;
    g_port = empty(port) ? nullptr : port;
}

const char *tg_telegram_api_host() { return g_host != nullptr ? g_host : kDefaultHost; }
const char *tg_telegram_api_port() { return g_port != nullptr ? g_port : kDefaultPort; }

tg_telegram_status tg_telegram_load_token_file(const char *path, char *buffer, size_t capacity,
                                               size_t *out_length, unsigned *out_file_status)
{
    if (out_length != nullptr)
        *out_length = 0;
    if (out_file_status != nullptr)
        *out_file_status = TG_FILE_OK;
    if (buffer == nullptr || capacity == 0 || out_length == nullptr)
        return TG_TELEGRAM_INVALID_ARGUMENT;
    size_t length = 0;
    tg_file_status fs = tg_file_read_text(path, buffer, capacity, &length);
    if (fs != TG_FILE_OK) {
        // A failed read may have left part of the file in the buffer, so the whole capacity is
        // wiped before returning.
        tg_mtproto_wipe(buffer, capacity);
        if (out_file_status != nullptr)
            *out_file_status = fs;
        return TG_TELEGRAM_FILE_ERROR;
    }
    // The trim works in place. For example, " abc\n" with length 5 gives first 1, end 4 and n 3,
    // and "abc" is then moved to offset 0.
    size_t first = 0;
    while (first < length && is_space(buffer[first]))
        ++first;
    size_t end = length;
    while (end > first && is_space(buffer[end - 1]))
        --end;
    size_t n = end - first;
    // memmove, not memcpy, because source and destination overlap whenever leading whitespace was
    // skipped.
    std::memmove(buffer, buffer + first, n);
    // Wipes every byte after the token, including the stale tail left by the move and the trailing
    // whitespace. When n is 0 this wipes the whole buffer before the invalid-argument return.
    tg_mtproto_wipe(buffer + n, capacity - n);
    if (n == 0)
        return TG_TELEGRAM_INVALID_ARGUMENT;
    *out_length = n;
    return TG_TELEGRAM_OK;
}

int tg_telegram_token_file_is_shared(const char *path)
{
    // A null or empty path is reported as not shared, without being passed to the platform check.
    return empty(path) ? 0 : tg_platform_file_is_shared(path);
}

tg_telegram_status tg_telegram_build_bot_path(const char *token, const char *method,
                                              char *buffer, size_t capacity, size_t *out_length)
{
    if (out_length != nullptr)
        *out_length = 0;
    if (buffer != nullptr && capacity > 0)
        buffer[0] = '\0';
    if (empty(token) || empty(method) || buffer == nullptr || out_length == nullptr)
        return TG_TELEGRAM_INVALID_ARGUMENT;
    size_t t = std::strlen(token);
    size_t m = std::strlen(method);
    // For example, token "12:AB" (5) and method "getMe" (5) write "/bot12:AB/getMe", 15 characters
    // plus a terminator. This check asks for at least 17 bytes.
    if (capacity < t + m + 7)
        return TG_TELEGRAM_BUFFER_TOO_SMALL;
    std::memcpy(buffer, "/bot", 4);
    std::memcpy(buffer + 4, token, t);
    buffer[4 + t] = '/';
    std::memcpy(buffer + 5 + t, method, m);
    buffer[5 + t + m] = '\0';
    *out_length = t + m + 6;
    return TG_TELEGRAM_OK;
}

void tg_telegram_mask_token(const char *token, char *out, size_t capacity)
{
    if (out == nullptr || capacity == 0)
        return;
    // The 48-byte scratch holds the longest form: "bot", 32 digits, ':' and "***" with its
    // terminator make 40 bytes.
    char masked[48] = "bot";
    size_t n = 3;
    size_t digits = 0;
    if (token != nullptr)
        while (token[digits] >= '0' && token[digits] <= '9' && digits < 32)
            ++digits;
    // For example, "123456:ABC" gives "bot123456:***". "abc:DEF", or a token whose digit run
    // reaches 32 without a ':' right after it, gets no prefix and gives "bot***".
    if (token != nullptr && digits > 0 && token[digits] == ':') {
        std::memcpy(masked + n, token, digits);
        n += digits;
        masked[n++] = ':';
    }
    // Copies "***" with its terminator, so `masked` is terminated before tg_text_copy cuts it to
    // the caller's capacity.
    std::memcpy(masked + n, "***", 4);
    tg_text_copy(out, capacity, masked);
}

// Reads three top-level members in a fixed order. Fields set before a failure stay set: for
// example, `ok` is already stored when "description" turns out not to be a string.
tg_telegram_status tg_telegram_parse_response(const char *json, size_t length,
                                              tg_telegram_response *out_response,
                                              unsigned *out_json_status)
{
    if (out_response != nullptr)
        *out_response = tg_telegram_response{};
    if (out_json_status != nullptr)
        *out_json_status = TG_JSON_OK;
    if (json == nullptr || out_response == nullptr || out_json_status == nullptr)
        return TG_TELEGRAM_INVALID_ARGUMENT;
    tg_json_value v{};
    tg_json_status js = tg_json_object_get(json, length, "ok", &v);
    if (js != TG_JSON_OK) {
        *out_json_status = js;
        return js == TG_JSON_NOT_FOUND ? TG_TELEGRAM_MISSING_OK : TG_TELEGRAM_JSON_ERROR;
    }
    // A non-bool "ok" is a type mismatch, and the JSON status stays ok because the lookup itself
    // succeeded.
    if (v.type != TG_JSON_BOOL)
        return TG_TELEGRAM_TYPE_MISMATCH;
    out_response->ok = v.bool_value;
    js = tg_json_object_get(json, length, "description", &v);
    if (js == TG_JSON_OK) {
        if (v.type != TG_JSON_STRING)
            return TG_TELEGRAM_TYPE_MISMATCH;
        out_response->has_description = 1;
        out_response->description = v.start;
        out_response->description_len = v.length;
    } else if (js != TG_JSON_NOT_FOUND) {
        *out_json_status = js;
        return TG_TELEGRAM_JSON_ERROR;
    }
    // "result" is kept whatever its type. Readers such as tg_bot_get_updates_at check the type
    // they need.
    js = tg_json_object_get(json, length, "result", &v);
    if (js == TG_JSON_OK) {
        out_response->has_result = 1;
        out_response->result = v;
    } else if (js != TG_JSON_NOT_FOUND) {
        *out_json_status = js;
        return TG_TELEGRAM_JSON_ERROR;
    }
    return TG_TELEGRAM_OK;
}

tg_telegram_status tg_telegram_parse_http_response(const char *data, size_t length,
                                                   tg_telegram_http_response *out_http_response,
                                                   unsigned *out_http_parse_status,
                                                   unsigned *out_json_status)
{
    if (out_http_response != nullptr)
        *out_http_response = tg_telegram_http_response{};
    if (out_http_parse_status != nullptr)
        *out_http_parse_status = TG_HTTP_PARSE_OK;
    if (out_json_status != nullptr)
        *out_json_status = TG_JSON_OK;
    if (data == nullptr || out_http_response == nullptr || out_http_parse_status == nullptr ||
        out_json_status == nullptr)
        return TG_TELEGRAM_INVALID_ARGUMENT;
    tg_http_response http{};
    tg_http_parse_status ps = tg_http_parse_response(data, length, &http);
    if (ps != TG_HTTP_PARSE_OK) {
        *out_http_parse_status = ps;
        return TG_TELEGRAM_HTTP_PARSE_ERROR;
    }
    // The status code is copied without being judged. A 401 answer whose body is a valid envelope
    // still returns ok here.
    out_http_response->status_code = http.status_code;
    return tg_telegram_parse_response(http.body, http.body_len, &out_http_response->response,
                                      out_json_status);
}

void tg_bot_call_result_init(tg_bot_call_result *result)
{
    if (result != nullptr)
        *result = tg_bot_call_result{};
}

tg_bot_status tg_bot_get_me_from_token_file(const char *token_path, char *answer,
                                            size_t answer_capacity, size_t *out_answer_length,
                                            tg_bot_call_result *out_result, char *error_text,
                                            size_t error_capacity)
{
    // The token path is checked only after call_arguments, so the outputs are cleared even when
    // the path is null.
    if (!call_arguments(answer, answer_capacity, out_answer_length, out_result, error_text,
                        error_capacity) ||
        token_path == nullptr)
        return TG_BOT_INVALID_ARGUMENT;
    return bot_call(token_path, "getMe", nullptr, 0, answer, answer_capacity, out_answer_length,
                    out_result, error_text, error_capacity);
}

tg_bot_status tg_bot_get_updates_from_token_file_with_offset(
    const char *token_path, const char *offset_text, char *answer, size_t answer_capacity,
    size_t *out_answer_length, tg_bot_call_result *out_result, char *error_text,
    size_t error_capacity)
{
    if (!call_arguments(answer, answer_capacity, out_answer_length, out_result, error_text,
                        error_capacity) ||
        token_path == nullptr)
        return TG_BOT_INVALID_ARGUMENT;
    // Null and "" both mean no offset. A non-empty text must be all digits, and this is checked
    // before any file or network access.
    bool has_offset = !empty(offset_text);
    if (has_offset && !all_digits(offset_text))
        return TG_BOT_INVALID_ARGUMENT;
    // An offset longer than the offset file allows is reported as path-error with detail
    // buffer-too-small, since it would not fit the method text.
    if (has_offset && std::strlen(offset_text) > TG_BOT_OFFSET_MAX_DIGITS) {
        out_result->detail_status = TG_TELEGRAM_BUFFER_TOO_SMALL;
        return TG_BOT_PATH_ERROR;
    }
    // The limit keeps the answer within what the caller processes per read.
    char method[TG_BOT_METHOD_CAPACITY] = "getUpdates?limit=";
    size_t n = std::strlen(method);
    // The limit is written as one character, '0' plus the count. The static_assert below keeps
    // that count a single digit.
    method[n++] = static_cast<char>('0' + TG_BOT_UPDATES_PER_READ);
    method[n] = '\0';
    static_assert(TG_BOT_UPDATES_PER_READ < 10);
    if (has_offset) {
        std::memcpy(method + n, "&offset=", 8);
        n += 8;
        size_t d = std::strlen(offset_text);
        std::memcpy(method + n, offset_text, d);
        method[n + d] = '\0';
    }
    // 17 prefix characters, 1 limit digit, 8 for "&offset=", 38 offset digits and a terminator
    // make 65 bytes, within the 80-byte method buffer.
    static_assert(TG_BOT_METHOD_CAPACITY > 19 + 8 + TG_BOT_OFFSET_MAX_DIGITS);
    return bot_call(token_path, method, nullptr, 0, answer, answer_capacity, out_answer_length,
                    out_result, error_text, error_capacity);
}

tg_bot_status tg_bot_get_updates_from_token_file(const char *token_path, char *answer,
                                                 size_t answer_capacity,
                                                 size_t *out_answer_length,
                                                 tg_bot_call_result *out_result,
                                                 char *error_text, size_t error_capacity)
{
    // A null offset takes the no-offset branch of the full call, so this asks only for the first 5
    // pending updates.
    return tg_bot_get_updates_from_token_file_with_offset(token_path, nullptr, answer,
                                                          answer_capacity, out_answer_length,
                                                          out_result, error_text,
                                                          error_capacity);
}

tg_bot_status tg_bot_send_message_from_token_file(const char *token_path,
                                                  const char *chat_id_text,
                                                  const char *message_text, char *answer,
                                                  size_t answer_capacity,
                                                  size_t *out_answer_length,
                                                  tg_bot_call_result *out_result,
                                                  char *error_text, size_t error_capacity)
{
    if (!call_arguments(answer, answer_capacity, out_answer_length, out_result, error_text,
                        error_capacity) ||
        token_path == nullptr || chat_id_text == nullptr || message_text == nullptr)
        return TG_BOT_INVALID_ARGUMENT;
    char body[TG_BOT_BODY_CAPACITY];
    size_t body_length = 0;
    // The token is checked first, as for the other calls; the body after it.
    char token[TG_BOT_TOKEN_CAPACITY];
    tg_wipe_guard wipe_token(token);
    size_t token_length = 0;
    // Loading the token here makes a token failure win over a body failure, matching the order of
    // the other calls. bot_call then loads the token again for the request itself.
    tg_telegram_status ts = tg_telegram_load_token_file(token_path, token, sizeof token,
                                                        &token_length, &out_result->file_status);
    if (ts != TG_TELEGRAM_OK) {
        out_result->detail_status = ts;
        return TG_BOT_TOKEN_ERROR;
    }
    // Body failures come back unchanged: invalid-argument for an empty chat id, body-error when
    // the body overflows its 2048 bytes.
    tg_bot_status bs = tg_bot_build_send_message_body(chat_id_text, message_text, body,
                                                      sizeof body, &body_length);
    if (bs != TG_BOT_OK)
        return bs;
    return bot_call(token_path, "sendMessage", body, body_length, answer, answer_capacity,
                    out_answer_length, out_result, error_text, error_capacity);
}

// The offline counterpart of bot_call's last step, for an answer already in memory. Because the
// result is cleared first, only http, the two parse statuses and detail_status can be set.
tg_bot_status tg_bot_parse_http_response(const char *data, size_t length,
                                         tg_bot_call_result *out_result)
{
    tg_bot_call_result_init(out_result);
    if (data == nullptr || out_result == nullptr)
        return TG_BOT_INVALID_ARGUMENT;
    tg_telegram_status ts = tg_telegram_parse_http_response(
        data, length, &out_result->http, &out_result->http_parse_status, &out_result->json_status);
    if (ts != TG_TELEGRAM_OK) {
        out_result->detail_status = ts;
        return TG_BOT_TELEGRAM_ERROR;
    }
    return TG_BOT_OK;
}

// The three per-method parsers share one body, because every method's answer uses the same
// envelope.
tg_bot_status tg_bot_parse_get_me_http_response(const char *data, size_t length,
                                                tg_bot_call_result *out_result)
{
    return tg_bot_parse_http_response(data, length, out_result);
}

tg_bot_status tg_bot_parse_get_updates_http_response(const char *data, size_t length,
                                                     tg_bot_call_result *out_result)
{
    return tg_bot_parse_http_response(data, length, out_result);
}

tg_bot_status tg_bot_parse_send_message_http_response(const char *data, size_t length,
                                                      tg_bot_call_result *out_result)
{
    return tg_bot_parse_http_response(data, length, out_result);
}

void tg_bot_update_summary_init(tg_bot_update_summary *summary)
{
    if (summary != nullptr)
        *summary = tg_bot_update_summary{};
}

// Walks from the answer's "result" array to element `index`, then to its "message", "chat", "from"
// and "text". Statuses are checked at each level, and every text is copied into a fixed field
// except `text`, which points into the answer.
tg_bot_status tg_bot_get_updates_at(const tg_bot_call_result *result, size_t index,
                                    tg_bot_update_summary *out_summary)
{
    tg_bot_update_summary_init(out_summary);
    if (result == nullptr || out_summary == nullptr)
        return TG_BOT_INVALID_ARGUMENT;
    const tg_telegram_response &r = result->http.response;
    if (r.has_result == 0 || r.result.type != TG_JSON_ARRAY || r.result.start == nullptr)
        return TG_BOT_UPDATE_ERROR;
    tg_json_value update{};
    // An index past the end is not an error. `present` stays 0 and ok is returned, so a caller can
    // loop over index until `present` is 0.
    tg_json_status js = tg_json_array_get(r.result.start, r.result.length, index, &update);
    if (js == TG_JSON_NOT_FOUND)
        return TG_BOT_OK;
    if (js != TG_JSON_OK || update.type != TG_JSON_OBJECT)
        return TG_BOT_UPDATE_ERROR;
    tg_bot_update_summary &s = *out_summary;
    // `present` is set before update_id is read, so an update-error here can leave `present` at 1
    // with an empty id.
    s.present = 1;
    size_t n = 0;
    // The id is kept as number text. A number longer than the 32-byte field fails here as
    // update-error.
    if (tg_json_object_get_number_copy(update.start, update.length, "update_id", s.update_id,
                                       sizeof s.update_id, &n) != TG_JSON_OK)
        return TG_BOT_UPDATE_ERROR;
    tg_json_value message{};
    js = tg_json_object_get(update.start, update.length, "message", &message);
    // An update without "message" still counts as present with has_message 0, so its id can still
    // advance the offset.
    if (js == TG_JSON_NOT_FOUND)
        return TG_BOT_OK;
    if (js != TG_JSON_OK || message.type != TG_JSON_OBJECT)
        return TG_BOT_UPDATE_ERROR;
    s.has_message = 1;
    // The kind starts as unsupported, and only a text member or one of the media members below
    // changes it.
    s.kind = TG_BOT_KIND_UNSUPPORTED;
    // A missing or non-number date is not an error; it only leaves has_date at 0.
    if (tg_json_object_get_number_copy(message.start, message.length, "date", s.date,
                                       sizeof s.date, &n) == TG_JSON_OK)
        s.has_date = 1;
    tg_json_value chat{};
    // A message must name its chat by a number "id" inside a "chat" object; otherwise the update
    // is malformed.
    if (tg_json_object_get(message.start, message.length, "chat", &chat) != TG_JSON_OK ||
        chat.type != TG_JSON_OBJECT ||
        tg_json_object_get_number_copy(chat.start, chat.length, "id", s.chat_id,
                                       sizeof s.chat_id, &n) != TG_JSON_OK)
        return TG_BOT_UPDATE_ERROR;
    tg_json_value from{};
    if (tg_json_object_get(message.start, message.length, "from", &from) == TG_JSON_OK &&
        from.type == TG_JSON_OBJECT) {
        // The username is tried first. When it is absent, copy_string has emptied the field and
        // first_name is tried into the same field.
        if (copy_string(from, "username", s.sender, sizeof s.sender) ||
            copy_string(from, "first_name", s.sender, sizeof s.sender))
            s.has_sender = 1;
    }
    tg_json_value text{};
    js = tg_json_object_get(message.start, message.length, "text", &text);
    // Without "text", the kind comes from the first of photo (array), sticker (object) or document
    // (object) present with that type; otherwise it stays unsupported.
    if (js == TG_JSON_NOT_FOUND) {
        if (member_is(message, "photo", TG_JSON_ARRAY))
            s.kind = TG_BOT_KIND_PHOTO;
        else if (member_is(message, "sticker", TG_JSON_OBJECT))
            s.kind = TG_BOT_KIND_STICKER;
        else if (member_is(message, "document", TG_JSON_OBJECT))
            s.kind = TG_BOT_KIND_DOCUMENT;
        return TG_BOT_OK;
    }
    if (js != TG_JSON_OK || text.type != TG_JSON_STRING)
        return TG_BOT_UPDATE_ERROR;
    s.has_text = 1;
    s.text = text.start;
    s.text_len = text.length;
    // For example, "/start" is a command, while "" and "hello /x" are text.
    s.kind = text.length > 0 && text.start[0] == '/' ? TG_BOT_KIND_COMMAND : TG_BOT_KIND_TEXT;
    return TG_BOT_OK;
}

tg_bot_status tg_bot_get_updates_first(const tg_bot_call_result *result,
                                       tg_bot_update_summary *out_summary)
{
    return tg_bot_get_updates_at(result, 0, out_summary);
}

// Adds one to the decimal text of update_id digit by digit, without converting it to an integer.
// This works for ids up to 31 digits, beyond any machine integer.
tg_bot_status tg_bot_update_next_offset(const tg_bot_update_summary *summary, char *out_text,
                                        size_t capacity)
{
    if (out_text != nullptr && capacity > 0)
        out_text[0] = '\0';
    if (summary == nullptr || out_text == nullptr || capacity == 0 || summary->present == 0)
        return TG_BOT_INVALID_ARGUMENT;
    size_t n = 0;
    // A bounded scan: an id with no terminator within its 32 bytes is rejected, as is an empty id.
    while (n < sizeof summary->update_id && summary->update_id[n] != '\0')
        ++n;
    if (n == 0 || n == sizeof summary->update_id)
        return TG_BOT_INVALID_ARGUMENT;
    for (size_t i = 0; i < n; ++i)
        if (summary->update_id[i] < '0' || summary->update_id[i] > '9')
            return TG_BOT_INVALID_ARGUMENT;
    // At most 31 digits are accepted, so the id, the spare leading digit and a possible carry all
    // fit in digits[34].
    if (n >= 32)
        return TG_BOT_BODY_ERROR;
    char digits[34];
    std::memcpy(digits + 1, summary->update_id, n);
    // digits[0] is a spare '0' that absorbs a carry out of the top digit.
    digits[0] = '0';
    // For example, "199" is stored as "0199". The loop turns the 9s at indexes 3 and 2 into 0 and
    // raises index 1, giving "0200", which is shown as "200". "999" gives "1000" with length 4.
    size_t i = n;
    for (;;) {
        if (digits[i] == '9') {
            digits[i] = '0';
            --i;
            continue;
        }
        ++digits[i];
        break;
    }
    const char *start = digits[0] == '0' ? digits + 1 : digits;
    size_t length = digits[0] == '0' ? n : n + 1;
    // The output needs room for the digits and a terminator. On failure it stays empty, as set at
    // the start of the function.
    if (length + 1 > capacity)
        return TG_BOT_BODY_ERROR;
    std::memcpy(out_text, start, length);
    out_text[length] = '\0';
    return TG_BOT_OK;
}

tg_bot_status tg_bot_append_json_string(char *buffer, size_t capacity, size_t *in_out_position,
                                        const char *text)
{
    // The position must lie inside the buffer, where the caller's text so far ends.
    if (buffer == nullptr || capacity == 0 || in_out_position == nullptr || text == nullptr ||
        *in_out_position >= capacity)
        return TG_BOT_INVALID_ARGUMENT;
    size_t p = *in_out_position;
    auto put = [&](const char *bytes, size_t n) {
        // Each piece needs its bytes plus a terminator slot. The buffer is therefore terminated
        // after every piece, and a failure leaves the text ending after the last whole escape.
        if (capacity - p < n + 1)
            return false;
        std::memcpy(buffer + p, bytes, n);
        p += n;
        buffer[p] = '\0';
        return true;
    };
    bool fits = put("\"", 1);
    for (const char *c = text; fits && *c != '\0'; ++c) {
        unsigned char b = static_cast<unsigned char>(*c);
        char escaped[7];
        // For example, the text a"b becomes the JSON string "a\"b", and a backslash becomes two
        // backslashes.
        if (b == '"' || b == '\\') {
            escaped[0] = '\\';
            escaped[1] = static_cast<char>(b);
            fits = put(escaped, 2);
        } else if (b == '\n' || b == '\r' || b == '\t') {
            escaped[0] = '\\';
            escaped[1] = b == '\n' ? 'n' : b == '\r' ? 'r' : 't';
            fits = put(escaped, 2);
        } else if (b < 0x20) {
            static const char hex[] = "0123456789abcdef";
            std::memcpy(escaped, "\\u00", 4);
            escaped[4] = hex[b >> 4];
            escaped[5] = hex[b & 15];
            fits = put(escaped, 6);
        } else {
            // Bytes 0x20 and above are copied unchanged, including 127 and every byte of a
            // multi-byte UTF-8 sequence.
            fits = put(c, 1);
        }
    }
    if (fits)
        fits = put("\"", 1);
    *in_out_position = p;
    return fits ? TG_BOT_OK : TG_BOT_BODY_ERROR;
}

tg_bot_status tg_bot_build_send_message_body(const char *chat_id_text, const char *message_text,
                                             char *buffer, size_t capacity, size_t *out_length)
{
    if (out_length != nullptr)
        *out_length = 0;
    if (buffer != nullptr && capacity > 0)
        buffer[0] = '\0';
    if (empty(chat_id_text) || message_text == nullptr || buffer == nullptr || capacity == 0 ||
        out_length == nullptr)
        return TG_BOT_INVALID_ARGUMENT;
    size_t p = 0;
    // Copies each fixed piece with its terminator, on the same n + 1 room rule as
    // tg_bot_append_json_string.
    auto text = [&](const char *piece) {
        size_t n = std::strlen(piece);
        if (capacity - p < n + 1)
            return false;
        std::memcpy(buffer + p, piece, n + 1);
        p += n;
        return true;
    };
    // For example, chat "42" and text "hi" give {"chat_id":"42","text":"hi"}, 28 bytes, which
    // needs a capacity of at least 29. The && chain stops at the first piece that does not fit,
    // and p marks the end of the last piece written.
    bool fits = text("{\"chat_id\":") &&
                tg_bot_append_json_string(buffer, capacity, &p, chat_id_text) == TG_BOT_OK &&
                text(",\"text\":") &&
                tg_bot_append_json_string(buffer, capacity, &p, message_text) == TG_BOT_OK &&
                text("}");
    *out_length = p;
    return fits ? TG_BOT_OK : TG_BOT_BODY_ERROR;
}

void tg_print_bot_error(FILE *out, const char *label, unsigned status,
                        const tg_bot_call_result *result, const char *error_text)
{
    if (out == nullptr)
        return;
    // For example, "telegram: failed: https-error / <https> / <tls> / <net> (<text>)", with each
    // part added only when the status chain below applies.
    std::fprintf(out, "%s: failed: %s", label != nullptr ? label : "telegram",
                 tg_bot_status_name(status));
    if (result != nullptr) {
        // Token and path errors both show the telegram detail. The file status is added only when
        // a token error came from reading the file.
        if (status == TG_BOT_TOKEN_ERROR || status == TG_BOT_PATH_ERROR) {
            std::fprintf(out, " / %s", tg_telegram_status_name(result->detail_status));
            if (status == TG_BOT_TOKEN_ERROR && result->detail_status == TG_TELEGRAM_FILE_ERROR)
                std::fprintf(out, " / %s", tg_file_status_name(result->file_status));
        } else if (status == TG_BOT_TELEGRAM_ERROR) {
            std::fprintf(out, " / %s", tg_telegram_status_name(result->detail_status));
        } else if (status == TG_BOT_HTTPS_ERROR) {
            std::fprintf(out, " / %s", tg_https_status_name(result->https_status));
            // The TLS status is shown only when the HTTPS layer blamed TLS. The TCP status follows
            // when TLS reports a network error, or whenever a TCP status other than ok was
            // recorded.
            if (result->https_status == TG_HTTPS_TLS_ERROR) {
                std::fprintf(out, " / %s", tg_tls_status_name(result->tls_status));
                if (result->tls_status == TG_TLS_NET_ERROR ||
                    result->net_status != TG_NET_OK)
                    std::fprintf(out, " / %s", tg_net_status_name(result->net_status));
            }
        }
    }
    if (error_text != nullptr && error_text[0] != '\0') {
        // The error text goes through tg_text_filter_utf8 into a 256-byte local copy before
        // printing, so the original text is never written directly.
        char shown[256];
        tg_text_filter_utf8(error_text, std::strlen(error_text), shown, sizeof shown, nullptr);
        std::fprintf(out, " (%s)", shown);
    }
    std::fputc('\n', out);
}
