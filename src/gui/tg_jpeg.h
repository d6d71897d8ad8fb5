// Baseline JPEG decoder for avatar pictures and the photos of chat messages
// (ITU-T T.81 sequential DCT with Huffman coding, 8-bit samples), decoding
// from memory into small RGB pictures.
//
// Accepted: frames SOF0 (baseline) and SOF1 (extended sequential, Huffman)
// with 8-bit samples; one component (grey) or three (YCbCr, the first with
// sampling factors 1x1, 2x1 or 2x2 and the other two 1x1); one scan holding
// every component; quantisation tables of 8 or 16 bits; restart intervals.
// Refused cleanly: progressive, lossless, hierarchical and arithmetic-coded
// frames, 12-bit samples, other component counts or sampling factors, more
// than one scan, a height left to a DNL marker.
//
// Avatars: the decoder scales while it decodes, by 1/1, 1/2, 1/4 or 1/8, the
// smallest reduction that makes both (width >> shift) and (height >> shift)
// at most 64 (none fits: too-large, so a picture wider or taller than 519
// pixels is refused). The scaled picture, ceil(width / 2^shift) by
// ceil(height / 2^shift) cut to 64 x 64, lands in a 64 x 64 RGB staging area
// (row stride 192 bytes) and can then be resampled by nearest neighbour.
//
// Photos (tg_jpeg_decode_fit): pictures up to 1280 x 2560 are decoded at the
// strongest of the same reductions that still yields at least the output
// size, one row of MCUs at a time, and averaged down (box filter) to the
// output, which keeps the picture's aspect within a caller's bounds.
//
// Only the coefficients a reduction needs are transformed (the DC term alone
// at 1/8, a 2 x 2 or 4 x 4 transform at 1/4 and 1/2), blocks outside the
// kept picture are only read through, Huffman codes of up to 8 bits (6 for
// DC) come from a lookup table that for short AC codes also holds the
// coefficient, and colours are converted in integer arithmetic.
//
// Everything from the file is hostile: no read past the input, no write
// outside the work, staging and output areas, no table or count used
// unchecked. Entropy-coded data that ends early (end of input or a marker)
// is read as zero bits, as decoders commonly do, so a cut image still decodes
// whole. Nothing allocates; all state lives in the caller's work area.
#pragma once

#include <cstddef>
#include <cstdint>

enum tg_jpeg_status : unsigned {
    TG_JPEG_OK = 0,
    TG_JPEG_INVALID_ARGUMENT = 1, // null input, work area, staging or output; zero output size
    TG_JPEG_TRUNCATED = 2,        // the input ends inside a marker segment or before a scan
    TG_JPEG_NOT_JPEG = 3,         // no start-of-image marker at the start
    TG_JPEG_UNSUPPORTED = 4,      // progressive, arithmetic, lossless, 12-bit, other layouts
    TG_JPEG_TOO_LARGE = 5,        // wider or taller than 519 pixels
    TG_JPEG_BAD_DATA = 6,         // a damaged segment, table or entropy-coded stream
    TG_JPEG_PROGRESSIVE = 7,      // a progressive frame (photos only; avatars say unsupported)
};

// "ok", "invalid-argument", "truncated", "not-jpeg", "unsupported",
// "too-large", "bad-data", "progressive"; "unknown" for anything else.
const char *tg_jpeg_status_name(unsigned status);

constexpr uint32_t TG_JPEG_WORK_SIZE = 4012;
constexpr uint32_t TG_JPEG_STAGING_SIDE = 64;
constexpr uint32_t TG_JPEG_STAGING_STRIDE = TG_JPEG_STAGING_SIDE * 3;
constexpr uint32_t TG_JPEG_STAGING_SIZE = TG_JPEG_STAGING_SIDE * TG_JPEG_STAGING_STRIDE;
// Widest or tallest picture accepted: 519 >> 3 is still 64.
constexpr uint32_t TG_JPEG_MAX_SIDE = 519;

// One Huffman table in decoding form (T.81 Annex C and F.2.2.3). The lookup
// tables of the short codes live in the work area beside it.
struct tg_jpeg_huffman {
    uint8_t defined;
    uint8_t pad;
    uint16_t count;       // symbols in `values`, at most 256
    int32_t maxcode[18];  // largest code of each length 1..16, -1 when none; [17] sentinel
    uint16_t mincode[17]; // smallest code of each length
    uint8_t valptr[17];   // index in `values` of the first code of each length
    uint8_t pad2;
    uint8_t values[256];
};
static_assert(sizeof(tg_jpeg_huffman) == 384);

