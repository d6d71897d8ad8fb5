// The link an MTProto connection talks over, chosen by the process-wide proxy
// setting: direct or through a SOCKS5 proxy, in the abridged transport; or
// through an MTProxy, in the obfuscated intermediate transport (padded
// intermediate for a "dd" secret). Every connection of the program opens,
// frames, sends and receives through these functions, so the proxy applies to
// all of them alike.
//
// Obfuscation: a 64-byte random header whose first word is none of the
// forbidden values carries the protocol tag at 56..60 and the data-centre id
// (signed little-endian 16 bits) at 60..62. Bytes 8..40 are the key and 40..56
// the IV of the sending AES-256-CTR stream; the same 48 bytes reversed give the
// receiving stream. With a secret each key becomes SHA256(key || secret). The
// header goes out with its bytes 56..64 replaced by their encryption under the
// sending stream, which then goes on over every later byte.
#pragma once

#include "tg_mtproto_crypto.h"
#include "tg_mtproto_tl.h"
#include "tg_net.h"
#include "tg_proxy.h"

#include <cstddef>
#include <cstdint>

enum tg_mtproto_framing : uint32_t {
    TG_MTPROTO_FRAMING_ABRIDGED = 0,
    TG_MTPROTO_FRAMING_INTERMEDIATE = 1,
    TG_MTPROTO_FRAMING_PADDED = 2, // padded intermediate: 0..15 random bytes after each payload
};

constexpr uint32_t TG_MTPROTO_TAG_ABRIDGED = 0xEFEFEFEFu;
constexpr uint32_t TG_MTPROTO_TAG_INTERMEDIATE = 0xEEEEEEEEu;
constexpr uint32_t TG_MTPROTO_TAG_PADDED = 0xDDDDDDDDu;
constexpr uint32_t TG_MTPROTO_OBFUSCATED_HEADER_SIZE = 64;
// The most padding the padded intermediate adds to a packet.
constexpr uint32_t TG_MTPROTO_TRANSPORT_PADDING_MAX = 15;

// The state of one connection's transport. All zero is the direct abridged
// transport, so a wiped context needs nothing more. Holds keys: wiped with
// the context.
struct tg_mtproto_transport {
    uint32_t framing;    // tg_mtproto_framing
    uint32_t obfuscated; // 1: every byte passes the two AES-256-CTR streams
    uint32_t mtproxy;    // 1: through an MTProxy
    uint32_t answered;   // 1 once a byte has come from the peer
    tg_aes256_ctr send;
    tg_aes256_ctr receive;
};

// ---- the process-wide proxy --------------------------------------------------
// Copies the proxy every later connection uses (null or kind none: direct).
void tg_mtproto_set_proxy(const tg_proxy *proxy);
// The proxy in use; never null (kind none when direct).
const tg_proxy *tg_mtproto_proxy();

// The reason to show for a failed network status: for "proxy-failed" the
// sentence of the last proxy failure (which proxy, and what went wrong), for
// every other status its name.
const char *tg_mtproto_net_reason(tg_net_status status);

// ---- obfuscation (pure) ------------------------------------------------------
// 1 when 64 random bytes may start an obfuscated connection: the first byte is
// not 0xEF, the first word none of "HEAD", "POST", "GET ", "OPTI", 0x02010316,
// 0xDDDDDDDD, 0xEEEEEEEE, and the second word not zero.
[[nodiscard]] int tg_mtproto_obfuscated_random_allowed(const uint8_t random[64]);
// Builds the header to send from `random` (already allowed), the protocol tag
// and the data-centre id, and sets up both streams of `t` (framing and flags
// untouched). `secret` is 16 bytes or null.
void tg_mtproto_obfuscated_start(const uint8_t random[64], uint32_t tag, int16_t dc,
                                 const uint8_t *secret, uint8_t header_out[64],
                                 tg_mtproto_transport *t);

// The MTProto message inside a packet of the padded intermediate transport:
// a plain message (auth_key_id 0) is its header's length plus 20, an encrypted
// one 24 bytes plus its whole 16-byte blocks; anything shorter than a header,
// or whose plain length does not fit, is taken whole.
[[nodiscard]] uint32_t tg_mtproto_padded_message_length(const uint8_t *packet, uint32_t length);

// ---- one connection ------------------------------------------------------------
// Connects for data centre `dc` (test data centres as 10000 + n) at host:port
// (an MTProxy routes by `dc` and ignores them) and sends the transport's
// opening: the abridged marker, or the obfuscated header. On failure the
// connection is closed; "proxy-failed" when the proxy was at fault, with the
// sentence for tg_mtproto_net_reason. `error_text` is null or
// TG_MTPROTO_ERROR_TEXT_SIZE bytes.
[[nodiscard]] tg_net_status tg_mtproto_link_open(tg_mtproto_transport *t, tg_net_connection *c,
                                                 const char *host, const char *port,
                                                 int32_t dc, char *error_text);

// Frames one payload (a multiple of 4 bytes) in the transport's framing. The
// padded framing adds up to TG_MTPROTO_TRANSPORT_PADDING_MAX random bytes.
[[nodiscard]] tg_mtproto_tl_status tg_mtproto_link_frame(const tg_mtproto_transport *t,
                                                         tg_mtproto_tl_writer *w,
                                                         const void *payload, uint32_t length);

// Room in front of a payload that is framed in place: the longest prefix.
constexpr uint32_t TG_MTPROTO_LINK_HEAD = 4;

// Frames in place a payload of `length` bytes (a multiple of 4) that lies at
// buffer + TG_MTPROTO_LINK_HEAD in a buffer of `capacity` bytes: the prefix
// goes just before it, the padded framing's random bytes just after it (the
// buffer needs TG_MTPROTO_TRANSPORT_PADDING_MAX bytes of room there). *start
// and *framed_length give the packet. On failure nothing is set.
[[nodiscard]] tg_mtproto_tl_status tg_mtproto_link_frame_in_place(const tg_mtproto_transport *t,
                                                                  uint8_t *buffer,
                                                                  uint32_t capacity,
                                                                  uint32_t length,
                                                                  uint8_t **start,
                                                                  uint32_t *framed_length);

// Sends framed bytes; an obfuscated transport encrypts them in place first.
[[nodiscard]] tg_net_status tg_mtproto_link_send(tg_mtproto_transport *t, tg_net_connection *c,
                                                 uint8_t *data, uint32_t length,
                                                 char *error_text);

// Receives one packet's payload (padding removed) before `deadline_ms` on the
// monotonic clock, with the statuses of tg_mtproto_recv_abridged_packet_until.
// An MTProxy that closes before its first byte gives "proxy-failed" (most
// likely a wrong secret).
[[nodiscard]] tg_net_status tg_mtproto_link_recv_until(tg_mtproto_transport *t,
                                                       tg_net_connection *c, void *buffer,
                                                       uint32_t capacity, uint32_t *length_out,
                                                       int64_t deadline_ms, char *error_text);
