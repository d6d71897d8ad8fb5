/*
 * Reads users, chats and channels out of MTProto result bodies into a peer cache, and sends
 * stripped photo thumbnails to the avatar store. Each public parser clears the cache first. It
 * then reads its own leading fields and hands each Vector<Chat> and Vector<User> to walk_chats and
 * walk_users. Those read every object from a copy of the reader, then let the TL walker step the
 * real reader past it. tg_mtproto_parse_message_peers instead lets the walker traverse the whole
 * result, calling visit_peer_object for each object it meets. A failure partway keeps what was
 * already applied and still returns OK; only bad arguments, an unknown constructor or a failed
 * leading read return a failure status.
 */
#include "tg_mtproto_parse_peers.h"

#include "tg_mtproto_avatar_store.h"
#include "tg_mtproto_parse_read.h"
#include "tg_tl_walk.h"

#include <cstring>

namespace {

using namespace tg_parse;

// Passed as the length cap to tg_read_string_into for first names, last names and usernames.
constexpr size_t NAME_LIMIT = 95;

// The user's fields up to the photo, from a reader past the constructor.
tg_mtproto_tl_status read_user_lead(tg_mtproto_tl_reader *r, tg_mtproto_peer_user *user,
                                    uint32_t *flags_out, uint32_t *flags2_out)
{
    // Clearing makes every field whose flag is absent read as zero, so a user without bit 0 has
    // has_access_hash 0 and one without bit 5 has has_photo 0.
    std::memset(user, 0, sizeof *user);
    uint32_t flags, flags2, high, low;
    TG_PARSE_TRY(u32(r, &flags));
    // flags2 is read only to keep the reader in step and to hand it to the caller; nothing here
    // tests it.
    TG_PARSE_TRY(u32(r, &flags2));
    *flags_out = flags;
    *flags2_out = flags2;
    TG_PARSE_TRY(tg_mtproto_tl_read_u64(r, &user->id_high, &user->id_low));
    if (flags & bit(0)) {
        // The hash is read whenever bit 0 is set so the reader moves past it, even when bit 20
        // then discards it.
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
    // self and bot come from flags already read, so setting them after the optional fields changes
    // nothing in the read order.
    user->self = (flags & bit(10)) ? 1 : 0;
    user->bot = (flags & bit(14)) ? 1 : 0;
    // The reader now sits just after the photo; the user's later fields are left for the caller to
    // step over.
    return OK;
}

void put_thumb(const tg_mtproto_peer_user *user)
{
    // thumb_length stays 0 with no photo or no stripped thumb, so such a user leaves the store
    // untouched.
    if (user->thumb_length >= 1 && user->thumb_length <= TG_AVATAR_THUMB_MAX)
        tg_avatar_store_put(user->id_high, user->id_low, user->thumb, user->thumb_length,
                            user->photo_id_high, user->photo_id_low, user->photo_dc);
}

void list_peer(tg_mtproto_peer_cache *cache, const tg_mtproto_peer_ref *peer)
{
    // A null entry means nothing could be added, and the peer is then simply not listed.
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
        // The first peer that fails to read ends the vector; peers listed before it stay in the
        // cache.
        if (tg_read_peer_ref(r, &p) != OK)
            return false;
        list_peer(cache, &p);
    }
    return true;
}

// One chat or channel object from a reader at its constructor: applied to
// the cache by its rule, the photo captured.
void apply_chat_object(tg_mtproto_tl_reader r, tg_mtproto_peer_cache *cache)
{
    tg_mtproto_chat_lead chat;
    // r is a copy, so this read does not move the caller's reader; walk_chats steps the real one
    // with the walker afterwards.
    if (tg_read_chat_leading_from_reader(&r, &chat) != OK)
        return;
    // The photo is captured only when the cache accepts the chat. The copy sits at the photo field
    // because the lead reader stops there.
    if (tg_peer_cache_apply_chat(cache, chat.type, chat.id_high, chat.id_low,
                                 chat.access_hash_high, chat.access_hash_low,
                                 chat.has_access_hash, chat.title, chat.username))
        (void)tg_chat_photo_capture(&r, cache, chat.type, chat.id_high, chat.id_low);
}

// chatEmpty, chatForbidden, channelForbidden from a reader at the
// constructor: an entry added (with the title and the channel's hash).
void add_chat_stub(tg_mtproto_tl_reader r, tg_mtproto_peer_cache *cache)
{
    uint32_t constructor, flags = 0, high, low, hash_high = 0, hash_low = 0;
    char title[TG_MTPROTO_PEER_TITLE_SIZE] = "";
    if (u32(&r, &constructor) != OK)
        return;
    // chatEmpty carries only an id, so its entry gets no title and no hash.
    if (constructor == TG_MTPROTO_CHAT_EMPTY) {
        if (tg_mtproto_tl_read_u64(&r, &high, &low) == OK)
            (void)tg_peer_cache_add(cache, TG_MTPROTO_PEER_CHAT, high, low);
        return;
    }
    uint32_t type = TG_MTPROTO_PEER_CHAT;
    // channelForbidden puts flags before the id and an access hash after it; chatForbidden has
    // only the id and the title.
    if (constructor == TG_MTPROTO_CHANNEL_FORBIDDEN) {
        type = TG_MTPROTO_PEER_CHANNEL;
        if (u32(&r, &flags) != OK)
            return;
    } else if (constructor != TG_MTPROTO_CHAT_FORBIDDEN) {
        // Any other constructor adds nothing here; the caller's walker still decides whether it
        // can be stepped over.
        return;
    }
    if (tg_mtproto_tl_read_u64(&r, &high, &low) != OK)
        return;
    if (type == TG_MTPROTO_PEER_CHANNEL && tg_mtproto_tl_read_u64(&r, &hash_high, &hash_low) != OK)
        return;
    if (tg_read_string_into(&r, title, sizeof title, sizeof title - 1) != OK)
        return;
    tg_mtproto_peer_cache_entry *e = tg_peer_cache_add(cache, type, high, low);
    if (e == nullptr)
        return;
    tg_mtproto_peer_cache_copy_text(e->title, sizeof e->title, title);
    if (type == TG_MTPROTO_PEER_CHANNEL) {
        e->access_hash_high = hash_high;
        e->access_hash_low = hash_low;
        // The stub's hash is stored with no min test, since this layout is read without one.
        e->has_access_hash = 1;
    }
}

// One user object from a reader at its constructor: its thumbnail to the
// store, applied to the cache by its rule. With `own` the own account (self)
// gets its row, the first, before it is applied.
void apply_user_object(tg_mtproto_tl_reader r, tg_mtproto_peer_cache *cache, bool own)
{
    uint32_t flags, flags2;
    tg_mtproto_peer_user user;
    // expect consumes the constructor, so read_user_lead starts past it; any other User
    // constructor applies nothing.
    if (expect(&r, TG_MTPROTO_USER) != OK || read_user_lead(&r, &user, &flags, &flags2) != OK)
        return;
    // The thumbnail goes to the store before the own-row check, so it is stored even when that
    // check ends the call.
    put_thumb(&user);
    // Only the self user under `own` claims the own row; when no row can be made, the user is not
    // applied at all.
    if (own && user.self && tg_peer_cache_own_row(cache, user.id_high, user.id_low) == nullptr)
        return; // the table is full
    (void)tg_peer_cache_apply_user(cache, &user);
}

// A Vector<Chat>: every chat applied, every stub added; *count gets the
// vector's length. false when the walk ends in it.
bool walk_chats(tg_mtproto_tl_reader *r, tg_mtproto_peer_cache *cache, uint32_t *count)
{
    uint32_t n;
    if (tg_tl_vector_header(r, &n, nullptr) != TG_TL_WALK_OK)
        return false;
    *count = n;
    for (uint32_t i = 0; i < n; ++i) {
        // The constructor is peeked without advancing. With fewer than 4 bytes left, word is 0:
        // add_chat_stub then reads nothing, and the skip below fails.
        const uint32_t word = r->length - r->position >= 4 ? tg_mtproto_load_le32(r->data + r->position) : 0;
        if (word == TG_MTPROTO_CHAT || word == TG_MTPROTO_CHANNEL)
            apply_chat_object(*r, cache);
        else
            add_chat_stub(*r, cache);
        // Only here does the real reader advance. A Chat the walker cannot step over ends the
        // walk, even though the copy may already have applied it.
        if (tg_tl_skip(r, tg_tl_boxed(TG_TL_TYPE_Chat), nullptr) != TG_TL_WALK_OK)
            return false;
    }
    return true;
}

// A Vector<User>: every user applied (the own account's row made first when
// `own` is set); *count gets the vector's length. false when the walk ends
// in it.
bool walk_users(tg_mtproto_tl_reader *r, tg_mtproto_peer_cache *cache, bool own, uint32_t *count)
{
    uint32_t n;
    if (tg_tl_vector_header(r, &n, nullptr) != TG_TL_WALK_OK)
        return false;
    *count = n;
    for (uint32_t i = 0; i < n; ++i) {
        // Each user is read from a copy; the walker below moves the real reader past the whole
        // object.
        apply_user_object(*r, cache, own);
        if (tg_tl_skip(r, tg_tl_boxed(TG_TL_TYPE_User), nullptr) != TG_TL_WALK_OK)
            return false;
    }
    return true;
}

// The walker's visitor for a whole result: every user, chat and channel
// object the result holds, wherever the schema puts it.
void visit_peer_object(void *context, uint16_t type, uint32_t id, const tg_mtproto_tl_reader *at)
{
    tg_mtproto_peer_cache *cache = static_cast<tg_mtproto_peer_cache *>(context);
    // Only full user, chat and channel objects are taken on this path; userEmpty and the forbidden
    // or empty chat forms add no entry.
    if (type == TG_TL_TYPE_User && id == TG_MTPROTO_USER)
        apply_user_object(*at, cache, false);
    else if (type == TG_TL_TYPE_Chat && (id == TG_MTPROTO_CHAT || id == TG_MTPROTO_CHANNEL))
        apply_chat_object(*at, cache);
}

} // namespace

