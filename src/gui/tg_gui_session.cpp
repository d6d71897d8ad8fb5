// The window's kept session: its work areas and the query helpers its paths
// share, the debug log, opening, the tick, the chat list's edits and closing.
#include "tg_gui_session.h"
#include "tg_gui_session_internal.h"

#include "tg_bytes.h"
#include "tg_deadline.h"
#include "tg_file.h"
#include "tg_gui_notify.h"
#include "tg_gui_picture.h"
#include "tg_mtproto_builders.h"
#include "tg_mtproto_avatar_store.h"
#include "tg_mtproto_dc_endpoint.h"
#include "tg_mtproto_display.h"
#include "tg_mtproto_login.h"
#include "tg_mtproto_login_files.h"
#include "tg_mtproto_message_photos.h"
#include "tg_mtproto_parse.h"
#include "tg_mtproto_parse_peers.h"
#include "tg_mtproto_query.h"
#include "tg_mtproto_session.h"
#include "tg_mtproto_wipe.h"
#include "tg_net.h"
#include "tg_platform.h"
#include "tg_session_life.h"
#include "tg_text.h"

#include <cstring>

tg_gui_session tg_gui_session_state;
// Log lines reach the debug file only after tg_gui_log_enable sets this; platform debug output
// gets them regardless.
int tg_gui_log_on = 0;
tg_mtproto_peer_cache tg_gui_search_results;
uint32_t tg_gui_search_openable_n = 0;
uint32_t tg_gui_search_openable_idx[TG_MTPROTO_PEER_CACHE_CAPACITY];
uint32_t tg_gui_last_hist_total = 0;

