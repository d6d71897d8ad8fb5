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
// bytes) and `iv` (32 bytes) are never modified. The first half of `iv` is the
// initial previous-ciphertext block, the second half the initial
// previous-plaintext block. Trailing bytes after the last whole block are
// neither read nor written.
void tg_mtproto_aes256_ige_encrypt(uint8_t *buffer, size_t length, const uint8_t key[32],
                                   const uint8_t iv[32]);
void tg_mtproto_aes256_ige_decrypt(uint8_t *buffer, size_t length, const uint8_t key[32],
                                   const uint8_t iv[32]);

// AES-256 in counter mode (NIST SP 800-38A): the keystream is the encryption
// of a 128-bit big-endian counter that starts at `iv` and grows by one per
// block; any byte count may be processed per call and the stream goes on
// where the last call stopped. Encryption and decryption are the same
// operation. The state holds the key schedule: wipe it when done.
struct tg_aes256_ctr {
    uint32_t round_keys[60];
    uint8_t counter[16]; // the next block's counter
    uint8_t stream[16];  // keystream of the current block
    uint32_t used;       // bytes of `stream` already used (16: none left)
};
void tg_aes256_ctr_init(tg_aes256_ctr *ctr, const uint8_t key[32], const uint8_t iv[16]);
void tg_aes256_ctr_apply(tg_aes256_ctr *ctr, uint8_t *buffer, size_t length);

// ---- Streaming digests -------------------------------------------------------
// init, any number of updates (zero length allowed), final. final wipes the
// context. Contexts live on the caller's stack.
struct tg_mtproto_sha1_ctx {
    uint32_t h[5];
    uint64_t bytes;      // message length so far
    uint8_t block[64];
    uint32_t used;       // bytes waiting in block
};
struct tg_mtproto_sha256_ctx {
    uint32_t h[8];
    uint64_t bytes;
    uint8_t block[64];
    uint32_t used;
};
struct tg_mtproto_sha512_ctx {
    uint64_t h[8];
    uint64_t bytes_high; // 128-bit message length in bytes
    uint64_t bytes_low;
    uint8_t block[128];
    uint32_t used;
};

void tg_mtproto_sha1_init(tg_mtproto_sha1_ctx *ctx);
void tg_mtproto_sha1_update(tg_mtproto_sha1_ctx *ctx, const void *data, size_t length);
void tg_mtproto_sha1_final(tg_mtproto_sha1_ctx *ctx, uint8_t out[20]);
void tg_mtproto_sha256_init(tg_mtproto_sha256_ctx *ctx);
void tg_mtproto_sha256_update(tg_mtproto_sha256_ctx *ctx, const void *data, size_t length);
void tg_mtproto_sha256_final(tg_mtproto_sha256_ctx *ctx, uint8_t out[32]);
void tg_mtproto_sha512_init(tg_mtproto_sha512_ctx *ctx);
void tg_mtproto_sha512_update(tg_mtproto_sha512_ctx *ctx, const void *data, size_t length);
void tg_mtproto_sha512_final(tg_mtproto_sha512_ctx *ctx, uint8_t out[64]);

// ---- AES-256 block cipher ----------------------------------------------------
// FIPS 197 key expansion for a 256-bit key: 60 words, word i holding bytes
// 4i..4i+3 of the schedule as a big-endian value.
void tg_aes_key_expansion(const uint8_t key[32], uint32_t round_keys[60]);
void tg_aes256_encrypt_block(const uint32_t round_keys[60], const uint8_t in[16],
                             uint8_t out[16]);
// Inverse cipher under the same (encryption) round keys.
void tg_aes256_decrypt_block(const uint32_t round_keys[60], const uint8_t in[16],
                             uint8_t out[16]);

// ---- Implementation paths ----------------------------------------------------
// The portable code is the reference. Where the processor has AES or SHA
// instructions, a hardware path with identical results is used by default.
enum tg_mtproto_crypto_feature : unsigned {
    TG_MTPROTO_CRYPTO_HW_AES = 1u,    // AES-256 block cipher (IGE)
    TG_MTPROTO_CRYPTO_HW_SHA = 2u,    // SHA-1 and SHA-256 compression
    TG_MTPROTO_CRYPTO_HW_AVX2 = 4u,   // SHA-512 compression (AVX2 and BMI2)
    TG_MTPROTO_CRYPTO_HW_MULX = 16u,  // big-number products (BMI2 and ADX, 64-bit x86)
};
// The hardware features this processor offers (a mask of the values above).
unsigned tg_mtproto_crypto_hw_available();
// Restricts the hardware paths to `mask` (intersected with what is available);
// 0 forces the portable code everywhere. Returns the mask now in use.
unsigned tg_mtproto_crypto_hw_select(unsigned mask);
// The mask in use.
unsigned tg_mtproto_crypto_hw_active();
// "portable" for 0, otherwise the features of a mask joined by '+' in the
// order "aes", "sha", "avx2", "mulx" (for example "aes+sha+avx2").
const char *tg_mtproto_crypto_hw_name(unsigned mask);
