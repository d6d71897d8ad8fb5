/*
 * Parses the bodies of messages, dialogs and updates replies into the flat records the console
 * uses. Most readers open each object with the schema walker and take the fields they need by
 * field id; the fields they do not read are stepped over. walk_messages is the shared core of the
 * messages summary and the message text list: it reads the messages vector through read_message,
 * which fills one record with its text, entity markers or media placeholder, and then counts the
 * chats and users vectors. The exported readers that have outputs mostly clear them before
 * reading, and the sent-message lookup walks a whole Updates answer with a visitor that watches
 * for updateMessageID.
 */
#include "tg_mtproto_parse.h"

#include "tg_mtproto_parse_read.h"
#include "tg_tl_walk.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

using namespace tg_parse;

// The bytes left after the position, or 0 when the position has passed the end, so a division by
// it cannot come from a wrapped value.
uint32_t remaining(const tg_mtproto_tl_reader *r)
{
    return r->position <= r->length ? r->length - r->position : 0;
}

// Copies min(length, limit, capacity - 1) bytes and always terminates: length 10, limit 8,
// capacity 5 copies 4 bytes. A null out or capacity 0 writes nothing, so readers can pass null to
// read past a string.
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

// Truncation and every other walk failure both become BAD, so callers of the skip helpers cannot
// tell them apart.
tg_mtproto_tl_status from_walk(tg_tl_walk_status st)
{
    return st == TG_TL_WALK_OK ? OK : BAD;
}

// Turns any walk status other than OK into invalid-data returned from the enclosing function.
#define TG_WALK_TRY(expr)                                                                          \
    do {                                                                                           \
        if ((expr) != TG_TL_WALK_OK)                                                               \
            return TG_MTPROTO_TL_INVALID_DATA;                                                     \
    } while (0)

// An empty media gives no placeholder, so a message with neither text nor media still counts as
// having no text; every kind not listed gets the generic placeholder.
const char *media_placeholder(uint32_t media)
{
    switch (media) {
    case TG_TL_ID_messageMediaEmpty:
        return nullptr;
    case TG_TL_ID_messageMediaGeo:
    case TG_TL_ID_messageMediaGeoLive:
    case TG_TL_ID_messageMediaVenue:
        return TG_MTPROTO_MEDIA_TEXT_GEO;
    case TG_TL_ID_messageMediaPhoto:
        return TG_MTPROTO_MEDIA_TEXT_PHOTO;
    case TG_TL_ID_messageMediaDocument:
        return TG_MTPROTO_MEDIA_TEXT_DOCUMENT;
    default:
        return TG_MTPROTO_MEDIA_TEXT_OTHER;
    }
}

// A MessageReplyHeader: the replied-to id and quote of messageReplyHeader;
// a story reply header carries neither (has_reply stays 0).
tg_mtproto_tl_status read_reply_header(tg_mtproto_tl_reader *r, tg_tl_walk *w, uint32_t *has,
                                       uint32_t *reply_to, char *quote, size_t quote_capacity)
{
    // Fields of the other constructor are not read here and are stepped over by the field loop.
    // *has is written only after the whole header has been walked, so a failure leaves it as it
    // was, though reply_to may already hold the id.
    tg_tl_object o;
    TG_WALK_TRY(tg_tl_object_open(r, TG_TL_TYPE_MessageReplyHeader, &o, w));
    uint16_t f;
    tg_tl_walk_status st;
    while ((st = tg_tl_object_next(&o, &f)) == TG_TL_WALK_OK && f != TG_TL_FIELD_END) {
        if (o.id != TG_TL_ID_messageReplyHeader)
            continue;
        // A null quote with capacity 0 still reads the string past; the quote is bounded by the
        // record's quote size minus one as well as by quote_capacity.
        if (f == TG_TL_F_messageReplyHeader_reply_to_msg_id)
            TG_PARSE_TRY(u32(r, reply_to));
        else if (f == TG_TL_F_messageReplyHeader_quote_text)
            TG_PARSE_TRY(tg_read_string_into(r, quote, quote_capacity,
                                             TG_MTPROTO_QUOTE_TEXT_SIZE - 1));
    }
    TG_WALK_TRY(st);
    *has = o.id == TG_TL_ID_messageReplyHeader ? 1 : 0;
    return OK;
}

