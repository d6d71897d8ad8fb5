// The TLS calls of tg_tls.h on OpenSSL 3. The socket is switched to
// non-blocking after the TCP connect, so every handshake step, write and read
// waits with poll under the same limit as a plain receive (the connect
// time-out, or 30 seconds), cut to the caller's deadline where one is given.
// Certificates and the host name are checked when the connect asks for it;
// server name indication is always sent for host names.
#include "tg_deadline.h"
#include "tg_platform.h"
#include "tg_platform_linux_internal.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>

namespace {

constexpr unsigned kDefaultWaitSeconds = 30;
constexpr uint64_t kNoDeadline = UINT64_MAX;

uint64_t wait_limit_ms()
{
    unsigned seconds = tg_net_connect_timeout_seconds();
    return static_cast<uint64_t>(seconds == 0 ? kDefaultWaitSeconds : seconds) * 1000u;
}

bool is_ip_literal(const char *host)
{
    unsigned char scratch[16];
    return inet_pton(AF_INET, host, scratch) == 1 || inet_pton(AF_INET6, host, scratch) == 1;
}

// The queued OpenSSL error as text, or `fallback` when there is none.
void set_ssl_text(char *out, size_t size, const char *fallback)
{
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) {
        tg_platform_linux_set_text(out, size, fallback);
        return;
    }
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    tg_platform_linux_set_text(out, size, text);
}

enum class io_result { done, timed_out, deadline_passed, failed };

// Runs one OpenSSL call until it completes, waiting on the socket whenever it
// asks for more data or room: all waits together at most the usual limit, and
// never past `deadline_ms`. `rc` receives the call's last result.
template <typename Call>
io_result run_io(SSL *ssl, int fd, Call call, uint64_t deadline_ms, int *rc)
{
    const uint64_t usual_end = tg_platform_monotonic_ms() + wait_limit_ms();
    const bool cut = deadline_ms <= usual_end;
    const uint64_t end = cut ? deadline_ms : usual_end;
    for (;;) {
        ERR_clear_error();
        *rc = call();
        if (*rc > 0)
            return io_result::done;
        int error = SSL_get_error(ssl, *rc);
        short events = 0;
        if (error == SSL_ERROR_WANT_READ)
            events = POLLIN;
        else if (error == SSL_ERROR_WANT_WRITE)
            events = POLLOUT;
        else
            return io_result::failed;
        const uint64_t now = tg_platform_monotonic_ms();
        if (now >= end ||
            tg_platform_linux_wait_fd(fd, events, static_cast<int64_t>(end - now), false) == 0)
            return cut ? io_result::deadline_passed : io_result::timed_out;
    }
}

void free_backend(tg_tls_connection *t)
{
    if (t->session != nullptr)
        SSL_free(static_cast<SSL *>(t->session));
    if (t->context != nullptr)
        SSL_CTX_free(static_cast<SSL_CTX *>(t->context));
    t->session = nullptr;
    t->context = nullptr;
    t->established = 0;
}

bool nonempty(const char *text) { return text != nullptr && text[0] != '\0'; }

tg_tls_status deadline_passed(tg_tls_status status, unsigned *net_status, char *error_text,
                              size_t error_size)
{
    if (net_status != nullptr)
        *net_status = TG_NET_TIMEOUT;
    tg_platform_linux_set_text(error_text, error_size, "exchange deadline passed");
    return status;
}

