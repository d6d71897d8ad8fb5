/*
 * Tests the avatar thumbnail store, a global array of TG_AVATAR_STORE_RECORDS records keyed by the
 * high and low halves of a peer id. Each record holds up to 128 thumbnail bytes, the photo id's
 * halves and a dc number. A put replaces the record of a known peer or else takes the slot at
 * tg_avatar_store_next, and every successful change raises a generation counter. Encode and decode
 * turn the whole array into a fixed-size big-endian image and back, and save and load move that
 * image through a file. A failed decode leaves the store wholly zeroed.
 */
#include "tg_mtproto_avatar_store.h"

#include "tg_bytes.h"
#include "tg_file.h"
#include "support/kw_tempdir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes thumb_of(uint32_t length, uint8_t seed)
{
    // Byte i is seed + 3i modulo 256, so thumbnails with different seeds or lengths compare
    // unequal.
    Bytes b(length);
    for (uint32_t i = 0; i < length; ++i)
        b[i] = static_cast<uint8_t>(seed + i * 3);
    return b;
}

int put(uint32_t peer_low, const Bytes &thumb, uint32_t photo_low = 0x50, uint32_t dc = 2)
{
    // The peer's high half and the photo's high half are fixed, so the tests only vary the low
    // halves.
    return tg_avatar_store_put(0x1000, peer_low, thumb.data(), static_cast<uint32_t>(thumb.size()),
                               0x2000, photo_low, dc);
}

Bytes lookup(uint32_t peer_low)
{
    // An empty vector stands for "not found"; on success the bytes are copied out of the store's
    // own array.
    const uint8_t *p = nullptr;
    uint32_t n = 0;
    if (!tg_mtproto_avatar_thumb_lookup(0x1000, peer_low, &p, &n))
        return {};
    return Bytes(p, p + n);
}

size_t used_records()
{
    size_t n = 0;
    // A record counts as used when its thumbnail length is nonzero, which holds because put
    // refuses empty thumbnails.
    for (const tg_avatar_record &r : tg_avatar_store)
        n += r.thumb_length != 0 ? 1 : 0;
    return n;
}

bool store_is_all_zero()
{
    // Every byte of the array is checked, so a load that fails part-way must zero fields and
    // thumbnail tails alike.
    const uint8_t *p = reinterpret_cast<const uint8_t *>(tg_avatar_store);
    for (size_t i = 0; i < sizeof tg_avatar_store; ++i) {
        if (p[i] != 0)
            return false;
    }
    return true;
}

Bytes encoded()
{
    Bytes image(TG_AVATAR_STORE_FILE_SIZE);
    size_t length = 0;
    // The encoded image always fills exactly TG_AVATAR_STORE_FILE_SIZE bytes, whatever the number
    // of used records.
    EXPECT_EQ(tg_mtproto_avatar_store_encode(image.data(), image.size(), &length),
              TG_AVATAR_STORE_OK);
    EXPECT_EQ(length, image.size());
    return image;
}

void write_file(const std::string &path, const Bytes &data)
{
    ASSERT_EQ(tg_file_write_text(path.c_str(), data.data(), data.size()), TG_FILE_OK);
}

class AvatarStore : public ::testing::Test {
protected:
    // The store is global, so it is cleared both before and after each test.
    void SetUp() override { tg_mtproto_avatar_store_clear(); }
    void TearDown() override { tg_mtproto_avatar_store_clear(); }
};

