// The HTTP client and the Bot API calls against the local Bot API server
// (tools/botapi) over real TLS, verified against the server's throw-away CA.
#include "tg_client_state.h"
#include "tg_https.h"
#include "tg_json.h"
#include "tg_telegram.h"

#include "tg_file.h"
#include "tg_net.h"
#include "tg_tls.h"
#include "support/kw_tempdir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The token written to the token file; later checks look for it in the request path and make sure
// it never shows in an error line.
constexpr const char *kToken = "123456:TEST-token_for-kettlewire";

// The server as a child process; it ends when its standard input closes.
struct botapi_server {
    // Child process id and the write end of its stdin pipe; both stay -1 until start() sets them.
    pid_t pid = -1;
    int stdin_fd = -1;
    std::string port, ca_file;

    // Starts the server with --dir and blocks until it prints its first line, which must read
    // READY, the port and the CA file path.
    bool start(const std::string &dir)
    {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0)
            return false;
        pid = fork();
        if (pid == 0) {
            // In the child, the pipes become standard input and output before the exec.
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[1]);
            close(out[0]);
            std::string script = std::string(KW_SOURCE_DIR) + "/tools/botapi/botapi_server.py";
            execl("/usr/bin/python3", "python3", script.c_str(), "--dir", dir.c_str(),
                  static_cast<char *>(nullptr));
            // Reached only if execl fails; _exit ends the child without running the test process's
            // exit handlers.
            _exit(127);
        }
        // The parent drops the child's ends; closing out[1] lets the read below see end of file if
        // the child dies before printing, instead of blocking.
        close(in[0]);
        close(out[1]);
        stdin_fd = in[1];
        std::string line;
        char c = 0;
        // Reads byte by byte up to the newline or end of file; a child that dies early leaves line
        // empty, and sscanf then fails.
        while (read(out[0], &c, 1) == 1 && c != '\n')
            line += c;
        close(out[0]);
        char port_text[16] = "", ca[512] = "";
        // Widths 15 and 511 leave room for the NUL in the 16- and 512-byte buffers.
        if (std::sscanf(line.c_str(), "READY %15s %511s", port_text, ca) != 2)
            return false;
        port = port_text;
        ca_file = ca;
        return true;
    }
    ~botapi_server()
    {
        // Order matters here: calling waitpid before this close would block forever.
        if (stdin_fd >= 0)
            close(stdin_fd);
        if (pid > 0) {
            int status = 0;
            waitpid(pid, &status, 0);
        }
    }
};

// One server and one temporary directory serve the whole suite through static pointers; SetUp
// restores the authorities and resets server state before each test.
class BotApi : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = new kw_tempdir;
        server = new botapi_server;
        ASSERT_TRUE(server->start(dir->path));
        // Bot API calls go to the local server until TearDownTestSuite passes nulls.
        tg_telegram_set_api_endpoint("127.0.0.1", server->port.c_str());
        tg_net_set_connect_timeout_seconds(10);
        token_path = dir->file("token.txt");
        ASSERT_EQ(tg_file_write_private(token_path.c_str(), kToken, std::strlen(kToken)),
                  TG_FILE_OK);
        wrong_token_path = dir->file("wrong-token.txt");
        // The wrong token's 7 bytes include a trailing newline.
        ASSERT_EQ(tg_file_write_private(wrong_token_path.c_str(), "1:nope\n", 7), TG_FILE_OK);
    }
    static void TearDownTestSuite()
    {
        // Restores the endpoint and the authorities, then stops the server before its directory
        // object is deleted.
        tg_telegram_set_api_endpoint(nullptr, nullptr);
        tg_tls_set_certificate_authorities(nullptr, nullptr);
        delete server;
        delete dir;
    }
    void SetUp() override
    {
        // Only the authorities are set: the Bot API path asks for the
        // verification on each connect itself.
        tg_tls_set_certificate_authorities(server->ca_file.c_str(), nullptr);
        // Each test starts from the server's reset state; any answer other than 200 fails setup.
        ASSERT_EQ(control("/control/reset", "{}"), 200);
    }

    // A control request through the client itself; the HTTP status, or -1.
    int control(const char *path, const std::string &body, std::string *answer_out = nullptr)
    {
        // Static so the 64 KiB buffer stays off the stack; callers get the body as a copy, which
        // later calls cannot overwrite.
        static char reply[65536];
        size_t n = 0;
        unsigned tls = 0, net = 0;
        char text[128];
        // An empty body means GET and anything else a JSON POST, so fetching the log passes an
        // empty string.
        tg_https_status st =
            body.empty()
                ? tg_https_get("127.0.0.1", server->port.c_str(), path, reply, sizeof reply, &n,
                               &tls, &net, text, sizeof text)
                : tg_https_post("127.0.0.1", server->port.c_str(), path, "application/json",
                                body.data(), body.size(), reply, sizeof reply, &n, &tls, &net,
                                text, sizeof text);
        // Transport and parse failures both come back as -1, which no HTTP status can be.
        if (st != TG_HTTPS_OK)
            return -1;
        tg_http_response r{};
        if (tg_http_parse_response(reply, n, &r) != TG_HTTP_PARSE_OK)
            return -1;
        if (answer_out != nullptr)
            *answer_out = std::string(r.body, r.body_len);
        return r.status_code;
    }
    void fault(const std::string &json) { ASSERT_EQ(control("/control/fault", json), 200); }

    static kw_tempdir *dir;
    static botapi_server *server;
    static std::string token_path, wrong_token_path;
    // 16 KiB for Bot API answers; the oversized fault's 40000 bytes do not fit.
    char answer[16384];
    size_t answer_length = 0;
    tg_bot_call_result result{};
    char err[256] = "";
};

