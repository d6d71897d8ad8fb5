// Raw DEFLATE inflater and gzip member reader.
//
// Huffman codes are decoded through a small direct lookup of the next few
// stream bits (most codes are short); codes longer than that, and bit patterns
// that are no code at all, fall back to a walk over the canonical code, one bit
// and one code length at a time. Code acceptance follows what zlib accepts:
// over-subscribed codes are refused everywhere, incomplete codes are refused
// except a literal/length or distance code that is one single 1-bit code, and
// an empty distance code is fine as long as no distance is ever needed.
#include "tg_mtproto_inflate.h"

#include <array>
#include <cstring>

namespace {

constexpr unsigned kMaxBits = 15;       // longest code in DEFLATE
constexpr unsigned kLiteralCodes = 286; // 0..255 literals, 256 end, 257..285 lengths
constexpr unsigned kDistanceCodes = 30;
constexpr unsigned kEndOfBlock = 256;

enum class code_kind { code_lengths, literals, distances };

// A canonical Huffman code. `fast` is indexed by the next FastBits stream bits
// (first bit lowest) and holds symbol << 4 | code length, or 0 when the code
// is longer than FastBits or the bits start no code.
template <size_t MaxSymbols, unsigned FastBits>
struct huffman_code {
    std::array<uint16_t, kMaxBits + 1> counts{};         // codes of each length
    std::array<uint16_t, MaxSymbols> symbols{};          // symbols in code order
    std::array<uint16_t, size_t{1} << FastBits> fast{};
    unsigned max_length = 0; // longest code; 0 for an empty code
    static constexpr unsigned fast_bits = FastBits;
};

using literal_code = huffman_code<288, 9>;
using distance_code = huffman_code<32, 7>;
using length_code = huffman_code<19, 7>;
static_assert(sizeof(literal_code) + sizeof(distance_code) < 2048);

constexpr unsigned reverse_bits(unsigned code, unsigned length)
{
    unsigned r = 0;
    for (unsigned i = 0; i < length; ++i) {
        r = (r << 1) | (code & 1);
        code >>= 1;
    }
    return r;
}

// Builds the code for symbols 0..n-1 with the given code lengths (0 = unused,
// all at most 15). False for a set of lengths the stream may not use.
template <size_t MaxSymbols, unsigned FastBits>
constexpr bool build_code(huffman_code<MaxSymbols, FastBits> &code, const uint8_t *lengths,
                          unsigned n, code_kind kind)
{
    code.counts.fill(0);
    code.fast.fill(0);
    code.max_length = 0;
    for (unsigned s = 0; s < n; ++s)
        ++code.counts[lengths[s]];
    code.counts[0] = 0;

    int left = 1; // code space still free at the current length
    unsigned total = 0;
    for (unsigned len = 1; len <= kMaxBits; ++len) {
        left = 2 * left - code.counts[len];
        if (left < 0)
            return false; // over-subscribed
        total += code.counts[len];
        if (code.counts[len] != 0)
            code.max_length = len;
    }
    if (left > 0 && total > 0) {
        const bool single_short_code = total == 1 && code.counts[1] == 1;
        if (kind == code_kind::code_lengths || !single_short_code)
            return false; // incomplete
    }

    std::array<uint16_t, kMaxBits + 2> offset{}; // first index in `symbols` per length
    std::array<uint16_t, kMaxBits + 1> next{};   // next canonical code per length
    unsigned first = 0;
    for (unsigned len = 1; len <= kMaxBits; ++len) {
        offset[len + 1] = static_cast<uint16_t>(offset[len] + code.counts[len]);
        first = (first + code.counts[len - 1]) << 1;
        next[len] = static_cast<uint16_t>(first);
    }
    for (unsigned s = 0; s < n; ++s) {
        const unsigned len = lengths[s];
        if (len == 0)
            continue;
        code.symbols[offset[len]++] = static_cast<uint16_t>(s);
        const unsigned value = next[len]++;
        if (len > FastBits)
            continue;
        const uint16_t entry = static_cast<uint16_t>(s << 4 | len);
        for (unsigned i = reverse_bits(value, len); i < (1u << FastBits); i += 1u << len)
            code.fast[i] = entry;
    }
    return true;
}

constexpr literal_code make_fixed_literal_code(bool *ok)
{
    std::array<uint8_t, 288> lengths{};
    for (unsigned s = 0; s < 288; ++s)
        lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    literal_code code{};
    *ok = build_code(code, lengths.data(), 288, code_kind::literals);
    return code;
}

constexpr distance_code make_fixed_distance_code(bool *ok)
{
    std::array<uint8_t, 32> lengths{};
    lengths.fill(5);
    distance_code code{};
    *ok = build_code(code, lengths.data(), 32, code_kind::distances);
    return code;
}

constexpr bool fixed_codes_build()
{
    bool a = false, b = false;
    make_fixed_literal_code(&a);
    make_fixed_distance_code(&b);
    return a && b;
}
static_assert(fixed_codes_build());

constexpr literal_code kFixedLiterals = [] {
    bool ok = false;
    return make_fixed_literal_code(&ok);
}();
constexpr distance_code kFixedDistances = [] {
    bool ok = false;
    return make_fixed_distance_code(&ok);
}();

// Base values and extra bits of the length symbols 257..285 and the distance
// symbols 0..29: groups of four (two for distances) share an extra-bit count,
// each base follows the previous base's range; 285 is the lone length 258.
struct base_table {
    std::array<uint16_t, 30> base{};
    std::array<uint8_t, 30> extra{};
};

constexpr base_table make_length_bases()
{
    base_table t{};
    unsigned base = 3;
    for (unsigned i = 0; i < 28; ++i) {
        t.extra[i] = static_cast<uint8_t>(i < 8 ? 0 : (i - 4) / 4);
        t.base[i] = static_cast<uint16_t>(base);
        base += 1u << t.extra[i];
    }
    t.base[28] = 258;
    t.extra[28] = 0;
    return t;
}

constexpr base_table make_distance_bases()
{
    base_table t{};
    unsigned base = 1;
    for (unsigned i = 0; i < kDistanceCodes; ++i) {
        t.extra[i] = static_cast<uint8_t>(i < 4 ? 0 : (i - 2) / 2);
        t.base[i] = static_cast<uint16_t>(base);
        base += 1u << t.extra[i];
    }
    return t;
}

constexpr base_table kLengths = make_length_bases();
constexpr base_table kDistances = make_distance_bases();
static_assert(kLengths.base[27] == 227 && kLengths.extra[27] == 5);
static_assert(kDistances.base[29] == 24577 && kDistances.extra[29] == 13);

// Order in which a dynamic block sends the code lengths of the code-length code.
constexpr std::array<uint8_t, 19> kLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                  11, 4,  12, 3, 13, 2, 14, 1, 15};

