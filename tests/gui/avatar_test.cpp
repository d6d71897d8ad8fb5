// Avatars: upload.getFile building and parsing, stripped-thumbnail expansion,
// the picture cache with its pen pool and scaled run drawing, and the photo
// fetch rules over a fake sender, each in a scratch directory.
#include "tg_avatar.h"

#include "support/kw_tempdir.h"
#include "tg_file.h"
#include "tg_platform.h"
#include "tg_mtproto_avatar_store.h"
#include "tg_mtproto_peer_cache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> fixture(const std::string &name)
{
    std::ifstream f(std::string(KW_TEST_DIR) + "/fixtures/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

std::vector<uint8_t> read_all(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void write_all(const std::string &path, const std::vector<uint8_t> &data)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
}

// ---- upload.getFile ---------------------------------------------------------------

tg_mtproto_peer_ref user_peer()
{
    return {TG_MTPROTO_PEER_USER, 0x00000001u, 0x02030405u, 0x11223344u, 0x55667788u, 1};
}

struct limit_case {
    uint32_t offset_low;
    uint32_t limit;
    tg_mtproto_tl_status status;
};

constexpr limit_case kLimits[] = {
    {0, 65536, TG_MTPROTO_TL_OK},
    {0, 5000, TG_MTPROTO_TL_INVALID_ARGUMENT},
    {0, 0, TG_MTPROTO_TL_INVALID_ARGUMENT},
    {0, 4096, TG_MTPROTO_TL_OK},
    {0, 1048576, TG_MTPROTO_TL_OK},
    {0, 12288, TG_MTPROTO_TL_INVALID_ARGUMENT},   // a multiple of 4096 not dividing 1 MiB
    {0, 2097152, TG_MTPROTO_TL_INVALID_ARGUMENT}, // above 1 MiB
    {4096, 65536, TG_MTPROTO_TL_OK},
    {100, 65536, TG_MTPROTO_TL_INVALID_ARGUMENT},
};

TEST(AvatarGetFile, LimitsAndOffsets)
{
    const tg_mtproto_peer_ref peer = user_peer();
    for (const limit_case &c : kLimits) {
        SCOPED_TRACE(c.limit);
        uint8_t buffer[96];
        tg_mtproto_tl_writer w;
        tg_mtproto_tl_writer_init(&w, buffer, sizeof buffer);
        EXPECT_EQ(tg_mtproto_build_upload_get_peer_photo(&w, &peer, 0, 1, 0, c.offset_low,
                                                         c.limit),
                  c.status);
    }
}

TEST(AvatarGetFile, Bytes)
{
    const tg_mtproto_peer_ref peer = user_peer();
    uint8_t buffer[96];
    tg_mtproto_tl_writer w;
    tg_mtproto_tl_writer_init(&w, buffer, sizeof buffer);
    ASSERT_EQ(tg_mtproto_build_upload_get_peer_photo(&w, &peer, 0xAABBCCDDu, 0x01020304u, 0, 0,
                                                     65536),
              TG_MTPROTO_TL_OK);
    const uint8_t expected[] = {
        0xbe, 0x35, 0x53, 0xbe, 0, 0, 0, 0,             // upload.getFile, flags
        0x99, 0x7e, 0x25, 0x37, 0, 0, 0, 0,             // inputPeerPhotoFileLocation, flags
        0x4c, 0xa5, 0xe8, 0xdd,                         // inputPeerUser
        0x05, 0x04, 0x03, 0x02, 0x01, 0, 0, 0,          // user id
        0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, // access hash
        0x04, 0x03, 0x02, 0x01, 0xdd, 0xcc, 0xbb, 0xaa, // photo id
        0, 0, 0, 0, 0, 0, 0, 0,                         // offset
        0, 0, 1, 0,                                     // limit 65536
    };
    ASSERT_EQ(w.position, sizeof expected);
    EXPECT_EQ(std::memcmp(buffer, expected, sizeof expected), 0);

    // A user without an access hash cannot be addressed; a full buffer says so.
    tg_mtproto_peer_ref bare = peer;
    bare.has_access_hash = 0;
    tg_mtproto_tl_writer_init(&w, buffer, sizeof buffer);
    EXPECT_EQ(tg_mtproto_build_upload_get_peer_photo(&w, &bare, 0, 1, 0, 0, 65536),
              TG_MTPROTO_TL_INVALID_ARGUMENT);
    tg_mtproto_tl_writer_init(&w, buffer, 40);
    EXPECT_EQ(tg_mtproto_build_upload_get_peer_photo(&w, &peer, 0, 1, 0, 0, 65536),
              TG_MTPROTO_TL_BUFFER_TOO_SMALL);
    EXPECT_EQ(tg_mtproto_build_upload_get_peer_photo(nullptr, &peer, 0, 1, 0, 0, 65536),
              TG_MTPROTO_TL_INVALID_ARGUMENT);
}

struct parse_case {
    const char *what;
    uint32_t constructor;
    std::vector<uint8_t> body;
    tg_mtproto_tl_status status;
    uint32_t length;
    uint32_t redirected;
};

TEST(AvatarGetFile, Parse)
{
    const std::vector<parse_case> cases = {
        {"file", TG_MTPROTO_UPLOAD_FILE,
         {0x0e, 0xfe, 0x7e, 0x00, 1, 2, 3, 4, 3, 0xFF, 0xD8, 0xFF}, TG_MTPROTO_TL_OK, 3, 0},
        {"empty file", TG_MTPROTO_UPLOAD_FILE, {0, 0, 0, 0, 1, 2, 3, 4, 0, 0, 0, 0},
         TG_MTPROTO_TL_OK, 0, 0},
        {"redirect", TG_MTPROTO_UPLOAD_FILE_CDN_REDIRECT, {2, 0, 0, 0}, TG_MTPROTO_TL_OK, 0, 1},
        {"cut in mtime", TG_MTPROTO_UPLOAD_FILE, {0, 0, 0, 0, 1, 2}, TG_MTPROTO_TL_TRUNCATED, 0,
         0},
        {"bytes past the end", TG_MTPROTO_UPLOAD_FILE, {0, 0, 0, 0, 1, 2, 3, 4, 9, 1, 2},
         TG_MTPROTO_TL_TRUNCATED, 0, 0},
        {"other", TG_MTPROTO_RPC_ERROR, {0, 0, 0, 0}, TG_MTPROTO_TL_INVALID_DATA, 0, 0},
    };
    for (const parse_case &c : cases) {
        SCOPED_TRACE(c.what);
        const uint8_t *bytes = nullptr;
        uint32_t length = 77;
        uint32_t redirected = 77;
        EXPECT_EQ(tg_mtproto_parse_upload_file(c.constructor, c.body.data(),
                                               static_cast<uint32_t>(c.body.size()), &bytes,
                                               &length, &redirected),
                  c.status);
        if (c.status == TG_MTPROTO_TL_OK) {
            EXPECT_EQ(length, c.length);
            EXPECT_EQ(redirected, c.redirected);
        } else {
            EXPECT_EQ(length, 77u);
        }
    }
}

// ---- stripped thumbnails ---------------------------------------------------------------

TEST(AvatarStripped, Expansion)
{
    const std::vector<uint8_t> thumb = fixture("sim-stripped-1.bin");
    ASSERT_GE(thumb.size(), 4u);
    uint8_t out[900];
    uint32_t n = 0;
    ASSERT_EQ(tg_avatar_expand_stripped(thumb.data(), static_cast<uint32_t>(thumb.size()), out,
                                        sizeof out, &n),
              TG_AVATAR_OK);
    EXPECT_EQ(n, thumb.size() + 622);
    EXPECT_EQ(out[164], thumb[1]);
    EXPECT_EQ(out[166], thumb[2]);
    EXPECT_EQ(out[n - 2], 0xFF);
    EXPECT_EQ(out[n - 1], 0xD9);
    EXPECT_EQ(std::memcmp(out, tg_avatar_jpeg_header, 164), 0);
    EXPECT_EQ(std::memcmp(out + 623, thumb.data() + 3, thumb.size() - 3), 0);
    // Exactly enough room, and one byte less.
    EXPECT_EQ(tg_avatar_expand_stripped(thumb.data(), static_cast<uint32_t>(thumb.size()), out,
                                        static_cast<uint32_t>(thumb.size() + 622), &n),
              TG_AVATAR_OK);
    n = 5;
    EXPECT_EQ(tg_avatar_expand_stripped(thumb.data(), static_cast<uint32_t>(thumb.size()), out,
                                        static_cast<uint32_t>(thumb.size() + 621), &n),
              TG_AVATAR_INVALID_ARGUMENT);
    EXPECT_EQ(n, 5u);
}

struct bad_thumb_case {
    const char *what;
    std::vector<uint8_t> bytes;
};

TEST(AvatarStripped, Rejected)
{
    const std::vector<bad_thumb_case> cases = {
        {"first byte 2", {2, 8, 8, 0x5a, 0x28}},
        {"two bytes", {1, 8}},
        {"empty", {}},
        {"first byte 0", {0, 8, 8, 0x5a}},
    };
    for (const bad_thumb_case &c : cases) {
        SCOPED_TRACE(c.what);
        uint8_t out[900];
        uint32_t n = 0;
        EXPECT_EQ(tg_avatar_expand_stripped(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()),
                                            out, sizeof out, &n),
                  TG_AVATAR_INVALID_ARGUMENT);
        uint8_t rgb[12] = {};
        EXPECT_EQ(tg_avatar_decode_stripped(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()),
                                            rgb, 2, 2),
                  TG_AVATAR_INVALID_ARGUMENT);
    }
    // Longer than the 900-byte expansion buffer allows.
    std::vector<uint8_t> big(279, 0);
    big[0] = 1;
    big[1] = big[2] = 8;
    uint8_t rgb[12] = {};
    EXPECT_EQ(tg_avatar_decode_stripped(big.data(), 279, rgb, 2, 2), TG_AVATAR_INVALID_ARGUMENT);
}

