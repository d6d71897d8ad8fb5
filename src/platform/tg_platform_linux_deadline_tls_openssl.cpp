// Deadline-bounded TLS receive on OpenSSL: SSL_read on the non-blocking
// socket, each wait for more bytes cut to the time left, so a record sent in
// pieces cannot hold the call past the deadline either.
#include "tg_deadline.h"
#include "tg_platform_linux_internal.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>

namespace {

constexpr unsigned kDefaultWaitSeconds = 30;

} // namespace

tg_tls_status tg_tls_recv_until(tg_tls_connection *t, void *buffer, size_t capacity,
                                size_t *received, uint64_t deadline_ms, unsigned *net_status,
                                char *error_text, size_t error_size)
{
    if (received != nullptr)
        *received = 0;
    if (net_status != nullptr)
        *net_status = TG_NET_OK;
    tg_platform_linux_set_text(error_text, error_size, "");
    if (t == nullptr || buffer == nullptr || capacity == 0 || received == nullptr)
        return TG_TLS_INVALID_ARGUMENT;
    if (t->established == 0 || t->session == nullptr)
        return TG_TLS_CLOSED;
    SSL *ssl = static_cast<SSL *>(t->session);
    int chunk = capacity > 0x40000000u ? 0x40000000 : static_cast<int>(capacity);
    unsigned seconds = tg_net_connect_timeout_seconds();
    uint64_t usual_end = tg_platform_monotonic_ms() +
                         static_cast<uint64_t>(seconds == 0 ? kDefaultWaitSeconds : seconds) * 1000u;
    for (;;) {
        ERR_clear_error();
        int rc = SSL_read(ssl, buffer, chunk);
        if (rc > 0) {
            *received = static_cast<size_t>(rc);
            return TG_TLS_OK;
        }
        int error = SSL_get_error(ssl, rc);
        short events = 0;
        if (error == SSL_ERROR_WANT_READ) {
            events = POLLIN;
        } else if (error == SSL_ERROR_WANT_WRITE) {
            events = POLLOUT;
        } else if (error == SSL_ERROR_ZERO_RETURN) {
            ERR_clear_error();
            return TG_TLS_CLOSED;
        } else {
            unsigned long code = ERR_get_error();
            ERR_clear_error();
            char text[256] = "tls receive failed";
            if (code != 0)
                ERR_error_string_n(code, text, sizeof text);
            tg_platform_linux_set_text(error_text, error_size, text);
            return TG_TLS_RECV_FAILED;
        }
        uint64_t now = tg_platform_monotonic_ms();
        uint64_t end = deadline_ms < usual_end ? deadline_ms : usual_end;
        int ready = now < end ? tg_platform_linux_wait_fd(t->net.socket, events,
                                                          static_cast<int64_t>(end - now), false)
                              : 0;
        if (ready == 0) {
            bool cut = deadline_ms <= usual_end;
            if (cut && net_status != nullptr)
                *net_status = TG_NET_TIMEOUT;
            tg_platform_linux_set_text(error_text, error_size,
                                       cut ? "exchange deadline passed" : "socket receive timed out");
            return TG_TLS_RECV_FAILED;
        }
    }
}