// A frame component.
struct tg_jpeg_component {
    uint8_t id;
    uint8_t h;       // horizontal sampling factor
    uint8_t v;       // vertical sampling factor
    uint8_t tq;      // quantisation table
    uint8_t td;      // DC table of the scan
    uint8_t ta;      // AC table of the scan
    uint8_t out_w;   // samples each block yields across (1 to 8)
    uint8_t out_h;   // samples each block yields down (1 to 8)
    int32_t predictor;
};
static_assert(sizeof(tg_jpeg_component) == 12);

// Bits of the lookup tables: DC codes up to 6 bits, AC codes up to 8.
constexpr uint32_t TG_JPEG_DC_LOOKUP_BITS = 6;
constexpr uint32_t TG_JPEG_AC_LOOKUP_BITS = 8;

// The decoder's whole state. Fixed-width fields only, so the size is the same
// on every target.
struct tg_jpeg_work {
    tg_jpeg_huffman dc[2];
    tg_jpeg_huffman ac[2];
    // DC lookup: code length << 8 | symbol, 0 for a longer code.
    uint16_t dc_lookup[2][1u << TG_JPEG_DC_LOOKUP_BITS];
    // AC lookup: symbol << 8 | code length (0 for a longer code); or, with
    // bit 4 set, a whole coefficient of up to 6 value bits: the value (signed)
    // in bits 15..9, the zero run in bits 8..5, code and value bits in 3..0.
    uint16_t ac_lookup[2][1u << TG_JPEG_AC_LOOKUP_BITS];
    uint16_t quant[4][64];   // zig-zag order, as in the file
    int16_t coef[64];        // the block being decoded, dequantised, natural order
    uint8_t samples[384];    // one MCU: luma 16 x 16, then two chroma 8 x 8
    tg_jpeg_component comp[3];
    uint32_t width;
    uint32_t height;
    uint32_t ncomp;
    uint32_t hmax;
    uint32_t vmax;
    uint32_t restart_interval;
    uint32_t shift;          // scaling 1 / 2^shift
    uint32_t quant_defined;  // bit per table
    uint32_t position;       // next input byte of the entropy-coded data
    uint32_t bits;           // unused between calls (the reader keeps its bits locally)
    uint32_t bit_count;
    uint32_t marker_hit;     // 1 once a marker (or the end) stopped the bit reader
    uint32_t frame_seen;
    uint8_t scan_order[4];   // frame component of each scan position
    uint8_t reserve[80];     // up to the fixed size
};
static_assert(sizeof(tg_jpeg_work) == TG_JPEG_WORK_SIZE, "the work area is 4012 bytes");

// Picture facts read from the headers alone (up to the start of the scan).
struct tg_jpeg_info {
    uint32_t width;
    uint32_t height;
    uint32_t components; // 1 or 3
    uint32_t shift;      // the reduction the decoder would use, 0 to 3
};

// Reads the headers up to the scan: the facts above, or the status that
// decoding would end with before the scan (too-large included).
[[nodiscard]] tg_jpeg_status tg_jpeg_probe(const uint8_t *data, size_t length,
                                           tg_jpeg_work *work, tg_jpeg_info *info);

// Decodes into the staging area (TG_JPEG_STAGING_SIZE bytes, cleared to 0
// first, so no earlier picture shows through) and yields the scaled size,
// 1 to 64 each way. On failure the staging area may hold part of the picture
// and the sizes are untouched.
[[nodiscard]] tg_jpeg_status tg_jpeg_decode_staging(const uint8_t *data, size_t length,
                                                    tg_jpeg_work *work, uint8_t *staging,
                                                    uint32_t *scaled_width,
                                                    uint32_t *scaled_height);

// Nearest-neighbour resample of a staging picture of sw x sh (1 to 64 each)
// into width x height RGB pixels (3 bytes each, rows packed): output pixel
// (x, y) takes staging pixel (x * sw / width, y * sh / height). Nothing is
// written for a null pointer, a zero size or a staging size out of range.
void tg_jpeg_resample(const uint8_t *staging, uint32_t sw, uint32_t sh, uint8_t *out,
                      uint32_t width, uint32_t height);

// Both steps: `out` (width x height x 3 bytes, each side 1 to 4096) is written
// only on success; on failure it is left exactly as the caller gave it.
[[nodiscard]] tg_jpeg_status tg_jpeg_decode(const uint8_t *data, size_t length,
                                            tg_jpeg_work *work, uint8_t *staging, uint8_t *out,
                                            uint32_t width, uint32_t height);

// ---- photos ------------------------------------------------------------------