// The simulator's pictures are one colour each (its colour of the peer).
TEST(AvatarStripped, SimulatorPicturesDecodeFlat)
{
    constexpr const char *kSim[] = {"sim-stripped-0.bin", "sim-stripped-1.bin",
                                    "sim-stripped-2.bin", "sim-photo-0.jpg"};
    for (const char *file : kSim) {
        SCOPED_TRACE(file);
        const std::vector<uint8_t> data = fixture(file);
        ASSERT_FALSE(data.empty());
        uint8_t rgb[32 * 32 * 3];
        const bool jpeg = data[0] == 0xFF;
        ASSERT_EQ(jpeg ? tg_avatar_decode_jpeg(data.data(), static_cast<uint32_t>(data.size()),
                                               rgb, 32, 32)
                       : tg_avatar_decode_stripped(data.data(),
                                                   static_cast<uint32_t>(data.size()), rgb, 32,
                                                   32),
                  TG_AVATAR_OK);
        for (size_t i = 3; i < sizeof rgb; ++i)
            ASSERT_NEAR(rgb[i], rgb[i % 3], 2) << i;
        // The simulator's colours lie in 64..223 on every gun.
        for (int k = 0; k < 3; ++k) {
            EXPECT_GE(rgb[k], 60);
            EXPECT_LE(rgb[k], 227);
        }
    }
}

