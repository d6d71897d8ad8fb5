#include "tg_mtproto_parse.h"

#include "tg_mtproto_parse_read.h"

#include <cstring>

namespace {

using namespace tg_parse;

uint32_t remaining(const tg_mtproto_tl_reader *r)
{
    return r->position <= r->length ? r->length - r->position : 0;
}

tg_mtproto_tl_status skip_bool(tg_mtproto_tl_reader *r)
{
    uint32_t v;
    TG_PARSE_TRY(u32(r, &v));
    return v == TG_MTPROTO_BOOL_TRUE || v == TG_MTPROTO_BOOL_FALSE ? OK : BAD;
}

tg_mtproto_tl_status skip_peer(tg_mtproto_tl_reader *r)
{
    tg_mtproto_peer_ref p;
    return tg_read_peer_ref(r, &p);
}

// peerNotifySettings with its optional Bools, date and sounds.
tg_mtproto_tl_status skip_peer_notify_settings(tg_mtproto_tl_reader *r)
{
    uint32_t flags;
    TG_PARSE_TRY(expect(r, TG_MTPROTO_PEER_NOTIFY_SETTINGS));
    TG_PARSE_TRY(u32(r, &flags));
    if (flags & bit(0))
        TG_PARSE_TRY(skip_bool(r));
    if (flags & bit(1))
        TG_PARSE_TRY(skip_bool(r));
    if (flags & bit(2))
        TG_PARSE_TRY(skip32(r));
    for (unsigned b = 3; b <= 5; ++b)
        if (flags & bit(b))
            TG_PARSE_TRY(tg_skip_notification_sound(r));
    for (unsigned b = 6; b <= 7; ++b)
        if (flags & bit(b))
            TG_PARSE_TRY(skip_bool(r));
    for (unsigned b = 8; b <= 10; ++b)
        if (flags & bit(b))
            TG_PARSE_TRY(tg_skip_notification_sound(r));
    return OK;
}

// draftMessageEmpty, or a draftMessage without reply, media or suggested post.
tg_mtproto_tl_status skip_draft(tg_mtproto_tl_reader *r)
{
    uint32_t constructor, flags;
    TG_PARSE_TRY(u32(r, &constructor));
    TG_PARSE_TRY(u32(r, &flags));
    if (constructor == TG_MTPROTO_DRAFT_MESSAGE_EMPTY) {
        if (flags & bit(0))
            TG_PARSE_TRY(skip32(r));
        return OK;
    }
    if (constructor != TG_MTPROTO_DRAFT_MESSAGE || (flags & (bit(4) | bit(5) | bit(8))) != 0)
        return BAD;
    TG_PARSE_TRY(skip_string(r));
    if (flags & bit(3))
        TG_PARSE_TRY(tg_read_message_entity_vector(r, nullptr, 0, nullptr));
    TG_PARSE_TRY(skip32(r)); // date
    if (flags & bit(7))
        TG_PARSE_TRY(skip64(r));
    return OK;
}

tg_mtproto_tl_status skip_folder(tg_mtproto_tl_reader *r)
{
    uint32_t flags;
    TG_PARSE_TRY(expect(r, TG_MTPROTO_FOLDER));
    TG_PARSE_TRY(u32(r, &flags));
    TG_PARSE_TRY(skip32(r)); // id
    TG_PARSE_TRY(skip_string(r));
    if (flags & bit(3))
        TG_PARSE_TRY(tg_skip_chat_photo(r));
    return OK;
}

tg_mtproto_tl_status skip_reaction(tg_mtproto_tl_reader *r)
{
    uint32_t constructor;
    TG_PARSE_TRY(u32(r, &constructor));
    switch (constructor) {
    case TG_MTPROTO_REACTION_EMPTY:
    case TG_MTPROTO_REACTION_PAID:
        return OK;
    case TG_MTPROTO_REACTION_EMOJI:
        return skip_string(r) == OK ? OK : BAD;
    case TG_MTPROTO_REACTION_CUSTOM_EMOJI:
        return skip64(r) == OK ? OK : BAD;
    default:
        return BAD;
    }
}

tg_mtproto_tl_status skip_search_posts_flood(tg_mtproto_tl_reader *r)
{
    uint32_t flags;
    TG_PARSE_TRY(expect(r, TG_MTPROTO_SEARCH_POSTS_FLOOD));
    TG_PARSE_TRY(u32(r, &flags));
    TG_PARSE_TRY(skip32(r)); // total_daily
    TG_PARSE_TRY(skip32(r)); // remains
    if (flags & bit(1))
        TG_PARSE_TRY(skip32(r));
    TG_PARSE_TRY(skip64(r)); // stars_amount
    return OK;
}

void copy_text(char *out, size_t capacity, const uint8_t *bytes, uint32_t length, size_t limit)
{
    if (out == nullptr || capacity == 0)
        return;
    size_t n = length;
    if (n > limit)
        n = limit;
    if (n > capacity - 1)
        n = capacity - 1;
    if (n > 0)
        std::memcpy(out, bytes, n);
    out[n] = '\0';
}

struct message_info {
    uint32_t id;
    uint32_t has_text;
    int complete;
};

// The fields after the text: nothing here fails the message.
void read_message_tail(tg_mtproto_tl_reader *r, uint32_t flags, uint32_t flags2, bool text_empty,
                       tg_mtproto_message_text *out, message_info *info)
{
    if ((flags & bit(6)) && !(flags & bit(9)))
        return; // reply markup
    if (flags & bit(9)) {
        if (!text_empty)
            return;
        uint32_t media;
        if (u32(r, &media) != OK)
            return;
        const char *placeholder = TG_MTPROTO_MEDIA_TEXT_OTHER;
        if (media == TG_MTPROTO_MESSAGE_MEDIA_GEO)
            placeholder = TG_MTPROTO_MEDIA_TEXT_GEO;
        else if (media == TG_MTPROTO_MESSAGE_MEDIA_PHOTO)
            placeholder = TG_MTPROTO_MEDIA_TEXT_PHOTO;
        else if (media == TG_MTPROTO_MESSAGE_MEDIA_DOCUMENT)
            placeholder = TG_MTPROTO_MEDIA_TEXT_DOCUMENT;
        if (out != nullptr) {
            copy_text(out->text, sizeof out->text, reinterpret_cast<const uint8_t *>(placeholder),
                      static_cast<uint32_t>(std::strlen(placeholder)), sizeof out->text);
            out->has_text = 1;
        }
        info->has_text = 1;
        return;
    }
    if (flags2 & (bit(3) | bit(7)))
        return; // fact check, suggested post
    if (flags & bit(7)) {
        tg_mtproto_entity entities[TG_MTPROTO_ENTITY_LIMIT];
        uint32_t kept = 0;
        if (tg_read_message_entity_vector(r, entities, TG_MTPROTO_ENTITY_LIMIT, &kept) != OK)
            return;
        if (out != nullptr && kept > 0 && out->text[0] != '\0') {
            tg_apply_entity_markers(out->text, sizeof out->text, entities, kept);
            out->has_text = out->text[0] != '\0';
            info->has_text = out->has_text;
        }
    }
    if (flags & bit(10))
        if (skip32(r) != OK || skip32(r) != OK)
            return;
    if ((flags & bit(23)) && tg_skip_message_replies(r) != OK)
        return;
    if ((flags & bit(15)) && skip32(r) != OK)
        return;
    if ((flags & bit(16)) && skip_string(r) != OK)
        return;
    if ((flags & bit(17)) && skip64(r) != OK)
        return;
    if ((flags & bit(20)) && tg_skip_message_reactions(r) != OK)
        return;
    if ((flags & bit(22)) && tg_skip_restriction_reason_vector(r) != OK)
        return;
    if ((flags & bit(25)) && skip32(r) != OK)
        return;
    if ((flags & bit(30)) && skip32(r) != OK)
        return;
    if ((flags2 & bit(2)) && skip64(r) != OK) // effect
        return;
    if ((flags2 & bit(5)) && skip32(r) != OK)
        return;
    if ((flags2 & bit(6)) && skip64(r) != OK)
        return;
    info->complete = 1;
}

// One Message; `out` and `peer` may be null.
tg_mtproto_tl_status read_message(tg_mtproto_tl_reader *r, tg_mtproto_message_text *out,
                                  tg_mtproto_peer_ref *peer, message_info *info)
{
    *info = message_info{};
    if (out != nullptr)
        std::memset(out, 0, sizeof *out);
    if (peer != nullptr)
        *peer = tg_mtproto_peer_ref{};
    uint32_t constructor, flags;
    TG_PARSE_TRY(u32(r, &constructor));
    if (constructor == TG_MTPROTO_MESSAGE_EMPTY) {
        uint32_t id;
        TG_PARSE_TRY(u32(r, &flags));
        TG_PARSE_TRY(u32(r, &id));
        if (flags & bit(0)) {
            tg_mtproto_peer_ref p;
            TG_PARSE_TRY(tg_read_peer_ref(r, &p));
            if (peer != nullptr)
                *peer = p;
        }
        if (out != nullptr) {
            out->id = id;
            out->flags = flags;
        }
        info->id = id;
        info->complete = 1;
        return OK;
    }
    if (constructor != TG_MTPROTO_MESSAGE)
        return BAD;
    uint32_t flags2, id, date;
    TG_PARSE_TRY(u32(r, &flags));
    TG_PARSE_TRY(u32(r, &flags2));
    TG_PARSE_TRY(u32(r, &id));
    tg_mtproto_peer_ref from{};
    if (flags & bit(8))
        TG_PARSE_TRY(tg_read_peer_ref(r, &from));
    if (flags & bit(29))
        TG_PARSE_TRY(skip32(r)); // from_boosts_applied
    tg_mtproto_peer_ref peer_id;
    TG_PARSE_TRY(tg_read_peer_ref(r, &peer_id));
    if (flags & bit(28))
        TG_PARSE_TRY(skip_peer(r)); // saved_peer_id
    if (flags & bit(2))
        TG_PARSE_TRY(tg_skip_message_fwd_header(r));
    if (flags & bit(11))
        TG_PARSE_TRY(skip64(r)); // via_bot_id
    if (flags2 & bit(0))
        TG_PARSE_TRY(skip64(r)); // via_business_bot_id
    uint32_t reply_to = 0;
    if (flags & bit(3)) {
        TG_PARSE_TRY(tg_read_message_reply_header(r, &reply_to, out ? out->quote : nullptr,
                                                  out ? sizeof out->quote : 0));
    }
    TG_PARSE_TRY(u32(r, &date));
    const uint8_t *text;
    uint32_t text_length;
    TG_PARSE_TRY(tg_mtproto_tl_read_bytes(r, &text, &text_length));
    const bool text_empty = text_length == 0 || text[0] == 0;
    if (out != nullptr) {
        out->id = id;
        out->date = date;
        out->flags = flags;
        out->from = from;
        out->out = (flags & bit(1)) ? 1 : 0;
        copy_text(out->text, sizeof out->text, text, text_length, sizeof out->text - 1);
        out->has_text = out->text[0] != '\0';
        out->has_reply = (flags & bit(3)) ? 1 : 0;
        out->reply_to_msg_id = reply_to;
    }
    if (peer != nullptr)
        *peer = peer_id;
    info->id = id;
    info->has_text = text_empty ? 0 : 1;
    read_message_tail(r, flags, flags2, text_empty, out, info);
    return OK;
}

uint32_t first_aligned(uint32_t from)
{
    return from > 0xfffffffcu ? 0xfffffffcu : (from + 3u) & ~3u;
}

// The resynchronisation walk. check: the candidate must read cleanly with a
// nonzero id, below `bound` when bound is nonzero.
int resync(tg_mtproto_tl_reader *r, uint32_t from, uint32_t bound, bool check)
{
    if (r == nullptr || r->data == nullptr)
        return 0;
    for (uint32_t pos = first_aligned(from); pos <= r->length && r->length - pos >= 4; pos += 4) {
        if (tg_mtproto_load_le32(r->data + pos) != TG_MTPROTO_MESSAGE)
            continue;
        if (check) {
            tg_mtproto_tl_reader probe{r->data, r->length, pos};
            message_info info;
            if (read_message(&probe, nullptr, nullptr, &info) != OK || info.id == 0 ||
                (bound != 0 && info.id >= bound))
                continue;
        }
        r->position = pos;
        return 1;
    }
    return 0;
}

// The headers of a messages.Messages result up to its messages vector.
// *empty is set for messagesNotModified (nothing follows).
tg_mtproto_tl_status read_messages_header(tg_mtproto_tl_reader *r, uint32_t constructor,
                                          uint32_t *flags, uint32_t *total, bool *empty)
{
    *empty = false;
    switch (constructor) {
    case TG_MTPROTO_MESSAGES_MESSAGES:
        return OK;
    case TG_MTPROTO_MESSAGES_MESSAGES_NOT_MODIFIED:
        *empty = true;
        TG_PARSE_TRY(u32(r, total));
        return OK;
    case TG_MTPROTO_MESSAGES_MESSAGES_SLICE:
        TG_PARSE_TRY(u32(r, flags));
        TG_PARSE_TRY(u32(r, total));
        if (*flags & bit(0))
            TG_PARSE_TRY(skip32(r)); // next_rate
        if (*flags & bit(2))
            TG_PARSE_TRY(skip32(r)); // offset_id_offset
        if (*flags & bit(3))
            TG_PARSE_TRY(skip_search_posts_flood(r));
        return OK;
    case TG_MTPROTO_MESSAGES_CHANNEL_MESSAGES:
        TG_PARSE_TRY(u32(r, flags));
        TG_PARSE_TRY(skip32(r)); // pts
        TG_PARSE_TRY(u32(r, total));
        if (*flags & bit(2))
            TG_PARSE_TRY(skip32(r));
        return OK;
    default:
        return BAD;
    }
}

} // namespace