// Bits are taken lowest first from a 64-bit buffer holding whole input bytes.
// Bits above `count` are always zero.
struct bit_reader {
    const uint8_t *in;
    size_t length;
    size_t position; // next input byte not yet in `bits`
    uint64_t bits;
    unsigned count;
};

inline void refill(bit_reader &r)
{
    while (r.count <= 56 && r.position < r.length) {
        r.bits |= static_cast<uint64_t>(r.in[r.position++]) << r.count;
        r.count += 8;
    }
}

// n <= 16.
inline bool take_bits(bit_reader &r, unsigned n, unsigned *value)
{
    if (r.count < n) {
        refill(r);
        if (r.count < n)
            return false;
    }
    *value = static_cast<unsigned>(r.bits & ((uint64_t{1} << n) - 1));
    r.bits >>= n;
    r.count -= n;
    return true;
}

template <size_t MaxSymbols, unsigned FastBits>
inline tg_inflate_status decode_symbol(bit_reader &r, const huffman_code<MaxSymbols, FastBits> &code,
                                       unsigned *symbol)
{
    if (r.count < kMaxBits)
        refill(r);
    const unsigned entry = code.fast[r.bits & ((1u << FastBits) - 1)];
    if (entry != 0) {
        const unsigned len = entry & 15;
        if (len > r.count)
            return TG_INFLATE_TRUNCATED;
        r.bits >>= len;
        r.count -= len;
        *symbol = entry >> 4;
        return TG_INFLATE_OK;
    }
    // Canonical walk: `value` is the code read so far, `first` the first code
    // of the current length, `index` the position of that code's symbol.
    unsigned value = 0, first = 0, index = 0;
    uint64_t bits = r.bits;
    for (unsigned len = 1; len <= code.max_length; ++len) {
        if (len > r.count)
            return TG_INFLATE_TRUNCATED;
        value |= static_cast<unsigned>(bits & 1);
        bits >>= 1;
        const unsigned n = code.counts[len];
        if (value - first < n) {
            r.bits >>= len;
            r.count -= len;
            *symbol = code.symbols[index + (value - first)];
            return TG_INFLATE_OK;
        }
        index += n;
        first = (first + n) << 1;
        value <<= 1;
    }
    return TG_INFLATE_INVALID_DATA; // the bits start no code (incomplete or empty code)
}

