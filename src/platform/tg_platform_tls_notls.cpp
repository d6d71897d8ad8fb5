// The TLS calls of a build without a TLS backend: after the argument checks
// every call reports "unsupported" with its outputs cleared, exactly as on the
// home platform.
#include "tg_platform_linux_internal.h"

tg_tls_status tg_tls_connect(tg_tls_connection *t, const char *host, const char *port, int,
                             unsigned *net_status, char *error_text, size_t error_size)
{
    tg_tls_status checked =
        tg_platform_linux_tls_check_connect(t, host, port, net_status, error_text, error_size);
    return checked != TG_TLS_OK ? checked : TG_TLS_UNSUPPORTED;
}

tg_tls_status tg_tls_send_until(tg_tls_connection *t, const void *data, size_t length,
                                size_t *sent, uint64_t, unsigned *net_status,
                                char *error_text, size_t error_size)
{
    tg_tls_status checked = tg_platform_linux_tls_check_transfer(t, data, length, sent,
                                                                 net_status, error_text,
                                                                 error_size);
    return checked != TG_TLS_OK ? checked : TG_TLS_UNSUPPORTED;
}

tg_tls_status tg_tls_recv_until(tg_tls_connection *t, void *buffer, size_t capacity,
                                size_t *received, uint64_t, unsigned *net_status,
                                char *error_text, size_t error_size)
{
    tg_tls_status checked = tg_platform_linux_tls_check_transfer(t, buffer, capacity, received,
                                                                 net_status, error_text,
                                                                 error_size);
    return checked != TG_TLS_OK ? checked : TG_TLS_UNSUPPORTED;
}

tg_tls_status tg_tls_send(tg_tls_connection *t, const void *data, size_t length, size_t *sent,
                          char *error_text, size_t error_size)
{
    return tg_tls_send_until(t, data, length, sent, 0, nullptr, error_text, error_size);
}

tg_tls_status tg_tls_recv(tg_tls_connection *t, void *buffer, size_t capacity,
                          size_t *received, char *error_text, size_t error_size)
{
    return tg_tls_recv_until(t, buffer, capacity, received, 0, nullptr, error_text,
                             error_size);
}

void tg_tls_close(tg_tls_connection *t)
{
    if (t == nullptr)
        return;
    tg_net_close(&t->net);
    tg_tls_connection_init(t);
}
