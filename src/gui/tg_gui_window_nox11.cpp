// The window in a build without X11: every window mode ends with one line
// and status 2.
#include "tg_gui_window.h"

#include <cstdio>

int tg_gui_window_available(FILE *out)
{
    if (out != nullptr)
        std::fputs("gui window: not available (built without X11)\n", out);
    return 0;
}

int tg_gui_run_window(tg_gui_state *model)
{
    (void)model;
    (void)tg_gui_window_available(stdout);
    return 2;
}
