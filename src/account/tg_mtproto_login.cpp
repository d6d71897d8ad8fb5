#include "tg_mtproto_login.h"

#include "tg_mtproto_crypto.h"
#include "tg_mtproto_dc.h"
#include "tg_mtproto_login_api.h"
#include "tg_mtproto_login_files.h"
#include "tg_mtproto_query.h"
#include "tg_mtproto_session.h"
#include "tg_mtproto_srp.h"
#include "tg_mtproto_wipe.h"
#include "tg_platform.h"
#include "tg_report.h"
#include "tg_text.h"

#include <cstdarg>
#include <cstring>

FILE *tg_login_progress_stream = nullptr;

void tg_login_progress_dot()
{
    if (tg_login_progress_stream != nullptr) {
        std::fputc('.', tg_login_progress_stream);
        std::fflush(tg_login_progress_stream);
    }
}

namespace {

constexpr const char *kSendCodeLabel = "mtproto auth.sendCode";
constexpr const char *kSignInLabel = "mtproto auth.signIn";
constexpr const char *kSignUpLabel = "mtproto auth.signUp";
constexpr const char *kCheckPasswordLabel = "mtproto auth.checkPassword";
constexpr const char *kGetPasswordLabel = "mtproto account.getPassword";
constexpr const char *kGetConfigLabel = "mtproto help.getConfig";
constexpr const char *kGetSelfLabel = "mtproto users.getUsers(self)";
constexpr const char *kStatusLabel = "mtproto auth.status";

constexpr uint32_t kQueryCapacity = 512;   // the bare API function
constexpr uint32_t kWrappedCapacity = 760; // initConnection and invokeWithLayer around it
constexpr uint32_t kInitializedCapacity = 1400;
constexpr uint32_t kStepPackets = 96;
constexpr uint32_t kReadOnlyPackets = 32;

// Output of one step: progress dots stay on one line, which the next line of
// the step ends first.
struct step_out {
    FILE *out;
    const char *label;
    bool mid_line;

    void dot()
    {
        std::fputc('.', out);
        std::fflush(out);
        mid_line = true;
    }
    void end_line()
    {
        if (mid_line)
            std::fputc('\n', out);
        mid_line = false;
    }
    [[gnu::format(printf, 2, 3)]] void say(const char *format, ...)
    {
        end_line();
        va_list args;
        va_start(args, format);
        tg_vreportf(out, label, format, args);
        va_end(args);
    }
    // After a callee printed its own failure line.
    int failed()
    {
        mid_line = false;
        return TG_LOGIN_FAILED;
    }
};

bool text_given(const char *t) { return t != nullptr && t[0] != '\0'; }

bool dc_text_ok(const char *dc_text)
{
    uint32_t dc = 0;
    return tg_mtproto_parse_dc_id(dc_text, &dc) == 0;
}

// The API function wrapped in initConnection and invokeWithLayer only: the
// login steps want no invokeWithoutUpdates around them.
bool wrap_login_query(const uint8_t *query, uint32_t query_length, uint32_t api_id,
                      uint8_t *wrapped, uint32_t *wrapped_length)
{
    return tg_mtproto_build_init_connection(wrapped, kWrappedCapacity, wrapped_length, api_id,
                                            query, query_length, 1) == 0;
}

void save_session(step_out &s, const char *auth_file, const tg_mtproto_auth_context &ctx,
                  bool *ok)
{
    tg_mtproto_session_status st =
        tg_mtproto_session_save_authorization(auth_file, &ctx.session, ctx.auth_key, 1);
    if (st != TG_SESSION_OK) {
        s.say("auth-file-save-failed (%s)", tg_mtproto_session_status_name(st));
        *ok = false;
    }
}

// Prints an rpc_error result. Returns its error message through `text` (empty
// when the error could not be read).
void report_rpc_error(step_out &s, const tg_mtproto_rpc_result &result, char *text,
                      size_t capacity)
{
    s.end_line();
    int32_t code = 0;
    if (tg_mtproto_rpc_error_text(&result, &code, text, capacity) != 0) {
        text[0] = '\0';
        s.say("rpc-error-parse-failed");
        return;
    }
    (void)tg_mtproto_print_rpc_error(s.label, &result, s.out);
}

// Loads the API file into caller buffers, under the step's label.
int load_api(const char *api_file, char *api_id, char *api_hash, FILE *out, const char *label)
{
    if (out == nullptr)
        return TG_LOGIN_FAILED;
    return tg_mtproto_load_api_file(api_file, api_id, api_hash, out, label) == 0
               ? TG_LOGIN_OK
               : TG_LOGIN_FAILED;
}

// ---- read-only queries --------------------------------------------------------------

using query_builder = tg_mtproto_tl_status (*)(tg_mtproto_tl_writer *);

// A one-shot query; on success `result` holds the (unpacked) answer. An
// rpc_error is printed and fails.
int read_only_query(step_out &s, const char *host, const char *port, const char *api_id_text,
                    const char *auth_file, const char *dc_text, query_builder build,
                    tg_mtproto_rpc_result *result)
{
    uint8_t query[64];
    tg_mtproto_tl_writer w;
    tg_mtproto_tl_writer_init(&w, query, sizeof query);
    if (build(&w) != TG_MTPROTO_TL_OK) {
        s.say("query-build-failed");
        return TG_LOGIN_FAILED;
    }
    *result = tg_mtproto_rpc_result{};
    if (tg_mtproto_send_saved_query_limited(host, port, api_id_text, auth_file, dc_text, query,
                                            w.position, result, s.out, s.label,
                                            kReadOnlyPackets) != 0)
        return s.failed();
    if (result->constructor == TG_MTPROTO_RPC_ERROR) {
        char text[128];
        report_rpc_error(s, *result, text, sizeof text);
        return TG_LOGIN_FAILED;
    }
    if (tg_mtproto_unpack_gzip_result(result, s.out, s.label) != 0)
        return s.failed();
    return TG_LOGIN_OK;
}

const char *yes_no(uint32_t v) { return v != 0 ? "yes" : "no"; }

// ---- the password check ------------------------------------------------------------

// The check's connection and its one way to close: close() ends the
// connection and, when asked, saves the session (the server has seen its
// messages); whatever path leaves the check closes and wipes it too.
struct checked_session {
    step_out &s;
    const char *auth_file;
    tg_mtproto_auth_context ctx{};
    bool saved_ok = true;

