#include "support/kw_tempdir.h"
#include "tg_mtproto_dc_endpoint.h"
#include "tg_mtproto_login_files.h"
#include "tg_mtproto_session.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Output of one call, captured through a temporary stream.
struct capture {
    FILE *f = std::tmpfile();
    ~capture() { std::fclose(f); }
    std::string text()
    {
        std::fflush(f);
        std::rewind(f);
        std::string s;
        char buf[512];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            s.append(buf, n);
        return s;
    }
};

class LoginFiles : public testing::Test {
protected:
    kw_tempdir tmp;
    std::string put(const char *name, const std::string &text, mode_t mode = 0600)
    {
        std::string p = tmp.file(name);
        std::ofstream(p, std::ios::binary) << text;
        chmod(p.c_str(), mode);
        return p;
    }
    static mode_t mode_of(const std::string &p)
    {
        struct stat st {};
        stat(p.c_str(), &st);
        return st.st_mode & 0777;
    }
    std::string auth_file(const char *name, uint32_t dc, bool tamper = false)
    {
        uint8_t key[256];
        for (int i = 0; i < 256; ++i)
            key[i] = static_cast<uint8_t>(i * 7 + 1);
        const uint8_t nonce[32] = {1}, server_nonce[16] = {2}, sid[8] = {3};
        tg_mtproto_session s;
        tg_mtproto_session_from_auth_key(&s, dc, key, nonce, server_nonce, sid);
        if (tamper)
            s.auth_key_id_lo ^= 1;
        std::string p = tmp.file(name);
        EXPECT_EQ(tg_mtproto_session_save_authorization(p.c_str(), &s, key, 1), TG_SESSION_OK);
        return p;
    }
};

