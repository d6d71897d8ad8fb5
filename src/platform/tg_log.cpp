/*
 * Keeps one process-wide threshold and forwards every line whose level is at or below it to the
 * platform log, tagged with the level's name.
 */
#include "tg_log.h"

#include "tg_platform.h"

namespace {
unsigned g_level = TG_LOG_INFO;
}

void tg_log_set_level(unsigned level) { g_level = level; }

unsigned tg_log_get_level() { return g_level; }

void tg_log(unsigned level, const char *text)
{
    if (level <= g_level)
        tg_platform_log(tg_log_level_name(level), text);
}

const char *tg_log_level_name(unsigned level)
{
    switch (level) {
    case TG_LOG_ERROR: return "error";
    case TG_LOG_WARN: return "warn";
    case TG_LOG_INFO: return "info";
    case TG_LOG_DEBUG: return "debug";
    default: return "unknown";
    }
}
