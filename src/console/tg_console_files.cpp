/*
 * Sends a local file to a chat peer and downloads a message's file or photo, both as one-shot
 * console commands (text or a JSON line) and as the chat's /send and /save commands, and builds
 * short cached labels for a message's media. The one-shot path runs from the exported entry points
 * through a report, then send_file or download_file, which open the home context with open_home,
 * run the transfer and save the session once the server has answered. A download that meets
 * FILE_MIGRATE goes through fetch_file and open_other, which reach the other data centre on a
 * second static context with its own key file and work area. finish turns every result into 0 or 2
 * and, for JSON, writes the error line. The static contexts, the JSON buffer, the static media
 * records and the label ring are shared by all calls.
 */
#include "tg_console_files.h"

#include "tg_console_account.h"
#include "tg_file.h"
#include "tg_file_transfer.h"
#include "tg_mtproto_dc.h"
#include "tg_mtproto_dc_endpoint.h"
#include "tg_mtproto_login_files.h"
#include "tg_mtproto_peer_cache.h"
#include "tg_mtproto_session.h"
#include "tg_mtproto_wipe.h"
#include "tg_deadline.h"
#include "tg_platform.h"
#include "tg_platform_term.h"
#include "tg_report.h"
#include "tg_text.h"

#include <cstdarg>
#include <cstring>