TEST_F(LoginFiles, ApiFile)
{
    struct {
        const char *name;
        std::string text;
        int rc;
        const char *id, *hash, *line;
    } cases[] = {
        {"two lines", "12345\nabcdef\n", 0, "12345", "abcdef", ""},
        {"no final line end", "12345\nabcdef", 0, "12345", "abcdef", ""},
        {"CR only", "12345\rabcdef\r", 0, "12345", "abcdef", ""},
        {"blank lines and indentation", "\r\n\n  \t12345  \r\n\r\n\t abcdef\t \r\nextra\n", 0, "12345", "abcdef", ""},
        {"inner blanks stay", "1 2\na b\n", 0, "1 2", "a b", ""},
        {"one line", "12345\n", 2, "", "", "L: api-file-incomplete\n"},
        {"blank second line", "12345\n \t \n", 2, "", "", "L: api-file-incomplete\n"},
        {"empty", "", 2, "", "", "L: api-file-incomplete\n"},
        {"255 bytes", "1\n" + std::string(253, 'h'), 0, "1", nullptr, ""},
        {"256 bytes", "1\n" + std::string(254, 'h'), 2, "", "", "L: api-file-too-large\n"},
        {"long id cut to 31", std::string(40, '9') + "\nh\n", 0, "9999999999999999999999999999999", "h", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string p = put("api.txt", c.text);
        char id[TG_MTPROTO_API_ID_SIZE] = "x", hash[TG_MTPROTO_API_HASH_SIZE] = "x";
        capture out;
        EXPECT_EQ(tg_mtproto_load_api_file(p.c_str(), id, hash, out.f, "L"), c.rc);
        EXPECT_EQ(out.text(), c.line);
        EXPECT_STREQ(id, c.id);
        if (c.hash != nullptr)
            EXPECT_STREQ(hash, c.hash);
        else
            EXPECT_EQ(std::strlen(hash), 95u) << "the hash is cut to 95 characters";
    }
    char id[32], hash[96];
    capture out;
    EXPECT_EQ(tg_mtproto_load_api_file(tmp.file("missing").c_str(), id, hash, out.f, "L"), 2);
    EXPECT_EQ(tg_mtproto_load_api_file(nullptr, id, hash, out.f, "L"), 2);
    EXPECT_EQ(out.text(), "L: api-file-load-failed (open-failed)\nL: api-file-invalid\n");
}

TEST(ApiId, DecimalDigitsWithinInt)
{
    const std::pair<const char *, int> cases[] = {
        {"1", 0}, {"2040", 0}, {"2147483647", 0}, {"2147483648", -1}, {"99999999999", -1},
        {"", -1}, {"12a", -1}, {"-1", -1},       {" 1", -1},         {"+1", -1},
    };
    for (const auto &[text, rc] : cases) {
        uint32_t v = 0;
        EXPECT_EQ(tg_mtproto_parse_api_id(text, &v), rc) << text;
    }
    uint32_t v = 0;
    ASSERT_EQ(tg_mtproto_parse_api_id("0002040", &v), 0);
    EXPECT_EQ(v, 2040u);
}

TEST_F(LoginFiles, CodeHash)
{
    struct {
        const char *name;
        std::string text;
        tg_mtproto_code_hash_status st;
        const char *hash;
    } cases[] = {
        {"with LF", "abc123\n", TG_CODE_HASH_OK, "abc123"},
        {"trailing blanks and CRLF", " abc \t\r\n", TG_CODE_HASH_OK, " abc"},
        {"blank", " \t\r\n", TG_CODE_HASH_EMPTY, ""},
        {"159 bytes", std::string(159, 'h'), TG_CODE_HASH_OK, nullptr},
        {"160 bytes", std::string(160, 'h'), TG_CODE_HASH_TOO_LARGE, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string p = put("hash.txt", c.text);
        char hash[TG_MTPROTO_CODE_HASH_SIZE];
        tg_file_status fs;
        EXPECT_EQ(tg_mtproto_read_code_hash(p.c_str(), hash, &fs), c.st);
        if (c.hash != nullptr) {
            EXPECT_STREQ(hash, c.hash);
        }
    }
    char hash[TG_MTPROTO_CODE_HASH_SIZE];
    capture out;
    EXPECT_EQ(tg_mtproto_load_code_hash(tmp.file("missing").c_str(), hash, out.f, "L"), 2);
    EXPECT_EQ(tg_mtproto_load_code_hash(put("h", "\n").c_str(), hash, out.f, "L"), 2);
    EXPECT_EQ(out.text(), "L: code-hash-load-failed (open-failed)\nL: code-hash-empty\n");

    // Saving replaces a file readable by others with an owner-only one.
    std::string p = put("saved.txt", "old\n", 0644);
    ASSERT_EQ(tg_mtproto_save_code_hash(p.c_str(), "new-hash"), TG_FILE_OK);
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str(), "new-hash\n");
    EXPECT_EQ(mode_of(p), 0600u);
    EXPECT_EQ(tg_mtproto_save_code_hash(p.c_str(), std::string(159, 'x').c_str()), TG_FILE_TOO_LARGE);
}

TEST_F(LoginFiles, PasswordFile)
{
    struct {
        const char *name;
        std::string text;
        int rc;
        std::string password;
        const char *line;
    } cases[] = {
        {"CRLF removed, blanks kept", " pass word \r\n", 0, " pass word ", ""},
        {"several line ends", "pw\n\r\n", 0, "pw", ""},
        {"511 bytes", std::string(511, 'p'), 0, std::string(511, 'p'), ""},
        {"512 bytes", std::string(512, 'p'), 2, "", "L: password-file-too-large\n"},
        {"only a line end", "\r\n", 2, "", "L: password-file-empty\n"},
        {"empty", "", 2, "", "L: password-file-empty\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string p = put("pw.txt", c.text);
        char pw[TG_MTPROTO_PASSWORD_SIZE];
        size_t n = 99;
        capture out;
        EXPECT_EQ(tg_mtproto_load_password_file(p.c_str(), pw, &n, out.f, "L"), c.rc);
        EXPECT_EQ(out.text(), c.line);
        EXPECT_EQ(std::string(pw, n), c.password);
        if (c.rc != 0) {
            EXPECT_EQ(std::string(pw, sizeof pw), std::string(sizeof pw, '\0')) << "wiped";
        }
    }
}

TEST_F(LoginFiles, PermissionWarning)
{
    const std::pair<mode_t, bool> cases[] = {{0600, false}, {0400, false}, {0700, false}, {0640, true},
                                             {0604, true},  {0602, true},  {0610, true}};
    for (const auto &[mode, warns] : cases) {
        std::string p = put("secret", "x", mode);
        capture out;
        tg_mtproto_check_secret_file_permissions(p.c_str(), "api-file", out.f);
        EXPECT_EQ(out.text(), warns ? "mtproto local-files: warning api-file permissions are broad\n" : "")
            << std::oct << mode;
    }
    capture out;
    tg_mtproto_check_secret_file_permissions(tmp.file("missing").c_str(), "auth-file", out.f);
    EXPECT_EQ(out.text(), "");
}

TEST_F(LoginFiles, Inspect)
{
    const char *P = "mtproto auth.inspect: ";
    capture ok;
    EXPECT_EQ(tg_mtproto_auth_inspect(auth_file("auth.bin", 4).c_str(), ok.f), 0);
    std::string expected;
    for (const char *l : {"file valid", "dc_id=4", "auth_key=present", "auth_key_id=matches", "server_salt=present",
                          "session_id=present", "seq_no=1", "last_msg_id=none"})
        expected += std::string(P) + l + "\n";
    EXPECT_EQ(ok.text(), expected);

    capture bad;
    EXPECT_EQ(tg_mtproto_auth_inspect(auth_file("tampered.bin", 2, true).c_str(), bad.f), 2);
    EXPECT_EQ(bad.text(), std::string(P) + "file valid\n" + P + "dc_id=2\n" + P + "auth_key=present\n" + P +
                              "auth_key_id=mismatch\n");

    capture missing;
    EXPECT_EQ(tg_mtproto_auth_inspect(tmp.file("none").c_str(), missing.f), 2);
    EXPECT_EQ(missing.text(), std::string(P) + "auth-file-invalid (file-error)\n");
}

TEST_F(LoginFiles, CheckLocalFiles)
{
    const std::string L = "mtproto local-files: ";
    std::string api = put("api.txt", "2040\nhash\n");
    std::string bad_api = put("bad-api.txt", "20x40\nhash\n");
    std::string auth = auth_file("auth.bin", 2);
    std::string pw = put("pw.txt", "secret\n");
    std::string hash = put("hash.txt", "h\n");
    std::string empty_hash = put("empty-hash.txt", "\n");
    std::string shared_pw = put("shared-pw.txt", "secret\n", 0644);
    std::string none = tmp.file("none");
    struct {
        const char *name;
        const std::string *api, *auth, *pw, *hash;
        int rc;
        std::string lines;
    } cases[] = {
        {"all valid", &api, &auth, &pw, &hash, 0,
         "api-file ok|auth-file ok|auth-file dc_id=2|password-file ok|code-hash-file ok|ok"},
        {"optional ones skipped", &api, &auth, nullptr, nullptr, 0,
         "api-file ok|auth-file ok|auth-file dc_id=2|password-file skipped|code-hash-file skipped|ok"},
        {"bad api id", &bad_api, &auth, nullptr, nullptr, 2,
         "api-file invalid|auth-file ok|auth-file dc_id=2|password-file skipped|code-hash-file skipped|failed"},
        {"missing auth and password", &api, &none, &none, nullptr, 2,
         "api-file ok|auth-file invalid (file-error)|password-file invalid|code-hash-file skipped|failed"},
        {"empty code hash ends the check", &api, &auth, nullptr, &empty_hash, 2,
         "api-file ok|auth-file ok|auth-file dc_id=2|password-file skipped|code-hash-file-empty|code-hash-file "
         "invalid|failed"},
        {"missing code hash", &api, &auth, nullptr, &none, 2,
         "api-file ok|auth-file ok|auth-file dc_id=2|password-file skipped|code-hash-file-load-failed "
         "(open-failed)|code-hash-file invalid|failed"},
        {"broad password file", &api, &auth, &shared_pw, nullptr, 0,
         "api-file ok|auth-file ok|auth-file dc_id=2|warning password-file permissions are broad|password-file "
         "ok|code-hash-file skipped|ok"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        capture out;
        EXPECT_EQ(tg_mtproto_auth_check_local_files(c.api->c_str(), c.auth->c_str(),
                                                    c.pw ? c.pw->c_str() : nullptr,
                                                    c.hash ? c.hash->c_str() : nullptr, out.f),
                  c.rc);
        std::string expected;
        std::stringstream ss(c.lines);
        for (std::string l; std::getline(ss, l, '|');)
            expected += L + l + "\n";
        EXPECT_EQ(out.text(), expected);
    }
}

TEST_F(LoginFiles, Forget)
{
    struct {
        bool auth, hash, pass_hash;
        const char *line;
    } cases[] = {
        {true, true, true, "mtproto auth.forget: removed 2 file(s)\n"},
        {true, false, true, "mtproto auth.forget: removed 1 file(s)\n"},
        {true, true, false, "mtproto auth.forget: removed 1 file(s)\n"},
        {false, false, true, "mtproto auth.forget: removed 0 file(s)\n"},
    };
    for (const auto &c : cases) {
        std::string auth = tmp.file("auth.bin"), hash = tmp.file("hash.txt");
        std::remove(auth.c_str());
        std::remove(hash.c_str());
        if (c.auth)
            put("auth.bin", "x");
        if (c.hash)
            put("hash.txt", "x");
        capture out;
        EXPECT_EQ(tg_mtproto_auth_forget(auth.c_str(), c.pass_hash ? hash.c_str() : nullptr, out.f), 0);
        EXPECT_EQ(out.text(), c.line);
        struct stat st {};
        EXPECT_NE(stat(auth.c_str(), &st), 0);
        EXPECT_EQ(stat(hash.c_str(), &st) == 0, c.hash && !c.pass_hash);
    }
}

TEST(DcEndpoint, ReplacedAndProductionAddresses)
{
    tg_mtproto_dc_endpoint_reset();
    const char *host = nullptr, *port = nullptr;
    ASSERT_EQ(tg_mtproto_dc_endpoint(2, &host, &port), 0);
    EXPECT_STREQ(host, "149.154.167.51");
    EXPECT_STREQ(port, "443");
    ASSERT_EQ(tg_mtproto_dc_endpoint_set(2, "127.0.0.1", "40002"), 0);
    ASSERT_EQ(tg_mtproto_dc_endpoint_set(2, "127.0.0.2", "40003"), 0) << "the last one wins";
    ASSERT_EQ(tg_mtproto_dc_endpoint(2, &host, &port), 0);
    EXPECT_STREQ(host, "127.0.0.2");
    EXPECT_STREQ(port, "40003");
    ASSERT_EQ(tg_mtproto_dc_endpoint(4, &host, &port), 0);
    EXPECT_STREQ(host, "149.154.167.91");
    for (int dc : {0, 6, -1, 10002})
        EXPECT_EQ(tg_mtproto_dc_endpoint_set(dc, "h", "1"), -1) << dc;
    EXPECT_EQ(tg_mtproto_dc_endpoint_set(1, "", "1"), -1);
    EXPECT_EQ(tg_mtproto_dc_endpoint_set(1, "h", nullptr), -1);
    host = port = nullptr;
    EXPECT_EQ(tg_mtproto_dc_endpoint(6, &host, &port), -1);
    EXPECT_EQ(host, nullptr);
    tg_mtproto_dc_endpoint_reset();
    ASSERT_EQ(tg_mtproto_dc_endpoint(2, &host, &port), 0);
    EXPECT_STREQ(host, "149.154.167.51");

    const std::pair<const char *, int> ports[] = {{"1", 0},  {"443", 0}, {"65535", 0}, {"65536", -1}, {"0", -1},
                                                  {"", -1},  {"-1", -1}, {"80a", -1},  {"000443", -1}, {"00443", 0}};
    for (const auto &[text, rc] : ports)
        EXPECT_EQ(tg_mtproto_parse_port(text), rc) << text;
}

TEST_F(LoginFiles, SelfTestUsesItsOwnTemporaryFiles)
{
    kw_cwd_guard cwd(tmp.path);
    EXPECT_EQ(tg_mtproto_login_files_self_test(), 0);
    struct stat st {};
    for (const char *f : {"telegram-mtproto-api-self-test.tmp", "telegram-mtproto-password-self-test.tmp"})
        EXPECT_NE(stat(f, &st), 0) << f << " is removed again";
}

} // namespace
