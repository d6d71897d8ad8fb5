#include "tg_mtproto_encrypted.h"

#include "tg_mtproto_crypto.h"
#include "tg_mtproto_wipe.h"

#include <cstring>
#include <initializer_list>

namespace {

void store_le64(uint8_t *p, uint32_t hi, uint32_t lo)
{
    tg_mtproto_store_le32(p, lo);
    tg_mtproto_store_le32(p + 4, hi);
}

// msg_key = SHA-256(auth_key[88 + x .. 120 + x) || plaintext)[8 .. 24), the
// plaintext given in two pieces (header and the rest) so that it needs no
// contiguous copy.
void msg_key_of(const uint8_t *auth_key, uint32_t x, const uint8_t *head, uint32_t head_length,
                const uint8_t *rest, uint32_t rest_length, uint8_t msg_key[16])
{
    tg_mtproto_sha256_ctx h;
    tg_mtproto_sha256_init(&h);
    tg_mtproto_sha256_update(&h, auth_key + 88 + x, 32);
    tg_mtproto_sha256_update(&h, head, head_length);
    if (rest_length != 0)
        tg_mtproto_sha256_update(&h, rest, rest_length);
    uint8_t digest[32];
    tg_mtproto_sha256_final(&h, digest);
    std::memcpy(msg_key, digest + 8, 16);
    tg_mtproto_wipe(digest, sizeof digest);
}

bool equal16(const uint8_t *a, const uint8_t *b)
{
    uint8_t diff = 0;
    for (int i = 0; i < 16; ++i)
        diff |= static_cast<uint8_t>(a[i] ^ b[i]);
    return diff == 0;
}

} // namespace

void tg_mtproto_aes_key_iv(const uint8_t auth_key[256], const uint8_t msg_key[16], uint32_t x,
                           uint8_t key_out[32], uint8_t iv_out[32])
{
    uint8_t input[52];
    uint8_t a[32], b[32];
    tg_wipe_guard g1(input), g2(a), g3(b);
    std::memcpy(input, msg_key, 16);
    std::memcpy(input + 16, auth_key + x, 36);
    tg_mtproto_sha256(input, sizeof input, a);
    std::memcpy(input, auth_key + 40 + x, 36);
    std::memcpy(input + 36, msg_key, 16);
    tg_mtproto_sha256(input, sizeof input, b);
    std::memcpy(key_out, a, 8);
    std::memcpy(key_out + 8, b + 8, 16);
    std::memcpy(key_out + 24, a + 24, 8);
    std::memcpy(iv_out, b, 8);
    std::memcpy(iv_out + 8, a + 8, 16);
    std::memcpy(iv_out + 24, b + 24, 8);
}

void tg_mtproto_auth_key_id(const uint8_t *auth_key, uint32_t *upper_out, uint32_t *lower_out)
{
    if (upper_out != nullptr)
        *upper_out = 0;
    if (lower_out != nullptr)
        *lower_out = 0;
    if (auth_key == nullptr || upper_out == nullptr || lower_out == nullptr)
        return;
    uint8_t digest[20];
    tg_mtproto_sha1(auth_key, 256, digest);
    *lower_out = tg_mtproto_load_le32(digest + 12);
    *upper_out = tg_mtproto_load_le32(digest + 16);
}

void tg_mtproto_initial_server_salt(const uint8_t *new_nonce, const uint8_t *server_nonce,
                                    uint32_t *upper_out, uint32_t *lower_out)
{
    if (upper_out != nullptr)
        *upper_out = 0;
    if (lower_out != nullptr)
        *lower_out = 0;
    if (new_nonce == nullptr || server_nonce == nullptr || upper_out == nullptr ||
        lower_out == nullptr)
        return;
    uint8_t x[8];
    for (int i = 0; i < 8; ++i)
        x[i] = static_cast<uint8_t>(new_nonce[i] ^ server_nonce[i]);
    *lower_out = tg_mtproto_load_le32(x);
    *upper_out = tg_mtproto_load_le32(x + 4);
}