// One Message; `out` and `peer` may be null. messageService is read (its
// ids, date and peers) and gives no text.
tg_mtproto_tl_status read_message(tg_mtproto_tl_reader *r, tg_mtproto_message_text *out,
                                  tg_mtproto_peer_ref *peer, tg_tl_walk *w, uint32_t *has_text)
{
    *has_text = 0;
    if (out != nullptr)
        std::memset(out, 0, sizeof *out);
    if (peer != nullptr)
        *peer = tg_mtproto_peer_ref{};
    // Without a record only the leading fields are kept, for the caller's
    // counts; the text is then only tested for emptiness.
    struct lead {
        uint32_t id, date, has_reply, reply_to_msg_id;
        tg_mtproto_peer_ref from;
    } scratch{};
    // Each output points into the record or into the scratch, so the field loop below writes
    // through one pointer either way.
    uint32_t *id_out = out != nullptr ? &out->id : &scratch.id;
    uint32_t *date_out = out != nullptr ? &out->date : &scratch.date;
    uint32_t *has_reply = out != nullptr ? &out->has_reply : &scratch.has_reply;
    uint32_t *reply_to = out != nullptr ? &out->reply_to_msg_id : &scratch.reply_to_msg_id;
    tg_mtproto_peer_ref *from = out != nullptr ? &out->from : &scratch.from;
    // Starts true, so a message with no text field counts as empty.
    bool text_empty = true;
    tg_tl_object o;
    TG_WALK_TRY(tg_tl_object_open(r, TG_TL_TYPE_Message, &o, w));
    const bool is_message = o.id == TG_TL_ID_message;
    const bool is_service = o.id == TG_TL_ID_messageService;
    tg_mtproto_peer_ref peer_id{};
    // Entities are collected here and applied only after the loop, in whatever order the text and
    // entity fields arrive.
    tg_mtproto_entity entities[TG_MTPROTO_ENTITY_LIMIT];
    uint32_t kept = 0, media = 0;
    bool has_media = false;
    uint16_t f;
    tg_tl_walk_status st;
    while ((st = tg_tl_object_next(&o, &f)) == TG_TL_WALK_OK && f != TG_TL_FIELD_END) {
        // messageEmpty gives only its id and peer; its other fields are stepped over.
        if (o.id == TG_TL_ID_messageEmpty) {
            if (f == TG_TL_F_messageEmpty_id)
                TG_PARSE_TRY(u32(r, id_out));
            else if (f == TG_TL_F_messageEmpty_peer_id)
                TG_PARSE_TRY(tg_read_peer_ref(r, &peer_id));
            continue;
        }
        // A service message gives its id, sender, peer and date; its action is not read.
        if (is_service) {
            if (f == TG_TL_F_messageService_id)
                TG_PARSE_TRY(u32(r, id_out));
            else if (f == TG_TL_F_messageService_from_id)
                TG_PARSE_TRY(tg_read_peer_ref(r, from));
            else if (f == TG_TL_F_messageService_peer_id)
                TG_PARSE_TRY(tg_read_peer_ref(r, &peer_id));
            else if (f == TG_TL_F_messageService_date)
                TG_PARSE_TRY(u32(r, date_out));
            continue;
        }
        switch (f) {
        case TG_TL_F_message_id:
            TG_PARSE_TRY(u32(r, id_out));
            break;
        case TG_TL_F_message_from_id:
            TG_PARSE_TRY(tg_read_peer_ref(r, from));
            break;
        case TG_TL_F_message_peer_id:
            TG_PARSE_TRY(tg_read_peer_ref(r, &peer_id));
            break;
        case TG_TL_F_message_reply_to:
            TG_PARSE_TRY(read_reply_header(r, w, has_reply, reply_to,
                                           out != nullptr ? out->quote : nullptr,
                                           out != nullptr ? sizeof out->quote : 0));
            break;
        case TG_TL_F_message_date:
            TG_PARSE_TRY(u32(r, date_out));
            break;
        case TG_TL_F_message_message: {
            const uint8_t *text;
            uint32_t n;
            TG_PARSE_TRY(tg_mtproto_tl_read_bytes(r, &text, &n));
            // Empty means a length of zero or a leading NUL byte, so a text that begins with NUL
            // counts as no text.
            text_empty = n == 0 || text[0] == 0;
            if (out != nullptr)
                copy_text(out->text, sizeof out->text, text, n, sizeof out->text - 1);
            break;
        }
        case TG_TL_F_message_media:
            // The media constructor is peeked, then the reader moves back 4 bytes so the walker
            // skips the whole boxed object, constructor included; only the constructor is needed,
            // to pick the placeholder.
            if (tg_mtproto_tl_read_u32(r, &media) != TG_MTPROTO_TL_OK)
                return BAD;
            r->position -= 4;
            TG_WALK_TRY(tg_tl_skip(r, tg_tl_boxed(TG_TL_TYPE_MessageMedia), w));
            has_media = true;
            break;
        case TG_TL_F_message_entities:
            TG_PARSE_TRY(tg_read_message_entity_vector(r, entities, TG_MTPROTO_ENTITY_LIMIT, &kept));
            break;
        default:
            break;
        }
    }
    // On a field error the peer output stays cleared, though the record may hold fields already
    // read; walk_messages clears its slot in that case.
    if (st != TG_TL_WALK_OK)
        return BAD;
    // The placeholder replaces only an empty text: a photo with a caption keeps the caption.
    const char *placeholder = text_empty && has_media ? media_placeholder(media) : nullptr;
    // Without a record this is the final answer; with a record it is recomputed from the stored
    // text below.
    if (is_message)
        *has_text = !text_empty || placeholder != nullptr;
    if (out != nullptr) {
        out->flags = o.flags[0];
        out->out = ((is_message || is_service) && (o.flags[0] & bit(1))) ? 1 : 0;
        // Markers are applied only to a non-empty text of the message constructor and before any
        // placeholder is copied, so a placeholder never gets markers.
        if (is_message && kept > 0 && out->text[0] != '\0')
            tg_apply_entity_markers(out->text, sizeof out->text, entities, kept);
        if (placeholder != nullptr)
            copy_text(out->text, sizeof out->text, reinterpret_cast<const uint8_t *>(placeholder),
                      static_cast<uint32_t>(std::strlen(placeholder)), sizeof out->text);
        // A service message never has text, even though its id, date and peers were filled in.
        out->has_text = is_message && out->text[0] != '\0';
        *has_text = out->has_text;
    }
    if (peer != nullptr)
        *peer = peer_id;
    return OK;
}

