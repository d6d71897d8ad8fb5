/*
 * Turns peer photos into small palette pictures and fetches missing photos from the service. A
 * draw call finds or takes one of a fixed set of cache slots, builds it once from the saved photo
 * file or else from the stored stripped thumbnail, maps each decoded pixel to an index into a
 * shared colour pool, then paints it scaled as horizontal runs. The slots, the pool, the fetch
 * memory and the decoder buffers are file-level state shared by all calls, so the code assumes one
 * thread. Fetching remembers each tried peer, sends upload.getFile for the small profile picture,
 * writes the reply to the peer's file and invalidates its slot so the next draw decodes the new
 * file.
 */
#include "tg_avatar.h"

#include "tg_file.h"
#include "tg_mtproto_avatar_store.h"
#include "tg_mtproto_peer_cache.h"
#include "tg_mtproto_query.h"
#include "tg_platform.h"

#include <cstring>

// The fixed part of an expanded stripped thumbnail, 623 bytes; tg_avatar_expand_stripped copies
// it, patches two bytes and appends the thumbnail body.
const uint8_t tg_avatar_jpeg_header[TG_AVATAR_JPEG_HEADER_SIZE] = {
    0xff, 0xd8, 0xff, 0xe0, 0x00, 0x10, 0x4a, 0x46, 0x49, 0x46, 0x00, 0x01, 0x01, 0x00, 0x00, 0x01,
    0x00, 0x01, 0x00, 0x00, 0xff, 0xdb, 0x00, 0x43, 0x00, 0x28, 0x1c, 0x1e, 0x23, 0x1e, 0x19, 0x28,
    0x23, 0x21, 0x23, 0x2d, 0x2b, 0x28, 0x30, 0x3c, 0x64, 0x41, 0x3c, 0x37, 0x37, 0x3c, 0x7b, 0x58,
    0x5d, 0x49, 0x64, 0x91, 0x80, 0x99, 0x96, 0x8f, 0x80, 0x8c, 0x8a, 0xa0, 0xb4, 0xe6, 0xc3, 0xa0,
    0xaa, 0xda, 0xad, 0x8a, 0x8c, 0xc8, 0xff, 0xcb, 0xda, 0xee, 0xf5, 0xff, 0xff, 0xff, 0x9b, 0xc1,
    0xff, 0xff, 0xff, 0xfa, 0xff, 0xe6, 0xfd, 0xff, 0xf8, 0xff, 0xdb, 0x00, 0x43, 0x01, 0x2b, 0x2d,
    0x2d, 0x3c, 0x35, 0x3c, 0x76, 0x41, 0x41, 0x76, 0xf8, 0xa5, 0x8c, 0xa5, 0xf8, 0xf8, 0xf8, 0xf8,
    0xf8, 0xf8, 0xf8, 0xf8, 0xf8, 0xf8, 0xf8, 0xf8, 0xf8, 0xf8, 0xf8, 0xf8, 0xf8, 0xf8, 0xf8, 0xf8,
    0xf8, 0xf8, 0xf8, 0xf8, 0xf8, 0xf8, 0xf8, 0xf8, 0xf8, 0xf8, 0xf8, 0xf8, 0xf8, 0xf8, 0xf8, 0xf8,
    0xf8, 0xf8, 0xf8, 0xf8, 0xf8, 0xf8, 0xf8, 0xf8, 0xf8, 0xf8, 0xf8, 0xf8, 0xf8, 0xf8, 0xff, 0xc0,
    0x00, 0x11, 0x08, 0x00, 0x00, 0x00, 0x00, 0x03, 0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11,
    0x01, 0xff, 0xc4, 0x00, 0x1f, 0x00, 0x00, 0x01, 0x05, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09,
    0x0a, 0x0b, 0xff, 0xc4, 0x00, 0xb5, 0x10, 0x00, 0x02, 0x01, 0x03, 0x03, 0x02, 0x04, 0x03, 0x05,
    0x05, 0x04, 0x04, 0x00, 0x00, 0x01, 0x7d, 0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21,
    0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23,
    0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17,
    0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a,
    0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a,
    0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99,
    0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7,
    0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5,
    0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1,
    0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa, 0xff, 0xc4, 0x00, 0x1f, 0x01, 0x00, 0x03,
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,
    0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0xff, 0xc4, 0x00, 0xb5, 0x11, 0x00,
    0x02, 0x01, 0x02, 0x04, 0x04, 0x03, 0x04, 0x07, 0x05, 0x04, 0x04, 0x00, 0x01, 0x02, 0x77, 0x00,
    0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13,
    0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15,
    0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27,
    0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49,
    0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69,
    0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88,
    0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6,
    0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4,
    0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9,
    0xfa, 0xff, 0xda, 0x00, 0x0c, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3f, 0x00,
};