TEST(AvatarDecode, TooWideYieldsNoPicture)
{
    const std::vector<uint8_t> wide = fixture("wide-520x8.jpg");
    ASSERT_FALSE(wide.empty());
    uint8_t rgb[32 * 32 * 3];
    std::memset(rgb, 0x5A, sizeof rgb);
    EXPECT_EQ(tg_avatar_decode_jpeg(wide.data(), static_cast<uint32_t>(wide.size()), rgb, 32, 32),
              TG_AVATAR_INVALID_ARGUMENT);
    for (uint8_t b : rgb)
        ASSERT_EQ(b, 0x5A);
}

TEST(AvatarSelfTest, Passes)
{
    kw_tempdir dir;
    const std::string path = dir.file("out.txt");
    FILE *f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(tg_avatar_self_test(f), 0);
    std::fclose(f);
    const std::vector<uint8_t> text = read_all(path);
    EXPECT_EQ(std::string(text.begin(), text.end()),
              "avatar self-test: ok (template 623 bytes, patch h/w, FFD9 tail)\n");
}

// ---- picture cache and pens --------------------------------------------------------------

struct fake_screen {
    int32_t next_pen = 20;
    int obtained = 0;
    int released = 0;
    bool refuse = false;
    std::vector<std::vector<int32_t>> runs; // pen, x, y, width
};