    checked_session(step_out &out, const char *file) : s(out), auth_file(file) {}
    ~checked_session()
    {
        tg_mtproto_close_auth_context(&ctx);
        tg_mtproto_wipe(&ctx, sizeof ctx);
    }
    checked_session(const checked_session &) = delete;
    checked_session &operator=(const checked_session &) = delete;

    // false when the session could not be saved (the line is printed).
    bool close(bool save)
    {
        tg_mtproto_close_auth_context(&ctx);
        if (save)
            save_session(s, auth_file, ctx, &saved_ok);
        return saved_ok;
    }
};

int check_password_bytes(const char *host, const char *port, const char *api_id_text,
                         const char *auth_file, const char *dc_text, const char *password,
                         size_t password_length, FILE *out)
{
    step_out s{out, kCheckPasswordLabel, false};
    uint32_t api_id = 0;
    if (!text_given(host) || !text_given(port) || !text_given(auth_file) ||
        tg_mtproto_parse_api_id(api_id_text, &api_id) != 0 || !dc_text_ok(dc_text)) {
        s.say("invalid-arguments");
        return TG_LOGIN_FAILED;
    }
    if (password == nullptr || password_length == 0 ||
        password_length >= TG_MTPROTO_PASSWORD_SIZE) {
        s.say("password-invalid");
        return TG_LOGIN_FAILED;
    }
    char pw[TG_MTPROTO_PASSWORD_SIZE];
    tg_wipe_guard pw_guard(pw, sizeof pw);
    std::memcpy(pw, password, password_length);

    checked_session c(s, auth_file);
    if (tg_mtproto_ensure_saved_auth_context(host, port, auth_file, dc_text, &c.ctx, out,
                                             s.label) != 0)
        return s.failed();

    uint8_t query[kQueryCapacity];
    uint8_t wrapped[kInitializedCapacity];
    tg_wipe_guard query_guard(query, sizeof query);
    tg_wipe_guard wrapped_guard(wrapped, sizeof wrapped);
    uint32_t wrapped_length = 0;
    tg_mtproto_tl_writer w;
    tg_mtproto_tl_writer_init(&w, query, sizeof query);
    if (tg_mtproto_build_account_get_password(&w) != TG_MTPROTO_TL_OK ||
        tg_mtproto_build_initialized_query(wrapped, sizeof wrapped, &wrapped_length, api_id,
                                           query, w.position) != 0) {
        c.close(false);
        s.say("init-connection-build-failed");
        return TG_LOGIN_FAILED;
    }
    tg_mtproto_rpc_result result{};
    int rc = tg_mtproto_send_encrypted_query_limited(&c.ctx, wrapped, wrapped_length, &result,
                                                     out, s.label, kStepPackets);
    if (rc != 0) {
        s.failed();
        c.close(rc == TG_MTPROTO_QUERY_NO_ANSWER);
        return TG_LOGIN_FAILED;
    }
    if (result.constructor == TG_MTPROTO_RPC_ERROR) {
        c.close(true);
        char text[128];
        report_rpc_error(s, result, text, sizeof text);
        return TG_LOGIN_FAILED;
    }
    tg_mtproto_password_params params{};
    tg_wipe_guard params_guard(params);
    if (tg_mtproto_unpack_gzip_result(&result, out, s.label) != 0) {
        c.close(true);
        return TG_LOGIN_FAILED;
    }
    if (tg_mtproto_parse_account_password(result.constructor, result.body, result.body_length,
                                          &params) != TG_MTPROTO_TL_OK) {
        c.close(true);
        s.say("password-parse-failed constructor 0x%08lx",
              static_cast<unsigned long>(result.constructor));
        return TG_LOGIN_FAILED;
    }
    if (!params.has_password || !params.algorithm_present) {
        if (!c.close(true))
            return TG_LOGIN_FAILED;
        s.say("no password required");
        s.say("auth state updated");
        return TG_LOGIN_OK;
    }

    // The SRP secret: 32 random bytes at the low end, the top one forced.
    uint8_t a[256] = {};
    tg_wipe_guard a_guard(a, sizeof a);
    if (tg_platform_random_bytes(a + 224, 32) != 1) {
        c.close(false);
        s.say("secure-rng-unavailable");
        return TG_LOGIN_FAILED;
    }
    a[224] |= 0x80;
    tg_mtproto_srp_proof proof{};
    tg_wipe_guard proof_guard(proof);
    std::fputs("Verifying password", out);
    std::fflush(out);
    tg_login_progress_stream = out;
    tg_mtproto_set_progress_hook(tg_login_progress_dot);
    tg_mtproto_tl_status st = tg_mtproto_srp_make_proof(&params, pw, static_cast<uint32_t>(password_length), a, &proof);
    tg_mtproto_set_progress_hook(nullptr);
    tg_login_progress_stream = nullptr;
    std::fputc('\n', out);
    tg_mtproto_wipe(a, sizeof a);
    tg_mtproto_wipe(pw, sizeof pw);
    if (st != TG_MTPROTO_TL_OK) {
        c.close(false);
        s.say("srp-proof-build-failed");
        return TG_LOGIN_FAILED;
    }

    tg_mtproto_tl_writer_init(&w, query, sizeof query);
    if (tg_mtproto_build_auth_check_password_srp(&w, params.srp_id_high, params.srp_id_low,
                                                 proof.srp_a, proof.srp_a_length,
                                                 proof.m1) != TG_MTPROTO_TL_OK ||
        tg_mtproto_build_initialized_query(wrapped, sizeof wrapped, &wrapped_length, api_id,
                                           query, w.position) != 0) {
        c.close(false);
        s.say("init-connection-build-failed");
        return TG_LOGIN_FAILED;
    }
    result = tg_mtproto_rpc_result{};
    rc = tg_mtproto_send_encrypted_query_limited(&c.ctx, wrapped, wrapped_length, &result, out,
                                                 s.label, kStepPackets);
    if (rc != 0)
        s.failed();
    const bool saved_ok = c.close(rc == 0 || rc == TG_MTPROTO_QUERY_NO_ANSWER);
    if (rc != 0)
        return TG_LOGIN_FAILED;
    if (result.constructor == TG_MTPROTO_RPC_ERROR) {
        char text[128];
        report_rpc_error(s, result, text, sizeof text);
        return std::strcmp(text, "PASSWORD_HASH_INVALID") == 0 ? TG_LOGIN_PASSWORD_INVALID
                                                               : TG_LOGIN_FAILED;
    }
    if (tg_mtproto_unpack_gzip_result(&result, out, s.label) != 0)
        return TG_LOGIN_FAILED;
    if (result.constructor == TG_MTPROTO_AUTH_AUTHORIZATION)
        return saved_ok ? TG_LOGIN_OK : TG_LOGIN_FAILED;
    if (result.constructor == TG_MTPROTO_AUTH_AUTHORIZATION_SIGN_UP_REQUIRED) {
        s.say("signup-required");
        return TG_LOGIN_FAILED;
    }
    s.say("unexpected-result 0x%08lx", static_cast<unsigned long>(result.constructor));
    return TG_LOGIN_FAILED;
}

} // namespace

