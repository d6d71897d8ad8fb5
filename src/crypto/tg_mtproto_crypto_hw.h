// Internal: the processor-specific paths of the crypto module and the choice
// between them. Only the crypto module's own files include this.
#pragma once

#include <cstddef>
#include <cstdint>

// Features the processor offers (TG_MTPROTO_CRYPTO_HW_* mask); 0 where the
// build has no hardware path.
unsigned tg_crypto_hw_detect();

// Whole 64-byte blocks through the SHA extensions; callable only when the SHA
// feature is present.
void tg_crypto_hw_sha1_blocks(uint32_t h[5], const uint8_t *data, size_t blocks);
void tg_crypto_hw_sha256_blocks(uint32_t h[8], const uint8_t *data, size_t blocks);

// The 80 SHA-512 round constants, aligned for vector loads.
extern const uint64_t tg_crypto_sha512_k[80];

// Whole 128-byte SHA-512 blocks with an AVX2 message schedule (two blocks at a
// time) and BMI2 rotates; callable only when the AVX2 feature is present.
void tg_crypto_hw_sha512_blocks(uint64_t h[8], const uint8_t *data, size_t blocks);

// IGE over `blocks` whole blocks with AES instructions; callable only when the
// AES feature is present. round_keys as produced by tg_aes_key_expansion.
void tg_crypto_hw_ige_encrypt(uint8_t *buffer, size_t blocks, const uint32_t round_keys[60],
                              const uint8_t iv[32]);
void tg_crypto_hw_ige_decrypt(uint8_t *buffer, size_t blocks, const uint32_t round_keys[60],
                              const uint8_t iv[32]);

// Counter mode over `blocks` whole blocks: XORs the encryptions of the
// big-endian counter (advanced by one per block, in place) into `buffer`.
// Callable only when the AES feature is present.
void tg_crypto_hw_ctr_blocks(uint8_t *buffer, size_t blocks, const uint32_t round_keys[60],
                             uint8_t counter[16]);

// The mask in use, detected on first call.
unsigned tg_crypto_hw_mask();

// AES-128-IGE over the whole blocks of `buffer`, portable code only; it exists
// so the IGE chaining can be checked against the published AES-128 vectors.
void tg_crypto_aes128_ige_portable(uint8_t *buffer, size_t length, const uint8_t key[16],
                                   const uint8_t iv[32], bool encrypt);