namespace {

// Written as the "command" field of every JSON line, in one-shot and chat reports alike.
constexpr const char *kCmdSend = "send-file";
constexpr const char *kCmdDownload = "download-file";

// One command's output, as the other one-shot commands write it.
struct report {
    FILE *out;
    FILE *diag; // `out` for text, standard error for JSON
    const char *label;
    const char *command;
    int json;
    // Only the first reason is kept: fail and failed never overwrite one already set, so the
    // earliest cause is the one reported.
    const char *reason;
    int32_t rpc_code;
    // Stays empty unless a transfer ended in an RPC error; finish adds the rpc fields only when it
    // is non-empty.
    char rpc_message[128];
};

// Value-initialised, so reason starts null, rpc_code 0 and rpc_message empty.
report make_report(FILE *out, const char *label, const char *command, int json)
{
    report r{};
    r.out = out;
    // In JSON mode standard output carries only the JSON lines; the human-readable diagnostics go
    // to standard error.
    r.diag = json ? stderr : out;
    r.label = label;
    r.command = command;
    r.json = json;
    return r;
}

// Prints the diagnostic with tg_vreportf, records the reason if none is set yet and returns 2, so
// callers can write `return fail(...)`.
[[gnu::format(printf, 3, 4)]] int fail(report &r, const char *reason, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    tg_vreportf(r.diag, r.label, format, args);
    va_end(args);
    if (r.reason == nullptr)
        r.reason = reason;
    return 2;
}

// Like fail but prints nothing, for failures whose line a lower layer has already written.
int failed(report &r, const char *reason)
{
    if (r.reason == nullptr)
        r.reason = reason;
    return 2;
}

// One buffer for every JSON line built here; each line is begun and ended before another is
// started.
char g_line[4096];

// Any nonzero status becomes 2, e.g. 1 or -1 both give 2. Success, or any text-mode result,
// returns at once, because the success line has already been written. A JSON failure gets one
// "error" line with the reason, or "failed" when none was recorded.
int finish(report &r, int status)
{
    if (status != 0)
        status = 2;
    if (!r.json || status == 0)
        return status;
    tg_json_line line;
    tg_json_line_begin(&line, g_line, sizeof g_line, r.command, "error");
    tg_json_line_string(&line, "label", r.label);
    tg_json_line_string(&line, "reason", r.reason != nullptr ? r.reason : "failed");
    tg_json_line_u32(&line, "status", static_cast<uint32_t>(status));
    if (r.rpc_message[0] != '\0') {
        tg_json_line_i32(&line, "rpc_code", r.rpc_code);
        tg_json_line_string(&line, "rpc_message", r.rpc_message);
    }
    (void)tg_json_line_end(&line, r.out);
    return status;
}

// Null and the empty string both count as not given.
bool given(const char *text) { return text != nullptr && text[0] != '\0'; }

// A transfer failure: the lower layer printed its line for exchanges and
// server refusals; the rest get theirs here.
int transfer_failed(report &r, const tg_transfer_session &s, tg_transfer_status st)
{
    // Exchange, no-answer, bad-answer, RPC and size failures use failed because the lower layer
    // printed their line; RPC errors also copy the server's code and message so finish can put
    // them in the JSON error. Unlisted statuses use their status name as both reason and message.
    switch (st) {
    case TG_TRANSFER_EXCHANGE_FAILED: return failed(r, "exchange-failed");
    case TG_TRANSFER_NO_ANSWER: return failed(r, "no-answer");
    case TG_TRANSFER_BAD_ANSWER: return failed(r, "bad-answer");
    case TG_TRANSFER_RPC_ERROR:
        r.rpc_code = s.rpc_code;
        tg_text_copy(r.rpc_message, sizeof r.rpc_message, s.rpc_message);
        return failed(r, "rpc-error");
    case TG_TRANSFER_SIZE_MISMATCH: return failed(r, "size-mismatch");
    case TG_TRANSFER_FILE_UNREADABLE:
        if (s.answered != 0)
            return failed(r, "file-unreadable"); // the changed file's line is out
        return fail(r, "file-unreadable", "file-unreadable");
    case TG_TRANSFER_OUT_FAILED: return fail(r, "out-failed", "out-file-write-failed");
    case TG_TRANSFER_INTERRUPTED: return fail(r, "interrupted", "user-break");
    default: return fail(r, tg_transfer_status_name(st), "%s", tg_transfer_status_name(st));
    }
}

// ---- progress -----------------------------------------------------------------------

struct progress_line {
    // Printed before each progress figure; show_progress sets it from the report's label.
    const char *label;
    // Start of the transfer, used for the average rate.
    uint64_t started_ms;
    // Time of the last redraw, for the 100 ms throttle.
    uint64_t last_ms;
    // Set after the first draw, so the guard knows a line needs ending.
    int shown;
};

// Binary units with one decimal: 1536 gives "1.5 KiB", 1048576 gives "1.0 MiB"; below 1024 the
// exact count is shown.
void human_size(uint64_t bytes, char *out, size_t capacity)
{
    if (bytes < 1024)
        std::snprintf(out, capacity, "%llu B", static_cast<unsigned long long>(bytes));
    else if (bytes < 1048576)
        std::snprintf(out, capacity, "%.1f KiB", static_cast<double>(bytes) / 1024.0);
    else
        std::snprintf(out, capacity, "%.1f MiB", static_cast<double>(bytes) / 1048576.0);
}

// Redraws one line on standard error: at most 10 times a second, and at the end.
void show_progress(void *user, uint64_t done, uint64_t total)
{
    // `user` is the progress_line handed to the transfer beside this callback.
    progress_line *p = static_cast<progress_line *>(user);
    const uint64_t now = tg_platform_monotonic_ms();
    // The first call and the final one (done reaching total) always draw; between them a redraw is
    // skipped if less than 100 ms has passed.
    if (done < total && p->shown && now - p->last_ms < 100)
        return;
    p->last_ms = now;
    p->shown = 1;
    char a[32], b[32], rate[32];
    human_size(done, a, sizeof a);
    human_size(total, b, sizeof b);
    const uint64_t ms = now - p->started_ms;
    // Average rate over the whole elapsed time: 2 MiB done after 4000 ms gives 524288 B/s, shown
    // as "512.0 KiB/s"; at 0 ms the rate is 0.
    human_size(ms > 0 ? done * 1000 / ms : 0, rate, sizeof rate);
    // A total of 0 shows as 100 percent rather than dividing by zero.
    const unsigned percent = total > 0 ? static_cast<unsigned>(done * 100 / total) : 100;
    // The carriage return redraws over the same line, and ESC[K erases what is left of a longer
    // previous text.
    std::fprintf(stderr, "\r%s: %s of %s (%u%%) %s/s\x1b[K", p->label, a, b, percent, rate);
    std::fflush(stderr);
}

// Progress is drawn only for text output and only when standard error is a terminal; otherwise
// callback() is null and the transfer gets no progress function. The destructor ends a drawn line
// with a newline on every way out, so later messages start on a fresh line.
struct progress_guard {
    progress_line line{};
    bool on;
    progress_guard(const report &r) : on(!r.json && tg_platform_term_error_is_terminal())
    {
        line.label = r.label;
        line.started_ms = tg_platform_monotonic_ms();
    }
    ~progress_guard()
    {
        if (on && line.shown)
            std::fputc('\n', stderr);
    }
    tg_transfer_progress callback() const { return on ? show_progress : nullptr; }
};

// ---- contexts -----------------------------------------------------------------------

struct api_id_text {
    char text[TG_MTPROTO_API_ID_SIZE];
};

// The API hash is loaded beside the id but not kept: its guard wipes it on return. Returns 0, or 2
// with the reason set.
int load_api_id(report &r, const char *api_file, api_id_text *id)
{
    char hash[TG_MTPROTO_API_HASH_SIZE];
    tg_wipe_guard hash_guard(hash, sizeof hash);
    if (tg_mtproto_load_api_file(api_file, id->text, hash, r.diag, r.label) != 0)
        return failed(r, "api-file-load-failed");
    return 0;
}

// A context closed and wiped (the key with it) on every way out. Static:
// the home and the other data centre's context live beside each other.
tg_mtproto_auth_context g_home, g_other;
// The key exchange with another data centre's work area (wiped after use).
tg_mtproto_kx_work g_other_kx;
// The other data centre's engine work area: its results stay valid beside
// the home connection's (the home one runs in the process-wide area).
tg_mtproto_engine_work g_other_work;

// Resets the context on construction, then closes and resets it again on destruction, so it is
// closed on every return path. Copying is deleted so the close runs once.
struct context_closer {
    tg_mtproto_auth_context &c;
    explicit context_closer(tg_mtproto_auth_context &ctx) : c(ctx)
    {
        tg_mtproto_auth_context_reset(&c);
    }
    ~context_closer()
    {
        tg_mtproto_close_auth_context(&c);
        tg_mtproto_auth_context_reset(&c);
    }
    context_closer(const context_closer &) = delete;
    context_closer &operator=(const context_closer &) = delete;
};

// The common start: api id, target, peer row, the home context.
int open_home(report &r, const char *host, const char *port, const char *api_file,
              const char *auth_file, const char *dc_text, const char *peer_cache_path,
              const char *index_text, tg_mtproto_query_target *t, tg_mtproto_peer_ref *peer)
{
    // The api id text is needed by the target parse below.
    api_id_text id{};
    if (load_api_id(r, api_file, &id) != 0)
        return 2;
    if (tg_mtproto_query_target_parse(host, port, id.text, auth_file, dc_text, t) != 0)
        return fail(r, "invalid-arguments", "invalid-arguments");
    // A target can parse yet carry data centre 0; that case is reported with the accepted forms.
    if (t->dc == 0)
        return fail(r, "invalid-arguments", "dc-invalid %s (a data centre is 1 to 5, or test:N)",
                    dc_text);
    if (tg_mtproto_load_peer_cache_peer(peer_cache_path, index_text, peer, r.diag, r.label) !=
        TG_MTPROTO_PEER_CACHE_OK)
        return failed(r, "peer-cache-load-failed");
    // Connects g_home; callers construct its context_closer before calling here, so an early
    // return still closes it.
    if (tg_mtproto_ensure_target_context(t, &g_home, r.diag, r.label) != 0)
        return failed(r, "connect-failed");
    return 0;
}

// A failed save is only printed: it never changes the command's status, so a transfer that worked
// still succeeds.
void save_session(report &r, const tg_mtproto_auth_context &ctx, const char *path)
{
    const tg_mtproto_session_status st =
        tg_mtproto_session_save_authorization(path, &ctx.session, ctx.auth_key, 1);
    if (st != TG_SESSION_OK)
        tg_reportf(r.diag, r.label, "auth-file-save-failed (%s)",
                   tg_mtproto_session_status_name(st));
}

// A context with data centre `dc` for the file: the key kept beside the
// authorization file, else a new key (saved at once, owner-only, atomically)
// that then gets the account's authorization. *fresh tells whether the
// authorization was carried over in this run.
// A transfer session over `ctx` reporting like `r`.
tg_transfer_session session_of(const report &r, tg_mtproto_auth_context *ctx, uint32_t api_id)
{
    // Value-initialised, so `answered` starts at 0 and rpc_message is empty.
    tg_transfer_session s{};
    s.ctx = ctx;
    s.api_id = api_id;
    s.diag = r.diag;
    s.label = r.label;
    return s;
}

// Saves the session's context to `path` on the way out, once the server has
// answered on it and it is still connected.
struct session_saver {
    // Declared after the context's closer, so it is destroyed first and the save happens before
    // the context is closed. Nothing is saved unless the server answered and the connection is
    // still up.
    report &r;
    tg_transfer_session &s;
    const char *path;
    ~session_saver()
    {
        if (s.answered != 0 && s.ctx->connected)
            save_session(r, *s.ctx, path);
    }
};

// Returns 0 with g_other connected, or 2 with the reason set. *fresh becomes 1 only when a new key
// was made and the account's authorization was carried to it in this call.
int open_other(report &r, const tg_mtproto_query_target &t, tg_transfer_session *home,
               uint32_t dc, const char *key_path, tg_transfer_session *other, int *fresh)
{
    *fresh = 0;
    uint32_t home_dc = t.dc;
    // When the home endpoint is not a production one, the other data centre's address must be
    // configured; it cannot be looked up.
    const bool own_server = !tg_mtproto_dc_endpoint_is_production(static_cast<int>(home_dc),
                                                                  t.host, t.port);
    if (own_server && !tg_mtproto_dc_endpoint_configured(static_cast<int>(dc)))
        return fail(r, "dc-migration-needs-address",
                    "dc-migration-needs-address; the file lives on DC %lu: give its address "
                    "with --mtproto-dc %lu <host> <port>",
                    static_cast<unsigned long>(dc), static_cast<unsigned long>(dc));
    const char *host = nullptr, *port = nullptr;
    if (tg_mtproto_dc_endpoint(static_cast<int>(dc), &host, &port) != 0)
        return fail(r, "dc-invalid", "dc-invalid %lu", static_cast<unsigned long>(dc));
    std::fprintf(r.diag, "%s: the file lives on DC %lu\n", r.label,
                 static_cast<unsigned long>(dc));
    tg_mtproto_session kept{};
    uint8_t key[256];
    tg_wipe_guard key_guard(key);
    // A kept key is used only if its file exists, loads, and belongs to the same data centre; in
    // any other case a new key is made.
    if (tg_file_exists(key_path) &&
        tg_mtproto_session_load_authorization(key_path, &kept, key) == TG_SESSION_OK &&
        kept.dc_id == dc) {
        if (tg_mtproto_load_auth_context(host, port, key_path, &g_other, r.diag, r.label) != 0)
            return failed(r, "connect-failed");
    } else {
        char dc_text[16];
        std::snprintf(dc_text, sizeof dc_text, "%lu", static_cast<unsigned long>(dc));
        // The data centre number is passed as text, e.g. 4 becomes "4"; the exchange uses its own
        // work area, g_other_kx.
        if (tg_mtproto_auth_key_exchange(host, port, dc_text, r.diag, r.label, &g_other,
                                         &g_other_kx) != 0)
            return failed(r, "key-exchange-failed");
        // The new key is saved before the authorization is carried, so the key file exists even if
        // the carry below fails.
        save_session(r, g_other, key_path);
        // On failure the report uses whichever session received the server's error message, the
        // other one first.
        const tg_transfer_status st = tg_transfer_carry_authorization(home, other, dc);
        if (st != TG_TRANSFER_OK)
            return transfer_failed(r, other->rpc_message[0] != '\0' ? *other : *home, st);
        *fresh = 1;
    }
    return 0;
}

// Accepts 1 to 2147483647 written in at most 10 characters: "0", "" and "2147483648" are refused.
int parse_message_id(const char *text, uint32_t *id)
{
    uint32_t v = 0;
    if (!given(text) || std::strlen(text) > 10 || !tg_parse_u32(text, &v) || v == 0 ||
        v > 0x7FFFFFFFu)
        return -1;
    *id = v;
    return 0;
}

int send_file(report &r, const char *host, const char *port, const char *api_file,
              const char *auth_file, const char *dc_text, const char *peer_cache_path,
              const char *index_text, const char *path, const char *caption)
{
    // The file is checked before anything else happens.
    uint64_t size = 0;
    // The file is checked before any connection is made; its size is reused in the report.
    const tg_transfer_status checked = tg_transfer_check_file(path, &size);
    if (checked == TG_TRANSFER_FILE_TOO_LARGE)
        return fail(r, "file-too-large", "file-too-large (%llu bytes, at most %llu)",
                    static_cast<unsigned long long>(size),
                    static_cast<unsigned long long>(TG_TRANSFER_FILE_MAX));
    if (checked == TG_TRANSFER_FILE_EMPTY)
        return fail(r, "file-empty", "file-empty");
    if (checked != TG_TRANSFER_OK)
        return fail(r, "file-unreadable", "file-unreadable");
    // The caption limit counts bytes, not characters.
    if (caption != nullptr && std::strlen(caption) > TG_TRANSFER_CAPTION_MAX)
        return fail(r, "caption-too-long", "caption-too-long");
    tg_mtproto_query_target t;
    tg_mtproto_peer_ref peer{};
    // The closer comes before open_home so every early return below still closes g_home.
    context_closer home_guard(g_home);
    if (open_home(r, host, port, api_file, auth_file, dc_text, peer_cache_path, index_text, &t,
                  &peer) != 0)
        return 2;
    tg_transfer_session s = session_of(r, &g_home, t.api_id);
    progress_guard progress(r);
    uint32_t message_id = 0;
    const tg_transfer_status st = tg_transfer_send_file(
        &s, &peer, path, caption, progress.callback(), &progress.line, &message_id);
    // The session is saved even when the transfer failed, as long as the server answered on it.
    if (s.answered != 0)
        save_session(r, g_home, auth_file);
    if (st != TG_TRANSFER_OK)
        return transfer_failed(r, s, st);
    const char *name = tg_transfer_base_name(path);
    // Photo or document is decided from the file name alone.
    const bool photo = tg_transfer_is_photo_name(name) != 0;
    const char *mime = tg_transfer_mime_type(name);
    if (!r.json) {
        char shown[256];
        (void)tg_text_filter_utf8(name, std::strlen(name), shown, sizeof shown, nullptr);
        tg_reportf(r.out, r.label, "sent %s %s (%llu bytes) message_id %lu",
                   photo ? "photo" : "document", shown, static_cast<unsigned long long>(size),
                   static_cast<unsigned long>(message_id));
        return 0;
    }
    tg_json_line line;
    tg_json_line_begin(&line, g_line, sizeof g_line, r.command, "sent");
    // A message id of 0 is written as JSON null.
    if (message_id != 0)
        tg_json_line_u32(&line, "message_id", message_id);
    else
        tg_json_line_null(&line, "message_id");
    tg_json_line_string(&line, "media", photo ? "photo" : "document");
    tg_json_line_string(&line, "name", name);
    if (!photo)
        tg_json_line_string(&line, "mime_type", mime);
    // The 64-bit size is passed as high and low halves: 5000000000 bytes gives high 1 and low
    // 705032704.
    tg_json_line_u64(&line, "size", static_cast<uint32_t>(size >> 32),
                     static_cast<uint32_t>(size));
    // The end call's result is the status; finish turns any nonzero result into 2.
    return tg_json_line_end(&line, r.out);
}

// Downloads the file `media` names on the home session, following a
// FILE_MIGRATE to the data centre that keeps it. 0 or 2 (reported).
int fetch_file(report &r, const tg_mtproto_query_target &t, tg_transfer_session *home,
               const tg_transfer_media &media, const char *out_path,
               tg_transfer_progress progress, void *user)
{
    // The first attempt always runs on the home session.
    tg_transfer_status st = tg_transfer_download(home, &media, out_path, progress, user);
    if (st == TG_TRANSFER_OUT_EXISTS)
        return fail(r, "out-exists", "out-exists");
    // Only a migration goes on to another data centre; any other status ends here.
    if (st != TG_TRANSFER_MIGRATE)
        return st == TG_TRANSFER_OK ? 0 : transfer_failed(r, *home, st);
    char key_path[1100];
    // The other data centre's key file sits beside the authorization file, e.g. "me.auth" and DC 4
    // give "me.auth.dc4"; a path that does not fit is refused.
    const int n = std::snprintf(key_path, sizeof key_path, "%s.dc%lu", t.auth_file,
                                static_cast<unsigned long>(home->migrate_dc));
    if (n < 0 || static_cast<size_t>(n) >= sizeof key_path)
        return fail(r, "invalid-arguments", "invalid-arguments");
    // Points the other context at its own engine work area before it is opened.
    g_other.work = &g_other_work;
    context_closer other_guard(g_other);
    tg_transfer_session other = session_of(r, &g_other, t.api_id);
    session_saver save_other{r, other, key_path};
    int fresh = 0;
    if (open_other(r, t, home, home->migrate_dc, key_path, &other, &fresh) != 0)
        return 2;
    st = tg_transfer_download(&other, &media, out_path, progress, user);
    // A kept key whose authorization the data centre no longer knows gets
    // it once more.
    if (st == TG_TRANSFER_RPC_ERROR && !fresh && other.rpc_code == 401) {
        const tg_transfer_status carried =
            tg_transfer_carry_authorization(home, &other, home->migrate_dc);
        if (carried != TG_TRANSFER_OK)
            return transfer_failed(r, other.rpc_message[0] != '\0' ? other : *home, carried);
        st = tg_transfer_download(&other, &media, out_path, progress, user);
    }
    // A second migration is not followed: only one hop is made.
    if (st == TG_TRANSFER_MIGRATE)
        return fail(r, "file-migrate", "file-migrate-again DC %lu",
                    static_cast<unsigned long>(other.migrate_dc));
    if (st == TG_TRANSFER_OUT_EXISTS)
        return fail(r, "out-exists", "out-exists");
    return st == TG_TRANSFER_OK ? 0 : transfer_failed(r, other, st);
}

// The message's file: 0 with `media` filled, or 2 (reported).
int look_up(report &r, tg_transfer_session *home, const tg_mtproto_peer_ref &peer,
            uint32_t message_id, tg_transfer_media *media)
{
    // No-message and no-media get their own reasons, which tg_chat_save_file turns into its own
    // replies.
    const tg_transfer_status st = tg_transfer_find_media(home, &peer, message_id, media);
    if (st == TG_TRANSFER_NO_MESSAGE)
        return fail(r, "no-message", "no-message %lu", static_cast<unsigned long>(message_id));
    if (st == TG_TRANSFER_NO_MEDIA)
        return fail(r, "no-media", "no-media (message %lu has no file or photo)",
                    static_cast<unsigned long>(message_id));
    return st == TG_TRANSFER_OK ? 0 : transfer_failed(r, *home, st);
}

int download_file(report &r, const char *host, const char *port, const char *api_file,
                  const char *auth_file, const char *dc_text, const char *peer_cache_path,
                  const char *index_text, const char *message_id_text, const char *out_path)
{
    uint32_t message_id = 0;
    // The message id is checked before the out-path and before any connection.
    if (parse_message_id(message_id_text, &message_id) != 0)
        return fail(r, "invalid-arguments", "invalid-arguments");
    // An existing out-path is refused before anything is asked, and again
    // when the file gets its name (it is never replaced).
    if (tg_file_exists(out_path))
        return fail(r, "out-exists", "out-exists");
    tg_mtproto_query_target t;
    tg_mtproto_peer_ref peer{};
    context_closer home_guard(g_home);
    if (open_home(r, host, port, api_file, auth_file, dc_text, peer_cache_path, index_text, &t,
                  &peer) != 0)
        return 2;
    tg_transfer_session home = session_of(r, &g_home, t.api_id);
    // Saves the home session on every way out once the server has answered, even after a later
    // failure.
    session_saver save_home{r, home, auth_file};

    // Static, so the media record outlives each call rather than living on the stack.
    static tg_transfer_media media;
    if (look_up(r, &home, peer, message_id, &media) != 0)
        return 2;
    progress_guard progress(r);
    // Follows a FILE_MIGRATE if the home data centre does not keep the file.
    if (fetch_file(r, t, &home, media, out_path, progress.callback(), &progress.line) != 0)
        return 2;
    const bool photo = media.kind == TG_TRANSFER_MEDIA_PHOTO;
    if (!r.json) {
        char shown[1100];
        (void)tg_text_filter_utf8(out_path, std::strlen(out_path), shown, sizeof shown, nullptr);
        tg_reportf(r.out, r.label, "saved %s %s (%llu bytes)", photo ? "photo" : "document",
                   shown, static_cast<unsigned long long>(media.size));
        return 0;
    }
    tg_json_line line;
    tg_json_line_begin(&line, g_line, sizeof g_line, r.command, "saved");
    tg_json_line_u32(&line, "message_id", message_id);
    tg_json_line_string(&line, "media", photo ? "photo" : "document");
    tg_json_line_string(&line, "path", out_path);
    if (photo) {
        tg_json_line_u32(&line, "width", media.width);
        tg_json_line_u32(&line, "height", media.height);
    } else {
        tg_json_line_string(&line, "name", media.file_name);
        tg_json_line_string(&line, "mime_type", media.mime_type);
    }
    // Same high and low split as in send_file.
    tg_json_line_u64(&line, "size", static_cast<uint32_t>(media.size >> 32),
                     static_cast<uint32_t>(media.size));
    // The data centre the media record names, which can differ from the home one.
    tg_json_line_u32(&line, "dc", media.dc_id);
    return tg_json_line_end(&line, r.out);
}

// ---- the chat's commands ------------------------------------------------------------

// The first word of `args` (or a "quoted" text) into `word`; *rest points
// after it and its spaces. false when the word is empty or does not fit.
bool split_word(const char *args, char *word, size_t capacity, const char **rest)
{
    // `  "my file.txt" hello` gives "my file.txt" with rest "hello"; `a.txt  cap` gives "a.txt"
    // with rest "cap". A missing closing quote, `""`, or a word of capacity bytes or more returns
    // false.
    while (*args == ' ')
        ++args;
    const char *end;
    const char *start = args;
    if (*args == '"') {
        start = args + 1;
        end = std::strchr(start, '"');
        if (end == nullptr)
            return false;
        args = end + 1;
    } else {
        end = start;
        while (*end != '\0' && *end != ' ')
            ++end;
        args = end;
    }
    const size_t n = static_cast<size_t>(end - start);
    if (n == 0 || n >= capacity)
        return false;
    std::memcpy(word, start, n);
    word[n] = '\0';
    while (*args == ' ')
        ++args;
    *rest = args;
    return true;
}

// A name that is safe as the last component of a path: no separators, no
// controls, not "." or ".."; "file" when nothing is left.
void safe_name(const char *name, char *out, size_t capacity)
{
    // Slashes, backslashes and control characters become '_', and the name is cut to capacity - 1
    // bytes: "a/b" gives "a_b", "../x" gives ".._x", and ".." or "" gives "file".
    size_t n = 0;
    for (const char *p = name; *p != '\0' && n + 1 < capacity; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        out[n++] = c == '/' || c == '\\' || c < 0x20 || c == 0x7F ? '_' : static_cast<char>(c);
    }
    out[n] = '\0';
    if (n == 0 || std::strcmp(out, ".") == 0 || std::strcmp(out, "..") == 0)
        tg_text_copy(out, capacity, "file");
}

} // namespace

