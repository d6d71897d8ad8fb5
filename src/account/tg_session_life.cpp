/*
 * Keeps the life of one kept connection as a small state machine (connected, down, ended) and
 * tells an rpc_error apart as a flood wait, an ended login or neither. A client calls init once,
 * then calls watch between exchanges: it polls the link and pings through keep_alive when due_in
 * reaches 0. When the link is lost the life turns down, and reconnect is tried each time due_in
 * reaches 0 again, with a backoff that doubles up to a cap plus jitter. note_ended stops all
 * tries. Beside this, the last classified rpc_error is kept in one process-wide record. An
 * ".ended" file next to the authorization file names the key id of a login that ended, so a later
 * key is not taken for ended.
 */
#include "tg_session_life.h"

#include "tg_deadline.h"
#include "tg_file.h"
#include "tg_mtproto_engine.h"
#include "tg_mtproto_session.h"
#include "tg_mtproto_wipe.h"
#include "tg_net.h"
#include "tg_platform.h"
#include "tg_report.h"
#include "tg_text.h"

#include <cstring>

// A flood wait is waited out inline only when its seconds are at most this value; it is a plain
// global, so any part of the process may change it.
uint32_t tg_session_life_inline_wait_max = 10;

namespace {

// One week in seconds (604800): a parsed wait above it is clamped, so FLOOD_WAIT_999999 is
// reported as 604800.
constexpr uint32_t kMaxFloodSeconds = 86400u * 7u;
// The connect timeout used during one reconnect try; the previous timeout is put back right after
// the try.
constexpr unsigned kTryConnectSeconds = 5;

// One record for the whole process, not one per life: note_error overwrites it, last_error hands
// out a pointer to it and clear_error zeroes it.
tg_session_life_last g_last{};

// The decimal number ending `message` after `prefix`; false when the rest is
// not a number of 1 to 9 digits.
bool suffix_number(const char *message, const char *prefix, uint32_t *value)
{
    // Only a prefix match counts, so "FLOOD_WAIT_42" with the prefix "FLOOD_WAIT_" gives 42. At
    // most 9 digits keeps the value below 10^9, which always fits in 32 bits.
    const size_t n = std::strlen(prefix);
    if (std::strncmp(message, prefix, n) != 0)
        return false;
    const char *p = message + n;
    return std::strlen(p) <= 9 && tg_parse_u32(p, value);
}

uint32_t random16()
{
    // The bytes start at zero and the random call's result is dropped, so a failed call gives a
    // jitter input of 0 rather than stack garbage.
    uint8_t b[2] = {0, 0};
    (void)tg_platform_random_bytes(b, sizeof b);
    return static_cast<uint32_t>(b[0]) << 8 | b[1];
}

void schedule(tg_session_life *life, uint64_t now_ms)
{
    // With attempts at 0 the backoff is 0, so the first try after a drop is due at once.
    life->next_try_ms =
        now_ms + tg_session_life_backoff_ms(&life->timing, life->attempts, random16());
}

// "<auth_file>.ended" into `path`; false when it does not fit.
bool mark_path(const char *auth_file, char *path, size_t capacity)
{
    // With no authorization file name there is nowhere to put the mark, so both the writer and the
    // reader give up.
    if (auth_file == nullptr || auth_file[0] == '\0')
        return false;
    const int n = std::snprintf(path, capacity, "%s.ended", auth_file);
    // snprintf returns the length it needed; a value at or above the capacity means the path was
    // cut, and a cut path would name the wrong file.
    return n > 0 && static_cast<size_t>(n) < capacity;
}

// The "auth_key_id=" line of the key in `auth_file`; false when it does not load.
bool key_line(const char *auth_file, char *line, size_t capacity)
{
    tg_mtproto_session session{};
    uint8_t key[TG_MTPROTO_AUTH_KEY_SIZE];
    // The loaded key sits only in this local buffer, and the guard wipes it when the function
    // returns. Only the key's id leaves this function.
    tg_wipe_guard guard(key, sizeof key);
    if (tg_mtproto_session_load_authorization(auth_file, &session, key) != TG_SESSION_OK)
        return false;
    // The id is printed as 16 hex digits, the high word first; the line is 29 characters with its
    // newline, so the 48-byte buffer holds it.
    std::snprintf(line, capacity, "auth_key_id=%08lx%08lx\n",
                  static_cast<unsigned long>(session.auth_key_id_hi),
                  static_cast<unsigned long>(session.auth_key_id_lo));
    return true;
}

} // namespace

