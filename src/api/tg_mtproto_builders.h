// Builders of the API functions the chat layers call: each writes the
// function's constructor id and its arguments in the order of the layer-214
// schema through the TL writer into a caller-owned buffer, and nothing else
// (the layer wrapper and the envelope are added by the query exchange). No
// builder allocates, touches the network or keeps state.
//
// Every builder returns a TL status: ok; invalid-argument for a missing
// writer, for its own argument checks (listed per builder) and for a peer
// that cannot be addressed (tg_write_input_peer), all checked before anything
// is written; buffer-too-small when the writer runs out of room;
// invalid-data for a text of 2^24 bytes or more. A failing builder leaves the
// writer's position where it was before the call (bytes beyond it may have
// been overwritten), so nothing of a half-built query is ever sent.
//
// Also here: the peer-type names, the input-peer encoding, the reading half of
// updates.getState and the callers' shared rules (random_id, getDifference
// limit, history offset override, dialogs paging, deletion by peer kind, the
// query buffer sizes).
#pragma once

#include "tg_mtproto_tl.h"

#include <cstddef>
#include <cstdint>

// A peer's kind is the constructor id of the API type Peer.
enum : uint32_t {
    TG_MTPROTO_PEER_USER = 0x59511722,    // peerUser, "user"
    TG_MTPROTO_PEER_CHAT = 0x36c6019a,    // peerChat, "chat" (basic group)
    TG_MTPROTO_PEER_CHANNEL = 0xa2a5371e, // peerChannel, "channel" (or supergroup)
};

// Constructors the builders write, as the layer-214 schema defines them.
enum : uint32_t {
    TG_MTPROTO_INPUT_PEER_EMPTY = 0x7f3b18ea,
    TG_MTPROTO_INPUT_PEER_SELF = 0x7da07ec9,
    TG_MTPROTO_INPUT_PEER_CHAT = 0x35a95cb9,
    TG_MTPROTO_INPUT_PEER_USER = 0xdde8a54c,
    TG_MTPROTO_INPUT_PEER_CHANNEL = 0x27bcbbfc,
    TG_MTPROTO_INPUT_DIALOG_PEER = 0xfcaafeb7,
    TG_MTPROTO_INPUT_CHANNEL = 0xf35aec28,
    TG_MTPROTO_CHANNEL_PARTICIPANTS_RECENT = 0xde3f3c79,
    TG_MTPROTO_INPUT_REPLY_TO_MESSAGE = 0x869fbe10,

    TG_MTPROTO_MESSAGES_GET_DIALOGS = 0xa0f4cb4f,
    TG_MTPROTO_MESSAGES_GET_PEER_DIALOGS = 0xe470bcfd,
    TG_MTPROTO_MESSAGES_GET_HISTORY = 0x4423e6c5,
    TG_MTPROTO_MESSAGES_SEND_MESSAGE = 0xfe05dc9a,
    TG_MTPROTO_MESSAGES_EDIT_MESSAGE = 0xdfd14005,
    TG_MTPROTO_MESSAGES_DELETE_MESSAGES = 0xe58e95d2,
    TG_MTPROTO_CHANNELS_DELETE_MESSAGES = 0x84c1fd4e,
    TG_MTPROTO_CHANNELS_GET_PARTICIPANTS = 0x77ced9d0,
    TG_MTPROTO_CONTACTS_RESOLVE_USERNAME = 0x725afbbc, // flags, username, referer by bit 0
    TG_MTPROTO_CONTACTS_SEARCH = 0x11f812d8,
    TG_MTPROTO_UPDATES_GET_STATE = 0xedd4882a,
    TG_MTPROTO_UPDATES_GET_DIFFERENCE = 0x19c2f763,
    TG_MTPROTO_UPDATES_STATE = 0xa56c2a3e,
};

// A peer as the builders address it. 64-bit values travel as high/low halves.
struct tg_mtproto_peer_ref {
    uint32_t type; // one of TG_MTPROTO_PEER_*, 0 for none
    uint32_t id_high;
    uint32_t id_low;
    uint32_t access_hash_high;
    uint32_t access_hash_low;
    uint32_t has_access_hash; // nonzero when the access hash is known
};

