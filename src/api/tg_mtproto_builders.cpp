/*
 * Serializes client requests into a tg_mtproto_tl_writer: each public builder checks its
 * arguments, then writes a method constructor followed by its fields. Most builders run through
 * build(), which refuses a null writer and rewinds the writer's position when the body fails, so
 * no partial request remains. Peer references are validated by tg_mtproto_peer_ref_addressable and
 * encoded by tg_write_input_peer, which the dialog, history, send and edit builders share. The
 * file also parses an updates-state body, turns eight bytes into a random id and picks the offset
 * row for the next dialogs page. It holds tg_mtproto_history_offset_id_override, which the next
 * history fetch consumes once and resets to 0.
 */
#include "tg_mtproto_builders.h"

#include "tg_mtproto_auth.h"
#include "tg_mtproto_login_api.h"
#include "tg_platform.h"

#include <cstring>

// A nonzero value becomes the offset_id of the next tg_mtproto_build_messages_get_history_fetch
// call, which resets it to 0.
uint32_t tg_mtproto_history_offset_id_override = 0;

namespace {

constexpr tg_mtproto_tl_status OK = TG_MTPROTO_TL_OK;
constexpr tg_mtproto_tl_status BAD_ARGUMENT = TG_MTPROTO_TL_INVALID_ARGUMENT;

// Null and empty text both count as absent.
bool present(const char *text) { return text != nullptr && text[0] != '\0'; }

// A NUL-terminated text as a TL string of its bytes.
tg_mtproto_tl_status write_string(tg_mtproto_tl_writer *w, const char *text)
{
    // Length is counted without the NUL. A text of TG_MTPROTO_TL_BYTES_LIMIT bytes or more fails
    // with invalid-data rather than invalid-argument, and an empty string is written as
    // zero-length bytes.
    const size_t n = std::strlen(text);
    if (n >= TG_MTPROTO_TL_BYTES_LIMIT)
        return TG_MTPROTO_TL_INVALID_DATA;
    return tg_mtproto_tl_write_bytes(w, text, static_cast<uint32_t>(n));
}

// A vector of one 32-bit item.
tg_mtproto_tl_status write_vector_of_one(tg_mtproto_tl_writer *w, uint32_t item)
{
    // The item may be a constructor id whose fields the caller writes right after, as
    // get_peer_dialogs does with the input dialog peer.
    TG_TL_TRY(tg_mtproto_tl_write_u32(w, TG_MTPROTO_VECTOR));
    TG_TL_TRY(tg_mtproto_tl_write_u32(w, 1));
    return tg_mtproto_tl_write_u32(w, item);
}

tg_mtproto_tl_status write_input_channel(tg_mtproto_tl_writer *w, uint32_t id_high,
                                         uint32_t id_low, uint32_t hash_high, uint32_t hash_low)
{
    // Written without any check of the access hash, unlike peers that go through
    // tg_write_input_peer.
    TG_TL_TRY(tg_mtproto_tl_write_u32(w, TG_MTPROTO_INPUT_CHANNEL));
    TG_TL_TRY(tg_mtproto_tl_write_u64(w, id_high, id_low));
    return tg_mtproto_tl_write_u64(w, hash_high, hash_low);
}

tg_mtproto_peer_ref user_ref(uint32_t id_high, uint32_t id_low, uint32_t hash_high,
                             uint32_t hash_low)
{
    // has_access_hash is always 1, so a user built from raw ids passes the addressable check even
    // when its hash words are zero.
    return tg_mtproto_peer_ref{TG_MTPROTO_PEER_USER, id_high, id_low, hash_high, hash_low, 1};
}

// Runs one builder body: a missing writer is refused before anything else,
// and a failing body puts the position back where it was.
template <typename Body> tg_mtproto_tl_status build(tg_mtproto_tl_writer *w, Body body)
{
    // Checked here so the body lambdas, which all write through w, never run with a null writer.
    if (w == nullptr)
        return BAD_ARGUMENT;
    const uint32_t start = w->position;
    const tg_mtproto_tl_status st = body();
    // Rewinding to the saved position drops everything this body wrote. A nested build, such as
    // tg_write_input_peer inside a request, rewinds only its own part, and the outer build then
    // drops the rest.
    if (st != OK)
        w->position = start;
    return st;
}

tg_mtproto_tl_status write_history(tg_mtproto_tl_writer *w, const tg_mtproto_peer_ref *peer,
                                   uint32_t offset_id, uint32_t limit)
{
    TG_TL_TRY(tg_mtproto_tl_write_u32(w, TG_MTPROTO_MESSAGES_GET_HISTORY));
    // A null peer selects the user's own chat; callers validate any non-null peer before calling.
    if (peer != nullptr)
        TG_TL_TRY(tg_write_input_peer(w, peer));
    else
        TG_TL_TRY(tg_mtproto_tl_write_u32(w, TG_MTPROTO_INPUT_PEER_SELF));
    // Field order is offset_id, offset_date, add_offset, limit, max_id, min_id, hash; only
    // offset_id and limit vary.
    TG_TL_TRY(tg_mtproto_tl_write_u32(w, offset_id));
    TG_TL_TRY(tg_mtproto_tl_write_u32(w, 0)); // offset_date
    TG_TL_TRY(tg_mtproto_tl_write_u32(w, 0)); // add_offset
    TG_TL_TRY(tg_mtproto_tl_write_u32(w, limit));
    TG_TL_TRY(tg_mtproto_tl_write_u32(w, 0)); // max_id
    TG_TL_TRY(tg_mtproto_tl_write_u32(w, 0)); // min_id
    return tg_mtproto_tl_write_u64(w, 0, 0);  // hash
}

// The input peer for a sendMessage: self, a user written directly, or the
// encoding of a peer reference.
struct send_target {
    // USER writes the ids and hash inline without the addressable check, while PEER goes through
    // tg_write_input_peer and its check.
    enum { SELF, USER, PEER } kind;
    const tg_mtproto_peer_ref *peer;
};

tg_mtproto_tl_status write_send(tg_mtproto_tl_writer *w, send_target target, const char *text,
                                uint32_t reply_to_msg_id, uint32_t random_high,
                                uint32_t random_low)
{
    TG_TL_TRY(tg_mtproto_tl_write_u32(w, TG_MTPROTO_MESSAGES_SEND_MESSAGE));
    // Bit 0 announces the reply-to block written after the peer, so flag and block must agree.
    // reply_to_msg_id 42 gives flags 1 followed by the constructor, 0 and 42; a value of 0 gives
    // flags 0 and no block.
    TG_TL_TRY(tg_mtproto_tl_write_u32(w, reply_to_msg_id != 0 ? 1u : 0u)); // flags: reply_to
    switch (target.kind) {
    case send_target::SELF:
        TG_TL_TRY(tg_mtproto_tl_write_u32(w, TG_MTPROTO_INPUT_PEER_SELF));
        break;
    case send_target::USER:
        TG_TL_TRY(tg_mtproto_tl_write_u32(w, TG_MTPROTO_INPUT_PEER_USER));
        TG_TL_TRY(tg_mtproto_tl_write_u64(w, target.peer->id_high, target.peer->id_low));
        TG_TL_TRY(tg_mtproto_tl_write_u64(w, target.peer->access_hash_high,
                                          target.peer->access_hash_low));
        break;
    case send_target::PEER: TG_TL_TRY(tg_write_input_peer(w, target.peer)); break;
    }
    if (reply_to_msg_id != 0) {
        TG_TL_TRY(tg_mtproto_tl_write_u32(w, TG_MTPROTO_INPUT_REPLY_TO_MESSAGE));
        TG_TL_TRY(tg_mtproto_tl_write_u32(w, 0)); // its flags: no topic, quote or peer
        TG_TL_TRY(tg_mtproto_tl_write_u32(w, reply_to_msg_id));
    }
    // The text comes after the optional reply block and before the 64-bit random id.
    TG_TL_TRY(write_string(w, text));
    return tg_mtproto_tl_write_u64(w, random_high, random_low);
}

tg_mtproto_tl_status write_resolve_username(tg_mtproto_tl_writer *w, const char *username)
{
    // Checked inside the body, so build reports invalid-argument before anything is written.
    if (!present(username))
        return BAD_ARGUMENT;
    TG_TL_TRY(tg_mtproto_tl_write_u32(w, TG_MTPROTO_CONTACTS_RESOLVE_USERNAME));
    TG_TL_TRY(tg_mtproto_tl_write_u32(w, 0)); // flags: no referer
    return write_string(w, username);
}

} // namespace

