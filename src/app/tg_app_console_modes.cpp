/*
 * Maps the console's --ui-* option words to the console UI settings, each word's index in its
 * table being the value passed on, and wraps the console's two offline self-tests.
 */
#include "tg_app_console_modes.h"

#include "tg_console_tui.h"
#include "tg_console_ui.h"

#include <cstring>

namespace {

// The value's position among `words`, or -1.
int pick(const char *value, const char *const *words, int count)
{
    // A null value matches nothing; the comparison is exact and case-sensitive.
    for (int i = 0; value != nullptr && i < count; ++i) {
        if (std::strcmp(value, words[i]) == 0)
            return i;
    }
    return -1;
}

} // namespace

int tg_app_apply_console_settings(const tg_config &c, FILE *err)
{
    if (c.ui_color != nullptr) {
        // Table order is the value passed on: "off" gives 0, "on" 1 and "auto" 2, so reordering
        // the words changes the modes.
        static constexpr const char *kWords[] = {"off", "on", "auto"};
        int v = pick(c.ui_color, kWords, 3);
        // A bad value stops at once; settings applied earlier in this call stay applied.
        if (v < 0) {
            std::fputs("ui-color: use on, off or auto\n", err);
            return 2;
        }
        tg_console_ui_set_color_mode(static_cast<unsigned>(v));
    }
    if (c.ui_theme != nullptr) {
        static constexpr const char *kWords[] = {"dark", "plain"};
        int v = pick(c.ui_theme, kWords, 2);
        if (v < 0) {
            std::fputs("ui-theme: use dark or plain\n", err);
            return 2;
        }
        tg_console_ui_set_theme(static_cast<unsigned>(v));
    }
    if (c.ui_tui != nullptr) {
        static constexpr const char *kWords[] = {"off", "on"};
        int v = pick(c.ui_tui, kWords, 2);
        if (v < 0) {
            std::fputs("ui-tui: use on or off\n", err);
            return 2;
        }
        tg_console_tui_set_enabled(v);
    }
    if (c.ui_charset != nullptr) {
        static constexpr const char *kWords[] = {"latin1", "utf8"};
        int v = pick(c.ui_charset, kWords, 2);
        if (v < 0) {
            std::fputs("ui-charset: use latin1 or utf8\n", err);
            return 2;
        }
        tg_console_ui_set_charset(static_cast<unsigned>(v));
    }
    return 0;
}

int tg_app_run_console_ui_test(const tg_config &) { return tg_mtproto_console_ui_test(stdout); }

int tg_app_run_console_tui_test(const tg_config &) { return tg_console_tui_self_test(stdout); }
