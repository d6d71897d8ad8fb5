// Offline checks of the key exchange: parser rules, and a loop-back of the
// whole exchange against a synthetic server built from the same primitives.
#include "tg_mtproto_auth.h"

#include "tg_mtproto_bigint.h"
#include "tg_mtproto_crypto.h"
#include "tg_mtproto_transport.h"
#include "tg_mtproto_wipe.h"

#include <cstring>
#include <initializer_list>

namespace {

using tl = tg_mtproto_tl_status;
constexpr tl OK = TG_MTPROTO_TL_OK;

// 2^65537 mod n of the first built-in key.
constexpr uint8_t kTwoEncrypted[256] = {
    0x55, 0xe0, 0x55, 0x42, 0xd2, 0x73, 0xf9, 0x0f, 0x31, 0x39, 0x60, 0xe2, 0xce, 0xcf, 0x6d, 0xa1,
    0xe6, 0xfc, 0x5d, 0x3d, 0xd3, 0xa0, 0x74, 0x4e, 0xf3, 0x71, 0x8b, 0x6d, 0x40, 0xa8, 0x45, 0x68,
    0x82, 0x9e, 0xdc, 0xae, 0x8a, 0x91, 0x8d, 0x23, 0x88, 0xba, 0x05, 0x5c, 0xae, 0x3b, 0x32, 0x12,
    0xc6, 0x9d, 0x3d, 0x30, 0x68, 0x56, 0x56, 0xda, 0x3f, 0x52, 0xfc, 0x2a, 0xd6, 0xee, 0xf2, 0xab,
    0xe1, 0x4f, 0xe1, 0xfa, 0x6d, 0x9e, 0xea, 0x67, 0x5f, 0x43, 0xa4, 0x67, 0x57, 0xfb, 0x83, 0x57,
    0x45, 0x42, 0x76, 0xee, 0x19, 0x9a, 0xeb, 0x60, 0x48, 0xa4, 0x8d, 0xf0, 0x48, 0xb2, 0x4c, 0x7d,
    0x90, 0x4c, 0x8d, 0x33, 0x54, 0xc0, 0x74, 0xdf, 0x4f, 0x05, 0x57, 0x85, 0xf8, 0x6c, 0xc2, 0x6a,
    0x48, 0xf8, 0x16, 0xfd, 0xcf, 0x66, 0xef, 0x69, 0x29, 0x94, 0x22, 0x84, 0x88, 0xce, 0xd1, 0x5b,
    0x7e, 0x66, 0xea, 0x09, 0x3b, 0x89, 0xb7, 0xe9, 0x12, 0x3c, 0x09, 0xbc, 0x46, 0x63, 0xb8, 0xe1,
    0xe9, 0x1d, 0xcc, 0x37, 0x02, 0x7a, 0x9b, 0x64, 0xd2, 0x21, 0xe7, 0xea, 0xe7, 0x34, 0x8d, 0xdc,
    0x5e, 0x70, 0x40, 0x6c, 0xd7, 0xbd, 0xdc, 0x55, 0x8e, 0x0c, 0x0c, 0x7d, 0x50, 0x19, 0x65, 0xa1,
    0xfa, 0x5d, 0x57, 0x8a, 0x5d, 0x4e, 0xd8, 0x94, 0x8c, 0xec, 0x4e, 0xf6, 0x69, 0xc2, 0xc2, 0x75,
    0xda, 0xce, 0x5c, 0xd1, 0x77, 0xf1, 0x71, 0x2f, 0xeb, 0xa0, 0xaa, 0x0b, 0x2e, 0xa9, 0x0a, 0x08,
    0x61, 0x20, 0xd4, 0xe6, 0x93, 0x74, 0x28, 0x45, 0x11, 0x45, 0x42, 0xf2, 0xd3, 0xc4, 0x07, 0xa0,
    0x49, 0x0b, 0xdd, 0x22, 0xf8, 0x1b, 0x4e, 0x8c, 0xc8, 0x63, 0x2e, 0xbd, 0x8a, 0x9c, 0x47, 0x81,
    0x9d, 0xc4, 0xe9, 0x86, 0x4e, 0x71, 0xdd, 0xc7, 0x48, 0x9b, 0xdb, 0x86, 0x3e, 0x5d, 0x9f, 0x4d,
};

struct fixture {
    uint8_t nonce[16], server_nonce[16], new_nonce[32];
};

void fill(uint8_t *p, size_t n, uint8_t seed)
{
    for (size_t i = 0; i < n; ++i)
        p[i] = static_cast<uint8_t>(seed + i * 37);
}

// A plain message carrying `body` as a server would send it.
uint32_t plain_packet(uint8_t *out, uint32_t capacity, const uint8_t *body, uint32_t length)
{
    tg_mtproto_tl_writer w;
    tg_mtproto_tl_writer_init(&w, out, capacity);
    return tg_mtproto_write_plain_message(&w, 0x60000000, 0x01, body, length) == OK ? w.position
                                                                                    : 0;
}

uint32_t res_pq_packet(uint8_t *out, const fixture &f, uint32_t fingerprints)
{
    uint8_t body[128];
    tg_mtproto_tl_writer w;
    tg_mtproto_tl_writer_init(&w, body, sizeof body);
    const uint8_t pq[8] = {0x17, 0xED, 0x48, 0x94, 0x1A, 0x08, 0xF9, 0x81};
    (void)tg_mtproto_tl_write_u32(&w, TG_MTPROTO_RES_PQ);
    (void)tg_mtproto_tl_write_raw(&w, f.nonce, 16);
    (void)tg_mtproto_tl_write_raw(&w, f.server_nonce, 16);
    (void)tg_mtproto_tl_write_bytes(&w, pq, 8);
    (void)tg_mtproto_tl_write_u32(&w, TG_MTPROTO_VECTOR);
    (void)tg_mtproto_tl_write_u32(&w, fingerprints);
    for (uint32_t i = 0; i < fingerprints; ++i)
        (void)tg_mtproto_tl_write_u64(&w, 0xd09d1d85u, 0xde64fd85u);
    return plain_packet(out, 256, body, w.position);
}

bool check_parsers(const fixture &f)
{
    uint8_t packet[256];
    static tg_mtproto_res_pq record;
    uint32_t n = res_pq_packet(packet, f, 2);
    if (tg_mtproto_parse_res_pq(packet, n, &record) != OK ||
        !tg_mtproto_res_pq_nonce_matches(&record, f.nonce) || record.pq_length != 8 ||
        record.fingerprint_count != 2 || tg_mtproto_choose_server_key(&record) == nullptr)
        return false;
    uint8_t other[16];
    std::memcpy(other, f.nonce, 16);
    other[15] ^= 1;
    if (tg_mtproto_res_pq_nonce_matches(&record, other))
        return false;
    n = res_pq_packet(packet, f, 9);
    if (tg_mtproto_parse_res_pq(packet, n, &record) != TG_MTPROTO_TL_INVALID_DATA)
        return false;
    n = res_pq_packet(packet, f, 0);
    if (tg_mtproto_parse_res_pq(packet, n, &record) != OK ||
        tg_mtproto_choose_server_key(&record) != nullptr)
        return false;
    packet[0] = 1; // a plain message must carry auth_key_id 0
    return tg_mtproto_parse_res_pq(packet, n, &record) == TG_MTPROTO_TL_INVALID_DATA;
}

// The server half: decrypts client_DH_inner_data and derives its own key.
bool server_key_from_client(const fixture &f, const uint8_t *encrypted, uint32_t length,
                            const uint8_t a[256], uint8_t key_out[256])
{
    uint8_t plain[1024], aes_key[32], iv[32];
    std::memcpy(plain, encrypted, length);
    tg_mtproto_dh_tmp_aes(f.new_nonce, f.server_nonce, aes_key, iv);
    tg_mtproto_aes256_ige_decrypt(plain, length, aes_key, iv);
    tg_mtproto_tl_reader r;
    tg_mtproto_tl_reader_init(&r, plain + 20, length - 20);
    uint32_t ctor = 0, hi = 0, lo = 0, g_b_length = 0;
    const uint8_t *skip = nullptr, *g_b = nullptr;
    if (tg_mtproto_tl_read_u32(&r, &ctor) != OK || ctor != TG_MTPROTO_CLIENT_DH_INNER_DATA ||
        tg_mtproto_tl_read_raw(&r, &skip, 32) != OK || tg_mtproto_tl_read_u64(&r, &hi, &lo) != OK ||
        tg_mtproto_tl_read_bytes(&r, &g_b, &g_b_length) != OK || g_b_length > 256)
        return false;
    uint8_t digest[20];
    tg_mtproto_sha1(plain + 20, r.position, digest);
    if (std::memcmp(digest, plain, 20) != 0)
        return false;
    uint8_t g_b_number[256] = {};
    std::memcpy(g_b_number + 256 - g_b_length, g_b, g_b_length);
    tg_mtproto_bigint_mod_exp(g_b_number, a, 256, tg_known_dh_prime, key_out);
    return true;
}

bool loop_back(const fixture &f)
{
    // Client: inner data under RSA_PAD and req_DH_params.
    const uint8_t pq[8] = {0x17, 0xED, 0x48, 0x94, 0x1A, 0x08, 0xF9, 0x81};
    const uint8_t p[4] = {0x49, 0x4C, 0x55, 0x3B}, q[4] = {0x53, 0x91, 0x10, 0x73};
    uint8_t inner[160], fill_bytes[96], temp_key[32], encrypted[256], body[400];
    fill(fill_bytes, sizeof fill_bytes, 5);
    tg_mtproto_tl_writer w;
    tg_mtproto_tl_writer_init(&w, inner, sizeof inner);
    if (tg_mtproto_build_p_q_inner_data_dc(&w, pq, 8, p, 4, q, 4, f.nonce, f.server_nonce,
                                           f.new_nonce, 10002) != OK)
        return false;
    const tg_mtproto_rsa_key *key = tg_mtproto_builtin_public_keys(nullptr);
    tl pad = TG_MTPROTO_TL_INVALID_DATA;
    for (uint8_t attempt = 0; attempt < 32 && pad == TG_MTPROTO_TL_INVALID_DATA; ++attempt) {
        fill(temp_key, sizeof temp_key, static_cast<uint8_t>(attempt * 11 + 1));
        pad = tg_mtproto_rsa_pad(inner, w.position, fill_bytes, temp_key, key, encrypted);
    }
    tg_mtproto_tl_writer_init(&w, body, 384);
    if (pad != OK || tg_mtproto_build_req_dh_params(&w, f.nonce, f.server_nonce, p, 4, q, 4, key,
                                                    encrypted) != OK ||
        w.position != 4 + 16 + 16 + 8 + 8 + 8 + 260)
        return false;

    // Server: server_DH_inner_data with g = 3 and g_a = 3^a mod p.
    uint8_t a[256] = {}, g[256], g_a[256];
    fill(a + 224, 32, 0x9d);
    a[224] |= 0x80;
    tg_mtproto_bigint_from_u32(3, g);
    tg_mtproto_bigint_mod_exp(g, a, 256, tg_known_dh_prime, g_a);
    uint8_t answer[1024] = {};
    tg_mtproto_tl_writer_init(&w, answer + 20, 1004);
    (void)tg_mtproto_tl_write_u32(&w, TG_MTPROTO_SERVER_DH_INNER_DATA);
    (void)tg_mtproto_tl_write_raw(&w, f.nonce, 16);
    (void)tg_mtproto_tl_write_raw(&w, f.server_nonce, 16);
    (void)tg_mtproto_tl_write_u32(&w, 3);
    (void)tg_mtproto_tl_write_bytes(&w, tg_known_dh_prime, 256);
    uint32_t skip = tg_mtproto_bigint_trim(g_a, 256);
    (void)tg_mtproto_tl_write_bytes(&w, g_a + skip, 256 - skip);
    (void)tg_mtproto_tl_write_u32(&w, 1700000000);
    tg_mtproto_sha1(answer + 20, w.position, answer);
    uint32_t answer_length = (20 + w.position + 15) / 16 * 16;
    uint8_t aes_key[32], iv[32];
    tg_mtproto_dh_tmp_aes(f.new_nonce, f.server_nonce, aes_key, iv);
    tg_mtproto_aes256_ige_encrypt(answer, answer_length, aes_key, iv);

    uint8_t params_body[1100], packet[1200];
    tg_mtproto_tl_writer_init(&w, params_body, sizeof params_body);
    (void)tg_mtproto_tl_write_u32(&w, TG_MTPROTO_SERVER_DH_PARAMS_OK);
    (void)tg_mtproto_tl_write_raw(&w, f.nonce, 16);
    (void)tg_mtproto_tl_write_raw(&w, f.server_nonce, 16);
    (void)tg_mtproto_tl_write_bytes(&w, answer, answer_length);
    uint32_t n = plain_packet(packet, sizeof packet, params_body, w.position);
    static tg_mtproto_server_dh_params_ok params;
    static tg_mtproto_server_dh_inner_data dh;
    if (tg_mtproto_parse_server_dh_params_ok(packet, n, &params) != OK ||
        tg_mtproto_decrypt_server_dh_inner_data(params.encrypted_answer,
                                                params.encrypted_answer_length, f.new_nonce,
                                                f.nonce, f.server_nonce, &dh) != OK ||
        !tg_mtproto_check_dh_params(&dh) || dh.server_time != 1700000000)
        return false;

    // Client: g_b and the key; the server must derive the same key.
    uint8_t b[256] = {}, padding[15], client_dh[1024], auth_key[256], server_key[256];
    fill(b + 224, 32, 0x3c);
    b[224] |= 0x80;
    fill(padding, sizeof padding, 0x70);
    uint32_t client_length = 0;
    if (tg_mtproto_build_client_dh_request(&dh, f.new_nonce, b, padding, client_dh,
                                           &client_length, auth_key) != OK ||
        client_length % 16 != 0 ||
        !server_key_from_client(f, client_dh, client_length, a, server_key) ||
        std::memcmp(server_key, auth_key, 256) != 0)
        return false;
    tg_mtproto_tl_writer_init(&w, body, 384);
    if (tg_mtproto_build_set_client_dh_params(&w, f.nonce, f.server_nonce, client_dh,
                                              client_length) != OK)
        return false;

    // dh_gen_ok verifies; the same answer as dh_gen_retry does not.
    uint8_t key_hash[20], input[41], digest[20], gen_body[52];
    tg_mtproto_sha1(server_key, 256, key_hash);
    std::memcpy(input, f.new_nonce, 32);
    input[32] = 1;
    std::memcpy(input + 33, key_hash, 8);
    tg_mtproto_sha1(input, sizeof input, digest);
    static tg_mtproto_dh_gen_answer gen;
    for (uint32_t ctor : {TG_MTPROTO_DH_GEN_OK, TG_MTPROTO_DH_GEN_RETRY}) {
        tg_mtproto_store_le32(gen_body, ctor);
        std::memcpy(gen_body + 4, f.nonce, 16);
        std::memcpy(gen_body + 20, f.server_nonce, 16);
        std::memcpy(gen_body + 36, digest + 4, 16);
        n = plain_packet(packet, sizeof packet, gen_body, sizeof gen_body);
        if (tg_mtproto_parse_set_client_dh_answer(packet, n, &gen) != OK ||
            tg_mtproto_verify_dh_gen_ok(&gen, f.nonce, f.server_nonce, f.new_nonce, auth_key) !=
                (ctor == TG_MTPROTO_DH_GEN_OK))
            return false;
    }
    tg_mtproto_wipe(auth_key, sizeof auth_key);
    tg_mtproto_wipe(server_key, sizeof server_key);
    return true;
}

fixture make_fixture()
{
    fixture f;
    fill(f.nonce, 16, 0x11);
    fill(f.server_nonce, 16, 0x22);
    fill(f.new_nonce, 32, 0x33);
    return f;
}

} // namespace

