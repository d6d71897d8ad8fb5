#include "tg_mtproto_query.h"

#include "tg_file.h"
#include "tg_mtproto_dc.h"
#include "tg_mtproto_encrypted.h"
#include "tg_mtproto_inflate.h"
#include "tg_mtproto_message_id.h"
#include "tg_mtproto_session.h"
#include "tg_mtproto_transport.h"
#include "tg_mtproto_wipe.h"
#include "tg_net.h"
#include "tg_platform.h"
#include "tg_report.h"
#include "tg_session_life.h"
#include "tg_text.h"

#include <cstdarg>
#include <cstring>

int tg_mtproto_session_updates_wanted = 0;

namespace {

using tl = tg_mtproto_tl_status;
constexpr tl OK = TG_MTPROTO_TL_OK;


int save_session(const tg_mtproto_auth_context *ctx, const char *auth_file, FILE *out,
                 const char *label)
{
    tg_mtproto_session_status st =
        tg_mtproto_session_save_authorization(auth_file, &ctx->session, ctx->auth_key, 1);
    if (st != TG_SESSION_OK) {
        tg_reportf(out, label, "auth-file-save-failed (%s)", tg_mtproto_session_status_name(st));
        return 2;
    }
    return 0;
}

// An answer saying that the login has ended marks the authorization file,
// so that the next start asks for a new login (nothing is removed).
void mark_if_login_ended(const tg_mtproto_rpc_result *result, const char *auth_file)
{
    if (result == nullptr || result->constructor != TG_MTPROTO_RPC_ERROR)
        return;
    int32_t code = 0;
    char text[64];
    if (tg_mtproto_rpc_error_text(result, &code, text, sizeof text) == 0 &&
        tg_session_life_classify(text, nullptr) == TG_SESSION_LIFE_ERROR_LOGIN_ENDED)
        (void)tg_session_life_mark_ended(auth_file, text);
}

} // namespace

int tg_mtproto_parse_api_id(const char *text, uint32_t *api_id)
{
    uint32_t v = 0;
    if (text == nullptr || api_id == nullptr || std::strlen(text) > 10 ||
        !tg_parse_u32(text, &v) || v > 0x7FFFFFFFu)
        return -1;
    *api_id = v;
    return 0;
}



int tg_mtproto_load_auth_context(const char *host, const char *port, const char *auth_file,
                                 tg_mtproto_auth_context *ctx, FILE *out, const char *label)
{
    if (host == nullptr || port == nullptr || auth_file == nullptr || out == nullptr ||
        ctx == nullptr) {
        tg_reportf(out, label, "invalid-arguments");
        return 2;
    }
    tg_mtproto_auth_context_reset(ctx); // its work area and update hook stay
    tg_mtproto_session_status st =
        tg_mtproto_session_load_authorization(auth_file, &ctx->session, ctx->auth_key);
    if (st != TG_SESSION_OK) {
        tg_reportf(out, label, "auth-file-load-failed (%s)", tg_mtproto_session_status_name(st));
        tg_mtproto_auth_context_reset(ctx);
        return 2;
    }
    (void)tg_mtproto_probe_random(ctx->session.session_id, 8);
    ctx->session.seq_no = 1;
    tg_mtproto_message_id id;
    tg_mtproto_client_message_id(tg_platform_local_epoch(), 4, nullptr, &id);
    ctx->last_msg_id_hi = ctx->session.last_msg_id_hi = id.upper;
    ctx->last_msg_id_lo = ctx->session.last_msg_id_lo = id.lower;
    ctx->server_time_offset = 0;

    char error[TG_MTPROTO_ERROR_TEXT_SIZE] = "";
    tg_net_status net =
        tg_mtproto_link_open(&ctx->transport, &ctx->connection, host, port,
                             static_cast<int32_t>(ctx->session.dc_id), error);
    if (net != TG_NET_OK) {
        tg_reportf(out, label, "connect-failed (%s)", tg_mtproto_net_reason(net));
        return 2;
    }
    ctx->connected = 1;
    return 0;
}

int tg_mtproto_query_target_parse(const char *host, const char *port, const char *api_id_text,
                                  const char *auth_file, const char *dc_text,
                                  tg_mtproto_query_target *target)
{
    if (target == nullptr)
        return -1;
    *target = tg_mtproto_query_target{host, port, auth_file, 0, 0, 0};
    if (tg_mtproto_parse_dc_id(dc_text, &target->dc) != 0)
        return -1;
    if (api_id_text != nullptr) {
        if (tg_mtproto_parse_api_id(api_id_text, &target->api_id) != 0)
            return -1;
        target->api_id_given = 1;
    }
    return 0;
}