TEST_F(AvatarStore, PutAcceptsOneTo128BytesAndRaisesTheGeneration)
{
    const Bytes t128 = thumb_of(128, 1);
    struct Case {
        const char *what;
        const uint8_t *thumb;
        uint32_t length;
        int stored;
    } cases[] = {
        {"empty", t128.data(), 0, 0},        {"one byte", t128.data(), 1, 1},
        {"128 bytes", t128.data(), 128, 1},  {"129 bytes", t128.data(), 129, 0},
        {"huge", t128.data(), 0xffffffff, 0}, {"null", nullptr, 5, 0},
    };
    uint32_t peer = 1;
    // Only lengths from 1 to 128 with a non-null pointer are stored. Each stored case raises the
    // generation by exactly one, a refused case leaves it alone, and so 2 of the 6 peers end up
    // with records.
    for (const Case &c : cases) {
        const uint32_t gen = tg_mtproto_avatar_store_generation();
        EXPECT_EQ(tg_avatar_store_put(0, peer, c.thumb, c.length, 0, 7, 4), c.stored) << c.what;
        EXPECT_EQ(tg_mtproto_avatar_store_generation(), gen + static_cast<uint32_t>(c.stored))
            << c.what;
        uint32_t ph = 9, pl = 9, dc = 9;
        EXPECT_EQ(tg_mtproto_avatar_meta_lookup(0, peer, &ph, &pl, &dc), c.stored) << c.what;
        if (c.stored) {
            EXPECT_EQ(pl, 7u);
            EXPECT_EQ(dc, 4u);
            const uint8_t *p = nullptr;
            uint32_t n = 0;
            ASSERT_EQ(tg_mtproto_avatar_thumb_lookup(0, peer, &p, &n), 1);
            EXPECT_EQ(Bytes(p, p + n), Bytes(c.thumb, c.thumb + c.length)) << c.what;
        } else {
            EXPECT_EQ(ph, 9u) << c.what << ": outputs untouched";
        }
        ++peer;
    }
    EXPECT_EQ(used_records(), 2u);
}

TEST_F(AvatarStore, SecondPutOfAPeerReplacesItsRecord)
{
    ASSERT_EQ(put(5, thumb_of(100, 1), 0x51, 2), 1);
    ASSERT_EQ(put(6, thumb_of(10, 2)), 1);
    // The second put for peer 5 reuses that peer's record instead of taking a new one, so the
    // count stays at 2.
    ASSERT_EQ(put(5, thumb_of(3, 9), 0x52, 4), 1);
    EXPECT_EQ(used_records(), 2u);
    EXPECT_EQ(lookup(5), thumb_of(3, 9));
    uint32_t ph = 0, pl = 0, dc = 0;
    ASSERT_EQ(tg_mtproto_avatar_meta_lookup(0x1000, 5, &ph, &pl, &dc), 1);
    EXPECT_EQ(ph, 0x2000u);
    EXPECT_EQ(pl, 0x52u);
    EXPECT_EQ(dc, 4u);
    // The rest of the longer old thumbnail is gone.
    const tg_avatar_record &rec = tg_avatar_store[0];
    EXPECT_EQ(rec.peer_id_low, 5u);
    EXPECT_EQ(Bytes(rec.thumb + 3, rec.thumb + 128), Bytes(125, 0));
    // A different high half is a different peer.
    EXPECT_EQ(tg_mtproto_avatar_meta_lookup(0x1001, 5, nullptr, nullptr, nullptr), 0);
}

TEST_F(AvatarStore, FullStoreReplacesRoundRobin)
{
    // Filling every slot leaves tg_avatar_store_next wrapped back to 0.
    for (uint32_t i = 0; i < TG_AVATAR_STORE_RECORDS; ++i)
        ASSERT_EQ(put(100 + i, thumb_of(4, static_cast<uint8_t>(i))), 1);
    EXPECT_EQ(tg_avatar_store_next, 0u);
    // A known peer still takes its own record.
    ASSERT_EQ(put(100 + 17, thumb_of(5, 1)), 1);
    EXPECT_EQ(tg_avatar_store_next, 0u);
    EXPECT_EQ(tg_avatar_store[17].thumb_length, 5u);

    struct Case {
        uint32_t peer;
        uint32_t slot;
        uint32_t evicted;
    } cases[] = {{1000, 0, 100}, {1001, 1, 101}, {1002, 2, 102}};
    // With the store full, each new peer evicts the record at the next position and advances it by
    // one, so peers 100, 101 and 102 lose slots 0, 1 and 2.
    for (const Case &c : cases) {
        ASSERT_EQ(put(c.peer, thumb_of(6, 7)), 1);
        EXPECT_EQ(tg_avatar_store[c.slot].peer_id_low, c.peer);
        EXPECT_TRUE(lookup(c.evicted).empty()) << c.evicted;
        EXPECT_EQ(lookup(c.peer), thumb_of(6, 7));
    }
    EXPECT_EQ(tg_avatar_store_next, 3u);
    EXPECT_EQ(used_records(), TG_AVATAR_STORE_RECORDS);

    // The position wraps after the last record.
    tg_avatar_store_next = TG_AVATAR_STORE_RECORDS - 1;
    ASSERT_EQ(put(2000, thumb_of(2, 2)), 1);
    EXPECT_EQ(tg_avatar_store[TG_AVATAR_STORE_RECORDS - 1].peer_id_low, 2000u);
    EXPECT_EQ(tg_avatar_store_next, 0u);
}

