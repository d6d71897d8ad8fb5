// Login result parsers: sent code, account.password, config and the first
// user of a vector. The first byte picks the parser and whether the expected
// constructor is used or one read from the input; the rest is the body.
// Accepted records keep their strings terminated inside their fields and their
// lengths inside their arrays; refused ones are left cleared.
#include "fuzz_support.h"

#include "tg_mtproto_auth.h"
#include "tg_mtproto_login_api.h"

#include <cstring>

namespace {

template <typename T>
bool all_zero(const T &record)
{
    const uint8_t *p = reinterpret_cast<const uint8_t *>(&record);
    for (size_t i = 0; i < sizeof record; ++i) {
        if (p[i] != 0)
            return false;
    }
    return true;
}

#define KW_FUZZ_TERMINATED(field) KW_FUZZ_CHECK(kw_fuzz_field_length(field, sizeof field) < sizeof field)

void fuzz_sent_code(uint32_t constructor, const uint8_t *body, uint32_t length)
{
    tg_mtproto_sent_code rec;
    if (tg_mtproto_parse_sent_code(constructor, body, length, &rec) != TG_MTPROTO_TL_OK)
        return;
    KW_FUZZ_CHECK(rec.constructor == constructor);
    KW_FUZZ_TERMINATED(rec.phone_code_hash);
    if (constructor == TG_MTPROTO_AUTH_SENT_CODE_SUCCESS) {
        KW_FUZZ_CHECK(rec.type == 0 && rec.phone_code_hash[0] == '\0');
        return;
    }
    KW_FUZZ_CHECK(constructor == TG_MTPROTO_AUTH_SENT_CODE ||
                  constructor == TG_MTPROTO_AUTH_SENT_CODE_PAYMENT_REQUIRED);
    if (constructor == TG_MTPROTO_AUTH_SENT_CODE)
        KW_FUZZ_CHECK(length >= 12);
    KW_FUZZ_CHECK(rec.has_timeout <= 1 && rec.has_length <= 1);
    (void)tg_mtproto_sent_code_type_line(rec.type);
}

void fuzz_password(uint32_t constructor, const uint8_t *body, uint32_t length)
{
    static tg_mtproto_password_params rec;
    if (tg_mtproto_parse_account_password(constructor, body, length, &rec) !=
        TG_MTPROTO_TL_OK) {
        KW_FUZZ_CHECK(all_zero(rec));
        return;
    }
    KW_FUZZ_CHECK(constructor == TG_MTPROTO_ACCOUNT_PASSWORD);
    KW_FUZZ_CHECK(rec.salt1_length <= sizeof rec.salt1 && rec.salt2_length <= sizeof rec.salt2);
    KW_FUZZ_CHECK(rec.p_length <= sizeof rec.p && rec.srp_b_length <= sizeof rec.srp_b);
    KW_FUZZ_CHECK(rec.has_password == ((rec.flags >> 2) & 1u));
    KW_FUZZ_CHECK(rec.has_password ? rec.algorithm_present == 1 : rec.algorithm_present == 0);
}

void fuzz_config(uint32_t constructor, const uint8_t *body, uint32_t length)
{
    tg_mtproto_config_summary rec;
    if (tg_mtproto_parse_config_summary(constructor, body, length, &rec) != TG_MTPROTO_TL_OK) {
        KW_FUZZ_CHECK(all_zero(rec));
        return;
    }
    KW_FUZZ_CHECK(constructor == TG_MTPROTO_CONFIG && length >= 20);
    KW_FUZZ_CHECK(rec.this_dc == tg_mtproto_load_le32(body + 16));
}

void fuzz_first_user(uint32_t constructor, const uint8_t *body, uint32_t length)
{
    tg_mtproto_first_user rec;
    if (tg_mtproto_parse_first_user(constructor, body, length, &rec) != TG_MTPROTO_TL_OK) {
        KW_FUZZ_CHECK(all_zero(rec));
        return;
    }
    KW_FUZZ_CHECK(constructor == TG_MTPROTO_VECTOR && length >= 24);
    KW_FUZZ_TERMINATED(rec.first_name);
    KW_FUZZ_TERMINATED(rec.last_name);
    KW_FUZZ_TERMINATED(rec.username);
    KW_FUZZ_TERMINATED(rec.phone);
    KW_FUZZ_CHECK(rec.has_access_hash == (rec.flags & 1u));
    KW_FUZZ_CHECK(rec.self == ((rec.flags >> 10) & 1u) && rec.bot == ((rec.flags >> 14) & 1u));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > 65536)
        return 0;
    kw_fuzz_input in{data, size};
    const uint8_t selector = in.byte();
    const bool own_constructor = (selector & 0x80u) != 0;
    uint32_t constructor = own_constructor ? in.u32() : 0;
    const uint8_t *body = in.size != 0 ? in.data : nullptr;
    const uint32_t length = static_cast<uint32_t>(in.size);
    switch (selector % 6u) {
    case 0:
    case 1: {
        static constexpr uint32_t kSent[] = {TG_MTPROTO_AUTH_SENT_CODE,
                                             TG_MTPROTO_AUTH_SENT_CODE_PAYMENT_REQUIRED,
                                             TG_MTPROTO_AUTH_SENT_CODE_SUCCESS};
        fuzz_sent_code(own_constructor ? constructor : kSent[(selector >> 3) % 3u], body,
                       length);
        break;
    }
    case 2:
        fuzz_password(own_constructor ? constructor : TG_MTPROTO_ACCOUNT_PASSWORD, body, length);
        break;
    case 3: fuzz_config(own_constructor ? constructor : TG_MTPROTO_CONFIG, body, length); break;
    default:
        fuzz_first_user(own_constructor ? constructor : TG_MTPROTO_VECTOR, body, length);
        break;
    }
    return 0;
}
