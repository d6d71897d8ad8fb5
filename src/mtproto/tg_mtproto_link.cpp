#include "tg_mtproto_link.h"

#include "tg_bytes.h"
#include "tg_mtproto_auth.h"
#include "tg_mtproto_engine.h"
#include "tg_mtproto_transport.h"
#include "tg_mtproto_wipe.h"
#include "tg_platform.h"
#include "tg_socks5.h"

#include <cstdio>
#include <cstring>

// The engine frames each envelope in place: room for the longest prefix in
// front and the padding of the padded intermediate behind.
static_assert(TG_MTPROTO_ENVELOPE_MAX >=
                  TG_MTPROTO_LINK_HEAD + 24 + 32 + TG_MTPROTO_QUERY_MAX + 32 +
                      TG_MTPROTO_TRANSPORT_PADDING_MAX,
              "the engine's envelope holds a padded packet of the longest query");

namespace {

// The proxy set by tg_mtproto_set_proxy; it is wiped first, so after a null or unsupported proxy
// neither the SOCKS5 nor the MTProxy path in tg_mtproto_link_open is taken.
tg_proxy g_proxy{};
// Reason for the last TG_NET_PROXY_FAILED, handed out by tg_mtproto_net_reason; cleared at each
// link open, and written directly by the SOCKS5 connector as its error buffer.
char g_proxy_failure[512] = "";

// The proxy's host and port as "host:port" ("[v6]:port").
void proxy_address(char *out, size_t capacity)
{
    // A colon can only come from an IPv6 literal, which is bracketed so the port separator stays
    // unambiguous: host "::1" and port "443" give "[::1]:443".
    const bool v6 = std::strchr(g_proxy.host, ':') != nullptr;
    std::snprintf(out, capacity, "%s%s%s:%s", v6 ? "[" : "", g_proxy.host, v6 ? "]" : "",
                  g_proxy.port);
}

void fill_random(void *p, size_t n)
{
    // A zero result from the platform source is taken as failure and the bytes are filled from
    // tg_mtproto_probe_random instead; the fallback's result is ignored.
    if (tg_platform_random_bytes(p, n) == 0)
        (void)tg_mtproto_probe_random(p, n);
}

// The fallback for a caller without an error buffer.
struct error_sink {
    // Used when the caller passes no buffer, so later writes always have
    // TG_MTPROTO_ERROR_TEXT_SIZE bytes to go to.
    char scratch[TG_MTPROTO_ERROR_TEXT_SIZE];
    char *text;
    explicit error_sink(char *caller) : scratch{}, text(caller != nullptr ? caller : scratch)
    {
        // Starts empty, so an error_text[0] check only sees text from this call.
        text[0] = '\0';
    }
};

tg_net_status open_mtproxy(tg_mtproto_transport *t, tg_net_connection *c, int32_t dc,
                           char *error_text)
{
    // The header carries the data centre in 16 signed bits.
    if (dc < -32768 || dc > 32767)
        return TG_NET_INVALID_ARGUMENT;
    char address[TG_PROXY_HOST_SIZE + 16];
    proxy_address(address, sizeof address);
    tg_net_status s =
        tg_net_connect(c, g_proxy.host, g_proxy.port, error_text, TG_MTPROTO_ERROR_TEXT_SIZE);
    if (s != TG_NET_OK) {
        std::snprintf(g_proxy_failure, sizeof g_proxy_failure, "MTProxy %s is unreachable: %s",
                      address, error_text[0] != '\0' ? error_text : tg_net_status_name(s));
        return TG_NET_PROXY_FAILED;
    }
    uint8_t random[64];
    do
        fill_random(random, sizeof random);
    while (tg_mtproto_obfuscated_random_allowed(random) == 0);
    uint8_t header[64];
    // The padded flag picks both the framing and the tag in the header, so the proxy and later
    // framing agree.
    t->framing = g_proxy.padded != 0 ? TG_MTPROTO_FRAMING_PADDED : TG_MTPROTO_FRAMING_INTERMEDIATE;
    t->obfuscated = 1;
    t->mtproxy = 1;
    tg_mtproto_obfuscated_start(random, g_proxy.padded != 0 ? TG_MTPROTO_TAG_PADDED
                                                            : TG_MTPROTO_TAG_INTERMEDIATE,
                                static_cast<int16_t>(dc), g_proxy.secret, header, t);
    tg_mtproto_wipe(random, sizeof random);
    s = tg_mtproto_send_all(c, header, sizeof header, error_text);
    if (s != TG_NET_OK) {
        std::snprintf(g_proxy_failure, sizeof g_proxy_failure,
                      "MTProxy %s closed the connection at once", address);
        // On failure the connection is closed here, so the caller only gets the status back.
        tg_net_close(c);
        return TG_NET_PROXY_FAILED;
    }
    return TG_NET_OK;
}

} // namespace