// The headers of a messages.Messages result up to its messages vector.
// *empty is set for messagesNotModified (nothing follows).
enum field_role { ROLE_OTHER, ROLE_COUNT, ROLE_MESSAGES, ROLE_CHATS, ROLE_USERS };

// What field `f` of a messages.Messages constructor holds for the walk.
field_role messages_role(uint32_t constructor, uint16_t f)
{
    // Maps each constructor's own field ids onto one role, so walk_messages handles all four
    // constructors in one loop; unlisted fields, and every field of an unknown constructor, are
    // ROLE_OTHER and stepped over.
    switch (constructor) {
    case TG_TL_ID_messages_messages:
        return f == TG_TL_F_messages_messages_messages ? ROLE_MESSAGES
               : f == TG_TL_F_messages_messages_chats  ? ROLE_CHATS
               : f == TG_TL_F_messages_messages_users  ? ROLE_USERS
                                                       : ROLE_OTHER;
    case TG_TL_ID_messages_messagesSlice:
        return f == TG_TL_F_messages_messagesSlice_count      ? ROLE_COUNT
               : f == TG_TL_F_messages_messagesSlice_messages ? ROLE_MESSAGES
               : f == TG_TL_F_messages_messagesSlice_chats    ? ROLE_CHATS
               : f == TG_TL_F_messages_messagesSlice_users    ? ROLE_USERS
                                                              : ROLE_OTHER;
    case TG_TL_ID_messages_channelMessages:
        return f == TG_TL_F_messages_channelMessages_count      ? ROLE_COUNT
               : f == TG_TL_F_messages_channelMessages_messages ? ROLE_MESSAGES
               : f == TG_TL_F_messages_channelMessages_chats    ? ROLE_CHATS
               : f == TG_TL_F_messages_channelMessages_users    ? ROLE_USERS
                                                                : ROLE_OTHER;
    case TG_TL_ID_messages_messagesNotModified:
        return f == TG_TL_F_messages_messagesNotModified_count ? ROLE_COUNT : ROLE_OTHER;
    default:
        return ROLE_OTHER;
    }
}