// ---- lower-level readers ------------------------------------------------------------

tg_mtproto_tl_status tg_read_vector_header(tg_mtproto_tl_reader *r, uint32_t min_element_size,
                                           uint32_t *count)
{
    if (r == nullptr || count == nullptr)
        return BAD_ARGUMENT;
    *count = 0;
    uint32_t n;
    TG_PARSE_TRY(expect(r, TG_MTPROTO_PARSE_VECTOR));
    TG_PARSE_TRY(u32(r, &n));
    if (min_element_size < 4)
        min_element_size = 4;
    if (n > remaining(r) / min_element_size)
        return BAD;
    *count = n;
    return OK;
}

tg_mtproto_tl_status tg_read_string_into(tg_mtproto_tl_reader *r, char *out, size_t capacity,
                                         size_t limit)
{
    if (r == nullptr)
        return BAD_ARGUMENT;
    if (out != nullptr && capacity > 0)
        out[0] = '\0';
    const uint8_t *p;
    uint32_t n;
    TG_PARSE_TRY(tg_mtproto_tl_read_bytes(r, &p, &n));
    copy_text(out, capacity, p, n, limit);
    return OK;
}

tg_mtproto_tl_status tg_read_peer_ref(tg_mtproto_tl_reader *r, tg_mtproto_peer_ref *peer)
{
    if (r == nullptr || peer == nullptr)
        return BAD_ARGUMENT;
    *peer = tg_mtproto_peer_ref{};
    uint32_t type, high, low;
    TG_PARSE_TRY(u32(r, &type));
    if (type != TG_MTPROTO_PEER_USER && type != TG_MTPROTO_PEER_CHAT &&
        type != TG_MTPROTO_PEER_CHANNEL)
        return BAD;
    TG_PARSE_TRY(tg_mtproto_tl_read_u64(r, &high, &low));
    peer->type = type;
    peer->id_high = high;
    peer->id_low = low;
    return OK;
}

