#include "tg_mtproto_engine.h"

#include "tg_mtproto_inflate.h"
#include "tg_mtproto_message_id.h"
#include "tg_mtproto_transport.h"
#include "tg_deadline.h"
#include "tg_platform.h"
#include "tg_report.h"

#include <cstring>

namespace {

using tl = tg_mtproto_tl_status;
constexpr tl OK = TG_MTPROTO_TL_OK;

constexpr uint32_t kRetryBudget = 6;
constexpr uint32_t kAckMax = 16; // the reply and up to 15 inner messages
constexpr uint32_t kPollMessages = 8; // read by one poll at most
constexpr uint32_t kPollRestSeconds = 10; // for the rest of a packet that has begun

// The process-wide work area of the connections that bring none: results
// point into it until the next exchange. An unpacked gzip result goes to the
// receive buffer of the work area that produced it, which holds nothing once
// a packet is decrypted (and the packed bytes lie in its message buffer).
tg_mtproto_engine_work g_work;
static_assert(sizeof g_work.receive >= TG_MTPROTO_GZIP_OUT_CAPACITY, "the gzip output fits");
constexpr size_t kGzipCapacity = TG_MTPROTO_GZIP_OUT_CAPACITY;

// The collector of the connections without a hook of their own.
tg_mtproto_update_collector g_collector = nullptr;

tg_mtproto_engine_work *work_of(const tg_mtproto_auth_context *ctx)
{
    return ctx->work != nullptr ? ctx->work : &g_work;
}

void collect(const tg_mtproto_auth_context *ctx, const uint8_t *data, uint32_t n)
{
    if (ctx->collector != nullptr)
        ctx->collector(ctx->collector_user, data, n);
    else if (g_collector != nullptr)
        g_collector(data, n);
}

uint32_t le32(const uint8_t *p) { return tg_mtproto_load_le32(p); }

uint32_t corrected_time(const tg_mtproto_auth_context *ctx)
{
    int64_t t = static_cast<int64_t>(tg_platform_local_epoch()) + ctx->server_time_offset;
    return t <= 0 ? 0u : static_cast<uint32_t>(t);
}

bool id_after(uint32_t a_hi, uint32_t a_lo, uint32_t b_hi, uint32_t b_lo)
{
    return a_hi > b_hi || (a_hi == b_hi && a_lo > b_lo);
}

void set_last_id(tg_mtproto_auth_context *ctx, uint32_t hi, uint32_t lo)
{
    ctx->last_msg_id_hi = ctx->session.last_msg_id_hi = hi;
    ctx->last_msg_id_lo = ctx->session.last_msg_id_lo = lo;
}

// The clock follows an accepted server message; the last id only moves on.
void resync(tg_mtproto_auth_context *ctx, uint32_t hi, uint32_t lo)
{
    if (id_after(hi, lo, ctx->last_msg_id_hi, ctx->last_msg_id_lo))
        set_last_id(ctx, hi, lo);
    ctx->server_time_offset =
        static_cast<int32_t>(static_cast<int64_t>(hi) - tg_platform_local_epoch());
}

// A fresh session on the same connection: new id, sequence from 1, message
// ids from the corrected clock. Used when the server says our ids run ahead.
void restart_session(tg_mtproto_auth_context *ctx)
{
    (void)tg_mtproto_probe_random(ctx->session.session_id, 8);
    ctx->session.seq_no = 1;
    tg_mtproto_message_id id;
    tg_mtproto_client_message_id(corrected_time(ctx), 4, nullptr, &id);
    set_last_id(ctx, id.upper, id.lower);
}

void guard_follow_session(tg_mtproto_engine_work *work, const tg_mtproto_auth_context *ctx)
{
    if (std::memcmp(work->guard_session, ctx->session.session_id, 8) == 0)
        return;
    std::memcpy(work->guard_session, ctx->session.session_id, 8);
    work->seen_count = work->seen_next = 0;
    work->clock_known = 0;
}

void guard_record(tg_mtproto_engine_work *work, uint32_t hi, uint32_t lo)
{
    work->seen[work->seen_next][0] = hi;
    work->seen[work->seen_next][1] = lo;
    work->seen_next = (work->seen_next + 1) % TG_MTPROTO_SEEN_IDS;
    if (work->seen_count < TG_MTPROTO_SEEN_IDS)
        ++work->seen_count;
    work->clock_known = 1;
}

tg_mtproto_engine_status net_status(tg_net_status st)
{
    switch (st) {
    case TG_NET_OK: return TG_MTPROTO_ENGINE_OK;
    case TG_NET_TIMEOUT: return TG_MTPROTO_ENGINE_TIMEOUT;
    case TG_NET_INTERRUPTED: return TG_MTPROTO_ENGINE_INTERRUPTED;
    default: return TG_MTPROTO_ENGINE_NET_FAILED;
    }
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

// Seals and frames one message in `envelope`: the encrypted message from
// byte TG_MTPROTO_LINK_HEAD on, the transport's prefix just before it and its
// padding (padded intermediate) just after. *start and *packet_length give the
// framed packet. OK, BUILD_FAILED or FRAME_FAILED.
tg_mtproto_engine_status seal(tg_mtproto_auth_context *ctx, const uint8_t *body, uint32_t length,
                              uint32_t id_hi, uint32_t id_lo, uint32_t seq_no, uint8_t *envelope,
                              uint32_t envelope_capacity, uint8_t **start,
                              uint32_t *packet_length)
{
    uint8_t padding[32];
    uint32_t pad = tg_mtproto_padding_length(length);
    (void)tg_mtproto_probe_random(padding, pad);
    constexpr uint32_t kRoom = TG_MTPROTO_LINK_HEAD + TG_MTPROTO_TRANSPORT_PADDING_MAX;
    if (envelope_capacity < kRoom)
        return TG_MTPROTO_ENGINE_FRAME_FAILED;
    tg_mtproto_tl_writer w;
    tg_mtproto_tl_writer_init(&w, envelope + TG_MTPROTO_LINK_HEAD, envelope_capacity - kRoom);
    if (tg_mtproto_write_encrypted_message(&w, ctx->auth_key, ctx->session.server_salt_hi,
                                           ctx->session.server_salt_lo, ctx->session.session_id,
                                           id_hi, id_lo, seq_no, body, length, padding,
                                           pad) != OK)
        return TG_MTPROTO_ENGINE_BUILD_FAILED;
    if (tg_mtproto_link_frame_in_place(&ctx->transport, envelope, envelope_capacity, w.position,
                                       start, packet_length) != OK)
        return TG_MTPROTO_ENGINE_FRAME_FAILED;
    return TG_MTPROTO_ENGINE_OK;
}

tg_mtproto_engine_status send_message(tg_mtproto_auth_context *ctx, const uint8_t *body,
                                      uint32_t length, uint32_t low_hint, int content_related,
                                      uint8_t *envelope, uint32_t envelope_capacity,
                                      uint32_t id_out[2], tg_net_status *net_out)
{
    *net_out = TG_NET_OK;
    tg_mtproto_message_id previous{ctx->last_msg_id_hi, ctx->last_msg_id_lo}, m;
    tg_mtproto_client_message_id(corrected_time(ctx), low_hint, &previous, &m);
    id_out[0] = m.upper;
    id_out[1] = m.lower;
    const uint32_t seq_no = content_related ? ctx->session.seq_no : ctx->session.seq_no - 1;
    uint32_t n = 0;
    uint8_t *packet = nullptr;
    tg_mtproto_engine_status st = seal(ctx, body, length, m.upper, m.lower, seq_no, envelope,
                                       envelope_capacity, &packet, &n);
    if (st != TG_MTPROTO_ENGINE_OK)
        return st;
    set_last_id(ctx, m.upper, m.lower);
    char error[TG_MTPROTO_ERROR_TEXT_SIZE];
    *net_out = tg_mtproto_link_send(&ctx->transport, &ctx->connection, packet, n, error);
    if (*net_out != TG_NET_OK)
        return TG_MTPROTO_ENGINE_NET_FAILED;
    if (content_related)
        ctx->session.seq_no += 2;
    return TG_MTPROTO_ENGINE_OK;
}

// Acknowledges the reply and up to 15 messages of a container. Failures are
// reported and the exchange goes on.
void acknowledge(tg_mtproto_auth_context *ctx, tg_mtproto_engine_work *work, FILE *out,
                 const char *label)
{
    uint32_t ids[kAckMax][2];
    uint32_t count = 0;
    ids[count][0] = work->message.message_id_hi;
    ids[count][1] = work->message.message_id_lo;
    ++count;
    walk_container(work->message.data, work->message.data_length,
                   [&](uint32_t hi, uint32_t lo, const uint8_t *, uint32_t) {
                       ids[count][0] = hi;
                       ids[count][1] = lo;
                       return ++count == kAckMax;
                   });
    uint8_t body[256];
    tg_mtproto_tl_writer w;
    tg_mtproto_tl_writer_init(&w, body, sizeof body);
    if (tg_mtproto_build_msgs_ack(&w, ids, count) != OK) {
        tg_report(out, label, "service-build-failed");
        return;
    }
    uint32_t id[2];
    tg_net_status net = TG_NET_OK;
    switch (send_message(ctx, body, w.position, 20, 0, work->service_envelope,
                         sizeof work->service_envelope, id, &net)) {
    case TG_MTPROTO_ENGINE_OK: break;
    case TG_MTPROTO_ENGINE_BUILD_FAILED: tg_report(out, label, "service-build-failed"); break;
    case TG_MTPROTO_ENGINE_FRAME_FAILED:
        tg_report(out, label, "service-transport-build-failed");
        break;
    default: tg_report(out, label, "service-send-failed", tg_mtproto_net_reason(net)); break;
    }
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

int64_t now_ms() { return static_cast<int64_t>(tg_platform_monotonic_ms()); }

bool past(int64_t deadline_ms) { return now_ms() >= deadline_ms; }

// Decrypts a received packet (work->receive) and checks that it belongs to the
// session with a fresh server message id.
tg_mtproto_engine_status accept_packet(tg_mtproto_auth_context *ctx,
                                       tg_mtproto_engine_work *work, uint32_t received);

} // namespace

const char *tg_mtproto_exchange_result_name(int result)
{
    switch (result) {
    case TG_MTPROTO_QUERY_OK: return "ok";
    case TG_MTPROTO_QUERY_FAILED: return "failed";
    case TG_MTPROTO_QUERY_NO_ANSWER: return "no-answer";
    default: return "unknown";
    }
}

const char *tg_mtproto_server_id_check_name(unsigned check)
{
    static constexpr const char *kNames[] = {"ok", "even", "repeated", "too-old", "too-new"};
    return check < sizeof kNames / sizeof kNames[0] ? kNames[check] : "unknown";
}

const char *tg_mtproto_engine_status_name(unsigned status)
{
    static constexpr const char *kNames[] = {"ok",      "build-failed", "frame-failed",
                                             "net-failed", "timeout",   "late",
                                             "interrupted", "decrypt-failed", "dropped",
                                             "too-large"};
    return status < sizeof kNames / sizeof kNames[0] ? kNames[status] : "unknown";
}

void tg_mtproto_set_update_collector(tg_mtproto_update_collector collector)
{
    g_collector = collector;
}

tg_mtproto_server_id_check tg_mtproto_engine_check_server_id(tg_mtproto_engine_work *work,
                                                             const tg_mtproto_auth_context *ctx,
                                                             uint32_t id_hi, uint32_t id_lo,
                                                             uint32_t now)
{
    guard_follow_session(work, ctx);
    if ((id_lo & 1u) == 0)
        return TG_MTPROTO_SERVER_ID_EVEN;
    for (uint32_t i = 0; i < work->seen_count; ++i) {
        if (work->seen[i][0] == id_hi && work->seen[i][1] == id_lo)
            return TG_MTPROTO_SERVER_ID_REPEATED;
    }
    if (work->clock_known) {
        if (static_cast<uint64_t>(id_hi) + TG_MTPROTO_SERVER_ID_PAST_SECONDS < now)
            return TG_MTPROTO_SERVER_ID_TOO_OLD;
        if (id_hi > static_cast<uint64_t>(now) + TG_MTPROTO_SERVER_ID_FUTURE_SECONDS)
            return TG_MTPROTO_SERVER_ID_TOO_NEW;
    }
    return TG_MTPROTO_SERVER_ID_OK;
}

tg_mtproto_engine_status tg_mtproto_engine_send(tg_mtproto_auth_context *ctx,
                                                tg_mtproto_engine_work *work,
                                                const uint8_t *body, uint32_t length,
                                                uint32_t low_hint, int content_related,
                                                uint32_t id_out[2], tg_net_status *net_out)
{
    return send_message(ctx, body, length, low_hint, content_related, work->envelope,
                        sizeof work->envelope, id_out, net_out);
}

tg_mtproto_engine_status tg_mtproto_engine_receive(tg_mtproto_auth_context *ctx,
                                                   tg_mtproto_engine_work *work,
                                                   int64_t deadline_ms, tg_net_status *net_out)
{
    char error[TG_MTPROTO_ERROR_TEXT_SIZE];
    uint32_t received = 0;
    *net_out = tg_mtproto_link_recv_until(&ctx->transport, &ctx->connection, work->receive,
                                          sizeof work->receive, &received, deadline_ms, error);
    work->packet_length = received;
    if (*net_out != TG_NET_OK && received > sizeof work->receive)
        return TG_MTPROTO_ENGINE_TOO_LARGE;
    if (*net_out == TG_NET_TIMEOUT && past(deadline_ms))
        return TG_MTPROTO_ENGINE_LATE;
    if (*net_out != TG_NET_OK)
        return net_status(*net_out);
    return accept_packet(ctx, work, received);
}

namespace {

tg_mtproto_engine_status accept_packet(tg_mtproto_auth_context *ctx,
                                       tg_mtproto_engine_work *work, uint32_t received)
{
    // A message of another session is not ours to read.
    if (tg_mtproto_decrypt_encrypted_message(work->receive, received, ctx->auth_key,
                                             &work->message) != OK ||
        std::memcmp(work->message.session_id, ctx->session.session_id, 8) != 0)
        return TG_MTPROTO_ENGINE_DECRYPT_FAILED;
    const uint32_t hi = work->message.message_id_hi, lo = work->message.message_id_lo;
    if (tg_mtproto_engine_check_server_id(work, ctx, hi, lo, corrected_time(ctx)) !=
        TG_MTPROTO_SERVER_ID_OK)
        return TG_MTPROTO_ENGINE_DROPPED;
    guard_record(work, hi, lo);
    if (hi != 0)
        resync(ctx, hi, lo);
    return TG_MTPROTO_ENGINE_OK;
}

// The session mended after the server refused our query's message: true
// when the query may go again, false for an error that is final.
bool mend_bad_msg(tg_mtproto_auth_context *ctx, const tg_mtproto_bad_msg &bad,
                  uint32_t sent_seq_no)
{
    if (bad.is_bad_server_salt && bad.error_code == 48) {
        ctx->session.server_salt_hi = bad.new_server_salt_hi;
        ctx->session.server_salt_lo = bad.new_server_salt_lo;
    } else if (bad.error_code == 32) {
        ctx->session.seq_no += 2;
    } else if (bad.error_code == 33 && sent_seq_no >= 2) {
        // seq_no too high; the first message of a session (1)
        // cannot go lower, which makes the error final there.
        ctx->session.seq_no -= 2;
    } else if (bad.error_code == 16) {
        // Our id was too low: the clock already follows the
        // server's id, and the next id is formed after it.
    } else if (bad.error_code == 17) {
        // Our id ran ahead of the server's clock. Ids never go
        // backwards within a session, so a new one begins.
        restart_session(ctx);
    } else {
        return false;
    }
    return true;
}

// The line for a receive that ends the exchange as failed.
void report_receive_failure(tg_mtproto_engine_status st, tg_net_status net,
                            const tg_mtproto_engine_work *work, FILE *out, const char *label)
{
    if (st == TG_MTPROTO_ENGINE_DECRYPT_FAILED)
        tg_report(out, label, "encrypted-response-decrypt-failed");
    else if (st == TG_MTPROTO_ENGINE_TOO_LARGE)
        tg_reportf(out, label, "encrypted-response-too-large (%lu bytes, at most %lu)",
                   static_cast<unsigned long>(work->packet_length),
                   static_cast<unsigned long>(sizeof work->receive));
    else
        tg_report(out, label, "transport-failed", tg_mtproto_net_reason(net));
}

} // namespace

tg_mtproto_exchange_result tg_mtproto_engine_exchange(tg_mtproto_auth_context *ctx,
                                                      tg_mtproto_engine_work *work,
                                                      const uint8_t *query,
                                                      uint32_t query_length,
                                                      tg_mtproto_rpc_result *result, FILE *out,
                                                      const char *label, uint32_t packet_limit)
{
    if (result != nullptr)
        *result = tg_mtproto_rpc_result{};
    if (ctx == nullptr || work == nullptr || !ctx->connected || query == nullptr ||
        query_length == 0 || out == nullptr || result == nullptr)
        return TG_MTPROTO_QUERY_FAILED;
    const int64_t deadline = now_ms() + int64_t{TG_MTPROTO_EXCHANGE_SECONDS} * 1000;
    uint32_t budget = kRetryBudget;
    uint32_t packets = 0;
    auto no_answer = [&]() {
        tg_report(out, label, "rpc-response-not-received");
        return TG_MTPROTO_QUERY_NO_ANSWER;
    };
    auto user_break = [&]() {
        tg_report(out, label, "user-break");
        return TG_MTPROTO_QUERY_FAILED;
    };

    for (;;) { // one round per (re)sent query
        uint32_t m[2];
        tg_net_status net = TG_NET_OK;
        const uint32_t sent_seq_no = ctx->session.seq_no;
        tg_mtproto_engine_status st =
            tg_mtproto_engine_send(ctx, work, query, query_length, 16, 1, m, &net);
        if (st == TG_MTPROTO_ENGINE_BUILD_FAILED) {
            tg_report(out, label, "encrypted-query-build-failed");
            return TG_MTPROTO_QUERY_FAILED;
        }
        if (st == TG_MTPROTO_ENGINE_FRAME_FAILED) {
            tg_report(out, label, "transport-build-failed");
            return TG_MTPROTO_QUERY_FAILED;
        }
        if (tg_platform_break_pending())
            return user_break();
        if (past(deadline))
            return no_answer();
        if (net == TG_NET_TIMEOUT) {
            ++packets;
        } else if (net != TG_NET_OK) {
            tg_report(out, label, "transport-failed", tg_mtproto_net_reason(net));
            return TG_MTPROTO_QUERY_FAILED;
        }

        bool resend = false;
        while (!resend) { // one round per packet read
            if (packets >= packet_limit)
                return no_answer();
            st = tg_mtproto_engine_receive(ctx, work, deadline, &net);
            if (st == TG_MTPROTO_ENGINE_TIMEOUT ||
                st == TG_MTPROTO_ENGINE_DROPPED) { // not acknowledged, not used
                ++packets;
                if (packets >= packet_limit || past(deadline))
                    return no_answer();
                continue;
            }
            if (st == TG_MTPROTO_ENGINE_LATE)
                return no_answer();
            if (st == TG_MTPROTO_ENGINE_INTERRUPTED)
                return user_break();
            if (st != TG_MTPROTO_ENGINE_OK) {
                report_receive_failure(st, net, work, out, label);
                return TG_MTPROTO_QUERY_FAILED;
            }

            const uint8_t *data = work->message.data;
            const uint32_t n = work->message.data_length;
            tg_mtproto_bad_msg bad;
            if (find_bad_msg(data, n, m[0], m[1], &bad)) {
                if (!mend_bad_msg(ctx, bad, sent_seq_no)) {
                    tg_reportf(out, label, "bad-msg error-code %lu",
                               static_cast<unsigned long>(bad.error_code));
                    return TG_MTPROTO_QUERY_FAILED;
                }
                if (--budget == 0) {
                    tg_report(out, label, "bad-msg-retry-failed");
                    return TG_MTPROTO_QUERY_NO_ANSWER;
                }
                resend = true;
                continue;
            }

            acknowledge(ctx, work, out, label);
            collect(ctx, data, n);

            if (tg_mtproto_find_rpc_result_direct(data, n, m[0], m[1], result) ||
                walk_container(data, n, [&](uint32_t, uint32_t, const uint8_t *p, uint32_t len) {
                    return tg_mtproto_find_rpc_result_direct(p, len, m[0], m[1], result) != 0;
                })) {
                result->work = work;
                return TG_MTPROTO_QUERY_OK;
            }

            uint32_t constructor = n >= 4 ? le32(data) : 0;
            if (n < 4 || !keeps_waiting(constructor)) {
                tg_reportf(out, label, "encrypted-response-unexpected constructor 0x%08lx",
                           static_cast<unsigned long>(constructor));
                return TG_MTPROTO_QUERY_FAILED;
            }
            ++packets;
            if (past(deadline))
                return no_answer();
        }
    }
}

tg_mtproto_engine_work *tg_mtproto_engine_shared_work() { return &g_work; }

int tg_mtproto_send_encrypted_query_limited(tg_mtproto_auth_context *ctx, const uint8_t *query,
                                            uint32_t query_length,
                                            tg_mtproto_rpc_result *result, FILE *out,
                                            const char *label, uint32_t packet_limit)
{
    if (ctx == nullptr) {
        if (result != nullptr)
            *result = tg_mtproto_rpc_result{};
        return TG_MTPROTO_QUERY_FAILED;
    }
    return tg_mtproto_engine_exchange(ctx, work_of(ctx), query, query_length, result, out, label,
                                      packet_limit);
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
        tg_report(out, label, "gzip-packed-parse-failed");
        return 2;
    }
    uint8_t *const gzip = (result->work != nullptr ? result->work : &g_work)->receive;
    size_t unpacked = 0;
    if (tg_mtproto_gzip_unpack_puff(packed, n, gzip, kGzipCapacity, &unpacked) != 0 ||
        unpacked < 4) {
        // The member's trailer names the unpacked size (modulo 2^32): only
        // the choice of the line rests on it.
        const uint32_t named = n >= TG_MTPROTO_GZIP_MIN_LENGTH ? le32(packed + n - 4) : 0;
        if (named > kGzipCapacity)
            tg_reportf(out, label, "gzip-unpacked-too-large (%lu bytes, at most %lu)",
                       static_cast<unsigned long>(named),
                       static_cast<unsigned long>(kGzipCapacity));
        else
            tg_report(out, label, "gzip-unpack-failed");
        return 2;
    }
    result->constructor = le32(gzip);
    result->body = gzip + 4;
    result->body_length = static_cast<uint32_t>(unpacked - 4);
    return 0;
}

tg_mtproto_engine_status tg_mtproto_keep_alive_ping(tg_mtproto_auth_context *ctx,
                                                    const uint8_t ping_id[8],
                                                    uint32_t disconnect_delay, uint32_t wait_ms,
                                                    FILE *out, const char *label)
{
    if (ctx == nullptr || ping_id == nullptr || !ctx->connected)
        return TG_MTPROTO_ENGINE_NET_FAILED;
    uint8_t body[16];
    tg_mtproto_store_le32(body, TG_MTPROTO_PING_DELAY_DISCONNECT);
    std::memcpy(body + 4, ping_id, 8);
    tg_mtproto_store_le32(body + 12, disconnect_delay);
    const int64_t deadline = now_ms() + wait_ms;
    auto our_pong = [&](const uint8_t *p, uint32_t n) {
        return n >= 20 && le32(p) == TG_MTPROTO_PONG && std::memcmp(p + 12, ping_id, 8) == 0;
    };
    tg_mtproto_engine_work &work = *work_of(ctx);
    for (uint32_t round = 0; round < 2; ++round) { // a second one after a new salt
        uint32_t m[2];
        tg_net_status net = TG_NET_OK;
        tg_mtproto_engine_status st =
            tg_mtproto_engine_send(ctx, &work, body, sizeof body, 16, 1, m, &net);
        if (st != TG_MTPROTO_ENGINE_OK)
            return st;
        bool resend = false;
        while (!resend) {
            st = tg_mtproto_engine_receive(ctx, &work, deadline, &net);
            if (st == TG_MTPROTO_ENGINE_TIMEOUT || st == TG_MTPROTO_ENGINE_DROPPED) {
                if (past(deadline))
                    return TG_MTPROTO_ENGINE_LATE;
                continue;
            }
            if (st != TG_MTPROTO_ENGINE_OK)
                return st;
            const uint8_t *data = work.message.data;
            const uint32_t n = work.message.data_length;
            tg_mtproto_bad_msg bad;
            if (find_bad_msg(data, n, m[0], m[1], &bad)) {
                if (!bad.is_bad_server_salt)
                    return TG_MTPROTO_ENGINE_OK; // the server answered: the link lives
                ctx->session.server_salt_hi = bad.new_server_salt_hi;
                ctx->session.server_salt_lo = bad.new_server_salt_lo;
                resend = true;
                continue;
            }
            acknowledge(ctx, &work, out, label);
            collect(ctx, data, n);
            if (our_pong(data, n) ||
                walk_container(data, n, [&](uint32_t, uint32_t, const uint8_t *p, uint32_t len) {
                    return our_pong(p, len);
                }))
                return TG_MTPROTO_ENGINE_OK;
        }
    }
    return TG_MTPROTO_ENGINE_LATE;
}

tg_mtproto_engine_status tg_mtproto_engine_poll(tg_mtproto_auth_context *ctx, FILE *out,
                                                const char *label, tg_net_status *net_out)
{
    *net_out = TG_NET_OK;
    if (ctx == nullptr || !ctx->connected)
        return TG_MTPROTO_ENGINE_NET_FAILED;
    tg_mtproto_engine_work &work = *work_of(ctx);
    for (uint32_t i = 0; i < kPollMessages; ++i) {
        // Nothing is waited for; a packet that has begun gets its rest
        // within the bounded time of one packet.
        uint8_t first = 0;
        size_t got = 0;
        char error[TG_MTPROTO_ERROR_TEXT_SIZE];
        *net_out = tg_net_recv_until(&ctx->connection, &first, 1, &got,
                                     static_cast<uint64_t>(now_ms()), error, sizeof error);
        if (*net_out == TG_NET_TIMEOUT) {
            *net_out = TG_NET_OK;
            return TG_MTPROTO_ENGINE_OK;
        }
        if (*net_out == TG_NET_OK && got != 1)
            *net_out = TG_NET_CLOSED;
        if (*net_out != TG_NET_OK)
            return net_status(*net_out);
        uint32_t received = 0;
        *net_out = tg_mtproto_recv_abridged_packet_rest(
            &ctx->connection, first, work.receive, sizeof work.receive, &received,
            now_ms() + int64_t{kPollRestSeconds} * 1000, error);
        if (*net_out == TG_NET_TIMEOUT)
            *net_out = TG_NET_RECV_FAILED; // a packet that stopped half way
        if (*net_out != TG_NET_OK)
            return net_status(*net_out);
        const tg_mtproto_engine_status st = accept_packet(ctx, &work, received);
        if (st == TG_MTPROTO_ENGINE_DROPPED)
            continue;
        if (st != TG_MTPROTO_ENGINE_OK)
            return st;
        acknowledge(ctx, &work, out, label);
        collect(ctx, work.message.data, work.message.data_length);
    }
    return TG_MTPROTO_ENGINE_OK;
}
