#include "tg_net.h"
#include "tg_platform.h"
#include "local_peer.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <sched.h>
#include <string>
#include <sys/wait.h>

namespace {

constexpr size_t kText = 128;

struct timeout_guard {
    unsigned saved = tg_net_connect_timeout_seconds();
    explicit timeout_guard(unsigned seconds) { tg_net_set_connect_timeout_seconds(seconds); }
    ~timeout_guard() { tg_net_set_connect_timeout_seconds(saved); }
};

// Runs `body` in a child process inside a new, empty network namespace (only a
// loopback device, so nothing can leave it). The child reports one line back.
// Returns false when namespaces are not available here.
template <typename Body>
bool in_private_netns(Body body, std::string *report)
{
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::string line = unshare(CLONE_NEWNET) == 0 ? body() : "no-netns";
        ssize_t n = write(fds[1], line.data(), line.size());
        (void)n;
        _exit(0);
    }
    close(fds[1]);
    char buf[256];
    ssize_t n = read(fds[0], buf, sizeof buf);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    *report = n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
    return *report != "no-netns";
}

std::string outcome(tg_net_status status, const char *text)
{
    return std::string(tg_net_status_name(status)) + "|" + text;
}

TEST(NetStatus, Names)
{
    const char *names[] = {"ok",          "invalid-argument", "resolve-failed",
                           "connect-failed", "send-failed",   "recv-failed",
                           "closed",      "unsupported",      "timeout",
                           "interrupted", "proxy-failed"};
    for (unsigned i = 0; i < 11; ++i)
        EXPECT_STREQ(tg_net_status_name(i), names[i]);
    EXPECT_STREQ(tg_net_status_name(11), "unknown");
    EXPECT_STREQ(tg_net_status_name(UINT_MAX), "unknown");
}

TEST(NetTimeout, StoredCapped)
{
    timeout_guard guard(0);
    const unsigned cases[][2] = {{0, 0}, {1, 1}, {3600, 3600}, {3601, 3600},
                                 {5000, 3600}, {UINT_MAX, 3600}, {7, 7}};
    for (const auto &c : cases) {
        tg_net_set_connect_timeout_seconds(c[0]);
        EXPECT_EQ(tg_net_connect_timeout_seconds(), c[1]) << c[0];
    }
}

TEST(NetConnect, InvalidArgumentsTouchNoNetwork)
{
    struct Case {
        const char *host;
        const char *port;
    } cases[] = {
        {nullptr, "80"}, {"", "80"},        {"127.0.0.1", nullptr}, {"127.0.0.1", ""},
        {"127.0.0.1", "0"}, {"127.0.0.1", "65536"}, {"127.0.0.1", "abc"},
        {"127.0.0.1", "-1"}, {"127.0.0.1", " 80"}, {"127.0.0.1", "99999999999999999999"},
        {"127.0.0.1", "000000"},
    };
    for (const Case &c : cases) {
        tg_net_connection conn{77, 1};
        char text[kText] = "stale";
        EXPECT_EQ(tg_net_connect(&conn, c.host, c.port, text, sizeof text),
                  TG_NET_INVALID_ARGUMENT)
            << (c.host ? c.host : "null") << ":" << (c.port ? c.port : "null");
        EXPECT_STREQ(text, "");
        EXPECT_EQ(conn.socket, c.host && c.host[0] && c.port && c.port[0] ? -1 : 77);
        EXPECT_EQ(tg_net_tcp_probe(c.host, c.port, text, sizeof text), TG_NET_INVALID_ARGUMENT);
    }
    char text[kText] = "stale";
    EXPECT_EQ(tg_net_connect(nullptr, "127.0.0.1", "80", text, sizeof text),
              TG_NET_INVALID_ARGUMENT);
    EXPECT_STREQ(text, "");
}

TEST(NetConnect, ClosedRecordsRefuseTransfers)
{
    tg_net_connection fresh;
    tg_net_connection_init(&fresh);
    EXPECT_EQ(fresh.socket, -1);
    EXPECT_EQ(fresh.open, 0);
    char byte = 'x';
    struct Case {
        tg_net_connection *c;
        const void *data;
        size_t length;
        tg_net_status expected;
    } cases[] = {
        {&fresh, &byte, 1, TG_NET_CLOSED},
        {&fresh, &byte, 0, TG_NET_INVALID_ARGUMENT},
        {&fresh, nullptr, 1, TG_NET_INVALID_ARGUMENT},
        {nullptr, &byte, 1, TG_NET_INVALID_ARGUMENT},
    };
    for (const Case &c : cases) {
        size_t count = 99;
        char text[kText] = "stale";
        EXPECT_EQ(tg_net_send(c.c, c.data, c.length, &count, text, sizeof text), c.expected);
        EXPECT_EQ(count, 0u);
        EXPECT_STREQ(text, "");
        count = 99;
        EXPECT_EQ(tg_net_recv(c.c, const_cast<void *>(c.data), c.length, &count, text,
                              sizeof text),
                  c.expected);
        EXPECT_EQ(count, 0u);
    }
    tg_net_close(&fresh);
    tg_net_close(&fresh);
    tg_net_close(nullptr);
    tg_net_connection_init(nullptr);
    EXPECT_EQ(fresh.socket, -1);
    EXPECT_EQ(fresh.open, 0);
}

