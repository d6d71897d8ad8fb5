// The peer cache: an in-memory table of at most 128 peers (users, basic
// groups, channels) with what sending to them and showing them needs (id,
// access hash, title, username, top message, unread count, photo), filled by
// the response parsers, merged, and kept in a plain text file (by default
// "data/telegram-peers.txt").
//
// The console chat and the window address chats by their public index: the
// 1-based position of a peer among the rows that are not the user's own
// (self) row. The order of rows is therefore part of the user interface: new
// peers are appended, removal closes the gap, an explicit reorder moves one
// row. The file is always rewritten whole and atomically, so a failed save
// leaves the previous chat list untouched.
//
// File format, one record per line:
//   mtproto-peer-cache-v1
//   count %lu total_dialogs %lu users %lu chats %lu
//   self username <username or -> title <title or ->          (only with a self row)
//   peer %lu type %s id 0x%016 access_hash <0x%016 or -> top %lu unread %lu
//       self yes|no bot yes|no username <username or -> title <title or ->
//   truncated yes                                             (only when truncated)
// where count and users count the non-self rows, the number after "peer" is
// the public index and 64-bit values are 16 hexadecimal digits (one line per
// peer; wrapped here only for the comment).
//
// Titles and usernames are received text: they never hold CR, LF or TAB (each
// becomes a space when copied in), and whoever prints them passes them
// through the display printers (tg_mtproto_print_cache_text). Everything read
// from the file is treated as hostile: lines are bounded, numbers checked,
// texts truncated to their fields.
#pragma once

#include "tg_mtproto_auth.h"
#include "tg_mtproto_builders.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

constexpr uint32_t TG_MTPROTO_PEER_CACHE_CAPACITY = 128;
constexpr size_t TG_MTPROTO_PEER_TITLE_SIZE = 128;    // at most 127 bytes plus NUL
constexpr size_t TG_MTPROTO_PEER_USERNAME_SIZE = 96;  // at most 95 bytes plus NUL
constexpr size_t TG_MTPROTO_PEER_THUMB_SIZE = 128;    // stripped thumbnail bytes
constexpr size_t TG_MTPROTO_PEER_CACHE_LINE_MAX = 511; // longest line read from the file
// Label buffers: the longest label (a title) plus NUL.
constexpr size_t TG_MTPROTO_PEER_LABEL_SIZE = 128;
// Public index texts ("%lu" of an index).
constexpr size_t TG_MTPROTO_PEER_INDEX_TEXT_SIZE = 32;
constexpr const char *TG_MTPROTO_PEER_CACHE_PATH = "data/telegram-peers.txt";
constexpr const char *TG_MTPROTO_PEER_CACHE_HEADER = "mtproto-peer-cache-v1";
// The service's public link host (profile and group links).
constexpr const char *TG_MTPROTO_PUBLIC_LINK_HOST = "t.me";

// One peer. 64-bit values are carried as high and low halves.
struct tg_mtproto_peer_cache_entry {
    uint32_t type; // TG_MTPROTO_PEER_USER, _CHAT or _CHANNEL
    uint32_t id_high;
    uint32_t id_low;
    uint32_t access_hash_high;
    uint32_t access_hash_low;
    uint32_t top;             // id of the dialog's top message
    uint32_t unread;          // unread count
    uint32_t has_access_hash; // 1 when access_hash is valid
    uint32_t self;            // 1 for the logged-in user's own entry (no public index)
    uint32_t bot;             // 1 for a bot user
    uint32_t listed;          // 1 when the peer came from a dialog, search or resolve
                              // list, or an explicit add
    char title[TG_MTPROTO_PEER_TITLE_SIZE];       // NUL-terminated, no CR/LF/TAB
    char username[TG_MTPROTO_PEER_USERNAME_SIZE]; // without "@", NUL-terminated
    uint32_t photo_id_high;
    uint32_t photo_id_low;
    uint32_t photo_dc;
    uint32_t thumb_length; // bytes used in thumb, 0..128
    uint8_t thumb[TG_MTPROTO_PEER_THUMB_SIZE];
};
static_assert(sizeof(tg_mtproto_peer_cache_entry) == 412, "peer cache entry is 412 bytes");

