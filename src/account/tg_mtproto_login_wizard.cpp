// The interactive login: phone number, login code and two-factor password,
// read from standard input, chained over the single login steps.
#include "tg_mtproto_dc.h"
#include "tg_mtproto_dc_endpoint.h"
#include "tg_mtproto_login.h"
#include "tg_mtproto_login_files.h"
#include "tg_mtproto_wipe.h"
#include "tg_net.h"
#include "tg_platform.h"
#include "tg_report.h"

#include <cstring>

namespace {

constexpr const char *kLabel = "mtproto login wizard";
constexpr size_t kLineSize = 64; // at most 63 characters kept
constexpr int kPhoneAttempts = 3;
constexpr int kMaxDcSwitches = 3; // per phone attempt
constexpr unsigned kWizardConnectTimeout = 20;

constexpr const char *kRetryPhone =
    "Telegram did not accept that number. International format, digits only, country code "
    "first (Italy: 39 then the mobile number). Empty input aborts.\n";
constexpr const char *kRetryCode =
    "That code was not accepted. Check the latest Telegram message and try again.\n";
constexpr const char *kRetryPassword =
    "That password was not accepted. Try again (empty to abort).\n";
constexpr const char *kTwoFactorWarning =
    "2FA password required.\nWARNING: two-step verification derives the key with PBKDF2 "
    "(100000 iterations of SHA-512). On a slow 68k -- e.g. a stock 14 MHz 68020 -- this takes "
    "about 40 minutes, long enough for Telegram to drop the login before it finishes. If this "
    "machine is slow, disable Two-Step Verification on your account (Telegram app: Settings > "
    "Privacy and Security > Two-Step Verification) and sign in again. To try anyway, enter the "
    "password (empty to abort).\n";

void fail_line(FILE *out, const char *reason)
{
    tg_report(out, kLabel, reason);
}

void prompt(FILE *out, const char *text)
{
    std::fputs(text, out);
    std::fflush(out);
}

// One line of standard input (the line end consumed, characters beyond
// size - 1 dropped). 0, or -1 at the end of input or on a break with nothing read.
int read_line(char *buffer, size_t size)
{
    size_t length = 0;
    bool any = false;
    buffer[0] = '\0';
    for (;;) {
        char c = 0;
        int rc = tg_platform_stdin_read_char(3600, &c);
        if (rc == 0) {
            if (tg_platform_break_pending() != 0)
                return -1;
            continue;
        }
        if (rc < 0)
            return any ? 0 : -1;
        any = true;
        if (c == '\n')
            return 0;
        if (length + 1 < size) {
            buffer[length++] = c;
            buffer[length] = '\0';
        }
    }
}

void trim_trailing(char *text)
{
    size_t n = std::strlen(text);
    while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\t' || text[n - 1] == '\r' ||
                     text[n - 1] == '\n'))
        text[--n] = '\0';
}

// Keeps the decimal digits of `text`, in place.
void keep_digits(char *text)
{
    char *w = text;
    for (const char *r = text; *r != '\0'; ++r)
        if (*r >= '0' && *r <= '9')
            *w++ = *r;
    tg_mtproto_wipe(w, std::strlen(w));
    *w = '\0';
}

// Restores the network connect time-out when the wizard ends.
struct connect_timeout_guard {
    unsigned saved = tg_net_connect_timeout_seconds();
    bool changed = false;
    connect_timeout_guard()
    {
        if (saved < 1 || saved > kWizardConnectTimeout) {
            tg_net_set_connect_timeout_seconds(kWizardConnectTimeout);
            changed = true;
        }
    }
    ~connect_timeout_guard()
    {
        if (changed)
            tg_net_set_connect_timeout_seconds(saved);
    }
    connect_timeout_guard(const connect_timeout_guard &) = delete;
    connect_timeout_guard &operator=(const connect_timeout_guard &) = delete;
};

// The address the wizard talks to; a PHONE_MIGRATE moves it.
struct wizard_target {
    const char *host;
    const char *port;
    const char *dc_text;
    char dc_buffer[8];
};