void tg_mtproto_set_proxy(const tg_proxy *proxy)
{
    // Wiping first means a null or unsupported proxy clears the previous setting rather than
    // keeping it.
    tg_mtproto_wipe(&g_proxy, sizeof g_proxy);
    if (proxy != nullptr &&
        (proxy->kind == TG_PROXY_SOCKS5 || proxy->kind == TG_PROXY_MTPROXY))
        g_proxy = *proxy;
}

const tg_proxy *tg_mtproto_proxy() { return &g_proxy; }

const char *tg_mtproto_net_reason(tg_net_status status)
{
    if (status == TG_NET_PROXY_FAILED && g_proxy_failure[0] != '\0')
        return g_proxy_failure;
    return tg_net_status_name(status);
}

// Returns 0 when the first byte is 0xEF, when the first four bytes equal a listed word, or when
// bytes 4..7 are all zero; otherwise 1.
int tg_mtproto_obfuscated_random_allowed(const uint8_t random[64])
{
    static constexpr uint32_t kForbidden[] = {
        0x44414548u, // "HEAD"
        0x54534f50u, // "POST"
        0x20544547u, // "GET "
        0x4954504fu, // "OPTI"
        0x02010316u, // a TLS record header
        0xddddddddu, // padded intermediate
        0xeeeeeeeeu, // intermediate
    };
    if (random[0] == 0xEF)
        return 0;
    // The words are read little-endian, so each constant matches its bytes in order: "GET " loads
    // as 0x20544547.
    const uint32_t first = tg_load_le32(random);
    for (uint32_t word : kForbidden)
        if (first == word)
            return 0;
    return tg_load_le32(random + 4) != 0 ? 1 : 0;
}

// Bytes 0..55 are the random bytes, 56..59 the tag, 60..61 the dc, and 62..63 stay random. Send
// key and IV are header bytes 8..39 and 40..55. Receive key and IV come from the same 48 bytes
// reversed. With a secret, each key becomes SHA-256 of its 32 bytes followed by the secret's first
// 16 bytes.
void tg_mtproto_obfuscated_start(const uint8_t random[64], uint32_t tag, int16_t dc,
                                 const uint8_t *secret, uint8_t header_out[64],
                                 tg_mtproto_transport *t)
{
    uint8_t header[64];
    std::memcpy(header, random, 64);
    tg_store_le32(header + 56, tag);
    // Two's complement in two little-endian bytes: dc -2 becomes 0xFFFE, stored as FE FF.
    const uint16_t dc_bits = static_cast<uint16_t>(dc);
    header[60] = static_cast<uint8_t>(dc_bits);
    header[61] = static_cast<uint8_t>(dc_bits >> 8);

    uint8_t reversed[48];
    // reversed[0] is header[55] and reversed[47] is header[8], so the receive side reads bytes
    // 8..55 backwards.
    for (int i = 0; i < 48; ++i)
        reversed[i] = header[55 - i];
    uint8_t send_key[32], receive_key[32];
    if (secret != nullptr) {
        uint8_t material[48];
        std::memcpy(material, header + 8, 32);
        std::memcpy(material + 32, secret, 16);
        tg_mtproto_sha256(material, sizeof material, send_key);
        std::memcpy(material, reversed, 32);
        tg_mtproto_sha256(material, sizeof material, receive_key);
        tg_mtproto_wipe(material, sizeof material);
    } else {
        std::memcpy(send_key, header + 8, 32);
        std::memcpy(receive_key, reversed, 32);
    }
    tg_aes256_ctr_init(&t->send, send_key, header + 40);
    tg_aes256_ctr_init(&t->receive, receive_key, reversed + 32);

    // The whole header passes the sending stream; only its tail is sent
    // encrypted, and the stream stands at byte 64 afterwards.
    uint8_t encrypted[64];
    std::memcpy(encrypted, header, 64);
    tg_aes256_ctr_apply(&t->send, encrypted, 64);
    std::memcpy(header_out, header, 56);
    std::memcpy(header_out + 56, encrypted + 56, 8);

    tg_mtproto_wipe(header, sizeof header);
    tg_mtproto_wipe(reversed, sizeof reversed);
    tg_mtproto_wipe(send_key, sizeof send_key);
    tg_mtproto_wipe(receive_key, sizeof receive_key);
    tg_mtproto_wipe(encrypted, sizeof encrypted);
}