int tg_mtproto_ensure_target_context(const tg_mtproto_query_target *t,
                                     tg_mtproto_auth_context *ctx, FILE *out, const char *label)
{
    if (t == nullptr || ctx == nullptr) {
        tg_reportf(out, label, "invalid-arguments");
        return 2;
    }
    if (ctx->connected)
        return 0;
    if (tg_mtproto_load_auth_context(t->host, t->port, t->auth_file, ctx, out, label) != 0)
        return 2;
    if (t->dc != 0 && ctx->session.dc_id != 0 && t->dc != ctx->session.dc_id) {
        tg_reportf(out, label, "auth-dc-mismatch auth-file-dc %lu requested-dc %lu",
                   static_cast<unsigned long>(ctx->session.dc_id),
                   static_cast<unsigned long>(t->dc));
        tg_mtproto_close_auth_context(ctx);
        return 2;
    }
    return 0;
}

int tg_mtproto_ensure_saved_auth_context(const char *host, const char *port,
                                         const char *auth_file, const char *dc_text,
                                         tg_mtproto_auth_context *ctx, FILE *out,
                                         const char *label)
{
    tg_mtproto_query_target t;
    if (tg_mtproto_query_target_parse(host, port, nullptr, auth_file, dc_text, &t) != 0) {
        tg_reportf(out, label, "invalid-arguments");
        return 2;
    }
    return tg_mtproto_ensure_target_context(&t, ctx, out, label);
}

void tg_mtproto_close_auth_context(tg_mtproto_auth_context *ctx)
{
    if (ctx == nullptr)
        return;
    if (ctx->connected)
        tg_net_close(&ctx->connection);
    ctx->connected = 0;
    tg_mtproto_wipe(&ctx->transport, sizeof ctx->transport);
}

int tg_mtproto_build_init_connection(uint8_t *out, uint32_t capacity, uint32_t *length_out,
                                     uint32_t api_id, const uint8_t *query,
                                     uint32_t query_length, int with_updates)
{
    if (out == nullptr || length_out == nullptr || query == nullptr || query_length == 0)
        return 1;
    // initConnection, then invokeWithLayer, then (maybe) invokeWithoutUpdates:
    // the outer headers go first, so the object is written front to back.
    static constexpr const char *kStrings[] = {"Amiga", "portable", "0.1", "en", "", "en"};
    tg_mtproto_tl_writer w;
    tg_mtproto_tl_writer_init(&w, out, capacity);
    auto write = [&]() -> tl {
        if (!with_updates)
            TG_TL_TRY(tg_mtproto_tl_write_u32(&w, TG_MTPROTO_INVOKE_WITHOUT_UPDATES));
        TG_TL_TRY(tg_mtproto_tl_write_u32(&w, TG_MTPROTO_INVOKE_WITH_LAYER));
        TG_TL_TRY(tg_mtproto_tl_write_u32(&w, TG_MTPROTO_API_LAYER));
        TG_TL_TRY(tg_mtproto_tl_write_u32(&w, TG_MTPROTO_INIT_CONNECTION));
        TG_TL_TRY(tg_mtproto_tl_write_u32(&w, 0)); // flags
        TG_TL_TRY(tg_mtproto_tl_write_u32(&w, api_id));
        for (const char *text : kStrings)
            TG_TL_TRY(tg_mtproto_tl_write_bytes(&w, text, static_cast<uint32_t>(std::strlen(text))));
        return tg_mtproto_tl_write_raw(&w, query, query_length);
    };
    if (write() != OK)
        return 1;
    *length_out = w.position;
    return 0;
}

int tg_mtproto_build_initialized_query(uint8_t *out, uint32_t capacity, uint32_t *length_out,
                                       uint32_t api_id, const uint8_t *query,
                                       uint32_t query_length)
{
    return tg_mtproto_build_init_connection(out, capacity, length_out, api_id, query,
                                            query_length, tg_mtproto_session_updates_wanted);
}