kw_tempdir *BotApi::dir = nullptr;
botapi_server *BotApi::server = nullptr;
std::string BotApi::token_path, BotApi::wrong_token_path;

TEST_F(BotApi, GetMeAndWrongToken)
{
    ASSERT_EQ(tg_bot_get_me_from_token_file(token_path.c_str(), answer, sizeof answer,
                                            &answer_length, &result, err, sizeof err),
              TG_BOT_OK)
        << err;
    EXPECT_EQ(result.http.status_code, 200);
    EXPECT_EQ(result.http.response.ok, 1);
    const tg_json_value &r = result.http.response.result;
    char name[64];
    size_t n = 0;
    ASSERT_EQ(tg_json_object_get_string_copy(r.start, r.length, "username", name, sizeof name, &n),
              TG_JSON_OK);
    EXPECT_STREQ(name, "kettlewire_test_bot");

    // A refusal from the API still counts as a completed call: TG_BOT_OK, with the 401, ok 0 and
    // the description in result.
    ASSERT_EQ(tg_bot_get_me_from_token_file(wrong_token_path.c_str(), answer, sizeof answer,
                                            &answer_length, &result, err, sizeof err),
              TG_BOT_OK);
    EXPECT_EQ(result.http.status_code, 401);
    EXPECT_EQ(result.http.response.ok, 0);
    EXPECT_EQ(std::string(result.http.response.description,
                          result.http.response.description_len),
              "Unauthorized");

    // What went over the wire: HTTP/1.0, the token only in the path.
    std::string log;
    ASSERT_EQ(control("/control/log", ""), 200);
    ASSERT_EQ(control("/control/log", "", &log), 200);
    EXPECT_NE(log.find("\"http_version\": \"HTTP/1.0\""), std::string::npos);
    EXPECT_NE(log.find(std::string("/bot") + kToken + "/getMe"), std::string::npos);
}

TEST_F(BotApi, UpdatesFiveAtATimeAndOffsetsConfirm)
{
    // Nine updates in all: seven plain messages, an edited message, and a group message whose text
    // and username hold control characters.
    std::string messages = "{\"messages\":[";
    for (int i = 0; i < 7; ++i)
        messages += std::string(i ? "," : "") + "{\"chat_id\":" + std::to_string(500 + i) +
                    ",\"text\":\"m" + std::to_string(i) + "\"}";
    messages += ",{\"chat_id\":9,\"text\":\"edit\",\"edited\":true}"
                ",{\"chat_id\":-100,\"type\":\"group\",\"text\":\"\\u001b[2Jhi\","
                "\"from\":{\"id\":1,\"username\":\"eve\\u001b]0;x\\u0007\"}}]}";
    ASSERT_EQ(control("/control/updates", messages), 200);

    // Starts empty, so the first read sends no offset; each update's next offset then confirms
    // everything up to it on the following read.
    std::string offset;
    std::string seen;
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(tg_bot_get_updates_from_token_file_with_offset(
                      token_path.c_str(), offset.c_str(), answer, sizeof answer, &answer_length,
                      &result, err, sizeof err),
                  TG_BOT_OK)
            << err;
        size_t count = 0;
        // Walks the updates by index until one is reported absent.
        for (size_t i = 0;; ++i) {
            tg_bot_update_summary s{};
            ASSERT_EQ(tg_bot_get_updates_at(&result, i, &s), TG_BOT_OK);
            if (s.present == 0)
                break;
            ++count;
            char line[768];
            ASSERT_EQ(tg_build_chat_display_line(&s, line, sizeof line), 0);
            seen += std::string(line) + "\n";
            char next[40];
            ASSERT_EQ(tg_bot_update_next_offset(&s, next, sizeof next), TG_BOT_OK);
            offset = next;
        }
        EXPECT_LE(count, TG_BOT_UPDATES_PER_READ);
        // With five per read, nine updates arrive as 5, then 4, then none once the last offset has
        // confirmed them.
        EXPECT_EQ(count, round == 0 ? 5u : round == 1 ? 4u : 0u);
    }
    // The edited update has no message line of its own, and the control characters show as '?'.
    EXPECT_EQ(seen, "Tester: m0\nTester: m1\nTester: m2\nTester: m3\nTester: m4\n"
                    "Tester: m5\nTester: m6\ntelegram: <update without message>\n"
                    "eve?]0;x?: ?[2Jhi\n");
    std::string log;
    ASSERT_EQ(control("/control/log", "", &log), 200);
    // The first query carries only the limit; later ones add the offset.
    EXPECT_NE(log.find("\"query\": \"limit=5\""), std::string::npos) << log;
    EXPECT_NE(log.find("\"query\": \"limit=5&offset="), std::string::npos) << log;
}