TEST_F(AvatarStore, FileLayoutIsBigEndian)
{
    ASSERT_EQ(tg_avatar_store_put(0x01020304, 0x05060708, thumb_of(3, 0xa0).data(), 3, 0x11121314,
                                  0x15161718, 0x21222324),
              1);
    const Bytes image = encoded();
    // The header holds the format version 1 and the record size 152, both big-endian.
    const Bytes header = {0, 0, 0, 1, 0, 0, 0, 152};
    EXPECT_EQ(Bytes(image.begin(), image.begin() + 8), header);
    // A record is six 32-bit fields — the peer's halves, the photo's halves, the dc and the
    // thumbnail length — followed by 128 thumbnail bytes: 24 + 128 = 152.
    const Bytes record = {1,    2,    3,    4,    5,    6,    7,    8,    0x11, 0x12, 0x13, 0x14,
                          0x15, 0x16, 0x17, 0x18, 0x21, 0x22, 0x23, 0x24, 0,    0,    0,    3,
                          0xa0, 0xa3, 0xa6, 0};
    EXPECT_EQ(Bytes(image.begin() + 8, image.begin() + 8 + record.size()), record);
    // The other 255 records are all zero, so the image is 8 + 256 × 152 bytes.
    EXPECT_EQ(Bytes(image.begin() + 8 + 152, image.end()), Bytes(255 * 152, 0));

    size_t length = 7;
    Bytes small(TG_AVATAR_STORE_FILE_SIZE - 1);
    EXPECT_EQ(tg_mtproto_avatar_store_encode(small.data(), small.size(), &length),
              TG_AVATAR_STORE_INVALID_ARGUMENT);
    // A buffer that is too small is refused, and the reported length is set to 0.
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(tg_mtproto_avatar_store_encode(nullptr, 99999, &length),
              TG_AVATAR_STORE_INVALID_ARGUMENT);
}

TEST_F(AvatarStore, SavedFileLoadsBack)
{
    kw_tempdir dir;
    const std::string path = dir.file("thumbs.bin");
    // Peer i×7+1 gets i×3+1 bytes, so peer 8 (i = 1) has 4 bytes and peer 274 (i = 39) has photo
    // low 0x900+39 and dc 39 % 5 = 4.
    for (uint32_t i = 0; i < 40; ++i)
        ASSERT_EQ(put(i * 7 + 1, thumb_of(1 + i * 3, static_cast<uint8_t>(i)), 0x900 + i, i % 5),
                  1);
    const Bytes before = encoded();
    ASSERT_EQ(tg_mtproto_avatar_store_save_file(path.c_str()), TG_AVATAR_STORE_OK);

    tg_mtproto_avatar_store_clear();
    ASSERT_EQ(used_records(), 0u);
    const uint32_t gen = tg_mtproto_avatar_store_generation();
    ASSERT_EQ(tg_mtproto_avatar_store_load_file(path.c_str()), TG_AVATAR_STORE_OK);
    // Loading raises the generation even though it comes from a cleared store.
    EXPECT_GT(tg_mtproto_avatar_store_generation(), gen);
    EXPECT_EQ(encoded(), before);
    EXPECT_EQ(lookup(8), thumb_of(4, 1));
    uint32_t ph = 0, pl = 0, dc = 0;
    ASSERT_EQ(tg_mtproto_avatar_meta_lookup(0x1000, 7 * 39 + 1, &ph, &pl, &dc), 1);
    EXPECT_EQ(pl, 0x900u + 39);
    EXPECT_EQ(dc, 4u);
}

