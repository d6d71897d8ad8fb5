#include "tg_jpeg.h"

#include "tg_avatar.h"

#include <cstring>

namespace {

// Natural (row-major) index of each zig-zag position (T.81 Figure A.6).
constexpr uint8_t kZigzag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

// Inverse DCT weights, row x (output sample), column u (frequency): the
// 8-point inverse transform f(j) = 1/2 sum C(u) F(u) cos((2j + 1) u pi / 16),
// C(0) = 1/sqrt(2), else 1. A reduced transform of n outputs yields the
// averages of 8 / n adjacent outputs of the full one, so its weights are the
// averages of the full weights over those outputs (a box filter taken inside
// the transform). Weights are round(4096 * C(u) * mean cos(...)): 4096 stands
// for 1/2, so sums carry a factor 8192.
constexpr int32_t kIdct8[8][8] = {
    {2896, 4017, 3784, 3406, 2896, 2276, 1567, 799},
    {2896, 3406, 1567, -799, -2896, -4017, -3784, -2276},
    {2896, 2276, -1567, -4017, -2896, 799, 3784, 3406},
    {2896, 799, -3784, -2276, 2896, 3406, -1567, -4017},
    {2896, -799, -3784, 2276, 2896, -3406, -1567, 4017},
    {2896, -2276, -1567, 4017, -2896, -799, 3784, -3406},
    {2896, -3406, 1567, 799, -2896, 4017, -3784, 2276},
    {2896, -4017, 3784, -3406, 2896, -2276, 1567, -799},
};
constexpr int32_t kIdct4[4][8] = {
    {2896, 3711, 2676, 1303, 0, -871, -1108, -738},
    {2896, 1537, -2676, -3146, 0, 2102, 1108, -306},
    {2896, -1537, -2676, 3146, 0, -2102, 1108, 306},
    {2896, -3711, 2676, -1303, 0, 871, -1108, 738},
};
constexpr int32_t kIdct2[2][8] = {
    {2896, 2624, 0, -922, 0, 616, 0, -522},
    {2896, -2624, 0, 922, 0, -616, 0, 522},
};
constexpr int32_t kIdct1[1][8] = {{2896, 0, 0, 0, 0, 0, 0, 0}};

// The weight rows of an n-point reduced transform (n 1, 2, 4 or 8).
constexpr const int32_t (*idct_rows(uint32_t n))[8]
{
    switch (n) {
    case 8:
        return kIdct8;
    case 4:
        return kIdct4;
    case 2:
        return kIdct2;
    default:
        return kIdct1;
    }
}

// Dequantised coefficients of an 8-bit picture stay within about +-2048;
// anything beyond is damage and is held to this bound so sums cannot overflow.
constexpr int32_t kCoefLimit = 4095;
// Intermediate rows after the first pass, with a factor 8.
constexpr int32_t kRowLimit = 32767;

constexpr int32_t clamp32(int32_t v, int32_t lo, int32_t hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

constexpr uint8_t clamp_byte(int32_t v)
{
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

constexpr uint32_t be16(const uint8_t *p)
{
    return (static_cast<uint32_t>(p[0]) << 8) | p[1];
}

// The input of one decode; the work area holds everything else.
struct input {
    const uint8_t *data;
    uint32_t length;
};

// ---- tables ------------------------------------------------------------------

// T.81 Annex C (code generation) and F.2.2.3 (decoding tables).
tg_jpeg_status build_huffman(tg_jpeg_huffman *t, const uint8_t *counts, const uint8_t *values,
                             uint32_t total)
{
    std::memset(t, 0, sizeof *t);
    uint32_t code = 0;
    uint32_t k = 0;
    for (uint32_t len = 1; len <= 16; ++len) {
        const uint32_t n = counts[len - 1];
        t->valptr[len] = static_cast<uint8_t>(k < 256 ? k : 0);
        t->mincode[len] = static_cast<uint16_t>(code);
        if (n == 0) {
            t->maxcode[len] = -1;
        } else {
            code += n;
            k += n;
            // Codes of this length must fit in `len` bits.
            if (code > (1u << len))
                return TG_JPEG_BAD_DATA;
            t->maxcode[len] = static_cast<int32_t>(code - 1);
        }
        code <<= 1;
    }
    t->maxcode[0] = -1;
    t->maxcode[17] = -1;
    if (k != total || total > 256)
        return TG_JPEG_BAD_DATA;
    std::memcpy(t->values, values, total);
    t->count = static_cast<uint16_t>(total);
    t->defined = 1;
    return TG_JPEG_OK;
}

// The DC lookup: every code of up to TG_JPEG_DC_LOOKUP_BITS bits, as code
// length << 8 | symbol in each entry its code starts.
void build_dc_lookup(const tg_jpeg_huffman *t, uint16_t *lookup)
{
    constexpr uint32_t kBits = TG_JPEG_DC_LOOKUP_BITS;
    std::memset(lookup, 0, sizeof(uint16_t) << kBits);
    for (uint32_t len = 1; len <= kBits; ++len) {
        if (t->maxcode[len] < 0)
            continue;
        for (uint32_t c = t->mincode[len]; c <= static_cast<uint32_t>(t->maxcode[len]); ++c) {
            const uint32_t symbol = t->values[t->valptr[len] + (c - t->mincode[len])];
            const uint32_t first = c << (kBits - len);
            for (uint32_t i = 0; i < (1u << (kBits - len)); ++i)
                lookup[first + i] = static_cast<uint16_t>((len << 8) | symbol);
        }
    }
}

// The AC lookup: as the DC one over TG_JPEG_AC_LOOKUP_BITS bits, except that
// a code whose value bits also fit holds the whole coefficient (see the
// work area).
void build_ac_lookup(const tg_jpeg_huffman *t, uint16_t *lookup)
{
    constexpr uint32_t kBits = TG_JPEG_AC_LOOKUP_BITS;
    std::memset(lookup, 0, sizeof(uint16_t) << kBits);
    for (uint32_t len = 1; len <= kBits; ++len) {
        if (t->maxcode[len] < 0)
            continue;
        for (uint32_t c = t->mincode[len]; c <= static_cast<uint32_t>(t->maxcode[len]); ++c) {
            const uint32_t symbol = t->values[t->valptr[len] + (c - t->mincode[len])];
            const uint32_t run = symbol >> 4;
            const uint32_t size = symbol & 15;
            const uint32_t first = c << (kBits - len);
            for (uint32_t i = 0; i < (1u << (kBits - len)); ++i) {
                uint16_t entry = static_cast<uint16_t>((symbol << 8) | len);
                if (size != 0 && size <= 6 && len + size <= kBits) {
                    // The value bits follow the code inside the same index.
                    const uint32_t bits = ((first + i) >> (kBits - len - size)) & ((1u << size) - 1);
                    const int32_t v = bits < (1u << (size - 1))
                                          ? static_cast<int32_t>(bits) -
                                                static_cast<int32_t>((1u << size) - 1)
                                          : static_cast<int32_t>(bits);
                    entry = static_cast<uint16_t>(((static_cast<uint32_t>(v) & 0x7Fu) << 9) |
                                                  (run << 5) | 0x10u | (len + size));
                }
                lookup[first + i] = entry;
            }
        }
    }
}

tg_jpeg_status parse_dht(tg_jpeg_work *w, const uint8_t *s, uint32_t n)
{
    uint32_t at = 0;
    while (at < n) {
        if (n - at < 17)
            return TG_JPEG_BAD_DATA;
        const uint32_t tc = s[at] >> 4;
        const uint32_t th = s[at] & 15;
        if (tc > 1)
            return TG_JPEG_BAD_DATA;
        if (th > 1)
            return TG_JPEG_UNSUPPORTED; // tables 2 and 3 only appear outside baseline
        uint32_t total = 0;
        for (uint32_t i = 0; i < 16; ++i)
            total += s[at + 1 + i];
        if (total > 256 || n - at - 17 < total)
            return TG_JPEG_BAD_DATA;
        tg_jpeg_huffman *t = tc == 0 ? &w->dc[th] : &w->ac[th];
        const tg_jpeg_status st = build_huffman(t, s + at + 1, s + at + 17, total);
        if (st != TG_JPEG_OK)
            return st;
        if (tc == 0)
            build_dc_lookup(t, w->dc_lookup[th]);
        else
            build_ac_lookup(t, w->ac_lookup[th]);
        at += 17 + total;
    }
    return TG_JPEG_OK;
}

tg_jpeg_status parse_dqt(tg_jpeg_work *w, const uint8_t *s, uint32_t n)
{
    uint32_t at = 0;
    while (at < n) {
        const uint32_t pq = s[at] >> 4;
        const uint32_t tq = s[at] & 15;
        if (pq > 1 || tq > 3)
            return TG_JPEG_BAD_DATA;
        const uint32_t size = pq == 0 ? 64 : 128;
        if (n - at - 1 < size)
            return TG_JPEG_BAD_DATA;
        const uint8_t *v = s + at + 1;
        for (uint32_t k = 0; k < 64; ++k)
            w->quant[tq][k] = static_cast<uint16_t>(pq == 0 ? v[k] : be16(v + 2 * k));
        w->quant_defined |= 1u << tq;
        at += 1 + size;
    }
    return TG_JPEG_OK;
}

// What the caller decodes for: an avatar (the reduction that fits 64 x 64,
// at most 519 pixels) or a photo fitted into max_width x max_height.
struct limits {
    bool photo;
    uint32_t max_width;
    uint32_t max_height;
};

// The photo reduction: the strongest whose scaled picture still covers the
// output size.
uint32_t photo_shift(uint32_t width, uint32_t height, const limits &lim)
{
    uint32_t ow = 0;
    uint32_t oh = 0;
    tg_jpeg_fit_size(width, height, lim.max_width, lim.max_height, &ow, &oh);
    uint32_t shift = 0;
    while (shift < 3 && ((width + (2u << shift) - 1) >> (shift + 1)) >= ow &&
           ((height + (2u << shift) - 1) >> (shift + 1)) >= oh)
        ++shift;
    return shift;
}

tg_jpeg_status parse_sof(tg_jpeg_work *w, const uint8_t *s, uint32_t n, const limits &lim)
{
    if (w->frame_seen)
        return TG_JPEG_BAD_DATA;
    if (n < 6)
        return TG_JPEG_BAD_DATA;
    if (s[0] != 8)
        return TG_JPEG_UNSUPPORTED; // 12-bit samples
    const uint32_t height = be16(s + 1);
    const uint32_t width = be16(s + 3);
    const uint32_t nf = s[5];
    if (height == 0)
        return TG_JPEG_UNSUPPORTED; // height given later by a DNL marker
    if (width == 0)
        return TG_JPEG_BAD_DATA;
    if (nf != 1 && nf != 3)
        return TG_JPEG_UNSUPPORTED;
    if (n != 6 + 3 * nf)
        return TG_JPEG_BAD_DATA;
    for (uint32_t i = 0; i < nf; ++i) {
        const uint8_t *c = s + 6 + 3 * i;
        tg_jpeg_component &comp = w->comp[i];
        comp.id = c[0];
        comp.h = static_cast<uint8_t>(c[1] >> 4);
        comp.v = static_cast<uint8_t>(c[1] & 15);
        comp.tq = c[2];
        if (comp.h < 1 || comp.h > 4 || comp.v < 1 || comp.v > 4 || comp.tq > 3)
            return TG_JPEG_BAD_DATA;
        for (uint32_t j = 0; j < i; ++j) {
            if (w->comp[j].id == comp.id)
                return TG_JPEG_BAD_DATA;
        }
    }
    if (nf == 1) {
        // A lone component is coded block by block whatever its factors say.
        w->comp[0].h = 1;
        w->comp[0].v = 1;
    } else {
        const uint32_t h = w->comp[0].h;
        const uint32_t v = w->comp[0].v;
        const bool luma_ok = (h == 1 && v == 1) || (h == 2 && v == 1) || (h == 2 && v == 2);
        for (uint32_t i = 1; i < 3; ++i) {
            if (w->comp[i].h != 1 || w->comp[i].v != 1)
                return TG_JPEG_UNSUPPORTED;
        }
        if (!luma_ok)
            return TG_JPEG_UNSUPPORTED;
    }
    uint32_t shift = 0;
    if (lim.photo) {
        if (width > TG_JPEG_PHOTO_MAX_WIDTH || height > TG_JPEG_PHOTO_MAX_HEIGHT)
            return TG_JPEG_TOO_LARGE;
        shift = photo_shift(width, height, lim);
    } else {
        while (shift < 4 && ((width >> shift) > 64 || (height >> shift) > 64))
            ++shift;
        if (shift == 4)
            return TG_JPEG_TOO_LARGE;
    }
    w->width = width;
    w->height = height;
    w->ncomp = nf;
    w->hmax = w->comp[0].h;
    w->vmax = w->comp[0].v;
    w->shift = shift;
    const uint32_t out = 8u >> shift;
    for (uint32_t i = 0; i < nf; ++i) {
        tg_jpeg_component &comp = w->comp[i];
        // A subsampled component's blocks yield more samples when the scaled
        // picture has room for them: n times the common factor of both
        // directions while that stays within 8; otherwise n, and the samples
        // are replicated when the colours are converted.
        const uint32_t fh = w->hmax / comp.h;
        const uint32_t fv = w->vmax / comp.v;
        const uint32_t wide = out * (fh < fv ? fh : fv);
        const uint32_t side = wide > 8 ? out : wide;
        comp.out_w = static_cast<uint8_t>(side);
        comp.out_h = static_cast<uint8_t>(side);
    }
    w->frame_seen = 1;
    return TG_JPEG_OK;
}

tg_jpeg_status parse_sos(tg_jpeg_work *w, const uint8_t *s, uint32_t n)
{
    if (!w->frame_seen || n < 1)
        return TG_JPEG_BAD_DATA;
    const uint32_t ns = s[0];
    if (n != 1 + 2 * ns + 3)
        return TG_JPEG_BAD_DATA;
    if (ns != w->ncomp)
        return TG_JPEG_UNSUPPORTED; // components in separate scans
    uint32_t seen = 0;
    for (uint32_t i = 0; i < ns; ++i) {
        const uint8_t *c = s + 1 + 2 * i;
        uint32_t f = 0;
        while (f < w->ncomp && w->comp[f].id != c[0])
            ++f;
        if (f == w->ncomp || (seen & (1u << f)) != 0)
            return TG_JPEG_BAD_DATA;
        seen |= 1u << f;
        tg_jpeg_component &comp = w->comp[f];
        comp.td = static_cast<uint8_t>(c[1] >> 4);
        comp.ta = static_cast<uint8_t>(c[1] & 15);
        if (comp.td > 1 || comp.ta > 1)
            return TG_JPEG_UNSUPPORTED;
        if (!w->dc[comp.td].defined || !w->ac[comp.ta].defined ||
            (w->quant_defined & (1u << comp.tq)) == 0)
            return TG_JPEG_BAD_DATA;
        comp.predictor = 0;
        w->scan_order[i] = static_cast<uint8_t>(f);
    }
    const uint8_t *tail = s + 1 + 2 * ns;
    if (tail[0] != 0 || tail[1] != 63 || tail[2] != 0)
        return TG_JPEG_UNSUPPORTED; // spectral selection or approximation: not sequential
    return TG_JPEG_OK;
}

// Reads marker segments up to and including the start of scan; on success the
// work area's position is the first byte of entropy-coded data.
tg_jpeg_status parse_headers(const input &in, tg_jpeg_work *w, const limits &lim)
{
    std::memset(w, 0, sizeof *w);
    if (in.length < 2)
        return in.length == 0 || in.data[0] == 0xFF ? TG_JPEG_TRUNCATED : TG_JPEG_NOT_JPEG;
    if (in.data[0] != 0xFF || in.data[1] != 0xD8)
        return TG_JPEG_NOT_JPEG;
    uint32_t pos = 2;
    for (;;) {
        if (pos >= in.length)
            return TG_JPEG_TRUNCATED;
        if (in.data[pos] != 0xFF)
            return TG_JPEG_BAD_DATA;
        while (pos < in.length && in.data[pos] == 0xFF)
            ++pos; // fill bytes
        if (pos >= in.length)
            return TG_JPEG_TRUNCATED;
        const uint32_t marker = in.data[pos++];
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue; // stand-alone markers
        if (marker == 0xD8 || marker == 0xD9 || marker == 0x00)
            return TG_JPEG_BAD_DATA;
        if (in.length - pos < 2)
            return TG_JPEG_TRUNCATED;
        const uint32_t seg_length = be16(in.data + pos);
        if (seg_length < 2)
            return TG_JPEG_BAD_DATA;
        if (in.length - pos < seg_length)
            return TG_JPEG_TRUNCATED;
        const uint8_t *seg = in.data + pos + 2;
        const uint32_t n = seg_length - 2;
        pos += seg_length;
        tg_jpeg_status st = TG_JPEG_OK;
        switch (marker) {
        case 0xC0:
        case 0xC1:
            st = parse_sof(w, seg, n, lim);
            break;
        case 0xC2: // progressive: photos name it, avatars count it as unsupported
            return lim.photo ? TG_JPEG_PROGRESSIVE : TG_JPEG_UNSUPPORTED;
        // lossless, hierarchical
        case 0xC3: case 0xC5: case 0xC6: case 0xC7:
        case 0xC9: case 0xCA: case 0xCB: case 0xCD: case 0xCE: case 0xCF: // arithmetic coding
        case 0xCC: // arithmetic conditioning
            return TG_JPEG_UNSUPPORTED;
        case 0xC4:
            st = parse_dht(w, seg, n);
            break;
        case 0xDB:
            st = parse_dqt(w, seg, n);
            break;
        case 0xDD:
            if (n != 2)
                return TG_JPEG_BAD_DATA;
            w->restart_interval = be16(seg);
            break;
        case 0xDA:
            st = parse_sos(w, seg, n);
            if (st == TG_JPEG_OK)
                w->position = pos;
            return st;
        default:
            break; // application data, comments and the rest are skipped
        }
        if (st != TG_JPEG_OK)
            return st;
    }
}

// ---- entropy-coded data ----------------------------------------------------------

// The bit reader, kept in locals while a scan is decoded: bits are
// left-aligned in a buffer of the machine's word width.
#if UINTPTR_MAX > 0xFFFFFFFFu
using bit_buffer = uint64_t;
#else
using bit_buffer = uint32_t;
#endif
constexpr uint32_t kBufferBits = sizeof(bit_buffer) * 8;

struct reader {
    const uint8_t *data;
    uint32_t length;
    uint32_t limit;      // where reading stops: the length, or a marker once one is met
    uint32_t position;   // next input byte
    uint32_t count;      // bits in the buffer
    bit_buffer bits;
};

// Fills the buffer to more than kBufferBits - 8 bits (at least 25). Stuffed
// zero bytes are dropped; a marker or the end of the input stops the reader,
// which then yields zero bits and leaves the position at the marker.
inline void fill(reader &r)
{
    if constexpr (kBufferBits == 64) {
        // Whole bytes at once while the next eight hold no 0xFF.
        if (r.limit - r.position >= 8 && r.position < r.limit) {
            const uint8_t *p = r.data + r.position;
            uint64_t v = 0;
            for (uint32_t i = 0; i < 8; ++i)
                v = (v << 8) | p[i];
            const uint64_t ones = 0x0101010101010101u;
            if ((((~v) - ones) & v & (ones << 7)) == 0) {
                const uint32_t n = (64 - r.count) >> 3; // 1 to 8 bytes
                const uint64_t keep = n == 8 ? ~uint64_t{0} : ~(~uint64_t{0} >> (8 * n));
                r.bits |= (v & keep) >> r.count;
                r.position += n;
                r.count += 8 * n;
                return;
            }
        }
    }
    while (r.count <= kBufferBits - 8) {
        uint32_t b = 0;
        if (r.position < r.limit) {
            b = r.data[r.position];
            if (b != 0xFF) {
                ++r.position;
            } else if (r.limit - r.position >= 2 && r.data[r.position + 1] == 0x00) {
                r.position += 2;
            } else {
                r.limit = r.position; // a marker
                b = 0;
            }
        }
        r.bits |= static_cast<bit_buffer>(b) << (kBufferBits - 8 - r.count);
        r.count += 8;
    }
}

inline uint32_t peek(const reader &r, uint32_t n)
{
    return static_cast<uint32_t>(r.bits >> (kBufferBits - n));
}

inline void drop(reader &r, uint32_t n)
{
    r.bits <<= n;
    r.count -= n;
}

// A code longer than the lookup covers, from `first` bits on, or -1 for a
// code the table does not have. The buffer holds at least 16 bits.
int32_t decode_long(reader &r, const tg_jpeg_huffman *t, uint32_t first)
{
    for (uint32_t len = first; len <= 16; ++len) {
        const int32_t code = static_cast<int32_t>(peek(r, len));
        if (code <= t->maxcode[len]) {
            const int32_t offset = code - t->mincode[len];
            const int32_t index = t->valptr[len] + offset;
            if (offset < 0 || index >= t->count)
                return -1;
            drop(r, len);
            return t->values[index];
        }
    }
    return -1;
}

// The next `s` bits (1 to 15) as a signed value (T.81 F.2.2.1, EXTEND).
inline int32_t receive_extend(reader &r, uint32_t s)
{
    if (r.count < s)
        fill(r);
    const uint32_t v = peek(r, s);
    drop(r, s);
    if (v < (1u << (s - 1)))
        return static_cast<int32_t>(v) - static_cast<int32_t>((1u << s) - 1);
    return static_cast<int32_t>(v);
}

// Column (bit 0..7) and row (bit 8..15) of each zig-zag position.
struct zigzag_masks {
    uint16_t m[64];
    constexpr zigzag_masks() : m()
    {
        for (uint32_t k = 0; k < 64; ++k)
            m[k] = static_cast<uint16_t>((1u << (kZigzag[k] & 7)) | (0x100u << (kZigzag[k] >> 3)));
    }
};
constexpr zigzag_masks kZigzagMask;

// Decodes one block into `coef` (zero on entry; dequantised, natural order;
// clear_block makes it zero again).
// *mask gets a bit per column (0..7) and per row (8..15) holding a nonzero AC
// coefficient: 0 for a flat block. Without kKeepAc the AC coefficients are
// read through but not kept (the 1/8 scale and blocks nobody sees).
template <bool kKeepAc>
tg_jpeg_status decode_block(reader &r, const tg_jpeg_work *w, tg_jpeg_component *c,
                            int16_t *coef, uint32_t *mask)
{
    const uint16_t *q = w->quant[c->tq];
    if (r.count < 16)
        fill(r);
    int32_t t;
    const uint32_t e = w->dc_lookup[c->td][peek(r, TG_JPEG_DC_LOOKUP_BITS)];
    if (e != 0) {
        drop(r, e >> 8);
        t = static_cast<int32_t>(e & 0xFF);
    } else {
        t = decode_long(r, &w->dc[c->td], TG_JPEG_DC_LOOKUP_BITS + 1);
    }
    if (t < 0 || t > 11)
        return TG_JPEG_BAD_DATA;
    if (t > 0) {
        // The predictor wraps modulo 2^16 (T.81 F.2.1.3.1).
        const int32_t sum = c->predictor + receive_extend(r, static_cast<uint32_t>(t));
        c->predictor = static_cast<int32_t>(static_cast<int16_t>(static_cast<uint16_t>(sum)));
    }
    coef[0] = static_cast<int16_t>(clamp32(c->predictor * q[0], -kCoefLimit, kCoefLimit));
    // AC coefficients follow in zig-zag order, as the quantisation table is kept.
    const uint16_t *lookup = w->ac_lookup[c->ta];
    const tg_jpeg_huffman *table = &w->ac[c->ta];
    uint32_t any = 0;
    for (uint32_t k = 1; k < 64;) {
        if (r.count < 16)
            fill(r);
        const uint32_t a = lookup[peek(r, TG_JPEG_AC_LOOKUP_BITS)];
        int32_t v;
        if (a & 0x10u) {
            // Code and value at once.
            k += (a >> 5) & 15;
            if (k > 63)
                return TG_JPEG_BAD_DATA;
            drop(r, a & 15);
            v = static_cast<int16_t>(static_cast<uint16_t>(a)) >> 9;
        } else {
            int32_t rs;
            if (a != 0) {
                drop(r, a & 15);
                rs = static_cast<int32_t>(a >> 8);
            } else {
                rs = decode_long(r, table, TG_JPEG_AC_LOOKUP_BITS + 1);
                if (rs < 0)
                    return TG_JPEG_BAD_DATA;
            }
            const uint32_t run = static_cast<uint32_t>(rs) >> 4;
            const uint32_t s = static_cast<uint32_t>(rs) & 15;
            if (s == 0) {
                if (run != 15)
                    break; // end of block
                k += 16;   // sixteen zeros
                continue;
            }
            k += run;
            if (k > 63)
                return TG_JPEG_BAD_DATA;
            v = receive_extend(r, s);
        }
        if (kKeepAc) {
            coef[kZigzag[k]] = static_cast<int16_t>(clamp32(v * q[k], -kCoefLimit, kCoefLimit));
            any |= kZigzagMask.m[k];
        }
        ++k;
    }
    *mask = any;
    return TG_JPEG_OK;
}

// Zeroes what decode_block wrote: the DC term and the rows of the mask.
inline void clear_block(int16_t *coef, uint32_t mask)
{
    coef[0] = 0;
    for (uint32_t row = 0; row < 8; ++row) {
        if (mask & (0x100u << row))
            std::memset(coef + 8 * row, 0, 8 * sizeof(int16_t));
    }
}

// Inverse transform of `coef` into n x n samples (each the average of
// 8/n x 8/n samples of the full transform), level-shifted and clamped. The
// weights of an n-point transform are zero for some frequencies (4 at n = 4;
// 2, 4 and 6 at n = 2), which are skipped.
template <uint32_t n>
void inverse_block(const int16_t *coef, uint32_t mask, uint8_t *dest, uint32_t stride)
{
    if (n == 1 || mask == 0) {
        // A flat block, or the 1/8 scale: every sample is F(0,0) / 8 + 128.
        const uint8_t v = clamp_byte(((coef[0] + 4) >> 3) + 128);
        for (uint32_t y = 0; y < n; ++y)
            std::memset(dest + y * stride, v, n);
        return;
    }
    constexpr uint32_t kUsed = n == 8 ? 0xFFu : n == 4 ? 0xEFu : 0xABu;
    int32_t rows[n][8];
    const int32_t (*wt)[8] = idct_rows(n);
    const uint32_t columns = ((mask & 0xFF) | 1) & kUsed;
    uint32_t height = 8; // rows of coefficients up to the last nonzero one
    while (height > 1 && (mask & (0x100u << (height - 1))) == 0)
        --height;
    // Columns: for each horizontal frequency u, n vertical samples.
    for (uint32_t u = 0; u < 8; ++u) {
        if ((columns & (1u << u)) == 0)
            continue;
        const int16_t *col = coef + u;
        for (uint32_t y = 0; y < n; ++y) {
            int32_t sum = 0;
            for (uint32_t v = 0; v < height; ++v) {
                if (kUsed & (1u << v))
                    sum += wt[y][v] * col[v * 8];
            }
            rows[y][u] = clamp32((sum + (1 << 9)) >> 10, -kRowLimit, kRowLimit);
        }
    }
    // Rows: n samples from the frequencies present. Sums carry 8192 * 8.
    for (uint32_t y = 0; y < n; ++y) {
        uint8_t *out = dest + y * stride;
        for (uint32_t x = 0; x < n; ++x) {
            int32_t sum = 0;
            for (uint32_t u = 0; u < 8; ++u) {
                if (columns & (1u << u))
                    sum += wt[x][u] * rows[y][u];
            }
            out[x] = clamp_byte(((sum + (1 << 15)) >> 16) + 128);
        }
    }
}

void inverse(uint32_t n, const int16_t *coef, uint32_t mask, uint8_t *dest, uint32_t stride)
{
    switch (n) {
    case 8:
        inverse_block<8>(coef, mask, dest, stride);
        break;
    case 4:
        inverse_block<4>(coef, mask, dest, stride);
        break;
    case 2:
        inverse_block<2>(coef, mask, dest, stride);
        break;
    default:
        inverse_block<1>(coef, mask, dest, stride);
        break;
    }
}

// Moves past a restart marker (RST0 to RST7) at or after the reader's
// position, skipping leftover bytes, and resets the bit reader and the DC
// predictors. false when another marker or the end comes first.
bool restart(reader &r, tg_jpeg_work *w)
{
    uint32_t pos = r.position;
    for (;;) {
        if (pos >= r.length || r.length - pos < 2)
            return false;
        if (r.data[pos] == 0xFF) {
            const uint32_t m = r.data[pos + 1];
            if (m >= 0xD0 && m <= 0xD7) {
                pos += 2;
                break;
            }
            if (m != 0xFF && m != 0x00)
                return false;
        }
        ++pos;
    }
    r.position = pos;
    r.limit = r.length;
    r.bits = 0;
    r.count = 0;
    for (tg_jpeg_component &c : w->comp)
        c.predictor = 0;
    return true;
}

// JFIF YCbCr to RGB with 16 fraction bits.
inline void ycc_to_rgb(int32_t yy, int32_t cb, int32_t cr, uint8_t *out)
{
    const int32_t b = cb - 128;
    const int32_t r = cr - 128;
    out[0] = clamp_byte(yy + ((91881 * r + 32768) >> 16));
    out[1] = clamp_byte(yy + ((-22554 * b - 46802 * r + 32768) >> 16));
    out[2] = clamp_byte(yy + ((116130 * b + 32768) >> 16));
}

// The MCU grid of a frame and where each component's samples go.
struct layout {
    uint32_t n;              // samples of a block each way at this scale
    uint32_t mcu_w;          // scaled samples of one MCU
    uint32_t mcu_h;
    uint32_t mcus_x;
    uint32_t mcus_y;
    uint32_t chroma_shift_x; // chroma sample of a luma sample: x >> this (0 or 1)
    uint32_t chroma_shift_y;
};

layout make_layout(const tg_jpeg_work *w)
{
    layout l{};
    l.n = 8u >> w->shift;
    l.mcu_w = w->hmax * l.n;
    l.mcu_h = w->vmax * l.n;
    l.mcus_x = (w->width + 8 * w->hmax - 1) / (8 * w->hmax);
    l.mcus_y = (w->height + 8 * w->vmax - 1) / (8 * w->vmax);
    if (w->ncomp == 3) {
        l.chroma_shift_x = w->comp[1].out_w < l.mcu_w ? 1 : 0;
        l.chroma_shift_y = w->comp[1].out_h < l.mcu_h ? 1 : 0;
    }
    return l;
}

// Decodes the blocks of one MCU; plane f of component f starts at planes[f]
// with row stride strides[f], and this MCU's samples begin at column
// x_offset[f]. An MCU nobody sees (`visible` false) is only read through.
tg_jpeg_status decode_mcu(reader &state, tg_jpeg_work *w, uint8_t *const *planes,
                          const uint32_t *strides, const uint32_t *x_offset, bool visible)
{
    // The reader in locals for the MCU (registers, not memory), put back at the end.
    reader r = state;
    for (uint32_t si = 0; si < w->ncomp; ++si) {
        const uint32_t f = w->scan_order[si];
        tg_jpeg_component *c = &w->comp[f];
        for (uint32_t by = 0; by < c->v; ++by) {
            for (uint32_t bx = 0; bx < c->h; ++bx) {
                uint32_t mask = 0;
                tg_jpeg_status st;
                if (visible && c->out_w > 1)
                    st = decode_block<true>(r, w, c, w->coef, &mask);
                else
                    st = decode_block<false>(r, w, c, w->coef, &mask);
                if (st != TG_JPEG_OK) {
                    // The block may be left part-written: the next decode's
                    // header pass clears the whole work area.
                    state = r;
                    return st;
                }
                if (visible) {
                    uint8_t *dest = planes[f] + by * c->out_h * strides[f] + x_offset[f] +
                                    bx * c->out_w;
                    inverse(c->out_w, w->coef, mask, dest, strides[f]);
                }
                clear_block(w->coef, mask);
            }
        }
    }
    state = r;
    return TG_JPEG_OK;
}

reader start_reader(const input &in, const tg_jpeg_work *w)
{
    return reader{in.data, in.length, in.length, w->position, 0, 0};
}

// Offsets of the component planes inside work->samples.
constexpr uint32_t kPlaneOffset[3] = {0, 256, 320};

tg_jpeg_status decode_scan(const input &in, tg_jpeg_work *w, uint8_t *staging, uint32_t sw,
                           uint32_t sh)
{
    const layout l = make_layout(w);
    uint8_t *planes[3];
    uint32_t strides[3];
    const uint32_t x_offset[3] = {0, 0, 0};
    for (uint32_t i = 0; i < w->ncomp; ++i) {
        planes[i] = w->samples + kPlaneOffset[i];
        strides[i] = w->comp[i].h * w->comp[i].out_w;
    }
    reader r = start_reader(in, w);
    uint32_t done = 0;
    for (uint32_t my = 0; my < l.mcus_y; ++my) {
        for (uint32_t mx = 0; mx < l.mcus_x; ++mx) {
            if (w->restart_interval != 0 && done != 0 && done % w->restart_interval == 0) {
                if (!restart(r, w))
                    return TG_JPEG_BAD_DATA;
            }
            ++done;
            const uint32_t x0 = mx * l.mcu_w;
            const uint32_t y0 = my * l.mcu_h;
            const bool visible = x0 < sw && y0 < sh;
            const tg_jpeg_status st = decode_mcu(r, w, planes, strides, x_offset, visible);
            if (st != TG_JPEG_OK)
                return st;
            if (!visible)
                continue;
            // Colour conversion into the staging area, cut at the scaled size.
            const uint32_t cols = sw - x0 < l.mcu_w ? sw - x0 : l.mcu_w;
            const uint32_t rows = sh - y0 < l.mcu_h ? sh - y0 : l.mcu_h;
            for (uint32_t py = 0; py < rows; ++py) {
                uint8_t *out = staging + (y0 + py) * TG_JPEG_STAGING_STRIDE + x0 * 3;
                const uint8_t *luma = planes[0] + py * strides[0];
                if (w->ncomp == 1) {
                    for (uint32_t px = 0; px < cols; ++px)
                        out[3 * px] = out[3 * px + 1] = out[3 * px + 2] = luma[px];
                    continue;
                }
                const uint32_t cy = py >> l.chroma_shift_y;
                const uint8_t *cb = planes[1] + cy * strides[1];
                const uint8_t *cr = planes[2] + cy * strides[2];
                for (uint32_t px = 0; px < cols; ++px) {
                    const uint32_t cx = px >> l.chroma_shift_x;
                    ycc_to_rgb(luma[px], cb[cx], cr[cx], out + 3 * px);
                }
            }
        }
    }
    w->position = r.position;
    return TG_JPEG_OK;
}

uint32_t scaled_side(uint32_t side, uint32_t shift)
{
    const uint32_t s = (side + (1u << shift) - 1) >> shift;
    return s > TG_JPEG_STAGING_SIDE ? TG_JPEG_STAGING_SIDE : s;
}

// ---- photos ------------------------------------------------------------------

// The box filter from the scaled picture (sw x sh) to the output (ow x oh):
// scaled column x goes to output column x * ow / sw, scaled row y to output
// row y * oh / sh; each output pixel is the rounded mean of its scaled pixels.
struct box {
    uint32_t sw, sh, ow, oh;
    uint32_t row;      // output row being summed
    uint32_t row_span; // scaled rows summed into it so far
};

void box_flush(tg_jpeg_photo_work *pw, box &b, uint8_t *out)
{
    uint8_t *o = out + static_cast<size_t>(b.row) * b.ow * 3;
    // Rounded means by multiplying with ceil(2^32 / count): exact for sums
    // below 256 * count while count is below 4096 (checked for every such
    // count and sum); larger counts divide. Counts take one or two values a
    // row, so the reciprocal is worked out again only when it changes.
    uint32_t last = 0;
    uint64_t reciprocal = 0;
    for (uint32_t ox = 0; ox < b.ow; ++ox) {
        const uint32_t count = pw->spans[ox] * b.row_span;
        if (count != last) {
            last = count;
            reciprocal = ((uint64_t{1} << 32) + count - 1) / count;
        }
        for (uint32_t c = 0; c < 3; ++c) {
            uint32_t &sum = pw->sums[ox * 3 + c];
            const uint32_t x = sum + count / 2;
            o[ox * 3 + c] = static_cast<uint8_t>(
                count < 4096 ? (x * reciprocal) >> 32 : x / count);
            sum = 0;
        }
    }
    b.row_span = 0;
}

// Adds one scaled row (RGB from the band's planes) to the output row it
// belongs to, writing out the previous output row when this one starts.
void box_add_row(tg_jpeg_photo_work *pw, box &b, uint32_t y, const uint8_t *luma,
                 const uint8_t *cb, const uint8_t *cr, const layout &l, bool grey, uint8_t *out)
{
    const uint32_t oy = static_cast<uint32_t>(static_cast<uint64_t>(y) * b.oh / b.sh);
    if (oy != b.row && b.row_span != 0)
        box_flush(pw, b, out);
    b.row = oy;
    ++b.row_span;
    uint32_t x = 0;
    for (uint32_t ox = 0; ox < b.ow; ++ox) {
        uint32_t sr = 0, sg = 0, sb = 0;
        for (uint32_t end = x + pw->spans[ox]; x < end; ++x) {
            if (grey) {
                sr += luma[x];
                continue;
            }
            uint8_t rgb[3];
            const uint32_t cx = x >> l.chroma_shift_x;
            ycc_to_rgb(luma[x], cb[cx], cr[cx], rgb);
            sr += rgb[0];
            sg += rgb[1];
            sb += rgb[2];
        }
        if (grey)
            sg = sb = sr;
        pw->sums[ox * 3] += sr;
        pw->sums[ox * 3 + 1] += sg;
        pw->sums[ox * 3 + 2] += sb;
    }
}

tg_jpeg_status decode_photo_scan(const input &in, tg_jpeg_photo_work *pw, uint8_t *out,
                                 uint32_t ow, uint32_t oh)
{
    tg_jpeg_work *w = &pw->jpeg;
    const layout l = make_layout(w);
    const uint32_t sw = (w->width + (1u << w->shift) - 1) >> w->shift;
    const uint32_t sh = (w->height + (1u << w->shift) - 1) >> w->shift;
    // The band: each component's plane spans the whole MCU row.
    uint8_t *planes[3];
    uint32_t strides[3];
    uint32_t used = 0;
    for (uint32_t i = 0; i < w->ncomp; ++i) {
        const tg_jpeg_component &c = w->comp[i];
        strides[i] = l.mcus_x * c.h * c.out_w;
        planes[i] = pw->band + used;
        used += strides[i] * c.v * c.out_h;
    }
    if (used > TG_JPEG_PHOTO_BAND_SIZE)
        return TG_JPEG_TOO_LARGE;
    box b{sw, sh, ow, oh, 0, 0};
    std::memset(pw->sums, 0, sizeof pw->sums);
    for (uint32_t ox = 0; ox < ow; ++ox) {
        const uint32_t first = (ox * sw + ow - 1) / ow;       // first x with x * ow / sw == ox
        const uint32_t next = ((ox + 1) * sw + ow - 1) / ow;  // and of the next column
        pw->spans[ox] = static_cast<uint16_t>(next - first);
    }
    reader r = start_reader(in, w);
    uint32_t done = 0;
    uint32_t x_offset[3] = {0, 0, 0};
    for (uint32_t my = 0; my < l.mcus_y; ++my) {
        for (uint32_t mx = 0; mx < l.mcus_x; ++mx) {
            if (w->restart_interval != 0 && done != 0 && done % w->restart_interval == 0) {
                if (!restart(r, w))
                    return TG_JPEG_BAD_DATA;
            }
            ++done;
            for (uint32_t i = 0; i < w->ncomp; ++i)
                x_offset[i] = mx * w->comp[i].h * w->comp[i].out_w;
            const bool visible = mx * l.mcu_w < sw;
            const tg_jpeg_status st = decode_mcu(r, w, planes, strides, x_offset, visible);
            if (st != TG_JPEG_OK)
                return st;
        }
        const uint32_t y0 = my * l.mcu_h;
        const bool grey = w->ncomp == 1;
        for (uint32_t py = 0; py < l.mcu_h && y0 + py < sh; ++py) {
            const uint32_t cy = py >> l.chroma_shift_y;
            const uint8_t *luma = planes[0] + py * strides[0];
            const uint8_t *cb = grey ? nullptr : planes[1] + cy * strides[1];
            const uint8_t *cr = grey ? nullptr : planes[2] + cy * strides[2];
            if (ow == sw && oh == sh) {
                // The reduction alone fits: rows go straight to the output.
                uint8_t *o = out + static_cast<size_t>(y0 + py) * ow * 3;
                if (grey) {
                    for (uint32_t x = 0; x < sw; ++x)
                        o[3 * x] = o[3 * x + 1] = o[3 * x + 2] = luma[x];
                } else {
                    for (uint32_t x = 0; x < sw; ++x) {
                        const uint32_t cx = x >> l.chroma_shift_x;
                        ycc_to_rgb(luma[x], cb[cx], cr[cx], o + 3 * x);
                    }
                }
                continue;
            }
            box_add_row(pw, b, y0 + py, luma, cb, cr, l, grey, out);
        }
    }
    if (b.row_span != 0)
        box_flush(pw, b, out);
    w->position = r.position;
    return TG_JPEG_OK;
}

bool fit_arguments_ok(uint32_t max_width, uint32_t max_height)
{
    return max_width >= 1 && max_width <= TG_JPEG_FIT_MAX_WIDTH && max_height >= 1;
}

constexpr input make_input(const uint8_t *data, size_t length)
{
    // Inputs beyond 4 GiB are read as their first 4 GiB.
    return input{data, length > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(length)};
}

constexpr limits kAvatar{false, 0, 0};

} // namespace

const char *tg_jpeg_status_name(unsigned status)
{
    switch (status) {
    case TG_JPEG_OK:
        return "ok";
    case TG_JPEG_INVALID_ARGUMENT:
        return "invalid-argument";
    case TG_JPEG_TRUNCATED:
        return "truncated";
    case TG_JPEG_NOT_JPEG:
        return "not-jpeg";
    case TG_JPEG_UNSUPPORTED:
        return "unsupported";
    case TG_JPEG_TOO_LARGE:
        return "too-large";
    case TG_JPEG_BAD_DATA:
        return "bad-data";
    case TG_JPEG_PROGRESSIVE:
        return "progressive";
    default:
        return "unknown";
    }
}

tg_jpeg_status tg_jpeg_probe(const uint8_t *data, size_t length, tg_jpeg_work *work,
                             tg_jpeg_info *info)
{
    if (data == nullptr || work == nullptr || info == nullptr)
        return TG_JPEG_INVALID_ARGUMENT;
    const tg_jpeg_status st = parse_headers(make_input(data, length), work, kAvatar);
    if (st != TG_JPEG_OK)
        return st;
    info->width = work->width;
    info->height = work->height;
    info->components = work->ncomp;
    info->shift = work->shift;
    return TG_JPEG_OK;
}

tg_jpeg_status tg_jpeg_decode_staging(const uint8_t *data, size_t length, tg_jpeg_work *work,
                                      uint8_t *staging, uint32_t *scaled_width,
                                      uint32_t *scaled_height)
{
    if (data == nullptr || work == nullptr || staging == nullptr || scaled_width == nullptr ||
        scaled_height == nullptr)
        return TG_JPEG_INVALID_ARGUMENT;
    std::memset(staging, 0, TG_JPEG_STAGING_SIZE);
    const input in = make_input(data, length);
    tg_jpeg_status st = parse_headers(in, work, kAvatar);
    if (st != TG_JPEG_OK)
        return st;
    const uint32_t sw = scaled_side(work->width, work->shift);
    const uint32_t sh = scaled_side(work->height, work->shift);
    st = decode_scan(in, work, staging, sw, sh);
    if (st != TG_JPEG_OK)
        return st;
    *scaled_width = sw;
    *scaled_height = sh;
    return TG_JPEG_OK;
}

void tg_jpeg_resample(const uint8_t *staging, uint32_t sw, uint32_t sh, uint8_t *out,
                      uint32_t width, uint32_t height)
{
    if (staging == nullptr || out == nullptr || width == 0 || height == 0 || sw == 0 ||
        sh == 0 || sw > TG_JPEG_STAGING_SIDE || sh > TG_JPEG_STAGING_SIDE)
        return;
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t *row = staging + (y * sh / height) * TG_JPEG_STAGING_STRIDE;
        uint8_t *o = out + static_cast<size_t>(y) * width * 3;
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t *p = row + (x * sw / width) * 3;
            o[3 * x] = p[0];
            o[3 * x + 1] = p[1];
            o[3 * x + 2] = p[2];
        }
    }
}