int tg_mtproto_auth_self_test()
{
    return check_parsers(make_fixture()) ? 0 : 2;
}

int tg_mtproto_rsa_exchange_self_test()
{
    // FIPS 197 C.3: AES-256 of 00112233..ff under the key 000102..1f.
    uint8_t aes_key[32], block[16];
    static constexpr uint8_t kCipher[16] = {0x8e, 0xa2, 0xb7, 0xca, 0x51, 0x67, 0x45, 0xbf,
                                            0xea, 0xfc, 0x49, 0x90, 0x4b, 0x49, 0x60, 0x89};
    for (int i = 0; i < 32; ++i)
        aes_key[i] = static_cast<uint8_t>(i);
    for (int i = 0; i < 16; ++i)
        block[i] = static_cast<uint8_t>(i * 0x11);
    uint32_t rk[60];
    tg_aes_key_expansion(aes_key, rk);
    tg_aes256_encrypt_block(rk, block, block);
    if (std::memcmp(block, kCipher, 16) != 0)
        return 2;
    uint8_t two[256] = {}, out[256];
    two[255] = 2;
    tg_rsa_public_encrypt_raw(two, tg_mtproto_builtin_public_keys(nullptr), out);
    if (std::memcmp(out, kTwoEncrypted, 256) != 0)
        return 2;
    return loop_back(make_fixture()) ? 0 : 2;
}
