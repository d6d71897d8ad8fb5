// The three Bot API methods the program calls (getMe, getUpdates,
// sendMessage) over HTTPS, authenticated by a bot token read from a text file;
// the envelope of every answer ({"ok", "description", "result"}); the summary
// of one update of a getUpdates answer; the next-offset arithmetic; and the
// sendMessage body. Every call reports in one result record which layer
// failed, so a caller can print the whole chain of causes.
//
// The token is a credential: it is wiped from every buffer of these calls
// after use and never appears in a result, an error text or a printed line.
// Where a path must be shown, tg_telegram_mask_token gives "bot<id>:***".
#pragma once

#include "tg_json.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

enum tg_telegram_status : unsigned {
    TG_TELEGRAM_OK = 0,
    TG_TELEGRAM_INVALID_ARGUMENT = 1,
    TG_TELEGRAM_JSON_ERROR = 2,       // a lookup failed; the JSON status is stored
    TG_TELEGRAM_MISSING_OK = 3,       // the answer has no "ok" member
    TG_TELEGRAM_TYPE_MISMATCH = 4,    // "ok" not a bool, or "description" not a string
    TG_TELEGRAM_BUFFER_TOO_SMALL = 5,
    TG_TELEGRAM_HTTP_PARSE_ERROR = 6, // the HTTP parse status is stored
    TG_TELEGRAM_FILE_ERROR = 7,       // the file status is stored
};

enum tg_bot_status : unsigned {
    TG_BOT_OK = 0,
    TG_BOT_INVALID_ARGUMENT = 1,
    TG_BOT_TOKEN_ERROR = 2,    // detail_status (and file_status) say why
    TG_BOT_PATH_ERROR = 3,     // detail_status says why
    TG_BOT_HTTPS_ERROR = 4,    // https_status, tls_status, net_status say why
    TG_BOT_TELEGRAM_ERROR = 5, // the answer did not parse: detail_status and below
    TG_BOT_BODY_ERROR = 6,     // a request body or offset text ran out of room
    TG_BOT_UPDATE_ERROR = 7,   // an update of the answer is malformed
};

enum tg_bot_message_kind : unsigned {
    TG_BOT_KIND_NONE = 0,
    TG_BOT_KIND_TEXT = 1,
    TG_BOT_KIND_COMMAND = 2, // a non-empty text starting with "/"
    TG_BOT_KIND_PHOTO = 3,
    TG_BOT_KIND_STICKER = 4,
    TG_BOT_KIND_DOCUMENT = 5,
    TG_BOT_KIND_UNSUPPORTED = 6,
};

// "ok", "invalid-argument", "json-error", "missing-ok", "type-mismatch",
// "buffer-too-small", "http-parse-error", "file-error"; "unknown" otherwise.
const char *tg_telegram_status_name(unsigned status);
// "ok", "invalid-argument", "token-error", "path-error", "https-error",
// "telegram-error", "body-error", "update-error"; "unknown" otherwise.
const char *tg_bot_status_name(unsigned status);
// "none", "text", "command", "photo", "sticker", "document", "unsupported";
// "unknown" otherwise.
const char *tg_bot_message_kind_name(unsigned kind);

// Updates asked for (and processed) per getUpdates call.
constexpr unsigned TG_BOT_UPDATES_PER_READ = 5;
// Buffers of the calls.
constexpr size_t TG_BOT_TOKEN_CAPACITY = 128;
constexpr size_t TG_BOT_PATH_CAPACITY = 256;
constexpr size_t TG_BOT_METHOD_CAPACITY = 80;
constexpr size_t TG_BOT_BODY_CAPACITY = 2048;
// Longest offset a getUpdates call takes (the offset file's limit).
constexpr size_t TG_BOT_OFFSET_MAX_DIGITS = 38;

// ---- endpoint --------------------------------------------------------------

// The Bot API endpoint: "api.telegram.org" and "443" unless replaced. The
// texts are not copied and must outlive every call; null or empty restores
// the default of that part.
void tg_telegram_set_api_endpoint(const char *host, const char *port);
[[nodiscard]] const char *tg_telegram_api_host();
[[nodiscard]] const char *tg_telegram_api_port();

// ---- token and path -----------------------------------------------------------