// The fields of updates.state the program keeps.
struct tg_mtproto_updates_state {
    uint32_t pts;
    uint32_t qts;
    uint32_t date;
    uint32_t seq;
};

// Query buffer sizes the callers use.
constexpr uint32_t TG_MTPROTO_SEND_MESSAGE_QUERY_SIZE = 512;
constexpr uint32_t TG_MTPROTO_EDIT_MESSAGE_QUERY_SIZE = 512;
constexpr uint32_t TG_MTPROTO_DIALOGS_QUERY_SIZE = 64; // the first page
constexpr uint32_t TG_MTPROTO_DIALOGS_PAGE_QUERY_SIZE = 128;
constexpr uint32_t TG_MTPROTO_GET_DIFFERENCE_QUERY_SIZE = 64;
constexpr uint32_t TG_MTPROTO_GET_STATE_QUERY_SIZE = 32;
constexpr uint32_t TG_MTPROTO_RESOLVE_USERNAME_QUERY_SIZE = 256;
constexpr uint32_t TG_MTPROTO_DELETE_MESSAGES_QUERY_SIZE = 256;
// updates.getDifference is always asked with this pts_total_limit.
constexpr uint32_t TG_MTPROTO_DIFFERENCE_PTS_TOTAL_LIMIT = 6;
// Largest page of messages.getDialogs the callers ask for.
constexpr uint32_t TG_MTPROTO_DIALOGS_LIMIT_MAX = 100;

// ---- peer types ----------------------------------------------------------------

// "user", "chat", "channel"; "unknown" for any other value.
const char *tg_mtproto_peer_constructor_name(uint32_t type);
// The reverse for exactly those three names; 0 for anything else (null too).
[[nodiscard]] uint32_t tg_mtproto_peer_constructor_from_name(const char *name);

// 1 when the peer can be written as an input peer: a chat, or a user or
// channel whose access hash is known. 0 otherwise (null included).
[[nodiscard]] int tg_mtproto_peer_ref_addressable(const tg_mtproto_peer_ref *peer);

// The input peer of `peer`: inputPeerChat (id only; a cached access hash is
// not used), inputPeerUser or inputPeerChannel (id and access hash; without a
// known access hash invalid-argument). Any other type, or a null peer, is
// invalid-argument; nothing is written then.
[[nodiscard]] tg_mtproto_tl_status tg_write_input_peer(tg_mtproto_tl_writer *w,
                                                       const tg_mtproto_peer_ref *peer);

// ---- builders -------------------------------------------------------------------
// Text arguments are NUL-terminated and written as their bytes (UTF-8 as the
// console or the window delivered it).

// messages.getDialogs, first page: flags 0, offset_date 0, offset_id 0,
// inputPeerEmpty, limit, hash 0. Own check: limit nonzero.
[[nodiscard]] tg_mtproto_tl_status tg_mtproto_build_messages_get_dialogs(tg_mtproto_tl_writer *w,
                                                                        uint32_t limit);
// messages.getDialogs from an offset: the input peer of `offset_peer` when
// offset_id and its type are both nonzero, else inputPeerEmpty (a null offset
// peer counts as type 0). Own checks: limit nonzero; the offset peer, when
// used, must be addressable.
[[nodiscard]] tg_mtproto_tl_status
tg_mtproto_build_messages_get_dialogs_page(tg_mtproto_tl_writer *w, uint32_t limit,
                                           uint32_t offset_id,
                                           const tg_mtproto_peer_ref *offset_peer);
// messages.getPeerDialogs with a vector of one inputDialogPeer.
[[nodiscard]] tg_mtproto_tl_status
tg_mtproto_build_messages_get_peer_dialogs(tg_mtproto_tl_writer *w,
                                           const tg_mtproto_peer_ref *peer);
// messages.getHistory of the own chat (inputPeerSelf), newest first. Own
// check: limit nonzero.
[[nodiscard]] tg_mtproto_tl_status
tg_mtproto_build_messages_get_history_self(tg_mtproto_tl_writer *w, uint32_t limit);
// messages.getHistory of a peer: offset_id (0 for the newest), offset_date 0,
// add_offset 0, limit, max_id 0, min_id 0, hash 0. Own check: limit nonzero.
[[nodiscard]] tg_mtproto_tl_status
tg_mtproto_build_messages_get_history_peer(tg_mtproto_tl_writer *w,
                                           const tg_mtproto_peer_ref *peer, uint32_t offset_id,
                                           uint32_t limit);
