// The avatar JPEG decoder against libjpeg-turbo: pictures compressed by
// libjpeg (the encoder cjpeg uses) at several qualities, sizes up to 519
// pixels, grey and colour, 4:4:4 / 4:2:2 / 4:2:0, with and without restart
// markers, plus the simulator's stripped thumbnails and profile photos. Each
// is decoded to 32 x 32 by the decoder and by libjpeg's scaled decode (the
// same reduction, cut to 64 x 64, resampled the same way; chroma replicated,
// as libjpeg does without its smoothing "fancy" upsampling, djpeg -nosmooth);
// the largest per-channel difference over the whole set is printed and
// bounded: rounding of the inverse transforms differs by a level or three, a
// wrong block would differ by tens.
#include "tg_jpeg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <jpeglib.h>
#include <setjmp.h>
#include <string>
#include <vector>

namespace {

// Holds libjpeg's error manager with a jump target beside it; mgr must stay the first member,
// because on_error casts the error pointer libjpeg hands back (which points at mgr) to the whole
// struct to reach jump.
struct error_trap {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

void on_error(j_common_ptr cinfo)
{
    // Replaces libjpeg's default error_exit: it jumps back to the setjmp in whichever helper
    // installed the trap, where the codec object is destroyed and an empty vector is returned.
    longjmp(reinterpret_cast<error_trap *>(cinfo->err)->jump, 1);
}

// A synthetic picture: gradients, a few hard-edged shapes and some
// deterministic noise, so every frequency band and edge kind appears.
std::vector<uint8_t> make_picture(uint32_t w, uint32_t h, uint32_t channels, uint32_t seed)
{
    std::vector<uint8_t> px(size_t{w} * h * channels);
    // Mixes the seed into the starting state so consecutive seeds give different noise; the state
    // then advances once per pixel, so the same size and seed always reproduce the same picture.
    uint32_t state = seed * 2654435761u + 1;
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            state = state * 1103515245u + 12345u;
            // Bits 16 to 20 of the state give a noise offset from -16 to 15, added to every
            // channel of the pixel.
            const int noise = static_cast<int>((state >> 16) & 31) - 16;
            // Squared-distance test around (w/3, h/2) against w*h/16, giving a region with a hard
            // curved edge.
            const bool disc = (x - w / 3) * (x - w / 3) + (y - h / 2) * (y - h / 2) < w * h / 16;
            // Every fifth cell of a 7 by 11 grid, counted diagonally, forms the stripes that add
            // straight hard edges.
            const bool bar = (x / 7 + y / 11) % 5 == 0;
            for (uint32_t c = 0; c < channels; ++c) {
                // Horizontal and vertical gradients weighted differently per channel, so colour
                // channels differ and chroma carries real detail.
                int v = static_cast<int>(
                    (x * 255 / (w ? w : 1) * (c + 1) + y * 255 / h * (3 - c)) / 3);
                if (disc)
                    v = 255 - v / 2 - static_cast<int>(c) * 40;
                if (bar)
                    v = (v + 128 * (c + 1)) % 256;
                v += noise;
                px[(size_t{y} * w + x) * channels + c] =
                    static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
            }
        }
    }
    return px;
}

struct encode_case {
    uint32_t width;
    uint32_t height;
    uint32_t channels; // 1 grey, 3 colour
    int quality;
    int h_samp; // luma sampling factors (colour only)
    int v_samp;
    int restart_rows; // restart interval in MCU rows, 0 none
};

