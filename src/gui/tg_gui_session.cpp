#include "tg_gui_session.h"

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
int tg_gui_log_on = 0;
tg_mtproto_peer_cache tg_gui_search_results;
uint32_t tg_gui_search_openable_n = 0;
uint32_t tg_gui_search_openable_idx[TG_MTPROTO_PEER_CACHE_CAPACITY];
uint32_t tg_gui_last_hist_total = 0;

namespace {

tg_gui_session &S = tg_gui_session_state;
constexpr tg_mtproto_tl_status OK = TG_MTPROTO_TL_OK;
constexpr uint32_t kPackets = 600;
constexpr uint32_t kSearchPackets = 200;
constexpr const char *kLabelOpen = "gui open";
constexpr const char *kLabelHistory = "gui messages.getHistory";
constexpr const char *kLabelSend = "mtproto messages.sendMessage(peer)";
constexpr const char *kLabelEdit = "mtproto messages.editMessage";
constexpr const char *kLabelDelete = "mtproto deleteMessages";
constexpr const char *kLabelSearch = "gui contacts.search";
constexpr const char *kLabelOpenPeer = "gui open peer";
constexpr const char *kLabelDialogs = "gui messages.getDialogs";
// Chats an empty peer cache is filled with at open; a smaller page is tried
// when the first cannot be read.
constexpr uint32_t kFillDialogs = 20;
constexpr uint32_t kFillDialogsSmall = 5;

// Static work areas (the window runs one session on one thread).
tg_mtproto_message_text_list g_list;
tg_mtproto_message_photo_list g_photos; // the photos of the last history reply
tg_mtproto_peer_cache g_peers;    // users and chats of the last history reply
tg_mtproto_peer_cache g_cache;    // the peer cache file while it is edited
tg_mtproto_peer_cache g_fresh;    // the chats of a messages.getDialogs reply
tg_chat_list_entry g_entries[TG_MTPROTO_PEER_CACHE_CAPACITY];
uint8_t g_query[TG_GUI_SEND_QUERY_SIZE];
char g_utf8[TG_GUI_SEND_UTF8_MAX + 1];
char g_log_path[TG_GUI_PATH_SIZE];
// The life of the kept connection: reconnect with backoff, keep-alive, the
// ended login.
tg_session_life g_life;
// The last send that got no confirmation: sent again with the same random_id
// when the same text goes to the same chat, so that the service drops a
// duplicate whose first copy got through.
struct unconfirmed_send {
    char chat[sizeof S.open_key];
    char text[TG_GUI_SEND_UTF8_MAX + 1];
    uint32_t reply_to;
    uint32_t random_id[2];
    int valid;
};
unconfirmed_send g_unconfirmed;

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

// The quiet stream of one operation: a temporary file, else the caller's.
struct quiet {
    FILE *stream;
    int temporary;
};

quiet quiet_open(FILE *out)
{
    FILE *t = std::tmpfile();
    if (t != nullptr)
        return quiet{t, 1};
    return quiet{out != nullptr ? out : stderr, 0};
}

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
    long start = size > static_cast<long>(sizeof text - 1) ? size - static_cast<long>(sizeof text - 1) : 0;
    if (std::fseek(q.stream, start, SEEK_SET) != 0)
        return;
    const size_t n = std::fread(text, 1, sizeof text - 1, q.stream);
    text[n] = '\0';
    const char *best = nullptr, *last = nullptr;
    size_t best_len = 0, last_len = 0;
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

// Connect time-out held for one operation and restored on every path.
struct timeout_scope {
    unsigned saved;
    explicit timeout_scope(unsigned seconds) : saved(tg_net_connect_timeout_seconds())
    {
        tg_net_set_connect_timeout_seconds(seconds);
    }
    ~timeout_scope() { tg_net_set_connect_timeout_seconds(saved); }
};

bool target_of(tg_mtproto_query_target *t)
{
    return tg_mtproto_query_target_parse(S.host, S.port, S.api_id, S.auth_file, S.dc_text, t) ==
           0;
}

// One query on the kept context: rpc_error printed and failed, gzip unpacked.
int exchange(const tg_mtproto_tl_writer &w, tg_mtproto_rpc_result *result, FILE *out,
             const char *label, uint32_t packets)
{
    tg_mtproto_query_target t;
    if (!target_of(&t))
        return 2;
    *result = tg_mtproto_rpc_result{};
    const int rc =
        tg_mtproto_send_target_query(&t, &S.context, w.data, w.position, result, out, label, packets);
    if (rc != 0)
        return rc;
    if (result->constructor == TG_MTPROTO_RPC_ERROR) {
        if (!tg_mtproto_print_rpc_error(label, result, out))
            std::fprintf(out, "%s: rpc-error\n", label);
        return 2;
    }
    if (tg_mtproto_unpack_gzip_result(result, out, label) != 0)
        return 2;
    return 0;
}

uint32_t word_at(const uint8_t *p) { return tg_load_le32(p); }

// The window's UTF-8 text into g_utf8 for a query: controls other than LF
// and TAB and malformed bytes as the placeholder (never split a sequence).
// false when it does not fit a message.
bool utf8_for_query(const char *text)
{
    const size_t n = std::strlen(text);
    if (n > TG_GUI_SEND_UTF8_MAX)
        return false;
    (void)tg_text_filter_utf8(text, n, g_utf8, sizeof g_utf8, "\n\t");
    return true;
}


// The lowest nonzero message id below `bound` (0: any) among the message
// objects of a history reply, those that render nothing included.
uint32_t lowest_message_id(const tg_mtproto_rpc_result &result, uint32_t bound)
{
    uint32_t lowest = 0;
    if (result.body == nullptr)
        return 0;
    for (uint32_t at = 0; at + 16 <= result.body_length; at += 4) {
        const uint32_t c = word_at(result.body + at);
        uint32_t id = 0;
        if (c == TG_MTPROTO_MESSAGE)
            id = word_at(result.body + at + 12);
        else if (c == TG_MTPROTO_MESSAGE_SERVICE || c == TG_MTPROTO_MESSAGE_EMPTY)
            id = word_at(result.body + at + 8);
        if (id == 0 || (bound != 0 && id >= bound))
            continue;
        if (lowest == 0 || id < lowest)
            lowest = id;
    }
    return lowest;
}


void set_status(const char *text)
{
    if (S.model != nullptr)
        copy_text(S.model->status, sizeof S.model->status, text);
}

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

// The highest id of the model's message rows.
uint32_t highest_row_id()
{
    uint32_t top = 0;
    for (int32_t i = 0; i < S.model->message_count; ++i)
        if (S.model->messages[i].id > top)
            top = S.model->messages[i].id;
    return top;
}

// One messages.getHistory page of the open chat into g_list (newest first);
// users and chats of the reply into g_peers; *lowest the lowest id the server
// returned (0: none). 0 or the exchange's failure.
int fetch_page(uint32_t offset_id, uint32_t limit, FILE *q, uint32_t *lowest)
{
    g_list.count = 0;
    g_photos.count = 0;
    if (lowest != nullptr)
        *lowest = 0;
    tg_mtproto_peer_ref peer{};
    if (!open_peer(&peer, q, kLabelHistory))
        return 2;
    tg_mtproto_tl_writer w;
    tg_mtproto_tl_writer_init(&w, g_query, sizeof g_query);
    if (tg_mtproto_build_messages_get_history_peer(&w, &peer, offset_id, limit) != OK) {
        std::fprintf(q, "%s: query-build-failed\n", kLabelHistory);
        return 2;
    }
    tg_mtproto_rpc_result result;
    if (const int rc = exchange(w, &result, q, kLabelHistory, kPackets); rc != 0)
        return rc;
    if (tg_mtproto_parse_message_text_list(result.constructor, result.body, result.body_length,
                                           &g_list) != OK) {
        std::fprintf(q, "%s: history-parse-failed\n", kLabelHistory);
        return 2;
    }
    tg_gui_last_hist_total = g_list.total_count;
    (void)tg_mtproto_read_message_photos(result.constructor, result.body, result.body_length,
                                         &g_photos);
    if (tg_mtproto_parse_message_peers(result.constructor, result.body, result.body_length,
                                       &g_peers) != OK)
        tg_mtproto_peer_cache_clear(&g_peers);
    if (lowest != nullptr) {
        uint32_t low = lowest_message_id(result, offset_id);
        for (uint32_t i = 0; i < g_list.count; ++i)
            if (g_list.entries[i].id != 0 && (low == 0 || g_list.entries[i].id < low))
                low = g_list.entries[i].id;
        *lowest = low;
    }
    return 0;
}

// Hands g_list to the driver oldest first; entries with an id not above
// `above` are skipped. Returns how many were handed over.
uint32_t deliver(uint32_t above)
{
    uint32_t handed = 0;
    if (above == 0 && g_list.failed > 0) {
        // Older messages that could not be read: one line before the rest.
        char notice[96];
        (void)tg_mtproto_format_not_shown(&g_list, notice, sizeof notice);
        tg_chat_message_view v{};
        v.text = notice;
        v.group = S.open_group;
        v.peer_label = S.open_label;
        v.own_label = S.own_label;
        S.hooks.on_message(S.hooks.driver, &v);
    }
    for (uint32_t k = g_list.count; k > 0; --k) {
        const tg_mtproto_message_text &m = g_list.entries[k - 1];
        if (m.id != 0 && m.id <= above)
            continue;
        tg_chat_message_view v{};
        v.id = m.id;
        v.text = m.text;
        v.date = m.date;
        v.has_date = m.date != 0;
        v.outgoing = m.out;
        v.group = S.open_group;
        v.peer_label = S.open_label;
        v.own_label = S.own_label;
        char sender[TG_MTPROTO_PEER_LABEL_SIZE];
        if (S.open_group && m.from.type == TG_MTPROTO_PEER_USER) {
            const tg_mtproto_peer_cache_entry *e =
                tg_peer_cache_find(&g_peers, TG_MTPROTO_PEER_USER, m.from.id_high, m.from.id_low);
            if (e != nullptr) {
                tg_mtproto_peer_cache_entry_label(e, sender, sizeof sender);
                v.sender_name = sender;
            }
        }
        v.reply_quote = m.has_reply && m.quote[0] != '\0' ? m.quote : nullptr;
        v.sender_id_high = m.from.id_high;
        v.sender_id_low = m.from.id_low;
        v.photo = tg_mtproto_find_message_photo(&g_photos, m.id);
        tg_gui_photo_remember(v.photo);
        S.hooks.on_message(S.hooks.driver, &v);
        if (m.id > S.history_max_id)
            S.history_max_id = m.id;
        ++handed;
    }
    return handed;
}

void clear_hooks()
{
    tg_chat_notify_attach(nullptr);
    tg_chat_typing_target = nullptr;
    tg_chat_read_outbox_target = nullptr;
}

void apply_read_outbox(FILE *q, int *changed)
{
    tg_mtproto_query_target t;
    if (!target_of(&t))
        return;
    uint32_t max_id = 0;
    if (tg_mtproto_chat_fetch_read_outbox_on_context(&t, &S.context, S.peer_cache_file, S.open_key,
                                                     &max_id, q) == 0 &&
        tg_gui_driver_set_read_outbox_max(&S.driver, max_id) && changed != nullptr)
        *changed = 1;
}

// Brings up to `max` photos of the open chat to their real size; 1 when a
// picture changed.
int fetch_photos(FILE *q, uint32_t max)
{
    tg_avatar_saved_link saved{S.host, S.port, S.api_id, S.auth_file, S.dc_text, &S.context, q};
    const tg_gui_photo_link link{&saved, tg_avatar_send_saved, S.context.session.dc_id};
    return tg_gui_photo_fetch(&link, max) > 0 ? 1 : 0;
}

void fetch_avatar(FILE *q)
{
    if (!S.open || (S.open_id_high == 0 && S.open_id_low == 0))
        return;
    tg_avatar_saved_link saved{S.host, S.port, S.api_id, S.auth_file, S.dc_text, &S.context, q};
    tg_avatar_fetch_link link{&saved, tg_avatar_send_saved, S.peer_cache_file,
                              S.context.session.dc_id, q};
    const tg_avatar_fetch_result r = tg_avatar_fetch_photo(&link, S.open_id_high, S.open_id_low);
    if (r == TG_AVATAR_FETCH_WRITTEN)
        tg_gui_window_avatar_invalidate(S.open_id_high, S.open_id_low);
}

// An open session whose peer cache holds no chat (the file missing, empty,
// or holding only the own row, as a fresh login leaves it) reads the newest
// chats with messages.getDialogs on the kept context and saves them, merged
// over what the file held, through the atomic peer-cache save. A cache that
// already lists chats is left untouched (no query). 1 when chats were saved,
// else 0; failures are reported on `q` only.
int fill_empty_peer_cache(FILE *q)
{
    if (tg_mtproto_load_peer_cache_file(S.peer_cache_file, &g_cache) !=
        TG_MTPROTO_PEER_CACHE_OK)
        tg_mtproto_peer_cache_clear(&g_cache);
    if (tg_mtproto_peer_cache_public_count(&g_cache) > 0)
        return 0;
    tg_gui_log("open: peer cache empty, reading chats");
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
        tg_mtproto_merge_peer_cache(&g_cache, &g_fresh);
        if (tg_mtproto_save_peer_cache_file(S.peer_cache_file, &g_cache, q, kLabelDialogs) !=
            TG_MTPROTO_PEER_CACHE_OK)
            return 0;
        tg_gui_log("open: chats read into the peer cache");
        return 1;
    }
    return 0;
}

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
    if (t.typing && (t.time > now || now - t.time > 6))
        t.typing = 0;
    if (!t.typing || !chat_open() || t.peer_id_high != S.open_id_high ||
        t.peer_id_low != S.open_id_low)
        return;
    char name[TG_GUI_TITLE_SIZE] = "";
    if (S.open_group) {
        for (int32_t i = 0; i < S.model->message_count && name[0] == '\0'; ++i) {
            const tg_gui_message_row &r = S.model->messages[i];
            if (!r.outgoing && r.sender[0] != '\0' && r.sender_id_high == t.sender_id_high &&
                r.sender_id_low == t.sender_id_low)
                copy_text(name, sizeof name, r.sender);
        }
        if (name[0] == '\0') {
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
    name[tg_gui_text_cut(name, std::strlen(name), 34)] = '\0';
    const size_t n = std::strlen(name);
    std::memcpy(out, name, n);
    copy_text(out + n, TG_GUI_TITLE_SIZE - n, " is typing...");
}

} // namespace

