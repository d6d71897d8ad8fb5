// MTProto diagnostic modes: the offline self-test drivers, the two-factor
// benchmark and the two connection probes, and the extra server key of --mtproto-server-key.
#pragma once

#include "tg_config.h"

#include <cstdio>

int tg_app_run_mtproto_self_test(const tg_config &config);
int tg_app_run_mtproto_self_test_fast(const tg_config &config);
int tg_app_run_mtproto_self_test_heavy(const tg_config &config);
int tg_app_run_mtproto_2fa_bench(const tg_config &config);
// The grouped chat list from a sample peer cache against its golden text.
int tg_app_run_chat_list_self_test(const tg_config &config);
int tg_app_run_mtproto_req_pq_probe(const tg_config &config);
int tg_app_run_mtproto_req_dh_probe(const tg_config &config);

// Reads a PEM RSA public key and adds it to the keys the key exchange accepts.
// On failure prints "mtproto server key: <file>: <reason>" on `err`; 0 or 2.
int tg_app_add_server_key(const char *path, FILE *err);
