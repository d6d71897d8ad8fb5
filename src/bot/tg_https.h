// The HTTP/1.0 exchange of tg_http.h over TLS (tg_http_exchange with a secure
// stream). Besides the client status the caller gets the TLS status of the
// failing step and the TCP status under it, so a diagnostic line can name the
// failing layer.
//
// The server's certificate chain and host name are always verified here,
// against the CA file or directory set with tg_tls_set_certificate_authorities
// or else the system store: these calls carry the bot token, a credential, in
// the request path. Each connect asks for the verification itself; no
// process-wide setting changes.
#pragma once

#include "tg_http.h"

#include <cstddef>

enum tg_https_status : unsigned {
    TG_HTTPS_OK = 0,
    TG_HTTPS_INVALID_ARGUMENT = 1,
    TG_HTTPS_REQUEST_TOO_LARGE = 2,
    TG_HTTPS_RESPONSE_TOO_LARGE = 3,
    TG_HTTPS_TLS_ERROR = 4, // the TLS status in *out_tls_status, TCP in *out_net_status
};

// "ok", "invalid-argument", "request-too-large", "response-too-large",
// "tls-error"; "unknown" otherwise.
const char *tg_https_status_name(unsigned status);

// As tg_http_send_request, over TLS. Differences: a failure to connect, send
// or receive is "tls-error"; a receive error after some bytes arrived ends the
// answer like a close (a server that drops the connection without a TLS close
// notification), except a passed exchange deadline, which is always
// "tls-error" with TLS "send-failed" or "recv-failed" and TCP "timeout".
// Without TLS in the build every exchange ends in "tls-error" / "unsupported".
[[nodiscard]] tg_https_status tg_https_send_request(const char *host, const char *port,
                                                    const char *request, size_t request_length,
                                                    char *response, size_t response_capacity,
                                                    size_t *out_response_length,
                                                    unsigned *out_tls_status,
                                                    unsigned *out_net_status, char *error_text,
                                                    size_t error_capacity);

// The same with an explicit whole-exchange limit in seconds (0: the default).
[[nodiscard]] tg_https_status tg_https_send_request_within(
    const char *host, const char *port, const char *request, size_t request_length,
    char *response, size_t response_capacity, size_t *out_response_length,
    unsigned *out_tls_status, unsigned *out_net_status, char *error_text, size_t error_capacity,
    unsigned limit_seconds);

// Build into a 512-byte (GET) or 2048-byte (POST) local buffer, then send. A
// build failure is "request-too-large" when the builder ran out of room,
// "invalid-argument" otherwise.
[[nodiscard]] tg_https_status tg_https_get(const char *host, const char *port, const char *path,
                                           char *response, size_t response_capacity,
                                           size_t *out_response_length, unsigned *out_tls_status,
                                           unsigned *out_net_status, char *error_text,
                                           size_t error_capacity);
[[nodiscard]] tg_https_status tg_https_post(const char *host, const char *port,
                                            const char *path, const char *content_type,
                                            const void *body, size_t body_length,
                                            char *response, size_t response_capacity,
                                            size_t *out_response_length,
                                            unsigned *out_tls_status, unsigned *out_net_status,
                                            char *error_text, size_t error_capacity);