tg_tls_status send_within(tg_tls_connection *t, const void *data, size_t length,
                          size_t *sent, uint64_t deadline_ms, unsigned *net_status,
                          char *error_text, size_t error_size)
{
    tg_tls_status status = tg_platform_linux_tls_check_transfer(t, data, length, sent,
                                                                net_status, error_text,
                                                                error_size);
    if (status != TG_TLS_OK)
        return status;
    if (t->session == nullptr)
        return TG_TLS_INVALID_ARGUMENT;
    SSL *ssl = static_cast<SSL *>(t->session);
    int chunk = length > 0x40000000u ? 0x40000000 : static_cast<int>(length);
    int rc = 0;
    io_result result = run_io(
        ssl, t->net.socket, [ssl, data, chunk] { return SSL_write(ssl, data, chunk); },
        deadline_ms, &rc);
    if (result == io_result::done) {
        *sent = static_cast<size_t>(rc);
        return TG_TLS_OK;
    }
    if (result == io_result::deadline_passed)
        return deadline_passed(TG_TLS_SEND_FAILED, net_status, error_text, error_size);
    if (result == io_result::timed_out)
        tg_platform_linux_set_text(error_text, error_size, "socket send timed out");
    else
        set_ssl_text(error_text, error_size, "tls send failed");
    return TG_TLS_SEND_FAILED;
}

tg_tls_status recv_within(tg_tls_connection *t, void *buffer, size_t capacity,
                          size_t *received, uint64_t deadline_ms, unsigned *net_status,
                          char *error_text, size_t error_size)
{
    tg_tls_status status = tg_platform_linux_tls_check_transfer(t, buffer, capacity, received,
                                                                net_status, error_text,
                                                                error_size);
    if (status != TG_TLS_OK)
        return status;
    if (t->session == nullptr)
        return TG_TLS_CLOSED;
    SSL *ssl = static_cast<SSL *>(t->session);
    int chunk = capacity > 0x40000000u ? 0x40000000 : static_cast<int>(capacity);
    int rc = 0;
    io_result result = run_io(
        ssl, t->net.socket, [ssl, buffer, chunk] { return SSL_read(ssl, buffer, chunk); },
        deadline_ms, &rc);
    if (result == io_result::done) {
        *received = static_cast<size_t>(rc);
        return TG_TLS_OK;
    }
    if (result == io_result::deadline_passed)
        return deadline_passed(TG_TLS_RECV_FAILED, net_status, error_text, error_size);
    if (result == io_result::timed_out) {
        tg_platform_linux_set_text(error_text, error_size, "socket receive timed out");
        return TG_TLS_RECV_FAILED;
    }
    if (SSL_get_error(ssl, rc) == SSL_ERROR_ZERO_RETURN) {
        ERR_clear_error();
        return TG_TLS_CLOSED;
    }
    set_ssl_text(error_text, error_size, "tls receive failed");
    return TG_TLS_RECV_FAILED;
}

} // namespace