tg_jpeg_status tg_jpeg_decode(const uint8_t *data, size_t length, tg_jpeg_work *work,
                              uint8_t *staging, uint8_t *out, uint32_t width, uint32_t height)
{
    if (out == nullptr || width == 0 || height == 0 || width > 4096 || height > 4096)
        return TG_JPEG_INVALID_ARGUMENT;
    uint32_t sw = 0;
    uint32_t sh = 0;
    const tg_jpeg_status st = tg_jpeg_decode_staging(data, length, work, staging, &sw, &sh);
    if (st != TG_JPEG_OK)
        return st;
    tg_jpeg_resample(staging, sw, sh, out, width, height);
    return TG_JPEG_OK;
}

void tg_jpeg_fit_size(uint32_t width, uint32_t height, uint32_t max_width, uint32_t max_height,
                      uint32_t *width_out, uint32_t *height_out)
{
    if (width_out == nullptr || height_out == nullptr)
        return;
    if (width == 0 || height == 0 || max_width == 0 || max_height == 0) {
        *width_out = 0;
        *height_out = 0;
        return;
    }
    uint64_t ow = width;
    uint64_t oh = height;
    if (ow > max_width || oh > max_height) {
        // The side that bounds: width / max_width against height / max_height.
        if (static_cast<uint64_t>(width) * max_height >= static_cast<uint64_t>(height) * max_width) {
            ow = max_width;
            oh = static_cast<uint64_t>(height) * max_width / width;
        } else {
            oh = max_height;
            ow = static_cast<uint64_t>(width) * max_height / height;
        }
    }
    *width_out = static_cast<uint32_t>(ow < 1 ? 1 : ow);
    *height_out = static_cast<uint32_t>(oh < 1 ? 1 : oh);
}

