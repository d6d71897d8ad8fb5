// The avatar JPEG decoder beside libjpeg-turbo's scaled decode in the same
// process: a 160 x 160 profile photo (4:2:0, quality 85, made by libjpeg) and
// a few other shapes, each decoded to 32 x 32. The decoder picks 1/4 for a
// 160-pixel photo; libjpeg decodes at the same scale (integer transform, no
// smoothing) and its rows are resampled the same way. Then the photo decoder
// on the sizes chat photos come in, fitted into a 320 x 320 bubble: libjpeg
// decodes at the same reduction and its rows go through the same box filter.
// Each line prints the best time per picture of both and the ratio (ours /
// libjpeg, lower is better).
//
//   kw_jpeg_bench            the timing table
//   kw_jpeg_bench --quick    fewer repetitions
#include "tg_jpeg.h"

#include <algorithm>
#include <chrono>
#include <cstdio> // before jpeglib.h, which uses FILE
#include <cstdlib>
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <setjmp.h>

namespace {

using Bytes = std::vector<uint8_t>;

struct error_trap {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

void on_error(j_common_ptr cinfo) { longjmp(reinterpret_cast<error_trap *>(cinfo->err)->jump, 1); }

// A photo-like picture: smooth shading, a face-sized disc and some texture.
Bytes picture(uint32_t w, uint32_t h, uint32_t channels)
{
    Bytes px(size_t{w} * h * channels);
    uint32_t state = 12345;
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            state = state * 1103515245u + 12345u;
            const int noise = static_cast<int>((state >> 16) & 7) - 4;
            const int dx = static_cast<int>(x) - static_cast<int>(w / 2);
            const int dy = static_cast<int>(y) - static_cast<int>(h * 2 / 5);
            const bool face = dx * dx + dy * dy < static_cast<int>(w * w / 9);
            for (uint32_t c = 0; c < channels; ++c) {
                int v = face ? 200 - static_cast<int>(c) * 30 + dy / 4
                             : 60 + static_cast<int>((x + 2 * y) * 120 / (w + 2 * h)) +
                                   static_cast<int>(c) * 20;
                v += noise;
                px[(size_t{y} * w + x) * channels + c] =
                    static_cast<uint8_t>(std::clamp(v, 0, 255));
            }
        }
    }
    return px;
}

