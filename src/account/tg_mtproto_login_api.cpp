#include "tg_mtproto_login_api.h"

#include "tg_mtproto_auth.h"
#include "tg_text.h"

#include <cstring>

namespace {

constexpr tg_mtproto_tl_status OK = TG_MTPROTO_TL_OK;

constexpr uint8_t kNothing[1] = {0}; // stands for a null body of length 0

bool present(const char *text) { return text != nullptr && text[0] != '\0'; }

tg_mtproto_tl_status write_string(tg_mtproto_tl_writer *w, const char *text)
{
    const char *t = text != nullptr ? text : "";
    return tg_mtproto_tl_write_bytes(w, t, static_cast<uint32_t>(std::strlen(t)));
}

tg_mtproto_tl_status write_constructor_only(tg_mtproto_tl_writer *w, uint32_t id)
{
    if (w == nullptr)
        return TG_MTPROTO_TL_INVALID_ARGUMENT;
    return tg_mtproto_tl_write_u32(w, id);
}

// A TL string into a fixed field: at most capacity - 1 bytes, terminated.
tg_mtproto_tl_status read_string(tg_mtproto_tl_reader *r, char *out, size_t capacity)
{
    const uint8_t *p = nullptr;
    uint32_t n = 0;
    TG_TL_TRY(tg_mtproto_tl_read_bytes(r, &p, &n));
    if (out != nullptr && capacity > 0) {
        size_t k = n < capacity - 1 ? n : capacity - 1;
        std::memcpy(out, p, k);
        out[k] = '\0';
    }
    return OK;
}

tg_mtproto_tl_status skip_string(tg_mtproto_tl_reader *r)
{
    const uint8_t *p = nullptr;
    uint32_t n = 0;
    return tg_mtproto_tl_read_bytes(r, &p, &n);
}

tg_mtproto_tl_status skip_u32(tg_mtproto_tl_reader *r)
{
    uint32_t v = 0;
    return tg_mtproto_tl_read_u32(r, &v);
}

// A byte string of at most 256 bytes into a fixed field.
tg_mtproto_tl_status read_blob(tg_mtproto_tl_reader *r, uint8_t out[256], uint32_t *length)
{
    const uint8_t *p = nullptr;
    uint32_t n = 0;
    TG_TL_TRY(tg_mtproto_tl_read_bytes(r, &p, &n));
    if (n > 256)
        return TG_MTPROTO_TL_BUFFER_TOO_SMALL;
    std::memcpy(out, p, n);
    *length = n;
    return OK;
}

bool bit(uint32_t flags, unsigned n) { return ((flags >> n) & 1u) != 0; }

// The fields of a sent code type after its constructor.
tg_mtproto_tl_status read_code_type(tg_mtproto_tl_reader *r, tg_mtproto_sent_code *rec)
{
    uint32_t flags = 0;
    auto read_length = [&]() -> tg_mtproto_tl_status {
        TG_TL_TRY(tg_mtproto_tl_read_u32(r, &rec->length));
        rec->has_length = 1;
        return OK;
    };
    switch (rec->type) {
    case TG_MTPROTO_SENT_CODE_TYPE_APP:
    case TG_MTPROTO_SENT_CODE_TYPE_SMS:
    case TG_MTPROTO_SENT_CODE_TYPE_CALL:
        return read_length();
    case TG_MTPROTO_SENT_CODE_TYPE_FLASH_CALL:
        return skip_string(r); // pattern
    case TG_MTPROTO_SENT_CODE_TYPE_MISSED_CALL:
    case TG_MTPROTO_SENT_CODE_TYPE_FRAGMENT_SMS:
        TG_TL_TRY(skip_string(r)); // prefix / url
        return read_length();
    case TG_MTPROTO_SENT_CODE_TYPE_EMAIL_CODE:
        TG_TL_TRY(tg_mtproto_tl_read_u32(r, &flags));
        TG_TL_TRY(skip_string(r)); // email pattern
        TG_TL_TRY(read_length());
        if (bit(flags, 3))
            TG_TL_TRY(skip_u32(r)); // reset_available_period
        if (bit(flags, 4))
            TG_TL_TRY(skip_u32(r)); // reset_pending_date
        return OK;
    case TG_MTPROTO_SENT_CODE_TYPE_SET_UP_EMAIL_REQUIRED:
        return tg_mtproto_tl_read_u32(r, &flags);
    case TG_MTPROTO_SENT_CODE_TYPE_FIREBASE_SMS: {
        TG_TL_TRY(tg_mtproto_tl_read_u32(r, &flags));
        if (bit(flags, 0))
            TG_TL_TRY(skip_string(r)); // nonce
        if (bit(flags, 2)) {
            uint32_t hi = 0, lo = 0;
            TG_TL_TRY(tg_mtproto_tl_read_u64(r, &hi, &lo)); // play_integrity_project_id
            TG_TL_TRY(skip_string(r));                      // play_integrity_nonce
        }
        if (bit(flags, 1)) {
            TG_TL_TRY(skip_string(r)); // receipt
            TG_TL_TRY(skip_u32(r));    // push_timeout
        }
        return read_length();
    }
    case TG_MTPROTO_SENT_CODE_TYPE_SMS_WORD:
    case TG_MTPROTO_SENT_CODE_TYPE_SMS_PHRASE:
        TG_TL_TRY(tg_mtproto_tl_read_u32(r, &flags));
        if (bit(flags, 0))
            TG_TL_TRY(skip_string(r)); // beginning
        return OK;
    default:
        return TG_MTPROTO_TL_INVALID_DATA;
    }
}

struct code_type_line {
    uint32_t type;
    const char *line;
};

constexpr const char *kSmsLine = "Telegram is sending the code by SMS to your phone.";
constexpr const char *kFlashLine =
    "Telegram is calling: the last digits of the caller ID are the code.";

constexpr code_type_line kCodeTypeLines[] = {
    {TG_MTPROTO_SENT_CODE_TYPE_APP,
     "Check your other Telegram apps (mobile/desktop/web) for the code."},
    {TG_MTPROTO_SENT_CODE_TYPE_SMS, kSmsLine},
    {TG_MTPROTO_SENT_CODE_TYPE_CALL, "Telegram will call your phone and speak the code."},
    {TG_MTPROTO_SENT_CODE_TYPE_FLASH_CALL, kFlashLine},
    {TG_MTPROTO_SENT_CODE_TYPE_MISSED_CALL, kFlashLine},
    {TG_MTPROTO_SENT_CODE_TYPE_EMAIL_CODE, "Check your email for the code."},
    {TG_MTPROTO_SENT_CODE_TYPE_SET_UP_EMAIL_REQUIRED, nullptr},
    {TG_MTPROTO_SENT_CODE_TYPE_FRAGMENT_SMS, kSmsLine},
    {TG_MTPROTO_SENT_CODE_TYPE_FIREBASE_SMS, kSmsLine},
    {TG_MTPROTO_SENT_CODE_TYPE_SMS_WORD, kSmsLine},
    {TG_MTPROTO_SENT_CODE_TYPE_SMS_PHRASE, kSmsLine},
};

struct error_result {
    const char *message;
    int result;
};

constexpr error_result kErrorResults[] = {
    {"SESSION_PASSWORD_NEEDED", 4}, {"PHONE_PASSWORD_PROTECTED", 4},
    {"PHONE_CODE_INVALID", 5},      {"PHONE_CODE_EMPTY", 5},
    {"PHONE_CODE_EXPIRED", 5},      {"PASSWORD_HASH_INVALID", 6},
};

} // namespace

