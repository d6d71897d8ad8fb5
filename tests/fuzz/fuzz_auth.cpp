// Key-exchange parsers. The first byte picks the parser, the rest is what the
// server sent: res_pq, server_DH_params_ok (its answer is then decrypted
// too), the set_client_DH_params answer with the dh_gen_ok check, and the
// encrypted server_DH_inner_data, either as raw ciphertext or as a plaintext
// this harness hashes and encrypts under the fixed nonces so that the parser
// behind the checksum is reached.
#include "fuzz_support.h"

#include "tg_mtproto_auth.h"
#include "tg_mtproto_crypto.h"

#include <cstring>

namespace {

constexpr uint8_t kNonce[16] = {0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18,
                                0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f, 0x10};
constexpr uint8_t kServerNonce[16] = {0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28,
                                      0x29, 0x2a, 0x2b, 0x2c, 0x2d, 0x2e, 0x2f, 0x20};
constexpr uint8_t kNewNonce[32] = {0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38,
                                   0x39, 0x3a, 0x3b, 0x3c, 0x3d, 0x3e, 0x3f, 0x30,
                                   0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48,
                                   0x49, 0x4a, 0x4b, 0x4c, 0x4d, 0x4e, 0x4f, 0x40};

void check_inner(tg_mtproto_tl_status st, const tg_mtproto_server_dh_inner_data &inner)
{
    if (st != TG_MTPROTO_TL_OK)
        return;
    KW_FUZZ_CHECK(inner.dh_prime_length >= 1 && inner.dh_prime_length <= 256);
    KW_FUZZ_CHECK(inner.g_a_length >= 1 && inner.g_a_length <= 256);
    KW_FUZZ_CHECK(inner.g >= 2 && inner.g <= 7);
    KW_FUZZ_CHECK(std::memcmp(inner.nonce, kNonce, 16) == 0);
    KW_FUZZ_CHECK(std::memcmp(inner.server_nonce, kServerNonce, 16) == 0);
    if (tg_mtproto_check_dh_params(&inner)) {
        KW_FUZZ_CHECK(inner.dh_prime_length == 256);
        KW_FUZZ_CHECK(std::memcmp(inner.dh_prime, tg_known_dh_prime, 256) == 0);
    }
}

void fuzz_res_pq(const uint8_t *data, uint32_t size)
{
    tg_mtproto_res_pq rec;
    if (tg_mtproto_parse_res_pq(data, size, &rec) != TG_MTPROTO_TL_OK)
        return;
    KW_FUZZ_CHECK(size >= 20 + 4 + 32 + 4 + 8);
    KW_FUZZ_CHECK(rec.pq_length >= 1 && rec.pq_length <= sizeof rec.pq);
    KW_FUZZ_CHECK(rec.fingerprint_count <= TG_MTPROTO_RES_PQ_MAX_FINGERPRINTS);
    KW_FUZZ_CHECK(tg_mtproto_res_pq_nonce_matches(&rec, kNonce) ==
                  (std::memcmp(rec.nonce, kNonce, 16) == 0));
    const tg_mtproto_rsa_key *key = tg_mtproto_choose_server_key(&rec);
    if (key != nullptr) {
        bool listed = false;
        for (uint32_t i = 0; i < rec.fingerprint_count; ++i)
            listed = listed || (rec.fingerprints[i].high == key->fingerprint.high &&
                                rec.fingerprints[i].low == key->fingerprint.low);
        KW_FUZZ_CHECK(listed);
    }
}

void fuzz_dh_params_ok(const uint8_t *data, uint32_t size)
{
    static tg_mtproto_server_dh_params_ok rec;
    if (tg_mtproto_parse_server_dh_params_ok(data, size, &rec) != TG_MTPROTO_TL_OK)
        return;
    const uint32_t n = rec.encrypted_answer_length;
    KW_FUZZ_CHECK(n >= 16 && n <= sizeof rec.encrypted_answer && n % 16 == 0);
    KW_FUZZ_CHECK(n < size);
    static tg_mtproto_server_dh_inner_data inner;
    check_inner(tg_mtproto_decrypt_server_dh_inner_data(rec.encrypted_answer, n, kNewNonce,
                                                        kNonce, kServerNonce, &inner),
                inner);
}

// The input is the inner data (4-byte aligned part hashed) and up to 3 bytes
// of padding; the harness adds the SHA-1, pads to 16 and encrypts.
void fuzz_inner_plain(const uint8_t *data, uint32_t size)
{
    static uint8_t answer[1024];
    if (size > sizeof answer - 20)
        size = sizeof answer - 20;
    const uint32_t hashed = size & ~3u;
    tg_mtproto_sha1(data, hashed, answer);
    std::memcpy(answer + 20, data, size);
    uint32_t total = 20 + size;
    while (total % 16 != 0)
        answer[total++] = 0;
    uint8_t key[32], iv[32];
    tg_mtproto_dh_tmp_aes(kNewNonce, kServerNonce, key, iv);
    tg_mtproto_aes256_ige_encrypt(answer, total, key, iv);
    static tg_mtproto_server_dh_inner_data inner;
    tg_mtproto_tl_status st = tg_mtproto_decrypt_server_dh_inner_data(
        answer, total, kNewNonce, kNonce, kServerNonce, &inner);
    check_inner(st, inner);
    if (st == TG_MTPROTO_TL_OK) // what the parser read, the checksum covered
        KW_FUZZ_CHECK(4 + 32 + 4 + inner.dh_prime_length + inner.g_a_length + 4 <= hashed);
}

void fuzz_inner_cipher(const uint8_t *data, uint32_t size)
{
    static tg_mtproto_server_dh_inner_data inner;
    tg_mtproto_tl_status st = tg_mtproto_decrypt_server_dh_inner_data(
        data, size, kNewNonce, kNonce, kServerNonce, &inner);
    if (size < 36 || size > 1024 || size % 16 != 0)
        KW_FUZZ_CHECK(st == TG_MTPROTO_TL_INVALID_ARGUMENT);
    check_inner(st, inner);
}

void fuzz_dh_answer(const uint8_t *data, uint32_t size)
{
    tg_mtproto_dh_gen_answer rec;
    if (tg_mtproto_parse_set_client_dh_answer(data, size, &rec) != TG_MTPROTO_TL_OK)
        return;
    KW_FUZZ_CHECK(size >= 72);
    KW_FUZZ_CHECK(rec.constructor == TG_MTPROTO_DH_GEN_OK ||
                  rec.constructor == TG_MTPROTO_DH_GEN_RETRY ||
                  rec.constructor == TG_MTPROTO_DH_GEN_FAIL);
    static uint8_t auth_key[256];
    auth_key[0] = 1;
    if (tg_mtproto_verify_dh_gen_ok(&rec, kNonce, kServerNonce, kNewNonce, auth_key)) {
        KW_FUZZ_CHECK(rec.constructor == TG_MTPROTO_DH_GEN_OK);
        KW_FUZZ_CHECK(std::memcmp(rec.nonce, kNonce, 16) == 0);
        KW_FUZZ_CHECK(std::memcmp(rec.server_nonce, kServerNonce, 16) == 0);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > 65536)
        return 0;
    const uint8_t selector = data[0];
    const uint8_t *rest = data + 1;
    const uint32_t n = static_cast<uint32_t>(size - 1);
    switch (selector % 5u) {
    case 0: fuzz_res_pq(rest, n); break;
    case 1: fuzz_dh_params_ok(rest, n); break;
    case 2: fuzz_inner_plain(rest, n); break;
    case 3: fuzz_inner_cipher(rest, n); break;
    default: fuzz_dh_answer(rest, n); break;
    }
    return 0;
}
