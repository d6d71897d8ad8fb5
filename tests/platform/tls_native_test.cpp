/*
 * Tests the TLS client calls: the status names, the certificate authority settings, the argument
 * and closed-record checks of connect, send, recv and close, and then one of two groups chosen by
 * KW_TLS. Without a backend, every call must report "unsupported". With one, real handshakes run
 * against an OpenSSL server that a local_peer runs on a loopback address, using certificates the
 * openssl command makes in a temporary directory. The connect timeout and the CA file and
 * directory are process-wide settings, so each test that changes them holds a settings_guard that
 * puts them back.
 */
#include "tg_tls.h"
#include "tg_platform.h"
#include "local_peer.h"
#include "support/kw_tempdir.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>

#if KW_TLS
#include <openssl/ssl.h>
#endif

namespace {

// Size of every error-text buffer handed to the TLS calls.
constexpr size_t kText = 160;

// The member initializer reads the current timeout when the guard is made. The destructor restores
// it and clears both CA settings, so a test that fails part way leaves nothing behind for the next
// one.
struct settings_guard {
    unsigned timeout = tg_net_connect_timeout_seconds();
    ~settings_guard()
    {
        tg_net_set_connect_timeout_seconds(timeout);
        tg_tls_set_certificate_authorities(nullptr, nullptr);
    }
};

TEST(TlsStatus, NamesAndSettings)
{
    // Indexed by status value 0 to 8, so the order must follow the enum.
    const char *names[] = {"ok",          "invalid-argument", "net-error",
                           "handshake-failed", "send-failed", "recv-failed",
                           "closed",      "unsupported",      "verify-failed"};
    for (unsigned i = 0; i < 9; ++i)
        EXPECT_STREQ(tg_tls_status_name(i), names[i]);
    // Any value past the last status, up to UINT_MAX, maps to "unknown".
    EXPECT_STREQ(tg_tls_status_name(9), "unknown");
    EXPECT_STREQ(tg_tls_status_name(UINT_MAX), "unknown");

    settings_guard guard;
    tg_tls_set_certificate_authorities("ca.pem", "certs/");
    EXPECT_STREQ(tg_tls_certificate_ca_file(), "ca.pem");
    EXPECT_STREQ(tg_tls_certificate_ca_path(), "certs/");
    // Null clears each setting; the getters then return null, not an empty string.
    tg_tls_set_certificate_authorities(nullptr, nullptr);
    EXPECT_EQ(tg_tls_certificate_ca_file(), nullptr);
    EXPECT_EQ(tg_tls_certificate_ca_path(), nullptr);
}

TEST(TlsConnect, ArgumentsAndClosedRecords)
{
    struct Case {
        bool record;
        const char *host;
        const char *port;
    } cases[] = {{false, "localhost", "443"}, {true, nullptr, "443"}, {true, "", "443"},
                 {true, "localhost", nullptr}, {true, "localhost", ""}};
    for (const Case &c : cases) {
        tg_tls_connection t;
        unsigned net = 99;
        char text[kText] = "stale";
        EXPECT_EQ(tg_tls_connect(c.record ? &t : nullptr, c.host, c.port, 1, &net, text,
                                 sizeof text),
                  TG_TLS_INVALID_ARGUMENT);
        EXPECT_EQ(net, 0u);
        EXPECT_STREQ(text, "");
    }
    tg_tls_connection fresh;
    // After init the record is closed: socket -1, no context or session, not established.
    tg_tls_connection_init(&fresh);
    EXPECT_EQ(fresh.net.socket, -1);
    EXPECT_EQ(fresh.context, nullptr);
    EXPECT_EQ(fresh.session, nullptr);
    EXPECT_EQ(fresh.established, 0);
    char byte = 'x';
    size_t count = 9;
    char text[kText] = "stale";
    // Sending on a record that was never established reports closed and sets count from 9 to 0.
    EXPECT_EQ(tg_tls_send(&fresh, &byte, 1, &count, text, sizeof text), TG_TLS_CLOSED);
    EXPECT_EQ(count, 0u);
    // A zero-length recv is rejected as invalid before the closed check; with length 1 the same
    // record reports closed.
    EXPECT_EQ(tg_tls_recv(&fresh, &byte, 0, &count, text, sizeof text), TG_TLS_INVALID_ARGUMENT);
    EXPECT_EQ(tg_tls_recv(&fresh, &byte, 1, &count, text, sizeof text), TG_TLS_CLOSED);
    EXPECT_EQ(tg_tls_send(nullptr, &byte, 1, &count, text, sizeof text), TG_TLS_INVALID_ARGUMENT);
    // Close accepts a never-opened record and null, and the socket stays at -1.
    tg_tls_close(&fresh);
    tg_tls_close(nullptr);
    EXPECT_EQ(fresh.net.socket, -1);
}

#if !KW_TLS

// Without a TLS backend every entry point says "unsupported" and clears its outputs.
TEST(TlsConnect, UnsupportedWithoutBackend)
{
    // Something listens on the port, yet connect still reports unsupported and leaves the record
    // neither established nor open.
    local_peer peer(peer_mode::accept_close);
    tg_tls_connection t;
    unsigned net = 99;
    char text[kText] = "stale";
    EXPECT_EQ(tg_tls_connect(&t, "127.0.0.1", peer.port_text().c_str(), 1, &net, text,
                             sizeof text),
              TG_TLS_UNSUPPORTED);
    EXPECT_EQ(net, 0u);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(t.established, 0);
    EXPECT_EQ(t.net.open, 0);
    tg_tls_connection_init(&t);
    // Forcing established past the closed check makes send and recv reach the missing backend, so
    // they report unsupported rather than closed.
    t.established = 1;
    char byte = 'x';
    size_t count = 9;
    // Refilled so the test sees send clear the text again.
    std::snprintf(text, sizeof text, "stale");
    EXPECT_EQ(tg_tls_send(&t, &byte, 1, &count, text, sizeof text), TG_TLS_UNSUPPORTED);
    EXPECT_EQ(count, 0u);
    EXPECT_STREQ(text, "");
    count = 9;
    EXPECT_EQ(tg_tls_recv(&t, &byte, 1, &count, text, sizeof text), TG_TLS_UNSUPPORTED);
    EXPECT_EQ(count, 0u);
    tg_tls_close(&t);
    EXPECT_EQ(t.established, 0);
}

#else

// A test CA, a second unrelated CA, and server certificates for "localhost"
// and for another name, made with the openssl command for this run.
struct test_pki {
    // The directory and every file in it are removed with this object.
    kw_tempdir tmp;
    // True only when the whole script exited with status 0.
    bool ok = false;
    std::string path(const char *name) const { return tmp.file(name); }