// ---- send code ------------------------------------------------------------------------

int tg_mtproto_auth_send_code(const char *host, const char *port, const char *dc_text,
                              const char *api_id_text, const char *api_hash, const char *phone,
                              const char *auth_file, const char *code_hash_file, FILE *out)
{
    if (out == nullptr)
        return TG_LOGIN_FAILED;
    step_out s{out, kSendCodeLabel, false};
    uint32_t api_id = 0;
    if (!text_given(host) || !text_given(port) || !dc_text_ok(dc_text) ||
        tg_mtproto_parse_api_id(api_id_text, &api_id) != 0 || !text_given(api_hash) ||
        !text_given(phone) || !text_given(auth_file) || !text_given(code_hash_file)) {
        s.say("invalid-arguments");
        return TG_LOGIN_FAILED;
    }
    uint8_t query[kQueryCapacity];
    uint8_t wrapped[kWrappedCapacity];
    tg_wipe_guard query_guard(query, sizeof query);
    tg_wipe_guard wrapped_guard(wrapped, sizeof wrapped);
    uint32_t wrapped_length = 0;
    tg_mtproto_tl_writer w;
    tg_mtproto_tl_writer_init(&w, query, sizeof query);
    if (tg_mtproto_build_auth_send_code(&w, phone, api_id, api_hash) != TG_MTPROTO_TL_OK) {
        s.say("query-build-failed");
        return TG_LOGIN_FAILED;
    }
    if (!wrap_login_query(query, w.position, api_id, wrapped, &wrapped_length)) {
        s.say("init-connection-build-failed");
        return TG_LOGIN_FAILED;
    }

    tg_mtproto_auth_context ctx{};
    tg_wipe_guard ctx_guard(ctx);
    // One login at a time: the key exchange's work area is this function's.
    static tg_mtproto_kx_work kx;
    if (tg_mtproto_auth_key_exchange(host, port, dc_text, out, s.label, &ctx, &kx) != 0)
        return s.failed();
    s.mid_line = true; // the exchange's dots
    s.dot();
    tg_mtproto_rpc_result result{};
    int rc = tg_mtproto_send_encrypted_query_limited(&ctx, wrapped, wrapped_length, &result, out,
                                                     s.label, kStepPackets);
    tg_mtproto_close_auth_context(&ctx);
    if (rc != 0)
        return s.failed();
    if (result.constructor == TG_MTPROTO_RPC_ERROR) {
        char text[128];
        int32_t code = 0;
        if (tg_mtproto_rpc_error_text(&result, &code, text, sizeof text) == 0) {
            int dc = tg_mtproto_phone_migrate_dc(text);
            if (dc != 0) {
                s.end_line();
                return TG_LOGIN_MIGRATE_BASE + dc;
            }
        }
        report_rpc_error(s, result, text, sizeof text);
        return TG_LOGIN_FAILED;
    }
    if (tg_mtproto_unpack_gzip_result(&result, out, s.label) != 0)
        return s.failed();
    if (result.constructor != TG_MTPROTO_AUTH_SENT_CODE &&
        result.constructor != TG_MTPROTO_AUTH_SENT_CODE_SUCCESS &&
        result.constructor != TG_MTPROTO_AUTH_SENT_CODE_PAYMENT_REQUIRED) {
        s.say("unexpected-result 0x%08lx", static_cast<unsigned long>(result.constructor));
        return TG_LOGIN_FAILED;
    }
    tg_mtproto_sent_code sent{};
    if (tg_mtproto_parse_sent_code(result.constructor, result.body, result.body_length, &sent) !=
            TG_MTPROTO_TL_OK ||
        sent.phone_code_hash[0] == '\0') {
        s.say("sent-code-parse-failed");
        return TG_LOGIN_FAILED;
    }
    tg_mtproto_session_status st =
        tg_mtproto_session_save_authorization(auth_file, &ctx.session, ctx.auth_key, 1);
    if (st != TG_SESSION_OK) {
        s.say("auth-file-save-failed (%s)", tg_mtproto_session_status_name(st));
        return TG_LOGIN_FAILED;
    }
    tg_file_status fs = tg_mtproto_save_code_hash(code_hash_file, sent.phone_code_hash);
    if (fs != TG_FILE_OK) {
        s.say("code-hash-save-failed (%s)", tg_file_status_name(fs));
        return TG_LOGIN_FAILED;
    }
    s.end_line();
    std::fputs("Login code sent.\n", out);
    const char *line = tg_mtproto_sent_code_type_line(sent.type);
    if (line != nullptr)
        std::fprintf(out, "%s\n", line);
    std::fflush(out);
    return TG_LOGIN_OK;
}

