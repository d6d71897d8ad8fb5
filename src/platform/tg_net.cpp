// The portable part of the TCP layer: status names, record upkeep, the
// process-wide connect time-out and the probe over tg_net_connect.
#include "tg_net.h"

#include <array>

namespace {

// Stays 0 until set; the setter clamps it to at most 3600.
unsigned g_connect_timeout_seconds = 0;

// Indexed by tg_net_status value, so the order must follow the enum's.
constexpr std::array<const char *, 11> kNetStatusNames = {
    "ok",          "invalid-argument", "resolve-failed", "connect-failed", "send-failed",
    "recv-failed", "closed",           "unsupported",    "timeout",
    "interrupted", "proxy-failed",
};
// The build breaks when the table's length differs from the last status plus one.
static_assert(kNetStatusNames.size() == TG_NET_PROXY_FAILED + 1);

bool empty_text(const char *text) { return text == nullptr || text[0] == '\0'; }

void clear_text(char *text, size_t size)
{
    if (text != nullptr && size > 0)
        text[0] = '\0';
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
    // Values above one hour are clamped: 5000 becomes 3600.
    g_connect_timeout_seconds = seconds > 3600 ? 3600 : seconds;
}

unsigned tg_net_connect_timeout_seconds() { return g_connect_timeout_seconds; }

tg_net_status tg_net_tcp_probe(const char *host, const char *port, char *error_text,
                               size_t error_size)
{
    // Cleared first, so on invalid input the caller gets empty error text.
    clear_text(error_text, error_size);
    if (empty_text(host) || empty_text(port))
        return TG_NET_INVALID_ARGUMENT;
    tg_net_connection c;
    tg_net_connection_init(&c);
    tg_net_status status = tg_net_connect(&c, host, port, error_text, error_size);
    // A successful connection is closed at once; the probe only reports whether connecting works.
    if (status == TG_NET_OK)
        tg_net_close(&c);
    return status;
}
