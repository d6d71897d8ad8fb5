// One-shot account modes: the chat list, the peer cache pages, username
// resolution, history and sending, each one exchange over the saved
// authorization with a text report, or JSON lines under --json.
#pragma once

#include "tg_config.h"

int tg_app_run_mtproto_auth_get_dialogs(const tg_config &config);
int tg_app_run_mtproto_auth_get_dialogs_file(const tg_config &config);
int tg_app_run_mtproto_auth_list_peers_file(const tg_config &config);
int tg_app_run_mtproto_auth_resolve_username_file(const tg_config &config);
int tg_app_run_mtproto_auth_get_history_self(const tg_config &config);
int tg_app_run_mtproto_auth_get_history_self_file(const tg_config &config);
int tg_app_run_mtproto_auth_get_history_peer_file(const tg_config &config);
int tg_app_run_mtproto_auth_send_self(const tg_config &config);
int tg_app_run_mtproto_auth_send_peer_file(const tg_config &config);
int tg_app_run_mtproto_auth_send_file_peer_file(const tg_config &config);
int tg_app_run_mtproto_auth_download_peer_file(const tg_config &config);
