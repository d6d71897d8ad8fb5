// The Bot API tools: one-shot calls (getMe, getUpdates, sendMessage), reading
// pending updates with a saved offset in four renderings, bounded polling
// loops, the echo bot, sending to a saved chat by index, the chat list, the
// preflight check and the offline self-tests. Every tool prints what it did on
// its stream and returns 0 (success) or 2 (failure, after one line naming the
// failing step).
//
// Offsets: the offset file is rewritten after each processed update, never
// before the update was shown and recorded. A run that stops between showing
// an update and saving its offset sees that one update again on the next run
// (at least once: an update is never lost, and at most the one in flight is
// repeated); an update whose offset was saved is never shown again, because
// the server drops everything below the offset it is asked with.
//
// Every received text (names, message texts, descriptions, raw answers) goes
// through the control filter before it is printed. The token never appears in
// any output: paths are shown with the token masked as "bot<id>:***".
#pragma once

#include "tg_telegram.h"

#include <cstddef>
#include <cstdio>

// Updates processed per read (the getUpdates limit) and the answer buffer.
constexpr unsigned long TG_BOT_READ_LIMIT = TG_BOT_UPDATES_PER_READ;
constexpr size_t TG_BOT_ANSWER_CAPACITY = 16384;
// Poll seconds and loop iterations of the bounded loops.
constexpr unsigned long TG_BOT_MAX_POLL_SECONDS = 3600;
constexpr unsigned long TG_BOT_MAX_ITERATIONS = 10000;
// Decoded text an echo can carry ("Echo: " included, terminator included).
constexpr size_t TG_BOT_ECHO_CAPACITY = 1024;

enum tg_bot_rendering : unsigned {
    TG_BOT_RENDER_PLAIN = 0, // update index, id and summary lines
    TG_BOT_RENDER_INBOX = 1, // inbox lines; inbox log and chat state updated
    TG_BOT_RENDER_CHAT = 2,  // chat display lines; inbox log and chat state updated
    TG_BOT_RENDER_QUIET = 3, // as chat, without the count and empty-read lines
};

// ---- small pieces shared with the text client -------------------------------------

// 1 when `text` is a non-empty run of decimal digits whose value fits
// `max_value`, the value in *out; else 0.
[[nodiscard]] int tg_bot_parse_decimal(const char *text, unsigned long max_value,
                                       unsigned long *out);

// Decodes a raw JSON string span and passes it through the control filter;
// a text longer than the output is cut at a character boundary. 0, or 1 with
// "<decode failed>" for a text that is not valid JSON.
int tg_bot_show_json_text(const char *raw, size_t raw_length, char *out, size_t capacity);

// "<label> http status: <code>", "<label> ok: true|false", then
// "<label> description: <text>" and "<label> result: <raw JSON>" when present
// (both filtered; the raw result cut to 1024 bytes).
void tg_bot_print_envelope(FILE *out, const char *label, const tg_bot_call_result *result);

// The summary lines of one update: "telegram update message: none" for an
// update without a message, else chat, sender, date, type and content lines.
void tg_bot_print_update_summary(FILE *out, const tg_bot_update_summary *summary);

// One line "telegram token file: warning permissions are broad" when others
// can read or write the token file.
void tg_bot_warn_shared_token_file(FILE *out, const char *token_path);

// ---- one-shot calls -----------------------------------------------------------------

// getMe: the envelope and "telegram bot: <name> (@<username>)".
int tg_run_telegram_getme(const char *token_path, FILE *out);

// getUpdates once (offset optional: null or empty for none): each update's
// index, id and summary, the count and "telegram next offset: <n>".
int tg_run_telegram_get_updates(const char *token_path, const char *offset_text, FILE *out);

// sendMessage: "<label>: sent to chat <id> (message id <n>)"; a status
// outside 2xx or ok false prints "telegram sendMessage: http status <code>"
// and the description. `label` names the failing call in error lines.
int tg_run_telegram_send_message(const char *token_path, const char *chat_id,
                                 const char *text, FILE *out);

// The index (a positive decimal, else "telegram send chat: invalid chat
// index") of the chat state file gives the chat id; then sendMessage.
int tg_run_telegram_send_chat(const char *token_path, const char *chats_file,
                              const char *index_text, const char *text, FILE *out);

// "telegram client chats:" and one "<n>. <label> (<date>) - <text>" line per
// saved chat; "telegram chats: none" when there is none.
int tg_run_telegram_chats(const char *chats_file, FILE *out);

// The token file (masked token, permission warning), the endpoint and a
// getMe over verified TLS: "telegram preflight: ok".
int tg_run_telegram_preflight(const char *token_path, FILE *out);

// ---- reading with a saved offset ----------------------------------------------------