int tg_chat_default_save_path(const char *name, char *out, size_t capacity)
{
    // On any failure out is left empty, so callers can test out[0].
    if (out == nullptr || capacity == 0)
        return -1;
    out[0] = '\0';
    char dir[1024], base[256];
    if (name == nullptr || tg_platform_download_dir(dir, sizeof dir) != 0)
        return -1;
    (void)tg_platform_make_dir(dir);
    // Only the sanitized last component is joined to the download directory.
    safe_name(name, base, sizeof base);
    // "name (1).ext", "name (2).ext" ... while the name is taken.
    const char *dot = std::strrchr(base, '.');
    // The stem ends at the last dot unless that dot starts the name: "a.tar.gz" tries "a.tar
    // (1).gz", and ".bashrc" tries ".bashrc (1)".
    const size_t stem = dot != nullptr && dot != base ? static_cast<size_t>(dot - base)
                                                       : std::strlen(base);
    // Tries the plain name, then suffixes 1 to 999; if all 1000 names are taken it fails.
    for (unsigned k = 0; k < 1000; ++k) {
        int n;
        if (k == 0)
            n = std::snprintf(out, capacity, "%s/%s", dir, base);
        else
            n = std::snprintf(out, capacity, "%s/%.*s (%u)%s", dir, static_cast<int>(stem), base,
                              k, base + stem);
        // A truncated path is refused rather than used.
        if (n < 0 || static_cast<size_t>(n) >= capacity) {
            out[0] = '\0';
            return -1;
        }
        if (!tg_file_exists(out))
            return 0;
    }
    out[0] = '\0';
    return -1;
}

