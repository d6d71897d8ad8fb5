/*
 * Keeps up to 256 peer thumbnails in a process-wide array and converts it to and from a fixed-size
 * big-endian file image. Put, clear and decode each raise the generation counter after changing
 * records, so readers can compare it to notice updates. Lookups scan for a used record with
 * matching ids. Saving encodes into the shared g_image buffer and writes it. Loading reads into
 * that same buffer, validates the whole image with check_image and only then copies records, so a
 * rejected file leaves the store empty.
 */
#include "tg_mtproto_avatar_store.h"

#include "tg_bytes.h"
#include "tg_file.h"

#include <cstring>

// Slot order matches record order in the file image: decode puts file record i into slot i.
tg_avatar_record tg_avatar_store[TG_AVATAR_STORE_RECORDS];
// Advanced only by put, and only when no matching or free record exists; it stays in 0..255.
uint32_t tg_avatar_store_next = 0;
uint32_t tg_avatar_store_gen = 1;

namespace {

// Two big-endian words, the version and then the record size.
constexpr size_t kHeaderSize = 8;
constexpr size_t kThumbOffset = 24; // six words before the thumbnail bytes

// The file image, for load and save alike: two bytes more than a store file,
// so that a longer file is read far enough to be told apart.
uint8_t g_image[TG_AVATAR_STORE_FILE_SIZE + 2];

// Start of record index inside a file image, for example index 2 gives 8 + 2 * 152 = 312. The
// caller keeps index below 256 and passes an image of the full file size.
const uint8_t *record_image(const uint8_t *data, uint32_t index)
{
    return data + kHeaderSize + size_t{index} * TG_AVATAR_RECORD_SIZE;
}

// Linear scan over all 256 slots. The length test keeps a lookup of ids 0,0 from matching an
// all-zero free record.
tg_avatar_record *find(uint32_t peer_id_high, uint32_t peer_id_low)
{
    for (tg_avatar_record &rec : tg_avatar_store) {
        if (rec.thumb_length != 0 && rec.peer_id_high == peer_id_high &&
            rec.peer_id_low == peer_id_low)
            return &rec;
    }
    return nullptr;
}

// Zeroing whole records keeps free records all zero, so encode writes free slots as zeros and
// decode can skip them.
void empty_store()
{
    std::memset(tg_avatar_store, 0, sizeof tg_avatar_store);
    tg_avatar_store_next = 0;
    ++tg_avatar_store_gen;
}

// Checks a whole image without touching the store.
tg_mtproto_avatar_store_status check_image(const uint8_t *data, size_t length)
{
    // The order sets the reported status: a too-short image is bad-size before the header is read,
    // a wrong header is bad-header at any length, and only then must the length be exact.
    if (length < kHeaderSize)
        return TG_AVATAR_STORE_BAD_SIZE;
    if (tg_load_be32(data) != TG_AVATAR_STORE_VERSION ||
        tg_load_be32(data + 4) != TG_AVATAR_RECORD_SIZE)
        return TG_AVATAR_STORE_BAD_HEADER;
    if (length != TG_AVATAR_STORE_FILE_SIZE)
        return TG_AVATAR_STORE_BAD_SIZE;
    // Free records are checked only through their length word; decode ignores their other bytes.
    for (uint32_t i = 0; i < TG_AVATAR_STORE_RECORDS; ++i) {
        const uint8_t *p = record_image(data, i);
        const uint32_t n = tg_load_be32(p + 20);
        // Rejecting lengths above 128 here is what lets decode copy n bytes into the 128-byte
        // thumb array.
        if (n > TG_AVATAR_THUMB_MAX)
            return TG_AVATAR_STORE_BAD_RECORD;
        if (n == 0)
            continue;
        // One record per peer: a second record of the same peer is damage.
        for (uint32_t j = 0; j < i; ++j) {
            const uint8_t *q = record_image(data, j);
            // The first 8 bytes of a record are the big-endian peer id high and low words, so
            // equal bytes mean the same peer.
            if (tg_load_be32(q + 20) != 0 && std::memcmp(p, q, 8) == 0)
                return TG_AVATAR_STORE_BAD_RECORD;
        }
    }
    return TG_AVATAR_STORE_OK;
}

} // namespace