// One exchange per kind of peer: what the first receive after the connect sees.
TEST(NetPeers, FirstReceive)
{
    timeout_guard guard(1);
    struct Case {
        peer_mode mode;
        const char *address;
        const char *port_suffix;
        tg_net_status recv_status;
        const char *recv_text;
    } cases[] = {
        {peer_mode::accept_echo, "127.0.0.1", "", TG_NET_OK, ""},
        {peer_mode::accept_echo, "127.0.0.1", "abc", TG_NET_OK, ""}, // "443abc" is 443
        {peer_mode::accept_echo, "::1", "", TG_NET_OK, ""},
        {peer_mode::accept_close, "127.0.0.1", "", TG_NET_CLOSED, ""},
        {peer_mode::accept_reset, "127.0.0.1", "", TG_NET_RECV_FAILED, "Connection reset by peer"},
        {peer_mode::accept_silent, "127.0.0.1", "", TG_NET_TIMEOUT, "socket receive timed out"},
    };
    for (const Case &c : cases) {
        // The receive wait follows the connect time-out: one second where the
        // peer stays silent, ten where an answer comes (a loaded machine may
        // run the peer late).
        timeout_guard wait(c.mode == peer_mode::accept_silent ? 1 : 10);
        local_peer peer(c.mode, c.address);
        ASSERT_NE(peer.port, 0) << c.address;
        std::string port = peer.port_text() + c.port_suffix;
        SCOPED_TRACE(std::string(c.address) + " port " + port);
        tg_net_connection conn;
        char text[kText] = "stale";
        ASSERT_EQ(tg_net_connect(&conn, c.address, port.c_str(), text, sizeof text), TG_NET_OK)
            << text;
        EXPECT_STREQ(text, "");
        EXPECT_EQ(conn.open, 1);
        EXPECT_GE(conn.socket, 0);
        const char message[] = "ping";
        size_t sent = 0;
        if (c.mode == peer_mode::accept_echo || c.mode == peer_mode::accept_silent) {
            ASSERT_EQ(tg_net_send(&conn, message, 4, &sent, text, sizeof text), TG_NET_OK);
            EXPECT_EQ(sent, 4u);
        }
        char buf[16] = {};
        size_t got = 0;
        std::string received;
        tg_net_status status = TG_NET_OK;
        // The echo may come back in pieces.
        do {
            status = tg_net_recv(&conn, buf, sizeof buf, &got, text, sizeof text);
            received.append(buf, got);
        } while (status == TG_NET_OK && received.size() < 4);
        EXPECT_EQ(outcome(status, text), outcome(c.recv_status, c.recv_text));
        if (c.recv_status == TG_NET_OK) {
            EXPECT_EQ(received, "ping");
        }
        if (c.mode == peer_mode::accept_reset) {
            // The peer is gone: sending fails with a status, not a signal.
            EXPECT_EQ(tg_net_send(&conn, message, 4, &sent, text, sizeof text),
                      TG_NET_SEND_FAILED);
            EXPECT_STRNE(text, "");
        }
        tg_net_close(&conn);
        EXPECT_EQ(conn.socket, -1);
        EXPECT_EQ(conn.open, 0);
        EXPECT_EQ(tg_net_send(&conn, message, 4, &sent, text, sizeof text), TG_NET_CLOSED);
    }
}

TEST(NetConnect, RefusedAndProbe)
{
    int free_port = 0;
    {
        local_peer peer(peer_mode::accept_close);
        free_port = peer.port;
        char text[kText] = "stale";
        EXPECT_EQ(tg_net_tcp_probe("127.0.0.1", peer.port_text().c_str(), text, sizeof text),
                  TG_NET_OK);
        EXPECT_STREQ(text, "");
    }
    // The listener is gone: nobody answers on that port any more.
    std::string port = std::to_string(free_port);
    char text[kText] = "stale";
    tg_net_connection conn;
    EXPECT_EQ(outcome(tg_net_connect(&conn, "127.0.0.1", port.c_str(), text, sizeof text), text),
              outcome(TG_NET_CONNECT_FAILED, "Connection refused"));
    EXPECT_EQ(conn.socket, -1);
    EXPECT_EQ(conn.open, 0);
    // A short text buffer is cut and terminated.
    char small[5] = "xxxx";
    EXPECT_EQ(tg_net_tcp_probe("127.0.0.1", port.c_str(), small, sizeof small),
              TG_NET_CONNECT_FAILED);
    EXPECT_STREQ(small, "Conn");
}

// Inside an empty namespace a route into the loopback device for a foreign
// address swallows every SYN, so the connect can only end by its time-out; a
// name lookup cannot reach any name server.
TEST(NetConnect, UnansweredAndUnresolvable)
{
    struct Case {
        const char *host;
        unsigned timeout;
        const char *expected;
    } cases[] = {
        {"10.77.0.2", 1, "connect-failed|socket connect timed out"},
        {"no-such-host.invalid", 1, "resolve-failed|host lookup failed"},
    };
    for (const Case &c : cases) {
        std::string report;
        bool ran = in_private_netns(
            [&c] {
                if (std::system("ip link set lo up && ip route add 10.77.0.0/24 dev lo") != 0)
                    return std::string("no-netns");
                tg_net_set_connect_timeout_seconds(c.timeout);
                tg_net_connection conn;
                char text[kText];
                tg_net_status s = tg_net_connect(&conn, c.host, "80", text, sizeof text);
                return outcome(s, text);
            },
            &report);
        if (!ran)
            GTEST_SKIP() << "network namespaces are not available";
        EXPECT_EQ(report, c.expected) << c.host;
    }
}

} // namespace
