// The raw DEFLATE inflater beside zlib's inflate in the same process. Each data
// set is compressed once with zlib (raw DEFLATE, window 15); each line prints
// the best time per call of our inflater and of zlib's (inflateReset + one
// inflate call with Z_FINISH), and the ratio (ours / zlib, lower is better).
//
//   kw_inflate_bench             the timing table
//   kw_inflate_bench --quick     fewer repetitions
//   kw_inflate_bench --diff N    no timing: N random mutations of the streams,
//                                each checked to be accepted by us exactly when
//                                zlib accepts it, with the same output
#include "tg_mtproto_inflate.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

std::mt19937 rng(20260707);

Bytes make(const std::string &kind, size_t size)
{
    static const char *const kWords[] = {"the", "message", "chat", "update", "peer",
                                         "photo", "read", "of", "a", "dialog",
                                         "user", "kettle", "wire", "salt", "on", "is"};
    Bytes out;
    if (kind == "text") {
        while (out.size() < size) {
            const char *w = kWords[rng() % 16];
            out.insert(out.end(), w, w + std::strlen(w));
            out.push_back(rng() % 12 ? ' ' : '\n');
        }
    } else if (kind == "tl") {
        // Little-endian words, small ids and short strings, as in an API result.
        while (out.size() < size) {
            const uint32_t v = rng() % 5 == 0 ? rng() : rng() % 1000;
            for (int i = 0; i < 4; ++i)
                out.push_back(static_cast<uint8_t>(v >> (8 * i)));
            if (rng() % 4 == 0) {
                const char *w = kWords[rng() % 16];
                out.push_back(static_cast<uint8_t>(std::strlen(w)));
                out.insert(out.end(), w, w + std::strlen(w));
                while (out.size() % 4)
                    out.push_back(0);
            }
        }
    } else if (kind == "skewed") {
        std::geometric_distribution<int> g(0.3);
        while (out.size() < size)
            out.push_back(static_cast<uint8_t>(g(rng) * 7));
    } else if (kind == "random") {
        while (out.size() < size)
            out.push_back(static_cast<uint8_t>(rng()));
    } else {
        out.assign(size, 0);
    }
    out.resize(size);
    return out;
}

Bytes deflate_raw(const Bytes &data, int level, int strategy)
{
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 9, strategy) != Z_OK)
        std::abort();
    Bytes out(deflateBound(&z, data.size()));
    z.next_in = const_cast<Bytes::value_type *>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END)
        std::abort();
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// zlib's verdict: true and the output when the stream ends within the input
// and fits in `capacity`.
bool zlib_inflate(z_stream &z, const Bytes &in, uint8_t *out, size_t capacity, size_t *n)
{
    inflateReset(&z);
    z.next_in = const_cast<Bytes::value_type *>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out;
    z.avail_out = static_cast<uInt>(capacity);
    const int rc = inflate(&z, Z_FINISH);
    *n = capacity - z.avail_out;
    return rc == Z_STREAM_END;
}

