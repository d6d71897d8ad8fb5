/*
 * Extracts photo details from a history reply and builds the request that downloads one size of a
 * photo. tg_mtproto_read_message_photos opens the reply with the schema walker and finds the
 * messages field of its constructor. It hands each Message to read_message_photo, which enters a
 * messageMediaPhoto's photo field and calls read_photo_object. That function passes each PhotoSize
 * to read_size, which updates the chosen size through a best-rank and largest-area pair the two
 * share. One tg_tl_walk goes through every call for a reply; the filled list is then searched by
 * message id, and an entry with a size type and a reference can go to
 * tg_mtproto_build_upload_get_photo.
 */
#include "tg_mtproto_message_photos.h"

#include "tg_tl_walk.h"

#include <cstring>

namespace {

// Constructor words compared with the u32 read at the start of each PhotoSize, or written by the
// request builder; kVector is the word the progressive size's list of sizes must start with.
constexpr uint32_t kVector = 0x1cb5c415;
constexpr uint32_t kSizeEmpty = 0x0e17e23c;
constexpr uint32_t kSize = 0x75c78e60;
constexpr uint32_t kCachedSize = 0x021e1ad6;
constexpr uint32_t kStrippedSize = 0xe0b0bc2e;
constexpr uint32_t kProgressiveSize = 0xfa3efb95;
constexpr uint32_t kPathSize = 0xd8214d41;
constexpr uint32_t kUploadGetFile = 0xbe5335be;
constexpr uint32_t kInputPhotoFileLocation = 0x40181ffe;
constexpr tg_mtproto_tl_status OK = TG_MTPROTO_TL_OK;

// Returns the reader's status from the enclosing function as soon as it is not OK, so no later
// read runs on a reader left in the middle of a field.
#define TRY(x)                                                                                     \
    do {                                                                                           \
        const tg_mtproto_tl_status s_ = (x);                                                       \
        if (s_ != OK)                                                                              \
            return s_;                                                                             \
    } while (0)

// The size's type string: its first letter (0 for an empty or longer one).
tg_mtproto_tl_status read_type(tg_mtproto_tl_reader *r, char *type)
{
    // Only a one-byte string gives a letter: "m" gives 'm', while both "" and "mx" give 0, which
    // fetch_rank ranks 0. A failed read returns before *type is assigned.
    const uint8_t *t = nullptr;
    uint32_t n = 0;
    TRY(tg_mtproto_tl_read_bytes(r, &t, &n));
    *type = n == 1 ? static_cast<char>(t[0]) : 0;
    return OK;
}

// The rank of a size type for the fetch: 'm' first, then 'x'; 0 never.
int fetch_rank(char type) { return type == 'm' ? 2 : (type == 'x' ? 1 : 0); }

// Reads one PhotoSize, constructor word first, and folds it into *p. A size of higher fetch rank
// replaces the chosen one; while no ranked size has been seen, the largest area sets width and
// height only. Nothing in *p changes until every field of the size has been read, so a failing
// size leaves *p as it was and the caller can rewind and skip it.
tg_mtproto_tl_status read_size(tg_mtproto_tl_reader *r, tg_mtproto_message_photo *p,
                               int *best_rank, uint32_t *largest)
{
    uint32_t c = 0;
    TRY(tg_mtproto_tl_read_u32(r, &c));
    char type = 0;
    TRY(read_type(r, &type));
    uint32_t w = 0, h = 0, size = 0;
    const uint8_t *bytes = nullptr;
    uint32_t n = 0;
    switch (c) {
    // An empty size holds only the type string already read, so the reader is already past it.
    case kSizeEmpty:
        return OK;
    case kSize:
        TRY(tg_mtproto_tl_read_u32(r, &w));
        TRY(tg_mtproto_tl_read_u32(r, &h));
        TRY(tg_mtproto_tl_read_u32(r, &size));
        break;
    case kCachedSize:
        TRY(tg_mtproto_tl_read_u32(r, &w));
        TRY(tg_mtproto_tl_read_u32(r, &h));
        TRY(tg_mtproto_tl_read_bytes(r, &bytes, &n));
        size = n;
        break;
    case kStrippedSize:
        TRY(tg_mtproto_tl_read_bytes(r, &bytes, &n));
        // A stripped thumbnail of 3 to 256 bytes is kept; a shorter or longer one is read past and
        // leaves any earlier thumbnail in place.
        if (n >= 3 && n <= TG_MTPROTO_PHOTO_STRIPPED_SIZE) {
            std::memcpy(p->stripped, bytes, n);
            p->stripped_length = n;
        }
        return OK;
    case kProgressiveSize: {
        TRY(tg_mtproto_tl_read_u32(r, &w));
        TRY(tg_mtproto_tl_read_u32(r, &h));
        uint32_t vc = 0, count = 0;
        TRY(tg_mtproto_tl_read_u32(r, &vc));
        TRY(tg_mtproto_tl_read_u32(r, &count));
        // The count is checked against the 4-byte words left before the loop: with 40 bytes
        // remaining, at most 10 entries are accepted, so a hostile count cannot drive the loop
        // past the data.
        if (vc != kVector || count > (r->length - r->position) / 4)
            return TG_MTPROTO_TL_INVALID_DATA;
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t v = 0;
            TRY(tg_mtproto_tl_read_u32(r, &v));
            size = v; // the last (largest) progressive size
        }
        break;
    }
    // A path size is read past and never supplies dimensions or a fetchable type.
    case kPathSize:
        TRY(tg_mtproto_tl_read_bytes(r, &bytes, &n));
        return OK;
    // An unknown constructor fails here; the caller then goes back to the size's start and has the
    // walker skip it.
    default:
        return TG_MTPROTO_TL_INVALID_DATA;
    }
    // Sizes without usable dimensions are dropped after being read: 0 or more than 10000 on either
    // side. The cap also keeps w * h at most 100000000, inside 32 bits.
    if (w == 0 || h == 0 || w > 10000 || h > 10000)
        return OK;
    // Example: sizes s, m, x in that order have ranks 0, 2, 1. The s size only sets the largest
    // shape, m takes over with rank 2, and x (rank 1) no longer replaces it.
    const int rank = fetch_rank(type);
    if (rank > *best_rank) {
        *best_rank = rank;
        p->size_type = type;
        p->width = w;
        p->height = h;
        p->size_bytes = size;
    } else if (*best_rank == 0 && w * h > *largest) {
        *largest = w * h; // no fetchable size yet: the shape of the largest
        p->width = w;
        p->height = h;
    }
    return OK;
}

