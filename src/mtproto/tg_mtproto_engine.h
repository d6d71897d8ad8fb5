// The encrypted query engine: sends one message over a connected context and
// reads until its answer, checking every server message (session, message id
// freshness and replay), acknowledging, repairing salt, sequence and clock,
// and handing each accepted body to the update collector. The probe's ping,
// the login steps and every API query run through it.
//
// Waiting is bounded as a whole: an exchange ends 44 seconds after it began,
// whatever the server sends and however slowly, and at once at Ctrl-C.
#pragma once

#include "tg_mtproto_auth.h"
#include "tg_mtproto_encrypted.h"
#include "tg_mtproto_tl.h"
#include "tg_net.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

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
    TG_MTPROTO_PING_DELAY_DISCONNECT = 0xf3427b8c,
};

// Results of an exchange. The numbers are the operation results callers pass
// on (0 success, 2 failure, 3 no answer in time).
enum tg_mtproto_exchange_result : int {
    TG_MTPROTO_QUERY_OK = 0,
    TG_MTPROTO_QUERY_FAILED = 2,    // a line was printed (except for refused arguments)
    TG_MTPROTO_QUERY_NO_ANSWER = 3, // packet limit, time limit or repair budget used up
};
// "ok", "failed", "no-answer"; "unknown" otherwise.
const char *tg_mtproto_exchange_result_name(int result);