int check_password(const wizard_target &t, const char *api_file, const char *auth_file,
                   const char *password, FILE *out)
{
    char api_id[TG_MTPROTO_API_ID_SIZE];
    char api_hash[TG_MTPROTO_API_HASH_SIZE];
    tg_wipe_guard id_guard(api_id, sizeof api_id);
    tg_wipe_guard hash_guard(api_hash, sizeof api_hash);
    if (tg_mtproto_load_api_file(api_file, api_id, api_hash, out, "mtproto auth.checkPassword") !=
        0)
        return TG_LOGIN_FAILED;
    tg_mtproto_wipe(api_hash, sizeof api_hash);
    return tg_mtproto_auth_check_password_text(t.host, t.port, api_id, auth_file, t.dc_text,
                                               password, out);
}

// The final status check, its lines kept back unless it fails.
int final_status(const wizard_target &t, const char *api_file, const char *auth_file, FILE *out)
{
    FILE *scratch = std::tmpfile();
    int rc = tg_mtproto_auth_status_file(t.host, t.port, api_file, auth_file, t.dc_text,
                                         scratch != nullptr ? scratch : out);
    if (rc == 0) {
        if (scratch != nullptr)
            std::fclose(scratch);
        std::fputs("Login complete.\n", out);
        std::fflush(out);
        return TG_LOGIN_OK;
    }
    if (scratch != nullptr) {
        std::rewind(scratch);
        char buffer[256];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, scratch)) > 0)
            std::fwrite(buffer, 1, n, out);
        std::fclose(scratch);
        std::fflush(out);
    }
    return TG_LOGIN_FAILED;
}

// Phone number loop with the DC switches; 0 when a code was sent.
int ask_phone_and_send_code(wizard_target &t, const char *api_file, const char *auth_file,
                            const char *code_hash_file, char phone[kLineSize], FILE *out)
{
    for (int attempt = 1;; ++attempt) {
        prompt(out, "Phone number: ");
        if (read_line(phone, kLineSize) != 0) {
            std::fputc('\n', out);
            fail_line(out, "input-closed");
            return TG_LOGIN_FAILED;
        }
        trim_trailing(phone);
        keep_digits(phone);
        if (phone[0] == '\0') {
            fail_line(out, "input-empty");
            return TG_LOGIN_FAILED;
        }
        std::fprintf(out, "Using phone number %s.\n", phone);
        std::fputs("Sending login code request.\n", out);
        int rc = tg_mtproto_auth_send_code_file(t.host, t.port, t.dc_text, api_file, phone,
                                                auth_file, code_hash_file, out);
        // Started against a server of one's own (a test or self-hosted data
        // centre), a PHONE_MIGRATE is followed only to an address the command
        // line gave: the phone number and API credentials never go to the
        // production network on their own.
        uint32_t start_dc = 0;
        const bool own_server =
            tg_mtproto_parse_dc_id(t.dc_text, &start_dc) != 0 ||
            !tg_mtproto_dc_endpoint_is_production(static_cast<int>(start_dc), t.host, t.port);
        for (int switches = 0; rc > TG_LOGIN_MIGRATE_BASE && rc <= TG_LOGIN_MIGRATE_BASE + 5 &&
                               switches < kMaxDcSwitches;
             ++switches) {
            int dc = rc - TG_LOGIN_MIGRATE_BASE;
            if (own_server && !tg_mtproto_dc_endpoint_configured(dc)) {
                tg_reportf(out, kLabel,
                           "dc-migration-needs-address; this number lives on DC %d: give its "
                           "address with --mtproto-dc %d <host> <port>",
                           dc, dc);
                return TG_LOGIN_FAILED;
            }
            std::fprintf(out, "Using Telegram DC %d.\n", dc);
            if (tg_mtproto_dc_endpoint(dc, &t.host, &t.port) != 0) {
                rc = TG_LOGIN_FAILED;
                break;
            }
            std::snprintf(t.dc_buffer, sizeof t.dc_buffer, "%d", dc);
            t.dc_text = t.dc_buffer;
            std::fputs("Sending login code request.\n", out);
            rc = tg_mtproto_auth_send_code_file(t.host, t.port, t.dc_text, api_file, phone,
                                                auth_file, code_hash_file, out);
        }
        if (rc == TG_LOGIN_OK)
            return TG_LOGIN_OK;
        if (rc > TG_LOGIN_MIGRATE_BASE) {
            // A DC outside 1..5, or one switch too many.
            fail_line(out, "dc-migration-failed");
            rc = TG_LOGIN_FAILED;
        }
        if (attempt >= kPhoneAttempts)
            return rc;
        std::fputs(kRetryPhone, out);
    }
}

} // namespace