int tg_avatar_store_put(uint32_t peer_id_high, uint32_t peer_id_low, const uint8_t *thumb,
                        uint32_t length, uint32_t photo_id_high, uint32_t photo_id_low,
                        uint32_t dc_id)
{
    // A zero length is refused because thumb_length 0 marks a record as free.
    if (thumb == nullptr || length == 0 || length > TG_AVATAR_THUMB_MAX)
        return 0;
    tg_avatar_record *rec = find(peer_id_high, peer_id_low);
    if (rec == nullptr) {
        // A free slot is preferred over replacing anything, and filling it leaves
        // tg_avatar_store_next untouched.
        for (tg_avatar_record &r : tg_avatar_store) {
            if (r.thumb_length == 0) {
                rec = &r;
                break;
            }
        }
    }
    if (rec == nullptr) {
        // All 256 slots belong to other peers, so replacement goes round-robin: with next at 255,
        // slot 255 is overwritten and next wraps to 0.
        rec = &tg_avatar_store[tg_avatar_store_next % TG_AVATAR_STORE_RECORDS];
        tg_avatar_store_next = (tg_avatar_store_next + 1) % TG_AVATAR_STORE_RECORDS;
    }
    rec->peer_id_high = peer_id_high;
    rec->peer_id_low = peer_id_low;
    rec->photo_id_high = photo_id_high;
    rec->photo_id_low = photo_id_low;
    rec->dc_id = dc_id;
    rec->thumb_length = length;
    // Clearing the whole array drops the tail of a longer thumbnail this slot held before, so
    // encoded images carry zeros past thumb_length.
    std::memset(rec->thumb, 0, sizeof rec->thumb);
    std::memcpy(rec->thumb, thumb, length);
    ++tg_avatar_store_gen;
    return 1;
}

int tg_mtproto_avatar_meta_lookup(uint32_t peer_id_high, uint32_t peer_id_low,
                                  uint32_t *photo_id_high, uint32_t *photo_id_low,
                                  uint32_t *dc_id)
{
    const tg_avatar_record *rec = find(peer_id_high, peer_id_low);
    if (rec == nullptr)
        return 0;
    if (photo_id_high != nullptr)
        *photo_id_high = rec->photo_id_high;
    if (photo_id_low != nullptr)
        *photo_id_low = rec->photo_id_low;
    if (dc_id != nullptr)
        *dc_id = rec->dc_id;
    return 1;
}

int tg_mtproto_avatar_thumb_lookup(uint32_t peer_id_high, uint32_t peer_id_low,
                                   const uint8_t **thumb, uint32_t *length)
{
    const tg_avatar_record *rec = find(peer_id_high, peer_id_low);
    if (rec == nullptr)
        return 0;
    if (thumb != nullptr)
        *thumb = rec->thumb;
    if (length != nullptr)
        *length = rec->thumb_length;
    return 1;
}

uint32_t tg_mtproto_avatar_store_generation() { return tg_avatar_store_gen; }

void tg_mtproto_avatar_store_clear() { empty_store(); }

tg_mtproto_avatar_store_status tg_mtproto_avatar_store_encode(uint8_t *out, size_t capacity,
                                                              size_t *length)
{
    if (length != nullptr)
        *length = 0;
    if (out == nullptr || length == nullptr || capacity < TG_AVATAR_STORE_FILE_SIZE)
        return TG_AVATAR_STORE_INVALID_ARGUMENT;
    tg_store_be32(out, TG_AVATAR_STORE_VERSION);
    tg_store_be32(out + 4, TG_AVATAR_RECORD_SIZE);
    for (uint32_t i = 0; i < TG_AVATAR_STORE_RECORDS; ++i) {
        const tg_avatar_record &rec = tg_avatar_store[i];
        uint8_t *p = out + kHeaderSize + size_t{i} * TG_AVATAR_RECORD_SIZE;
        tg_store_be32(p, rec.peer_id_high);
        tg_store_be32(p + 4, rec.peer_id_low);
        tg_store_be32(p + 8, rec.photo_id_high);
        tg_store_be32(p + 12, rec.photo_id_low);
        tg_store_be32(p + 16, rec.dc_id);
        tg_store_be32(p + 20, rec.thumb_length);
        // All 128 thumbnail bytes are written, not just thumb_length, which keeps every record
        // exactly 152 bytes.
        std::memcpy(p + kThumbOffset, rec.thumb, TG_AVATAR_THUMB_MAX);
    }
    *length = TG_AVATAR_STORE_FILE_SIZE;
    return TG_AVATAR_STORE_OK;
}

