// The window session: the model between the window's event loop and the
// protocol layers. It owns one kept account context (connection, session,
// API credentials), the update cursor and notification queue of the
// background poll, the identity of the open chat, and a login in progress.
// Every operation is synchronous and short: a few encrypted queries with a
// bounded connect time-out, results written into the window model through
// the chat driver (tg_gui_driver.h), a small status code back.
//
// There is exactly one session per process (tg_gui_session_state); the
// functions take no session argument. Each network operation gets a
// diagnostic stream from its caller; it reports on a temporary "quiet"
// stream instead (falling back to the caller's when none can be opened), so
// protocol progress and failure lines never reach the console while the
// window is open; the login steps mine that stream for the line they show.
//
// The open chat is identified by its peer id. Its public index (the
// 1-based position in the peer cache that queries are addressed by) is
// re-derived from the id after every reorder or removal, and every send,
// edit and delete first checks that the cached row at that index still is
// the open peer; if it is not, nothing is sent.
//
// Statuses: unless noted, 0 success and 2 failure (also a closed session or
// a missing argument). Everything from the server is hostile.
#pragma once

#include "tg_chat_engine.h"
#include "tg_avatar.h"
#include "tg_gui.h"
#include "tg_gui_driver.h"
#include "tg_mtproto_auth.h"
#include "tg_mtproto_peer_cache.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

constexpr size_t TG_GUI_PATH_SIZE = 256;
constexpr size_t TG_GUI_LOGIN_ERROR_SIZE = 192;
constexpr uint32_t TG_GUI_SEARCH_LIMIT = 10;
// Messages the open chat, a tick and a load-older fetch ask for.
constexpr uint32_t TG_GUI_OPEN_FETCH = 12;
constexpr uint32_t TG_GUI_TICK_FETCH = 5;
constexpr uint32_t TG_GUI_OLDER_FETCH = 10;
// When a tick's newest page holds only new messages, one page this large is
// fetched to reach the last shown message; beyond it a gap row is shown.
constexpr uint32_t TG_GUI_CATCH_UP_FETCH = 50;
// Photos of the open chat brought to their real size at open and per poll.
constexpr uint32_t TG_GUI_PHOTOS_PER_POLL = 2;
// Pages load-older walks past pages that render nothing.
constexpr uint32_t TG_GUI_OLDER_EMPTY_PAGES = 8;
// The longest input the window accepts and can send: 4096 bytes of UTF-8 in
// the query (the input row holds UTF-8 as typed, at most 4095 bytes).
constexpr size_t TG_GUI_SEND_UTF8_MAX = 4096;
// Query buffers for sendMessage and editMessage: the text and its envelope.
constexpr uint32_t TG_GUI_SEND_QUERY_SIZE = TG_GUI_SEND_UTF8_MAX + 256;
// Cadence of the window's timer (the event loop applies it).
constexpr uint32_t TG_GUI_TICK_IDLE_SECONDS = 3;
constexpr uint32_t TG_GUI_TICK_ACTIVE_SECONDS = 6;
constexpr uint32_t TG_GUI_TICK_TYPING_QUIET_SECONDS = 2;
constexpr uint32_t TG_GUI_RECEIPT_EVERY = 5;
constexpr uint32_t TG_GUI_UPDATES_EVERY = 4;
constexpr const char *TG_GUI_DEBUG_LOG_NAME = "tg-gui-debug.log";
constexpr const char *TG_GUI_CODE_HASH_PATH = "data/phone-code-hash.txt";

// Login results of the GUI login steps.
enum : int {
    TG_GUI_LOGIN_OK = 0,
    TG_GUI_LOGIN_PASSWORD_NEEDED = 1, // sign_in: the account has a two-factor password
    TG_GUI_LOGIN_CODE_WRONG = 2,      // sign_in: code wrong, empty or expired
    TG_GUI_LOGIN_PASSWORD_WRONG = 3,  // check_password
    TG_GUI_LOGIN_SEND_FAILED = 4,     // send_code: phone empty or sending failed
    TG_GUI_LOGIN_OTHER = 5,           // no login, credentials missing, other errors
};

