#include "tg_jpeg.h"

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
    // Look-ahead over the first 7 bits.
    for (uint32_t len = 1; len <= 7; ++len) {
        if (t->maxcode[len] < 0)
            continue;
        for (uint32_t c = t->mincode[len]; c <= static_cast<uint32_t>(t->maxcode[len]); ++c) {
            const uint32_t index = t->valptr[len] + (c - t->mincode[len]);
            const uint32_t first = c << (7 - len);
            const uint32_t span = 1u << (7 - len);
            for (uint32_t i = 0; i < span; ++i)
                t->lookahead[first + i] = static_cast<uint16_t>((len << 8) | t->values[index]);
        }
    }
    t->defined = 1;
    return TG_JPEG_OK;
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
            w->quant[tq][kZigzag[k]] =
                static_cast<uint16_t>(pq == 0 ? v[k] : be16(v + 2 * k));
        w->quant_defined |= 1u << tq;
        at += 1 + size;
    }
    return TG_JPEG_OK;
}

tg_jpeg_status parse_sof(tg_jpeg_work *w, const uint8_t *s, uint32_t n)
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
    while (shift < 4 && ((width >> shift) > 64 || (height >> shift) > 64))
        ++shift;
    if (shift == 4)
        return TG_JPEG_TOO_LARGE;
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
tg_jpeg_status parse_headers(const input &in, tg_jpeg_work *w)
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
            st = parse_sof(w, seg, n);
            break;
        // progressive, lossless, hierarchical
        case 0xC2: case 0xC3: case 0xC5: case 0xC6: case 0xC7:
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

// Keeps at least 25 bits in the buffer. Stuffed zero bytes are dropped; a
// marker or the end of the input stops the reader, which then yields zero
// bits and leaves the position at the marker.
inline void fill_bits(const input &in, tg_jpeg_work *w)
{
    while (w->bit_count <= 24) {
        uint32_t b = 0;
        if (!w->marker_hit) {
            if (w->position < in.length) {
                b = in.data[w->position];
                if (b == 0xFF) {
                    if (in.length - w->position >= 2 && in.data[w->position + 1] == 0x00) {
                        w->position += 2;
                    } else {
                        w->marker_hit = 1;
                        b = 0;
                    }
                } else {
                    ++w->position;
                }
            } else {
                w->marker_hit = 1;
            }
        }
        w->bits |= b << (24 - w->bit_count);
        w->bit_count += 8;
    }
}

inline void drop_bits(tg_jpeg_work *w, uint32_t n)
{
    w->bits <<= n;
    w->bit_count -= n;
}

// One Huffman symbol, or -1 for a code the table does not have.
inline int32_t decode_symbol(const input &in, tg_jpeg_work *w, const tg_jpeg_huffman *t)
{
    fill_bits(in, w);
    const uint32_t e = t->lookahead[w->bits >> 25];
    if (e != 0) {
        drop_bits(w, e >> 8);
        return static_cast<int32_t>(e & 0xFF);
    }
    for (uint32_t len = 8; len <= 16; ++len) {
        const int32_t code = static_cast<int32_t>(w->bits >> (32 - len));
        if (code <= t->maxcode[len]) {
            const int32_t offset = code - t->mincode[len];
            const int32_t index = t->valptr[len] + offset;
            if (offset < 0 || index >= t->count)
                return -1;
            drop_bits(w, len);
            return t->values[index];
        }
    }
    return -1;
}

// The next `s` bits (1 to 15) as a signed value (T.81 F.2.2.1, EXTEND).
inline int32_t receive_extend(const input &in, tg_jpeg_work *w, uint32_t s)
{
    fill_bits(in, w);
    const uint32_t v = w->bits >> (32 - s);
    drop_bits(w, s);
    if (v < (1u << (s - 1)))
        return static_cast<int32_t>(v) - static_cast<int32_t>((1u << s) - 1);
    return static_cast<int32_t>(v);
}