tg_mtproto_tl_status tg_mtproto_build_auth_send_code(tg_mtproto_tl_writer *w, const char *phone,
                                                     uint32_t api_id, const char *api_hash)
{
    if (w == nullptr || !present(phone) || !present(api_hash))
        return TG_MTPROTO_TL_INVALID_ARGUMENT;
    TG_TL_TRY(tg_mtproto_tl_write_u32(w, TG_MTPROTO_AUTH_SEND_CODE));
    TG_TL_TRY(write_string(w, phone));
    TG_TL_TRY(tg_mtproto_tl_write_u32(w, api_id));
    TG_TL_TRY(write_string(w, api_hash));
    TG_TL_TRY(tg_mtproto_tl_write_u32(w, TG_MTPROTO_CODE_SETTINGS));
    return tg_mtproto_tl_write_u32(w, 0);
}

tg_mtproto_tl_status tg_mtproto_build_auth_sign_in(tg_mtproto_tl_writer *w, const char *phone,
                                                   const char *phone_code_hash, const char *code)
{
    if (w == nullptr || !present(phone) || !present(phone_code_hash) || !present(code))
        return TG_MTPROTO_TL_INVALID_ARGUMENT;
    TG_TL_TRY(tg_mtproto_tl_write_u32(w, TG_MTPROTO_AUTH_SIGN_IN));
    TG_TL_TRY(tg_mtproto_tl_write_u32(w, 1));
    TG_TL_TRY(write_string(w, phone));
    TG_TL_TRY(write_string(w, phone_code_hash));
    return write_string(w, code);
}

