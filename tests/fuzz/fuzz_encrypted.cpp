// Opening a server message under a fixed authorization key. The first byte
// picks how the rest is used: as a whole packet (its auth_key_id replaced by
// the key's, so that decryption runs), or as the plaintext of a message this
// harness seals itself (server direction, or client direction which must never
// open). A sealed server message opens exactly when its length field and
// padding are in range, and then gives back what was sealed.
#include "fuzz_support.h"

#include "tg_mtproto_crypto.h"
#include "tg_mtproto_encrypted.h"

#include <cstring>

namespace {

uint8_t g_key[256];
uint32_t g_key_id_hi, g_key_id_lo;
uint8_t g_packet[24 + TG_MTPROTO_PLAINTEXT_MAX];
tg_mtproto_decrypted_message g_record;

void setup()
{
    if (g_key[0] != 0)
        return;
    for (int i = 0; i < 256; ++i)
        g_key[i] = static_cast<uint8_t>(i * 13 + 1);
    tg_mtproto_auth_key_id(g_key, &g_key_id_hi, &g_key_id_lo);
}

void check_record_bounds(tg_mtproto_tl_status st, uint32_t packet_length)
{
    if (st != TG_MTPROTO_TL_OK)
        return;
    KW_FUZZ_CHECK(g_record.data_length <= TG_MTPROTO_PLAINTEXT_MAX);
    KW_FUZZ_CHECK(g_record.data_length + 24 + 32 + TG_MTPROTO_PADDING_MIN <= packet_length);
}

void fuzz_packet(const uint8_t *data, uint32_t size)
{
    if (size > sizeof g_packet)
        size = sizeof g_packet;
    std::memcpy(g_packet, data, size);
    if (size >= 8) {
        tg_mtproto_store_le32(g_packet, g_key_id_lo);
        tg_mtproto_store_le32(g_packet + 4, g_key_id_hi);
    }
    tg_mtproto_tl_status st =
        tg_mtproto_decrypt_encrypted_message(g_packet, size, g_key, &g_record);
    if (size < 40 || (size - 24) % 16 != 0)
        KW_FUZZ_CHECK(st == TG_MTPROTO_TL_INVALID_ARGUMENT);
    check_record_bounds(st, size);
}

void fuzz_sealed(const uint8_t *plain, uint32_t size, uint32_t x)
{
    uint32_t n = size > TG_MTPROTO_PLAINTEXT_MAX ? TG_MTPROTO_PLAINTEXT_MAX : size;
    n -= n % 16;
    if (n < 16)
        return;
    // msg_key = SHA-256(auth_key[88 + x .. 120 + x) || plaintext)[8 .. 24)
    tg_mtproto_sha256_ctx h;
    uint8_t digest[32];
    tg_mtproto_sha256_init(&h);
    tg_mtproto_sha256_update(&h, g_key + 88 + x, 32);
    tg_mtproto_sha256_update(&h, plain, n);
    tg_mtproto_sha256_final(&h, digest);
    uint8_t *msg_key = g_packet + 8;
    std::memcpy(msg_key, digest + 8, 16);
    tg_mtproto_store_le32(g_packet, g_key_id_lo);
    tg_mtproto_store_le32(g_packet + 4, g_key_id_hi);
    std::memcpy(g_packet + 24, plain, n);
    uint8_t key[32], iv[32];
    tg_mtproto_aes_key_iv(g_key, msg_key, x, key, iv);
    tg_mtproto_aes256_ige_encrypt(g_packet + 24, n, key, iv);

    tg_mtproto_tl_status st =
        tg_mtproto_decrypt_encrypted_message(g_packet, 24 + n, g_key, &g_record);
    check_record_bounds(st, 24 + n);
    if (x != TG_MTPROTO_FROM_SERVER) {
        KW_FUZZ_CHECK(st != TG_MTPROTO_TL_OK);
        return;
    }
    const uint32_t declared = n >= 32 ? tg_mtproto_load_le32(plain + 28) : 0;
    const bool expected = n >= 32 && declared <= n - 32 &&
                          n - 32 - declared >= TG_MTPROTO_PADDING_MIN &&
                          n - 32 - declared <= TG_MTPROTO_PADDING_MAX;
    KW_FUZZ_CHECK((st == TG_MTPROTO_TL_OK) == expected);
    if (!expected)
        return;
    KW_FUZZ_CHECK(g_record.salt_lo == tg_mtproto_load_le32(plain) &&
                  g_record.salt_hi == tg_mtproto_load_le32(plain + 4));
    KW_FUZZ_CHECK(std::memcmp(g_record.session_id, plain + 8, 8) == 0);
    KW_FUZZ_CHECK(g_record.message_id_lo == tg_mtproto_load_le32(plain + 16) &&
                  g_record.message_id_hi == tg_mtproto_load_le32(plain + 20));
    KW_FUZZ_CHECK(g_record.seq_no == tg_mtproto_load_le32(plain + 24));
    KW_FUZZ_CHECK(g_record.data_length == declared);
    KW_FUZZ_CHECK(std::memcmp(g_record.data, plain + 32, declared) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > 65536)
        return 0;
    setup();
    const uint8_t selector = data[0];
    const uint8_t *rest = data + 1;
    const uint32_t n = static_cast<uint32_t>(size - 1);
    switch (selector % 4u) {
    case 0: fuzz_packet(rest, n); break;
    case 3: fuzz_sealed(rest, n, TG_MTPROTO_FROM_CLIENT); break;
    default: fuzz_sealed(rest, n, TG_MTPROTO_FROM_SERVER); break;
    }
    return 0;
}