// Slot state: 0 free, 1 holds pens, -1 could not be built for the store generation recorded in it.
tg_gui_av_slot tg_gui_av_slots[TG_GUI_AV_SLOT_COUNT];
// Next slot to overwrite when none is free, advanced round robin.
uint32_t tg_gui_av_evict = 0;
// Pool entries 0..pool_n-1 pair an RGB colour with the pen obtained for it; slot pixels store
// indices into these arrays.
uint32_t tg_gui_av_pool_n = 0;
uint8_t tg_gui_av_pool_rgb[TG_GUI_AV_POOL_MAX][3];
int32_t tg_gui_av_pool_pen[TG_GUI_AV_POOL_MAX];
const tg_gui_av_colormap *tg_gui_av_cmap = nullptr;

// Peers whose fetch already ran or whose file was found; once the table fills, later peers are no
// longer remembered.
uint32_t tg_gui_avfetch_n = 0;
uint32_t tg_gui_avfetch_hi[TG_GUI_AVFETCH_MAX];
uint32_t tg_gui_avfetch_lo[TG_GUI_AVFETCH_MAX];

namespace {

// Offsets inside the template of the two bytes that receive the thumbnail's stored height and
// width.
constexpr uint32_t kHeightOffset = 164;
constexpr uint32_t kWidthOffset = 166;
// Expanded stripped thumbnails are decoded from a buffer of this size.
constexpr uint32_t kStrippedBuffer = 900;
// Room for the upload.getFile query built by tg_avatar_fetch_photo.
constexpr uint32_t kQueryBuffer = 96;

// The decoder's areas (one thread; no call keeps them past its return).
tg_jpeg_work g_work;
uint8_t g_staging[TG_JPEG_STAGING_SIZE];
uint8_t g_expanded[kStrippedBuffer];
// Photo files are read here.
char g_file[TG_GUI_AV_FILE_BUFFER];
// The picture a slot is built from.
uint8_t g_rgb[TG_GUI_AV_SIDE * TG_GUI_AV_SIDE * 3];

// Accepts nonzero multiples of 4096 that divide 1048576: 4096, 8192 and so on up to 1048576 pass,
// while 12288 fails because 1048576 % 12288 is 4096.
bool valid_limit(uint32_t limit)
{
    return limit != 0 && limit % 4096 == 0 && 1048576u % limit == 0;
}

bool remembered(uint32_t hi, uint32_t lo)
{
    const uint32_t n =
        tg_gui_avfetch_n < TG_GUI_AVFETCH_MAX ? tg_gui_avfetch_n : TG_GUI_AVFETCH_MAX;
    for (uint32_t i = 0; i < n; ++i) {
        if (tg_gui_avfetch_hi[i] == hi && tg_gui_avfetch_lo[i] == lo)
            return true;
    }
    return false;
}

void remember(uint32_t hi, uint32_t lo)
{
    // Does nothing when the table is full or the peer is already present, so each peer appears at
    // most once.
    if (tg_gui_avfetch_n >= TG_GUI_AVFETCH_MAX || remembered(hi, lo))
        return;
    tg_gui_avfetch_hi[tg_gui_avfetch_n] = hi;
    tg_gui_avfetch_lo[tg_gui_avfetch_n] = lo;
    ++tg_gui_avfetch_n;
}

tg_gui_av_slot *find_slot(uint32_t hi, uint32_t lo)
{
    for (tg_gui_av_slot &s : tg_gui_av_slots) {
        // Free slots never match, even with an equal id; a failed slot (-1) is still found.
        if (s.state != 0 && s.peer_id_high == hi && s.peer_id_low == lo)
            return &s;
    }
    return nullptr;
}

// Returns the first free slot; when all are in use, the slot at the eviction cursor is handed back
// as it is, and the caller overwrites its id and state.
tg_gui_av_slot *take_slot()
{
    for (tg_gui_av_slot &s : tg_gui_av_slots) {
        if (s.state == 0)
            return &s;
    }
    tg_gui_av_slot *s = &tg_gui_av_slots[tg_gui_av_evict % TG_GUI_AV_SLOT_COUNT];
    tg_gui_av_evict = (tg_gui_av_evict + 1) % TG_GUI_AV_SLOT_COUNT;
    return s;
}

// The pool colour nearest to (r, g, b) and its squared distance; -1 for an
// empty pool.
int32_t nearest_pool(uint32_t r, uint32_t g, uint32_t b, uint32_t *distance)
{
    // Squared RGB distance, e.g. (10,20,30) against (13,16,30) gives 9 + 16 + 0 = 25. On ties the
    // lower index wins, since only a strictly smaller distance replaces best.
    int32_t best = -1;
    uint32_t best_d = 0;
    const uint32_t n =
        tg_gui_av_pool_n < TG_GUI_AV_POOL_MAX ? tg_gui_av_pool_n : TG_GUI_AV_POOL_MAX;
    for (uint32_t i = 0; i < n; ++i) {
        const int32_t dr = static_cast<int32_t>(tg_gui_av_pool_rgb[i][0]) - static_cast<int32_t>(r);
        const int32_t dg = static_cast<int32_t>(tg_gui_av_pool_rgb[i][1]) - static_cast<int32_t>(g);
        const int32_t db = static_cast<int32_t>(tg_gui_av_pool_rgb[i][2]) - static_cast<int32_t>(b);
        const uint32_t d = static_cast<uint32_t>(dr * dr + dg * dg + db * db);
        if (best < 0 || d < best_d) {
            best = static_cast<int32_t>(i);
            best_d = d;
        }
    }
    *distance = best_d;
    return best;
}

// The pool index for a colour: a close pool colour, else a newly obtained pen
// (added to the pool), else the nearest pool colour. -1 when the pool is
// empty and no pen can be had.
int32_t pen_for(const tg_gui_av_colormap *cmap, uint32_t r, uint32_t g, uint32_t b)
{
    uint32_t d = 0;
    const int32_t near = nearest_pool(r, g, b, &d);
    // A full pool also ends the search here, so the pool never grows past its maximum.
    if (near >= 0 && (d <= TG_GUI_AV_MATCH_DISTANCE || tg_gui_av_pool_n >= TG_GUI_AV_POOL_MAX))
        return near;
    // Each 8-bit channel is repeated into all four bytes of a 32-bit value, so 0x5a becomes
    // 0x5a5a5a5a.
    const int32_t pen = cmap->obtain_best_pen != nullptr
                            ? cmap->obtain_best_pen(cmap->context, r * 0x01010101u,
                                                    g * 0x01010101u, b * 0x01010101u)
                            : -1;
    // Without a new pen, the nearest pool colour is used however far it is; near is -1 only when
    // the pool is empty.
    if (pen < 0)
        return near;
    // New entries are appended only here, after the full-pool check above.
    const uint32_t i = tg_gui_av_pool_n++;
    tg_gui_av_pool_rgb[i][0] = static_cast<uint8_t>(r);
    tg_gui_av_pool_rgb[i][1] = static_cast<uint8_t>(g);
    tg_gui_av_pool_rgb[i][2] = static_cast<uint8_t>(b);
    tg_gui_av_pool_pen[i] = pen;
    return static_cast<int32_t>(i);
}

// Builds the slot's picture: the photo file, else the stripped thumbnail.
// true when the slot holds a picture (state 1).
bool build_slot(tg_gui_av_slot *slot, const tg_gui_av_colormap *cmap)
{
    bool decoded = false;
    char path[64];
    tg_avatar_photo_path(slot->peer_id_high, slot->peer_id_low, path, sizeof path);
    size_t length = 0;
    // A read that fills g_file completely is not decoded, and the thumbnail is tried instead.
    if (tg_file_read_text(path, g_file, sizeof g_file, &length) == TG_FILE_OK &&
        length < sizeof g_file) {
        decoded = tg_avatar_decode_jpeg(reinterpret_cast<const uint8_t *>(g_file),
                                        static_cast<uint32_t>(length), g_rgb, TG_GUI_AV_SIDE,
                                        TG_GUI_AV_SIDE) == TG_AVATAR_OK;
    }
    if (!decoded) {
        const uint8_t *thumb = nullptr;
        uint32_t thumb_length = 0;
        // The lookup returns 1 when a thumbnail is stored for the peer.
        if (tg_mtproto_avatar_thumb_lookup(slot->peer_id_high, slot->peer_id_low, &thumb,
                                           &thumb_length) == 1)
            decoded = tg_avatar_decode_stripped(thumb, thumb_length, g_rgb, TG_GUI_AV_SIDE,
                                                TG_GUI_AV_SIDE) == TG_AVATAR_OK;
    }
    // The generation is recorded on success and failure alike, so a failed slot is retried only
    // after the store generation changes.
    slot->generation = tg_mtproto_avatar_store_generation();
    if (!decoded) {
        slot->state = -1;
        return false;
    }
    for (uint32_t i = 0; i < TG_GUI_AV_SIDE * TG_GUI_AV_SIDE; ++i) {
        const int32_t p = pen_for(cmap, g_rgb[3 * i], g_rgb[3 * i + 1], g_rgb[3 * i + 2]);
        // Pool entries added for earlier pixels stay in the pool; state -1 keeps the partly filled
        // pens from being drawn.
        if (p < 0) {
            slot->state = -1; // no pen at all
            return false;
        }
        slot->pens[i] = static_cast<uint8_t>(p);
    }
    slot->state = 1;
    return true;
}

void draw_slot(const tg_gui_av_slot *slot, const tg_gui_av_painter *painter, int32_t x,
               int32_t y, int32_t width, int32_t height)
{
    const uint32_t w = static_cast<uint32_t>(width);
    const uint32_t h = static_cast<uint32_t>(height);
    for (uint32_t row = 0; row < h; ++row) {
        // Nearest-neighbour scaling: output row r reads source row r * SIDE / height, and column c
        // reads c * SIDE / width; when height is twice the side, each source row is drawn twice.
        const uint8_t *src = slot->pens + (row * TG_GUI_AV_SIDE / h) * TG_GUI_AV_SIDE;
        uint32_t col = 0;
        while (col < w) {
            const uint8_t pen = src[col * TG_GUI_AV_SIDE / w];
            uint32_t end = col + 1;
            // Neighbouring output columns that map to the same pen are merged, so fill_run is
            // called once per run rather than once per pixel.
            while (end < w && src[end * TG_GUI_AV_SIDE / w] == pen)
                ++end;
            // A pen index outside the pool arrays falls back to entry 0.
            const uint32_t index = pen < TG_GUI_AV_POOL_MAX ? pen : 0;
            painter->fill_run(painter->context, tg_gui_av_pool_pen[index],
                              x + static_cast<int32_t>(col), y + static_cast<int32_t>(row),
                              static_cast<int32_t>(end - col));
            col = end;
        }
    }
}

} // namespace

