#include "tg_mtproto_inflate.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// ---- the plain-data generator shared with inflate_vectors.py ----

struct XorShift {
    uint32_t x;
    explicit XorShift(uint32_t seed) : x(seed ? seed : 1) {}
    uint32_t next()
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    }
};

Bytes make_data(const std::string &kind, uint32_t seed, size_t size)
{
    static const char *const kWords[] = {"the",  "chat",  "message", "kettle", "wire",   "update",
                                         "peer", "salt",  "photo",   "is",     "on",     "of",
                                         "a",    "read",  "dialog",  "user"};
    XorShift r(seed);
    Bytes out;
    if (kind == "zeros")
        return Bytes(size, 0);
    if (kind == "random") {
        for (size_t i = 0; i < size; ++i)
            out.push_back(static_cast<uint8_t>(r.next() >> 24));
    } else if (kind == "text") {
        while (out.size() < size) {
            const char *w = kWords[r.next() % 16];
            out.insert(out.end(), w, w + std::strlen(w));
            out.push_back(r.next() % 12 == 0 ? '\n' : ' ');
        }
        out.resize(size);
    } else if (kind == "skewed") {
        for (size_t i = 0; i < size; ++i) {
            const uint32_t v = r.next();
            unsigned ones = 0;
            while (ones < 32 && ((v >> ones) & 1))
                ++ones;
            out.push_back(static_cast<uint8_t>((ones * 17 + (v >> 28)) & 0xFF));
        }
    } else {
        ADD_FAILURE() << "unknown kind " << kind;
    }
    return out;
}

uint32_t fnv1a(const uint8_t *p, size_t n)
{
    uint32_t h = 0x811C9DC5u;
    for (size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 0x01000193u;
    return h;
}

Bytes mutate(Bytes b, uint32_t seed)
{
    XorShift r(seed);
    const unsigned edits = 1 + r.next() % 3;
    for (unsigned e = 0; e < edits && !b.empty(); ++e) {
        const unsigned op = r.next() % 4;
        if (op == 0) {
            const size_t pos = r.next() % b.size();
            b[pos] ^= static_cast<uint8_t>(1u << (r.next() % 8));
        } else if (op == 1) {
            const size_t pos = r.next() % b.size();
            b[pos] = static_cast<uint8_t>(r.next() & 0xFF);
        } else if (op == 2) {
            b.resize(r.next() % (b.size() + 1));
        } else {
            const size_t pos = r.next() % std::min<size_t>(b.size(), 64);
            b[pos] ^= static_cast<uint8_t>(1u << (r.next() % 8));
        }
    }
    return b;
}

Bytes from_hex(const std::string &hex)
{
    Bytes out(hex.size() / 2);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    return out;
}

// ---- the fixture ----

struct Vector {
    std::string name;
    Bytes plain;
    Bytes stream;
};

struct MutationGroup {
    std::string base;
    std::vector<std::string> verdicts; // "-" or "<length> <fnv hex>"
};

struct Fixture {
    std::vector<Vector> raw, gz;
    std::map<std::string, size_t> raw_index;
    std::vector<MutationGroup> mutations;
};

const Fixture &fixture()
{
    static const Fixture f = [] {
        Fixture x;
        std::ifstream in(KW_TEST_DIR "/inflate_vectors.txt");
        EXPECT_TRUE(in.good());
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#')
                continue;
            std::istringstream fields(line);
            std::string tag, name, kind, hex;
            fields >> tag >> name;
            if (tag == "raw" || tag == "gz") {
                uint32_t seed = 0;
                size_t size = 0;
                fields >> kind >> seed >> size >> hex;
                Vector v{name, make_data(kind, seed, size), from_hex(hex)};
                if (tag == "raw") {
                    x.raw_index[name] = x.raw.size();
                    x.raw.push_back(v);
                } else {
                    x.gz.push_back(v);
                }
            } else if (tag == "mutations") {
                size_t count = 0;
                fields >> count;
                MutationGroup g{name, {}};
                for (size_t i = 0; i < count && std::getline(in, line); ++i)
                    g.verdicts.push_back(line);
                x.mutations.push_back(g);
            }
        }
        return x;
    }();
    return f;
}