namespace tg_gui_session_internal {

// Static work areas (the window runs one session on one thread).
tg_mtproto_message_text_list g_list;
tg_mtproto_message_photo_list g_photos; // the photos of the last history reply
tg_mtproto_peer_cache g_peers;    // users and chats of the last history reply
tg_mtproto_peer_cache g_cache;    // the peer cache file while it is edited
tg_mtproto_peer_cache g_fresh;    // the chats of a messages.getDialogs reply
// Chat list rows parsed from the peer cache by tg_gui_session_refresh_chats and handed to the chat
// list hook.
tg_chat_list_entry g_entries[TG_MTPROTO_PEER_CACHE_CAPACITY];
// One buffer reused for every query built in the session.
uint8_t g_query[TG_GUI_SEND_QUERY_SIZE];
char g_utf8[TG_GUI_SEND_UTF8_MAX + 1];
char g_log_path[TG_GUI_PATH_SIZE];
// The life of the kept connection: reconnect with backoff, keep-alive, the
// ended login.
tg_session_life g_life;

unconfirmed_send g_unconfirmed;

// Copies at most capacity-1 bytes and always terminates. A null source gives an empty string, and
// memmove tolerates overlap. For example, with capacity 4, "hello" becomes "hel".
void copy_text(char *to, size_t capacity, const char *from)
{
    if (to == nullptr || capacity == 0)
        return;
    size_t n = 0;
    if (from != nullptr)
        while (from[n] != '\0' && n + 1 < capacity)
            ++n;
    if (n > 0)
        std::memmove(to, from, n);
    to[n] = '\0';
}

bool given(const char *text) { return text != nullptr && *text != '\0'; }

// Diagnostics go to a temporary file so they stay off the caller's stream. If tmpfile fails they
// go to out, or to stderr when out is null, and temporary=0 marks that stream as not ours to
// close.
quiet quiet_open(FILE *out)
{
    FILE *t = std::tmpfile();
    if (t != nullptr)
        return quiet{t, 1};
    return quiet{out != nullptr ? out : stderr, 0};
}

// Only a temporary stream is closed. The record is reset, so a second close does nothing.
void quiet_close(quiet &q)
{
    if (q.temporary && q.stream != nullptr)
        std::fclose(q.stream);
    q.stream = nullptr;
    q.temporary = 0;
}

// The telling line of a temporary stream: the last line mentioning an error,
// else the last non-empty line (progress dots skipped); at most 191 bytes.
void capture_error(quiet &q, char *out, size_t capacity)
{
    out[0] = '\0';
    if (!q.temporary)
        return;
    static char text[8192];
    std::fflush(q.stream);
    const long size = std::ftell(q.stream);
    // Only the last 8191 bytes are read: a 10000-byte stream is read from offset 1809.
    long start = size > static_cast<long>(sizeof text - 1) ? size - static_cast<long>(sizeof text - 1) : 0;
    if (std::fseek(q.stream, start, SEEK_SET) != 0)
        return;
    const size_t n = std::fread(text, 1, sizeof text - 1, q.stream);
    text[n] = '\0';
    const char *best = nullptr, *last = nullptr;
    size_t best_len = 0, last_len = 0;
    // Each pass looks at one line. Leading dots are skipped, so a line of dots alone is ignored. A
    // later matching line replaces an earlier one, so the last match wins.
    for (char *line = text; *line != '\0';) {
        char *end = std::strchr(line, '\n');
        size_t len = end != nullptr ? static_cast<size_t>(end - line) : std::strlen(line);
        size_t k = 0;
        while (k < len && line[k] == '.')
            ++k;
        if (k < len) {
            last = line + k;
            last_len = len - k;
            char save = line[len];
            // The line is terminated for a moment so strstr searches only this line; the saved
            // byte is put back afterwards.
            line[len] = '\0';
            if (std::strstr(line, "error") != nullptr || std::strstr(line, "failed") != nullptr ||
                std::strstr(line, "invalid") != nullptr) {
                best = line + k;
                best_len = len - k;
            }
            line[len] = save;
        }
        if (end == nullptr)
            break;
        line = end + 1;
    }
    const char *pick = best != nullptr ? best : last;
    const size_t pick_len = best != nullptr ? best_len : last_len;
    if (pick == nullptr)
        return;
    // The length is bounded by both capacity-1 and 191. Control bytes become spaces so the message
    // stays on one line.
    size_t m = pick_len;
    if (m > capacity - 1)
        m = capacity - 1;
    if (m > 191)
        m = 191;
    std::memcpy(out, pick, m);
    out[m] = '\0';
    for (size_t i = 0; i < m; ++i)
        if (static_cast<unsigned char>(out[i]) < 0x20)
            out[i] = ' ';
}

// Builds the query target from the session's host, port, api id, auth file and DC text. Returns
// true only when parsing succeeds.
bool target_of(tg_mtproto_query_target *t)
{
    return tg_mtproto_query_target_parse(S.host, S.port, S.api_id, S.auth_file, S.dc_text, t) ==
           0;
}

// One query on the kept context: rpc_error printed and failed, gzip unpacked.
int exchange(const tg_mtproto_tl_writer &w, tg_mtproto_rpc_result *result, FILE *out,
             const char *label, uint32_t packets)
{
    // Returns 2 when no target can be built, on rpc_error, or when gzip unpacking fails. A nonzero
    // code from the send is passed through as it is. The result is cleared first so nothing from
    // an earlier call remains.
    tg_mtproto_query_target t;
    if (!target_of(&t))
        return 2;
    *result = tg_mtproto_rpc_result{};
    const int rc =
        tg_mtproto_send_target_query(&t, &S.context, w.data, w.position, result, out, label, packets);
    if (rc != 0)
        return rc;
    if (result->constructor == TG_MTPROTO_RPC_ERROR) {
        // Falls back to a generic line when the error cannot be printed in detail.
        if (!tg_mtproto_print_rpc_error(label, result, out))
            std::fprintf(out, "%s: rpc-error\n", label);
        return 2;
    }
    if (tg_mtproto_unpack_gzip_result(result, out, label) != 0)
        return 2;
    return 0;
}

// Reads a little-endian 32-bit word.
uint32_t word_at(const uint8_t *p) { return tg_load_le32(p); }

void set_status(const char *text)
{
    if (S.model != nullptr)
        copy_text(S.model->status, sizeof S.model->status, text);
}

// Decimal text of the index, so 7 becomes "7".
void index_text(uint32_t index, char out[TG_MTPROTO_PEER_INDEX_TEXT_SIZE])
{
    std::snprintf(out, TG_MTPROTO_PEER_INDEX_TEXT_SIZE, "%lu", static_cast<unsigned long>(index));
}

bool chat_open() { return S.open && S.open_key[0] != '\0' && S.model != nullptr; }

// Re-derives the open chat's public index from its peer id. false when the
// chat is no longer in the cache.
bool rederive_open_index()
{
    if (S.open_key[0] == '\0')
        return false;
    uint32_t index = 0;
    char label[TG_MTPROTO_PEER_LABEL_SIZE];
    // An index left at 0 is taken as not found; public index 0 is refused elsewhere too.
    tg_mtproto_peer_cache_find_by_id(S.peer_cache_file, S.open_id_high, S.open_id_low, &index,
                                     label, sizeof label);
    if (index == 0)
        return false;
    index_text(index, S.open_key);
    return true;
}

// The open chat's addressable peer, checked to be the open peer: the row at
// the open index is loaded; when it is another chat the index is re-derived
// from the id once. false (nothing to send to) otherwise.
bool open_peer(tg_mtproto_peer_ref *peer, FILE *q, const char *label)
{
    // At most two tries: the row at the current key, then the row after re-deriving the key from
    // the id. Type and both id halves must match, so a chat moved onto the open index by a reorder
    // is never addressed.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (tg_mtproto_load_peer_cache_peer(S.peer_cache_file, S.open_key, peer, q, label) ==
                TG_MTPROTO_PEER_CACHE_OK &&
            peer->type == S.open_type && peer->id_high == S.open_id_high &&
            peer->id_low == S.open_id_low)
            return true;
        if (attempt == 0 && !rederive_open_index())
            break;
    }
    std::fprintf(q, "%s: open-chat-changed\n", label);
    return false;
}

