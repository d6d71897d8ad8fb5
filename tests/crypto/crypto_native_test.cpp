// The crypto module against OpenSSL's libcrypto on random lengths and keys,
// on every implementation path this processor offers.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "tg_mtproto_crypto.h"
#include "support/kw_crypto_paths.h"

#include <gtest/gtest.h>
#include <openssl/aes.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

std::mt19937 &rng()
{
    // One fixed-seed generator is shared by all tests, so the inputs are repeatable, but each
    // test's draws shift the inputs of the tests after it.
    static std::mt19937 r(20260707);
    return r;
}

bytes random_bytes(size_t n)
{
    bytes b(n);
    for (uint8_t &x : b)
        x = static_cast<uint8_t>(rng()());
    return b;
}

// Returns a length from 0 to max inclusive.
size_t random_length(size_t max) { return rng()() % (max + 1); }

// Lengths 0..1000: every length up to 300 (all padding boundaries), then a
// random sample.
std::vector<size_t> lengths()
{
    std::vector<size_t> out;
    for (size_t n = 0; n <= 300; ++n)
        out.push_back(n);
    for (int i = 0; i < 60; ++i)
        out.push_back(300 + random_length(700));
    out.push_back(1000);
    return out;
}

TEST(CryptoVsOpenssl, Digests)
{
    for (unsigned p : kw_crypto_paths()) {
        // The guard is built with path p, so every call in this scope runs on that implementation
        // path.
        kw_crypto_path_guard g(p);
        for (size_t n : lengths()) {
            bytes m = random_bytes(n);
            // The buffers fit the largest digest, SHA-512; each check compares only the digest's
            // own length.
            uint8_t ours[64], theirs[64];
            tg_mtproto_sha1(m.data(), n, ours);
            SHA1(m.data(), n, theirs);
            ASSERT_EQ(0, std::memcmp(ours, theirs, 20)) << "sha1 " << n << " path " << p;
            tg_mtproto_sha256(m.data(), n, ours);
            SHA256(m.data(), n, theirs);
            ASSERT_EQ(0, std::memcmp(ours, theirs, 32)) << "sha256 " << n << " path " << p;
            tg_mtproto_sha512(m.data(), n, ours);
            SHA512(m.data(), n, theirs);
            ASSERT_EQ(0, std::memcmp(ours, theirs, 64)) << "sha512 " << n << " path " << p;
        }
    }
}

// HMAC and PBKDF2 run on SHA-512, so they too go through every path; fewer
// cases per path than the digests.
TEST(CryptoVsOpenssl, Hmac)
{
    for (unsigned p : kw_crypto_paths()) {
        kw_crypto_path_guard g(p);
        for (int i = 0; i < 100; ++i) {
            // The first ten keys, 126 to 135 bytes long, straddle SHA-512's 128-byte block, where
            // HMAC switches to hashing the key first.
            bytes key =
                random_bytes(i < 10 ? 126 + static_cast<size_t>(i) : random_length(300));
            bytes m = random_bytes(random_length(1000));
            uint8_t ours[64], theirs[64];
            unsigned len = 0;
            tg_mtproto_hmac_sha512(key.data(), key.size(), m.data(), m.size(), ours);
            ASSERT_NE(HMAC(EVP_sha512(), key.data(), static_cast<int>(key.size()), m.data(),
                           m.size(), theirs, &len),
                      nullptr);
            ASSERT_EQ(0, std::memcmp(ours, theirs, 64))
                << key.size() << "/" << m.size() << " path " << p;
        }
    }
}

TEST(CryptoVsOpenssl, Pbkdf2)
{
    for (unsigned p : kw_crypto_paths()) {
        kw_crypto_path_guard g(p);
        for (int i = 0; i < 20; ++i) {
            bytes pw = random_bytes(random_length(200));
            bytes salt = random_bytes(random_length(508));
            // Iterations run from 1 to 301 and output lengths from 1 to 200, so many outputs end
            // partway through a 64-byte block.
            uint32_t iterations = 1 + static_cast<uint32_t>(random_length(300));
            size_t out_len = 1 + random_length(199);
            bytes ours(out_len), theirs(out_len);
            // The PBKDF2 routine returns 0 on success, while OpenSSL's returns 1.
            ASSERT_EQ(tg_mtproto_pbkdf2_hmac_sha512(pw.data(), pw.size(), salt.data(),
                                                    salt.size(), iterations, ours.data(),
                                                    out_len),
                      0u);
            ASSERT_EQ(PKCS5_PBKDF2_HMAC(reinterpret_cast<const char *>(pw.data()),
                                        static_cast<int>(pw.size()), salt.data(),
                                        static_cast<int>(salt.size()),
                                        static_cast<int>(iterations), EVP_sha512(),
                                        static_cast<int>(out_len), theirs.data()),
                      1);
            ASSERT_EQ(ours, theirs)
                << pw.size() << "/" << salt.size() << "/" << iterations << " path " << p;
        }
    }
}

TEST(CryptoVsOpenssl, AesIgeBothWays)
{
    for (unsigned p : kw_crypto_paths()) {
        kw_crypto_path_guard g(p);
        for (int i = 0; i < 100; ++i) {
            // The length is rounded down to a multiple of 16 (0 to 992), since IGE works on whole
            // blocks.
            size_t n = random_length(1000) / 16 * 16;
            bytes key = random_bytes(32), iv = random_bytes(32), plain = random_bytes(n);
            AES_KEY ek, dk;
            AES_set_encrypt_key(key.data(), 256, &ek);
            AES_set_decrypt_key(key.data(), 256, &dk);
            // Our routine encrypts the buffer in place. OpenSSL gets its own copy of the IV, which
            // is reset before the decrypt call.
            bytes ours = plain, theirs(n), iv_copy = iv;
            tg_mtproto_aes256_ige_encrypt(ours.data(), n, key.data(), iv.data());
            AES_ige_encrypt(plain.data(), theirs.data(), n, &ek, iv_copy.data(), AES_ENCRYPT);
            ASSERT_EQ(ours, theirs) << "encrypt " << n << " path " << p;
            bytes back(n);
            iv_copy = iv;
            // OpenSSL decrypts our ciphertext, so each side's output is checked against the other
            // in both directions.
            AES_ige_encrypt(ours.data(), back.data(), n, &dk, iv_copy.data(), AES_DECRYPT);
            ASSERT_EQ(back, plain);
            tg_mtproto_aes256_ige_decrypt(ours.data(), n, key.data(), iv.data());
            ASSERT_EQ(ours, plain) << "decrypt " << n << " path " << p;
        }
    }
}

} // namespace