const Vector &raw_vector(const std::string &name)
{
    const Fixture &f = fixture();
    auto it = f.raw_index.find(name);
    EXPECT_NE(it, f.raw_index.end()) << name;
    return f.raw.at(it == f.raw_index.end() ? 0 : it->second);
}

// Inflates into a buffer with guard bytes after the capacity; checks the
// guards and the reported length bounds whatever the outcome.
struct Result {
    tg_inflate_status status;
    Bytes out;
    size_t used;
};

Result inflate(const Bytes &in, size_t capacity)
{
    constexpr size_t kGuard = 32;
    Bytes buffer(capacity + kGuard, 0xA5);
    // A copy of exactly the input's size, so reading past it trips the sanitizer.
    std::unique_ptr<uint8_t[]> input(new uint8_t[in.size() + 1]);
    if (!in.empty())
        std::memcpy(input.get(), in.data(), in.size());
    size_t length = 12345, used = 12345;
    const tg_inflate_status s = tg_mtproto_inflate_raw_used(input.get(), in.size(), buffer.data(),
                                                            capacity, &length, &used);
    for (size_t i = capacity; i < buffer.size(); ++i)
        EXPECT_EQ(buffer[i], 0xA5) << "write past the capacity at " << i;
    if (s != TG_INFLATE_OK) {
        EXPECT_EQ(length, 0u);
        EXPECT_EQ(used, 0u);
        return {s, {}, 0};
    }
    EXPECT_LE(length, capacity);
    EXPECT_LE(used, in.size());
    buffer.resize(std::min(length, capacity));
    return {s, buffer, used};
}

// ---- hand-built streams ----

struct BitWriter {
    Bytes bytes;
    unsigned nbits = 0;
    BitWriter &bit(unsigned b)
    {
        if (nbits % 8 == 0)
            bytes.push_back(0);
        bytes.back() = static_cast<uint8_t>(bytes.back() | (b & 1) << (nbits % 8));
        ++nbits;
        return *this;
    }
    BitWriter &bits(uint32_t v, unsigned n) // a value, lowest bit first
    {
        for (unsigned i = 0; i < n; ++i)
            bit(v >> i);
        return *this;
    }
    BitWriter &code(uint32_t c, unsigned n) // a Huffman code, highest bit first
    {
        while (n-- > 0)
            bit(c >> n);
        return *this;
    }
    BitWriter &align()
    {
        nbits = static_cast<unsigned>(bytes.size() * 8);
        return *this;
    }
    BitWriter &raw(const Bytes &b)
    {
        align();
        bytes.insert(bytes.end(), b.begin(), b.end());
        nbits = static_cast<unsigned>(bytes.size() * 8);
        return *this;
    }
    // Block header: final flag, then type.
    BitWriter &block(unsigned final, unsigned type) { return bits(final, 1).bits(type, 2); }
    BitWriter &stored(const Bytes &data)
    {
        const unsigned n = static_cast<unsigned>(data.size());
        return raw({static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8),
                    static_cast<uint8_t>(~n), static_cast<uint8_t>(~n >> 8)})
            .raw(data);
    }
    // Fixed-code literal/length symbol and distance symbol.
    BitWriter &fixed(unsigned s)
    {
        if (s < 144)
            return code(0x30 + s, 8);
        if (s < 256)
            return code(0x190 + s - 144, 9);
        if (s < 280)
            return code(s - 256, 7);
        return code(0xC0 + s - 280, 8);
    }
    BitWriter &fixed_distance(unsigned s) { return code(s, 5); }
};

// Canonical codes for a set of lengths, as a compressor assigns them.
std::vector<uint32_t> canonical(const Bytes &lengths)
{
    std::array<uint32_t, 16> count{}, next{};
    for (uint8_t l : lengths)
        ++count[l];
    count[0] = 0;
    uint32_t c = 0;
    for (unsigned len = 1; len < 16; ++len)
        next[len] = c = (c + count[len - 1]) << 1;
    std::vector<uint32_t> codes(lengths.size());
    for (size_t s = 0; s < lengths.size(); ++s)
        if (lengths[s])
            codes[s] = next[lengths[s]]++;
    return codes;
}

