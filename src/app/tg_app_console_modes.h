// Console appearance settings and the console's offline test modes.
#pragma once

#include "tg_config.h"

#include <cstdio>

// Applies --ui-color, --ui-theme, --ui-tui and --ui-charset, each only when
// given and in that order. 0, or 2 with one line on `err` for a bad value.
int tg_app_apply_console_settings(const tg_config &config, FILE *err);

int tg_app_run_console_ui_test(const tg_config &config);
int tg_app_run_console_tui_test(const tg_config &config);