int tg_chat_send_file(const tg_mtproto_query_target *target, tg_mtproto_auth_context *ctx,
                      const char *peer_cache_path, const char *index_text, const char *args,
                      tg_transfer_progress progress, void *user, char *result, size_t capacity,
                      FILE *quiet)
{
    // Result is emptied first whenever it can be, so even argument failures leave a defined text.
    if (result != nullptr && capacity > 0)
        result[0] = '\0';
    if (target == nullptr || ctx == nullptr || args == nullptr || result == nullptr ||
        capacity == 0 || quiet == nullptr)
        return 2;
    // The path is the first word; the caption is the rest of the line and may be empty.
    char path[1024];
    const char *caption = "";
    if (!split_word(args, path, sizeof path, &caption)) {
        tg_text_copy(result, capacity, "Use /send PATH [caption].");
        return 2;
    }
    uint64_t size = 0;
    const tg_transfer_status checked = tg_transfer_check_file(path, &size);
    if (checked != TG_TRANSFER_OK) {
        // Checked before any connection, as in send_file.
        std::snprintf(result, capacity, "Not sent: %s.",
                      checked == TG_TRANSFER_FILE_TOO_LARGE ? "the file is over 2000 MB"
                      : checked == TG_TRANSFER_FILE_EMPTY   ? "the file is empty"
                                                            : "the file cannot be read");
        return 2;
    }
    // Diagnostics go to `quiet`, never JSON; the reply the user sees is only the text in `result`.
    report r = make_report(quiet, TG_FILES_LABEL_SEND, kCmdSend, 0);
    tg_mtproto_peer_ref peer{};
    // Uses the caller's context, which this function never closes; it is only connected if needed.
    if (tg_mtproto_load_peer_cache_peer(peer_cache_path, index_text, &peer, quiet, r.label) !=
            TG_MTPROTO_PEER_CACHE_OK ||
        tg_mtproto_ensure_target_context(target, ctx, quiet, r.label) != 0) {
        tg_text_copy(result, capacity, "Could not send the file now.");
        return 2;
    }
    tg_transfer_session s{};
    s.ctx = ctx;
    s.api_id = target->api_id;
    s.diag = quiet;
    s.label = r.label;
    uint32_t id = 0;
    const tg_transfer_status st =
        tg_transfer_send_file(&s, &peer, path, caption, progress, user, &id);
    // Saved once the server has answered, whether or not the send succeeded.
    if (s.answered != 0 && ctx->connected)
        save_session(r, *ctx, target->auth_file);
    char shown[256];
    const char *name = tg_transfer_base_name(path);
    (void)tg_text_filter_utf8(name, std::strlen(name), shown, sizeof shown, nullptr);
    if (st != TG_TRANSFER_OK) {
        // An RPC error shows the server's own message; other failures show the status name.
        std::snprintf(result, capacity, "%s not sent (%s).", shown,
                      st == TG_TRANSFER_RPC_ERROR ? s.rpc_message : tg_transfer_status_name(st));
        return 2;
    }
    std::snprintf(result, capacity, "Sent %s.", shown);
    return 0;
}