// Any value other than the three peer types, including 0, gives "unknown".
const char *tg_mtproto_peer_constructor_name(uint32_t type)
{
    switch (type) {
    case TG_MTPROTO_PEER_USER: return "user";
    case TG_MTPROTO_PEER_CHAT: return "chat";
    case TG_MTPROTO_PEER_CHANNEL: return "channel";
    default: return "unknown";
    }
}

// Inverse of tg_mtproto_peer_constructor_name for the three names; null, "unknown" and any other
// text give 0.
uint32_t tg_mtproto_peer_constructor_from_name(const char *name)
{
    if (name == nullptr)
        return 0;
    if (std::strcmp(name, "user") == 0)
        return TG_MTPROTO_PEER_USER;
    if (std::strcmp(name, "chat") == 0)
        return TG_MTPROTO_PEER_CHAT;
    if (std::strcmp(name, "channel") == 0)
        return TG_MTPROTO_PEER_CHANNEL;
    return 0;
}

// Chat peers pass on the id alone. Users and channels need has_access_hash, and any other type,
// including 0 from a cleared reference, fails.
int tg_mtproto_peer_ref_addressable(const tg_mtproto_peer_ref *peer)
{
    if (peer == nullptr)
        return 0;
    if (peer->type == TG_MTPROTO_PEER_CHAT)
        return 1;
    if (peer->type == TG_MTPROTO_PEER_USER || peer->type == TG_MTPROTO_PEER_CHANNEL)
        return peer->has_access_hash != 0 ? 1 : 0;
    return 0;
}

