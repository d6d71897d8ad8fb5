// The exchange of one encrypted query with its reply over a saved
// authorization: wrapping for the API layer, encryption, acknowledgements,
// salt and sequence repair, gzip-packed results, rpc_error texts.
#pragma once

#include "tg_mtproto_auth.h"
#include "tg_mtproto_tl.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

constexpr uint32_t TG_MTPROTO_API_LAYER = 214;

enum : uint32_t {
    TG_MTPROTO_INVOKE_WITH_LAYER = 0xda9b0d0d,
    TG_MTPROTO_INIT_CONNECTION = 0xc1cd5ea9,
    TG_MTPROTO_INVOKE_WITHOUT_UPDATES = 0xbf9459b7,
    TG_MTPROTO_MSGS_ACK = 0x62d6b459, // the published id
    TG_MTPROTO_RPC_RESULT = 0xf35c6d01,
    TG_MTPROTO_RPC_ERROR = 0x2144ca19,
    TG_MTPROTO_BAD_MSG_NOTIFICATION = 0xa7eff811,
    TG_MTPROTO_BAD_SERVER_SALT = 0xedab447b,
    TG_MTPROTO_MSG_CONTAINER = 0x73f1f8dc,
    TG_MTPROTO_NEW_SESSION_CREATED = 0x9ec20908,
    TG_MTPROTO_GZIP_PACKED = 0x3072cfa1,
    TG_MTPROTO_PONG = 0x347773c5,
};

// Results of the exchange functions.
enum : int {
    TG_MTPROTO_QUERY_OK = 0,
    TG_MTPROTO_QUERY_FAILED = 2,
    TG_MTPROTO_QUERY_NO_ANSWER = 3,
};

// The answer to our query. `body` points just past the result constructor,
// into the process-wide decrypted-message buffer (or the gzip buffer after
// unpacking); valid until the next exchange.
struct tg_mtproto_rpc_result {
    uint32_t req_msg_id_hi;
    uint32_t req_msg_id_lo;
    uint32_t constructor;
    const uint8_t *body;
    uint32_t body_length;
};

struct tg_mtproto_bad_msg {
    uint32_t constructor;
    uint32_t bad_msg_id_hi;
    uint32_t bad_msg_id_lo;
    uint32_t bad_msg_seqno;
    uint32_t error_code;
    uint32_t new_server_salt_hi;
    uint32_t new_server_salt_lo;
    int32_t is_bad_server_salt;
};

// 0 at start: every query is wrapped in invokeWithoutUpdates. The window
// client sets it to 1 so that the server pushes updates.
extern int tg_mtproto_session_updates_wanted;

// Receives every decrypted message body the exchange reads (updates among
// them). Null (the default) collects nothing.
using tg_mtproto_update_collector = void (*)(const uint8_t *message, uint32_t length);
void tg_mtproto_set_update_collector(tg_mtproto_update_collector collector);

// The api_id text as a number: 1 to 10 decimal digits, at most 2^31 - 1. 0 or -1.
[[nodiscard]] int tg_mtproto_parse_api_id(const char *text, uint32_t *api_id);

// Loads the authorization file into a zeroed context, starts a new session
// and connects (sending the abridged marker). 0 or 2 with one line on `out`.
[[nodiscard]] int tg_mtproto_load_auth_context(const char *host, const char *port,
                                               const char *auth_file,
                                               tg_mtproto_auth_context *context, FILE *out,
                                               const char *label);
// Reuses a connected context, else loads one; refuses a DC that differs from
// the auth file's ("auth-dc-mismatch ..."). 0 or 2.
[[nodiscard]] int tg_mtproto_ensure_saved_auth_context(const char *host, const char *port,
                                                       const char *auth_file, const char *dc_text,
                                                       tg_mtproto_auth_context *context, FILE *out,
                                                       const char *label);
void tg_mtproto_close_auth_context(tg_mtproto_auth_context *context);

// initConnection (api_id, fixed device strings) inside invokeWithLayer 214,
// inside invokeWithoutUpdates unless `with_updates`. 0, or 1 on a build failure.
[[nodiscard]] int tg_mtproto_build_init_connection(uint8_t *out, uint32_t capacity,
                                                   uint32_t *length_out, uint32_t api_id,
                                                   const uint8_t *query, uint32_t query_length,
                                                   int with_updates);
// The same with the process-wide updates flag deciding the outer wrapper.
[[nodiscard]] int tg_mtproto_build_initialized_query(uint8_t *out, uint32_t capacity,
                                                     uint32_t *length_out, uint32_t api_id,
                                                     const uint8_t *query,
                                                     uint32_t query_length);

