/*
 * Fixes the TL wire format of the byte writer and reader: integers are little-endian, a 64-bit
 * value goes as low half then high half, and a byte string carries a length header and zero
 * padding to a multiple of four. Writer and reader each keep a data pointer, a capacity or length
 * and a position; status codes report a null argument, a value the format cannot hold, too little
 * room or truncated input. The tests also fix the order of those checks and where a cursor is left
 * after a partial or failed call.
 */
#include "tg_mtproto_tl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The bytes from the buffer start up to the writer's position, that is everything written so far.
Bytes written(const tg_mtproto_tl_writer &w) { return Bytes(w.data, w.data + w.position); }

TEST(TlWriter, BytesEncodingBoundaries)
{
    struct Case {
        uint32_t length;
        uint32_t total;
        Bytes header;
    } cases[] = {
        {0, 4, {0x00}},          {1, 4, {0x01}},          {3, 4, {0x03}},
        {4, 8, {0x04}},          {5, 8, {0x05}},          {253, 256, {0xFD}},
        {254, 260, {0xFE, 0xFE, 0x00, 0x00}},             {255, 260, {0xFE, 0xFF, 0x00, 0x00}},
        {256, 260, {0xFE, 0x00, 0x01, 0x00}},             {1000, 1004, {0xFE, 0xE8, 0x03, 0x00}},
    };
    // A length below 254 gets a one-byte header, a longer one the byte 0xFE and a three-byte
    // little-endian length, and the total is padded to a multiple of four. For 5: 1+5=6, padded to
    // 8; for 254: 4+254=258, padded to 260; for 1000 the header is FE E8 03 00 and 4+1000=1004
    // needs no padding.
    for (const Case &c : cases) {
        Bytes source(c.length);
        for (uint32_t i = 0; i < c.length; ++i)
            source[i] = static_cast<uint8_t>(i * 7 + 1);
        // Eight 0xAA guard bytes lie past the writer's capacity; the check below sees that they
        // stay untouched.
        Bytes buffer(c.total + 8, 0xAA);
        tg_mtproto_tl_writer w;
        tg_mtproto_tl_writer_init(&w, buffer.data(), c.total);
        ASSERT_EQ(tg_mtproto_tl_write_bytes(&w, source.data(), c.length), TG_MTPROTO_TL_OK)
            << c.length;
        ASSERT_EQ(w.position, c.total) << c.length;
        Bytes expect = c.header;
        expect.insert(expect.end(), source.begin(), source.end());
        expect.resize(c.total, 0);
        EXPECT_EQ(written(w), expect) << c.length;
        EXPECT_EQ(buffer[c.total], 0xAA) << "wrote past the item";

        // One byte less room refuses the whole item and writes nothing.
        Bytes small(c.total, 0xAA);
        tg_mtproto_tl_writer_init(&w, small.data(), c.total - 1);
        EXPECT_EQ(tg_mtproto_tl_write_bytes(&w, source.data(), c.length),
                  TG_MTPROTO_TL_BUFFER_TOO_SMALL);
        EXPECT_EQ(w.position, 0u);
        EXPECT_EQ(small, Bytes(c.total, 0xAA));

        // And it reads back to the same value, position after the padding.
        tg_mtproto_tl_reader r;
        tg_mtproto_tl_reader_init(&r, buffer.data(), c.total);
        const uint8_t *value = nullptr;
        uint32_t length = 99;
        ASSERT_EQ(tg_mtproto_tl_read_bytes(&r, &value, &length), TG_MTPROTO_TL_OK);
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(r.position, c.total);
        // The address must equal the buffer start plus the header size, 1 or 4 bytes, so the
        // string is referenced in place rather than copied.
        EXPECT_EQ(value, buffer.data() + c.header.size()) << "must point into the data";
    }
}