tg_mtproto_tl_status tg_write_input_peer(tg_mtproto_tl_writer *w, const tg_mtproto_peer_ref *peer)
{
    return build(w, [&]() -> tg_mtproto_tl_status {
        // A refused peer returns before any byte is written, so nothing needs rewinding.
        if (!tg_mtproto_peer_ref_addressable(peer))
            return BAD_ARGUMENT;
        // Chat peers carry only the 64-bit id; users and channels add the access hash after it.
        if (peer->type == TG_MTPROTO_PEER_CHAT) {
            TG_TL_TRY(tg_mtproto_tl_write_u32(w, TG_MTPROTO_INPUT_PEER_CHAT));
            return tg_mtproto_tl_write_u64(w, peer->id_high, peer->id_low);
        }
        TG_TL_TRY(tg_mtproto_tl_write_u32(w, peer->type == TG_MTPROTO_PEER_USER
                                                 ? TG_MTPROTO_INPUT_PEER_USER
                                                 : TG_MTPROTO_INPUT_PEER_CHANNEL));
        TG_TL_TRY(tg_mtproto_tl_write_u64(w, peer->id_high, peer->id_low));
        return tg_mtproto_tl_write_u64(w, peer->access_hash_high, peer->access_hash_low);
    });
}

tg_mtproto_tl_status tg_mtproto_build_messages_get_dialogs(tg_mtproto_tl_writer *w,
                                                          uint32_t limit)
{
    // The first page: offset 0 and no offset peer, so the empty input peer is written.
    return tg_mtproto_build_messages_get_dialogs_page(w, limit, 0, nullptr);
}

tg_mtproto_tl_status tg_mtproto_build_messages_get_dialogs_page(
    tg_mtproto_tl_writer *w, uint32_t limit, uint32_t offset_id,
    const tg_mtproto_peer_ref *offset_peer)
{
    return build(w, [&]() -> tg_mtproto_tl_status {
        if (limit == 0)
            return BAD_ARGUMENT;
        // The offset peer is used only with a nonzero offset_id and a reference whose type is set;
        // otherwise the empty input peer is written, even when offset_id is nonzero. A set but
        // unaddressable peer is refused rather than dropped.
        const bool use_peer = offset_id != 0 && offset_peer != nullptr && offset_peer->type != 0;
        if (use_peer && !tg_mtproto_peer_ref_addressable(offset_peer))
            return BAD_ARGUMENT;
        TG_TL_TRY(tg_mtproto_tl_write_u32(w, TG_MTPROTO_MESSAGES_GET_DIALOGS));
        TG_TL_TRY(tg_mtproto_tl_write_u32(w, 0)); // flags: neither exclude_pinned nor folder_id
        TG_TL_TRY(tg_mtproto_tl_write_u32(w, 0)); // offset_date
        TG_TL_TRY(tg_mtproto_tl_write_u32(w, offset_id));
        if (use_peer)
            TG_TL_TRY(tg_write_input_peer(w, offset_peer));
        else
            TG_TL_TRY(tg_mtproto_tl_write_u32(w, TG_MTPROTO_INPUT_PEER_EMPTY));
        TG_TL_TRY(tg_mtproto_tl_write_u32(w, limit));
        return tg_mtproto_tl_write_u64(w, 0, 0); // hash
    });
}

