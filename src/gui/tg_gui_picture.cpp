#include "tg_gui_picture.h"

#include "tg_avatar.h"
#include "tg_jpeg.h"
#include "tg_picture_cache.h"

namespace {

// The decoder's scaled output is at most its staging square for now; the
// larger scaled decode replaces this one step.
constexpr uint32_t kDecodeSide = TG_JPEG_STAGING_SIDE;

uint8_t g_rgb[kDecodeSide * kDecodeSide * 3];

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

void tg_gui_picture_fit(uint32_t w, uint32_t h, uint32_t max_side, uint32_t *out_w,
                        uint32_t *out_h)
{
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
    uint32_t w = 0, h = 0;
    tg_gui_picture_fit(shape_w, shape_h, max_side < kDecodeSide ? max_side : kDecodeSide, &w,
                       &h);
    if (static_cast<size_t>(w) * h * 3 > capacity)
        return TG_GUI_PICTURE_INVALID_ARGUMENT;
    if (tg_avatar_decode_jpeg(jpeg, static_cast<uint32_t>(length), rgb, w, h) != TG_AVATAR_OK)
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
    if (tg_picture_cache_find(cache, photo->id_high, photo->id_low, nullptr, nullptr, &quality) !=
        nullptr)
        return 1;
    if (photo->stripped_length < 3)
        return 0;
    // The thumbnail's own size (bytes 1 and 2: height, width), within the decoder's.
    uint32_t w = 0, h = 0;
    tg_gui_picture_fit(photo->stripped[2], photo->stripped[1], kDecodeSide, &w, &h);
    if (tg_avatar_decode_stripped(photo->stripped, photo->stripped_length, g_rgb, w, h) !=
        TG_AVATAR_OK)
        return 0;
    return tg_picture_cache_put(cache, photo->id_high, photo->id_low, g_rgb, w, h, 0) ==
                   TG_PICTURE_CACHE_OK
               ? 1
               : 0;
}