tg_jpeg_status tg_jpeg_probe_fit(const uint8_t *data, size_t length, tg_jpeg_photo_work *work,
                                 uint32_t max_width, uint32_t max_height, tg_jpeg_info *info,
                                 uint32_t *width_out, uint32_t *height_out)
{
    if (data == nullptr || work == nullptr || info == nullptr || width_out == nullptr ||
        height_out == nullptr || !fit_arguments_ok(max_width, max_height))
        return TG_JPEG_INVALID_ARGUMENT;
    const limits lim{true, max_width, max_height};
    const tg_jpeg_status st = parse_headers(make_input(data, length), &work->jpeg, lim);
    if (st != TG_JPEG_OK)
        return st;
    const tg_jpeg_work &w = work->jpeg;
    info->width = w.width;
    info->height = w.height;
    info->components = w.ncomp;
    info->shift = w.shift;
    tg_jpeg_fit_size(w.width, w.height, max_width, max_height, width_out, height_out);
    return TG_JPEG_OK;
}

tg_jpeg_status tg_jpeg_decode_fit(const uint8_t *data, size_t length, tg_jpeg_photo_work *work,
                                  uint8_t *out, uint32_t out_capacity, uint32_t max_width,
                                  uint32_t max_height, uint32_t *width_out, uint32_t *height_out)
{
    if (data == nullptr || work == nullptr || out == nullptr || width_out == nullptr ||
        height_out == nullptr || !fit_arguments_ok(max_width, max_height))
        return TG_JPEG_INVALID_ARGUMENT;
    const input in = make_input(data, length);
    const limits lim{true, max_width, max_height};
    tg_jpeg_status st = parse_headers(in, &work->jpeg, lim);
    if (st != TG_JPEG_OK)
        return st;
    uint32_t ow = 0;
    uint32_t oh = 0;
    tg_jpeg_fit_size(work->jpeg.width, work->jpeg.height, max_width, max_height, &ow, &oh);
    if (static_cast<uint64_t>(ow) * oh * 3 > out_capacity)
        return TG_JPEG_INVALID_ARGUMENT;
    st = decode_photo_scan(in, work, out, ow, oh);
    if (st != TG_JPEG_OK)
        return st;
    *width_out = ow;
    *height_out = oh;
    return TG_JPEG_OK;
}

tg_jpeg_status tg_jpeg_decode_fit_stripped(const uint8_t *stripped, uint32_t length,
                                           tg_jpeg_photo_work *work, uint8_t *out,
                                           uint32_t out_capacity, uint32_t max_width,
                                           uint32_t max_height, uint32_t *width_out,
                                           uint32_t *height_out)
{
    if (stripped == nullptr || work == nullptr || length > TG_JPEG_STRIPPED_MAX)
        return TG_JPEG_INVALID_ARGUMENT;
    uint32_t n = 0;
    if (tg_avatar_expand_stripped(stripped, length, work->expanded, sizeof work->expanded, &n) !=
        TG_AVATAR_OK)
        return TG_JPEG_INVALID_ARGUMENT;
    return tg_jpeg_decode_fit(work->expanded, n, work, out, out_capacity, max_width, max_height,
                              width_out, height_out);
}
