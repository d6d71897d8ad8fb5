// The window modes: the sample screen, the read-only chat list, the live
// client (also the desktop start) and the session smoke test. Each returns
// the mode's exit status; with no display every window mode ends with one
// line saying why and status 2, before any network work.
#pragma once

#include "tg_config.h"

// --gui-test: the sample model in the real window.
int tg_app_run_gui_test(const tg_config &config);

// --gui-chats, --gui-chats-live: the chat list of the peer cache, read-only
// (the live form first refreshes the cache from the network).
int tg_app_run_gui_chats(const tg_config &config);

// --gui-live, --gui-live-debug (and the desktop start): the live client, or
// the cached list when the session cannot open, or the login screen when
// there is no authorization file.
int tg_app_run_gui_live(const tg_config &config);

// --gui-session-tick-self: opens the window session, ticks it 35 times and
// closes it; 0, or the open status.
int tg_app_run_gui_session_tick_self(const tg_config &config);