// ---- upload.getFile ---------------------------------------------------------------

tg_mtproto_tl_status tg_mtproto_build_upload_get_peer_photo(tg_mtproto_tl_writer *w,
                                                            const tg_mtproto_peer_ref *peer,
                                                            uint32_t photo_id_high,
                                                            uint32_t photo_id_low,
                                                            uint32_t offset_high,
                                                            uint32_t offset_low, uint32_t limit)
{
    // limit must pass valid_limit, offset_low must be a multiple of 4096, and the peer must pass
    // tg_mtproto_peer_ref_addressable.
    if (w == nullptr || peer == nullptr || !valid_limit(limit) || offset_low % 4096 != 0 ||
        !tg_mtproto_peer_ref_addressable(peer))
        return TG_MTPROTO_TL_INVALID_ARGUMENT;
    // Fields in order: constructor, flags, location constructor, location flags, input peer, photo
    // id, offset, limit; TG_TL_TRY stops at the first writer error.
    TG_TL_TRY(tg_mtproto_tl_write_u32(w, TG_MTPROTO_UPLOAD_GET_FILE));
    TG_TL_TRY(tg_mtproto_tl_write_u32(w, 0)); // flags: neither precise nor cdn_supported
    TG_TL_TRY(tg_mtproto_tl_write_u32(w, TG_MTPROTO_INPUT_PEER_PHOTO_FILE_LOCATION));
    TG_TL_TRY(tg_mtproto_tl_write_u32(w, 0)); // flags: the small picture
    TG_TL_TRY(tg_write_input_peer(w, peer));
    TG_TL_TRY(tg_mtproto_tl_write_u64(w, photo_id_high, photo_id_low));
    TG_TL_TRY(tg_mtproto_tl_write_u64(w, offset_high, offset_low));
    return tg_mtproto_tl_write_u32(w, limit);
}