tg_mtproto_tl_status tg_skip_notification_sound(tg_mtproto_tl_reader *r)
{
    if (r == nullptr)
        return BAD_ARGUMENT;
    uint32_t constructor;
    TG_PARSE_TRY(u32(r, &constructor));
    switch (constructor) {
    case TG_MTPROTO_NOTIFICATION_SOUND_DEFAULT:
    case TG_MTPROTO_NOTIFICATION_SOUND_NONE:
        return OK;
    case TG_MTPROTO_NOTIFICATION_SOUND_LOCAL:
        TG_PARSE_TRY(skip_string(r));
        TG_PARSE_TRY(skip_string(r));
        return OK;
    case TG_MTPROTO_NOTIFICATION_SOUND_RINGTONE:
        TG_PARSE_TRY(skip64(r));
        return OK;
    default:
        return BAD;
    }
}

tg_mtproto_tl_status tg_skip_user_status(tg_mtproto_tl_reader *r)
{
    if (r == nullptr)
        return BAD_ARGUMENT;
    uint32_t constructor;
    TG_PARSE_TRY(u32(r, &constructor));
    switch (constructor) {
    case TG_MTPROTO_USER_STATUS_EMPTY:
    case TG_MTPROTO_USER_STATUS_RECENTLY_OLD:
    case TG_MTPROTO_USER_STATUS_LAST_WEEK_OLD:
    case TG_MTPROTO_USER_STATUS_LAST_MONTH_OLD:
        return OK;
    case TG_MTPROTO_USER_STATUS_ONLINE:
    case TG_MTPROTO_USER_STATUS_OFFLINE:
    case TG_MTPROTO_USER_STATUS_RECENTLY:
    case TG_MTPROTO_USER_STATUS_LAST_WEEK:
    case TG_MTPROTO_USER_STATUS_LAST_MONTH:
        TG_PARSE_TRY(skip32(r)); // a date, or the flags word
        return OK;
    default:
        return BAD;
    }
}