int32_t fake_obtain(void *context, uint32_t r, uint32_t g, uint32_t b)
{
    auto *s = static_cast<fake_screen *>(context);
    // Guns arrive as the byte times 0x01010101.
    if (r % 0x01010101u != 0 || g % 0x01010101u != 0 || b % 0x01010101u != 0)
        return -1;
    if (s->refuse)
        return -1;
    ++s->obtained;
    return s->next_pen++;
}

void fake_release(void *context, int32_t) { ++static_cast<fake_screen *>(context)->released; }

void fake_run(void *context, int32_t pen, int32_t x, int32_t y, int32_t width)
{
    static_cast<fake_screen *>(context)->runs.push_back({pen, x, y, width});
}

struct cache_fixture : testing::Test {
    kw_tempdir dir;
    kw_cwd_guard cwd{dir.path};
    fake_screen screen;
    tg_gui_av_colormap cmap{&screen, fake_obtain, fake_release};
    tg_gui_av_painter painter{&screen, fake_run};

    void SetUp() override
    {
        tg_mtproto_avatar_store_clear();
        tg_gui_av_cmap = &cmap;
        tg_gui_av_release_pens();
        screen = fake_screen{};
    }
    void TearDown() override
    {
        tg_gui_av_release_pens();
        tg_gui_av_cmap = nullptr;
        tg_mtproto_avatar_store_clear();
    }
    void put_thumb(uint32_t lo, const char *file)
    {
        const std::vector<uint8_t> t = fixture(file);
        ASSERT_EQ(tg_avatar_store_put(0, lo, t.data(), static_cast<uint32_t>(t.size()), 0, lo, 2),
                  1);
    }
    // Every row of the rectangle is covered by adjacent runs, once.
    void expect_covered(int32_t x, int32_t y, int32_t w, int32_t h)
    {
        std::vector<int32_t> next(static_cast<size_t>(h), x);
        for (const std::vector<int32_t> &r : screen.runs) {
            ASSERT_GE(r[2], y);
            ASSERT_LT(r[2], y + h);
            ASSERT_EQ(r[1], next[static_cast<size_t>(r[2] - y)]);
            ASSERT_GT(r[3], 0);
            next[static_cast<size_t>(r[2] - y)] += r[3];
        }
        for (int32_t end : next)
            EXPECT_EQ(end, x + w);
    }
};

TEST_F(cache_fixture, ThumbnailDrawnScaledAsRuns)
{
    put_thumb(7, "sim-stripped-1.bin");
    const int32_t sizes[][2] = {{20, 20}, {32, 32}, {45, 17}, {1, 1}, {64, 3}};
    for (const auto &s : sizes) {
        screen.runs.clear();
        EXPECT_EQ(tg_gui_amiga_avatar_image(&painter, 0, 7, 8, 6, s[0], s[1]), 1);
        expect_covered(8, 6, s[0], s[1]);
    }
    // One flat colour: one pen, one run per row.
    EXPECT_EQ(screen.obtained, 1);
    EXPECT_EQ(tg_gui_av_pool_n, 1u);
    EXPECT_EQ(screen.runs.size(), 3u);
}

