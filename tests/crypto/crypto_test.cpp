// Digests, HMAC, PBKDF2 and AES-IGE against published vectors and their edge
// cases; every case runs on every implementation path this processor offers.
#include "tg_mtproto_crypto.h"
#include "support/kw_crypto_paths.h"
#include "tg_mtproto_crypto_hw.h"
#include "tg_mtproto_wipe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

bytes hex(const std::string &h)
{
    bytes out;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(h.substr(i, 2), nullptr, 16)));
    return out;
}

std::string to_hex(const uint8_t *p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

bytes text(const std::string &s) { return bytes(s.begin(), s.end()); }

bytes pattern(size_t n, uint32_t seed)
{
    bytes out(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        out[i] = static_cast<uint8_t>(seed >> 16);
    }
    return out;
}

enum class algo { sha1, sha256, sha512 };

std::string digest(algo a, const bytes &m)
{
    uint8_t out[64];
    switch (a) {
    case algo::sha1:
        tg_mtproto_sha1(m.data(), m.size(), out);
        return to_hex(out, 20);
    case algo::sha256:
        tg_mtproto_sha256(m.data(), m.size(), out);
        return to_hex(out, 32);
    case algo::sha512:
        tg_mtproto_sha512(m.data(), m.size(), out);
        return to_hex(out, 64);
    }
    return {};
}

// Streaming in two pieces split at `cut`.
std::string digest_split(algo a, const bytes &m, size_t cut)
{
    uint8_t out[64];
    const uint8_t *p = m.data();
    switch (a) {
    case algo::sha1: {
        tg_mtproto_sha1_ctx c;
        tg_mtproto_sha1_init(&c);
        tg_mtproto_sha1_update(&c, p, cut);
        tg_mtproto_sha1_update(&c, p + cut, m.size() - cut);
        tg_mtproto_sha1_final(&c, out);
        return to_hex(out, 20);
    }
    case algo::sha256: {
        tg_mtproto_sha256_ctx c;
        tg_mtproto_sha256_init(&c);
        tg_mtproto_sha256_update(&c, p, cut);
        tg_mtproto_sha256_update(&c, p + cut, m.size() - cut);
        tg_mtproto_sha256_final(&c, out);
        return to_hex(out, 32);
    }
    case algo::sha512: {
        tg_mtproto_sha512_ctx c;
        tg_mtproto_sha512_init(&c);
        tg_mtproto_sha512_update(&c, p, cut);
        tg_mtproto_sha512_update(&c, p + cut, m.size() - cut);
        tg_mtproto_sha512_final(&c, out);
        return to_hex(out, 64);
    }
    }
    return {};
}

const std::string k448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
const std::string k896 = "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmno"
                         "ijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";

TEST(Digest, PublishedVectors)
{
    const bytes million(1000000, 'a');
    struct Case {
        algo a;
        bytes message;
        const char *expect;
    } cases[] = {
        {algo::sha1, {}, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {algo::sha1, text("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {algo::sha1, text(k448), "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {algo::sha1, million, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {algo::sha256, {}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {algo::sha256, text("abc"),
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {algo::sha256, text(k448),
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {algo::sha256, million,
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {algo::sha512, {},
         "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
         "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
        {algo::sha512, text("abc"),
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
         "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
        {algo::sha512, text(k896),
         "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018"
         "501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909"},
        {algo::sha512, million,
         "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973eb"
         "de0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b"},
    };
    kw_each_crypto_path([&] {
        for (const Case &c : cases)
            EXPECT_EQ(digest(c.a, c.message), c.expect) << c.message.size() << " bytes";
    });
}

// Padding boundaries: one-shot and every two-piece split agree.
TEST(Digest, StreamingSplitsAgree)
{
    kw_each_crypto_path([&] {
        for (algo a : {algo::sha1, algo::sha256, algo::sha512})
            for (size_t n : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 111u, 112u, 119u, 127u, 128u,
                             129u, 255u, 256u, 300u}) {
                bytes m = pattern(n, static_cast<uint32_t>(n));
                std::string whole = digest(a, m);
                for (size_t cut = 0; cut <= n; ++cut)
                    ASSERT_EQ(digest_split(a, m, cut), whole) << n << "/" << cut;
            }
    });
}

// Whole-block runs of every count up to seven (the fast paths take blocks in
// pairs, so odd and even counts differ), at aligned and odd addresses, and
// streamed so a buffered partial block precedes a run: every path gives the
// portable digest.
TEST(Digest, Sha512PathsAgreeOnBlockRuns)
{
    struct Case {
        size_t offset; // start of the message in the buffer
        size_t length;
        size_t first;  // length of the first update when streamed, else 0
    } cases[] = {
        {0, 128, 0},      {0, 256, 0},      {0, 384, 0},      {0, 512, 0},
        {0, 640, 0},      {0, 768, 0},      {0, 896, 0},      {1, 384, 0},
        {3, 895, 0},      {7, 1000, 0},     {0, 1024, 100},   {5, 900, 127},
        {0, 700, 1},      {2, 129 * 3, 128},
    };
    const bytes buffer = pattern(1100, 99);
    for (const Case &c : cases) {
        std::string expect;
        for (unsigned p : kw_crypto_paths()) {
            kw_crypto_path_guard g(p);
            const uint8_t *m = buffer.data() + c.offset;
            uint8_t out[64];
            if (c.first == 0) {
                tg_mtproto_sha512(m, c.length, out);
            } else {
                tg_mtproto_sha512_ctx ctx;
                tg_mtproto_sha512_init(&ctx);
                tg_mtproto_sha512_update(&ctx, m, c.first);
                tg_mtproto_sha512_update(&ctx, m + c.first, c.length - c.first);
                tg_mtproto_sha512_final(&ctx, out);
            }
            if (expect.empty())
                expect = to_hex(out, 64);
            EXPECT_EQ(to_hex(out, 64), expect)
                << tg_mtproto_crypto_hw_name(p) << " " << c.offset << "+" << c.length << "/"
                << c.first;
        }
    }
}

TEST(Hmac, Rfc4231)
{
    struct Case {
        bytes key;
        bytes message;
        const char *expect; // a prefix of the MAC (case 5 is truncated)
    } cases[] = {
        {bytes(20, 0x0b), text("Hi There"),
         "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cde"
         "daa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1702e696c203a126854"},
        {text("Jefe"), text("what do ya want for nothing?"),
         "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea250554"
         "9758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737"},
        {bytes(20, 0xaa), bytes(50, 0xdd),
         "fa73b0089d56a284efb0f0756c890be9b1b5dbdd8ee81a3655f83e33b2279d39"
         "bf3e848279a722c806b485a47e67c807b946a337bee8942674278859e13292fb"},
        {hex("0102030405060708090a0b0c0d0e0f10111213141516171819"), bytes(50, 0xcd),
         "b0ba465637458c6990e5a8c5f61d4af7e576d97ff94b872de76f8050361ee3db"
         "a91ca5c11aa25eb4d679275cc5788063a5f19741120c4f2de2adebeb10a298dd"},
        {bytes(20, 0x0c), text("Test With Truncation"), "415fad6271580a531d4179bc891d87a6"},
        {bytes(131, 0xaa), text("Test Using Larger Than Block-Size Key - Hash Key First"),
         "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f352"
         "6b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0aec8b915a985d786598"},
        {bytes(131, 0xaa),
         text("This is a test using a larger than block-size key and a larger than "
              "block-size data. The key needs to be hashed before being used by the HMAC "
              "algorithm."),
         "e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944"
         "b6022cac3c4982b10d5eeb55c3e4de15134676fb6de0446065c97440fa8c6a58"},
    };
    kw_each_crypto_path([&] {
        for (const Case &c : cases) {
            uint8_t out[64];
            tg_mtproto_hmac_sha512(c.key.data(), c.key.size(), c.message.data(),
                                   c.message.size(), out);
            EXPECT_EQ(to_hex(out, 64).substr(0, std::strlen(c.expect)), c.expect);
        }
    });
}

// A key longer than the 128-byte block is replaced by its digest; a key of
// exactly 128 bytes is used as it is.
TEST(Hmac, KeyLengthRule)
{
    const bytes msg = text("message");
    kw_each_crypto_path([&] {
        for (size_t n : {128u, 129u, 300u, 385u}) {
            bytes key = pattern(n, 7);
            uint8_t digest_key[64], direct[64], via_digest[64];
            tg_mtproto_sha512(key.data(), key.size(), digest_key);
            tg_mtproto_hmac_sha512(key.data(), key.size(), msg.data(), msg.size(), direct);
            tg_mtproto_hmac_sha512(digest_key, 64, msg.data(), msg.size(), via_digest);
            EXPECT_EQ(std::memcmp(direct, via_digest, 64) == 0, n > 128) << n;
        }
    });
}

struct Pbkdf2Case {
    const char *password;
    const char *salt;
    uint32_t iterations;
    const char *expect;
};

TEST(Pbkdf2, PublishedVectors)
{
    const Pbkdf2Case cases[] = {
        {"password", "salt", 1,
         "867f70cf1ade02cff3752599a3a53dc4af34c7a669815ae5d513554e1c8cf252"
         "c02d470a285a0501bad999bfe943c08f050235d7d68b1da55e63f73b60a57fce"},
        {"password", "salt", 2,
         "e1d9c16aa681708a45f5c7c4e215ceb66e011a2e9f0040713f18aefdb866d53c"
         "f76cab2868a39b9f7840edce4fef5a82be67335c77a6068e04112754f27ccf4e"},
        {"password", "salt", 4096,
         "d197b1b33db0143e018b12f3d1d1479e6cdebdcc97c5c0f87f6902e072f457b5"
         "143f30602641b3d55cd335988cb36b84376060ecd532e039b742a239434af2d5"},
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
         "8c0511f4c6e597c6ac6315d8f0362e225f3c501495ba23b868c005174dc4ee71"
         "115b59f9e60cd9532fa33e0f75aefe30225c583a186cd82bd4daea9724a3d3b8"},
    };
    kw_each_crypto_path([&] {
        for (const Pbkdf2Case &c : cases) {
            uint8_t out[64];
            ASSERT_EQ(tg_mtproto_pbkdf2_hmac_sha512(c.password, std::strlen(c.password),
                                                    c.salt, std::strlen(c.salt), c.iterations,
                                                    out, 64),
                      0u);
            EXPECT_EQ(to_hex(out, 64), c.expect) << c.password << "/" << c.iterations;
        }
    });
}

TEST(Pbkdf2, ArgumentRules)
{
    const bytes salt508 = pattern(508, 1), salt509 = pattern(509, 1);
    uint8_t out[8];
    struct Case {
        const char *name;
        const void *password;
        const void *salt;
        size_t salt_length;
        uint32_t iterations;
        uint8_t *out;
        size_t out_length;
        unsigned status;
    } cases[] = {
        {"plain", "pw", "s", 1, 1, out, 8, 0},
        {"empty password", "", "s", 1, 1, out, 8, 0},
        {"null password", nullptr, "s", 1, 1, out, 8, 1},
        {"null output", "pw", "s", 1, 1, nullptr, 8, 1},
        {"zero iterations", "pw", "s", 1, 0, out, 8, 1},
        {"salt 508", "pw", salt508.data(), 508, 1, out, 8, 0},
        {"salt 509", "pw", salt509.data(), 509, 1, out, 8, 1},
        {"null salt, length 0", "pw", nullptr, 0, 1, out, 8, 0},
        {"null salt, length 1", "pw", nullptr, 1, 1, out, 8, 1},
        {"output length 0", "pw", "s", 1, 1, out, 0, 0},
        {"null password, output length 0", nullptr, "s", 1, 1, out, 0, 1},
    };
    for (const Case &c : cases) {
        std::memset(out, 0xee, sizeof out);
        size_t pw_len = c.password != nullptr ? std::strlen(static_cast<const char *>(c.password)) : 0;
        EXPECT_EQ(tg_mtproto_pbkdf2_hmac_sha512(c.password, pw_len, c.salt, c.salt_length,
                                                c.iterations, c.out, c.out_length),
                  c.status)
            << c.name;
        bool untouched = true;
        for (uint8_t b : out)
            untouched = untouched && b == 0xee;
        EXPECT_EQ(untouched, c.status != 0 || c.out_length == 0) << c.name;
    }
    // An empty salt given as null equals an empty salt given as a pointer.
    uint8_t a[64], b[64];
    ASSERT_EQ(tg_mtproto_pbkdf2_hmac_sha512("pw", 2, nullptr, 0, 3, a, 64), 0u);
    ASSERT_EQ(tg_mtproto_pbkdf2_hmac_sha512("pw", 2, "", 0, 3, b, 64), 0u);
    EXPECT_EQ(0, std::memcmp(a, b, 64));
}

TEST(Pbkdf2, OutputIsBlockPrefix)
{
    uint8_t full[128], part[100], one[1];
    ASSERT_EQ(tg_mtproto_pbkdf2_hmac_sha512("pw", 2, "salt", 4, 3, full, 128), 0u);
    ASSERT_EQ(tg_mtproto_pbkdf2_hmac_sha512("pw", 2, "salt", 4, 3, part, 100), 0u);
    ASSERT_EQ(tg_mtproto_pbkdf2_hmac_sha512("pw", 2, "salt", 4, 3, one, 1), 0u);
    EXPECT_EQ(0, std::memcmp(full, part, 100));
    EXPECT_EQ(full[0], one[0]);
    EXPECT_NE(0, std::memcmp(full, full + 64, 36)); // the two blocks differ
}

TEST(Pbkdf2, LongPasswordIsDigestedOnce)
{
    kw_each_crypto_path([&] {
        for (size_t n : {129u, 300u}) {
            bytes pw = pattern(n, 3);
            uint8_t d[64], a[64], b[64];
            tg_mtproto_sha512(pw.data(), pw.size(), d);
            ASSERT_EQ(tg_mtproto_pbkdf2_hmac_sha512(pw.data(), pw.size(), "s", 1, 5, a, 64), 0u);
            ASSERT_EQ(tg_mtproto_pbkdf2_hmac_sha512(d, 64, "s", 1, 5, b, 64), 0u);
            EXPECT_EQ(0, std::memcmp(a, b, 64)) << n;
        }
    });
}

int g_ticks = 0;
void count_tick() { ++g_ticks; }

TEST(Pbkdf2, ProgressHookCounts)
{
    struct Case {
        uint32_t iterations;
        size_t out_length;
        int ticks;
    } cases[] = {
        {1, 64, 0}, {2048, 64, 0}, {2049, 64, 1}, {4096, 64, 1},
        {4097, 64, 2}, {2049, 100, 2}, {2049, 129, 3}, {1, 200, 0},
    };
    tg_mtproto_set_progress_hook(count_tick);
    for (const Case &c : cases) {
        g_ticks = 0;
        uint8_t out[200];
        ASSERT_EQ(tg_mtproto_pbkdf2_hmac_sha512("pw", 2, "s", 1, c.iterations, out,
                                                c.out_length),
                  0u);
        EXPECT_EQ(g_ticks, c.ticks) << c.iterations << " x " << c.out_length;
    }
    g_ticks = 0;
    tg_mtproto_progress_tick();
    EXPECT_EQ(g_ticks, 1);
    tg_mtproto_set_progress_hook(nullptr);
    tg_mtproto_progress_tick(); // no hook: nothing happens
    uint8_t out[64];
    ASSERT_EQ(tg_mtproto_pbkdf2_hmac_sha512("pw", 2, "s", 1, 4097, out, 64), 0u);
    EXPECT_EQ(g_ticks, 1);
}

TEST(Aes, Fips197)
{
    // Appendix A.3 key expansion: first and last derived words.
    bytes key = hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
    uint32_t rk[60];
    tg_aes_key_expansion(key.data(), rk);
    EXPECT_EQ(rk[8], 0x9ba35411u);
    EXPECT_EQ(rk[59], 0x706c631eu);

    // Appendix C.3 block.
    bytes k = hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    bytes p = hex("00112233445566778899aabbccddeeff");
    tg_aes_key_expansion(k.data(), rk);
    uint8_t c[16], back[16];
    tg_aes256_encrypt_block(rk, p.data(), c);
    EXPECT_EQ(to_hex(c, 16), "8ea2b7ca516745bfeafc49904b496089");
    tg_aes256_decrypt_block(rk, c, back);
    EXPECT_EQ(to_hex(back, 16), "00112233445566778899aabbccddeeff");
}

// The published IGE vectors (AES-128, from the mode's reference test set) check
// the chaining; the AES-256 entry points share that code.
TEST(Aes, PublishedIgeVectors)
{
    struct Case {
        const char *key, *iv, *plain, *cipher;
    } cases[] = {
        {"000102030405060708090a0b0c0d0e0f",
         "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
         "0000000000000000000000000000000000000000000000000000000000000000",
         "1a8519a6557be652e9da8e43da4ef4453cf456b4ca488aa383c79c98b34797cb"},
        {"5468697320697320616e20696d706c65",
         "6d656e746174696f6e206f6620494745206d6f646520666f72204f70656e5353",
         "99706487a1cde613bc6de0b6f24b1c7aa448c8b9c3403e3467a8cad89340f53b",
         "4c2e204c6574277320686f70652042656e20676f74206974207269676874210a"},
    };
    for (const Case &c : cases) {
        bytes key = hex(c.key), iv = hex(c.iv), buf = hex(c.plain);
        tg_crypto_aes128_ige_portable(buf.data(), buf.size(), key.data(), iv.data(), true);
        EXPECT_EQ(to_hex(buf.data(), buf.size()), c.cipher);
        tg_crypto_aes128_ige_portable(buf.data(), buf.size(), key.data(), iv.data(), false);
        EXPECT_EQ(to_hex(buf.data(), buf.size()), c.plain);
    }
}

// AES-256-IGE written out from the block cipher, independent of the IGE code.
bytes ige_reference(const bytes &in, const bytes &key, const bytes &iv, bool encrypt)
{
    uint32_t rk[60];
    tg_aes_key_expansion(key.data(), rk);
    uint8_t cprev[16], pprev[16];
    std::memcpy(cprev, iv.data(), 16);
    std::memcpy(pprev, iv.data() + 16, 16);
    bytes out(in.size());
    for (size_t off = 0; off + 16 <= in.size(); off += 16) {
        uint8_t x[16], y[16];
        for (int i = 0; i < 16; ++i)
            x[i] = in[off + i] ^ (encrypt ? cprev[i] : pprev[i]);
        if (encrypt)
            tg_aes256_encrypt_block(rk, x, y);
        else
            tg_aes256_decrypt_block(rk, x, y);
        for (int i = 0; i < 16; ++i)
            out[off + i] = y[i] ^ (encrypt ? pprev[i] : cprev[i]);
        std::memcpy(encrypt ? pprev : cprev, &in[off], 16);
        std::memcpy(encrypt ? cprev : pprev, &out[off], 16);
    }
    return out;
}

TEST(AesIge, MatchesBlockConstructionAndRoundTrips)
{
    const bytes key = pattern(32, 11), iv = pattern(32, 12);
    kw_each_crypto_path([&] {
        for (size_t n : {0u, 16u, 32u, 48u, 1024u, 4096u}) {
            const bytes plain = pattern(n, static_cast<uint32_t>(n) + 1);
            bytes buf = plain;
            tg_mtproto_aes256_ige_encrypt(buf.data(), n, key.data(), iv.data());
            EXPECT_EQ(buf, ige_reference(plain, key, iv, true)) << n;
            if (n > 0) {
                EXPECT_NE(buf, plain) << n;
            }
            bytes dec = ige_reference(buf, key, iv, false);
            EXPECT_EQ(dec, plain) << n;
            tg_mtproto_aes256_ige_decrypt(buf.data(), n, key.data(), iv.data());
            EXPECT_EQ(buf, plain) << n;
        }
    });
}

TEST(AesIge, KeyAndIvUntouchedAndTailNeverAccessed)
{
    kw_each_crypto_path([&] {
        for (size_t n : {1u, 15u, 17u, 31u, 33u, 100u}) {
            bytes key = pattern(32, 5), iv = pattern(32, 6);
            const bytes key0 = key, iv0 = iv;
            const bytes plain = pattern(n, 9);
            // Exactly n bytes on the heap: the sanitizer sees any access past them.
            std::vector<uint8_t> buf(plain);
            tg_mtproto_aes256_ige_encrypt(buf.data(), n, key.data(), iv.data());
            const size_t whole = n / 16 * 16;
            bytes head(plain.begin(), plain.begin() + static_cast<long>(whole));
            bytes expect = ige_reference(head, key, iv, true);
            EXPECT_TRUE(std::equal(expect.begin(), expect.end(), buf.begin())) << n;
            EXPECT_TRUE(std::equal(plain.begin() + static_cast<long>(whole), plain.end(),
                                   buf.begin() + static_cast<long>(whole)))
                << n;
            tg_mtproto_aes256_ige_decrypt(buf.data(), n, key.data(), iv.data());
            EXPECT_EQ(buf, plain) << n;
            EXPECT_EQ(key, key0);
            EXPECT_EQ(iv, iv0);
        }
    });
}

// Every later ciphertext block depends on each IV half and on each earlier
// plaintext block; blocks before a change stay the same.
TEST(AesIge, Propagation)
{
    const bytes key = pattern(32, 21), iv = pattern(32, 22), plain = pattern(128, 23);
    kw_each_crypto_path([&] {
        auto enc = [&](bytes p, bytes v) {
            tg_mtproto_aes256_ige_encrypt(p.data(), p.size(), key.data(), v.data());
            return p;
        };
        const bytes base = enc(plain, iv);
        struct Case {
            const char *name;
            bool in_iv;
            size_t byte;
            size_t first_changed_block;
        } cases[] = {
            {"iv first half", true, 3, 0},
            {"iv second half", true, 16 + 7, 0},
            {"plaintext block 0", false, 5, 0},
            {"plaintext block 3", false, 3 * 16 + 15, 3},
            {"plaintext last block", false, 7 * 16, 7},
        };
        for (const Case &c : cases) {
            bytes p = plain, v = iv;
            (c.in_iv ? v : p)[c.byte] ^= 0x01;
            const bytes got = enc(p, v);
            for (size_t blk = 0; blk < 8; ++blk) {
                bool same = std::memcmp(&got[16 * blk], &base[16 * blk], 16) == 0;
                EXPECT_EQ(same, blk < c.first_changed_block) << c.name << " block " << blk;
            }
        }
    });
}

TEST(AesIge, PathsAgreeOnRandomInput)
{
    std::vector<unsigned> all = kw_crypto_paths();
    if (all.size() == 1)
        GTEST_SKIP() << "no hardware path on this processor";
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        const bytes key = pattern(32, seed), iv = pattern(32, seed + 100);
        const bytes plain = pattern(16 * (seed * 7 % 40), seed + 200);
        bytes first;
        for (unsigned p : all) {
            kw_crypto_path_guard g(p);
            bytes buf = plain;
            tg_mtproto_aes256_ige_encrypt(buf.data(), buf.size(), key.data(), iv.data());
            if (first.empty())
                first = buf;
            EXPECT_EQ(buf, first) << tg_mtproto_crypto_hw_name(p);
        }
    }
}

TEST(Crypto, SelfTestAndPathNames)
{
    kw_each_crypto_path([&] {
        EXPECT_EQ(tg_mtproto_crypto_self_test(), 0);
    });
    EXPECT_STREQ(tg_mtproto_crypto_hw_name(0), "portable");
    EXPECT_STREQ(tg_mtproto_crypto_hw_name(TG_MTPROTO_CRYPTO_HW_AES), "aes");
    EXPECT_STREQ(tg_mtproto_crypto_hw_name(TG_MTPROTO_CRYPTO_HW_SHA), "sha");
    EXPECT_STREQ(tg_mtproto_crypto_hw_name(3), "aes+sha");
    EXPECT_STREQ(tg_mtproto_crypto_hw_name(TG_MTPROTO_CRYPTO_HW_AVX2), "avx2");
    EXPECT_STREQ(tg_mtproto_crypto_hw_name(5), "aes+avx2");
    EXPECT_STREQ(tg_mtproto_crypto_hw_name(6), "sha+avx2");
    EXPECT_STREQ(tg_mtproto_crypto_hw_name(7), "aes+sha+avx2");
    EXPECT_STREQ(tg_mtproto_crypto_hw_name(8 | 2), "sha"); // unknown bits ignored
    EXPECT_STREQ(tg_mtproto_crypto_hw_name(TG_MTPROTO_CRYPTO_HW_MULX), "mulx");
    EXPECT_STREQ(tg_mtproto_crypto_hw_name(TG_MTPROTO_CRYPTO_HW_MULX | 5), "aes+avx2+mulx");
    kw_crypto_path_guard g(0);
    EXPECT_EQ(tg_mtproto_crypto_hw_active(), 0u);
    EXPECT_EQ(tg_mtproto_crypto_hw_select(~0u), tg_mtproto_crypto_hw_available());
}

TEST(Wipe, ClearsAndGuards)
{
    uint8_t secret[24];
    std::memset(secret, 0xa5, sizeof secret);
    {
        tg_wipe_guard guard(secret);
        EXPECT_EQ(secret[0], 0xa5);
    }
    for (uint8_t b : secret)
        EXPECT_EQ(b, 0);
    std::memset(secret, 0xa5, sizeof secret);
    tg_mtproto_wipe(secret + 4, 8);
    EXPECT_EQ(secret[3], 0xa5);
    EXPECT_EQ(secret[4], 0);
    EXPECT_EQ(secret[11], 0);
    EXPECT_EQ(secret[12], 0xa5);
    tg_mtproto_wipe(nullptr, 0);
}

} // namespace

// NIST SP 800-38A F.5.5 (CTR-AES256.Encrypt), fed in pieces of every size so
// the carried keystream joins whole-block runs; F.5.6 is the same operation.
TEST(AesCtr, Sp800_38aVectorInAnySplit)
{
    const bytes key = hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
    const bytes iv = hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
    const bytes plain = hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                            "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
    const bytes cipher = hex("601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5"
                             "2b0930daa23de94ce87017ba2d84988ddfc9c58db67aada613c2dd08457941a6");
    kw_each_crypto_path([&] {
        for (size_t piece : {64u, 1u, 5u, 15u, 16u, 17u, 33u}) {
            tg_aes256_ctr ctr;
            tg_aes256_ctr_init(&ctr, key.data(), iv.data());
            bytes buf = plain;
            for (size_t at = 0; at < buf.size(); at += piece)
                tg_aes256_ctr_apply(&ctr, buf.data() + at, std::min(piece, buf.size() - at));
            EXPECT_EQ(buf, cipher) << piece;
            tg_aes256_ctr_init(&ctr, key.data(), iv.data());
            tg_aes256_ctr_apply(&ctr, buf.data(), buf.size());
            EXPECT_EQ(buf, plain) << piece;
            tg_mtproto_wipe(&ctr, sizeof ctr);
        }
    });
}

// The 128-bit counter carries across its 64-bit halves and wraps at the top,
// on every path as in the block-by-block construction.
TEST(AesCtr, CounterCarriesLikeTheBlockConstruction)
{
    const bytes key = pattern(32, 21);
    for (const char *start : {"00000000000000feffffffffffffffff", "fffffffffffffffffffffffffffffffe",
                              "000102030405060708090a0b0c0d0e0f"}) {
        const bytes iv = hex(start);
        const bytes plain = pattern(16 * 5 + 7, 3);
        bytes expect = plain;
        uint32_t rk[60];
        tg_aes_key_expansion(key.data(), rk);
        bytes counter = iv;
        for (size_t at = 0; at < plain.size(); at += 16) {
            uint8_t stream[16];
            tg_aes256_encrypt_block(rk, counter.data(), stream);
            for (size_t i = 0; i < 16 && at + i < plain.size(); ++i)
                expect[at + i] ^= stream[i];
            for (int i = 15; i >= 0 && ++counter[static_cast<size_t>(i)] == 0; --i) {
            }
        }
        kw_each_crypto_path([&] {
            tg_aes256_ctr ctr;
            tg_aes256_ctr_init(&ctr, key.data(), iv.data());
            bytes buf = plain;
            tg_aes256_ctr_apply(&ctr, buf.data(), 3);
            tg_aes256_ctr_apply(&ctr, buf.data() + 3, buf.size() - 3);
            EXPECT_EQ(buf, expect) << start;
        });
    }
}
