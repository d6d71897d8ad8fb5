// Authorization key exchange: req_pq_multi, req_DH_params with an RSA_PAD
// encrypted p_q_inner_data_dc, set_client_DH_params and the dh_gen_ok check,
// over a fresh connection of the link (tg_mtproto_link: direct or proxied). Also the connection
// context that every later encrypted query runs on.
#pragma once

#include "tg_mtproto_link.h"
#include "tg_mtproto_rsa.h"
#include "tg_mtproto_session.h"
#include "tg_mtproto_tl.h"
#include "tg_net.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

// A live connection with the session and key it talks under.
struct tg_mtproto_engine_work;

// The update hook of one connection: every decrypted message body the engine
// accepts on it, with the pointer given beside it.
using tg_mtproto_connection_collector = void (*)(void *user, const uint8_t *message,
                                                 uint32_t length);

// One connection: its socket and transport, the session and key, and the
// engine's work area it runs in. Several may live at once, each with a work
// area of its own (a file transfer beside the chat, a second data centre).
// `work` null runs in the process-wide work area; `collector` null hands
// accepted messages to the process-wide collector. Loading a saved
// authorization into the record keeps these three fields.
struct tg_mtproto_auth_context {
    tg_net_connection connection;
    tg_mtproto_session session;
    uint32_t last_msg_id_hi; // working copy of the session's last message id
    uint32_t last_msg_id_lo;
    uint8_t auth_key[256];
    int32_t server_time_offset; // seconds added to the local clock
    int32_t connected;
    tg_mtproto_transport transport; // framing and obfuscation of the connection
    tg_mtproto_engine_work *work;   // caller-owned, outlives the record; null: the shared one
    tg_mtproto_connection_collector collector;
    void *collector_user;
};

// Wipes the record (key, session, transport) and readies its connection
// field, keeping the owner's work area and update hook.
void tg_mtproto_auth_context_reset(tg_mtproto_auth_context *ctx);

enum : uint32_t {
    TG_MTPROTO_REQ_PQ_MULTI = 0xbe7e8ef1,
    TG_MTPROTO_RES_PQ = 0x05162463,
    TG_MTPROTO_P_Q_INNER_DATA_DC = 0xa9f55f95,
    TG_MTPROTO_REQ_DH_PARAMS = 0xd712e4be,
    TG_MTPROTO_SERVER_DH_PARAMS_OK = 0xd0e8075c,
    TG_MTPROTO_SERVER_DH_INNER_DATA = 0xb5890dba,
    TG_MTPROTO_CLIENT_DH_INNER_DATA = 0x6643b654,
    TG_MTPROTO_SET_CLIENT_DH_PARAMS = 0xf5045f1f,
    TG_MTPROTO_DH_GEN_OK = 0x3bcbf734,
    TG_MTPROTO_DH_GEN_RETRY = 0x46dc1fb9,
    TG_MTPROTO_DH_GEN_FAIL = 0xa69dae02,
    TG_MTPROTO_VECTOR = 0x1cb5c415,
};

struct tg_mtproto_server_dh_params_ok {
    uint8_t nonce[16];
    uint8_t server_nonce[16];
    uint8_t encrypted_answer[1024];
    uint32_t encrypted_answer_length;
};

struct tg_mtproto_server_dh_inner_data {
    uint8_t nonce[16];
    uint8_t server_nonce[16];
    uint32_t g;
    uint8_t dh_prime[256];
    uint32_t dh_prime_length;
    uint8_t g_a[256];
    uint32_t g_a_length;
    uint32_t server_time;
};

struct tg_mtproto_dh_gen_answer {
    uint32_t constructor;
    uint8_t nonce[16];
    uint8_t server_nonce[16];
    uint8_t new_nonce_hash[16];
};

// The secrets of one key exchange: the nonces, the RSA padding's fill and
// temporary key, the exponent b, the client_DH_inner_data padding, the new
// session id, p_q_inner_data_dc in clear and under RSA, and the encrypted
// client_DH_inner_data.
struct tg_mtproto_kx_secrets {
    uint8_t nonce[16];
    uint8_t new_nonce[32];
    uint8_t fill[96];
    uint8_t temp_key[32];
    uint8_t b[256];
    uint8_t padding[15];
    uint8_t session_id[8];
    uint8_t inner[160];
    uint8_t encrypted_inner[256];
    uint8_t client_dh[1024];
};
static_assert(sizeof(tg_mtproto_kx_secrets) == 1895, "tg_mtproto_kx_secrets is 1895 bytes");

// The work area of one key exchange, owned by the caller (one exchange at a
// time on a record) and wiped by the exchange however it ends: the framed
// packet going out, the packet coming in, a message body, the server's
// answers as parsed and the secrets.
struct tg_mtproto_kx_work {
    uint8_t out[1200];
    uint8_t in[1200];
    uint8_t body[512];
    tg_mtproto_res_pq res_pq;
    tg_mtproto_server_dh_params_ok dh_ok;
    tg_mtproto_server_dh_inner_data inner;
    tg_mtproto_dh_gen_answer answer;
    tg_mtproto_kx_secrets secrets;
};
static_assert(sizeof(tg_mtproto_kx_work) == 6600, "tg_mtproto_kx_work is 6600 bytes");

// Random bytes from the platform's secure source; when that fails, from a weak
// time-seeded linear congruential generator (only for padding, session ids and
// the diagnostic probes; never for a login key). Returns the platform's result:
// 1, or 0 when the weak generator filled the buffer.
int tg_mtproto_probe_random(void *buffer, size_t length);

// The service's published 2048-bit safe prime.
extern const uint8_t tg_known_dh_prime[256];

