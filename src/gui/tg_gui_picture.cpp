/*
 * Decodes photo JPEGs and stripped thumbnails into RGB bitmaps for the window's picture cache, and
 * upgrades remembered photos by reading their saved file or fetching it in chunks through a
 * caller-given link. Stripped thumbnails go in at quality 0 and full sizes at quality 1, and
 * tg_gui_photo_fetch skips photos already held at quality 1 or above. Photos must first be passed
 * to tg_gui_photo_remember before a fetch can see them. All calls share the file-scope buffers
 * below, so each decoded bitmap is put into the cache before the next call reuses them.
 */
#include "tg_gui_picture.h"

#include "tg_avatar.h"
#include "tg_file.h"
#include "tg_jpeg.h"
#include "tg_picture_cache.h"
#include "tg_platform.h"

#include <cstdio>
#include <cstring>

namespace {

// A stripped thumbnail is decoded into at most the avatar decoder's staging
// square (it is blurred anyway); a fetched size into at most the bubble's.
constexpr uint32_t kDecodeSide = TG_JPEG_STAGING_SIDE;

// RGB staging square for stripped thumbnails, 3 bytes per pixel, kDecodeSide on each side.
uint8_t g_rgb[kDecodeSide * kDecodeSide * 3];
// Output for full-size decodes, sized for the largest bubble picture; g_photo_work is the
// decoder's working state, reused by every decode.
uint8_t g_photo_rgb[TG_GUI_PICTURE_MAX_SIDE * TG_GUI_PICTURE_MAX_SIDE * 3];
tg_jpeg_photo_work g_photo_work;

struct remembered_photo {
    tg_mtproto_message_photo photo;
    // Set when a photo is first attempted and never cleared, so each remembered photo gets a
    // single read or fetch per run, even if it fails.
    uint32_t tried; // a fetch or file read was tried this run
};
remembered_photo g_known[TG_GUI_PHOTO_REMEMBERED];
// g_known_count fills the table up to TG_GUI_PHOTO_REMEMBERED; after that g_known_next overwrites
// the oldest slot first, so the 65th photo lands in slot 0 and the 66th in slot 1.
uint32_t g_known_count = 0;
uint32_t g_known_next = 0;
// Holds one photo file at a time, filled by read_file or fetch_file and decoded right after by
// tg_gui_photo_fetch.
uint8_t g_file[TG_GUI_PHOTO_FILE_MAX];
uint8_t g_query[512];

// The photo's file into g_file: its length, 0 when there is none.
uint32_t read_file(const char *path)
{
    size_t length = 0;
    // A file that fills the whole buffer is rejected, because it may be larger than what was read.
    if (tg_file_read_text(path, reinterpret_cast<char *>(g_file), sizeof g_file, &length) !=
            TG_FILE_OK ||
        length == 0 || length >= sizeof g_file)
        return 0;
    return static_cast<uint32_t>(length);
}

// The photo's size from the server into g_file, chunk by chunk: its length,
// 0 on any failure (nothing is written then).
uint32_t fetch_file(const tg_gui_photo_link *link, const tg_mtproto_message_photo &p)
{
    uint32_t have = 0;
    // At most 512 KiB / 8192 = 64 requests, each asking for the next chunk at offset `have`.
    for (uint32_t chunk = 0; chunk < TG_GUI_PHOTO_FILE_MAX / TG_GUI_PHOTO_CHUNK; ++chunk) {
        tg_mtproto_tl_writer w;
        tg_mtproto_tl_writer_init(&w, g_query, sizeof g_query);
        if (tg_mtproto_build_upload_get_photo(&w, &p, 0, have, TG_GUI_PHOTO_CHUNK) !=
            TG_MTPROTO_TL_OK)
            return 0;
        tg_mtproto_rpc_result result{};
        if (link->send(link->context, g_query, w.position, &result) != 0)
            return 0;
        const uint8_t *bytes = nullptr;
        uint32_t length = 0, redirected = 0;
        // A redirected answer, a chunk longer than asked for, or one that would overrun g_file
        // ends the fetch with 0.
        if (tg_mtproto_parse_upload_file(result.constructor, result.body, result.body_length,
                                         &bytes, &length, &redirected) != TG_MTPROTO_TL_OK ||
            redirected || length > TG_GUI_PHOTO_CHUNK || length > sizeof g_file - have)
            return 0;
        std::memcpy(g_file + have, bytes, length);
        have += length;
        // A short chunk marks the end. A 20000-byte file arrives as 8192 + 8192 + 3616. A file of
        // exactly 16384 bytes needs a third request, whose 0-byte answer ends it.
        if (length < TG_GUI_PHOTO_CHUNK) // the last part
            return have;
    }
    // Sixty-four full chunks without a short one means the file reached 512 KiB.
    return 0; // larger than we keep
}

} // namespace