// Reads the token file into `buffer` with surrounding whitespace removed
// (the text moved to the start). A read failure stores the file status in
// *out_file_status and is "file-error"; an empty or all-white file
// "invalid-argument". The buffer is empty on every failure, and the bytes
// removed around the token are wiped.
[[nodiscard]] tg_telegram_status tg_telegram_load_token_file(const char *path, char *buffer,
                                                             size_t capacity,
                                                             size_t *out_length,
                                                             unsigned *out_file_status);

// 1 when the token file can be read or written by others than its owner.
[[nodiscard]] int tg_telegram_token_file_is_shared(const char *path);

// "/bot" + token + "/" + method. An empty or null token or method is
// "invalid-argument"; capacity below token + method + 7 is "buffer-too-small"
// (buffer emptied). *out_length is token + method + 6: the characters written
// plus the terminator.
[[nodiscard]] tg_telegram_status tg_telegram_build_bot_path(const char *token,
                                                            const char *method, char *buffer,
                                                            size_t capacity,
                                                            size_t *out_length);

// "bot" + the token's digits before ':' + ":***" (just "bot***" when the token
// has no such prefix), cut to capacity - 1 and terminated.
void tg_telegram_mask_token(const char *token, char *out, size_t capacity);

// ---- the envelope ----------------------------------------------------------------

// Spans point into the parsed text.
struct tg_telegram_response {
    int ok;
    int has_description;
    const char *description; // raw JSON string content, escapes unresolved
    size_t description_len;
    int has_result;
    tg_json_value result;
};

struct tg_telegram_http_response {
    int status_code; // recorded, never judged: an error answer with a JSON body parses
    tg_telegram_response response;
};

// Reads "ok" (must be a bool), "description" (optional, must be a string) and
// "result" (optional). "missing-ok" with *out_json_status "not-found";
// "json-error" with the JSON status for other lookup failures; "type-mismatch".
[[nodiscard]] tg_telegram_status tg_telegram_parse_response(const char *json, size_t length,
                                                            tg_telegram_response *out_response,
                                                            unsigned *out_json_status);

// Splits the HTTP answer (a failure stores the parse status: "http-parse-error")
// and parses its body as an envelope.
[[nodiscard]] tg_telegram_status tg_telegram_parse_http_response(
    const char *data, size_t length, tg_telegram_http_response *out_http_response,
    unsigned *out_http_parse_status, unsigned *out_json_status);

// ---- the calls ---------------------------------------------------------------------

// How a call went, filled as far as it got.
struct tg_bot_call_result {
    unsigned file_status;       // reading the token file (tg_file_status)
    unsigned detail_status;     // tg_telegram_status of the failing step
    unsigned https_status;      // tg_https_status
    unsigned tls_status;        // tg_tls_status
    unsigned net_status;        // tg_net_status
    unsigned http_parse_status; // tg_http_parse_status
    unsigned json_status;       // tg_json_status
    tg_telegram_http_response http;
};

void tg_bot_call_result_init(tg_bot_call_result *result);

// One call, in this order: the result is cleared; missing arguments are
// "invalid-argument"; the token is loaded ("token-error"); the path is built
// ("path-error"); the body is built (sendMessage: "invalid-argument" or
// "body-error"); HTTPS to the endpoint ("https-error"); the answer is parsed
// ("telegram-error"). The answer stays in `answer` (terminated) whenever the
// exchange got that far; the envelope points into it. "ok" says only that the
// envelope parsed: the HTTP status and `ok` are for the caller to judge.
[[nodiscard]] tg_bot_status tg_bot_get_me_from_token_file(const char *token_path, char *answer,
                                                          size_t answer_capacity,
                                                          size_t *out_answer_length,
                                                          tg_bot_call_result *out_result,
                                                          char *error_text,
                                                          size_t error_capacity);

// getUpdates with limit=5 and, when `offset_text` is non-empty, offset=<it>:
// decimal digits only ("invalid-argument" before any traffic otherwise), at
// most 38 of them ("path-error"). A null offset means none.
[[nodiscard]] tg_bot_status tg_bot_get_updates_from_token_file_with_offset(
    const char *token_path, const char *offset_text, char *answer, size_t answer_capacity,
    size_t *out_answer_length, tg_bot_call_result *out_result, char *error_text,
    size_t error_capacity);
[[nodiscard]] tg_bot_status tg_bot_get_updates_from_token_file(
    const char *token_path, char *answer, size_t answer_capacity, size_t *out_answer_length,
    tg_bot_call_result *out_result, char *error_text, size_t error_capacity);