tg_mtproto_tl_status tg_mtproto_parse_upload_file(uint32_t constructor, const uint8_t *body,
                                                  uint32_t length, const uint8_t **bytes,
                                                  uint32_t *bytes_length, uint32_t *redirected)
{
    if (body == nullptr || bytes == nullptr || bytes_length == nullptr || redirected == nullptr)
        return TG_MTPROTO_TL_INVALID_ARGUMENT;
    // A CDN redirect is reported as success with no bytes, and the body is not read.
    if (constructor == TG_MTPROTO_UPLOAD_FILE_CDN_REDIRECT) {
        *bytes = nullptr;
        *bytes_length = 0;
        *redirected = 1;
        return TG_MTPROTO_TL_OK;
    }
    if (constructor != TG_MTPROTO_UPLOAD_FILE)
        return TG_MTPROTO_TL_INVALID_DATA;
    tg_mtproto_tl_reader r;
    tg_mtproto_tl_reader_init(&r, body, length);
    uint32_t type = 0;
    uint32_t mtime = 0;
    // type and mtime are read only to reach the bytes field and are then dropped.
    TG_TL_TRY(tg_mtproto_tl_read_u32(&r, &type));
    TG_TL_TRY(tg_mtproto_tl_read_u32(&r, &mtime));
    const uint8_t *data = nullptr;
    uint32_t n = 0;
    TG_TL_TRY(tg_mtproto_tl_read_bytes(&r, &data, &n));
    *bytes = data;
    *bytes_length = n;
    *redirected = 0;
    return TG_MTPROTO_TL_OK;
}