const char *tg_gui_picture_status_name(unsigned status)
{
    switch (status) {
    case TG_GUI_PICTURE_OK:
        return "ok";
    case TG_GUI_PICTURE_INVALID_ARGUMENT:
        return "invalid-argument";
    case TG_GUI_PICTURE_UNDECODABLE:
        return "undecodable";
    default:
        return "unknown";
    }
}

// 64-bit math keeps fh * max_side from overflowing. With max_side 320, 1280x960 becomes 320x240,
// and 1280x2560 becomes 320x640 and then 160x320. 1000x1 at max 10 gives a height of 0, which is
// raised to 1.
void tg_gui_picture_fit(uint32_t w, uint32_t h, uint32_t max_side, uint32_t *out_w,
                        uint32_t *out_h)
{
    // A zero side falls back to 4:3, so 0x0 at 320 gives 320x240.
    if (w == 0 || h == 0) {
        w = 4;
        h = 3;
    }
    if (max_side == 0)
        max_side = 1;
    uint64_t fw = w, fh = h;
    if (fw > max_side) {
        fh = fh * max_side / fw;
        fw = max_side;
    }
    if (fh > max_side) {
        fw = fw * max_side / fh;
        fh = max_side;
    }
    if (out_w != nullptr)
        *out_w = fw < 1 ? 1 : static_cast<uint32_t>(fw);
    if (out_h != nullptr)
        *out_h = fh < 1 ? 1 : static_cast<uint32_t>(fh);
}

tg_gui_picture_status tg_gui_picture_decode(const uint8_t *jpeg, size_t length, uint32_t shape_w,
                                            uint32_t shape_h, uint32_t max_side, uint8_t *rgb,
                                            size_t capacity, uint32_t *width, uint32_t *height)
{
    if (jpeg == nullptr || length == 0 || length > 0xFFFFFFFFu || rgb == nullptr ||
        width == nullptr || height == nullptr)
        return TG_GUI_PICTURE_INVALID_ARGUMENT;
    (void)shape_w; // the decoder reads the picture's own size from its headers
    (void)shape_h;
    if (max_side == 0 || max_side > TG_GUI_PICTURE_MAX_SIDE)
        max_side = TG_GUI_PICTURE_MAX_SIDE;
    // The decoder takes a 32-bit capacity, so larger buffers are clamped to it.
    const uint32_t out_capacity = capacity > 0xFFFFFFFFu ? 0xFFFFFFFFu
                                                         : static_cast<uint32_t>(capacity);
    uint32_t w = 0, h = 0;
    const tg_jpeg_status st = tg_jpeg_decode_fit(jpeg, length, &g_photo_work, rgb, out_capacity,
                                                 max_side, max_side, &w, &h);
    if (st == TG_JPEG_INVALID_ARGUMENT)
        return TG_GUI_PICTURE_INVALID_ARGUMENT;
    if (st != TG_JPEG_OK)
        return TG_GUI_PICTURE_UNDECODABLE;
    *width = w;
    *height = h;
    return TG_GUI_PICTURE_OK;
}

int tg_gui_picture_cache_stripped(const tg_mtproto_message_photo *photo)
{
    if (photo == nullptr)
        return 0;
    tg_picture_cache *cache = tg_picture_cache_window();
    uint32_t quality = 0;
    // Any cached entry counts, whatever its quality, so a fetched picture is never replaced by the
    // blurred one.
    if (tg_picture_cache_find(cache, photo->id_high, photo->id_low, nullptr, nullptr, &quality) !=
        nullptr)
        return 1;
    // Bytes 1 and 2 hold the thumbnail's size, so fewer than 3 bytes cannot be decoded.
    if (photo->stripped_length < 3)
        return 0;
    // The thumbnail's own size (bytes 1 and 2: height, width), within the decoder's.
    uint32_t w = 0, h = 0;
    tg_gui_picture_fit(photo->stripped[2], photo->stripped[1], kDecodeSide, &w, &h);
    if (tg_avatar_decode_stripped(photo->stripped, photo->stripped_length, g_rgb, w, h) !=
        TG_AVATAR_OK)
        return 0;
    // Stored at quality 0, which tg_gui_photo_fetch treats as still worth upgrading.
    return tg_picture_cache_put(cache, photo->id_high, photo->id_low, g_rgb, w, h, 0) ==
                   TG_PICTURE_CACHE_OK
               ? 1
               : 0;
}

