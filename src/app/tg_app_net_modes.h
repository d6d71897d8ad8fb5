// Diagnostic modes of the platform layer: the TCP probe, the secure random
// check and the TLS settings report. Each returns the mode's exit status.
#pragma once

#include "tg_config.h"

// --net-test <host> <port>: "net test: <host>:<port> ok" (0), or the failure
// line with the status name and the detail in parentheses (2).
int tg_app_run_net_test(const tg_config &config);

// --platform-rng-test: "secure rng: available" (0) or "secure rng: unavailable" (2).
int tg_app_run_platform_rng_test(const tg_config &config);

// --telegram-tls-status: the stored certificate-validation settings (0).
int tg_app_run_telegram_tls_status(const tg_config &config);
