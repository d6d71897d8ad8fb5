// The open chat's history and pictures in the window session: opening a
// chat, history pages handed to the driver, older pages, the read mark of
// sent messages, message photos and the chat's avatar.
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

namespace tg_gui_session_internal {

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

} // namespace tg_gui_session_internal

using namespace tg_gui_session_internal;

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
