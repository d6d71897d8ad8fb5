// Fixed-width 2048-bit arithmetic on 256-byte big-endian unsigned numbers:
// comparison, modular addition and subtraction, modular multiplication and
// exponentiation (Montgomery for odd moduli, bit-serial for even ones), and the
// byte-string helpers the key exchange and the two-factor proof need. No
// allocation; every output may be the same buffer as an input.
#pragma once

#include <cstdint>

constexpr uint32_t TG_MTPROTO_BIGINT_SIZE = 256;
// Longest exponent taken by tg_mtproto_bigint_mod_exp, in bytes.
constexpr uint32_t TG_MTPROTO_BIGINT_MAX_EXPONENT = 512;

// -1, 0 or +1 by unsigned comparison.
int tg_mtproto_bigint_cmp(const uint8_t a[256], const uint8_t b[256]);
// a = a - b modulo 2^2048.
void tg_mtproto_bigint_sub(uint8_t a[256], const uint8_t b[256]);
// r = (r + a) mod m for r, a below m (m subtracted at most once).
void tg_mtproto_bigint_add_mod(uint8_t r[256], const uint8_t a[256], const uint8_t m[256]);
// r = (a - b) mod m for a, b below m.
void tg_mtproto_bigint_sub_mod(uint8_t r[256], const uint8_t a[256], const uint8_t b[256],
                               const uint8_t m[256]);
// r = a * b mod m for any a and b. A zero modulus gives zero.
void tg_mtproto_bigint_mod_mul(const uint8_t a[256], const uint8_t b[256],
                               const uint8_t m[256], uint8_t r[256]);
// r = base^exponent mod m; the exponent is a big-endian byte string of
// exponent_length bytes (clamped to 512; a null exponent counts as zero). Any
// base is reduced first. A zero modulus gives zero. For odd moduli the sequence
// of operations and memory accesses depends only on the exponent's bit length,
// not on its bits.
void tg_mtproto_bigint_mod_exp(const uint8_t base[256], const uint8_t *exponent,
                               uint32_t exponent_length, const uint8_t m[256], uint8_t r[256]);
// r = value.
void tg_mtproto_bigint_from_u32(uint32_t value, uint8_t r[256]);
// Schoolbook product of two big-endian byte strings; the low r_length bytes of
// the product are kept. Nothing happens without r or with r_length 0; r stays
// zero when a or b is null or empty.
void tg_mtproto_bigint_mul_bytes(const uint8_t *a, uint32_t a_length, const uint8_t *b,
                                 uint32_t b_length, uint8_t *r, uint32_t r_length);
// a = a + b on big-endian strings of their own lengths; the carry out of a's
// top byte is dropped (as is any part of b longer than a).
void tg_mtproto_bigint_add_bytes(uint8_t *a, uint32_t a_length, uint32_t b_length,
                                 const uint8_t *b);
// Number of leading zero bytes, at most length - 1 (0 for a null or empty string).
uint32_t tg_mtproto_bigint_trim(const uint8_t *a, uint32_t length);

// 0 when the built-in checks pass, 1 at the first mismatch.
int tg_mtproto_bigint_self_test();

// ---- 64-bit factorisation of the key exchange's pq -------------------------

// Brent's variant of Pollard's rho on n with f(x) = x^2 + c: a divisor
// candidate (1 or n when the attempt failed).
uint64_t tg_mtproto_pollard_rho(uint64_t n, uint64_t c);
// pq as 1 to 8 big-endian bytes; 0 with p <= q and p * q = pq, both fitting 32
// bits, or 1 on failure (null arguments, bad length, pq below 4, no split).
[[nodiscard]] int tg_mtproto_pq_factor(const uint8_t *pq, uint32_t pq_length, uint32_t *p_out,
                                       uint32_t *q_out);