// Detaches the notify queue, typing target and read-outbox target so update handling stops writing
// into the session record before it is cleared or after close.
void clear_hooks()
{
    tg_chat_notify_attach(nullptr);
    tg_chat_typing_target = nullptr;
    tg_chat_read_outbox_target = nullptr;
}

// Returns 1 only when chats were read and saved. A cache with any public row is left alone, and an
// unreadable file is treated as empty.
int fill_empty_peer_cache(FILE *q)
{
    if (tg_mtproto_load_peer_cache_file(S.peer_cache_file, &g_cache) !=
        TG_MTPROTO_PEER_CACHE_OK)
        tg_mtproto_peer_cache_clear(&g_cache);
    if (tg_mtproto_peer_cache_public_count(&g_cache) > 0)
        return 0;
    tg_gui_log("open: peer cache empty, reading chats");
    // Tries the larger dialogs limit first and falls back to the smaller one after an exchange or
    // parse failure. A build failure ends both tries.
    const uint32_t limits[2] = {kFillDialogs, kFillDialogsSmall};
    for (const uint32_t limit : limits) {
        tg_mtproto_tl_writer w;
        tg_mtproto_tl_writer_init(&w, g_query, sizeof g_query);
        if (tg_mtproto_build_messages_get_dialogs(&w, limit) != OK) {
            std::fprintf(q, "%s: query-build-failed\n", kLabelDialogs);
            return 0;
        }
        tg_mtproto_rpc_result result;
        if (exchange(w, &result, q, kLabelDialogs, kPackets) != 0)
            continue;
        tg_mtproto_peer_cache_clear(&g_fresh);
        if (tg_mtproto_parse_dialog_peer_cache(result.constructor, result.body,
                                               result.body_length, &g_fresh) != OK) {
            std::fprintf(q, "%s: dialogs-parse-failed\n", kLabelDialogs);
            continue;
        }
        if (tg_mtproto_peer_cache_public_count(&g_fresh) == 0)
            return 0; // an account without chats: nothing to save
        // Merged into the loaded cache so its existing rows stay.
        tg_mtproto_merge_peer_cache(&g_cache, &g_fresh);
        if (tg_mtproto_save_peer_cache_file(S.peer_cache_file, &g_cache, q, kLabelDialogs) !=
            TG_MTPROTO_PEER_CACHE_OK)
            return 0;
        tg_gui_log("open: chats read into the peer cache");
        return 1;
    }
    return 0;
}

// Empties the shown messages, scroll, gap, jump target, reply draft and typing line, and resets
// the driver's read-outbox mark. Requires a bound model.
void reset_message_list()
{
    tg_gui_state *m = S.model;
    m->message_count = 0;
    m->message_scroll = 0;
    m->new_below = 0;
    m->gap = 0;
    m->older_history = 0;
    m->jump = tg_gui_rect{0, 0, 0, 0};
    m->reply_to_id = 0;
    m->reply_name[0] = '\0';
    m->reply_text[0] = '\0';
    m->typing[0] = '\0';
    tg_gui_driver_reset_read_outbox(&S.driver);
}