int tg_mtproto_auth_login_wizard_file(const char *host, const char *port, const char *dc_text,
                                      const char *api_file, const char *auth_file,
                                      const char *code_hash_file, FILE *out)
{
    if (out == nullptr)
        return TG_LOGIN_FAILED;
    uint32_t dc = 0;
    if (host == nullptr || host[0] == '\0' || port == nullptr || port[0] == '\0' ||
        tg_mtproto_parse_dc_id(dc_text, &dc) != 0 || auth_file == nullptr ||
        auth_file[0] == '\0' || code_hash_file == nullptr || code_hash_file[0] == '\0') {
        fail_line(out, "invalid-arguments");
        return TG_LOGIN_FAILED;
    }
    {
        char api_id[TG_MTPROTO_API_ID_SIZE];
        char api_hash[TG_MTPROTO_API_HASH_SIZE];
        tg_wipe_guard id_guard(api_id, sizeof api_id);
        tg_wipe_guard hash_guard(api_hash, sizeof api_hash);
        if (tg_mtproto_load_api_file(api_file, api_id, api_hash, out, kLabel) != 0)
            return TG_LOGIN_FAILED;
    }
    std::fputs("Connecting to Telegram.\n", out);
    connect_timeout_guard timeout_guard;

    wizard_target t{host, port, dc_text, {}};
    char phone[kLineSize];
    tg_wipe_guard phone_guard(phone, sizeof phone);
    int rc = ask_phone_and_send_code(t, api_file, auth_file, code_hash_file, phone, out);
    if (rc != TG_LOGIN_OK)
        return rc;

    std::fputs("\nTelegram login code received.\n", out);
    for (;;) {
        std::fputs("Type the Telegram code and press Return.\n", out);
        prompt(out, "Telegram code (empty to abort): ");
        char code[kLineSize];
        tg_wipe_guard code_guard(code, sizeof code);
        if (read_line(code, sizeof code) != 0) {
            std::fputc('\n', out);
            fail_line(out, "input-closed");
            return TG_LOGIN_FAILED;
        }
        trim_trailing(code);
        if (code[0] == '\0') {
            fail_line(out, "aborted");
            return TG_LOGIN_FAILED;
        }
        std::fputs("Checking Telegram code.\n", out);
        rc = tg_mtproto_auth_sign_in_file(t.host, t.port, api_file, auth_file, phone,
                                          code_hash_file, code, t.dc_text, out);
        tg_mtproto_wipe(code, sizeof code);
        if (rc != TG_LOGIN_CODE_INVALID)
            break;
        std::fputs(kRetryCode, out);
    }

    if (rc == TG_LOGIN_PASSWORD_NEEDED) {
        std::fputs(kTwoFactorWarning, out);
        for (;;) {
            // Echo goes off before the prompt shows, so that an answer typed
            // the moment it appears is not shown either.
            (void)tg_platform_stdin_set_raw(1);
            prompt(out, "2FA password, empty to abort: ");
            char password[TG_MTPROTO_PASSWORD_SIZE];
            tg_wipe_guard password_guard(password, sizeof password);
            if (tg_platform_stdin_read_hidden_line(password, sizeof password) != 0) {
                std::fputc('\n', out);
                fail_line(out, "input-closed");
                return TG_LOGIN_FAILED;
            }
            std::fputc('\n', out);
            trim_trailing(password);
            if (password[0] == '\0') {
                fail_line(out, "aborted");
                return TG_LOGIN_FAILED;
            }
            rc = check_password(t, api_file, auth_file, password, out);
            tg_mtproto_wipe(password, sizeof password);
            if (rc != TG_LOGIN_PASSWORD_INVALID)
                break;
            std::fputs(kRetryPassword, out);
        }
    }
    if (rc != TG_LOGIN_OK)
        return rc;
    return final_status(t, api_file, auth_file, out);
}
