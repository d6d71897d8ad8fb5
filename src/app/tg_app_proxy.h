// The proxy setting: `--proxy <url>`, else the URL in data/telegram-proxy.txt,
// applied to every MTProto connection of the run. `--proxy none` ignores the
// file.
#pragma once

#include "tg_config.h"
#include "tg_proxy.h"

#include <cstdio>

// The setting file, relative to the current directory like the API file.
constexpr const char *TG_APP_PROXY_FILE = "data/telegram-proxy.txt";

// Parses the option or the file and installs the proxy. A malformed URL or an
// unsupported form gets one line on `err` naming the part and returns 2;
// nothing is installed then. A setting file readable by others is made
// owner-only first (with a line saying so). *masked_out (capacity
// TG_PROXY_TEXT_SIZE, may be null) receives the URL with its secrets masked,
// or an empty text when the run is direct. 0 on success.
[[nodiscard]] int tg_app_apply_proxy(const tg_config &config, FILE *err, char *masked_out);
