// HTTP/1.0 request builders, the one exchange over a plain or TLS stream and
// the answer splitter.
#include "tg_http.h"

#include "tg_deadline.h"
#include "tg_mtproto_wipe.h"
#include "tg_text.h"

#include <array>
#include <cstring>

namespace {

// Indexed by the numeric tg_http_status value, so the order must match the enum: OK is 0 and
// NET_ERROR is 4; any value from 5 up falls through to "unknown" in tg_http_status_name.
constexpr std::array<const char *, 5> kStatusNames = {
    "ok", "invalid-argument", "request-too-large", "response-too-large", "net-error"};
// Indexed by tg_http_parse_status in the same way, so entries 0 to 3 must keep the enum's order.
constexpr std::array<const char *, 4> kParseNames = {"ok", "invalid-argument", "incomplete",
                                                     "invalid-response"};

// Used only when tg_net_connect_timeout_seconds() reports 0, so the exchange limit never collapses
// to just the extra seconds.
constexpr unsigned kDefaultWaitSeconds = 30;

// Write cursor over a caller-owned char buffer. After every successful append, buffer[used] is the
// terminator, so used stays below capacity and used equals the request length without the
// terminator.
struct builder {
    char *buffer;
    size_t capacity;
    size_t used;

    // Appends when the piece leaves room for `reserve` more bytes (at least
    // the terminator); the buffer stays terminated.
    bool append(const void *piece, size_t n, size_t reserve = 1)
    {
        // Cannot underflow because used < capacity always holds. With capacity 8 and used 5 there
        // are 3 bytes of room: a 2-byte piece fits (2 + 1 <= 3), but a 3-byte piece is refused and
        // leaves the buffer unchanged.
        if (capacity - used < n + reserve)
            return false;
        if (n > 0)
            std::memcpy(buffer + used, piece, n);
        used += n;
        // Written even after an empty piece, so a buffer that started at used 0 is terminated
        // after the first append.
        buffer[used] = '\0';
        return true;
    }
    bool text(const char *piece, size_t reserve = 1)
    {
        return append(piece, std::strlen(piece), reserve);
    }
};

// Writes value in base ten into out and returns the digit count. Digits come out lowest first and
// are then reversed: 2048 collects "8402" and copies out "2048". out needs room for the digits
// plus a terminator; 24 bytes covers any 64-bit size_t (at most 20 digits).
size_t decimal(size_t value, char *out)
{
    // The do-while emits at least one digit, so a zero length becomes "0" rather than an empty
    // string.
    char digits[24];
    size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (size_t i = 0; i < n; ++i)
        out[i] = digits[n - 1 - i];
    out[n] = '\0';
    return n;
}

// Lets every entry point empty the caller's error text without first checking for a null pointer
// or zero capacity.
void clear_text(char *text, size_t capacity)
{
    if (text != nullptr && capacity > 0)
        text[0] = '\0';
}

// Position of the first `needle` in data, or `length` when none.
size_t find(const char *data, size_t length, const char *needle)
{
    size_t n = std::strlen(needle);
    if (length < n)
        return length;
    // Plain byte scan that works on data holding NULs. Returning length as the not-found marker is
    // what tg_http_parse_response tests against.
    for (size_t i = 0; i + n <= length; ++i)
        if (std::memcmp(data + i, needle, n) == 0)
            return i;
    return length;
}

} // namespace

const char *tg_http_status_name(unsigned status)
{
    return status < kStatusNames.size() ? kStatusNames[status] : "unknown";
}

const char *tg_http_parse_status_name(unsigned status)
{
    return status < kParseNames.size() ? kParseNames[status] : "unknown";
}

// With a connect time-out of 10 seconds this is 10 + 30 = 40; with none set it is 30 + 30 = 60.
unsigned tg_http_exchange_limit_seconds()
{
    unsigned seconds = tg_net_connect_timeout_seconds();
    return (seconds == 0 ? kDefaultWaitSeconds : seconds) + TG_HTTP_EXCHANGE_EXTRA_SECONDS;
}

