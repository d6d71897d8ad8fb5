#include "tg_mtproto_transport.h"

#include "tg_deadline.h"
#include "tg_platform.h"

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

namespace {

// The caller's text buffer, or a scratch one when the caller gave none.
struct error_sink {
    char scratch[TG_MTPROTO_ERROR_TEXT_SIZE];
    char *text;
    explicit error_sink(char *caller) : scratch{}, text(caller != nullptr ? caller : scratch)
    {
        text[0] = '\0';
    }
};

} // namespace

tg_net_status tg_mtproto_send_all(tg_net_connection *c, const void *data, uint32_t length,
                                  char *error_text)
{
    error_sink err(error_text);
    const uint8_t *p = static_cast<const uint8_t *>(data);
    uint32_t done = 0;
    while (done < length) {
        size_t sent = 0;
        tg_net_status s =
            tg_net_send(c, p + done, length - done, &sent, err.text, TG_MTPROTO_ERROR_TEXT_SIZE);
        if (s != TG_NET_OK)
            return s;
        if (sent == 0 || sent > length - done)
            return TG_NET_SEND_FAILED;
        done += static_cast<uint32_t>(sent);
    }
    return TG_NET_OK;
}

namespace {

int64_t now_ms() { return static_cast<int64_t>(tg_platform_monotonic_ms()); }

// Exactly `length` bytes before the deadline (negative: per receive only).
tg_net_status recv_exact_until(tg_net_connection *c, void *buffer, uint32_t length,
                               int64_t deadline_ms, char *error_text)
{
    error_sink err(error_text);
    uint8_t *p = static_cast<uint8_t *>(buffer);
    uint32_t got = 0;
    while (got < length) {
        size_t received = 0;
        tg_net_status s =
            deadline_ms < 0
                ? tg_net_recv(c, p + got, length - got, &received, err.text,
                              TG_MTPROTO_ERROR_TEXT_SIZE)
                : tg_net_recv_until(c, p + got, length - got, &received,
                                    static_cast<uint64_t>(deadline_ms), err.text,
                                    TG_MTPROTO_ERROR_TEXT_SIZE);
        if (s == TG_NET_TIMEOUT) {
            bool late = deadline_ms >= 0 && now_ms() >= deadline_ms;
            return got == 0 || late ? TG_NET_TIMEOUT : TG_NET_RECV_FAILED;
        }
        if (s != TG_NET_OK)
            return s;
        if (received == 0)
            return TG_NET_CLOSED;
        if (received > length - got)
            return TG_NET_RECV_FAILED;
        got += static_cast<uint32_t>(received);
    }
    return TG_NET_OK;
}

// The per-receive time-out of the network layer, as a deadline from now.
int64_t one_receive_from_now()
{
    unsigned seconds = tg_net_connect_timeout_seconds();
    return now_ms() + static_cast<int64_t>(seconds == 0 ? 30 : seconds) * 1000;
}

} // namespace

tg_net_status tg_mtproto_recv_exact(tg_net_connection *c, void *buffer, uint32_t length,
                                    char *error_text)
{
    return recv_exact_until(c, buffer, length, -1, error_text);
}

tg_net_status tg_mtproto_recv_exact_until(tg_net_connection *c, void *buffer, uint32_t length,
                                          int64_t deadline_ms, char *error_text)
{
    return recv_exact_until(c, buffer, length, deadline_ms, error_text);
}

tg_net_status tg_mtproto_recv_abridged_packet(tg_net_connection *c, void *buffer,
                                              uint32_t capacity, uint32_t *length_out,
                                              char *error_text)
{
    if (length_out == nullptr)
        return TG_NET_INVALID_ARGUMENT;
    *length_out = 0;
    // Wait for the first byte as long as one receive lets us, then give the
    // rest of the packet one more receive time-out in all.
    uint8_t first = 0;
    tg_net_status s = recv_exact_until(c, &first, 1, -1, error_text);
    if (s != TG_NET_OK)
        return s;
    s = tg_mtproto_recv_abridged_packet_rest(c, first, buffer, capacity, length_out,
                                             one_receive_from_now(), error_text);
    return s == TG_NET_TIMEOUT ? TG_NET_RECV_FAILED : s;
}

tg_net_status tg_mtproto_recv_abridged_packet_until(tg_net_connection *c, void *buffer,
                                                    uint32_t capacity, uint32_t *length_out,
                                                    int64_t deadline_ms, char *error_text)
{
    if (length_out == nullptr)
        return TG_NET_INVALID_ARGUMENT;
    *length_out = 0;
    uint8_t first = 0;
    tg_net_status s = recv_exact_until(c, &first, 1, deadline_ms, error_text);
    if (s != TG_NET_OK)
        return s;
    return tg_mtproto_recv_abridged_packet_rest(c, first, buffer, capacity, length_out,
                                                deadline_ms, error_text);
}

tg_net_status tg_mtproto_recv_abridged_packet_rest(tg_net_connection *c, uint8_t first,
                                                   void *buffer, uint32_t capacity,
                                                   uint32_t *length_out, int64_t deadline_ms,
                                                   char *error_text)
{
    uint8_t prefix[4] = {first, 0, 0, 0};
    uint32_t words = prefix[0];
    tg_net_status s = TG_NET_OK;
    if (prefix[0] >= 127) {
        s = recv_exact_until(c, prefix + 1, 3, deadline_ms, error_text);
        if (s != TG_NET_OK)
            return s;
        words = static_cast<uint32_t>(prefix[1]) | static_cast<uint32_t>(prefix[2]) << 8 |
                static_cast<uint32_t>(prefix[3]) << 16;
    }
    const uint32_t length = words * 4; // below 2^26
    *length_out = length;
    if (length > capacity)
        return TG_NET_RECV_FAILED;
    if (length == 0)
        return TG_NET_OK;
    return recv_exact_until(c, buffer, length, deadline_ms, error_text);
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