// Replies are written into `result`; the return is 0 when saved, 2 otherwise.
int tg_chat_save_file(const tg_mtproto_query_target *target, tg_mtproto_auth_context *ctx,
                      const char *peer_cache_path, const char *index_text, const char *args,
                      tg_transfer_progress progress, void *user, char *result, size_t capacity,
                      FILE *quiet)
{
    if (result != nullptr && capacity > 0)
        result[0] = '\0';
    if (target == nullptr || ctx == nullptr || args == nullptr || result == nullptr ||
        capacity == 0 || quiet == nullptr)
        return 2;
    // Sixteen bytes are enough for any message id parse_message_id accepts.
    char number[16];
    const char *rest = "";
    uint32_t message_id = 0;
    if (!split_word(args, number, sizeof number, &rest) ||
        parse_message_id(number, &message_id) != 0) {
        tg_text_copy(result, capacity, "Use /save N [PATH] (N as in [File ... #N]).");
        return 2;
    }
    char out_path[1024] = "";
    if (rest[0] != '\0') {
        const char *tail = "";
        // Only the first word after the number is the path; anything after it is ignored.
        if (!split_word(rest, out_path, sizeof out_path, &tail)) {
            tg_text_copy(result, capacity, "Use /save N [PATH].");
            return 2;
        }
        if (tg_file_exists(out_path)) {
            tg_text_copy(result, capacity, "Not saved: that file exists already.");
            return 2;
        }
    }
    report r = make_report(quiet, TG_FILES_LABEL_DOWNLOAD, kCmdDownload, 0);
    tg_mtproto_peer_ref peer{};
    if (tg_mtproto_load_peer_cache_peer(peer_cache_path, index_text, &peer, quiet, r.label) !=
            TG_MTPROTO_PEER_CACHE_OK ||
        tg_mtproto_ensure_target_context(target, ctx, quiet, r.label) != 0) {
        tg_text_copy(result, capacity, "Could not save the file now.");
        return 2;
    }
    tg_transfer_session home{};
    home.ctx = ctx;
    home.api_id = target->api_id;
    home.diag = quiet;
    home.label = r.label;
    static tg_transfer_media media;
    int rc = look_up(r, &home, peer, message_id, &media);
    // Without a path the name comes from the media: message 42 holding a photo gives
    // "photo_42.jpg", a document without a name gives "file_42.bin", otherwise the document's own
    // name; a free path in the download directory is then chosen.
    if (rc == 0 && out_path[0] == '\0') {
        char name[300];
        if (media.kind == TG_TRANSFER_MEDIA_PHOTO || media.file_name[0] == '\0')
            std::snprintf(name, sizeof name, "%s_%lu.%s",
                          media.kind == TG_TRANSFER_MEDIA_PHOTO ? "photo" : "file",
                          static_cast<unsigned long>(message_id),
                          media.kind == TG_TRANSFER_MEDIA_PHOTO ? "jpg" : "bin");
        else
            tg_text_copy(name, sizeof name, media.file_name);
        if (tg_chat_default_save_path(name, out_path, sizeof out_path) != 0)
            rc = fail(r, "out-failed", "out-path-unavailable");
    }
    // A migration is handled inside fetch_file, whose own saver keeps the other data centre's key
    // file.
    if (rc == 0)
        rc = fetch_file(r, *target, &home, media, out_path, progress, user);
    // The caller's home context is saved here, after the transfer, on success or failure.
    if (home.answered != 0 && ctx->connected)
        save_session(r, *ctx, target->auth_file);
    char shown[1100];
    (void)tg_text_filter_utf8(out_path, std::strlen(out_path), shown, sizeof shown, nullptr);
    if (rc != 0) {
        // The recorded reason picks the reply; an RPC error shows the server's message instead of
        // "rpc-error".
        const char *why = r.reason != nullptr ? r.reason : "failed";
        if (std::strcmp(why, "no-media") == 0)
            std::snprintf(result, capacity, "Message %lu has no file or photo.",
                          static_cast<unsigned long>(message_id));
        else if (std::strcmp(why, "no-message") == 0)
            std::snprintf(result, capacity, "No message %lu in this chat.",
                          static_cast<unsigned long>(message_id));
        else
            std::snprintf(result, capacity, "Not saved (%s).",
                          std::strcmp(why, "rpc-error") == 0 ? r.rpc_message : why);
        return 2;
    }
    std::snprintf(result, capacity, "Saved to %s.", shown);
    return 0;
}

