// TLS connection record over a TCP connection, its statuses, the process-wide
// certificate authorities and the TLS calls. The calls are the backend's
// (tg_platform_tls_openssl.cpp, or the "unsupported" entry points of
// tg_platform_tls_notls.cpp in a build without TLS).
#pragma once

#include "tg_net.h"

#include <cstddef>
#include <cstdint>

struct tg_tls_connection {
    tg_net_connection net; // first: a TLS record can be handed to the TCP functions
    void *context;         // backend context, null when none
    void *session;         // backend session, null when none
    int32_t established;   // 1 once the TLS session is up
};

enum tg_tls_status : unsigned {
    TG_TLS_OK = 0,
    TG_TLS_INVALID_ARGUMENT = 1,
    TG_TLS_NET_ERROR = 2, // the TCP status is in *net_status
    TG_TLS_HANDSHAKE_FAILED = 3,
    TG_TLS_SEND_FAILED = 4,
    TG_TLS_RECV_FAILED = 5,
    TG_TLS_CLOSED = 6,
    TG_TLS_UNSUPPORTED = 7,
    TG_TLS_VERIFY_FAILED = 8,
};

// "ok", "invalid-argument", "net-error", "handshake-failed", "send-failed",
// "recv-failed", "closed", "unsupported", "verify-failed"; "unknown" otherwise.
const char *tg_tls_status_name(unsigned status);

// TCP part reset, both handles null, established 0. Null is ignored.
void tg_tls_connection_init(tg_tls_connection *t);

// The certificate authorities a verifying connect trusts: a PEM file and/or a
// directory of hashed certificates; null or empty for neither (the system
// store is then used). The texts are not copied and must outlive every
// connection.
void tg_tls_set_certificate_authorities(const char *ca_file, const char *ca_path);
[[nodiscard]] const char *tg_tls_certificate_ca_file();
[[nodiscard]] const char *tg_tls_certificate_ca_path();

// TCP connect, then the TLS handshake with server name indication; with
// `verify` non-zero the certificate chain and the host name are checked
// against the certificate authorities set above, or the system store when
// neither is set (a set that does not load is "verify-failed" before the
// handshake). "invalid-argument" for a null record or a null/empty host or
// port; otherwise the record is reset and *net_status (when given) is cleared.
// A TCP failure is "net-error" with the TCP status in *net_status.
[[nodiscard]] tg_tls_status tg_tls_connect(tg_tls_connection *t, const char *host,
                                           const char *port, int verify,
                                           unsigned *net_status, char *error_text,
                                           size_t error_size);

// Same shape and checks as tg_net_send / tg_net_recv; "closed" when the session
// is not established.
[[nodiscard]] tg_tls_status tg_tls_send(tg_tls_connection *t, const void *data,
                                        size_t length, size_t *sent, char *error_text,
                                        size_t error_size);
[[nodiscard]] tg_tls_status tg_tls_recv(tg_tls_connection *t, void *buffer,
                                        size_t capacity, size_t *received,
                                        char *error_text, size_t error_size);

// As tg_tls_send / tg_tls_recv, with every wait (also while a record goes out
// or arrives in pieces) cut to the time left until `deadline_ms` of the
// monotonic clock. A passed deadline is "send-failed" / "recv-failed" with
// *net_status "timeout" and the text "exchange deadline passed"; otherwise
// *net_status (when given) is cleared. A send of no byte is "send-failed".
[[nodiscard]] tg_tls_status tg_tls_send_until(tg_tls_connection *t, const void *data,
                                              size_t length, size_t *sent,
                                              uint64_t deadline_ms, unsigned *net_status,
                                              char *error_text, size_t error_size);
[[nodiscard]] tg_tls_status tg_tls_recv_until(tg_tls_connection *t, void *buffer,
                                              size_t capacity, size_t *received,
                                              uint64_t deadline_ms, unsigned *net_status,
                                              char *error_text, size_t error_size);

// Ends the session and the TCP connection; the record is reset completely.
void tg_tls_close(tg_tls_connection *t);