// sendMessage with the body of tg_bot_build_send_message_body (POST, JSON).
[[nodiscard]] tg_bot_status tg_bot_send_message_from_token_file(
    const char *token_path, const char *chat_id_text, const char *message_text, char *answer,
    size_t answer_capacity, size_t *out_answer_length, tg_bot_call_result *out_result,
    char *error_text, size_t error_capacity);

// An answer already in memory into a cleared result: "ok" or "telegram-error"
// (detail, HTTP parse and JSON statuses set); null pointers "invalid-argument".
[[nodiscard]] tg_bot_status tg_bot_parse_http_response(const char *data, size_t length,
                                                       tg_bot_call_result *out_result);
[[nodiscard]] tg_bot_status tg_bot_parse_get_me_http_response(const char *data, size_t length,
                                                              tg_bot_call_result *out_result);
[[nodiscard]] tg_bot_status tg_bot_parse_get_updates_http_response(
    const char *data, size_t length, tg_bot_call_result *out_result);
[[nodiscard]] tg_bot_status tg_bot_parse_send_message_http_response(
    const char *data, size_t length, tg_bot_call_result *out_result);

// ---- updates -------------------------------------------------------------------------

// One update of a getUpdates answer. Texts are terminated and cut silently;
// `text` points at the raw JSON content of "text" in the answer buffer
// (escapes unresolved) and lives as long as that buffer.
struct tg_bot_update_summary {
    int present;     // 0: the index is past the end of the list
    int has_message; // 0: an update of another kind (edited message ...)
    int has_date;
    int has_sender;
    int has_text;
    tg_bot_message_kind kind;
    char update_id[32];
    char chat_id[32];
    char date[32];
    char sender[128]; // username, else first name; decoded UTF-8, unfiltered
    const char *text;
    size_t text_len;
};

void tg_bot_update_summary_init(tg_bot_update_summary *summary);

// Summarises update `index` of the answer's "result" array (cleared first).
// "ok" with present 0 past the end; "update-error" when "result" is not an
// array, the element is not an object, "update_id" is no number that fits,
// "message" is not an object, its "chat" has no number "id", or "text" is
// not a string. A message without text gets the kind photo, sticker, document
// or unsupported.
[[nodiscard]] tg_bot_status tg_bot_get_updates_at(const tg_bot_call_result *result, size_t index,
                                                  tg_bot_update_summary *out_summary);
[[nodiscard]] tg_bot_status tg_bot_get_updates_first(const tg_bot_call_result *result,
                                                     tg_bot_update_summary *out_summary);

// update_id + 1 in decimal. "invalid-argument" unless the summary is present
// with a non-empty all-digit id; "body-error" for an id of 32 digits or more
// or a result that does not fit with its terminator (output emptied).
[[nodiscard]] tg_bot_status tg_bot_update_next_offset(const tg_bot_update_summary *summary,
                                                      char *out_text, size_t capacity);

// ---- sendMessage body ----------------------------------------------------------------

// {"chat_id":"<id>","text":"<text>"}, both as JSON strings. An empty or null
// chat id, or a null text, is "invalid-argument"; running out of room
// "body-error" (what fitted stays, terminated).
[[nodiscard]] tg_bot_status tg_bot_build_send_message_body(const char *chat_id_text,
                                                           const char *message_text,
                                                           char *buffer, size_t capacity,
                                                           size_t *out_length);

// Appends `text` as a JSON string at *in_out_position: '"' and '\' escaped,
// LF/CR/TAB as \n \r \t, other bytes below 32 as \u00xx, everything else
// copied. The buffer is terminated after every byte; "body-error" when a byte
// and the terminator do not fit (the position stays after what was written).
[[nodiscard]] tg_bot_status tg_bot_append_json_string(char *buffer, size_t capacity,
                                                      size_t *in_out_position, const char *text);

// ---- reporting -----------------------------------------------------------------------

// One line: "<label>: failed: <bot status>", then the chain of causes
// (" / <detail>" for token and path errors, " / <file status>" for a token
// file error; the detail for "telegram-error"; for "https-error" the HTTPS,
// TLS and TCP statuses as far as they apply), then " (<error text>)" when the
// text is not empty (through the control filter), and a line feed.
void tg_print_bot_error(FILE *out, const char *label, unsigned status,
                        const tg_bot_call_result *result, const char *error_text);