tg_mtproto_tl_status tg_skip_chat_photo(tg_mtproto_tl_reader *r)
{
    if (r == nullptr)
        return BAD_ARGUMENT;
    uint32_t constructor, flags;
    TG_PARSE_TRY(u32(r, &constructor));
    if (constructor == TG_MTPROTO_CHAT_PHOTO_EMPTY)
        return OK;
    if (constructor != TG_MTPROTO_CHAT_PHOTO)
        return BAD;
    TG_PARSE_TRY(u32(r, &flags));
    TG_PARSE_TRY(skip64(r));
    if (flags & bit(1))
        TG_PARSE_TRY(skip_string(r));
    TG_PARSE_TRY(skip32(r));
    return OK;
}

tg_mtproto_tl_status tg_read_dialog_peer(tg_mtproto_tl_reader *r, tg_mtproto_peer_ref *peer,
                                         uint32_t *top_message, uint32_t *unread_count,
                                         uint32_t *read_outbox_max_id)
{
    if (r == nullptr)
        return BAD_ARGUMENT;
    if (peer != nullptr)
        *peer = tg_mtproto_peer_ref{};
    if (top_message != nullptr)
        *top_message = 0;
    if (unread_count != nullptr)
        *unread_count = 0;
    if (read_outbox_max_id != nullptr)
        *read_outbox_max_id = 0;
    uint32_t constructor, flags;
    TG_PARSE_TRY(u32(r, &constructor));
    TG_PARSE_TRY(u32(r, &flags));
    if (constructor == TG_MTPROTO_DIALOG_FOLDER) {
        TG_PARSE_TRY(skip_folder(r));
        TG_PARSE_TRY(skip_peer(r));
        for (int i = 0; i < 5; ++i) // top_message and four counters
            TG_PARSE_TRY(skip32(r));
        return OK;
    }
    if (constructor != TG_MTPROTO_DIALOG)
        return BAD;
    tg_mtproto_peer_ref p;
    uint32_t top, outbox, unread;
    TG_PARSE_TRY(tg_read_peer_ref(r, &p));
    TG_PARSE_TRY(u32(r, &top));
    TG_PARSE_TRY(skip32(r)); // read_inbox_max_id
    TG_PARSE_TRY(u32(r, &outbox));
    TG_PARSE_TRY(u32(r, &unread));
    TG_PARSE_TRY(skip32(r)); // unread_mentions_count
    TG_PARSE_TRY(skip32(r)); // unread_reactions_count
    TG_PARSE_TRY(skip_peer_notify_settings(r));
    if (flags & bit(0))
        TG_PARSE_TRY(skip32(r)); // pts
    if (flags & bit(1))
        TG_PARSE_TRY(skip_draft(r));
    if (flags & bit(4))
        TG_PARSE_TRY(skip32(r)); // folder_id
    if (flags & bit(5))
        TG_PARSE_TRY(skip32(r)); // ttl_period
    if (peer != nullptr)
        *peer = p;
    if (top_message != nullptr)
        *top_message = top;
    if (unread_count != nullptr)
        *unread_count = unread;
    if (read_outbox_max_id != nullptr)
        *read_outbox_max_id = outbox;
    return OK;
}