int tg_mtproto_auth_send_code_file(const char *host, const char *port, const char *dc_text,
                                   const char *api_file, const char *phone,
                                   const char *auth_file, const char *code_hash_file, FILE *out)
{
    char api_id[TG_MTPROTO_API_ID_SIZE];
    char api_hash[TG_MTPROTO_API_HASH_SIZE];
    tg_wipe_guard id_guard(api_id, sizeof api_id);
    tg_wipe_guard hash_guard(api_hash, sizeof api_hash);
    if (load_api(api_file, api_id, api_hash, out, kSendCodeLabel) != 0)
        return TG_LOGIN_FAILED;
    return tg_mtproto_auth_send_code(host, port, dc_text, api_id, api_hash, phone, auth_file,
                                     code_hash_file, out);
}

// ---- sign in / sign up ---------------------------------------------------------------------

namespace {

enum class code_step { sign_in, sign_up };

int run_code_step(code_step kind, const char *host, const char *port, const char *api_id_text,
                  const char *auth_file, const char *phone, const char *code_hash_file,
                  const char *code, const char *first_name, const char *last_name,
                  const char *dc_text, FILE *out)
{
    if (out == nullptr)
        return TG_LOGIN_FAILED;
    const bool sign_in = kind == code_step::sign_in;
    step_out s{out, sign_in ? kSignInLabel : kSignUpLabel, false};
    uint32_t api_id = 0;
    if (!text_given(host) || !text_given(port) || !text_given(auth_file) ||
        tg_mtproto_parse_api_id(api_id_text, &api_id) != 0 || !dc_text_ok(dc_text) ||
        !text_given(phone) || !text_given(code_hash_file) ||
        (sign_in ? !text_given(code) : !text_given(first_name))) {
        s.say("invalid-arguments");
        return TG_LOGIN_FAILED;
    }
    char hash[TG_MTPROTO_CODE_HASH_SIZE];
    tg_wipe_guard hash_guard(hash, sizeof hash);
    if (tg_mtproto_load_code_hash(code_hash_file, hash, out, s.label) != 0)
        return TG_LOGIN_FAILED;

    tg_mtproto_auth_context ctx{};
    tg_wipe_guard ctx_guard(ctx);
    if (tg_mtproto_ensure_saved_auth_context(host, port, auth_file, dc_text, &ctx, out,
                                             s.label) != 0)
        return s.failed();
    if (sign_in)
        s.dot();
    uint8_t query[kQueryCapacity];
    uint8_t wrapped[kWrappedCapacity];
    tg_wipe_guard query_guard(query, sizeof query);
    tg_wipe_guard wrapped_guard(wrapped, sizeof wrapped);
    uint32_t wrapped_length = 0;
    tg_mtproto_tl_writer w;
    tg_mtproto_tl_writer_init(&w, query, sizeof query);
    tg_mtproto_tl_status built =
        sign_in ? tg_mtproto_build_auth_sign_in(&w, phone, hash, code)
                : tg_mtproto_build_auth_sign_up(&w, phone, hash, first_name, last_name);
    if (built != TG_MTPROTO_TL_OK) {
        tg_mtproto_close_auth_context(&ctx);
        s.say("query-build-failed");
        return TG_LOGIN_FAILED;
    }
    if (!wrap_login_query(query, w.position, api_id, wrapped, &wrapped_length)) {
        tg_mtproto_close_auth_context(&ctx);
        s.say("init-connection-build-failed");
        return TG_LOGIN_FAILED;
    }
    if (sign_in)
        s.dot();
    tg_mtproto_rpc_result result{};
    int rc = tg_mtproto_send_encrypted_query_limited(&ctx, wrapped, wrapped_length, &result, out,
                                                     s.label,
                                                     sign_in ? kStepPackets : kReadOnlyPackets);
    if (rc != 0)
        s.failed();
    else if (sign_in)
        s.dot();
    tg_mtproto_close_auth_context(&ctx);
    bool saved_ok = true;
    if (rc == 0 || (sign_in && rc == TG_MTPROTO_QUERY_NO_ANSWER))
        save_session(s, auth_file, ctx, &saved_ok);
    if (rc != 0)
        return TG_LOGIN_FAILED;
    s.end_line();

    if (result.constructor == TG_MTPROTO_RPC_ERROR) {
        char text[128];
        report_rpc_error(s, result, text, sizeof text);
        return sign_in ? tg_mtproto_login_error_result(text) : TG_LOGIN_FAILED;
    }
    if (tg_mtproto_unpack_gzip_result(&result, out, s.label) != 0)
        return TG_LOGIN_FAILED;
    if (result.constructor == TG_MTPROTO_AUTH_AUTHORIZATION_SIGN_UP_REQUIRED) {
        if (sign_in)
            s.say("signup-required; run --mtproto-auth-sign-up");
        else
            s.say("signup-still-required");
        return TG_LOGIN_FAILED;
    }
    if (result.constructor != TG_MTPROTO_AUTH_AUTHORIZATION) {
        s.say("unexpected-result 0x%08lx", static_cast<unsigned long>(result.constructor));
        return TG_LOGIN_FAILED;
    }
    if (!saved_ok)
        return TG_LOGIN_FAILED;
    if (!sign_in) {
        s.say("signed up");
        s.say("auth state updated");
    }
    return TG_LOGIN_OK;
}

} // namespace