tg_mtproto_tl_status tg_mtproto_build_auth_sign_up(tg_mtproto_tl_writer *w, const char *phone,
                                                   const char *phone_code_hash,
                                                   const char *first_name, const char *last_name)
{
    if (w == nullptr || !present(phone) || !present(phone_code_hash) || !present(first_name))
        return TG_MTPROTO_TL_INVALID_ARGUMENT;
    TG_TL_TRY(tg_mtproto_tl_write_u32(w, TG_MTPROTO_AUTH_SIGN_UP));
    TG_TL_TRY(tg_mtproto_tl_write_u32(w, 1));
    TG_TL_TRY(write_string(w, phone));
    TG_TL_TRY(write_string(w, phone_code_hash));
    TG_TL_TRY(write_string(w, first_name));
    return write_string(w, last_name);
}

tg_mtproto_tl_status tg_mtproto_build_auth_check_password_srp(tg_mtproto_tl_writer *w,
                                                              uint32_t srp_id_hi,
                                                              uint32_t srp_id_lo,
                                                              const uint8_t *a, uint32_t a_length,
                                                              const uint8_t m1[32])
{
    if (w == nullptr || a == nullptr || a_length == 0 || m1 == nullptr)
        return TG_MTPROTO_TL_INVALID_ARGUMENT;
    TG_TL_TRY(tg_mtproto_tl_write_u32(w, TG_MTPROTO_AUTH_CHECK_PASSWORD));
    TG_TL_TRY(tg_mtproto_tl_write_u32(w, TG_MTPROTO_INPUT_CHECK_PASSWORD_SRP));
    TG_TL_TRY(tg_mtproto_tl_write_u64(w, srp_id_hi, srp_id_lo));
    TG_TL_TRY(tg_mtproto_tl_write_bytes(w, a, a_length));
    return tg_mtproto_tl_write_bytes(w, m1, 32);
}

tg_mtproto_tl_status tg_mtproto_build_auth_check_password_empty(tg_mtproto_tl_writer *w)
{
    TG_TL_TRY(write_constructor_only(w, TG_MTPROTO_AUTH_CHECK_PASSWORD));
    return tg_mtproto_tl_write_u32(w, TG_MTPROTO_INPUT_CHECK_PASSWORD_EMPTY);
}

tg_mtproto_tl_status tg_mtproto_build_account_get_password(tg_mtproto_tl_writer *w)
{
    return write_constructor_only(w, TG_MTPROTO_ACCOUNT_GET_PASSWORD);
}