std::vector<uint8_t> encode(const encode_case &c, uint32_t seed)
{
    const std::vector<uint8_t> px = make_picture(c.width, c.height, c.channels, seed);
    jpeg_compress_struct cinfo{};
    error_trap trap{};
    cinfo.err = jpeg_std_error(&trap.mgr);
    trap.mgr.error_exit = on_error;
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    if (setjmp(trap.jump) != 0) {
        jpeg_destroy_compress(&cinfo);
        std::free(buffer);
        return {};
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = c.width;
    cinfo.image_height = c.height;
    cinfo.input_components = static_cast<int>(c.channels);
    cinfo.in_color_space = c.channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, c.quality, TRUE);
    if (c.channels == 3) {
        // Only the luma factors are changed; chroma keeps the 1 x 1 factors from
        // jpeg_set_defaults, so 2x2 gives 4:2:0, 2x1 gives 4:2:2 and 1x1 gives 4:4:4.
        cinfo.comp_info[0].h_samp_factor = c.h_samp;
        cinfo.comp_info[0].v_samp_factor = c.v_samp;
    }
    cinfo.restart_in_rows = c.restart_rows;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // JSAMPROW is non-const; the compressor only reads the row.
        JSAMPROW row = const_cast<JSAMPROW>(px.data() + size_t{cinfo.next_scanline} * c.width *
                                                            c.channels);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // The buffer is allocated by jpeg_mem_dest and released with free here after copying, as on
    // the error path.
    std::vector<uint8_t> out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

// libjpeg's decode at 1 / 2^shift, cut to 64 x 64 and resampled to 32 x 32
// the way the avatar decoder does it. Empty on a libjpeg error.
std::vector<uint8_t> reference_decode(const std::vector<uint8_t> &jpeg)
{
    jpeg_decompress_struct cinfo{};
    error_trap trap{};
    cinfo.err = jpeg_std_error(&trap.mgr);
    trap.mgr.error_exit = on_error;
    std::vector<uint8_t> staging(TG_JPEG_STAGING_SIZE, 0);
    std::vector<uint8_t> row;
    if (setjmp(trap.jump) != 0) {
        jpeg_destroy_decompress(&cinfo);
        return {};
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    unsigned shift = 0;
    // Picks the smallest power-of-two reduction, at most 1/8, whose truncated size fits 64 in both
    // dimensions. libjpeg rounds its scaled size up, so 519 gives shift 3 and 65 output columns,
    // which is why rows and columns are cut to 64 below; 160 gives shift 2 and 40 x 40.
    while (shift < 3 && ((cinfo.image_width >> shift) > 64 || (cinfo.image_height >> shift) > 64))
        ++shift;
    cinfo.scale_num = 1;
    cinfo.scale_denom = 1u << shift;
    cinfo.out_color_space = JCS_RGB;
    // Integer slow IDCT and replicated chroma (no fancy upsampling) are the settings the avatar
    // decoder is compared against.
    cinfo.dct_method = JDCT_ISLOW;
    cinfo.do_fancy_upsampling = FALSE;
    jpeg_start_decompress(&cinfo);
    const uint32_t ow = cinfo.output_width;
    const uint32_t oh = cinfo.output_height;
    row.resize(size_t{ow} * 3);
    while (cinfo.output_scanline < oh) {
        const uint32_t y = cinfo.output_scanline;
        JSAMPROW r = row.data();
        // Every scanline must be read to finish the decode, even though only the first 64 are
        // kept.
        jpeg_read_scanlines(&cinfo, &r, 1);
        if (y < 64)
            std::memcpy(staging.data() + y * 192, row.data(), (ow < 64 ? ow : 64) * 3);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    const uint32_t sw = ow < 64 ? ow : 64;
    const uint32_t sh = oh < 64 ? oh : 64;
    std::vector<uint8_t> out(32 * 32 * 3);
    // Nearest-sample reduction: output column x takes source column x * sw / 32, so with sw = 40
    // column 31 reads column 38; with a 1 x 1 image every output pixel reads pixel 0.
    for (uint32_t y = 0; y < 32; ++y)
        for (uint32_t x = 0; x < 32; ++x)
            std::memcpy(&out[(y * 32 + x) * 3],
                        &staging[(y * sh / 32) * 192 + (x * sw / 32) * 3], 3);
    return out;
}

// Largest absolute byte difference over the shorter of the two vectors; two empty vectors give 0,
// so a caller must check sizes separately to catch an empty result.
int max_difference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
    int worst = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const int d = std::abs(static_cast<int>(a[i]) - static_cast<int>(b[i]));
        worst = d > worst ? d : worst;
    }
    return worst;
}

std::vector<uint8_t> read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Levels a channel may differ by: transform rounding, never a wrong block.
constexpr int kTolerance = 4;

// Covers sizes that are not multiples of the MCU (1 x 1, 7 x 3, 33 x 17, 255 x 257), qualities
// from 5 to 100, every sampling and several restart intervals, up to 519 pixels, where a 1/8
// reduction first exceeds 64.
constexpr encode_case kCases[] = {
    // size, channels, quality, sampling, restart rows
    {8, 8, 3, 90, 2, 2, 0},      {16, 16, 3, 75, 2, 2, 0},   {30, 40, 3, 75, 2, 2, 0},
    {32, 32, 1, 50, 1, 1, 0},    {33, 17, 3, 95, 1, 1, 0},   {64, 64, 3, 85, 2, 1, 0},
    {65, 65, 3, 85, 2, 2, 1},    {100, 60, 1, 30, 1, 1, 2},  {128, 128, 3, 10, 2, 2, 0},
    {160, 160, 3, 85, 2, 2, 0},  {160, 160, 3, 85, 1, 1, 1}, {160, 160, 1, 70, 1, 1, 0},
    {200, 150, 3, 60, 2, 1, 3},  {255, 257, 3, 100, 2, 2, 0}, {256, 256, 3, 50, 1, 1, 0},
    {300, 128, 1, 90, 1, 1, 1},  {320, 240, 3, 75, 2, 2, 2}, {400, 400, 3, 40, 2, 1, 0},
    {511, 100, 3, 75, 2, 2, 0},  {519, 519, 3, 85, 2, 2, 1}, {519, 519, 1, 95, 1, 1, 0},
    {519, 300, 3, 20, 1, 1, 4},  {1, 1, 3, 75, 2, 2, 0},     {1, 519, 1, 75, 1, 1, 0},
    {7, 3, 3, 75, 2, 1, 0},      {64, 8, 3, 5, 2, 2, 1},
};

TEST(JpegAgainstLibjpeg, EncodedSetAndSimulatorPictures)
{
    // Static storage keeps the decoder's work area and staging buffer off the stack and reuses
    // them across every case.
    static tg_jpeg_work work;
    static uint8_t staging[TG_JPEG_STAGING_SIZE];
    int worst = 0;
    // Each case gets its own seed, so no two encoded pictures share noise.
    uint32_t seed = 1;
    for (const encode_case &c : kCases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " ch " << c.channels
                                        << " q " << c.quality << " " << c.h_samp << "x"
                                        << c.v_samp << " rst " << c.restart_rows);
        const std::vector<uint8_t> jpeg = encode(c, seed++);
        ASSERT_FALSE(jpeg.empty());
        std::vector<uint8_t> mine(32 * 32 * 3, 0);
        ASSERT_EQ(tg_jpeg_decode(jpeg.data(), jpeg.size(), &work, staging, mine.data(), 32, 32),
                  TG_JPEG_OK);
        const std::vector<uint8_t> reference = reference_decode(jpeg);
        // Checked first because max_difference alone would report 0 for an empty reference.
        ASSERT_EQ(reference.size(), mine.size());
        const int d = max_difference(mine, reference);
        worst = d > worst ? d : worst;
        EXPECT_LE(d, kTolerance);
    }
    for (const char *name : {"sim-photo-0.jpg", "sim-photo-1.jpg"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> jpeg = read_file(std::string(KW_TEST_DIR) + "/fixtures/" + name);
        ASSERT_FALSE(jpeg.empty());
        std::vector<uint8_t> mine(32 * 32 * 3, 0);
        ASSERT_EQ(tg_jpeg_decode(jpeg.data(), jpeg.size(), &work, staging, mine.data(), 32, 32),
                  TG_JPEG_OK);
        const int d = max_difference(mine, reference_decode(jpeg));
        worst = d > worst ? d : worst;
        EXPECT_LE(d, kTolerance);
    }
    // Printed even on success, so the margin left under kTolerance is visible.
    std::printf("largest per-channel difference against libjpeg: %d\n", worst);
}

// ---- photos ------------------------------------------------------------------

// libjpeg's decode at the photo decoder's reduction, box-filtered to the
// fitted size the same way (column x to x * ow / sw, row y to y * oh / sh,
// rounded means). Empty on a libjpeg error.
std::vector<uint8_t> reference_fit(const std::vector<uint8_t> &jpeg, uint32_t max_w,
                                   uint32_t max_h, uint32_t *ow_out, uint32_t *oh_out)
{
    jpeg_decompress_struct cinfo{};
    error_trap trap{};
    cinfo.err = jpeg_std_error(&trap.mgr);
    trap.mgr.error_exit = on_error;
    if (setjmp(trap.jump) != 0) {
        jpeg_destroy_decompress(&cinfo);
        return {};
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    uint32_t ow = 0;
    uint32_t oh = 0;
    // The fitted output size comes from the decoder's own tg_jpeg_fit_size, so only the pixels are
    // independently checked, while the dimensions are compared below.
    tg_jpeg_fit_size(cinfo.image_width, cinfo.image_height, max_w, max_h, &ow, &oh);
    unsigned shift = 0;
    // The expression is ceil(size / 2^(shift+1)): the reduction keeps halving while the next
    // halved size still covers the fitted size in both dimensions. A 1280-wide picture fitted to
    // width 320 (height permitting) stops at shift 2, where 320 columns remain and the box filter
    // maps each column to itself.
    while (shift < 3 && (cinfo.image_width + (2u << shift) - 1) >> (shift + 1) >= ow &&
           (cinfo.image_height + (2u << shift) - 1) >> (shift + 1) >= oh)
        ++shift;
    cinfo.scale_num = 1;
    cinfo.scale_denom = 1u << shift;
    cinfo.out_color_space = JCS_RGB;
    cinfo.dct_method = JDCT_ISLOW;
    cinfo.do_fancy_upsampling = FALSE;
    jpeg_start_decompress(&cinfo);
    const uint32_t sw = cinfo.output_width;
    const uint32_t sh = cinfo.output_height;
    std::vector<uint8_t> scaled(size_t{sw} * sh * 3);
    while (cinfo.output_scanline < sh) {
        JSAMPROW r = scaled.data() + size_t{cinfo.output_scanline} * sw * 3;
        jpeg_read_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    // 64-bit sums cannot overflow even when many source pixels fall into one output cell.
    std::vector<uint64_t> sums(size_t{ow} * oh * 3, 0);
    std::vector<uint32_t> cols(ow, 0), rows(oh, 0);
    // Counts how many source columns land in each output column; with sw 400 and ow 320, each
    // output column gets one or two.
    for (uint32_t x = 0; x < sw; ++x)
        ++cols[uint64_t{x} * ow / sw];
    for (uint32_t y = 0; y < sh; ++y) {
        const uint32_t oy = static_cast<uint32_t>(uint64_t{y} * oh / sh);
        ++rows[oy];
        for (uint32_t x = 0; x < sw; ++x) {
            const uint32_t ox = static_cast<uint32_t>(uint64_t{x} * ow / sw);
            for (uint32_t c = 0; c < 3; ++c)
                sums[(size_t{oy} * ow + ox) * 3 + c] += scaled[(size_t{y} * sw + x) * 3 + c];
        }
    }
    std::vector<uint8_t> out(sums.size());
    for (uint32_t oy = 0; oy < oh; ++oy)
        for (uint32_t ox = 0; ox < ow; ++ox)
            for (uint32_t c = 0; c < 3; ++c) {
                // Cell area is its column count times its row count, and adding n / 2 rounds the
                // mean to nearest: a sum of 5 over 2 pixels gives 3.
                const uint64_t n = uint64_t{cols[ox]} * rows[oy];
                out[(size_t{oy} * ow + ox) * 3 + c] =
                    static_cast<uint8_t>((sums[(size_t{oy} * ow + ox) * 3 + c] + n / 2) / n);
            }
    *ow_out = ow;
    *oh_out = oh;
    return out;
}

// A picture to encode plus the bubble it must fit into.
struct fit_case {
    encode_case picture;
    uint32_t max_width;
    uint32_t max_height;
};

// Photo sizes (the 'm', 'x' and 'y' sizes and their portrait forms), every
// sampling, with and without restarts, fitted into bubbles that take each
// reduction with and without the box filter.
constexpr fit_case kFitCases[] = {
    {{320, 240, 3, 80, 2, 2, 0}, 320, 320},   {{320, 240, 3, 80, 1, 1, 1}, 160, 160},
    {{240, 320, 1, 75, 1, 1, 0}, 320, 320},   {{800, 600, 3, 85, 2, 2, 2}, 320, 320},
    {{600, 800, 3, 70, 2, 1, 0}, 320, 320},   {{800, 600, 1, 90, 1, 1, 0}, 100, 100},
    {{1280, 960, 3, 75, 2, 2, 0}, 320, 320},  {{1280, 853, 3, 80, 1, 1, 3}, 320, 240},
    {{960, 1280, 3, 60, 2, 2, 0}, 320, 400},  {{1280, 1280, 1, 50, 1, 1, 0}, 640, 640},
    {{1280, 2560, 3, 70, 2, 2, 0}, 320, 640}, {{1279, 17, 3, 75, 2, 2, 1}, 320, 320},
    {{33, 47, 3, 95, 2, 1, 0}, 320, 320},     {{400, 300, 3, 85, 2, 2, 0}, 77, 33},
};

TEST(JpegAgainstLibjpeg, PhotosFittedIntoBubbles)
{
    // Static, like the avatar test's buffers; the output array's full size is passed as the
    // capacity, and only its first w * h * 3 bytes are compared.
    static tg_jpeg_photo_work work;
    static uint8_t out[TG_JPEG_FIT_MAX_WIDTH * 640 * 3];
    int worst = 0;
    uint32_t seed = 100;
    for (const fit_case &f : kFitCases) {
        const encode_case &c = f.picture;
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " ch " << c.channels
                                        << " " << c.h_samp << "x" << c.v_samp << " into "
                                        << f.max_width << "x" << f.max_height);
        const std::vector<uint8_t> jpeg = encode(c, seed++);
        ASSERT_FALSE(jpeg.empty());
        uint32_t w = 0;
        uint32_t h = 0;
        ASSERT_EQ(tg_jpeg_decode_fit(jpeg.data(), jpeg.size(), &work, out, sizeof out,
                                     f.max_width, f.max_height, &w, &h),
                  TG_JPEG_OK);
        uint32_t rw = 0;
        uint32_t rh = 0;
        const std::vector<uint8_t> reference = reference_fit(jpeg, f.max_width, f.max_height, &rw, &rh);
        // Dimensions must agree before pixels are compared, since both the reference and out are
        // indexed as w x h.
        ASSERT_EQ(w, rw);
        ASSERT_EQ(h, rh);
        ASSERT_EQ(reference.size(), size_t{w} * h * 3);
        int d = 0;
        for (size_t i = 0; i < reference.size(); ++i)
            d = std::max(d, std::abs(static_cast<int>(out[i]) - reference[i]));
        worst = d > worst ? d : worst;
        EXPECT_LE(d, kTolerance);
    }
    // Reports the photo worst case separately from the avatar one.
    std::printf("photos: largest per-channel difference against libjpeg: %d\n", worst);
}

} // namespace
