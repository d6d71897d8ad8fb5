// One-shot account commands: each performs one API exchange over the saved
// authorization (list the chats, fill the peer cache page by page, resolve a
// username, read a history, send a message) and prints a line-oriented
// report, so that every protocol step can be exercised and scripted from the
// shell. Also the two operations the chat layers call on their kept
// connection: sending to a cached chat and deleting a message.
//
// Text report: every line starts with the command's label ("mtproto
// list-peers: ..."); failures are one "<label>: <reason>" line each. Received
// titles and usernames are printed through the console's display printers,
// never raw.
//
// JSON report (`json` nonzero): one JSON object per line on `out` and nothing
// else; the failure and progress lines of the text report go to standard
// error instead. Every object has "command" (the short name of the command)
// and "type"; a failure ends with an object of type "error". Strings are
// escaped for any input: the JSON escapes for '"', '\\' and the controls
// (C0, DEL and C1 as \u00XX), U+2028 and U+2029 as \u escapes, and every byte
// that does not begin a well-formed UTF-8 sequence replaced by U+FFFD. The
// field set is listed in the README ("JSON output").
//
// The "-file" forms load the API credentials from the credentials file first
// (failures under the command's label). All return 0 on success and 2 on
// failure; a limit text must be a whole decimal number from 1 to 100.
#pragma once

#include "tg_mtproto_query.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Labels of the report lines.
constexpr const char *TG_ACCOUNT_LABEL_GET_DIALOGS = "mtproto messages.getDialogs";
constexpr const char *TG_ACCOUNT_LABEL_LIST_PEERS = "mtproto list-peers";
constexpr const char *TG_ACCOUNT_LABEL_RESOLVE = "mtproto resolve-username";
constexpr const char *TG_ACCOUNT_LABEL_HISTORY_SELF = "mtproto messages.getHistory(self)";
constexpr const char *TG_ACCOUNT_LABEL_HISTORY_PEER = "mtproto messages.getHistory(peer)";
constexpr const char *TG_ACCOUNT_LABEL_SEND_SELF = "mtproto messages.sendMessage(self)";
constexpr const char *TG_ACCOUNT_LABEL_SEND_PEER = "mtproto messages.sendMessage(peer)";
constexpr const char *TG_ACCOUNT_LABEL_DELETE = "mtproto deleteMessages";

// contacts.resolveUsername as layers before the flags word knew it: the
// username alone. Sent only when the layer-214 form got no result.
constexpr uint32_t TG_MTPROTO_CONTACTS_RESOLVE_USERNAME_OLD = 0xf93ccba3;

// ---- the commands ---------------------------------------------------------------

// messages.getDialogs, first page: the dialogs summary and the dialog peers.
int tg_mtproto_auth_get_dialogs(const char *host, const char *port, const char *api_id_text,
                                const char *auth_file, const char *dc_text,
                                const char *limit_text, FILE *out, int json = 0);
int tg_mtproto_auth_get_dialogs_file(const char *host, const char *port, const char *api_file,
                                     const char *auth_file, const char *dc_text,
                                     const char *limit_text, FILE *out, int json = 0);

// The next page of the dialog list into the peer cache file: the page starts
// after the last cached row that is not the own one, has a top message and
// can be addressed (else the first page); the page is merged into the cache
// that existed and saved. Rows are numbered by their public index (the own
// row 0).
int tg_mtproto_auth_list_peers_file(const char *host, const char *port, const char *api_file,
                                    const char *auth_file, const char *dc_text,
                                    const char *limit_text, const char *peer_cache_path,
                                    FILE *out, int json = 0);

// contacts.resolveUsername of the normalised name ("@name" and its public
// link are the same name): the layer-214 form (flags 0) first; when that
// gets no result (no answer, a failed exchange after the connection was made,
// or an rpc_error saying the server does not know the method or constructor)
// the older form without flags. The resolved rows are merged into the cache
// file (when it exists) and saved; they are reported with their public index
// in the saved table.
int tg_mtproto_auth_resolve_username_file(const char *host, const char *port,
                                          const char *api_file, const char *auth_file,
                                          const char *dc_text, const char *username,
                                          const char *peer_cache_path, FILE *out,
                                          int json = 0);

// messages.getHistory of the own chat: the messages summary (the JSON report
// adds one object per message, at most 64).
int tg_mtproto_auth_get_history_self(const char *host, const char *port,
                                     const char *api_id_text, const char *auth_file,
                                     const char *dc_text, const char *limit_text, FILE *out,
                                     int json = 0);
int tg_mtproto_auth_get_history_self_file(const char *host, const char *port,
                                          const char *api_file, const char *auth_file,
                                          const char *dc_text, const char *limit_text,
                                          FILE *out, int json = 0);
