// The window's login: the phone, the code and the two-step password on the
// login screen, the session activated when the login is done, and the check
// that a peer cache lists chats.
#include "tg_gui_session.h"
#include "tg_gui_session_internal.h"

#include "tg_bytes.h"
#include "tg_deadline.h"
#include "tg_file.h"
#include "tg_gui_notify.h"
#include "tg_gui_picture.h"
#include "tg_mtproto_builders.h"
#include "tg_mtproto_avatar_store.h"
#include "tg_mtproto_dc_endpoint.h"
#include "tg_mtproto_display.h"
#include "tg_mtproto_login.h"
#include "tg_mtproto_login_files.h"
#include "tg_mtproto_message_photos.h"
#include "tg_mtproto_parse.h"
#include "tg_mtproto_parse_peers.h"
#include "tg_mtproto_query.h"
#include "tg_mtproto_session.h"
#include "tg_mtproto_wipe.h"
#include "tg_net.h"
#include "tg_platform.h"
#include "tg_session_life.h"
#include "tg_text.h"

#include <cstring>

using namespace tg_gui_session_internal;

// ---- login ----------------------------------------------------------------------------------

void tg_gui_session_login_begin(const char *api_file, const char *auth_file,
                                const char *peer_cache_file)
{
    // The three paths are copied to locals before the login is zeroed, so arguments that point
    // into S.login itself (as on a second begin) survive the memset.
    tg_gui_login &L = S.login;
    char api[TG_GUI_PATH_SIZE], auth[TG_GUI_PATH_SIZE], cache[TG_GUI_PATH_SIZE];
    copy_text(api, sizeof api, api_file);
    copy_text(auth, sizeof auth, auth_file);
    copy_text(cache, sizeof cache, peer_cache_file);
    std::memset(&L, 0, sizeof L);
    copy_text(L.api_file, sizeof L.api_file, api);
    copy_text(L.auth_file, sizeof L.auth_file, auth);
    copy_text(L.peer_cache_file, sizeof L.peer_cache_file, cache);
    const char *host = nullptr, *port = nullptr;
    // A login always starts on DC 4; when its endpoint cannot be looked up, host and port stay
    // empty while dc_text still says "4".
    if (tg_mtproto_dc_endpoint(4, &host, &port) == 0) {
        copy_text(L.host, sizeof L.host, host);
        copy_text(L.port, sizeof L.port, port);
    }
    copy_text(L.dc_text, sizeof L.dc_text, "4");
    // The code hash lives beside the API file ("data/phone-code-hash.txt" for
    // the default "data/telegram-api.txt").
    const char *slash = std::strrchr(L.api_file, '/');
    // dir is the length of the API file's directory part, slash included: "data/telegram-api.txt"
    // has its slash at offset 4, so dir is 5 and the hash file becomes "data/phone-code-hash.txt"
    // (5 + 19 bytes, under the 64-byte field).
    const size_t dir = slash != nullptr ? static_cast<size_t>(slash - L.api_file) + 1 : 0;
    // The strict comparison keeps a byte for the terminator; a path with no slash, or a directory
    // too long for the field, falls back to TG_GUI_CODE_HASH_PATH.
    if (dir > 0 && dir + std::strlen("phone-code-hash.txt") < sizeof L.code_hash_file) {
        std::memcpy(L.code_hash_file, L.api_file, dir);
        copy_text(L.code_hash_file + dir, sizeof L.code_hash_file - dir, "phone-code-hash.txt");
    } else {
        copy_text(L.code_hash_file, sizeof L.code_hash_file, TG_GUI_CODE_HASH_PATH);
    }
    // Set last; until it is set, every later step returns TG_GUI_LOGIN_OTHER.
    L.active = 1;
}