// ---- stripped thumbnails and decoding ---------------------------------------------------

const char *tg_avatar_status_name(unsigned status)
{
    // Only ok and invalid-argument have names.
    switch (status) {
    case TG_AVATAR_OK:
        return "ok";
    case TG_AVATAR_INVALID_ARGUMENT:
        return "invalid-argument";
    default:
        return "unknown";
    }
}

tg_avatar_status tg_avatar_expand_stripped(const uint8_t *stripped, uint32_t length, uint8_t *out,
                                           uint32_t capacity, uint32_t *out_length)
{
    // Needs at least 3 bytes: a version byte that must be 1, then height and width, then the body.
    if (stripped == nullptr || out == nullptr || out_length == nullptr || length < 3 ||
        stripped[0] != 1)
        return TG_AVATAR_INVALID_ARGUMENT;
    const uint32_t tail = length - 3;
    // The output must hold the template, the body and two closing bytes; the check subtracts from
    // capacity so a large tail cannot overflow a sum. The 8-byte kThumb gives tail 5 and 623 + 5 +
    // 2 = 630 bytes, the input length plus 622.
    if (capacity < TG_AVATAR_JPEG_HEADER_SIZE + 2 ||
        capacity - TG_AVATAR_JPEG_HEADER_SIZE - 2 < tail)
        return TG_AVATAR_INVALID_ARGUMENT;
    std::memcpy(out, tg_avatar_jpeg_header, TG_AVATAR_JPEG_HEADER_SIZE);
    out[kHeightOffset] = stripped[1];
    out[kWidthOffset] = stripped[2];
    std::memcpy(out + TG_AVATAR_JPEG_HEADER_SIZE, stripped + 3, tail);
    // Closes the data with the JPEG end-of-image marker.
    out[TG_AVATAR_JPEG_HEADER_SIZE + tail] = 0xFF;
    out[TG_AVATAR_JPEG_HEADER_SIZE + tail + 1] = 0xD9;
    *out_length = TG_AVATAR_JPEG_HEADER_SIZE + tail + 2;
    return TG_AVATAR_OK;
}

tg_avatar_status tg_avatar_decode_jpeg(const uint8_t *jpeg, uint32_t length, uint8_t *rgb,
                                       uint32_t width, uint32_t height)
{
    // Any decoder status other than TG_JPEG_OK becomes invalid-argument; g_work and g_staging are
    // shared by every call.
    return tg_jpeg_decode(jpeg, length, &g_work, g_staging, rgb, width, height) == TG_JPEG_OK
               ? TG_AVATAR_OK
               : TG_AVATAR_INVALID_ARGUMENT;
}

tg_avatar_status tg_avatar_decode_stripped(const uint8_t *stripped, uint32_t length, uint8_t *rgb,
                                           uint32_t width, uint32_t height)
{
    uint32_t n = 0;
    // With g_expanded at 900 bytes, a thumbnail may carry at most 900 - 625 = 275 body bytes, 278
    // bytes in all.
    if (tg_avatar_expand_stripped(stripped, length, g_expanded, sizeof g_expanded, &n) !=
        TG_AVATAR_OK)
        return TG_AVATAR_INVALID_ARGUMENT;
    return tg_avatar_decode_jpeg(g_expanded, n, rgb, width, height);
}