tg_http_status tg_http_build_get_request(const char *host, const char *path, char *buffer,
                                         size_t capacity, size_t *out_length)
{
    if (out_length != nullptr)
        *out_length = 0;
    if (buffer == nullptr || capacity == 0)
        return TG_HTTP_INVALID_ARGUMENT;
    // Emptied only after the null and zero checks, so an invalid buffer is never written to.
    buffer[0] = '\0';
    if (host == nullptr || path == nullptr || out_length == nullptr)
        return TG_HTTP_INVALID_ARGUMENT;
    // Pieces go in order with the default one-byte reserve. The && chain stops at the first piece
    // that does not fit, and *out_length then reports only the pieces that fitted.
    builder b{buffer, capacity, 0};
    bool fits = b.text("GET ") && b.text(path) && b.text(" HTTP/1.0\r\nHost: ") && b.text(host) &&
                b.text("\r\nConnection: close\r\n\r\n");
    *out_length = b.used;
    return fits ? TG_HTTP_OK : TG_HTTP_REQUEST_TOO_LARGE;
}

tg_http_status tg_http_build_post_request(const char *host, const char *path,
                                          const char *content_type, const void *body,
                                          size_t body_length, char *buffer, size_t capacity,
                                          size_t *out_length)
{
    if (out_length != nullptr)
        *out_length = 0;
    if (buffer == nullptr || capacity == 0)
        return TG_HTTP_INVALID_ARGUMENT;
    buffer[0] = '\0';
    // A null body is accepted when body_length is 0, so a POST with an empty body needs no dummy
    // pointer.
    if (host == nullptr || path == nullptr || content_type == nullptr || out_length == nullptr ||
        (body == nullptr && body_length != 0))
        return TG_HTTP_INVALID_ARGUMENT;
    // Holds the Content-Length digits, filled by decimal before building starts.
    char length_text[24];
    decimal(body_length, length_text);
    builder b{buffer, capacity, 0};
    // The body is appended last with append rather than text, so it may hold NUL bytes. Its length
    // comes from body_length, not strlen, and it must fit together with the terminator.
    bool fits = b.text("POST ") && b.text(path) && b.text(" HTTP/1.0\r\nHost: ") && b.text(host) &&
                b.text("\r\nContent-Type: ") && b.text(content_type) &&
                b.text("\r\nContent-Length: ") && b.text(length_text) &&
                b.text("\r\nConnection: close\r\n\r\n") && b.append(body, body_length);
    *out_length = b.used;
    return fits ? TG_HTTP_OK : TG_HTTP_REQUEST_TOO_LARGE;
}

namespace {

// Sends the whole request; every wait for room ends at the deadline.
tg_stream_status write_request(tg_stream *s, const char *request, size_t length,
                               uint64_t deadline, tg_stream_fault *fault, char *error_text,
                               size_t error_capacity)
{
    // One send may take only part of the request. The loop resends from the first unsent byte
    // until all length bytes are written or the stream reports a failure, which includes a passed
    // deadline.
    for (size_t done = 0; done < length;) {
        size_t sent = 0;
        tg_stream_status st = tg_stream_send_until(s, request + done, length - done, &sent,
                                                   deadline, fault, error_text, error_capacity);
        if (st != TG_STREAM_OK)
            return st;
        done += sent;
    }
    return TG_STREAM_OK;
}

// Reads the answer until the server closes, into at most capacity - 1 bytes
// (capacity >= 2); *filled counts what came, also on failure.
tg_http_status read_response(tg_stream *s, char *response, size_t capacity, uint64_t deadline,
                             size_t *filled, tg_stream_fault *fault, char *error_text,
                             size_t error_capacity)
{
    for (;;) {
        // A full buffer is "too large" only when the server still has more to
        // send: one probe byte tells an answer that just fits from a longer one.
        const bool full = *filled >= capacity - 1;
        char probe = 0;
        size_t got = 0;
        // When the buffer is full, the next read targets a one-byte local probe instead of the
        // response. Otherwise it asks for exactly the room left before the terminator slot, so
        // response is never written at index capacity - 1.
        tg_stream_status st =
            tg_stream_recv_until(s, full ? &probe : response + *filled,
                                 full ? 1 : capacity - 1 - *filled, &got, deadline, fault,
                                 error_text, error_capacity);
        // The server's close marks the end of the answer; *filled already counts every byte
        // stored.
        if (st == TG_STREAM_CLOSED)
            return TG_HTTP_OK;
        if (st != TG_STREAM_OK) {
            // Over TLS, a server that drops the connection without the close
            // notification has still ended its answer; a passed deadline has not.
            if (s->secure != 0 && *filled > 0 && fault->net != TG_NET_TIMEOUT) {
                *fault = tg_stream_fault{TG_TLS_OK, TG_NET_OK};
                clear_text(error_text, error_capacity);
                return TG_HTTP_OK;
            }
            return TG_HTTP_NET_ERROR;
        }
        // The probe received a byte, so the answer is longer than capacity - 1. The probe byte is
        // discarded and the stored prefix stays.
        if (full)
            return TG_HTTP_RESPONSE_TOO_LARGE;
        *filled += got;
    }
}

} // namespace

