/*
 * Connects each login command-line mode to its MTProto login call, passing the configuration's
 * host, port, DC, credentials and file paths. Most calls come in two forms: one with api_id and
 * api_hash from the options, and one reading them from the API credentials file. The send-code and
 * sign-in modes route their result through a helper that prints a hint for the next step when the
 * result calls for one, and return the status unchanged. tg_app_apply_mtproto_dc validates each
 * --mtproto-dc triple and installs it as that data centre's endpoint.
 */
#include "tg_app_login_modes.h"

#include "tg_mtproto_dc_endpoint.h"
#include "tg_mtproto_login.h"
#include "tg_mtproto_login_files.h"
#include "tg_report.h"

namespace {

// The single-step modes end where the wizard would go on by itself: say what
// to run next instead of ending without a word.
int send_code_result(int rc)
{
    // Results above TG_LOGIN_MIGRATE_BASE carry the target DC as an offset: base + 2 means DC 2,
    // reported with the option to reach it. The status is still returned as it came.
    if (rc > TG_LOGIN_MIGRATE_BASE) {
        const int dc = rc - TG_LOGIN_MIGRATE_BASE;
        tg_reportf(stdout, "mtproto auth.sendCode",
                   "phone-migrate dc %d; this number lives on DC %d: send the code again there "
                   "(its address with --mtproto-dc %d <host> <port> when not the default)",
                   dc, dc, dc);
    }
    return rc;
}

int sign_in_result(int rc)
{
    // Only the password-needed status gets a hint; every status is returned unchanged.
    if (rc == TG_LOGIN_PASSWORD_NEEDED)
        tg_report(stdout, "mtproto auth.signIn",
                  "password-needed (SESSION_PASSWORD_NEEDED); the account has two-step "
                  "verification: run --mtproto-auth-check-password-file next");
    return rc;
}

} // namespace


int tg_app_run_mtproto_auth_send_code(const tg_config &c)
{
    // Inline form: api_id and api_hash come from the options.
    return send_code_result(tg_mtproto_auth_send_code(c.host, c.port, c.dc_id, c.api_id,
                                                      c.api_hash, c.phone, c.auth_file,
                                                      c.code_hash_file, stdout));
}

int tg_app_run_mtproto_auth_send_code_file(const tg_config &c)
{
    // File form: the credentials are read from api_file instead.
    return send_code_result(tg_mtproto_auth_send_code_file(c.host, c.port, c.dc_id, c.api_file,
                                                           c.phone, c.auth_file,
                                                           c.code_hash_file, stdout));
}

int tg_app_run_mtproto_auth_sign_in(const tg_config &c)
{
    return sign_in_result(tg_mtproto_auth_sign_in(c.host, c.port, c.api_id, c.auth_file,
                                                  c.phone, c.code_hash_file, c.code, c.dc_id,
                                                  stdout));
}

int tg_app_run_mtproto_auth_sign_in_file(const tg_config &c)
{
    return sign_in_result(tg_mtproto_auth_sign_in_file(c.host, c.port, c.api_file,
                                                       c.auth_file, c.phone, c.code_hash_file,
                                                       c.code, c.dc_id, stdout));
}

// Sign-up's result passes through with no hint.
int tg_app_run_mtproto_auth_sign_up(const tg_config &c)
{
    return tg_mtproto_auth_sign_up(c.host, c.port, c.api_id, c.auth_file, c.phone,
                                   c.code_hash_file, c.first_name, c.last_name, c.dc_id, stdout);
}

int tg_app_run_mtproto_auth_get_config(const tg_config &c)
{
    return tg_mtproto_auth_get_config(c.host, c.port, c.api_id, c.auth_file, c.dc_id, stdout);
}

int tg_app_run_mtproto_auth_get_config_file(const tg_config &c)
{
    return tg_mtproto_auth_get_config_file(c.host, c.port, c.api_file, c.auth_file, c.dc_id,
                                           stdout);
}