TEST_F(AvatarStore, DamagedOrShortFileLeavesTheStoreEmpty)
{
    kw_tempdir dir;
    const std::string good_path = dir.file("good.bin");
    ASSERT_EQ(put(1, thumb_of(10, 1)), 1);
    ASSERT_EQ(put(2, thumb_of(20, 2)), 1);
    ASSERT_EQ(put(3, thumb_of(30, 3)), 1);
    const Bytes good = encoded();

    auto with = [&](std::function<void(Bytes &)> change) {
        Bytes b = good;
        change(b);
        return b;
    };
    // The third record begins 8 + 2 × 152 bytes in. Its length field sits at offset 20 within the
    // record and its peer low half at offset 4, so writing 1 there repeats peer 1 under the same
    // high half.
    const size_t rec2 = 8 + 2 * 152; // the third record
    struct Case {
        const char *what;
        Bytes data;
        tg_mtproto_avatar_store_status want;
    } cases[] = {
        {"empty file", {}, TG_AVATAR_STORE_BAD_SIZE},
        {"half a header", Bytes(good.begin(), good.begin() + 4), TG_AVATAR_STORE_BAD_SIZE},
        {"header only", Bytes(good.begin(), good.begin() + 8), TG_AVATAR_STORE_BAD_SIZE},
        {"records cut short", Bytes(good.begin(), good.begin() + 8 + 3 * 152),
         TG_AVATAR_STORE_BAD_SIZE},
        {"one byte short", Bytes(good.begin(), good.end() - 1), TG_AVATAR_STORE_BAD_SIZE},
        {"one byte more", with([](Bytes &b) { b.push_back(0); }), TG_AVATAR_STORE_BAD_SIZE},
        {"much longer", with([](Bytes &b) { b.resize(b.size() * 2); }),
         TG_AVATAR_STORE_BAD_SIZE},
        {"version 2", with([](Bytes &b) { b[3] = 2; }), TG_AVATAR_STORE_BAD_HEADER},
        {"version 1 little-endian", with([](Bytes &b) { tg_store_le32(b.data(), 1); }),
         TG_AVATAR_STORE_BAD_HEADER},
        {"record size 150", with([](Bytes &b) { b[7] = 150; }), TG_AVATAR_STORE_BAD_HEADER},
        {"record size 150, short", Bytes(8 + 256 * 150, 0), TG_AVATAR_STORE_BAD_HEADER},
        {"thumbnail length 129", with([&](Bytes &b) { tg_store_be32(&b[rec2 + 20], 129); }),
         TG_AVATAR_STORE_BAD_RECORD},
        {"thumbnail length 2^31",
         with([&](Bytes &b) { tg_store_be32(&b[rec2 + 20], 0x80000000u); }),
         TG_AVATAR_STORE_BAD_RECORD},
        {"a peer twice", with([&](Bytes &b) { tg_store_be32(&b[rec2 + 4], 1); }),
         TG_AVATAR_STORE_BAD_RECORD},
    };
    // Fewer than 8 bytes fail on size. A wrong header fails before the total size is checked, as
    // the short all-zero image with record size 150 shows. A valid header with the wrong total
    // fails on size, and a record with a length above 128 or a repeated peer fails as a bad
    // record.
    for (const Case &c : cases) {
        // A full store beforehand, so that a partial load would show.
        tg_mtproto_avatar_store_clear();
        for (uint32_t i = 0; i < TG_AVATAR_STORE_RECORDS; ++i)
            ASSERT_EQ(put(500 + i, thumb_of(9, 9)), 1);
        // The nonzero position checks that a failed load also resets tg_avatar_store_next.
        tg_avatar_store_next = 77;
        const std::string path = dir.file("damaged.bin");
        write_file(path, c.data);
        const uint32_t gen = tg_mtproto_avatar_store_generation();
        EXPECT_EQ(tg_mtproto_avatar_store_load_file(path.c_str()), c.want) << c.what;
        EXPECT_TRUE(store_is_all_zero()) << c.what;
        EXPECT_EQ(tg_avatar_store_next, 0u) << c.what;
        EXPECT_GT(tg_mtproto_avatar_store_generation(), gen) << c.what;
        EXPECT_TRUE(lookup(1).empty()) << c.what;
        EXPECT_TRUE(lookup(500).empty()) << c.what;

        // The same image handed over directly gives the same answer.
        const uint8_t *image = c.data.empty() ? good.data() : c.data.data();
        EXPECT_EQ(tg_mtproto_avatar_store_decode(image, c.data.size()), c.want) << c.what;
        EXPECT_TRUE(store_is_all_zero()) << c.what;
    }

    // The undamaged image still loads, and a missing file empties the store.
    write_file(good_path, good);
    ASSERT_EQ(tg_mtproto_avatar_store_load_file(good_path.c_str()), TG_AVATAR_STORE_OK);
    EXPECT_EQ(lookup(2), thumb_of(20, 2));
    // A missing file reports a file failure and still empties the store.
    EXPECT_EQ(tg_mtproto_avatar_store_load_file(dir.file("missing.bin").c_str()),
              TG_AVATAR_STORE_FILE_FAILED);
    EXPECT_TRUE(store_is_all_zero());
    EXPECT_EQ(tg_mtproto_avatar_store_load_file(nullptr), TG_AVATAR_STORE_INVALID_ARGUMENT);
    EXPECT_EQ(tg_mtproto_avatar_store_decode(nullptr, 10), TG_AVATAR_STORE_INVALID_ARGUMENT);
}