tg_mtproto_tl_status tg_read_message_entity_vector(tg_mtproto_tl_reader *r,
                                                   tg_mtproto_entity *entities, uint32_t capacity,
                                                   uint32_t *kept)
{
    if (kept != nullptr)
        *kept = 0;
    if (r == nullptr)
        return BAD_ARGUMENT;
    if (entities == nullptr)
        capacity = 0;
    uint32_t count, stored = 0;
    TG_PARSE_TRY(tg_read_vector_header(r, 12, &count));
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t constructor, offset, length, flags;
        TG_PARSE_TRY(u32(r, &constructor));
        if (constructor == TG_MTPROTO_ENTITY_BLOCKQUOTE)
            TG_PARSE_TRY(u32(r, &flags));
        TG_PARSE_TRY(u32(r, &offset));
        TG_PARSE_TRY(u32(r, &length));
        uint32_t style = 0;
        switch (constructor) {
        case TG_MTPROTO_ENTITY_BOLD:
            style = 1;
            break;
        case TG_MTPROTO_ENTITY_ITALIC:
            style = 2;
            break;
        case TG_MTPROTO_ENTITY_CODE:
            style = 3;
            break;
        case TG_MTPROTO_ENTITY_PRE:
            TG_PARSE_TRY(skip_string(r)); // language
            style = 3;
            break;
        case TG_MTPROTO_ENTITY_STRIKE:
            style = 4;
            break;
        case TG_MTPROTO_ENTITY_TEXT_URL:
            TG_PARSE_TRY(skip_string(r));
            break;
        case TG_MTPROTO_ENTITY_MENTION_NAME:
        case TG_MTPROTO_ENTITY_CUSTOM_EMOJI:
            TG_PARSE_TRY(skip64(r));
            break;
        case TG_MTPROTO_ENTITY_MENTION:
        case TG_MTPROTO_ENTITY_HASHTAG:
        case TG_MTPROTO_ENTITY_BOT_COMMAND:
        case TG_MTPROTO_ENTITY_URL:
        case TG_MTPROTO_ENTITY_EMAIL:
        case TG_MTPROTO_ENTITY_CASHTAG:
        case TG_MTPROTO_ENTITY_UNDERLINE:
        case TG_MTPROTO_ENTITY_PHONE:
        case TG_MTPROTO_ENTITY_BANK_CARD:
        case TG_MTPROTO_ENTITY_SPOILER:
        case TG_MTPROTO_ENTITY_UNKNOWN:
        case TG_MTPROTO_ENTITY_BLOCKQUOTE:
        case TG_MTPROTO_ENTITY_BLOCKQUOTE_OLD:
            break;
        default:
            return BAD;
        }
        if (style != 0 && stored < capacity) {
            entities[stored] = tg_mtproto_entity{style, offset, length};
            ++stored;
        }
    }
    if (kept != nullptr)
        *kept = stored;
    return OK;
}

tg_mtproto_tl_status tg_read_message_reply_header(tg_mtproto_tl_reader *r,
                                                  uint32_t *reply_to_msg_id, char *quote,
                                                  size_t quote_capacity)
{
    if (reply_to_msg_id != nullptr)
        *reply_to_msg_id = 0;
    if (quote != nullptr && quote_capacity > 0)
        quote[0] = '\0';
    if (r == nullptr)
        return BAD_ARGUMENT;
    uint32_t flags, id = 0;
    TG_PARSE_TRY(expect(r, TG_MTPROTO_MESSAGE_REPLY_HEADER));
    TG_PARSE_TRY(u32(r, &flags));
    if (flags & bit(4))
        TG_PARSE_TRY(u32(r, &id));
    if (flags & bit(0))
        TG_PARSE_TRY(skip_peer(r));
    if (flags & (bit(5) | bit(8)))
        return BAD; // reply_from, reply_media
    if (flags & bit(1))
        TG_PARSE_TRY(skip32(r));
    if (flags & bit(6))
        TG_PARSE_TRY(tg_read_string_into(r, quote, quote_capacity, TG_MTPROTO_QUOTE_TEXT_SIZE - 1));
    if (flags & bit(7))
        TG_PARSE_TRY(tg_read_message_entity_vector(r, nullptr, 0, nullptr));
    if (flags & bit(10))
        TG_PARSE_TRY(skip32(r));
    if (flags & bit(11))
        TG_PARSE_TRY(skip32(r));
    if (reply_to_msg_id != nullptr)
        *reply_to_msg_id = id;
    return OK;
}

tg_mtproto_tl_status tg_skip_message_fwd_header(tg_mtproto_tl_reader *r)
{
    if (r == nullptr)
        return BAD_ARGUMENT;
    uint32_t flags;
    TG_PARSE_TRY(expect(r, TG_MTPROTO_MESSAGE_FWD_HEADER));
    TG_PARSE_TRY(u32(r, &flags));
    if (flags & bit(0))
        TG_PARSE_TRY(skip_peer(r));
    if (flags & bit(5))
        TG_PARSE_TRY(skip_string(r));
    TG_PARSE_TRY(skip32(r)); // date
    if (flags & bit(2))
        TG_PARSE_TRY(skip32(r));
    if (flags & bit(3))
        TG_PARSE_TRY(skip_string(r));
    if (flags & bit(4)) {
        TG_PARSE_TRY(skip_peer(r));
        TG_PARSE_TRY(skip32(r));
    }
    if (flags & bit(8))
        TG_PARSE_TRY(skip_peer(r));
    if (flags & bit(9))
        TG_PARSE_TRY(skip_string(r));
    if (flags & bit(10))
        TG_PARSE_TRY(skip32(r));
    if (flags & bit(6))
        TG_PARSE_TRY(skip_string(r));
    return OK;
}