// The peer form for a user with a known access hash, offset_id 0.
[[nodiscard]] tg_mtproto_tl_status
tg_mtproto_build_messages_get_history_user(tg_mtproto_tl_writer *w, uint32_t user_id_high,
                                           uint32_t user_id_low, uint32_t access_hash_high,
                                           uint32_t access_hash_low, uint32_t limit);

// messages.sendMessage: flags (1 when reply_to_msg_id is nonzero, else 0),
// the peer, when replying inputReplyToMessage with flags 0 and the id, the
// message, random_id. Own check: text present and not empty.
[[nodiscard]] tg_mtproto_tl_status
tg_mtproto_build_messages_send_self(tg_mtproto_tl_writer *w, const char *text,
                                    uint32_t reply_to_msg_id, uint32_t random_id_high,
                                    uint32_t random_id_low);
// As above to inputPeerUser, written without an access-hash check.
[[nodiscard]] tg_mtproto_tl_status
tg_mtproto_build_messages_send_user(tg_mtproto_tl_writer *w, uint32_t user_id_high,
                                    uint32_t user_id_low, uint32_t access_hash_high,
                                    uint32_t access_hash_low, const char *text,
                                    uint32_t reply_to_msg_id, uint32_t random_id_high,
                                    uint32_t random_id_low);
// As above to the input peer of `peer` (so it must be addressable).
[[nodiscard]] tg_mtproto_tl_status
tg_mtproto_build_messages_send_peer(tg_mtproto_tl_writer *w, const tg_mtproto_peer_ref *peer,
                                    const char *text, uint32_t reply_to_msg_id,
                                    uint32_t random_id_high, uint32_t random_id_low);
// messages.editMessage: flags 0x800 (message present), peer, id, message.
// Own check: text present; it may be empty.
[[nodiscard]] tg_mtproto_tl_status
tg_mtproto_build_messages_edit_message(tg_mtproto_tl_writer *w, const tg_mtproto_peer_ref *peer,
                                       uint32_t message_id, const char *text);
// messages.deleteMessages: flags (1, revoke, when `revoke` is nonzero), a
// vector of one id.
[[nodiscard]] tg_mtproto_tl_status
tg_mtproto_build_messages_delete_messages(tg_mtproto_tl_writer *w, int revoke,
                                          uint32_t message_id);
// channels.deleteMessages: inputChannel(id, access hash), a vector of one id.
[[nodiscard]] tg_mtproto_tl_status
tg_mtproto_build_channels_delete_messages(tg_mtproto_tl_writer *w, uint32_t channel_id_high,
                                          uint32_t channel_id_low, uint32_t access_hash_high,
                                          uint32_t access_hash_low, uint32_t message_id);
// channels.getParticipants: inputChannel, channelParticipantsRecent, offset 0,
// limit, hash 0. Own check: limit nonzero.
[[nodiscard]] tg_mtproto_tl_status tg_mtproto_build_channels_get_participants_recent(
    tg_mtproto_tl_writer *w, uint32_t channel_id_high, uint32_t channel_id_low,
    uint32_t access_hash_high, uint32_t access_hash_low, uint32_t limit);
// contacts.resolveUsername. Layer 214 knows only the form with a flags word,
// so both builders write flags 0 and the username (no referer); the plain one
// is kept for the callers that try it first. Own check: username present and
// not empty.
[[nodiscard]] tg_mtproto_tl_status
tg_mtproto_build_contacts_resolve_username(tg_mtproto_tl_writer *w, const char *username);
[[nodiscard]] tg_mtproto_tl_status
tg_mtproto_build_contacts_resolve_username_flags(tg_mtproto_tl_writer *w, const char *username);
// contacts.search: q, limit. Own checks: query present and not empty, limit
// nonzero.
[[nodiscard]] tg_mtproto_tl_status tg_mtproto_build_contacts_search(tg_mtproto_tl_writer *w,
                                                                   const char *query,
                                                                   uint32_t limit);
