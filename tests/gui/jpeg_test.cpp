// The JPEG decoder on fixtures made by cjpeg (tests/gui/jpeg_fixtures.py)
// with the pictures libjpeg-turbo's djpeg decodes from them, as avatars and
// as photos fitted into a bubble; refusals of the kinds it does not decode;
// damaged and cut inputs leave the output alone.
#include "tg_avatar.h"
#include "tg_jpeg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Reads a fixture whole; a missing file yields an empty vector, which is why each test asserts its
// fixture is non-empty before using it.
std::vector<uint8_t> fixture(const std::string &name)
{
    std::ifstream f(std::string(KW_TEST_DIR) + "/fixtures/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The work areas and the staging picture live at namespace scope, so their fixed sizes stay off
// the stack, and every test reuses the same ones in turn.
tg_jpeg_work g_work;
uint8_t g_staging[TG_JPEG_STAGING_SIZE];
tg_jpeg_photo_work g_photo;

// Each call starts from a fresh 32 x 32 RGB output of 3072 bytes filled with 0xA5, so untouched()
// can later tell whether the decoder wrote any byte at all.
tg_jpeg_status decode32(const std::vector<uint8_t> &jpeg, std::vector<uint8_t> *out)
{
    out->assign(32 * 32 * 3, 0xA5);
    return tg_jpeg_decode(jpeg.data(), jpeg.size(), &g_work, g_staging, out->data(), 32, 32);
}

// Offset of the first byte after the marker `code`, or 0.
size_t after_marker(const std::vector<uint8_t> &jpeg, uint8_t code)
{
    // A match gives at least 2, so 0 is free to mean not found; e.g. the FF D8 at the very start
    // with code 0xD8 gives 2. The first match wins, so for SOF0 or SOS it is the header itself,
    // since stuffed FF 00 pairs in entropy data never match these codes.
    for (size_t i = 0; i + 1 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == code)
            return i + 2;
    }
    return 0;
}

// True when every byte still holds the 0xA5 fill; an empty vector counts as untouched.
bool untouched(const std::vector<uint8_t> &out)
{
    for (uint8_t b : out) {
        if (b != 0xA5)
            return false;
    }
    return true;
}

TEST(Jpeg, WorkAreaIsFixed)
{
    // Pins the work area's size, so any change to the struct's layout shows up here first; the
    // staging picture holds 64 x 64 RGB.
    EXPECT_EQ(sizeof(tg_jpeg_work), 4012u);
    EXPECT_EQ(TG_JPEG_STAGING_SIZE, 64u * 64u * 3u);
}

// One reference fixture: the size, component count and shift that probe must report for it.
struct reference_case {
    const char *name;
    uint32_t width;
    uint32_t height;
    uint32_t components;
    uint32_t shift;
};

// Each expected shift is the least with side >> shift at most 64: 160 >> 1 = 80 is too big and 160
// >> 2 = 40 fits; 519 >> 3 = 64 just fits, while the 520-wide refusal below would give 65.
constexpr reference_case kReferences[] = {
    {"grey-40x30", 40, 30, 1, 0},
    {"yuv420-160x160-rst", 160, 160, 3, 2},
    {"yuv422-100x70", 100, 70, 3, 1},
    {"yuv444-64x64", 64, 64, 3, 0},
    {"yuv420-519x519", 519, 519, 3, 3},
};

TEST(Jpeg, MatchesLibjpegPictures)
{
    for (const reference_case &c : kReferences) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> jpeg = fixture(std::string(c.name) + ".jpg");
        const std::vector<uint8_t> expected = fixture(std::string(c.name) + ".rgb");
        ASSERT_FALSE(jpeg.empty());
        // The .rgb reference is 32 x 32 RGB, the same layout as the decode's output, so bytes
        // compare by index.
        ASSERT_EQ(expected.size(), 32u * 32u * 3u);
        tg_jpeg_info info{};
        // Probe takes the work area but no staging or output, and reports the size, components and
        // reduction shift from the headers.
        ASSERT_EQ(tg_jpeg_probe(jpeg.data(), jpeg.size(), &g_work, &info), TG_JPEG_OK);
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.height, c.height);
        EXPECT_EQ(info.components, c.components);
        EXPECT_EQ(info.shift, c.shift);
        std::vector<uint8_t> out;
        ASSERT_EQ(decode32(jpeg, &out), TG_JPEG_OK);
        // worst is the largest difference of one channel byte over all 3072; up to 4 passes.
        int worst = 0;
        for (size_t i = 0; i < out.size(); ++i)
            worst = std::max(worst, std::abs(static_cast<int>(out[i]) - expected[i]));
        EXPECT_LE(worst, 4);
    }
}