tg_mtproto_tl_status tg_skip_message_replies(tg_mtproto_tl_reader *r)
{
    if (r == nullptr)
        return BAD_ARGUMENT;
    uint32_t flags, count;
    TG_PARSE_TRY(expect(r, TG_MTPROTO_MESSAGE_REPLIES));
    TG_PARSE_TRY(u32(r, &flags));
    TG_PARSE_TRY(skip32(r)); // replies
    TG_PARSE_TRY(skip32(r)); // replies_pts
    if (flags & bit(1)) {
        TG_PARSE_TRY(tg_read_vector_header(r, 12, &count));
        for (uint32_t i = 0; i < count; ++i)
            TG_PARSE_TRY(skip_peer(r));
    }
    if (flags & bit(0))
        TG_PARSE_TRY(skip64(r));
    if (flags & bit(2))
        TG_PARSE_TRY(skip32(r));
    if (flags & bit(3))
        TG_PARSE_TRY(skip32(r));
    return OK;
}

tg_mtproto_tl_status tg_skip_message_reactions(tg_mtproto_tl_reader *r)
{
    if (r == nullptr)
        return BAD_ARGUMENT;
    uint32_t flags, count;
    TG_PARSE_TRY(expect(r, TG_MTPROTO_MESSAGE_REACTIONS));
    TG_PARSE_TRY(u32(r, &flags));
    TG_PARSE_TRY(tg_read_vector_header(r, 16, &count));
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t count_flags;
        TG_PARSE_TRY(expect(r, TG_MTPROTO_REACTION_COUNT));
        TG_PARSE_TRY(u32(r, &count_flags));
        if (count_flags & bit(0))
            TG_PARSE_TRY(skip32(r)); // chosen_order
        TG_PARSE_TRY(skip_reaction(r));
        TG_PARSE_TRY(skip32(r)); // count
    }
    if (flags & (bit(1) | bit(4)))
        return BAD; // recent reactions, top reactors
    return OK;
}

tg_mtproto_tl_status tg_skip_restriction_reason_vector(tg_mtproto_tl_reader *r)
{
    if (r == nullptr)
        return BAD_ARGUMENT;
    uint32_t count;
    TG_PARSE_TRY(tg_read_vector_header(r, 16, &count));
    for (uint32_t i = 0; i < count; ++i) {
        TG_PARSE_TRY(expect(r, TG_MTPROTO_RESTRICTION_REASON));
        for (int s = 0; s < 3; ++s)
            TG_PARSE_TRY(skip_string(r));
    }
    return OK;
}

tg_mtproto_tl_status tg_read_common_message_text(tg_mtproto_tl_reader *r,
                                                 tg_mtproto_message_text *text,
                                                 tg_mtproto_peer_ref *peer, int *complete)
{
    if (complete != nullptr)
        *complete = 0;
    if (text != nullptr)
        std::memset(text, 0, sizeof *text);
    if (r == nullptr)
        return BAD_ARGUMENT;
    message_info info;
    const tg_mtproto_tl_status st = read_message(r, text, peer, &info);
    if (complete != nullptr)
        *complete = st == OK ? info.complete : 0;
    return st;
}

tg_mtproto_tl_status tg_skip_message(tg_mtproto_tl_reader *r, int *complete)
{
    if (complete != nullptr)
        *complete = 0;
    if (r == nullptr)
        return BAD_ARGUMENT;
    if (remaining(r) >= 4 &&
        tg_mtproto_load_le32(r->data + r->position) == TG_MTPROTO_MESSAGE_SERVICE) {
        uint32_t flags;
        TG_PARSE_TRY(skip32(r));
        TG_PARSE_TRY(u32(r, &flags));
        TG_PARSE_TRY(skip32(r)); // id
        if (flags & bit(8))
            TG_PARSE_TRY(skip_peer(r));
        TG_PARSE_TRY(skip_peer(r));
        if (flags & bit(28))
            TG_PARSE_TRY(skip_peer(r));
        return OK; // the action cannot be stepped over
    }
    message_info info;
    TG_PARSE_TRY(read_message(r, nullptr, nullptr, &info));
    if (complete != nullptr)
        *complete = info.complete;
    return OK;
}

tg_mtproto_tl_status tg_mtproto_read_update_message_text(tg_mtproto_tl_reader *r,
                                                         tg_mtproto_message_text *text,
                                                         tg_mtproto_peer_ref *peer)
{
    return tg_read_common_message_text(r, text, peer, nullptr);
}

int tg_message_text_resync(tg_mtproto_tl_reader *r, uint32_t from, uint32_t id_bound)
{
    return resync(r, from, id_bound, id_bound != 0);
}

int tg_mtproto_resync_message_text(tg_mtproto_tl_reader *r, uint32_t from)
{
    return resync(r, from, 0, false);
}

// ---- parsers ---------------------------------------------------------------------------

