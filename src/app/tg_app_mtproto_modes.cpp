#include "tg_app_mtproto_modes.h"

#include "tg_mtproto_2fa_bench.h"

#include <cstdio>

int tg_app_run_mtproto_2fa_bench(const tg_config &)
{
    return tg_mtproto_2fa_bench(stdout);
}