// A login in progress (cleared by tg_gui_session_login_begin).
struct tg_gui_login {
    uint32_t active;
    char api_file[TG_GUI_PATH_SIZE];
    char auth_file[TG_GUI_PATH_SIZE];
    char peer_cache_file[TG_GUI_PATH_SIZE];
    char host[64];
    char port[8];
    char dc_text[8];
    char api_id[32];
    char phone[64];
    char code_hash_file[64];
    char last_error[TG_GUI_LOGIN_ERROR_SIZE];
};

// The one session.
struct tg_gui_session {
    tg_mtproto_auth_context context;
    tg_chat_engine engine;            // update cursor and the notification queue
    uint32_t updates_enabled;
    tg_gui_chat_driver driver;
    tg_chat_driver_hooks hooks;
    char host[64];
    char port[8];
    char dc_text[8];
    char auth_file[TG_GUI_PATH_SIZE];
    char peer_cache_file[TG_GUI_PATH_SIZE];
    char api_id[32];
    char own_label[TG_MTPROTO_PEER_LABEL_SIZE];
    char open_key[TG_MTPROTO_PEER_INDEX_TEXT_SIZE]; // public index text, "" = no chat
    char open_label[TG_MTPROTO_PEER_LABEL_SIZE];
    uint32_t history_max_id;          // highest message id seen in the open chat
    tg_chat_read_outbox_mark read_mark;
    tg_chat_typing_mark typing_mark;
    uint32_t saved_timeout;
    uint32_t update_ticks;
    uint32_t receipt_ticks;
    uint32_t open_type;               // TG_MTPROTO_PEER_* of the open chat, 0 none
    uint32_t open_id_high;
    uint32_t open_id_low;
    uint32_t open_group;
    tg_mtproto_peer_cache participants;
    uint32_t participants_loaded;
    uint32_t participants_id_high;
    uint32_t participants_id_low;
    uint32_t open;
    tg_gui_state *model;
    tg_gui_login login;
};

extern tg_gui_session tg_gui_session_state;
// Debug-log switch; the search results and which of them can be opened; the
// total message count the last history fetch reported. (The peers whose
// avatar fetch was tried this run are tg_avatar.h's tg_gui_avfetch_*.)
extern int tg_gui_log_on;
extern tg_mtproto_peer_cache tg_gui_search_results;
extern uint32_t tg_gui_search_openable_n;
extern uint32_t tg_gui_search_openable_idx[TG_MTPROTO_PEER_CACHE_CAPACITY];
extern uint32_t tg_gui_last_hist_total;

// ---- session ----------------------------------------------------------------------

// Copies the three paths, clears the session, loads the authorization (DC 1
// to 5; the DC's endpoint from tg_mtproto_dc_endpoint), points the update
// queue and the typing and read-outbox targets at the session, binds the
// driver to `model`, loads the API credentials, connects (one retry), loads
// the own label and the chat list. A peer cache without chats (missing,
// empty, or only the own row, as after a login) is first filled with the
// newest chats (messages.getDialogs on the kept context, saved atomically);
// a failed fill leaves the list empty and the open successful. 0 or 2
// (hooks cleared on failure).
[[nodiscard]] int tg_gui_session_open(const char *api_file, const char *auth_file,
                                      const char *peer_cache_file, tg_gui_state *model,
                                      FILE *out);
[[nodiscard]] int tg_gui_session_is_open();

// One poll: newest messages of the open chat (paging back, bounded, when more
// arrived than one page holds, else a gap row), read receipts (every 5th tick,
// or every tick while an own message is unread), updates (every 4th tick),
// notifications into the chat list, the typing line. 1 if the model changed.
int tg_gui_session_tick(FILE *out);

// Opens the chat at a public index: the last 12 messages, its read-outbox
// maximum, its avatar. 1 if opened, 0 if not open or missing argument.
int tg_gui_session_open_chat(uint32_t public_index, FILE *out);

// Inserts the page older than the oldest row at the top; pages on past pages
// that render nothing (up to TG_GUI_OLDER_EMPTY_PAGES), from the lowest id the
// server returned, and clears the model's older_history flag only on an
// empty page. Rows inserted (> 0), 0 when nothing new, -1 on failure.
int tg_gui_session_load_older(FILE *out, int allow_drop_newest);