TEST_F(BotApi, SendMessageAndItsErrors)
{
    // Queues an update from chat 4242 so that chat is known to the server, while 4243, never seen,
    // gets chat not found.
    ASSERT_EQ(control("/control/updates", "{\"messages\":[{\"chat_id\":4242,\"text\":\"x\"}]}"),
              200);
    const struct {
        const char *chat, *text;
        int code;
        const char *description;
    } rows[] = {
        {"4242", "Hello \"there\"\n\xf0\x9f\x9a\x80", 200, nullptr},
        {"4243", "Hello", 400, "Bad Request: chat not found"},
        {"4242", "", 400, "Bad Request: message text is empty"},
    };
    for (const auto &r : rows) {
        ASSERT_EQ(tg_bot_send_message_from_token_file(token_path.c_str(), r.chat, r.text, answer,
                                                      sizeof answer, &answer_length, &result,
                                                      err, sizeof err),
                  TG_BOT_OK)
            << err;
        EXPECT_EQ(result.http.status_code, r.code) << r.text;
        EXPECT_EQ(result.http.response.ok, r.code == 200 ? 1 : 0);
        if (r.description != nullptr) {
            EXPECT_EQ(std::string(result.http.response.description,
                                  result.http.response.description_len),
                      r.description);
        }
    }
    std::string sent;
    ASSERT_EQ(control("/control/sent", "", &sent), 200);
    // The server keeps the text JSON-escaped: the quotes and newline appear as escapes, and the
    // non-ASCII bytes appear as they were sent.
    EXPECT_NE(sent.find("Hello \\\"there\\\"\\n\xf0\x9f\x9a\x80"), std::string::npos) << sent;
}

TEST_F(BotApi, FaultsReachTheCallerAsStatuses)
{
    // HTTP error codes still return TG_BOT_OK; malformed or cut-short JSON fails with the JSON
    // detail under a 200; a missing close_notify is accepted; 40000 bytes overflow the 16 KiB
    // answer buffer at the HTTPS layer, so there is no HTTP code; bytes that are not HTTP fail the
    // response parse.
    const struct {
        const char *fault;
        tg_bot_status status;
        int http_code;
        unsigned detail;
        unsigned https;
    } rows[] = {
        {"{\"kind\":\"status\",\"code\":500}", TG_BOT_OK, 500, 0, 0},
        {"{\"kind\":\"retry_after\",\"seconds\":9}", TG_BOT_OK, 429, 0, 0},
        {"{\"kind\":\"unauthorized\"}", TG_BOT_OK, 401, 0, 0},
        {"{\"kind\":\"malformed\"}", TG_BOT_TELEGRAM_ERROR, 200, TG_TELEGRAM_JSON_ERROR, 0},
        {"{\"kind\":\"truncated\"}", TG_BOT_TELEGRAM_ERROR, 200, TG_TELEGRAM_JSON_ERROR, 0},
        {"{\"kind\":\"no_close_notify\"}", TG_BOT_OK, 200, 0, 0},
        {"{\"kind\":\"oversized\",\"size\":40000}", TG_BOT_HTTPS_ERROR, 0, 0,
         TG_HTTPS_RESPONSE_TOO_LARGE},
        {"{\"kind\":\"raw\",\"data\":\"garbage\"}", TG_BOT_TELEGRAM_ERROR, 0,
         TG_TELEGRAM_HTTP_PARSE_ERROR, 0},
    };
    for (const auto &r : rows) {
        fault(r.fault);
        EXPECT_EQ(tg_bot_get_me_from_token_file(token_path.c_str(), answer, sizeof answer,
                                                &answer_length, &result, err, sizeof err),
                  r.status)
            << r.fault;
        EXPECT_EQ(result.http.status_code, r.http_code) << r.fault;
        EXPECT_EQ(result.detail_status, r.detail) << r.fault;
        EXPECT_EQ(result.https_status, r.https) << r.fault;
        // The answer is NUL-terminated after every outcome, the failures included.
        EXPECT_EQ(answer[answer_length], '\0');
        if (r.http_code == 429) {
            const tg_json_value &whole = result.http.response.result;
            EXPECT_EQ(whole.start, nullptr); // error answers carry no result
        }
    }
}