constexpr unsigned kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// A dynamic block header whose code-length code gives 4-bit codes to the 16
// symbols in `set` (a complete code); `lengths` holds nlit + ndist values,
// each written as its code-length symbol (or as a repeat, see below).
void dynamic_header(BitWriter &w, unsigned final, unsigned nlit, unsigned ndist,
                    const std::vector<unsigned> &symbols, const std::vector<unsigned> &set)
{
    Bytes cl(19, 0);
    for (unsigned s : set)
        cl[s] = 4;
    const std::vector<uint32_t> codes = canonical(cl);
    w.block(final, 2).bits(nlit - 257, 5).bits(ndist - 1, 5).bits(19 - 4, 4);
    for (unsigned i = 0; i < 19; ++i)
        w.bits(cl[kOrder[i]], 3);
    for (unsigned s : symbols) {
        // Values >= 1000 are a repeat: symbol 16/17/18 times 1000 plus the extra bits.
        if (s >= 1000) {
            const unsigned sym = s / 1000, extra = s % 1000;
            w.code(codes[sym], 4).bits(extra, sym == 16 ? 2 : sym == 17 ? 3 : 7);
        } else {
            w.code(codes[s], 4);
        }
    }
}

const std::vector<unsigned> kPlainSet = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
const std::vector<unsigned> kRepeatSet = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 16, 17, 18};

// Literal/length lengths: 'a' and 'b' 2 bits, end of block 2 bits, length
// symbol 257 (3 bytes) 2 bits; followed by `ndist` distance lengths.
std::vector<unsigned> small_code(const std::vector<unsigned> &distance_lengths)
{
    std::vector<unsigned> v(257, 0);
    v['a'] = v['b'] = v[256] = 2;
    v.push_back(2); // 257
    v.insert(v.end(), distance_lengths.begin(), distance_lengths.end());
    return v;
}

// Canonical codes of small_code: 'a' = 00, 'b' = 01, 256 = 10, 257 = 11.
enum : uint32_t { kA = 0, kB = 1, kEnd = 2, kLen3 = 3 };

struct HandCase {
    const char *name;
    std::function<Bytes()> build;
    tg_inflate_status status;
    std::string output;
};

std::string text(const Bytes &b) { return std::string(b.begin(), b.end()); }

TEST(Inflate, StatusNames)
{
    const std::pair<unsigned, const char *> cases[] = {
        {TG_INFLATE_OK, "ok"},
        {TG_INFLATE_INVALID_ARGUMENT, "invalid-argument"},
        {TG_INFLATE_OUTPUT_TOO_LARGE, "output-too-large"},
        {TG_INFLATE_TRUNCATED, "truncated"},
        {TG_INFLATE_INVALID_DATA, "invalid-data"},
        {5, "unknown"},
        {0xFFFFFFFFu, "unknown"},
    };
    for (const auto &[status, name] : cases)
        EXPECT_STREQ(tg_inflate_status_name(status), name);
}

TEST(Inflate, InvalidArguments)
{
    const uint8_t in[] = {0x03, 0x00}; // an empty fixed block
    uint8_t out[4];
    size_t n = 99;
    EXPECT_EQ(tg_mtproto_inflate_raw(nullptr, 2, out, 4, &n), TG_INFLATE_INVALID_ARGUMENT);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(tg_mtproto_inflate_raw(in, 2, nullptr, 4, &n), TG_INFLATE_INVALID_ARGUMENT);
    EXPECT_EQ(tg_mtproto_inflate_raw(in, 2, out, 4, nullptr), TG_INFLATE_INVALID_ARGUMENT);
    // No output buffer is needed for a capacity of 0.
    EXPECT_EQ(tg_mtproto_inflate_raw(in, 2, nullptr, 0, &n), TG_INFLATE_OK);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(tg_mtproto_inflate_raw(in, 0, out, 4, &n), TG_INFLATE_TRUNCATED);
}