int tg_app_run_mtproto_auth_get_password(const tg_config &c)
{
    return tg_mtproto_auth_get_password(c.host, c.port, c.api_id, c.auth_file, c.dc_id, stdout);
}

int tg_app_run_mtproto_auth_get_password_file(const tg_config &c)
{
    return tg_mtproto_auth_get_password_file(c.host, c.port, c.api_file, c.auth_file, c.dc_id,
                                             stdout);
}

int tg_app_run_mtproto_auth_check_password(const tg_config &c)
{
    return tg_mtproto_auth_check_password(c.host, c.port, c.api_id, c.auth_file, c.dc_id,
                                          c.password_file, stdout);
}

int tg_app_run_mtproto_auth_check_password_file(const tg_config &c)
{
    return tg_mtproto_auth_check_password_file(c.host, c.port, c.api_file, c.auth_file, c.dc_id,
                                               c.password_file, stdout);
}

// The wizard goes on through the steps by itself, so its result needs no next-step hint.
int tg_app_run_mtproto_auth_login_wizard_file(const tg_config &c)
{
    return tg_mtproto_auth_login_wizard_file(c.host, c.port, c.dc_id, c.api_file, c.auth_file,
                                             c.code_hash_file, stdout);
}

int tg_app_run_mtproto_auth_status(const tg_config &c)
{
    return tg_mtproto_auth_status(c.host, c.port, c.api_id, c.auth_file, c.dc_id, stdout);
}

int tg_app_run_mtproto_auth_status_file(const tg_config &c)
{
    return tg_mtproto_auth_status_file(c.host, c.port, c.api_file, c.auth_file, c.dc_id, stdout);
}

// Works on the local authorization file alone; no host or port is passed.
int tg_app_run_mtproto_auth_inspect(const tg_config &c)
{
    return tg_mtproto_auth_inspect(c.auth_file, stdout);
}

// Only file paths are passed, no host or port.
int tg_app_run_mtproto_auth_check_local_files(const tg_config &c)
{
    return tg_mtproto_auth_check_local_files(c.api_file, c.auth_file, c.password_file,
                                             c.code_hash_file, stdout);
}

int tg_app_run_mtproto_auth_get_self(const tg_config &c)
{
    return tg_mtproto_auth_get_self(c.host, c.port, c.api_id, c.auth_file, c.dc_id, stdout);
}

int tg_app_run_mtproto_auth_forget(const tg_config &c)
{
    return tg_mtproto_auth_forget(c.auth_file, c.code_hash_file, stdout);
}

int tg_app_apply_mtproto_dc(const tg_config &config, FILE *err)
{
    constexpr int capacity = TG_CONFIG_MAX_MTPROTO_DC;
    // More entries than the table holds are rejected before any is applied.
    if (config.mtproto_dc_count > capacity) {
        std::fprintf(err, "mtproto dc: at most %d --mtproto-dc options\n", capacity);
        return 2;
    }
    for (int i = 0; i < config.mtproto_dc_count; ++i) {
        const char *const *e = config.mtproto_dc[i];
        // Each entry is the triple id, host, port; e.g. "2" passes, while "0", "6" and "12" fail,
        // since only a single digit 1 to 5 is accepted.
        const char *id = e[0];
        bool id_ok = id[0] >= '1' && id[0] <= '5' && id[1] == '\0';
        if (!id_ok) {
            std::fprintf(err, "mtproto dc: invalid dc id %s (use 1 to 5)\n", id);
            return 2;
        }
        // Entries are applied one by one, so an error stops the loop with earlier entries already
        // installed.
        if (tg_mtproto_parse_port(e[2]) != 0) {
            std::fprintf(err, "mtproto dc: invalid port %s\n", e[2]);
            return 2;
        }
        // id[0] - '0' turns the checked digit into the DC number; a nonzero result from the setter
        // is reported as a bad host.
        if (tg_mtproto_dc_endpoint_set(id[0] - '0', e[1], e[2]) != 0) {
            std::fprintf(err, "mtproto dc: invalid host for dc %s\n", id);
            return 2;
        }
    }
    return 0;
}