TEST_F(AvatarStore, DefaultFileInTheDataFolder)
{
    kw_tempdir dir;
    // The working directory moves into the temporary folder, so the default relative path lands
    // inside it.
    kw_cwd_guard cwd(dir.path);
    ASSERT_EQ(put(42, thumb_of(12, 4)), 1);

    // Without a data folder the save fails silently and leaves nothing.
    tg_mtproto_avatar_store_save();
    EXPECT_FALSE(tg_file_exists(TG_AVATAR_STORE_PATH));
    EXPECT_EQ(tg_mtproto_avatar_store_save_file(TG_AVATAR_STORE_PATH),
              TG_AVATAR_STORE_FILE_FAILED);

    // Once data exists the default save writes data/telegram-thumbs.bin.
    ASSERT_EQ(mkdir("data", 0700), 0);
    tg_mtproto_avatar_store_save();
    ASSERT_TRUE(tg_file_exists("data/telegram-thumbs.bin"));
    // A later save replaces the file whole.
    ASSERT_EQ(put(43, thumb_of(1, 5)), 1);
    tg_mtproto_avatar_store_save();
    tg_mtproto_avatar_store_clear();
    // The later save must have written both records, as the load brings back peers 42 and 43 and
    // nothing else.
    tg_mtproto_avatar_store_load();
    EXPECT_EQ(lookup(42), thumb_of(12, 4));
    EXPECT_EQ(lookup(43), thumb_of(1, 5));
    EXPECT_EQ(used_records(), 2u);
}

TEST(AvatarStoreNames, StatusNames)
{
    const char *names[] = {"ok",       "invalid-argument", "file-failed",
                           "bad-header", "bad-size",       "bad-record"};
    // Names follow the status values 0 to 5 in order, and any value past them is "unknown".
    for (unsigned i = 0; i < 6; ++i)
        EXPECT_STREQ(tg_mtproto_avatar_store_status_name(i), names[i]);
    EXPECT_STREQ(tg_mtproto_avatar_store_status_name(6), "unknown");
    EXPECT_STREQ(tg_mtproto_avatar_store_status_name(0xffffffffu), "unknown");
}

} // namespace