TEST(Inflate, HandBuiltStreams)
{
    using W = BitWriter;
    const Bytes big(65535, 'x');
    const HandCase cases[] = {
        {"stored empty", [] { return W().block(1, 0).stored({}).bytes; }, TG_INFLATE_OK, ""},
        {"stored then fixed",
         [] { return W().block(0, 0).stored({'a', 'b'}).block(1, 1).fixed('c').fixed(256).bytes; },
         TG_INFLATE_OK, "abc"},
        {"stored after bits in the same byte",
         [] { return W().block(0, 1).fixed('z').fixed(256).block(1, 0).stored({'y'}).bytes; },
         TG_INFLATE_OK, "zy"},
        {"stored 65535 and 1",
         [&] { return W().block(0, 0).stored(big).block(1, 0).stored({'!'}).bytes; },
         TG_INFLATE_OK, std::string(65535, 'x') + "!"},
        {"stored length mismatch",
         [] { return W().block(1, 0).raw({3, 0, 0xFC, 0xFE, 'a', 'b', 'c'}).bytes; },
         TG_INFLATE_INVALID_DATA, ""},
        {"stored data cut", [] { return W().block(1, 0).raw({3, 0, 0xFC, 0xFF, 'a'}).bytes; },
         TG_INFLATE_TRUNCATED, ""},
        {"stored header cut", [] { return W().block(1, 0).raw({3, 0, 0xFC}).bytes; },
         TG_INFLATE_TRUNCATED, ""},
        {"reserved block type", [] { return W().block(1, 3).bits(0, 13).bytes; },
         TG_INFLATE_INVALID_DATA, ""},
        {"no final block", [] { return W().block(0, 1).fixed(256).bytes; }, TG_INFLATE_TRUNCATED,
         ""},
        {"fixed run", [] { return W().block(1, 1).fixed('a').fixed(257).fixed_distance(0).fixed(256).bytes; },
         TG_INFLATE_OK, "aaaa"},
        {"fixed 258 run",
         [] {
             return W().block(1, 1).fixed('q').fixed(285).fixed_distance(0).fixed(256).bytes;
         },
         TG_INFLATE_OK, std::string(259, 'q')},
        {"fixed 284 with all extra bits is 257",
         [] {
             return W().block(1, 1).fixed('q').fixed(284).bits(30, 5).fixed_distance(0).fixed(256).bytes;
         },
         TG_INFLATE_OK, std::string(258, 'q')},
        {"distance exactly back to the start",
         [] {
             return W().block(1, 1).fixed('a').fixed('b').fixed(257).fixed_distance(1).fixed(256).bytes;
         },
         TG_INFLATE_OK, "ababa"},
        {"distance too far back",
         [] { return W().block(1, 1).fixed('a').fixed(257).fixed_distance(1).fixed(256).bytes; },
         TG_INFLATE_INVALID_DATA, ""},
        {"distance with nothing written",
         [] { return W().block(1, 1).fixed(257).fixed_distance(0).fixed(256).bytes; },
         TG_INFLATE_INVALID_DATA, ""},
        {"far distance, extra bits",
         [] {
             // Distance symbol 29 with extra 0: 24577 back.
             return W().block(1, 1).fixed('a').fixed(257).fixed_distance(29).bits(0, 13).fixed(256).bytes;
         },
         TG_INFLATE_INVALID_DATA, ""},
        {"fixed symbol 286", [] { return W().block(1, 1).fixed(286).bytes; },
         TG_INFLATE_INVALID_DATA, ""},
        {"fixed symbol 287", [] { return W().block(1, 1).fixed(287).bytes; },
         TG_INFLATE_INVALID_DATA, ""},
        {"fixed distance 30",
         [] { return W().block(1, 1).fixed('a').fixed(257).fixed_distance(30).fixed(256).bytes; },
         TG_INFLATE_INVALID_DATA, ""},
        {"fixed distance 31",
         [] { return W().block(1, 1).fixed('a').fixed(257).fixed_distance(31).fixed(256).bytes; },
         TG_INFLATE_INVALID_DATA, ""},
        {"bytes after the final block are ignored",
         [] { return W().block(1, 1).fixed('k').fixed(256).raw({0xFF, 0xFF, 0xFF}).bytes; },
         TG_INFLATE_OK, "k"},
        {"dynamic small code",
         [] {
             W w;
             dynamic_header(w, 1, 258, 1, small_code({1}), kPlainSet);
             w.code(kA, 2).code(kB, 2).code(kLen3, 2).code(0, 1).code(kEnd, 2);
             return w.bytes;
         },
         TG_INFLATE_OK, "abbbb"},
        {"dynamic distance code unused bit",
         [] {
             W w;
             dynamic_header(w, 1, 258, 1, small_code({1}), kPlainSet);
             w.code(kA, 2).code(kLen3, 2).code(1, 1).code(kEnd, 2);
             return w.bytes;
         },
         TG_INFLATE_INVALID_DATA, ""},
        {"dynamic without distance codes",
         [] {
             W w;
             dynamic_header(w, 1, 258, 1, small_code({0}), kPlainSet);
             w.code(kB, 2).code(kEnd, 2);
             return w.bytes;
         },
         TG_INFLATE_OK, "b"},
        {"dynamic without distance codes uses one",
         [] {
             W w;
             dynamic_header(w, 1, 258, 1, small_code({0}), kPlainSet);
             w.code(kB, 2).code(kLen3, 2).bits(0, 8).code(kEnd, 2);
             return w.bytes;
         },
         TG_INFLATE_INVALID_DATA, ""},
        {"dynamic only end of block",
         [] {
             std::vector<unsigned> v(257, 0);
             v[256] = 1;
             v.push_back(0);
             W w;
             dynamic_header(w, 1, 257, 1, v, kPlainSet);
             w.code(0, 1);
             return w.bytes;
         },
         TG_INFLATE_OK, ""},
        {"dynamic missing end of block",
         [] {
             std::vector<unsigned> v = small_code({1});
             v[256] = 0;
             v['c'] = 2;
             W w;
             dynamic_header(w, 1, 258, 1, v, kPlainSet);
             return w.bytes;
         },
         TG_INFLATE_INVALID_DATA, ""},
        {"dynamic literal code over-subscribed",
         [] {
             std::vector<unsigned> v = small_code({1});
             v['c'] = 2;
             W w;
             dynamic_header(w, 1, 258, 1, v, kPlainSet);
             return w.bytes;
         },
         TG_INFLATE_INVALID_DATA, ""},
        {"dynamic literal code incomplete",
         [] {
             std::vector<unsigned> v = small_code({1});
             v['b'] = 0;
             W w;
             dynamic_header(w, 1, 258, 1, v, kPlainSet);
             return w.bytes;
         },
         TG_INFLATE_INVALID_DATA, ""},
        {"dynamic distance code incomplete beyond one code",
         [] {
             W w;
             dynamic_header(w, 1, 258, 2, small_code({2, 1}), kPlainSet);
             w.code(kEnd, 2);
             return w.bytes;
         },
         TG_INFLATE_INVALID_DATA, ""},
        {"dynamic single distance code of 2 bits",
         [] {
             W w;
             dynamic_header(w, 1, 258, 2, small_code({0, 2}), kPlainSet);
             w.code(kEnd, 2);
             return w.bytes;
         },
         TG_INFLATE_INVALID_DATA, ""},
        {"dynamic repeats",
         [] {
             // 97 zeros, 'a' 'b', 157 zeros (18, 17, 17), 256 = 2, then 16 copies
             // that 2 four times (257 and distances 0..2), distance 3 = 2.
             W w;
             dynamic_header(w, 1, 258, 4,
                            {18086, 2, 2, 18127, 17007, 17006, 2, 16001, 2}, kRepeatSet);
             w.code(kA, 2).code(kB, 2).code(kLen3, 2).code(1, 2).code(kEnd, 2);
             return w.bytes;
         },
         TG_INFLATE_OK, "ababa"},
        {"dynamic too many literal codes",
         [] { return W().block(1, 2).bits(30, 5).bits(0, 5).bits(0, 4).bits(0, 30).bytes; },
         TG_INFLATE_INVALID_DATA, ""},
        {"dynamic too many distance codes",
         [] { return W().block(1, 2).bits(0, 5).bits(30, 5).bits(0, 4).bits(0, 30).bytes; },
         TG_INFLATE_INVALID_DATA, ""},
        {"code-length code over-subscribed",
         [] { return W().block(1, 2).bits(0, 5).bits(0, 5).bits(0, 4).bits(1, 3).bits(1, 3).bits(1, 3).bits(0, 3).bits(0, 16).bytes; },
         TG_INFLATE_INVALID_DATA, ""},
        {"code-length code incomplete",
         [] { return W().block(1, 2).bits(0, 5).bits(0, 5).bits(0, 4).bits(0, 3).bits(0, 3).bits(0, 3).bits(1, 3).bits(0, 16).bytes; },
         TG_INFLATE_INVALID_DATA, ""},
        {"code-length code empty",
         [] { return W().block(1, 2).bits(0, 5).bits(0, 5).bits(0, 4).bits(0, 12).bits(0, 16).bytes; },
         TG_INFLATE_INVALID_DATA, ""},
        {"repeat with nothing before",
         [] {
             W w;
             dynamic_header(w, 1, 257, 1, {16000}, kRepeatSet);
             return w.bytes;
         },
         TG_INFLATE_INVALID_DATA, ""},
        {"repeat past the last length",
         [] {
             W w;
             // 257 + 1 lengths: 138 + 119 zeros = 257, then 3 more does not fit.
             dynamic_header(w, 1, 257, 1, {18127, 18108, 17000}, kRepeatSet);
             return w.bytes;
         },
         TG_INFLATE_INVALID_DATA, ""},
        {"dynamic header cut", [] { return W().block(1, 2).bits(0, 5).bytes; },
         TG_INFLATE_TRUNCATED, ""},
    };
    for (const HandCase &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes stream = c.build();
        const Result r = inflate(stream, 70000);
        EXPECT_STREQ(tg_inflate_status_name(r.status), tg_inflate_status_name(c.status));
        if (c.status == TG_INFLATE_OK) {
            EXPECT_EQ(text(r.out), c.output);
            if (c.output.size() > 0) {
                // One byte less room is refused, never cut short.
                EXPECT_EQ(inflate(stream, c.output.size() - 1).status, TG_INFLATE_OUTPUT_TOO_LARGE);
            }
        }
    }
}