// Loads the offset, calls getUpdates (limit 5) and processes at most 5
// updates in the rendering, saving the next offset after each. Inbox and chat
// renderings append to `inbox_log` and update `chat_state` (empty: none). An
// update that does not parse is reported and stepped over (its offset saved),
// so one bad update cannot stall the reader. A full answer (5 updates) ends
// with the limit line: the rest is read on the next call.
int tg_run_telegram_read_once_state_paths(const char *token_path, const char *offset_file,
                                          tg_bot_rendering rendering, const char *inbox_log,
                                          const char *chat_state, FILE *out);

// Checks the loop settings: poll seconds and iterations decimal, poll seconds
// at most 3600, iterations 1 to 10000. 0, or 2 after
// "<label>: invalid poll seconds", "<label>: invalid max iterations",
// "<label>: poll seconds must be <= 3600" or
// "<label>: max iterations must be between 1 and 10000".
int tg_bot_parse_loop_settings(FILE *out, const char *label, const char *poll_text,
                               const char *iterations_text, unsigned long *out_poll,
                               unsigned long *out_iterations);

// Up to `iterations` reads, "telegram read loop iteration: i/n" before each
// and "telegram read loop sleep: <s> seconds" between them when the poll
// seconds are not 0. The first failing read ends the loop with 2; Ctrl-C
// ends it after the current step.
int tg_run_telegram_read_loop_paths(const char *token_path, const char *offset_file,
                                    tg_bot_rendering rendering, const char *inbox_log,
                                    const char *chat_state, const char *poll_text,
                                    const char *iterations_text, FILE *out);

// The session loop, then the chat list and the ways to reply.
int tg_run_telegram_manual_client(const char *token_path, const char *offset_file,
                                  const char *inbox_log, const char *chat_state,
                                  const char *poll_text, const char *iterations_text,
                                  FILE *out);

// ---- echo -------------------------------------------------------------------------------

// Echo without a state file: getUpdates from `offset_text` (null or empty:
// none), "Echo: <text>" back to each text message's chat, then the counts and
// "telegram echo once next offset: <n>" to pass next time.
int tg_run_telegram_echo_once(const char *token_path, const char *offset_text, FILE *out);

// Echo with the offset file, saved after each update; a failed echo leaves
// the offset of its update unsaved (it is echoed on the next run).
int tg_run_telegram_echo_once_state(const char *token_path, const char *offset_file, FILE *out);

// The bounded loop of tg_run_telegram_echo_once_state ("telegram echo loop").
int tg_run_telegram_echo_loop(const char *token_path, const char *offset_file,
                              const char *poll_text, const char *iterations_text, FILE *out);

// ---- offline modes ------------------------------------------------------------------------

// "telegram host: <host>", "telegram path: /<masked token>/<method>" and
// "telegram path length: <n>" (the length of the real path).
int tg_run_telegram_path_test(const char *token, const char *method, FILE *out);

// The same from a token file: the path is shown as "<redacted>", then
// "telegram token length: <n>".
int tg_run_telegram_token_file_path_test(const char *token_path, const char *method,
                                         FILE *out);

// --json-test: one member of the top-level object, its type and value.
int tg_run_json_test(const char *json, const char *field, FILE *out);

// --telegram-json-test: the envelope of an answer given as text.
int tg_run_telegram_json_test(const char *json, FILE *out);

// --http-post-self-test: the sendMessage POST request for the Bot API host.
int tg_run_http_post_self_test(FILE *out);

// --http-test / --https-test: one GET and the split answer.
int tg_run_http_test(const char *host, const char *port, const char *path, FILE *out);
int tg_run_https_test(const char *host, const char *port, const char *path, FILE *out);

// The self-tests over fixed sample answers: one line "<name>: ok" (0) or
// "<name>: failed: <check>" (2). The ones that touch state files write them
// under `dir` (the data directory) and remove them afterwards.
enum tg_bot_self_test_kind : unsigned {
    TG_BOT_SELF_TEST_JSON = 0,
    TG_BOT_SELF_TEST_HTTP = 1,
    TG_BOT_SELF_TEST_GETME = 2,
    TG_BOT_SELF_TEST_GET_UPDATES = 3,
    TG_BOT_SELF_TEST_SEND_MESSAGE = 4,
    TG_BOT_SELF_TEST_READ_ONCE_STATE = 5,
    TG_BOT_SELF_TEST_INBOX = 6,
    TG_BOT_SELF_TEST_ECHO_ONCE = 7,
    TG_BOT_SELF_TEST_OFFSET_STATE = 8,
    TG_BOT_SELF_TEST_CONSOLE = 9,
    TG_BOT_SELF_TEST_CLIENT_STATE = 10,
    TG_BOT_SELF_TEST_CLIENT = 11,
};
int tg_bot_self_test(tg_bot_self_test_kind kind, const char *dir, FILE *out);
