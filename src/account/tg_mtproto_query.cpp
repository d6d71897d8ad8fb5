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

#include <cstdarg>
#include <cstring>

int tg_mtproto_session_updates_wanted = 0;

namespace {

using tl = tg_mtproto_tl_status;
constexpr tl OK = TG_MTPROTO_TL_OK;

constexpr uint32_t kReceiveCapacity = 131072;
constexpr uint32_t kGzipCapacity = 131072;
constexpr uint32_t kSecondsLimit = 44;
constexpr uint32_t kRetryBudget = 6;
constexpr uint32_t kAckMax = 16; // the reply and up to 15 inner messages

// Process-wide work areas: results point into them until the next exchange.
uint8_t g_receive[kReceiveCapacity];
tg_mtproto_decrypted_message g_message;
uint8_t g_gzip[kGzipCapacity];

tg_mtproto_update_collector g_collector = nullptr;

void say(FILE *out, const char *label, const char *format, ...)
{
    if (out == nullptr)
        return;
    std::fprintf(out, "%s: ", label);
    va_list args;
    va_start(args, format);
    std::vfprintf(out, format, args);
    va_end(args);
    std::fputc('\n', out);
    std::fflush(out);
}

uint32_t le32(const uint8_t *p) { return tg_mtproto_load_le32(p); }

uint32_t corrected_time(const tg_mtproto_auth_context *ctx)
{
    int64_t t = static_cast<int64_t>(tg_platform_local_epoch()) + ctx->server_time_offset;
    return t <= 0 ? 0u : static_cast<uint32_t>(t);
}

void set_last_id(tg_mtproto_auth_context *ctx, uint32_t hi, uint32_t lo)
{
    ctx->last_msg_id_hi = ctx->session.last_msg_id_hi = hi;
    ctx->last_msg_id_lo = ctx->session.last_msg_id_lo = lo;
}

// Takes a server message id as the last one and the clock from its upper word.
void resync(tg_mtproto_auth_context *ctx, uint32_t hi, uint32_t lo)
{
    set_last_id(ctx, hi, lo);
    ctx->server_time_offset =
        static_cast<int32_t>(static_cast<int64_t>(hi) - tg_platform_local_epoch());
}

// Encrypts and frames one message. 0, 1 (encryption) or 2 (framing).
int seal(tg_mtproto_auth_context *ctx, const uint8_t *body, uint32_t length, uint32_t id_hi,
         uint32_t id_lo, uint32_t seq_no, uint8_t *envelope, uint32_t envelope_capacity,
         uint8_t *packet, uint32_t packet_capacity, uint32_t *packet_length)
{
    uint8_t padding[32];
    uint32_t pad = tg_mtproto_padding_length(length);
    (void)tg_mtproto_probe_random(padding, pad);
    tg_mtproto_tl_writer w;
    tg_mtproto_tl_writer_init(&w, envelope, envelope_capacity);
    if (tg_mtproto_write_encrypted_message(&w, ctx->auth_key, ctx->session.server_salt_hi,
                                           ctx->session.server_salt_lo, ctx->session.session_id,
                                           id_hi, id_lo, seq_no, body, length, padding,
                                           pad) != OK)
        return 1;
    tg_mtproto_tl_writer t;
    tg_mtproto_tl_writer_init(&t, packet, packet_capacity);
    if (tg_mtproto_write_abridged_packet(&t, envelope, w.position) != OK)
        return 2;
    *packet_length = t.position;
    return 0;
}

// Walks the inner messages of a container: calls `visit` with each inner
// message's id and body while every header and body fits; stops when it
// returns true. Returns whether a visit returned true.
template <typename Visit>
bool walk_container(const uint8_t *message, uint32_t length, Visit visit)
{
    if (length < 8 || le32(message) != TG_MTPROTO_MSG_CONTAINER)
        return false;
    uint32_t count = le32(message + 4);
    uint32_t at = 8;
    for (uint32_t i = 0; i < count; ++i) {
        if (length - at < 16)
            return false;
        uint32_t bytes = le32(message + at + 12);
        if (bytes > length - at - 16)
            return false;
        if (visit(le32(message + at + 4), le32(message + at), message + at + 16, bytes))
            return true;
        at += 16 + bytes;
    }
    return false;
}

// A bad_msg_notification or bad_server_salt about message m, at top level or
// inside a top-level container.
bool find_bad_msg(const uint8_t *message, uint32_t length, uint32_t m_hi, uint32_t m_lo,
                  tg_mtproto_bad_msg *bad)
{
    auto matches = [&](const uint8_t *p, uint32_t n) {
        return tg_mtproto_parse_bad_msg_notification(p, n, bad) == OK &&
               bad->bad_msg_id_hi == m_hi && bad->bad_msg_id_lo == m_lo;
    };
    if (matches(message, length))
        return true;
    return walk_container(message, length,
                          [&](uint32_t, uint32_t, const uint8_t *p, uint32_t n) {
                              return matches(p, n);
                          });
}

bool keeps_waiting(uint32_t constructor)
{
    switch (constructor) {
    case TG_MTPROTO_RPC_RESULT:
    case 0x74ae4240: // updates
    case 0x725b04c3: // updatesCombined
    case 0x78d4dec1: // updateShort
    case 0x313bc7f8: // updateShortMessage
    case 0x914fbf11:
    case 0x4d6deea5: // updateShortChatMessage
    case 0x16812688:
    case 0x9015e101: // updateShortSentMessage
    case 0xe317af7e: // updatesTooLong
    case TG_MTPROTO_BAD_MSG_NOTIFICATION:
    case TG_MTPROTO_BAD_SERVER_SALT:
    case TG_MTPROTO_MSG_CONTAINER:
    case TG_MTPROTO_NEW_SESSION_CREATED:
        return true;
    default:
        return false;
    }
}

// Acknowledges the reply and up to 15 messages of a container. Failures are
// reported and the exchange goes on.
void acknowledge(tg_mtproto_auth_context *ctx, FILE *out, const char *label, uint32_t now)
{
    uint32_t ids[kAckMax][2];
    uint32_t count = 0;
    ids[count][0] = g_message.message_id_hi;
    ids[count][1] = g_message.message_id_lo;
    ++count;
    walk_container(g_message.data, g_message.data_length,
                   [&](uint32_t hi, uint32_t lo, const uint8_t *, uint32_t) {
                       ids[count][0] = hi;
                       ids[count][1] = lo;
                       return ++count == kAckMax;
                   });
    uint8_t body[256];
    tg_mtproto_tl_writer w;
    tg_mtproto_tl_writer_init(&w, body, sizeof body);
    if (tg_mtproto_build_msgs_ack(&w, ids, count) != OK) {
        say(out, label, "service-build-failed");
        return;
    }
    tg_mtproto_message_id previous{ctx->last_msg_id_hi, ctx->last_msg_id_lo}, id;
    tg_mtproto_client_message_id(now, 20, &previous, &id);
    static uint8_t envelope[1024], packet[1100];
    uint32_t length = 0;
    int sealed = seal(ctx, body, w.position, id.upper, id.lower, ctx->session.seq_no - 1,
                      envelope, sizeof envelope, packet, sizeof packet, &length);
    if (sealed == 1) {
        say(out, label, "service-build-failed");
        return;
    }
    if (sealed == 2) {
        say(out, label, "service-transport-build-failed");
        return;
    }
    set_last_id(ctx, id.upper, id.lower);
    char error[160];
    tg_net_status st = tg_mtproto_send_all(&ctx->connection, packet, length, error);
    if (st != TG_NET_OK)
        say(out, label, "service-send-failed (%s)", tg_net_status_name(st));
}

// Copies at most capacity - 1 characters and terminates.
void copy_cut(char *to, size_t capacity, const char *from)
{
    size_t n = std::strlen(from);
    if (n > capacity - 1)
        n = capacity - 1;
    std::memcpy(to, from, n);
    to[n] = '\0';
}

bool over_time(uint32_t start)
{
    return tg_platform_local_epoch() - start > kSecondsLimit;
}

int save_session(const tg_mtproto_auth_context *ctx, const char *auth_file, FILE *out,
                 const char *label)
{
    tg_mtproto_session_status st =
        tg_mtproto_session_save_authorization(auth_file, &ctx->session, ctx->auth_key, 1);
    if (st != TG_SESSION_OK) {
        say(out, label, "auth-file-save-failed (%s)", tg_mtproto_session_status_name(st));
        return 2;
    }
    return 0;
}

// error_code and error_message of an rpc_error; the text is cut to capacity - 1.
tl read_rpc_error_fields(tg_mtproto_tl_reader *r, int32_t *code_out, char *text_out,
                         size_t capacity)
{
    uint32_t code = 0, n = 0;
    const uint8_t *text = nullptr;
    TG_TL_TRY(tg_mtproto_tl_read_u32(r, &code));
    TG_TL_TRY(tg_mtproto_tl_read_bytes(r, &text, &n));
    size_t keep = n < capacity - 1 ? n : capacity - 1;
    std::memcpy(text_out, text, keep);
    text_out[keep] = '\0';
    *code_out = static_cast<int32_t>(code);
    return OK;
}

} // namespace