// Every output is reset before any argument check, so callers see a zero length, an "ok" fault and
// empty error text even on "invalid-argument".
tg_http_status tg_http_exchange(int secure, const char *host, const char *port,
                                const char *request, size_t request_length, char *response,
                                size_t response_capacity, size_t *out_response_length,
                                tg_stream_fault *out_fault, char *error_text,
                                size_t error_capacity, unsigned limit_seconds)
{
    if (out_response_length != nullptr)
        *out_response_length = 0;
    if (out_fault != nullptr)
        *out_fault = tg_stream_fault{TG_TLS_OK, TG_NET_OK};
    clear_text(error_text, error_capacity);
    if (response == nullptr || response_capacity == 0 || out_response_length == nullptr ||
        out_fault == nullptr || request == nullptr || request_length == 0)
        return TG_HTTP_INVALID_ARGUMENT;
    response[0] = '\0';
    // The deadline is fixed once, before connecting, so the write and all reads share one end
    // time. A 0 limit selects tg_http_exchange_limit_seconds().
    const uint64_t deadline = tg_deadline_after_seconds(
        limit_seconds != 0 ? limit_seconds : tg_http_exchange_limit_seconds());

    tg_stream s;
    // A failed connect returns before the response length is set; the connect status is already in
    // *out_fault.
    if (tg_stream_connect(&s, host, port, secure, secure, out_fault, error_text,
                          error_capacity) != TG_STREAM_OK)
        return TG_HTTP_NET_ERROR;
    tg_http_status result = TG_HTTP_OK;
    size_t filled = 0;
    // A capacity of 1 leaves room only for the terminator, so reading is skipped and the result is
    // "response-too-large" with an empty answer.
    if (write_request(&s, request, request_length, deadline, out_fault, error_text,
                      error_capacity) != TG_STREAM_OK)
        result = TG_HTTP_NET_ERROR;
    else if (response_capacity == 1)
        result = TG_HTTP_RESPONSE_TOO_LARGE;
    else
        result = read_response(&s, response, response_capacity, deadline, &filled, out_fault,
                               error_text, error_capacity);
    // Closed on every path after a successful connect, including send and receive failures.
    tg_stream_close(&s);
    // filled is at most capacity - 1, so the terminator stays inside the buffer. On a failed send
    // filled is still 0.
    response[filled] = '\0';
    *out_response_length = filled;
    return result;
}

tg_http_status tg_http_exchange_get(int secure, const char *host, const char *port,
                                    const char *path, char *response, size_t response_capacity,
                                    size_t *out_response_length, tg_stream_fault *out_fault,
                                    char *error_text, size_t error_capacity)
{
    if (out_response_length != nullptr)
        *out_response_length = 0;
    if (out_fault != nullptr)
        *out_fault = tg_stream_fault{TG_TLS_OK, TG_NET_OK};
    clear_text(error_text, error_capacity);
    // Outputs were reset above, so a failed build returns with them cleared and no connection is
    // opened.
    char request[TG_HTTP_GET_REQUEST_CAPACITY];
    tg_wipe_guard wipe(request); // the path may carry a credential
    size_t length = 0;
    tg_http_status st = tg_http_build_get_request(host, path, request, sizeof request, &length);
    if (st != TG_HTTP_OK)
        return st;
    return tg_http_exchange(secure, host, port, request, length, response, response_capacity,
                            out_response_length, out_fault, error_text, error_capacity, 0);
}

