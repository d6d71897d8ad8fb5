// Minimal HTTP/1.0 client for the Bot API: a request is built whole into a
// caller-owned buffer, sent over one fresh connection (a byte stream, plain
// TCP or TLS: one request writer and one response reader serve both; the TLS
// forms and statuses are in tg_https.h), and the answer is read until the
// server closes and split in place into status line, header block and body. No keep-alive, no chunked
// decoding, no redirects, no header lookup: every request says
// "Connection: close" and the body is everything after the blank line.
//
// An exchange is bounded as a whole: sending and receiving end at the latest
// tg_http_exchange_limit_seconds() after it started, however the server
// trickles its bytes or holds back its reading.
#pragma once

#include "tg_stream.h"

#include <cstddef>

enum tg_http_status : unsigned {
    TG_HTTP_OK = 0,
    TG_HTTP_INVALID_ARGUMENT = 1,
    TG_HTTP_REQUEST_TOO_LARGE = 2,  // the request did not fit its buffer
    TG_HTTP_RESPONSE_TOO_LARGE = 3, // the answer filled the buffer (what came stays)
    TG_HTTP_NET_ERROR = 4,          // the connection's status is in *out_net_status
};

enum tg_http_parse_status : unsigned {
    TG_HTTP_PARSE_OK = 0,
    TG_HTTP_PARSE_INVALID_ARGUMENT = 1,
    TG_HTTP_PARSE_INCOMPLETE = 2,       // no blank line, or no line feed at all
    TG_HTTP_PARSE_INVALID_RESPONSE = 3, // a malformed status line
};

// The split answer; every span points into the parsed data.
struct tg_http_response {
    int status_code;     // the three digits of the status line
    const char *reason;  // the reason phrase, possibly empty
    size_t reason_len;
    const char *headers; // the lines between status line and blank line
    size_t headers_len;
    const char *body;    // everything after the blank line
    size_t body_len;
};

// Request buffers of the one-call forms.
constexpr size_t TG_HTTP_GET_REQUEST_CAPACITY = 512;
constexpr size_t TG_HTTP_POST_REQUEST_CAPACITY = 2048;
// Added to the connect time-out (30 seconds when none is set) to bound an
// exchange as a whole.
constexpr unsigned TG_HTTP_EXCHANGE_EXTRA_SECONDS = 30;

// "ok", "invalid-argument", "request-too-large", "response-too-large",
// "net-error"; "unknown" otherwise.
const char *tg_http_status_name(unsigned status);
// "ok", "invalid-argument", "incomplete", "invalid-response"; "unknown" otherwise.
const char *tg_http_parse_status_name(unsigned status);

// The whole-exchange limit for the current connect time-out.
[[nodiscard]] unsigned tg_http_exchange_limit_seconds();

// "GET <path> HTTP/1.0\r\nHost: <host>\r\nConnection: close\r\n\r\n".
// *out_length is cleared first. A null buffer or zero capacity is
// "invalid-argument" with nothing touched; otherwise the buffer is emptied and
// a null host, path or out_length is "invalid-argument". The buffer stays
// terminated after every piece; the first piece that does not fit with the
// terminator ends the build with "request-too-large", leaving the pieces that
// fitted. *out_length is the request length without the terminator.
[[nodiscard]] tg_http_status tg_http_build_get_request(const char *host, const char *path,
                                                       char *buffer, size_t capacity,
                                                       size_t *out_length);

// "POST <path> HTTP/1.0\r\nHost: <host>\r\nContent-Type: <type>\r\n
// Content-Length: <n>\r\nConnection: close\r\n\r\n" and the body bytes. As the
// GET builder; a null content type is also "invalid-argument", and so is a
// null body with a non-zero length.
[[nodiscard]] tg_http_status tg_http_build_post_request(const char *host, const char *path,
                                                        const char *content_type,
                                                        const void *body, size_t body_length,
                                                        char *buffer, size_t capacity,
                                                        size_t *out_length);

