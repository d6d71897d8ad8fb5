// RSA public keys in PEM form ("RSA PUBLIC KEY" = PKCS#1 RSAPublicKey, or
// "PUBLIC KEY" = SubjectPublicKeyInfo with rsaEncryption), 2048-bit moduli only,
// and the MTProto fingerprint of such a key.
#pragma once

#include <cstddef>
#include <cstdint>

enum tg_mtproto_pem_status : unsigned {
    TG_PEM_OK = 0,
    TG_PEM_INVALID_ARGUMENT = 1,
    TG_PEM_NOT_PEM = 2,       // no PEM block of a public-key type
    TG_PEM_BAD_ENCODING = 3,  // base64 or DER structure broken
    TG_PEM_NOT_RSA = 4,       // a public key of another algorithm
    TG_PEM_WRONG_SIZE = 5,    // modulus not 2048 bits, or exponent not 1..4 bytes
};

// Reads the first public-key block of `text`. The modulus is written as 256
// big-endian bytes, the exponent as 4 big-endian bytes.
[[nodiscard]] tg_mtproto_pem_status tg_mtproto_pem_read_rsa_public_key(const char *text,
                                                                       size_t length,
                                                                       uint8_t modulus[256],
                                                                       uint8_t exponent[4]);

// The lower 64 bits of SHA-1 over the TL-serialized modulus and exponent
// (`bytes` each, leading zero bytes stripped), read little-endian.
void tg_mtproto_rsa_fingerprint(const uint8_t modulus[256], const uint8_t exponent[4],
                                uint32_t *high_out, uint32_t *low_out);

// "ok", "invalid-argument", "not a PEM public key", "bad encoding",
// "not an RSA key", "not a 2048-bit key"; "unknown" otherwise.
const char *tg_mtproto_pem_status_name(unsigned status);