// The messages.Messages result: its counters and the Vector<Message> read
// element by element into `list` (may be null: then only counted), then the
// chats and users counted. A message that does not read ends the walk: the
// list keeps what was read before it.
struct messages_walk {
    // The constructor's first flags word, taken when the messages field is reached; it stays 0
    // when that field is never reached.
    uint32_t flags;
    // The count field of slices, channel results and not-modified; stays 0 for messages.messages,
    // which has none.
    uint32_t total;
    uint32_t messages; // the vector's count
    uint32_t read;     // messages read
    uint32_t chats;
    uint32_t users;
    uint32_t unknown;  // the constructor that stopped the walk
    bool not_modified;
    bool complete;     // the whole result was read
};

tg_mtproto_tl_status walk_messages(uint32_t constructor, const uint8_t *body, uint32_t length,
                                   tg_mtproto_message_text_list *list, messages_walk *out)
{
    *out = messages_walk{};
    tg_mtproto_tl_reader r;
    tg_mtproto_tl_reader_init(&r, body, length);
    tg_tl_walk walk{};
    tg_tl_object o;
    if (tg_tl_object_open_id(&r, TG_TL_TYPE_messages_Messages, constructor, &o, &walk) !=
        TG_TL_WALK_OK)
        return BAD;
    uint16_t f;
    tg_tl_walk_status st;
    // True until the messages vector is reached: a walk error before it fails the parse, one after
    // it returns OK with what was read.
    bool header = true;
    while ((st = tg_tl_object_next(&o, &f)) == TG_TL_WALK_OK && f != TG_TL_FIELD_END) {
        const field_role role = messages_role(constructor, f);
        if (role == ROLE_COUNT) {
            TG_PARSE_TRY(u32(&r, &out->total));
            continue;
        }
        if (role == ROLE_OTHER)
            continue;
        uint32_t n = 0;
        if (role == ROLE_MESSAGES) {
            header = false;
            out->flags = o.flags[0];
            if (tg_tl_vector_header(&r, &n, &walk) != TG_TL_WALK_OK)
                return BAD;
            out->messages = n;
            if (list != nullptr) {
                list->vector_count = n;
                // More messages than the list holds mark it truncated at once, although every one
                // is still read in the loop below.
                if (n > TG_MTPROTO_MESSAGE_TEXT_LIST_MAX)
                    list->truncated = 1;
            }
            for (uint32_t i = 0; i < n; ++i) {
                // Once the list is full, or when there is no list, messages are read into no
                // record, only to move the reader on.
                tg_mtproto_message_text *slot =
                    list != nullptr && list->count < TG_MTPROTO_MESSAGE_TEXT_LIST_MAX
                        ? &list->entries[list->count]
                        : nullptr;
                uint32_t has_text = 0;
                // A failing message ends the walk with OK. failed counts it and every one after
                // it: a failure at index 3 of 10 gives 7.
                if (read_message(&r, slot, nullptr, &walk, &has_text) != OK) {
                    if (slot != nullptr)
                        std::memset(slot, 0, sizeof *slot);
                    out->unknown = walk.unknown;
                    if (list != nullptr) {
                        list->failed = n - i;
                        list->first_failed = walk.unknown;
                    }
                    return OK;
                }
                ++out->read;
                if (list == nullptr)
                    continue;
                // Only messages with text keep their slot: one without text is cleared and its
                // slot reused by the next; a message with text but no free slot marks the list
                // truncated.
                if (has_text && slot != nullptr)
                    ++list->count;
                else if (has_text)
                    list->truncated = 1;
                else if (slot != nullptr)
                    std::memset(slot, 0, sizeof *slot);
            }
            continue;
        }
        // Chats and users are counted from their vector header, then the reader goes back and
        // skips the whole vector by the field's schema type. A failure here keeps the counts so
        // far and returns OK; the counter is set only after the skip succeeds.
        uint32_t *counter = role == ROLE_CHATS ? &out->chats : &out->users;
        const uint32_t at = r.position;
        if (tg_tl_vector_header(&r, &n, &walk) != TG_TL_WALK_OK)
            return OK;
        r.position = at;
        // The field's declared type comes from the schema tables: the constructor's first field
        // entry plus the field id.
        if (tg_tl_skip(&r, tg_tl_field_type[tg_tl_ctor_field[o.ctor] + f], &walk) !=
            TG_TL_WALK_OK) {
            out->unknown = walk.unknown;
            return OK;
        }
        *counter = n;
    }
    // A walk error between fields: an error before the messages vector is a failure, one after it
    // keeps the result.
    if (st != TG_TL_WALK_OK) {
        out->unknown = walk.unknown;
        return header ? BAD : OK;
    }
    // Reached only when every field was walked; complete stays false on each early return above.
    out->not_modified = constructor == TG_TL_ID_messages_messagesNotModified;
    out->complete = true;
    if (out->not_modified)
        out->flags = 0;
    return OK;
}

