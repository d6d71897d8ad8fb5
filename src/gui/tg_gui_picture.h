// Pictures of photo messages: decoding a photo's JPEG (a fetched size, or
// the stripped thumbnail expanded with the published header) into an RGB
// bitmap for the picture cache (tg_picture_cache.h), and the shape a picture
// takes in its bubble.
#pragma once

#include "tg_mtproto_engine.h"
#include "tg_mtproto_message_photos.h"

#include <cstddef>
#include <cstdint>

// Largest picture drawn in a bubble.
constexpr uint32_t TG_GUI_PICTURE_MAX_SIDE = 320;

enum tg_gui_picture_status : unsigned {
    TG_GUI_PICTURE_OK = 0,
    TG_GUI_PICTURE_INVALID_ARGUMENT = 1, // missing input or output, too small an output
    TG_GUI_PICTURE_UNDECODABLE = 2,      // not a picture the decoder reads
};

// "ok", "invalid-argument", "undecodable"; "unknown" otherwise.
const char *tg_gui_picture_status_name(unsigned status);

// Width and height within max_side x max_side with the aspect of w x h kept
// (each at least 1); a missing shape counts as 4:3.
void tg_gui_picture_fit(uint32_t w, uint32_t h, uint32_t max_side, uint32_t *out_w,
                        uint32_t *out_h);

// Decodes a JPEG photo (baseline, up to 1280 x 2560, scaled while decoding)
// into `rgb` (capacity bytes), at most max_side (1 to TG_GUI_PICTURE_MAX_SIDE;
// anything else means that) on each side, the aspect kept, never enlarged:
// *width and *height get the bitmap's size. shape_w x shape_h, the size the
// message names, is not needed (the picture's headers tell). Undecodable:
// progressive, too large, damaged or not a JPEG; the thumbnail stays.
[[nodiscard]] tg_gui_picture_status tg_gui_picture_decode(const uint8_t *jpeg, size_t length,
                                                          uint32_t shape_w, uint32_t shape_h,
                                                          uint32_t max_side, uint8_t *rgb,
                                                          size_t capacity, uint32_t *width,
                                                          uint32_t *height);

// Decodes the photo's stripped thumbnail into the window's picture cache
// (quality 0) unless a better picture is kept: 1 when the cache holds a
// picture of the photo afterwards.
int tg_gui_picture_cache_stripped(const tg_mtproto_message_photo *photo);

// ---- the real size ---------------------------------------------------------------------
//
// A photo's 'm' (else 'x') size is fetched with upload.getFile in chunks of
// TG_GUI_PHOTO_CHUNK bytes (a multiple of 4096 that divides 1 MiB, and an
// answer small enough for the query engine's buffers), kept on disk as
// "avatars/tgph%08lx%08lx.jpg" beside the avatars (read from there next
// time) and decoded into the picture cache at quality 1.

constexpr uint32_t TG_GUI_PHOTO_CHUNK = 8192;
constexpr uint32_t TG_GUI_PHOTO_FILE_MAX = 512u * 1024u; // larger sizes are not fetched
constexpr uint32_t TG_GUI_PHOTO_REMEMBERED = 64;        // photos known for a fetch
constexpr const char *TG_GUI_PHOTO_FETCH_LABEL = "mtproto upload.getFile(photo)";

// How a fetch reaches the server: `send` sends one built query and gives back
// the result (unpacked), nonzero on any failure or an rpc_error.
struct tg_gui_photo_link {
    void *context;
    int (*send)(void *context, const uint8_t *query, uint32_t length,
                tg_mtproto_rpc_result *result);
    uint32_t session_dc; // photos kept on another DC are not fetched
};

// Remembers a photo of a history reply for a later fetch (the newest 64).
void tg_gui_photo_remember(const tg_mtproto_message_photo *photo);

// The relative path of a photo's file; cut to capacity and terminated.
void tg_gui_photo_path(uint32_t id_high, uint32_t id_low, char *out, size_t capacity);

// Brings up to `max` remembered photos that the cache holds only blurred (or
// not at all) to their real size: from their file, else fetched (each photo
// tried once a run). Returns how many pictures were improved.
int tg_gui_photo_fetch(const tg_gui_photo_link *link, uint32_t max);