TEST(Inflate, ZlibStreams)
{
    const Fixture &f = fixture();
    ASSERT_GE(f.raw.size(), 40u);
    for (const Vector &v : f.raw) {
        SCOPED_TRACE(v.name);
        const Result r = inflate(v.stream, v.plain.size());
        ASSERT_EQ(r.status, TG_INFLATE_OK) << tg_inflate_status_name(r.status);
        EXPECT_TRUE(r.out == v.plain);
        EXPECT_EQ(r.used, v.stream.size());
        if (!v.plain.empty()) {
            EXPECT_EQ(inflate(v.stream, v.plain.size() - 1).status, TG_INFLATE_OUTPUT_TOO_LARGE);
        }
    }
}

TEST(Inflate, EveryCutIsTruncated)
{
    for (const char *name : {"text-3-2000-l6-default", "text-3-2000-l6-fixed",
                             "random-2-1000-l0-default", "skewed-7-8000-l9-default",
                             "zeros-1-0-l0-default", "zeros-1-0-l6-default"}) {
        const Vector &v = raw_vector(name);
        for (size_t cut = 0; cut < v.stream.size(); ++cut) {
            const Bytes part(v.stream.begin(), v.stream.begin() + static_cast<long>(cut));
            const Result r = inflate(part, v.plain.size());
            ASSERT_EQ(r.status, TG_INFLATE_TRUNCATED) << name << " cut at " << cut;
        }
    }
}