tg_http_status tg_http_exchange_post(int secure, const char *host, const char *port,
                                     const char *path, const char *content_type,
                                     const void *body, size_t body_length, char *response,
                                     size_t response_capacity, size_t *out_response_length,
                                     tg_stream_fault *out_fault, char *error_text,
                                     size_t error_capacity)
{
    if (out_response_length != nullptr)
        *out_response_length = 0;
    if (out_fault != nullptr)
        *out_fault = tg_stream_fault{TG_TLS_OK, TG_NET_OK};
    clear_text(error_text, error_capacity);
    char request[TG_HTTP_POST_REQUEST_CAPACITY];
    tg_wipe_guard wipe(request); // the path may carry a credential
    size_t length = 0;
    tg_http_status st = tg_http_build_post_request(host, path, content_type, body, body_length,
                                                   request, sizeof request, &length);
    if (st != TG_HTTP_OK)
        return st;
    return tg_http_exchange(secure, host, port, request, length, response, response_capacity,
                            out_response_length, out_fault, error_text, error_capacity, 0);
}

// The plain forms report only the TCP status.
namespace {

// Passes the exchange status through and keeps only the TCP part of the fault. On a plain stream
// the TLS part is always "ok", so nothing is lost.
tg_http_status plain(tg_http_status st, const tg_stream_fault &fault, unsigned *out_net_status)
{
    if (out_net_status != nullptr)
        *out_net_status = fault.net;
    return st;
}

} // namespace

tg_http_status tg_http_send_request_within(const char *host, const char *port,
                                           const char *request, size_t request_length,
                                           char *response, size_t response_capacity,
                                           size_t *out_response_length, unsigned *out_net_status,
                                           char *error_text, size_t error_capacity,
                                           unsigned limit_seconds)
{
    tg_stream_fault fault{TG_TLS_OK, TG_NET_OK};
    // Checked here because plain() skips a null out_net_status, and tg_http_exchange, which has no
    // such output, would otherwise run and lose the network status.
    if (out_net_status == nullptr) {
        if (out_response_length != nullptr)
            *out_response_length = 0;
        clear_text(error_text, error_capacity);
        return TG_HTTP_INVALID_ARGUMENT;
    }
    // 0 for secure selects plain TCP. The fault starts as "ok", so an argument rejection inside
    // the exchange still reports TG_NET_OK.
    return plain(tg_http_exchange(0, host, port, request, request_length, response,
                                  response_capacity, out_response_length, &fault, error_text,
                                  error_capacity, limit_seconds),
                 fault, out_net_status);
}

tg_http_status tg_http_send_request(const char *host, const char *port, const char *request,
                                    size_t request_length, char *response,
                                    size_t response_capacity, size_t *out_response_length,
                                    unsigned *out_net_status, char *error_text,
                                    size_t error_capacity)
{
    return tg_http_send_request_within(host, port, request, request_length, response,
                                       response_capacity, out_response_length, out_net_status,
                                       error_text, error_capacity, 0);
}

tg_http_status tg_http_get(const char *host, const char *port, const char *path, char *response,
                           size_t response_capacity, size_t *out_response_length,
                           unsigned *out_net_status, char *error_text, size_t error_capacity)
{
    // This form does not reject a null out_net_status; plain() then just skips writing it.
    tg_stream_fault fault{TG_TLS_OK, TG_NET_OK};
    return plain(tg_http_exchange_get(0, host, port, path, response, response_capacity,
                                      out_response_length, &fault, error_text, error_capacity),
                 fault, out_net_status);
}