// For the unencrypted form (first 8 bytes zero), the length field at offset 16 plus the 20 header
// bytes is kept, unless it exceeds the packet: length 100 with field 64 gives 84. Otherwise the
// part after 24 bytes is rounded down to whole 16-byte blocks: 100 gives 24 + 64 = 88. Packets
// under 24 bytes are returned unchanged.
uint32_t tg_mtproto_padded_message_length(const uint8_t *packet, uint32_t length)
{
    if (packet == nullptr || length < 24)
        return length;
    bool plain = true;
    for (int i = 0; i < 8; ++i)
        plain = plain && packet[i] == 0;
    if (plain) {
        const uint32_t n = tg_load_le32(packet + 16);
        return n <= length - 20 ? n + 20 : length;
    }
    return 24 + (length - 24) / 16 * 16;
}

tg_net_status tg_mtproto_link_open(tg_mtproto_transport *t, tg_net_connection *c,
                                   const char *host, const char *port, int32_t dc,
                                   char *error_text)
{
    // Built before any check, so the caller's buffer is emptied even on an early return.
    error_sink err(error_text);
    if (t == nullptr || c == nullptr)
        return TG_NET_INVALID_ARGUMENT;
    tg_mtproto_wipe(t, sizeof *t);
    tg_net_connection_init(c);
    g_proxy_failure[0] = '\0';
    if (host == nullptr || port == nullptr || host[0] == '\0' || port[0] == '\0')
        return TG_NET_INVALID_ARGUMENT;
    if (g_proxy.kind == TG_PROXY_MTPROXY)
        return open_mtproxy(t, c, dc, err.text);

    tg_net_status s = TG_NET_OK;
    if (g_proxy.kind == TG_PROXY_SOCKS5) {
        s = tg_net_connect_socks5(c, &g_proxy, host, port, g_proxy_failure,
                                  sizeof g_proxy_failure);
    } else {
        s = tg_net_connect(c, host, port, err.text, TG_MTPROTO_ERROR_TEXT_SIZE);
    }
    if (s != TG_NET_OK)
        return s;
    const uint8_t marker = TG_MTPROTO_ABRIDGED_MARKER;
    s = tg_mtproto_send_all(c, &marker, 1, err.text);
    if (s != TG_NET_OK)
        tg_net_close(c);
    return s;
}