tg_mtproto_tl_status tg_mtproto_build_messages_get_peer_dialogs(tg_mtproto_tl_writer *w,
                                                               const tg_mtproto_peer_ref *peer)
{
    return build(w, [&]() -> tg_mtproto_tl_status {
        if (!tg_mtproto_peer_ref_addressable(peer))
            return BAD_ARGUMENT;
        TG_TL_TRY(tg_mtproto_tl_write_u32(w, TG_MTPROTO_MESSAGES_GET_PEER_DIALOGS));
        // The vector's single item is the input dialog peer constructor, whose input peer field
        // follows.
        TG_TL_TRY(write_vector_of_one(w, TG_MTPROTO_INPUT_DIALOG_PEER));
        return tg_write_input_peer(w, peer);
    });
}

tg_mtproto_tl_status tg_mtproto_build_messages_get_history_self(tg_mtproto_tl_writer *w,
                                                               uint32_t limit)
{
    return build(w, [&]() -> tg_mtproto_tl_status {
        // A zero limit is refused; the offset is always 0 here.
        if (limit == 0)
            return BAD_ARGUMENT;
        return write_history(w, nullptr, 0, limit);
    });
}

tg_mtproto_tl_status tg_mtproto_build_messages_get_history_peer(tg_mtproto_tl_writer *w,
                                                               const tg_mtproto_peer_ref *peer,
                                                               uint32_t offset_id, uint32_t limit)
{
    return build(w, [&]() -> tg_mtproto_tl_status {
        if (limit == 0 || !tg_mtproto_peer_ref_addressable(peer))
            return BAD_ARGUMENT;
        return write_history(w, peer, offset_id, limit);
    });
}

tg_mtproto_tl_status tg_mtproto_build_messages_get_history_user(tg_mtproto_tl_writer *w,
                                                               uint32_t user_id_high,
                                                               uint32_t user_id_low,
                                                               uint32_t access_hash_high,
                                                               uint32_t access_hash_low,
                                                               uint32_t limit)
{
    // Offset 0 requests the newest messages. Since user_ref sets has_access_hash, only a zero
    // limit or a null writer makes this fail before writing.
    const tg_mtproto_peer_ref peer =
        user_ref(user_id_high, user_id_low, access_hash_high, access_hash_low);
    return tg_mtproto_build_messages_get_history_peer(w, &peer, 0, limit);
}

tg_mtproto_tl_status tg_mtproto_build_messages_send_self(tg_mtproto_tl_writer *w,
                                                        const char *text,
                                                        uint32_t reply_to_msg_id,
                                                        uint32_t random_id_high,
                                                        uint32_t random_id_low)
{
    return build(w, [&]() -> tg_mtproto_tl_status {
        // Empty text is refused here, while the edit builder accepts it.
        if (!present(text))
            return BAD_ARGUMENT;
        return write_send(w, {send_target::SELF, nullptr}, text, reply_to_msg_id,
                          random_id_high, random_id_low);
    });
}

tg_mtproto_tl_status tg_mtproto_build_messages_send_user(
    tg_mtproto_tl_writer *w, uint32_t user_id_high, uint32_t user_id_low,
    uint32_t access_hash_high, uint32_t access_hash_low, const char *text,
    uint32_t reply_to_msg_id, uint32_t random_id_high, uint32_t random_id_low)
{
    const tg_mtproto_peer_ref peer =
        user_ref(user_id_high, user_id_low, access_hash_high, access_hash_low);
    // peer lives in this frame and the lambda captures it by reference; build calls the lambda
    // before returning, so it is still alive.
    return build(w, [&]() -> tg_mtproto_tl_status {
        if (!present(text))
            return BAD_ARGUMENT;
        return write_send(w, {send_target::USER, &peer}, text, reply_to_msg_id, random_id_high,
                          random_id_low);
    });
}

