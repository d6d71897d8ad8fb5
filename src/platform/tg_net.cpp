// Portable TCP connection layer: argument checks, record upkeep and the
// process-wide connect time-out over the platform's socket functions.
#include "tg_net.h"

#include "tg_platform.h"

#include <array>

namespace {

unsigned g_connect_timeout_seconds = 0;

constexpr std::array<const char *, 11> kNetStatusNames = {
    "ok",          "invalid-argument", "resolve-failed", "connect-failed", "send-failed",
    "recv-failed", "closed",           "unsupported",    "timeout",
    "interrupted", "proxy-failed",
};
static_assert(kNetStatusNames.size() == TG_NET_PROXY_FAILED + 1);

bool empty_text(const char *text) { return text == nullptr || text[0] == '\0'; }

void clear_text(char *text, size_t size)
{
    if (text != nullptr && size > 0)
        text[0] = '\0';
}

// The checks shared by send and receive; *count is cleared first.
tg_net_status check_transfer(const tg_net_connection *c, const void *data, size_t length,
                             size_t *count, char *error_text, size_t error_size)
{
    if (count != nullptr)
        *count = 0;
    clear_text(error_text, error_size);
    if (c == nullptr || data == nullptr || length == 0 || count == nullptr)
        return TG_NET_INVALID_ARGUMENT;
    if (c->open == 0 || c->socket < 0)
        return TG_NET_CLOSED;
    return TG_NET_OK;
}

} // namespace

const char *tg_net_status_name(unsigned status)
{
    return status < kNetStatusNames.size() ? kNetStatusNames[status] : "unknown";
}

void tg_net_connection_init(tg_net_connection *c)
{
    if (c == nullptr)
        return;
    c->socket = -1;
    c->open = 0;
}

void tg_net_set_connect_timeout_seconds(unsigned seconds)
{
    g_connect_timeout_seconds = seconds > 3600 ? 3600 : seconds;
}

unsigned tg_net_connect_timeout_seconds() { return g_connect_timeout_seconds; }

tg_net_status tg_net_connect(tg_net_connection *c, const char *host, const char *port,
                             char *error_text, size_t error_size)
{
    clear_text(error_text, error_size);
    if (c == nullptr || empty_text(host) || empty_text(port))
        return TG_NET_INVALID_ARGUMENT;
    tg_net_connection_init(c);
    tg_net_status status = tg_platform_tcp_connect(c, host, port, error_text, error_size);
    if (status != TG_NET_OK)
        tg_net_connection_init(c);
    return status;
}

tg_net_status tg_net_send(tg_net_connection *c, const void *data, size_t length,
                          size_t *sent, char *error_text, size_t error_size)
{
    tg_net_status status = check_transfer(c, data, length, sent, error_text, error_size);
    if (status != TG_NET_OK)
        return status;
    return tg_platform_tcp_send(c, data, length, sent, error_text, error_size);
}

tg_net_status tg_net_recv(tg_net_connection *c, void *buffer, size_t capacity,
                          size_t *received, char *error_text, size_t error_size)
{
    tg_net_status status = check_transfer(c, buffer, capacity, received, error_text,
                                          error_size);
    if (status != TG_NET_OK)
        return status;
    return tg_platform_tcp_recv(c, buffer, capacity, received, error_text, error_size);
}

void tg_net_close(tg_net_connection *c)
{
    if (c == nullptr)
        return;
    if (c->open != 0)
        tg_platform_tcp_close(c);
    tg_net_connection_init(c);
}

tg_net_status tg_net_tcp_probe(const char *host, const char *port, char *error_text,
                               size_t error_size)
{
    clear_text(error_text, error_size);
    if (empty_text(host) || empty_text(port))
        return TG_NET_INVALID_ARGUMENT;
    tg_net_connection c;
    tg_net_connection_init(&c);
    tg_net_status status = tg_net_connect(&c, host, port, error_text, error_size);
    if (status == TG_NET_OK)
        tg_net_close(&c);
    return status;
}