tg_mtproto_tl_status tg_mtproto_build_help_get_config(tg_mtproto_tl_writer *w)
{
    return write_constructor_only(w, TG_MTPROTO_HELP_GET_CONFIG);
}

tg_mtproto_tl_status tg_mtproto_build_users_get_users_self(tg_mtproto_tl_writer *w)
{
    TG_TL_TRY(write_constructor_only(w, TG_MTPROTO_USERS_GET_USERS));
    TG_TL_TRY(tg_mtproto_tl_write_u32(w, TG_MTPROTO_VECTOR));
    TG_TL_TRY(tg_mtproto_tl_write_u32(w, 1));
    return tg_mtproto_tl_write_u32(w, TG_MTPROTO_INPUT_USER_SELF);
}

tg_mtproto_tl_status tg_mtproto_parse_sent_code(uint32_t constructor, const uint8_t *body,
                                                uint32_t length, tg_mtproto_sent_code *record)
{
    if (record == nullptr || (body == nullptr && length > 0))
        return TG_MTPROTO_TL_INVALID_ARGUMENT;
    *record = tg_mtproto_sent_code{};
    tg_mtproto_tl_reader r;
    tg_mtproto_tl_reader_init(&r, body != nullptr ? body : kNothing, length);
    tg_mtproto_sent_code rec{};
    rec.constructor = constructor;
    if (constructor == TG_MTPROTO_AUTH_SENT_CODE_SUCCESS) {
        *record = rec; // an authorization, no code hash
        return OK;
    }
    if (constructor == TG_MTPROTO_AUTH_SENT_CODE_PAYMENT_REQUIRED) {
        TG_TL_TRY(skip_string(&r)); // store_product
        TG_TL_TRY(read_string(&r, rec.phone_code_hash, sizeof rec.phone_code_hash));
        TG_TL_TRY(skip_string(&r)); // support_email_address
        TG_TL_TRY(skip_string(&r)); // support_email_subject
        *record = rec;
        return OK;
    }
    if (constructor != TG_MTPROTO_AUTH_SENT_CODE)
        return TG_MTPROTO_TL_INVALID_DATA;
    uint32_t flags = 0;
    TG_TL_TRY(tg_mtproto_tl_read_u32(&r, &flags));
    TG_TL_TRY(tg_mtproto_tl_read_u32(&r, &rec.type));
    TG_TL_TRY(read_code_type(&r, &rec));
    TG_TL_TRY(read_string(&r, rec.phone_code_hash, sizeof rec.phone_code_hash));
    if (bit(flags, 1))
        TG_TL_TRY(skip_u32(&r)); // next_type: a constructor without fields
    if (bit(flags, 2)) {
        TG_TL_TRY(tg_mtproto_tl_read_u32(&r, &rec.timeout));
        rec.has_timeout = 1;
    }
    *record = rec;
    return OK;
}