// The style a formatting entity gives (0: none).
uint32_t entity_style(uint32_t id)
{
    // The numbers are the styles tg_apply_entity_markers knows; 0 makes the entity reader drop the
    // entity.
    switch (id) {
    case TG_MTPROTO_ENTITY_BOLD:
        return 1;
    case TG_MTPROTO_ENTITY_ITALIC:
        return 2;
    case TG_MTPROTO_ENTITY_CODE:
    case TG_MTPROTO_ENTITY_PRE:
        return 3;
    case TG_MTPROTO_ENTITY_STRIKE:
        return 4;
    default:
        return 0;
    }
}

} // namespace

// ---- lower-level readers ------------------------------------------------------------

tg_mtproto_tl_status tg_read_vector_header(tg_mtproto_tl_reader *r, uint32_t min_element_size,
                                           uint32_t *count)
{
    // Rejects a count that cannot fit in the bytes left: with a minimum element of 8 bytes and 40
    // bytes remaining, counts above 5 fail. A minimum under 4 is raised to 4, so a 0 minimum
    // cannot divide by zero.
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
    // out is emptied before the read, so a failed read leaves an empty string, not stale text.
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
    // Only the three known peer kinds are accepted; anything else fails after the type word was
    // read, with *peer left cleared. The peer is filled only after the 64-bit id has read.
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

// Skips one boxed object of the given type with no walker state; any walk failure becomes BAD.
tg_mtproto_tl_status tg_skip_object(tg_mtproto_tl_reader *r, uint16_t type)
{
    if (r == nullptr)
        return BAD_ARGUMENT;
    return from_walk(tg_tl_skip(r, tg_tl_boxed(type), nullptr));
}

tg_mtproto_tl_status tg_skip_notification_sound(tg_mtproto_tl_reader *r)
{
    return tg_skip_object(r, TG_TL_TYPE_NotificationSound);
}

tg_mtproto_tl_status tg_skip_user_status(tg_mtproto_tl_reader *r)
{
    return tg_skip_object(r, TG_TL_TYPE_UserStatus);
}

tg_mtproto_tl_status tg_skip_chat_photo(tg_mtproto_tl_reader *r)
{
    return tg_skip_object(r, TG_TL_TYPE_ChatPhoto);
}

tg_mtproto_tl_status tg_skip_message_fwd_header(tg_mtproto_tl_reader *r)
{
    return tg_skip_object(r, TG_TL_TYPE_MessageFwdHeader);
}

tg_mtproto_tl_status tg_skip_message_replies(tg_mtproto_tl_reader *r)
{
    return tg_skip_object(r, TG_TL_TYPE_MessageReplies);
}

tg_mtproto_tl_status tg_skip_message_reactions(tg_mtproto_tl_reader *r)
{
    return tg_skip_object(r, TG_TL_TYPE_MessageReactions);
}

tg_mtproto_tl_status tg_skip_restriction_reason_vector(tg_mtproto_tl_reader *r)
{
    if (r == nullptr)
        return BAD_ARGUMENT;
    // The whole vector is skipped element by element, each element as a boxed RestrictionReason.
    return from_walk(tg_tl_skip_vector(r, tg_tl_boxed(TG_TL_TYPE_RestrictionReason), nullptr,
                                       nullptr));
}

// Outputs are cleared first and filled only after the whole Dialog has been walked. A dialogFolder
// walks without error but leaves the peer type 0, which tg_mtproto_parse_dialog_peer_list drops.
tg_mtproto_tl_status tg_read_dialog_peer(tg_mtproto_tl_reader *r, tg_mtproto_peer_ref *peer,
                                         uint32_t *top_message, uint32_t *unread_count,
                                         uint32_t *read_outbox_max_id)
{
    if (r == nullptr)
        return BAD_ARGUMENT;
    tg_mtproto_peer_ref p{};
    uint32_t top = 0, outbox = 0, unread = 0;
    if (peer != nullptr)
        *peer = p;
    if (top_message != nullptr)
        *top_message = 0;
    if (unread_count != nullptr)
        *unread_count = 0;
    if (read_outbox_max_id != nullptr)
        *read_outbox_max_id = 0;
    tg_tl_object o;
    TG_WALK_TRY(tg_tl_object_open(r, TG_TL_TYPE_Dialog, &o, nullptr));
    uint16_t f;
    tg_tl_walk_status st;
    while ((st = tg_tl_object_next(&o, &f)) == TG_TL_WALK_OK && f != TG_TL_FIELD_END) {
        if (o.id != TG_TL_ID_dialog)
            continue; // dialogFolder: stepped over, no peer
        if (f == TG_TL_F_dialog_peer)
            TG_PARSE_TRY(tg_read_peer_ref(r, &p));
        else if (f == TG_TL_F_dialog_top_message)
            TG_PARSE_TRY(u32(r, &top));
        else if (f == TG_TL_F_dialog_read_outbox_max_id)
            TG_PARSE_TRY(u32(r, &outbox));
        else if (f == TG_TL_F_dialog_unread_count)
            TG_PARSE_TRY(u32(r, &unread));
    }
    TG_WALK_TRY(st);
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

// Every entity is walked whole, stored or not, so the reader ends after the vector; only styled
// entities, up to capacity, are kept in vector order.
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
    TG_WALK_TRY(tg_tl_vector_header(r, &count, nullptr));
    for (uint32_t i = 0; i < count; ++i) {
        tg_tl_object o;
        TG_WALK_TRY(tg_tl_object_open(r, TG_TL_TYPE_MessageEntity, &o, nullptr));
        // Every entity's first two ints are its offset and length.
        uint32_t values[2] = {0, 0};
        unsigned got = 0;
        uint16_t f;
        tg_tl_walk_status st;
        while ((st = tg_tl_object_next(&o, &f)) == TG_TL_WALK_OK && f != TG_TL_FIELD_END) {
            // Only int-typed fields fill the two values; fields of other types are not read here.
            if (got < 2 && tg_tl_field_type[tg_tl_ctor_field[o.ctor] + f] ==
                               (TG_TL_REF_BUILTIN | TG_TL_BUILTIN_INT))
                TG_PARSE_TRY(u32(r, &values[got++]));
        }
        TG_WALK_TRY(st);
        const uint32_t style = entity_style(o.id);
        if (style != 0 && stored < capacity) {
            entities[stored] = tg_mtproto_entity{style, values[0], values[1]};
            ++stored;
        }
    }
    if (kept != nullptr)
        *kept = stored;
    return OK;
}

// Reads through the shared reply-header reader with no walker. Whether the header was a
// messageReplyHeader is not passed back, so a story reply gives id 0 and an empty quote.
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
    uint32_t has = 0, id = 0;
    TG_PARSE_TRY(read_reply_header(r, nullptr, &has, &id, quote, quote_capacity));
    if (reply_to_msg_id != nullptr)
        *reply_to_msg_id = id;
    return OK;
}