tg_mtproto_tl_status tg_mtproto_link_frame(const tg_mtproto_transport *t,
                                           tg_mtproto_tl_writer *w, const void *payload,
                                           uint32_t length)
{
    // A null transport frames as abridged.
    if (t == nullptr || t->framing == TG_MTPROTO_FRAMING_ABRIDGED)
        return tg_mtproto_write_abridged_packet(w, payload, length);
    if (t->framing != TG_MTPROTO_FRAMING_PADDED)
        return tg_mtproto_write_intermediate_packet(w, payload, length);
    if ((payload == nullptr && length != 0) || length % 4 != 0)
        return TG_MTPROTO_TL_INVALID_ARGUMENT;
    uint8_t padding[TG_MTPROTO_TRANSPORT_PADDING_MAX + 1];
    fill_random(padding, sizeof padding);
    // An extra random byte picks the padding length in 0..TG_MTPROTO_TRANSPORT_PADDING_MAX; the
    // padding bytes are random too.
    const uint32_t pad = padding[TG_MTPROTO_TRANSPORT_PADDING_MAX] % (TG_MTPROTO_TRANSPORT_PADDING_MAX + 1);
    // The prefix holds length plus padding in 31 bits, since on receive the top bit is masked off.
    if (length > 0x7FFFFFFFu - pad)
        return TG_MTPROTO_TL_INVALID_DATA;
    tg_mtproto_tl_status s = tg_mtproto_tl_write_u32(w, length + pad);
    if (s == TG_MTPROTO_TL_OK)
        s = tg_mtproto_tl_write_raw(w, payload, length);
    if (s == TG_MTPROTO_TL_OK && pad > 0)
        s = tg_mtproto_tl_write_raw(w, padding, pad);
    return s;
}

// The payload already sits at buffer + TG_MTPROTO_LINK_HEAD. The prefix is written backwards into
// that head room, and padding goes after the payload. For abridged, 40 bytes (10 words) get the
// prefix 0A, giving *start = payload - 1 and 41 bytes. 1024 bytes (256 words) get 7F 00 01 00,
// giving 1028 bytes.
tg_mtproto_tl_status tg_mtproto_link_frame_in_place(const tg_mtproto_transport *t,
                                                    uint8_t *buffer, uint32_t capacity,
                                                    uint32_t length, uint8_t **start,
                                                    uint32_t *framed_length)
{
    if (buffer == nullptr || start == nullptr || framed_length == nullptr || length % 4 != 0)
        return TG_MTPROTO_TL_INVALID_ARGUMENT;
    if (capacity < TG_MTPROTO_LINK_HEAD || length > capacity - TG_MTPROTO_LINK_HEAD)
        return TG_MTPROTO_TL_BUFFER_TOO_SMALL;
    uint8_t *payload = buffer + TG_MTPROTO_LINK_HEAD;
    uint8_t *p = payload;
    uint32_t tail = 0;
    if (t == nullptr || t->framing == TG_MTPROTO_FRAMING_ABRIDGED) {
        // The length in words: one byte below 127 words, else 0x7f and three
        // little-endian bytes.
        const uint32_t words = length / 4;
        if (words > 0xFFFFFFu)
            return TG_MTPROTO_TL_INVALID_DATA;
        if (words < 127) {
            *--p = static_cast<uint8_t>(words);
        } else {
            p -= 4;
            p[0] = 0x7F;
            p[1] = static_cast<uint8_t>(words);
            p[2] = static_cast<uint8_t>(words >> 8);
            p[3] = static_cast<uint8_t>(words >> 16);
        }
    } else {
        if (t->framing == TG_MTPROTO_FRAMING_PADDED) {
            uint8_t padding[TG_MTPROTO_TRANSPORT_PADDING_MAX + 1];
            fill_random(padding, sizeof padding);
            tail = padding[TG_MTPROTO_TRANSPORT_PADDING_MAX] %
                   (TG_MTPROTO_TRANSPORT_PADDING_MAX + 1);
            // The padding must still fit between the end of the payload and capacity.
            if (tail > capacity - TG_MTPROTO_LINK_HEAD - length)
                return TG_MTPROTO_TL_BUFFER_TOO_SMALL;
            std::memcpy(payload + length, padding, tail);
        }
        if (length > 0x7FFFFFFFu - tail)
            return TG_MTPROTO_TL_INVALID_DATA;
        p -= 4;
        tg_store_le32(p, length + tail);
    }
    *start = p;
    *framed_length = static_cast<uint32_t>(payload - p) + length + tail;
    return TG_MTPROTO_TL_OK;
}

