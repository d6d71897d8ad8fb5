/*
 * Runs the chat engine's offline self-test, reporting on standard output.
 */
#include "tg_app_chat_modes.h"

#include "tg_chat_engine.h"

#include <cstdio>

int tg_app_run_chat_engine_self_test(const tg_config &) { return tg_chat_engine_self_test(stdout); }