// Forgets the open chat's identity and history max id. The model is cleared only when one is
// bound.
void close_chat()
{
    S.open_key[0] = '\0';
    S.open_label[0] = '\0';
    S.open_type = 0;
    S.open_id_high = 0;
    S.open_id_low = 0;
    S.open_group = 0;
    S.history_max_id = 0;
    if (S.model != nullptr) {
        reset_message_list();
        S.model->title[0] = '\0';
        S.model->subtitle[0] = '\0';
    }
}

// The typing text for the open chat (empty when nobody types).
void typing_text(char out[TG_GUI_TITLE_SIZE])
{
    out[0] = '\0';
    tg_chat_typing_mark &t = S.typing_mark;
    const uint32_t now = tg_platform_local_epoch();
    // A mark expires after more than 6 seconds, or when its time lies ahead of now. Marked at 100,
    // it is kept at 106 and cleared at 107.
    if (t.typing && (t.time > now || now - t.time > 6))
        t.typing = 0;
    if (!t.typing || !chat_open() || t.peer_id_high != S.open_id_high ||
        t.peer_id_low != S.open_id_low)
        return;
    char name[TG_GUI_TITLE_SIZE] = "";
    // In a group, the name comes from the first shown incoming row of that sender, else from the
    // participants cache. In a private chat it is the chat's own label.
    if (S.open_group) {
        for (int32_t i = 0; i < S.model->message_count && name[0] == '\0'; ++i) {
            const tg_gui_message_row &r = S.model->messages[i];
            if (!r.outgoing && r.sender[0] != '\0' && r.sender_id_high == t.sender_id_high &&
                r.sender_id_low == t.sender_id_low)
                copy_text(name, sizeof name, r.sender);
        }
        if (name[0] == '\0') {
            // The participants cache is emptied and tagged with the open chat whenever it belongs
            // to another chat.
            if (!S.participants_loaded || S.participants_id_high != S.open_id_high ||
                S.participants_id_low != S.open_id_low) {
                S.participants_loaded = 1;
                S.participants_id_high = S.open_id_high;
                S.participants_id_low = S.open_id_low;
                tg_mtproto_peer_cache_clear(&S.participants);
            }
            const tg_mtproto_peer_cache_entry *e = tg_peer_cache_find(
                &S.participants, TG_MTPROTO_PEER_USER, t.sender_id_high, t.sender_id_low);
            if (e != nullptr)
                tg_gui_utf8_copy(name, sizeof name, e->title);
        }
    } else {
        tg_gui_utf8_copy(name, sizeof name, S.open_label);
    }
    if (name[0] == '\0') {
        copy_text(out, TG_GUI_TITLE_SIZE, "someone is typing...");
        return;
    }
    // The name is cut at 34 before the suffix is added. copy_text shortens the suffix if the title
    // buffer still runs out.
    name[tg_gui_text_cut(name, std::strlen(name), 34)] = '\0';
    const size_t n = std::strlen(name);
    std::memcpy(out, name, n);
    copy_text(out + n, TG_GUI_TITLE_SIZE - n, " is typing...");
}

} // namespace tg_gui_session_internal

using namespace tg_gui_session_internal;

// ---- debug log ------------------------------------------------------------------------

void tg_gui_log_enable(const char *path)
{
    // Uses the given path, or the debug log name in the platform's default data directory.
    if (path != nullptr && *path != '\0') {
        copy_text(g_log_path, sizeof g_log_path, path);
    } else {
        std::snprintf(g_log_path, sizeof g_log_path, "%s%s", tg_platform_default_data_dir(),
                      TG_GUI_DEBUG_LOG_NAME);
    }
    tg_gui_log_on = 1;
}