int tg_mtproto_send_target_query(const tg_mtproto_query_target *t,
                                  tg_mtproto_auth_context *ctx, const uint8_t *query,
                                  uint32_t query_length, tg_mtproto_rpc_result *result, FILE *out,
                                  const char *label, uint32_t packet_limit)
{
    if (t == nullptr || !t->api_id_given || t->auth_file == nullptr || query == nullptr ||
        query_length == 0) {
        tg_reportf(out, label, "invalid-arguments");
        return 2;
    }
    if (tg_mtproto_ensure_target_context(t, ctx, out, label) != 0)
        return 2;
    static uint8_t wrapped[TG_MTPROTO_WRAPPED_QUERY_SIZE];
    uint32_t length = 0;
    if (tg_mtproto_build_initialized_query(wrapped, sizeof wrapped, &length, t->api_id, query,
                                           query_length) != 0) {
        tg_reportf(out, label, "init-connection-build-failed");
        return 2;
    }
    int rc = tg_mtproto_send_encrypted_query_limited(ctx, wrapped, length, result, out, label,
                                                     packet_limit);
    if (rc != TG_MTPROTO_QUERY_OK) {
        tg_mtproto_close_auth_context(ctx);
        return rc == TG_MTPROTO_QUERY_NO_ANSWER ? TG_MTPROTO_QUERY_NO_ANSWER
                                                : TG_MTPROTO_QUERY_FAILED;
    }
    mark_if_login_ended(result, t->auth_file);
    return save_session(ctx, t->auth_file, out, label);
}

int tg_mtproto_send_saved_query_on_context(const char *host, const char *port,
                                           const char *api_id_text, const char *auth_file,
                                           const char *dc_text, tg_mtproto_auth_context *ctx,
                                           const uint8_t *query, uint32_t query_length,
                                           tg_mtproto_rpc_result *result, FILE *out,
                                           const char *label, uint32_t packet_limit)
{
    tg_mtproto_query_target t;
    if (api_id_text == nullptr ||
        tg_mtproto_query_target_parse(host, port, api_id_text, auth_file, dc_text, &t) != 0) {
        tg_reportf(out, label, "invalid-arguments");
        return 2;
    }
    return tg_mtproto_send_target_query(&t, ctx, query, query_length, result, out, label,
                                        packet_limit);
}

int tg_mtproto_send_saved_query_limited(const char *host, const char *port,
                                        const char *api_id_text, const char *auth_file,
                                        const char *dc_text, const uint8_t *query,
                                        uint32_t query_length, tg_mtproto_rpc_result *result,
                                        FILE *out, const char *label, uint32_t packet_limit)
{
    uint32_t api_id = 0, dc = 0;
    if (host == nullptr || port == nullptr || tg_mtproto_parse_api_id(api_id_text, &api_id) != 0 ||
        auth_file == nullptr || query == nullptr || query_length == 0 ||
        tg_mtproto_parse_dc_id(dc_text, &dc) != 0) {
        tg_reportf(out, label, "invalid-arguments");
        return 2;
    }
    static tg_mtproto_auth_context ctx;
    // Closed and wiped (the key with it) on every way out.
    struct closer {
        tg_mtproto_auth_context &c;
        ~closer()
        {
            tg_mtproto_close_auth_context(&c);
            tg_mtproto_wipe(&c, sizeof c);
            tg_net_connection_init(&c.connection);
        }
    } close_and_wipe{ctx};
    if (tg_mtproto_load_auth_context(host, port, auth_file, &ctx, out, label) != 0)
        return 2;
    int rc = 2;
    static uint8_t wrapped[TG_MTPROTO_WRAPPED_QUERY_SIZE];
    uint32_t length = 0;
    if (dc == 0) {
        tg_reportf(out, label, "dc-invalid %s (a data centre is 1 to 5, or test:N)", dc_text);
    } else if (ctx.session.dc_id != 0 && dc != ctx.session.dc_id) {
        tg_reportf(out, label, "auth-dc-mismatch auth-file-dc %lu requested-dc %lu",
            static_cast<unsigned long>(ctx.session.dc_id), static_cast<unsigned long>(dc));
    } else if (tg_mtproto_build_initialized_query(wrapped, sizeof wrapped, &length, api_id, query,
                                                  query_length) != 0) {
        tg_reportf(out, label, "init-connection-build-failed");
    } else {
        rc = tg_mtproto_send_encrypted_query_limited(&ctx, wrapped, length, result, out, label,
                                                     packet_limit);
        // A short flood wait is waited out once (one line on standard error).
        if (rc == 0 && tg_session_life_wait_out_flood(result, stderr, label))
            rc = tg_mtproto_send_encrypted_query_limited(&ctx, wrapped, length, result, out,
                                                         label, packet_limit);
    }
    tg_mtproto_close_auth_context(&ctx);
    if (rc == 0) {
        mark_if_login_ended(result, auth_file);
        rc = save_session(&ctx, auth_file, out, label);
    }
    return rc == 0 ? 0 : 2;
}

