// The HTTP/1.0 exchange over a verified TLS stream.
#include "tg_https.h"

#include <array>

namespace {

// Indexed by tg_https_status; only the last name differs from the HTTP table, naming the stream
// failure for TLS.
constexpr std::array<const char *, 5> kStatusNames = {
    "ok", "invalid-argument", "request-too-large", "response-too-large", "tls-error"};

// The HTTPS statuses are the exchange's, with the stream failure named for TLS.
static_assert(static_cast<unsigned>(TG_HTTPS_INVALID_ARGUMENT) == TG_HTTP_INVALID_ARGUMENT &&
              static_cast<unsigned>(TG_HTTPS_REQUEST_TOO_LARGE) == TG_HTTP_REQUEST_TOO_LARGE &&
              static_cast<unsigned>(TG_HTTPS_RESPONSE_TOO_LARGE) == TG_HTTP_RESPONSE_TOO_LARGE &&
              static_cast<unsigned>(TG_HTTPS_TLS_ERROR) == TG_HTTP_NET_ERROR);

// Copies both parts of the stream fault into whichever outputs are non-null. The cast relies on
// the static_assert above keeping each HTTPS value equal to its HTTP counterpart.
tg_https_status secure(tg_http_status st, const tg_stream_fault &fault, unsigned *out_tls_status,
                       unsigned *out_net_status)
{
    if (out_tls_status != nullptr)
        *out_tls_status = fault.tls;
    if (out_net_status != nullptr)
        *out_net_status = fault.net;
    return static_cast<tg_https_status>(st);
}

} // namespace

const char *tg_https_status_name(unsigned status)
{
    return status < kStatusNames.size() ? kStatusNames[status] : "unknown";
}

tg_https_status tg_https_send_request_within(const char *host, const char *port,
                                             const char *request, size_t request_length,
                                             char *response, size_t response_capacity,
                                             size_t *out_response_length,
                                             unsigned *out_tls_status, unsigned *out_net_status,
                                             char *error_text, size_t error_capacity,
                                             unsigned limit_seconds)
{
    tg_stream_fault fault{TG_TLS_OK, TG_NET_OK};
    // Both outputs are required. secure() still fills whichever one is non-null with "ok", since
    // the fault is untouched here.
    if (out_tls_status == nullptr || out_net_status == nullptr) {
        if (out_response_length != nullptr)
            *out_response_length = 0;
        if (error_text != nullptr && error_capacity > 0)
            error_text[0] = '\0';
        return secure(TG_HTTP_INVALID_ARGUMENT, fault, out_tls_status, out_net_status);
    }
    // 1 for secure makes tg_http_exchange connect over TLS with verification. A read cut short
    // without a close notification after some bytes still counts as "ok" there.
    return secure(tg_http_exchange(1, host, port, request, request_length, response,
                                   response_capacity, out_response_length, &fault, error_text,
                                   error_capacity, limit_seconds),
                  fault, out_tls_status, out_net_status);
}

// Same as the call below with a 0 limit, which tg_http_exchange replaces with
// tg_http_exchange_limit_seconds().
tg_https_status tg_https_send_request(const char *host, const char *port, const char *request,
                                      size_t request_length, char *response,
                                      size_t response_capacity, size_t *out_response_length,
                                      unsigned *out_tls_status, unsigned *out_net_status,
                                      char *error_text, size_t error_capacity)
{
    return tg_https_send_request_within(host, port, request, request_length, response,
                                        response_capacity, out_response_length, out_tls_status,
                                        out_net_status, error_text, error_capacity, 0);
}

tg_https_status tg_https_get(const char *host, const char *port, const char *path,
                             char *response, size_t response_capacity,
                             size_t *out_response_length, unsigned *out_tls_status,
                             unsigned *out_net_status, char *error_text, size_t error_capacity)
{
    tg_stream_fault fault{TG_TLS_OK, TG_NET_OK};
    // Unlike tg_https_send_request_within, null TLS or network outputs are not rejected here;
    // secure() just skips them. A build failure comes back unchanged with the fault still "ok".
    return secure(tg_http_exchange_get(1, host, port, path, response, response_capacity,
                                       out_response_length, &fault, error_text,
                                       error_capacity),
                  fault, out_tls_status, out_net_status);
}

tg_https_status tg_https_post(const char *host, const char *port, const char *path,
                              const char *content_type, const void *body, size_t body_length,
                              char *response, size_t response_capacity,
                              size_t *out_response_length, unsigned *out_tls_status,
                              unsigned *out_net_status, char *error_text, size_t error_capacity)
{
    tg_stream_fault fault{TG_TLS_OK, TG_NET_OK};
    return secure(tg_http_exchange_post(1, host, port, path, content_type, body, body_length,
                                        response, response_capacity, out_response_length,
                                        &fault, error_text, error_capacity),
                  fault, out_tls_status, out_net_status);
}
