// One byte stream over a TCP connection, plain or under TLS: what an exchange
// that only writes bytes and reads bytes needs from either. Every send and
// receive ends at the caller's deadline (see tg_deadline.h), so one deadline
// bounds a whole exchange on both kinds alike.
#pragma once

#include "tg_net.h"
#include "tg_tls.h"

#include <cstddef>
#include <cstdint>

struct tg_stream {
    tg_tls_connection tls; // a plain stream uses only its TCP part (tls.net)
    int32_t secure;        // 1 when TLS runs over the connection
};

enum tg_stream_status : unsigned {
    TG_STREAM_OK = 0,
    TG_STREAM_CLOSED = 1, // the peer ended the stream
    TG_STREAM_FAILED = 2, // the fault says where
};

// Where a failed call failed: the TLS status ("ok" on a plain stream) and the
// TCP status under it (as tg_tls.h reports them on a secure stream).
struct tg_stream_fault {
    unsigned tls;
    unsigned net;
};

// A closed plain stream. Null is ignored.
void tg_stream_init(tg_stream *s);

// Connects to host:port, with the TLS handshake when `secure` (verifying the
// certificate chain and the host name when `verify`; see tg_tls_connect).
// *fault is cleared first; a failure is "failed" with the statuses in *fault
// and the stream left closed.
[[nodiscard]] tg_stream_status tg_stream_connect(tg_stream *s, const char *host,
                                                 const char *port, int secure, int verify,
                                                 tg_stream_fault *fault, char *error_text,
                                                 size_t error_size);

// Sends some of `length` bytes (*sent > 0 with "ok") or receives up to
// `capacity` bytes (*received > 0 with "ok"), waiting at most until
// `deadline_ms`: a passed deadline is "failed" with *fault.net "timeout" and
// the text "exchange deadline passed". A peer's orderly end is "closed".
// *fault is cleared first.
[[nodiscard]] tg_stream_status tg_stream_send_until(tg_stream *s, const void *data,
                                                    size_t length, size_t *sent,
                                                    uint64_t deadline_ms, tg_stream_fault *fault,
                                                    char *error_text, size_t error_size);
[[nodiscard]] tg_stream_status tg_stream_recv_until(tg_stream *s, void *buffer,
                                                    size_t capacity, size_t *received,
                                                    uint64_t deadline_ms, tg_stream_fault *fault,
                                                    char *error_text, size_t error_size);

// Ends the stream (the TLS session, then the connection); the record is reset.
void tg_stream_close(tg_stream *s);