tg_mtproto_tl_status tg_mtproto_build_messages_send_peer(tg_mtproto_tl_writer *w,
                                                        const tg_mtproto_peer_ref *peer,
                                                        const char *text,
                                                        uint32_t reply_to_msg_id,
                                                        uint32_t random_id_high,
                                                        uint32_t random_id_low)
{
    return build(w, [&]() -> tg_mtproto_tl_status {
        if (!present(text) || !tg_mtproto_peer_ref_addressable(peer))
            return BAD_ARGUMENT;
        return write_send(w, {send_target::PEER, peer}, text, reply_to_msg_id, random_id_high,
                          random_id_low);
    });
}

tg_mtproto_tl_status tg_mtproto_build_messages_edit_message(tg_mtproto_tl_writer *w,
                                                           const tg_mtproto_peer_ref *peer,
                                                           uint32_t message_id, const char *text)
{
    return build(w, [&]() -> tg_mtproto_tl_status {
        // Only a null text is refused; an empty text is written as zero-length bytes.
        if (text == nullptr || !tg_mtproto_peer_ref_addressable(peer))
            return BAD_ARGUMENT;
        TG_TL_TRY(tg_mtproto_tl_write_u32(w, TG_MTPROTO_MESSAGES_EDIT_MESSAGE));
        TG_TL_TRY(tg_mtproto_tl_write_u32(w, 1u << 11)); // flags: message present
        TG_TL_TRY(tg_write_input_peer(w, peer));
        TG_TL_TRY(tg_mtproto_tl_write_u32(w, message_id));
        return write_string(w, text);
    });
}

tg_mtproto_tl_status tg_mtproto_build_messages_delete_messages(tg_mtproto_tl_writer *w,
                                                              int revoke, uint32_t message_id)
{
    // The request names no peer, and message_id is not checked, so 0 is written as given.
    return build(w, [&]() -> tg_mtproto_tl_status {
        TG_TL_TRY(tg_mtproto_tl_write_u32(w, TG_MTPROTO_MESSAGES_DELETE_MESSAGES));
        TG_TL_TRY(tg_mtproto_tl_write_u32(w, revoke != 0 ? 1u : 0u)); // flags: revoke
        return write_vector_of_one(w, message_id);
    });
}

tg_mtproto_tl_status tg_mtproto_build_channels_delete_messages(tg_mtproto_tl_writer *w,
                                                              uint32_t channel_id_high,
                                                              uint32_t channel_id_low,
                                                              uint32_t access_hash_high,
                                                              uint32_t access_hash_low,
                                                              uint32_t message_id)
{
    // Neither the ids nor the access hash are checked.
    return build(w, [&]() -> tg_mtproto_tl_status {
        TG_TL_TRY(tg_mtproto_tl_write_u32(w, TG_MTPROTO_CHANNELS_DELETE_MESSAGES));
        TG_TL_TRY(write_input_channel(w, channel_id_high, channel_id_low, access_hash_high,
                                      access_hash_low));
        return write_vector_of_one(w, message_id);
    });
}

tg_mtproto_tl_status tg_mtproto_build_channels_get_participants_recent(
    tg_mtproto_tl_writer *w, uint32_t channel_id_high, uint32_t channel_id_low,
    uint32_t access_hash_high, uint32_t access_hash_low, uint32_t limit)
{
    return build(w, [&]() -> tg_mtproto_tl_status {
        // The offset is fixed at 0, so only the first limit participants are requested.
        if (limit == 0)
            return BAD_ARGUMENT;
        TG_TL_TRY(tg_mtproto_tl_write_u32(w, TG_MTPROTO_CHANNELS_GET_PARTICIPANTS));
        TG_TL_TRY(write_input_channel(w, channel_id_high, channel_id_low, access_hash_high,
                                      access_hash_low));
        TG_TL_TRY(tg_mtproto_tl_write_u32(w, TG_MTPROTO_CHANNEL_PARTICIPANTS_RECENT));
        TG_TL_TRY(tg_mtproto_tl_write_u32(w, 0)); // offset
        TG_TL_TRY(tg_mtproto_tl_write_u32(w, limit));
        return tg_mtproto_tl_write_u64(w, 0, 0); // hash
    });
}

tg_mtproto_tl_status tg_mtproto_build_contacts_resolve_username(tg_mtproto_tl_writer *w,
                                                               const char *username)
{
    return build(w, [&]() { return write_resolve_username(w, username); });
}

// Writes the same request as tg_mtproto_build_contacts_resolve_username, flags word 0 included.
tg_mtproto_tl_status tg_mtproto_build_contacts_resolve_username_flags(tg_mtproto_tl_writer *w,
                                                                     const char *username)
{
    return build(w, [&]() { return write_resolve_username(w, username); });
}

