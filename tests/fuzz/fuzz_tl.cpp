// TL reader: a script of reads (taken from the front of the input) runs over
// the rest of the input. Every read must stay inside the data, leave the
// position alone when it fails (a 64-bit read may keep its low half), and
// report exactly what the bytes say; `bytes` values in canonical form must
// come out of the writer byte for byte as they went in.
#include "fuzz_support.h"

#include "tg_mtproto_tl.h"

#include <cstring>

namespace {

void check_bytes_round_trip(const uint8_t *encoded, uint32_t consumed, const uint8_t *value,
                            uint32_t length)
{
    // Only the canonical form (short header below 254, long header above 253,
    // zero padding) is what the writer produces.
    bool long_header = encoded[0] >= 254;
    if ((encoded[0] == 255) || (long_header && length <= 253) ||
        (!long_header && length != encoded[0]))
        return;
    uint32_t header = long_header ? 4 : 1;
    for (uint32_t i = header + length; i < consumed; ++i) {
        if (encoded[i] != 0)
            return;
    }
    static uint8_t out[(1u << 16) + 8];
    if (consumed > sizeof out)
        return;
    tg_mtproto_tl_writer w;
    tg_mtproto_tl_writer_init(&w, out, consumed);
    KW_FUZZ_CHECK(tg_mtproto_tl_write_bytes(&w, value, length) == TG_MTPROTO_TL_OK);
    KW_FUZZ_CHECK(w.position == consumed);
    KW_FUZZ_CHECK(std::memcmp(out, encoded, consumed) == 0);
    // One byte less room is refused and writes nothing.
    tg_mtproto_tl_writer_init(&w, out, consumed - 1);
    KW_FUZZ_CHECK(tg_mtproto_tl_write_bytes(&w, value, length) ==
                  TG_MTPROTO_TL_BUFFER_TOO_SMALL);
    KW_FUZZ_CHECK(w.position == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > 0xFFFFFFFFu)
        return 0;
    size_t op_count = data[0] % 33u;
    if (op_count > size - 1)
        op_count = size - 1;
    const uint8_t *ops = data + 1;
    const uint8_t *payload = ops + op_count;
    const uint32_t length = static_cast<uint32_t>(size - 1 - op_count);

    tg_mtproto_tl_reader r;
    tg_mtproto_tl_reader_init(&r, payload, length);
    KW_FUZZ_CHECK(r.position == 0 && r.length == length);
    for (size_t i = 0; i < op_count; ++i) {
        const uint8_t op = ops[i];
        const uint32_t before = r.position;
        const uint32_t left = before <= length ? length - before : 0;
        switch (op & 7u) {
        case 0:
        case 1: {
            uint32_t v = 0xdeadbeef;
            tg_mtproto_tl_status st = tg_mtproto_tl_read_u32(&r, &v);
            if (left >= 4) {
                KW_FUZZ_CHECK(st == TG_MTPROTO_TL_OK && r.position == before + 4);
                KW_FUZZ_CHECK(v == tg_mtproto_load_le32(payload + before));
            } else {
                KW_FUZZ_CHECK(st == TG_MTPROTO_TL_TRUNCATED && r.position == before);
            }
            break;
        }
        case 2: {
            uint32_t hi = 0, lo = 0;
            tg_mtproto_tl_status st = tg_mtproto_tl_read_u64(&r, &hi, &lo);
            if (left >= 8) {
                KW_FUZZ_CHECK(st == TG_MTPROTO_TL_OK && r.position == before + 8);
                KW_FUZZ_CHECK(lo == tg_mtproto_load_le32(payload + before) &&
                              hi == tg_mtproto_load_le32(payload + before + 4));
            } else {
                KW_FUZZ_CHECK(st == TG_MTPROTO_TL_TRUNCATED);
                KW_FUZZ_CHECK(r.position == (left >= 4 ? before + 4 : before));
            }
            break;
        }
        case 3: {
            const uint32_t want = (op >> 3) * 3u;
            const uint8_t *p = nullptr;
            tg_mtproto_tl_status st = tg_mtproto_tl_read_raw(&r, &p, want);
            if (want <= left) {
                KW_FUZZ_CHECK(st == TG_MTPROTO_TL_OK && r.position == before + want);
                KW_FUZZ_CHECK(p == payload + before);
            } else {
                KW_FUZZ_CHECK(st == TG_MTPROTO_TL_TRUNCATED && r.position == before);
            }
            break;
        }
        case 4:
        case 5: {
            const uint8_t *p = nullptr;
            uint32_t n = 0;
            tg_mtproto_tl_status st = tg_mtproto_tl_read_bytes(&r, &p, &n);
            if (st != TG_MTPROTO_TL_OK) {
                KW_FUZZ_CHECK(st == TG_MTPROTO_TL_TRUNCATED && r.position == before);
                break;
            }
            const uint32_t consumed = r.position - before;
            KW_FUZZ_CHECK(r.position <= length && consumed % 4 == 0 && consumed >= 4);
            KW_FUZZ_CHECK(n < TG_MTPROTO_TL_BYTES_LIMIT);
            KW_FUZZ_CHECK(kw_fuzz_inside(p, n, payload + before, consumed));
            const uint8_t first = payload[before];
            KW_FUZZ_CHECK(p == payload + before + (first >= 254 ? 4 : 1));
            if (first < 254)
                KW_FUZZ_CHECK(n == first);
            check_bytes_round_trip(payload + before, consumed, p, n);
            break;
        }
        case 6: {
            // A cursor beyond its data (a caller's bug) must refuse every read.
            tg_mtproto_tl_reader past = r;
            past.position = length + 1u + (op >> 3);
            uint32_t v = 0;
            const uint8_t *p = nullptr;
            KW_FUZZ_CHECK(tg_mtproto_tl_read_u32(&past, &v) == TG_MTPROTO_TL_TRUNCATED);
            KW_FUZZ_CHECK(tg_mtproto_tl_read_raw(&past, &p, 0) == TG_MTPROTO_TL_TRUNCATED);
            KW_FUZZ_CHECK(tg_mtproto_tl_read_bytes(&past, &p, &v) == TG_MTPROTO_TL_TRUNCATED);
            KW_FUZZ_CHECK(past.position == length + 1u + (op >> 3));
            break;
        }
        default: {
            // Null outputs are refused without moving.
            KW_FUZZ_CHECK(tg_mtproto_tl_read_u32(&r, nullptr) == TG_MTPROTO_TL_INVALID_ARGUMENT);
            KW_FUZZ_CHECK(tg_mtproto_tl_read_bytes(&r, nullptr, nullptr) ==
                          TG_MTPROTO_TL_INVALID_ARGUMENT);
            KW_FUZZ_CHECK(r.position == before);
            break;
        }
        }
        KW_FUZZ_CHECK(r.position <= length);
    }
    return 0;
}
