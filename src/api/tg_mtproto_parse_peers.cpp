#include "tg_mtproto_parse_peers.h"

#include "tg_mtproto_avatar_store.h"
#include "tg_mtproto_parse_read.h"

#include <cstring>

namespace {

using namespace tg_parse;

constexpr uint32_t SCAN_MIN_LENGTH = 20;
constexpr size_t NAME_LIMIT = 95;

tg_mtproto_tl_status skip_emoji_status(tg_mtproto_tl_reader *r)
{
    uint32_t constructor, flags;
    TG_PARSE_TRY(u32(r, &constructor));
    switch (constructor) {
    case TG_MTPROTO_EMOJI_STATUS_EMPTY:
        return OK;
    case TG_MTPROTO_EMOJI_STATUS:
        TG_PARSE_TRY(u32(r, &flags));
        TG_PARSE_TRY(skip64(r)); // document_id
        break;
    case TG_MTPROTO_EMOJI_STATUS_COLLECTIBLE:
        TG_PARSE_TRY(u32(r, &flags));
        TG_PARSE_TRY(skip64(r)); // collectible_id
        TG_PARSE_TRY(skip64(r)); // document_id
        TG_PARSE_TRY(skip_string(r));
        TG_PARSE_TRY(skip_string(r));
        TG_PARSE_TRY(skip64(r)); // pattern_document_id
        for (int i = 0; i < 4; ++i) // colours
            TG_PARSE_TRY(skip32(r));
        break;
    default:
        return BAD;
    }
    if (flags & bit(0))
        TG_PARSE_TRY(skip32(r)); // until
    return OK;
}

tg_mtproto_tl_status skip_peer_color(tg_mtproto_tl_reader *r)
{
    uint32_t flags;
    TG_PARSE_TRY(expect(r, TG_MTPROTO_PEER_COLOR));
    TG_PARSE_TRY(u32(r, &flags));
    if (flags & bit(0))
        TG_PARSE_TRY(skip32(r));
    if (flags & bit(1))
        TG_PARSE_TRY(skip64(r));
    return OK;
}

tg_mtproto_tl_status skip_username_vector(tg_mtproto_tl_reader *r)
{
    uint32_t count;
    TG_PARSE_TRY(tg_read_vector_header(r, 12, &count));
    for (uint32_t i = 0; i < count; ++i) {
        TG_PARSE_TRY(expect(r, TG_MTPROTO_USERNAME));
        TG_PARSE_TRY(skip32(r)); // flags
        TG_PARSE_TRY(skip_string(r));
    }
    return OK;
}

tg_mtproto_tl_status skip_rights(tg_mtproto_tl_reader *r, uint32_t constructor)
{
    TG_PARSE_TRY(expect(r, constructor));
    TG_PARSE_TRY(skip32(r)); // flags
    if (constructor == TG_MTPROTO_CHAT_BANNED_RIGHTS)
        TG_PARSE_TRY(skip32(r)); // until_date
    return OK;
}

// The user's fields up to the photo, from a reader past the constructor.
tg_mtproto_tl_status read_user_lead(tg_mtproto_tl_reader *r, tg_mtproto_peer_user *user,
                                    uint32_t *flags_out, uint32_t *flags2_out)
{
    std::memset(user, 0, sizeof *user);
    uint32_t flags, flags2, high, low;
    TG_PARSE_TRY(u32(r, &flags));
    TG_PARSE_TRY(u32(r, &flags2));
    *flags_out = flags;
    *flags2_out = flags2;
    TG_PARSE_TRY(tg_mtproto_tl_read_u64(r, &user->id_high, &user->id_low));
    if (flags & bit(0)) {
        TG_PARSE_TRY(tg_mtproto_tl_read_u64(r, &high, &low));
        if (!(flags & bit(20))) { // a min user's hash is not for sending
            user->access_hash_high = high;
            user->access_hash_low = low;
            user->has_access_hash = 1;
        }
    }
    if (flags & bit(1))
        TG_PARSE_TRY(tg_read_string_into(r, user->first_name, sizeof user->first_name, NAME_LIMIT));
    if (flags & bit(2))
        TG_PARSE_TRY(tg_read_string_into(r, user->last_name, sizeof user->last_name, NAME_LIMIT));
    if (flags & bit(3))
        TG_PARSE_TRY(tg_read_string_into(r, user->username, sizeof user->username, NAME_LIMIT));
    if (flags & bit(4))
        TG_PARSE_TRY(skip_string(r)); // phone
    if (flags & bit(5))
        TG_PARSE_TRY(tg_read_user_profile_photo(r, user));
    user->self = (flags & bit(10)) ? 1 : 0;
    user->bot = (flags & bit(14)) ? 1 : 0;
    return OK;
}

// The user's fields after the photo.
tg_mtproto_tl_status skip_user_tail(tg_mtproto_tl_reader *r, uint32_t flags, uint32_t flags2)
{
    if (flags & bit(6))
        TG_PARSE_TRY(tg_skip_user_status(r));
    if (flags & bit(14))
        TG_PARSE_TRY(skip32(r)); // bot_info_version
    if (flags & bit(18))
        TG_PARSE_TRY(tg_skip_restriction_reason_vector(r));
    if (flags & bit(19))
        TG_PARSE_TRY(skip_string(r)); // bot_inline_placeholder
    if (flags & bit(22))
        TG_PARSE_TRY(skip_string(r)); // lang_code
    if (flags & bit(30))
        TG_PARSE_TRY(skip_emoji_status(r));
    if (flags2 & bit(0))
        TG_PARSE_TRY(skip_username_vector(r));
    if (flags2 & bit(5))
        TG_PARSE_TRY(skip32(r)); // stories_max_id
    if (flags2 & bit(8))
        TG_PARSE_TRY(skip_peer_color(r));
    if (flags2 & bit(9))
        TG_PARSE_TRY(skip_peer_color(r));
    if (flags2 & bit(12))
        TG_PARSE_TRY(skip32(r)); // bot_active_users
    if (flags2 & bit(14))
        TG_PARSE_TRY(skip64(r)); // bot_verification_icon
    if (flags2 & bit(15))
        TG_PARSE_TRY(skip64(r)); // send_paid_messages_stars
    return OK;
}

void put_thumb(const tg_mtproto_peer_user *user)
{
    if (user->thumb_length >= 1 && user->thumb_length <= TG_AVATAR_THUMB_MAX)
        tg_avatar_store_put(user->id_high, user->id_low, user->thumb, user->thumb_length,
                            user->photo_id_high, user->photo_id_low, user->photo_dc);
}

void list_peer(tg_mtproto_peer_cache *cache, const tg_mtproto_peer_ref *peer)
{
    tg_mtproto_peer_cache_entry *e = tg_peer_cache_add(cache, peer->type, peer->id_high,
                                                       peer->id_low);
    if (e != nullptr)
        e->listed = 1;
}

// One vector of Peer, each listed; 0 when a peer does not read.
bool list_peer_vector(tg_mtproto_tl_reader *r, tg_mtproto_peer_cache *cache, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        tg_mtproto_peer_ref p;
        if (tg_read_peer_ref(r, &p) != OK)
            return false;
        list_peer(cache, &p);
    }
    return true;
}