tg_http_status tg_http_post(const char *host, const char *port, const char *path,
                            const char *content_type, const void *body, size_t body_length,
                            char *response, size_t response_capacity,
                            size_t *out_response_length, unsigned *out_net_status,
                            char *error_text, size_t error_capacity)
{
    tg_stream_fault fault{TG_TLS_OK, TG_NET_OK};
    return plain(tg_http_exchange_post(0, host, port, path, content_type, body, body_length,
                                       response, response_capacity, out_response_length, &fault,
                                       error_text, error_capacity),
                 fault, out_net_status);
}

tg_http_parse_status tg_http_parse_response(const char *data, size_t length,
                                            tg_http_response *out_response)
{
    if (out_response != nullptr)
        *out_response = tg_http_response{};
    if (data == nullptr || out_response == nullptr)
        return TG_HTTP_PARSE_INVALID_ARGUMENT;
    // "\r\n\r\n" is searched first, so a CRLF answer is never cut at a bare "\n\n" inside it. Body
    // offsets are 4 for CRLF and 2 for the LF fallback.
    size_t blank = find(data, length, "\r\n\r\n");
    size_t body = blank + 4;
    if (blank == length) {
        blank = find(data, length, "\n\n");
        body = blank + 2;
        if (blank == length)
            return TG_HTTP_PARSE_INCOMPLETE;
    }
    // The status line ends at the first line feed in the whole data. That is never past the blank
    // line, because the blank line's separator itself contains a line feed.
    const char *lf = static_cast<const char *>(std::memchr(data, '\n', length));
    if (lf == nullptr)
        return TG_HTTP_PARSE_INCOMPLETE;
    size_t line_end = static_cast<size_t>(lf - data);
    // A leading line feed means an empty status line. Rejecting it here also keeps data[line_end -
    // 1] below from reading before the data.
    if (line_end == 0)
        return TG_HTTP_PARSE_INVALID_RESPONSE;
    size_t next_line = line_end + 1;
    if (data[line_end - 1] == '\r')
        --line_end;
    // 12 is the length of the shortest accepted status line, "HTTP/1.0 200" (5 + 3 + 1 + 3
    // characters).
    if (line_end < 12 || std::memcmp(data, "HTTP/", 5) != 0)
        return TG_HTTP_PARSE_INVALID_RESPONSE;
    // The version is whatever runs from after "HTTP/" up to the first space; it is skipped without
    // being checked.
    size_t p = 5;
    while (p < line_end && data[p] != ' ')
        ++p;
    while (p < line_end && data[p] == ' ')
        ++p;
    // p never passes line_end, so the subtraction cannot wrap; fewer than 3 characters left means
    // there is no room for a status code.
    if (line_end - p < 3)
        return TG_HTTP_PARSE_INVALID_RESPONSE;
    int code = 0;
    for (size_t i = 0; i < 3; ++i) {
        char c = data[p + i];
        if (c < '0' || c > '9')
            return TG_HTTP_PARSE_INVALID_RESPONSE;
        code = code * 10 + (c - '0');
    }
    p += 3;
    while (p < line_end && data[p] == ' ')
        ++p;
    // Trailing spaces after the code are skipped, so the reason is the rest of the line without
    // its '\r'. For "HTTP/1.1 200 OK\r\n" the code is 200 and the reason is "OK" with length 2.
    out_response->status_code = code;
    out_response->reason = data + p;
    out_response->reason_len = line_end - p;
    // The blank line may start at the status line's own line break.
    out_response->headers = data + (next_line <= blank ? next_line : blank);
    // For "HTTP/1.1 200 OK\r\n\r\n" the blank starts at 15 and next_line is 17, so headers is
    // empty at offset 15. For "HTTP/1.0 200 OK\r\nA: b\r\n\r\n" the blank is at 21, so headers is
    // "A: b" with length 4.
    out_response->headers_len = next_line <= blank ? blank - next_line : 0;
    // The body runs to the end of the given bytes, with no Content-Length check, so a short read
    // yields a shorter body.
    out_response->body = data + body;
    out_response->body_len = length - body;
    return TG_HTTP_PARSE_OK;
}