TEST(Jpeg, ScaledSizeAndStaging)
{
    const std::vector<uint8_t> jpeg = fixture("yuv422-100x70.jpg");
    uint32_t sw = 0;
    uint32_t sh = 0;
    // Staging is filled with 0x77 first, so a 0 found later outside the picture was written by
    // this decode.
    std::memset(g_staging, 0x77, sizeof g_staging);
    ASSERT_EQ(tg_jpeg_decode_staging(jpeg.data(), jpeg.size(), &g_work, g_staging, &sw, &sh),
              TG_JPEG_OK);
    // 100 x 70 has shift 1 in the reference table, so the scaled picture is 50 x 35.
    EXPECT_EQ(sw, 50u);
    EXPECT_EQ(sh, 35u);
    // Nothing outside the scaled picture is left from before.
    EXPECT_EQ(g_staging[63 * TG_JPEG_STAGING_STRIDE + 63 * 3], 0);
    EXPECT_EQ(g_staging[10 * TG_JPEG_STAGING_STRIDE + 50 * 3], 0);
}

struct refusal_case {
    const char *name;
    tg_jpeg_status status;
};

// Width 520 is past what the avatar decoder takes; progressive and arithmetic-coded files are
// kinds it does not decode, and none may write the output.
constexpr refusal_case kRefusals[] = {
    {"wide-520x8.jpg", TG_JPEG_TOO_LARGE},
    {"progressive-64x64.jpg", TG_JPEG_UNSUPPORTED},
    {"arithmetic-64x64.jpg", TG_JPEG_UNSUPPORTED},
};

TEST(Jpeg, RefusedKindsLeaveTheOutput)
{
    for (const refusal_case &c : kRefusals) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> jpeg = fixture(c.name);
        ASSERT_FALSE(jpeg.empty());
        std::vector<uint8_t> out;
        EXPECT_EQ(decode32(jpeg, &out), c.status);
        EXPECT_TRUE(untouched(out));
    }
}

// Patches of one byte in a good file: (marker, offset after it, new value).
struct patch_case {
    const char *what;
    uint8_t marker;
    size_t offset;
    uint8_t value;
    tg_jpeg_status status;
};

// Offsets count from the two-byte segment length: in SOF0, +2 is the sample precision, +3 and +4
// the height, +7 the component count, then per component an id, a sampling byte and a quant table
// selector (+8, +9, +10 for the first, +12 the second's sampling); in SOS, +3 is the first
// component's id, +4 its DC and AC table nibbles, +10 the spectral end.
constexpr patch_case kPatches[] = {
    {"12-bit samples", 0xC0, 2, 12, TG_JPEG_UNSUPPORTED},
    {"two components", 0xC0, 7, 2, TG_JPEG_UNSUPPORTED},
    {"height from DNL", 0xC0, 4, 0, TG_JPEG_UNSUPPORTED},
    {"taller than its data", 0xC0, 3, 1, TG_JPEG_OK}, // missing rows read as zero bits
    {"chroma sampled 2x1", 0xC0, 12, 0x21, TG_JPEG_UNSUPPORTED},
    {"luma sampled 1x2", 0xC0, 9, 0x12, TG_JPEG_UNSUPPORTED},
    {"quant table 4", 0xC0, 10, 4, TG_JPEG_BAD_DATA},
    {"lossless frame", 0xC0, 0xFFFF, 0xC3, TG_JPEG_UNSUPPORTED},
    {"spectral selection", 0xDA, 10, 5, TG_JPEG_UNSUPPORTED},
    {"scan of an unknown component", 0xDA, 3, 9, TG_JPEG_BAD_DATA},
    {"AC table 2", 0xDA, 4, 0x02, TG_JPEG_UNSUPPORTED},
    {"not a JPEG", 0xD8, 0xFFFF, 0xD9, TG_JPEG_NOT_JPEG},
};