int tg_session_life_mark_ended(const char *auth_file, const char *message)
{
    char path[1024], text[160], id[48];
    // The path and the current key id must both be known before anything is written. A missing or
    // unreadable authorization file makes this return -1.
    if (!mark_path(auth_file, path, sizeof path) || !key_line(auth_file, id, sizeof id))
        return -1;
    // The error is a service text: only its plain characters are kept.
    char error[64];
    size_t n = 0;
    // A null message gives an empty error field. Lower-case letters, spaces and punctuation are
    // dropped, and at most 63 characters are kept, so "AUTH_KEY_UNREGISTERED" passes whole.
    for (const char *p = message != nullptr ? message : ""; *p != '\0' && n + 1 < sizeof error;
         ++p)
        if ((*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') || *p == '_')
            error[n++] = *p;
    error[n] = '\0';
    // The id line (29) and "error=" with at most 63 characters and a newline come to at most 99
    // bytes, well inside the 160-byte text.
    const int length = std::snprintf(text, sizeof text, "%serror=%s\n", id, error);
    return tg_file_write_text(path, text, static_cast<size_t>(length)) == TG_FILE_OK ? 0 : -1;
}

int tg_session_life_login_ended_marked(const char *auth_file)
{
    char path[1024], text[160], id[48];
    // Every failure here (no name, no mark file, a key that does not load) counts as not marked,
    // so an unreadable state never blocks a login.
    if (!mark_path(auth_file, path, sizeof path) || !tg_file_exists(path) ||
        !key_line(auth_file, id, sizeof id))
        return 0;
    size_t length = 0;
    if (tg_file_read_text(path, text, sizeof text, &length) != TG_FILE_OK)
        return 0;
    // Only the first line has to match the current key's id line, and the error part is ignored.
    // After a new login the key id differs, so an old mark stops counting without being removed.
    return std::strncmp(text, id, std::strlen(id)) == 0 ? 1 : 0;
}

void tg_session_life_timing_default(tg_session_life_timing *t)
{
    if (t == nullptr)
        return;
    // With a divisor of 1 the values are 1000, 30000, 60000, 20000 ms and 75 s. A divisor of 50
    // gives 20, 600, 1200 and 400 ms, and 75/50 = 1 s, which is raised to 2.
    const unsigned d = tg_platform_net_time_divisor();
    t->first_retry_ms = 1000 / d;
    t->retry_cap_ms = 30000 / d;
    t->ping_interval_ms = 60000 / d;
    t->pong_wait_ms = 20000 / d;
    const uint32_t delay = 75 / d;
    t->disconnect_delay_s = delay < 2 ? 2 : delay;
}

uint32_t tg_session_life_backoff_ms(const tg_session_life_timing *t, uint32_t attempt,
                                    uint32_t random16)
{
    // Attempt 0 is the first try after a drop, which goes at once without jitter.
    if (t == nullptr || attempt == 0)
        return 0;
    uint64_t wait = t->first_retry_ms;
    // The doubling stops as soon as the cap is reached, so a large attempt count costs few steps.
    // With a first retry of 1000 and attempt 4 the wait is 1000, 2000, 4000, 8000.
    for (uint32_t i = 1; i < attempt && wait < t->retry_cap_ms; ++i)
        wait *= 2;
    if (wait > t->retry_cap_ms)
        wait = t->retry_cap_ms;
    // An eighth either way, so that clients dropped together spread out.
    const uint64_t span = wait / 4;
    // The wait is lowered by an eighth and raised by a random share of a quarter. For 8000 the
    // span is 2000, so the result lies between 7000 and 9000. A span of 0 (a wait below 4 ms) adds
    // nothing.
    wait = wait - wait / 8 + (span != 0 ? (random16 & 0xFFFFu) % (span + 1) : 0);
    // For attempt 6 the wait is capped to 30000. That gives 26250 up to 33750, and anything above
    // the cap is clamped back to 30000.
    return static_cast<uint32_t>(wait > t->retry_cap_ms ? t->retry_cap_ms : wait);
}

const char *tg_session_life_error_name(unsigned error)
{
    static constexpr const char *kNames[] = {"none", "flood-wait", "login-ended"};
    // The table's order follows the enum values 0, 1 and 2; any other value is "unknown".
    return error < sizeof kNames / sizeof kNames[0] ? kNames[error] : "unknown";
}

tg_session_life_error tg_session_life_classify(const char *message, uint32_t *seconds_out)
{
    uint32_t seconds = 0;
    // The output starts at 0, so every result other than a flood wait leaves 0 seconds.
    if (seconds_out != nullptr)
        *seconds_out = 0;
    if (message == nullptr)
        return TG_SESSION_LIFE_ERROR_NONE;
    static constexpr const char *kFlood[] = {"FLOOD_WAIT_", "FLOOD_PREMIUM_WAIT_",
                                             "SLOWMODE_WAIT_"};
    for (const char *prefix : kFlood) {
        // The flood prefixes are tried before the exact names. A prefix with a bad tail, such as
        // "FLOOD_WAIT_X", matches no prefix and no name, and comes out as none.
        if (suffix_number(message, prefix, &seconds)) {
            if (seconds_out != nullptr)
                *seconds_out = seconds > kMaxFloodSeconds ? kMaxFloodSeconds : seconds;
            return TG_SESSION_LIFE_ERROR_FLOOD_WAIT;
        }
    }
    static constexpr const char *kEnded[] = {"AUTH_KEY_UNREGISTERED", "AUTH_KEY_INVALID",
                                             "SESSION_REVOKED",       "SESSION_EXPIRED",
                                             "USER_DEACTIVATED",      "USER_DEACTIVATED_BAN"};
    // The ended names must match exactly, so a message with extra text after a name is not an
    // ended login.
    for (const char *name : kEnded)
        if (std::strcmp(message, name) == 0)
            return TG_SESSION_LIFE_ERROR_LOGIN_ENDED;
    return TG_SESSION_LIFE_ERROR_NONE;
}

void tg_session_life_note_error(const char *message)
{
    uint32_t seconds = 0;
    const tg_session_life_error e = tg_session_life_classify(message, &seconds);
    g_last.error = e;
    g_last.seconds = seconds;
    // The message is cut to fit the 64-byte record, while the class and the seconds come from the
    // full text.
    tg_text_copy(g_last.message, sizeof g_last.message, message);
}

const tg_session_life_last *tg_session_life_last_error() { return &g_last; }

void tg_session_life_clear_error() { g_last = tg_session_life_last{}; }

void tg_session_life_print_login_ended(FILE *out, const char *label, const char *message)
{
    // An empty or missing message is shown as AUTH_KEY_UNREGISTERED, so the line always names an
    // error.
    tg_reportf(out, label, "the login has ended (%s); log in again with --mtproto-start",
               message != nullptr && message[0] != '\0' ? message : "AUTH_KEY_UNREGISTERED");
}

int tg_session_life_wait_out_flood(const tg_mtproto_rpc_result *result, FILE *notice,
                                   const char *label)
{
    if (result == nullptr || result->constructor != TG_MTPROTO_RPC_ERROR)
        return 0;
    int32_t code = 0;
    char message[64];
    // An error text that cannot be read is treated as not a flood wait, and the caller gets the
    // first answer as it is.
    if (tg_mtproto_rpc_error_text(result, &code, message, sizeof message) != 0)
        return 0;
    uint32_t seconds = 0;
    if (tg_session_life_classify(message, &seconds) != TG_SESSION_LIFE_ERROR_FLOOD_WAIT ||
        seconds > tg_session_life_inline_wait_max)
        return 0;
    if (notice != nullptr) {
        tg_reportf(notice, label, "flood wait %lu s, waiting", static_cast<unsigned long>(seconds));
        std::fflush(notice);
    }
    // One second more, so that the wait has surely passed.
    tg_platform_sleep_seconds(seconds + 1);
    // For FLOOD_WAIT_3 the sleep is 4 s. An interrupt pending after the sleep gives 0, so the
    // caller does not send again once the user asked to stop.
    return tg_platform_break_pending() ? 0 : 1;
}

int tg_session_life_send_query(const tg_mtproto_query_target *target,
                               tg_mtproto_auth_context *context, const uint8_t *query,
                               uint32_t query_length, tg_mtproto_rpc_result *result, FILE *out,
                               FILE *notice, const char *label, uint32_t packet_limit)
{
    const int rc = tg_mtproto_send_target_query(target, context, query, query_length, result,
                                                out, label, packet_limit);
    // A failed send is returned at once without any wait. Only a flood wait the inline limit
    // allows leads to the one resend.
    if (rc != 0 || !tg_session_life_wait_out_flood(result, notice, label))
        return rc;
    // The query is sent again as it was: a message keeps its random_id.
    return tg_mtproto_send_target_query(target, context, query, query_length, result, out, label,
                                        packet_limit);
}

const char *tg_session_life_state_name(unsigned state)
{
    static constexpr const char *kNames[] = {"connected", "down", "ended"};
    // The order follows the state enum's values 0, 1 and 2.
    return state < sizeof kNames / sizeof kNames[0] ? kNames[state] : "unknown";
}

void tg_session_life_init(tg_session_life *life, const tg_session_life_timing *timing,
                          uint64_t now_ms)
{
    if (life == nullptr)
        return;
    *life = tg_session_life{};
    if (timing != nullptr)
        life->timing = *timing;
    else
        tg_session_life_timing_default(&life->timing);
    life->state = TG_SESSION_LIFE_CONNECTED;
    // The first ping falls due one ping interval after start.
    life->last_ping_ms = now_ms;
}

void tg_session_life_note_drop(tg_session_life *life, uint64_t now_ms)
{
    // Only a connected life can drop. A second loss seen while already down does not count another
    // drop or reset the backoff.
    if (life == nullptr || life->state != TG_SESSION_LIFE_CONNECTED)
        return;
    life->state = TG_SESSION_LIFE_DOWN;
    // Attempts start over, so the first try after this drop is due at once.
    life->attempts = 0;
    ++life->drops;
    schedule(life, now_ms);
}

void tg_session_life_note_failed_try(tg_session_life *life, uint64_t now_ms)
{
    // A failure also moves a connected life to down, but without counting a drop. Only an ended
    // life is left as it is.
    if (life == nullptr || life->state == TG_SESSION_LIFE_ENDED)
        return;
    life->state = TG_SESSION_LIFE_DOWN;
    // The count stops at 64; the doubling already reaches any cap long before that, so only the
    // counter stays bounded.
    if (life->attempts < 64)
        ++life->attempts;
    schedule(life, now_ms);
}

void tg_session_life_note_connected(tg_session_life *life, uint64_t now_ms)
{
    if (life == nullptr || life->state == TG_SESSION_LIFE_ENDED)
        return;
    // The ping clock restarts only after a reconnect. An answer on a link that was already up does
    // not move the next ping later.
    if (life->state == TG_SESSION_LIFE_DOWN)
        life->last_ping_ms = now_ms;
    life->state = TG_SESSION_LIFE_CONNECTED;
    life->attempts = 0;
}

void tg_session_life_note_ended(tg_session_life *life)
{
    if (life != nullptr)
        life->state = TG_SESSION_LIFE_ENDED;
}

uint32_t tg_session_life_due_in(const tg_session_life *life, uint64_t now_ms)
{
    // UINT32_MAX is kept to mean that nothing will ever be due.
    if (life == nullptr || life->state == TG_SESSION_LIFE_ENDED)
        return UINT32_MAX;
    const uint64_t due = life->state == TG_SESSION_LIFE_DOWN
                             ? life->next_try_ms
                             : life->last_ping_ms + life->timing.ping_interval_ms;
    if (due <= now_ms)
        return 0;
    const uint64_t left = due - now_ms;
    // A long wait is held one below UINT32_MAX, so it is never read as nothing due.
    return left >= UINT32_MAX ? UINT32_MAX - 1 : static_cast<uint32_t>(left);
}

int tg_session_life_keep_alive(tg_session_life *life, tg_mtproto_auth_context *context,
                               uint64_t now_ms, FILE *out)
{
    // No ping goes out on a closed context, on a life that is not connected, or before the
    // interval has run.
    if (life == nullptr || context == nullptr || life->state != TG_SESSION_LIFE_CONNECTED ||
        !context->connected || tg_session_life_due_in(life, now_ms) != 0)
        return 0;
    static constexpr const char *kLabel = "mtproto ping_delay_disconnect";
    uint8_t ping_id[8];
    (void)tg_platform_random_bytes(ping_id, sizeof ping_id);
    const tg_mtproto_engine_status st =
        tg_mtproto_keep_alive_ping(context, ping_id, life->timing.disconnect_delay_s,
                                   life->timing.pong_wait_ms, out, kLabel);
    // The ping can block up to pong_wait_ms, so the time is read again after it rather than taken
    // from now_ms. The next interval then starts after the exchange.
    life->last_ping_ms = tg_platform_monotonic_ms();
    if (st == TG_MTPROTO_ENGINE_OK) {
        ++life->pings;
        return 0;
    }
    if (st == TG_MTPROTO_ENGINE_INTERRUPTED)
        return 0; // Ctrl-C: the caller ends
    tg_reportf(out, kLabel, "no-pong (%s)", tg_mtproto_engine_status_name(st));
    // The context is closed before the drop is noted, so a later reconnect starts from a closed
    // link.
    tg_mtproto_close_auth_context(context);
    tg_session_life_note_drop(life, life->last_ping_ms);
    return -1;
}

int tg_session_life_watch(tg_session_life *life, tg_mtproto_auth_context *context,
                          uint64_t now_ms, FILE *out)
{
    if (life == nullptr || context == nullptr || life->state != TG_SESSION_LIFE_CONNECTED)
        return 0;
    static constexpr const char *kLabel = "mtproto connection";
    // A context already closed, for example by a failed exchange, is counted as a drop without any
    // poll.
    if (!context->connected) {
        tg_session_life_note_drop(life, now_ms);
        return -1;
    }
    tg_net_status net = TG_NET_OK;
    // The poll hands what the server sent unasked to the update collector. Only a real failure
    // counts as a lost link, while an interrupt goes on to the ping check.
    const tg_mtproto_engine_status st = tg_mtproto_engine_poll(context, out, kLabel, &net);
    if (st != TG_MTPROTO_ENGINE_OK && st != TG_MTPROTO_ENGINE_INTERRUPTED) {
        tg_reportf(out, kLabel, "lost (%s %s)", tg_mtproto_engine_status_name(st),
                   tg_net_status_name(net));
        tg_mtproto_close_auth_context(context);
        tg_session_life_note_drop(life, now_ms);
        return -1;
    }
    // The keep-alive then decides whether a ping is due and whether it was answered.
    return tg_session_life_keep_alive(life, context, now_ms, out);
}

int tg_session_life_reconnect(tg_session_life *life, const tg_mtproto_query_target *target,
                              tg_mtproto_auth_context *context, uint64_t now_ms, FILE *out)
{
    // Nothing happens unless the life is down and its scheduled try has come.
    if (life == nullptr || target == nullptr || context == nullptr ||
        life->state != TG_SESSION_LIFE_DOWN || tg_session_life_due_in(life, now_ms) != 0)
        return 0;
    // Whatever is left of the old link is closed first, so the try builds a fresh session.
    tg_mtproto_close_auth_context(context);
    // A try is short: a link that does not answer at all is tried again
    // later, and the user's keys (Ctrl-C included) wait less meanwhile.
    const unsigned saved = tg_net_connect_timeout_seconds();
    // A short timeout is set for this one try and put back right after it, so other connects keep
    // the usual limit.
    tg_net_set_connect_timeout_seconds(kTryConnectSeconds);
    const int rc = tg_mtproto_ensure_target_context(target, context, out, "mtproto reconnect");
    tg_net_set_connect_timeout_seconds(saved);
    if (rc != 0) {
        tg_mtproto_close_auth_context(context);
        // The try may have used up the whole timeout, so the next try is scheduled from the time
        // now rather than from now_ms.
        tg_session_life_note_failed_try(life, tg_platform_monotonic_ms());
        return -1;
    }
    tg_session_life_note_connected(life, tg_platform_monotonic_ms());
    return 1;
}
