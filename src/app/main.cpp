// Entry point. A start without arguments (from the desktop) opens the live
// window over the default local files, with both output streams discarded.
// Linux hands a program started with an empty argument vector one empty name,
// so that counts as a desktop start too.
#include "tg_app.h"
#include "tg_platform.h"

#include <cstdio>

int main(int argc, char **argv)
{
    static char arg0[] = "kettlewire";
    static char arg1[] = "--gui-live";
    static char arg2[] = "telegram-peers.txt";
    static char *desktop_argv[] = {arg0, arg1, arg2, nullptr};
    if (argc == 0 || (argc == 1 && (argv[0] == nullptr || argv[0][0] == '\0'))) {
        (void)std::freopen(tg_platform_null_device(), "w", stdout);
        (void)std::freopen(tg_platform_null_device(), "w", stderr);
        tg_platform_workbench_init();
        argc = 3;
        argv = desktop_argv;
    }
    return tg_app_run(argc, argv);
}