tg_mtproto_tl_status tg_read_user_profile_photo(tg_mtproto_tl_reader *r, tg_mtproto_peer_user *user)
{
    if (r == nullptr || user == nullptr)
        return BAD_ARGUMENT;
    uint32_t constructor, flags;
    TG_PARSE_TRY(u32(r, &constructor));
    // The photo fields are left as they were; after read_user_lead's clear they are zero.
    if (constructor == TG_MTPROTO_USER_PROFILE_PHOTO_EMPTY)
        return OK;
    if (constructor != TG_MTPROTO_USER_PROFILE_PHOTO)
        return BAD;
    uint32_t high, low, dc, n = 0;
    const uint8_t *thumb = nullptr;
    TG_PARSE_TRY(u32(r, &flags));
    TG_PARSE_TRY(tg_mtproto_tl_read_u64(r, &high, &low));
    // Flag bit 1 marks the stripped thumbnail bytes.
    if (flags & bit(1))
        TG_PARSE_TRY(tg_mtproto_tl_read_bytes(r, &thumb, &n));
    TG_PARSE_TRY(u32(r, &dc));
    user->has_photo = 1;
    user->photo_id_high = high;
    user->photo_id_low = low;
    user->photo_dc = dc;
    // The thumbnail is cleared first, so a thumb that is empty or larger than the field leaves
    // thumb_length 0 while has_photo stays 1.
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
    // start is the position just past the constructor, which is why the rewind below steps over
    // the object as a bare user.
    const uint32_t start = r->position;
    TG_PARSE_TRY(read_user_lead(r, user, &flags, &flags2));
    if (whole) {
        // the rest of the object: the walker steps over it from its start
        r->position = start;
        // A negative index means the walker's tables have no user constructor, and the rest cannot
        // be stepped over.
        const int c = tg_tl_find_ctor(TG_MTPROTO_USER);
        if (c < 0 || tg_tl_skip(r, static_cast<uint16_t>(TG_TL_REF_BARE | c), nullptr) !=
                         TG_TL_WALK_OK)
            return BAD;
    }
    return OK;
}

