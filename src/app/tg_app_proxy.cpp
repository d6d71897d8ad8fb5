#include "tg_app_proxy.h"

#include "tg_file.h"
#include "tg_mtproto_link.h"
#include "tg_mtproto_wipe.h"
#include "tg_platform.h"
#include "tg_proxy.h"

#include <cstring>

namespace {

// The first line that is neither empty nor a '#' comment.
void first_line(const char *text, size_t length, const char **line, size_t *line_length)
{
    size_t i = 0;
    *line = text;
    *line_length = 0;
    while (i < length) {
        size_t end = i;
        while (end < length && text[end] != '\n')
            ++end;
        size_t a = i, b = end;
        while (a < b && (text[a] == ' ' || text[a] == '\t' || text[a] == '\r'))
            ++a;
        while (b > a && (text[b - 1] == ' ' || text[b - 1] == '\t' || text[b - 1] == '\r'))
            --b;
        if (b > a && text[a] != '#') {
            *line = text + a;
            *line_length = b - a;
            return;
        }
        i = end + 1;
    }
}

} // namespace

int tg_app_apply_proxy(const tg_config &config, FILE *err, char *masked_out)
{
    if (masked_out != nullptr)
        masked_out[0] = '\0';
    tg_mtproto_set_proxy(nullptr);
    char file_text[2048];
    tg_wipe_guard wipe_text(file_text, sizeof file_text);
    const char *text = config.proxy_text;
    size_t length = text != nullptr ? std::strlen(text) : 0;
    const char *source = "proxy";
    if (text == nullptr) {
        if (tg_file_exists(TG_APP_PROXY_FILE) == 0)
            return 0;
        size_t n = 0;
        tg_file_status st = tg_file_read_text(TG_APP_PROXY_FILE, file_text, sizeof file_text, &n);
        if (st != TG_FILE_OK) {
            std::fprintf(err, "proxy file %s: cannot be read (%s)\n", TG_APP_PROXY_FILE,
                         tg_file_status_name(st));
            return 2;
        }
        first_line(file_text, n, &text, &length);
        if (length == 0)
            return 0; // an empty setting: direct
        source = "proxy file data/telegram-proxy.txt";
    }
    tg_proxy proxy;
    tg_wipe_guard wipe_proxy(proxy);
    tg_proxy_status st = tg_proxy_parse(text, length, &proxy);
    if (st == TG_PROXY_FAKE_TLS) {
        std::fprintf(err, "%s: fake-TLS MTProxy secrets (ee...) are not supported yet\n", source);
        return 2;
    }
    if (st != TG_PROXY_OK) {
        std::fprintf(err, "%s: malformed URL: %s\n", source, tg_proxy_status_text(st));
        return 2;
    }
    const bool secret = proxy.kind == TG_PROXY_MTPROXY || proxy.password[0] != '\0';
    if (config.proxy_text == nullptr && secret &&
        tg_platform_file_is_shared(TG_APP_PROXY_FILE) == 1) {
        if (tg_platform_restrict_file(TG_APP_PROXY_FILE) == 0)
            std::fprintf(err, "proxy file %s: permissions were broad, now owner-only\n",
                         TG_APP_PROXY_FILE);
        else
            std::fprintf(err, "proxy file %s: warning permissions are broad\n",
                         TG_APP_PROXY_FILE);
    }
    tg_mtproto_set_proxy(&proxy);
    if (masked_out != nullptr && proxy.kind != TG_PROXY_NONE)
        tg_proxy_format_masked(&proxy, masked_out, TG_PROXY_TEXT_SIZE);
    return 0;
}
