#include "tg_mtproto_message_photos.h"

#include "tg_bytes.h"

#include <cstring>

namespace {

constexpr uint32_t kMessage = 0x9815cec8;
constexpr uint32_t kMediaPhoto = 0x695150d7;
constexpr uint32_t kPhoto = 0xfb197a65;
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

#define TRY(x)                                                                                     \
    do {                                                                                           \
        const tg_mtproto_tl_status s_ = (x);                                                       \
        if (s_ != OK)                                                                              \
            return s_;                                                                             \
    } while (0)

// The size's type string: its first letter (0 for an empty or longer one).
tg_mtproto_tl_status read_type(tg_mtproto_tl_reader *r, char *type)
{
    const uint8_t *t = nullptr;
    uint32_t n = 0;
    TRY(tg_mtproto_tl_read_bytes(r, &t, &n));
    *type = n == 1 ? static_cast<char>(t[0]) : 0;
    return OK;
}

// The rank of a size type for the fetch: 'm' first, then 'x'; 0 never.
int fetch_rank(char type) { return type == 'm' ? 2 : (type == 'x' ? 1 : 0); }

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
        if (vc != kVector || count > (r->length - r->position) / 4)
            return TG_MTPROTO_TL_INVALID_DATA;
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t v = 0;
            TRY(tg_mtproto_tl_read_u32(r, &v));
            size = v; // the last (largest) progressive size
        }
        break;
    }
    case kPathSize:
        TRY(tg_mtproto_tl_read_bytes(r, &bytes, &n));
        return OK;
    default:
        return TG_MTPROTO_TL_INVALID_DATA;
    }
    if (w == 0 || h == 0 || w > 10000 || h > 10000)
        return OK;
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

} // namespace

tg_mtproto_tl_status tg_mtproto_read_photo(tg_mtproto_tl_reader *r, tg_mtproto_message_photo *out)
{
    if (r == nullptr || out == nullptr)
        return TG_MTPROTO_TL_INVALID_ARGUMENT;
    tg_mtproto_message_photo p{};
    p.message_id = out->message_id;
    uint32_t c = 0, flags = 0, date = 0;
    TRY(tg_mtproto_tl_read_u32(r, &c));
    if (c != kPhoto)
        return TG_MTPROTO_TL_INVALID_DATA;
    TRY(tg_mtproto_tl_read_u32(r, &flags));
    TRY(tg_mtproto_tl_read_u64(r, &p.id_high, &p.id_low));
    TRY(tg_mtproto_tl_read_u64(r, &p.access_hash_high, &p.access_hash_low));
    const uint8_t *reference = nullptr;
    uint32_t reference_length = 0;
    TRY(tg_mtproto_tl_read_bytes(r, &reference, &reference_length));
    if (reference_length <= TG_MTPROTO_PHOTO_REFERENCE_SIZE) {
        std::memcpy(p.reference, reference, reference_length);
        p.reference_length = reference_length;
    }
    TRY(tg_mtproto_tl_read_u32(r, &date));
    uint32_t vc = 0, count = 0;
    TRY(tg_mtproto_tl_read_u32(r, &vc));
    TRY(tg_mtproto_tl_read_u32(r, &count));
    if (vc != kVector || count > TG_MTPROTO_PHOTO_SIZES_MAX)
        return TG_MTPROTO_TL_INVALID_DATA;
    int best = 0;
    uint32_t largest = 0;
    for (uint32_t i = 0; i < count; ++i)
        TRY(read_size(r, &p, &best, &largest));
    if (flags & 2u) // video sizes: not shown; the photo is read no further
        return TG_MTPROTO_TL_INVALID_DATA;
    TRY(tg_mtproto_tl_read_u32(r, &p.dc_id));
    *out = p;
    return OK;
}

uint32_t tg_mtproto_scan_message_photos(const uint8_t *body, uint32_t length,
                                        tg_mtproto_message_photo_list *out)
{
    if (out == nullptr)
        return 0;
    out->count = 0;
    if (body == nullptr)
        return 0;
    uint32_t current = 0; // the id of the message whose fields are being passed
    for (uint32_t at = 0; at + 8 <= length && out->count < TG_MTPROTO_MESSAGE_PHOTO_MAX;
         at += 4) {
        const uint32_t c = tg_load_le32(body + at);
        if (c == kMessage && at + 16 <= length) {
            current = tg_load_le32(body + at + 12);
            continue;
        }
        if (c != kMediaPhoto || current == 0)
            continue;
        const uint32_t flags = tg_load_le32(body + at + 4);
        if (!(flags & 1u))
            continue;
        tg_mtproto_tl_reader r;
        tg_mtproto_tl_reader_init(&r, body + at + 8, length - (at + 8));
        tg_mtproto_message_photo &p = out->entries[out->count];
        p.message_id = current;
        if (tg_mtproto_read_photo(&r, &p) != OK)
            continue;
        ++out->count;
        current = 0; // one photo a message
        at += 8 + r.position - 4;
    }
    return out->count;
}

const tg_mtproto_message_photo *tg_mtproto_find_message_photo(
    const tg_mtproto_message_photo_list *list, uint32_t message_id)
{
    if (list == nullptr || message_id == 0)
        return nullptr;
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
    if (w == nullptr || photo == nullptr || photo->size_type == 0 ||
        photo->reference_length == 0 || photo->reference_length > TG_MTPROTO_PHOTO_REFERENCE_SIZE ||
        limit == 0 || limit % 4096 != 0 || (1048576u % limit) != 0 || offset_low % 4096 != 0)
        return TG_MTPROTO_TL_INVALID_ARGUMENT;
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