TEST_F(cache_fixture, CloseColoursShareAPen)
{
    put_thumb(7, "sim-stripped-1.bin");
    put_thumb(8, "sim-stripped-1.bin"); // the same picture for another peer
    EXPECT_EQ(tg_gui_amiga_avatar_image(&painter, 0, 7, 0, 0, 10, 10), 1);
    EXPECT_EQ(tg_gui_amiga_avatar_image(&painter, 0, 8, 0, 0, 10, 10), 1);
    EXPECT_EQ(screen.obtained, 1);
    put_thumb(9, "sim-stripped-2.bin"); // another colour
    EXPECT_EQ(tg_gui_amiga_avatar_image(&painter, 0, 9, 0, 0, 10, 10), 1);
    EXPECT_EQ(screen.obtained, 2);
    tg_gui_av_release_pens();
    EXPECT_EQ(screen.released, 2);
    EXPECT_EQ(tg_gui_av_pool_n, 0u);
}

TEST_F(cache_fixture, FullPoolOrRefusedPenUsesTheNearest)
{
    // 96 pool colours far from the thumbnail's: the pool is full, so the
    // nearest is used without asking the screen.
    for (uint32_t i = 0; i < TG_GUI_AV_POOL_MAX; ++i) {
        tg_gui_av_pool_rgb[i][0] = static_cast<uint8_t>(i);
        tg_gui_av_pool_rgb[i][1] = 0;
        tg_gui_av_pool_rgb[i][2] = 0;
        tg_gui_av_pool_pen[i] = static_cast<int32_t>(100 + i);
    }
    tg_gui_av_pool_n = TG_GUI_AV_POOL_MAX;
    put_thumb(7, "sim-stripped-1.bin");
    EXPECT_EQ(tg_gui_amiga_avatar_image(&painter, 0, 7, 0, 0, 4, 4), 1);
    EXPECT_EQ(screen.obtained, 0);
    ASSERT_FALSE(screen.runs.empty());
    EXPECT_GE(screen.runs[0][0], 100);
    tg_gui_av_pool_n = 0;

    // An empty pool and no pen to be had: no picture.
    tg_gui_av_release_pens();
    screen.refuse = true;
    EXPECT_EQ(tg_gui_amiga_avatar_image(&painter, 0, 7, 0, 0, 4, 4), 0);
}

TEST_F(cache_fixture, NoPictureUntilTheStoreChanges)
{
    EXPECT_EQ(tg_gui_amiga_avatar_image(&painter, 0, 7, 0, 0, 20, 20), 0);
    EXPECT_EQ(tg_gui_amiga_avatar_image(&painter, 0, 7, 0, 0, 20, 20), 0);
    put_thumb(7, "sim-stripped-0.bin"); // raises the generation
    EXPECT_EQ(tg_gui_amiga_avatar_image(&painter, 0, 7, 0, 0, 20, 20), 1);
}

TEST_F(cache_fixture, RefusedCalls)
{
    put_thumb(7, "sim-stripped-0.bin");
    EXPECT_EQ(tg_gui_amiga_avatar_image(&painter, 0, 0, 0, 0, 20, 20), 0);
    EXPECT_EQ(tg_gui_amiga_avatar_image(&painter, 0, 7, 0, 0, 0, 20), 0);
    EXPECT_EQ(tg_gui_amiga_avatar_image(&painter, 0, 7, 0, 0, 20, -1), 0);
    EXPECT_EQ(tg_gui_amiga_avatar_image(nullptr, 0, 7, 0, 0, 20, 20), 0);
    tg_gui_av_cmap = nullptr;
    EXPECT_EQ(tg_gui_amiga_avatar_image(&painter, 0, 7, 0, 0, 20, 20), 0);
    EXPECT_TRUE(screen.runs.empty());
}

