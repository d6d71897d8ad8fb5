#include "tg_mtproto_auth.h"
#include "tg_mtproto_login_api.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

// An independent little TL encoder for the expected values.
struct tl {
    bytes b;
    tl &u32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    tl &u64(uint32_t hi, uint32_t lo) { return u32(lo).u32(hi); }
    tl &str(const std::string &s)
    {
        size_t start = b.size();
        if (s.size() < 254) {
            b.push_back(static_cast<uint8_t>(s.size()));
        } else {
            b.push_back(254);
            for (int i = 0; i < 3; ++i)
                b.push_back(static_cast<uint8_t>(s.size() >> (8 * i)));
        }
        b.insert(b.end(), s.begin(), s.end());
        while ((b.size() - start) % 4 != 0)
            b.push_back(0);
        return *this;
    }
};

using builder = std::function<tg_mtproto_tl_status(tg_mtproto_tl_writer *)>;

struct build_case {
    const char *name;
    builder build;
    bytes expected;
};

const uint8_t kM1[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                         17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

std::vector<build_case> build_cases()
{
    static uint8_t a[256];
    for (int i = 0; i < 256; ++i)
        a[i] = static_cast<uint8_t>(255 - i);
    std::string a_text(reinterpret_cast<const char *>(a), 256);
    std::string m1_text(reinterpret_cast<const char *>(kM1), 32);
    return {
        {"sendCode",
         [](tg_mtproto_tl_writer *w) {
             return tg_mtproto_build_auth_send_code(w, "15550001", 2040, "b18441a1ff607e10a989891a5462e627");
         },
         tl().u32(0xa677244f).str("15550001").u32(2040).str("b18441a1ff607e10a989891a5462e627")
             .u32(0xad253d78).u32(0).b},
        {"signIn",
         [](tg_mtproto_tl_writer *w) { return tg_mtproto_build_auth_sign_in(w, "393331234", "hash", "12345"); },
         tl().u32(0x8d52a951).u32(1).str("393331234").str("hash").str("12345").b},
        {"signUp",
         [](tg_mtproto_tl_writer *w) { return tg_mtproto_build_auth_sign_up(w, "1555", "h", "Ada", "Lovelace"); },
         tl().u32(0xaac7b717).u32(1).str("1555").str("h").str("Ada").str("Lovelace").b},
        {"signUpWithoutLastName",
         [](tg_mtproto_tl_writer *w) { return tg_mtproto_build_auth_sign_up(w, "1555", "h", "Ada", nullptr); },
         tl().u32(0xaac7b717).u32(1).str("1555").str("h").str("Ada").str("").b},
        {"checkPasswordSrp",
         [](tg_mtproto_tl_writer *w) {
             return tg_mtproto_build_auth_check_password_srp(w, 0x01020304, 0xa0b0c0d0, a, 256, kM1);
         },
         tl().u32(0xd18b4d16).u32(0xd27ff082).u64(0x01020304, 0xa0b0c0d0).str(a_text).str(m1_text).b},
        {"checkPasswordEmpty", tg_mtproto_build_auth_check_password_empty,
         tl().u32(0xd18b4d16).u32(0x9880f658).b},
        {"getPassword", tg_mtproto_build_account_get_password, tl().u32(0x548a30f5).b},
        {"getConfig", tg_mtproto_build_help_get_config, tl().u32(0xc4f9186b).b},
        {"getUsersSelf", tg_mtproto_build_users_get_users_self,
         tl().u32(0x0d91a548).u32(0x1cb5c415).u32(1).u32(0xf7c1b13f).b},
    };
}

TEST(LoginBuilders, WriteThePublishedLayout)
{
    for (const build_case &c : build_cases()) {
        SCOPED_TRACE(c.name);
        uint8_t buffer[600];
        tg_mtproto_tl_writer w;
        tg_mtproto_tl_writer_init(&w, buffer, sizeof buffer);
        ASSERT_EQ(c.build(&w), TG_MTPROTO_TL_OK);
        EXPECT_EQ(bytes(buffer, buffer + w.position), c.expected);
    }
}

TEST(LoginBuilders, EveryShorterBufferIsTooSmall)
{
    for (const build_case &c : build_cases()) {
        SCOPED_TRACE(c.name);
        for (uint32_t cap = 0; cap < c.expected.size(); ++cap) {
            bytes buffer(cap + 8, 0xee);
            tg_mtproto_tl_writer w;
            tg_mtproto_tl_writer_init(&w, buffer.data(), cap);
            ASSERT_EQ(c.build(&w), TG_MTPROTO_TL_BUFFER_TOO_SMALL) << cap;
            for (size_t i = cap; i < buffer.size(); ++i)
                ASSERT_EQ(buffer[i], 0xee) << "wrote past the capacity " << cap;
        }
    }
}

TEST(LoginBuilders, RefuseMissingRequiredStrings)
{
    uint8_t a[256] = {1};
    const std::vector<std::pair<const char *, builder>> cases = {
        {"no writer", [](tg_mtproto_tl_writer *) { return tg_mtproto_build_help_get_config(nullptr); }},
        {"empty phone", [](tg_mtproto_tl_writer *w) { return tg_mtproto_build_auth_send_code(w, "", 1, "h"); }},
        {"null hash", [](tg_mtproto_tl_writer *w) { return tg_mtproto_build_auth_send_code(w, "1", 1, nullptr); }},
        {"empty code", [](tg_mtproto_tl_writer *w) { return tg_mtproto_build_auth_sign_in(w, "1", "h", ""); }},
        {"empty code hash", [](tg_mtproto_tl_writer *w) { return tg_mtproto_build_auth_sign_in(w, "1", "", "1"); }},
        {"empty first name", [](tg_mtproto_tl_writer *w) { return tg_mtproto_build_auth_sign_up(w, "1", "h", "", "L"); }},
        {"no A", [&](tg_mtproto_tl_writer *w) { return tg_mtproto_build_auth_check_password_srp(w, 0, 1, a, 0, kM1); }},
        {"no M1", [&](tg_mtproto_tl_writer *w) { return tg_mtproto_build_auth_check_password_srp(w, 0, 1, a, 256, nullptr); }},
    };
    for (const auto &[name, build] : cases) {
        uint8_t buffer[600];
        tg_mtproto_tl_writer w;
        tg_mtproto_tl_writer_init(&w, buffer, sizeof buffer);
        EXPECT_EQ(build(&w), TG_MTPROTO_TL_INVALID_ARGUMENT) << name;
        EXPECT_EQ(w.position, 0u) << name;
    }
}

// ---- sent code -----------------------------------------------------------------

struct sent_code_case {
    const char *name;
    bytes type_fields; // constructor and fields of the code type
    uint32_t type;
    uint32_t length; // 0: no length
    const char *line;
};

const char *kSms = "Telegram is sending the code by SMS to your phone.";
const char *kFlash = "Telegram is calling: the last digits of the caller ID are the code.";

std::vector<sent_code_case> sent_code_cases()
{
    return {
        {"app", tl().u32(0x3dbb5986).u32(5).b, 0x3dbb5986, 5,
         "Check your other Telegram apps (mobile/desktop/web) for the code."},
        {"sms", tl().u32(0xc000bba2).u32(6).b, 0xc000bba2, 6, kSms},
        {"call", tl().u32(0x5353e5a7).u32(7).b, 0x5353e5a7, 7,
         "Telegram will call your phone and speak the code."},
        {"flash call", tl().u32(0xab03c6d9).str("+1555*").b, 0xab03c6d9, 0, kFlash},
        {"missed call", tl().u32(0x82006484).str("+1555").u32(4).b, 0x82006484, 4, kFlash},
        {"email", tl().u32(0xf450f59b).u32(0).str("a***@x.org").u32(6).b, 0xf450f59b, 6,
         "Check your email for the code."},
        {"email with reset periods", tl().u32(0xf450f59b).u32(0x18).str("a@x").u32(6).u32(60).u32(70).b,
         0xf450f59b, 6, "Check your email for the code."},
        {"set up email", tl().u32(0xa5491dea).u32(3).b, 0xa5491dea, 0, nullptr},
        {"fragment", tl().u32(0xd9565c39).str("https://fragment.com").u32(5).b, 0xd9565c39, 5, kSms},
        {"firebase bare", tl().u32(0x009fd736).u32(0).u32(5).b, 0x009fd736, 5, kSms},
        {"firebase all fields",
         tl().u32(0x009fd736).u32(7).str("nonce").u64(1, 2).str("pin").str("receipt").u32(30).u32(5).b,
         0x009fd736, 5, kSms},
        {"sms word", tl().u32(0xa416ac81).u32(1).str("kettle").b, 0xa416ac81, 0, kSms},
        {"sms phrase bare", tl().u32(0xb37794af).u32(0).b, 0xb37794af, 0, kSms},
    };
}

TEST(SentCode, EveryCodeTypeWithOptionalTail)
{
    for (const sent_code_case &c : sent_code_cases()) {
        for (uint32_t flags : {0u, 2u, 4u, 6u}) {
            SCOPED_TRACE(std::string(c.name) + " flags " + std::to_string(flags));
            tl body;
            body.u32(flags);
            body.b.insert(body.b.end(), c.type_fields.begin(), c.type_fields.end());
            body.str("0123456789abcdef");
            if (flags & 2)
                body.u32(0x72a3158c); // next_type
            if (flags & 4)
                body.u32(120);
            tg_mtproto_sent_code rec;
            ASSERT_EQ(tg_mtproto_parse_sent_code(0x5e002502, body.b.data(),
                                                 static_cast<uint32_t>(body.b.size()), &rec),
                      TG_MTPROTO_TL_OK);
            EXPECT_EQ(rec.constructor, 0x5e002502u);
            EXPECT_EQ(rec.type, c.type);
            EXPECT_EQ(rec.has_length, c.length != 0 ? 1u : 0u);
            EXPECT_EQ(rec.length, c.length);
            EXPECT_EQ(rec.has_timeout, (flags & 4) ? 1u : 0u);
            EXPECT_EQ(rec.timeout, (flags & 4) ? 120u : 0u);
            EXPECT_STREQ(rec.phone_code_hash, "0123456789abcdef");
            if (c.line == nullptr)
                EXPECT_EQ(tg_mtproto_sent_code_type_line(c.type), nullptr);
            else
                EXPECT_STREQ(tg_mtproto_sent_code_type_line(c.type), c.line);
            // Every cut of the body fails and leaves the record empty.
            for (uint32_t n = 0; n < body.b.size(); ++n) {
                ASSERT_EQ(tg_mtproto_parse_sent_code(0x5e002502, body.b.data(), n, &rec),
                          TG_MTPROTO_TL_TRUNCATED)
                    << n;
                ASSERT_EQ(rec.phone_code_hash[0], '\0');
            }
        }
    }
}

TEST(SentCode, OtherResultsAndUnknownTypes)
{
    tg_mtproto_sent_code rec;
    // Success carries an authorization and no hash: the parse succeeds with an empty hash.
    bytes success = tl().u32(0x2ea2c0d4).u32(0).b;
    ASSERT_EQ(tg_mtproto_parse_sent_code(0x2390fe44, success.data(), 8, &rec), TG_MTPROTO_TL_OK);
    EXPECT_EQ(rec.constructor, 0x2390fe44u);
    EXPECT_EQ(rec.phone_code_hash[0], '\0');

    bytes paid = tl().str("store").str("pay-hash").str("help@x").str("subject").b;
    ASSERT_EQ(tg_mtproto_parse_sent_code(0xd7a2fcf9, paid.data(), static_cast<uint32_t>(paid.size()), &rec),
              TG_MTPROTO_TL_OK);
    EXPECT_STREQ(rec.phone_code_hash, "pay-hash");
    EXPECT_EQ(rec.type, 0u);

    bytes unknown = tl().u32(0).u32(0x72a3158c).str("h").b; // a CodeType is no SentCodeType
    EXPECT_EQ(tg_mtproto_parse_sent_code(0x5e002502, unknown.data(), static_cast<uint32_t>(unknown.size()), &rec),
              TG_MTPROTO_TL_INVALID_DATA);
    EXPECT_EQ(tg_mtproto_parse_sent_code(0x2ea2c0d4, success.data(), 8, &rec), TG_MTPROTO_TL_INVALID_DATA);
    EXPECT_EQ(tg_mtproto_sent_code_type_line(0x72a3158c), nullptr);

    // A long hash is cut to 127 characters.
    std::string long_hash(300, 'x');
    bytes body = tl().u32(0).u32(0x3dbb5986).u32(5).str(long_hash).b;
    ASSERT_EQ(tg_mtproto_parse_sent_code(0x5e002502, body.data(), static_cast<uint32_t>(body.size()), &rec),
              TG_MTPROTO_TL_OK);
    EXPECT_EQ(std::strlen(rec.phone_code_hash), 127u);
}

// ---- account.password ------------------------------------------------------------

TEST(AccountPassword, WithAndWithoutPassword)
{
    std::string salt1(40, '\x11'), salt2(16, '\x22'), p(256, '\x7f'), b(256, '\x33');
    tl with;
    with.u32(0x4 | 0x8).u32(0x3a912d4a).str(salt1).str(salt2).u32(3).str(p).str(b).u64(0x0a0b0c0d, 0x01020304)
        .str("hint").u32(0xd45ab096).u32(0x004a8537).str("random");
    tg_mtproto_password_params rec;
    ASSERT_EQ(tg_mtproto_parse_account_password(0x957b50fb, with.b.data(), static_cast<uint32_t>(with.b.size()), &rec),
              TG_MTPROTO_TL_OK);
    EXPECT_EQ(rec.has_password, 1u);
    EXPECT_EQ(rec.algorithm_present, 1u);
    EXPECT_EQ(rec.algorithm, 0x3a912d4au);
    EXPECT_EQ(rec.salt1_length, 40u);
    EXPECT_EQ(rec.salt2_length, 16u);
    EXPECT_EQ(rec.g, 3u);
    EXPECT_EQ(rec.p_length, 256u);
    EXPECT_EQ(rec.p[255], 0x7f);
    EXPECT_EQ(rec.srp_b_length, 256u);
    EXPECT_EQ(rec.srp_id_high, 0x0a0b0c0du);
    EXPECT_EQ(rec.srp_id_low, 0x01020304u);

    tl without;
    without.u32(0x1 | 0x2).u32(0xd45ab096).u32(0x004a8537).str("random");
    ASSERT_EQ(tg_mtproto_parse_account_password(0x957b50fb, without.b.data(), static_cast<uint32_t>(without.b.size()), &rec),
              TG_MTPROTO_TL_OK);
    EXPECT_EQ(rec.has_password, 0u);
    EXPECT_EQ(rec.has_recovery, 1u);
    EXPECT_EQ(rec.has_secure_values, 1u);
    EXPECT_EQ(rec.algorithm_present, 0u);

    tl unknown_algo;
    unknown_algo.u32(0x4).u32(0xd45ab096).str("B").u64(0, 9);
    ASSERT_EQ(tg_mtproto_parse_account_password(0x957b50fb, unknown_algo.b.data(), static_cast<uint32_t>(unknown_algo.b.size()), &rec),
              TG_MTPROTO_TL_OK);
    EXPECT_EQ(rec.algorithm, 0xd45ab096u);
    EXPECT_EQ(rec.srp_id_low, 9u);
}

TEST(AccountPassword, Failures)
{
    tg_mtproto_password_params rec;
    std::string big(257, 'x');
    struct {
        const char *name;
        uint32_t constructor;
        bytes body;
        tg_mtproto_tl_status expected;
    } cases[] = {
        {"wrong constructor", 0x12345678, tl().u32(0).b, TG_MTPROTO_TL_INVALID_DATA},
        {"unknown algorithm", 0x957b50fb, tl().u32(4).u32(0x12345678).b, TG_MTPROTO_TL_INVALID_DATA},
        {"salt1 of 257 bytes", 0x957b50fb, tl().u32(4).u32(0x3a912d4a).str(big).b, TG_MTPROTO_TL_BUFFER_TOO_SMALL},
        {"srp_B of 257 bytes", 0x957b50fb, tl().u32(4).u32(0xd45ab096).str(big).u64(0, 1).b, TG_MTPROTO_TL_BUFFER_TOO_SMALL},
        {"no srp_id", 0x957b50fb, tl().u32(4).u32(0xd45ab096).str("B").b, TG_MTPROTO_TL_TRUNCATED},
        {"empty", 0x957b50fb, {}, TG_MTPROTO_TL_TRUNCATED},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(tg_mtproto_parse_account_password(c.constructor, c.body.data(), static_cast<uint32_t>(c.body.size()), &rec),
                  c.expected)
            << c.name;
        EXPECT_EQ(rec.has_password, 0u) << c.name << ": the record is cleared";
    }
}

// ---- config and user ---------------------------------------------------------------

TEST(ConfigSummary, LeadingFields)
{
    bytes body = tl().u32(0x8).u32(1700000000).u32(1700003600).u32(0x997275b5).u32(2).u32(0x1cb5c415).b;
    tg_mtproto_config_summary c;
    ASSERT_EQ(tg_mtproto_parse_config_summary(0xcc1a241e, body.data(), static_cast<uint32_t>(body.size()), &c),
              TG_MTPROTO_TL_OK);
    EXPECT_EQ(c.date, 1700000000u);
    EXPECT_EQ(c.expires, 1700003600u);
    EXPECT_EQ(c.test_mode, 0x997275b5u);
    EXPECT_EQ(c.this_dc, 2u);
    EXPECT_EQ(tg_mtproto_parse_config_summary(0xcc1a241e, body.data(), 19, &c), TG_MTPROTO_TL_TRUNCATED);
    EXPECT_EQ(tg_mtproto_parse_config_summary(0x957b50fb, body.data(), 24, &c), TG_MTPROTO_TL_INVALID_DATA);
}

TEST(FirstUser, FieldsByFlags)
{
    std::string long_name(120, 'n');
    struct {
        const char *name;
        uint32_t flags;
        bytes tail;
        const char *first, *last, *username, *phone;
    } cases[] = {
        {"bare", 0, {}, "", "", "", ""},
        {"all", 0x1f | (1u << 10) | (1u << 14),
         tl().u64(0xaaaa, 0xbbbb).str("Ada").str("Lovelace").str("ada").str("15550001").b, "Ada", "Lovelace", "ada",
         "15550001"},
        {"last name only", 0x4, tl().str("Hopper").b, "", "Hopper", "", ""},
        {"long name cut", 0x2, tl().str(long_name).b, nullptr, "", "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        tl body;
        body.u32(2).u32(0x020b1422).u32(c.flags).u32(0).u64(0x11, 0x22);
        body.b.insert(body.b.end(), c.tail.begin(), c.tail.end());
        tg_mtproto_first_user u;
        ASSERT_EQ(tg_mtproto_parse_first_user(0x1cb5c415, body.b.data(), static_cast<uint32_t>(body.b.size()), &u),
                  TG_MTPROTO_TL_OK);
        EXPECT_EQ(u.id_hi, 0x11u);
        EXPECT_EQ(u.id_lo, 0x22u);
        EXPECT_EQ(u.self, (c.flags >> 10) & 1);
        EXPECT_EQ(u.bot, (c.flags >> 14) & 1);
        EXPECT_EQ(u.has_access_hash, c.flags & 1);
        if (c.first != nullptr)
            EXPECT_STREQ(u.first_name, c.first);
        else
            EXPECT_EQ(std::strlen(u.first_name), 95u);
        EXPECT_STREQ(u.last_name, c.last);
        EXPECT_STREQ(u.username, c.username);
        EXPECT_STREQ(u.phone, c.phone);
        for (uint32_t n = 0; n < body.b.size(); ++n)
            ASSERT_NE(tg_mtproto_parse_first_user(0x1cb5c415, body.b.data(), n, &u), TG_MTPROTO_TL_OK) << n;
    }
    tg_mtproto_first_user u;
    bytes empty = tl().u32(0).b;
    EXPECT_EQ(tg_mtproto_parse_first_user(0x1cb5c415, empty.data(), 4, &u), TG_MTPROTO_TL_INVALID_DATA);
    bytes empty_user = tl().u32(1).u32(0xd3bc4b7a).u64(0, 5).b; // userEmpty
    EXPECT_EQ(tg_mtproto_parse_first_user(0x1cb5c415, empty_user.data(), 16, &u), TG_MTPROTO_TL_INVALID_DATA);
    EXPECT_EQ(tg_mtproto_parse_first_user(0x2ea2c0d4, empty_user.data(), 16, &u), TG_MTPROTO_TL_INVALID_DATA);
}

// ---- error texts ----------------------------------------------------------------------

TEST(LoginErrors, PhoneMigrateAndResults)
{
    const std::pair<const char *, int> migrate[] = {
        {"PHONE_MIGRATE_1", 1},   {"PHONE_MIGRATE_2", 2},    {"PHONE_MIGRATE_4", 4},
        {"PHONE_MIGRATE_10", 10}, {"PHONE_MIGRATE_215", 215}, {"PHONE_MIGRATE_216", 0},
        {"PHONE_MIGRATE_0", 0},   {"PHONE_MIGRATE_04", 0},   {"PHONE_MIGRATE_4x", 0},
        {"PHONE_MIGRATE_", 0},    {"PHONE_MIGRATE_-4", 0},   {"PHONE_MIGRATE_99999999999999999999", 0},
        {"USER_MIGRATE_4", 0},    {"phone_migrate_4", 0},    {"", 0},
    };
    for (const auto &[text, dc] : migrate)
        EXPECT_EQ(tg_mtproto_phone_migrate_dc(text), dc) << text;
    EXPECT_EQ(tg_mtproto_phone_migrate_dc(nullptr), 0);

    const std::pair<const char *, int> results[] = {
        {"SESSION_PASSWORD_NEEDED", 4}, {"PHONE_PASSWORD_PROTECTED", 4}, {"PHONE_CODE_INVALID", 5},
        {"PHONE_CODE_EMPTY", 5},        {"PHONE_CODE_EXPIRED", 5},        {"PASSWORD_HASH_INVALID", 6},
        {"SRP_ID_INVALID", 2},          {"PHONE_CODE_INVALID_X", 2},      {"", 2},
    };
    for (const auto &[text, result] : results)
        EXPECT_EQ(tg_mtproto_login_error_result(text), result) << text;

    EXPECT_EQ(tg_mtproto_is_auth_authorization_constructor(0x2ea2c0d4), 1);
    EXPECT_EQ(tg_mtproto_is_auth_authorization_constructor(0x44747e9a), 1);
    EXPECT_EQ(tg_mtproto_is_auth_authorization_constructor(0x2390fe44), 0);
}

TEST(LoginSelfTest, Passes) { EXPECT_EQ(tg_mtproto_login_self_test(), 0); }

} // namespace
