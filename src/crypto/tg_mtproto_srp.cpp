/*
 * Computes the client side of the SRP password check: from the server's parameters, the password
 * and a caller-chosen 256-byte secret a, it produces A = g^a mod p and the 32-byte M1. acceptable
 * runs the parameter checks first and leaves p, g and B as 256-byte big-endian numbers, so every
 * later bigint call works at one width. The password is then stretched into x, and k, A, u, the
 * shared value and its hash K follow in that order, each step reading earlier results. Secret
 * intermediates sit in one srp_secrets record, wiped on both exits that follow the checks.
 */
#include "tg_mtproto_srp.h"

#include "tg_mtproto_bigint.h"
#include "tg_mtproto_crypto.h"
#include "tg_mtproto_wipe.h"

#include <cstring>

namespace {

// Returns true for n == 0; every byte is visited, since the OR never exits early.
bool all_zero(const uint8_t *p, uint32_t n)
{
    uint8_t acc = 0;
    for (uint32_t i = 0; i < n; ++i)
        acc |= p[i];
    return acc == 0;
}

// Right-aligns a big-endian string of 1..256 bytes into 256 bytes.
void widen(const uint8_t *src, uint32_t length, uint8_t out[256])
{
    // Leading zeros fill the gap: a p_length of 1 holding 17 becomes 255 zero bytes then 0x11.
    // Callers keep length within 1..256, so 256 - length never wraps.
    std::memset(out, 0, 256 - length);
    std::memcpy(out + 256 - length, src, length);
}

// H(salt || data || salt); data and salt at most 256 bytes each.
void salted_hash(const uint8_t *data, uint32_t data_length, const uint8_t *salt,
                 uint32_t salt_length, uint8_t out[32])
{
    // 768 bytes covers the largest case, a 256-byte salt on both sides of 256 bytes of data; the
    // callers pass a password of at most 256 bytes, a 32-byte hash or the 64-byte PBKDF2 output.
    uint8_t buffer[256 * 3];
    std::memcpy(buffer, salt, salt_length);
    std::memcpy(buffer + salt_length, data, data_length);
    std::memcpy(buffer + salt_length + data_length, salt, salt_length);
    tg_mtproto_sha256(buffer, salt_length + data_length + salt_length, out);
    tg_mtproto_wipe(buffer, sizeof buffer);
}

// Every check of the parameters, in order; false means invalid-data.
bool acceptable(const tg_mtproto_password_params &prm, uint32_t password_length,
                const uint8_t a[256], uint8_t p[256], uint8_t g[256], uint8_t b[256])
{
    // Every length limit is checked before widen or salted_hash runs, so neither writes past its
    // 256-byte or 768-byte buffer.
    if (password_length > TG_MTPROTO_SRP_MAX_PASSWORD)
        return false;
    if (prm.algorithm_present == 0 || prm.algorithm != TG_MTPROTO_SRP_ALGORITHM)
        return false;
    if (prm.g == 0)
        return false;
    if (prm.salt1_length > 256 || prm.salt2_length > 256)
        return false;
    if (prm.p_length < 1 || prm.p_length > 256 || prm.srp_b_length < 1 ||
        prm.srp_b_length > 256)
        return false;
    // A zero secret a is refused too, since g^0 would make A equal to 1.
    if (all_zero(prm.p, prm.p_length) || all_zero(prm.srp_b, prm.srp_b_length) ||
        all_zero(a, 256))
        return false;
    widen(prm.p, prm.p_length, p);
    widen(prm.srp_b, prm.srp_b_length, b);
    tg_mtproto_bigint_from_u32(prm.g, g);
    uint8_t one[256];
    tg_mtproto_bigint_from_u32(1, one);
    // p must exceed 1, and g and B must both lie below p.
    return tg_mtproto_bigint_cmp(p, one) > 0 && tg_mtproto_bigint_cmp(g, p) < 0 &&
           tg_mtproto_bigint_cmp(b, p) < 0;
}

// The secret intermediate values of one proof, wiped together at the end.
struct srp_secrets {
    uint8_t ph1[32];
    uint8_t hash[32];
    uint8_t stretched[64];
    uint8_t x[32];
    uint8_t v[256];
    uint8_t kv[256];
    uint8_t t[256];
    // 512 bytes because a (256 bytes) plus u times x (two 32-byte values, at most 64 bytes) can
    // carry past 256 bytes.
    uint8_t e[512];
    uint8_t s[256];
    uint8_t k_session[32];
};

} // namespace