void tg_gui_log(const char *text)
{
    if (text == nullptr)
        return;
    tg_platform_debug(text);
    if (!tg_gui_log_on || g_log_path[0] == '\0')
        return;
    char line[512];
    // The prefix is the local epoch mod 100000, padded to five digits, so 1234567 gives [34567].
    const int n = std::snprintf(line, sizeof line, "[%05lu] %s\n",
                                static_cast<unsigned long>(tg_platform_local_epoch() % 100000u),
                                text);
    if (n > 0) {
        // An overlong line is kept at 511 bytes, with its last byte turned back into a newline.
        size_t len = static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1;
        if (static_cast<size_t>(n) >= sizeof line)
            line[len - 1] = '\n';
        (void)tg_file_append_text(g_log_path, line, len);
    }
}

// ---- session ----------------------------------------------------------------------------

int tg_gui_session_open(const char *api_file, const char *auth_file, const char *peer_cache_file,
                        tg_gui_state *model, FILE *out)
{
    if (!given(api_file) || !given(auth_file) || !given(peer_cache_file) || model == nullptr)
        return 2;
    // The paths may point into the record about to be cleared (a reopen).
    char api[TG_GUI_PATH_SIZE], auth[TG_GUI_PATH_SIZE], cache[TG_GUI_PATH_SIZE];
    copy_text(api, sizeof api, api_file);
    copy_text(auth, sizeof auth, auth_file);
    copy_text(cache, sizeof cache, peer_cache_file);
    // Hooks are detached before the record is cleared, so no update target points into it during
    // the memset.
    clear_hooks();
    std::memset(&S, 0, sizeof S);
    copy_text(S.auth_file, sizeof S.auth_file, auth);
    copy_text(S.peer_cache_file, sizeof S.peer_cache_file, cache);
    S.model = model;

    tg_mtproto_session session{};
    uint8_t key[256];
    // The key is wiped at once; only the DC id is used. Only DCs 1 to 5 pass, which keeps dc_text
    // a single digit.
    const tg_mtproto_session_status st = tg_mtproto_session_load_authorization(auth, &session, key);
    tg_mtproto_wipe(key, sizeof key);
    const char *host = nullptr, *port = nullptr;
    if (st != TG_SESSION_OK || session.dc_id < 1 || session.dc_id > 5 ||
        tg_mtproto_dc_endpoint(static_cast<int>(session.dc_id), &host, &port) != 0)
        return 2;
    copy_text(S.host, sizeof S.host, host);
    copy_text(S.port, sizeof S.port, port);
    S.dc_text[0] = static_cast<char>('0' + session.dc_id);
    S.dc_text[1] = '\0';

    // The engine's notify queue, the typing and read-outbox targets and the chat driver are all
    // wired to this record. This is why clear_hooks must run before any clear or close.
    tg_chat_engine_init(&S.engine);
    tg_chat_notify_reset(&S.engine.queue, 1);
    tg_chat_notify_attach(&S.engine.queue);
    S.updates_enabled = 1;
    tg_mtproto_session_updates_wanted = 1;
    tg_chat_typing_target = &S.typing_mark;
    tg_chat_read_outbox_target = &S.read_mark;
    tg_gui_chat_driver_bind(&S.driver, model, &S.hooks);
    S.driver.notify = tg_gui_notify_message;

    quiet q = quiet_open(out);
    // The caller's connect timeout is saved and replaced with 20 seconds. It is restored on
    // failure here or in tg_gui_session_close.
    S.saved_timeout = tg_net_connect_timeout_seconds();
    tg_net_set_connect_timeout_seconds(20);
    char api_hash[TG_MTPROTO_API_HASH_SIZE];
    const int api_rc = tg_mtproto_load_api_file(api, S.api_id, api_hash, q.stream, kLabelOpen);
    tg_mtproto_wipe(api_hash, sizeof api_hash);
    tg_mtproto_query_target t;
    int rc = api_rc == 0 && target_of(&t) ? 0 : 2;
    // A context that cannot be set up is closed and tried once more.
    if (rc == 0 && tg_mtproto_ensure_target_context(&t, &S.context, q.stream, kLabelOpen) != 0) {
        tg_mtproto_close_auth_context(&S.context);
        if (tg_mtproto_ensure_target_context(&t, &S.context, q.stream, kLabelOpen) != 0)
            rc = 2;
    }
    // The failure path undoes the timeout, the hooks and the quiet stream; S.open stays 0.
    if (rc != 0) {
        tg_mtproto_close_auth_context(&S.context);
        tg_net_set_connect_timeout_seconds(S.saved_timeout);
        clear_hooks();
        quiet_close(q);
        return 2;
    }
    tg_gui_log("open: connected");
    // The avatar store is read before anything of this open can put a
    // stripped thumbnail into it (the own row, the chats read below): read
    // later, it would replace those thumbnails with the file's older content.
    tg_mtproto_avatar_store_load();
    (void)tg_mtproto_chat_load_own_label(S.host, S.port, S.api_id, S.auth_file, S.dc_text,
                                         &S.context, S.peer_cache_file, S.own_label,
                                         sizeof S.own_label, q.stream);
    // Opening leaves no chat open.
    S.open_key[0] = '\0';
    S.open_label[0] = '\0';
    (void)fill_empty_peer_cache(q.stream);
    // The chat list is filled before S.open is set; the life tracker then starts at the current
    // monotonic time.
    tg_gui_session_refresh_chats();
    S.open = 1;
    tg_session_life_init(&g_life, nullptr, tg_platform_monotonic_ms());
    quiet_close(q);
    tg_gui_log("open: ready");
    return 0;
}

