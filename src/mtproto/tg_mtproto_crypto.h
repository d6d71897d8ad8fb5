// Message digests (SHA-1, SHA-256, SHA-512), HMAC-SHA-512, PBKDF2-HMAC-SHA-512
// and AES-256 in IGE mode. No allocation; outputs are caller-owned and must not
// overlap the inputs.
#pragma once

#include <cstddef>
#include <cstdint>

enum : size_t {
    TG_SHA1_SIZE = 20,
    TG_SHA256_SIZE = 32,
    TG_SHA512_SIZE = 64,
};

void tg_mtproto_sha1(const void *data, size_t length, uint8_t out[20]);
void tg_mtproto_sha256(const void *data, size_t length, uint8_t out[32]);
void tg_mtproto_sha512(const void *data, size_t length, uint8_t out[64]);

void tg_mtproto_hmac_sha512(const void *key, size_t key_length, const void *message,
                            size_t message_length, uint8_t out[64]);

// TL status values: 0 ok, 1 invalid-argument.
[[nodiscard]] unsigned tg_mtproto_pbkdf2_hmac_sha512(const void *password,
                                                     size_t password_length,
                                                     const void *salt, size_t salt_length,
                                                     uint32_t iterations, uint8_t *out,
                                                     size_t out_length);

using tg_mtproto_progress_hook = void (*)();
void tg_mtproto_set_progress_hook(tg_mtproto_progress_hook hook);
void tg_mtproto_progress_tick();

// 0 when every built-in vector matches, 2 at the first mismatch.
int tg_mtproto_crypto_self_test();

// AES-256-IGE in place over the whole 16-byte blocks of `buffer`; `key` (32
// bytes) and `iv` (32 bytes) are never modified.
void tg_mtproto_aes256_ige_encrypt(uint8_t *buffer, size_t length, const uint8_t key[32],
                                   const uint8_t iv[32]);
void tg_mtproto_aes256_ige_decrypt(uint8_t *buffer, size_t length, const uint8_t key[32],
                                   const uint8_t iv[32]);