// The Photo at the reader as a cursor reads it: the fields the fetch needs,
// every size (one of a kind the reader does not know is stepped over by the
// walker), the video sizes stepped over. ok for a photo read whole;
// invalid-data for photoEmpty or anything unreadable; truncated when the data
// ends early. *p is written only on success.
tg_mtproto_tl_status read_photo_object(tg_mtproto_tl_reader *r, tg_mtproto_message_photo *out,
                                       tg_tl_walk *walk)
{
    tg_tl_object o;
    tg_tl_walk_status st = tg_tl_object_open(r, TG_TL_TYPE_Photo, &o, walk);
    if (st != TG_TL_WALK_OK)
        return st == TG_TL_WALK_TRUNCATED ? TG_MTPROTO_TL_TRUNCATED : TG_MTPROTO_TL_INVALID_DATA;
    // photoEmpty opens without error but is refused here with invalid-data.
    if (o.id != TG_TL_ID_photo)
        return TG_MTPROTO_TL_INVALID_DATA;
    // Built in a local copy so *out is replaced only after the whole photo has read; message_id is
    // carried over because the Photo object does not hold it.
    tg_mtproto_message_photo p{};
    p.message_id = out->message_id;
    int best = 0;
    uint32_t largest = 0;
    uint16_t f;
    while ((st = tg_tl_object_next(&o, &f)) == TG_TL_WALK_OK && f != TG_TL_FIELD_END) {
        switch (f) {
        case TG_TL_F_photo_id:
            TRY(tg_mtproto_tl_read_u64(r, &p.id_high, &p.id_low));
            break;
        case TG_TL_F_photo_access_hash:
            TRY(tg_mtproto_tl_read_u64(r, &p.access_hash_high, &p.access_hash_low));
            break;
        case TG_TL_F_photo_file_reference: {
            const uint8_t *reference = nullptr;
            uint32_t n = 0;
            TRY(tg_mtproto_tl_read_bytes(r, &reference, &n));
            // A reference longer than 64 bytes is read past but not kept, leaving reference_length
            // 0, which the request builder rejects.
            if (n <= TG_MTPROTO_PHOTO_REFERENCE_SIZE) {
                std::memcpy(p.reference, reference, n);
                p.reference_length = n;
            }
            break;
        }
        case TG_TL_F_photo_sizes: {
            uint32_t count = 0;
            st = tg_tl_vector_header(r, &count, walk);
            if (st != TG_TL_WALK_OK)
                return st == TG_TL_WALK_TRUNCATED ? TG_MTPROTO_TL_TRUNCATED
                                                  : TG_MTPROTO_TL_INVALID_DATA;
            for (uint32_t i = 0; i < count; ++i) {
                // Each size starts from a saved position. If read_size fails partway, the reader
                // goes back there and the walker skips the size by its schema type, so one unknown
                // kind does not end the photo.
                const uint32_t at = r->position;
                if (read_size(r, &p, &best, &largest) == OK)
                    continue;
                r->position = at;
                st = tg_tl_skip(r, tg_tl_boxed(TG_TL_TYPE_PhotoSize), walk);
                if (st != TG_TL_WALK_OK)
                    return st == TG_TL_WALK_TRUNCATED ? TG_MTPROTO_TL_TRUNCATED
                                                      : TG_MTPROTO_TL_INVALID_DATA;
            }
            break;
        }
        case TG_TL_F_photo_dc_id:
            TRY(tg_mtproto_tl_read_u32(r, &p.dc_id));
            break;
        default:
            break; // stepped over by the cursor
        }
    }
    // The field loop stopped on an error rather than at the end marker; truncated is kept apart
    // from the other failures.
    if (st != TG_TL_WALK_OK)
        return st == TG_TL_WALK_TRUNCATED ? TG_MTPROTO_TL_TRUNCATED : TG_MTPROTO_TL_INVALID_DATA;
    *out = p;
    return OK;
}

