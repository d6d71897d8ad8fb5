// The avatar JPEG decoder, the photo decoder (fitted, from a JPEG or a
// stripped thumbnail), the stripped-thumbnail expansion and upload.file
// parsing. The first byte picks the target and the output size; the rest is
// the input, which ends exactly where the fuzzer's buffer ends, so any read
// past it is caught.
// Invariants: the output is written only inside width x height x 3 (guard
// bytes around it stay); a failure leaves the output as the caller gave it;
// a success writes it fully and the same way whatever the work and staging
// areas held before (two runs over different fills and different leftovers
// give the same picture, so nothing of an earlier image shows through);
// an expansion is input length + 622 bytes ending in FF D9; a parsed
// upload.file points inside the body. Photos: the fitted size is within the
// bounds, a failure leaves the sizes alone and the output too when the
// headers fail, and the probe agrees with the decode before the scan.
#include "fuzz_support.h"

#include "tg_avatar.h"
#include "tg_jpeg.h"

#include <cstring>

namespace {

constexpr uint32_t kGuard = 64;
constexpr uint32_t kMaxSide = 40;

tg_jpeg_work g_work;
uint8_t g_staging[TG_JPEG_STAGING_SIZE];
uint8_t g_out[2][kGuard + kMaxSide * kMaxSide * 3 + kGuard];
uint8_t g_expanded[1200];
tg_jpeg_photo_work g_photo;
constexpr uint32_t kPhotoMax = 48;
uint8_t g_photo_out[2][kGuard + kPhotoMax * kPhotoMax * 3 + kGuard];

bool all(const uint8_t *p, size_t n, uint8_t v)
{
    for (size_t i = 0; i < n; ++i) {
        if (p[i] != v)
            return false;
    }
    return true;
}

// Decodes twice, with different output fills and different leftovers in the
// work and staging areas, and checks the invariants.
void decode_twice(const uint8_t *data, size_t size, uint32_t w, uint32_t h, bool stripped)
{
    const size_t n = size_t{w} * h * 3;
    tg_jpeg_status st[2];
    for (int run = 0; run < 2; ++run) {
        const uint8_t fill = run == 0 ? 0x00 : 0xFF;
        std::memset(g_out[run], 0xA5, sizeof g_out[run]);
        std::memset(g_out[run] + kGuard, fill, n);
        std::memset(&g_work, run == 0 ? 0x3C : 0xC3, sizeof g_work);
        std::memset(g_staging, run == 0 ? 0x5A : 0x96, sizeof g_staging);
        if (stripped) {
            const tg_avatar_status a =
                tg_avatar_decode_stripped(data, static_cast<uint32_t>(size), g_out[run] + kGuard,
                                          w, h);
            st[run] = a == TG_AVATAR_OK ? TG_JPEG_OK : TG_JPEG_BAD_DATA;
        } else {
            st[run] = tg_jpeg_decode(data, size, &g_work, g_staging, g_out[run] + kGuard, w, h);
        }
        KW_FUZZ_CHECK(all(g_out[run], kGuard, 0xA5));
        KW_FUZZ_CHECK(all(g_out[run] + kGuard + n, kGuard, 0xA5));
        if (st[run] != TG_JPEG_OK)
            KW_FUZZ_CHECK(all(g_out[run] + kGuard, n, fill));
    }
    KW_FUZZ_CHECK(st[0] == st[1]);
    if (st[0] == TG_JPEG_OK)
        KW_FUZZ_CHECK(std::memcmp(g_out[0] + kGuard, g_out[1] + kGuard, n) == 0);
}

void expand(const uint8_t *data, size_t size)
{
    uint32_t n = 0;
    const uint32_t length = static_cast<uint32_t>(size);
    std::memset(g_expanded, 0xEE, sizeof g_expanded);
    const tg_avatar_status st =
        tg_avatar_expand_stripped(data, length, g_expanded, sizeof g_expanded - 8, &n);
    if (st != TG_AVATAR_OK) {
        KW_FUZZ_CHECK(size < 3 || data[0] != 1 || size + 622 > sizeof g_expanded - 8);
        KW_FUZZ_CHECK(all(g_expanded, sizeof g_expanded, 0xEE));
        return;
    }
    KW_FUZZ_CHECK(size >= 3 && data[0] == 1);
    KW_FUZZ_CHECK(n == length + 622);
    KW_FUZZ_CHECK(g_expanded[164] == data[1] && g_expanded[166] == data[2]);
    KW_FUZZ_CHECK(g_expanded[n - 2] == 0xFF && g_expanded[n - 1] == 0xD9);
    KW_FUZZ_CHECK(all(g_expanded + n, sizeof g_expanded - n, 0xEE));
}

void parse_upload(const uint8_t *data, size_t size)
{
    kw_fuzz_input in{data, size};
    const uint32_t constructor = (in.byte() & 1) != 0 ? TG_MTPROTO_UPLOAD_FILE : in.u32();
    const uint8_t *bytes = nullptr;
    uint32_t length = 0;
    uint32_t redirected = 0;
    const tg_mtproto_tl_status st = tg_mtproto_parse_upload_file(
        constructor, in.data, static_cast<uint32_t>(in.size), &bytes, &length, &redirected);
    if (st != TG_MTPROTO_TL_OK)
        return;
    if (redirected) {
        KW_FUZZ_CHECK(constructor == TG_MTPROTO_UPLOAD_FILE_CDN_REDIRECT && length == 0);
        return;
    }
    KW_FUZZ_CHECK(constructor == TG_MTPROTO_UPLOAD_FILE);
    KW_FUZZ_CHECK(bytes >= in.data + 8 && bytes + length <= in.data + in.size);
}

// Decodes a photo (or a stripped thumbnail) twice into max_w x max_h, with
// different leftovers in the work area and output, and checks the invariants.
void photo_twice(const uint8_t *data, size_t size, uint32_t max_w, uint32_t max_h, bool stripped)
{
    const uint32_t capacity = max_w * max_h * 3;
    tg_jpeg_status st[2];
    uint32_t w[2] = {0, 0};
    uint32_t h[2] = {0, 0};
    for (int run = 0; run < 2; ++run) {
        const uint8_t fill = run == 0 ? 0x00 : 0xFF;
        std::memset(g_photo_out[run], 0xA5, sizeof g_photo_out[run]);
        std::memset(g_photo_out[run] + kGuard, fill, capacity);
        std::memset(&g_photo, run == 0 ? 0x3C : 0xC3, sizeof g_photo);
        w[run] = h[run] = 777;
        uint8_t *out = g_photo_out[run] + kGuard;
        st[run] = stripped ? tg_jpeg_decode_fit_stripped(data, static_cast<uint32_t>(size), &g_photo,
                                                         out, capacity, max_w, max_h, &w[run],
                                                         &h[run])
                           : tg_jpeg_decode_fit(data, size, &g_photo, out, capacity, max_w,
                                                max_h, &w[run], &h[run]);
        KW_FUZZ_CHECK(all(g_photo_out[run], kGuard, 0xA5));
        KW_FUZZ_CHECK(all(out + capacity, kGuard, 0xA5));
        if (st[run] == TG_JPEG_OK) {
            KW_FUZZ_CHECK(w[run] >= 1 && w[run] <= max_w && h[run] >= 1 && h[run] <= max_h);
        } else {
            KW_FUZZ_CHECK(w[run] == 777 && h[run] == 777);
        }
    }
    KW_FUZZ_CHECK(st[0] == st[1]);
    if (st[0] == TG_JPEG_OK) {
        KW_FUZZ_CHECK(w[0] == w[1] && h[0] == h[1]);
        KW_FUZZ_CHECK(std::memcmp(g_photo_out[0] + kGuard, g_photo_out[1] + kGuard,
                                  size_t{w[0]} * h[0] * 3) == 0);
    }
    if (stripped)
        return;
    // Failing headers write nothing; the probe agrees with them.
    tg_jpeg_info info{};
    uint32_t pw = 0;
    uint32_t ph = 0;
    const tg_jpeg_status p = tg_jpeg_probe_fit(data, size, &g_photo, max_w, max_h, &info, &pw, &ph);
    if (p != TG_JPEG_OK) {
        KW_FUZZ_CHECK(st[0] == p);
        KW_FUZZ_CHECK(all(g_photo_out[0] + kGuard, capacity, 0x00));
    } else {
        KW_FUZZ_CHECK(info.width <= TG_JPEG_PHOTO_MAX_WIDTH &&
                      info.height <= TG_JPEG_PHOTO_MAX_HEIGHT);
        if (st[0] == TG_JPEG_OK)
            KW_FUZZ_CHECK(pw == w[0] && ph == h[0]);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t mode = data[0];
    const uint8_t *rest = data + 1;
    const size_t n = size - 1;
    // Output sides 1..40, mostly 32 x 32.
    const uint32_t side = (mode >> 2) & 15;
    const uint32_t w = side < 8 ? 32 : 1 + (side * 7) % kMaxSide;
    const uint32_t h = side < 8 ? 32 : 1 + (side * 13) % kMaxSide;
    if (mode & 0x80) {
        // Photos: bounds of 1..48 each way.
        const uint32_t max_w = 1 + (side * 11 + (mode >> 6)) % kPhotoMax;
        const uint32_t max_h = 1 + (side * 5) % kPhotoMax;
        photo_twice(rest, n, max_w, max_h, (mode & 1) != 0);
        return 0;
    }
    switch (mode & 3) {
    case 0:
        decode_twice(rest, n, w, h, false);
        break;
    case 1:
        decode_twice(rest, n, w, h, true);
        expand(rest, n);
        break;
    case 2:
        parse_upload(rest, n);
        break;
    default: {
        // A probe must agree with the decode on everything before the scan.
        tg_jpeg_info info{};
        const tg_jpeg_status p = tg_jpeg_probe(rest, n, &g_work, &info);
        uint32_t sw = 0;
        uint32_t sh = 0;
        const tg_jpeg_status d = tg_jpeg_decode_staging(rest, n, &g_work, g_staging, &sw, &sh);
        if (p != TG_JPEG_OK) {
            KW_FUZZ_CHECK(d == p);
        } else {
            KW_FUZZ_CHECK(info.width <= TG_JPEG_MAX_SIDE && info.height <= TG_JPEG_MAX_SIDE);
            if (d == TG_JPEG_OK)
                KW_FUZZ_CHECK(sw >= 1 && sw <= 64 && sh >= 1 && sh <= 64);
        }
        break;
    }
    }
    return 0;
}
