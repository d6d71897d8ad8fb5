// The HTTP exchange over plain TCP against local peers on the loopback.
#include "tg_http.h"

#include "tg_net.h"
#include "platform/local_peer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Reads the request up to its blank line, answers `reply` (one byte every
// `trickle_ms` when non-zero) and closes; `silent` answers nothing.
struct http_peer : local_peer {
    // Filled by the connection callback with everything the client sent; the tests read it only
    // after finish().
    std::string request;
    http_peer(const std::string &reply, int trickle_ms = 0, bool silent = false)
        : local_peer(peer_mode::accept_close, "127.0.0.1", false)
    {
        // Captures reply by copy: the callback may run after the constructor returns, and the
        // caller's string may be a temporary.
        start([this, reply, trickle_ms, silent](int fd) {
            char buf[1024];
            // Searching all the accumulated text finds a blank line split across two recv calls; a
            // false wait_readable stops reading without answering.
            while (request.find("\r\n\r\n") == std::string::npos && wait_readable(fd)) {
                ssize_t n = recv(fd, buf, sizeof buf, 0);
                // Zero means the client closed first, which the capacity-1 row allows, so the peer
                // gives up without replying.
                if (n <= 0)
                    return;
                request.append(buf, static_cast<size_t>(n));
            }
            // Keeps the connection open, checking stop every 20 ms, so only the client's own
            // deadline can end the exchange.
            if (silent) {
                while (!stop)
                    usleep(20000);
                return;
            }
            for (size_t i = 0; i < reply.size() && !stop;) {
                size_t chunk = trickle_ms > 0 ? 1 : reply.size() - i;
                // MSG_NOSIGNAL turns a write to a connection the client already closed into an
                // error return instead of a SIGPIPE that would end the test process.
                if (send(fd, reply.data() + i, chunk, MSG_NOSIGNAL) <= 0)
                    return;
                i += chunk;
                if (trickle_ms > 0)
                    usleep(static_cast<useconds_t>(trickle_ms) * 1000);
            }
        });
    }
};

// A complete 41-byte response: 17 bytes of status line, 11 of header, 2 of blank line and 11 of
// body.
const std::string kReply = "HTTP/1.0 200 OK\r\nServer: t\r\n\r\n{\"ok\":true}";

TEST(HttpExchange, CapacityEdges)
{
    // Capacity counts the terminating NUL, so 42 holds all 41 bytes, 41 keeps 40 and reports too
    // large, 4 keeps 3, and 1 keeps only the NUL.
    const struct {
        size_t capacity;
        tg_http_status status;
        size_t length;
    } rows[] = {
        {kReply.size() + 1, TG_HTTP_OK, kReply.size()}, // just fits: ok
        {kReply.size(), TG_HTTP_RESPONSE_TOO_LARGE, kReply.size() - 1},
        {4, TG_HTTP_RESPONSE_TOO_LARGE, 3},
        {1, TG_HTTP_RESPONSE_TOO_LARGE, 0},
    };
    for (const auto &r : rows) {
        http_peer peer(kReply);
        char response[256];
        // Prefilled with 'z' so that finding '\0' at response[n] proves the client wrote the
        // terminator.
        std::memset(response, 'z', sizeof response);
        size_t n = 0;
        // Preset so the call must overwrite it; a too-large answer still reports TG_NET_OK because
        // the transfer itself succeeded.
        unsigned net = 99;
        char err[64];
        EXPECT_EQ(tg_http_get("127.0.0.1", peer.port_text().c_str(), "/x?y=1", response,
                              r.capacity, &n, &net, err, sizeof err),
                  r.status)
            << r.capacity;
        EXPECT_EQ(n, r.length);
        EXPECT_EQ(response[n], '\0');
        EXPECT_EQ(std::string(response, n), kReply.substr(0, n));
        EXPECT_EQ(net, TG_NET_OK);
        peer.finish();
        if (r.capacity > 1) { // with no room the client leaves before the peer reads
            EXPECT_EQ(peer.request,
                      "GET /x?y=1 HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        }
    }
}

TEST(HttpExchange, PostCarriesTheBody)
{
    http_peer peer(kReply);
    char response[256];
    size_t n = 0;
    unsigned net = 0;
    EXPECT_EQ(tg_http_post("127.0.0.1", peer.port_text().c_str(), "/p", "application/json",
                           "{\"a\":1}", 7, response, sizeof response, &n, &net, nullptr, 0),
              TG_HTTP_OK);
    peer.finish();
    // rfind at position 0 is a prefix test: the request must start with the POST line and the Host
    // header.
    EXPECT_EQ(peer.request.rfind("POST /p HTTP/1.0\r\nHost: 127.0.0.1\r\n", 0), 0u);
    EXPECT_NE(peer.request.find("Content-Length: 7\r\n"), std::string::npos);
}

TEST(HttpExchange, SilentTricklingAndRefusedServers)
{
    for (int mode = 0; mode < 2; ++mode) {
        // Mode 0 stays silent; mode 1 trickles the 241-byte padded reply at 50 ms a byte, about 12
        // seconds, well past the deadline of 1 passed last.
        http_peer peer(kReply + std::string(200, ' '), mode == 0 ? 0 : 50, mode == 0);
        char response[1024];
        size_t n = 0;
        unsigned net = 0;
        char err[64];
        const char request[] = "GET / HTTP/1.0\r\nHost: h\r\nConnection: close\r\n\r\n";
        EXPECT_EQ(tg_http_send_request_within("127.0.0.1", peer.port_text().c_str(), request,
                                              sizeof request - 1, response, sizeof response, &n,
                                              &net, err, sizeof err, 1),
                  TG_HTTP_NET_ERROR)
            << mode;
        EXPECT_EQ(net, TG_NET_TIMEOUT);
        EXPECT_STREQ(err, "exchange deadline passed");
        EXPECT_EQ(response[n], '\0');
        // Whatever arrived before the deadline stays in the buffer, NUL-terminated; min keeps the
        // prefix compare in range if padding bytes arrived too.
        EXPECT_EQ(std::string(response, n), kReply.substr(0, std::min(n, kReply.size())));
    }
    // The port of a peer that is already destroyed, so no listener should accept on it and the
    // connect fails.
    int closed_port = 0;
    {
        local_peer gone(peer_mode::accept_close, "127.0.0.1", false);
        closed_port = gone.port;
    }
    char response[64];
    size_t n = 0;
    unsigned net = 0;
    EXPECT_EQ(tg_http_get("127.0.0.1", std::to_string(closed_port).c_str(), "/", response,
                          sizeof response, &n, &net, nullptr, 0),
              TG_HTTP_NET_ERROR);
    EXPECT_EQ(net, TG_NET_CONNECT_FAILED);
}

TEST(HttpExchange, AServerThatDoesNotReadCannotHoldTheSend)
{
    // More request than the loopback's socket buffers hold, to a peer that
    // never reads: the send waits for room only until the exchange's deadline.
    local_peer peer(peer_mode::accept_silent);
    std::string request(64u << 20, 'x');
    char response[64];
    // Preset so the checks show that the call reset the length to 0 and still terminated the empty
    // response.
    size_t n = 9;
    unsigned net = 0;
    char err[64];
    EXPECT_EQ(tg_http_send_request_within("127.0.0.1", peer.port_text().c_str(), request.data(),
                                          request.size(), response, sizeof response, &n, &net,
                                          err, sizeof err, 1),
              TG_HTTP_NET_ERROR);
    EXPECT_EQ(net, TG_NET_TIMEOUT);
    EXPECT_STREQ(err, "exchange deadline passed");
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(response[0], '\0');
}

} // namespace