// The table. Clear it to zero (tg_mtproto_peer_cache_clear) before every fill;
// the program keeps a few in static storage.
struct tg_mtproto_peer_cache {
    uint32_t count;         // entries in use, 0..128
    uint32_t total_dialogs; // the server's dialog count; not restored from the file
    uint32_t users;         // entries of type user (recounted after load, merge, edits)
    uint32_t chats;         // entries of type chat or channel (likewise)
    uint32_t truncated;     // 1 when a peer was dropped because the table was full
    uint32_t accept_new;    // 1 when applying user or chat objects may add entries
    tg_mtproto_peer_cache_entry entries[TG_MTPROTO_PEER_CACHE_CAPACITY]; // in file order
};
static_assert(sizeof(tg_mtproto_peer_cache) == 24 + 128 * 412, "peer cache is 52760 bytes");

// The fields of one user object as the parsers hand them over. Texts are
// NUL-terminated (the parsers keep at most 95 bytes of each name).
struct tg_mtproto_peer_user {
    uint32_t id_high;
    uint32_t id_low;
    uint32_t access_hash_high;
    uint32_t access_hash_low;
    uint32_t has_access_hash;
    uint32_t self;
    uint32_t bot;
    uint32_t has_photo; // a profile photo (id or marker) was present
    uint32_t photo_id_high;
    uint32_t photo_id_low;
    uint32_t photo_dc;
    uint32_t thumb_length; // stripped thumbnail bytes, used when 1..128
    uint8_t thumb[TG_MTPROTO_PEER_THUMB_SIZE];
    char first_name[96];
    char last_name[96];
    char username[96];
};

// Results of the file operations.
enum tg_mtproto_peer_cache_status : unsigned {
    TG_MTPROTO_PEER_CACHE_OK = 0,
    TG_MTPROTO_PEER_CACHE_FAILED = 2, // the reason is printed where the operation prints
};

// "ok", "failed"; "unknown" for anything else.
const char *tg_mtproto_peer_cache_status_name(unsigned status);

// ---- texts ---------------------------------------------------------------------

// Copies at most capacity - 1 bytes of `from` (null counts as empty) into
// `to` and terminates it, with CR, LF and TAB replaced by spaces.
// Nothing happens for a null `to` or capacity 0.
void tg_mtproto_peer_cache_copy_text(char *to, size_t capacity, const char *from);

// The label of an entry: its title, or its username when the title is empty;
// CR, LF and TAB become spaces; truncated to the buffer. Null entry: empty.
void tg_mtproto_peer_cache_entry_label(const tg_mtproto_peer_cache_entry *entry, char *out,
                                       size_t capacity);

// Username normalisation: skips leading spaces, tabs and "@"s, then drops one
// leading "https://t.me/", "http://t.me/" or "t.me/" (tried in that order,
// ASCII case ignored), then copies up to 127 bytes (and at most capacity - 1),
// stopping at "/", "?", space, tab, CR or LF. Null input gives an empty text.
void tg_mtproto_normalize_username(const char *text, char *out, size_t capacity);

// 1 when `needle` occurs in `haystack` with A-Z folded to a-z on both sides;
// 0 for an empty or null needle or haystack.
[[nodiscard]] int tg_mtproto_ascii_contains_ci(const char *haystack, const char *needle);

// ---- in-memory operations ----------------------------------------------------------

// Zeroes the whole table.
void tg_mtproto_peer_cache_clear(tg_mtproto_peer_cache *cache);

// The entry with that identity (type, id), or null.
[[nodiscard]] tg_mtproto_peer_cache_entry *tg_peer_cache_find(tg_mtproto_peer_cache *cache,
                                                             uint32_t type, uint32_t id_high,
                                                             uint32_t id_low);