// Server keys beyond the built-in ones (self-hosted and test servers). They
// are tried after the built-in keys, which cannot be replaced. 0 on success,
// -1 when the table is full (4 keys).
[[nodiscard]] int tg_mtproto_add_server_key(const tg_mtproto_rsa_key *key);
// The key for the first fingerprint of the server's list that matches a
// built-in key, else the first that matches an added key; null if none.
const tg_mtproto_rsa_key *tg_mtproto_choose_server_key(const tg_mtproto_res_pq *res_pq);

[[nodiscard]] tg_mtproto_tl_status tg_mtproto_build_req_pq_multi(tg_mtproto_tl_writer *w,
                                                                 uint32_t msg_id_hi,
                                                                 uint32_t msg_id_lo,
                                                                 const uint8_t nonce[16]);
// `packet` is a whole plain message (20-byte header first).
[[nodiscard]] tg_mtproto_tl_status tg_mtproto_parse_res_pq(const uint8_t *packet,
                                                           uint32_t length,
                                                           tg_mtproto_res_pq *record);
[[nodiscard]] bool tg_mtproto_res_pq_nonce_matches(const tg_mtproto_res_pq *record,
                                                   const uint8_t nonce[16]);
[[nodiscard]] tg_mtproto_tl_status
tg_mtproto_build_p_q_inner_data_dc(tg_mtproto_tl_writer *w, const uint8_t *pq, uint32_t pq_length,
                                   const uint8_t *p, uint32_t p_length, const uint8_t *q,
                                   uint32_t q_length, const uint8_t nonce[16],
                                   const uint8_t server_nonce[16], const uint8_t new_nonce[32],
                                   uint32_t dc);
[[nodiscard]] tg_mtproto_tl_status
tg_mtproto_build_req_dh_params(tg_mtproto_tl_writer *w, const uint8_t nonce[16],
                               const uint8_t server_nonce[16], const uint8_t *p,
                               uint32_t p_length, const uint8_t *q, uint32_t q_length,
                               const tg_mtproto_rsa_key *key, const uint8_t encrypted[256]);
[[nodiscard]] tg_mtproto_tl_status
tg_mtproto_parse_server_dh_params_ok(const uint8_t *packet, uint32_t length,
                                     tg_mtproto_server_dh_params_ok *record);
[[nodiscard]] tg_mtproto_tl_status tg_mtproto_decrypt_server_dh_inner_data(
    const uint8_t *encrypted_answer, uint32_t length, const uint8_t new_nonce[32],
    const uint8_t nonce[16], const uint8_t server_nonce[16],
    tg_mtproto_server_dh_inner_data *record);
void tg_mtproto_dh_tmp_aes(const uint8_t new_nonce[32], const uint8_t server_nonce[16],
                           uint8_t key_out[32], uint8_t iv_out[32]);
// g in 2..7 generating the prime-order subgroup of the known prime, the known
// prime itself, and 2^1984 <= g_a <= dh_prime - 2^1984.
[[nodiscard]] bool tg_mtproto_check_dh_params(const tg_mtproto_server_dh_inner_data *record);
// g_b and the auth key from the secret b (256 bytes, big-endian), then the
// encrypted client_DH_inner_data (at most 1024 bytes).
[[nodiscard]] tg_mtproto_tl_status tg_mtproto_build_client_dh_request(
    const tg_mtproto_server_dh_inner_data *inner, const uint8_t new_nonce[32],
    const uint8_t b[256], const uint8_t padding[15], uint8_t encrypted_out[1024],
    uint32_t *encrypted_length_out, uint8_t auth_key_out[256]);
[[nodiscard]] tg_mtproto_tl_status
tg_mtproto_build_set_client_dh_params(tg_mtproto_tl_writer *w, const uint8_t nonce[16],
                                      const uint8_t server_nonce[16], const uint8_t *encrypted,
                                      uint32_t length);
[[nodiscard]] tg_mtproto_tl_status
tg_mtproto_parse_set_client_dh_answer(const uint8_t *packet, uint32_t length,
                                      tg_mtproto_dh_gen_answer *record);
[[nodiscard]] bool tg_mtproto_verify_dh_gen_ok(const tg_mtproto_dh_gen_answer *record,
                                               const uint8_t nonce[16],
                                               const uint8_t server_nonce[16],
                                               const uint8_t new_nonce[32],
                                               const uint8_t auth_key[256]);

// Runs the whole exchange on a new connection, in the caller's work area
// (wiped when it returns; a null context or work area is 2 at once). On
// success (0) `context` holds the open connection, the new session (not
// saved), the key and the server time offset. On failure (2) one line
// "<label>: <reason>" is printed on `out`, the connection is closed and the
// context cleared. Progress dots go to `out`.
[[nodiscard]] int tg_mtproto_auth_key_exchange(const char *host, const char *port,
                                               const char *dc_text, FILE *out,
                                               const char *label,
                                               tg_mtproto_auth_context *context,
                                               tg_mtproto_kx_work *work);

// The same steps for the diagnostic probe: its own reason texts, a line for
// each answer, no dots, randomness from any available source. On success the
// context is filled as above and the caller continues on the connection.
[[nodiscard]] int tg_mtproto_auth_key_exchange_probe(const char *host, const char *port,
                                                     const char *dc_text, FILE *out,
                                                     const char *label,
                                                     tg_mtproto_auth_context *context,
                                                     tg_mtproto_kx_work *work);

// Offline loop-back of the whole exchange against a synthetic server; 0 or 2.
int tg_mtproto_auth_self_test();

// The AES-256 block vector of FIPS 197, the raw RSA encryption of 2 with the
// first built-in key, and the offline loop-back of the whole exchange; 0 or 2.
int tg_mtproto_rsa_exchange_self_test();