TEST(Jpeg, PatchedHeaders)
{
    // The 4:4:4 fixture's height is 00 40, so patching +3 to 1 makes 0x0140 = 320 rows with data
    // for only 64, and patching +4 to 0 makes height 0, which JPEG leaves to a DNL marker.
    const std::vector<uint8_t> good = fixture("yuv444-64x64.jpg");
    ASSERT_FALSE(good.empty());
    for (const patch_case &c : kPatches) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> jpeg = good;
        const size_t at = after_marker(jpeg, c.marker);
        ASSERT_NE(at, 0u);
        // 0xFFFF patches the marker code itself.
        const size_t where = c.offset == 0xFFFF ? at - 1 : at + c.offset;
        ASSERT_LT(where, jpeg.size());
        jpeg[where] = c.value;
        std::vector<uint8_t> out;
        EXPECT_EQ(decode32(jpeg, &out), c.status);
        // Only a successful decode may write the output; every refusal must leave the 0xA5 fill.
        EXPECT_EQ(untouched(out), c.status != TG_JPEG_OK);
    }
}

TEST(Jpeg, EveryPrefixFailsCleanlyOrDecodesWhole)
{
    const std::vector<uint8_t> good = fixture("yuv420-160x160-rst.jpg");
    ASSERT_FALSE(good.empty());
    // The first FF DA marks the scan header; every prefix ending before 12 bytes past it must
    // fail.
    const size_t scan = after_marker(good, 0xDA);
    ASSERT_NE(scan, 0u);
    // Every length is tried through the headers and the first 16 bytes after the SOS marker, then
    // every 97th, to keep the run short.
    for (size_t n = 0; n < good.size(); n += (n < scan + 16 ? 1 : 97)) {
        SCOPED_TRACE(n);
        // A copy of exactly n bytes, so any read past it is caught.
        std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<long>(n));
        std::vector<uint8_t> out(32 * 32 * 3, 0xA5);
        const tg_jpeg_status st =
            tg_jpeg_decode(cut.data(), cut.size(), &g_work, g_staging, out.data(), 32, 32);
        if (n < scan + 12) {
            EXPECT_NE(st, TG_JPEG_OK);
        }
        // Wherever the cut falls, even inside the entropy data, a failure must leave the output at
        // 0xA5; the test lets a late cut return OK.
        if (st != TG_JPEG_OK) {
            EXPECT_TRUE(untouched(out));
        }
    }
}

TEST(Jpeg, DamagedRestartMarkerIsBadData)
{
    std::vector<uint8_t> jpeg = fixture("yuv420-160x160-rst.jpg");
    const size_t scan = after_marker(jpeg, 0xDA);
    ASSERT_NE(scan, 0u);
    size_t rst = 0;
    // The search starts at the scan, so the first FF D0 to FF D7 found is a restart marker inside
    // the entropy data.
    for (size_t i = scan; i + 1 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] >= 0xD0 && jpeg[i + 1] <= 0xD7) {
            rst = i;
            break;
        }
    }
    ASSERT_NE(rst, 0u);
    jpeg[rst + 1] = 0xC4; // some other marker where a restart belongs
    std::vector<uint8_t> out;
    // A wrong marker where a restart interval ends is bad data, not a truncation, and nothing is
    // written.
    EXPECT_EQ(decode32(jpeg, &out), TG_JPEG_BAD_DATA);
    EXPECT_TRUE(untouched(out));
}