// Mutated zlib streams: we accept exactly what zlib accepts, with the same
// output; with a small output buffer nothing is written past it.
TEST(Inflate, MutatedStreamsAgreeWithZlib)
{
    const Fixture &f = fixture();
    ASSERT_FALSE(f.mutations.empty());
    static uint8_t out[TG_MTPROTO_GZIP_OUT_CAPACITY];
    size_t accepted = 0, refused = 0;
    for (const MutationGroup &g : f.mutations) {
        const Vector &base = raw_vector(g.base);
        for (size_t i = 0; i < g.verdicts.size(); ++i) {
            const uint32_t seed = static_cast<uint32_t>((i + 1) * 2654435761u);
            const Bytes m = mutate(base.stream, seed);
            size_t n = 0;
            const tg_inflate_status s = tg_mtproto_inflate_raw(m.data(), m.size(), out, sizeof out, &n);
            std::string verdict = "-";
            if (s == TG_INFLATE_OK) {
                char buf[32];
                std::snprintf(buf, sizeof buf, "%zu %08x", n, fnv1a(out, n));
                verdict = buf;
                ++accepted;
            } else {
                ++refused;
            }
            ASSERT_EQ(verdict, g.verdicts[i]) << g.base << " mutation " << i << " ("
                                              << tg_inflate_status_name(s) << ")";
            (void)inflate(m, 64); // guard bytes checked inside
        }
    }
    EXPECT_GT(accepted, 500u);
    EXPECT_GT(refused, 500u);
}