int tg_mtproto_auth_send_file_peer_file(const char *host, const char *port,
                                        const char *api_file, const char *auth_file,
                                        const char *dc_text, const char *peer_cache_path,
                                        const char *index_text, const char *path,
                                        const char *caption, FILE *out, int json)
{
    // Without an output stream nothing can be reported, so 2 is returned at once.
    if (out == nullptr)
        return 2;
    report r = make_report(out, TG_FILES_LABEL_SEND, kCmdSend, json);
    // The data centre text and caption are not required here; the message id is checked later.
    if (!given(host) || !given(port) || !given(api_file) || !given(auth_file) ||
        !given(peer_cache_path) || !given(index_text) || !given(path))
        return finish(r, fail(r, "invalid-arguments", "invalid-arguments"));
    // Installed only after the arguments have passed, before any connection is opened.
    tg_platform_break_install();
    return finish(r, send_file(r, host, port, api_file, auth_file, dc_text, peer_cache_path,
                               index_text, path, caption));
}

int tg_mtproto_auth_download_peer_file(const char *host, const char *port,
                                       const char *api_file, const char *auth_file,
                                       const char *dc_text, const char *peer_cache_path,
                                       const char *index_text, const char *message_id_text,
                                       const char *out_path, FILE *out, int json)
{
    if (out == nullptr)
        return 2;
    report r = make_report(out, TG_FILES_LABEL_DOWNLOAD, kCmdDownload, json);
    // The message id text is checked inside download_file, by parse_message_id.
    if (!given(host) || !given(port) || !given(api_file) || !given(auth_file) ||
        !given(peer_cache_path) || !given(index_text) || !given(out_path))
        return finish(r, fail(r, "invalid-arguments", "invalid-arguments"));
    tg_platform_break_install();
    return finish(r, download_file(r, host, port, api_file, auth_file, dc_text,
                                   peer_cache_path, index_text, message_id_text, out_path));
}