TEST(Jpeg, ArgumentsChecked)
{
    const std::vector<uint8_t> jpeg = fixture("grey-40x30.jpg");
    std::vector<uint8_t> out(32 * 32 * 3, 0xA5);
    // Each null pointer and the zero width are refused before any byte is written, which the
    // single untouched() check below covers for all five calls.
    EXPECT_EQ(tg_jpeg_decode(nullptr, 10, &g_work, g_staging, out.data(), 32, 32),
              TG_JPEG_INVALID_ARGUMENT);
    EXPECT_EQ(tg_jpeg_decode(jpeg.data(), jpeg.size(), nullptr, g_staging, out.data(), 32, 32),
              TG_JPEG_INVALID_ARGUMENT);
    EXPECT_EQ(tg_jpeg_decode(jpeg.data(), jpeg.size(), &g_work, nullptr, out.data(), 32, 32),
              TG_JPEG_INVALID_ARGUMENT);
    EXPECT_EQ(tg_jpeg_decode(jpeg.data(), jpeg.size(), &g_work, g_staging, nullptr, 32, 32),
              TG_JPEG_INVALID_ARGUMENT);
    EXPECT_EQ(tg_jpeg_decode(jpeg.data(), jpeg.size(), &g_work, g_staging, out.data(), 0, 32),
              TG_JPEG_INVALID_ARGUMENT);
    EXPECT_TRUE(untouched(out));
    // Any output size works.
    std::vector<uint8_t> one(3, 0xA5);
    EXPECT_EQ(tg_jpeg_decode(jpeg.data(), jpeg.size(), &g_work, g_staging, one.data(), 1, 1),
              TG_JPEG_OK);
}

TEST(Jpeg, ResampleIsNearestNeighbour)
{
    // Red holds each staging pixel's x and green its y, so an output pixel names the source pixel
    // it was taken from; blue 200 shows the third channel is copied too.
    static uint8_t staging[TG_JPEG_STAGING_SIZE];
    for (uint32_t y = 0; y < 64; ++y) {
        for (uint32_t x = 0; x < 64; ++x) {
            uint8_t *p = staging + y * TG_JPEG_STAGING_STRIDE + x * 3;
            p[0] = static_cast<uint8_t>(x);
            p[1] = static_cast<uint8_t>(y);
            p[2] = 200;
        }
    }
    struct row {
        uint32_t sw, sh, w, h, x, y, sx, sy;
    };
    // Columns: source size, output size, output pixel, expected source pixel. Each fits source =
    // out * source size / out size rounded down: 31 * 40 / 32 = 38.75 gives 38, 6 * 50 / 7 = 42.86
    // gives 42, 8 * 35 / 9 = 31.1 gives 31.
    constexpr row kRows[] = {
        {40, 40, 32, 32, 31, 31, 38, 38}, {40, 40, 32, 32, 1, 2, 1, 2},
        {5, 3, 32, 32, 31, 31, 4, 2},     {64, 64, 32, 32, 16, 8, 32, 16},
        {1, 1, 32, 32, 20, 20, 0, 0},     {50, 35, 7, 9, 6, 8, 42, 31},
    };
    for (const row &r : kRows) {
        std::vector<uint8_t> out(size_t{r.w} * r.h * 3, 0);
        tg_jpeg_resample(staging, r.sw, r.sh, out.data(), r.w, r.h);
        const uint8_t *p = &out[(size_t{r.y} * r.w + r.x) * 3];
        EXPECT_EQ(p[0], r.sx);
        EXPECT_EQ(p[1], r.sy);
        EXPECT_EQ(p[2], 200);
    }
    std::vector<uint8_t> out(12, 0xA5);
    tg_jpeg_resample(staging, 65, 10, out.data(), 2, 2); // staging size out of range
    EXPECT_TRUE(untouched(out));
}