int tg_gui_session_is_open() { return S.open ? 1 : 0; }

void tg_gui_session_refresh_chats()
{
    // A parse failure yields zero rows and skips the hook, so the shown list stays as it was.
    if (S.model == nullptr || S.peer_cache_file[0] == '\0')
        return;
    uint32_t n = 0;
    if (tg_mtproto_chat_list_parse(S.peer_cache_file, S.open_key, g_entries,
                                   TG_MTPROTO_PEER_CACHE_CAPACITY, &n) != TG_MTPROTO_PEER_CACHE_OK)
        n = 0;
    if (S.hooks.on_chat_list_changed != nullptr && n > 0) {
        S.hooks.on_chat_list_changed(S.hooks.driver, g_entries, n);
        // New chat rows replace any search results. With no chat open, the selection is cleared to
        // -1.
        S.model->search_results_shown = 0;
        if (S.open_key[0] == '\0')
            S.model->selected = -1;
    }
}

namespace {

// Before the tick's queries: a dropped link is noticed (closed, reset, no
// pong) and reconnected when a try is due, the status telling
// "connecting..." and then "connected"; an ended login stops the queries.
// false when the tick has no link to work on.
bool life_before_tick(FILE *q, int *changed)
{
    // Order matters: an ended login is noted first and stops every later tick. Next, a connected
    // link is watched for a drop. Last, a down link is reconnected.
    const uint64_t now = tg_platform_monotonic_ms();
    const tg_session_life_last *last = tg_session_life_last_error();
    if (g_life.state != TG_SESSION_LIFE_ENDED &&
        last->error == TG_SESSION_LIFE_ERROR_LOGIN_ENDED) {
        tg_session_life_note_ended(&g_life);
        tg_mtproto_close_auth_context(&S.context);
        char text[160];
        std::snprintf(text, sizeof text,
                      "The login has ended (%.48s) - log in again with --mtproto-start",
                      last->message);
        set_status(text);
        tg_gui_log("life: login ended");
        *changed = 1;
    }
    if (g_life.state == TG_SESSION_LIFE_ENDED)
        return false;
    if (g_life.state == TG_SESSION_LIFE_CONNECTED &&
        tg_session_life_watch(&g_life, &S.context, now, q) != 0) {
        set_status("connecting...");
        tg_gui_log("life: connection lost");
        *changed = 1;
    }
    if (g_life.state == TG_SESSION_LIFE_DOWN) {
        tg_mtproto_query_target t;
        // A context that is already connected is only noted as connected. Otherwise a reconnect
        // must return 1, or the tick skips its queries.
        if (S.context.connected) {
            tg_session_life_note_connected(&g_life, now);
        } else if (!target_of(&t) ||
                   tg_session_life_reconnect(&g_life, &t, &S.context, now, q) != 1) {
            return false;
        }
        set_status("connected");
        tg_gui_log("life: connected");
        *changed = 1;
    }
    return true;
}

// After the tick's queries: a query that failed on the link closed it.
void life_after_tick(int *changed)
{
    // A query that closed the context while it was marked connected turns into a noted drop, so
    // the next tick tries to reconnect.
    if (g_life.state == TG_SESSION_LIFE_CONNECTED && !S.context.connected) {
        tg_session_life_note_drop(&g_life, tg_platform_monotonic_ms());
        set_status("connecting...");
        tg_gui_log("life: connection lost");
        *changed = 1;
    }
}

} // namespace