int tg_mtproto_auth_sign_in(const char *host, const char *port, const char *api_id_text,
                            const char *auth_file, const char *phone,
                            const char *code_hash_file, const char *code, const char *dc_text,
                            FILE *out)
{
    return run_code_step(code_step::sign_in, host, port, api_id_text, auth_file, phone,
                         code_hash_file, code, nullptr, nullptr, dc_text, out);
}

int tg_mtproto_auth_sign_in_file(const char *host, const char *port, const char *api_file,
                                 const char *auth_file, const char *phone,
                                 const char *code_hash_file, const char *code,
                                 const char *dc_text, FILE *out)
{
    char api_id[TG_MTPROTO_API_ID_SIZE];
    char api_hash[TG_MTPROTO_API_HASH_SIZE];
    tg_wipe_guard id_guard(api_id, sizeof api_id);
    tg_wipe_guard hash_guard(api_hash, sizeof api_hash);
    if (load_api(api_file, api_id, api_hash, out, kSignInLabel) != 0)
        return TG_LOGIN_FAILED;
    tg_mtproto_wipe(api_hash, sizeof api_hash);
    return tg_mtproto_auth_sign_in(host, port, api_id, auth_file, phone, code_hash_file, code,
                                   dc_text, out);
}

int tg_mtproto_auth_sign_up(const char *host, const char *port, const char *api_id_text,
                            const char *auth_file, const char *phone,
                            const char *code_hash_file, const char *first_name,
                            const char *last_name, const char *dc_text, FILE *out)
{
    return run_code_step(code_step::sign_up, host, port, api_id_text, auth_file, phone,
                         code_hash_file, nullptr, first_name, last_name, dc_text, out);
}

