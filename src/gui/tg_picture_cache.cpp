/*
 * Keeps decoded RGB pictures in one caller-given pool, packed back to back from offset 0 in the
 * order of the entry table, so each entry's offset is the sum of the sizes before it. Put first
 * drops any entry of the same id, then evicts the entry with the oldest clock stamp until the new
 * bitmap fits at the end of the pool. Drop closes the gap by moving the tail down and shifting the
 * later entries. Put and find both advance one shared clock and stamp the entry, and eviction
 * ranks by those stamps.
 */
#include "tg_picture_cache.h"

#include <cstring>

namespace {

constexpr uint32_t kMaxSide = 4096;

// Linear search over the live entries; an id is stored at most once because put drops the old
// entry before adding the new one.
int index_of(const tg_picture_cache *c, uint32_t high, uint32_t low)
{
    for (uint32_t i = 0; i < c->count; ++i)
        if (c->entries[i].id_high == high && c->entries[i].id_low == low)
            return static_cast<int>(i);
    return -1;
}

uint32_t bytes_of(const tg_picture_entry &e) { return e.width * e.height * 3; }

// Removes entry i and closes its gap in the pool.
void drop(tg_picture_cache *c, uint32_t i)
{
    const uint32_t start = c->entries[i].offset;
    const uint32_t size = bytes_of(c->entries[i]);
    // The bytes after the removed bitmap slide down by its size: with bitmaps of 300, 200 and 100
    // bytes at 0, 300 and 500, dropping the second moves 100 bytes from 500 to 300 and leaves used
    // at 400.
    std::memmove(c->pool + start, c->pool + start + size, c->used - start - size);
    c->used -= size;
    // Later entries move down one slot and their offsets down by the same size, so the table stays
    // in pool order.
    for (uint32_t k = i + 1; k < c->count; ++k) {
        c->entries[k].offset -= size;
        c->entries[k - 1] = c->entries[k];
    }
    --c->count;
}

uint32_t least_recent(const tg_picture_cache *c)
{
    uint32_t best = 0;
    // The difference is read as signed so the order survives the clock wrapping: a stamp of 2 just
    // after the wrap still counts as newer than 0xFFFFFFFF. Ties keep the lower index.
    for (uint32_t i = 1; i < c->count; ++i)
        if (static_cast<int32_t>(c->entries[i].last_use - c->entries[best].last_use) < 0)
            best = i;
    return best;
}

} // namespace

const char *tg_picture_cache_status_name(unsigned status)
{
    switch (status) {
    case TG_PICTURE_CACHE_OK:
        return "ok";
    case TG_PICTURE_CACHE_INVALID_ARGUMENT:
        return "invalid-argument";
    case TG_PICTURE_CACHE_TOO_LARGE:
        return "too-large";
    case TG_PICTURE_CACHE_KEPT_BETTER:
        return "kept-better";
    default:
        return "unknown";
    }
}

void tg_picture_cache_init(tg_picture_cache *cache, uint8_t *pool, uint32_t budget)
{
    if (cache == nullptr)
        return;
    std::memset(cache, 0, sizeof *cache);
    cache->pool = pool;
    // A null pool gets budget 0, and put refuses every picture while the pool is null.
    cache->budget = pool != nullptr ? budget : 0;
}

tg_picture_cache_status tg_picture_cache_put(tg_picture_cache *cache, uint32_t id_high,
                                             uint32_t id_low, const uint8_t *rgb, uint32_t width,
                                             uint32_t height, uint32_t quality)
{
    if (cache == nullptr || cache->pool == nullptr || rgb == nullptr || width == 0 ||
        height == 0 || width > kMaxSide || height > kMaxSide)
        return TG_PICTURE_CACHE_INVALID_ARGUMENT;
    // At most 4096 x 4096 x 3 = 50331648 bytes, which fits in 32 bits.
    const uint32_t size = width * height * 3;
    if (size > cache->budget)
        return TG_PICTURE_CACHE_TOO_LARGE;
    const int existing = index_of(cache, id_high, id_low);
    if (existing >= 0) {
        // An equal quality replaces the stored picture; only a strictly higher stored quality is
        // kept.
        if (cache->entries[existing].quality > quality)
            return TG_PICTURE_CACHE_KEPT_BETTER;
        drop(cache, static_cast<uint32_t>(existing));
    }
    // Evicts until the bytes fit and a slot is free; once the table is empty the loop stops, and
    // the budget check above guarantees the bitmap then fits.
    while (cache->count > 0 &&
           (cache->used + size > cache->budget || cache->count == TG_PICTURE_CACHE_ENTRIES))
        drop(cache, least_recent(cache));
    tg_picture_entry &e = cache->entries[cache->count++];
    e = tg_picture_entry{id_high, id_low, width, height, quality, cache->used, ++cache->clock};
    std::memcpy(cache->pool + e.offset, rgb, size);
    cache->used += size;
    return TG_PICTURE_CACHE_OK;
}

const uint8_t *tg_picture_cache_find(tg_picture_cache *cache, uint32_t id_high, uint32_t id_low,
                                     uint32_t *width, uint32_t *height, uint32_t *quality)
{
    if (cache == nullptr)
        return nullptr;
    const int i = index_of(cache, id_high, id_low);
    if (i < 0)
        return nullptr;
    tg_picture_entry &e = cache->entries[i];
    // A find counts as a use, so the picture moves to the back of the eviction order.
    e.last_use = ++cache->clock;
    if (width != nullptr)
        *width = e.width;
    if (height != nullptr)
        *height = e.height;
    if (quality != nullptr)
        *quality = e.quality;
    // The pointer holds only until the next put or remove, since both can move bitmaps within the
    // pool.
    return cache->pool + e.offset;
}

int tg_picture_cache_remove(tg_picture_cache *cache, uint32_t id_high, uint32_t id_low)
{
    if (cache == nullptr)
        return 0;
    const int i = index_of(cache, id_high, id_low);
    if (i < 0)
        return 0;
    drop(cache, static_cast<uint32_t>(i));
    return 1;
}

tg_picture_cache *tg_picture_cache_window()
{
    // The pool and cache are function-local statics, set up on the first call.
    static uint8_t pool[TG_PICTURE_CACHE_BUDGET];
    static tg_picture_cache cache;
    static bool ready = false;
    if (!ready) {
        tg_picture_cache_init(&cache, pool, sizeof pool);
        ready = true;
    }
    return &cache;
}
