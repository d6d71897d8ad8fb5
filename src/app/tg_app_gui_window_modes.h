// The window modes: the sample screen, the read-only chat list, the live
// client (also the desktop start) and the session smoke test. Each returns
// the mode's exit status; with no display every window mode ends with one
// line saying why and status 2, before any network work.
#pragma once

#include "tg_config.h"

// --gui-test: the sample model in the real window.
int tg_app_run_gui_test(const tg_config &config);