tg_mtproto_tl_status tg_mtproto_parse_account_password(uint32_t constructor, const uint8_t *body,
                                                       uint32_t length,
                                                       tg_mtproto_password_params *record)
{
    if (record == nullptr || (body == nullptr && length > 0))
        return TG_MTPROTO_TL_INVALID_ARGUMENT;
    *record = tg_mtproto_password_params{};
    if (constructor != TG_MTPROTO_ACCOUNT_PASSWORD)
        return TG_MTPROTO_TL_INVALID_DATA;
    tg_mtproto_tl_reader r;
    tg_mtproto_tl_reader_init(&r, body != nullptr ? body : kNothing, length);
    tg_mtproto_password_params &p = *record;
    tg_mtproto_tl_status st = [&]() -> tg_mtproto_tl_status {
        TG_TL_TRY(tg_mtproto_tl_read_u32(&r, &p.flags));
        p.has_recovery = bit(p.flags, 0);
        p.has_secure_values = bit(p.flags, 1);
        p.has_password = bit(p.flags, 2);
        if (!p.has_password)
            return OK;
        TG_TL_TRY(tg_mtproto_tl_read_u32(&r, &p.algorithm));
        p.algorithm_present = 1;
        if (p.algorithm == TG_MTPROTO_SRP_ALGORITHM) {
            TG_TL_TRY(read_blob(&r, p.salt1, &p.salt1_length));
            TG_TL_TRY(read_blob(&r, p.salt2, &p.salt2_length));
            TG_TL_TRY(tg_mtproto_tl_read_u32(&r, &p.g));
            TG_TL_TRY(read_blob(&r, p.p, &p.p_length));
        } else if (p.algorithm != TG_MTPROTO_PASSWORD_KDF_ALGO_UNKNOWN) {
            return TG_MTPROTO_TL_INVALID_DATA;
        }
        TG_TL_TRY(read_blob(&r, p.srp_b, &p.srp_b_length));
        return tg_mtproto_tl_read_u64(&r, &p.srp_id_high, &p.srp_id_low);
    }();
    if (st != OK)
        *record = tg_mtproto_password_params{};
    return st;
}

tg_mtproto_tl_status tg_mtproto_parse_config_summary(uint32_t constructor, const uint8_t *body,
                                                     uint32_t length,
                                                     tg_mtproto_config_summary *record)
{
    if (record == nullptr || (body == nullptr && length > 0))
        return TG_MTPROTO_TL_INVALID_ARGUMENT;
    *record = tg_mtproto_config_summary{};
    if (constructor != TG_MTPROTO_CONFIG)
        return TG_MTPROTO_TL_INVALID_DATA;
    tg_mtproto_tl_reader r;
    tg_mtproto_tl_reader_init(&r, body != nullptr ? body : kNothing, length);
    tg_mtproto_config_summary c{};
    TG_TL_TRY(skip_u32(&r)); // flags
    TG_TL_TRY(tg_mtproto_tl_read_u32(&r, &c.date));
    TG_TL_TRY(tg_mtproto_tl_read_u32(&r, &c.expires));
    TG_TL_TRY(tg_mtproto_tl_read_u32(&r, &c.test_mode));
    TG_TL_TRY(tg_mtproto_tl_read_u32(&r, &c.this_dc));
    *record = c;
    return OK;
}

tg_mtproto_tl_status tg_mtproto_parse_first_user(uint32_t constructor, const uint8_t *body,
                                                 uint32_t length, tg_mtproto_first_user *record)
{
    if (record == nullptr || (body == nullptr && length > 0))
        return TG_MTPROTO_TL_INVALID_ARGUMENT;
    *record = tg_mtproto_first_user{};
    if (constructor != TG_MTPROTO_VECTOR)
        return TG_MTPROTO_TL_INVALID_DATA;
    tg_mtproto_tl_reader r;
    tg_mtproto_tl_reader_init(&r, body != nullptr ? body : kNothing, length);
    uint32_t count = 0, id = 0;
    TG_TL_TRY(tg_mtproto_tl_read_u32(&r, &count));
    if (count < 1)
        return TG_MTPROTO_TL_INVALID_DATA;
    TG_TL_TRY(tg_mtproto_tl_read_u32(&r, &id));
    if (id != TG_MTPROTO_USER)
        return TG_MTPROTO_TL_INVALID_DATA;
    tg_mtproto_first_user u{};
    TG_TL_TRY(tg_mtproto_tl_read_u32(&r, &u.flags));
    TG_TL_TRY(tg_mtproto_tl_read_u32(&r, &u.flags2));
    TG_TL_TRY(tg_mtproto_tl_read_u64(&r, &u.id_hi, &u.id_lo));
    u.self = bit(u.flags, 10);
    u.bot = bit(u.flags, 14);
    if (bit(u.flags, 0)) {
        TG_TL_TRY(tg_mtproto_tl_read_u64(&r, &u.access_hash_hi, &u.access_hash_lo));
        u.has_access_hash = 1;
    }
    if (bit(u.flags, 1))
        TG_TL_TRY(read_string(&r, u.first_name, sizeof u.first_name));
    if (bit(u.flags, 2))
        TG_TL_TRY(read_string(&r, u.last_name, sizeof u.last_name));
    if (bit(u.flags, 3))
        TG_TL_TRY(read_string(&r, u.username, sizeof u.username));
    if (bit(u.flags, 4))
        TG_TL_TRY(read_string(&r, u.phone, sizeof u.phone));
    *record = u;
    return OK;
}