int tg_avatar_self_test(FILE *out)
{
    // Returns 0 on success and 2 at the first failed check, printing its reason to out (stdout
    // when null).
    if (out == nullptr)
        out = stdout;
    const auto fail = [out](const char *why) {
        std::fprintf(out, "avatar self-test: failed (%s)\n", why);
        return 2;
    };
    // The template must be 623 bytes and hold zero at both patched offsets.
    if (sizeof tg_avatar_jpeg_header != 623 || tg_avatar_jpeg_header[0] != 0xFF ||
        tg_avatar_jpeg_header[1] != 0xD8 || tg_avatar_jpeg_header[kHeightOffset] != 0 ||
        tg_avatar_jpeg_header[kWidthOffset] != 0)
        return fail("template");
    // A stripped 8 x 8 thumbnail of one colour, as the service sends it.
    static constexpr uint8_t kThumb[] = {0x01, 0x08, 0x08, 0x5a, 0x28, 0xa2, 0xac, 0xcc};
    uint8_t expanded[kStrippedBuffer];
    uint32_t n = 0;
    if (tg_avatar_expand_stripped(kThumb, sizeof kThumb, expanded, sizeof expanded, &n) !=
            TG_AVATAR_OK ||
        n != sizeof kThumb + 622)
        return fail("expansion length");
    // Only the bytes before the height offset are compared with the template, since the patch
    // changes bytes from there on.
    if (expanded[kHeightOffset] != 8 || expanded[kWidthOffset] != 8 ||
        std::memcmp(expanded, tg_avatar_jpeg_header, kHeightOffset) != 0)
        return fail("patch h/w");
    if (expanded[n - 2] != 0xFF || expanded[n - 1] != 0xD9 ||
        std::memcmp(expanded + 623, kThumb + 3, sizeof kThumb - 3) != 0)
        return fail("FFD9 tail");
    static constexpr uint8_t kBadVersion[] = {0x02, 0x08, 0x08, 0x00};
    static constexpr uint8_t kShort[] = {0x01, 0x08};
    // Version 2 and a 2-byte input must both be rejected.
    if (tg_avatar_expand_stripped(kBadVersion, sizeof kBadVersion, expanded, sizeof expanded,
                                  &n) != TG_AVATAR_INVALID_ARGUMENT ||
        tg_avatar_expand_stripped(kShort, sizeof kShort, expanded, sizeof expanded, &n) !=
            TG_AVATAR_INVALID_ARGUMENT)
        return fail("bad thumbnail accepted");
    uint8_t rgb[4 * 4 * 3];
    if (tg_avatar_decode_stripped(kThumb, sizeof kThumb, rgb, 4, 4) != TG_AVATAR_OK)
        return fail("decode");
    // Every byte from the second pixel on must lie within 2 of the same channel of the first
    // pixel, allowing for decoder rounding.
    for (uint32_t i = 3; i < sizeof rgb; ++i) {
        const int d = static_cast<int>(rgb[i]) - static_cast<int>(rgb[i % 3]);
        if (d < -2 || d > 2)
            return fail("decoded colour not flat");
    }
    std::fputs("avatar self-test: ok (template 623 bytes, patch h/w, FFD9 tail)\n", out);
    return 0;
}

// ---- picture cache and pens ----------------------------------------------------------

void tg_avatar_photo_path(uint32_t peer_id_high, uint32_t peer_id_low, char *out,
                          size_t capacity)
{
    if (out == nullptr || capacity == 0)
        return;
    // Yields "avatars/tgav", 16 hex digits and ".jpg", 32 characters, which fits the 64-byte
    // buffers used here; snprintf truncates to a smaller capacity.
    std::snprintf(out, capacity, "avatars/tgav%08lx%08lx.jpg",
                  static_cast<unsigned long>(peer_id_high),
                  static_cast<unsigned long>(peer_id_low));
}