// The chats vector of a dialogs reply; false when the walk ends in it.
bool walk_chats(tg_mtproto_tl_reader *r, tg_mtproto_peer_cache *cache)
{
    uint32_t count;
    if (tg_read_vector_header(r, 12, &count) != OK)
        return false;
    cache->chats = count;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t start = r->position;
        uint32_t constructor, flags = 0, high, low, hash_high = 0, hash_low = 0;
        char title[TG_MTPROTO_PEER_TITLE_SIZE] = "";
        if (u32(r, &constructor) != OK)
            return false;
        if (constructor == TG_MTPROTO_CHAT || constructor == TG_MTPROTO_CHANNEL) {
            r->position = start;
            tg_mtproto_chat_lead chat;
            if (tg_read_chat_leading_from_reader(r, &chat) != OK || tg_skip_chat_photo(r) != OK ||
                tg_skip_chat_tail(r, &chat) != OK)
                return false;
            continue;
        }
        if (constructor == TG_MTPROTO_CHAT_EMPTY) {
            if (tg_mtproto_tl_read_u64(r, &high, &low) != OK)
                return false;
            (void)tg_peer_cache_add(cache, TG_MTPROTO_PEER_CHAT, high, low);
            continue;
        }
        uint32_t type = TG_MTPROTO_PEER_CHAT;
        if (constructor == TG_MTPROTO_CHANNEL_FORBIDDEN) {
            type = TG_MTPROTO_PEER_CHANNEL;
            if (u32(r, &flags) != OK)
                return false;
        } else if (constructor != TG_MTPROTO_CHAT_FORBIDDEN) {
            return false;
        }
        if (tg_mtproto_tl_read_u64(r, &high, &low) != OK)
            return false;
        if (type == TG_MTPROTO_PEER_CHANNEL &&
            tg_mtproto_tl_read_u64(r, &hash_high, &hash_low) != OK)
            return false;
        if (tg_read_string_into(r, title, sizeof title, sizeof title - 1) != OK)
            return false;
        if ((flags & bit(16)) && skip32(r) != OK)
            return false;
        tg_mtproto_peer_cache_entry *e = tg_peer_cache_add(cache, type, high, low);
        if (e == nullptr)
            continue;
        tg_mtproto_peer_cache_copy_text(e->title, sizeof e->title, title);
        if (type == TG_MTPROTO_PEER_CHANNEL) {
            e->access_hash_high = hash_high;
            e->access_hash_low = hash_low;
            e->has_access_hash = 1;
        }
    }
    return true;
}