// Each call gets its own walker, and the unknown constructor it recorded is reported even when the
// read fails.
tg_mtproto_tl_status tg_read_message(tg_mtproto_tl_reader *r, tg_mtproto_message_text *text,
                                     tg_mtproto_peer_ref *peer, uint32_t *unknown)
{
    if (unknown != nullptr)
        *unknown = 0;
    if (text != nullptr)
        std::memset(text, 0, sizeof *text);
    if (r == nullptr)
        return BAD_ARGUMENT;
    tg_tl_walk walk{};
    uint32_t has_text = 0;
    const tg_mtproto_tl_status st = read_message(r, text, peer, &walk, &has_text);
    if (unknown != nullptr)
        *unknown = walk.unknown;
    return st;
}

// complete is 1 only when the message read without error.
tg_mtproto_tl_status tg_read_common_message_text(tg_mtproto_tl_reader *r,
                                                 tg_mtproto_message_text *text,
                                                 tg_mtproto_peer_ref *peer, int *complete)
{
    if (complete != nullptr)
        *complete = 0;
    const tg_mtproto_tl_status st = tg_read_message(r, text, peer, nullptr);
    if (complete != nullptr)
        *complete = st == OK ? 1 : 0;
    return st;
}

// complete is set only after the whole Message has been skipped.
tg_mtproto_tl_status tg_skip_message(tg_mtproto_tl_reader *r, int *complete)
{
    if (complete != nullptr)
        *complete = 0;
    if (r == nullptr)
        return BAD_ARGUMENT;
    TG_WALK_TRY(tg_tl_skip(r, tg_tl_boxed(TG_TL_TYPE_Message), nullptr));
    if (complete != nullptr)
        *complete = 1;
    return OK;
}

