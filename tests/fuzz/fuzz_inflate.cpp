// Raw DEFLATE and gzip member reader, checked against zlib. The first byte
// picks the reader and the output capacity, the rest is the stream. Nothing
// may be written past the capacity (guard bytes follow it), the reported
// lengths stay inside the buffers, and the outcome agrees with zlib: a raw
// stream zlib completes within the capacity must inflate to the same bytes
// with the same input use, and whatever this inflater accepts zlib accepts.
// For gzip only the direction "zlib accepts, so must we" is checked, since the
// gzip reader deliberately does not check the CRC-32 and ISIZE trailer.
#include "fuzz_support.h"

#include "tg_mtproto_inflate.h"

#include <zlib.h>

#include <cstring>

namespace {

constexpr size_t kCapacities[] = {0, 1, 3, 4, 31, 258, 1000, 4096, 32768, 65537,
                                  TG_MTPROTO_GZIP_OUT_CAPACITY};
constexpr size_t kGuard = 64;
constexpr size_t kMaxOut = TG_MTPROTO_GZIP_OUT_CAPACITY;
uint8_t g_out[kMaxOut + kGuard];
uint8_t g_ref[kMaxOut + 1];

void guard(size_t capacity) { std::memset(g_out + capacity, 0xa5, kGuard); }
void check_guard(size_t capacity)
{
    for (size_t i = 0; i < kGuard; ++i)
        KW_FUZZ_CHECK(g_out[capacity + i] == 0xa5);
}

struct reference {
    bool complete;  // the stream ended within the output room
    size_t out;     // bytes produced
    size_t in_used; // input bytes the stream took
};

// zlib with room for one byte more than the largest capacity; window_bits -15
// reads raw DEFLATE, 31 one gzip member.
reference zlib_inflate(const uint8_t *in, size_t n, int window_bits)
{
    z_stream z{};
    reference r{false, 0, 0};
    if (inflateInit2(&z, window_bits) != Z_OK)
        return r;
    z.next_in = const_cast<Bytef *>(in);
    z.avail_in = static_cast<uInt>(n);
    z.next_out = g_ref;
    z.avail_out = sizeof g_ref;
    int rc = inflate(&z, Z_FINISH);
    r.complete = rc == Z_STREAM_END;
    r.out = z.total_out;
    r.in_used = z.total_in;
    inflateEnd(&z);
    return r;
}

void fuzz_raw(const uint8_t *in, size_t n, size_t capacity)
{
    guard(capacity);
    size_t out_length = 7, used = 7;
    tg_inflate_status st = tg_mtproto_inflate_raw_used(in, n, g_out, capacity, &out_length, &used);
    check_guard(capacity);
    if (st != TG_INFLATE_OK) {
        KW_FUZZ_CHECK(out_length == 0);
        KW_FUZZ_CHECK(st == TG_INFLATE_OUTPUT_TOO_LARGE || st == TG_INFLATE_TRUNCATED ||
                      st == TG_INFLATE_INVALID_DATA);
    } else {
        KW_FUZZ_CHECK(out_length <= capacity && used >= 1 && used <= n);
    }
    size_t plain_length = 9;
    KW_FUZZ_CHECK(tg_mtproto_inflate_raw(in, n, g_out, capacity, &plain_length) == st);
    KW_FUZZ_CHECK(plain_length == out_length);
    check_guard(capacity);

    const reference ref = zlib_inflate(in, n, -15);
    if (st == TG_INFLATE_OK) {
        KW_FUZZ_CHECK(ref.complete);
        KW_FUZZ_CHECK(ref.out == out_length && ref.in_used == used);
        KW_FUZZ_CHECK(std::memcmp(g_ref, g_out, out_length) == 0);
    } else if (ref.complete) {
        KW_FUZZ_CHECK(ref.out > capacity && st == TG_INFLATE_OUTPUT_TOO_LARGE);
    }
}

void fuzz_gzip(const uint8_t *in, size_t n, size_t capacity)
{
    guard(capacity);
    size_t out_length = 7;
    int rc = tg_mtproto_gzip_unpack_puff(in, n, g_out, capacity, &out_length);
    check_guard(capacity);
    KW_FUZZ_CHECK(rc == 0 || rc == 1);
    if (rc != 0) {
        KW_FUZZ_CHECK(out_length == 0);
    } else {
        KW_FUZZ_CHECK(out_length >= 4 && out_length <= capacity);
        KW_FUZZ_CHECK(n >= TG_MTPROTO_GZIP_MIN_LENGTH);
    }
    const reference ref = zlib_inflate(in, n, 31);
    if (ref.complete && ref.in_used == n && ref.out >= 4 && ref.out <= capacity) {
        KW_FUZZ_CHECK(rc == 0);
        KW_FUZZ_CHECK(out_length == ref.out && std::memcmp(g_ref, g_out, out_length) == 0);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > 65536)
        return 0;
    const uint8_t selector = data[0];
    const size_t capacity = kCapacities[(selector >> 1) % (sizeof kCapacities / sizeof *kCapacities)];
    if ((selector & 1u) == 0)
        fuzz_raw(data + 1, size - 1, capacity);
    else
        fuzz_gzip(data + 1, size - 1, capacity);
    return 0;
}
