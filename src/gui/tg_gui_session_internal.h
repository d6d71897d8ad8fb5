// Internals shared by the files of the window session: the one session's
// alias, the query labels and limits, the static work areas and the helpers
// the open, history, send, search and login paths have in common.
#pragma once

#include "tg_gui_session.h"

#include "tg_mtproto_message_photos.h"
#include "tg_mtproto_query.h"
#include "tg_net.h"
#include "tg_session_life.h"

#include <cstdint>
#include <cstdio>

namespace tg_gui_session_internal {

inline tg_gui_session &S = tg_gui_session_state;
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
extern tg_mtproto_message_text_list g_list;
extern tg_mtproto_message_photo_list g_photos; // the photos of the last history reply
extern tg_mtproto_peer_cache g_peers;    // users and chats of the last history reply
extern tg_mtproto_peer_cache g_cache;    // the peer cache file while it is edited
extern tg_mtproto_peer_cache g_fresh;    // the chats of a messages.getDialogs reply
extern tg_chat_list_entry g_entries[TG_MTPROTO_PEER_CACHE_CAPACITY];
extern uint8_t g_query[TG_GUI_SEND_QUERY_SIZE];
extern char g_utf8[TG_GUI_SEND_UTF8_MAX + 1];
extern char g_log_path[TG_GUI_PATH_SIZE];
// The life of the kept connection: reconnect with backoff, keep-alive, the
// ended login.
extern tg_session_life g_life;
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
extern unconfirmed_send g_unconfirmed;

// The quiet stream of one operation: a temporary file, else the caller's.
struct quiet {
    FILE *stream;
    int temporary;
};

// Connect time-out held for one operation and restored on every path.
struct timeout_scope {
    unsigned saved;
    explicit timeout_scope(unsigned seconds) : saved(tg_net_connect_timeout_seconds())
    {
        tg_net_set_connect_timeout_seconds(seconds);
    }
    ~timeout_scope() { tg_net_set_connect_timeout_seconds(saved); }
};

void copy_text(char *to, size_t capacity, const char *from);
bool given(const char *text);
quiet quiet_open(FILE *out);
void quiet_close(quiet &q);
// The telling line of a temporary stream: the last line mentioning an error,
// else the last non-empty line (progress dots skipped); at most 191 bytes.
void capture_error(quiet &q, char *out, size_t capacity);
bool target_of(tg_mtproto_query_target *t);
// One query on the kept context: rpc_error printed and failed, gzip unpacked.
int exchange(const tg_mtproto_tl_writer &w, tg_mtproto_rpc_result *result, FILE *out,
             const char *label, uint32_t packets);
uint32_t word_at(const uint8_t *p);
// The window's UTF-8 text into g_utf8 for a query; false when it does not fit.
bool utf8_for_query(const char *text);
// The lowest nonzero message id below `bound` (0: any) of a history reply.
uint32_t lowest_message_id(const tg_mtproto_rpc_result &result, uint32_t bound);
void set_status(const char *text);
void index_text(uint32_t index, char out[TG_MTPROTO_PEER_INDEX_TEXT_SIZE]);
bool chat_open();
bool rederive_open_index();
// The open chat's addressable peer, checked to be the open peer.
bool open_peer(tg_mtproto_peer_ref *peer, FILE *q, const char *label);
uint32_t highest_row_id();
// One messages.getHistory page of the open chat into g_list (newest first).
int fetch_page(uint32_t offset_id, uint32_t limit, FILE *q, uint32_t *lowest);
// Hands g_list to the driver oldest first, skipping ids not above `above`.
uint32_t deliver(uint32_t above);
void clear_hooks();
void apply_read_outbox(FILE *q, int *changed);
// Brings up to `max` photos of the open chat to their real size.
int fetch_photos(FILE *q, uint32_t max);
void fetch_avatar(FILE *q);
// Reads the newest chats into a peer cache that holds none.
int fill_empty_peer_cache(FILE *q);
void reset_message_list();
void close_chat();
// The typing text for the open chat (empty when nobody types).
void typing_text(char out[TG_GUI_TITLE_SIZE]);

} // namespace tg_gui_session_internal