tg_mtproto_tl_status tg_mtproto_read_update_message_text(tg_mtproto_tl_reader *r,
                                                         tg_mtproto_message_text *text,
                                                         tg_mtproto_peer_ref *peer)
{
    return tg_read_message(r, text, peer, nullptr);
}

// Returns the length written, clamped when the text is cut: a 40-character line with capacity 16
// leaves 15 characters and returns 15. out is an empty string, with 0 returned, when nothing
// failed or snprintf fails.
size_t tg_mtproto_format_not_shown(const tg_mtproto_message_text_list *list, char *out,
                                   size_t capacity)
{
    if (out == nullptr || capacity == 0)
        return 0;
    out[0] = '\0';
    if (list == nullptr || list->failed == 0)
        return 0;
    int n;
    // The unknown constructor is shown only when the walker recorded one; failed == 1 drops the
    // plural "s".
    if (list->first_failed != 0)
        n = std::snprintf(out, capacity, "%lu message%s could not be shown (unknown 0x%08lx)",
                          static_cast<unsigned long>(list->failed), list->failed == 1 ? "" : "s",
                          static_cast<unsigned long>(list->first_failed));
    else
        n = std::snprintf(out, capacity, "%lu message%s could not be shown",
                          static_cast<unsigned long>(list->failed), list->failed == 1 ? "" : "s");
    if (n < 0)
        return 0;
    return static_cast<size_t>(n) < capacity ? static_cast<size_t>(n) : capacity - 1;
}

// ---- parsers ---------------------------------------------------------------------------

