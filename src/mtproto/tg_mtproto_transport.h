// Transport framing of MTProto packets over TCP: the abridged transport (the
// one in use), the intermediate transport (written only by the self-test) and
// the plain message used before an authorization key exists.
#pragma once

#include "tg_mtproto_tl.h"

#include <cstdint>

constexpr uint8_t TG_MTPROTO_ABRIDGED_MARKER = 0xEF;
constexpr uint32_t TG_MTPROTO_INTERMEDIATE_MARKER = 0xEEEEEEEEu;
constexpr uint32_t TG_MTPROTO_PLAIN_HEADER_SIZE = 20;

// The marker byte 0xEF.
[[nodiscard]] tg_mtproto_tl_status tg_mtproto_write_abridged_init(tg_mtproto_tl_writer *w);
// Length prefix in 4-byte words (1 byte below 127 words, else 0x7F and 3 bytes
// little-endian), then the payload. The length must be a multiple of 4.
[[nodiscard]] tg_mtproto_tl_status tg_mtproto_write_abridged_packet(tg_mtproto_tl_writer *w,
                                                                    const void *payload,
                                                                    uint32_t length);
// The marker EE EE EE EE.
[[nodiscard]] tg_mtproto_tl_status tg_mtproto_write_intermediate_init(tg_mtproto_tl_writer *w);
// The payload length as a 32-bit little-endian integer, then the payload.
[[nodiscard]] tg_mtproto_tl_status
tg_mtproto_write_intermediate_packet(tg_mtproto_tl_writer *w, const void *payload,
                                     uint32_t length);
// auth_key_id 0, the message id, the payload length and the payload.
[[nodiscard]] tg_mtproto_tl_status
tg_mtproto_write_plain_message(tg_mtproto_tl_writer *w, uint32_t msg_id_high,
                               uint32_t msg_id_low, const void *payload, uint32_t length);

// 0 when the framing layouts come out as expected, 2 otherwise.
int tg_mtproto_transport_self_test();
// The plain message layout; 0 or 2.
int tg_mtproto_envelope_self_test();