struct output {
    uint8_t *data;
    size_t capacity;
    size_t length;
};

tg_inflate_status inflate_stored(bit_reader &r, output &out)
{
    // Skip to the byte boundary and give back the whole bytes still buffered.
    r.bits = 0;
    r.position -= r.count / 8;
    r.count = 0;
    if (r.length - r.position < 4)
        return TG_INFLATE_TRUNCATED;
    const uint8_t *p = r.in + r.position;
    const size_t len = static_cast<size_t>(p[0]) | static_cast<size_t>(p[1]) << 8;
    const size_t nlen = static_cast<size_t>(p[2]) | static_cast<size_t>(p[3]) << 8;
    r.position += 4;
    if (len != (~nlen & 0xFFFF))
        return TG_INFLATE_INVALID_DATA;
    if (r.length - r.position < len)
        return TG_INFLATE_TRUNCATED;
    if (out.capacity - out.length < len)
        return TG_INFLATE_OUTPUT_TOO_LARGE;
    if (len != 0)
        std::memcpy(out.data + out.length, r.in + r.position, len);
    out.length += len;
    r.position += len;
    return TG_INFLATE_OK;
}

tg_inflate_status inflate_codes(bit_reader &r, const literal_code &literals,
                                const distance_code &distances, output &out)
{
    for (;;) {
        unsigned symbol = 0;
        tg_inflate_status s = decode_symbol(r, literals, &symbol);
        if (s != TG_INFLATE_OK)
            return s;
        if (symbol < 256) {
            if (out.length == out.capacity)
                return TG_INFLATE_OUTPUT_TOO_LARGE;
            out.data[out.length++] = static_cast<uint8_t>(symbol);
            continue;
        }
        if (symbol == kEndOfBlock)
            return TG_INFLATE_OK;
        symbol -= 257;
        if (symbol >= 29)
            return TG_INFLATE_INVALID_DATA; // 286 and 287 exist only in the fixed code
        unsigned extra = 0;
        if (!take_bits(r, kLengths.extra[symbol], &extra))
            return TG_INFLATE_TRUNCATED;
        const size_t length = kLengths.base[symbol] + extra;

        s = decode_symbol(r, distances, &symbol);
        if (s != TG_INFLATE_OK)
            return s;
        if (symbol >= kDistanceCodes)
            return TG_INFLATE_INVALID_DATA; // 30 and 31 exist only in the fixed code
        if (!take_bits(r, kDistances.extra[symbol], &extra))
            return TG_INFLATE_TRUNCATED;
        const size_t distance = kDistances.base[symbol] + extra;

        if (distance > out.length)
            return TG_INFLATE_INVALID_DATA; // before the start of the output
        if (length > out.capacity - out.length)
            return TG_INFLATE_OUTPUT_TOO_LARGE;
        // The copy repeats the `distance` bytes before `to`. Each step copies
        // from `from` onwards as much as is already written and does not
        // overlap the destination, so the copied span doubles each time.
        uint8_t *to = out.data + out.length;
        const uint8_t *from = to - distance;
        if (distance >= length) {
            std::memcpy(to, from, length);
        } else if (distance == 1) {
            std::memset(to, *from, length);
        } else {
            for (size_t done = 0; done < length;) {
                const size_t n = done + distance < length - done ? done + distance : length - done;
                std::memcpy(to + done, from, n);
                done += n;
            }
        }
        out.length += length;
    }
}