// The users vector of a dialogs reply.
void walk_users(tg_mtproto_tl_reader *r, tg_mtproto_peer_cache *cache)
{
    uint32_t count;
    if (tg_read_vector_header(r, 16, &count) != OK)
        return;
    cache->users = count;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t flags, flags2;
        tg_mtproto_peer_user user;
        if (expect(r, TG_MTPROTO_USER) != OK || read_user_lead(r, &user, &flags, &flags2) != OK)
            return;
        put_thumb(&user);
        if (tg_peer_cache_find(cache, TG_MTPROTO_PEER_USER, user.id_high, user.id_low) == nullptr &&
            tg_peer_cache_add(cache, TG_MTPROTO_PEER_USER, user.id_high, user.id_low) == nullptr)
            return; // the table is full
        (void)tg_peer_cache_apply_user(cache, &user);
        if (skip_user_tail(r, flags, flags2) != OK)
            return;
    }
}

} // namespace

tg_mtproto_tl_status tg_read_user_profile_photo(tg_mtproto_tl_reader *r, tg_mtproto_peer_user *user)
{
    if (r == nullptr || user == nullptr)
        return BAD_ARGUMENT;
    uint32_t constructor, flags;
    TG_PARSE_TRY(u32(r, &constructor));
    if (constructor == TG_MTPROTO_USER_PROFILE_PHOTO_EMPTY)
        return OK;
    if (constructor != TG_MTPROTO_USER_PROFILE_PHOTO)
        return BAD;
    uint32_t high, low, dc, n = 0;
    const uint8_t *thumb = nullptr;
    TG_PARSE_TRY(u32(r, &flags));
    TG_PARSE_TRY(tg_mtproto_tl_read_u64(r, &high, &low));
    if (flags & bit(1))
        TG_PARSE_TRY(tg_mtproto_tl_read_bytes(r, &thumb, &n));
    TG_PARSE_TRY(u32(r, &dc));
    user->has_photo = 1;
    user->photo_id_high = high;
    user->photo_id_low = low;
    user->photo_dc = dc;
    user->thumb_length = 0;
    std::memset(user->thumb, 0, sizeof user->thumb);
    if (thumb != nullptr && n >= 1 && n <= sizeof user->thumb) {
        std::memcpy(user->thumb, thumb, n);
        user->thumb_length = n;
    }
    return OK;
}

tg_mtproto_tl_status tg_read_user_object(tg_mtproto_tl_reader *r, tg_mtproto_peer_user *user,
                                         int whole)
{
    if (r == nullptr || user == nullptr)
        return BAD_ARGUMENT;
    uint32_t flags, flags2;
    TG_PARSE_TRY(read_user_lead(r, user, &flags, &flags2));
    if (whole)
        TG_PARSE_TRY(skip_user_tail(r, flags, flags2));
    return OK;
}

