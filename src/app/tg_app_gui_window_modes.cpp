#include "tg_app_gui_window_modes.h"

#include "tg_gui.h"
#include "tg_gui_window.h"

#include <cstdio>

namespace {

// The model of the test modes, held for the whole run.
tg_gui_state g_test_model;

} // namespace

int tg_app_run_gui_test(const tg_config &)
{
    if (!tg_gui_window_available(stdout))
        return 2;
    tg_gui_demo_state(&g_test_model);
    tg_gui_window_set_link(nullptr);
    return tg_gui_run_window(&g_test_model);
}
