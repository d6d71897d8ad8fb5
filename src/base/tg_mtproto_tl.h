// TL serialization: a bounds-checked writer and reader over caller-owned
// buffers for the primitive encodings (32/64-bit little-endian integers, raw
// byte runs, TL `bytes`/`string`). Nothing allocates; reads return pointers into
// the reader's data. A failing call leaves the cursor where it was (except the
// documented second half of a 64-bit value).
#pragma once

#include "tg_bytes.h"

#include <cstdint>

enum tg_mtproto_tl_status : unsigned {
    TG_MTPROTO_TL_OK = 0,
    TG_MTPROTO_TL_INVALID_ARGUMENT = 1, // null cursor, buffer or output; null source with a length
    TG_MTPROTO_TL_BUFFER_TOO_SMALL = 2, // the writer has no room for the whole item
    TG_MTPROTO_TL_TRUNCATED = 3,        // the reader has fewer bytes left than the item needs
    TG_MTPROTO_TL_INVALID_DATA = 4,     // a byte above 255, a `bytes` length of 2^24 or more
};

struct tg_mtproto_tl_writer {
    uint8_t *data;
    uint32_t capacity;
    uint32_t position; // bytes written so far
};

struct tg_mtproto_tl_reader {
    const uint8_t *data;
    uint32_t length;
    uint32_t position; // offset of the next unread byte
};

// Largest `bytes` length the encoding can carry, plus one.
constexpr uint32_t TG_MTPROTO_TL_BYTES_LIMIT = 1u << 24;

// Sets the fields, position 0. A null cursor is ignored.
void tg_mtproto_tl_writer_init(tg_mtproto_tl_writer *w, void *data, uint32_t capacity);
void tg_mtproto_tl_reader_init(tg_mtproto_tl_reader *r, const void *data, uint32_t length);

[[nodiscard]] tg_mtproto_tl_status tg_mtproto_tl_write_u32(tg_mtproto_tl_writer *w,
                                                           uint32_t value);
// One byte; a value above 255 is "invalid-data", checked before anything else.
[[nodiscard]] tg_mtproto_tl_status tg_mtproto_tl_write_u8(tg_mtproto_tl_writer *w,
                                                          uint32_t value);
// Low half, then high half. If the high half does not fit, the low half stays.
[[nodiscard]] tg_mtproto_tl_status tg_mtproto_tl_write_u64(tg_mtproto_tl_writer *w,
                                                           uint32_t high, uint32_t low);
// The bytes as they are. A null source is allowed only with length 0.
[[nodiscard]] tg_mtproto_tl_status tg_mtproto_tl_write_raw(tg_mtproto_tl_writer *w,
                                                           const void *source,
                                                           uint32_t length);
// TL `bytes`: 1-byte header up to 253 bytes, else 0xFE and a 3-byte length;
// zero padding to a multiple of 4 of the whole encoding.
[[nodiscard]] tg_mtproto_tl_status tg_mtproto_tl_write_bytes(tg_mtproto_tl_writer *w,
                                                             const void *source,
                                                             uint32_t length);

[[nodiscard]] tg_mtproto_tl_status tg_mtproto_tl_read_u32(tg_mtproto_tl_reader *r,
                                                          uint32_t *out);
// Low half first, then high half; if the high half is cut short the position
// has already moved past the low half.
[[nodiscard]] tg_mtproto_tl_status tg_mtproto_tl_read_u64(tg_mtproto_tl_reader *r,
                                                          uint32_t *high_out,
                                                          uint32_t *low_out);
// Points *out at the next `length` bytes inside the reader's data and advances.
[[nodiscard]] tg_mtproto_tl_status tg_mtproto_tl_read_raw(tg_mtproto_tl_reader *r,
                                                          const uint8_t **out,
                                                          uint32_t length);
// Points *out at the value's bytes and advances past the padding.
[[nodiscard]] tg_mtproto_tl_status tg_mtproto_tl_read_bytes(tg_mtproto_tl_reader *r,
                                                            const uint8_t **out,
                                                            uint32_t *length_out);

// "ok", "invalid-argument", "buffer-too-small", "truncated", "invalid-data";
// "unknown" for anything else.
const char *tg_mtproto_tl_status_name(unsigned status);

// 0 when the built-in checks pass, 2 otherwise.
int tg_mtproto_tl_self_test();

// Evaluates a TL call and returns its status from the enclosing function when
// it is not ok.
#define TG_TL_TRY(expr)                                                                            \
    do {                                                                                           \
        const tg_mtproto_tl_status tg_tl_try_status_ = (expr);                                     \
        if (tg_tl_try_status_ != TG_MTPROTO_TL_OK)                                                 \
            return tg_tl_try_status_;                                                              \
    } while (0)

// Little-endian helpers for fixed layouts outside a cursor.
constexpr uint32_t tg_mtproto_load_le32(const uint8_t *p) { return tg_load_le32(p); }
constexpr void tg_mtproto_store_le32(uint8_t *p, uint32_t v) { tg_store_le32(p, v); }