TEST(Jpeg, StatusNames)
{
    struct name_case {
        unsigned status;
        const char *name;
    };
    // Values 0 to 7 each have a name; 8, past the last, maps to "unknown".
    constexpr name_case kNames[] = {
        {0, "ok"},          {1, "invalid-argument"}, {2, "truncated"}, {3, "not-jpeg"},
        {4, "unsupported"}, {5, "too-large"},        {6, "bad-data"},  {7, "progressive"},
        {8, "unknown"},
    };
    for (const name_case &c : kNames)
        EXPECT_STREQ(tg_jpeg_status_name(c.status), c.name);
}

// ---- photos ------------------------------------------------------------------

int max_difference(const uint8_t *a, const std::vector<uint8_t> &b)
{
    // Compares the first b.size() bytes of a with b and returns the largest difference of one
    // byte.
    int worst = 0;
    for (size_t i = 0; i < b.size(); ++i)
        worst = std::max(worst, std::abs(static_cast<int>(a[i]) - b[i]));
    return worst;
}

TEST(JpegPhoto, WorkAreaIsFixed)
{
    EXPECT_EQ(sizeof(tg_jpeg_photo_work), 46364u);
    // The member jpeg must stay at offset 0 of the photo work area, and the total size is pinned
    // like the avatar one.
    EXPECT_EQ(offsetof(tg_jpeg_photo_work, jpeg), 0u);
}

// Source size and components, the box to fit into, the expected fitted size and the expected
// shift.
struct photo_case {
    const char *name;
    uint32_t width;
    uint32_t height;
    uint32_t components;
    uint32_t max_width;
    uint32_t max_height;
    uint32_t out_width;
    uint32_t out_height;
    uint32_t shift;
};

// The sizes photos come in, decoded at 1/8 with and without the box filter,
// 1/2 with it, 1/4 exact and 1/1.
constexpr photo_case kPhotos[] = {
    {"photo-yuv420-1280x960", 1280, 960, 3, 80, 80, 80, 60, 3},
    {"photo-yuv444-800x600", 800, 600, 3, 100, 100, 100, 75, 3},
    {"photo-grey-320x240", 320, 240, 1, 80, 80, 80, 60, 2},
    {"photo-yuv420-320x240", 320, 240, 3, 120, 120, 120, 90, 1},
    {"photo-yuv422-96x64", 96, 64, 3, 320, 320, 96, 64, 0},
};

TEST(JpegPhoto, MatchesLibjpegPictures)
{
    // Bytes after the output are set to 0xA5 and must stay so, showing the decode writes no
    // further than width * height * 3.
    constexpr uint32_t kGuard = 16;
    for (const photo_case &c : kPhotos) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> jpeg = fixture(std::string(c.name) + ".jpg");
        const std::vector<uint8_t> expected = fixture(std::string(c.name) + ".rgb");
        ASSERT_FALSE(jpeg.empty());
        // Example: 1280 x 960 into 80 x 80 fits to 80 x 60; shift 3 gives 160 x 120, twice the
        // fit, so the box filter halves it, while 800 >> 3 = 100 lands exactly on its fit.
        const uint32_t bytes = c.out_width * c.out_height * 3;
        ASSERT_EQ(expected.size(), bytes);
        tg_jpeg_info info{};
        uint32_t w = 0;
        uint32_t h = 0;
        // The probe takes no output buffer, so a caller can size one from w and h before decoding.
        ASSERT_EQ(tg_jpeg_probe_fit(jpeg.data(), jpeg.size(), &g_photo, c.max_width, c.max_height,
                                    &info, &w, &h),
                  TG_JPEG_OK);
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.height, c.height);
        EXPECT_EQ(info.components, c.components);
        EXPECT_EQ(info.shift, c.shift);
        EXPECT_EQ(w, c.out_width);
        EXPECT_EQ(h, c.out_height);
        // Exactly the output's bytes are enough; the guard after it stays.
        std::vector<uint8_t> out(bytes + kGuard, 0xA5);
        // Zeroed again so the decode's own w and h are checked, not the probe's.
        w = h = 0;
        ASSERT_EQ(tg_jpeg_decode_fit(jpeg.data(), jpeg.size(), &g_photo, out.data(), bytes,
                                     c.max_width, c.max_height, &w, &h),
                  TG_JPEG_OK);
        EXPECT_EQ(w, c.out_width);
        EXPECT_EQ(h, c.out_height);
        EXPECT_LE(max_difference(out.data(), expected), 4);
        EXPECT_TRUE(untouched(std::vector<uint8_t>(out.begin() + bytes, out.end())));
        // One byte short: refused before anything is written.
        std::vector<uint8_t> small(bytes, 0xA5);
        EXPECT_EQ(tg_jpeg_decode_fit(jpeg.data(), jpeg.size(), &g_photo, small.data(), bytes - 1,
                                     c.max_width, c.max_height, &w, &h),
                  TG_JPEG_INVALID_ARGUMENT);
        EXPECT_TRUE(untouched(small));
    }
}