tg_mtproto_tl_status tg_mtproto_parse_dialogs_summary(uint32_t constructor, const uint8_t *body,
                                                      uint32_t length,
                                                      tg_mtproto_dialogs_summary *summary)
{
    if (summary == nullptr)
        return BAD_ARGUMENT;
    *summary = tg_mtproto_dialogs_summary{};
    // The constructor is recorded even when the body is null or the parse fails.
    summary->constructor = constructor;
    if (body == nullptr)
        return BAD_ARGUMENT;
    tg_mtproto_tl_reader r;
    tg_mtproto_tl_reader_init(&r, body, length);
    // A slice carries a leading count; not-modified holds nothing but its count, so it returns at
    // once.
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
    // Each vector is counted, then walked to reach the next one; a vector
    // that cannot be walked leaves the later counts at 0.
    const uint16_t elems[] = {tg_tl_boxed(TG_TL_TYPE_Dialog), tg_tl_boxed(TG_TL_TYPE_Message),
                              tg_tl_boxed(TG_TL_TYPE_Chat), tg_tl_boxed(TG_TL_TYPE_User)};
    uint32_t *counts[] = {&summary->dialogs, &summary->messages, &summary->chats,
                          &summary->users};
    // A missing dialogs vector fails the parse; a later vector that cannot be read keeps the
    // earlier counts and returns OK. Example: if the chats vector fails to skip, dialogs, messages
    // and chats are counted (the chats header was read) and users stays 0.
    for (unsigned i = 0; i < 4; ++i) {
        const uint32_t at = r.position;
        uint32_t n;
        if (tg_tl_vector_header(&r, &n, nullptr) != TG_TL_WALK_OK)
            return i == 0 ? BAD : OK;
        *counts[i] = n;
        r.position = at;
        if (tg_tl_skip_vector(&r, elems[i], nullptr, nullptr) != TG_TL_WALK_OK)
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
    messages_walk w;
    // A walk that stops inside the messages vector still succeeds with the counts reached; only a
    // failure before that vector is an error.
    TG_PARSE_TRY(walk_messages(constructor, body, length, nullptr, &w));
    summary->flags = w.flags;
    summary->total_count = w.total;
    summary->messages = w.messages;
    summary->chats = w.chats;
    summary->users = w.users;
    summary->slice = constructor == TG_MTPROTO_MESSAGES_MESSAGES_SLICE;
    summary->channel = constructor == TG_MTPROTO_MESSAGES_CHANNEL_MESSAGES;
    summary->not_modified = w.not_modified;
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
    // Each Dialog takes at least 8 bytes, so the count is bounded against the body before any
    // entry is read.
    TG_PARSE_TRY(tg_read_vector_header(&r, 8, &n));
    // A slice reports its leading count; for the other constructors the vector's count is the
    // total.
    list->total_count = constructor == TG_MTPROTO_MESSAGES_DIALOGS_SLICE ? slice_count : n;
    for (uint32_t i = 0; i < n; ++i) {
        tg_mtproto_dialog_peer_entry e{};
        // A dialog that does not read ends the list without failing the parse.
        if (tg_read_dialog_peer(&r, &e.peer, &e.top_message, &e.unread_count,
                                &e.read_outbox_max_id) != OK)
            break;
        // A dialogFolder leaves peer type 0 and takes no slot.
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
    messages_walk w;
    TG_PARSE_TRY(walk_messages(constructor, body, length, list, &w));
    // messages.messages has no count field, so the vector's count is its total; not-modified
    // reports 0 whatever count it held.
    list->total_count = constructor == TG_MTPROTO_MESSAGES_MESSAGES ? w.messages
                        : w.not_modified                             ? 0
                                                                     : w.total;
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
    // Only updateShortSentMessage is parsed; every other constructor succeeds with just the
    // constructor recorded.
    if (constructor != TG_MTPROTO_UPDATE_SHORT_SENT_MESSAGE)
        return OK;
    tg_mtproto_tl_reader r;
    tg_mtproto_tl_reader_init(&r, body, length);
    uint32_t flags, id, date;
    // Fields in wire order: flags, id, pts, pts_count, date; the summary is written only after all
    // five have read.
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
    // Outputs are cleared first, even when another argument is null, and set only after all four
    // fields have read.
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
    // This variant starts at the constructor word and checks it; the reader variant above starts
    // just after it.
    TG_PARSE_TRY(expect(&r, TG_MTPROTO_UPDATE_READ_HISTORY_OUTBOX));
    return tg_mtproto_read_update_read_history_outbox(&r, peer, max_id);
}

#undef TG_PARSE_TRY
#undef TG_WALK_TRY

namespace {

// found stays 0 until the first update whose random id matches.
struct sent_id_search {
    uint32_t random_high, random_low;
    uint32_t found;
};

// The walker's visitor: an updateMessageID with the random_id sought.
void visit_message_id(void *context, uint16_t type, uint32_t id, const tg_mtproto_tl_reader *at)
{
    // Reads from a copy of the walker's reader, so the walk's own position is untouched; once
    // found is set, later updateMessageID objects are ignored.
    sent_id_search *s = static_cast<sent_id_search *>(context);
    if (type != TG_TL_TYPE_Update || id != TG_TL_ID_updateMessageID || s->found != 0)
        return;
    tg_mtproto_tl_reader r = *at;
    uint32_t message_id, high, low;
    if (tg_mtproto_tl_read_u32(&r, &message_id) != OK || tg_mtproto_tl_read_u32(&r, &message_id) != OK ||
        tg_mtproto_tl_read_u64(&r, &high, &low) != OK)
        return;
    // A matching update whose id is 0 leaves found at 0, which reads as no match.
    if (high == s->random_high && low == s->random_low)
        s->found = message_id;
}

} // namespace

uint32_t tg_mtproto_find_sent_message_id(uint32_t constructor, const uint8_t *body,
                                         uint32_t length, uint32_t random_high,
                                         uint32_t random_low)
{
    tg_mtproto_updates_summary s{};
    // An updateShortSentMessage carries the id directly, with no random id to match.
    if (tg_mtproto_parse_updates_summary(constructor, body, length, &s) == OK && s.short_sent)
        return s.message_id;
    if (body == nullptr)
        return 0;
    // An answer constructor the schema does not know gives 0.
    const int c = tg_tl_find_ctor(constructor);
    if (c < 0)
        return 0;
    // Every updateMessageID the answer holds where its schema puts one.
    sent_id_search search{random_high, random_low, 0};
    const tg_tl_walk_visitor visitor{&visit_message_id, &search};
    tg_tl_walk walk{&visitor, 0};
    tg_mtproto_tl_reader r;
    tg_mtproto_tl_reader_init(&r, body, length);
    tg_tl_object o;
    // The finish status is ignored: an id found before a walk error is still returned.
    if (tg_tl_object_open_id(&r, tg_tl_ctor_type_of(c), constructor, &o, &walk) == TG_TL_WALK_OK)
        (void)tg_tl_object_finish(&o);
    return search.found;
}
