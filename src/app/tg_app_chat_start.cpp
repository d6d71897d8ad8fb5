/*
 * Drives the console start. The API credentials file is created when it cannot be opened, using
 * two prompted lines. The saved authorization is probed for its status and data centre, and the
 * login wizard runs when that login is missing, unreadable or marked ended. The chat then opens on
 * the data centre of the saved login. The second probe after the wizard is what makes the chat use
 * the login just written. The chat-file mode is shorter: it starts the wizard only when the
 * authorization file cannot be read, and on a failed wizard it removes an authorization file that
 * exists.
 */
#include "tg_app_chat_start.h"

#include "tg_console_chat.h"
#include "tg_file.h"
#include "tg_mtproto_dc_endpoint.h"
#include "tg_mtproto_login.h"
#include "tg_mtproto_session.h"
#include "tg_mtproto_wipe.h"
#include "tg_net.h"
#include "tg_session_life.h"

#include <cstdio>
#include <cstring>

namespace {

// Data centre the full start flow gives the wizard; its host and port come from
// tg_mtproto_dc_endpoint, so an --mtproto-dc override for it applies.
constexpr int kWizardDc = 4;
// Used by the chat-file mode only when the configuration names no code hash file.
constexpr const char *kDefaultCodeHash = "data/phone-code-hash.txt";

// Loads the authorization only to learn its status and DC; the key is
// wiped at once.
tg_mtproto_session_status probe_auth(const char *path, tg_mtproto_session *session)
{
    uint8_t key[TG_MTPROTO_AUTH_KEY_SIZE];
    tg_wipe_guard guard(key, sizeof key);
    // Only the returned status and the session fields, dc_id among them, leave this call; the key
    // buffer does not.
    return tg_mtproto_session_load_authorization(path, session, key);
}

// True when the file holds at least one byte; TOO_LARGE also counts, so a long file proves content
// without fitting the 8-byte buffer. A null or empty path, a missing file or any other read error
// counts as empty.
bool file_has_content(const char *path)
{
    if (path == nullptr || path[0] == '\0')
        return false;
    char buffer[8];
    size_t length = 0;
    const tg_file_status st = tg_file_read_text(path, buffer, sizeof buffer, &length);
    return st == TG_FILE_TOO_LARGE || (st == TG_FILE_OK && length > 0);
}

} // namespace

int tg_app_prompt_required_line(const char *prompt, char *buffer, int size)
{
    // A buffer shorter than 2 cannot hold one character plus the terminator.
    if (buffer == nullptr || size < 2)
        return 2;
    std::fputs(prompt != nullptr ? prompt : "", stdout);
    std::fflush(stdout);
    if (std::fgets(buffer, size, stdin) == nullptr) {
        // Clears the buffer so a caller never sees stale bytes after end of input.
        buffer[0] = '\0';
        std::puts("mtproto setup: input-closed");
        return 2;
    }
    size_t n = std::strlen(buffer);
    // Strips a whole run of trailing CR and LF, so "123\r\n" becomes "123"; a line holding only a
    // newline ends empty and is rejected below.
    while (n > 0 && (buffer[n - 1] == '\n' || buffer[n - 1] == '\r'))
        buffer[--n] = '\0';
    if (n == 0) {
        std::puts("mtproto setup: input-empty");
        return 2;
    }
    return 0;
}

