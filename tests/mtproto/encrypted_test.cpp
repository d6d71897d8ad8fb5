#include "tg_mtproto_crypto.h"
#include "tg_mtproto_encrypted.h"
#include "tg_mtproto_message_id.h"

#include <gtest/gtest.h>
#include <array>
#include <cstring>
#include <vector>

namespace {

std::array<uint8_t, 256> test_key()
{
    std::array<uint8_t, 256> k;
    for (int i = 0; i < 256; ++i)
        k[i] = static_cast<uint8_t>(i * 29 + 7);
    return k;
}

const uint8_t kSession[8] = {9, 8, 7, 6, 5, 4, 3, 2};

// Seals a plaintext exactly as given (any length field, any padding), in the
// direction x, so the tests can build replies the writer refuses to make.
std::vector<uint8_t> seal_raw(const std::array<uint8_t, 256> &key, uint32_t x,
                              std::vector<uint8_t> plain)
{
    std::vector<uint8_t> input(32 + plain.size());
    std::memcpy(input.data(), key.data() + 88 + x, 32);
    std::memcpy(input.data() + 32, plain.data(), plain.size());
    uint8_t digest[32], msg_key[16], aes_key[32], iv[32];
    tg_mtproto_sha256(input.data(), input.size(), digest);
    std::memcpy(msg_key, digest + 8, 16);
    tg_mtproto_aes_key_iv(key.data(), msg_key, x, aes_key, iv);
    tg_mtproto_aes256_ige_encrypt(plain.data(), plain.size(), aes_key, iv);
    uint32_t hi, lo;
    tg_mtproto_auth_key_id(key.data(), &hi, &lo);
    std::vector<uint8_t> packet(24 + plain.size());
    tg_mtproto_store_le32(packet.data(), lo);
    tg_mtproto_store_le32(packet.data() + 4, hi);
    std::memcpy(packet.data() + 8, msg_key, 16);
    std::memcpy(packet.data() + 24, plain.data(), plain.size());
    return packet;
}

std::vector<uint8_t> plaintext(uint32_t length_field, size_t data_bytes, size_t padding)
{
    std::vector<uint8_t> p(32 + data_bytes + padding, 0x5a);
    tg_mtproto_store_le32(p.data() + 28, length_field);
    std::memcpy(p.data() + 8, kSession, 8);
    return p;
}

TEST(Encrypted, PaddingRulesOfTheWriter)
{
    auto key = test_key();
    uint8_t body[64] = {}, pad[1100] = {}, out[2048];
    struct Case {
        uint32_t body, padding;
        tg_mtproto_tl_status status;
    } cases[] = {
        {20, 12, TG_MTPROTO_TL_OK},           {21, 27, TG_MTPROTO_TL_OK},
        {21, 12, TG_MTPROTO_TL_INVALID_DATA}, {20, 11, TG_MTPROTO_TL_INVALID_ARGUMENT},
        {0, 1024, TG_MTPROTO_TL_OK},          {16, 1025, TG_MTPROTO_TL_INVALID_ARGUMENT},
        {64, 32, TG_MTPROTO_TL_OK},
    };
    for (const Case &c : cases) {
        tg_mtproto_tl_writer w;
        tg_mtproto_tl_writer_init(&w, out, sizeof out);
        EXPECT_EQ(tg_mtproto_write_encrypted_message(&w, key.data(), 1, 2, kSession, 3, 4, 5, body,
                                                     c.body, pad, c.padding),
                  c.status)
            << c.body << "+" << c.padding;
        EXPECT_EQ(w.position, c.status == TG_MTPROTO_TL_OK ? 24 + 32 + c.body + c.padding : 0u);
    }
    tg_mtproto_tl_writer w;
    tg_mtproto_tl_writer_init(&w, out, 24 + 63);
    EXPECT_EQ(tg_mtproto_write_encrypted_message(&w, key.data(), 1, 2, kSession, 3, 4, 5, body, 20,
                                                 pad, 12),
              TG_MTPROTO_TL_BUFFER_TOO_SMALL);
    EXPECT_EQ(w.position, 0u);
    EXPECT_EQ(tg_mtproto_write_encrypted_message(&w, key.data(), 1, 2, kSession, 3, 4, 5, nullptr,
                                                 4, pad, 12),
              TG_MTPROTO_TL_INVALID_ARGUMENT);
}

TEST(Encrypted, PaddingRule)
{
    const uint32_t cases[][2] = {{20, 12}, {21, 27}, {4, 12}, {0, 16}, {36, 12}, {35, 13}};
    for (const auto &c : cases)
        EXPECT_EQ(tg_mtproto_padding_length(c[0]), c[1]) << c[0];
}

TEST(Encrypted, DecryptChecks)
{
    auto key = test_key();
    static tg_mtproto_decrypted_message rec;
    struct Case {
        const char *what;
        std::vector<uint8_t> packet;
        tg_mtproto_tl_status status;
    };
    std::vector<Case> cases = {
        {"valid, 12 bytes padding", seal_raw(key, 8, plaintext(4, 4, 12)), TG_MTPROTO_TL_OK},
        {"valid, 1024 bytes padding", seal_raw(key, 8, plaintext(0, 0, 1024)), TG_MTPROTO_TL_OK},
        {"padding 11", seal_raw(key, 8, plaintext(5, 5, 11)), TG_MTPROTO_TL_INVALID_DATA},
        {"padding 1025", seal_raw(key, 8, plaintext(15, 15, 1025)), TG_MTPROTO_TL_INVALID_DATA},
        {"length past the end", seal_raw(key, 8, plaintext(100, 4, 12)),
         TG_MTPROTO_TL_INVALID_DATA},
        {"huge length", seal_raw(key, 8, plaintext(0xFFFFFFF0u, 4, 12)),
         TG_MTPROTO_TL_INVALID_DATA},
        {"client direction", seal_raw(key, 0, plaintext(4, 4, 12)), TG_MTPROTO_TL_INVALID_DATA},
        {"32-byte plaintext", seal_raw(key, 8, plaintext(0, 0, 0)), TG_MTPROTO_TL_INVALID_DATA},
    };
    auto other = seal_raw(key, 8, plaintext(4, 4, 12));
    other[0] ^= 1;
    cases.push_back({"foreign auth_key_id", other, TG_MTPROTO_TL_INVALID_DATA});
    auto cut = seal_raw(key, 8, plaintext(4, 4, 12));
    cut.resize(cut.size() - 8);
    cases.push_back({"not whole blocks", cut, TG_MTPROTO_TL_INVALID_ARGUMENT});
    cases.push_back({"39 bytes", std::vector<uint8_t>(39), TG_MTPROTO_TL_INVALID_ARGUMENT});
    auto big = seal_raw(key, 8, plaintext(0, 0, TG_MTPROTO_PLAINTEXT_MAX - 32));
    cases.push_back({"largest plaintext, padding too long", big, TG_MTPROTO_TL_INVALID_DATA});
    big.insert(big.end(), 16, 0);
    cases.push_back({"one block over the largest plaintext", big, TG_MTPROTO_TL_INVALID_ARGUMENT});
    // An answer far past the old 12288-byte limit opens.
    auto large = seal_raw(key, 8, plaintext(1048576 + 20, 1048576 + 20, 12));
    cases.push_back({"1 MiB answer", large, TG_MTPROTO_TL_OK});

    for (const Case &c : cases) {
        std::memset(&rec, 0x77, sizeof rec);
        EXPECT_EQ(tg_mtproto_decrypt_encrypted_message(c.packet.data(),
                                                       static_cast<uint32_t>(c.packet.size()),
                                                       key.data(), &rec),
                  c.status)
            << c.what;
        if (c.status != TG_MTPROTO_TL_OK) {
            EXPECT_EQ(rec.data_length, 0u) << c.what;
            EXPECT_EQ(rec.seq_no, 0u) << c.what;
        }
    }
}

TEST(Encrypted, RoundTripInTheServerDirection)
{
    auto key = test_key();
    static uint8_t out[24 + TG_MTPROTO_PLAINTEXT_MAX];
    static tg_mtproto_decrypted_message rec;
    std::vector<uint8_t> body(TG_MTPROTO_PLAINTEXT_MAX - 32 - 16);
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<uint8_t>(i);
    uint8_t pad[16] = {};
    tg_mtproto_tl_writer w;
    tg_mtproto_tl_writer_init(&w, out, sizeof out);
    ASSERT_EQ(tg_mtproto_write_encrypted_message_dir(&w, TG_MTPROTO_FROM_SERVER, key.data(),
                                                     0xdeadbeef, 0x01020304, kSession, 0x6000,
                                                     0x11, 3, body.data(),
                                                     static_cast<uint32_t>(body.size()), pad, 16),
              TG_MTPROTO_TL_OK);
    ASSERT_EQ(tg_mtproto_decrypt_encrypted_message(out, w.position, key.data(), &rec),
              TG_MTPROTO_TL_OK);
    EXPECT_EQ(rec.salt_hi, 0xdeadbeefu);
    EXPECT_EQ(rec.salt_lo, 0x01020304u);
    EXPECT_EQ(rec.message_id_lo, 0x11u);
    EXPECT_EQ(rec.data_length, body.size());
    EXPECT_EQ(std::memcmp(rec.data, body.data(), body.size()), 0);
    EXPECT_EQ(tg_mtproto_encrypted_self_test(), 0);
}

TEST(Encrypted, DerivedValues)
{
    uint32_t hi = 9, lo = 9;
    tg_mtproto_auth_key_id(nullptr, &hi, &lo);
    EXPECT_EQ(hi, 0u);
    EXPECT_EQ(lo, 0u);
    uint8_t new_nonce[32] = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80};
    uint8_t server_nonce[16] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    tg_mtproto_initial_server_salt(new_nonce, server_nonce, &hi, &lo);
    EXPECT_EQ(hi, 0x88776655u);
    EXPECT_EQ(lo, 0x44332211u);
}

