// The SRP proof of a two-factor password (algorithm
// passwordKdfAlgoSHA256SHA256PBKDF2HMACSHA512iter100000SHA256ModPow): turns the
// server's account.password parameters, the password and a 256-byte secret
// into A and M1 of inputCheckPasswordSRP.
#pragma once

#include "tg_mtproto_tl.h"

#include <cstdint>

constexpr uint32_t TG_MTPROTO_SRP_ALGORITHM = 0x3a912d4au;
constexpr uint32_t TG_MTPROTO_SRP_ITERATIONS = 100000;
constexpr uint32_t TG_MTPROTO_SRP_MAX_PASSWORD = 256;

// account.password as its parser fills it (zeroed first).
struct tg_mtproto_password_params {
    uint32_t flags;
    uint32_t has_recovery;      // flags bit 0
    uint32_t has_secure_values; // flags bit 1
    uint32_t has_password;      // flags bit 2
    uint32_t algorithm_present;
    uint32_t algorithm; // constructor of current_algo
    uint8_t salt1[256];
    uint32_t salt1_length;
    uint8_t salt2[256];
    uint32_t salt2_length;
    uint32_t g;
    uint8_t p[256]; // big-endian
    uint32_t p_length;
    uint8_t srp_b[256]; // big-endian
    uint32_t srp_b_length;
    uint32_t srp_id_high;
    uint32_t srp_id_low;
};

struct tg_mtproto_srp_proof {
    uint8_t srp_a[256]; // A, big-endian
    uint32_t srp_a_length; // always 256
    uint8_t m1[32];
};

// The proof with 100000 PBKDF2 iterations. "invalid-argument" for a null
// parameters record, password, a or proof; "invalid-data" for parameters or a
// password the algorithm cannot take (see the .cpp for the checks and their
// order). Reports progress through tg_mtproto_progress_tick.
[[nodiscard]] tg_mtproto_tl_status
tg_mtproto_srp_make_proof(const tg_mtproto_password_params *parameters, const void *password,
                          uint32_t password_length, const uint8_t a[256],
                          tg_mtproto_srp_proof *proof);
// The same computation with an explicit iteration count (self-test, benchmark).
[[nodiscard]] tg_mtproto_tl_status
tg_mtproto_srp_make_proof_iterations(const tg_mtproto_password_params *parameters,
                                     const void *password, uint32_t password_length,
                                     const uint8_t a[256], uint32_t iterations,
                                     tg_mtproto_srp_proof *proof);

// 0 on success, 1 otherwise.
int tg_mtproto_srp_self_test();