// ---- gzip members ----

Bytes gzip_member(uint8_t flags, const Bytes &deflate, const Bytes &extra = {})
{
    Bytes m = {0x1F, 0x8B, 8, flags, 0, 0, 0, 0, 0, 3};
    if (flags & 0x04) {
        m.push_back(static_cast<uint8_t>(extra.size()));
        m.push_back(static_cast<uint8_t>(extra.size() >> 8));
        m.insert(m.end(), extra.begin(), extra.end());
    }
    if (flags & 0x08) {
        const std::string name = "name.tl";
        m.insert(m.end(), name.begin(), name.end());
        m.push_back(0);
    }
    if (flags & 0x10) {
        const std::string comment = "a comment";
        m.insert(m.end(), comment.begin(), comment.end());
        m.push_back(0);
    }
    if (flags & 0x02) {
        m.push_back(0xAB);
        m.push_back(0xCD);
    }
    m.insert(m.end(), deflate.begin(), deflate.end());
    const Bytes trailer = {1, 2, 3, 4, 5, 6, 7, 8}; // not checked
    m.insert(m.end(), trailer.begin(), trailer.end());
    return m;
}

int unpack(const Bytes &member, size_t capacity, Bytes *out_data = nullptr)
{
    Bytes buffer(capacity + 16, 0x5A);
    std::unique_ptr<uint8_t[]> input(new uint8_t[member.size() + 1]);
    if (!member.empty())
        std::memcpy(input.get(), member.data(), member.size());
    size_t n = 777;
    const int rc = tg_mtproto_gzip_unpack_puff(input.get(), member.size(), buffer.data(), capacity, &n);
    for (size_t i = capacity; i < buffer.size(); ++i)
        EXPECT_EQ(buffer[i], 0x5A);
    if (rc != 0) {
        EXPECT_EQ(n, 0u);
    } else if (out_data) {
        *out_data = Bytes(buffer.begin(), buffer.begin() + static_cast<long>(n));
    }
    return rc;
}