// ---- debug log ------------------------------------------------------------------------

void tg_gui_log_enable(const char *path)
{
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
    const int n = std::snprintf(line, sizeof line, "[%05lu] %s\n",
                                static_cast<unsigned long>(tg_platform_local_epoch() % 100000u),
                                text);
    if (n > 0) {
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
    clear_hooks();
    std::memset(&S, 0, sizeof S);
    copy_text(S.auth_file, sizeof S.auth_file, auth);
    copy_text(S.peer_cache_file, sizeof S.peer_cache_file, cache);
    S.model = model;

    tg_mtproto_session session{};
    uint8_t key[256];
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
    S.saved_timeout = tg_net_connect_timeout_seconds();
    tg_net_set_connect_timeout_seconds(20);
    char api_hash[TG_MTPROTO_API_HASH_SIZE];
    const int api_rc = tg_mtproto_load_api_file(api, S.api_id, api_hash, q.stream, kLabelOpen);
    tg_mtproto_wipe(api_hash, sizeof api_hash);
    tg_mtproto_query_target t;
    int rc = api_rc == 0 && target_of(&t) ? 0 : 2;
    if (rc == 0 && tg_mtproto_ensure_target_context(&t, &S.context, q.stream, kLabelOpen) != 0) {
        tg_mtproto_close_auth_context(&S.context);
        if (tg_mtproto_ensure_target_context(&t, &S.context, q.stream, kLabelOpen) != 0)
            rc = 2;
    }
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
    S.open_key[0] = '\0';
    S.open_label[0] = '\0';
    (void)fill_empty_peer_cache(q.stream);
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
    if (S.model == nullptr || S.peer_cache_file[0] == '\0')
        return;
    uint32_t n = 0;
    if (tg_mtproto_chat_list_parse(S.peer_cache_file, S.open_key, g_entries,
                                   TG_MTPROTO_PEER_CACHE_CAPACITY, &n) != TG_MTPROTO_PEER_CACHE_OK)
        n = 0;
    if (S.hooks.on_chat_list_changed != nullptr && n > 0) {
        S.hooks.on_chat_list_changed(S.hooks.driver, g_entries, n);
        S.model->search_results_shown = 0;
        if (S.open_key[0] == '\0')
            S.model->selected = -1;
    }
}

int tg_gui_session_open_chat(uint32_t public_index, FILE *out)
{
    if (!S.open || S.model == nullptr || public_index == 0)
        return 0;
    tg_gui_log("open_chat: start");
    quiet q = quiet_open(out);
    close_chat();
    index_text(public_index, S.open_key);
    if (tg_mtproto_load_peer_cache_label(S.peer_cache_file, S.open_key, S.open_label,
                                         sizeof S.open_label) != TG_MTPROTO_PEER_CACHE_OK)
        S.open_label[0] = '\0';
    S.typing_mark = tg_chat_typing_mark{};
    S.participants.count = 0;
    S.participants_loaded = 0;
    tg_mtproto_peer_ref peer{};
    if (tg_mtproto_load_peer_cache_peer(S.peer_cache_file, S.open_key, &peer, q.stream,
                                        kLabelOpenPeer) == TG_MTPROTO_PEER_CACHE_OK) {
        S.open_type = peer.type;
        S.open_id_high = peer.id_high;
        S.open_id_low = peer.id_low;
        S.open_group = peer.type != TG_MTPROTO_PEER_USER ? 1 : 0;
    }
    // The open chat's row shows no unread badge, however it was opened (the
    // live start opens the first chat without the window's row selection).
    bool cleared = false;
    for (int32_t r = 0; r < S.model->chat_count && !S.model->search_results_shown; ++r) {
        tg_gui_chat_row &row = S.model->chats[r];
        if (S.open_type != 0 && row.peer_id_high == S.open_id_high &&
            row.peer_id_low == S.open_id_low && (row.unread != 0 || row.attention != 0)) {
            row.unread = 0;
            row.attention = 0;
            cleared = true;
        }
    }
    if (cleared)
        tg_gui_session_persist_unread();
    {
        timeout_scope scope(10);
        if (fetch_page(0, TG_GUI_OPEN_FETCH, q.stream, nullptr) == 0)
            (void)deliver(0);
        S.model->subtitle[0] = '\0';
        S.model->older_history =
            static_cast<uint32_t>(S.model->message_count) < tg_gui_last_hist_total ? 1 : 0;
        apply_read_outbox(q.stream, nullptr);
        fetch_avatar(q.stream);
        (void)fetch_photos(q.stream, TG_GUI_PHOTOS_PER_POLL);
    }
    quiet_close(q);
    tg_gui_log("open_chat: done");
    return 1;
}

int tg_gui_session_load_older(FILE *out, int allow_drop_newest)
{
    if (!chat_open() || S.model->message_count < 1)
        return -1;
    uint32_t offset = 0;
    for (int32_t i = 0; i < S.model->message_count; ++i)
        if (S.model->messages[i].id != 0) {
            offset = S.model->messages[i].id;
            break;
        }
    if (offset == 0)
        return -1;
    tg_gui_log("load_older: start");
    quiet q = quiet_open(out);
    timeout_scope scope(10);
    int inserted = 0;
    int rc = 0;
    for (uint32_t page = 0; page < TG_GUI_OLDER_EMPTY_PAGES; ++page) {
        uint32_t lowest = 0;
        if (fetch_page(offset, TG_GUI_OLDER_FETCH, q.stream, &lowest) != 0) {
            rc = -1;
            break;
        }
        if (lowest == 0 || lowest >= offset) { // an empty page: the start of the chat
            S.model->older_history = 0;
            break;
        }
        S.driver.insert_position = 0;
        S.driver.allow_drop_newest = allow_drop_newest ? 1 : 0;
        const uint32_t before = static_cast<uint32_t>(S.model->message_count);
        (void)deliver(0);
        const int32_t got = S.driver.insert_position;
        S.driver.insert_position = -1;
        S.driver.allow_drop_newest = 0;
        (void)before;
        inserted += got > 0 ? got : 0;
        offset = lowest;
        if (got > 0)
            break;
    }
    S.driver.insert_position = -1;
    quiet_close(q);
    tg_gui_log("load_older: done");
    if (rc != 0 && inserted == 0)
        return -1;
    return inserted;
}

namespace {

// Before the tick's queries: a dropped link is noticed (closed, reset, no
// pong) and reconnected when a try is due, the status telling
// "connecting..." and then "connected"; an ended login stops the queries.
// false when the tick has no link to work on.
bool life_before_tick(FILE *q, int *changed)
{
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
    if (!S.open || S.model == nullptr)
        return 0;
    tg_gui_log("tick: begin");
    tg_gui_notify_new_poll();
    int changed = 0;
    quiet q = quiet_open(out);
    if (life_before_tick(q.stream, &changed)) {
        timeout_scope scope(12);
        if (chat_open()) {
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
                S.driver.live = shown != 0 ? 1 : 0; // a poll's new messages may notify
                (void)deliver(shown);
                S.driver.live = 0;
                if (S.model->message_count != before || highest_row_id() != top_before)
                    changed = 1;
            }
            if (S.read_mark.pending) {
                S.read_mark.pending = 0;
                if (S.read_mark.peer_id_high == S.open_id_high &&
                    S.read_mark.peer_id_low == S.open_id_low &&
                    tg_gui_driver_set_read_outbox_max(&S.driver, S.read_mark.max_id))
                    changed = 1;
            }
            if (fetch_photos(q.stream, TG_GUI_PHOTOS_PER_POLL))
                changed = 1;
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
    if (std::strcmp(typing, S.model->typing) != 0) {
        copy_text(S.model->typing, sizeof S.model->typing, typing);
        changed = 1;
    }
    return changed;
}

void tg_gui_session_persist_unread()
{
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
    if (S.open_key[0] != '\0' && !rederive_open_index())
        close_chat();
    tg_gui_session_refresh_chats();
    return rc;
}

int tg_gui_session_input_fits(const char *text)
{
    return text == nullptr || std::strlen(text) <= TG_GUI_SEND_UTF8_MAX ? 1 : 0;
}

int tg_gui_session_send(const char *text, uint32_t reply_to, FILE *out)
{
    if (!chat_open() || !given(text))
        return 2;
    if (!utf8_for_query(text)) {
        set_status("Message too long - not sent");
        return 2;
    }
    if (g_life.state != TG_SESSION_LIFE_CONNECTED) {
        set_status(g_life.state == TG_SESSION_LIFE_ENDED ? "The login has ended - not sent"
                                                         : "connecting... - your text is kept");
        return 2;
    }
    quiet q = quiet_open(out);
    timeout_scope scope(10);
    int rc = 2;
    tg_mtproto_peer_ref peer{};
    if (open_peer(&peer, q.stream, kLabelSend)) {
        unconfirmed_send &u = g_unconfirmed;
        if (!u.valid || std::strcmp(u.chat, S.open_key) != 0 || std::strcmp(u.text, g_utf8) != 0 ||
            u.reply_to != reply_to) {
            copy_text(u.chat, sizeof u.chat, S.open_key);
            copy_text(u.text, sizeof u.text, g_utf8);
            u.reply_to = reply_to;
            (void)tg_mtproto_draw_random_id(&u.random_id[0], &u.random_id[1]);
            u.valid = 1;
        }
        const uint32_t random_high = u.random_id[0], random_low = u.random_id[1];
        tg_session_life_clear_error();
        tg_mtproto_tl_writer w;
        tg_mtproto_tl_writer_init(&w, g_query, sizeof g_query);
        if (tg_mtproto_build_messages_send_peer(&w, &peer, g_utf8, reply_to, random_high,
                                                random_low) != OK) {
            std::fprintf(q.stream, "%s: query-build-failed\n", kLabelSend);
        } else {
            tg_mtproto_rpc_result result;
            rc = exchange(w, &result, q.stream, kLabelSend, kPackets);
            // A duplicate: the first try got through, only its answer was lost.
            const bool duplicate =
                rc != 0 &&
                std::strcmp(tg_session_life_last_error()->message, "RANDOM_ID_DUPLICATE") == 0;
            if (rc == 0 || duplicate) {
                u.valid = 0;
                rc = 0;
                const uint32_t id =
                    duplicate ? 0
                              : tg_mtproto_find_sent_message_id(result.constructor, result.body,
                                                                result.body_length, random_high,
                                                                random_low);
                const char *quote = reply_to != 0 && S.model->reply_text[0] != '\0'
                                        ? S.model->reply_text
                                        : nullptr;
                tg_gui_driver_append_own(&S.driver, text, S.own_label, quote, id);
                if (id > S.history_max_id)
                    S.history_max_id = id;
            }
        }
    }
    quiet_close(q);
    set_status(rc == 0 ? "" : "Send failed - your text is kept");
    return rc;
}

int tg_gui_session_edit(const char *text, uint32_t message_id, FILE *out)
{
    if (!chat_open() || !given(text) || message_id == 0)
        return 2;
    if (!utf8_for_query(text)) {
        set_status("Message too long - not saved");
        return 2;
    }
    quiet q = quiet_open(out);
    timeout_scope scope(10);
    int rc = 2;
    tg_mtproto_peer_ref peer{};
    if (open_peer(&peer, q.stream, kLabelEdit)) {
        tg_mtproto_tl_writer w;
        tg_mtproto_tl_writer_init(&w, g_query, sizeof g_query);
        if (tg_mtproto_build_messages_edit_message(&w, &peer, message_id, g_utf8) != OK) {
            std::fprintf(q.stream, "%s: query-build-failed\n", kLabelEdit);
        } else {
            tg_mtproto_rpc_result result;
            rc = exchange(w, &result, q.stream, kLabelEdit, kPackets);
            if (rc == 0)
                (void)tg_gui_driver_update_text(&S.driver, message_id, text);
        }
    }
    quiet_close(q);
    set_status(rc == 0 ? "" : "Edit failed - your text is kept");
    return rc;
}

int tg_gui_session_delete(uint32_t message_id, FILE *out)
{
    if (!chat_open() || message_id == 0)
        return 2;
    quiet q = quiet_open(out);
    timeout_scope scope(10);
    int rc = 2;
    tg_mtproto_peer_ref peer{};
    if (open_peer(&peer, q.stream, kLabelDelete)) {
        tg_mtproto_tl_writer w;
        tg_mtproto_tl_writer_init(&w, g_query, sizeof g_query);
        if (tg_mtproto_build_delete_for_peer(&w, &peer, message_id) != OK) {
            std::fprintf(q.stream, "%s: query-build-failed\n", kLabelDelete);
        } else {
            tg_mtproto_rpc_result result;
            rc = exchange(w, &result, q.stream, kLabelDelete, kPackets);
            if (rc == 0)
                (void)tg_gui_driver_remove_by_id(&S.driver, message_id);
        }
    }
    quiet_close(q);
    set_status(rc == 0 ? "" : "Delete failed");
    return rc;
}

// ---- search ------------------------------------------------------------------------------

int tg_gui_session_search_run(const char *query, FILE *out)
{
    tg_gui_search_openable_n = 0;
    tg_mtproto_peer_cache_clear(&tg_gui_search_results);
    if (!S.open || query == nullptr)
        return -1;
    char q_text[TG_GUI_SEARCH_SIZE];
    const size_t n = tg_gui_text_cut(query, std::strlen(query), sizeof q_text - 1);
    for (size_t i = 0; i < n; ++i)
        q_text[i] = (query[i] == '\r' || query[i] == '\n' || query[i] == '\t') ? ' ' : query[i];
    q_text[n] = '\0';
    tg_mtproto_trim_line(q_text);
    const char *start = q_text;
    while (*start == ' ')
        ++start;
    if (*start == '\0')
        return -1;
    if (!utf8_for_query(start))
        return -1;
    quiet q = quiet_open(out);
    timeout_scope scope(12);
    uint8_t buffer[256];
    tg_mtproto_tl_writer w;
    tg_mtproto_tl_writer_init(&w, buffer, sizeof buffer);
    int result_count = -1;
    tg_mtproto_rpc_result result;
    if (tg_mtproto_build_contacts_search(&w, g_utf8, TG_GUI_SEARCH_LIMIT) == OK &&
        exchange(w, &result, q.stream, kLabelSearch, kSearchPackets) == 0 &&
        tg_mtproto_parse_contacts_search_peer_cache(result.constructor, result.body,
                                                    result.body_length,
                                                    &tg_gui_search_results) == OK) {
        for (uint32_t i = 0; i < tg_gui_search_results.count &&
                            tg_gui_search_openable_n < TG_MTPROTO_PEER_CACHE_CAPACITY;
             ++i) {
            const tg_mtproto_peer_cache_entry &e = tg_gui_search_results.entries[i];
            if (e.self)
                continue;
            if (e.type == TG_MTPROTO_PEER_CHAT ||
                ((e.type == TG_MTPROTO_PEER_USER || e.type == TG_MTPROTO_PEER_CHANNEL) &&
                 e.has_access_hash))
                tg_gui_search_openable_idx[tg_gui_search_openable_n++] = i;
        }
        result_count = static_cast<int>(tg_gui_search_openable_n);
    }
    quiet_close(q);
    return result_count;
}

int tg_gui_session_search_count() { return static_cast<int>(tg_gui_search_openable_n); }

const char *tg_gui_session_search_name(int n)
{
    if (n < 0 || static_cast<uint32_t>(n) >= tg_gui_search_openable_n)
        return "";
    const tg_mtproto_peer_cache_entry &e =
        tg_gui_search_results.entries[tg_gui_search_openable_idx[n] % TG_MTPROTO_PEER_CACHE_CAPACITY];
    return e.title[0] != '\0' ? e.title : e.username;
}

int tg_gui_session_search_open_result(int n, FILE *out)
{
    if (!S.open || S.model == nullptr || n < 0 ||
        static_cast<uint32_t>(n) >= tg_gui_search_openable_n)
        return 1;
    const tg_mtproto_peer_cache_entry &e =
        tg_gui_search_results.entries[tg_gui_search_openable_idx[n] % TG_MTPROTO_PEER_CACHE_CAPACITY];
    char text[TG_MTPROTO_PEER_INDEX_TEXT_SIZE] = "";
    quiet q = quiet_open(out);
    tg_mtproto_peer_cache_status st;
    {
        timeout_scope scope(12);
        st = tg_mtproto_peer_cache_add_selected(S.peer_cache_file, &e, text, sizeof text, nullptr,
                                                0, q.stream);
    }
    quiet_close(q);
    uint32_t index = 0;
    for (const char *p = text; *p >= '0' && *p <= '9' && index < 100000; ++p)
        index = index * 10 + static_cast<uint32_t>(*p - '0');
    if (st != TG_MTPROTO_PEER_CACHE_OK || index == 0)
        return 1;
    copy_text(S.open_key, sizeof S.open_key, text);
    tg_gui_session_refresh_chats();
    for (int32_t r = 0; r < S.model->chat_count; ++r) {
        if (S.model->chats[r].public_index == index) {
            S.model->selected = r;
            S.model->scroll_to_selection = 1;
            copy_text(S.model->title, sizeof S.model->title, S.model->chats[r].title);
            break;
        }
    }
    (void)tg_gui_session_open_chat(index, out);
    return 0;
}

int tg_gui_session_search_open(const char *query, FILE *out)
{
    if (!S.open)
        return 2;
    if (tg_gui_session_search_run(query, out) < 1)
        return 1;
    return tg_gui_session_search_open_result(0, out);
}

int tg_gui_session_mention_candidates(const char *prefix, char *out, size_t slot_size,
                                      int max_slots, FILE *)
{
    if (out == nullptr || slot_size < 2 || max_slots < 1 || !S.open || !chat_open() ||
        !S.open_group)
        return 0;
    if (!S.participants_loaded || S.participants_id_high != S.open_id_high ||
        S.participants_id_low != S.open_id_low) {
        S.participants_loaded = 1;
        S.participants_id_high = S.open_id_high;
        S.participants_id_low = S.open_id_low;
        tg_mtproto_peer_cache_clear(&S.participants);
    }
    auto starts_with = [](const char *text, const char *p) {
        for (; *p != '\0'; ++p, ++text) {
            char a = *text, b = *p;
            if (a >= 'A' && a <= 'Z')
                a = static_cast<char>(a - 'A' + 'a');
            if (b >= 'A' && b <= 'Z')
                b = static_cast<char>(b - 'A' + 'a');
            if (a != b)
                return false;
        }
        return true;
    };
    int written = 0;
    for (uint32_t i = 0; i < S.participants.count && written < max_slots; ++i) {
        const tg_mtproto_peer_cache_entry &e = S.participants.entries[i];
        if (e.self || e.username[0] == '\0')
            continue;
        if (prefix != nullptr && *prefix != '\0' && !starts_with(e.username, prefix) &&
            !starts_with(e.title, prefix))
            continue;
        copy_text(out + static_cast<size_t>(written) * slot_size, slot_size, e.username);
        ++written;
    }
    return written;
}

void tg_gui_session_close()
{
    tg_mtproto_avatar_store_save();
    if (S.open) {
        tg_gui_log("close: closing context");
        tg_mtproto_close_auth_context(&S.context);
        tg_gui_log("close: context closed");
        tg_platform_sleep_seconds(3);
        tg_gui_log("close: settle done");
        tg_net_set_connect_timeout_seconds(S.saved_timeout);
    }
    clear_hooks();
    tg_mtproto_session_updates_wanted = 0;
    S.open = 0;
}

// ---- login ----------------------------------------------------------------------------------

void tg_gui_session_login_begin(const char *api_file, const char *auth_file,
                                const char *peer_cache_file)
{
    tg_gui_login &L = S.login;
    char api[TG_GUI_PATH_SIZE], auth[TG_GUI_PATH_SIZE], cache[TG_GUI_PATH_SIZE];
    copy_text(api, sizeof api, api_file);
    copy_text(auth, sizeof auth, auth_file);
    copy_text(cache, sizeof cache, peer_cache_file);
    std::memset(&L, 0, sizeof L);
    copy_text(L.api_file, sizeof L.api_file, api);
    copy_text(L.auth_file, sizeof L.auth_file, auth);
    copy_text(L.peer_cache_file, sizeof L.peer_cache_file, cache);
    const char *host = nullptr, *port = nullptr;
    if (tg_mtproto_dc_endpoint(4, &host, &port) == 0) {
        copy_text(L.host, sizeof L.host, host);
        copy_text(L.port, sizeof L.port, port);
    }
    copy_text(L.dc_text, sizeof L.dc_text, "4");
    // The code hash lives beside the API file ("data/phone-code-hash.txt" for
    // the default "data/telegram-api.txt").
    const char *slash = std::strrchr(L.api_file, '/');
    const size_t dir = slash != nullptr ? static_cast<size_t>(slash - L.api_file) + 1 : 0;
    if (dir > 0 && dir + std::strlen("phone-code-hash.txt") < sizeof L.code_hash_file) {
        std::memcpy(L.code_hash_file, L.api_file, dir);
        copy_text(L.code_hash_file + dir, sizeof L.code_hash_file - dir, "phone-code-hash.txt");
    } else {
        copy_text(L.code_hash_file, sizeof L.code_hash_file, TG_GUI_CODE_HASH_PATH);
    }
    L.active = 1;
}

int tg_gui_session_login_send_code(const char *phone, FILE *out)
{
    tg_gui_login &L = S.login;
    L.last_error[0] = '\0';
    if (!L.active)
        return TG_GUI_LOGIN_OTHER;
    char api_id[TG_MTPROTO_API_ID_SIZE], api_hash[TG_MTPROTO_API_HASH_SIZE];
    if (tg_mtproto_load_api_file(L.api_file, api_id, api_hash, nullptr, "gui auth.sendCode") !=
        0) {
        copy_text(L.last_error, sizeof L.last_error, "Cannot read telegram-api.txt");
        return TG_GUI_LOGIN_OTHER;
    }
    copy_text(L.api_id, sizeof L.api_id, api_id);
    size_t n = 0;
    for (const char *p = phone; p != nullptr && *p != '\0' && n < sizeof L.phone - 1; ++p)
        if (*p >= '0' && *p <= '9')
            L.phone[n++] = *p;
    L.phone[n] = '\0';
    if (n == 0) {
        tg_mtproto_wipe(api_hash, sizeof api_hash);
        copy_text(L.last_error, sizeof L.last_error,
                  "Empty phone number (enter digits with country code)");
        return TG_GUI_LOGIN_SEND_FAILED;
    }
    quiet q = quiet_open(out);
    timeout_scope scope(45);
    tg_gui_log("login: send_code start");
    int rc = tg_mtproto_auth_send_code(L.host, L.port, L.dc_text, L.api_id, api_hash, L.phone,
                                       L.auth_file, L.code_hash_file, q.stream);
    if (rc > TG_LOGIN_MIGRATE_BASE && rc <= TG_LOGIN_MIGRATE_BASE + 5) {
        const int dc = rc - TG_LOGIN_MIGRATE_BASE;
        const char *host = nullptr, *port = nullptr;
        if (tg_mtproto_dc_endpoint(dc, &host, &port) == 0) {
            copy_text(L.host, sizeof L.host, host);
            copy_text(L.port, sizeof L.port, port);
            L.dc_text[0] = static_cast<char>('0' + dc);
            L.dc_text[1] = '\0';
            rc = tg_mtproto_auth_send_code(L.host, L.port, L.dc_text, L.api_id, api_hash,
                                           L.phone, L.auth_file, L.code_hash_file, q.stream);
        }
    }
    tg_gui_log("login: send_code done");
    tg_mtproto_wipe(api_hash, sizeof api_hash);
    if (rc != 0)
        capture_error(q, L.last_error, sizeof L.last_error);
    quiet_close(q);
    return rc == 0 ? TG_GUI_LOGIN_OK : TG_GUI_LOGIN_SEND_FAILED;
}

int tg_gui_session_login_sign_in(const char *code, FILE *out)
{
    tg_gui_login &L = S.login;
    L.last_error[0] = '\0';
    if (!L.active)
        return TG_GUI_LOGIN_OTHER;
    if (!given(code)) {
        copy_text(L.last_error, sizeof L.last_error, "Empty login code");
        return TG_GUI_LOGIN_CODE_WRONG;
    }
    quiet q = quiet_open(out);
    timeout_scope scope(45);
    tg_gui_log("login: sign_in start");
    const int rc = tg_mtproto_auth_sign_in(L.host, L.port, L.api_id, L.auth_file, L.phone,
                                           L.code_hash_file, code, L.dc_text, q.stream);
    tg_gui_log("login: sign_in done");
    int result = TG_GUI_LOGIN_OTHER;
    if (rc == TG_LOGIN_OK)
        result = TG_GUI_LOGIN_OK;
    else if (rc == TG_LOGIN_PASSWORD_NEEDED)
        result = TG_GUI_LOGIN_PASSWORD_NEEDED;
    else if (rc == TG_LOGIN_CODE_INVALID)
        result = TG_GUI_LOGIN_CODE_WRONG;
    if (result == TG_GUI_LOGIN_OTHER || result == TG_GUI_LOGIN_CODE_WRONG)
        capture_error(q, L.last_error, sizeof L.last_error);
    quiet_close(q);
    return result;
}

int tg_gui_session_login_check_password(const char *password, FILE *out)
{
    tg_gui_login &L = S.login;
    L.last_error[0] = '\0';
    if (!L.active || password == nullptr)
        return TG_GUI_LOGIN_OTHER;
    quiet q = quiet_open(out);
    timeout_scope scope(45);
    tg_gui_log("login: check_password start");
    const int rc = tg_mtproto_auth_check_password_text(L.host, L.port, L.api_id, L.auth_file,
                                                       L.dc_text, password, q.stream);
    tg_gui_log("login: check_password done");
    int result = TG_GUI_LOGIN_OTHER;
    if (rc == TG_LOGIN_OK)
        result = TG_GUI_LOGIN_OK;
    else if (rc == TG_LOGIN_PASSWORD_INVALID)
        result = TG_GUI_LOGIN_PASSWORD_WRONG;
    if (result != TG_GUI_LOGIN_OK)
        capture_error(q, L.last_error, sizeof L.last_error);
    quiet_close(q);
    return result;
}

const char *tg_gui_session_login_last_error() { return S.login.last_error; }

int tg_gui_session_login_activate(tg_gui_state *model, FILE *out)
{
    if (model == nullptr)
        return 2;
    char api[TG_GUI_PATH_SIZE], auth[TG_GUI_PATH_SIZE], cache[TG_GUI_PATH_SIZE];
    copy_text(api, sizeof api, S.login.api_file);
    copy_text(auth, sizeof auth, S.login.auth_file);
    copy_text(cache, sizeof cache, S.login.peer_cache_file);
    (void)tg_mtproto_gui_refresh_peer_cache(api, auth, cache, out);
    if (tg_gui_session_open(api, auth, cache, model, out) != 0)
        return 2;
    model->login_mode = 0;
    model->masked_input = 0;
    model->input[0] = '\0';
    model->caret = 0;
    if (model->chat_count > 0) {
        int32_t sel = model->selected >= 0 && model->selected < model->chat_count ? model->selected : 0;
        model->selected = sel;
        copy_text(model->title, sizeof model->title, model->chats[sel].title);
        (void)tg_gui_session_open_chat(model->chats[sel].public_index, out);
    } else {
        copy_text(model->title, sizeof model->title, "Kettlewire");
    }
    copy_text(model->status, sizeof model->status, "Live - F1-F10 chats, Q quits");
    return 0;
}

int tg_mtproto_gui_refresh_peer_cache(const char *api_file, const char *auth_file,
                                      const char *peer_cache_file, FILE *)
{
    if (!given(api_file) || !given(auth_file) || !given(peer_cache_file))
        return 2;
    tg_mtproto_session session{};
    uint8_t key[256];
    const tg_mtproto_session_status st =
        tg_mtproto_session_load_authorization(auth_file, &session, key);
    tg_mtproto_wipe(key, sizeof key);
    if (st != TG_SESSION_OK || session.dc_id < 1 || session.dc_id > 5)
        return 2;
    if (tg_mtproto_load_peer_cache_file(peer_cache_file, &g_cache) != TG_MTPROTO_PEER_CACHE_OK)
        return 2;
    return tg_mtproto_peer_cache_public_count(&g_cache) > 0 ? 0 : 2;
}