int tg_gui_session_tick(FILE *out)
{
    // Returns 1 when anything the window shows has changed, else 0. Returns 0 at once when no
    // session is open.
    if (!S.open || S.model == nullptr)
        return 0;
    tg_gui_log("tick: begin");
    tg_gui_notify_new_poll();
    int changed = 0;
    quiet q = quiet_open(out);
    if (life_before_tick(q.stream, &changed)) {
        timeout_scope scope(12);
        if (chat_open()) {
            // The highest shown id before fetching, 0 for an empty list.
            const uint32_t shown = highest_row_id();
            uint32_t lowest = 0;
            if (fetch_page(0, TG_GUI_TICK_FETCH, q.stream, &lowest) == 0) {
                // Every message of the page is new: fetch further back to the
                // last shown one, once and bounded, else mark the gap.
                if (shown != 0 && lowest > shown && g_list.vector_count >= TG_GUI_TICK_FETCH &&
                    fetch_page(0, TG_GUI_CATCH_UP_FETCH, q.stream, &lowest) == 0 &&
                    lowest > shown && g_list.vector_count >= TG_GUI_CATCH_UP_FETCH) {
                    tg_gui_driver_append_service(&S.driver, TG_GUI_GAP_ROW_TEXT);
                    changed = 1;
                }
                const int32_t before = S.model->message_count;
                const uint32_t top_before = highest_row_id();
                // Only when rows were already shown, so the first fill of a chat notifies nothing.
                S.driver.live = shown != 0 ? 1 : 0; // a poll's new messages may notify
                (void)deliver(shown);
                S.driver.live = 0;
                if (S.model->message_count != before || highest_row_id() != top_before)
                    changed = 1;
            }
            // The pending flag is cleared even when the mark belongs to another chat.
            if (S.read_mark.pending) {
                S.read_mark.pending = 0;
                if (S.read_mark.peer_id_high == S.open_id_high &&
                    S.read_mark.peer_id_low == S.open_id_low &&
                    tg_gui_driver_set_read_outbox_max(&S.driver, S.read_mark.max_id))
                    changed = 1;
            }
            if (fetch_photos(q.stream, TG_GUI_PHOTOS_PER_POLL))
                changed = 1;
            // Receipts are checked every TG_GUI_RECEIPT_EVERY ticks, or at each tick while own
            // messages are unseen.
            ++S.receipt_ticks;
            if (tg_gui_driver_has_unseen_own(&S.driver) ||
                S.receipt_ticks % TG_GUI_RECEIPT_EVERY == 0)
                apply_read_outbox(q.stream, &changed);
        }
        if (S.updates_enabled) {
            ++S.update_ticks;
            // updatesTooLong from the server asks for the catch-up at once.
            if (S.update_ticks % TG_GUI_UPDATES_EVERY == 0 || tg_chat_catch_up_wanted != 0) {
                tg_chat_catch_up_wanted = 0;
                // The catch-up runs with a 4-second connect timeout; 12 seconds is set back
                // afterwards.
                tg_net_set_connect_timeout_seconds(4);
                tg_mtproto_query_target t;
                if (target_of(&t)) {
                    // Slices are followed to the end; a difference too long
                    // for the service needs nothing more, the open chat is
                    // read from its history by message id at every tick.
                    int too_long = 0;
                    (void)tg_mtproto_chat_catch_up_on_context(&t, &S.context, &S.engine.state,
                                                              q.stream, &too_long);
                }
                tg_net_set_connect_timeout_seconds(12);
            }
        }
        life_after_tick(&changed);
    }
    quiet_close(q);
    tg_gui_log("tick: end");
    // Each queued entry, up to capacity, goes to the notification hook when one is set. The queue
    // is then emptied and unread counts saved, even without a hook.
    tg_chat_notify_queue &nq = S.engine.queue;
    if (nq.count > 0) {
        for (uint32_t i = 0; i < nq.count && i < TG_CHAT_NOTIFY_CAPACITY; ++i)
            if (S.hooks.on_notification != nullptr)
                S.hooks.on_notification(S.hooks.driver, &nq.entries[i]);
        nq.count = 0;
        nq.dropped = 0;
        tg_gui_session_persist_unread();
        changed = 1;
    }
    char typing[TG_GUI_TITLE_SIZE];
    typing_text(typing);
    // A changed typing line, including one that has just expired, counts as a change.
    if (std::strcmp(typing, S.model->typing) != 0) {
        copy_text(S.model->typing, sizeof S.model->typing, typing);
        changed = 1;
    }
    return changed;
}

