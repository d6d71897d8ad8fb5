// Session life on a real network: when to reconnect after a drop (backoff
// with jitter), when to ping a quiet connection and how long to wait for the
// pong, what an rpc_error means for the session (a flood wait, an ended
// login), and the one-shot query that waits out a short flood wait once.
// The clients (console chat, window, one-shot commands) share it; each keeps
// one tg_session_life record beside its connection context.
#pragma once

#include "tg_mtproto_query.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Timings in milliseconds (the disconnect delay in seconds, as sent).
struct tg_session_life_timing {
    uint32_t first_retry_ms;     // the second try after a drop (the first is at once)
    uint32_t retry_cap_ms;       // tries never wait longer than this
    uint32_t ping_interval_ms;   // a connected context is pinged this often
    uint32_t pong_wait_ms;       // no pong within this: the link is dead
    uint32_t disconnect_delay_s; // the server closes a link not pinged again in this
};
// 1 s, 30 s, 60 s, 20 s and 75 s, each divided by the platform's network time
// divisor (tests only; the disconnect delay not below 2 s).
void tg_session_life_timing_default(tg_session_life_timing *timing);

// The wait before try `attempt` after a drop (0: at once), doubling from the
// first retry up to the cap; `random16` (16 random bits) moves it by up to an
// eighth either way, never past the cap.
[[nodiscard]] uint32_t tg_session_life_backoff_ms(const tg_session_life_timing *timing,
                                                  uint32_t attempt, uint32_t random16);

// What an rpc_error means beyond the call that got it.
enum tg_session_life_error : unsigned {
    TG_SESSION_LIFE_ERROR_NONE = 0,        // not an rpc_error of these kinds
    TG_SESSION_LIFE_ERROR_FLOOD_WAIT = 1,  // FLOOD_WAIT_X, FLOOD_PREMIUM_WAIT_X, SLOWMODE_WAIT_X
    TG_SESSION_LIFE_ERROR_LOGIN_ENDED = 2, // the key or the session is no longer valid
};
// "none", "flood-wait", "login-ended"; "unknown" otherwise.
const char *tg_session_life_error_name(unsigned error);
// Classifies an rpc_error message; *seconds_out gets the wait of a flood wait
// (at most 86400 * 7; 0 otherwise).
[[nodiscard]] tg_session_life_error tg_session_life_classify(const char *message,
                                                             uint32_t *seconds_out);

// The last rpc_error the query layer printed in this process, classified
// (tg_mtproto_print_rpc_error records it); cleared by the clear call.
struct tg_session_life_last {
    tg_session_life_error error;
    uint32_t seconds;
    char message[64];
};
void tg_session_life_note_error(const char *message);
const tg_session_life_last *tg_session_life_last_error();
void tg_session_life_clear_error();

// The one line of an ended login: "<label>: the login has ended (<MESSAGE>);
// log in again with --mtproto-start". No file is removed.
void tg_session_life_print_login_ended(FILE *out, const char *label, const char *message);

// Marks the login of `auth_file` as ended: "<auth_file>.ended" names the
// key's id and the error (the authorization file itself stays as it is).
// 0, or -1 when the mark could not be written.
int tg_session_life_mark_ended(const char *auth_file, const char *message);
// 1 when "<auth_file>.ended" names the key the authorization file holds now
// (a new login brings another key, which the old mark does not name), else 0.
[[nodiscard]] int tg_session_life_login_ended_marked(const char *auth_file);

// Flood waits up to this many seconds are waited out by one-shot queries
// (10); 0 makes every flood wait end the call (the chat queues instead).
extern uint32_t tg_session_life_inline_wait_max;

// When `result` is a flood wait of at most tg_session_life_inline_wait_max
// seconds: one line on `notice` ("<label>: flood wait N s, waiting"), the
// wait (ended early by Ctrl-C), and 1: the caller sends the same query once
// more. 0 otherwise (also after a Ctrl-C).
[[nodiscard]] int tg_session_life_wait_out_flood(const tg_mtproto_rpc_result *result,
                                                 FILE *notice, const char *label);

