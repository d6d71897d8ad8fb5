#include "tg_app_account_modes.h"

#include "tg_console_account.h"
#include "tg_console_files.h"

#include <cstdio>

int tg_app_run_mtproto_auth_get_dialogs(const tg_config &c)
{
    return tg_mtproto_auth_get_dialogs(c.host, c.port, c.api_id, c.auth_file, c.dc_id, c.limit,
                                       stdout, c.json);
}

int tg_app_run_mtproto_auth_get_dialogs_file(const tg_config &c)
{
    return tg_mtproto_auth_get_dialogs_file(c.host, c.port, c.api_file, c.auth_file, c.dc_id,
                                            c.limit, stdout, c.json);
}

int tg_app_run_mtproto_auth_list_peers_file(const tg_config &c)
{
    return tg_mtproto_auth_list_peers_file(c.host, c.port, c.api_file, c.auth_file, c.dc_id,
                                           c.limit, c.peer_cache_file, stdout, c.json);
}

int tg_app_run_mtproto_auth_resolve_username_file(const tg_config &c)
{
    return tg_mtproto_auth_resolve_username_file(c.host, c.port, c.api_file, c.auth_file,
                                                 c.dc_id, c.username, c.peer_cache_file, stdout,
                                                 c.json);
}

int tg_app_run_mtproto_auth_get_history_self(const tg_config &c)
{
    return tg_mtproto_auth_get_history_self(c.host, c.port, c.api_id, c.auth_file, c.dc_id,
                                            c.limit, stdout, c.json);
}

int tg_app_run_mtproto_auth_get_history_self_file(const tg_config &c)
{
    return tg_mtproto_auth_get_history_self_file(c.host, c.port, c.api_file, c.auth_file,
                                                 c.dc_id, c.limit, stdout, c.json);
}

int tg_app_run_mtproto_auth_get_history_peer_file(const tg_config &c)
{
    return tg_mtproto_auth_get_history_peer_file(c.host, c.port, c.api_file, c.auth_file,
                                                 c.dc_id, c.peer_cache_file, c.peer_index,
                                                 c.limit, stdout, c.json);
}

int tg_app_run_mtproto_auth_send_self(const tg_config &c)
{
    return tg_mtproto_auth_send_self(c.host, c.port, c.api_id, c.auth_file, c.dc_id, c.text,
                                     stdout, c.json);
}

int tg_app_run_mtproto_auth_send_file_peer_file(const tg_config &c)
{
    return tg_mtproto_auth_send_file_peer_file(c.host, c.port, c.api_file, c.auth_file, c.dc_id,
                                               c.peer_cache_file, c.peer_index, c.file_path,
                                               c.caption, stdout, c.json);
}

int tg_app_run_mtproto_auth_download_peer_file(const tg_config &c)
{
    return tg_mtproto_auth_download_peer_file(c.host, c.port, c.api_file, c.auth_file, c.dc_id,
                                              c.peer_cache_file, c.peer_index, c.message_id,
                                              c.out_path, stdout, c.json);
}

int tg_app_run_mtproto_auth_send_peer_file(const tg_config &c)
{
    return tg_mtproto_auth_send_peer_file(c.host, c.port, c.api_file, c.auth_file, c.dc_id,
                                          c.peer_cache_file, c.peer_index, c.text, stdout,
                                          c.json);
}