// Decodes one block into work->coef (dequantised, natural order). *mask gets
// a bit per column (0..7) and per row (8..15) holding a nonzero AC
// coefficient: 0 for a flat block.
tg_jpeg_status decode_block(const input &in, tg_jpeg_work *w, tg_jpeg_component *c,
                            uint32_t *mask)
{
    std::memset(w->coef, 0, sizeof w->coef);
    const uint16_t *q = w->quant[c->tq];
    const int32_t t = decode_symbol(in, w, &w->dc[c->td]);
    if (t < 0 || t > 11)
        return TG_JPEG_BAD_DATA;
    if (t > 0) {
        // The predictor wraps modulo 2^16 (T.81 F.2.1.3.1).
        const int32_t sum = c->predictor + receive_extend(in, w, static_cast<uint32_t>(t));
        c->predictor = static_cast<int32_t>(static_cast<int16_t>(static_cast<uint16_t>(sum)));
    }
    w->coef[0] = clamp32(c->predictor * q[0], -kCoefLimit, kCoefLimit);
    uint32_t any = 0;
    for (uint32_t k = 1; k < 64;) {
        const int32_t rs = decode_symbol(in, w, &w->ac[c->ta]);
        if (rs < 0)
            return TG_JPEG_BAD_DATA;
        const uint32_t r = static_cast<uint32_t>(rs) >> 4;
        const uint32_t s = static_cast<uint32_t>(rs) & 15;
        if (s == 0) {
            if (r != 15)
                break; // end of block
            k += 16;   // sixteen zeros
            continue;
        }
        k += r;
        if (k > 63)
            return TG_JPEG_BAD_DATA;
        const int32_t v = receive_extend(in, w, s);
        const uint32_t z = kZigzag[k];
        w->coef[z] = clamp32(v * q[z], -kCoefLimit, kCoefLimit);
        any |= (1u << (z & 7)) | (0x100u << (z >> 3));
        ++k;
    }
    *mask = any;
    return TG_JPEG_OK;
}

// Inverse transform of work->coef into ow x oh samples (each the average of
// 8/ow x 8/oh samples of the full transform), level-shifted and clamped.
void inverse_block(const tg_jpeg_work *w, uint32_t mask, uint32_t ow, uint32_t oh,
                   uint8_t *dest, uint32_t stride)
{
    if (mask == 0 || (ow == 1 && oh == 1)) {
        // A flat block, or the 1/8 scale: every sample is F(0,0) / 8 + 128.
        const uint8_t v = clamp_byte(((w->coef[0] + 4) >> 3) + 128);
        for (uint32_t y = 0; y < oh; ++y)
            std::memset(dest + y * stride, v, ow);
        return;
    }
    int32_t rows[8][8];
    const int32_t (*wy)[8] = idct_rows(oh);
    const int32_t (*wx)[8] = idct_rows(ow);
    const uint32_t columns = (mask & 0xFF) | 1;
    uint32_t height = 8; // rows of coefficients up to the last nonzero one
    while (height > 1 && (mask & (0x100u << (height - 1))) == 0)
        --height;
    // Columns: for each horizontal frequency u, oh vertical samples.
    for (uint32_t u = 0; u < 8; ++u) {
        if ((columns & (1u << u)) == 0) {
            for (uint32_t y = 0; y < oh; ++y)
                rows[y][u] = 0;
            continue;
        }
        const int32_t *col = w->coef + u;
        for (uint32_t y = 0; y < oh; ++y) {
            int32_t sum = 0;
            for (uint32_t v = 0; v < height; ++v)
                sum += wy[y][v] * col[v * 8];
            rows[y][u] = clamp32((sum + (1 << 9)) >> 10, -kRowLimit, kRowLimit);
        }
    }
    // Rows: ow samples from the eight frequencies. Sums carry 8192 * 8.
    for (uint32_t y = 0; y < oh; ++y) {
        uint8_t *out = dest + y * stride;
        for (uint32_t x = 0; x < ow; ++x) {
            int32_t sum = 0;
            for (uint32_t u = 0; u < 8; ++u)
                sum += wx[x][u] * rows[y][u];
            out[x] = clamp_byte(((sum + (1 << 15)) >> 16) + 128);
        }
    }
}

// Moves past a restart marker (RST0 to RST7) at or after the reader's
// position, skipping leftover bytes, and resets the bit reader and the DC
// predictors. false when another marker or the end comes first.
bool restart(const input &in, tg_jpeg_work *w)
{
    uint32_t pos = w->position;
    for (;;) {
        if (pos >= in.length || in.length - pos < 2)
            return false;
        if (in.data[pos] == 0xFF) {
            const uint32_t m = in.data[pos + 1];
            if (m >= 0xD0 && m <= 0xD7) {
                pos += 2;
                break;
            }
            if (m != 0xFF && m != 0x00)
                return false;
        }
        ++pos;
    }
    w->position = pos;
    w->bits = 0;
    w->bit_count = 0;
    w->marker_hit = 0;
    for (tg_jpeg_component &c : w->comp)
        c.predictor = 0;
    return true;
}

// Offsets of the component planes inside work->samples.
constexpr uint32_t kPlaneOffset[3] = {0, 256, 320};

