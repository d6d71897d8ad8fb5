// HTTP/1.0 request builders, the TCP exchange and the answer splitter.
#include "tg_http.h"

#include "tg_deadline.h"
#include "tg_net.h"
#include "tg_text.h"

#include <array>
#include <cstring>

namespace {

constexpr std::array<const char *, 5> kStatusNames = {
    "ok", "invalid-argument", "request-too-large", "response-too-large", "net-error"};
constexpr std::array<const char *, 4> kParseNames = {"ok", "invalid-argument", "incomplete",
                                                     "invalid-response"};

constexpr unsigned kDefaultWaitSeconds = 30;

struct builder {
    char *buffer;
    size_t capacity;
    size_t used;

    // Appends when the piece leaves room for `reserve` more bytes (at least
    // the terminator); the buffer stays terminated.
    bool append(const void *piece, size_t n, size_t reserve = 1)
    {
        if (capacity - used < n + reserve)
            return false;
        if (n > 0)
            std::memcpy(buffer + used, piece, n);
        used += n;
        buffer[used] = '\0';
        return true;
    }
    bool text(const char *piece, size_t reserve = 1)
    {
        return append(piece, std::strlen(piece), reserve);
    }
};

size_t decimal(size_t value, char *out)
{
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
    buffer[0] = '\0';
    if (host == nullptr || path == nullptr || out_length == nullptr)
        return TG_HTTP_INVALID_ARGUMENT;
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
    if (host == nullptr || path == nullptr || content_type == nullptr || out_length == nullptr ||
        (body == nullptr && body_length != 0))
        return TG_HTTP_INVALID_ARGUMENT;
    char length_text[24];
    decimal(body_length, length_text);
    builder b{buffer, capacity, 0};
    bool fits = b.text("POST ") && b.text(path) && b.text(" HTTP/1.0\r\nHost: ") && b.text(host) &&
                b.text("\r\nContent-Type: ") && b.text(content_type) &&
                b.text("\r\nContent-Length: ") && b.text(length_text) &&
                b.text("\r\nConnection: close\r\n\r\n") && b.append(body, body_length);
    *out_length = b.used;
    return fits ? TG_HTTP_OK : TG_HTTP_REQUEST_TOO_LARGE;
}

tg_http_status tg_http_send_request_within(const char *host, const char *port,
                                           const char *request, size_t request_length,
                                           char *response, size_t response_capacity,
                                           size_t *out_response_length, unsigned *out_net_status,
                                           char *error_text, size_t error_capacity,
                                           unsigned limit_seconds)
{
    if (out_response_length != nullptr)
        *out_response_length = 0;
    if (out_net_status != nullptr)
        *out_net_status = TG_NET_OK;
    clear_text(error_text, error_capacity);
    if (response == nullptr || response_capacity == 0 || out_response_length == nullptr ||
        out_net_status == nullptr || request == nullptr || request_length == 0)
        return TG_HTTP_INVALID_ARGUMENT;
    response[0] = '\0';
    uint64_t deadline =
        tg_deadline_after_seconds(limit_seconds != 0 ? limit_seconds
                                                     : tg_http_exchange_limit_seconds());

    tg_net_connection c;
    tg_net_connection_init(&c);
    tg_net_status net = tg_net_connect(&c, host, port, error_text, error_capacity);
    if (net != TG_NET_OK) {
        *out_net_status = net;
        return TG_HTTP_NET_ERROR;
    }
    size_t done = 0;
    while (done < request_length) {
        size_t sent = 0;
        net = tg_net_send(&c, request + done, request_length - done, &sent, error_text,
                          error_capacity);
        if (net == TG_NET_OK && sent == 0)
            net = TG_NET_SEND_FAILED;
        if (net != TG_NET_OK) {
            tg_net_close(&c);
            *out_net_status = net;
            return TG_HTTP_NET_ERROR;
        }
        done += sent;
    }
    if (response_capacity == 1) {
        tg_net_close(&c);
        return TG_HTTP_RESPONSE_TOO_LARGE;
    }
    size_t filled = 0;
    tg_http_status result = TG_HTTP_OK;
    for (;;) {
        // A full buffer is "too large" only when the server still has more to
        // send: one probe byte tells an answer that just fits from a longer one.
        bool full = filled >= response_capacity - 1;
        char probe = 0;
        size_t got = 0;
        net = tg_net_recv_until(&c, full ? &probe : response + filled,
                                full ? 1 : response_capacity - 1 - filled, &got, deadline,
                                error_text, error_capacity);
        if (net == TG_NET_CLOSED || (net == TG_NET_OK && got == 0))
            break;
        if (net != TG_NET_OK) {
            *out_net_status = net;
            result = TG_HTTP_NET_ERROR;
            break;
        }
        if (full) {
            result = TG_HTTP_RESPONSE_TOO_LARGE;
            break;
        }
        filled += got;
    }
    tg_net_close(&c);
    response[filled] = '\0';
    *out_response_length = filled;
    return result;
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
    if (out_response_length != nullptr)
        *out_response_length = 0;
    if (out_net_status != nullptr)
        *out_net_status = TG_NET_OK;
    clear_text(error_text, error_capacity);
    char request[TG_HTTP_GET_REQUEST_CAPACITY];
    size_t length = 0;
    tg_http_status st = tg_http_build_get_request(host, path, request, sizeof request, &length);
    if (st != TG_HTTP_OK)
        return st;
    return tg_http_send_request(host, port, request, length, response, response_capacity,
                                out_response_length, out_net_status, error_text, error_capacity);
}

tg_http_status tg_http_post(const char *host, const char *port, const char *path,
                            const char *content_type, const void *body, size_t body_length,
                            char *response, size_t response_capacity,
                            size_t *out_response_length, unsigned *out_net_status,
                            char *error_text, size_t error_capacity)
{
    if (out_response_length != nullptr)
        *out_response_length = 0;
    if (out_net_status != nullptr)
        *out_net_status = TG_NET_OK;
    clear_text(error_text, error_capacity);
    char request[TG_HTTP_POST_REQUEST_CAPACITY];
    size_t length = 0;
    tg_http_status st = tg_http_build_post_request(host, path, content_type, body, body_length,
                                                   request, sizeof request, &length);
    if (st != TG_HTTP_OK)
        return st;
    return tg_http_send_request(host, port, request, length, response, response_capacity,
                                out_response_length, out_net_status, error_text, error_capacity);
}

tg_http_parse_status tg_http_parse_response(const char *data, size_t length,
                                            tg_http_response *out_response)
{
    if (out_response != nullptr)
        *out_response = tg_http_response{};
    if (data == nullptr || out_response == nullptr)
        return TG_HTTP_PARSE_INVALID_ARGUMENT;
    size_t blank = find(data, length, "\r\n\r\n");
    size_t body = blank + 4;
    if (blank == length) {
        blank = find(data, length, "\n\n");
        body = blank + 2;
        if (blank == length)
            return TG_HTTP_PARSE_INCOMPLETE;
    }
    const char *lf = static_cast<const char *>(std::memchr(data, '\n', length));
    if (lf == nullptr)
        return TG_HTTP_PARSE_INCOMPLETE;
    size_t line_end = static_cast<size_t>(lf - data);
    if (line_end == 0)
        return TG_HTTP_PARSE_INVALID_RESPONSE;
    size_t next_line = line_end + 1;
    if (data[line_end - 1] == '\r')
        --line_end;
    if (line_end < 12 || std::memcmp(data, "HTTP/", 5) != 0)
        return TG_HTTP_PARSE_INVALID_RESPONSE;
    size_t p = 5;
    while (p < line_end && data[p] != ' ')
        ++p;
    while (p < line_end && data[p] == ' ')
        ++p;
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
    out_response->status_code = code;
    out_response->reason = data + p;
    out_response->reason_len = line_end - p;
    // The blank line may start at the status line's own line break.
    out_response->headers = data + (next_line <= blank ? next_line : blank);
    out_response->headers_len = next_line <= blank ? blank - next_line : 0;
    out_response->body = data + body;
    out_response->body_len = length - body;
    return TG_HTTP_PARSE_OK;
}
