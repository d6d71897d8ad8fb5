// The server's RSA public keys, key selection by fingerprint, the RSA_PAD
// scheme of req_DH_params and the raw RSA public operation.
#pragma once

#include "tg_mtproto_tl.h"

#include <cstdint>

// A 64-bit fingerprint as the TL reader yields it: high and low halves.
struct tg_mtproto_fingerprint {
    uint32_t high;
    uint32_t low;
};

// One built-in server key: fingerprint, 256-byte big-endian modulus, 4-byte
// big-endian public exponent.
struct tg_mtproto_rsa_key {
    tg_mtproto_fingerprint fingerprint;
    uint8_t modulus[256];
    uint8_t exponent[4];
};
static_assert(sizeof(tg_mtproto_rsa_key) == 268, "key record is 268 bytes");

// The resPQ answer of the key exchange, as its parser fills it.
constexpr uint32_t TG_MTPROTO_RES_PQ_MAX_FINGERPRINTS = 8;
struct tg_mtproto_res_pq {
    uint8_t nonce[16];
    uint8_t server_nonce[16];
    uint8_t pq[16];
    uint32_t pq_length; // 1..16
    tg_mtproto_fingerprint fingerprints[TG_MTPROTO_RES_PQ_MAX_FINGERPRINTS];
    uint32_t fingerprint_count; // 0..8
};

constexpr uint32_t TG_BUILTIN_KEY_COUNT = 3;
// Production, test-server and simple-config keys, in the order they are tried.
extern const tg_mtproto_rsa_key tg_builtin_keys[TG_BUILTIN_KEY_COUNT];

// The key table; *count_out (optional) receives 3.
const tg_mtproto_rsa_key *tg_mtproto_builtin_public_keys(uint32_t *count_out);
// The built-in key of the first fingerprint in the server's list that matches
// one, or null.
const tg_mtproto_rsa_key *tg_mtproto_select_public_key(const tg_mtproto_res_pq *res_pq);
// The first fingerprint of the server's list that also appears in the caller's
// list, as an address inside the record; null when none does.
const tg_mtproto_fingerprint *tg_mtproto_select_fingerprint(const tg_mtproto_res_pq *res_pq,
                                                            const tg_mtproto_fingerprint *list,
                                                            uint32_t count);

constexpr uint32_t TG_MTPROTO_RSA_PAD_MAX_DATA = 144;
// RSA_PAD: data (at most 144 bytes) padded with the first 192 - data_length
// bytes of random_fill, reversed, hashed and AES-IGE encrypted under temp_key,
// the key masked, then raised to the key's exponent. "invalid-argument" for a
// null pointer or data above 144 bytes; "invalid-data" when the padded value is
// not below the modulus (retry with a new temp_key). out is 256 bytes.
[[nodiscard]] tg_mtproto_tl_status tg_mtproto_rsa_pad(const uint8_t *data, uint32_t data_length,
                                                      const uint8_t *random_fill,
                                                      const uint8_t temp_key[32],
                                                      const tg_mtproto_rsa_key *key,
                                                      uint8_t out[256]);

// output = input^e mod n for a 256-byte input below the modulus.
void tg_rsa_public_encrypt_raw(const uint8_t input[256], const tg_mtproto_rsa_key *key,
                               uint8_t output[256]);