// Returns 1 after drawing and 0 when nothing was drawn; a peer id of 0:0 and non-positive sizes
// are refused.
int tg_gui_amiga_avatar_image(const tg_gui_av_painter *painter, uint32_t peer_id_high,
                              uint32_t peer_id_low, int32_t x, int32_t y, int32_t width,
                              int32_t height)
{
    const tg_gui_av_colormap *cmap = tg_gui_av_cmap;
    if (painter == nullptr || painter->fill_run == nullptr || cmap == nullptr || width <= 0 ||
        height <= 0 || (peer_id_high == 0 && peer_id_low == 0))
        return 0;
    tg_gui_av_slot *slot = find_slot(peer_id_high, peer_id_low);
    // A slot that failed for the current store generation returns at once instead of decoding
    // again on every redraw.
    if (slot != nullptr && slot->state == -1 &&
        slot->generation == tg_mtproto_avatar_store_generation())
        return 0;
    // The slot taken may be an evicted one; its old peer is replaced, and state 0 forces a build.
    if (slot == nullptr) {
        slot = take_slot();
        slot->peer_id_high = peer_id_high;
        slot->peer_id_low = peer_id_low;
        slot->state = 0;
    }
    // A slot already in state 1 is drawn without decoding again until it is invalidated or
    // cleared.
    if (slot->state != 1 && !build_slot(slot, cmap))
        return 0;
    draw_slot(slot, painter, x, y, width, height);
    return 1;
}

void tg_gui_window_avatar_invalidate(uint32_t peer_id_high, uint32_t peer_id_low)
{
    tg_gui_av_slot *slot = find_slot(peer_id_high, peer_id_low);
    if (slot != nullptr)
        std::memset(slot, 0, sizeof *slot);
}

// Hands each pool pen back through release_pen when the colormap has one, then empties the pool
// and clears every slot and the eviction cursor, since slot pixels are indices into the pool.
void tg_gui_av_release_pens()
{
    const tg_gui_av_colormap *cmap = tg_gui_av_cmap;
    const uint32_t n =
        tg_gui_av_pool_n < TG_GUI_AV_POOL_MAX ? tg_gui_av_pool_n : TG_GUI_AV_POOL_MAX;
    if (cmap != nullptr && cmap->release_pen != nullptr) {
        for (uint32_t i = 0; i < n; ++i)
            cmap->release_pen(cmap->context, tg_gui_av_pool_pen[i]);
    }
    tg_gui_av_pool_n = 0;
    std::memset(tg_gui_av_slots, 0, sizeof tg_gui_av_slots);
    tg_gui_av_evict = 0;
}

// ---- photo fetch ----------------------------------------------------------------------

const char *tg_avatar_fetch_result_name(unsigned result)
{
    switch (result) {
    case TG_AVATAR_FETCH_WRITTEN:
        return "written";
    case TG_AVATAR_FETCH_INVALID_ARGUMENT:
        return "invalid-argument";
    case TG_AVATAR_FETCH_KNOWN:
        return "known";
    case TG_AVATAR_FETCH_FILE_EXISTS:
        return "file-exists";
    case TG_AVATAR_FETCH_NO_PHOTO:
        return "no-photo";
    case TG_AVATAR_FETCH_OTHER_DC:
        return "other-dc";
    case TG_AVATAR_FETCH_NO_PEER:
        return "no-peer";
    case TG_AVATAR_FETCH_SEND_FAILED:
        return "send-failed";
    case TG_AVATAR_FETCH_BAD_REPLY:
        return "bad-reply";
    case TG_AVATAR_FETCH_REDIRECTED:
        return "redirected";
    case TG_AVATAR_FETCH_EMPTY:
        return "empty";
    case TG_AVATAR_FETCH_WRITE_FAILED:
        return "write-failed";
    default:
        return "unknown";
    }
}