tg_mtproto_tl_status tg_mtproto_parse_dialogs_summary(uint32_t constructor, const uint8_t *body,
                                                      uint32_t length,
                                                      tg_mtproto_dialogs_summary *summary)
{
    if (summary == nullptr)
        return BAD_ARGUMENT;
    *summary = tg_mtproto_dialogs_summary{};
    summary->constructor = constructor;
    if (body == nullptr)
        return BAD_ARGUMENT;
    tg_mtproto_tl_reader r;
    tg_mtproto_tl_reader_init(&r, body, length);
    switch (constructor) {
    case TG_MTPROTO_MESSAGES_DIALOGS:
        break;
    case TG_MTPROTO_MESSAGES_DIALOGS_SLICE:
        summary->slice = 1;
        TG_PARSE_TRY(u32(&r, &summary->total_count));
        break;
    case TG_MTPROTO_MESSAGES_DIALOGS_NOT_MODIFIED:
        summary->not_modified = 1;
        TG_PARSE_TRY(u32(&r, &summary->total_count));
        return OK;
    default:
        return BAD;
    }
    uint32_t *counts[] = {&summary->dialogs, &summary->messages, &summary->chats,
                          &summary->users};
    for (uint32_t *count : counts) {
        TG_PARSE_TRY(tg_read_vector_header(&r, 4, count));
        if (*count != 0)
            return OK;
    }
    return OK;
}

tg_mtproto_tl_status tg_mtproto_parse_messages_summary(uint32_t constructor, const uint8_t *body,
                                                       uint32_t length,
                                                       tg_mtproto_messages_summary *summary)
{
    if (summary == nullptr)
        return BAD_ARGUMENT;
    *summary = tg_mtproto_messages_summary{};
    summary->constructor = constructor;
    if (body == nullptr)
        return BAD_ARGUMENT;
    tg_mtproto_tl_reader r;
    tg_mtproto_tl_reader_init(&r, body, length);
    bool empty = false;
    TG_PARSE_TRY(read_messages_header(&r, constructor, &summary->flags, &summary->total_count,
                                      &empty));
    summary->slice = constructor == TG_MTPROTO_MESSAGES_MESSAGES_SLICE;
    summary->channel = constructor == TG_MTPROTO_MESSAGES_CHANNEL_MESSAGES;
    summary->not_modified = empty;
    if (empty)
        return OK;
    uint32_t topics = 0;
    uint32_t *counts[] = {&summary->messages, summary->channel ? &topics : nullptr,
                          &summary->chats, &summary->users};
    for (uint32_t *count : counts) {
        if (count == nullptr)
            continue;
        TG_PARSE_TRY(tg_read_vector_header(&r, 4, count));
        if (*count != 0)
            return OK;
    }
    return OK;
}

tg_mtproto_tl_status tg_mtproto_parse_dialog_peer_list(uint32_t constructor, const uint8_t *body,
                                                       uint32_t length,
                                                       tg_mtproto_dialog_peer_list *list)
{
    if (list == nullptr)
        return BAD_ARGUMENT;
    std::memset(list, 0, sizeof *list);
    if (body == nullptr)
        return BAD_ARGUMENT;
    tg_mtproto_tl_reader r;
    tg_mtproto_tl_reader_init(&r, body, length);
    uint32_t slice_count = 0, n;
    switch (constructor) {
    case TG_MTPROTO_MESSAGES_DIALOGS:
    case TG_MTPROTO_MESSAGES_PEER_DIALOGS:
        break;
    case TG_MTPROTO_MESSAGES_DIALOGS_SLICE:
        TG_PARSE_TRY(u32(&r, &slice_count));
        break;
    case TG_MTPROTO_MESSAGES_DIALOGS_NOT_MODIFIED:
        TG_PARSE_TRY(u32(&r, &list->total_count));
        return OK;
    default:
        return BAD;
    }
    TG_PARSE_TRY(tg_read_vector_header(&r, 8, &n));
    list->total_count = constructor == TG_MTPROTO_MESSAGES_DIALOGS_SLICE ? slice_count : n;
    for (uint32_t i = 0; i < n; ++i) {
        tg_mtproto_dialog_peer_entry e{};
        if (tg_read_dialog_peer(&r, &e.peer, &e.top_message, &e.unread_count,
                                &e.read_outbox_max_id) != OK)
            break;
        if (e.peer.type == 0)
            continue;
        if (list->count < TG_MTPROTO_DIALOG_PEER_LIST_MAX)
            list->entries[list->count++] = e;
        else
            list->truncated = 1;
    }
    return OK;
}

