// Diagnostic modes against a data centre that touch no saved login, and the
// drivers of the offline self-tests.
#pragma once

#include <cstdio>

// req_pq_multi and its resPQ answer; 0 or 2.
int tg_mtproto_req_pq_probe(const char *host, const char *port, FILE *out);

// A whole key exchange with the key kept in memory, then an encrypted ping
// that must be answered by its pong; 0 or 2.
int tg_mtproto_req_dh_probe(const char *host, const char *port, const char *dc_text, FILE *out);

// Module self-tests in their fixed order, one line each; 0 when all pass.
int tg_mtproto_self_test();
int tg_mtproto_self_test_fast();  // without rsa, bigint and srp
int tg_mtproto_self_test_heavy(); // rsa, bigint and srp only