int tg_run_mtproto_start_file(const char *api_file, const char *auth_file,
                              const char *code_hash_file, const char *peer_cache_file)
{
    if (api_file == nullptr || auth_file == nullptr || code_hash_file == nullptr ||
        peer_cache_file == nullptr) {
        std::puts("mtproto start: invalid-arguments");
        return 2;
    }
    // Sets a 30-second connect timeout only when none is set yet, so a value set earlier is kept.
    if (tg_net_connect_timeout_seconds() == 0)
        tg_net_set_connect_timeout_seconds(30);

    char text[128];
    size_t length = 0;
    const tg_file_status st = tg_file_read_text(api_file, text, sizeof text, &length);
    // The read only tells whether the file exists and is readable; the later steps take the path,
    // not this text, so it is wiped at once.
    tg_mtproto_wipe(text, sizeof text);
    // Only a file that cannot be opened starts the prompts; any other read error stops with 2
    // rather than overwrite an existing file.
    if (st == TG_FILE_OPEN_FAILED) {
        std::printf("Login setup: %s was not found.\n", api_file);
        std::puts("Kettlewire will create it now.");
        std::puts("Enter the Telegram API credentials for this client.");
        char api_id[32], api_hash[96];
        tg_wipe_guard guard_id(api_id, sizeof api_id);
        tg_wipe_guard guard_hash(api_hash, sizeof api_hash);
        if (tg_app_prompt_required_line("api_id: ", api_id, sizeof api_id) != 0 ||
            tg_app_prompt_required_line("api_hash: ", api_hash, sizeof api_hash) != 0)
            return 2;
        // Fits both lines: at most 31 + 95 characters, two newlines and the terminator make 129
        // bytes.
        char content[140];
        tg_wipe_guard guard_content(content, sizeof content);
        const int n = std::snprintf(content, sizeof content, "%s\n%s\n", api_id, api_hash);
        // A negative snprintf result writes an empty file rather than cast to a huge length.
        const tg_file_status w =
            tg_file_write_text(api_file, content, static_cast<size_t>(n > 0 ? n : 0));
        if (w != TG_FILE_OK) {
            std::printf("mtproto setup: api-file-save-failed (%s)\n", tg_file_status_name(w));
            return 2;
        }
        std::printf("Saved %s.\n", api_file);
    } else if (st != TG_FILE_OK) {
        std::printf("Login setup required: cannot read %s (%s).\n", api_file,
                    tg_file_status_name(st));
        return 2;
    }

    tg_mtproto_session session{};
    tg_mtproto_session_status ss = probe_auth(auth_file, &session);
    // A login that loads fine can still carry the ended marker, and is then handled like a missing
    // one.
    const bool ended = ss == TG_SESSION_OK && tg_session_life_login_ended_marked(auth_file);
    if (ss == TG_SESSION_FILE_ERROR || ss == TG_SESSION_PARSE_ERROR || ended) {
        std::puts(ended                             ? "The saved login has ended. Starting login wizard."
                  : ss == TG_SESSION_FILE_ERROR ? "No saved login found. Starting login wizard."
                                                : "Saved login is not usable. Starting login wizard.");
        const char *host = nullptr, *port = nullptr;
        (void)tg_mtproto_dc_endpoint(kWizardDc, &host, &port);
        char dc_text[12];
        std::snprintf(dc_text, sizeof dc_text, "%d", kWizardDc);
        const int rc = tg_mtproto_auth_login_wizard_file(host, port, dc_text, api_file, auth_file,
                                                         code_hash_file, stdout);
        if (rc != 0)
            return rc;
        // Probes again so session.dc_id is the data centre of the login the wizard saved, which
        // may differ from kWizardDc.
        ss = probe_auth(auth_file, &session);
    }
    if (ss != TG_SESSION_OK) {
        std::printf("mtproto start: auth-file-unusable %s\n", tg_mtproto_session_status_name(ss));
        return 2;
    }
    const char *host = nullptr, *port = nullptr;
    // Only ids 1 to 5 that also map to an endpoint are accepted.
    if (session.dc_id < 1 || session.dc_id > 5 ||
        tg_mtproto_dc_endpoint(static_cast<int>(session.dc_id), &host, &port) != 0) {
        std::printf("mtproto start: unsupported-dc %lu\n",
                    static_cast<unsigned long>(session.dc_id));
        return 2;
    }
    char dc_text[12];
    std::snprintf(dc_text, sizeof dc_text, "%lu", static_cast<unsigned long>(session.dc_id));
    // A missing or empty peer cache only adds a hint; the chat opens either way.
    if (!file_has_content(peer_cache_file)) {
        std::puts("Login complete.");
        std::puts("No cached chat list found.");
        std::puts("Use /add name inside Kettlewire to search users or groups.");
    }
    std::puts("Opening chat.");
    return tg_mtproto_auth_chat_file(host, port, api_file, auth_file, dc_text, peer_cache_file,
                                     stdout);
}

int tg_app_run_mtproto_start(const tg_config &c)
{
    return tg_run_mtproto_start_file(c.api_file, c.auth_file, c.code_hash_file,
                                     c.chat_peer_cache_file);
}

int tg_app_run_mtproto_chat_file(const tg_config &c)
{
    tg_mtproto_session session{};
    // Only FILE_ERROR starts the wizard here; a parse error or an ended login goes straight to the
    // chat call, unlike the full start flow.
    if (c.auth_file != nullptr && probe_auth(c.auth_file, &session) == TG_SESSION_FILE_ERROR) {
        std::puts("No saved login found. Starting login wizard.");
        const char *hash = c.code_hash_file != nullptr ? c.code_hash_file : kDefaultCodeHash;
        const int rc = tg_mtproto_auth_login_wizard_file(c.host, c.port, c.dc_id, c.api_file,
                                                         c.auth_file, hash, stdout);
        if (rc != 0) {
            // Only what the wizard left behind goes: a path that names no
            // readable file (a directory, a file the user cannot read) was
            // there before and stays.
            if (tg_file_exists(c.auth_file))
                (void)tg_file_remove(c.auth_file);
            return rc;
        }
    }
    // Host, port and DC come from the configuration as given, not from the saved session.
    return tg_mtproto_auth_chat_file(c.host, c.port, c.api_file, c.auth_file, c.dc_id,
                                     c.chat_peer_cache_file, stdout);
}

int tg_app_run_chat_render_self_test(const tg_config &)
{
    return tg_mtproto_chat_render_self_test(stdout);
}
