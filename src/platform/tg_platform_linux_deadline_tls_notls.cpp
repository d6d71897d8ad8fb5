// Deadline-bounded TLS receive in a build without TLS: unsupported.
#include "tg_deadline.h"
#include "tg_platform_linux_internal.h"

tg_tls_status tg_tls_recv_until(tg_tls_connection *, void *, size_t, size_t *received,
                                uint64_t, unsigned *net_status, char *error_text,
                                size_t error_size)
{
    if (received != nullptr)
        *received = 0;
    if (net_status != nullptr)
        *net_status = TG_NET_OK;
    tg_platform_linux_set_text(error_text, error_size, "");
    return TG_TLS_UNSUPPORTED;
}