    test_pki()
    {
        std::string d = tmp.path;
        // P-256 EC keys written without a passphrase.
        std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        // set -e stops at the first failing command. The script makes two self-signed CAs, ca and
        // otherca, with CA:TRUE, and two server certificates signed by ca. Both have the same CN
        // and differ only in subjectAltName: localhost or other.test. cadir holds ca.pem with
        // rehash links so it can serve as a CA directory.
        std::string script =
            "set -e; cd '" + d + "'\n"
            "printf 'subjectAltName=DNS:localhost\\n' > local.ext\n"
            "printf 'subjectAltName=DNS:other.test\\n' > other.ext\n"
            "for ca in ca otherca; do openssl req -x509" + ec + " -keyout $ca.key -out $ca.pem"
            " -days 2 -subj /CN=kettlewire-test-$ca"
            " -addext basicConstraints=critical,CA:TRUE"
            " -addext keyUsage=critical,keyCertSign,cRLSign; done\n"
            "for s in local other; do openssl req" + ec + " -keyout $s.key -out $s.csr"
            " -subj /CN=kettlewire-test-server;"
            " openssl x509 -req -in $s.csr -CA ca.pem -CAkey ca.key -CAcreateserial"
            " -days 2 -extfile $s.ext -out $s.pem; done\n"
            "mkdir cadir; cp ca.pem cadir/; openssl rehash cadir\n";
        // The quoted 'KW_EOF' delimiter keeps $ca and $s unexpanded until the inner sh runs. All
        // output is discarded, and only the exit status counts.
        std::string cmd = "sh -c \"$(cat <<'KW_EOF'\n" + script + "KW_EOF\n)\" >/dev/null 2>&1";
        ok = std::system(cmd.c_str()) == 0;
    }
};

// One TLS connection served on a loopback address: handshake, echo one read,
// then an orderly close.
struct tls_peer : local_peer {
    // Owned here and freed in the destructor.
    SSL_CTX *ctx = nullptr;
    tls_peer(const std::string &cert, const std::string &key, const char *address)
        : local_peer(peer_mode::accept_silent, address, false)
    {
        ctx = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate_chain_file(ctx, cert.c_str());
        SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM);
        // serve_tls is the handler given to start for the accepted socket.
        start([this](int fd) { serve_tls(fd); });
    }
    ~tls_peer() override
    {
        // ctx is freed only after finish() returns, because serve_tls makes its session from it.
        finish();
        SSL_CTX_free(ctx);
    }
    void serve_tls(int fd)
    {
        // A five-second receive limit makes SSL_accept or SSL_read give up on a client that never
        // speaks.
        timeval limit{5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        SSL *ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) == 1) {
            char buf[256];
            // Echoes one read of at most 256 bytes. SSL_shutdown then sends the close that the
            // client's next recv reports as closed.
            int n = SSL_read(ssl, buf, sizeof buf);
            if (n > 0)
                SSL_write(ssl, buf, n);
            SSL_shutdown(ssl);
        }
        SSL_free(ssl);
    }
};