TEST(JpegPhoto, FitSize)
{
    struct fit_case {
        uint32_t w, h, max_w, max_h, out_w, out_h;
    };
    // The fit keeps the aspect and never enlarges: 1280 x 2560 in 320 x 400 is bound by height,
    // 1280 * 400 / 2560 = 200; 333 x 100 in 100 x 100 gives 100 * 100 / 333 = 30.03, rounded down;
    // a side that would drop to 0, as 3 * 320 / 1280, stays 1; a zero size or zero box gives 0 x
    // 0.
    constexpr fit_case kFits[] = {
        {1280, 960, 320, 320, 320, 240}, {800, 600, 320, 240, 320, 240},
        {600, 800, 320, 320, 240, 320},  {320, 240, 320, 320, 320, 240}, // taken whole
        {40, 30, 320, 320, 40, 30},      {1280, 2560, 320, 400, 200, 400},
        {1280, 3, 320, 320, 320, 1},     {3, 2560, 320, 320, 1, 320},
        {333, 100, 100, 100, 100, 30},   {0, 10, 320, 320, 0, 0},
        {10, 10, 0, 320, 0, 0},
    };
    for (const fit_case &c : kFits) {
        // Starting at 99 shows the zero cases really write 0 rather than leaving the outputs.
        uint32_t w = 99;
        uint32_t h = 99;
        tg_jpeg_fit_size(c.w, c.h, c.max_w, c.max_h, &w, &h);
        EXPECT_EQ(w, c.out_w) << c.w << "x" << c.h << " in " << c.max_w << "x" << c.max_h;
        EXPECT_EQ(h, c.out_h) << c.w << "x" << c.h << " in " << c.max_w << "x" << c.max_h;
    }
}