tg_mtproto_tl_status tg_read_chat_leading_from_reader(tg_mtproto_tl_reader *r,
                                                      tg_mtproto_chat_lead *chat)
{
    if (r == nullptr || chat == nullptr)
        return BAD_ARGUMENT;
    std::memset(chat, 0, sizeof *chat);
    uint32_t constructor;
    TG_PARSE_TRY(u32(r, &constructor));
    if (constructor != TG_MTPROTO_CHAT && constructor != TG_MTPROTO_CHANNEL)
        return BAD;
    const bool channel = constructor == TG_MTPROTO_CHANNEL;
    chat->constructor = constructor;
    chat->type = channel ? TG_MTPROTO_PEER_CHANNEL : TG_MTPROTO_PEER_CHAT;
    TG_PARSE_TRY(u32(r, &chat->flags));
    if (channel)
        TG_PARSE_TRY(u32(r, &chat->flags2));
    TG_PARSE_TRY(tg_mtproto_tl_read_u64(r, &chat->id_high, &chat->id_low));
    if (channel && (chat->flags & bit(13))) {
        uint32_t high, low;
        TG_PARSE_TRY(tg_mtproto_tl_read_u64(r, &high, &low));
        if (!(chat->flags & bit(12))) { // a min channel's hash is not for sending
            chat->access_hash_high = high;
            chat->access_hash_low = low;
            chat->has_access_hash = 1;
        }
    }
    TG_PARSE_TRY(tg_read_string_into(r, chat->title, sizeof chat->title, sizeof chat->title - 1));
    if (channel && (chat->flags & bit(6)))
        TG_PARSE_TRY(tg_read_string_into(r, chat->username, sizeof chat->username, NAME_LIMIT));
    return OK;
}

tg_mtproto_tl_status tg_skip_chat_tail(tg_mtproto_tl_reader *r, const tg_mtproto_chat_lead *chat)
{
    if (r == nullptr || chat == nullptr)
        return BAD_ARGUMENT;
    const uint32_t flags = chat->flags, flags2 = chat->flags2;
    if (chat->constructor == TG_MTPROTO_CHAT) {
        TG_PARSE_TRY(skip32(r)); // participants_count
        TG_PARSE_TRY(skip32(r)); // date
        TG_PARSE_TRY(skip32(r)); // version
        if (flags & bit(6)) {    // migrated_to
            uint32_t constructor;
            TG_PARSE_TRY(u32(r, &constructor));
            if (constructor == TG_MTPROTO_INPUT_CHANNEL) {
                TG_PARSE_TRY(skip64(r));
                TG_PARSE_TRY(skip64(r));
            } else if (constructor != TG_MTPROTO_INPUT_CHANNEL_EMPTY) {
                return BAD;
            }
        }
        if (flags & bit(14))
            TG_PARSE_TRY(skip_rights(r, TG_MTPROTO_CHAT_ADMIN_RIGHTS));
        if (flags & bit(18))
            TG_PARSE_TRY(skip_rights(r, TG_MTPROTO_CHAT_BANNED_RIGHTS));
        return OK;
    }
    if (chat->constructor != TG_MTPROTO_CHANNEL)
        return BAD;
    TG_PARSE_TRY(skip32(r)); // date
    if (flags & bit(9))
        TG_PARSE_TRY(tg_skip_restriction_reason_vector(r));
    if (flags & bit(14))
        TG_PARSE_TRY(skip_rights(r, TG_MTPROTO_CHAT_ADMIN_RIGHTS));
    if (flags & bit(15))
        TG_PARSE_TRY(skip_rights(r, TG_MTPROTO_CHAT_BANNED_RIGHTS));
    if (flags & bit(18))
        TG_PARSE_TRY(skip_rights(r, TG_MTPROTO_CHAT_BANNED_RIGHTS));
    if (flags & bit(17))
        TG_PARSE_TRY(skip32(r)); // participants_count
    if (flags2 & bit(0))
        TG_PARSE_TRY(skip_username_vector(r));
    if (flags2 & bit(4))
        TG_PARSE_TRY(skip32(r)); // stories_max_id
    if (flags2 & bit(7))
        TG_PARSE_TRY(skip_peer_color(r));
    if (flags2 & bit(8))
        TG_PARSE_TRY(skip_peer_color(r));
    if (flags2 & bit(9))
        TG_PARSE_TRY(skip_emoji_status(r));
    if (flags2 & bit(10))
        TG_PARSE_TRY(skip32(r)); // level
    if (flags2 & bit(11))
        TG_PARSE_TRY(skip32(r)); // subscription_until_date
    if (flags2 & bit(13))
        TG_PARSE_TRY(skip64(r)); // bot_verification_icon
    if (flags2 & bit(14))
        TG_PARSE_TRY(skip64(r)); // send_paid_messages_stars
    if (flags2 & bit(18))
        TG_PARSE_TRY(skip64(r)); // linked_monoforum_id
    return OK;
}