tg_avatar_fetch_result tg_avatar_fetch_photo(const tg_avatar_fetch_link *link,
                                             uint32_t peer_id_high, uint32_t peer_id_low)
{
    if (link == nullptr || link->send == nullptr || link->peer_cache_path == nullptr ||
        (peer_id_high == 0 && peer_id_low == 0))
        return TG_AVATAR_FETCH_INVALID_ARGUMENT;
    // Checks run in order: the remembered set, the file on disk, the stored photo data, the data
    // centre, then the peer record.
    if (remembered(peer_id_high, peer_id_low))
        return TG_AVATAR_FETCH_KNOWN;
    char path[64];
    tg_avatar_photo_path(peer_id_high, peer_id_low, path, sizeof path);
    if (tg_file_exists(path)) {
        remember(peer_id_high, peer_id_low);
        return TG_AVATAR_FETCH_FILE_EXISTS;
    }
    uint32_t photo_high = 0;
    uint32_t photo_low = 0;
    uint32_t dc = 0;
    // The lookup must return 1 and give something other than all-zero photo id and dc.
    if (tg_mtproto_avatar_meta_lookup(peer_id_high, peer_id_low, &photo_high, &photo_low, &dc) !=
            1 ||
        (photo_high == 0 && photo_low == 0 && dc == 0))
        return TG_AVATAR_FETCH_NO_PHOTO;
    // A dc of 0 is taken as the session's own.
    if (dc != 0 && dc != link->session_dc)
        return TG_AVATAR_FETCH_OTHER_DC;
    // The peer is remembered before any network step, so a send, reply or write failure below is
    // not retried by later calls; no-photo and other-dc leave it unremembered.
    remember(peer_id_high, peer_id_low);

    FILE *out = link->out != nullptr ? link->out : stdout;
    uint32_t index = 0;
    // An index of 0 means no cache entry for the id; otherwise the index is passed to the loader
    // as decimal text.
    tg_mtproto_peer_cache_find_by_id(link->peer_cache_path, peer_id_high, peer_id_low, &index,
                                     nullptr, 0);
    char index_text[TG_MTPROTO_PEER_INDEX_TEXT_SIZE];
    std::snprintf(index_text, sizeof index_text, "%lu", static_cast<unsigned long>(index));
    tg_mtproto_peer_ref peer{};
    // The loaded record must also carry the requested id.
    if (index == 0 ||
        tg_mtproto_load_peer_cache_peer(link->peer_cache_path, index_text, &peer, out,
                                        TG_AVATAR_FETCH_LABEL) != TG_MTPROTO_PEER_CACHE_OK ||
        peer.id_high != peer_id_high || peer.id_low != peer_id_low)
        return TG_AVATAR_FETCH_NO_PEER;

    uint8_t query[kQueryBuffer];
    tg_mtproto_tl_writer w;
    tg_mtproto_tl_writer_init(&w, query, sizeof query);
    // Any failure to build the query is reported as no-peer.
    if (tg_mtproto_build_upload_get_peer_photo(&w, &peer, photo_high, photo_low, 0, 0,
                                               TG_AVATAR_FETCH_LIMIT) != TG_MTPROTO_TL_OK)
        return TG_AVATAR_FETCH_NO_PEER;
    tg_mtproto_rpc_result result{};
    if (link->send(link->context, query, w.position, &result) != 0)
        return TG_AVATAR_FETCH_SEND_FAILED;
    const uint8_t *bytes = nullptr;
    uint32_t length = 0;
    uint32_t redirected = 0;
    // An rpc_error and any parse failure both count as bad-reply.
    if (result.constructor == TG_MTPROTO_RPC_ERROR ||
        tg_mtproto_parse_upload_file(result.constructor, result.body, result.body_length, &bytes,
                                     &length, &redirected) != TG_MTPROTO_TL_OK)
        return TG_AVATAR_FETCH_BAD_REPLY;
    if (redirected)
        return TG_AVATAR_FETCH_REDIRECTED;
    // Only replies of 1 to 65535 bytes are written.
    if (length < 1 || length > 65535)
        return TG_AVATAR_FETCH_EMPTY;
    (void)tg_platform_make_dir("avatars");
    // A failed write removes the file, so a later tg_file_exists check does not count a partial
    // photo as present.
    if (tg_file_write_text(path, bytes, length) != TG_FILE_OK) {
        (void)tg_file_remove(path);
        return TG_AVATAR_FETCH_WRITE_FAILED;
    }
    // Drops the cached slot so the next draw reads the new file instead of the thumbnail or a
    // failed state.
    tg_gui_window_avatar_invalidate(peer_id_high, peer_id_low);
    return TG_AVATAR_FETCH_WRITTEN;
}

// Returns 0 when a reply arrived, was not an rpc_error and tg_mtproto_unpack_gzip_result returned
// 0; 2 for any failure, including a null link, context or result.
int tg_avatar_send_saved(void *saved_link, const uint8_t *query, uint32_t length,
                         tg_mtproto_rpc_result *result)
{
    const auto *link = static_cast<const tg_avatar_saved_link *>(saved_link);
    if (link == nullptr || link->context == nullptr || result == nullptr)
        return 2;
    FILE *out = link->out != nullptr ? link->out : stdout;
    if (tg_mtproto_send_saved_query_on_context(link->host, link->port, link->api_id_text,
                                               link->auth_file, link->dc_text, link->context,
                                               query, length, result, out,
                                               TG_AVATAR_FETCH_LABEL, TG_AVATAR_FETCH_WAIT) != 0)
        return 2;
    if (result->constructor == TG_MTPROTO_RPC_ERROR)
        return 2;
    return tg_mtproto_unpack_gzip_result(result, out, TG_AVATAR_FETCH_LABEL) == 0 ? 0 : 2;
}
