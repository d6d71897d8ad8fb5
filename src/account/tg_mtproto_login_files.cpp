#include "tg_mtproto_login_files.h"

#include "tg_mtproto_encrypted.h"
#include "tg_mtproto_session.h"
#include "tg_mtproto_wipe.h"
#include "tg_platform.h"
#include "tg_report.h"

#include <cstdarg>
#include <cstring>

namespace {

[[gnu::format(printf, 3, 4)]] void say(FILE *out, const char *label, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    tg_vreportf(out, label != nullptr ? label : "mtproto", format, args);
    va_end(args);
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_line_end(char c) { return c == '\r' || c == '\n'; }

// The next non-empty line of text[*pos..length), trimmed, copied into `out`
// (at most capacity - 1 characters). False when no line is left.
bool next_line(const char *text, size_t length, size_t *pos, char *out, size_t capacity)
{
    while (*pos < length) {
        size_t start = *pos;
        size_t end = start;
        while (end < length && !is_line_end(text[end]))
            ++end;
        *pos = end;
        while (*pos < length && is_line_end(text[*pos]))
            ++*pos;
        while (start < end && is_blank(text[start]))
            ++start;
        while (end > start && is_blank(text[end - 1]))
            --end;
        if (end == start)
            continue;
        size_t n = end - start;
        if (n > capacity - 1)
            n = capacity - 1;
        std::memcpy(out, text + start, n);
        out[n] = '\0';
        return true;
    }
    return false;
}

constexpr const char *kLocalLabel = "mtproto local-files";

} // namespace

int tg_mtproto_load_api_file(const char *path, char api_id[TG_MTPROTO_API_ID_SIZE],
                             char api_hash[TG_MTPROTO_API_HASH_SIZE], FILE *out,
                             const char *label)
{
    if (api_id == nullptr || api_hash == nullptr)
        return 2;
    api_id[0] = '\0';
    api_hash[0] = '\0';
    if (path == nullptr || path[0] == '\0') {
        say(out, label, "api-file-invalid");
        return 2;
    }
    char text[TG_MTPROTO_API_FILE_MAX + 1];
    tg_wipe_guard text_guard(text, sizeof text);
    size_t length = 0;
    tg_file_status st = tg_file_read_text(path, text, sizeof text, &length);
    if (st == TG_FILE_TOO_LARGE) {
        say(out, label, "api-file-too-large");
        return 2;
    }
    if (st != TG_FILE_OK) {
        say(out, label, "api-file-load-failed (%s)", tg_file_status_name(st));
        return 2;
    }
    size_t pos = 0;
    if (!next_line(text, length, &pos, api_id, TG_MTPROTO_API_ID_SIZE) ||
        !next_line(text, length, &pos, api_hash, TG_MTPROTO_API_HASH_SIZE)) {
        tg_mtproto_wipe(api_id, TG_MTPROTO_API_ID_SIZE);
        tg_mtproto_wipe(api_hash, TG_MTPROTO_API_HASH_SIZE);
        say(out, label, "api-file-incomplete");
        return 2;
    }
    return 0;
}

tg_mtproto_code_hash_status tg_mtproto_read_code_hash(const char *path,
                                                      char hash[TG_MTPROTO_CODE_HASH_SIZE],
                                                      tg_file_status *file_status)
{
    tg_file_status ignored = TG_FILE_OK;
    if (file_status == nullptr)
        file_status = &ignored;
    *file_status = TG_FILE_OK;
    if (hash == nullptr)
        return TG_CODE_HASH_LOAD_FAILED;
    hash[0] = '\0';
    if (path == nullptr || path[0] == '\0')
        return TG_CODE_HASH_NO_PATH;
    size_t length = 0;
    *file_status = tg_file_read_text(path, hash, TG_MTPROTO_CODE_HASH_SIZE, &length);
    if (*file_status == TG_FILE_TOO_LARGE)
        return TG_CODE_HASH_TOO_LARGE;
    if (*file_status != TG_FILE_OK)
        return TG_CODE_HASH_LOAD_FAILED;
    length = std::strlen(hash); // an embedded NUL ends the hash
    while (length > 0 && (is_blank(hash[length - 1]) || is_line_end(hash[length - 1])))
        hash[--length] = '\0';
    return length == 0 ? TG_CODE_HASH_EMPTY : TG_CODE_HASH_OK;
}

int tg_mtproto_load_code_hash(const char *path, char hash[TG_MTPROTO_CODE_HASH_SIZE], FILE *out,
                              const char *label)
{
    tg_file_status fs = TG_FILE_OK;
    switch (tg_mtproto_read_code_hash(path, hash, &fs)) {
    case TG_CODE_HASH_OK:
        return 0;
    case TG_CODE_HASH_EMPTY:
        say(out, label, "code-hash-empty");
        return 2;
    case TG_CODE_HASH_NO_PATH:
        say(out, label, "invalid-arguments");
        return 2;
    default:
        say(out, label, "code-hash-load-failed (%s)", tg_file_status_name(fs));
        return 2;
    }
}

tg_file_status tg_mtproto_save_code_hash(const char *path, const char *hash)
{
    if (hash == nullptr)
        return TG_FILE_INVALID_ARGUMENT;
    char line[TG_MTPROTO_CODE_HASH_SIZE + 1];
    size_t n = std::strlen(hash);
    if (n > TG_MTPROTO_CODE_HASH_SIZE - 2)
        return TG_FILE_TOO_LARGE;
    std::memcpy(line, hash, n);
    line[n] = '\n';
    return tg_file_write_private(path, line, n + 1);
}

int tg_mtproto_load_password_file(const char *path, char password[TG_MTPROTO_PASSWORD_SIZE],
                                  size_t *length, FILE *out, const char *label)
{
    if (password == nullptr || length == nullptr)
        return 2;
    *length = 0;
    password[0] = '\0';
    if (path == nullptr || path[0] == '\0') {
        say(out, label, "invalid-arguments");
        return 2;
    }
    size_t n = 0;
    tg_file_status st = tg_file_read_text(path, password, TG_MTPROTO_PASSWORD_SIZE, &n);
    if (st == TG_FILE_TOO_LARGE) {
        tg_mtproto_wipe(password, TG_MTPROTO_PASSWORD_SIZE);
        say(out, label, "password-file-too-large");
        return 2;
    }
    if (st != TG_FILE_OK) {
        tg_mtproto_wipe(password, TG_MTPROTO_PASSWORD_SIZE);
        say(out, label, "password-file-load-failed (%s)", tg_file_status_name(st));
        return 2;
    }
    while (n > 0 && is_line_end(password[n - 1]))
        password[--n] = '\0';
    if (n == 0) {
        tg_mtproto_wipe(password, TG_MTPROTO_PASSWORD_SIZE);
        say(out, label, "password-file-empty");
        return 2;
    }
    *length = n;
    return 0;
}

void tg_mtproto_check_secret_file_permissions(const char *path, const char *kind, FILE *out)
{
    if (out == nullptr || path == nullptr || path[0] == '\0')
        return;
    if (tg_platform_file_is_shared(path) == 1) {
        std::fprintf(out, "mtproto local-files: warning %s permissions are broad\n",
                     kind != nullptr ? kind : "file");
        std::fflush(out);
    }
}

int tg_mtproto_auth_inspect(const char *auth_file, FILE *out)
{
    constexpr const char *label = "mtproto auth.inspect";
    if (out == nullptr)
        return 2;
    if (auth_file == nullptr || auth_file[0] == '\0') {
        say(out, label, "invalid-arguments");
        return 2;
    }
    tg_mtproto_session s{};
    uint8_t key[TG_MTPROTO_AUTH_KEY_SIZE];
    tg_wipe_guard key_guard(key, sizeof key);
    tg_mtproto_session_status st = tg_mtproto_session_load_authorization(auth_file, &s, key);
    if (st != TG_SESSION_OK) {
        say(out, label, "auth-file-invalid (%s)", tg_mtproto_session_status_name(st));
        return 2;
    }
    uint32_t id_hi = 0, id_lo = 0;
    tg_mtproto_auth_key_id(key, &id_hi, &id_lo);
    tg_mtproto_wipe(key, sizeof key);
    say(out, label, "file valid");
    say(out, label, "dc_id=%lu", static_cast<unsigned long>(s.dc_id));
    say(out, label, "auth_key=present");
    if (id_hi != s.auth_key_id_hi || id_lo != s.auth_key_id_lo) {
        say(out, label, "auth_key_id=mismatch");
        return 2;
    }
    say(out, label, "auth_key_id=matches");
    say(out, label, "server_salt=present");
    say(out, label, "session_id=present");
    say(out, label, "seq_no=%lu", static_cast<unsigned long>(s.seq_no));
    say(out, label, (s.last_msg_id_hi | s.last_msg_id_lo) == 0 ? "last_msg_id=none"
                                                                : "last_msg_id=present");
    return 0;
}

int tg_mtproto_auth_check_local_files(const char *api_file, const char *auth_file,
                                      const char *password_file, const char *code_hash_file,
                                      FILE *out)
{
    if (out == nullptr)
        return 2;
    bool ok = true;

    tg_mtproto_check_secret_file_permissions(api_file, "api-file", out);
    {
        char api_id[TG_MTPROTO_API_ID_SIZE];
        char api_hash[TG_MTPROTO_API_HASH_SIZE];
        tg_wipe_guard g1(api_id, sizeof api_id);
        tg_wipe_guard g2(api_hash, sizeof api_hash);
        uint32_t id = 0;
        bool valid = tg_mtproto_load_api_file(api_file, api_id, api_hash, nullptr, nullptr) == 0 &&
                     tg_mtproto_parse_api_id(api_id, &id) == 0;
        say(out, kLocalLabel, valid ? "api-file ok" : "api-file invalid");
        ok = ok && valid;
    }

    tg_mtproto_check_secret_file_permissions(auth_file, "auth-file", out);
    {
        tg_mtproto_session s{};
        uint8_t key[TG_MTPROTO_AUTH_KEY_SIZE];
        tg_wipe_guard key_guard(key, sizeof key);
        tg_mtproto_session_status st = auth_file != nullptr && auth_file[0] != '\0'
                                           ? tg_mtproto_session_load_authorization(auth_file, &s, key)
                                           : TG_SESSION_INVALID_ARGUMENT;
        if (st == TG_SESSION_OK) {
            say(out, kLocalLabel, "auth-file ok");
            say(out, kLocalLabel, "auth-file dc_id=%lu", static_cast<unsigned long>(s.dc_id));
        } else {
            say(out, kLocalLabel, "auth-file invalid (%s)", tg_mtproto_session_status_name(st));
            ok = false;
        }
    }

    if (password_file != nullptr && password_file[0] != '\0') {
        tg_mtproto_check_secret_file_permissions(password_file, "password-file", out);
        char password[TG_MTPROTO_PASSWORD_SIZE];
        tg_wipe_guard guard(password, sizeof password);
        size_t n = 0;
        bool valid =
            tg_mtproto_load_password_file(password_file, password, &n, nullptr, nullptr) == 0;
        say(out, kLocalLabel, valid ? "password-file ok" : "password-file invalid");
        ok = ok && valid;
    } else {
        say(out, kLocalLabel, "password-file skipped");
    }

    if (code_hash_file != nullptr && code_hash_file[0] != '\0') {
        tg_mtproto_check_secret_file_permissions(code_hash_file, "code-hash-file", out);
        char hash[TG_MTPROTO_CODE_HASH_SIZE];
        tg_file_status fs = TG_FILE_OK;
        tg_mtproto_code_hash_status cs = tg_mtproto_read_code_hash(code_hash_file, hash, &fs);
        tg_mtproto_wipe(hash, sizeof hash);
        if (cs != TG_CODE_HASH_OK) {
            if (cs == TG_CODE_HASH_TOO_LARGE)
                say(out, kLocalLabel, "code-hash-file-too-large");
            else if (cs == TG_CODE_HASH_EMPTY)
                say(out, kLocalLabel, "code-hash-file-empty");
            else
                say(out, kLocalLabel, "code-hash-file-load-failed (%s)",
                    tg_file_status_name(fs));
            say(out, kLocalLabel, "code-hash-file invalid");
            say(out, kLocalLabel, "failed");
            return 2;
        }
        say(out, kLocalLabel, "code-hash-file ok");
    } else {
        say(out, kLocalLabel, "code-hash-file skipped");
    }

    say(out, kLocalLabel, ok ? "ok" : "failed");
    return ok ? 0 : 2;
}

int tg_mtproto_auth_forget(const char *auth_file, const char *code_hash_file, FILE *out)
{
    int removed = 0;
    if (auth_file != nullptr && auth_file[0] != '\0' && tg_file_remove(auth_file) == TG_FILE_OK)
        ++removed;
    if (code_hash_file != nullptr && code_hash_file[0] != '\0' && tg_file_remove(code_hash_file) == TG_FILE_OK)
        ++removed;
    if (out != nullptr) {
        std::fprintf(out, "mtproto auth.forget: removed %d file(s)\n", removed);
        std::fflush(out);
    }
    return 0;
}

// ---- self-test (the "probe" module) ----------------------------------------------

namespace {

constexpr const char *kApiTmp = "telegram-mtproto-api-self-test.tmp";
constexpr const char *kApiMissing = "telegram-mtproto-api-missing-self-test.tmp";
constexpr const char *kPasswordTmp = "telegram-mtproto-password-self-test.tmp";
constexpr const char *kPasswordMissing = "telegram-mtproto-password-missing-self-test.tmp";

bool check_api_loader()
{
    static constexpr char kText[] = "\r\n  12345 \r\n\n\t0123abcd\t\r\n";
    if (tg_file_write_private(kApiTmp, kText, sizeof kText - 1) != TG_FILE_OK)
        return false;
    char id[TG_MTPROTO_API_ID_SIZE];
    char hash[TG_MTPROTO_API_HASH_SIZE];
    bool ok = tg_mtproto_load_api_file(kApiTmp, id, hash, nullptr, nullptr) == 0 &&
              std::strcmp(id, "12345") == 0 && std::strcmp(hash, "0123abcd") == 0;
    static constexpr char kOneLine[] = "12345\n";
    ok = ok && tg_file_write_private(kApiTmp, kOneLine, sizeof kOneLine - 1) == TG_FILE_OK &&
         tg_mtproto_load_api_file(kApiTmp, id, hash, nullptr, nullptr) == 2 && hash[0] == '\0';
    (void)tg_file_remove(kApiTmp);
    (void)tg_file_remove(kApiMissing);
    ok = ok && tg_mtproto_load_api_file(kApiMissing, id, hash, nullptr, nullptr) == 2;
    tg_mtproto_wipe(hash, sizeof hash);
    return ok;
}

bool check_password_loader()
{
    static constexpr char kText[] = " pass word \r\n";
    if (tg_file_write_private(kPasswordTmp, kText, sizeof kText - 1) != TG_FILE_OK)
        return false;
    char password[TG_MTPROTO_PASSWORD_SIZE];
    size_t n = 0;
    bool ok = tg_mtproto_load_password_file(kPasswordTmp, password, &n, nullptr, nullptr) == 0 &&
              n == 11 && std::memcmp(password, " pass word ", 11) == 0;
    ok = ok && tg_file_write_private(kPasswordTmp, "\r\n", 2) == TG_FILE_OK &&
         tg_mtproto_load_password_file(kPasswordTmp, password, &n, nullptr, nullptr) == 2;
    (void)tg_file_remove(kPasswordTmp);
    (void)tg_file_remove(kPasswordMissing);
    ok = ok && tg_mtproto_load_password_file(kPasswordMissing, password, &n, nullptr, nullptr) == 2;
    tg_mtproto_wipe(password, sizeof password);
    return ok;
}

} // namespace

int tg_mtproto_login_files_self_test()
{
    bool ok = check_api_loader();
    ok = check_password_loader() && ok;
    return ok ? 0 : 2;
}
