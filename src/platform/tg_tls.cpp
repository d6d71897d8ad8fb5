// The portable part of the TLS layer: status names, record upkeep, the
// process-wide certificate authorities and the argument checks both backends
// share.
#include "tg_tls.h"

#include "tg_platform_linux_internal.h"

#include <array>

namespace {

// Process-wide certificate authorities; the caller's texts are kept without copying, and null
// means unset.
const char *g_ca_file = nullptr;
const char *g_ca_path = nullptr;

constexpr std::array<const char *, 9> kTlsStatusNames = {
    "ok",          "invalid-argument", "net-error",   "handshake-failed", "send-failed",
    "recv-failed", "closed",           "unsupported", "verify-failed",
};
// Keeps the name table in step with the status enum: a status added after TG_TLS_VERIFY_FAILED
// without a name fails to compile.
static_assert(kTlsStatusNames.size() == TG_TLS_VERIFY_FAILED + 1);

bool empty_text(const char *text) { return text == nullptr || text[0] == '\0'; }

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

void tg_tls_set_certificate_authorities(const char *ca_file, const char *ca_path)
{
    g_ca_file = ca_file;
    g_ca_path = ca_path;
}

const char *tg_tls_certificate_ca_file() { return g_ca_file; }
const char *tg_tls_certificate_ca_path() { return g_ca_path; }

// Checks shared by both backends' connect: the outputs are cleared first so every return leaves
// them defined, then a null record or an empty host or port is refused before the record is reset.
tg_tls_status tg_platform_linux_tls_check_connect(tg_tls_connection *t, const char *host,
                                                  const char *port, unsigned *net_status,
                                                  char *error_text, size_t error_size)
{
    if (net_status != nullptr)
        *net_status = TG_NET_OK;
    tg_platform_linux_set_text(error_text, error_size, "");
    if (t == nullptr || empty_text(host) || empty_text(port))
        return TG_TLS_INVALID_ARGUMENT;
    tg_tls_connection_init(t);
    return TG_TLS_OK;
}

// Checks shared by sends and receives: *count is zeroed first, a null pointer or zero length is
// "invalid-argument", and a session not yet established is "closed" before any backend call.
tg_tls_status tg_platform_linux_tls_check_transfer(const tg_tls_connection *t,
                                                   const void *data, size_t length,
                                                   size_t *count, unsigned *net_status,
                                                   char *error_text, size_t error_size)
{
    if (count != nullptr)
        *count = 0;
    if (net_status != nullptr)
        *net_status = TG_NET_OK;
    tg_platform_linux_set_text(error_text, error_size, "");
    if (t == nullptr || data == nullptr || length == 0 || count == nullptr)
        return TG_TLS_INVALID_ARGUMENT;
    if (t->established == 0)
        return TG_TLS_CLOSED;
    return TG_TLS_OK;
}