tg_mtproto_tl_status tg_mtproto_build_contacts_search(tg_mtproto_tl_writer *w, const char *query,
                                                     uint32_t limit)
{
    return build(w, [&]() -> tg_mtproto_tl_status {
        // A null or empty query and a zero limit are refused.
        if (!present(query) || limit == 0)
            return BAD_ARGUMENT;
        TG_TL_TRY(tg_mtproto_tl_write_u32(w, TG_MTPROTO_CONTACTS_SEARCH));
        TG_TL_TRY(write_string(w, query));
        return tg_mtproto_tl_write_u32(w, limit);
    });
}

tg_mtproto_tl_status tg_mtproto_build_users_get_self(tg_mtproto_tl_writer *w)
{
    return build(w, [&]() -> tg_mtproto_tl_status {
        TG_TL_TRY(tg_mtproto_tl_write_u32(w, TG_MTPROTO_USERS_GET_USERS));
        // A one-item vector holding the input-user-self constructor, which carries no fields.
        return write_vector_of_one(w, TG_MTPROTO_INPUT_USER_SELF);
    });
}

tg_mtproto_tl_status tg_mtproto_build_updates_get_state(tg_mtproto_tl_writer *w)
{
    return build(w, [&]() { return tg_mtproto_tl_write_u32(w, TG_MTPROTO_UPDATES_GET_STATE); });
}

tg_mtproto_tl_status tg_mtproto_build_updates_get_difference(tg_mtproto_tl_writer *w,
                                                            uint32_t pts, uint32_t date,
                                                            uint32_t qts,
                                                            uint32_t pts_total_limit)
{
    return build(w, [&]() -> tg_mtproto_tl_status {
        TG_TL_TRY(tg_mtproto_tl_write_u32(w, TG_MTPROTO_UPDATES_GET_DIFFERENCE));
        // Bit 0 marks the optional pts_total_limit word, placed between pts and date. pts 100 with
        // limit 1000 gives flags 1, 100, 1000, date, qts; with limit 0 it gives flags 0, 100,
        // date, qts.
        TG_TL_TRY(tg_mtproto_tl_write_u32(w, pts_total_limit != 0 ? 1u : 0u));
        TG_TL_TRY(tg_mtproto_tl_write_u32(w, pts));
        if (pts_total_limit != 0)
            TG_TL_TRY(tg_mtproto_tl_write_u32(w, pts_total_limit));
        TG_TL_TRY(tg_mtproto_tl_write_u32(w, date));
        return tg_mtproto_tl_write_u32(w, qts);
    });
}

tg_mtproto_tl_status tg_mtproto_parse_updates_state(uint32_t constructor, const uint8_t *body,
                                                   uint32_t length,
                                                   tg_mtproto_updates_state *state)
{
    // With a null output there is nothing to reset, so this returns before the reset.
    if (state == nullptr)
        return TG_MTPROTO_TL_INVALID_DATA;
    *state = tg_mtproto_updates_state{};
    // The output was already reset, so every failure from here on leaves it all zero.
    if (constructor != TG_MTPROTO_UPDATES_STATE || body == nullptr)
        return TG_MTPROTO_TL_INVALID_DATA;
    tg_mtproto_tl_reader r;
    tg_mtproto_tl_reader_init(&r, body, length);
    tg_mtproto_updates_state s{};
    uint32_t unread_count = 0;
    // Fields are read in the order pts, qts, date, seq, unread_count; bytes after these five words
    // are not examined.
    TG_TL_TRY(tg_mtproto_tl_read_u32(&r, &s.pts));
    TG_TL_TRY(tg_mtproto_tl_read_u32(&r, &s.qts));
    TG_TL_TRY(tg_mtproto_tl_read_u32(&r, &s.date));
    TG_TL_TRY(tg_mtproto_tl_read_u32(&r, &s.seq));
    // unread_count is read only to require that the body holds it, and it is then dropped.
    TG_TL_TRY(tg_mtproto_tl_read_u32(&r, &unread_count));
    *state = s;
    return OK;
}