tg_mtproto_tl_status tg_mtproto_srp_make_proof_iterations(
    const tg_mtproto_password_params *parameters, const void *password,
    uint32_t password_length, const uint8_t a[256], uint32_t iterations,
    tg_mtproto_srp_proof *proof)
{
    if (parameters == nullptr || password == nullptr || a == nullptr || proof == nullptr)
        return TG_MTPROTO_TL_INVALID_ARGUMENT;
    const tg_mtproto_password_params &prm = *parameters;
    uint8_t p[256], g[256], b[256];
    if (!acceptable(prm, password_length, a, p, g, b))
        return TG_MTPROTO_TL_INVALID_DATA;

    srp_secrets sec;
    const uint8_t *pw = static_cast<const uint8_t *>(password);

    // x = SH(PBKDF2(SH(SH(password, salt1), salt2), salt1), salt2).
    salted_hash(pw, password_length, prm.salt1, prm.salt1_length, sec.hash);
    salted_hash(sec.hash, 32, prm.salt2, prm.salt2_length, sec.ph1);
    // A failing PBKDF2 call still wipes the hashes already derived before reporting invalid-data.
    if (tg_mtproto_pbkdf2_hmac_sha512(sec.ph1, 32, prm.salt1, prm.salt1_length, iterations,
                                      sec.stretched, sizeof sec.stretched) != 0) {
        tg_mtproto_wipe(&sec, sizeof sec);
        return TG_MTPROTO_TL_INVALID_DATA;
    }
    salted_hash(sec.stretched, 64, prm.salt2, prm.salt2_length, sec.x);

    // k = H(p || g).
    uint8_t pair[512];
    // The 32-byte hash goes into the last bytes of a zeroed 256-byte buffer, so k reads as a
    // big-endian number of the bigint width.
    uint8_t k[256] = {};
    std::memcpy(pair, p, 256);
    std::memcpy(pair + 256, g, 256);
    tg_mtproto_sha256(pair, 512, k + 224);
    tg_mtproto_progress_tick();

    // A = g^a mod p.
    uint8_t big_a[256];
    tg_mtproto_bigint_mod_exp(g, a, 256, p, big_a);

    // u = H(A || B).
    uint8_t u[32];
    std::memcpy(pair, big_a, 256);
    std::memcpy(pair + 256, b, 256);
    tg_mtproto_sha256(pair, 512, u);
    tg_mtproto_progress_tick();

    // t = (B - k g^x) mod p.
    tg_mtproto_bigint_mod_exp(g, sec.x, 32, p, sec.v);
    // Multiplies k by v mod p into kv; sub_mod on the next line takes its destination first.
    tg_mtproto_bigint_mod_mul(k, sec.v, p, sec.kv);
    tg_mtproto_bigint_sub_mod(sec.t, b, sec.kv, p);

    // e = a + u x, exactly, in 512 bytes.
    tg_mtproto_bigint_mul_bytes(u, 32, sec.x, 32, sec.e, sizeof sec.e);
    // Adds the 256-byte a into the low end of the 512-byte product, giving the exact sum.
    tg_mtproto_bigint_add_bytes(sec.e, sizeof sec.e, 256, a);
    tg_mtproto_progress_tick();

    // K = H(t^e mod p).
    tg_mtproto_bigint_mod_exp(sec.t, sec.e, sizeof sec.e, p, sec.s);
    tg_mtproto_sha256(sec.s, 256, sec.k_session);

    // M1 = H(H(p) ^ H(g) || H(salt1) || H(salt2) || A || B || K).
    uint8_t m1_input[32 * 3 + 256 + 256 + 32];
    uint8_t hg[32];
    // H(p) is written straight into the first 32 bytes and then XORed in place with H(g).
    tg_mtproto_sha256(p, 256, m1_input);
    tg_mtproto_sha256(g, 256, hg);
    for (int i = 0; i < 32; ++i)
        m1_input[i] ^= hg[i];
    tg_mtproto_sha256(prm.salt1, prm.salt1_length, m1_input + 32);
    tg_mtproto_sha256(prm.salt2, prm.salt2_length, m1_input + 64);
    std::memcpy(m1_input + 96, big_a, 256);
    std::memcpy(m1_input + 352, b, 256);
    std::memcpy(m1_input + 608, sec.k_session, 32);
    static_assert(sizeof m1_input == 640);
    tg_mtproto_sha256(m1_input, sizeof m1_input, proof->m1);
    std::memcpy(proof->srp_a, big_a, 256);
    // A is copied at its widened width with leading zeros kept, so the length is always 256.
    proof->srp_a_length = 256;

    tg_mtproto_wipe(&sec, sizeof sec);
    tg_mtproto_wipe(m1_input, sizeof m1_input);
    return TG_MTPROTO_TL_OK;
}

tg_mtproto_tl_status tg_mtproto_srp_make_proof(const tg_mtproto_password_params *parameters,
                                               const void *password, uint32_t password_length,
                                               const uint8_t a[256], tg_mtproto_srp_proof *proof)
{
    return tg_mtproto_srp_make_proof_iterations(parameters, password, password_length, a,
                                                TG_MTPROTO_SRP_ITERATIONS, proof);
}

// Runs one proof with tiny numbers and a single PBKDF2 iteration: p = 17, g = 3, B = 15 and a = 5
// pass every check, and A works out to 3^5 mod 17 = 243 - 238 = 5. Only the status and nonzero A
// and M1 are tested.
int tg_mtproto_srp_self_test()
{
    tg_mtproto_password_params prm;
    std::memset(&prm, 0, sizeof prm);
    prm.algorithm_present = 1;
    prm.algorithm = TG_MTPROTO_SRP_ALGORITHM;
    prm.g = 3;
    prm.p[0] = 17;
    prm.p_length = 1;
    prm.srp_b[0] = 15;
    prm.srp_b_length = 1;
    static constexpr uint8_t salt1[2] = {0x01, 0x02};
    static constexpr uint8_t salt2[3] = {0x03, 0x04, 0x05};
    std::memcpy(prm.salt1, salt1, sizeof salt1);
    prm.salt1_length = sizeof salt1;
    std::memcpy(prm.salt2, salt2, sizeof salt2);
    prm.salt2_length = sizeof salt2;
    uint8_t a[256] = {};
    a[255] = 5;
    tg_mtproto_srp_proof proof;
    std::memset(&proof, 0, sizeof proof);
    if (tg_mtproto_srp_make_proof_iterations(&prm, "pass", 4, a, 1, &proof) != TG_MTPROTO_TL_OK)
        return 1;
    if (proof.srp_a_length != 256 || all_zero(proof.srp_a, 256) || all_zero(proof.m1, 32))
        return 1;
    return 0;
}