TEST(TlWriter, ArgumentChecksInOrder)
{
    uint8_t buf[16];
    tg_mtproto_tl_writer w;
    tg_mtproto_tl_writer_init(&w, buf, sizeof buf);
    tg_mtproto_tl_writer no_data;
    tg_mtproto_tl_writer_init(&no_data, nullptr, 16);
    // Capacity 4 with position 5: every write must report too small, even one of zero bytes.
    tg_mtproto_tl_writer beyond{buf, 4, 5}; // position already past the capacity

    // Each call runs while the array is built. The rows fix the order of checks: a u8 above 255,
    // or a byte string of 2^24 bytes, more than three length bytes hold, gives invalid data even
    // with a null cursor; a null cursor, data or source gives invalid argument; a position past
    // capacity wins over a null zero-length source.
    struct Case {
        const char *what;
        tg_mtproto_tl_status got;
        tg_mtproto_tl_status want;
    } cases[] = {
        {"u8 256 null cursor", tg_mtproto_tl_write_u8(nullptr, 256), TG_MTPROTO_TL_INVALID_DATA},
        {"u8 null cursor", tg_mtproto_tl_write_u8(nullptr, 1), TG_MTPROTO_TL_INVALID_ARGUMENT},
        {"u8 null data", tg_mtproto_tl_write_u8(&no_data, 1), TG_MTPROTO_TL_INVALID_ARGUMENT},
        {"u8 beyond", tg_mtproto_tl_write_u8(&beyond, 1), TG_MTPROTO_TL_BUFFER_TOO_SMALL},
        {"u32 null", tg_mtproto_tl_write_u32(nullptr, 1), TG_MTPROTO_TL_INVALID_ARGUMENT},
        {"u32 beyond", tg_mtproto_tl_write_u32(&beyond, 1), TG_MTPROTO_TL_BUFFER_TOO_SMALL},
        {"u64 null", tg_mtproto_tl_write_u64(nullptr, 1, 2), TG_MTPROTO_TL_INVALID_ARGUMENT},
        {"raw null source", tg_mtproto_tl_write_raw(&w, nullptr, 1), TG_MTPROTO_TL_INVALID_ARGUMENT},
        {"raw null source 0", tg_mtproto_tl_write_raw(&w, nullptr, 0), TG_MTPROTO_TL_OK},
        {"raw null source 0 beyond", tg_mtproto_tl_write_raw(&beyond, nullptr, 0),
         TG_MTPROTO_TL_BUFFER_TOO_SMALL},
        {"raw null data", tg_mtproto_tl_write_raw(&no_data, "x", 1), TG_MTPROTO_TL_INVALID_ARGUMENT},
        {"raw too long", tg_mtproto_tl_write_raw(&w, buf, 17), TG_MTPROTO_TL_BUFFER_TOO_SMALL},
        {"raw huge", tg_mtproto_tl_write_raw(&w, buf, 0xFFFFFFFFu), TG_MTPROTO_TL_BUFFER_TOO_SMALL},
        {"bytes 2^24", tg_mtproto_tl_write_bytes(nullptr, buf, 1u << 24), TG_MTPROTO_TL_INVALID_DATA},
        {"bytes null source", tg_mtproto_tl_write_bytes(&w, nullptr, 3), TG_MTPROTO_TL_INVALID_ARGUMENT},
        {"bytes null cursor", tg_mtproto_tl_write_bytes(nullptr, buf, 3), TG_MTPROTO_TL_INVALID_ARGUMENT},
        {"bytes beyond", tg_mtproto_tl_write_bytes(&beyond, nullptr, 0), TG_MTPROTO_TL_BUFFER_TOO_SMALL},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.got, c.want) << c.what;
    // Only the zero-length raw write on w succeeded, so position 0 shows the refused 17-byte and
    // 0xFFFFFFFF-byte writes left w alone.
    EXPECT_EQ(w.position, 0u) << "failed writes must not move the cursor";
    EXPECT_EQ(beyond.position, 5u);
}