// The answer to our query. `body` points just past the result constructor,
// into the decrypted-message buffer of the work area that produced it (or
// that work area's receive buffer after gzip unpacking); valid until the next
// exchange in that work area. `work` names it (null: the process-wide one).
struct tg_mtproto_rpc_result {
    uint32_t req_msg_id_hi;
    uint32_t req_msg_id_lo;
    uint32_t constructor;
    const uint8_t *body;
    uint32_t body_length;
    tg_mtproto_engine_work *work;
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


// Seconds an exchange may take in all.
constexpr uint32_t TG_MTPROTO_EXCHANGE_SECONDS = 44;
// Server message ids are accepted from this far in the past and the future of
// the server clock estimate.
constexpr uint32_t TG_MTPROTO_SERVER_ID_PAST_SECONDS = 300;
constexpr uint32_t TG_MTPROTO_SERVER_ID_FUTURE_SECONDS = 30;
// How many recent server message ids a session remembers to refuse replays.
constexpr uint32_t TG_MTPROTO_SEEN_IDS = 64;

// The longest query body the engine sends: a 512 KiB upload.saveBigFilePart
// with its call and the invokeWithoutUpdates/invokeWithLayer/initConnection
// wrappers (520 KiB).
constexpr uint32_t TG_MTPROTO_QUERY_MAX = 524288 + 8192;
// An encrypted message of that body: auth_key_id, msg_key, the 32-byte
// header, the body and at most 27 bytes of padding; 4 bytes in front keep
// room for the transport's length prefix and 16 behind for the padded
// intermediate transport's random bytes, both written in place.
constexpr uint32_t TG_MTPROTO_ENVELOPE_MAX = 4 + 24 + 32 + TG_MTPROTO_QUERY_MAX + 32 + 16;
// The longest packet read: an encrypted message of TG_MTPROTO_PLAINTEXT_MAX
// bytes of plaintext. A longer one fails as too large.
constexpr uint32_t TG_MTPROTO_RECEIVE_MAX = 24 + TG_MTPROTO_PLAINTEXT_MAX;

// The caller-owned work area of the engine: packet buffers and the replay
// guard of the session it last served. Zero it before first use; it may be
// reused across contexts one after another (the guard starts over for a new
// session id), and two connections that live at once each need their own
// (tg_mtproto_auth_context::work). Results of an exchange point into
// `message` (or `receive`, unpacked) until the next exchange in the same work
// area. It is about 2.6 MiB: keep it static, never on a stack or the heap.
struct tg_mtproto_engine_work {
    uint8_t receive[TG_MTPROTO_RECEIVE_MAX];
    tg_mtproto_decrypted_message message;
    uint8_t envelope[TG_MTPROTO_ENVELOPE_MAX];
    uint8_t service_envelope[1024];
    uint32_t packet_length; // the length of the last packet read, as announced
    // replay guard
    uint8_t guard_session[8];
    uint32_t seen[TG_MTPROTO_SEEN_IDS][2];
    uint32_t seen_count;
    uint32_t seen_next;
    int32_t clock_known; // an accepted message set the server clock estimate
};
static_assert(sizeof(tg_mtproto_engine_work) ==
                  TG_MTPROTO_RECEIVE_MAX + sizeof(tg_mtproto_decrypted_message) +
                      TG_MTPROTO_ENVELOPE_MAX + 1024 + 4 + 8 + TG_MTPROTO_SEEN_IDS * 8 + 12,
              "the engine's work area is its buffers and the replay guard, nothing more");
static_assert(sizeof(tg_mtproto_engine_work) < 3u * 1024 * 1024, "about 2.6 MiB");

// The process-wide work area: the one a connection without its own runs in.
tg_mtproto_engine_work *tg_mtproto_engine_shared_work();

// Why a server message id is refused.
enum tg_mtproto_server_id_check : unsigned {
    TG_MTPROTO_SERVER_ID_OK = 0,
    TG_MTPROTO_SERVER_ID_EVEN = 1,     // not 1 or 3 modulo 4: not a server's id
    TG_MTPROTO_SERVER_ID_REPEATED = 2, // seen before in this session
    TG_MTPROTO_SERVER_ID_TOO_OLD = 3,  // more than 300 s before the server clock estimate
    TG_MTPROTO_SERVER_ID_TOO_NEW = 4,  // more than 30 s after it
};
// "ok", "even", "repeated", "too-old", "too-new"; "unknown" otherwise.
const char *tg_mtproto_server_id_check_name(unsigned check);

// Checks a server message id for the context's session at server time
// estimate `now` (local clock plus offset). The time window applies once an
// accepted message has set the estimate. Records nothing.
[[nodiscard]] tg_mtproto_server_id_check
tg_mtproto_engine_check_server_id(tg_mtproto_engine_work *work,
                                  const tg_mtproto_auth_context *ctx, uint32_t id_hi,
                                  uint32_t id_lo, uint32_t now);

// Outcome of sending or receiving one message.
enum tg_mtproto_engine_status : unsigned {
    TG_MTPROTO_ENGINE_OK = 0,
    TG_MTPROTO_ENGINE_BUILD_FAILED = 1,     // the message did not encrypt into the buffer
    TG_MTPROTO_ENGINE_FRAME_FAILED = 2,     // nor frame
    TG_MTPROTO_ENGINE_NET_FAILED = 3,       // see the network status
    TG_MTPROTO_ENGINE_TIMEOUT = 4,          // nothing arrived within one receive time-out
    TG_MTPROTO_ENGINE_LATE = 5,             // the deadline passed
    TG_MTPROTO_ENGINE_INTERRUPTED = 6,      // Ctrl-C
    TG_MTPROTO_ENGINE_DECRYPT_FAILED = 7,   // bad key, bad msg_key or another session
    TG_MTPROTO_ENGINE_DROPPED = 8,          // a refused server message id
    TG_MTPROTO_ENGINE_TOO_LARGE = 9,        // a packet longer than TG_MTPROTO_RECEIVE_MAX
};
// "ok", "build-failed", "frame-failed", "net-failed", "timeout", "late",
// "interrupted", "decrypt-failed", "dropped", "too-large"; "unknown" otherwise.
const char *tg_mtproto_engine_status_name(unsigned status);

// Encrypts `body` as the next message of the session (message id from the
// corrected clock with low part `low_hint`, after the last id; sequence number
// seq_no for a content-related message, else seq_no - 1) and sends it.
// *id_out gets the message id (also when sending failed). On "ok" of a
// content-related message seq_no advances by 2. "net-failed" with *net_out
// set for a send failure (a send time-out included).
[[nodiscard]] tg_mtproto_engine_status
tg_mtproto_engine_send(tg_mtproto_auth_context *ctx, tg_mtproto_engine_work *work,
                       const uint8_t *body, uint32_t length, uint32_t low_hint,
                       int content_related, uint32_t id_out[2], tg_net_status *net_out);

// Reads one packet before `deadline_ms` (monotonic clock), decrypts it into
// work->message, and checks it belongs to the session and carries a fresh
// server message id ("too-large" with the announced length in
// work->packet_length: the connection is then out of step). On "ok" the id is remembered, the clock offset follows it
// and the last message id becomes the later of itself and this id (the
// client's ids never go backwards). "dropped" leaves the session untouched.
[[nodiscard]] tg_mtproto_engine_status
tg_mtproto_engine_receive(tg_mtproto_auth_context *ctx, tg_mtproto_engine_work *work,
                          int64_t deadline_ms, tg_net_status *net_out);

// The exchange of one content-related message with its rpc_result (or pong)
// on a connected context, with the caller's work area and reporting label.
// `packet_limit` bounds the packets read. On success `result` points into
// work->message.
[[nodiscard]] tg_mtproto_exchange_result
tg_mtproto_engine_exchange(tg_mtproto_auth_context *ctx, tg_mtproto_engine_work *work,
                           const uint8_t *query, uint32_t query_length,
                           tg_mtproto_rpc_result *result, FILE *out, const char *label,
                           uint32_t packet_limit);

// Receives every decrypted message body the exchange reads (updates among
// them) on the connections without a hook of their own
// (tg_mtproto_auth_context::collector). Null (the default) collects nothing.
using tg_mtproto_update_collector = void (*)(const uint8_t *message, uint32_t length);
void tg_mtproto_set_update_collector(tg_mtproto_update_collector collector);

// Sends one query on a connected context and reads until its rpc_result.
// 0 found, 2 failure, 3 no answer in time (packet limit, 44 seconds, repairs).
// Runs in the context's work area (the process-wide one when it has none).
[[nodiscard]] int tg_mtproto_send_encrypted_query_limited(tg_mtproto_auth_context *context,
                                                          const uint8_t *query,
                                                          uint32_t query_length,
                                                          tg_mtproto_rpc_result *result,
                                                          FILE *out, const char *label,
                                                          uint32_t packet_limit);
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

// Replaces a gzip_packed result by the object it carries, unpacked into the
// receive buffer (TG_MTPROTO_GZIP_OUT_CAPACITY bytes) of the work area that
// produced the result (a larger object
// fails with "gzip-unpacked-too-large"). 0 or 2 (one line).
[[nodiscard]] int tg_mtproto_unpack_gzip_result(tg_mtproto_rpc_result *result, FILE *out,
                                                const char *label);

// Keep-alive on a connected context: sends ping_delay_disconnect with
// `ping_id` and `disconnect_delay` seconds (the server closes the connection
// when no other ping follows within that time) and reads until its pong or
// until `wait_ms` passes, acknowledging every other message and handing it to
// the update collector; a new server salt is taken and the ping sent once
// more. "ok" when the pong came, "late" when it did not in time, else the
// send or receive failure. Runs in the context's work area.
[[nodiscard]] tg_mtproto_engine_status
tg_mtproto_keep_alive_ping(tg_mtproto_auth_context *ctx, const uint8_t ping_id[8],
                           uint32_t disconnect_delay, uint32_t wait_ms, FILE *out,
                           const char *label);

// Between exchanges: reads what the server sent on its own, without waiting
// (at most 8 messages), acknowledging each and handing it to the update
// collector. "ok" when nothing more is waiting; otherwise the receive's
// failure, with *net_out telling a closed or reset connection. Nothing is
// waited for, except the rest of a packet that has begun (up to 10 seconds).
[[nodiscard]] tg_mtproto_engine_status tg_mtproto_engine_poll(tg_mtproto_auth_context *ctx,
                                                              FILE *out, const char *label,
                                                              tg_net_status *net_out);