// The first address "localhost" resolves to (127.0.0.1 or ::1).
std::string localhost_address()
{
    // Asking only for stream sockets keeps one entry per address instead of one per socket type.
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (getaddrinfo("localhost", nullptr, &hints, &found) != 0 || found == nullptr)
        return "127.0.0.1";
    char text[INET6_ADDRSTRLEN] = "127.0.0.1";
    // Only the first result is used, and its family decides which address structure is read.
    if (found->ai_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6 *>(found->ai_addr)->sin6_addr, text,
                  sizeof text);
    else
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(found->ai_addr)->sin_addr, text,
                  sizeof text);
    freeaddrinfo(found);
    return text;
}

TEST(TlsConnect, Verification)
{
    test_pki pki;
    ASSERT_TRUE(pki.ok) << "openssl could not make the test certificates";
    settings_guard guard;
    // Gives the handshake five seconds.
    tg_net_set_connect_timeout_seconds(5);
    // The server listens on the address "localhost" resolves to first, so connecting by the name
    // reaches it.
    std::string address = localhost_address();
    std::string ca = pki.path("ca.pem"), other_ca = pki.path("otherca.pem");
    std::string ca_dir = pki.path("cadir"), missing = pki.path("missing.pem");
    struct Case {
        const char *name;
        const char *server; // "local" or "other"
        int verify;
        const std::string *ca_file;
        const std::string *ca_path;
        bool by_address; // connect by the numeric address instead of "localhost"
        tg_tls_status expected;
        const char *text;
    } cases[] = {
        {"CA file", "local", 1, &ca, nullptr, false, TG_TLS_OK, ""},
        {"CA directory", "local", 1, nullptr, &ca_dir, false, TG_TLS_OK, ""},
        {"no verification", "other", 0, nullptr, nullptr, true, TG_TLS_OK, ""},
        {"wrong host name", "other", 1, &ca, nullptr, false, TG_TLS_VERIFY_FAILED,
         "hostname mismatch"},
        {"address not in certificate", "local", 1, &ca, nullptr, true, TG_TLS_VERIFY_FAILED,
         "IP address mismatch"},
        {"system store only", "local", 1, nullptr, nullptr, false, TG_TLS_VERIFY_FAILED,
         "unable to get local issuer certificate"},
        {"other CA", "local", 1, &other_ca, nullptr, false, TG_TLS_VERIFY_FAILED,
         "unable to get local issuer certificate"},
        {"missing CA file", "local", 1, &missing, nullptr, false, TG_TLS_VERIFY_FAILED,
         "cannot load the certificate authorities"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string server = c.server;
        // The file names come from the case, e.g. "local" gives local.pem and local.key.
        tls_peer peer(pki.path((server + ".pem").c_str()), pki.path((server + ".key").c_str()),
                      address.c_str());
        // Port 0 means the peer could not listen.
        ASSERT_NE(peer.port, 0);
        tg_tls_set_certificate_authorities(c.ca_file ? c.ca_file->c_str() : nullptr,
                                           c.ca_path ? c.ca_path->c_str() : nullptr);
        tg_tls_connection t;
        unsigned net = 99;
        char text[kText] = "stale";
        const char *host = c.by_address ? address.c_str() : "localhost";
        tg_tls_status status =
            tg_tls_connect(&t, host, peer.port_text().c_str(), c.verify, &net, text, sizeof text);
        // Names are compared instead of enum values so a failure prints readable statuses.
        EXPECT_EQ(tg_tls_status_name(status), std::string(tg_tls_status_name(c.expected)));
        EXPECT_STREQ(text, c.text);
        // net stays 0 in every case here, verification failures included.
        EXPECT_EQ(net, 0u);
        if (status != TG_TLS_OK) {
            EXPECT_EQ(t.established, 0);
            EXPECT_EQ(t.net.open, 0);
            EXPECT_EQ(t.session, nullptr);
            continue;
        }
        EXPECT_EQ(t.established, 1);
        size_t sent = 0;
        ASSERT_EQ(tg_tls_send(&t, "ping", 4, &sent, text, sizeof text), TG_TLS_OK) << text;
        EXPECT_EQ(sent, 4u);
        std::string echoed;
        char buf[16];
        size_t got = 0;
        // recv may return fewer bytes than were sent, so it loops until four bytes arrive or a
        // call fails.
        while (echoed.size() < 4 &&
               tg_tls_recv(&t, buf, sizeof buf, &got, text, sizeof text) == TG_TLS_OK)
            echoed.append(buf, got);
        EXPECT_EQ(echoed, "ping");
        // After its one echo the server shuts down, so the next read reports closed.
        EXPECT_EQ(tg_tls_recv(&t, buf, sizeof buf, &got, text, sizeof text), TG_TLS_CLOSED);
        tg_tls_close(&t);
        EXPECT_EQ(t.established, 0);
        EXPECT_EQ(t.net.socket, -1);
        // Once closed, the record refuses to send.
        EXPECT_EQ(tg_tls_send(&t, "x", 1, &sent, text, sizeof text), TG_TLS_CLOSED);
    }
}

// Failures below and inside the handshake against plain TCP peers.
TEST(TlsConnect, PlainPeers)
{
    settings_guard guard;
    // One second keeps the silent case short.
    tg_net_set_connect_timeout_seconds(1);
    int gone_port = 0;
    {
        // This peer is destroyed at the end of the block, so its port is free and connecting there
        // is refused.
        local_peer gone(peer_mode::accept_close);
        gone_port = gone.port;
    }
    struct Case {
        const char *name;
        int mode; // -1: nobody listens
        tg_tls_status expected;
        unsigned net;
        const char *text;
    } cases[] = {
        {"refused", -1, TG_TLS_NET_ERROR, TG_NET_CONNECT_FAILED, "Connection refused"},
        {"closes at once", static_cast<int>(peer_mode::accept_close), TG_TLS_HANDSHAKE_FAILED,
         0, nullptr},
        {"silent", static_cast<int>(peer_mode::accept_silent), TG_TLS_HANDSHAKE_FAILED, 0,
         "tls handshake timed out"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string port = std::to_string(gone_port);
        local_peer *peer = nullptr;
        if (c.mode >= 0) {
            // Made on the heap only when the case needs a listener, and deleted at the end of the
            // iteration.
            peer = new local_peer(static_cast<peer_mode>(c.mode));
            port = peer->port_text();
        }
        tg_tls_connection t;
        unsigned net = 99;
        char text[kText] = "stale";
        EXPECT_EQ(tg_tls_connect(&t, "127.0.0.1", port.c_str(), 0, &net, text, sizeof text),
                  c.expected);
        EXPECT_EQ(net, c.net);
        if (c.text != nullptr)
            EXPECT_STREQ(text, c.text);
        else
            EXPECT_STRNE(text, "");
        // Every failure leaves no socket and no session behind.
        EXPECT_EQ(t.net.socket, -1);
        EXPECT_EQ(t.session, nullptr);
        delete peer;
    }
}

#endif

} // namespace