int tg_mtproto_send_target_simple_query(const tg_mtproto_query_target *t,
                                         tg_mtproto_auth_context *ctx, const uint8_t *query,
                                         uint32_t query_length, tg_mtproto_rpc_result *result,
                                         FILE *out, const char *label)
{
    int rc = tg_mtproto_send_target_query(t, ctx, query, query_length, result, out, label, 600);
    if (rc != 0)
        return rc;
    if (result->constructor == TG_MTPROTO_RPC_ERROR) {
        if (!tg_mtproto_print_rpc_error(label, result, out))
            tg_reportf(out, label, "rpc-error-parse-failed");
        return 2;
    }
    return tg_mtproto_unpack_gzip_result(result, out, label);
}

int tg_mtproto_send_simple_query_on_context(const char *host, const char *port,
                                            const char *api_id_text, const char *auth_file,
                                            const char *dc_text, tg_mtproto_auth_context *ctx,
                                            const uint8_t *query, uint32_t query_length,
                                            tg_mtproto_rpc_result *result, FILE *out,
                                            const char *label)
{
    tg_mtproto_query_target t;
    if (api_id_text == nullptr ||
        tg_mtproto_query_target_parse(host, port, api_id_text, auth_file, dc_text, &t) != 0) {
        tg_reportf(out, label, "invalid-arguments");
        return 2;
    }
    return tg_mtproto_send_target_simple_query(&t, ctx, query, query_length, result, out, label);
}



int tg_mtproto_rpc_error_text(const tg_mtproto_rpc_result *result, int32_t *code_out,
                              char *text_out, size_t capacity)
{
    if (result == nullptr || result->constructor != TG_MTPROTO_RPC_ERROR ||
        result->body == nullptr || code_out == nullptr || text_out == nullptr || capacity == 0)
        return -1;
    text_out[0] = '\0';
    *code_out = 0;
    tg_mtproto_tl_reader r; // the body starts after the constructor
    tg_mtproto_tl_reader_init(&r, result->body, result->body_length);
    uint32_t code = 0, n = 0;
    const uint8_t *text = nullptr;
    if (tg_mtproto_tl_read_u32(&r, &code) != OK || tg_mtproto_tl_read_bytes(&r, &text, &n) != OK)
        return -1;
    size_t keep = n < capacity - 1 ? n : capacity - 1;
    std::memcpy(text_out, text, keep);
    text_out[keep] = '\0';
    *code_out = static_cast<int32_t>(code);
    return 0;
}

int tg_mtproto_print_rpc_error(const char *label, const tg_mtproto_rpc_result *result, FILE *out)
{
    int32_t code = 0;
    char text[128];
    if (tg_mtproto_rpc_error_text(result, &code, text, sizeof text) != 0)
        return 0;
    struct known {
        const char *message;
        const char *line; // null: nothing printed
    };
    static constexpr known kKnown[] = {
        {"SESSION_PASSWORD_NEEDED", nullptr},
        {"PHONE_PASSWORD_PROTECTED", nullptr},
        {"PASSWORD_HASH_INVALID", "password-invalid"},
        {"SRP_ID_INVALID", "srp-id-invalid"},
        {"PASSWORD_MISSING", "password-missing"},
        {"PEER_FLOOD", "telegram-refused-send (PEER_FLOOD)"},
        {"API_ID_INVALID", "api-id-invalid: the service does not accept this api_id and "
                           "api_hash (the API credentials file)"},
        {"UPDATE_APP_TO_LOGIN", "update-app-to-login: the service asks for a newer app "
                                "before this account may log in"},
    };
    // Errors that concern the session rather than the call: a flood wait
    // names its seconds, an ended login says how to log in again.
    tg_session_life_note_error(text);
    uint32_t seconds = 0;
    switch (tg_session_life_classify(text, &seconds)) {
    case TG_SESSION_LIFE_ERROR_FLOOD_WAIT:
        tg_reportf(out, label, "flood wait %lu s", static_cast<unsigned long>(seconds));
        return 1;
    case TG_SESSION_LIFE_ERROR_LOGIN_ENDED:
        tg_session_life_print_login_ended(out, label, text);
        return 1;
    case TG_SESSION_LIFE_ERROR_NONE: break;
    }
    for (const known &k : kKnown) {
        if (std::strcmp(text, k.message) == 0) {
            if (k.line != nullptr)
                tg_reportf(out, label, "%s", k.line);
            return 1;
        }
    }
    // The server's text reaches the terminal: controls become placeholders.
    char shown[sizeof text];
    (void)tg_text_filter_utf8(text, std::strlen(text), shown, sizeof shown, nullptr);
    tg_reportf(out, label, "rpc-error %ld %s", static_cast<long>(code), shown);
    return 1;
}

