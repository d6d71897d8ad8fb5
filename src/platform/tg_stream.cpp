// The byte stream over tg_net (plain) or tg_tls (secure).
#include "tg_stream.h"

#include "tg_deadline.h"

namespace {

// Each entry point clears the fault first, so on success it reads "ok" on both levels.
void clear(tg_stream_fault *fault)
{
    fault->tls = TG_TLS_OK;
    fault->net = TG_NET_OK;
}

// A TCP "ok" that delivered no byte counts as the peer's orderly end, like "closed"; any other
// status is "failed" with the status kept in fault->net.
tg_stream_status from_net(tg_net_status status, size_t count, tg_stream_fault *fault)
{
    if (status == TG_NET_CLOSED || (status == TG_NET_OK && count == 0))
        return TG_STREAM_CLOSED;
    if (status == TG_NET_OK)
        return TG_STREAM_OK;
    fault->net = status;
    return TG_STREAM_FAILED;
}

// As from_net for TLS, keeping both the TLS status and the TCP status reported under it.
tg_stream_status from_tls(tg_tls_status status, unsigned net, size_t count,
                          tg_stream_fault *fault)
{
    if (status == TG_TLS_CLOSED || (status == TG_TLS_OK && count == 0))
        return TG_STREAM_CLOSED;
    if (status == TG_TLS_OK)
        return TG_STREAM_OK;
    fault->tls = status;
    fault->net = net;
    return TG_STREAM_FAILED;
}

} // namespace

// Resetting the TLS record also resets its TCP part, and secure 0 marks the stream as plain.
void tg_stream_init(tg_stream *s)
{
    if (s == nullptr)
        return;
    tg_tls_connection_init(&s->tls);
    s->secure = 0;
}

tg_stream_status tg_stream_connect(tg_stream *s, const char *host, const char *port,
                                   int secure, int verify, tg_stream_fault *fault,
                                   char *error_text, size_t error_size)
{
    clear(fault);
    tg_stream_init(s);
    // A plain stream connects only the embedded TCP record tls.net.
    if (secure == 0) {
        tg_net_status net = tg_net_connect(&s->tls.net, host, port, error_text, error_size);
        if (net == TG_NET_OK)
            return TG_STREAM_OK;
        fault->net = net;
        return TG_STREAM_FAILED;
    }
    s->secure = 1;
    unsigned net = TG_NET_OK;
    tg_tls_status tls = tg_tls_connect(&s->tls, host, port, verify, &net, error_text,
                                       error_size);
    if (tls == TG_TLS_OK)
        return TG_STREAM_OK;
    fault->tls = tls;
    fault->net = net;
    // A failed TLS connect resets the record back to a closed plain stream.
    tg_stream_init(s);
    return TG_STREAM_FAILED;
}

tg_stream_status tg_stream_send_until(tg_stream *s, const void *data, size_t length,
                                      size_t *sent, uint64_t deadline_ms,
                                      tg_stream_fault *fault, char *error_text,
                                      size_t error_size)
{
    clear(fault);
    // A send that took nothing is a failure, and so is a closed record: a
    // sender never sees the peer's end as an end.
    if (s->secure == 0) {
        tg_net_status net = tg_net_send_until(&s->tls.net, data, length, sent, deadline_ms,
                                              error_text, error_size);
        if (net == TG_NET_OK && *sent == 0)
            net = TG_NET_SEND_FAILED;
        fault->net = net;
        return net == TG_NET_OK ? TG_STREAM_OK : TG_STREAM_FAILED;
    }
    unsigned net = TG_NET_OK;
    tg_tls_status tls = tg_tls_send_until(&s->tls, data, length, sent, deadline_ms, &net,
                                          error_text, error_size);
    if (tls == TG_TLS_OK && *sent == 0)
        tls = TG_TLS_SEND_FAILED;
    if (tls == TG_TLS_OK)
        return TG_STREAM_OK;
    fault->tls = tls;
    fault->net = net;
    return TG_STREAM_FAILED;
}

tg_stream_status tg_stream_recv_until(tg_stream *s, void *buffer, size_t capacity,
                                      size_t *received, uint64_t deadline_ms,
                                      tg_stream_fault *fault, char *error_text,
                                      size_t error_size)
{
    clear(fault);
    if (s->secure == 0) {
        tg_net_status net = tg_net_recv_until(&s->tls.net, buffer, capacity, received,
                                              deadline_ms, error_text, error_size);
        // from_net reads *received, so `received` must be non-null here.
        return from_net(net, *received, fault);
    }
    unsigned net = TG_NET_OK;
    tg_tls_status tls = tg_tls_recv_until(&s->tls, buffer, capacity, received, deadline_ms,
                                          &net, error_text, error_size);
    return from_tls(tls, net, *received, fault);
}

void tg_stream_close(tg_stream *s)
{
    if (s == nullptr)
        return;
    // secure picks the closing routine: the TLS close also ends the TCP connection underneath,
    // while a plain stream closes only tls.net.
    if (s->secure != 0)
        tg_tls_close(&s->tls);
    else
        tg_net_close(&s->tls.net);
    tg_stream_init(s);
}