TEST(MessageId, Sequences)
{
    struct Case {
        bool has_previous;
        tg_mtproto_message_id previous;
        uint32_t now, hint;
        tg_mtproto_message_id expected;
    } cases[] = {
        {false, {}, 1000, 4, {1000, 4}},
        {false, {}, 1000, 0, {1000, 4}},
        {false, {}, 1000, 3, {1000, 4}},
        {false, {}, 1000, 18, {1000, 16}},
        {true, {1000, 8}, 1000, 16, {1000, 16}},
        {true, {1001, 8}, 1000, 16, {1001, 12}},
        {true, {1000, 16}, 1000, 16, {1000, 20}},
        {true, {1000, 0xfffffffc}, 1000, 16, {1001, 4}},
        {true, {999, 0xfffffffc}, 1000, 4, {1000, 4}},
    };
    for (const Case &c : cases) {
        tg_mtproto_message_id out{};
        tg_mtproto_client_message_id(c.now, c.hint, c.has_previous ? &c.previous : nullptr, &out);
        EXPECT_EQ(out.upper, c.expected.upper);
        EXPECT_EQ(out.lower, c.expected.lower);
    }
    // The three plain messages of a key exchange in one second, then queries.
    tg_mtproto_message_id id{}, prev{};
    tg_mtproto_client_message_id(500, 4, nullptr, &prev);
    for (uint32_t hint : {8u, 12u, 16u, 20u, 16u, 16u, 4u}) {
        tg_mtproto_client_message_id(500, hint, &prev, &id);
        EXPECT_TRUE(id.upper > prev.upper || (id.upper == prev.upper && id.lower > prev.lower));
        EXPECT_EQ(id.lower % 4, 0u);
        prev = id;
    }
    EXPECT_EQ(tg_mtproto_message_id_self_test(), 0);
}

} // namespace