namespace {

// One cached label per peer and message; empty text records a message known to hold no file.
struct media_label {
    tg_mtproto_peer_ref peer;
    uint32_t message_id;
    char text[96];
};
// A ring of 64 slots, g_labels_next pointing at the one to overwrite next, so the oldest entry
// goes first. Unused slots keep message id 0, which never matches since 0 is refused.
media_label g_labels[64];
uint32_t g_labels_next;

// Divides by 1024 like human_size but shows KB, MB and GB: 3221225472 bytes gives "3.0 GB".
void size_text(uint64_t bytes, char *out, size_t capacity)
{
    if (bytes < 1024)
        std::snprintf(out, capacity, "%llu B", static_cast<unsigned long long>(bytes));
    else if (bytes < 1048576)
        std::snprintf(out, capacity, "%.1f KB", static_cast<double>(bytes) / 1024.0);
    else if (bytes < 1073741824ull)
        std::snprintf(out, capacity, "%.1f MB", static_cast<double>(bytes) / 1048576.0);
    else
        std::snprintf(out, capacity, "%.1f GB", static_cast<double>(bytes) / 1073741824.0);
}

} // namespace

// Returns 0 with a label in out, or -1 with out empty or holding a cached empty label.
int tg_chat_media_label(const tg_mtproto_query_target *target, tg_mtproto_auth_context *ctx,
                        const char *peer_cache_path, const char *index_text, uint32_t message_id,
                        char *out, size_t capacity, FILE *quiet)
{
    if (out == nullptr || capacity == 0)
        return -1;
    out[0] = '\0';
    if (target == nullptr || ctx == nullptr || quiet == nullptr || message_id == 0)
        return -1;
    tg_mtproto_peer_ref peer{};
    if (tg_mtproto_load_peer_cache_peer(peer_cache_path, index_text, &peer, quiet,
                                        TG_FILES_LABEL_DOWNLOAD) != TG_MTPROTO_PEER_CACHE_OK)
        return -1;
    // The cache is checked before any connection, matching message id and the peer's type and id
    // halves.
    for (const media_label &l : g_labels) {
        if (l.message_id == message_id && l.peer.type == peer.type &&
            l.peer.id_high == peer.id_high && l.peer.id_low == peer.id_low) {
            tg_text_copy(out, capacity, l.text);
            return l.text[0] != '\0' ? 0 : -1; // "": known to hold no file
        }
    }
    if (tg_mtproto_ensure_target_context(target, ctx, quiet, TG_FILES_LABEL_DOWNLOAD) != 0)
        return -1;
    tg_transfer_session s{};
    s.ctx = ctx;
    s.api_id = target->api_id;
    s.diag = quiet;
    s.label = TG_FILES_LABEL_DOWNLOAD;
    static tg_transfer_media media;
    const tg_transfer_status st = tg_transfer_find_media(&s, &peer, message_id, &media);
    // Only answers from the server are cached, including no-media, no-message and bad answers;
    // connection failures are not, so that message is asked again on a later call.
    const bool answered = st == TG_TRANSFER_OK || st == TG_TRANSFER_NO_MEDIA ||
                          st == TG_TRANSFER_NO_MESSAGE || st == TG_TRANSFER_BAD_ANSWER;
    if (!answered)
        return -1; // asked again next time
    // The slot is taken before the status is checked, so a non-OK answer is cached as an empty
    // label.
    media_label &l = g_labels[g_labels_next];
    g_labels_next = (g_labels_next + 1) % (sizeof g_labels / sizeof g_labels[0]);
    l.peer = peer;
    l.message_id = message_id;
    l.text[0] = '\0';
    if (st != TG_TRANSFER_OK)
        return -1;
    if (media.kind == TG_TRANSFER_MEDIA_PHOTO) {
        std::snprintf(l.text, sizeof l.text, "Photo %lux%lu", static_cast<unsigned long>(media.width),
                      static_cast<unsigned long>(media.height));
    } else {
        // The file name is filtered and cut to 64 bytes so the label fits its 96-byte slot.
        char name[64], size[24];
        (void)tg_text_filter_utf8(media.file_name, std::strlen(media.file_name), name,
                                  sizeof name, nullptr);
        size_text(media.size, size, sizeof size);
        std::snprintf(l.text, sizeof l.text, "File %s %s", name[0] != '\0' ? name : "file", size);
    }
    tg_text_copy(out, capacity, l.text);
    return 0;
}