int tg_mtproto_parse_api_id(const char *text, uint32_t *api_id)
{
    if (text == nullptr || api_id == nullptr || text[0] == '\0')
        return -1;
    uint64_t v = 0;
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9' || p - text >= 10)
            return -1;
        v = v * 10 + static_cast<unsigned>(*p - '0');
    }
    if (v > 0x7FFFFFFFu)
        return -1;
    *api_id = static_cast<uint32_t>(v);
    return 0;
}


void tg_mtproto_set_update_collector(tg_mtproto_update_collector collector)
{
    g_collector = collector;
}

int tg_mtproto_load_auth_context(const char *host, const char *port, const char *auth_file,
                                 tg_mtproto_auth_context *ctx, FILE *out, const char *label)
{
    if (host == nullptr || port == nullptr || auth_file == nullptr || out == nullptr ||
        ctx == nullptr) {
        say(out, label, "invalid-arguments");
        return 2;
    }
    tg_mtproto_wipe(ctx, sizeof *ctx);
    tg_net_connection_init(&ctx->connection);
    tg_mtproto_session_status st =
        tg_mtproto_session_load_authorization(auth_file, &ctx->session, ctx->auth_key);
    if (st != TG_SESSION_OK) {
        say(out, label, "auth-file-load-failed (%s)", tg_mtproto_session_status_name(st));
        tg_mtproto_wipe(ctx, sizeof *ctx);
        tg_net_connection_init(&ctx->connection);
        return 2;
    }
    (void)tg_mtproto_probe_random(ctx->session.session_id, 8);
    ctx->session.seq_no = 1;
    tg_mtproto_message_id id;
    tg_mtproto_client_message_id(tg_platform_local_epoch(), 4, nullptr, &id);
    set_last_id(ctx, id.upper, id.lower);
    ctx->server_time_offset = 0;

    char error[160] = "";
    tg_net_status net = tg_net_connect(&ctx->connection, host, port, error, sizeof error);
    if (net != TG_NET_OK) {
        say(out, label, "connect-failed (%s)", tg_net_status_name(net));
        return 2;
    }
    ctx->connected = 1;
    uint8_t marker[1];
    tg_mtproto_tl_writer w;
    tg_mtproto_tl_writer_init(&w, marker, sizeof marker);
    if (tg_mtproto_write_abridged_init(&w) != OK) {
        say(out, label, "transport-init-build-failed");
        tg_mtproto_close_auth_context(ctx);
        return 2;
    }
    net = tg_mtproto_send_all(&ctx->connection, marker, 1, error);
    if (net != TG_NET_OK) {
        say(out, label, "transport-init-failed (%s)", tg_net_status_name(net));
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
    uint32_t dc = 0;
    if (ctx == nullptr || tg_mtproto_parse_dc_id(dc_text, &dc) != 0) {
        say(out, label, "invalid-arguments");
        return 2;
    }
    if (ctx->connected)
        return 0;
    if (tg_mtproto_load_auth_context(host, port, auth_file, ctx, out, label) != 0)
        return 2;
    if (dc != 0 && ctx->session.dc_id != 0 && dc != ctx->session.dc_id) {
        say(out, label, "auth-dc-mismatch auth-file-dc %lu requested-dc %lu",
            static_cast<unsigned long>(ctx->session.dc_id), static_cast<unsigned long>(dc));
        tg_mtproto_close_auth_context(ctx);
        return 2;
    }
    return 0;
}

void tg_mtproto_close_auth_context(tg_mtproto_auth_context *ctx)
{
    if (ctx == nullptr)
        return;
    if (ctx->connected)
        tg_net_close(&ctx->connection);
    ctx->connected = 0;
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

int tg_mtproto_send_encrypted_query_limited(tg_mtproto_auth_context *ctx, const uint8_t *query,
                                            uint32_t query_length,
                                            tg_mtproto_rpc_result *result, FILE *out,
                                            const char *label, uint32_t packet_limit)
{
    if (result != nullptr)
        *result = tg_mtproto_rpc_result{};
    if (ctx == nullptr || !ctx->connected || query == nullptr || query_length == 0 ||
        out == nullptr || result == nullptr)
        return 2;
    const uint32_t start = tg_platform_local_epoch();
    uint32_t budget = kRetryBudget;
    uint32_t packets = 0;
    static uint8_t envelope[3072], packet[3200];
    char error[160] = "";

    for (;;) { // one round per (re)sent query
        uint32_t now = corrected_time(ctx);
        tg_mtproto_message_id previous{ctx->last_msg_id_hi, ctx->last_msg_id_lo}, m;
        tg_mtproto_client_message_id(now, 16, &previous, &m);
        set_last_id(ctx, m.upper, m.lower);
        uint32_t length = 0;
        int sealed = seal(ctx, query, query_length, m.upper, m.lower, ctx->session.seq_no,
                          envelope, sizeof envelope, packet, sizeof packet, &length);
        if (sealed == 1) {
            say(out, label, "encrypted-query-build-failed");
            return 2;
        }
        if (sealed == 2) {
            say(out, label, "transport-build-failed");
            return 2;
        }
        const uint32_t sent_seq_no = ctx->session.seq_no;
        tg_net_status net = tg_mtproto_send_all(&ctx->connection, packet, length, error);
        if (net == TG_NET_OK)
            ctx->session.seq_no += 2;
        if (tg_platform_break_pending()) {
            say(out, label, "user-break");
            return 2;
        }
        if (over_time(start)) {
            say(out, label, "rpc-response-not-received");
            return 3;
        }
        if (net == TG_NET_TIMEOUT) {
            ++packets;
        } else if (net != TG_NET_OK) {
            say(out, label, "transport-failed (%s)", tg_net_status_name(net));
            return 2;
        }

        bool resend = false;
        while (!resend) { // one round per packet read
            if (packets >= packet_limit) {
                say(out, label, "rpc-response-not-received");
                return 3;
            }
            uint32_t received = 0;
            net = tg_mtproto_recv_abridged_packet(&ctx->connection, g_receive, sizeof g_receive,
                                                  &received, error);
            if (net == TG_NET_TIMEOUT) {
                ++packets;
                if (packets >= packet_limit || over_time(start)) {
                    say(out, label, "rpc-response-not-received");
                    return 3;
                }
                continue;
            }
            if (net != TG_NET_OK) {
                say(out, label, "transport-failed (%s)", tg_net_status_name(net));
                return 2;
            }
            // A message of another session is not ours to read.
            if (tg_mtproto_decrypt_encrypted_message(g_receive, received, ctx->auth_key,
                                                     &g_message) != OK ||
                std::memcmp(g_message.session_id, ctx->session.session_id, 8) != 0) {
                say(out, label, "encrypted-response-decrypt-failed");
                return 2;
            }
            if (g_message.message_id_hi != 0)
                resync(ctx, g_message.message_id_hi, g_message.message_id_lo);

            const uint8_t *data = g_message.data;
            const uint32_t n = g_message.data_length;
            tg_mtproto_bad_msg bad;
            if (find_bad_msg(data, n, m.upper, m.lower, &bad)) {
                if (bad.is_bad_server_salt && bad.error_code == 48) {
                    ctx->session.server_salt_hi = bad.new_server_salt_hi;
                    ctx->session.server_salt_lo = bad.new_server_salt_lo;
                } else if (bad.error_code == 32) {
                    ctx->session.seq_no += 2;
                } else if (bad.error_code == 33 && sent_seq_no >= 2) {
                    // seq_no too high; the first message of a session (1)
                    // cannot go lower, which makes the error final there.
                    ctx->session.seq_no -= 2;
                } else if (bad.error_code == 16 || bad.error_code == 17) {
                    resync(ctx, g_message.message_id_hi, g_message.message_id_lo);
                } else {
                    say(out, label, "bad-msg error-code %lu",
                        static_cast<unsigned long>(bad.error_code));
                    return 2;
                }
                if (--budget == 0) {
                    say(out, label, "bad-msg-retry-failed");
                    return 3;
                }
                resend = true;
                continue;
            }

            acknowledge(ctx, out, label, corrected_time(ctx));
            if (g_collector != nullptr)
                g_collector(data, n);

            if (tg_mtproto_find_rpc_result_direct(data, n, m.upper, m.lower, result) ||
                walk_container(data, n, [&](uint32_t, uint32_t, const uint8_t *p, uint32_t len) {
                    return tg_mtproto_find_rpc_result_direct(p, len, m.upper, m.lower,
                                                             result) != 0;
                }))
                return 0;

            uint32_t constructor = n >= 4 ? le32(data) : 0;
            if (n < 4 || !keeps_waiting(constructor)) {
                say(out, label, "encrypted-response-unexpected constructor 0x%08lx",
                    static_cast<unsigned long>(constructor));
                return 2;
            }
            ++packets;
            if (over_time(start)) {
                say(out, label, "rpc-response-not-received");
                return 3;
            }
        }
    }
}

int tg_mtproto_send_saved_query_on_context(const char *host, const char *port,
                                           const char *api_id_text, const char *auth_file,
                                           const char *dc_text, tg_mtproto_auth_context *ctx,
                                           const uint8_t *query, uint32_t query_length,
                                           tg_mtproto_rpc_result *result, FILE *out,
                                           const char *label, uint32_t packet_limit)
{
    uint32_t api_id = 0;
    if (tg_mtproto_parse_api_id(api_id_text, &api_id) != 0 || auth_file == nullptr ||
        query == nullptr || query_length == 0) {
        say(out, label, "invalid-arguments");
        return 2;
    }
    if (tg_mtproto_ensure_saved_auth_context(host, port, auth_file, dc_text, ctx, out, label) != 0)
        return 2;
    static uint8_t wrapped[1400];
    uint32_t length = 0;
    if (tg_mtproto_build_initialized_query(wrapped, sizeof wrapped, &length, api_id, query,
                                           query_length) != 0) {
        say(out, label, "init-connection-build-failed");
        return 2;
    }
    int rc = tg_mtproto_send_encrypted_query_limited(ctx, wrapped, length, result, out, label,
                                                     packet_limit);
    if (rc != 0) {
        tg_mtproto_close_auth_context(ctx);
        return rc == 3 ? 3 : 2;
    }
    return save_session(ctx, auth_file, out, label);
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
        say(out, label, "invalid-arguments");
        return 2;
    }
    static tg_mtproto_auth_context ctx;
    if (tg_mtproto_load_auth_context(host, port, auth_file, &ctx, out, label) != 0)
        return 2;
    int rc = 2;
    static uint8_t wrapped[1400];
    uint32_t length = 0;
    if (dc == 0) {
        rc = 2;
    } else if (ctx.session.dc_id != 0 && dc != ctx.session.dc_id) {
        say(out, label, "auth-dc-mismatch auth-file-dc %lu requested-dc %lu",
            static_cast<unsigned long>(ctx.session.dc_id), static_cast<unsigned long>(dc));
    } else if (tg_mtproto_build_initialized_query(wrapped, sizeof wrapped, &length, api_id, query,
                                                  query_length) != 0) {
        say(out, label, "init-connection-build-failed");
    } else {
        rc = tg_mtproto_send_encrypted_query_limited(&ctx, wrapped, length, result, out, label,
                                                     packet_limit);
    }
    tg_mtproto_close_auth_context(&ctx);
    if (rc == 0)
        rc = save_session(&ctx, auth_file, out, label);
    tg_mtproto_wipe(ctx.auth_key, sizeof ctx.auth_key);
    return rc == 0 ? 0 : 2;
}

int tg_mtproto_send_simple_query_on_context(const char *host, const char *port,
                                            const char *api_id_text, const char *auth_file,
                                            const char *dc_text, tg_mtproto_auth_context *ctx,
                                            const uint8_t *query, uint32_t query_length,
                                            tg_mtproto_rpc_result *result, FILE *out,
                                            const char *label)
{
    int rc = tg_mtproto_send_saved_query_on_context(host, port, api_id_text, auth_file, dc_text,
                                                    ctx, query, query_length, result, out, label,
                                                    600);
    if (rc != 0)
        return rc;
    if (result->constructor == TG_MTPROTO_RPC_ERROR) {
        if (!tg_mtproto_print_rpc_error(label, result, out))
            say(out, label, "rpc-error-parse-failed");
        return 2;
    }
    return tg_mtproto_unpack_gzip_result(result, out, label);
}

int tg_mtproto_find_rpc_result_direct(const uint8_t *message, uint32_t length, uint32_t msg_id_hi,
                                      uint32_t msg_id_lo, tg_mtproto_rpc_result *result)
{
    tg_mtproto_rpc_result r;
    if (tg_mtproto_parse_rpc_result(message, length, &r) != OK || r.req_msg_id_hi != msg_id_hi ||
        r.req_msg_id_lo != msg_id_lo)
        return 0;
    if (result != nullptr)
        *result = r;
    return 1;
}

tg_mtproto_tl_status tg_mtproto_parse_rpc_result(const uint8_t *message, uint32_t length,
                                                 tg_mtproto_rpc_result *result)
{
    if (message == nullptr || result == nullptr)
        return TG_MTPROTO_TL_INVALID_ARGUMENT;
    *result = tg_mtproto_rpc_result{};
    if (length < 16)
        return TG_MTPROTO_TL_TRUNCATED;
    if (le32(message) != TG_MTPROTO_RPC_RESULT)
        return TG_MTPROTO_TL_INVALID_DATA;
    result->req_msg_id_lo = le32(message + 4);
    result->req_msg_id_hi = le32(message + 8);
    result->constructor = le32(message + 12);
    result->body = message + 16;
    result->body_length = length - 16;
    return OK;
}

tg_mtproto_tl_status tg_mtproto_parse_rpc_error(const uint8_t *message, uint32_t length,
                                                int32_t *code_out, char *text_out,
                                                size_t capacity)
{
    if (message == nullptr || code_out == nullptr || text_out == nullptr || capacity == 0)
        return TG_MTPROTO_TL_INVALID_ARGUMENT;
    text_out[0] = '\0';
    *code_out = 0;
    tg_mtproto_tl_reader r;
    tg_mtproto_tl_reader_init(&r, message, length);
    uint32_t constructor = 0;
    TG_TL_TRY(tg_mtproto_tl_read_u32(&r, &constructor));
    if (constructor != TG_MTPROTO_RPC_ERROR)
        return TG_MTPROTO_TL_INVALID_DATA;
    return read_rpc_error_fields(&r, code_out, text_out, capacity);
}

tg_mtproto_tl_status tg_mtproto_parse_bad_msg_notification(const uint8_t *message,
                                                           uint32_t length,
                                                           tg_mtproto_bad_msg *record)
{
    if (record != nullptr)
        *record = tg_mtproto_bad_msg{};
    if (message == nullptr || record == nullptr)
        return TG_MTPROTO_TL_INVALID_ARGUMENT;
    tg_mtproto_tl_reader r;
    tg_mtproto_tl_reader_init(&r, message, length);
    TG_TL_TRY(tg_mtproto_tl_read_u32(&r, &record->constructor));
    bool salt = record->constructor == TG_MTPROTO_BAD_SERVER_SALT;
    if (!salt && record->constructor != TG_MTPROTO_BAD_MSG_NOTIFICATION)
        return TG_MTPROTO_TL_INVALID_DATA;
    TG_TL_TRY(tg_mtproto_tl_read_u64(&r, &record->bad_msg_id_hi, &record->bad_msg_id_lo));
    TG_TL_TRY(tg_mtproto_tl_read_u32(&r, &record->bad_msg_seqno));
    TG_TL_TRY(tg_mtproto_tl_read_u32(&r, &record->error_code));
    if (salt) {
        TG_TL_TRY(tg_mtproto_tl_read_u64(&r, &record->new_server_salt_hi,
                                         &record->new_server_salt_lo));
        record->is_bad_server_salt = 1;
    }
    return OK;
}

tg_mtproto_tl_status tg_mtproto_build_msgs_ack(tg_mtproto_tl_writer *w, const uint32_t (*ids)[2],
                                               uint32_t count)
{
    if (w == nullptr || (ids == nullptr && count != 0))
        return TG_MTPROTO_TL_INVALID_ARGUMENT;
    TG_TL_TRY(tg_mtproto_tl_write_u32(w, TG_MTPROTO_MSGS_ACK));
    TG_TL_TRY(tg_mtproto_tl_write_u32(w, 0x1cb5c415));
    TG_TL_TRY(tg_mtproto_tl_write_u32(w, count));
    for (uint32_t i = 0; i < count; ++i)
        TG_TL_TRY(tg_mtproto_tl_write_u64(w, ids[i][0], ids[i][1]));
    return OK;
}

int tg_mtproto_unpack_gzip_result(tg_mtproto_rpc_result *result, FILE *out, const char *label)
{
    if (out == nullptr || result == nullptr)
        return 0;
    if (result->constructor != TG_MTPROTO_GZIP_PACKED)
        return 0;
    tg_mtproto_tl_reader r;
    tg_mtproto_tl_reader_init(&r, result->body, result->body_length);
    const uint8_t *packed = nullptr;
    uint32_t n = 0;
    if (tg_mtproto_tl_read_bytes(&r, &packed, &n) != OK) {
        say(out, label, "gzip-packed-parse-failed");
        return 2;
    }
    size_t unpacked = 0;
    if (tg_mtproto_gzip_unpack_puff(packed, n, g_gzip, sizeof g_gzip, &unpacked) != 0 ||
        unpacked < 4) {
        say(out, label, "gzip-unpack-failed");
        return 2;
    }
    result->constructor = le32(g_gzip);
    result->body = g_gzip + 4;
    result->body_length = static_cast<uint32_t>(unpacked - 4);
    return 0;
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
    return read_rpc_error_fields(&r, code_out, text_out, capacity) == OK ? 0 : -1;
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
        {"AUTH_KEY_UNREGISTERED", "auth-key-unregistered"},
        {"PEER_FLOOD", "telegram-refused-send (PEER_FLOOD)"},
    };
    for (const known &k : kKnown) {
        if (std::strcmp(text, k.message) == 0) {
            if (k.line != nullptr)
                say(out, label, "%s", k.line);
            return 1;
        }
    }
    say(out, label, "rpc-error %ld %s", static_cast<long>(code), text);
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
        copy_cut(last, sizeof last, line);
        for (const char *word : kTelling) {
            if (std::strstr(line, word) != nullptr) {
                copy_cut(telling, sizeof telling, line);
                break;
            }
        }
    }
    copy_cut(text_out, capacity, telling[0] != '\0' ? telling : last);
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
    bool found = walk_container(message, length, [&](uint32_t, uint32_t, const uint8_t *p,
                                                     uint32_t n) {
        return tg_mtproto_find_rpc_result_direct(p, n, 0x5f000000, 0x10, &result) != 0;
    });
    if (!found || result.constructor != 0x12345678 || result.body_length != 8)
        return 2;
    uint8_t ack[64];
    tg_mtproto_tl_writer w;
    tg_mtproto_tl_writer_init(&w, ack, sizeof ack);
    const uint32_t ids[2][2] = {{1, 2}, {3, 4}};
    if (tg_mtproto_build_msgs_ack(&w, ids, 2) != OK || w.position != 28 ||
        le32(ack) != 0x62d6b459)
        return 2;
    return 0;
}