// Whether field `f` of the messages.Messages constructor is its messages.
bool is_messages_field(uint32_t constructor, uint16_t f)
{
    // Other constructors, the not-modified one among them, match no field here, so their reply
    // gives an empty list.
    switch (constructor) {
    case TG_TL_ID_messages_messages:
        return f == TG_TL_F_messages_messages_messages;
    case TG_TL_ID_messages_messagesSlice:
        return f == TG_TL_F_messages_messagesSlice_messages;
    case TG_TL_ID_messages_channelMessages:
        return f == TG_TL_F_messages_channelMessages_messages;
    default:
        return false;
    }
}

// One Message of the vector: its id and, for a messageMediaPhoto in its own
// media field, the photo (a photo that does not read is stepped over). false
// when the message cannot be read: the list ends there.
bool read_message_photo(tg_mtproto_tl_reader *r, tg_mtproto_message_photo_list *out,
                        tg_tl_walk *walk)
{
    tg_tl_object o;
    if (tg_tl_object_open(r, TG_TL_TYPE_Message, &o, walk) != TG_TL_WALK_OK)
        return false;
    uint32_t id = 0;
    uint16_t f;
    tg_tl_walk_status st;
    // Only the message constructor is walked field by field; messageEmpty and messageService go
    // straight to tg_tl_object_finish.
    while (o.id == TG_TL_ID_message && (st = tg_tl_object_next(&o, &f)) == TG_TL_WALK_OK &&
           f != TG_TL_FIELD_END) {
        // The id comes from its own field; a photo met while the id is still 0 is not kept.
        if (f == TG_TL_F_message_id) {
            if (tg_mtproto_tl_read_u32(r, &id) != OK)
                return false;
            continue;
        }
        if (f != TG_TL_F_message_media)
            continue;
        tg_tl_object m;
        if (tg_tl_object_open(r, TG_TL_TYPE_MessageMedia, &m, walk) != TG_TL_WALK_OK)
            return false;
        uint16_t g;
        while (m.id == TG_TL_ID_messageMediaPhoto &&
               (st = tg_tl_object_next(&m, &g)) == TG_TL_WALK_OK && g != TG_TL_FIELD_END) {
            if (g != TG_TL_F_messageMediaPhoto_photo)
                continue;
            const uint32_t at = r->position;
            tg_mtproto_message_photo p{};
            p.message_id = id;
            // A photo is kept only when the message id is known, the list has room for it (32
            // entries) and it reads whole. Otherwise the reader returns to the photo's start, so
            // one bad photo does not stop the message.
            if (id != 0 && out->count < TG_MTPROTO_MESSAGE_PHOTO_MAX &&
                read_photo_object(r, &p, walk) == OK)
                out->entries[out->count++] = p;
            else
                r->position = at; // the cursor steps over it
        }
        // A media object that does not finish ends the list at this message; photos kept earlier
        // remain.
        if (tg_tl_object_finish(&m) != TG_TL_WALK_OK)
            return false;
    }
    return tg_tl_object_finish(&o) == TG_TL_WALK_OK;
}

} // namespace

