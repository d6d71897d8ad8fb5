// The MTProto 2.0 encrypted envelope: auth_key_id, msg_key and the AES-256-IGE
// ciphertext of salt, session id, message id, seq_no, body and padding.
#pragma once

#include "tg_mtproto_tl.h"

#include <cstddef>
#include <cstdint>

// The largest plaintext (32-byte header, body, padding) of one message either
// way: a 1 MiB upload.file part inside rpc_result, a container header and the
// longest padding, with room to spare (1 MiB + 16 KiB). A record of this size
// is never a stack local: the engine keeps it in its caller-owned work area.
constexpr uint32_t TG_MTPROTO_PLAINTEXT_MAX = 1048576 + 16384;
constexpr uint32_t TG_MTPROTO_PADDING_MIN = 12;
constexpr uint32_t TG_MTPROTO_PADDING_MAX = 1024;

// Direction of a message in the key derivation.
enum : uint32_t {
    TG_MTPROTO_FROM_CLIENT = 0,
    TG_MTPROTO_FROM_SERVER = 8,
};

struct tg_mtproto_decrypted_message {
    uint32_t salt_hi, salt_lo;
    uint8_t session_id[8];
    uint32_t message_id_hi, message_id_lo;
    uint32_t seq_no;
    uint8_t data[TG_MTPROTO_PLAINTEXT_MAX];
    uint32_t data_length;
};

// The fields of an opened message without its body.
struct tg_mtproto_message_head {
    uint32_t salt_hi, salt_lo;
    uint8_t session_id[8];
    uint32_t message_id_hi, message_id_lo;
    uint32_t seq_no;
    uint32_t data_length;
};

// MTProto 2.0 key and IV for a msg_key; x is 0 (client to server) or 8.
void tg_mtproto_aes_key_iv(const uint8_t auth_key[256], const uint8_t msg_key[16], uint32_t x,
                           uint8_t key_out[32], uint8_t iv_out[32]);

// The last 8 bytes of SHA-1(auth_key) as a little-endian 64-bit value. The
// outputs are zeroed first; a null key leaves them 0.
void tg_mtproto_auth_key_id(const uint8_t *auth_key, uint32_t *upper_out, uint32_t *lower_out);

// new_nonce[0..8) XOR server_nonce[0..8) as a little-endian 64-bit value.
void tg_mtproto_initial_server_salt(const uint8_t *new_nonce, const uint8_t *server_nonce,
                                    uint32_t *upper_out, uint32_t *lower_out);

// Padding for a body of `body_length` bytes: the least length from 12 up that
// makes body + padding a multiple of 16 (12..27).
constexpr uint32_t tg_mtproto_padding_length(uint32_t body_length)
{
    return 12 + (16 - (body_length + 12) % 16) % 16;
}

// Appends the whole envelope of a client message to `writer`. The padding
// (12..1024 bytes, chosen by the caller) must make 32 + body + padding a
// multiple of 16 and at most TG_MTPROTO_PLAINTEXT_MAX (invalid-data
// otherwise). The plaintext is built and encrypted in place in the writer's
// buffer, so `body` must not lie in the part of it being written. Nothing is
// written when a check fails.
[[nodiscard]] tg_mtproto_tl_status tg_mtproto_write_encrypted_message(
    tg_mtproto_tl_writer *writer, const uint8_t *auth_key, uint32_t salt_hi, uint32_t salt_lo,
    const uint8_t session_id[8], uint32_t message_id_hi, uint32_t message_id_lo,
    uint32_t seq_no, const void *body, uint32_t body_length, const uint8_t *padding,
    uint32_t padding_length);

// As above for either direction; the server side of the test tools uses x = 8.
[[nodiscard]] tg_mtproto_tl_status tg_mtproto_write_encrypted_message_dir(
    tg_mtproto_tl_writer *writer, uint32_t x, const uint8_t *auth_key, uint32_t salt_hi,
    uint32_t salt_lo, const uint8_t session_id[8], uint32_t message_id_hi,
    uint32_t message_id_lo, uint32_t seq_no, const void *body, uint32_t body_length,
    const uint8_t *padding, uint32_t padding_length);

// Opens a server message (x = 8), decrypting straight into the record (no
// other copy of the plaintext is made). Every rejection (size, auth_key_id,
// msg_key, length field, padding outside 12..1024) leaves the record zeroed
// but for its data area, which is wiped as far as it was written.
[[nodiscard]] tg_mtproto_tl_status
tg_mtproto_decrypt_encrypted_message(const uint8_t *packet, uint32_t length,
                                     const uint8_t *auth_key,
                                     tg_mtproto_decrypted_message *record);
// The same into the caller's head record and data area of `capacity` bytes,
// which must hold the body with its padding (length - 56 bytes; a longer
// message is invalid-argument).
[[nodiscard]] tg_mtproto_tl_status
tg_mtproto_decrypt_encrypted_message_into(const uint8_t *packet, uint32_t length,
                                          const uint8_t *auth_key, tg_mtproto_message_head *head,
                                          uint8_t *data, uint32_t capacity);

// 0 pass, 2 fail.
int tg_mtproto_encrypted_self_test();
