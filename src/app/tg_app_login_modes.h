// Login modes: the single login steps, the read-only account queries, the
// local-file modes and the login wizard, and the replaced data-centre
// endpoints of --mtproto-dc.
#pragma once

#include "tg_config.h"

#include <cstdio>

int tg_app_run_mtproto_auth_send_code(const tg_config &config);
int tg_app_run_mtproto_auth_send_code_file(const tg_config &config);
int tg_app_run_mtproto_auth_sign_in(const tg_config &config);
int tg_app_run_mtproto_auth_sign_in_file(const tg_config &config);
int tg_app_run_mtproto_auth_sign_up(const tg_config &config);
int tg_app_run_mtproto_auth_get_config(const tg_config &config);
int tg_app_run_mtproto_auth_get_config_file(const tg_config &config);
int tg_app_run_mtproto_auth_get_password(const tg_config &config);
int tg_app_run_mtproto_auth_get_password_file(const tg_config &config);
int tg_app_run_mtproto_auth_check_password(const tg_config &config);
int tg_app_run_mtproto_auth_check_password_file(const tg_config &config);
int tg_app_run_mtproto_auth_login_wizard_file(const tg_config &config);
int tg_app_run_mtproto_auth_status(const tg_config &config);
int tg_app_run_mtproto_auth_status_file(const tg_config &config);
int tg_app_run_mtproto_auth_inspect(const tg_config &config);
int tg_app_run_mtproto_auth_check_local_files(const tg_config &config);
int tg_app_run_mtproto_auth_get_self(const tg_config &config);
int tg_app_run_mtproto_auth_forget(const tg_config &config);

// Checks every --mtproto-dc (DC id 1 to 5, port 1 to 65535, at most 8 given)
// and installs the endpoints. On the first bad one prints one line on `err`
// ("mtproto dc: ...") and returns 2; else 0.
int tg_app_apply_mtproto_dc(const tg_config &config, FILE *err);