// Encrypts in place, so afterwards the buffer holds ciphertext and the send stream has moved by
// length bytes.
tg_net_status tg_mtproto_link_send(tg_mtproto_transport *t, tg_net_connection *c, uint8_t *data,
                                   uint32_t length, char *error_text)
{
    if (t != nullptr && t->obfuscated != 0 && data != nullptr)
        tg_aes256_ctr_apply(&t->send, data, length);
    return tg_mtproto_send_all(c, data, length, error_text);
}

tg_net_status tg_mtproto_link_recv_until(tg_mtproto_transport *t, tg_net_connection *c,
                                         void *buffer, uint32_t capacity, uint32_t *length_out,
                                         int64_t deadline_ms, char *error_text)
{
    if (length_out == nullptr || t == nullptr)
        return TG_NET_INVALID_ARGUMENT;
    *length_out = 0;
    if (t->obfuscated == 0 && t->framing == TG_MTPROTO_FRAMING_ABRIDGED)
        return tg_mtproto_recv_abridged_packet_until(c, buffer, capacity, length_out,
                                                     deadline_ms, error_text);
    error_sink err(error_text);
    uint8_t prefix[4];
    tg_net_status s = tg_mtproto_recv_exact_until(c, prefix, 1, deadline_ms, err.text);
    if (s == TG_NET_OK)
        s = tg_mtproto_recv_exact_until(c, prefix + 1, 3, deadline_ms, err.text);
    // An MTProxy that closes before any prefix has arrived is reported as a proxy failure with its
    // own text.
    if (s == TG_NET_CLOSED && t->mtproxy != 0 && t->answered == 0) {
        char address[TG_PROXY_HOST_SIZE + 16];
        proxy_address(address, sizeof address);
        std::snprintf(g_proxy_failure, sizeof g_proxy_failure,
                      "MTProxy %s closed the connection (most likely a wrong secret)", address);
        return TG_NET_PROXY_FAILED;
    }
    if (s != TG_NET_OK)
        return s;
    // Set once a full prefix has arrived, so later closes are reported as plain TG_NET_CLOSED.
    t->answered = 1;
    if (t->obfuscated != 0)
        tg_aes256_ctr_apply(&t->receive, prefix, 4);
    // The top bit marks a quick acknowledgement, which is never asked for.
    const uint32_t length = tg_load_le32(prefix) & 0x7FFFFFFFu;
    *length_out = length;
    // *length_out keeps the announced size even though the packet is refused.
    if (length > capacity || buffer == nullptr)
        return TG_NET_RECV_FAILED;
    if (length == 0)
        return TG_NET_OK;
    s = tg_mtproto_recv_exact_until(c, buffer, length, deadline_ms, err.text);
    // A timeout under a negative deadline is reported as TG_NET_RECV_FAILED, and any status other
    // than closed, timeout or interrupted is also folded into it.
    if (s == TG_NET_TIMEOUT && deadline_ms < 0)
        s = TG_NET_RECV_FAILED;
    if (s != TG_NET_OK)
        return s == TG_NET_CLOSED || s == TG_NET_TIMEOUT || s == TG_NET_INTERRUPTED
                   ? s
                   : TG_NET_RECV_FAILED;
    if (t->obfuscated != 0)
        tg_aes256_ctr_apply(&t->receive, static_cast<uint8_t *>(buffer), length);
    // Padded framing: the random tail is dropped, using tg_mtproto_padded_message_length.
    if (t->framing == TG_MTPROTO_FRAMING_PADDED)
        *length_out = tg_mtproto_padded_message_length(static_cast<uint8_t *>(buffer), length);
    return TG_NET_OK;
}