TEST_F(cache_fixture, PhotoFileWinsAndShowsAfterInvalidation)
{
    put_thumb(7, "sim-stripped-0.bin");
    EXPECT_EQ(tg_gui_amiga_avatar_image(&painter, 0, 7, 0, 0, 4, 4), 1);
    const int32_t thumb_pen = screen.runs.at(0)[0];
    ASSERT_EQ(tg_platform_make_dir("avatars"), 0);
    char path[64];
    tg_avatar_photo_path(0, 7, path, sizeof path);
    EXPECT_STREQ(path, "avatars/tgav0000000000000007.jpg");
    write_all(path, fixture("sim-photo-1.jpg"));
    // Still the cached picture until the slot is freed.
    screen.runs.clear();
    EXPECT_EQ(tg_gui_amiga_avatar_image(&painter, 0, 7, 0, 0, 4, 4), 1);
    EXPECT_EQ(screen.runs.at(0)[0], thumb_pen);
    tg_gui_window_avatar_invalidate(0, 7);
    screen.runs.clear();
    EXPECT_EQ(tg_gui_amiga_avatar_image(&painter, 0, 7, 0, 0, 4, 4), 1);
    EXPECT_NE(screen.runs.at(0)[0], thumb_pen);
    // A damaged photo file falls back to the thumbnail.
    write_all(path, {0xFF, 0xD8, 0xFF});
    tg_gui_window_avatar_invalidate(0, 7);
    screen.runs.clear();
    EXPECT_EQ(tg_gui_amiga_avatar_image(&painter, 0, 7, 0, 0, 4, 4), 1);
    EXPECT_EQ(screen.runs.at(0)[0], thumb_pen);
}

TEST_F(cache_fixture, ThirtyThreePeersReuseSlotsRoundRobin)
{
    for (uint32_t lo = 1; lo <= 33; ++lo) {
        put_thumb(lo, "sim-stripped-0.bin");
        EXPECT_EQ(tg_gui_amiga_avatar_image(&painter, 0, lo, 0, 0, 4, 4), 1);
    }
    uint32_t found_first = 0;
    uint32_t found_last = 0;
    for (const tg_gui_av_slot &s : tg_gui_av_slots) {
        found_first += s.state == 1 && s.peer_id_low == 1;
        found_last += s.state == 1 && s.peer_id_low == 33;
    }
    EXPECT_EQ(found_first, 0u);
    EXPECT_EQ(found_last, 1u);
    EXPECT_EQ(tg_gui_av_evict, 1u);
}

// ---- photo fetch ----------------------------------------------------------------------

struct fake_server {
    int calls = 0;
    int fail = 0;
    std::vector<uint8_t> query;
    uint32_t constructor = TG_MTPROTO_UPLOAD_FILE;
    std::vector<uint8_t> body;
};

int fake_send(void *context, const uint8_t *query, uint32_t length, tg_mtproto_rpc_result *result)
{
    auto *s = static_cast<fake_server *>(context);
    ++s->calls;
    s->query.assign(query, query + length);
    if (s->fail)
        return 2;
    result->constructor = s->constructor;
    result->body = s->body.data();
    result->body_length = static_cast<uint32_t>(s->body.size());
    return 0;
}

std::vector<uint8_t> upload_file_body(const std::vector<uint8_t> &bytes)
{
    std::vector<uint8_t> body = {0x0e, 0xfe, 0x7e, 0x00, 9, 9, 9, 9};
    std::vector<uint8_t> tl(bytes.size() + 8);
    tg_mtproto_tl_writer w;
    tg_mtproto_tl_writer_init(&w, tl.data(), static_cast<uint32_t>(tl.size()));
    EXPECT_EQ(tg_mtproto_tl_write_bytes(&w, bytes.data(), static_cast<uint32_t>(bytes.size())),
              TG_MTPROTO_TL_OK);
    body.insert(body.end(), tl.begin(), tl.begin() + w.position);
    return body;
}