// The one exchange behind every form: a new stream to host:port (port as
// decimal text), TLS with the certificate chain and host name verified when
// `secure` (against the authorities of tg_tls_set_certificate_authorities, or
// the system store), plain TCP otherwise; the request written and the answer
// read under one deadline, `limit_seconds` from the start (0: the default).
// *out_fault receives the statuses of a failing connect, send or receive (the
// TLS status stays "ok" on a plain stream). Outcomes as listed for
// tg_http_send_request below, with "net-error" for every stream failure and
// one more over TLS: a receive failure after some bytes arrived ends the
// answer like a close (a server that drops the connection without a TLS close
// notification), except a passed deadline.
[[nodiscard]] tg_http_status tg_http_exchange(int secure, const char *host, const char *port,
                                              const char *request, size_t request_length,
                                              char *response, size_t response_capacity,
                                              size_t *out_response_length,
                                              tg_stream_fault *out_fault, char *error_text,
                                              size_t error_capacity, unsigned limit_seconds);

// Build into a 512-byte (GET) or 2048-byte (POST) local buffer, wiped after
// use (the path may carry a credential), then tg_http_exchange with the
// default limit. A build failure returns the builder's status.
[[nodiscard]] tg_http_status tg_http_exchange_get(int secure, const char *host,
                                                  const char *port, const char *path,
                                                  char *response, size_t response_capacity,
                                                  size_t *out_response_length,
                                                  tg_stream_fault *out_fault, char *error_text,
                                                  size_t error_capacity);
[[nodiscard]] tg_http_status tg_http_exchange_post(int secure, const char *host,
                                                   const char *port, const char *path,
                                                   const char *content_type, const void *body,
                                                   size_t body_length, char *response,
                                                   size_t response_capacity,
                                                   size_t *out_response_length,
                                                   tg_stream_fault *out_fault, char *error_text,
                                                   size_t error_capacity);

// One exchange over a new plain TCP connection to host:port.
// The error text (when capacity > 0) is emptied first and receives the
// connection layer's detail. Outcomes:
//   connect failure: "net-error", the connect status in *out_net_status;
//   send failure (a zero-byte send counts as "send-failed"): "net-error";
//   a passed deadline while sending or receiving: "net-error" with "timeout";
//   response capacity 1: "response-too-large" with an empty response;
//   receive failure: "net-error" with what came so far;
//   more answer than capacity - 1 bytes: "response-too-large" with the first
//   capacity - 1 bytes (an answer of exactly capacity - 1 bytes is "ok");
//   the server closing: "ok".
// The response is terminated and *out_response_length set in every outcome past the argument
// checks (null response, zero capacity, null outputs, null request or length
// 0: "invalid-argument").
[[nodiscard]] tg_http_status tg_http_send_request(const char *host, const char *port,
                                                  const char *request, size_t request_length,
                                                  char *response, size_t response_capacity,
                                                  size_t *out_response_length,
                                                  unsigned *out_net_status, char *error_text,
                                                  size_t error_capacity);

// The same with an explicit whole-exchange limit in seconds (0: the default).
[[nodiscard]] tg_http_status tg_http_send_request_within(
    const char *host, const char *port, const char *request, size_t request_length,
    char *response, size_t response_capacity, size_t *out_response_length,
    unsigned *out_net_status, char *error_text, size_t error_capacity, unsigned limit_seconds);

// Build into a 512-byte (GET) or 2048-byte (POST) local buffer, then send.
[[nodiscard]] tg_http_status tg_http_get(const char *host, const char *port, const char *path,
                                         char *response, size_t response_capacity,
                                         size_t *out_response_length, unsigned *out_net_status,
                                         char *error_text, size_t error_capacity);
[[nodiscard]] tg_http_status tg_http_post(const char *host, const char *port, const char *path,
                                          const char *content_type, const void *body,
                                          size_t body_length, char *response,
                                          size_t response_capacity, size_t *out_response_length,
                                          unsigned *out_net_status, char *error_text,
                                          size_t error_capacity);

// Splits `length` bytes of an answer. *out_response is cleared first. The
// header section ends at the first "\r\n\r\n", else the first "\n\n"; the
// status line ("HTTP/" ..., at least 12 characters, three digits after the
// first run of spaces) ends at the first line feed.
[[nodiscard]] tg_http_parse_status tg_http_parse_response(const char *data, size_t length,
                                                          tg_http_response *out_response);
