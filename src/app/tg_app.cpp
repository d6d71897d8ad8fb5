#include "tg_app.h"
#include "tg_app_console_modes.h"

#include "tg_app_login_modes.h"
#include "tg_app_mtproto_modes.h"
#include "tg_app_proxy.h"
#include "tg_config.h"
#include "tg_log.h"
#include "tg_net.h"
#include "tg_platform.h"
#include "tg_text.h"
#include "tg_tls.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

// The standard version string, read by the version command of the home platform.
[[gnu::used]] static const char kVersionTag[] = "$VER: Kettlewire 0.0.5 (07.07.2026)";

namespace {

constexpr const char *kBanner = "kettlewire 0.0.5 bootstrap";

// "--connect-timeout": a non-empty run of decimal digits, at most 3600.
bool parse_connect_timeout(const char *text, unsigned *value)
{
    uint32_t v = 0;
    if (!tg_parse_u32(text, &v) || v > 3600)
        return false;
    *value = static_cast<unsigned>(v);
    return true;
}

bool quiet_start(const tg_config &c)
{
    return c.mode_telegram_human_chat || c.mode_mtproto_chat_file || c.mode_mtproto_start;
}

} // namespace

int tg_app_run(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    const char *program = (argc > 0 && argv[0] != nullptr) ? argv[0] : "kettlewire";

    tg_config config;
    tg_config_init(&config);
    if (tg_config_parse(&config, argc, argv) != 0) {
        tg_config_print_usage(stderr, program);
        return 1;
    }
    if (config.show_help) {
        tg_config_print_usage(stdout, program);
        return 0;
    }
    tg_log_set_level(static_cast<unsigned>(config.log_level));

    if (config.connect_timeout_text != nullptr) {
        unsigned seconds = 0;
        if (!parse_connect_timeout(config.connect_timeout_text, &seconds)) {
            std::fputs("connect timeout: invalid value\n", stderr);
            return 2;
        }
        tg_net_set_connect_timeout_seconds(seconds);
    }
    char proxy_shown[TG_PROXY_TEXT_SIZE];
    if (tg_app_apply_proxy(config, stderr, proxy_shown) != 0)
        return 2;
    tg_tls_set_certificate_authorities(config.tls_ca_file, config.tls_ca_path);
    if (tg_app_apply_console_settings(config, stderr) != 0)
        return 2;
    if (config.mtproto_server_key != nullptr &&
        tg_app_add_server_key(config.mtproto_server_key, stderr) != 0)
        return 2;
    if (tg_app_apply_mtproto_dc(config, stderr) != 0)
        return 2;

    // Under --json standard output carries the JSON lines alone: the
    // start-up lines and the log go to standard error.
    FILE *start = config.json ? stderr : stdout;
    if (config.json)
        tg_platform_set_log_stream(stderr);
    if (!quiet_start(config)) {
        std::fprintf(start, "%s\n", kBanner);
        std::fprintf(start, "platform: %s\n", tg_platform_name());
        tg_log(TG_LOG_INFO, "core initialized");
        std::fprintf(start, "data dir: %s\n", config.data_dir);
        if (proxy_shown[0] != '\0')
            std::fprintf(start, "proxy: %s\n", proxy_shown);
    }

    int position = 0;
    tg_config_mode mode{};
    while (tg_config_next_mode(&config, &position, &mode)) {
        if (mode.run == nullptr) {
            std::fprintf(stderr, "kettlewire: %s: not built yet\n", mode.option);
            return 2;
        }
        const int status = mode.run(config);
        if (status != 0 || !mode.continues)
            return status;
    }
    return 0;
}

int tg_build_data_file_path(const char *dir, const char *name, char out[256])
{
    if (name == nullptr)
        name = "";
    const char *sep = "";
    if (dir == nullptr)
        dir = "";
    size_t dlen = std::strlen(dir);
    if (dlen > 0) {
        char last = dir[dlen - 1];
        if (last != ':' && last != '/' && last != '\\')
            sep = "/";
    }
    size_t total = dlen + std::strlen(sep) + std::strlen(name);
    if (total + 1 > 256)
        return 1;
    std::snprintf(out, 256, "%s%s%s", dir, sep, name);
    return 0;
}

int tg_app_append_text(char *buffer, size_t capacity, size_t *length, const char *text)
{
    if (buffer == nullptr || length == nullptr || text == nullptr || capacity == 0)
        return 1;
    for (; *text != '\0'; ++text) {
        if (*length + 1 >= capacity) {
            buffer[*length] = '\0';
            return 1;
        }
        buffer[(*length)++] = *text;
    }
    buffer[*length] = '\0';
    return 0;
}
