#include "tg_mtproto_session.h"
#include "support/kw_tempdir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <cstring>
#include <fstream>
#include <string>

namespace {

const char *kValidSession =
    "mtproto-session-v1\n"
    "dc_id=2\n"
    "auth_key_id_hi=0123abcd\n"
    "auth_key_id_lo=89ABCDEF\n"
    "server_salt_hi=00000000\n"
    "server_salt_lo=ffffffff\n"
    "seq_no=9\n"
    "last_msg_id_hi=5f000001\n"
    "last_msg_id_lo=0000000c\n"
    "session_id=00ff00ff00ff00ff\n";

std::string auth_text(const std::string &session_body, const std::string &key_hex)
{
    return "mtproto-authorization-v1\n" + session_body + "auth_key=" + key_hex + "\n";
}

std::string body_of(const char *session) { return std::string(session).substr(19); }

class SessionFiles : public testing::Test {
protected:
    kw_tempdir tmp;
    std::string path = tmp.file("s");
    void put(const std::string &text) { std::ofstream(path, std::ios::binary) << text; }
    tg_mtproto_session_status load(tg_mtproto_session *s)
    {
        return tg_mtproto_session_load(path.c_str(), s);
    }
    tg_mtproto_session_status load_auth(tg_mtproto_session *s, uint8_t *key)
    {
        return tg_mtproto_session_load_authorization(path.c_str(), s, key);
    }
};

TEST_F(SessionFiles, LoadsEveryField)
{
    put(kValidSession);
    tg_mtproto_session s;
    ASSERT_EQ(load(&s), TG_SESSION_OK);
    EXPECT_EQ(s.dc_id, 2u);
    EXPECT_EQ(s.auth_key_id_hi, 0x0123abcdu);
    EXPECT_EQ(s.auth_key_id_lo, 0x89abcdefu) << "upper-case hex is accepted";
    EXPECT_EQ(s.server_salt_lo, 0xffffffffu);
    EXPECT_EQ(s.seq_no, 9u);
    EXPECT_EQ(s.last_msg_id_hi, 0x5f000001u);
    EXPECT_EQ(s.last_msg_id_lo, 12u);
    const uint8_t sid[8] = {0, 0xff, 0, 0xff, 0, 0xff, 0, 0xff};
    EXPECT_EQ(std::memcmp(s.session_id, sid, 8), 0);
}

TEST_F(SessionFiles, FieldRules)
{
    struct Case {
        const char *from;
        const char *to;
        tg_mtproto_session_status status;
    } cases[] = {
        {"auth_key_id_hi=0123abcd", "auth_key_id_hi=0123abc", TG_SESSION_PARSE_ERROR},
        {"auth_key_id_hi=0123abcd", "auth_key_id_hi=0123abcd0", TG_SESSION_PARSE_ERROR},
        {"auth_key_id_hi=0123abcd", "auth_key_id_hi=0123abcd ", TG_SESSION_PARSE_ERROR},
        {"auth_key_id_hi=0123abcd", "auth_key_id_hi=0123abcg", TG_SESSION_PARSE_ERROR},
        {"auth_key_id_hi=0123abcd", "auth_key_id_hi=", TG_SESSION_PARSE_ERROR},
        {"auth_key_id_hi=0123abcd\n", "", TG_SESSION_PARSE_ERROR},
        {"auth_key_id_hi=0123abcd\n", "auth_key_id_hi=0123abcd\r\n", TG_SESSION_OK},
        {"session_id=00ff00ff00ff00ff", "session_id=00ff00ff00ff00f", TG_SESSION_PARSE_ERROR},
        {"dc_id=2\n", "", TG_SESSION_PARSE_ERROR},
        {"last_msg_id_lo=0000000c", "last_msg_id_lo=c", TG_SESSION_PARSE_ERROR},
        {"mtproto-session-v1\n", "mtproto-authorization-v1\n", TG_SESSION_PARSE_ERROR},
        {"mtproto-session-v1\n", "\nmtproto-session-v1\n", TG_SESSION_PARSE_ERROR},
    };
    for (const Case &c : cases) {
        std::string text = kValidSession;
        text.replace(text.find(c.from), std::strlen(c.from), c.to);
        put(text);
        tg_mtproto_session s;
        std::memset(&s, 0xAB, sizeof s);
        EXPECT_EQ(load(&s), c.status) << c.to;
        if (c.status != TG_SESSION_OK) {
            EXPECT_EQ(s.dc_id, 0xABABABABu) << "a failed load leaves the record untouched";
        }
    }
}

TEST_F(SessionFiles, OptionalFieldsDuplicatesAndOrder)
{
    put("mtproto-session-v1\n"
        "session_id=0102030405060708\n"
        "server_salt_lo=00000002\n"
        "dc_id=4\n"
        "dc_id=5\n"
        "unknown=1\n"
        "server_salt_hi=00000001\n"
        "auth_key_id_lo=00000000\n"
        "auth_key_id_hi=00000000\n");
    tg_mtproto_session s;
    ASSERT_EQ(load(&s), TG_SESSION_OK);
    EXPECT_EQ(s.dc_id, 4u) << "the first dc_id line wins";
    EXPECT_EQ(s.seq_no, 1u);
    EXPECT_EQ(s.last_msg_id_hi, 0u);
    EXPECT_EQ(s.last_msg_id_lo, 0u);
}

TEST_F(SessionFiles, SizeLimits)
{
    std::string text = kValidSession;
    text += std::string(511 - text.size(), '#');
    put(text);
    tg_mtproto_session s;
    EXPECT_EQ(load(&s), TG_SESSION_OK) << "511 bytes fit";
    put(text + "#");
    EXPECT_EQ(load(&s), TG_SESSION_FILE_ERROR);

    std::string key(512, 'a');
    std::string auth = auth_text(body_of(kValidSession), key);
    auth += std::string(1151 - auth.size(), '#');
    put(auth);
    uint8_t k[256];
    EXPECT_EQ(load_auth(&s, k), TG_SESSION_OK) << "1151 bytes fit";
    put(auth + "#");
    EXPECT_EQ(load_auth(&s, k), TG_SESSION_FILE_ERROR);
    EXPECT_EQ(tg_mtproto_session_load("/nonexistent/x", &s), TG_SESSION_FILE_ERROR);
}

TEST_F(SessionFiles, AuthorizationKeyRules)
{
    uint8_t k[256];
    tg_mtproto_session s;
    put(auth_text(body_of(kValidSession), std::string(510, 'a')));
    EXPECT_EQ(load_auth(&s, k), TG_SESSION_PARSE_ERROR);
    put(auth_text(body_of(kValidSession), std::string(514, 'a')));
    EXPECT_EQ(load_auth(&s, k), TG_SESSION_PARSE_ERROR);
    put(std::string("mtproto-authorization-v1\n") + body_of(kValidSession));
    EXPECT_EQ(load_auth(&s, k), TG_SESSION_PARSE_ERROR) << "no key line";
    put(kValidSession + std::string("auth_key=") + std::string(512, '0') + "\n");
    EXPECT_EQ(load_auth(&s, k), TG_SESSION_PARSE_ERROR) << "a session file is not an authorization";
}

TEST_F(SessionFiles, RoundTripWithExtremeBytesAndOwnerOnlyMode)
{
    tg_mtproto_session s{};
    s.dc_id = 10002;
    s.auth_key_id_hi = 0xffffffff;
    s.server_salt_lo = 0x80000001;
    s.seq_no = 4294967295u;
    s.last_msg_id_lo = 0xfffffffc;
    const uint8_t sid[8] = {0x00, 0xff, 0x00, 0x00, 0xff, 0xff, 0x01, 0xfe};
    std::memcpy(s.session_id, sid, 8);
    uint8_t key[256];
    for (int i = 0; i < 256; ++i)
        key[i] = (i % 3 == 0) ? 0x00 : (i % 3 == 1 ? 0xff : static_cast<uint8_t>(i));

    put("old, world-readable");
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    ASSERT_EQ(tg_mtproto_session_save_authorization(path.c_str(), &s, key, 1), TG_SESSION_OK);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    tg_mtproto_session back;
    uint8_t key_back[256];
    ASSERT_EQ(load_auth(&back, key_back), TG_SESSION_OK);
    EXPECT_EQ(std::memcmp(&back, &s, sizeof s), 0);
    EXPECT_EQ(std::memcmp(key_back, key, 256), 0);

    ASSERT_EQ(tg_mtproto_session_save(path.c_str(), &s), TG_SESSION_OK);
    ASSERT_EQ(load(&back), TG_SESSION_OK);
    EXPECT_EQ(std::memcmp(&back, &s, sizeof s), 0);
}

TEST_F(SessionFiles, ArgumentsAndUnconfirmedKeys)
{
    tg_mtproto_session s;
    tg_mtproto_session_init(&s);
    uint8_t key[256] = {};
    EXPECT_EQ(tg_mtproto_session_save_authorization(path.c_str(), &s, key, 0),
              TG_SESSION_RNG_UNAVAILABLE);
    struct stat st;
    EXPECT_NE(stat(path.c_str(), &st), 0) << "nothing written";
    EXPECT_EQ(tg_mtproto_session_save_authorization(path.c_str(), &s, nullptr, 1),
              TG_SESSION_INVALID_ARGUMENT);
    EXPECT_EQ(tg_mtproto_session_save("", &s), TG_SESSION_INVALID_ARGUMENT);
    EXPECT_EQ(tg_mtproto_session_load(path.c_str(), nullptr), TG_SESSION_INVALID_ARGUMENT);
    EXPECT_EQ(tg_mtproto_session_load_authorization(path.c_str(), &s, nullptr),
              TG_SESSION_INVALID_ARGUMENT);
    const char *names[] = {"ok", "invalid-argument", "file-error", "parse-error",
                           "buffer-too-small", "rng-unavailable", "unknown"};
    for (unsigned i = 0; i < 7; ++i)
        EXPECT_STREQ(tg_mtproto_session_status_name(i), names[i]);
}

TEST(SessionRecord, InitAndFromAuthKey)
{
    tg_mtproto_session s;
    std::memset(&s, 0x55, sizeof s);
    tg_mtproto_session_init(&s);
    EXPECT_EQ(s.seq_no, 1u);
    EXPECT_EQ(s.dc_id, 0u);
    tg_mtproto_session_init(nullptr);

    uint8_t key[256] = {}, new_nonce[32], server_nonce[16], sid[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (int i = 0; i < 32; ++i)
        new_nonce[i] = static_cast<uint8_t>(i + 1);
    for (int i = 0; i < 16; ++i)
        server_nonce[i] = static_cast<uint8_t>(0xf0 + i);
    tg_mtproto_session_from_auth_key(&s, 3, key, new_nonce, server_nonce, sid);
    EXPECT_EQ(s.dc_id, 3u);
    // SHA-1 of 256 zero bytes = b376885ac8452b6cbf9ced81b1080bfd570d9b91; the id is
    // bytes 12..19 read little-endian.
    EXPECT_EQ(s.auth_key_id_hi, 0x919b0d57u);
    EXPECT_EQ(s.auth_key_id_lo, 0xfd0b08b1u);
    // (01..08 XOR f0..f7) read little-endian: f1 f3 f1 f7 f1 f3 f1 ff.
    EXPECT_EQ(s.server_salt_hi, 0xfff1f3f1u);
    EXPECT_EQ(s.server_salt_lo, 0xf7f1f3f1u);
    EXPECT_EQ(s.seq_no, 1u);
    EXPECT_EQ(std::memcmp(s.session_id, sid, 8), 0);

    tg_mtproto_session before = s;
    tg_mtproto_session_from_auth_key(&s, 9, key, nullptr, server_nonce, sid);
    EXPECT_EQ(std::memcmp(&before, &s, sizeof s), 0);
}

TEST(SessionSelfTest, Passes)
{
    kw_tempdir tmp;
    kw_cwd_guard cwd(tmp.path);
    EXPECT_EQ(tg_mtproto_session_self_test(), 0);
}

} // namespace