// Reloads the chat list from the peer cache file (the open chat selected).
void tg_gui_session_refresh_chats();
// Removes / moves a chat row in the peer cache, then reloads the list and
// re-derives the open chat's public index from its id (a removed open chat
// is closed). Reordering is refused while search results are shown. 0 / 2.
[[nodiscard]] int tg_gui_session_remove_chat(uint32_t public_index, FILE *out);
[[nodiscard]] int tg_gui_session_reorder_chat(uint32_t from, uint32_t to, FILE *out);
// Writes the rows' unread counts into the peer cache file, only when one
// changed (atomic rewrite).
void tg_gui_session_persist_unread();

// 1 when the UTF-8 text fits a message (4096 bytes), else 0.
[[nodiscard]] int tg_gui_session_input_fits(const char *text);

// Sends UTF-8 text to the open chat (reply_to 0 = none). On success the
// own row is appended at once with the confirmed id (polls do not add it
// again). On failure the model's status line says so and nothing else
// changes (the caller keeps its input). 0 sent, else 2 (or the exchange's).
[[nodiscard]] int tg_gui_session_send(const char *text, uint32_t reply_to, FILE *out);
// Edits an own message; the row's text changes on success only. 0 / 2.
[[nodiscard]] int tg_gui_session_edit(const char *text, uint32_t message_id, FILE *out);
// Deletes a message for everyone; the row goes on success only. 0 / 2.
[[nodiscard]] int tg_gui_session_delete(uint32_t message_id, FILE *out);

// contacts.search (limit 10): number of openable results, or -1.
int tg_gui_session_search_run(const char *query, FILE *out);
int tg_gui_session_search_count();
// Title, else username, of openable result n; "" out of range.
const char *tg_gui_session_search_name(int n);
// Adds result n to the peer cache, reloads the list and opens it: 0, or 1.
int tg_gui_session_search_open_result(int n, FILE *out);
// Runs a search and opens the first openable result: 0 / 1; 2 if not open.
int tg_gui_session_search_open(const char *query, FILE *out);

// Usernames of the open group's participants that start with `prefix`
// (ASCII case ignored) into `slots` slots of `slot_size` bytes; the count.
int tg_gui_session_mention_candidates(const char *prefix, char *out, size_t slot_size,
                                      int max_slots, FILE *err);

// Saves the avatar store; closes the connection of an open session; clears
// the hooks and the open flag.
void tg_gui_session_close();

// ---- login --------------------------------------------------------------------------

void tg_gui_session_login_begin(const char *api_file, const char *auth_file,
                                const char *peer_cache_file);
// 0 code sent; 4 phone empty or send failed; 5 no login or credentials missing.
[[nodiscard]] int tg_gui_session_login_send_code(const char *phone, FILE *out);
// 0 logged in; 1 password needed; 2 code wrong, empty or expired; 5 other.
[[nodiscard]] int tg_gui_session_login_sign_in(const char *code, FILE *out);
// 0 logged in; 3 password wrong; 5 other.
[[nodiscard]] int tg_gui_session_login_check_password(const char *password, FILE *out);
const char *tg_gui_session_login_last_error();
// Opens the session on the new login and leaves the login screen. 0 / 2.
[[nodiscard]] int tg_gui_session_login_activate(tg_gui_state *model, FILE *out);

// ---- debug log -----------------------------------------------------------------------

// Switches the file log on (the live window's debug variant): lines also go
// to `path` (null: the platform data directory's tg-gui-debug.log).
void tg_gui_log_enable(const char *path = nullptr);
// One line to the platform debug channel and, when enabled, appended to the
// file as "[%05lu] text".
void tg_gui_log(const char *text);

// 0 when an authorization for DC 1 to 5 loads and the peer cache holds a
// non-self entry, else 2.
[[nodiscard]] int tg_mtproto_gui_refresh_peer_cache(const char *api_file, const char *auth_file,
                                                    const char *peer_cache_file, FILE *out);