TEST_F(BotApi, AnAnswerThatJustFitsIsOk)
{
    ASSERT_EQ(tg_bot_get_me_from_token_file(token_path.c_str(), answer, sizeof answer,
                                            &answer_length, &result, err, sizeof err),
              TG_BOT_OK);
    // Length of the full getMe answer, used below to test capacity exactly at the fit and one
    // below it.
    size_t exact = answer_length;
    ASSERT_GT(exact, 100u);
    // Capacity counts the NUL: exact + 1 fits, while exact keeps exact - 1 bytes (for 300, that is
    // 299) and reports too large.
    EXPECT_EQ(tg_bot_get_me_from_token_file(token_path.c_str(), answer, exact + 1,
                                            &answer_length, &result, err, sizeof err),
              TG_BOT_OK);
    EXPECT_EQ(answer_length, exact);
    EXPECT_EQ(tg_bot_get_me_from_token_file(token_path.c_str(), answer, exact, &answer_length,
                                            &result, err, sizeof err),
              TG_BOT_HTTPS_ERROR);
    EXPECT_EQ(result.https_status, TG_HTTPS_RESPONSE_TOO_LARGE);
    EXPECT_EQ(answer_length, exact - 1);
}

TEST_F(BotApi, SilentAndTricklingServersAreCutOffByTheDeadline)
{
    // A raw request written out by hand, with the getMe path for kToken included, sent through the
    // timed call directly.
    const char request[] = "GET /bot123456:TEST-token_for-kettlewire/getMe HTTP/1.0\r\n"
                           "Host: 127.0.0.1\r\nConnection: close\r\n\r\n";
    for (const char *f : {"{\"kind\":\"silent\"}", "{\"kind\":\"trickle\",\"interval\":0.2}"}) {
        fault(f);
        unsigned tls = 0, net = 0;
        // Over TLS, a passed deadline surfaces as a TLS error whose receive failed, with the
        // network status saying timeout.
        EXPECT_EQ(tg_https_send_request_within("127.0.0.1", server->port.c_str(), request,
                                               sizeof request - 1, answer, sizeof answer,
                                               &answer_length, &tls, &net, err, sizeof err, 2),
                  TG_HTTPS_TLS_ERROR)
            << f;
        EXPECT_EQ(tls, TG_TLS_RECV_FAILED) << f;
        EXPECT_EQ(net, TG_NET_TIMEOUT) << f;
        EXPECT_STREQ(err, "exchange deadline passed");
        EXPECT_EQ(answer[answer_length], '\0');
    }
}

TEST_F(BotApi, CertificatesAreVerifiedEvenWhenNotRequested)
{
    // No CA file: the system store does not know the throw-away CA, so the
    // handshake fails before the token is sent.
    tg_tls_set_certificate_authorities(nullptr, nullptr);
    EXPECT_EQ(tg_bot_get_me_from_token_file(token_path.c_str(), answer, sizeof answer,
                                            &answer_length, &result, err, sizeof err),
              TG_BOT_HTTPS_ERROR);
    EXPECT_EQ(result.tls_status, TG_TLS_VERIFY_FAILED);
    EXPECT_EQ(tg_tls_certificate_ca_file(), nullptr); // no process-wide setting changed
    std::string log;
    // The authorities are restored before the control request, which itself goes over TLS and
    // would otherwise fail verification too.
    tg_tls_set_certificate_authorities(server->ca_file.c_str(), nullptr);
    ASSERT_EQ(control("/control/log", "", &log), 200);
    // No getMe in the log shows that the request never reached the server.
    EXPECT_EQ(log.find("getMe"), std::string::npos);

    // The token never shows in an error line.
    std::string out_path = dir->file("err.txt");
    FILE *out = std::fopen(out_path.c_str(), "w");
    ASSERT_NE(out, nullptr);
    // Printed to a file so the line can be read back and searched.
    tg_print_bot_error(out, "telegram getMe", TG_BOT_HTTPS_ERROR, &result, err);
    std::fclose(out);
    char text[512];
    size_t n = 0;
    ASSERT_EQ(tg_file_read_text(out_path.c_str(), text, sizeof text, &n), TG_FILE_OK);
    // The line starts with the caller's label, then three status names, from the outer call down
    // to the TLS verification.
    EXPECT_EQ(std::string(text).rfind("telegram getMe: failed: https-error / tls-error / "
                                      "verify-failed",
                                      0),
              0u)
        << text;
    EXPECT_EQ(std::string(text).find("TEST-token"), std::string::npos);
}

} // namespace