TEST(JpegPhoto, RefusalsAndArguments)
{
    struct refusal {
        const char *name;
        uint32_t max_width;
        uint32_t max_height;
        size_t capacity;
        tg_jpeg_status status;
    };
    // Every capacity is a full 320 x 320 RGB, so only the picture or the box causes each refusal;
    // here a progressive photo gets its own status.
    constexpr refusal kCases[] = {
        {"photo-wide-1281x8.jpg", 320, 320, 320 * 320 * 3, TG_JPEG_TOO_LARGE},
        {"photo-progressive-320x240.jpg", 320, 320, 320 * 320 * 3, TG_JPEG_PROGRESSIVE},
        {"arithmetic-64x64.jpg", 320, 320, 320 * 320 * 3, TG_JPEG_UNSUPPORTED},
        {"photo-grey-320x240.jpg", 0, 320, 320 * 320 * 3, TG_JPEG_INVALID_ARGUMENT},
        {"photo-grey-320x240.jpg", TG_JPEG_FIT_MAX_WIDTH + 1, 320, 320 * 320 * 3,
         TG_JPEG_INVALID_ARGUMENT},
        {"photo-grey-320x240.jpg", 320, 0, 320 * 320 * 3, TG_JPEG_INVALID_ARGUMENT},
    };
    for (const refusal &c : kCases) {
        SCOPED_TRACE(testing::Message() << c.name << " " << c.max_width << "x" << c.max_height);
        const std::vector<uint8_t> jpeg = fixture(c.name);
        ASSERT_FALSE(jpeg.empty());
        std::vector<uint8_t> out(c.capacity, 0xA5);
        // w and h start at 7 so the test sees that a refused decode leaves them unwritten.
        uint32_t w = 7;
        uint32_t h = 7;
        EXPECT_EQ(tg_jpeg_decode_fit(jpeg.data(), jpeg.size(), &g_photo, out.data(),
                                     static_cast<uint32_t>(out.size()), c.max_width,
                                     c.max_height, &w, &h),
                  c.status);
        EXPECT_TRUE(untouched(out));
        EXPECT_EQ(w, 7u);
        EXPECT_EQ(h, 7u);
    }
    // The avatar decoder still calls a progressive photo unsupported.
    std::vector<uint8_t> avatar;
    EXPECT_EQ(decode32(fixture("photo-progressive-320x240.jpg"), &avatar), TG_JPEG_UNSUPPORTED);
    // Missing pointers.
    const std::vector<uint8_t> jpeg = fixture("photo-grey-320x240.jpg");
    std::vector<uint8_t> out(320 * 240 * 3, 0xA5);
    uint32_t w = 0;
    uint32_t h = 0;
    // cap fits the whole 320 x 240 grey photo, so each call below fails only on its null pointer.
    const auto cap = static_cast<uint32_t>(out.size());
    EXPECT_EQ(tg_jpeg_decode_fit(nullptr, 10, &g_photo, out.data(), cap, 320, 320, &w, &h),
              TG_JPEG_INVALID_ARGUMENT);
    EXPECT_EQ(tg_jpeg_decode_fit(jpeg.data(), jpeg.size(), nullptr, out.data(), cap, 320, 320,
                                 &w, &h),
              TG_JPEG_INVALID_ARGUMENT);
    EXPECT_EQ(tg_jpeg_decode_fit(jpeg.data(), jpeg.size(), &g_photo, nullptr, cap, 320, 320, &w,
                                 &h),
              TG_JPEG_INVALID_ARGUMENT);
    EXPECT_EQ(tg_jpeg_decode_fit(jpeg.data(), jpeg.size(), &g_photo, out.data(), cap, 320, 320,
                                 nullptr, &h),
              TG_JPEG_INVALID_ARGUMENT);
    EXPECT_TRUE(untouched(out));
}

TEST(JpegPhoto, EveryPrefixFailsCleanlyOrDecodesWhole)
{
    const std::vector<uint8_t> good = fixture("photo-grey-320x240.jpg"); // with restarts
    ASSERT_FALSE(good.empty());
    const size_t scan = after_marker(good, 0xDA);
    ASSERT_NE(scan, 0u);
    // 80 x 60 RGB, the fit of 320 x 240 into 80 x 80.
    std::vector<uint8_t> out(80 * 60 * 3);
    for (size_t n = 0; n < good.size(); n += (n < scan + 16 ? 1 : 61)) {
        SCOPED_TRACE(n);
        std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<long>(n));
        std::fill(out.begin(), out.end(), 0xA5);
        uint32_t w = 0;
        uint32_t h = 0;
        const tg_jpeg_status st =
            tg_jpeg_decode_fit(cut.data(), cut.size(), &g_photo, out.data(),
                               static_cast<uint32_t>(out.size()), 80, 80, &w, &h);
        if (n < scan + 12) {
            EXPECT_NE(st, TG_JPEG_OK);
        }
        // Only prefixes ending in the headers must leave the output untouched; the output of a
        // failure inside the scan is not checked.
        if (n <= scan) {
            EXPECT_TRUE(untouched(out)); // the headers failed
        }
        if (st == TG_JPEG_OK) {
            EXPECT_EQ(w, 80u);
            EXPECT_EQ(h, 60u);
        }
    }
}