TEST(Gzip, Members)
{
    const Vector &v = raw_vector("text-3-2000-l6-default");
    const Bytes &d = v.stream;
    const Bytes tiny4 = BitWriter().block(1, 0).stored({'a', 'b', 'c', 'd'}).bytes;
    const Bytes tiny3 = BitWriter().block(1, 0).stored({'a', 'b', 'c'}).bytes;
    auto with = [](Bytes m, size_t at, uint8_t value) {
        m[at] = value;
        return m;
    };
    auto cut = [](Bytes m, size_t n) {
        m.resize(n);
        return m;
    };
    auto junk_before_trailer = [&] {
        Bytes m = gzip_member(0, d);
        m.insert(m.end() - 8, 0x00);
        return m;
    };
    auto two_members = [&] {
        Bytes m = gzip_member(0, d);
        const Bytes second = gzip_member(0, tiny4);
        m.insert(m.end(), second.begin(), second.end());
        return m;
    };
    const struct {
        const char *name;
        Bytes member;
        size_t capacity;
        int rc;
        size_t length;
    } cases[] = {
        {"plain", gzip_member(0, d), 131072, 0, 2000},
        {"FTEXT", gzip_member(0x01, d), 131072, 0, 2000},
        {"FHCRC", gzip_member(0x02, d), 131072, 0, 2000},
        {"FEXTRA", gzip_member(0x04, d, {'A', 'P', 2, 0, 1, 2}), 131072, 0, 2000},
        {"FEXTRA empty", gzip_member(0x04, d), 131072, 0, 2000},
        {"FNAME", gzip_member(0x08, d), 131072, 0, 2000},
        {"FCOMMENT", gzip_member(0x10, d), 131072, 0, 2000},
        {"FNAME and FHCRC", gzip_member(0x0A, d), 131072, 0, 2000},
        {"all flags", gzip_member(0x1F, d, {9, 9, 9}), 131072, 0, 2000},
        {"exact capacity", gzip_member(0, d), 2000, 0, 2000},
        {"four bytes out", gzip_member(0, tiny4), 131072, 0, 4},
        {"flag bit 5", gzip_member(0x20, d), 131072, 1, 0},
        {"flag bit 6", gzip_member(0x40, d), 131072, 1, 0},
        {"flag bit 7", gzip_member(0x80, d), 131072, 1, 0},
        {"method 7", with(gzip_member(0, d), 2, 7), 131072, 1, 0},
        {"first id byte", with(gzip_member(0, d), 0, 0x1E), 131072, 1, 0},
        {"second id byte", with(gzip_member(0, d), 1, 0x8C), 131072, 1, 0},
        {"three bytes out", gzip_member(0, tiny3), 131072, 1, 0},
        {"capacity one short", gzip_member(0, d), 1999, 1, 0},
        {"17 bytes", cut(gzip_member(0, tiny4), 17), 131072, 1, 0},
        {"header only", cut(gzip_member(0, d), 10), 131072, 1, 0},
        {"empty", Bytes(), 131072, 1, 0},
        {"last trailer byte missing", cut(gzip_member(0, d), 10 + d.size() + 7), 131072, 1, 0},
        {"FEXTRA longer than the member", with(gzip_member(0x04, d, {1, 2}), 10, 0xFF), 131072, 1, 0},
        {"FEXTRA into the trailer",
         with(with(gzip_member(0x04, tiny4, {1}), 10, static_cast<uint8_t>(1 + tiny4.size() + 1)), 11, 0),
         131072, 1, 0},
        {"FNAME without its zero", cut(gzip_member(0x08, {}), 10 + 7 + 8), 131072, 1, 0},
        {"FHCRC into the trailer", cut(gzip_member(0x02, {}), 18), 131072, 1, 0},
        {"deflate data broken", with(gzip_member(0, tiny4), 10, 0x07), 131072, 1, 0},
        {"junk between stream and trailer", junk_before_trailer(), 131072, 1, 0},
        {"two members", two_members(), 131072, 1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out;
        EXPECT_EQ(unpack(c.member, c.capacity, &out), c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(out.size(), c.length);
            if (c.length == 2000) {
                EXPECT_TRUE(out == v.plain);
            }
        }
    }
    // Every shorter piece of a member fails cleanly.
    const Bytes full = gzip_member(0x1F, tiny4, {7, 7});
    for (size_t n = 0; n < full.size(); ++n)
        EXPECT_EQ(unpack(cut(full, n), 64), 1) << "cut at " << n;

    uint8_t out[8];
    size_t n = 0;
    const Bytes m = gzip_member(0, tiny4);
    EXPECT_EQ(tg_mtproto_gzip_unpack_puff(nullptr, m.size(), out, 8, &n), 1);
    EXPECT_EQ(tg_mtproto_gzip_unpack_puff(m.data(), m.size(), nullptr, 8, &n), 1);
    EXPECT_EQ(tg_mtproto_gzip_unpack_puff(m.data(), m.size(), out, 8, nullptr), 1);
    EXPECT_EQ(tg_mtproto_gzip_unpack_puff(m.data(), m.size(), out, 8, &n), 0);
    EXPECT_EQ(n, 4u);
}

TEST(Gzip, PythonMembers)
{
    const Fixture &f = fixture();
    ASSERT_EQ(f.gz.size(), 3u);
    for (const Vector &v : f.gz) {
        SCOPED_TRACE(v.name);
        Bytes out;
        ASSERT_EQ(unpack(v.stream, TG_MTPROTO_GZIP_OUT_CAPACITY, &out), 0);
        EXPECT_TRUE(out == v.plain);
    }
}

} // namespace
