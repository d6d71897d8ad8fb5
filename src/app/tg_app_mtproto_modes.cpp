#include "tg_app_mtproto_modes.h"

#include "tg_file.h"
#include "tg_mtproto_2fa_bench.h"
#include "tg_mtproto_auth.h"
#include "tg_mtproto_peer_cache.h"
#include "tg_mtproto_pem.h"
#include "tg_mtproto_probe.h"

int tg_app_run_mtproto_self_test(const tg_config &) { return tg_mtproto_self_test(); }
int tg_app_run_mtproto_self_test_fast(const tg_config &) { return tg_mtproto_self_test_fast(); }
int tg_app_run_mtproto_self_test_heavy(const tg_config &) { return tg_mtproto_self_test_heavy(); }

int tg_app_run_mtproto_2fa_bench(const tg_config &) { return tg_mtproto_2fa_bench(stdout); }

int tg_app_run_chat_list_self_test(const tg_config &)
{
    return tg_mtproto_chat_list_self_test(stdout);
}

int tg_app_run_mtproto_req_pq_probe(const tg_config &config)
{
    return tg_mtproto_req_pq_probe(config.probe_host, config.probe_port, stdout);
}

int tg_app_run_mtproto_req_dh_probe(const tg_config &config)
{
    return tg_mtproto_req_dh_probe(config.probe_host, config.probe_port, config.probe_dc_id,
                                   stdout);
}

int tg_app_add_server_key(const char *path, FILE *err)
{
    static char text[8192];
    size_t length = 0;
    tg_file_status st = tg_file_read_text(path, text, sizeof text, &length);
    if (st != TG_FILE_OK) {
        std::fprintf(err, "mtproto server key: %s: cannot read (%s)\n", path,
                     tg_file_status_name(st));
        return 2;
    }
    tg_mtproto_rsa_key key{};
    tg_mtproto_pem_status pem =
        tg_mtproto_pem_read_rsa_public_key(text, length, key.modulus, key.exponent);
    if (pem != TG_PEM_OK) {
        std::fprintf(err, "mtproto server key: %s: %s\n", path, tg_mtproto_pem_status_name(pem));
        return 2;
    }
    tg_mtproto_rsa_fingerprint(key.modulus, key.exponent, &key.fingerprint.high,
                               &key.fingerprint.low);
    if (tg_mtproto_add_server_key(&key) != 0) {
        std::fprintf(err, "mtproto server key: %s: too many keys\n", path);
        return 2;
    }
    return 0;
}
