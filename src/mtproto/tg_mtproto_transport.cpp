#include "tg_mtproto_transport.h"

#include <cstring>

namespace {

constexpr uint32_t kMaxWords = 1u << 24;

tg_mtproto_tl_status check_payload(const void *payload, uint32_t length)
{
    if ((payload == nullptr && length != 0) || length % 4 != 0)
        return TG_MTPROTO_TL_INVALID_ARGUMENT;
    if (length / 4 >= kMaxWords)
        return TG_MTPROTO_TL_INVALID_DATA;
    return TG_MTPROTO_TL_OK;
}

} // namespace

tg_mtproto_tl_status tg_mtproto_write_abridged_init(tg_mtproto_tl_writer *w)
{
    return tg_mtproto_tl_write_u8(w, TG_MTPROTO_ABRIDGED_MARKER);
}

tg_mtproto_tl_status tg_mtproto_write_abridged_packet(tg_mtproto_tl_writer *w,
                                                      const void *payload, uint32_t length)
{
    tg_mtproto_tl_status s = check_payload(payload, length);
    if (s != TG_MTPROTO_TL_OK)
        return s;
    const uint32_t words = length / 4;
    uint8_t prefix[4];
    uint32_t prefix_length = 1;
    if (words <= 126) {
        prefix[0] = static_cast<uint8_t>(words);
    } else {
        prefix[0] = 0x7F;
        prefix[1] = static_cast<uint8_t>(words);
        prefix[2] = static_cast<uint8_t>(words >> 8);
        prefix[3] = static_cast<uint8_t>(words >> 16);
        prefix_length = 4;
    }
    for (uint32_t i = 0; i < prefix_length; ++i) {
        s = tg_mtproto_tl_write_u8(w, prefix[i]);
        if (s != TG_MTPROTO_TL_OK)
            return s;
    }
    return tg_mtproto_tl_write_raw(w, payload, length);
}

tg_mtproto_tl_status tg_mtproto_write_intermediate_init(tg_mtproto_tl_writer *w)
{
    return tg_mtproto_tl_write_u32(w, TG_MTPROTO_INTERMEDIATE_MARKER);
}

tg_mtproto_tl_status tg_mtproto_write_intermediate_packet(tg_mtproto_tl_writer *w,
                                                          const void *payload, uint32_t length)
{
    tg_mtproto_tl_status s = check_payload(payload, length);
    if (s != TG_MTPROTO_TL_OK)
        return s;
    s = tg_mtproto_tl_write_u32(w, length);
    if (s != TG_MTPROTO_TL_OK)
        return s;
    return tg_mtproto_tl_write_raw(w, payload, length);
}

tg_mtproto_tl_status tg_mtproto_write_plain_message(tg_mtproto_tl_writer *w,
                                                    uint32_t msg_id_high, uint32_t msg_id_low,
                                                    const void *payload, uint32_t length)
{
    if (payload == nullptr && length != 0)
        return TG_MTPROTO_TL_INVALID_ARGUMENT;
    tg_mtproto_tl_status s = tg_mtproto_tl_write_u64(w, 0, 0);
    if (s == TG_MTPROTO_TL_OK)
        s = tg_mtproto_tl_write_u64(w, msg_id_high, msg_id_low);
    if (s == TG_MTPROTO_TL_OK)
        s = tg_mtproto_tl_write_u32(w, length);
    if (s == TG_MTPROTO_TL_OK)
        s = tg_mtproto_tl_write_raw(w, payload, length);
    return s;
}

int tg_mtproto_transport_self_test()
{
    uint8_t payload[508];
    for (uint32_t i = 0; i < sizeof payload; ++i)
        payload[i] = static_cast<uint8_t>(i * 13 + 5);
    uint8_t out[520];
    tg_mtproto_tl_writer w;

    // 40 bytes abridged: marker, 0x0A, payload.
    tg_mtproto_tl_writer_init(&w, out, sizeof out);
    if (tg_mtproto_write_abridged_init(&w) != TG_MTPROTO_TL_OK ||
        tg_mtproto_write_abridged_packet(&w, payload, 40) != TG_MTPROTO_TL_OK ||
        w.position != 42 || out[0] != 0xEF || out[1] != 0x0A ||
        std::memcmp(out + 2, payload, 40) != 0)
        return 2;

    // 40 bytes intermediate: marker, 28 00 00 00, payload.
    static constexpr uint8_t inter_head[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0x28, 0, 0, 0};
    tg_mtproto_tl_writer_init(&w, out, sizeof out);
    if (tg_mtproto_write_intermediate_init(&w) != TG_MTPROTO_TL_OK ||
        tg_mtproto_write_intermediate_packet(&w, payload, 40) != TG_MTPROTO_TL_OK ||
        w.position != 48 || std::memcmp(out, inter_head, 8) != 0 ||
        std::memcmp(out + 8, payload, 40) != 0)
        return 2;

    // 126 words keep the short prefix, 127 words take the long one.
    tg_mtproto_tl_writer_init(&w, out, sizeof out);
    if (tg_mtproto_write_abridged_packet(&w, payload, 504) != TG_MTPROTO_TL_OK ||
        w.position != 505 || out[0] != 0x7E)
        return 2;
    static constexpr uint8_t long_head[4] = {0x7F, 0x7F, 0x00, 0x00};
    tg_mtproto_tl_writer_init(&w, out, sizeof out);
    if (tg_mtproto_write_abridged_packet(&w, payload, 508) != TG_MTPROTO_TL_OK ||
        w.position != 512 || std::memcmp(out, long_head, 4) != 0 ||
        std::memcmp(out + 4, payload, 508) != 0)
        return 2;

    tg_mtproto_tl_writer_init(&w, out, sizeof out);
    if (tg_mtproto_write_abridged_packet(&w, payload, 6) != TG_MTPROTO_TL_INVALID_ARGUMENT ||
        w.position != 0)
        return 2;
    return 0;
}

int tg_mtproto_envelope_self_test()
{
    uint8_t payload[20];
    for (uint32_t i = 0; i < sizeof payload; ++i)
        payload[i] = static_cast<uint8_t>(0xA0 + i);
    static constexpr uint8_t head[20] = {0,    0,    0,    0,    0,    0,    0,    0,    0x88, 0x77,
                                         0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0x14, 0x00, 0x00, 0x00};
    uint8_t out[40];
    tg_mtproto_tl_writer w;
    tg_mtproto_tl_writer_init(&w, out, sizeof out);
    if (tg_mtproto_write_plain_message(&w, 0x11223344u, 0x55667788u, payload, 20) !=
            TG_MTPROTO_TL_OK ||
        w.position != 40 || std::memcmp(out, head, 20) != 0 ||
        std::memcmp(out + 20, payload, 20) != 0)
        return 2;
    // One byte short: refused.
    tg_mtproto_tl_writer_init(&w, out, 39);
    if (tg_mtproto_write_plain_message(&w, 0, 4, payload, 20) == TG_MTPROTO_TL_OK)
        return 2;
    return 0;
}