tg_tls_status tg_tls_connect(tg_tls_connection *t, const char *host, const char *port,
                             int verify_peer, unsigned *net_status, char *error_text,
                             size_t error_size)
{
    tg_tls_status checked =
        tg_platform_linux_tls_check_connect(t, host, port, net_status, error_text, error_size);
    if (checked != TG_TLS_OK)
        return checked;

    tg_net_status tcp = tg_net_connect(&t->net, host, port, error_text, error_size);
    if (tcp != TG_NET_OK) {
        if (net_status != nullptr)
            *net_status = tcp;
        return TG_TLS_NET_ERROR;
    }
    int fd = t->net.socket;
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        tg_platform_linux_set_text(error_text, error_size, std::strerror(errno));
        tg_net_close(&t->net);
        return TG_TLS_HANDSHAKE_FAILED;
    }

    ERR_clear_error();
    SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
    t->context = ctx;
    const bool verify = verify_peer != 0;
    bool setup = ctx != nullptr && SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) == 1;
    if (setup) {
        // HTTP/1.0 peers end a reply by closing; that is the end of the data.
        SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
        SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE);
    }
    if (setup && verify) {
        const char *ca_file = tg_tls_certificate_ca_file();
        const char *ca_path = tg_tls_certificate_ca_path();
        bool loaded = false;
        if (nonempty(ca_file) || nonempty(ca_path))
            loaded = SSL_CTX_load_verify_locations(ctx, nonempty(ca_file) ? ca_file : nullptr,
                                                   nonempty(ca_path) ? ca_path : nullptr) == 1;
        else
            loaded = SSL_CTX_set_default_verify_paths(ctx) == 1;
        if (!loaded) {
            // Nothing to check the server against: refuse rather than trust it.
            ERR_clear_error();
            tg_platform_linux_set_text(error_text, error_size,
                                       "cannot load the certificate authorities");
            free_backend(t);
            tg_net_close(&t->net);
            return TG_TLS_VERIFY_FAILED;
        }
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    }
    SSL *ssl = setup ? SSL_new(ctx) : nullptr;
    t->session = ssl;
    setup = ssl != nullptr && SSL_set_fd(ssl, fd) == 1;
    bool literal = is_ip_literal(host);
    if (setup && !literal)
        setup = SSL_set_tlsext_host_name(ssl, host) == 1;
    if (setup && verify) {
        X509_VERIFY_PARAM *param = SSL_get0_param(ssl);
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        setup = literal ? X509_VERIFY_PARAM_set1_ip_asc(param, host) == 1
                        : X509_VERIFY_PARAM_set1_host(param, host, 0) == 1;
    }
    if (!setup) {
        set_ssl_text(error_text, error_size, "tls setup failed");
        free_backend(t);
        tg_net_close(&t->net);
        return TG_TLS_HANDSHAKE_FAILED;
    }

    int rc = 0;
    io_result result = run_io(ssl, fd, [ssl] { return SSL_connect(ssl); }, kNoDeadline, &rc);
    if (result != io_result::done) {
        tg_tls_status status = TG_TLS_HANDSHAKE_FAILED;
        long verdict = SSL_get_verify_result(ssl);
        if (result == io_result::timed_out) {
            tg_platform_linux_set_text(error_text, error_size, "tls handshake timed out");
        } else if (verify && verdict != X509_V_OK) {
            status = TG_TLS_VERIFY_FAILED;
            tg_platform_linux_set_text(error_text, error_size,
                                       X509_verify_cert_error_string(verdict));
        } else {
            set_ssl_text(error_text, error_size, "tls handshake failed");
        }
        ERR_clear_error();
        free_backend(t);
        tg_net_close(&t->net);
        return status;
    }
    t->established = 1;
    return TG_TLS_OK;
}

tg_tls_status tg_tls_send(tg_tls_connection *t, const void *data, size_t length, size_t *sent,
                          char *error_text, size_t error_size)
{
    return send_within(t, data, length, sent, kNoDeadline, nullptr, error_text, error_size);
}

tg_tls_status tg_tls_send_until(tg_tls_connection *t, const void *data, size_t length,
                                size_t *sent, uint64_t deadline_ms, unsigned *net_status,
                                char *error_text, size_t error_size)
{
    return send_within(t, data, length, sent, deadline_ms, net_status, error_text, error_size);
}

tg_tls_status tg_tls_recv(tg_tls_connection *t, void *buffer, size_t capacity,
                          size_t *received, char *error_text, size_t error_size)
{
    return recv_within(t, buffer, capacity, received, kNoDeadline, nullptr, error_text,
                       error_size);
}

tg_tls_status tg_tls_recv_until(tg_tls_connection *t, void *buffer, size_t capacity,
                                size_t *received, uint64_t deadline_ms, unsigned *net_status,
                                char *error_text, size_t error_size)
{
    return recv_within(t, buffer, capacity, received, deadline_ms, net_status, error_text,
                       error_size);
}

void tg_tls_close(tg_tls_connection *t)
{
    if (t == nullptr)
        return;
    if (t->session != nullptr && t->established != 0)
        (void)SSL_shutdown(static_cast<SSL *>(t->session)); // one try, no waiting
    ERR_clear_error();
    free_backend(t);
    tg_net_close(&t->net);
    tg_tls_connection_init(t);
}