int tg_gui_session_login_send_code(const char *phone, FILE *out)
{
    tg_gui_login &L = S.login;
    // Cleared on every entry, so a message from an earlier attempt is never shown for this one.
    L.last_error[0] = '\0';
    if (!L.active)
        return TG_GUI_LOGIN_OTHER;
    char api_id[TG_MTPROTO_API_ID_SIZE], api_hash[TG_MTPROTO_API_HASH_SIZE];
    if (tg_mtproto_load_api_file(L.api_file, api_id, api_hash, nullptr, "gui auth.sendCode") !=
        0) {
        copy_text(L.last_error, sizeof L.last_error, "Cannot read telegram-api.txt");
        return TG_GUI_LOGIN_OTHER;
    }
    copy_text(L.api_id, sizeof L.api_id, api_id);
    // Only digits are kept, so "+1 (555) 010" becomes "1555010"; at most 63 digits fit, and
    // anything after that is dropped.
    size_t n = 0;
    for (const char *p = phone; p != nullptr && *p != '\0' && n < sizeof L.phone - 1; ++p)
        if (*p >= '0' && *p <= '9')
            L.phone[n++] = *p;
    L.phone[n] = '\0';
    if (n == 0) {
        // Once the API file has loaded, the hash is wiped on each return path.
        tg_mtproto_wipe(api_hash, sizeof api_hash);
        copy_text(L.last_error, sizeof L.last_error,
                  "Empty phone number (enter digits with country code)");
        return TG_GUI_LOGIN_SEND_FAILED;
    }
    quiet q = quiet_open(out);
    timeout_scope scope(45);
    tg_gui_log("login: send_code start");
    int rc = tg_mtproto_auth_send_code(L.host, L.port, L.dc_text, L.api_id, api_hash, L.phone,
                                       L.auth_file, L.code_hash_file, q.stream);
    // A code from MIGRATE_BASE + 1 to + 5 names the DC that owns the phone: the endpoint and
    // dc_text switch to it, and the code is sent once more there. If that DC's endpoint is
    // unknown, rc stays the migrate code and the step reports a failed send.
    if (rc > TG_LOGIN_MIGRATE_BASE && rc <= TG_LOGIN_MIGRATE_BASE + 5) {
        const int dc = rc - TG_LOGIN_MIGRATE_BASE;
        const char *host = nullptr, *port = nullptr;
        if (tg_mtproto_dc_endpoint(dc, &host, &port) == 0) {
            copy_text(L.host, sizeof L.host, host);
            copy_text(L.port, sizeof L.port, port);
            // dc is 1 to 5 here, so it is a single digit.
            L.dc_text[0] = static_cast<char>('0' + dc);
            L.dc_text[1] = '\0';
            rc = tg_mtproto_auth_send_code(L.host, L.port, L.dc_text, L.api_id, api_hash,
                                           L.phone, L.auth_file, L.code_hash_file, q.stream);
        }
    }
    tg_gui_log("login: send_code done");
    tg_mtproto_wipe(api_hash, sizeof api_hash);
    // The error line is read from the temporary stream, so this has to run before quiet_close
    // discards it.
    if (rc != 0)
        capture_error(q, L.last_error, sizeof L.last_error);
    quiet_close(q);
    return rc == 0 ? TG_GUI_LOGIN_OK : TG_GUI_LOGIN_SEND_FAILED;
}

int tg_gui_session_login_sign_in(const char *code, FILE *out)
{
    tg_gui_login &L = S.login;
    L.last_error[0] = '\0';
    if (!L.active)
        return TG_GUI_LOGIN_OTHER;
    if (!given(code)) {
        copy_text(L.last_error, sizeof L.last_error, "Empty login code");
        return TG_GUI_LOGIN_CODE_WRONG;
    }
    quiet q = quiet_open(out);
    timeout_scope scope(45);
    tg_gui_log("login: sign_in start");
    const int rc = tg_mtproto_auth_sign_in(L.host, L.port, L.api_id, L.auth_file, L.phone,
                                           L.code_hash_file, code, L.dc_text, q.stream);
    tg_gui_log("login: sign_in done");
    // Any result of the sign-in other than the three mapped here is reported as
    // TG_GUI_LOGIN_OTHER.
    int result = TG_GUI_LOGIN_OTHER;
    if (rc == TG_LOGIN_OK)
        result = TG_GUI_LOGIN_OK;
    else if (rc == TG_LOGIN_PASSWORD_NEEDED)
        result = TG_GUI_LOGIN_PASSWORD_NEEDED;
    else if (rc == TG_LOGIN_CODE_INVALID)
        result = TG_GUI_LOGIN_CODE_WRONG;
    // A needed password is a normal next step, so no error line is captured for it.
    if (result == TG_GUI_LOGIN_OTHER || result == TG_GUI_LOGIN_CODE_WRONG)
        capture_error(q, L.last_error, sizeof L.last_error);
    quiet_close(q);
    return result;
}