struct fetch_fixture : testing::Test {
    kw_tempdir dir;
    kw_cwd_guard cwd{dir.path};
    fake_server server;
    tg_avatar_fetch_link link{&server, fake_send, "peers.txt", 2, nullptr};
    FILE *quiet = nullptr;

    void SetUp() override
    {
        quiet = std::fopen("quiet.txt", "w");
        link.out = quiet;
        tg_mtproto_avatar_store_clear();
        tg_gui_avfetch_n = 0;
        // Peers 7 (user), 8 (user on DC 4), 9 (user, no access hash)
        // in the peer cache and the thumbnail store.
        const uint32_t ids[] = {7, 8, 9};
        for (uint32_t id : ids) {
            tg_mtproto_peer_cache_entry e{};
            e.type = TG_MTPROTO_PEER_USER;
            e.id_low = id;
            e.access_hash_low = 0x1000 + id;
            e.has_access_hash = id != 9;
            std::snprintf(e.title, sizeof e.title, "peer %u", id);
            char index[32];
            char label[128];
            if (id != 9) {
                ASSERT_EQ(tg_mtproto_peer_cache_add_selected("peers.txt", &e, index, sizeof index,
                                                             label, sizeof label, quiet),
                          TG_MTPROTO_PEER_CACHE_OK);
            }
            const std::vector<uint8_t> t = fixture("sim-stripped-0.bin");
            ASSERT_EQ(tg_avatar_store_put(0, id, t.data(), static_cast<uint32_t>(t.size()), 0,
                                          0x100 + id, id == 8 ? 4 : 2),
                      1);
        }
        server.body = upload_file_body(fixture("sim-photo-0.jpg"));
    }
    void TearDown() override
    {
        std::fclose(quiet);
        tg_mtproto_avatar_store_clear();
        tg_gui_avfetch_n = 0;
    }
};

TEST_F(fetch_fixture, WritesOnceAndRemembers)
{
    EXPECT_EQ(tg_avatar_fetch_photo(&link, 0, 7), TG_AVATAR_FETCH_WRITTEN);
    EXPECT_EQ(server.calls, 1);
    EXPECT_EQ(read_all("avatars/tgav0000000000000007.jpg"), fixture("sim-photo-0.jpg"));
    // The query: upload.getFile for the cached user with the stored photo id,
    // offset 0, limit 65536.
    ASSERT_EQ(server.query.size(), 56u);
    EXPECT_EQ(tg_mtproto_load_le32(server.query.data()), TG_MTPROTO_UPLOAD_GET_FILE);
    EXPECT_EQ(tg_mtproto_load_le32(server.query.data() + 28), 0x1007u); // access hash
    EXPECT_EQ(tg_mtproto_load_le32(server.query.data() + 36), 0x107u);  // photo id
    EXPECT_EQ(tg_mtproto_load_le32(server.query.data() + 52), 65536u);
    EXPECT_EQ(tg_avatar_fetch_photo(&link, 0, 7), TG_AVATAR_FETCH_KNOWN);
    EXPECT_EQ(server.calls, 1);
}

TEST_F(fetch_fixture, ExistingFileIsRemembered)
{
    ASSERT_EQ(tg_platform_make_dir("avatars"), 0);
    write_all("avatars/tgav0000000000000007.jpg", {1, 2, 3});
    EXPECT_EQ(tg_avatar_fetch_photo(&link, 0, 7), TG_AVATAR_FETCH_FILE_EXISTS);
    EXPECT_EQ(tg_avatar_fetch_photo(&link, 0, 7), TG_AVATAR_FETCH_KNOWN);
    EXPECT_EQ(server.calls, 0);
}

struct skip_case {
    const char *what;
    uint32_t peer;
    tg_avatar_fetch_result result;
};

