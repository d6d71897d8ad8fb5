#include "tg_app_net_modes.h"

#include "tg_mtproto_wipe.h"
#include "tg_net.h"
#include "tg_platform.h"
#include "tg_tls.h"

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

int tg_app_run_telegram_tls_status(const tg_config &)
{
    bool verify = tg_tls_certificate_validation_enabled() != 0;
    const char *ca_file = tg_tls_certificate_ca_file();
    const char *ca_path = tg_tls_certificate_ca_path();
    std::printf("telegram tls status:\n");
    std::printf("platform: %s\n", tg_platform_name());
    std::printf("transport encryption: platform TLS backend when available\n");
    std::printf("server name indication: enabled by supported TLS backends\n");
    std::printf("certificate validation requested: %s\n", verify ? "yes" : "no");
    if (ca_file != nullptr && ca_file[0] != '\0')
        std::printf("certificate ca file: %s\n", ca_file);
    if (ca_path != nullptr && ca_path[0] != '\0')
        std::printf("certificate ca path: %s\n", ca_path);
    if (verify) {
        std::printf("hostname verification: requested\n");
        std::printf("security note: validation support depends on the platform TLS backend\n");
    } else {
        std::printf("certificate validation plan: use --tls-verify with a CA file or CA path\n");
        std::printf("security note: use only test bots and disposable tokens without validation\n");
    }
    return 0;
}