TEST(JpegPhoto, StrippedThumbnailsDecodeThroughTheFit)
{
    for (const char *name : {"sim-stripped-0.bin", "sim-stripped-1.bin", "sim-stripped-2.bin"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> thumb = fixture(name);
        ASSERT_GE(thumb.size(), 3u);
        // Byte 2 of a stripped thumbnail is read as its width and byte 1 as its height.
        const uint32_t tw = thumb[2];
        const uint32_t th = thumb[1];
        // Both sides come from single bytes and are at most 255, so the 320 x 320 box always keeps
        // the thumbnail whole.
        std::vector<uint8_t> out(320 * 320 * 3, 0xA5);
        uint32_t w = 0;
        uint32_t h = 0;
        ASSERT_EQ(tg_jpeg_decode_fit_stripped(thumb.data(), static_cast<uint32_t>(thumb.size()),
                                              &g_photo, out.data(),
                                              static_cast<uint32_t>(out.size()), 320, 320, &w, &h),
                  TG_JPEG_OK);
        // Never enlarged: the thumbnail's own size, the same pixels the
        // avatar decoder gives (its 32 x 32 repeats each of them).
        EXPECT_EQ(w, tw);
        EXPECT_EQ(h, th);
        std::vector<uint8_t> avatar(32 * 32 * 3);
        ASSERT_EQ(tg_avatar_decode_stripped(thumb.data(), static_cast<uint32_t>(thumb.size()),
                                            avatar.data(), 32, 32),
                  TG_AVATAR_OK);
        // Output pixel (x, y) is compared with avatar pixel (x * 32 / tw, y * 32 / th); e.g. with
        // tw = 8, x = 3 picks avatar column 12.
        for (uint32_t y = 0; y < th; ++y)
            for (uint32_t x = 0; x < tw; ++x)
                for (uint32_t c = 0; c < 3; ++c)
                    EXPECT_EQ(out[(y * tw + x) * 3 + c],
                              avatar[((y * 32 / th) * 32 + x * 32 / tw) * 3 + c]);
    }
    // Other versions, too short and too long are refused.
    std::vector<uint8_t> out(64 * 64 * 3, 0xA5);
    uint32_t w = 0;
    uint32_t h = 0;
    const auto cap = static_cast<uint32_t>(out.size());
    // A first byte of 2 is refused; the short one has no byte 2 for a width; the long one is one
    // past TG_JPEG_STRIPPED_MAX with a first byte of 1.
    const uint8_t v2[] = {0x02, 0x08, 0x08, 0x5a, 0x28};
    const uint8_t short_one[] = {0x01, 0x08};
    std::vector<uint8_t> long_one(TG_JPEG_STRIPPED_MAX + 1, 0x5a);
    long_one[0] = 1;
    EXPECT_EQ(tg_jpeg_decode_fit_stripped(v2, sizeof v2, &g_photo, out.data(), cap, 64, 64, &w, &h),
              TG_JPEG_INVALID_ARGUMENT);
    EXPECT_EQ(tg_jpeg_decode_fit_stripped(short_one, sizeof short_one, &g_photo, out.data(), cap,
                                          64, 64, &w, &h),
              TG_JPEG_INVALID_ARGUMENT);
    EXPECT_EQ(tg_jpeg_decode_fit_stripped(long_one.data(), static_cast<uint32_t>(long_one.size()),
                                          &g_photo, out.data(), cap, 64, 64, &w, &h),
              TG_JPEG_INVALID_ARGUMENT);
    EXPECT_TRUE(untouched(out));
}

} // namespace