tg_mtproto_tl_status tg_mtproto_write_encrypted_message_dir(
    tg_mtproto_tl_writer *writer, uint32_t x, const uint8_t *auth_key, uint32_t salt_hi,
    uint32_t salt_lo, const uint8_t session_id[8], uint32_t message_id_hi,
    uint32_t message_id_lo, uint32_t seq_no, const void *body, uint32_t body_length,
    const uint8_t *padding, uint32_t padding_length)
{
    if (writer == nullptr || auth_key == nullptr || padding == nullptr ||
        session_id == nullptr || padding_length < TG_MTPROTO_PADDING_MIN ||
        padding_length > TG_MTPROTO_PADDING_MAX || (body == nullptr && body_length != 0) ||
        (x != TG_MTPROTO_FROM_CLIENT && x != TG_MTPROTO_FROM_SERVER))
        return TG_MTPROTO_TL_INVALID_ARGUMENT;
    uint64_t total = 32u + uint64_t{body_length} + padding_length;
    if (total > TG_MTPROTO_PLAINTEXT_MAX || total % 16 != 0)
        return TG_MTPROTO_TL_INVALID_DATA;
    uint32_t n = static_cast<uint32_t>(total);
    if (writer->capacity - writer->position < 24 + n)
        return TG_MTPROTO_TL_BUFFER_TOO_SMALL;

    // The plaintext is laid out where its ciphertext goes and encrypted there.
    uint8_t *const head = writer->data + writer->position;
    uint8_t *const plain = head + 24;
    if (body_length != 0)
        std::memmove(plain + 32, body, body_length);
    store_le64(plain, salt_hi, salt_lo);
    std::memcpy(plain + 8, session_id, 8);
    store_le64(plain + 16, message_id_hi, message_id_lo);
    tg_mtproto_store_le32(plain + 24, seq_no);
    tg_mtproto_store_le32(plain + 28, body_length);
    std::memcpy(plain + 32 + body_length, padding, padding_length);

    uint8_t msg_key[16], key[32], iv[32];
    tg_wipe_guard g1(key), g2(iv);
    msg_key_of(auth_key, x, plain, n, nullptr, 0, msg_key);
    tg_mtproto_aes_key_iv(auth_key, msg_key, x, key, iv);
    tg_mtproto_aes256_ige_encrypt(plain, n, key, iv);

    uint32_t id_hi, id_lo;
    tg_mtproto_auth_key_id(auth_key, &id_hi, &id_lo);
    store_le64(head, id_hi, id_lo);
    std::memcpy(head + 8, msg_key, 16);
    writer->position += 24 + n;
    return TG_MTPROTO_TL_OK;
}

tg_mtproto_tl_status tg_mtproto_write_encrypted_message(
    tg_mtproto_tl_writer *writer, const uint8_t *auth_key, uint32_t salt_hi, uint32_t salt_lo,
    const uint8_t session_id[8], uint32_t message_id_hi, uint32_t message_id_lo,
    uint32_t seq_no, const void *body, uint32_t body_length, const uint8_t *padding,
    uint32_t padding_length)
{
    return tg_mtproto_write_encrypted_message_dir(
        writer, TG_MTPROTO_FROM_CLIENT, auth_key, salt_hi, salt_lo, session_id, message_id_hi,
        message_id_lo, seq_no, body, body_length, padding, padding_length);
}

tg_mtproto_tl_status tg_mtproto_decrypt_encrypted_message_into(const uint8_t *packet,
                                                               uint32_t length,
                                                               const uint8_t *auth_key,
                                                               tg_mtproto_message_head *head_out,
                                                               uint8_t *data, uint32_t capacity)
{
    if (head_out != nullptr)
        *head_out = tg_mtproto_message_head{};
    if (packet == nullptr || auth_key == nullptr || head_out == nullptr || data == nullptr ||
        length < 40 || length - 24 > TG_MTPROTO_PLAINTEXT_MAX || (length - 24) % 16 != 0 ||
        length - 24 - 32 > capacity)
        return TG_MTPROTO_TL_INVALID_ARGUMENT;
    uint32_t id_hi, id_lo;
    tg_mtproto_auth_key_id(auth_key, &id_hi, &id_lo);
    if (tg_mtproto_load_le32(packet) != id_lo || tg_mtproto_load_le32(packet + 4) != id_hi)
        return TG_MTPROTO_TL_INVALID_DATA;

    const uint8_t *msg_key = packet + 8;
    const uint8_t *cipher = packet + 24;
    const uint32_t n = length - 24;
    uint8_t key[32], iv[32], check[16], head[32];
    tg_wipe_guard g1(key), g2(iv), g3(head);
    tg_mtproto_aes_key_iv(auth_key, msg_key, TG_MTPROTO_FROM_SERVER, key, iv);
    // The 32-byte header opens into a local, the rest straight into the
    // caller's area: IGE continues from the header's last ciphertext and
    // plaintext blocks.
    std::memcpy(head, cipher, 32);
    tg_mtproto_aes256_ige_decrypt(head, 32, key, iv);
    const uint32_t rest = n - 32;
    uint8_t next_iv[32];
    tg_wipe_guard g4(next_iv);
    std::memcpy(next_iv, cipher + 16, 16);
    std::memcpy(next_iv + 16, head + 16, 16);
    std::memcpy(data, cipher + 32, rest);
    tg_mtproto_aes256_ige_decrypt(data, rest, key, next_iv);
    msg_key_of(auth_key, TG_MTPROTO_FROM_SERVER, head, 32, data, rest, check);

    uint32_t data_length = tg_mtproto_load_le32(head + 28);
    if (!equal16(check, msg_key) || n < 44 || data_length > rest ||
        rest - data_length < TG_MTPROTO_PADDING_MIN ||
        rest - data_length > TG_MTPROTO_PADDING_MAX) {
        tg_mtproto_wipe(data, rest);
        return TG_MTPROTO_TL_INVALID_DATA;
    }
    head_out->salt_lo = tg_mtproto_load_le32(head);
    head_out->salt_hi = tg_mtproto_load_le32(head + 4);
    std::memcpy(head_out->session_id, head + 8, 8);
    head_out->message_id_lo = tg_mtproto_load_le32(head + 16);
    head_out->message_id_hi = tg_mtproto_load_le32(head + 20);
    head_out->seq_no = tg_mtproto_load_le32(head + 24);
    head_out->data_length = data_length;
    tg_mtproto_wipe(data + data_length, rest - data_length); // the padding
    return TG_MTPROTO_TL_OK;
}

