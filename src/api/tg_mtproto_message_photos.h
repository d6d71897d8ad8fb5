// The photos of a history reply (messages.messages and its slices), read
// beside the message text parser: for each message whose own media is a
// messageMediaPhoto, the photo's id, access hash, file reference and DC, its
// stripped thumbnail and the size to fetch ("m", else "x"). The reply is read
// object by object with the schema walker (never scanned), so bytes inside a
// text, a caption or any other field never become a photo. Everything in the
// reply is hostile: every length is checked against the reply, counts bound
// every loop.
#pragma once

#include "tg_mtproto_tl.h"

#include <cstddef>
#include <cstdint>

constexpr uint32_t TG_MTPROTO_MESSAGE_PHOTO_MAX = 32;    // photos kept per reply
constexpr uint32_t TG_MTPROTO_PHOTO_REFERENCE_SIZE = 64; // file reference bytes kept
constexpr uint32_t TG_MTPROTO_PHOTO_STRIPPED_SIZE = 256; // stripped thumbnail bytes kept
constexpr uint32_t TG_MTPROTO_PHOTO_SIZES_MAX = 16;      // PhotoSize entries read per photo

struct tg_mtproto_message_photo {
    uint32_t message_id;
    uint32_t id_high, id_low;
    uint32_t access_hash_high, access_hash_low;
    uint32_t dc_id;
    uint32_t reference_length; // 0..64 (a longer reference is not kept: no fetch)
    uint8_t reference[TG_MTPROTO_PHOTO_REFERENCE_SIZE];
    uint32_t stripped_length;  // 0 when none (or longer than 256 bytes)
    uint8_t stripped[TG_MTPROTO_PHOTO_STRIPPED_SIZE];
    char size_type;            // 'm' or 'x' (the one to fetch), 0 when neither
    uint32_t width, height;    // of that size, else of the largest size that names one
    uint32_t size_bytes;       // of that size (0 when not known)
};

struct tg_mtproto_message_photo_list {
    uint32_t count;
    tg_mtproto_message_photo entries[TG_MTPROTO_MESSAGE_PHOTO_MAX];
};

// Reads one Photo (photo or photoEmpty, constructor included) at the
// reader's position into *out (message_id left as it was). ok only for a
// photo read whole inside the data (sizes of kinds it does not use and video
// sizes are stepped over); invalid-data for photoEmpty or anything else;
// truncated when the data ends early. *out is written only on success.
[[nodiscard]] tg_mtproto_tl_status tg_mtproto_read_photo(tg_mtproto_tl_reader *r,
                                                         tg_mtproto_message_photo *out);

// Fills `out` (cleared first) with the photos of the messages.Messages reply
// whose constructor is `constructor` and whose body (what follows the
// constructor word) is `body`. A message that cannot be read ends the list:
// the photos before it are kept. Returns how many; at most 32, the first ones.
uint32_t tg_mtproto_read_message_photos(uint32_t constructor, const uint8_t *body,
                                        uint32_t length, tg_mtproto_message_photo_list *out);

// The photo of message `message_id` in the list, or null.
const tg_mtproto_message_photo *tg_mtproto_find_message_photo(
    const tg_mtproto_message_photo_list *list, uint32_t message_id);

// upload.getFile (flags 0) of one size of the photo: inputPhotoFileLocation
// with its id, access hash, file reference and the size's type letter, the
// offset (64 bits) and the limit. invalid-argument, before anything is
// written, for a missing writer or photo, a photo without a size type or
// with an empty reference, a limit of 0, not a multiple of 4096 or not
// dividing 1048576, or an offset that is not a multiple of 4096;
// buffer-too-small from the writer.
[[nodiscard]] tg_mtproto_tl_status tg_mtproto_build_upload_get_photo(
    tg_mtproto_tl_writer *w, const tg_mtproto_message_photo *photo, uint32_t offset_high,
    uint32_t offset_low, uint32_t limit);