TEST_F(fetch_fixture, SkipsWithoutAsking)
{
    constexpr skip_case kSkips[] = {
        {"not in the store", 42, TG_AVATAR_FETCH_NO_PHOTO},
        {"photo on another DC", 8, TG_AVATAR_FETCH_OTHER_DC},
        {"not addressable", 9, TG_AVATAR_FETCH_NO_PEER},
        {"peer id 0", 0, TG_AVATAR_FETCH_INVALID_ARGUMENT},
    };
    for (const skip_case &c : kSkips) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(tg_avatar_fetch_photo(&link, 0, c.peer), c.result);
    }
    EXPECT_EQ(server.calls, 0);
    // Only the peer whose fetch was attempted is remembered.
    EXPECT_EQ(tg_gui_avfetch_n, 1u);
    EXPECT_EQ(tg_gui_avfetch_lo[0], 9u);
}

struct reply_case {
    const char *what;
    int fail;
    uint32_t constructor;
    std::vector<uint8_t> body;
    tg_avatar_fetch_result result;
};

TEST_F(fetch_fixture, FailedRepliesWriteNothing)
{
    std::vector<uint8_t> big(65536, 0x11);
    const std::vector<reply_case> cases = {
        {"send failed", 2, TG_MTPROTO_UPLOAD_FILE, {}, TG_AVATAR_FETCH_SEND_FAILED},
        {"rpc_error", 0, TG_MTPROTO_RPC_ERROR, {0x90, 1, 0, 0, 0}, TG_AVATAR_FETCH_BAD_REPLY},
        {"redirect", 0, TG_MTPROTO_UPLOAD_FILE_CDN_REDIRECT, {2, 0, 0, 0},
         TG_AVATAR_FETCH_REDIRECTED},
        {"cut", 0, TG_MTPROTO_UPLOAD_FILE, {0, 0, 0, 0, 1}, TG_AVATAR_FETCH_BAD_REPLY},
        {"no bytes", 0, TG_MTPROTO_UPLOAD_FILE, upload_file_body({}), TG_AVATAR_FETCH_EMPTY},
        {"65536 bytes", 0, TG_MTPROTO_UPLOAD_FILE, upload_file_body(big), TG_AVATAR_FETCH_EMPTY},
    };
    for (const reply_case &c : cases) {
        SCOPED_TRACE(c.what);
        tg_gui_avfetch_n = 0;
        server.fail = c.fail;
        server.constructor = c.constructor;
        server.body = c.body;
        EXPECT_EQ(tg_avatar_fetch_photo(&link, 0, 7), c.result);
        EXPECT_FALSE(tg_file_exists("avatars/tgav0000000000000007.jpg"));
        // Not retried during the run.
        EXPECT_EQ(tg_avatar_fetch_photo(&link, 0, 7), TG_AVATAR_FETCH_KNOWN);
    }
}

TEST_F(fetch_fixture, FailedWriteLeavesNoFile)
{
    write_all("avatars", {0}); // a file where the directory belongs
    EXPECT_EQ(tg_avatar_fetch_photo(&link, 0, 7), TG_AVATAR_FETCH_WRITE_FAILED);
    EXPECT_FALSE(tg_file_exists("avatars/tgav0000000000000007.jpg"));
}

TEST(AvatarNames, Tables)
{
    struct name_case {
        unsigned value;
        const char *name;
    };
    constexpr name_case kFetch[] = {
        {0, "written"},      {1, "invalid-argument"}, {2, "known"},     {3, "file-exists"},
        {4, "no-photo"},     {5, "other-dc"},         {6, "no-peer"},   {7, "send-failed"},
        {8, "bad-reply"},    {9, "redirected"},       {10, "empty"},    {11, "write-failed"},
        {12, "unknown"},
    };
    for (const name_case &c : kFetch)
        EXPECT_STREQ(tg_avatar_fetch_result_name(c.value), c.name);
    EXPECT_STREQ(tg_avatar_status_name(0), "ok");
    EXPECT_STREQ(tg_avatar_status_name(1), "invalid-argument");
    EXPECT_STREQ(tg_avatar_status_name(2), "unknown");
}

} // namespace