tg_mtproto_tl_status tg_mtproto_decrypt_encrypted_message(const uint8_t *packet, uint32_t length,
                                                          const uint8_t *auth_key,
                                                          tg_mtproto_decrypted_message *record)
{
    if (record == nullptr)
        return TG_MTPROTO_TL_INVALID_ARGUMENT;
    tg_mtproto_message_head head;
    const tg_mtproto_tl_status st = tg_mtproto_decrypt_encrypted_message_into(
        packet, length, auth_key, &head, record->data, sizeof record->data);
    record->salt_hi = head.salt_hi;
    record->salt_lo = head.salt_lo;
    std::memcpy(record->session_id, head.session_id, 8);
    record->message_id_hi = head.message_id_hi;
    record->message_id_lo = head.message_id_lo;
    record->seq_no = head.seq_no;
    record->data_length = head.data_length;
    return st;
}

int tg_mtproto_encrypted_self_test()
{
    uint8_t auth_key[256];
    for (int i = 0; i < 256; ++i)
        auth_key[i] = static_cast<uint8_t>(i * 13 + 1);
    const uint8_t session_id[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const uint8_t body[20] = {0xec, 0x77, 0xbe, 0x7a, 1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t padding[32];
    for (int i = 0; i < 32; ++i)
        padding[i] = static_cast<uint8_t>(0xa0 + i);
    static uint8_t packet[24 + 64];
    tg_mtproto_message_head record;
    uint8_t data[64];

    // A server message opens; the same message in the client direction does not.
    for (uint32_t x : {TG_MTPROTO_FROM_SERVER, TG_MTPROTO_FROM_CLIENT}) {
        tg_mtproto_tl_writer w;
        tg_mtproto_tl_writer_init(&w, packet, sizeof packet);
        if (tg_mtproto_write_encrypted_message_dir(&w, x, auth_key, 0x11223344, 0x55667788,
                                                   session_id, 0x60000000, 0x1d, 7, body,
                                                   sizeof body, padding, 12) != TG_MTPROTO_TL_OK ||
            w.position != 24 + 64)
            return 2;
        tg_mtproto_tl_status st = tg_mtproto_decrypt_encrypted_message_into(
            packet, w.position, auth_key, &record, data, sizeof data);
        if (x == TG_MTPROTO_FROM_CLIENT) {
            if (st != TG_MTPROTO_TL_INVALID_DATA)
                return 2;
            continue;
        }
        if (st != TG_MTPROTO_TL_OK || record.salt_hi != 0x11223344 ||
            record.salt_lo != 0x55667788 || record.message_id_hi != 0x60000000 ||
            record.message_id_lo != 0x1d || record.seq_no != 7 ||
            record.data_length != sizeof body || std::memcmp(data, body, sizeof body) != 0 ||
            std::memcmp(record.session_id, session_id, 8) != 0)
            return 2;
        packet[30] ^= 1; // a flipped ciphertext bit fails the msg_key check
        if (tg_mtproto_decrypt_encrypted_message_into(packet, w.position, auth_key, &record, data,
                                                      sizeof data) != TG_MTPROTO_TL_INVALID_DATA)
            return 2;
    }
    // 21 body bytes need 27 bytes of padding, not 12.
    tg_mtproto_tl_writer w;
    tg_mtproto_tl_writer_init(&w, packet, sizeof packet);
    if (tg_mtproto_write_encrypted_message(&w, auth_key, 0, 0, session_id, 0, 4, 1, body, 21,
                                           padding, 12) != TG_MTPROTO_TL_INVALID_DATA ||
        w.position != 0)
        return 2;
    return 0;
}