// The entry with that identity; else a zeroed entry with it appended; when
// all 128 are in use the truncated flag is set and null returned. Does not
// consult accept_new and does not mark the entry listed.
[[nodiscard]] tg_mtproto_peer_cache_entry *tg_peer_cache_add(tg_mtproto_peer_cache *cache,
                                                            uint32_t type, uint32_t id_high,
                                                            uint32_t id_low);

// The own account's row: the user row with that id, else the row flagged
// self (loaded from the file, which keeps no id), else a new row put first;
// it gets the id, self and listed. Null when the table is full (truncated set).
[[nodiscard]] tg_mtproto_peer_cache_entry *tg_peer_cache_own_row(tg_mtproto_peer_cache *cache,
                                                                uint32_t id_high,
                                                                uint32_t id_low);

// Applies one chat or channel object (or a user by its type): when the entry
// exists and is listed (or the table accepts new peers), or when it does not
// exist and the table accepts new peers (it is then appended and marked
// listed), its access hash, title (127 bytes) and username (95 bytes) are set
// and 1 is returned; otherwise 0. An object without an access hash leaves a
// known one in place. Null texts count as empty.
int tg_peer_cache_apply_chat(tg_mtproto_peer_cache *cache, uint32_t type, uint32_t id_high,
                             uint32_t id_low, uint32_t access_hash_high,
                             uint32_t access_hash_low, uint32_t has_access_hash,
                             const char *title, const char *username);

// Applies one user object by the same rule: access hash (a missing one leaves
// a known one), self, bot, title (first name, a space and last name when both
// are present, whichever is present otherwise, else the username; 127 bytes),
// username (95 bytes); with a photo its id and DC, and a stripped thumbnail of
// 1..128 bytes is copied into the entry and put into the avatar store. 1 when
// applied, else 0 (null arguments included).
int tg_peer_cache_apply_user(tg_mtproto_peer_cache *cache, const tg_mtproto_peer_user *user);

// Recounts users (entries of type user, the self entry included) and chats
// (chat and channel entries).
void tg_mtproto_peer_cache_recount(tg_mtproto_peer_cache *cache);

// Merges `source` into `destination`: total_dialogs becomes the larger; each
// source entry replaces the destination entry of the same identity or is
// appended (a full destination sets truncated and drops it). The own
// account keeps one row: a source entry flagged self replaces the
// destination's self row (the file keeps no id for it), or becomes row 0. A replaced entry
// keeps its access hash when the new one has none, its title when the new
// title is empty, its username when the new username is empty. A truncated
// source sets truncated. users and chats are recounted.
void tg_mtproto_merge_peer_cache(tg_mtproto_peer_cache *destination,
                                 const tg_mtproto_peer_cache *source);

// Number of non-self entries (the highest public index).
[[nodiscard]] uint32_t tg_mtproto_peer_cache_public_count(const tg_mtproto_peer_cache *cache);
// The entry at a public index (1-based among non-self entries), or null.
[[nodiscard]] tg_mtproto_peer_cache_entry *
tg_mtproto_peer_cache_public_entry(tg_mtproto_peer_cache *cache, uint32_t index);
// The public index of the entry at table position `position`; 0 for a self
// entry or a position beyond count.
[[nodiscard]] uint32_t tg_mtproto_peer_cache_public_index_of(const tg_mtproto_peer_cache *cache,
                                                            uint32_t position);
// The last entry flagged self, or null.
[[nodiscard]] const tg_mtproto_peer_cache_entry *
tg_mtproto_peer_cache_self_entry(const tg_mtproto_peer_cache *cache);

// ---- the file --------------------------------------------------------------------

// Writes the table in the file format, replacing the file atomically (a failure
// leaves the old file). Failures print "<label>: peer-cache-open-failed" (no
// path, the text does not fit, the file cannot be created) or
// "<label>: peer-cache-close-failed" (writing or replacing failed) on `err`
// when it is not null.
[[nodiscard]] tg_mtproto_peer_cache_status
tg_mtproto_save_peer_cache_file(const char *path, const tg_mtproto_peer_cache *cache, FILE *err,
                                const char *label);