tg_mtproto_tl_status tg_read_chat_leading_from_reader(tg_mtproto_tl_reader *r,
                                                      tg_mtproto_chat_lead *chat)
{
    if (r == nullptr || chat == nullptr)
        return BAD_ARGUMENT;
    // Clearing leaves access hash, flags2 and username zero for a plain chat and for a channel
    // without those flags.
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
    // Bit 13 means the hash is present and must be read to stay in step; bit 12 marks a min
    // channel whose hash is dropped.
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
    // The reader stops at the photo field, which apply_chat_object reads next with
    // tg_chat_photo_capture.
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
    // The entry is looked up, never added, so the photo bytes are still consumed for a peer the
    // cache holds no entry for.
    tg_mtproto_peer_cache_entry *e =
        cache != nullptr ? tg_peer_cache_find(cache, kind, id_high, id_low) : nullptr;
    if (e == nullptr)
        return OK;
    e->photo_id_high = high;
    e->photo_id_low = low;
    e->photo_dc = dc;
    // A thumb outside the range leaves the entry's earlier thumbnail in place, although photo id
    // and DC were already replaced.
    if (thumb != nullptr && n >= 1 && n <= sizeof e->thumb) {
        std::memset(e->thumb, 0, sizeof e->thumb);
        std::memcpy(e->thumb, thumb, n);
        e->thumb_length = n;
        tg_avatar_store_put(id_high, id_low, thumb, n, high, low, dc);
    }
    return OK;
}