// ---- password ---------------------------------------------------------------------------

int tg_mtproto_auth_check_password_text(const char *host, const char *port,
                                        const char *api_id_text, const char *auth_file,
                                        const char *dc_text, const char *password, FILE *out)
{
    if (out == nullptr)
        return TG_LOGIN_FAILED;
    size_t n = password != nullptr ? strnlen(password, TG_MTPROTO_PASSWORD_SIZE) : 0;
    return check_password_bytes(host, port, api_id_text, auth_file, dc_text, password, n, out);
}

int tg_mtproto_auth_check_password(const char *host, const char *port, const char *api_id_text,
                                   const char *auth_file, const char *dc_text,
                                   const char *password_file, FILE *out)
{
    if (out == nullptr)
        return TG_LOGIN_FAILED;
    char password[TG_MTPROTO_PASSWORD_SIZE];
    tg_wipe_guard guard(password, sizeof password);
    size_t n = 0;
    if (tg_mtproto_load_password_file(password_file, password, &n, out, kCheckPasswordLabel) != 0)
        return TG_LOGIN_FAILED;
    return check_password_bytes(host, port, api_id_text, auth_file, dc_text, password, n, out);
}

int tg_mtproto_auth_check_password_file(const char *host, const char *port,
                                        const char *api_file, const char *auth_file,
                                        const char *dc_text, const char *password_file,
                                        FILE *out)
{
    char api_id[TG_MTPROTO_API_ID_SIZE];
    char api_hash[TG_MTPROTO_API_HASH_SIZE];
    tg_wipe_guard id_guard(api_id, sizeof api_id);
    tg_wipe_guard hash_guard(api_hash, sizeof api_hash);
    if (load_api(api_file, api_id, api_hash, out, kCheckPasswordLabel) != 0)
        return TG_LOGIN_FAILED;
    tg_mtproto_wipe(api_hash, sizeof api_hash);
    return tg_mtproto_auth_check_password(host, port, api_id, auth_file, dc_text, password_file,
                                          out);
}