int tg_mtproto_is_auth_authorization_constructor(uint32_t constructor)
{
    return constructor == TG_MTPROTO_AUTH_AUTHORIZATION ||
           constructor == TG_MTPROTO_AUTH_AUTHORIZATION_SIGN_UP_REQUIRED;
}

const char *tg_mtproto_sent_code_type_line(uint32_t type)
{
    for (const code_type_line &e : kCodeTypeLines)
        if (e.type == type)
            return e.line;
    return nullptr;
}

int tg_mtproto_phone_migrate_dc(const char *error_message)
{
    static constexpr char kPrefix[] = "PHONE_MIGRATE_";
    constexpr size_t prefix_length = sizeof kPrefix - 1;
    if (error_message == nullptr || std::strncmp(error_message, kPrefix, prefix_length) != 0)
        return 0;
    const char *p = error_message + prefix_length;
    if (*p < '1' || *p > '9')
        return 0;
    uint32_t n = 0;
    return tg_parse_u32(p, &n) && n <= 215 ? static_cast<int>(n) : 0;
}

int tg_mtproto_login_error_result(const char *error_message)
{
    if (error_message == nullptr)
        return 2;
    for (const error_result &e : kErrorResults)
        if (std::strcmp(e.message, error_message) == 0)
            return e.result;
    return 2;
}

// ---- self-test -------------------------------------------------------------------