void tg_gui_photo_remember(const tg_mtproto_message_photo *photo)
{
    // A zero id is ignored. A photo already remembered keeps its first copy and its tried flag.
    if (photo == nullptr || (photo->id_high == 0 && photo->id_low == 0))
        return;
    for (uint32_t i = 0; i < g_known_count; ++i)
        if (g_known[i].photo.id_high == photo->id_high && g_known[i].photo.id_low == photo->id_low)
            return;
    remembered_photo &slot = g_known_count < TG_GUI_PHOTO_REMEMBERED
                                 ? g_known[g_known_count++]
                                 : g_known[g_known_next++ % TG_GUI_PHOTO_REMEMBERED];
    slot.photo = *photo;
    slot.tried = 0;
}

void tg_gui_photo_path(uint32_t id_high, uint32_t id_low, char *out, size_t capacity)
{
    if (out == nullptr || capacity == 0)
        return;
    // Two 8-digit hex halves, e.g. id_high 1 and id_low 0xff give
    // "avatars/tgph00000001000000ff.jpg".
    std::snprintf(out, capacity, "avatars/tgph%08lx%08lx.jpg", static_cast<unsigned long>(id_high),
                  static_cast<unsigned long>(id_low));
}

int tg_gui_photo_fetch(const tg_gui_photo_link *link, uint32_t max)
{
    int improved = 0;
    uint32_t tried = 0;
    tg_picture_cache *cache = tg_picture_cache_window();
    // `max` limits attempts, not successes; photos already tried or already sharp are skipped
    // without counting.
    for (uint32_t i = 0; i < g_known_count && tried < max; ++i) {
        remembered_photo &k = g_known[i];
        if (k.tried)
            continue;
        uint32_t quality = 0;
        if (tg_picture_cache_find(cache, k.photo.id_high, k.photo.id_low, nullptr, nullptr,
                                  &quality) != nullptr &&
            quality >= 1)
            continue;
        k.tried = 1;
        ++tried;
        char path[64];
        tg_gui_photo_path(k.photo.id_high, k.photo.id_low, path, sizeof path);
        uint32_t length = read_file(path);
        // The network is used only when no file was read, the link can send, a size is named, and
        // the photo's DC is unset or equal to the session's.
        if (length == 0 && link != nullptr && link->send != nullptr && k.photo.size_type != 0 &&
            (k.photo.dc_id == 0 || k.photo.dc_id == link->session_dc)) {
            length = fetch_file(link, k.photo);
            if (length > 0) {
                (void)tg_platform_make_dir("avatars");
                // A failed write removes the path so a later read_file does not find a partial
                // file; the fetched bytes are still decoded this run.
                if (tg_file_write_text(path, g_file, length) != TG_FILE_OK)
                    (void)tg_file_remove(path);
            }
        }
        if (length == 0)
            continue;
        uint32_t w = 0, h = 0;
        const tg_gui_picture_status st =
            tg_gui_picture_decode(g_file, length, k.photo.width, k.photo.height,
                                  TG_GUI_PICTURE_MAX_SIDE, g_photo_rgb, sizeof g_photo_rgb, &w,
                                  &h);
        // A failed decode is only logged; the quality 0 thumbnail stays in the cache.
        if (st != TG_GUI_PICTURE_OK) {
            char line[128];
            std::snprintf(line, sizeof line, "picture %s: %s, the thumbnail stays", path,
                          tg_gui_picture_status_name(st));
            tg_platform_debug(line);
            continue;
        }
        // Stored at quality 1, which replaces the thumbnail and keeps this photo out of later
        // fetches.
        if (tg_picture_cache_put(cache, k.photo.id_high, k.photo.id_low, g_photo_rgb, w, h, 1) ==
            TG_PICTURE_CACHE_OK)
            ++improved;
    }
    return improved;
}
