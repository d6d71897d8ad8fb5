/*
 * Wraps the window and chat-driver self-tests, folding any nonzero result into status 2.
 */
#include "tg_app_gui_modes.h"

#include "tg_gui.h"
#include "tg_gui_driver.h"

#include <cstdio>

int tg_app_run_gui_self_test(const tg_config &) { return tg_gui_self_test(stdout) == 0 ? 0 : 2; }

int tg_app_run_gui_driver_self_test(const tg_config &)
{
    return tg_gui_driver_self_test(stdout) == 0 ? 0 : 2;
}
