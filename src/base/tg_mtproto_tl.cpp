/*
 * Writes advance `position` after checking the arguments and `has_room`. Reads advance after
 * checking `has_left`, and return pointers into the reader's buffer rather than copies.
 * `write_bytes` and `read_bytes` compute the `bytes` header size and padding with the same
 * formula, so what one encodes the other consumes exactly. The self-test runs the public calls on
 * fixed buffers.
 */
#include "tg_mtproto_tl.h"

#include <cstring>

namespace {

// Room for `need` more bytes, computed without an addition that could overflow.
bool has_room(const tg_mtproto_tl_writer *w, uint32_t need)
{
    // Example: capacity 4, position 2, need 4 gives 4 <= 4 but 2 <= 0 fails, so the write is
    // refused without computing 2 + 4.
    return need <= w->capacity && w->position <= w->capacity - need;
}

// Position is checked against length first, so `length - position` cannot wrap below zero.
// Example: length 8, position 6, need 4 fails because 4 > 2.
bool has_left(const tg_mtproto_tl_reader *r, uint32_t need)
{
    return r->position <= r->length && need <= r->length - r->position;
}

// Does no bounds check; each caller must confirm room for 4 bytes first, as `write_u32` does.
void put_u32(tg_mtproto_tl_writer *w, uint32_t value)
{
    tg_mtproto_store_le32(w->data + w->position, value);
    w->position += 4;
}

} // namespace

void tg_mtproto_tl_writer_init(tg_mtproto_tl_writer *w, void *data, uint32_t capacity)
{
    if (w == nullptr)
        return;
    w->data = static_cast<uint8_t *>(data);
    w->capacity = capacity;
    w->position = 0;
}

void tg_mtproto_tl_reader_init(tg_mtproto_tl_reader *r, const void *data, uint32_t length)
{
    if (r == nullptr)
        return;
    r->data = static_cast<const uint8_t *>(data);
    r->length = length;
    r->position = 0;
}

tg_mtproto_tl_status tg_mtproto_tl_write_u8(tg_mtproto_tl_writer *w, uint32_t value)
{
    if (value > 255)
        return TG_MTPROTO_TL_INVALID_DATA;
    if (w == nullptr || w->data == nullptr)
        return TG_MTPROTO_TL_INVALID_ARGUMENT;
    if (!has_room(w, 1))
        return TG_MTPROTO_TL_BUFFER_TOO_SMALL;
    w->data[w->position++] = static_cast<uint8_t>(value);
    return TG_MTPROTO_TL_OK;
}

tg_mtproto_tl_status tg_mtproto_tl_write_u32(tg_mtproto_tl_writer *w, uint32_t value)
{
    if (w == nullptr || w->data == nullptr)
        return TG_MTPROTO_TL_INVALID_ARGUMENT;
    if (!has_room(w, 4))
        return TG_MTPROTO_TL_BUFFER_TOO_SMALL;
    put_u32(w, value);
    return TG_MTPROTO_TL_OK;
}

tg_mtproto_tl_status tg_mtproto_tl_write_u64(tg_mtproto_tl_writer *w, uint32_t high,
                                             uint32_t low)
{
    // Built from two checked `write_u32` calls, so each half is bounds-checked on its own.
    tg_mtproto_tl_status s = tg_mtproto_tl_write_u32(w, low);
    if (s != TG_MTPROTO_TL_OK)
        return s;
    return tg_mtproto_tl_write_u32(w, high);
}

tg_mtproto_tl_status tg_mtproto_tl_write_raw(tg_mtproto_tl_writer *w, const void *source,
                                             uint32_t length)
{
    if (w == nullptr || w->data == nullptr)
        return TG_MTPROTO_TL_INVALID_ARGUMENT;
    if (source == nullptr && length != 0)
        return TG_MTPROTO_TL_INVALID_ARGUMENT;
    if (!has_room(w, length))
        return TG_MTPROTO_TL_BUFFER_TOO_SMALL;
    if (length != 0)
        std::memcpy(w->data + w->position, source, length);
    w->position += length;
    return TG_MTPROTO_TL_OK;
}