struct dynamic_codes {
    literal_code literals;
    distance_code distances;
};

tg_inflate_status read_dynamic_codes(bit_reader &r, dynamic_codes &codes)
{
    unsigned hlit = 0, hdist = 0, hclen = 0;
    if (!take_bits(r, 5, &hlit) || !take_bits(r, 5, &hdist) || !take_bits(r, 4, &hclen))
        return TG_INFLATE_TRUNCATED;
    const unsigned nlit = hlit + 257, ndist = hdist + 1, nlen = hclen + 4;
    if (nlit > kLiteralCodes || ndist > kDistanceCodes)
        return TG_INFLATE_INVALID_DATA;

    std::array<uint8_t, 19> order_lengths{};
    for (unsigned i = 0; i < nlen; ++i) {
        unsigned v = 0;
        if (!take_bits(r, 3, &v))
            return TG_INFLATE_TRUNCATED;
        order_lengths[kLengthOrder[i]] = static_cast<uint8_t>(v);
    }
    length_code lengths_code{};
    if (!build_code(lengths_code, order_lengths.data(), 19, code_kind::code_lengths))
        return TG_INFLATE_INVALID_DATA;

    std::array<uint8_t, kLiteralCodes + kDistanceCodes> lengths{};
    const unsigned total = nlit + ndist;
    unsigned i = 0;
    while (i < total) {
        unsigned symbol = 0;
        const tg_inflate_status s = decode_symbol(r, lengths_code, &symbol);
        if (s != TG_INFLATE_OK)
            return s;
        if (symbol < 16) {
            lengths[i++] = static_cast<uint8_t>(symbol);
            continue;
        }
        uint8_t value = 0;
        unsigned repeat = 0, extra = 0;
        if (symbol == 16) {
            if (i == 0)
                return TG_INFLATE_INVALID_DATA; // nothing to repeat
            value = lengths[i - 1];
            if (!take_bits(r, 2, &extra))
                return TG_INFLATE_TRUNCATED;
            repeat = 3 + extra;
        } else if (symbol == 17) {
            if (!take_bits(r, 3, &extra))
                return TG_INFLATE_TRUNCATED;
            repeat = 3 + extra;
        } else {
            if (!take_bits(r, 7, &extra))
                return TG_INFLATE_TRUNCATED;
            repeat = 11 + extra;
        }
        if (repeat > total - i)
            return TG_INFLATE_INVALID_DATA; // runs past the last code
        while (repeat-- > 0)
            lengths[i++] = value;
    }
    if (lengths[kEndOfBlock] == 0)
        return TG_INFLATE_INVALID_DATA; // a block that could never end
    if (!build_code(codes.literals, lengths.data(), nlit, code_kind::literals) ||
        !build_code(codes.distances, lengths.data() + nlit, ndist, code_kind::distances))
        return TG_INFLATE_INVALID_DATA;
    return TG_INFLATE_OK;
}

