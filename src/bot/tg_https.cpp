// The HTTP/1.0 exchange over a verified TLS connection.
#include "tg_https.h"

#include "tg_deadline.h"
#include "tg_mtproto_wipe.h"
#include "tg_tls.h"

#include <array>

namespace {

constexpr std::array<const char *, 5> kStatusNames = {
    "ok", "invalid-argument", "request-too-large", "response-too-large", "tls-error"};

void clear_text(char *text, size_t capacity)
{
    if (text != nullptr && capacity > 0)
        text[0] = '\0';
}

// Verification on for one connect; the previous settings come back after it.
class verify_scope {
public:
    verify_scope()
        : enabled_(tg_tls_certificate_validation_enabled()),
          file_(tg_tls_certificate_ca_file()), path_(tg_tls_certificate_ca_path())
    {
        tg_tls_set_certificate_validation(1, file_, path_);
    }
    ~verify_scope() { tg_tls_set_certificate_validation(enabled_, file_, path_); }
    verify_scope(const verify_scope &) = delete;
    verify_scope &operator=(const verify_scope &) = delete;

private:
    int enabled_;
    const char *file_;
    const char *path_;
};

tg_https_status from_build(tg_http_status st)
{
    return st == TG_HTTP_REQUEST_TOO_LARGE ? TG_HTTPS_REQUEST_TOO_LARGE
                                           : TG_HTTPS_INVALID_ARGUMENT;
}

void clear_outputs(size_t *length, unsigned *tls, unsigned *net, char *error_text,
                   size_t error_capacity)
{
    if (length != nullptr)
        *length = 0;
    if (tls != nullptr)
        *tls = TG_TLS_OK;
    if (net != nullptr)
        *net = 0;
    clear_text(error_text, error_capacity);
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
    clear_outputs(out_response_length, out_tls_status, out_net_status, error_text,
                  error_capacity);
    if (response == nullptr || response_capacity == 0 || out_response_length == nullptr ||
        out_tls_status == nullptr || out_net_status == nullptr || request == nullptr ||
        request_length == 0)
        return TG_HTTPS_INVALID_ARGUMENT;
    response[0] = '\0';
    uint64_t deadline =
        tg_deadline_after_seconds(limit_seconds != 0 ? limit_seconds
                                                     : tg_http_exchange_limit_seconds());

    tg_tls_connection t;
    tg_tls_connection_init(&t);
    tg_tls_status tls = TG_TLS_OK;
    {
        verify_scope verify;
        tls = tg_tls_connect(&t, host, port, out_net_status, error_text, error_capacity);
    }
    if (tls != TG_TLS_OK) {
        *out_tls_status = tls;
        return TG_HTTPS_TLS_ERROR;
    }
    size_t done = 0;
    while (done < request_length) {
        size_t sent = 0;
        tls = tg_tls_send(&t, request + done, request_length - done, &sent, error_text,
                          error_capacity);
        if (tls == TG_TLS_OK && sent == 0)
            tls = TG_TLS_SEND_FAILED;
        if (tls == TG_TLS_OK && done + sent < request_length && tg_deadline_passed(deadline)) {
            tls = TG_TLS_SEND_FAILED;
            *out_net_status = TG_NET_TIMEOUT;
        }
        if (tls != TG_TLS_OK) {
            tg_tls_close(&t);
            *out_tls_status = tls;
            return TG_HTTPS_TLS_ERROR;
        }
        done += sent;
    }
    if (response_capacity == 1) {
        tg_tls_close(&t);
        return TG_HTTPS_RESPONSE_TOO_LARGE;
    }
    size_t filled = 0;
    tg_https_status result = TG_HTTPS_OK;
    for (;;) {
        // A full buffer is "too large" only when the server still has more to
        // send: one probe byte tells an answer that just fits from a longer one.
        bool full = filled >= response_capacity - 1;
        char probe = 0;
        size_t got = 0;
        unsigned net = TG_NET_OK;
        tls = tg_tls_recv_until(&t, full ? &probe : response + filled,
                                full ? 1 : response_capacity - 1 - filled, &got, deadline, &net,
                                error_text, error_capacity);
        if (tls == TG_TLS_CLOSED || (tls == TG_TLS_OK && got == 0))
            break;
        if (tls == TG_TLS_OK && full) {
            result = TG_HTTPS_RESPONSE_TOO_LARGE;
            break;
        }
        if (tls != TG_TLS_OK) {
            bool deadline_passed = net == TG_NET_TIMEOUT;
            if (filled > 0 && !deadline_passed) {
                clear_text(error_text, error_capacity);
                break; // a close without the TLS notification ends the answer
            }
            *out_tls_status = tls;
            *out_net_status = net;
            result = TG_HTTPS_TLS_ERROR;
            break;
        }
        filled += got;
    }
    tg_tls_close(&t);
    response[filled] = '\0';
    *out_response_length = filled;
    return result;
}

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
    clear_outputs(out_response_length, out_tls_status, out_net_status, error_text,
                  error_capacity);
    char request[TG_HTTP_GET_REQUEST_CAPACITY];
    tg_wipe_guard wipe(request); // the path may carry a credential
    size_t length = 0;
    tg_http_status st = tg_http_build_get_request(host, path, request, sizeof request, &length);
    if (st != TG_HTTP_OK)
        return from_build(st);
    return tg_https_send_request(host, port, request, length, response, response_capacity,
                                 out_response_length, out_tls_status, out_net_status, error_text,
                                 error_capacity);
}

tg_https_status tg_https_post(const char *host, const char *port, const char *path,
                              const char *content_type, const void *body, size_t body_length,
                              char *response, size_t response_capacity,
                              size_t *out_response_length, unsigned *out_tls_status,
                              unsigned *out_net_status, char *error_text, size_t error_capacity)
{
    clear_outputs(out_response_length, out_tls_status, out_net_status, error_text,
                  error_capacity);
    char request[TG_HTTP_POST_REQUEST_CAPACITY];
    tg_wipe_guard wipe(request); // the path may carry a credential
    size_t length = 0;
    tg_http_status st = tg_http_build_post_request(host, path, content_type, body, body_length,
                                                   request, sizeof request, &length);
    if (st != TG_HTTP_OK)
        return from_build(st);
    return tg_https_send_request(host, port, request, length, response, response_capacity,
                                 out_response_length, out_tls_status, out_net_status, error_text,
                                 error_capacity);
}