// Largest picture tg_jpeg_decode_fit takes, and the widest output it makes.
constexpr uint32_t TG_JPEG_PHOTO_MAX_WIDTH = 1280;
constexpr uint32_t TG_JPEG_PHOTO_MAX_HEIGHT = 2560;
constexpr uint32_t TG_JPEG_FIT_MAX_WIDTH = 640;
// One row of MCUs of the widest picture at 1/1, all components.
constexpr uint32_t TG_JPEG_PHOTO_BAND_SIZE = 30720;
// Longest stripped thumbnail tg_jpeg_decode_fit_stripped takes, in bytes.
constexpr uint32_t TG_JPEG_STRIPPED_MAX = 2048;
constexpr uint32_t TG_JPEG_PHOTO_WORK_SIZE = 46364;

// The photo decoder's state: the decoder's own work area, the samples of one
// row of MCUs, the sums of one output row of the box filter, and room for a
// stripped thumbnail expanded to a whole JPEG.
struct tg_jpeg_photo_work {
    tg_jpeg_work jpeg;
    uint8_t band[TG_JPEG_PHOTO_BAND_SIZE];
    uint32_t sums[TG_JPEG_FIT_MAX_WIDTH * 3];
    uint16_t spans[TG_JPEG_FIT_MAX_WIDTH]; // scaled columns averaged into each output column
    uint8_t expanded[TG_JPEG_STRIPPED_MAX + 624];
};
static_assert(sizeof(tg_jpeg_photo_work) == TG_JPEG_PHOTO_WORK_SIZE,
              "the photo work area is 46364 bytes");

// The output size of a picture of width x height fitted into max_width x
// max_height with its aspect kept and never enlarged: the bounding side is
// taken whole, the other is rounded down, and each side is at least 1.
// Zero sizes for a zero argument.
void tg_jpeg_fit_size(uint32_t width, uint32_t height, uint32_t max_width, uint32_t max_height,
                      uint32_t *width_out, uint32_t *height_out);

// Reads the headers up to the scan and tells the picture's size and the
// output size tg_jpeg_decode_fit would make: the status that decoding would
// end with before the scan (progressive, too-large included; max_width must
// be 1 to TG_JPEG_FIT_MAX_WIDTH and max_height at least 1, else
// invalid-argument). The sizes are written only on success.
[[nodiscard]] tg_jpeg_status tg_jpeg_probe_fit(const uint8_t *data, size_t length,
                                               tg_jpeg_photo_work *work, uint32_t max_width,
                                               uint32_t max_height, tg_jpeg_info *info,
                                               uint32_t *width_out, uint32_t *height_out);

// Decodes a photo of up to TG_JPEG_PHOTO_MAX_WIDTH x TG_JPEG_PHOTO_MAX_HEIGHT
// into `out`: RGB rows packed (3 bytes per pixel, no padding) of the size
// tg_jpeg_fit_size gives for max_width x max_height. The picture is decoded
// at the strongest reduction (1/1, 1/2, 1/4, 1/8) whose scaled picture is
// still at least that size, then averaged down to it.
// Statuses: ok (sizes written, every output byte written); invalid-argument
// (a null pointer, max_width outside 1 to TG_JPEG_FIT_MAX_WIDTH, max_height
// 0, or out_capacity below the output's bytes; nothing written); not-jpeg,
// truncated (headers cut), unsupported, progressive, too-large (wider or
// taller than the limits), bad-data (a damaged segment, table or
// entropy-coded stream). On any failure the sizes are untouched; `out` is
// untouched when the headers fail, and may hold the rows decoded before the
// damage when the entropy-coded data fails.
[[nodiscard]] tg_jpeg_status tg_jpeg_decode_fit(const uint8_t *data, size_t length,
                                                tg_jpeg_photo_work *work, uint8_t *out,
                                                uint32_t out_capacity, uint32_t max_width,
                                                uint32_t max_height, uint32_t *width_out,
                                                uint32_t *height_out);

// The same for a stripped thumbnail (the 'stripped' inline photo size: the
// version byte 1, height, width, then scan data), expanded with the avatar
// module's published header into the work area first. invalid-argument also
// for a stripped thumbnail shorter than 3 bytes, longer than
// TG_JPEG_STRIPPED_MAX or of another version.
[[nodiscard]] tg_jpeg_status tg_jpeg_decode_fit_stripped(const uint8_t *stripped,
                                                         uint32_t length,
                                                         tg_jpeg_photo_work *work,
                                                         uint8_t *out, uint32_t out_capacity,
                                                         uint32_t max_width, uint32_t max_height,
                                                         uint32_t *width_out,
                                                         uint32_t *height_out);