tg_inflate_status inflate_blocks(bit_reader &r, output &out)
{
    dynamic_codes codes;
    for (;;) {
        unsigned last = 0, type = 0;
        if (!take_bits(r, 1, &last) || !take_bits(r, 2, &type))
            return TG_INFLATE_TRUNCATED;
        tg_inflate_status s = TG_INFLATE_INVALID_DATA; // type 3 is reserved
        if (type == 0) {
            s = inflate_stored(r, out);
        } else if (type == 1) {
            s = inflate_codes(r, kFixedLiterals, kFixedDistances, out);
        } else if (type == 2) {
            s = read_dynamic_codes(r, codes);
            if (s == TG_INFLATE_OK)
                s = inflate_codes(r, codes.literals, codes.distances, out);
        }
        if (s != TG_INFLATE_OK || last)
            return s;
    }
}

} // namespace

const char *tg_inflate_status_name(unsigned status)
{
    switch (status) {
    case TG_INFLATE_OK: return "ok";
    case TG_INFLATE_INVALID_ARGUMENT: return "invalid-argument";
    case TG_INFLATE_OUTPUT_TOO_LARGE: return "output-too-large";
    case TG_INFLATE_TRUNCATED: return "truncated";
    case TG_INFLATE_INVALID_DATA: return "invalid-data";
    default: return "unknown";
    }
}

tg_inflate_status tg_mtproto_inflate_raw_used(const uint8_t *in, size_t in_length, uint8_t *out,
                                              size_t out_capacity, size_t *out_length,
                                              size_t *in_used)
{
    if (out_length)
        *out_length = 0;
    if (in_used)
        *in_used = 0;
    if (!in || !out_length || (!out && out_capacity != 0))
        return TG_INFLATE_INVALID_ARGUMENT;
    bit_reader r{in, in_length, 0, 0, 0};
    output o{out, out_capacity, 0};
    const tg_inflate_status s = inflate_blocks(r, o);
    if (s != TG_INFLATE_OK)
        return s;
    *out_length = o.length;
    if (in_used)
        *in_used = r.position - r.count / 8;
    return TG_INFLATE_OK;
}

tg_inflate_status tg_mtproto_inflate_raw(const uint8_t *in, size_t in_length, uint8_t *out,
                                         size_t out_capacity, size_t *out_length)
{
    return tg_mtproto_inflate_raw_used(in, in_length, out, out_capacity, out_length, nullptr);
}

int tg_mtproto_gzip_unpack_puff(const uint8_t *in, size_t in_length, uint8_t *out,
                                size_t out_capacity, size_t *out_length)
{
    enum : uint8_t { FHCRC = 0x02, FEXTRA = 0x04, FNAME = 0x08, FCOMMENT = 0x10 };
    if (out_length)
        *out_length = 0;
    if (!in || !out || !out_length || in_length < TG_MTPROTO_GZIP_MIN_LENGTH)
        return 1;
    if (in[0] != 0x1F || in[1] != 0x8B || in[2] != 8 || (in[3] & 0xE0) != 0)
        return 1;
    const uint8_t flags = in[3];
    const size_t end = in_length - 8; // the trailer starts here
    size_t p = 10;                    // after ID1 ID2 CM FLG MTIME(4) XFL OS
    if (flags & FEXTRA) {
        if (end - p < 2)
            return 1;
        const size_t xlen = static_cast<size_t>(in[p]) | static_cast<size_t>(in[p + 1]) << 8;
        p += 2;
        if (end - p < xlen)
            return 1;
        p += xlen;
    }
    for (const uint8_t text_flag : {FNAME, FCOMMENT}) {
        if (!(flags & text_flag))
            continue;
        while (p < end && in[p] != 0)
            ++p;
        if (p == end)
            return 1; // no terminating zero before the trailer
        ++p;
    }
    if (flags & FHCRC) {
        if (end - p < 2)
            return 1;
        p += 2;
    }
    size_t produced = 0, used = 0;
    if (tg_mtproto_inflate_raw_used(in + p, end - p, out, out_capacity, &produced, &used) !=
        TG_INFLATE_OK)
        return 1;
    if (used != end - p || produced < 4)
        return 1;
    *out_length = produced;
    return 0;
}
