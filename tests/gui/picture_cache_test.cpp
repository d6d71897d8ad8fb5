// The picture cache's budget and eviction order, and the fitting of a
// picture's shape, as tables (no X server; also big-endian).
#include "tg_gui_picture.h"
#include "tg_picture_cache.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Every byte is set to value, so a picture's first and last bytes later tell which picture sits at
// that span of the pool.
std::vector<uint8_t> bitmap(uint32_t w, uint32_t h, uint8_t value)
{
    return std::vector<uint8_t>(static_cast<size_t>(w) * h * 3, value);
}

// The ids the cache holds, in its pool order, as "id:width".
std::string held(const tg_picture_cache &c)
{
    // Lists entries in pool order, which find does not change: after finding 1 the string stays
    // "1:20 2:10 3:20 ".
    std::string s;
    for (uint32_t i = 0; i < c.count; ++i)
        s += std::to_string(c.entries[i].id_low) + ":" + std::to_string(c.entries[i].width) + " ";
    return s;
}

TEST(PictureCache, BudgetAndLeastRecentlyUsedFirst)
{
    static uint8_t pool[3000];
    // One byte under the 3000-byte pool.
    constexpr uint32_t kBudget = 2999;
    tg_picture_cache c;
    tg_picture_cache_init(&c, pool, kBudget);
    struct step {
        char op;          // 'p' put, 'f' find, 'r' remove
        uint32_t id;
        uint32_t side;    // put: a side x side picture of 3 * side^2 bytes
        uint32_t quality;
        unsigned status;  // put: the status; find/remove: 1 found, 0 not
        const char *after;
    };
    // Trace: puts 1, 2, 3 use 1200 + 300 + 1200 = 2700; finding 1 leaves 2 the least recent, so
    // put 4 (300) evicts only 2; put 5 (1200) would reach 3900 and evicts 3, not the recently
    // found 1. Put 8 at 2883 plus 1 and 5 (1500) would pass 2999, so both go.
    const step steps[] = {
        {'p', 1, 20, 0, TG_PICTURE_CACHE_OK, "1:20 "},           // 1200 bytes
        {'p', 2, 10, 0, TG_PICTURE_CACHE_OK, "1:20 2:10 "},      // 300
        {'p', 3, 20, 0, TG_PICTURE_CACHE_OK, "1:20 2:10 3:20 "}, // 1200: 2700 of 2999
        {'f', 1, 0, 0, 1, "1:20 2:10 3:20 "},                    // 1 is used again
        {'p', 4, 10, 0, TG_PICTURE_CACHE_OK, "1:20 3:20 4:10 "}, // 2 (least recent) goes
        {'p', 5, 20, 0, TG_PICTURE_CACHE_OK, "1:20 4:10 5:20 "}, // then 3
        {'p', 6, 32, 0, TG_PICTURE_CACHE_TOO_LARGE, "1:20 4:10 5:20 "}, // 3072 > 3000
        {'p', 7, 0, 0, TG_PICTURE_CACHE_INVALID_ARGUMENT, "1:20 4:10 5:20 "},
        {'p', 5, 10, 1, TG_PICTURE_CACHE_OK, "1:20 4:10 5:10 "}, // a better one replaces it
        {'p', 5, 20, 0, TG_PICTURE_CACHE_KEPT_BETTER, "1:20 4:10 5:10 "},
        {'r', 4, 0, 0, 1, "1:20 5:10 "},
        {'r', 4, 0, 0, 0, "1:20 5:10 "},
        {'f', 9, 0, 0, 0, "1:20 5:10 "},
        {'p', 8, 31, 0, TG_PICTURE_CACHE_OK, "8:31 "},           // 2883: all others go
    };
    for (const step &s : steps) {
        if (s.op == 'p') {
            // A side of 0 still passes a 1 x 1 buffer, so that put is refused for its size alone.
            const auto rgb = bitmap(s.side == 0 ? 1 : s.side, s.side == 0 ? 1 : s.side,
                                    static_cast<uint8_t>(s.id));
            // The first key part is 0 throughout; quality decides between two puts of one id: 1
            // over 0 replaces, and 0 after 1 is turned away with KEPT_BETTER.
            EXPECT_EQ(tg_picture_cache_put(&c, 0, s.id, rgb.data(), s.side, s.side, s.quality),
                      s.status)
                << "put " << s.id;
        } else if (s.op == 'f') {
            uint32_t w = 0, h = 0, q = 9;
            const uint8_t *p = tg_picture_cache_find(&c, 0, s.id, &w, &h, &q);
            EXPECT_EQ(p != nullptr, s.status == 1) << "find " << s.id;
            if (p != nullptr) {
                EXPECT_EQ(p[0], s.id);
            }
        } else {
            EXPECT_EQ(tg_picture_cache_remove(&c, 0, s.id), static_cast<int>(s.status));
        }
        EXPECT_EQ(held(c), s.after) << s.op << " " << s.id;
        EXPECT_LE(c.used, kBudget);
        // every picture keeps its own bytes after the pool was compacted
        for (uint32_t i = 0; i < c.count; ++i) {
            // The first and last bytes of each entry's span must still equal its id, so eviction
            // and compaction moved every picture together with its bytes.
            const tg_picture_entry &e = c.entries[i];
            EXPECT_EQ(pool[e.offset], static_cast<uint8_t>(e.id_low));
            EXPECT_EQ(pool[e.offset + e.width * e.height * 3 - 1], static_cast<uint8_t>(e.id_low));
        }
    }
    EXPECT_EQ(tg_picture_cache_put(nullptr, 0, 1, pool, 1, 1, 0),
              TG_PICTURE_CACHE_INVALID_ARGUMENT);
    EXPECT_STREQ(tg_picture_cache_status_name(TG_PICTURE_CACHE_TOO_LARGE), "too-large");
    EXPECT_STREQ(tg_picture_cache_status_name(99), "unknown");
}