// The same for the cached chat at a public index (loaded with its access
// hash before anything is sent), newest messages first.
int tg_mtproto_auth_get_history_peer_file(const char *host, const char *port,
                                          const char *api_file, const char *auth_file,
                                          const char *dc_text, const char *peer_cache_path,
                                          const char *index_text, const char *limit_text,
                                          FILE *out, int json = 0);

// messages.sendMessage to the own chat, no reply.
int tg_mtproto_auth_send_self(const char *host, const char *port, const char *api_id_text,
                              const char *auth_file, const char *dc_text, const char *text,
                              FILE *out, int json = 0);
// messages.sendMessage to the cached chat at a public index; a user or
// channel row without an access hash fails before any exchange.
int tg_mtproto_auth_send_peer_file(const char *host, const char *port, const char *api_file,
                                   const char *auth_file, const char *dc_text,
                                   const char *peer_cache_path, const char *index_text,
                                   const char *text, FILE *out, int json = 0);

// ---- on a kept connection -------------------------------------------------------

// Sends `text` (a reply when reply_to is nonzero) to the cached chat at a
// public index over the kept context of `target`, with the text report of
// the send command on `out`. *message_id_out (may be null) gets the id the
// server gave the message (updateShortSentMessage, or the updateMessageID of
// an updates answer with this random_id), 0 when the answer names none. The
// session is saved after every exchange that got its answer. 0 or 2 (3 when
// no answer came in time).
int tg_mtproto_auth_send_peer_on_context(const tg_mtproto_query_target *target,
                                         tg_mtproto_auth_context *context,
                                         const char *peer_cache_path, const char *index_text,
                                         const char *text, uint32_t reply_to,
                                         uint32_t *message_id_out, FILE *out);
// The same with the caller's random_id (high, low), so that a message whose
// answer was lost can be sent again and the service drops the duplicate.
int tg_mtproto_auth_send_peer_again_on_context(const tg_mtproto_query_target *target,
                                               tg_mtproto_auth_context *context,
                                               const char *peer_cache_path,
                                               const char *index_text, const char *text,
                                               const uint32_t random_id[2],
                                               uint32_t *message_id_out, FILE *out);

// Deletes one message for everyone in the cached chat at a public index
// (label "mtproto deleteMessages"): message id 0 is refused
// ("invalid-arguments"); a channel row without an access hash fails with
// "channel without access_hash" before anything is sent; a channel gets
// channels.deleteMessages, any other chat messages.deleteMessages with revoke.
// 0 or 2 (3 when no answer came in time).
int tg_mtproto_auth_delete_peer_on_context(const tg_mtproto_query_target *target,
                                           tg_mtproto_auth_context *context,
                                           const char *peer_cache_path, const char *index_text,
                                           uint32_t message_id, FILE *out);

// ---- the JSON line writer ------------------------------------------------------------

// One JSON object being written into a caller-owned buffer. When something
// does not fit, `overflow` is set and the line is not printed.
struct tg_json_line {
    char *data;
    size_t capacity;
    size_t length;
    uint32_t fields;   // fields written so far
    uint32_t overflow; // 1 when a write did not fit
};

// Starts `{"command":"<command>","type":"<type>"` (both are program texts).
void tg_json_line_begin(tg_json_line *line, char *buffer, size_t capacity, const char *command,
                        const char *type);
// ,"name":<value>. Names are program texts and are not escaped.
void tg_json_line_u32(tg_json_line *line, const char *name, uint32_t value);
void tg_json_line_i32(tg_json_line *line, const char *name, int32_t value);
// A 64-bit number from its halves, in decimal.
void tg_json_line_u64(tg_json_line *line, const char *name, uint32_t high, uint32_t low);
void tg_json_line_bool(tg_json_line *line, const char *name, int value);
void tg_json_line_null(tg_json_line *line, const char *name);
// "0x%08lx" as a string.
void tg_json_line_hex32(tg_json_line *line, const char *name, uint32_t value);
// Any bytes as a JSON string (see the escaping rules above); null writes null.
void tg_json_line_string(tg_json_line *line, const char *name, const char *text);
// A Unix time as an ISO 8601 UTC string, "YYYY-MM-DDTHH:MM:SSZ".
void tg_json_line_date(tg_json_line *line, const char *name, uint32_t unix_seconds);
// Closes the object and writes it with "\n" as one write. 0, or 2 when it
// overflowed (nothing written) or `out` is null.
int tg_json_line_end(tg_json_line *line, FILE *out);

// Escapes `length` bytes of `text` as the contents of a JSON string (without
// the quotes) into `out`; the result is always NUL-terminated when capacity
// > 0. Returns the bytes written (without the NUL), or capacity when the
// escaped text did not fit (then `out` holds a cut that never splits an
// escape or a sequence).
size_t tg_json_escape(const char *text, size_t length, char *out, size_t capacity);

// "YYYY-MM-DDTHH:MM:SSZ" of a Unix time (UTC) into at least 21 bytes.
void tg_format_iso8601_utc(uint32_t unix_seconds, char out[21]);