tg_mtproto_tl_status tg_mtproto_read_photo(tg_mtproto_tl_reader *r, tg_mtproto_message_photo *out)
{
    if (r == nullptr || out == nullptr)
        return TG_MTPROTO_TL_INVALID_ARGUMENT;
    // A fresh walker for each call, since this photo is read on its own rather than inside a
    // reply.
    tg_tl_walk walk{};
    return read_photo_object(r, out, &walk);
}

uint32_t tg_mtproto_read_message_photos(uint32_t constructor, const uint8_t *body,
                                        uint32_t length, tg_mtproto_message_photo_list *out)
{
    if (out == nullptr)
        return 0;
    // Cleared before the body is checked, so a null body still leaves an empty list.
    out->count = 0;
    if (body == nullptr)
        return 0;
    tg_mtproto_tl_reader r;
    tg_mtproto_tl_reader_init(&r, body, length);
    tg_tl_walk walk{};
    tg_tl_object o;
    // The constructor word is not in the body; the walker is opened at the body with the id the
    // caller read.
    if (tg_tl_object_open_id(&r, TG_TL_TYPE_messages_Messages, constructor, &o, &walk) !=
        TG_TL_WALK_OK)
        return 0;
    uint16_t f;
    while (tg_tl_object_next(&o, &f) == TG_TL_WALK_OK && f != TG_TL_FIELD_END) {
        if (!is_messages_field(constructor, f))
            continue;
        uint32_t n = 0;
        if (tg_tl_vector_header(&r, &n, &walk) != TG_TL_WALK_OK)
            return 0;
        // Reads messages until one fails or the vector's count is reached; the photos kept before
        // a failure stay in the list.
        for (uint32_t i = 0; i < n && read_message_photo(&r, out, &walk); ++i) {
        }
        break; // nothing after the messages is needed
    }
    return out->count;
}

const tg_mtproto_message_photo *tg_mtproto_find_message_photo(
    const tg_mtproto_message_photo_list *list, uint32_t message_id)
{
    if (list == nullptr || message_id == 0)
        return nullptr;
    // The count is also bounded by the array size, so a list whose count is larger than 32 never
    // makes the search read past its entries.
    for (uint32_t i = 0; i < list->count && i < TG_MTPROTO_MESSAGE_PHOTO_MAX; ++i)
        if (list->entries[i].message_id == message_id)
            return &list->entries[i];
    return nullptr;
}

tg_mtproto_tl_status tg_mtproto_build_upload_get_photo(tg_mtproto_tl_writer *w,
                                                       const tg_mtproto_message_photo *photo,
                                                       uint32_t offset_high, uint32_t offset_low,
                                                       uint32_t limit)
{
    // Every check runs before the first write, so a rejected photo leaves the writer untouched.
    // The limit must be a multiple of 4096 that divides 1048576: 65536 passes, 12288 does not.
    // Only the low offset word is checked, since any high word adds a multiple of 2^32, itself a
    // multiple of 4096.
    if (w == nullptr || photo == nullptr || photo->size_type == 0 ||
        photo->reference_length == 0 || photo->reference_length > TG_MTPROTO_PHOTO_REFERENCE_SIZE ||
        limit == 0 || limit % 4096 != 0 || (1048576u % limit) != 0 || offset_low % 4096 != 0)
        return TG_MTPROTO_TL_INVALID_ARGUMENT;
    // A one-byte array with no terminator: the size type goes out as a TL string of length 1.
    const char type[1] = {photo->size_type};
    TRY(tg_mtproto_tl_write_u32(w, kUploadGetFile));
    TRY(tg_mtproto_tl_write_u32(w, 0)); // flags: neither precise nor cdn_supported
    TRY(tg_mtproto_tl_write_u32(w, kInputPhotoFileLocation));
    TRY(tg_mtproto_tl_write_u64(w, photo->id_high, photo->id_low));
    TRY(tg_mtproto_tl_write_u64(w, photo->access_hash_high, photo->access_hash_low));
    TRY(tg_mtproto_tl_write_bytes(w, photo->reference, photo->reference_length));
    TRY(tg_mtproto_tl_write_bytes(w, type, 1));
    TRY(tg_mtproto_tl_write_u64(w, offset_high, offset_low));
    return tg_mtproto_tl_write_u32(w, limit);
}
