// TLS entry points of a build without a TLS backend: every call reports
// "unsupported" after clearing its outputs, exactly as on the home platform.
#include "tg_platform.h"
#include "tg_platform_linux_internal.h"

tg_tls_status tg_platform_tls_connect(tg_tls_connection *, const char *, const char *,
                                      unsigned *net_status, char *error_text,
                                      size_t error_size)
{
    if (net_status != nullptr)
        *net_status = TG_NET_OK;
    tg_platform_linux_set_text(error_text, error_size, "");
    return TG_TLS_UNSUPPORTED;
}

tg_tls_status tg_platform_tls_send(tg_tls_connection *, const void *, size_t, size_t *sent,
                                   char *error_text, size_t error_size)
{
    if (sent != nullptr)
        *sent = 0;
    tg_platform_linux_set_text(error_text, error_size, "");
    return TG_TLS_UNSUPPORTED;
}

tg_tls_status tg_platform_tls_recv(tg_tls_connection *, void *, size_t, size_t *received,
                                   char *error_text, size_t error_size)
{
    if (received != nullptr)
        *received = 0;
    tg_platform_linux_set_text(error_text, error_size, "");
    return TG_TLS_UNSUPPORTED;
}

void tg_platform_tls_close(tg_tls_connection *) {}
