// Baseline JPEG decoder for avatar pictures (ITU-T T.81 sequential DCT with
// Huffman coding, 8-bit samples), decoding from memory into a small RGB
// picture.
//
// Accepted: frames SOF0 (baseline) and SOF1 (extended sequential, Huffman)
// with 8-bit samples; one component (grey) or three (YCbCr, the first with
// sampling factors 1x1, 2x1 or 2x2 and the other two 1x1); one scan holding
// every component; quantisation tables of 8 or 16 bits; restart intervals.
// Refused cleanly: progressive, lossless, hierarchical and arithmetic-coded
// frames, 12-bit samples, other component counts or sampling factors, more
// than one scan, a height left to a DNL marker.
//
// The decoder scales while it decodes: by 1/1, 1/2, 1/4 or 1/8, the
// smallest reduction that makes both (width >> shift) and (height >> shift)
// at most 64 (none fits: too-large, so a picture wider or taller than 519
// pixels is refused). The scaled picture, ceil(width / 2^shift) by
// ceil(height / 2^shift) cut to 64 x 64, lands in a 64 x 64 RGB staging area
// (row stride 192 bytes) and can then be resampled by nearest neighbour.
//
// Everything from the file is hostile: no read past the input, no write
// outside the work and staging areas, no table or count used unchecked.
// Entropy-coded data that ends early (end of input or a marker) is read as
// zero bits, as decoders commonly do, so a cut image still decodes whole.
// Nothing allocates; all state lives in the caller's work area.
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
};

// "ok", "invalid-argument", "truncated", "not-jpeg", "unsupported",
// "too-large", "bad-data"; "unknown" for anything else.
const char *tg_jpeg_status_name(unsigned status);

constexpr uint32_t TG_JPEG_WORK_SIZE = 4012;
constexpr uint32_t TG_JPEG_STAGING_SIDE = 64;
constexpr uint32_t TG_JPEG_STAGING_STRIDE = TG_JPEG_STAGING_SIDE * 3;
constexpr uint32_t TG_JPEG_STAGING_SIZE = TG_JPEG_STAGING_SIDE * TG_JPEG_STAGING_STRIDE;
// Widest or tallest picture accepted: 519 >> 3 is still 64.
constexpr uint32_t TG_JPEG_MAX_SIDE = 519;

// One Huffman table in decoding form (T.81 Annex C and F.2.2.3) with a 7-bit
// look-ahead: entry = code length << 8 | value, 0 when the code is longer.
struct tg_jpeg_huffman {
    uint8_t defined;
    uint8_t pad;
    uint16_t count;       // symbols in `values`, at most 256
    int32_t maxcode[18];  // largest code of each length 1..16, -1 when none; [17] sentinel
    uint16_t mincode[17]; // smallest code of each length
    uint8_t valptr[17];   // index in `values` of the first code of each length
    uint8_t pad2;
    uint8_t values[256];
    uint16_t lookahead[128];
};
static_assert(sizeof(tg_jpeg_huffman) == 640);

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

// The decoder's whole state. Fixed-width fields only, so the size is the same
// on every target.
struct tg_jpeg_work {
    tg_jpeg_huffman dc[2];
    tg_jpeg_huffman ac[2];
    uint16_t quant[4][64];   // natural order
    int32_t coef[64];        // the block being decoded, natural order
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
    uint32_t bits;           // left-aligned bit buffer
    uint32_t bit_count;
    uint32_t marker_hit;     // 1 once a marker (or the end) stopped the bit reader
    uint32_t frame_seen;
    uint8_t scan_order[4];   // frame component of each scan position
    uint8_t reserve[208];    // up to the fixed size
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
