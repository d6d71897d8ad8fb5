// Diagnostic modes of the platform layer: the TCP probe and the secure random
// check. Each returns the mode's exit status.
#pragma once

#include "tg_config.h"

// --net-test <host> <port>: "net test: <host>:<port> ok" (0), or the failure
// line with the status name and the detail in parentheses (2).
int tg_app_run_net_test(const tg_config &config);

// --platform-rng-test: "secure rng: available" (0) or "secure rng: unavailable" (2).
int tg_app_run_platform_rng_test(const tg_config &config);