tg_mtproto_tl_status tg_mtproto_tl_write_bytes(tg_mtproto_tl_writer *w, const void *source,
                                               uint32_t length)
{
    // The size limit is tested only for a non-null source; a null source with any nonzero length
    // is reported as invalid-argument by the next check instead.
    if (source != nullptr && length >= TG_MTPROTO_TL_BYTES_LIMIT)
        return TG_MTPROTO_TL_INVALID_DATA;
    if (source == nullptr && length != 0)
        return TG_MTPROTO_TL_INVALID_ARGUMENT;
    // Worked sizes: length 5 gives header 1 and padding (4 - 6 % 4) % 4 = 2, so 8 bytes in all.
    // Length 300 gives header 4 and padding 0, so 304 bytes.
    const uint32_t header = length <= 253 ? 1u : 4u;
    const uint32_t padding = (4u - (header + length) % 4u) % 4u;
    const uint32_t total = header + length + padding; // below 2^24 + 8: no overflow
    if (w == nullptr || w->data == nullptr)
        return TG_MTPROTO_TL_INVALID_ARGUMENT;
    if (!has_room(w, total))
        return TG_MTPROTO_TL_BUFFER_TOO_SMALL;
    uint8_t *p = w->data + w->position;
    // The short form stores the length in the single header byte. The long form stores 254, then
    // the length as three little-endian bytes.
    if (header == 1) {
        *p++ = static_cast<uint8_t>(length);
    } else {
        *p++ = 254;
        *p++ = static_cast<uint8_t>(length);
        *p++ = static_cast<uint8_t>(length >> 8);
        *p++ = static_cast<uint8_t>(length >> 16);
    }
    if (length != 0)
        std::memcpy(p, source, length);
    // Padding bytes are zeroed explicitly rather than left as whatever the buffer held; with
    // padding 0 this writes nothing.
    std::memset(p + length, 0, padding);
    w->position += total;
    return TG_MTPROTO_TL_OK;
}

tg_mtproto_tl_status tg_mtproto_tl_read_u32(tg_mtproto_tl_reader *r, uint32_t *out)
{
    if (r == nullptr || r->data == nullptr || out == nullptr)
        return TG_MTPROTO_TL_INVALID_ARGUMENT;
    if (!has_left(r, 4))
        return TG_MTPROTO_TL_TRUNCATED;
    *out = tg_mtproto_load_le32(r->data + r->position);
    r->position += 4;
    return TG_MTPROTO_TL_OK;
}

tg_mtproto_tl_status tg_mtproto_tl_read_u64(tg_mtproto_tl_reader *r, uint32_t *high_out,
                                            uint32_t *low_out)
{
    if (r == nullptr || r->data == nullptr || high_out == nullptr || low_out == nullptr)
        return TG_MTPROTO_TL_INVALID_ARGUMENT;
    // The low half is read first, matching the writer's order.
    tg_mtproto_tl_status s = tg_mtproto_tl_read_u32(r, low_out);
    if (s != TG_MTPROTO_TL_OK)
        return s;
    return tg_mtproto_tl_read_u32(r, high_out);
}

tg_mtproto_tl_status tg_mtproto_tl_read_raw(tg_mtproto_tl_reader *r, const uint8_t **out,
                                            uint32_t length)
{
    if (r == nullptr || r->data == nullptr || out == nullptr)
        return TG_MTPROTO_TL_INVALID_ARGUMENT;
    if (!has_left(r, length))
        return TG_MTPROTO_TL_TRUNCATED;
    *out = r->data + r->position;
    r->position += length;
    return TG_MTPROTO_TL_OK;
}