void tg_mtproto_random_id_from_bytes(const uint8_t bytes[8], uint32_t *high, uint32_t *low)
{
    if (bytes == nullptr)
        return;
    // The first four bytes become the low word and the next four the high word, each
    // little-endian: bytes 01 00 00 00 02 00 00 00 give low 1 and high 2.
    if (low != nullptr)
        *low = tg_load_le32(bytes);
    if (high != nullptr)
        *high = tg_load_le32(bytes + 4);
}

int tg_mtproto_draw_random_id(uint32_t *high, uint32_t *low)
{
    if (high == nullptr || low == nullptr)
        return 0;
    uint8_t bytes[8] = {};
    // The return value tells which source filled the bytes: 1 for the platform generator, 0 when
    // tg_mtproto_probe_random was used instead. The outputs are written either way.
    int secure = tg_platform_random_bytes(bytes, sizeof bytes) ? 1 : 0;
    if (!secure)
        (void)tg_mtproto_probe_random(bytes, sizeof bytes);
    tg_mtproto_random_id_from_bytes(bytes, high, low);
    return secure;
}

tg_mtproto_tl_status
tg_mtproto_build_updates_get_difference_from_state(tg_mtproto_tl_writer *w,
                                                   const tg_mtproto_updates_state *state)
{
    // Checked here because the state is read before build ever sees the writer.
    if (state == nullptr)
        return BAD_ARGUMENT;
    // Always passes TG_MTPROTO_DIFFERENCE_PTS_TOTAL_LIMIT, so flag bit 0 depends only on whether
    // that constant is nonzero.
    return tg_mtproto_build_updates_get_difference(w, state->pts, state->date, state->qts,
                                                   TG_MTPROTO_DIFFERENCE_PTS_TOTAL_LIMIT);
}

tg_mtproto_tl_status tg_mtproto_build_messages_get_history_fetch(tg_mtproto_tl_writer *w,
                                                                const tg_mtproto_peer_ref *peer,
                                                                uint32_t limit)
{
    // The override is cleared before building, so it applies to exactly one call even when that
    // build fails.
    const uint32_t offset_id = tg_mtproto_history_offset_id_override;
    tg_mtproto_history_offset_id_override = 0;
    return tg_mtproto_build_messages_get_history_peer(w, peer, offset_id, limit);
}

int tg_mtproto_dialogs_page_offset(const tg_mtproto_dialogs_offset_row *rows, size_t count,
                                   uint32_t *offset_id, tg_mtproto_peer_ref *offset_peer)
{
    // Outputs are cleared first, so a 0 return always leaves offset 0 and a zero reference.
    if (offset_id != nullptr)
        *offset_id = 0;
    if (offset_peer != nullptr)
        *offset_peer = tg_mtproto_peer_ref{};
    if (rows == nullptr)
        return 0;
    // Scans backward and stops at the first usable row, which is the last usable row in list
    // order. With rows A (top 50), B (self) and C (top 0), B and C are skipped and A's 50 and peer
    // are returned.
    for (size_t i = count; i > 0; --i) {
        const tg_mtproto_dialogs_offset_row &row = rows[i - 1];
        if (row.self != 0 || row.top_message == 0 || !tg_mtproto_peer_ref_addressable(&row.peer))
            continue;
        if (offset_id != nullptr)
            *offset_id = row.top_message;
        if (offset_peer != nullptr)
            *offset_peer = row.peer;
        return 1;
    }
    return 0;
}

tg_mtproto_tl_status tg_mtproto_build_delete_for_peer(tg_mtproto_tl_writer *w,
                                                      const tg_mtproto_peer_ref *peer,
                                                      uint32_t message_id)
{
    // A message_id of 0 is refused here, although the two builders below would write it.
    if (w == nullptr || peer == nullptr || message_id == 0)
        return BAD_ARGUMENT;
    // Channels go to TG_MTPROTO_CHANNELS_DELETE_MESSAGES. The hash flag is checked here because
    // write_input_channel does not check it.
    if (peer->type == TG_MTPROTO_PEER_CHANNEL) {
        if (peer->has_access_hash == 0)
            return BAD_ARGUMENT;
        return tg_mtproto_build_channels_delete_messages(w, peer->id_high, peer->id_low,
                                                         peer->access_hash_high,
                                                         peer->access_hash_low, message_id);
    }
    // Users, chats and any other type use TG_MTPROTO_MESSAGES_DELETE_MESSAGES with revoke set;
    // that request carries only message ids, so the peer's ids are not written.
    return tg_mtproto_build_messages_delete_messages(w, 1, message_id);
}