tg_mtproto_tl_status tg_mtproto_parse_message_text_list(uint32_t constructor, const uint8_t *body,
                                                        uint32_t length,
                                                        tg_mtproto_message_text_list *list)
{
    if (list == nullptr)
        return BAD_ARGUMENT;
    std::memset(list, 0, sizeof *list);
    if (body == nullptr)
        return BAD_ARGUMENT;
    tg_mtproto_tl_reader r;
    tg_mtproto_tl_reader_init(&r, body, length);
    uint32_t flags = 0, total = 0, n;
    bool empty = false;
    TG_PARSE_TRY(read_messages_header(&r, constructor, &flags, &total, &empty));
    if (empty)
        return OK;
    TG_PARSE_TRY(tg_read_vector_header(&r, 8, &n));
    list->vector_count = n;
    list->total_count = constructor == TG_MTPROTO_MESSAGES_MESSAGES ? n : total;
    if (n > TG_MTPROTO_MESSAGE_TEXT_LIST_MAX)
        list->truncated = 1;
    uint32_t last_good = 0;
    for (uint32_t i = 0; i < n && r.position < r.length; ++i) {
        const uint32_t start = r.position;
        const uint32_t word =
            remaining(&r) >= 4 ? tg_mtproto_load_le32(r.data + r.position) : 0;
        tg_mtproto_message_text *slot = list->count < TG_MTPROTO_MESSAGE_TEXT_LIST_MAX
                                            ? &list->entries[list->count]
                                            : nullptr;
        message_info info;
        const bool more = i + 1 < n;
        if (read_message(&r, slot, nullptr, &info) == OK) {
            if (info.id != 0)
                last_good = info.id;
            if (info.has_text) {
                if (slot != nullptr)
                    ++list->count;
                else
                    list->truncated = 1;
            } else if (slot != nullptr) {
                std::memset(slot, 0, sizeof *slot);
            }
            if (info.complete || !more)
                continue;
            // Read up to a field that cannot be stepped over: find the next one.
            if (!resync(&r, r.position, last_good, true))
                break;
            ++list->resynced;
            continue;
        }
        if (slot != nullptr)
            std::memset(slot, 0, sizeof *slot);
        if (list->failed == 0)
            list->first_failed = word;
        ++list->failed;
        if (!more || !resync(&r, start + 4, last_good, true))
            break;
        ++list->resynced;
    }
    return OK;
}

tg_mtproto_tl_status tg_mtproto_parse_updates_summary(uint32_t constructor, const uint8_t *body,
                                                      uint32_t length,
                                                      tg_mtproto_updates_summary *summary)
{
    if (summary == nullptr)
        return BAD_ARGUMENT;
    *summary = tg_mtproto_updates_summary{};
    summary->constructor = constructor;
    if (body == nullptr)
        return BAD_ARGUMENT;
    if (constructor != TG_MTPROTO_UPDATE_SHORT_SENT_MESSAGE)
        return OK;
    tg_mtproto_tl_reader r;
    tg_mtproto_tl_reader_init(&r, body, length);
    uint32_t flags, id, date;
    TG_PARSE_TRY(u32(&r, &flags));
    TG_PARSE_TRY(u32(&r, &id));
    TG_PARSE_TRY(skip32(&r)); // pts
    TG_PARSE_TRY(skip32(&r)); // pts_count
    TG_PARSE_TRY(u32(&r, &date));
    summary->flags = flags;
    summary->message_id = id;
    summary->date = date;
    summary->short_sent = 1;
    return OK;
}

tg_mtproto_tl_status tg_mtproto_read_update_read_history_outbox(tg_mtproto_tl_reader *r,
                                                                tg_mtproto_peer_ref *peer,
                                                                uint32_t *max_id)
{
    if (peer != nullptr)
        *peer = tg_mtproto_peer_ref{};
    if (max_id != nullptr)
        *max_id = 0;
    if (r == nullptr || peer == nullptr || max_id == nullptr)
        return BAD_ARGUMENT;
    tg_mtproto_peer_ref p;
    uint32_t id;
    TG_PARSE_TRY(tg_read_peer_ref(r, &p));
    TG_PARSE_TRY(u32(r, &id));
    TG_PARSE_TRY(skip32(r)); // pts
    TG_PARSE_TRY(skip32(r)); // pts_count
    *peer = p;
    *max_id = id;
    return OK;
}

tg_mtproto_tl_status tg_mtproto_parse_update_read_history_outbox(const uint8_t *body,
                                                                 uint32_t length,
                                                                 tg_mtproto_peer_ref *peer,
                                                                 uint32_t *max_id)
{
    if (peer != nullptr)
        *peer = tg_mtproto_peer_ref{};
    if (max_id != nullptr)
        *max_id = 0;
    if (body == nullptr || peer == nullptr || max_id == nullptr)
        return BAD_ARGUMENT;
    tg_mtproto_tl_reader r;
    tg_mtproto_tl_reader_init(&r, body, length);
    TG_PARSE_TRY(expect(&r, TG_MTPROTO_UPDATE_READ_HISTORY_OUTBOX));
    return tg_mtproto_read_update_read_history_outbox(&r, peer, max_id);
}

#undef TG_PARSE_TRY

uint32_t tg_mtproto_find_sent_message_id(uint32_t constructor, const uint8_t *body,
                                         uint32_t length, uint32_t random_high,
                                         uint32_t random_low)
{
    tg_mtproto_updates_summary s{};
    if (tg_mtproto_parse_updates_summary(constructor, body, length, &s) == OK && s.short_sent)
        return s.message_id;
    if (body == nullptr)
        return 0;
    constexpr uint32_t kUpdateMessageId = 0x4e90bfd6; // updateMessageID id:int random_id:long
    for (uint32_t at = 0; length >= 16 && at <= length - 16; at += 4) {
        if (tg_load_le32(body + at) == kUpdateMessageId &&
            tg_load_le32(body + at + 8) == random_low &&
            tg_load_le32(body + at + 12) == random_high)
            return tg_load_le32(body + at + 4);
    }
    return 0;
}
