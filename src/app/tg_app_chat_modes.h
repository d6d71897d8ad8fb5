// Modes of the chat engine (update notifications): its offline self-test.
#pragma once

#include "tg_config.h"

// The difference cursor, dedupe and overflow checks; 0 or 2.
int tg_app_run_chat_engine_self_test(const tg_config &config);