tg_jpeg_status decode_scan(const input &in, tg_jpeg_work *w, uint8_t *staging, uint32_t sw,
                           uint32_t sh)
{
    const uint32_t n = 8u >> w->shift;
    const uint32_t mcu_w = w->hmax * n; // scaled samples of one MCU
    const uint32_t mcu_h = w->vmax * n;
    const uint32_t mcus_x = (w->width + 8 * w->hmax - 1) / (8 * w->hmax);
    const uint32_t mcus_y = (w->height + 8 * w->vmax - 1) / (8 * w->vmax);
    uint32_t plane_w[3];
    for (uint32_t i = 0; i < w->ncomp; ++i)
        plane_w[i] = w->comp[i].h * w->comp[i].out_w;
    uint32_t done = 0;
    for (uint32_t my = 0; my < mcus_y; ++my) {
        for (uint32_t mx = 0; mx < mcus_x; ++mx) {
            if (w->restart_interval != 0 && done != 0 && done % w->restart_interval == 0) {
                if (!restart(in, w))
                    return TG_JPEG_BAD_DATA;
            }
            ++done;
            for (uint32_t si = 0; si < w->ncomp; ++si) {
                const uint32_t f = w->scan_order[si];
                tg_jpeg_component *c = &w->comp[f];
                for (uint32_t by = 0; by < c->v; ++by) {
                    for (uint32_t bx = 0; bx < c->h; ++bx) {
                        uint32_t mask = 0;
                        const tg_jpeg_status st = decode_block(in, w, c, &mask);
                        if (st != TG_JPEG_OK)
                            return st;
                        uint8_t *dest = w->samples + kPlaneOffset[f] +
                                        by * c->out_h * plane_w[f] + bx * c->out_w;
                        inverse_block(w, mask, c->out_w, c->out_h, dest, plane_w[f]);
                    }
                }
            }
            // Colour conversion into the staging area, cut at the scaled size.
            const uint32_t x0 = mx * mcu_w;
            const uint32_t y0 = my * mcu_h;
            if (x0 >= sw || y0 >= sh)
                continue;
            const uint32_t cols = sw - x0 < mcu_w ? sw - x0 : mcu_w;
            const uint32_t rows = sh - y0 < mcu_h ? sh - y0 : mcu_h;
            for (uint32_t py = 0; py < rows; ++py) {
                uint8_t *out = staging + (y0 + py) * TG_JPEG_STAGING_STRIDE + x0 * 3;
                const uint8_t *luma = w->samples + py * plane_w[0];
                if (w->ncomp == 1) {
                    for (uint32_t px = 0; px < cols; ++px) {
                        out[3 * px] = out[3 * px + 1] = out[3 * px + 2] = luma[px];
                    }
                    continue;
                }
                const uint32_t cw = w->comp[1].out_w;
                const uint32_t cy = py * w->comp[1].out_h / mcu_h;
                const uint8_t *cb = w->samples + kPlaneOffset[1] + cy * cw;
                const uint8_t *cr = w->samples + kPlaneOffset[2] + cy * cw;
                for (uint32_t px = 0; px < cols; ++px) {
                    const uint32_t cx = px * cw / mcu_w;
                    const int32_t yy = luma[px];
                    const int32_t b = cb[cx] - 128;
                    const int32_t r = cr[cx] - 128;
                    // JFIF YCbCr to RGB with 16 fraction bits.
                    out[3 * px] = clamp_byte(yy + ((91881 * r + 32768) >> 16));
                    out[3 * px + 1] = clamp_byte(yy + ((-22554 * b - 46802 * r + 32768) >> 16));
                    out[3 * px + 2] = clamp_byte(yy + ((116130 * b + 32768) >> 16));
                }
            }
        }
    }
    return TG_JPEG_OK;
}

uint32_t scaled_side(uint32_t side, uint32_t shift)
{
    const uint32_t s = (side + (1u << shift) - 1) >> shift;
    return s > TG_JPEG_STAGING_SIDE ? TG_JPEG_STAGING_SIDE : s;
}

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
    default:
        return "unknown";
    }
}

tg_jpeg_status tg_jpeg_probe(const uint8_t *data, size_t length, tg_jpeg_work *work,
                             tg_jpeg_info *info)
{
    if (data == nullptr || work == nullptr || info == nullptr)
        return TG_JPEG_INVALID_ARGUMENT;
    // Inputs beyond 4 GiB are read as their first 4 GiB.
    const input in{data, length > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(length)};
    const tg_jpeg_status st = parse_headers(in, work);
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
    const input in{data, length > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(length)};
    tg_jpeg_status st = parse_headers(in, work);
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