void tg_mtproto_capture_quiet_error(const char *scratch_path, char *text_out, size_t capacity)
{
    if (text_out == nullptr || capacity == 0)
        return;
    text_out[0] = '\0';
    if (scratch_path == nullptr)
        return;
    static char tail[16384];
    size_t length = 0;
    if (tg_file_read_tail(scratch_path, tail, sizeof tail, &length) != TG_FILE_OK)
        return;
    static constexpr const char *kTelling[] = {"rror", "ail", "nvalid", "FLOOD",
                                               "MIGRATE", "BANNED", "imeout", "onnect"};
    char line[256], telling[192] = "", last[192] = "";
    const char *p = tail;
    const char *end = tail + length;
    while (p < end) {
        const char *eol = static_cast<const char *>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        const char *stop = eol != nullptr ? eol : end;
        size_t n = static_cast<size_t>(stop - p);
        if (n > sizeof line - 1) // a longer line: keep its start, drop the rest
            n = sizeof line - 1;
        std::memcpy(line, p, n);
        line[n] = '\0';
        p = eol != nullptr ? eol + 1 : end;
        n = std::strlen(line); // an embedded NUL ends the line
        while (n > 0 && line[n - 1] == '\r')
            line[--n] = '\0';
        if (std::strspn(line, ". \t") == n)
            continue;
        tg_text_copy(last, sizeof last, line);
        for (const char *word : kTelling) {
            if (std::strstr(line, word) != nullptr) {
                tg_text_copy(telling, sizeof telling, line);
                break;
            }
        }
    }
    tg_text_copy(text_out, capacity, telling[0] != '\0' ? telling : last);
}

int tg_mtproto_query_self_test()
{
    // rpc_result inside a container beside new_session_created.
    uint8_t message[96] = {};
    tg_mtproto_store_le32(message, TG_MTPROTO_MSG_CONTAINER);
    tg_mtproto_store_le32(message + 4, 2);
    tg_mtproto_store_le32(message + 8 + 12, 4);
    tg_mtproto_store_le32(message + 8 + 16, TG_MTPROTO_NEW_SESSION_CREATED);
    uint8_t *inner = message + 8 + 20;
    tg_mtproto_store_le32(inner + 12, 24);
    tg_mtproto_store_le32(inner + 16, TG_MTPROTO_RPC_RESULT);
    tg_mtproto_store_le32(inner + 20, 0x10);
    tg_mtproto_store_le32(inner + 24, 0x5f000000);
    tg_mtproto_store_le32(inner + 28, 0x12345678);
    uint32_t length = 8 + 20 + 16 + 24;
    tg_mtproto_rpc_result result{};
    bool found = length == 8 + 20 + 16 + 24 &&
                 tg_mtproto_find_rpc_result_direct(inner + 16, 24, 0x5f000000, 0x10, &result) != 0;
    if (!found || result.constructor != 0x12345678 || result.body_length != 8)
        return 2;
    uint8_t ack[64];
    tg_mtproto_tl_writer w;
    tg_mtproto_tl_writer_init(&w, ack, sizeof ack);
    const uint32_t ids[2][2] = {{1, 2}, {3, 4}};
    if (tg_mtproto_build_msgs_ack(&w, ids, 2) != OK || w.position != 28 ||
        tg_mtproto_load_le32(ack) != 0x62d6b459)
        return 2;
    return 0;
}
