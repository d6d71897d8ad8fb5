// Avatar thumbnail store file loader. The first byte picks how the rest is
// used: a store image handed over directly, the same written to a file and
// loaded from there, or patches (2-byte big-endian offset, value) applied to
// a valid image so that the record checks are reached often. Invariants: a
// refused image leaves the store all zero; an accepted one gives a store with
// one record per peer, lengths 1 to 128 and zero free records, which encodes
// and loads again to the same bytes, and whose records the lookups find;
// puts afterwards keep those rules.
#include "fuzz_support.h"

#include "tg_bytes.h"
#include "tg_mtproto_avatar_store.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

std::string g_dir;
uint8_t g_image[TG_AVATAR_STORE_FILE_SIZE];
uint8_t g_again[TG_AVATAR_STORE_FILE_SIZE];

std::string scratch() { return g_dir + "/thumbs.bin"; }

bool write_file(const std::string &path, const uint8_t *data, size_t size)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

bool all_zero(const void *p, size_t n)
{
    const uint8_t *b = static_cast<const uint8_t *>(p);
    for (size_t i = 0; i < n; ++i) {
        if (b[i] != 0)
            return false;
    }
    return true;
}

void check_store_rules()
{
    for (uint32_t i = 0; i < TG_AVATAR_STORE_RECORDS; ++i) {
        const tg_avatar_record &r = tg_avatar_store[i];
        KW_FUZZ_CHECK(r.thumb_length <= TG_AVATAR_THUMB_MAX);
        if (r.thumb_length == 0) {
            KW_FUZZ_CHECK(all_zero(&r, sizeof r));
            continue;
        }
        KW_FUZZ_CHECK(all_zero(r.thumb + r.thumb_length, TG_AVATAR_THUMB_MAX - r.thumb_length));
        for (uint32_t j = 0; j < i; ++j) {
            const tg_avatar_record &q = tg_avatar_store[j];
            KW_FUZZ_CHECK(q.thumb_length == 0 || q.peer_id_high != r.peer_id_high ||
                          q.peer_id_low != r.peer_id_low);
        }
        const uint8_t *thumb = nullptr;
        uint32_t length = 0;
        KW_FUZZ_CHECK(tg_mtproto_avatar_thumb_lookup(r.peer_id_high, r.peer_id_low, &thumb,
                                                     &length) == 1);
        KW_FUZZ_CHECK(thumb == r.thumb && length == r.thumb_length);
        uint32_t ph = 0, pl = 0, dc = 0;
        KW_FUZZ_CHECK(tg_mtproto_avatar_meta_lookup(r.peer_id_high, r.peer_id_low, &ph, &pl, &dc) ==
                      1);
        KW_FUZZ_CHECK(ph == r.photo_id_high && pl == r.photo_id_low && dc == r.dc_id);
    }
    KW_FUZZ_CHECK(tg_avatar_store_next < TG_AVATAR_STORE_RECORDS);
}

// What a decode of `data` must leave behind.
void check_result(tg_mtproto_avatar_store_status st, const uint8_t *data, size_t size)
{
    if (st != TG_AVATAR_STORE_OK) {
        KW_FUZZ_CHECK(st == TG_AVATAR_STORE_BAD_HEADER || st == TG_AVATAR_STORE_BAD_SIZE ||
                      st == TG_AVATAR_STORE_BAD_RECORD || st == TG_AVATAR_STORE_FILE_FAILED);
        KW_FUZZ_CHECK(all_zero(tg_avatar_store, sizeof tg_avatar_store));
        KW_FUZZ_CHECK(tg_avatar_store_next == 0);
        return;
    }
    KW_FUZZ_CHECK(size == TG_AVATAR_STORE_FILE_SIZE);
    KW_FUZZ_CHECK(tg_load_be32(data) == 1 && tg_load_be32(data + 4) == 152);
    check_store_rules();
    // Every used record is the input's record, field for field.
    for (uint32_t i = 0; i < TG_AVATAR_STORE_RECORDS; ++i) {
        const uint8_t *p = data + 8 + size_t{i} * 152;
        const tg_avatar_record &r = tg_avatar_store[i];
        KW_FUZZ_CHECK(r.thumb_length == tg_load_be32(p + 20));
        if (r.thumb_length == 0)
            continue;
        KW_FUZZ_CHECK(r.peer_id_high == tg_load_be32(p) && r.peer_id_low == tg_load_be32(p + 4));
        KW_FUZZ_CHECK(r.photo_id_high == tg_load_be32(p + 8));
        KW_FUZZ_CHECK(r.photo_id_low == tg_load_be32(p + 12) && r.dc_id == tg_load_be32(p + 16));
        KW_FUZZ_CHECK(std::memcmp(r.thumb, p + 24, r.thumb_length) == 0);
    }
    // Encode, load again, encode: the same bytes.
    size_t n = 0;
    KW_FUZZ_CHECK(tg_mtproto_avatar_store_encode(g_again, sizeof g_again, &n) ==
                  TG_AVATAR_STORE_OK);
    KW_FUZZ_CHECK(n == TG_AVATAR_STORE_FILE_SIZE);
    static uint8_t first[TG_AVATAR_STORE_FILE_SIZE];
    std::memcpy(first, g_again, n);
    KW_FUZZ_CHECK(tg_mtproto_avatar_store_decode(first, n) == TG_AVATAR_STORE_OK);
    KW_FUZZ_CHECK(tg_mtproto_avatar_store_encode(g_again, sizeof g_again, &n) ==
                  TG_AVATAR_STORE_OK);
    KW_FUZZ_CHECK(std::memcmp(first, g_again, n) == 0);
}