void tg_gui_session_persist_unread()
{
    // Matches cache rows to chat rows by peer id and skips the self row. A negative unread count
    // is stored as 0, and the file is written only when a count changed.
    if (S.model == nullptr || S.peer_cache_file[0] == '\0')
        return;
    if (tg_mtproto_load_peer_cache_file(S.peer_cache_file, &g_cache) != TG_MTPROTO_PEER_CACHE_OK)
        return;
    int changed = 0;
    for (uint32_t i = 0; i < g_cache.count; ++i) {
        tg_mtproto_peer_cache_entry &e = g_cache.entries[i];
        if (e.self)
            continue;
        for (int32_t r = 0; r < S.model->chat_count; ++r) {
            const tg_gui_chat_row &row = S.model->chats[r];
            if (row.peer_id_high != e.id_high || row.peer_id_low != e.id_low)
                continue;
            const uint32_t unread = row.unread > 0 ? static_cast<uint32_t>(row.unread) : 0;
            if (e.unread != unread) {
                e.unread = unread;
                changed = 1;
            }
            break;
        }
    }
    if (changed)
        (void)tg_mtproto_save_peer_cache_file(S.peer_cache_file, &g_cache, nullptr, "chat cache");
}

int tg_gui_session_remove_chat(uint32_t public_index, FILE *out)
{
    // Refused while search results are shown, because those rows name no cache positions.
    if (!S.open || public_index == 0 || S.model == nullptr)
        return 2;
    if (S.model->search_results_shown)
        return 2;
    quiet q = quiet_open(out);
    char text[TG_MTPROTO_PEER_INDEX_TEXT_SIZE];
    index_text(public_index, text);
    char label[TG_MTPROTO_PEER_LABEL_SIZE];
    const int rc = tg_mtproto_peer_cache_remove_public_index(S.peer_cache_file, text, label,
                                                             sizeof label, q.stream) ==
                           TG_MTPROTO_PEER_CACHE_OK
                       ? 0
                       : 2;
    quiet_close(q);
    // The open chat's index is re-derived after the removal. The chat is closed if it is gone.
    if (S.open_key[0] != '\0' && !rederive_open_index())
        close_chat();
    tg_gui_session_refresh_chats();
    return rc;
}

int tg_gui_session_reorder_chat(uint32_t from, uint32_t to, FILE *out)
{
    if (!S.open || from == 0 || to == 0 || S.model == nullptr)
        return 2;
    // Search results are not chats: their rows name no cache positions.
    if (S.model->search_results_shown)
        return 2;
    quiet q = quiet_open(out);
    const int rc =
        tg_mtproto_peer_cache_reorder_public_index(S.peer_cache_file, from, to, q.stream) ==
                TG_MTPROTO_PEER_CACHE_OK
            ? 0
            : 2;
    quiet_close(q);
    // A reorder shifts public indexes, so the open key is re-derived from the id. The chat is
    // closed if no row matches.
    if (S.open_key[0] != '\0' && !rederive_open_index())
        close_chat();
    tg_gui_session_refresh_chats();
    return rc;
}

void tg_gui_session_close()
{
    // The avatar store is saved even when no session is open.
    tg_mtproto_avatar_store_save();
    if (S.open) {
        tg_gui_log("close: closing context");
        tg_mtproto_close_auth_context(&S.context);
        tg_gui_log("close: context closed");
        // Waits three seconds after closing the context and before the caller's timeout is
        // restored.
        tg_platform_sleep_seconds(3);
        tg_gui_log("close: settle done");
        tg_net_set_connect_timeout_seconds(S.saved_timeout);
    }
    clear_hooks();
    tg_mtproto_session_updates_wanted = 0;
    S.open = 0;
}
