// The login functions of the API: builders of auth.sendCode, auth.signIn,
// auth.signUp, auth.checkPassword, account.getPassword, help.getConfig and
// users.getUsers(self), and the parsers of their results (sent code,
// account.password, config, the first user of a vector). Builders write
// through the TL writer into caller-owned buffers; parsers fill zeroed records
// and copy strings into fixed, silently truncated fields.
#pragma once

#include "tg_mtproto_srp.h"
#include "tg_mtproto_tl.h"

#include <cstddef>
#include <cstdint>

enum : uint32_t {
    TG_MTPROTO_AUTH_SEND_CODE = 0xa677244f,
    TG_MTPROTO_CODE_SETTINGS = 0xad253d78,
    TG_MTPROTO_AUTH_SIGN_IN = 0x8d52a951,
    TG_MTPROTO_AUTH_SIGN_UP = 0xaac7b717,
    TG_MTPROTO_AUTH_CHECK_PASSWORD = 0xd18b4d16,
    TG_MTPROTO_INPUT_CHECK_PASSWORD_SRP = 0xd27ff082,
    TG_MTPROTO_INPUT_CHECK_PASSWORD_EMPTY = 0x9880f658,
    TG_MTPROTO_ACCOUNT_GET_PASSWORD = 0x548a30f5,
    TG_MTPROTO_HELP_GET_CONFIG = 0xc4f9186b,
    TG_MTPROTO_USERS_GET_USERS = 0x0d91a548,
    TG_MTPROTO_INPUT_USER_SELF = 0xf7c1b13f,

    TG_MTPROTO_AUTH_SENT_CODE = 0x5e002502,
    TG_MTPROTO_AUTH_SENT_CODE_SUCCESS = 0x2390fe44,
    TG_MTPROTO_AUTH_SENT_CODE_PAYMENT_REQUIRED = 0xd7a2fcf9,
    TG_MTPROTO_AUTH_AUTHORIZATION = 0x2ea2c0d4,
    TG_MTPROTO_AUTH_AUTHORIZATION_SIGN_UP_REQUIRED = 0x44747e9a,

    TG_MTPROTO_SENT_CODE_TYPE_APP = 0x3dbb5986,
    TG_MTPROTO_SENT_CODE_TYPE_SMS = 0xc000bba2,
    TG_MTPROTO_SENT_CODE_TYPE_CALL = 0x5353e5a7,
    TG_MTPROTO_SENT_CODE_TYPE_FLASH_CALL = 0xab03c6d9,
    TG_MTPROTO_SENT_CODE_TYPE_MISSED_CALL = 0x82006484,
    TG_MTPROTO_SENT_CODE_TYPE_EMAIL_CODE = 0xf450f59b,
    TG_MTPROTO_SENT_CODE_TYPE_SET_UP_EMAIL_REQUIRED = 0xa5491dea,
    TG_MTPROTO_SENT_CODE_TYPE_FRAGMENT_SMS = 0xd9565c39,
    TG_MTPROTO_SENT_CODE_TYPE_FIREBASE_SMS = 0x009fd736,
    TG_MTPROTO_SENT_CODE_TYPE_SMS_WORD = 0xa416ac81,
    TG_MTPROTO_SENT_CODE_TYPE_SMS_PHRASE = 0xb37794af,

    TG_MTPROTO_ACCOUNT_PASSWORD = 0x957b50fb,
    TG_MTPROTO_PASSWORD_KDF_ALGO_UNKNOWN = 0xd45ab096,
    TG_MTPROTO_CONFIG = 0xcc1a241e,
    TG_MTPROTO_USER = 0x020b1422,
};

// What auth.sendCode answered.
struct tg_mtproto_sent_code {
    uint32_t constructor; // result constructor
    uint32_t type;        // code type constructor; 0 when the result has none
    uint32_t length;      // code length
    uint32_t timeout;
    uint32_t has_length;
    uint32_t has_timeout;
    char phone_code_hash[128]; // empty when the result carries none
};

// The leading fields of `config`.
struct tg_mtproto_config_summary {
    uint32_t date;
    uint32_t expires;
    uint32_t test_mode; // the Bool constructor as read
    uint32_t this_dc;
};

