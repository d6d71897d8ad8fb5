// The pictures shown in the chat, decoded, in memory within a fixed budget:
// RGB bitmaps (3 bytes a pixel, rows packed) keyed by the photo's 64-bit id,
// each with its quality (0 the blurred stripped thumbnail, 1 a fetched
// size). Bitmaps lie packed in one caller-owned pool; when a new one does not
// fit, the least recently used go first (the pool is compacted), and a
// bitmap larger than the whole budget is refused. Finding a picture counts as
// a use. No heap; single-threaded.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t TG_PICTURE_CACHE_ENTRIES = 64;
// The window's pool: 4 MiB, room for about 18 pictures of 320 x 240.
constexpr uint32_t TG_PICTURE_CACHE_BUDGET = 4u << 20;

struct tg_picture_entry {
    uint32_t id_high, id_low;
    uint32_t width, height;
    uint32_t quality;
    uint32_t offset;   // into the pool
    uint32_t last_use; // the cache's clock at the last put or find
};

struct tg_picture_cache {
    uint8_t *pool;
    uint32_t budget;
    uint32_t used;     // bytes of the pool in use (packed from 0)
    uint32_t count;
    uint32_t clock;
    tg_picture_entry entries[TG_PICTURE_CACHE_ENTRIES]; // in pool order
};

enum tg_picture_cache_status : unsigned {
    TG_PICTURE_CACHE_OK = 0,
    TG_PICTURE_CACHE_INVALID_ARGUMENT = 1, // null pointers, an empty or oversized picture
    TG_PICTURE_CACHE_TOO_LARGE = 2,        // larger than the whole budget
    TG_PICTURE_CACHE_KEPT_BETTER = 3,      // a picture of higher quality is kept already
};

// "ok", "invalid-argument", "too-large", "kept-better"; "unknown" otherwise.
const char *tg_picture_cache_status_name(unsigned status);

// Empties the cache over `pool` of `budget` bytes.
void tg_picture_cache_init(tg_picture_cache *cache, uint8_t *pool, uint32_t budget);

// Stores a width x height picture (each side 1..4096) under the id, in place
// of the id's picture of the same or lower quality; evicts the least
// recently used until it fits.
[[nodiscard]] tg_picture_cache_status tg_picture_cache_put(tg_picture_cache *cache,
                                                           uint32_t id_high, uint32_t id_low,
                                                           const uint8_t *rgb, uint32_t width,
                                                           uint32_t height, uint32_t quality);

// The id's picture (a use), or null; its size and quality when found.
const uint8_t *tg_picture_cache_find(tg_picture_cache *cache, uint32_t id_high, uint32_t id_low,
                                     uint32_t *width, uint32_t *height, uint32_t *quality);

// Removes the id's picture: 1 when there was one.
int tg_picture_cache_remove(tg_picture_cache *cache, uint32_t id_high, uint32_t id_low);

// The window's cache (its pool of TG_PICTURE_CACHE_BUDGET bytes), ready on
// first use.
tg_picture_cache *tg_picture_cache_window();
