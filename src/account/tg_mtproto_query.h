// The exchange of one encrypted query with its reply over a saved
// authorization: wrapping for the API layer, encryption, acknowledgements,
// salt and sequence repair, gzip-packed results, rpc_error texts.
#pragma once

#include "tg_mtproto_auth.h"
#include "tg_mtproto_engine.h"
#include "tg_mtproto_tl.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

constexpr uint32_t TG_MTPROTO_API_LAYER = 214;
// Room for a query inside invokeWithLayer and initConnection: the longest
// message text (4096 bytes of UTF-8) with its sendMessage or editMessage
// envelope and the wrappers.
constexpr uint32_t TG_MTPROTO_WRAPPED_QUERY_SIZE = 5120;

// 0 at start: every query is wrapped in invokeWithoutUpdates. The window
// client sets it to 1 so that the server pushes updates.
extern int tg_mtproto_session_updates_wanted;

// The api_id text as a number: 1 to 10 decimal digits, at most 2^31 - 1. 0 or -1.
[[nodiscard]] int tg_mtproto_parse_api_id(const char *text, uint32_t *api_id);

// Where and as whom queries go, with the command line's texts parsed once:
// the chat layers parse them when they start and pass the record to every
// query. Texts are kept by pointer and must outlive the record.
struct tg_mtproto_query_target {
    const char *host;
    const char *port;
    const char *auth_file;
    uint32_t api_id;
    uint32_t dc;          // 0: any DC (the auth file's)
    int32_t api_id_given; // 0 when only a context is to be ensured
};

// Parses the DC text (the data-centre rule) and, when given, the api_id text.
// 0, or -1 for a text that does not parse (nothing printed).
[[nodiscard]] int tg_mtproto_query_target_parse(const char *host, const char *port,
                                                const char *api_id_text, const char *auth_file,
                                                const char *dc_text,
                                                tg_mtproto_query_target *target);
// Reuses a connected context, else loads one for the target; refuses an auth
// file of another DC. 0 or 2 with one line.
[[nodiscard]] int tg_mtproto_ensure_target_context(const tg_mtproto_query_target *target,
                                                   tg_mtproto_auth_context *context, FILE *out,
                                                   const char *label);
// Wraps and sends a query on a kept context for the target; as
// tg_mtproto_send_saved_query_on_context. 0, 2 or 3.
[[nodiscard]] int tg_mtproto_send_target_query(const tg_mtproto_query_target *target,
                                               tg_mtproto_auth_context *context,
                                               const uint8_t *query, uint32_t query_length,
                                               tg_mtproto_rpc_result *result, FILE *out,
                                               const char *label, uint32_t packet_limit);
// As tg_mtproto_send_simple_query_on_context. 0, 2 or 3.
[[nodiscard]] int tg_mtproto_send_target_simple_query(const tg_mtproto_query_target *target,
                                                      tg_mtproto_auth_context *context,
                                                      const uint8_t *query,
                                                      uint32_t query_length,
                                                      tg_mtproto_rpc_result *result, FILE *out,
                                                      const char *label);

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
