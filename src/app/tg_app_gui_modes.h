// The window's offline modes. Each returns the mode's exit status.
#pragma once

#include "tg_config.h"

// --gui-self-test: paints the sample model into the recording backend and
// checks it; "gui self-test: ok (...)" (0) or the failed check (2).
int tg_app_run_gui_self_test(const tg_config &config);

// --gui-driver-self-test: the chat driver's checks; "gui driver self-test: ok
// (messages + chat list + receipts)" (0) or the failed check (2).
int tg_app_run_gui_driver_self_test(const tg_config &config);
