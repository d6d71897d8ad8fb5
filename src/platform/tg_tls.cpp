// Portable TLS connection layer: argument checks, record upkeep and the
// certificate-validation settings over the platform's TLS backend.
#include "tg_tls.h"

#include "tg_platform.h"

#include <array>

namespace {

int g_verify_certificates = 0;
const char *g_verify_ca_file = nullptr;
const char *g_verify_ca_path = nullptr;

constexpr std::array<const char *, 9> kTlsStatusNames = {
    "ok",          "invalid-argument", "net-error",   "handshake-failed", "send-failed",
    "recv-failed", "closed",           "unsupported", "verify-failed",
};
static_assert(kTlsStatusNames.size() == TG_TLS_VERIFY_FAILED + 1);

bool empty_text(const char *text) { return text == nullptr || text[0] == '\0'; }

void clear_text(char *text, size_t size)
{
    if (text != nullptr && size > 0)
        text[0] = '\0';
}

tg_tls_status check_transfer(const tg_tls_connection *t, const void *data, size_t length,
                             size_t *count, char *error_text, size_t error_size)
{
    if (count != nullptr)
        *count = 0;
    clear_text(error_text, error_size);
    if (t == nullptr || data == nullptr || length == 0 || count == nullptr)
        return TG_TLS_INVALID_ARGUMENT;
    if (t->established == 0)
        return TG_TLS_CLOSED;
    return TG_TLS_OK;
}

} // namespace

const char *tg_tls_status_name(unsigned status)
{
    return status < kTlsStatusNames.size() ? kTlsStatusNames[status] : "unknown";
}

void tg_tls_connection_init(tg_tls_connection *t)
{
    if (t == nullptr)
        return;
    tg_net_connection_init(&t->net);
    t->context = nullptr;
    t->session = nullptr;
    t->established = 0;
}

void tg_tls_set_certificate_validation(int verify, const char *ca_file, const char *ca_path)
{
    g_verify_certificates = verify > 0 ? 1 : 0;
    g_verify_ca_file = ca_file;
    g_verify_ca_path = ca_path;
}

int tg_tls_certificate_validation_enabled() { return g_verify_certificates; }
const char *tg_tls_certificate_ca_file() { return g_verify_ca_file; }
const char *tg_tls_certificate_ca_path() { return g_verify_ca_path; }

tg_tls_status tg_tls_connect(tg_tls_connection *t, const char *host, const char *port,
                             unsigned *net_status, char *error_text, size_t error_size)
{
    if (net_status != nullptr)
        *net_status = TG_NET_OK;
    clear_text(error_text, error_size);
    if (t == nullptr || empty_text(host) || empty_text(port))
        return TG_TLS_INVALID_ARGUMENT;
    tg_tls_connection_init(t);
    tg_tls_status status =
        tg_platform_tls_connect(t, host, port, net_status, error_text, error_size);
    if (status != TG_TLS_OK)
        tg_tls_connection_init(t);
    return status;
}

tg_tls_status tg_tls_send(tg_tls_connection *t, const void *data, size_t length,
                          size_t *sent, char *error_text, size_t error_size)
{
    tg_tls_status status = check_transfer(t, data, length, sent, error_text, error_size);
    if (status != TG_TLS_OK)
        return status;
    return tg_platform_tls_send(t, data, length, sent, error_text, error_size);
}

tg_tls_status tg_tls_recv(tg_tls_connection *t, void *buffer, size_t capacity,
                          size_t *received, char *error_text, size_t error_size)
{
    tg_tls_status status = check_transfer(t, buffer, capacity, received, error_text,
                                          error_size);
    if (status != TG_TLS_OK)
        return status;
    return tg_platform_tls_recv(t, buffer, capacity, received, error_text, error_size);
}

void tg_tls_close(tg_tls_connection *t)
{
    if (t == nullptr)
        return;
    if (t->established != 0 || t->session != nullptr || t->context != nullptr)
        tg_platform_tls_close(t);
    else if (t->net.open != 0)
        tg_platform_tcp_close(&t->net);
    tg_tls_connection_init(t);
}