TEST(TlWriter, SmallCapacitiesAndLayouts)
{
    uint8_t buf[12] = {};
    tg_mtproto_tl_writer w;
    tg_mtproto_tl_writer_init(&w, buf, 3);
    // A u8 takes one byte without padding, so it still fits in three bytes where a u32 or u64 does
    // not.
    EXPECT_EQ(tg_mtproto_tl_write_u32(&w, 1), TG_MTPROTO_TL_BUFFER_TOO_SMALL);
    EXPECT_EQ(tg_mtproto_tl_write_u64(&w, 1, 2), TG_MTPROTO_TL_BUFFER_TOO_SMALL);
    EXPECT_EQ(tg_mtproto_tl_write_u8(&w, 255), TG_MTPROTO_TL_OK);
    EXPECT_EQ(w.position, 1u);

    // A u64 that only half fits keeps its low half written.
    tg_mtproto_tl_writer_init(&w, buf, 6);
    // The second argument is the low half and goes first: with room for six bytes its four bytes
    // land and stay, then the high half is refused.
    EXPECT_EQ(tg_mtproto_tl_write_u64(&w, 0xA1A2A3A4u, 0xB1B2B3B4u),
              TG_MTPROTO_TL_BUFFER_TOO_SMALL);
    EXPECT_EQ(written(w), (Bytes{0xB4, 0xB3, 0xB2, 0xB1}));

    tg_mtproto_tl_writer_init(&w, buf, sizeof buf);
    ASSERT_EQ(tg_mtproto_tl_write_u64(&w, 0x11223344u, 0x55667788u), TG_MTPROTO_TL_OK);
    ASSERT_EQ(tg_mtproto_tl_write_u32(&w, 0xDEADBEEFu), TG_MTPROTO_TL_OK);
    EXPECT_EQ(written(w), (Bytes{0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0xEF, 0xBE,
                                 0xAD, 0xDE}));
    EXPECT_EQ(tg_mtproto_tl_write_u8(&w, 0), TG_MTPROTO_TL_BUFFER_TOO_SMALL);
}

TEST(TlReader, BytesHeadersAndTruncation)
{
    // Each case: input bytes, expected status, length on success, and position after the call,
    // which stays 0 on any failure.
    struct Case {
        Bytes input;
        tg_mtproto_tl_status status;
        uint32_t length;
        uint32_t position;
    } cases[] = {
        {{}, TG_MTPROTO_TL_TRUNCATED, 0, 0},
        {{0, 0, 0, 0}, TG_MTPROTO_TL_OK, 0, 4},
        {{0, 0, 0}, TG_MTPROTO_TL_TRUNCATED, 0, 0},               // padding cut short
        {{3, 'a', 'b', 'c'}, TG_MTPROTO_TL_OK, 3, 4},
        {{5, 'h', 'e', 'l', 'l', 'o', 0}, TG_MTPROTO_TL_TRUNCATED, 0, 0},
        {{8, 1, 2, 3}, TG_MTPROTO_TL_TRUNCATED, 0, 0},            // announces more than left
        {{254, 4, 0}, TG_MTPROTO_TL_TRUNCATED, 0, 0},             // long header cut short
        {{254, 4, 0, 0, 1, 2, 3, 4}, TG_MTPROTO_TL_OK, 4, 8},
        {{255, 4, 0, 0, 1, 2, 3, 4}, TG_MTPROTO_TL_OK, 4, 8},     // 255 reads like 254
        {{254, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4}, TG_MTPROTO_TL_TRUNCATED, 0, 0},
    };
    // {0,0,0} announces an empty string, but the item needs four bytes; {5,'h',...} has 7 of the 8
    // bytes needed; a header of 254 or 255 starts the long form, and a long length of 0xFFFFFF
    // exceeds the eight bytes given.
    for (const Case &c : cases) {
        tg_mtproto_tl_reader r;
        // An empty vector may give a null data pointer, which the reader treats as an invalid
        // argument, so a pointer to one static byte is passed with length 0.
        static const uint8_t empty = 0;
        tg_mtproto_tl_reader_init(&r, c.input.empty() ? &empty : c.input.data(),
                                  static_cast<uint32_t>(c.input.size()));
        const uint8_t *value = nullptr;
        uint32_t length = 0;
        EXPECT_EQ(tg_mtproto_tl_read_bytes(&r, &value, &length), c.status) << c.input.size();
        EXPECT_EQ(r.position, c.position);
        if (c.status == TG_MTPROTO_TL_OK) {
            EXPECT_EQ(length, c.length);
        }
    }
}