// A valid image with a handful of records, for the patch mode.
void base_image(uint8_t *out)
{
    std::memset(out, 0, TG_AVATAR_STORE_FILE_SIZE);
    tg_store_be32(out, 1);
    tg_store_be32(out + 4, 152);
    for (uint32_t i = 0; i < 6; ++i) {
        uint8_t *p = out + 8 + size_t{i} * 152;
        tg_store_be32(p, i);
        tg_store_be32(p + 4, 0x1000 + i);
        tg_store_be32(p + 8, 0xabc);
        tg_store_be32(p + 12, i * 11);
        tg_store_be32(p + 16, 2);
        tg_store_be32(p + 20, 1 + i * 25);
        for (uint32_t k = 0; k < 1 + i * 25; ++k)
            p[24 + k] = static_cast<uint8_t>(i + k);
    }
}

// Puts driven by the input keep the store's rules.
void puts_after(kw_fuzz_input in)
{
    for (int round = 0; round < 8 && in.size > 0; ++round) {
        const uint32_t peer_low = in.byte() % 8u;
        const uint32_t length = in.byte() % 132u;
        uint8_t thumb[132];
        for (uint32_t k = 0; k < length; ++k)
            thumb[k] = in.byte();
        const uint32_t gen = tg_mtproto_avatar_store_generation();
        const int stored = tg_avatar_store_put(0, peer_low, thumb, length, 1, 2, 3);
        KW_FUZZ_CHECK(stored == (length >= 1 && length <= 128 ? 1 : 0));
        KW_FUZZ_CHECK(tg_mtproto_avatar_store_generation() == gen + static_cast<uint32_t>(stored));
    }
    check_store_rules();
}

void remove_scratch()
{
    (void)std::remove(scratch().c_str());
    (void)rmdir(g_dir.c_str());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    char tmpl[] = "/tmp/kwfuzz-thumbs-XXXXXX";
    const char *dir = mkdtemp(tmpl);
    KW_FUZZ_CHECK(dir != nullptr);
    g_dir = dir;
    std::atexit(remove_scratch);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > TG_AVATAR_STORE_FILE_SIZE + 64)
        return 0;
    const uint8_t selector = data[0];
    ++data;
    --size;
    tg_mtproto_avatar_store_clear();
    switch (selector % 3u) {
    case 0: {
        check_result(tg_mtproto_avatar_store_decode(data, size), data, size);
        break;
    }
    case 1: {
        KW_FUZZ_CHECK(write_file(scratch(), data, size));
        const tg_mtproto_avatar_store_status st =
            tg_mtproto_avatar_store_load_file(scratch().c_str());
        check_result(st, data, size);
        KW_FUZZ_CHECK(st != TG_AVATAR_STORE_FILE_FAILED);
        // A file and the same bytes in memory get the same answer.
        KW_FUZZ_CHECK(tg_mtproto_avatar_store_decode(data, size) == st);
        break;
    }
    default: {
        base_image(g_image);
        kw_fuzz_input in{data, size};
        const size_t patches = in.byte() % 16u;
        for (size_t i = 0; i < patches; ++i) {
            const uint32_t offset = (uint32_t{in.byte()} << 8 | in.byte()) % 1024u;
            g_image[offset] = in.byte();
        }
        check_result(tg_mtproto_avatar_store_decode(g_image, sizeof g_image), g_image,
                     sizeof g_image);
        puts_after(in);
        break;
    }
    }
    return 0;
}