tg_mtproto_avatar_store_status tg_mtproto_avatar_store_decode(const uint8_t *data, size_t length)
{
    empty_store();
    if (data == nullptr)
        return TG_AVATAR_STORE_INVALID_ARGUMENT;
    const tg_mtproto_avatar_store_status st = check_image(data, length);
    if (st != TG_AVATAR_STORE_OK)
        return st;
    // Copying starts only after check_image has passed, so each n is at most 128 and each peer
    // appears once. tg_avatar_store_next stays at 0 from empty_store.
    for (uint32_t i = 0; i < TG_AVATAR_STORE_RECORDS; ++i) {
        const uint8_t *p = record_image(data, i);
        const uint32_t n = tg_load_be32(p + 20);
        if (n == 0)
            continue; // a free record stays all zero
        tg_avatar_record &rec = tg_avatar_store[i];
        rec.peer_id_high = tg_load_be32(p);
        rec.peer_id_low = tg_load_be32(p + 4);
        rec.photo_id_high = tg_load_be32(p + 8);
        rec.photo_id_low = tg_load_be32(p + 12);
        rec.dc_id = tg_load_be32(p + 16);
        rec.thumb_length = n;
        // Bytes past n stay zero from empty_store's memset.
        std::memcpy(rec.thumb, p + kThumbOffset, n);
    }
    return TG_AVATAR_STORE_OK;
}

tg_mtproto_avatar_store_status tg_mtproto_avatar_store_save_file(const char *path)
{
    if (path == nullptr || path[0] == '\0')
        return TG_AVATAR_STORE_INVALID_ARGUMENT;
    size_t length = 0;
    const tg_mtproto_avatar_store_status st =
        tg_mtproto_avatar_store_encode(g_image, sizeof g_image, &length);
    if (st != TG_AVATAR_STORE_OK)
        return st;
    return tg_file_write_text(path, g_image, length) == TG_FILE_OK ? TG_AVATAR_STORE_OK
                                                                   : TG_AVATAR_STORE_FILE_FAILED;
}

tg_mtproto_avatar_store_status tg_mtproto_avatar_store_load_file(const char *path)
{
    if (path == nullptr || path[0] == '\0') {
        empty_store();
        return TG_AVATAR_STORE_INVALID_ARGUMENT;
    }
    size_t length = 0;
    // The read goes into the shared g_image, the same buffer save encodes into.
    const tg_file_status fs =
        tg_file_read_text(path, reinterpret_cast<char *>(g_image), sizeof g_image, &length);
    if (fs == TG_FILE_TOO_LARGE) {
        empty_store();
        return TG_AVATAR_STORE_BAD_SIZE;
    }
    if (fs != TG_FILE_OK) {
        empty_store();
        return TG_AVATAR_STORE_FILE_FAILED;
    }
    // decode empties the store again before checking, so a file read in full but of the wrong
    // length is rejected there as bad-size.
    return tg_mtproto_avatar_store_decode(g_image, length);
}

void tg_mtproto_avatar_store_save()
{
    (void)tg_mtproto_avatar_store_save_file(TG_AVATAR_STORE_PATH);
}

void tg_mtproto_avatar_store_load()
{
    (void)tg_mtproto_avatar_store_load_file(TG_AVATAR_STORE_PATH);
}

const char *tg_mtproto_avatar_store_status_name(unsigned status)
{
    switch (status) {
    case TG_AVATAR_STORE_OK: return "ok";
    case TG_AVATAR_STORE_INVALID_ARGUMENT: return "invalid-argument";
    case TG_AVATAR_STORE_FILE_FAILED: return "file-failed";
    case TG_AVATAR_STORE_BAD_HEADER: return "bad-header";
    case TG_AVATAR_STORE_BAD_SIZE: return "bad-size";
    case TG_AVATAR_STORE_BAD_RECORD: return "bad-record";
    default: return "unknown";
    }
}