// users.getUsers with a vector of one inputUserSelf.
[[nodiscard]] tg_mtproto_tl_status tg_mtproto_build_users_get_self(tg_mtproto_tl_writer *w);
// updates.getState: the constructor alone.
[[nodiscard]] tg_mtproto_tl_status tg_mtproto_build_updates_get_state(tg_mtproto_tl_writer *w);
// updates.getDifference: flags (1 when pts_total_limit is nonzero, else 0),
// pts, pts_total_limit when nonzero, date, qts.
[[nodiscard]] tg_mtproto_tl_status
tg_mtproto_build_updates_get_difference(tg_mtproto_tl_writer *w, uint32_t pts, uint32_t date,
                                        uint32_t qts, uint32_t pts_total_limit);

// ---- reading updates.getState ---------------------------------------------------

// `constructor` is the result constructor, `body` what follows it. Only
// updates.state is accepted: pts, qts, date, seq are kept and unread_count is
// read and dropped. Another constructor, a null record or a null body is
// invalid-data; a body too short is truncated. The record is zeroed
// first and filled only on success.
[[nodiscard]] tg_mtproto_tl_status tg_mtproto_parse_updates_state(uint32_t constructor,
                                                                 const uint8_t *body,
                                                                 uint32_t length,
                                                                 tg_mtproto_updates_state *state);

// ---- the callers' rules ---------------------------------------------------------

// random_id for messages.sendMessage: 8 bytes from the platform's secure
// source, or when that fails from tg_mtproto_probe_random; the bytes are a
// little-endian number, so they go on the wire in the order drawn. Returns 1
// when the secure source delivered, 0 when the fallback did (or for a null
// output, which gets nothing).
int tg_mtproto_draw_random_id(uint32_t *high, uint32_t *low);
// The halves of 8 drawn bytes taken as a little-endian number.
void tg_mtproto_random_id_from_bytes(const uint8_t bytes[8], uint32_t *high, uint32_t *low);

// updates.getDifference from the last state with the fixed pts_total_limit.
// A null state is invalid-argument.
[[nodiscard]] tg_mtproto_tl_status
tg_mtproto_build_updates_get_difference_from_state(tg_mtproto_tl_writer *w,
                                                   const tg_mtproto_updates_state *state);

// The id of the oldest message the window shows while it loads older ones; 0
// otherwise. Set just before one history fetch.
extern uint32_t tg_mtproto_history_offset_id_override;
// messages.getHistory of a peer for a history fetch: offset_id is the
// override (0 for the newest page). The override is cleared by this call,
// whatever its result, so it applies to one request only.
[[nodiscard]] tg_mtproto_tl_status
tg_mtproto_build_messages_get_history_fetch(tg_mtproto_tl_writer *w,
                                            const tg_mtproto_peer_ref *peer, uint32_t limit);

// One cached row as the dialogs paging sees it.
struct tg_mtproto_dialogs_offset_row {
    tg_mtproto_peer_ref peer;
    uint32_t top_message; // id of the dialog's top message, 0 when unknown
    uint32_t self;        // nonzero for the own user's row
};
// The offset of the next messages.getDialogs page: walking `rows` from the
// last to the first, the first row that is not the own one, has a top
// message and is addressable gives offset_id (its top message) and the offset
// peer. 1 when such a row exists; 0 (first page: offset_id 0, peer type 0)
// otherwise, also for null arguments. Outputs may be null.
[[nodiscard]] int tg_mtproto_dialogs_page_offset(const tg_mtproto_dialogs_offset_row *rows,
                                                 size_t count, uint32_t *offset_id,
                                                 tg_mtproto_peer_ref *offset_peer);

// Deleting one message for everyone by the peer's kind: a channel gets
// channels.deleteMessages with its id and access hash (invalid-argument
// without a known access hash), any other peer messages.deleteMessages with
// revoke set. Message id 0 and a null peer are invalid-argument.
[[nodiscard]] tg_mtproto_tl_status
tg_mtproto_build_delete_for_peer(tg_mtproto_tl_writer *w, const tg_mtproto_peer_ref *peer,
                                 uint32_t message_id);