// ---- read-only queries ----------------------------------------------------------------------

namespace {

// Each printer reads the unpacked result of its query and reports it.
int print_password(step_out &s, const tg_mtproto_rpc_result &result)
{
    tg_mtproto_password_params p{};
    tg_wipe_guard guard(p);
    if (tg_mtproto_parse_account_password(result.constructor, result.body, result.body_length,
                                          &p) != TG_MTPROTO_TL_OK) {
        s.say("password-parse-failed constructor 0x%08lx",
              static_cast<unsigned long>(result.constructor));
        return TG_LOGIN_FAILED;
    }
    s.say("ok");
    s.say("has_password %s", yes_no(p.has_password));
    if (p.algorithm_present)
        s.say("current_algo 0x%08lx", static_cast<unsigned long>(p.algorithm));
    if (p.algorithm_present && p.algorithm == TG_MTPROTO_SRP_ALGORITHM)
        s.say("srp params salt1 %lu salt2 %lu p %lu B %lu g %lu srp_id 0x%08lx%08lx",
              static_cast<unsigned long>(p.salt1_length),
              static_cast<unsigned long>(p.salt2_length), static_cast<unsigned long>(p.p_length),
              static_cast<unsigned long>(p.srp_b_length), static_cast<unsigned long>(p.g),
              static_cast<unsigned long>(p.srp_id_high), static_cast<unsigned long>(p.srp_id_low));
    s.say("srp_check pending");
    return TG_LOGIN_OK;
}

int print_config(step_out &s, const tg_mtproto_rpc_result &result)
{
    tg_mtproto_config_summary c{};
    if (tg_mtproto_parse_config_summary(result.constructor, result.body, result.body_length,
                                        &c) != TG_MTPROTO_TL_OK) {
        s.say("config-parse-failed constructor 0x%08lx",
              static_cast<unsigned long>(result.constructor));
        return TG_LOGIN_FAILED;
    }
    s.say("ok");
    s.say("this_dc %lu", static_cast<unsigned long>(c.this_dc));
    s.say("date %lu expires %lu", static_cast<unsigned long>(c.date),
          static_cast<unsigned long>(c.expires));
    return TG_LOGIN_OK;
}

int print_self(step_out &s, const tg_mtproto_rpc_result &result)
{
    tg_mtproto_first_user u{};
    if (tg_mtproto_parse_first_user(result.constructor, result.body, result.body_length, &u) !=
        TG_MTPROTO_TL_OK) {
        s.say("user-parse-failed constructor 0x%08lx",
              static_cast<unsigned long>(result.constructor));
        return TG_LOGIN_FAILED;
    }
    s.say("ok");
    s.say("id 0x%08lx%08lx", static_cast<unsigned long>(u.id_hi),
          static_cast<unsigned long>(u.id_lo));
    s.say("self %s bot %s", yes_no(u.self), yes_no(u.bot));
    // Names are anybody's text: controls never reach the terminal.
    char first[sizeof u.first_name], last[sizeof u.last_name], user[sizeof u.username];
    (void)tg_text_filter_utf8(u.first_name, std::strlen(u.first_name), first, sizeof first,
                              nullptr);
    (void)tg_text_filter_utf8(u.last_name, std::strlen(u.last_name), last, sizeof last, nullptr);
    (void)tg_text_filter_utf8(u.username, std::strlen(u.username), user, sizeof user, nullptr);
    if ((u.flags & 0x6u) != 0)
        s.say("name %s %s", first, last);
    if ((u.flags & 0x8u) != 0)
        s.say("username %s", user);
    return TG_LOGIN_OK;
}

int print_status(step_out &s, const tg_mtproto_rpc_result &result)
{
    if (result.constructor == TG_MTPROTO_AUTH_AUTHORIZATION_SIGN_UP_REQUIRED) {
        s.say("signup-required");
        return TG_LOGIN_FAILED;
    }
    if (result.constructor != TG_MTPROTO_AUTH_AUTHORIZATION) {
        tg_mtproto_first_user u{};
        if (tg_mtproto_parse_first_user(result.constructor, result.body, result.body_length,
                                        &u) != TG_MTPROTO_TL_OK) {
            s.say("session-state-unknown constructor 0x%08lx",
                  static_cast<unsigned long>(result.constructor));
            return TG_LOGIN_FAILED;
        }
    }
    s.say("ok");
    return TG_LOGIN_OK;
}

// The read-only queries: one row each.
struct read_only_row {
    const char *label;
    query_builder build;
    int (*print)(step_out &, const tg_mtproto_rpc_result &);
};

constexpr read_only_row kGetPassword{kGetPasswordLabel, tg_mtproto_build_account_get_password,
                                     print_password};
constexpr read_only_row kGetConfig{kGetConfigLabel, tg_mtproto_build_help_get_config,
                                   print_config};
constexpr read_only_row kGetSelf{kGetSelfLabel, tg_mtproto_build_users_get_users_self,
                                 print_self};
constexpr read_only_row kStatus{kStatusLabel, tg_mtproto_build_users_get_users_self,
                                print_status};

int run_read_only(const read_only_row &row, const char *host, const char *port,
                  const char *api_id_text, const char *auth_file, const char *dc_text, FILE *out)
{
    if (out == nullptr)
        return TG_LOGIN_FAILED;
    step_out s{out, row.label, false};
    tg_mtproto_rpc_result result{};
    if (read_only_query(s, host, port, api_id_text, auth_file, dc_text, row.build, &result) != 0)
        return TG_LOGIN_FAILED;
    return row.print(s, result);
}

} // namespace

