#include "tg_app_net_modes.h"

#include "tg_mtproto_wipe.h"
#include "tg_net.h"
#include "tg_platform.h"

#include <cstdint>
#include <cstdio>

int tg_app_run_net_test(const tg_config &config)
{
    const char *host = config.net_test_host != nullptr ? config.net_test_host : "";
    const char *port = config.net_test_port != nullptr ? config.net_test_port : "";
    char detail[128];
    detail[0] = '\0';
    tg_net_status status = tg_net_tcp_probe(host, port, detail, sizeof detail);
    if (status != TG_NET_OK) {
        std::printf("net test: %s:%s failed: %s", host, port, tg_net_status_name(status));
        if (detail[0] != '\0')
            std::printf(" (%s)", detail);
        std::printf("\n");
        return 2;
    }
    std::printf("net test: %s:%s ok\n", host, port);
    return 0;
}

int tg_app_run_platform_rng_test(const tg_config &)
{
    uint8_t bytes[32] = {};
    bool ok = tg_platform_random_bytes(bytes, sizeof bytes) == 1;
    uint8_t any = 0;
    for (uint8_t b : bytes)
        any |= b;
    tg_mtproto_wipe(bytes, sizeof bytes);
    if (!ok || any == 0) {
        std::printf("secure rng: unavailable\n");
        return 2;
    }
    std::printf("secure rng: available\n");
    return 0;
}
