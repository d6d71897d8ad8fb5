// The avatar thumbnail store: one record per peer holding the tiny
// "stripped" thumbnail of its profile photo (as user and chat objects carry
// it), kept in memory and in the file "data/telegram-thumbs.bin", so that the
// window can show a picture before, or instead of, fetching the photo. A
// generation counter tells the window when any record changed.
//
// File layout, every word big-endian: version 1, record size 152, then the
// 256 records in order, each peer id high, peer id low, photo id high, photo
// id low, DC id, thumbnail length (0 = free, else 1 to 128), 128 thumbnail
// bytes. Exactly 38920 bytes.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t TG_AVATAR_STORE_RECORDS = 256;
constexpr uint32_t TG_AVATAR_THUMB_MAX = 128;
constexpr uint32_t TG_AVATAR_STORE_VERSION = 1;
constexpr uint32_t TG_AVATAR_RECORD_SIZE = 152;
constexpr uint32_t TG_AVATAR_STORE_FILE_SIZE = 8 + TG_AVATAR_STORE_RECORDS * TG_AVATAR_RECORD_SIZE;
constexpr const char *TG_AVATAR_STORE_PATH = "data/telegram-thumbs.bin";

struct tg_avatar_record {
    uint32_t peer_id_high;
    uint32_t peer_id_low;
    uint32_t photo_id_high;
    uint32_t photo_id_low;
    uint32_t dc_id;
    uint32_t thumb_length; // 0: the record is free; 1 to 128 otherwise
    uint8_t thumb[TG_AVATAR_THUMB_MAX];
};
static_assert(sizeof(tg_avatar_record) == TG_AVATAR_RECORD_SIZE);
static_assert(TG_AVATAR_STORE_FILE_SIZE == 38920);

// The store itself (process-wide). Free records are all zero.
extern tg_avatar_record tg_avatar_store[TG_AVATAR_STORE_RECORDS];
// The record to replace next when none is free (taken modulo 256).
extern uint32_t tg_avatar_store_next;
// Raised by every change of the store; starts at 1.
extern uint32_t tg_avatar_store_gen;

enum tg_mtproto_avatar_store_status : unsigned {
    TG_AVATAR_STORE_OK = 0,
    TG_AVATAR_STORE_INVALID_ARGUMENT = 1, // null path, buffer or output; too small a buffer
    TG_AVATAR_STORE_FILE_FAILED = 2,      // missing, unreadable or unwritable file
    TG_AVATAR_STORE_BAD_HEADER = 3,       // not version 1 with record size 152
    TG_AVATAR_STORE_BAD_SIZE = 4,         // shorter or longer than header and 256 records
    TG_AVATAR_STORE_BAD_RECORD = 5,       // a thumbnail length above 128, a peer twice
};

// Stores a thumbnail for a peer: ignored (0) unless thumb is not null and
// 1 <= length <= 128. Takes the peer's own record, else the first free one,
// else the record tg_avatar_store_next modulo 256 (and advances it); the
// thumbnail bytes beyond `length` are zeroed. Raises the generation. 1 when
// stored.
int tg_avatar_store_put(uint32_t peer_id_high, uint32_t peer_id_low, const uint8_t *thumb,
                        uint32_t length, uint32_t photo_id_high, uint32_t photo_id_low,
                        uint32_t dc_id);

// 1 when the peer has a record, with its photo id and DC id (outputs may be
// null); 0 and the outputs untouched otherwise.
[[nodiscard]] int tg_mtproto_avatar_meta_lookup(uint32_t peer_id_high, uint32_t peer_id_low,
                                                uint32_t *photo_id_high, uint32_t *photo_id_low,
                                                uint32_t *dc_id);
// 1 when the peer has a record; *thumb points into the store (valid until the
// next change) and *length is 1 to 128. 0 and the outputs untouched otherwise.
[[nodiscard]] int tg_mtproto_avatar_thumb_lookup(uint32_t peer_id_high, uint32_t peer_id_low,
                                                 const uint8_t **thumb, uint32_t *length);

uint32_t tg_mtproto_avatar_store_generation();

// Frees every record, resets the replacement position and raises the
// generation.
void tg_mtproto_avatar_store_clear();

// The file image of the store into `out` (at least 38920 bytes).
// invalid-argument for a null or too small buffer or a null length output.
[[nodiscard]] tg_mtproto_avatar_store_status
tg_mtproto_avatar_store_encode(uint8_t *out, size_t capacity, size_t *length);
// Replaces the store by a file image. The image is checked whole before the
// store is touched: on any failure the store is left empty, never partly
// loaded. Either way the replacement position restarts at 0 and the
// generation is raised. bad-header, bad-size or bad-record for an image that
// is not exactly a version-1 store; invalid-argument for a null image.
[[nodiscard]] tg_mtproto_avatar_store_status
tg_mtproto_avatar_store_decode(const uint8_t *data, size_t length);

// Writes the store to `path`, replacing the file atomically (a failed write
// leaves the old file). ok, invalid-argument or file-failed.
[[nodiscard]] tg_mtproto_avatar_store_status tg_mtproto_avatar_store_save_file(const char *path);
// Loads the store from `path` as tg_mtproto_avatar_store_decode; a missing or
// unreadable file (file-failed) also leaves the store empty.
[[nodiscard]] tg_mtproto_avatar_store_status tg_mtproto_avatar_store_load_file(const char *path);

// The two above on "data/telegram-thumbs.bin"; failures are silent.
void tg_mtproto_avatar_store_save();
void tg_mtproto_avatar_store_load();

// "ok", "invalid-argument", "file-failed", "bad-header", "bad-size",
// "bad-record"; "unknown" for anything else.
const char *tg_mtproto_avatar_store_status_name(unsigned status);