// The first user of a Vector<User>.
struct tg_mtproto_first_user {
    uint32_t flags;
    uint32_t flags2;
    uint32_t id_hi;
    uint32_t id_lo;
    uint32_t has_access_hash; // flags bit 0
    uint32_t access_hash_hi;
    uint32_t access_hash_lo;
    uint32_t self; // flags bit 10
    uint32_t bot;  // flags bit 14
    char first_name[96]; // flags bit 1
    char last_name[96];  // flags bit 2
    char username[96];   // flags bit 3
    char phone[64];      // flags bit 4
};

// ---- builders (a missing or empty required string is invalid-argument) -----

// phone_number, api_id, api_hash, codeSettings with flags 0.
[[nodiscard]] tg_mtproto_tl_status tg_mtproto_build_auth_send_code(tg_mtproto_tl_writer *w,
                                                                   const char *phone,
                                                                   uint32_t api_id,
                                                                   const char *api_hash);
// flags 1 (phone_code present).
[[nodiscard]] tg_mtproto_tl_status tg_mtproto_build_auth_sign_in(tg_mtproto_tl_writer *w,
                                                                 const char *phone,
                                                                 const char *phone_code_hash,
                                                                 const char *code);
// flags 1 (no_joined_notifications); the last name may be empty or null.
[[nodiscard]] tg_mtproto_tl_status
tg_mtproto_build_auth_sign_up(tg_mtproto_tl_writer *w, const char *phone,
                              const char *phone_code_hash, const char *first_name,
                              const char *last_name);
// inputCheckPasswordSRP(srp_id, A, M1).
[[nodiscard]] tg_mtproto_tl_status
tg_mtproto_build_auth_check_password_srp(tg_mtproto_tl_writer *w, uint32_t srp_id_hi,
                                         uint32_t srp_id_lo, const uint8_t *a,
                                         uint32_t a_length, const uint8_t m1[32]);
[[nodiscard]] tg_mtproto_tl_status
tg_mtproto_build_auth_check_password_empty(tg_mtproto_tl_writer *w);
[[nodiscard]] tg_mtproto_tl_status tg_mtproto_build_account_get_password(tg_mtproto_tl_writer *w);
[[nodiscard]] tg_mtproto_tl_status tg_mtproto_build_help_get_config(tg_mtproto_tl_writer *w);
[[nodiscard]] tg_mtproto_tl_status
tg_mtproto_build_users_get_users_self(tg_mtproto_tl_writer *w);

// ---- parsers: `body` is what follows the result constructor ------------------

// auth.sentCode, auth.sentCodeSuccess (no hash) or auth.sentCodePaymentRequired
// (hash, no type); any other constructor or code type is invalid-data.
[[nodiscard]] tg_mtproto_tl_status tg_mtproto_parse_sent_code(uint32_t constructor,
                                                              const uint8_t *body,
                                                              uint32_t length,
                                                              tg_mtproto_sent_code *record);
// account.password up to srp_id. A current_algo other than the SRP algorithm
// and passwordKdfAlgoUnknown is invalid-data; a salt, p or srp_B longer than
// 256 bytes is buffer-too-small.
[[nodiscard]] tg_mtproto_tl_status
tg_mtproto_parse_account_password(uint32_t constructor, const uint8_t *body, uint32_t length,
                                  tg_mtproto_password_params *record);
[[nodiscard]] tg_mtproto_tl_status tg_mtproto_parse_config_summary(
    uint32_t constructor, const uint8_t *body, uint32_t length, tg_mtproto_config_summary *record);
// Vector<User> with at least one element, the first a `user`.
[[nodiscard]] tg_mtproto_tl_status tg_mtproto_parse_first_user(uint32_t constructor,
                                                               const uint8_t *body,
                                                               uint32_t length,
                                                               tg_mtproto_first_user *record);

// 1 for auth.authorization and auth.authorizationSignUpRequired, else 0.
[[nodiscard]] int tg_mtproto_is_auth_authorization_constructor(uint32_t constructor);

// The line printed after "Login code sent." for a code type (without the line
// end), or null when nothing is printed.
const char *tg_mtproto_sent_code_type_line(uint32_t type);

// n for "PHONE_MIGRATE_<n>" with n written without a leading zero and 1..215,
// else 0.
[[nodiscard]] int tg_mtproto_phone_migrate_dc(const char *error_message);

// The login result of a sign-in or password error message: 4 password needed,
// 5 code not accepted, 6 password not accepted, 2 anything else.
[[nodiscard]] int tg_mtproto_login_error_result(const char *error_message);

// Offline checks of the builders and parsers; 0 or 2.
int tg_mtproto_login_self_test();