tg_mtproto_tl_status tg_chat_photo_capture(tg_mtproto_tl_reader *r, tg_mtproto_peer_cache *cache,
                                           uint32_t kind, uint32_t id_high, uint32_t id_low)
{
    if (r == nullptr)
        return BAD_ARGUMENT;
    uint32_t constructor, flags, high, low, dc, n = 0;
    const uint8_t *thumb = nullptr;
    TG_PARSE_TRY(u32(r, &constructor));
    if (constructor == TG_MTPROTO_CHAT_PHOTO_EMPTY)
        return OK;
    if (constructor != TG_MTPROTO_CHAT_PHOTO)
        return BAD;
    TG_PARSE_TRY(u32(r, &flags));
    TG_PARSE_TRY(tg_mtproto_tl_read_u64(r, &high, &low));
    if (flags & bit(1))
        TG_PARSE_TRY(tg_mtproto_tl_read_bytes(r, &thumb, &n));
    TG_PARSE_TRY(u32(r, &dc));
    tg_mtproto_peer_cache_entry *e =
        cache != nullptr ? tg_peer_cache_find(cache, kind, id_high, id_low) : nullptr;
    if (e == nullptr)
        return OK;
    e->photo_id_high = high;
    e->photo_id_low = low;
    e->photo_dc = dc;
    if (thumb != nullptr && n >= 1 && n <= sizeof e->thumb) {
        std::memset(e->thumb, 0, sizeof e->thumb);
        std::memcpy(e->thumb, thumb, n);
        e->thumb_length = n;
        tg_avatar_store_put(id_high, id_low, thumb, n, high, low, dc);
    }
    return OK;
}

uint32_t tg_peer_cache_scan_users(const uint8_t *body, uint32_t length,
                                  tg_mtproto_peer_cache *cache)
{
    if (body == nullptr || cache == nullptr || length < SCAN_MIN_LENGTH)
        return 0;
    uint32_t applied = 0;
    for (uint32_t pos = 0; length - pos >= 4; pos += 4) {
        if (tg_mtproto_load_le32(body + pos) != TG_MTPROTO_USER)
            continue;
        tg_mtproto_tl_reader r{body, length, pos + 4};
        tg_mtproto_peer_user user;
        if (tg_read_user_object(&r, &user, 0) != OK)
            continue;
        applied += tg_peer_cache_apply_user(cache, &user) ? 1 : 0;
    }
    return applied;
}

uint32_t tg_peer_cache_scan_chats(const uint8_t *body, uint32_t length,
                                  tg_mtproto_peer_cache *cache)
{
    if (body == nullptr || cache == nullptr || length < SCAN_MIN_LENGTH)
        return 0;
    uint32_t applied = 0;
    for (uint32_t pos = 0; length - pos >= 4; pos += 4) {
        const uint32_t word = tg_mtproto_load_le32(body + pos);
        if (word != TG_MTPROTO_CHAT && word != TG_MTPROTO_CHANNEL)
            continue;
        tg_mtproto_tl_reader r{body, length, pos};
        tg_mtproto_chat_lead chat;
        if (tg_read_chat_leading_from_reader(&r, &chat) != OK)
            continue;
        if (!tg_peer_cache_apply_chat(cache, chat.type, chat.id_high, chat.id_low,
                                      chat.access_hash_high, chat.access_hash_low,
                                      chat.has_access_hash, chat.title, chat.username))
            continue;
        ++applied;
        (void)tg_chat_photo_capture(&r, cache, chat.type, chat.id_high, chat.id_low);
    }
    return applied;
}