// Clears the table and reads the file: "self " lines become self user
// entries, complete "peer" lines with a known type become entries (listed),
// every other line (the header, "truncated yes", damaged lines) is skipped;
// lines longer than 511 bytes are cut there. Beyond 128 entries truncated is
// set. Then users and chats are recounted. failed when the file cannot be
// read or holds no entry.
[[nodiscard]] tg_mtproto_peer_cache_status tg_mtproto_load_peer_cache_file(
    const char *path, tg_mtproto_peer_cache *cache);

// The public index and label (title, else username; at most 127 bytes and
// capacity - 1) of the row with that id (any type). Not found, or no file:
// index 0 and an empty label. Outputs may be null.
void tg_mtproto_peer_cache_find_by_id(const char *path, uint32_t id_high, uint32_t id_low,
                                      uint32_t *index, char *label, size_t capacity);

// The label of the row with the public index `index_text` (a whole decimal
// number above 0). failed when the text is not one, the row is missing or its
// label is empty (the label is then empty).
[[nodiscard]] tg_mtproto_peer_cache_status
tg_mtproto_load_peer_cache_label(const char *path, const char *index_text, char *label,
                                 size_t capacity);

// The addressable peer of a public index. Failures print, with `label`:
// "invalid-peer-cache-arguments" (no path or output, empty or non-numeric text,
// or 0), "peer-cache-open-failed", "peer-cache-index-not-found",
// "peer-cache-parse-failed" (a damaged row), "peer-cache-type-unsupported",
// "peer-cache-access-hash-missing" (a user or channel row without one; a chat
// needs none). The peer is zeroed first.
[[nodiscard]] tg_mtproto_peer_cache_status
tg_mtproto_load_peer_cache_peer(const char *path, const char *index_text,
                                tg_mtproto_peer_ref *peer, FILE *err, const char *label);

// The label of the self row (title, else username). failed when there is
// none or it is empty.
[[nodiscard]] tg_mtproto_peer_cache_status
tg_mtproto_load_self_cache_label(const char *path, char *label, size_t capacity);

// Adds a chat the user picked (a non-self chat, or a user or channel with an
// access hash; else failed): loads the file (an unreadable one counts as
// empty), merges the entry (marked listed) and saves (label "chat cache";
// failures printed on `err`). Yields its public index as decimal text and its
// label (outputs may be null).
[[nodiscard]] tg_mtproto_peer_cache_status
tg_mtproto_peer_cache_add_selected(const char *path, const tg_mtproto_peer_cache_entry *entry,
                                   char *index_text, size_t index_capacity, char *label,
                                   size_t label_capacity, FILE *err = nullptr);

// Removes the row at a public index; later rows move up by one. Lines on
// `out`: "Use /remove <number>." (not a whole number above 0), "No cached
// chats to remove." (no file or no rows), "Chat number not found.", "Could
// not update cached chats." (the save failed; the old file stays). The label
// of the removed row is yielded (may be null).
[[nodiscard]] tg_mtproto_peer_cache_status
tg_mtproto_peer_cache_remove_public_index(const char *path, const char *index_text, char *label,
                                          size_t capacity, FILE *out);

// Moves the row at public index `from` so that it becomes public index `to`;
// the rows between shift by one. Equal numbers change nothing (ok). Lines on
// `out`: "No cached chats to reorder.", "Could not save chat order."; 0 or a
// number beyond the rows fails silently.
[[nodiscard]] tg_mtproto_peer_cache_status
tg_mtproto_peer_cache_reorder_public_index(const char *path, uint32_t from, uint32_t to,
                                           FILE *out);