double now_ns()
{
    return std::chrono::duration<double, std::nano>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct DataSet {
    const char *name;
    const char *kind;
    size_t size;
    int level;
    int strategy;
};

const DataSet kSets[] = {
    {"text 128 KiB, level 6", "text", 131072, 6, Z_DEFAULT_STRATEGY},
    {"text 128 KiB, level 1", "text", 131072, 1, Z_DEFAULT_STRATEGY},
    {"TL-like 128 KiB, level 6", "tl", 131072, 6, Z_DEFAULT_STRATEGY},
    {"TL-like 8 KiB, level 6", "tl", 8192, 6, Z_DEFAULT_STRATEGY},
    {"skewed 128 KiB, Huffman only", "skewed", 131072, 6, Z_HUFFMAN_ONLY},
    {"text 128 KiB, fixed codes", "text", 131072, 6, Z_FIXED},
    {"zeros 128 KiB, level 9", "zeros", 131072, 9, Z_DEFAULT_STRATEGY},
    {"random 128 KiB (stored)", "random", 131072, 6, Z_DEFAULT_STRATEGY},
};

int run_diff(long count)
{
    static uint8_t ours[TG_MTPROTO_GZIP_OUT_CAPACITY], theirs[TG_MTPROTO_GZIP_OUT_CAPACITY];
    std::vector<Bytes> streams;
    for (const DataSet &d : kSets)
        streams.push_back(deflate_raw(make(d.kind, std::min<size_t>(d.size, 4096)), d.level,
                                      d.strategy));
    z_stream z{};
    inflateInit2(&z, -15);
    long accepted = 0, mismatches = 0;
    for (long i = 0; i < count; ++i) {
        Bytes m = streams[static_cast<size_t>(i) % streams.size()];
        for (unsigned e = 1 + rng() % 4; e > 0 && !m.empty(); --e) {
            const size_t at = rng() % (rng() % 2 ? m.size() : std::min<size_t>(m.size(), 48));
            if (rng() % 3)
                m[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
            else
                m[at] = static_cast<uint8_t>(rng());
        }
        size_t n1 = 0, n2 = 0;
        const bool ok1 = tg_mtproto_inflate_raw(m.data(), m.size(), ours, sizeof ours, &n1) ==
                         TG_INFLATE_OK;
        const bool ok2 = zlib_inflate(z, m, theirs, sizeof theirs, &n2);
        accepted += ok1;
        if (ok1 != ok2 || (ok1 && (n1 != n2 || std::memcmp(ours, theirs, n1) != 0))) {
            if (++mismatches <= 5)
                std::printf("mismatch at mutation %ld: ours %d zlib %d\n", i, ok1, ok2);
        }
    }
    inflateEnd(&z);
    std::printf("%ld mutations, %ld accepted, %ld mismatches with zlib\n", count, accepted,
                mismatches);
    return mismatches == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    int rounds = 15;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0)
            rounds = 4;
        else if (std::strcmp(argv[i], "--diff") == 0 && i + 1 < argc)
            return run_diff(std::atol(argv[++i]));
    }
    static uint8_t out[TG_MTPROTO_GZIP_OUT_CAPACITY];
    z_stream z{};
    inflateInit2(&z, -15);
    std::printf("kw_inflate_bench: zlib %s; best time per call over %d alternating batches\n",
                zlibVersion(), rounds);
    std::printf("%-30s %9s %11s %11s %8s %9s\n", "data", "packed", "ours", "zlib", "ratio",
                "MB/s ours");
    for (const DataSet &d : kSets) {
        const Bytes plain = make(d.kind, d.size);
        const Bytes packed = deflate_raw(plain, d.level, d.strategy);
        size_t n = 0;
        if (tg_mtproto_inflate_raw(packed.data(), packed.size(), out, sizeof out, &n) !=
                TG_INFLATE_OK ||
            n != plain.size() || std::memcmp(out, plain.data(), n) != 0) {
            std::printf("%s: inflate failed\n", d.name);
            return 1;
        }
        const int reps = static_cast<int>(std::max<size_t>(1, (4u << 20) / d.size));
        double best_ours = 1e300, best_zlib = 1e300;
        for (int r = 0; r < rounds; ++r) {
            double t0 = now_ns();
            for (int k = 0; k < reps; ++k)
                (void)tg_mtproto_inflate_raw(packed.data(), packed.size(), out, sizeof out, &n);
            best_ours = std::min(best_ours, (now_ns() - t0) / reps);
            t0 = now_ns();
            for (int k = 0; k < reps; ++k)
                (void)zlib_inflate(z, packed, out, sizeof out, &n);
            best_zlib = std::min(best_zlib, (now_ns() - t0) / reps);
        }
        std::printf("%-30s %9zu %8.1f us %8.1f us %7.2fx %9.0f\n", d.name, packed.size(),
                    best_ours / 1e3, best_zlib / 1e3, best_ours / best_zlib,
                    static_cast<double>(d.size) / best_ours * 1e3);
    }
    inflateEnd(&z);
    return 0;
}
