// RSA_PAD checked from the other side: a fresh key pair, OpenSSL decrypts with
// the private key and undoes every step of the padding.
#include "tg_mtproto_rsa.h"

#include <gtest/gtest.h>
#include <openssl/aes.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

using Bytes = std::vector<uint8_t>;

struct KeyPair {
    RSA *rsa = nullptr;
    tg_mtproto_rsa_key key{};
    KeyPair()
    {
        rsa = RSA_new();
        BIGNUM *e = BN_new();
        BN_set_word(e, 65537);
        RSA_generate_key_ex(rsa, 2048, e, nullptr);
        BN_free(e);
        const BIGNUM *n = nullptr;
        RSA_get0_key(rsa, &n, nullptr, nullptr);
        BN_bn2binpad(n, key.modulus, 256);
        const uint8_t exponent[4] = {0x00, 0x01, 0x00, 0x01};
        std::memcpy(key.exponent, exponent, 4);
    }
    ~KeyPair() { RSA_free(rsa); }
};

TEST(RsaPad, PrivateKeyUndoesEveryStep)
{
    KeyPair pair;
    std::mt19937 rng(7);
    int accepted = 0;
    for (uint32_t length : {0u, 1u, 96u, 143u, 144u, 144u, 144u, 144u}) {
        Bytes data(length), fill(192), temp_key(32);
        for (auto *v : {&data, &fill, &temp_key})
            for (uint8_t &b : *v)
                b = static_cast<uint8_t>(rng());
        uint8_t out[256];
        tg_mtproto_tl_status s = tg_mtproto_rsa_pad(data.empty() ? fill.data() : data.data(),
                                                    length, fill.data(), temp_key.data(),
                                                    &pair.key, out);
        if (s == TG_MTPROTO_TL_INVALID_DATA)
            continue; // padded value above this modulus: the caller draws a new key
        ASSERT_EQ(s, TG_MTPROTO_TL_OK);
        ++accepted;

        uint8_t plain[256];
        ASSERT_EQ(RSA_private_decrypt(256, out, plain, pair.rsa, RSA_NO_PADDING), 256);
        // key_aes_encrypted = temp_key_xor || aes_encrypted
        uint8_t digest[32];
        SHA256(plain + 32, 224, digest);
        Bytes recovered_key(32);
        for (int i = 0; i < 32; ++i)
            recovered_key[i] = plain[i] ^ digest[i];
        EXPECT_EQ(recovered_key, temp_key);

        AES_KEY aes;
        AES_set_decrypt_key(temp_key.data(), 256, &aes);
        uint8_t iv[32] = {};
        uint8_t with_hash[224];
        AES_ige_encrypt(plain + 32, with_hash, 224, &aes, iv, AES_DECRYPT);

        Bytes padded(with_hash, with_hash + 192);
        std::reverse(padded.begin(), padded.end());
        Bytes expect = data;
        expect.insert(expect.end(), fill.begin(), fill.begin() + (192 - length));
        EXPECT_EQ(padded, expect) << length;

        Bytes keyed = temp_key;
        keyed.insert(keyed.end(), padded.begin(), padded.end());
        SHA256(keyed.data(), keyed.size(), digest);
        EXPECT_EQ(0, std::memcmp(digest, with_hash + 192, 32));
    }
    EXPECT_GE(accepted, 3);
}

} // namespace