// Searches the non-self rows whose title or username contains the query
// (ASCII case ignored; CR, LF, TAB as spaces, cut to 127 bytes, trimmed) and
// prints them on `out` as "Matches:", "%lu. title (@username)" (or "@username",
// or the type name), "Type the number to switch chat."; else "Type something
// to search for.", "No cached chats yet. Add one with /add @username." or
// "No cached chat matches that name.". Titles and usernames are printed with
// tg_mtproto_print_cache_text in `charset`. ok when something matched.
[[nodiscard]] tg_mtproto_peer_cache_status
tg_mtproto_peer_cache_search_public(const char *path, const char *query, FILE *out,
                                    unsigned charset);

// The public index (as "%lu") and label of the non-self row whose username
// equals the normalised `username`, ASCII case ignored. failed when none.
[[nodiscard]] tg_mtproto_peer_cache_status
tg_mtproto_peer_cache_find_username_public_index(const char *path, const char *username,
                                                 char *index_text, size_t index_capacity,
                                                 char *label, size_t label_capacity);

// ---- the own row over a connection ---------------------------------------------------

// Sends users.getUsers for the logged-in user on a kept context (the
// connection parameters as for tg_mtproto_send_simple_query_on_context; label
// "mtproto users.getSelf"), loads the file (or starts empty), finds or
// appends the self entry (a full table sets truncated and fails), sets its
// access hash, self, bot, username and title, and saves when title or
// username is not empty. Failures print on `out` with `label`:
// "query-build-failed", "rpc-error-parse-failed",
// "user-parse-failed constructor 0x%08lx", and those of the exchange and the
// save.
[[nodiscard]] tg_mtproto_peer_cache_status tg_mtproto_auth_refresh_self_cache_on_context(
    const char *host, const char *port, const char *api_id_text, const char *auth_file,
    const char *dc_text, tg_mtproto_auth_context *context, const char *path, FILE *out,
    const char *label);

// The own label from the file; when absent, refreshes the self row over the
// connection and reads it again; when still absent "me". Always ok.
tg_mtproto_peer_cache_status tg_mtproto_chat_load_own_label(
    const char *host, const char *port, const char *api_id_text, const char *auth_file,
    const char *dc_text, tg_mtproto_auth_context *context, const char *path, char *label,
    size_t capacity, FILE *out);

// ---- the chat list ------------------------------------------------------------------

// One chat as read from the file for the chat lists of the console and the
// window.
struct tg_chat_list_entry {
    uint32_t public_index;
    char title[TG_MTPROTO_PEER_TITLE_SIZE]; // title, else "@username", else the type name
    uint32_t title_is_username;             // 1 when the title is the "@username" form
    uint32_t is_user;
    uint32_t unread;
    uint32_t is_current;
    uint32_t id_high;
    uint32_t id_low;
};

// Reads at most `capacity` rows of the file into `entries` in file order;
// `current_index_text` (a whole decimal number, else none) marks the current
// row. *count gets the rows read. failed when the file cannot be read.
[[nodiscard]] tg_mtproto_peer_cache_status
tg_mtproto_chat_list_parse(const char *path, const char *current_index_text,
                           tg_chat_list_entry *entries, uint32_t capacity, uint32_t *count);

// Control sequences the grouped list is drawn with (the console supplies its
// colour roles); a null style, or null members, draw plain text.
struct tg_chat_list_style {
    const char *current; // before a current row
    const char *unread;  // before " %lu new"
    const char *reset;   // after " %lu new" and after a current row's " *"
};

// Prints the grouped list: "Single chats:" with the user rows, then (after an
// empty line when both exist) "Groups and channels:" with the others; each row
// "%lu. " and the title, " %lu new" when unread, " *" when current. Titles go
// through tg_mtproto_print_cache_text in `charset`. "No chats available." when
// `count` is 0.
void tg_mtproto_chat_list_render(FILE *out, const tg_chat_list_entry *entries, uint32_t count,
                                 unsigned charset, const tg_chat_list_style *style);

// Writes a five-row sample file, renders its grouped list and compares it
// with the stored golden text; prints "chat list self-test: ok (grouped
// chat-list golden)" or the first failure on `out`. 0 or 2.
int tg_mtproto_chat_list_self_test(FILE *out = stdout);
