// Signing a phone number in: each login step as its own operation (send the
// code, sign in, sign up, prove the two-factor password), the read-only
// queries around them (password settings, configuration, own user, status) and
// the interactive wizard that chains the steps. Every operation prints its
// lines on `out`, each failure as "<label>: <reason>", and returns a login
// result. Secrets (api_hash, password, SRP secret, code, phone) are wiped
// before returning.
#pragma once

#include <cstdio>

// Login results.
enum : int {
    TG_LOGIN_OK = 0,
    TG_LOGIN_FAILED = 2,
    TG_LOGIN_PASSWORD_NEEDED = 4,   // SESSION_PASSWORD_NEEDED, PHONE_PASSWORD_PROTECTED
    TG_LOGIN_CODE_INVALID = 5,      // PHONE_CODE_INVALID, _EMPTY, _EXPIRED
    TG_LOGIN_PASSWORD_INVALID = 6,  // PASSWORD_HASH_INVALID
    TG_LOGIN_MIGRATE_BASE = 40,     // 40 + n: send the code again at DC n (1..215)
};

// The stream the password proof's progress dots go to (one "." per tick).
extern FILE *tg_login_progress_stream;
void tg_login_progress_dot();

// "mtproto auth.sendCode": a new authorization key with the DC, auth.sendCode
// on that connection; on success the authorization file and the code-hash file
// are written and "Login code sent." printed with the line of the code type.
int tg_mtproto_auth_send_code(const char *host, const char *port, const char *dc_text,
                              const char *api_id_text, const char *api_hash, const char *phone,
                              const char *auth_file, const char *code_hash_file, FILE *out);
int tg_mtproto_auth_send_code_file(const char *host, const char *port, const char *dc_text,
                                   const char *api_file, const char *phone,
                                   const char *auth_file, const char *code_hash_file, FILE *out);

// "mtproto auth.signIn": 0 signed in, 4 password needed, 5 code not accepted, 2.
int tg_mtproto_auth_sign_in(const char *host, const char *port, const char *api_id_text,
                            const char *auth_file, const char *phone,
                            const char *code_hash_file, const char *code, const char *dc_text,
                            FILE *out);
int tg_mtproto_auth_sign_in_file(const char *host, const char *port, const char *api_file,
                                 const char *auth_file, const char *phone,
                                 const char *code_hash_file, const char *code,
                                 const char *dc_text, FILE *out);

// "mtproto auth.signUp": 0 or 2.
int tg_mtproto_auth_sign_up(const char *host, const char *port, const char *api_id_text,
                            const char *auth_file, const char *phone,
                            const char *code_hash_file, const char *first_name,
                            const char *last_name, const char *dc_text, FILE *out);

// "mtproto auth.checkPassword": account.getPassword, the SRP proof (with
// progress dots), auth.checkPassword. 0, 6 password not accepted, or 2.
int tg_mtproto_auth_check_password_text(const char *host, const char *port,
                                        const char *api_id_text, const char *auth_file,
                                        const char *dc_text, const char *password, FILE *out);
int tg_mtproto_auth_check_password(const char *host, const char *port, const char *api_id_text,
                                   const char *auth_file, const char *dc_text,
                                   const char *password_file, FILE *out);
int tg_mtproto_auth_check_password_file(const char *host, const char *port,
                                        const char *api_file, const char *auth_file,
                                        const char *dc_text, const char *password_file,
                                        FILE *out);

// Read-only queries over the saved authorization; 0 or 2.
int tg_mtproto_auth_get_password(const char *host, const char *port, const char *api_id_text,
                                 const char *auth_file, const char *dc_text, FILE *out);
int tg_mtproto_auth_get_password_file(const char *host, const char *port, const char *api_file,
                                      const char *auth_file, const char *dc_text, FILE *out);
int tg_mtproto_auth_get_config(const char *host, const char *port, const char *api_id_text,
                               const char *auth_file, const char *dc_text, FILE *out);
int tg_mtproto_auth_get_config_file(const char *host, const char *port, const char *api_file,
                                    const char *auth_file, const char *dc_text, FILE *out);
int tg_mtproto_auth_get_self(const char *host, const char *port, const char *api_id_text,
                             const char *auth_file, const char *dc_text, FILE *out);
int tg_mtproto_auth_status(const char *host, const char *port, const char *api_id_text,
                           const char *auth_file, const char *dc_text, FILE *out);
int tg_mtproto_auth_status_file(const char *host, const char *port, const char *api_file,
                                const char *auth_file, const char *dc_text, FILE *out);

// "mtproto login wizard": asks for the phone number, the login code and, when
// the account has one, the two-factor password on standard input, following a
// PHONE_MIGRATE to the DC it names (see tg_mtproto_dc_endpoint). 0 when the
// final status check passes, else 2 (or the failing step's result).
int tg_mtproto_auth_login_wizard_file(const char *host, const char *port, const char *dc_text,
                                      const char *api_file, const char *auth_file,
                                      const char *code_hash_file, FILE *out);