TEST(PictureCache, AtMost64Pictures)
{
    static uint8_t pool[1000];
    tg_picture_cache c;
    tg_picture_cache_init(&c, pool, sizeof pool);
    const uint8_t one[3] = {1, 2, 3};
    // 70 pictures of 3 bytes need only 210 of the 1000 bytes, so evictions here come from the
    // entry count alone.
    for (uint32_t id = 1; id <= 70; ++id)
        ASSERT_EQ(tg_picture_cache_put(&c, id, id, one, 1, 1, 0), TG_PICTURE_CACHE_OK);
    EXPECT_EQ(c.count, TG_PICTURE_CACHE_ENTRIES);
    // 70 - 64 = 6: ids 1 to 6, the oldest, are gone and 7 is the oldest kept; each key is the pair
    // (id, id).
    EXPECT_EQ(tg_picture_cache_find(&c, 6, 6, nullptr, nullptr, nullptr), nullptr);
    EXPECT_NE(tg_picture_cache_find(&c, 7, 7, nullptr, nullptr, nullptr), nullptr);
}

TEST(PictureShape, FitTable)
{
    struct row {
        uint32_t w, h, side, out_w, out_h;
    };
    // Fits into a square of side: 960 x 1280 in 320 gives 240 x 320; a picture already inside, as
    // 100 x 50, is kept; a zero size yields 4 x 3, a zero side 1 x 1, and a side that would round
    // to nothing, as in 10000 x 1, stays 1.
    const row rows[] = {
        {320, 240, 320, 320, 240}, {1280, 960, 320, 320, 240}, {960, 1280, 320, 240, 320},
        {100, 50, 320, 100, 50},   {0, 0, 320, 4, 3},          {10000, 1, 320, 320, 1},
        {1, 10000, 64, 1, 64},     {40, 30, 64, 40, 30},       {5, 5, 0, 1, 1},
    };
    for (const row &r : rows) {
        uint32_t w = 0, h = 0;
        tg_gui_picture_fit(r.w, r.h, r.side, &w, &h);
        EXPECT_EQ(w, r.out_w) << r.w << "x" << r.h;
        EXPECT_EQ(h, r.out_h) << r.w << "x" << r.h;
    }
    uint8_t rgb[16];
    uint32_t w = 0, h = 0;
    const uint8_t junk[4] = {1, 2, 3, 4};
    // Junk bytes with a valid buffer are UNDECODABLE, while a null picture is INVALID_ARGUMENT, so
    // content and arguments fail with different statuses.
    EXPECT_EQ(tg_gui_picture_decode(junk, sizeof junk, 4, 3, 2, rgb, sizeof rgb, &w, &h),
              TG_GUI_PICTURE_UNDECODABLE);
    EXPECT_EQ(tg_gui_picture_decode(nullptr, 4, 4, 3, 2, rgb, sizeof rgb, &w, &h),
              TG_GUI_PICTURE_INVALID_ARGUMENT);

    // A real photo: 1280 x 960 comes out at most 320 wide (aspect kept, the
    // side clamped), 320 x 240 into a buffer of 16 bytes does not fit, and a
    // progressive one is undecodable (its thumbnail stays).
    std::ifstream f(std::string(KW_TEST_DIR) + "/fixtures/photo-yuv420-1280x960.jpg",
                    std::ios::binary);
    const std::vector<uint8_t> photo((std::istreambuf_iterator<char>(f)),
                                     std::istreambuf_iterator<char>());
    ASSERT_FALSE(photo.empty());
    std::vector<uint8_t> big(320 * 320 * 3);
    EXPECT_EQ(tg_gui_picture_decode(photo.data(), photo.size(), 1280, 960, 5000, big.data(),
                                    big.size(), &w, &h),
              TG_GUI_PICTURE_OK);
    EXPECT_EQ(w, 320u);
    EXPECT_EQ(h, 240u);
    // 320 x 240 x 3 = 230400 bytes against a capacity of 16.
    EXPECT_EQ(tg_gui_picture_decode(photo.data(), photo.size(), 1280, 960, 320, rgb, sizeof rgb,
                                    &w, &h),
              TG_GUI_PICTURE_INVALID_ARGUMENT);
    std::ifstream p(std::string(KW_TEST_DIR) + "/fixtures/photo-progressive-320x240.jpg",
                    std::ios::binary);
    const std::vector<uint8_t> progressive((std::istreambuf_iterator<char>(p)),
                                           std::istreambuf_iterator<char>());
    ASSERT_FALSE(progressive.empty());
    EXPECT_EQ(tg_gui_picture_decode(progressive.data(), progressive.size(), 320, 240, 320,
                                    big.data(), big.size(), &w, &h),
              TG_GUI_PICTURE_UNDECODABLE);
}

} // namespace