int tg_mtproto_auth_get_password(const char *host, const char *port, const char *api_id_text,
                                 const char *auth_file, const char *dc_text, FILE *out)
{
    return run_read_only(kGetPassword, host, port, api_id_text, auth_file, dc_text, out);
}

int tg_mtproto_auth_get_config(const char *host, const char *port, const char *api_id_text,
                               const char *auth_file, const char *dc_text, FILE *out)
{
    return run_read_only(kGetConfig, host, port, api_id_text, auth_file, dc_text, out);
}

int tg_mtproto_auth_get_self(const char *host, const char *port, const char *api_id_text,
                             const char *auth_file, const char *dc_text, FILE *out)
{
    return run_read_only(kGetSelf, host, port, api_id_text, auth_file, dc_text, out);
}

int tg_mtproto_auth_status(const char *host, const char *port, const char *api_id_text,
                           const char *auth_file, const char *dc_text, FILE *out)
{
    return run_read_only(kStatus, host, port, api_id_text, auth_file, dc_text, out);
}

namespace {

using read_only_step = int (*)(const char *, const char *, const char *, const char *,
                               const char *, FILE *);

int with_api_file(read_only_step step, const char *label, const char *host, const char *port,
                  const char *api_file, const char *auth_file, const char *dc_text, FILE *out)
{
    char api_id[TG_MTPROTO_API_ID_SIZE];
    char api_hash[TG_MTPROTO_API_HASH_SIZE];
    tg_wipe_guard id_guard(api_id, sizeof api_id);
    tg_wipe_guard hash_guard(api_hash, sizeof api_hash);
    if (load_api(api_file, api_id, api_hash, out, label) != 0)
        return TG_LOGIN_FAILED;
    tg_mtproto_wipe(api_hash, sizeof api_hash);
    return step(host, port, api_id, auth_file, dc_text, out);
}

} // namespace

int tg_mtproto_auth_get_password_file(const char *host, const char *port, const char *api_file,
                                      const char *auth_file, const char *dc_text, FILE *out)
{
    return with_api_file(tg_mtproto_auth_get_password, kGetPasswordLabel, host, port, api_file,
                         auth_file, dc_text, out);
}

int tg_mtproto_auth_get_config_file(const char *host, const char *port, const char *api_file,
                                    const char *auth_file, const char *dc_text, FILE *out)
{
    return with_api_file(tg_mtproto_auth_get_config, kGetConfigLabel, host, port, api_file,
                         auth_file, dc_text, out);
}

int tg_mtproto_auth_status_file(const char *host, const char *port, const char *api_file,
                                const char *auth_file, const char *dc_text, FILE *out)
{
    return with_api_file(tg_mtproto_auth_status, kStatusLabel, host, port, api_file, auth_file,
                         dc_text, out);
}
