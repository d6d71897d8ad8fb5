#include "tg_mtproto_dc_endpoint.h"

#include "tg_mtproto_dc.h"
#include "tg_text.h"

#include <cstring>

namespace {

struct endpoint {
    const char *host;
    const char *port;
};

endpoint g_endpoints[TG_MTPROTO_DC_ENDPOINT_MAX];

bool known(int dc) { return dc >= 1 && dc <= TG_MTPROTO_DC_ENDPOINT_MAX; }

} // namespace

int tg_mtproto_dc_endpoint_set(int dc, const char *host, const char *port)
{
    if (!known(dc) || host == nullptr || host[0] == '\0' || port == nullptr || port[0] == '\0')
        return -1;
    g_endpoints[dc - 1] = {host, port};
    return 0;
}

void tg_mtproto_dc_endpoint_reset()
{
    for (endpoint &e : g_endpoints)
        e = {nullptr, nullptr};
}

int tg_mtproto_dc_endpoint(int dc, const char **host, const char **port)
{
    if (!known(dc) || host == nullptr || port == nullptr)
        return -1;
    const endpoint &e = g_endpoints[dc - 1];
    if (e.host != nullptr) {
        *host = e.host;
        *port = e.port;
        return 0;
    }
    const tg_mtproto_dc_address *a = tg_mtproto_dc_address_by_id(dc);
    if (a == nullptr)
        return -1;
    *host = a->ipv4;
    *port = a->port;
    return 0;
}

int tg_mtproto_dc_endpoint_configured(int dc)
{
    return known(dc) && g_endpoints[dc - 1].host != nullptr ? 1 : 0;
}

int tg_mtproto_dc_endpoint_is_production(int dc, const char *host, const char *port)
{
    const tg_mtproto_dc_address *a = known(dc) ? tg_mtproto_dc_address_by_id(dc) : nullptr;
    if (a == nullptr || host == nullptr || port == nullptr)
        return 0;
    return std::strcmp(a->ipv4, host) == 0 && std::strcmp(a->port, port) == 0 ? 1 : 0;
}

int tg_mtproto_parse_port(const char *text)
{
    uint32_t v = 0;
    if (text == nullptr || std::strlen(text) > 5 || !tg_parse_u32(text, &v))
        return -1;
    return v >= 1 && v <= 65535 ? 0 : -1;
}