tg_mtproto_tl_status tg_mtproto_tl_read_bytes(tg_mtproto_tl_reader *r, const uint8_t **out,
                                              uint32_t *length_out)
{
    if (r == nullptr || r->data == nullptr || out == nullptr || length_out == nullptr)
        return TG_MTPROTO_TL_INVALID_ARGUMENT;
    if (!has_left(r, 1))
        return TG_MTPROTO_TL_TRUNCATED;
    // `left` is safe to compute because `has_left` has just confirmed position <= length.
    const uint8_t *p = r->data + r->position;
    const uint32_t left = r->length - r->position;
    uint32_t header = 1;
    uint32_t length = p[0];
    // Any first byte of 254 or above is decoded as the long form with a 3-byte length.
    if (p[0] >= 254) {
        // The long-form header needs 4 bytes in total, so fewer than 4 left means the length
        // itself is cut off.
        if (left < 4)
            return TG_MTPROTO_TL_TRUNCATED;
        header = 4;
        length = static_cast<uint32_t>(p[1]) | static_cast<uint32_t>(p[2]) << 8 |
                 static_cast<uint32_t>(p[3]) << 16;
    }
    const uint32_t padding = (4u - (header + length) % 4u) % 4u;
    // Length is at most 2^24 - 1, so this sum cannot overflow. The whole encoding, padding
    // included, must lie within the bytes left.
    const uint32_t total = header + length + padding;
    if (total > left)
        return TG_MTPROTO_TL_TRUNCATED;
    *out = p + header;
    *length_out = length;
    r->position += total;
    return TG_MTPROTO_TL_OK;
}

// Takes `unsigned` rather than the enum, so any number maps to a name, with "unknown" for values
// outside the enum.
const char *tg_mtproto_tl_status_name(unsigned status)
{
    switch (status) {
    case TG_MTPROTO_TL_OK: return "ok";
    case TG_MTPROTO_TL_INVALID_ARGUMENT: return "invalid-argument";
    case TG_MTPROTO_TL_BUFFER_TOO_SMALL: return "buffer-too-small";
    case TG_MTPROTO_TL_TRUNCATED: return "truncated";
    case TG_MTPROTO_TL_INVALID_DATA: return "invalid-data";
    default: return "unknown";
    }
}

int tg_mtproto_tl_self_test()
{
    uint8_t out[4] = {};
    tg_mtproto_tl_writer w;
    tg_mtproto_tl_writer_init(&w, out, sizeof out);
    // Checks that a 32-bit write stores its lowest byte first.
    if (tg_mtproto_tl_write_u32(&w, 0x11223344u) != TG_MTPROTO_TL_OK || out[0] != 0x44 ||
        out[1] != 0x33 || out[2] != 0x22 || out[3] != 0x11)
        return 2;

    static constexpr uint8_t pattern[8] = {0x01, 0x02, 0x03, 0x04, 0xA0, 0xB0, 0xC0, 0xD0};
    tg_mtproto_tl_reader r;
    tg_mtproto_tl_reader_init(&r, pattern, sizeof pattern);
    uint32_t a = 0;
    uint32_t b = 0;
    // Checks two consecutive reads: each returns the little-endian value of its 4 bytes, and the
    // second starts where the first stopped.
    if (tg_mtproto_tl_read_u32(&r, &a) != TG_MTPROTO_TL_OK ||
        tg_mtproto_tl_read_u32(&r, &b) != TG_MTPROTO_TL_OK || a != 0x04030201u ||
        b != 0xD0C0B0A0u)
        return 2;

    // A short-form `bytes`: a header of 1 plus 5 bytes of data plus 2 of padding, so the reader
    // must end at position 8.
    static constexpr uint8_t hello[8] = {5, 'h', 'e', 'l', 'l', 'o', 0, 0};
    tg_mtproto_tl_reader_init(&r, hello, sizeof hello);
    const uint8_t *value = nullptr;
    uint32_t length = 0;
    if (tg_mtproto_tl_read_bytes(&r, &value, &length) != TG_MTPROTO_TL_OK || length != 5 ||
        std::memcmp(value, "hello", 5) != 0 || r.position != 8)
        return 2;
    return 0;
}
