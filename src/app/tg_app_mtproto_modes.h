// Runners of the MTProto diagnostic modes of the dispatcher.
#pragma once

#include "tg_config.h"

// --mtproto-2fa-bench
int tg_app_run_mtproto_2fa_bench(const tg_config &config);