tg_mtproto_tl_status tg_mtproto_parse_dialog_peer_cache(uint32_t constructor, const uint8_t *body,
                                                        uint32_t length,
                                                        tg_mtproto_peer_cache *cache)
{
    if (cache == nullptr)
        return BAD_ARGUMENT;
    tg_mtproto_peer_cache_clear(cache);
    if (body == nullptr)
        return BAD_ARGUMENT;
    tg_mtproto_tl_reader r;
    tg_mtproto_tl_reader_init(&r, body, length);
    uint32_t n;
    switch (constructor) {
    case TG_MTPROTO_MESSAGES_DIALOGS:
        break;
    case TG_MTPROTO_MESSAGES_DIALOGS_SLICE:
        TG_PARSE_TRY(u32(&r, &cache->total_dialogs));
        break;
    case TG_MTPROTO_MESSAGES_DIALOGS_NOT_MODIFIED:
        return OK;
    default:
        return BAD;
    }
    TG_PARSE_TRY(tg_read_vector_header(&r, 8, &n));
    if (constructor == TG_MTPROTO_MESSAGES_DIALOGS)
        cache->total_dialogs = n;
    bool all_read = true;
    for (uint32_t i = 0; i < n; ++i) {
        tg_mtproto_peer_ref peer;
        uint32_t top, unread;
        if (tg_read_dialog_peer(&r, &peer, &top, &unread, nullptr) != OK) {
            all_read = false;
            break;
        }
        if (peer.type == 0)
            continue;
        tg_mtproto_peer_cache_entry *e = tg_peer_cache_add(cache, peer.type, peer.id_high,
                                                           peer.id_low);
        if (e == nullptr)
            continue;
        e->listed = 1;
        e->top = top;
        e->unread = unread;
    }
    cache->users = tg_peer_cache_scan_users(body, length, cache);
    (void)tg_peer_cache_scan_chats(body, length, cache);
    if (!all_read)
        return OK;
    if (tg_read_vector_header(&r, 8, &n) != OK)
        return OK;
    for (uint32_t i = 0; i < n; ++i) {
        int complete = 0;
        if (tg_skip_message(&r, &complete) != OK || !complete)
            return OK;
    }
    if (!walk_chats(&r, cache))
        return OK;
    walk_users(&r, cache);
    return OK;
}

tg_mtproto_tl_status tg_mtproto_parse_resolved_peer_cache(uint32_t constructor,
                                                          const uint8_t *body, uint32_t length,
                                                          tg_mtproto_peer_cache *cache)
{
    if (cache == nullptr)
        return BAD_ARGUMENT;
    tg_mtproto_peer_cache_clear(cache);
    if (body == nullptr)
        return BAD_ARGUMENT;
    if (constructor != TG_MTPROTO_CONTACTS_RESOLVED_PEER)
        return BAD;
    tg_mtproto_tl_reader r;
    tg_mtproto_tl_reader_init(&r, body, length);
    tg_mtproto_peer_ref peer;
    TG_PARSE_TRY(tg_read_peer_ref(&r, &peer));
    list_peer(cache, &peer);
    (void)tg_peer_cache_scan_chats(body, length, cache);
    (void)tg_peer_cache_scan_users(body, length, cache);
    tg_mtproto_peer_cache_recount(cache);
    cache->total_dialogs = cache->count;
    return OK;
}

tg_mtproto_tl_status tg_mtproto_parse_contacts_search_peer_cache(uint32_t constructor,
                                                                 const uint8_t *body,
                                                                 uint32_t length,
                                                                 tg_mtproto_peer_cache *cache)
{
    if (cache == nullptr)
        return BAD_ARGUMENT;
    tg_mtproto_peer_cache_clear(cache);
    if (body == nullptr)
        return BAD_ARGUMENT;
    if (constructor != TG_MTPROTO_CONTACTS_FOUND)
        return BAD;
    tg_mtproto_tl_reader r;
    tg_mtproto_tl_reader_init(&r, body, length);
    uint32_t n;
    TG_PARSE_TRY(tg_read_vector_header(&r, 12, &n));
    if (list_peer_vector(&r, cache, n) && tg_read_vector_header(&r, 12, &n) == OK)
        (void)list_peer_vector(&r, cache, n);
    (void)tg_peer_cache_scan_chats(body, length, cache);
    (void)tg_peer_cache_scan_users(body, length, cache);
    tg_mtproto_peer_cache_recount(cache);
    cache->total_dialogs = cache->count;
    return OK;
}

tg_mtproto_tl_status tg_mtproto_parse_message_peers(const uint8_t *body, uint32_t length,
                                                    tg_mtproto_peer_cache *cache)
{
    if (cache == nullptr)
        return BAD_ARGUMENT;
    tg_mtproto_peer_cache_clear(cache);
    if (body == nullptr)
        return BAD_ARGUMENT;
    cache->accept_new = 1;
    (void)tg_peer_cache_scan_users(body, length, cache);
    (void)tg_peer_cache_scan_chats(body, length, cache);
    tg_mtproto_peer_cache_recount(cache);
    return OK;
}

#undef TG_PARSE_TRY
