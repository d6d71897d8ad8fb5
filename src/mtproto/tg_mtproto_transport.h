// Transport framing of MTProto packets over TCP: the abridged transport (the
// one in use), the intermediate transport (written only by the self-test) and
// the plain message used before an authorization key exists.
#pragma once

#include "tg_mtproto_tl.h"
#include "tg_net.h"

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

// ---- connection I/O --------------------------------------------------------
// Each takes a caller's error-text buffer of TG_MTPROTO_ERROR_TEXT_SIZE bytes
// (null allowed) that receives the platform's text of a failure.
constexpr size_t TG_MTPROTO_ERROR_TEXT_SIZE = 160;

// Sends until every byte is gone; a send that moves nothing is "send-failed".
// Length 0 is "ok" without sending.
[[nodiscard]] tg_net_status tg_mtproto_send_all(tg_net_connection *c, const void *data,
                                                uint32_t length, char *error_text);
// Receives exactly `length` bytes. The peer closing is "closed"; a time-out is
// "timeout" only while nothing has arrived, "recv-failed" once part has.
[[nodiscard]] tg_net_status tg_mtproto_recv_exact(tg_net_connection *c, void *buffer,
                                                  uint32_t length, char *error_text);
// The same before a deadline on the monotonic clock (negative: per receive
// only); a time-out once the deadline has passed is "timeout" even mid-way.
[[nodiscard]] tg_net_status tg_mtproto_recv_exact_until(tg_net_connection *c, void *buffer,
                                                        uint32_t length, int64_t deadline_ms,
                                                        char *error_text);
// Receives one abridged packet's payload; *length_out gets the announced
// length. The whole packet must arrive within one receive time-out of the
// network layer (so a peer sending a byte now and then cannot hold it): a
// time-out before the first byte is "timeout" (poll again), after it
// "recv-failed"; a payload longer than `capacity` is "recv-failed" and is not
// read (the connection is then out of step and should be closed).
[[nodiscard]] tg_net_status tg_mtproto_recv_abridged_packet(tg_net_connection *c, void *buffer,
                                                            uint32_t capacity,
                                                            uint32_t *length_out,
                                                            char *error_text);
// The same against a caller's deadline on the monotonic clock
// (tg_platform_monotonic_ms), which also bounds the packet as a whole:
// "timeout" when nothing arrived before the per-receive time-out, or when the
// deadline passed (also mid-packet; the connection is then out of step);
// "recv-failed" when a started packet stalls for a receive time-out;
// "interrupted" at Ctrl-C.
[[nodiscard]] tg_net_status tg_mtproto_recv_abridged_packet_until(tg_net_connection *c,
                                                                  void *buffer,
                                                                  uint32_t capacity,
                                                                  uint32_t *length_out,
                                                                  int64_t deadline_ms,
                                                                  char *error_text);
// The rest of a packet whose first byte has been read.
[[nodiscard]] tg_net_status tg_mtproto_recv_abridged_packet_rest(tg_net_connection *c,
                                                                 uint8_t first, void *buffer,
                                                                 uint32_t capacity,
                                                                 uint32_t *length_out,
                                                                 int64_t deadline_ms,
                                                                 char *error_text);

// 0 when the framing layouts come out as expected, 2 otherwise.
int tg_mtproto_transport_self_test();
// The plain message layout; 0 or 2.
int tg_mtproto_envelope_self_test();