int tg_gui_session_login_check_password(const char *password, FILE *out)
{
    tg_gui_login &L = S.login;
    L.last_error[0] = '\0';
    // A null password is refused without a query; an empty one is still sent to the server.
    if (!L.active || password == nullptr)
        return TG_GUI_LOGIN_OTHER;
    quiet q = quiet_open(out);
    timeout_scope scope(45);
    tg_gui_log("login: check_password start");
    const int rc = tg_mtproto_auth_check_password_text(L.host, L.port, L.api_id, L.auth_file,
                                                       L.dc_text, password, q.stream);
    tg_gui_log("login: check_password done");
    int result = TG_GUI_LOGIN_OTHER;
    if (rc == TG_LOGIN_OK)
        result = TG_GUI_LOGIN_OK;
    else if (rc == TG_LOGIN_PASSWORD_INVALID)
        result = TG_GUI_LOGIN_PASSWORD_WRONG;
    if (result != TG_GUI_LOGIN_OK)
        capture_error(q, L.last_error, sizeof L.last_error);
    quiet_close(q);
    return result;
}

const char *tg_gui_session_login_last_error() { return S.login.last_error; }

int tg_gui_session_login_activate(tg_gui_state *model, FILE *out)
{
    if (model == nullptr)
        return 2;
    // The paths are copied out first, because tg_gui_session_open clears the whole session, and
    // the login record is part of it.
    char api[TG_GUI_PATH_SIZE], auth[TG_GUI_PATH_SIZE], cache[TG_GUI_PATH_SIZE];
    copy_text(api, sizeof api, S.login.api_file);
    copy_text(auth, sizeof auth, S.login.auth_file);
    copy_text(cache, sizeof cache, S.login.peer_cache_file);
    (void)tg_mtproto_gui_refresh_peer_cache(api, auth, cache, out);
    if (tg_gui_session_open(api, auth, cache, model, out) != 0)
        return 2;
    model->login_mode = 0;
    model->masked_input = 0;
    model->input[0] = '\0';
    model->caret = 0;
    if (model->chat_count > 0) {
        // A selection outside the list falls back to the first chat, which is then opened.
        int32_t sel = model->selected >= 0 && model->selected < model->chat_count ? model->selected : 0;
        model->selected = sel;
        copy_text(model->title, sizeof model->title, model->chats[sel].title);
        (void)tg_gui_session_open_chat(model->chats[sel].public_index, out);
    } else {
        copy_text(model->title, sizeof model->title, "Kettlewire");
    }
    copy_text(model->status, sizeof model->status, "Live - F1-F10 chats, Q quits");
    return 0;
}

int tg_mtproto_gui_refresh_peer_cache(const char *api_file, const char *auth_file,
                                      const char *peer_cache_file, FILE *)
{
    // Only checks, sends nothing: the authorization is loaded to test its DC, and the key it
    // yields is wiped at once.
    if (!given(api_file) || !given(auth_file) || !given(peer_cache_file))
        return 2;
    tg_mtproto_session session{};
    uint8_t key[256];
    const tg_mtproto_session_status st =
        tg_mtproto_session_load_authorization(auth_file, &session, key);
    tg_mtproto_wipe(key, sizeof key);
    if (st != TG_SESSION_OK || session.dc_id < 1 || session.dc_id > 5)
        return 2;
    if (tg_mtproto_load_peer_cache_file(peer_cache_file, &g_cache) != TG_MTPROTO_PEER_CACHE_OK)
        return 2;
    // The cache passes only when it holds at least one public (non-self) entry.
    return tg_mtproto_peer_cache_public_count(&g_cache) > 0 ? 0 : 2;
}
