// Levelled log lines: 0 error, 1 warn, 2 info (default), 3 debug.
#pragma once

enum tg_log_level : unsigned {
    TG_LOG_ERROR = 0,
    TG_LOG_WARN = 1,
    TG_LOG_INFO = 2,
    TG_LOG_DEBUG = 3,
};

void tg_log_set_level(unsigned level);
[[nodiscard]] unsigned tg_log_get_level();

// Prints "[linux:<name>] <text>" when `level` is at most the current level.
void tg_log(unsigned level, const char *text);

// "error", "warn", "info", "debug"; "unknown" for anything else.
const char *tg_log_level_name(unsigned level);