TEST(TlReader, IntegersRawAndArguments)
{
    const uint8_t data[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    tg_mtproto_tl_reader r;
    tg_mtproto_tl_reader_init(&r, data, sizeof data);
    uint32_t hi = 0;
    uint32_t lo = 0;
    ASSERT_EQ(tg_mtproto_tl_read_u64(&r, &hi, &lo), TG_MTPROTO_TL_OK);
    EXPECT_EQ(lo, 0x04030201u);
    EXPECT_EQ(hi, 0x08070605u);
    // With two bytes left a u32 is refused and the position stays at 8, where the raw reads that
    // follow start.
    EXPECT_EQ(tg_mtproto_tl_read_u32(&r, &lo), TG_MTPROTO_TL_TRUNCATED);
    EXPECT_EQ(r.position, 8u);
    const uint8_t *p = nullptr;
    EXPECT_EQ(tg_mtproto_tl_read_raw(&r, &p, 3), TG_MTPROTO_TL_TRUNCATED);
    ASSERT_EQ(tg_mtproto_tl_read_raw(&r, &p, 2), TG_MTPROTO_TL_OK);
    EXPECT_EQ(p, data + 8);
    EXPECT_EQ(tg_mtproto_tl_read_raw(&r, &p, 0), TG_MTPROTO_TL_OK);

    // u64 whose high half is missing moves by 4.
    tg_mtproto_tl_reader_init(&r, data, 6);
    // Four of the six bytes make the low half; the high half then finds only two.
    EXPECT_EQ(tg_mtproto_tl_read_u64(&r, &hi, &lo), TG_MTPROTO_TL_TRUNCATED);
    EXPECT_EQ(r.position, 4u);

    // A position beyond the length is treated as nothing left.
    tg_mtproto_tl_reader odd{data, 4, 6};
    // Unlike the zero-byte read at the exact end above, this one fails.
    EXPECT_EQ(tg_mtproto_tl_read_raw(&odd, &p, 0), TG_MTPROTO_TL_TRUNCATED);
    uint32_t blen = 0;
    EXPECT_EQ(tg_mtproto_tl_read_bytes(&odd, &p, &blen), TG_MTPROTO_TL_TRUNCATED);

    tg_mtproto_tl_reader null_data;
    tg_mtproto_tl_reader_init(&null_data, nullptr, 4);
    EXPECT_EQ(tg_mtproto_tl_read_u32(nullptr, &lo), TG_MTPROTO_TL_INVALID_ARGUMENT);
    EXPECT_EQ(tg_mtproto_tl_read_u32(&r, nullptr), TG_MTPROTO_TL_INVALID_ARGUMENT);
    EXPECT_EQ(tg_mtproto_tl_read_u32(&null_data, &lo), TG_MTPROTO_TL_INVALID_ARGUMENT);
    EXPECT_EQ(tg_mtproto_tl_read_u64(&r, nullptr, &lo), TG_MTPROTO_TL_INVALID_ARGUMENT);
    EXPECT_EQ(tg_mtproto_tl_read_raw(&r, nullptr, 1), TG_MTPROTO_TL_INVALID_ARGUMENT);
    EXPECT_EQ(tg_mtproto_tl_read_bytes(&r, &p, nullptr), TG_MTPROTO_TL_INVALID_ARGUMENT);
    tg_mtproto_tl_reader_init(nullptr, data, 1);
    tg_mtproto_tl_writer_init(nullptr, nullptr, 1);
}

TEST(Tl, NamesAndSelfTest)
{
    const char *names[] = {"ok", "invalid-argument", "buffer-too-small", "truncated",
                           "invalid-data", "unknown"};
    // Status values 0 to 4 have their own names; 5 and any larger value, such as 0xFFFFFFFF, give
    // "unknown".
    for (unsigned i = 0; i < 6; ++i)
        EXPECT_STREQ(tg_mtproto_tl_status_name(i), names[i]);
    EXPECT_STREQ(tg_mtproto_tl_status_name(0xFFFFFFFFu), "unknown");
    EXPECT_EQ(tg_mtproto_tl_self_test(), 0);
}

} // namespace