namespace {

bool check_send_code_bytes()
{
    // auth.sendCode "15550001", 17, "ab": every field at its offset.
    static constexpr uint8_t kExpected[] = {
        0x4f, 0x24, 0x77, 0xa6, 8,    '1',  '5',  '5',  '5',  '0',  '0',  '0',
        '1',  0,    0,    0,    17,   0,    0,    0,    2,    'a',  'b',  0,
        0x78, 0x3d, 0x25, 0xad, 0,    0,    0,    0,
    };
    uint8_t buffer[64];
    tg_mtproto_tl_writer w;
    tg_mtproto_tl_writer_init(&w, buffer, sizeof buffer);
    if (tg_mtproto_build_auth_send_code(&w, "15550001", 17, "ab") != OK)
        return false;
    if (w.position != sizeof kExpected || std::memcmp(buffer, kExpected, w.position) != 0)
        return false;
    tg_mtproto_tl_writer_init(&w, buffer, sizeof buffer);
    return tg_mtproto_build_auth_send_code(&w, "", 17, "ab") == TG_MTPROTO_TL_INVALID_ARGUMENT;
}

bool check_sent_code()
{
    // auth.sentCode flags 6, sms length 5, hash "h1", next type, timeout 60.
    uint8_t body[64];
    tg_mtproto_tl_writer w;
    tg_mtproto_tl_writer_init(&w, body, sizeof body);
    if (tg_mtproto_tl_write_u32(&w, 6) != OK ||
        tg_mtproto_tl_write_u32(&w, TG_MTPROTO_SENT_CODE_TYPE_SMS) != OK ||
        tg_mtproto_tl_write_u32(&w, 5) != OK || tg_mtproto_tl_write_bytes(&w, "h1", 2) != OK ||
        tg_mtproto_tl_write_u32(&w, 0x72a3158c) != OK || tg_mtproto_tl_write_u32(&w, 60) != OK)
        return false;
    tg_mtproto_sent_code rec;
    if (tg_mtproto_parse_sent_code(TG_MTPROTO_AUTH_SENT_CODE, body, w.position, &rec) != OK ||
        rec.type != TG_MTPROTO_SENT_CODE_TYPE_SMS || rec.length != 5 || !rec.has_timeout ||
        rec.timeout != 60 || std::strcmp(rec.phone_code_hash, "h1") != 0)
        return false;
    // One byte short and an unknown type both fail.
    if (tg_mtproto_parse_sent_code(TG_MTPROTO_AUTH_SENT_CODE, body, w.position - 1, &rec) == OK)
        return false;
    tg_mtproto_store_le32(body + 4, 0x12345678);
    return tg_mtproto_parse_sent_code(TG_MTPROTO_AUTH_SENT_CODE, body, w.position, &rec) ==
           TG_MTPROTO_TL_INVALID_DATA;
}

bool check_user_and_config()
{
    uint8_t body[64];
    tg_mtproto_tl_writer w;
    tg_mtproto_tl_writer_init(&w, body, sizeof body);
    if (tg_mtproto_tl_write_u32(&w, 1) != OK || tg_mtproto_tl_write_u32(&w, TG_MTPROTO_USER) != OK ||
        tg_mtproto_tl_write_u32(&w, (1u << 10) | (1u << 1)) != OK ||
        tg_mtproto_tl_write_u32(&w, 0) != OK || tg_mtproto_tl_write_u64(&w, 1, 2) != OK ||
        tg_mtproto_tl_write_bytes(&w, "Ada", 3) != OK)
        return false;
    tg_mtproto_first_user u;
    if (tg_mtproto_parse_first_user(TG_MTPROTO_VECTOR, body, w.position, &u) != OK || !u.self ||
        u.bot || u.id_hi != 1 || u.id_lo != 2 || std::strcmp(u.first_name, "Ada") != 0)
        return false;
    tg_mtproto_tl_writer_init(&w, body, sizeof body);
    if (tg_mtproto_tl_write_u32(&w, 0) != OK || tg_mtproto_tl_write_u32(&w, 100) != OK ||
        tg_mtproto_tl_write_u32(&w, 200) != OK || tg_mtproto_tl_write_u32(&w, 0xbc799737) != OK ||
        tg_mtproto_tl_write_u32(&w, 4) != OK)
        return false;
    tg_mtproto_config_summary c;
    return tg_mtproto_parse_config_summary(TG_MTPROTO_CONFIG, body, w.position, &c) == OK &&
           c.date == 100 && c.expires == 200 && c.this_dc == 4;
}

bool check_error_texts()
{
    struct migrate_case {
        const char *text;
        int dc;
    };
    static constexpr migrate_case kCases[] = {
        {"PHONE_MIGRATE_4", 4},  {"PHONE_MIGRATE_215", 215}, {"PHONE_MIGRATE_216", 0},
        {"PHONE_MIGRATE_0", 0},  {"PHONE_MIGRATE_4x", 0},    {"PHONE_MIGRATE_", 0},
        {"NETWORK_MIGRATE_2", 0},
    };
    for (const migrate_case &c : kCases)
        if (tg_mtproto_phone_migrate_dc(c.text) != c.dc)
            return false;
    return tg_mtproto_login_error_result("SESSION_PASSWORD_NEEDED") == 4 &&
           tg_mtproto_login_error_result("PHONE_CODE_EXPIRED") == 5 &&
           tg_mtproto_login_error_result("PASSWORD_HASH_INVALID") == 6 &&
           tg_mtproto_login_error_result("FLOOD_WAIT_3") == 2;
}

} // namespace

int tg_mtproto_login_self_test()
{
    return check_send_code_bytes() && check_sent_code() && check_user_and_config() &&
                   check_error_texts()
               ? 0
               : 2;
}