// Sends one query on a connected context and reads until its rpc_result.
// 0 found, 2 failure, 3 no answer in time (packet limit, 44 seconds, repairs).
[[nodiscard]] int tg_mtproto_send_encrypted_query_limited(tg_mtproto_auth_context *context,
                                                          const uint8_t *query,
                                                          uint32_t query_length,
                                                          tg_mtproto_rpc_result *result,
                                                          FILE *out, const char *label,
                                                          uint32_t packet_limit);
// Wraps and sends on a kept context (loading it when needed); saves the
// session after success; closes the context on failure. 0, 2 or 3.
[[nodiscard]] int tg_mtproto_send_saved_query_on_context(
    const char *host, const char *port, const char *api_id_text, const char *auth_file,
    const char *dc_text, tg_mtproto_auth_context *context, const uint8_t *query,
    uint32_t query_length, tg_mtproto_rpc_result *result, FILE *out, const char *label,
    uint32_t packet_limit);
// One-shot: load, wrap, send, close; the session is saved after success.
// 0 or 2 (no answer in time is reported as 2).
[[nodiscard]] int tg_mtproto_send_saved_query_limited(const char *host, const char *port,
                                                      const char *api_id_text,
                                                      const char *auth_file, const char *dc_text,
                                                      const uint8_t *query, uint32_t query_length,
                                                      tg_mtproto_rpc_result *result, FILE *out,
                                                      const char *label, uint32_t packet_limit);
// A query of the chat layers on a kept context: 600 packets, an rpc_error is
// printed and fails, any other result is unpacked from gzip. 0, 2 or 3.
[[nodiscard]] int tg_mtproto_send_simple_query_on_context(
    const char *host, const char *port, const char *api_id_text, const char *auth_file,
    const char *dc_text, tg_mtproto_auth_context *context, const uint8_t *query,
    uint32_t query_length, tg_mtproto_rpc_result *result, FILE *out, const char *label);

// 1 when `message` is an rpc_result for the message id (and fills `result`).
[[nodiscard]] int tg_mtproto_find_rpc_result_direct(const uint8_t *message, uint32_t length,
                                                    uint32_t msg_id_hi, uint32_t msg_id_lo,
                                                    tg_mtproto_rpc_result *result);
// `message` starts at the rpc_result constructor.
[[nodiscard]] tg_mtproto_tl_status tg_mtproto_parse_rpc_result(const uint8_t *message,
                                                               uint32_t length,
                                                               tg_mtproto_rpc_result *result);
// `message` starts at the rpc_error constructor; the text is cut to capacity - 1.
[[nodiscard]] tg_mtproto_tl_status tg_mtproto_parse_rpc_error(const uint8_t *message,
                                                              uint32_t length, int32_t *code_out,
                                                              char *text_out, size_t capacity);
// bad_msg_notification or bad_server_salt; invalid-data for anything else.
[[nodiscard]] tg_mtproto_tl_status tg_mtproto_parse_bad_msg_notification(
    const uint8_t *message, uint32_t length, tg_mtproto_bad_msg *record);
// msgs_ack with `count` ids given as high/low pairs.
[[nodiscard]] tg_mtproto_tl_status tg_mtproto_build_msgs_ack(tg_mtproto_tl_writer *w,
                                                             const uint32_t (*ids)[2],
                                                             uint32_t count);

// Replaces a gzip_packed result by the object it carries. 0 or 2 (one line).
[[nodiscard]] int tg_mtproto_unpack_gzip_result(tg_mtproto_rpc_result *result, FILE *out,
                                                const char *label);
// 1 when the result is an rpc_error it reported (the table of known texts;
// the password-needed errors print nothing), else 0.
int tg_mtproto_print_rpc_error(const char *label, const tg_mtproto_rpc_result *result,
                               FILE *out);
// The error message of an rpc_error result (at most capacity - 1 characters)
// and its code; 0 when the result is a well-formed rpc_error, else -1.
[[nodiscard]] int tg_mtproto_rpc_error_text(const tg_mtproto_rpc_result *result,
                                            int32_t *code_out, char *text_out,
                                            size_t capacity);

// The telling line of an operation's scratch output (progress dots skipped):
// the last line mentioning an error, else the last non-empty line. At most
// capacity - 1 (and 191) characters; an empty text when nothing was found.
void tg_mtproto_capture_quiet_error(const char *scratch_path, char *text_out, size_t capacity);

// Offline checks of the exchange's parsers and builders; 0 or 2.
int tg_mtproto_query_self_test();