Bytes encode(uint32_t w, uint32_t h, uint32_t channels, int quality, int hs, int vs)
{
    const Bytes px = picture(w, h, channels);
    jpeg_compress_struct cinfo{};
    error_trap trap{};
    cinfo.err = jpeg_std_error(&trap.mgr);
    trap.mgr.error_exit = on_error;
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    if (setjmp(trap.jump) != 0) {
        std::fprintf(stderr, "libjpeg failed to encode\n");
        std::exit(2);
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = w;
    cinfo.image_height = h;
    cinfo.input_components = static_cast<int>(channels);
    cinfo.in_color_space = channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    if (channels == 3) {
        cinfo.comp_info[0].h_samp_factor = hs;
        cinfo.comp_info[0].v_samp_factor = vs;
    }
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < h) {
        JSAMPROW row = const_cast<JSAMPROW>(px.data() + size_t{cinfo.next_scanline} * w * channels);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    Bytes out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

// libjpeg's scaled decode to 32 x 32, resampled as the avatar decoder does.
bool libjpeg_decode(const Bytes &jpeg, uint8_t *staging, uint8_t *row, uint8_t *out)
{
    jpeg_decompress_struct cinfo{};
    error_trap trap{};
    cinfo.err = jpeg_std_error(&trap.mgr);
    trap.mgr.error_exit = on_error;
    if (setjmp(trap.jump) != 0) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    unsigned shift = 0;
    while (shift < 3 && ((cinfo.image_width >> shift) > 64 || (cinfo.image_height >> shift) > 64))
        ++shift;
    cinfo.scale_num = 1;
    cinfo.scale_denom = 1u << shift;
    cinfo.out_color_space = JCS_RGB;
    cinfo.dct_method = JDCT_ISLOW;
    cinfo.do_fancy_upsampling = FALSE;
    jpeg_start_decompress(&cinfo);
    const uint32_t ow = cinfo.output_width;
    const uint32_t oh = cinfo.output_height;
    while (cinfo.output_scanline < oh) {
        const uint32_t y = cinfo.output_scanline;
        JSAMPROW r = y < 64 ? staging + y * 192 : row;
        jpeg_read_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    tg_jpeg_resample(staging, std::min(ow, 64u), std::min(oh, 64u), out, 32, 32);
    return true;
}

// Batches of both in turn, the fastest batch of each kept (ns per picture),
// so a busy machine slows neither side more than the other.
template <typename F, typename G>
void best_ns(int reps, int inner, F ours, G theirs, double *a, double *b)
{
    *a = 1e300;
    *b = 1e300;
    for (int r = 0; r < reps; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < inner; ++i)
            ours();
        auto t1 = std::chrono::steady_clock::now();
        *a = std::min(*a, std::chrono::duration<double, std::nano>(t1 - t0).count() / inner);
        t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < inner; ++i)
            theirs();
        t1 = std::chrono::steady_clock::now();
        *b = std::min(*b, std::chrono::duration<double, std::nano>(t1 - t0).count() / inner);
    }
}

struct shape {
    const char *name;
    uint32_t w, h, channels;
    int quality, hs, vs;
};

constexpr shape kShapes[] = {
    {"160x160 4:2:0 q85 (profile photo)", 160, 160, 3, 85, 2, 2},
    {"160x160 4:4:4 q85", 160, 160, 3, 85, 1, 1},
    {"160x160 grey q85", 160, 160, 1, 85, 1, 1},
    {"64x64 4:2:0 q85 (1/1)", 64, 64, 3, 85, 2, 2},
    {"100x100 4:2:2 q75 (1/2)", 100, 100, 3, 75, 2, 1},
    {"519x519 4:2:0 q75 (1/8)", 519, 519, 3, 75, 2, 2},
};

// libjpeg's decode at the photo decoder's reduction, box-filtered into the
// fitted size as the photo decoder does it.
struct box_state {
    std::vector<uint8_t> row;
    std::vector<uint32_t> sums;
    std::vector<uint16_t> spans;
};

bool libjpeg_fit(const Bytes &jpeg, uint32_t max_w, uint32_t max_h, box_state &bs, uint8_t *out)
{
    jpeg_decompress_struct cinfo{};
    error_trap trap{};
    cinfo.err = jpeg_std_error(&trap.mgr);
    trap.mgr.error_exit = on_error;
    if (setjmp(trap.jump) != 0) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    uint32_t ow = 0;
    uint32_t oh = 0;
    tg_jpeg_fit_size(cinfo.image_width, cinfo.image_height, max_w, max_h, &ow, &oh);
    unsigned shift = 0;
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
    bs.row.resize(size_t{sw} * 3);
    bs.sums.assign(size_t{ow} * 3, 0);
    bs.spans.resize(ow);
    for (uint32_t ox = 0; ox < ow; ++ox)
        bs.spans[ox] = static_cast<uint16_t>(((ox + 1) * sw + ow - 1) / ow - (ox * sw + ow - 1) / ow);
    uint32_t current = 0;
    uint32_t rows = 0;
    auto flush = [&] {
        uint8_t *o = out + size_t{current} * ow * 3;
        for (uint32_t ox = 0; ox < ow; ++ox) {
            const uint32_t n = bs.spans[ox] * rows;
            for (uint32_t c = 0; c < 3; ++c) {
                o[ox * 3 + c] = static_cast<uint8_t>((bs.sums[ox * 3 + c] + n / 2) / n);
                bs.sums[ox * 3 + c] = 0;
            }
        }
        rows = 0;
    };
    while (cinfo.output_scanline < sh) {
        const uint32_t y = cinfo.output_scanline;
        JSAMPROW r = bs.row.data();
        jpeg_read_scanlines(&cinfo, &r, 1);
        const uint32_t oy = static_cast<uint32_t>(uint64_t{y} * oh / sh);
        if (oy != current && rows != 0)
            flush();
        current = oy;
        ++rows;
        const uint8_t *p = bs.row.data();
        for (uint32_t ox = 0; ox < ow; ++ox) {
            uint32_t s0 = 0, s1 = 0, s2 = 0;
            for (uint32_t k = 0; k < bs.spans[ox]; ++k, p += 3) {
                s0 += p[0];
                s1 += p[1];
                s2 += p[2];
            }
            bs.sums[ox * 3] += s0;
            bs.sums[ox * 3 + 1] += s1;
            bs.sums[ox * 3 + 2] += s2;
        }
    }
    if (rows != 0)
        flush();
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

// The sizes photos come in (the 'm', 'x' and 'y' sizes), fitted into 320 x 320.
constexpr shape kPhotoShapes[] = {
    {"320x240 4:2:0 q87 (m, 1/1)", 320, 240, 3, 87, 2, 2},
    {"800x600 4:2:0 q87 (x, 1/2 + box)", 800, 600, 3, 87, 2, 2},
    {"600x800 4:4:4 q87 (x, 1/2 + box)", 600, 800, 3, 87, 1, 1},
    {"800x600 grey q87 (x, 1/2 + box)", 800, 600, 1, 87, 1, 1},
    {"1280x960 4:2:0 q87 (y, 1/4)", 1280, 960, 3, 87, 2, 2},
};

} // namespace

int main(int argc, char **argv)
{
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const int reps = quick ? 3 : 30;
    static tg_jpeg_work work;
    static uint8_t staging[TG_JPEG_STAGING_SIZE];
    static uint8_t lj_staging[TG_JPEG_STAGING_SIZE];
    static uint8_t row[520 * 3];
    static uint8_t ours[32 * 32 * 3];
    static uint8_t theirs[32 * 32 * 3];
    std::printf("%-36s %12s %12s %8s %6s\n", "picture (decoded to 32x32)", "ours ns", "libjpeg ns",
                "ratio", "diff");
    for (const shape &s : kShapes) {
        const Bytes jpeg = encode(s.w, s.h, s.channels, s.quality, s.hs, s.vs);
        if (tg_jpeg_decode(jpeg.data(), jpeg.size(), &work, staging, ours, 32, 32) != TG_JPEG_OK ||
            !libjpeg_decode(jpeg, lj_staging, row, theirs)) {
            std::fprintf(stderr, "%s: decode failed\n", s.name);
            return 2;
        }
        int diff = 0;
        for (size_t i = 0; i < sizeof ours; ++i)
            diff = std::max(diff, std::abs(static_cast<int>(ours[i]) - theirs[i]));
        const int inner = s.w > 200 ? 10 : 40;
        double a = 0;
        double b = 0;
        best_ns(
            reps, inner,
            [&] { (void)tg_jpeg_decode(jpeg.data(), jpeg.size(), &work, staging, ours, 32, 32); },
            [&] { (void)libjpeg_decode(jpeg, lj_staging, row, theirs); }, &a, &b);
        std::printf("%-36s %12.0f %12.0f %8.2f %6d\n", s.name, a, b, a / b, diff);
    }
    static tg_jpeg_photo_work photo_work;
    static uint8_t photo_ours[320 * 320 * 3];
    static uint8_t photo_theirs[320 * 320 * 3];
    box_state bs;
    std::printf("%-36s %12s %12s %8s %6s\n", "photo (fitted into 320x320)", "ours ns",
                "libjpeg ns", "ratio", "diff");
    for (const shape &s : kPhotoShapes) {
        const Bytes jpeg = encode(s.w, s.h, s.channels, s.quality, s.hs, s.vs);
        uint32_t w = 0;
        uint32_t h = 0;
        if (tg_jpeg_decode_fit(jpeg.data(), jpeg.size(), &photo_work, photo_ours,
                               sizeof photo_ours, 320, 320, &w, &h) != TG_JPEG_OK ||
            !libjpeg_fit(jpeg, 320, 320, bs, photo_theirs)) {
            std::fprintf(stderr, "%s: decode failed\n", s.name);
            return 2;
        }
        int diff = 0;
        for (size_t i = 0; i < size_t{w} * h * 3; ++i)
            diff = std::max(diff, std::abs(static_cast<int>(photo_ours[i]) - photo_theirs[i]));
        double a = 0;
        double b = 0;
        best_ns(
            quick ? 3 : 40, 1,
            [&] {
                (void)tg_jpeg_decode_fit(jpeg.data(), jpeg.size(), &photo_work, photo_ours,
                                         sizeof photo_ours, 320, 320, &w, &h);
            },
            [&] { (void)libjpeg_fit(jpeg, 320, 320, bs, photo_theirs); }, &a, &b);
        std::printf("%-36s %12.0f %12.0f %8.2f %6d\n", s.name, a, b, a / b, diff);
    }
    return 0;
}