tg_mtproto_tl_status tg_mtproto_parse_dialog_peer_cache(uint32_t constructor, const uint8_t *body,
                                                        uint32_t length,
                                                        tg_mtproto_peer_cache *cache)
{
    if (cache == nullptr)
        return BAD_ARGUMENT;
    // The cache is cleared before the body check, so a null body still leaves it empty.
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
        // Only the slice carries a total count ahead of the dialogs vector.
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
        // Once a dialog fails, the reader's position is unknown, so the later vectors are not
        // read; entries listed so far stay.
        if (tg_read_dialog_peer(&r, &peer, &top, &unread, nullptr) != OK) {
            all_read = false;
            break;
        }
        // A dialog whose peer type is 0 is read past but not listed.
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
    if (!all_read)
        return OK;
    uint32_t users = 0, chats = 0;
    // Messages are stepped over unread; if that fails, the chats and users figures stay 0.
    if (tg_tl_skip_vector(&r, tg_tl_boxed(TG_TL_TYPE_Message), nullptr, nullptr) != TG_TL_WALK_OK)
        return OK;
    const bool chats_read = walk_chats(&r, cache, &chats);
    cache->chats = chats;
    // Users are walked only when the chats vector was stepped over completely, since the reader
    // must sit at the users vector.
    if (chats_read) {
        (void)walk_users(&r, cache, true, &users);
        cache->users = users;
    }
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
    // The peer is listed before the vectors are walked, so it is already in the cache when its
    // chat or user object is applied.
    list_peer(cache, &peer);
    uint32_t n;
    if (walk_chats(&r, cache, &n))
        (void)walk_users(&r, cache, false, &n);
    // Users and chats are recounted from the table here, unlike the dialogs parser, which reports
    // vector lengths.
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
    // The chain short-circuits: each vector is read only when the one before it was read in full,
    // so for example a bad my_results peer leaves results, chats and users unread.
    if (list_peer_vector(&r, cache, n) && tg_read_vector_header(&r, 12, &n) == OK &&
        list_peer_vector(&r, cache, n) && walk_chats(&r, cache, &n))
        (void)walk_users(&r, cache, false, &n);
    tg_mtproto_peer_cache_recount(cache);
    cache->total_dialogs = cache->count;
    return OK;
}

tg_mtproto_tl_status tg_mtproto_parse_message_peers(uint32_t constructor, const uint8_t *body,
                                                    uint32_t length, tg_mtproto_peer_cache *cache)
{
    if (cache == nullptr)
        return BAD_ARGUMENT;
    tg_mtproto_peer_cache_clear(cache);
    if (body == nullptr)
        return BAD_ARGUMENT;
    // accept_new is set only after the body check, so a null body returns with the cleared cache's
    // setting.
    cache->accept_new = 1;
    // The constructor must be in the walker's tables, because its type is what the walk opens the
    // result as.
    const int c = tg_tl_find_ctor(constructor);
    if (c < 0)
        return BAD;
    tg_mtproto_tl_reader r;
    tg_mtproto_tl_reader_init(&r, body, length);
    const tg_tl_walk_visitor visitor{&visit_peer_object, cache};
    tg_tl_walk walk{&visitor, 0};
    tg_tl_object o;
    if (tg_tl_object_open_id(&r, tg_tl_ctor_type_of(c), constructor, &o, &walk) == TG_TL_WALK_OK)
        (void)tg_tl_object_finish(&o); // what was met before a failure is kept
    // The cache is recounted even when the walk stopped early, so the figures match whatever was
    // applied.
    tg_mtproto_peer_cache_recount(cache);
    return OK;
}

#undef TG_PARSE_TRY