// tg_mtproto_send_target_query, and when the answer is a flood wait of at most
// tg_session_life_inline_wait_max seconds: one line on `notice` ("<label>:
// flood wait N s, waiting"), the wait (ended early by Ctrl-C), and the same
// query once more. 0, 2 or 3.
[[nodiscard]] int tg_session_life_send_query(const tg_mtproto_query_target *target,
                                             tg_mtproto_auth_context *context,
                                             const uint8_t *query, uint32_t query_length,
                                             tg_mtproto_rpc_result *result, FILE *out,
                                             FILE *notice, const char *label,
                                             uint32_t packet_limit);

// The life of one kept connection.
enum tg_session_life_state : unsigned {
    TG_SESSION_LIFE_CONNECTED = 0, // (or not yet known to be down)
    TG_SESSION_LIFE_DOWN = 1,      // waiting for the next try
    TG_SESSION_LIFE_ENDED = 2,     // the login ended: no more tries
};
// "connected", "down", "ended"; "unknown" otherwise.
const char *tg_session_life_state_name(unsigned state);

struct tg_session_life {
    tg_session_life_timing timing;
    tg_session_life_state state;
    uint32_t attempts;     // tries since the drop
    uint64_t next_try_ms;  // monotonic time of the next try (state down)
    uint64_t last_ping_ms; // when the connection was last pinged or opened
    uint32_t drops;        // drops noticed since start
    uint32_t pings;        // pings answered
};

// Starts a life as connected at monotonic time `now_ms`.
void tg_session_life_init(tg_session_life *life, const tg_session_life_timing *timing,
                          uint64_t now_ms);
// A drop: the first (or next) try is scheduled with the backoff and the
// platform's entropy for jitter. Nothing happens when the login ended.
void tg_session_life_note_drop(tg_session_life *life, uint64_t now_ms);
// A try failed: the next one is scheduled.
void tg_session_life_note_failed_try(tg_session_life *life, uint64_t now_ms);
// The connection is back (or answered): attempts start over.
void tg_session_life_note_connected(tg_session_life *life, uint64_t now_ms);
// The login ended: no more tries.
void tg_session_life_note_ended(tg_session_life *life);
// Milliseconds until something is due: the next try while down, the next
// ping while connected; 0 when due now. UINT32_MAX when nothing is due.
[[nodiscard]] uint32_t tg_session_life_due_in(const tg_session_life *life, uint64_t now_ms);

// Pings the context when a ping is due (with the kept timing). 0 when nothing
// was due or the pong came; -1 when the link is dead (the context is closed
// and the drop noted), with one line on `out`.
[[nodiscard]] int tg_session_life_keep_alive(tg_session_life *life,
                                             tg_mtproto_auth_context *context, uint64_t now_ms,
                                             FILE *out);

// Between exchanges, while the life is connected and the context open: reads
// what the server sent on its own (the update collector gets it), then pings
// when a ping is due. 0 while the link lives; -1 when it dropped (closed or
// reset by the server, no pong in time): the context is closed, the drop
// noted, one line on `out`. A context found closed (a failed exchange closes
// it) is a drop too.
[[nodiscard]] int tg_session_life_watch(tg_session_life *life, tg_mtproto_auth_context *context,
                                        uint64_t now_ms, FILE *out);

// While down and a try is due: a fresh session on the kept key, connected.
// 1 when connected (the life is connected again), 0 when nothing was due,
// -1 when the try failed (the next one is scheduled; the reason on `out`).
[[nodiscard]] int tg_session_life_reconnect(tg_session_life *life,
                                            const tg_mtproto_query_target *target,
                                            tg_mtproto_auth_context *context, uint64_t now_ms,
                                            FILE *out);
