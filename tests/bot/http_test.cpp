/*
 * Checks the parts of the HTTP and HTTPS clients that need no server: the names of the status
 * enums, the exact text the GET and POST builders produce, the response parser, and the argument
 * checks the send calls make. Builders write into a caller's buffer whose capacity counts the
 * terminating NUL. When the text does not fit, they leave a NUL-terminated prefix of what fitted.
 * Send calls given bad arguments or an unbuildable request return before any connection, so port
 * "1" is only a placeholder that no traffic uses.
 */
#include "tg_http.h"
#include "tg_https.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

namespace {

// Indexes past each table, UINT_MAX included, give "unknown"; the two send enums differ only in
// their last name, net-error against tls-error.
TEST(HttpNames, AllEnums)
{
    const char *http[] = {"ok", "invalid-argument", "request-too-large", "response-too-large",
                          "net-error"};
    const char *https[] = {"ok", "invalid-argument", "request-too-large", "response-too-large",
                           "tls-error"};
    const char *parse[] = {"ok", "invalid-argument", "incomplete", "invalid-response"};
    for (unsigned i = 0; i < 5; ++i) {
        EXPECT_STREQ(tg_http_status_name(i), http[i]);
        EXPECT_STREQ(tg_https_status_name(i), https[i]);
    }
    for (unsigned i = 0; i < 4; ++i)
        EXPECT_STREQ(tg_http_parse_status_name(i), parse[i]);
    EXPECT_STREQ(tg_http_status_name(5), "unknown");
    EXPECT_STREQ(tg_https_status_name(UINT_MAX), "unknown");
    EXPECT_STREQ(tg_http_parse_status_name(4), "unknown");
}

TEST(HttpBuild, GetAndPostExactText)
{
    char buf[512];
    size_t n = 0;
    ASSERT_EQ(tg_http_build_get_request("h.example", "/p?q=1", buf, sizeof buf, &n), TG_HTTP_OK);
    const std::string get = "GET /p?q=1 HTTP/1.0\r\nHost: h.example\r\nConnection: close\r\n\r\n";
    EXPECT_EQ(std::string(buf, n), get);
    EXPECT_EQ(buf[n], '\0');

    const char body[] = "{\"chat_id\":123,\"text\":\"Hello from Amiga\"}";
    // Guards the fixed Content-Length: 41 in the expected text against an edit to the body
    // literal.
    ASSERT_EQ(sizeof body - 1, 41u);
    ASSERT_EQ(tg_http_build_post_request("api.example", "/botTOKEN/sendMessage",
                                         "application/json", body, 41, buf, sizeof buf, &n),
              TG_HTTP_OK);
    EXPECT_EQ(std::string(buf, n),
              std::string("POST /botTOKEN/sendMessage HTTP/1.0\r\nHost: api.example\r\n"
                          "Content-Type: application/json\r\nContent-Length: 41\r\n"
                          "Connection: close\r\n\r\n") +
                  body);
    // A null body with length 0 is accepted and yields Content-Length: 0, unlike the null body
    // with length 3 in the table below.
    ASSERT_EQ(tg_http_build_post_request("h", "/", "t", nullptr, 0, buf, sizeof buf, &n),
              TG_HTTP_OK);
    EXPECT_NE(std::string(buf, n).find("Content-Length: 0\r\n"), std::string::npos);
}

TEST(HttpBuild, RoomAndArguments)
{
    // Exactly fitting and one byte short, for both builders.
    const std::string get = "GET / HTTP/1.0\r\nHost: h\r\nConnection: close\r\n\r\n";
    char buf[600];
    size_t n = 99;
    // The GET text is 46 bytes, so capacity 47 fits it and its NUL, while 46 is one byte short.
    EXPECT_EQ(tg_http_build_get_request("h", "/", buf, get.size() + 1, &n), TG_HTTP_OK);
    EXPECT_EQ(n, get.size());
    EXPECT_EQ(tg_http_build_get_request("h", "/", buf, get.size(), &n), TG_HTTP_REQUEST_TOO_LARGE);
    // The buffer keeps only what came before the first piece that did not fit, here ending at the
    // host name, and n matches that length.
    EXPECT_EQ(std::string(buf), "GET / HTTP/1.0\r\nHost: h"); // the pieces that fitted
    EXPECT_EQ(n, std::strlen(buf));

    // A path filling the 512-byte GET buffer.
    std::string path = "/" + std::string(510, 'p');
    EXPECT_EQ(tg_http_build_get_request("h", path.c_str(), buf, 512, &n),
              TG_HTTP_REQUEST_TOO_LARGE);
    EXPECT_EQ(std::string(buf), "GET ");
    EXPECT_LT(std::strlen(buf), 512u);

    const char body[] = "xyz";
    const std::string post = "POST / HTTP/1.0\r\nHost: h\r\nContent-Type: t\r\nContent-Length: 3"
                             "\r\nConnection: close\r\n\r\nxyz";
    EXPECT_EQ(tg_http_build_post_request("h", "/", "t", body, 3, buf, post.size() + 1, &n),
              TG_HTTP_OK);
    EXPECT_EQ(std::string(buf, n), post);
    EXPECT_EQ(tg_http_build_post_request("h", "/", "t", body, 3, buf, post.size(), &n),
              TG_HTTP_REQUEST_TOO_LARGE);
    // The 3-byte body is appended as one piece: one byte short drops all of it rather than writing
    // "xy".
    EXPECT_EQ(std::string(buf), post.substr(0, post.size() - 3));

    // Each row breaks one argument: null buffer, zero capacity, null host, path or type, null body
    // with non-zero length, or null length pointer.
    struct row {
        const char *host, *path, *type;
        const void *body;
        size_t body_length;
        char *buffer;
        size_t capacity;
        size_t *length;
    } rows[] = {
        {"h", "/", "t", body, 3, nullptr, 10, &n}, {"h", "/", "t", body, 3, buf, 0, &n},
        {nullptr, "/", "t", body, 3, buf, 10, &n}, {"h", nullptr, "t", body, 3, buf, 10, &n},
        {"h", "/", nullptr, body, 3, buf, 10, &n}, {"h", "/", "t", nullptr, 3, buf, 10, &n},
        {"h", "/", "t", body, 3, buf, 10, nullptr},
    };
    for (const row &r : rows) {
        // Set to 'x' so the check below proves that an invalid call still clears a usable buffer.
        buf[0] = 'x';
        EXPECT_EQ(tg_http_build_post_request(r.host, r.path, r.type, r.body, r.body_length,
                                             r.buffer, r.capacity, r.length),
                  TG_HTTP_INVALID_ARGUMENT);
        if (r.buffer != nullptr && r.capacity > 0) {
            EXPECT_EQ(buf[0], '\0');
        }
    }
    EXPECT_EQ(tg_http_build_get_request(nullptr, "/", buf, 10, &n), TG_HTTP_INVALID_ARGUMENT);
}

TEST(HttpParse, Table)
{
    struct row {
        std::string data;
        tg_http_parse_status status;
        int code;
        std::string reason, headers, body;
    };
    // Rows show that bare LF line endings are accepted, headers exclude the line break before the
    // blank line, the body is everything after the first blank line, extra spaces between status
    // fields are skipped but kept inside the reason, a missing reason is empty, the code must be
    // three digits after an HTTP/ version, leading blank lines are invalid, and text with no blank
    // line yet is incomplete.
    const row rows[] = {
        {"HTTP/1.0 200 OK\r\n\r\n{}", TG_HTTP_PARSE_OK, 200, "OK", "", "{}"},
        {"HTTP/1.1 404 Not Found\r\nA: b\r\nC: d\r\n\r\nbody\r\n\r\nmore", TG_HTTP_PARSE_OK, 404,
         "Not Found", "A: b\r\nC: d", "body\r\n\r\nmore"},
        {"HTTP/1.0 200 OK\nX: y\n\n{}", TG_HTTP_PARSE_OK, 200, "OK", "X: y", "{}"},
        {"HTTP/1.0 200 OK\n\n{}", TG_HTTP_PARSE_OK, 200, "OK", "", "{}"},
        {"HTTP/1.0    502    Bad  Gateway\r\n\r\n", TG_HTTP_PARSE_OK, 502, "Bad  Gateway", "", ""},
        {"HTTP/1.0 204\r\n\r\n", TG_HTTP_PARSE_OK, 204, "", "", ""},
        {"HTTP/1.1 20\r\n\r\n", TG_HTTP_PARSE_INVALID_RESPONSE, 0, "", "", ""},
        {"HTTP/1.0 2x0 OK\r\n\r\n", TG_HTTP_PARSE_INVALID_RESPONSE, 0, "", "", ""},
        {"HTTX/1.0 200 OK\r\n\r\n", TG_HTTP_PARSE_INVALID_RESPONSE, 0, "", "", ""},
        {"\n\nHTTP/1.0 200 OK", TG_HTTP_PARSE_INVALID_RESPONSE, 0, "", "", ""},
        {"HTTP/1.0 200 OK\r\nX: y\r\n", TG_HTTP_PARSE_INCOMPLETE, 0, "", "", ""},
        {"HTTP/1.0 200 OK", TG_HTTP_PARSE_INCOMPLETE, 0, "", "", ""},
        {"", TG_HTTP_PARSE_INCOMPLETE, 0, "", "", ""},
    };
    for (const row &r : rows) {
        tg_http_response resp{};
        // Preset to -1 so the failing rows prove that the parser sets the code to 0.
        resp.status_code = -1;
        EXPECT_EQ(tg_http_parse_response(r.data.data(), r.data.size(), &resp), r.status) << r.data;
        EXPECT_EQ(resp.status_code, r.code) << r.data;
        if (r.status != TG_HTTP_PARSE_OK) {
            // A failed parse leaves body null.
            EXPECT_EQ(resp.body, nullptr);
            continue;
        }
        EXPECT_EQ(std::string(resp.reason, resp.reason_len), r.reason) << r.data;
        EXPECT_EQ(std::string(resp.headers, resp.headers_len), r.headers) << r.data;
        EXPECT_EQ(std::string(resp.body, resp.body_len), r.body) << r.data;
    }
    tg_http_response resp{};
    // Unlike the POST builder, the parser rejects null data even with length 0.
    EXPECT_EQ(tg_http_parse_response(nullptr, 0, &resp), TG_HTTP_PARSE_INVALID_ARGUMENT);
    EXPECT_EQ(tg_http_parse_response("x", 1, nullptr), TG_HTTP_PARSE_INVALID_ARGUMENT);
}

TEST(HttpSend, ArgumentsBeforeAnyTraffic)
{
    // Outputs are preset so the checks show an invalid call resets length and network status to 0
    // and the error text to empty.
    char response[16] = "x";
    size_t n = 5;
    unsigned net = 9, tls = 9;
    char err[16] = "old";
    // A zero response capacity alone makes the call invalid.
    EXPECT_EQ(tg_http_send_request("127.0.0.1", "1", "GET", 3, response, 0, &n, &net, err,
                                   sizeof err),
              TG_HTTP_INVALID_ARGUMENT);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(net, 0u);
    EXPECT_STREQ(err, "");
    EXPECT_EQ(tg_http_send_request("127.0.0.1", "1", nullptr, 0, response, sizeof response, &n,
                                   &net, err, sizeof err),
              TG_HTTP_INVALID_ARGUMENT);
    // The HTTPS call also needs a TLS status pointer; null in its place is invalid.
    EXPECT_EQ(tg_https_send_request("127.0.0.1", "1", "GET", 3, response, sizeof response, &n,
                                    nullptr, &net, err, sizeof err),
              TG_HTTPS_INVALID_ARGUMENT);
    // A request that cannot be built never reaches the network.
    std::string path = "/" + std::string(600, 'p');
    // The 601-byte path cannot fit the GET buffer, so the build fails before any connection.
    EXPECT_EQ(tg_http_get("127.0.0.1", "1", path.c_str(), response, sizeof response, &n, &net,
                          err, sizeof err),
              TG_HTTP_REQUEST_TOO_LARGE);
    EXPECT_EQ(tg_https_get("127.0.0.1", "1", path.c_str(), response, sizeof response, &n, &tls,
                           &net, err, sizeof err),
              TG_HTTPS_REQUEST_TOO_LARGE);
    EXPECT_EQ(tg_https_get(nullptr, "1", "/", response, sizeof response, &n, &tls, &net, err,
                           sizeof err),
              TG_HTTPS_INVALID_ARGUMENT);
    // The whole-exchange limit must exceed TG_HTTP_EXCHANGE_EXTRA_SECONDS on its own.
    EXPECT_GT(tg_http_exchange_limit_seconds(), TG_HTTP_EXCHANGE_EXTRA_SECONDS);
}

} // namespace
