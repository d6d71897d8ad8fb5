#include "tg_config.h"

#include "tg_app_chat_modes.h"
#include "tg_app_chat_start.h"
#include "tg_app_account_modes.h"
#include "tg_app_bot_modes.h"
#include "tg_app_console_modes.h"
#include "tg_app_gui_modes.h"
#include "tg_app_gui_window_modes.h"
#include "tg_app_login_modes.h"
#include "tg_app_mtproto_modes.h"
#include "tg_app_net_modes.h"
#include "tg_file.h"
#include "tg_platform.h"

#include <array>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

using tg_config_text = const char *tg_config::*;
using tg_config_flag = int32_t tg_config::*;

enum class tg_option_kind : uint8_t {
    plain,
    help,
    verbose,
    quiet,
    tls_verify,
    json,               // account commands print JSON lines
    no_notify,          // the window raises no desktop notifications
    mtproto_start,      // default local files, data directory upkeep
    mtproto_start_file, // fourth argument is an adopted peer cache
    gui_live,           // data directory upkeep, default files, adopted peer cache
    gui_tick,           // as gui_live, always the default peer cache
    gui_chats,          // adopted peer cache only
    mtproto_dc,         // repeatable: appended to the replaced DC endpoints
};

// When a mode runs if several are given: the first given mode of the earliest
// stage runs, and within a stage the first in the table. The two window options
// that also set the flag of a plainer one come first, so that the one given
// is the one named.
enum class tg_mode_stage : uint8_t {
    none,                // not a mode: a setting
    probe,               // --net-test: on success the next given mode runs too
    diagnostics,
    gui_self_test,
    unlisted_self_tests,
    gui_test,
    gui_live_debug,
    gui_live,
    gui_tick,
    gui_chats_live,
    gui_chats,
    console_tests,
    mtproto_self_tests,
    mtproto_bench,
    mtproto,
    bot,
    bot_last,            // --telegram-reply-default, --telegram-send-last-default
};

constexpr int kMaxSlots = 9;
constexpr int kDescColumn = 24;   // descriptions start in column 25
constexpr int kDescIndent = 25;   // descriptions on their own lines

// One command-line option. Its arguments are counted from `args`: each
// "<name>" is required, each "[name]" optional, and they land in `slots` in
// that order. A mode option sets `flag` (and `flag2`, the flag of the plainer
// option it extends); its runner is null while the mode is not built yet.
struct tg_option {
    const char *name;
    const char *short_name;   // "-h", "-v", "-q" or null
    const char *args;         // as shown in the usage text
    std::array<tg_config_text, kMaxSlots> slots;
    tg_config_flag flag;
    tg_config_flag flag2;
    tg_option_kind kind;
    int8_t peer_slot;         // static buffer for an adopted peer cache, or -1
    tg_mode_stage stage;
    tg_mode_runner run;
    std::array<const char *, 2> help; // empty for options left out of the usage
};

// Every option, in the order of the usage text; the unlisted ones last.
constexpr tg_option kOptions[] = {
    {"--help", "-h", "", {}, nullptr, nullptr, tg_option_kind::help, -1, tg_mode_stage::none, nullptr, {"Show this help"}},
    {"--verbose", "-v", "", {}, nullptr, nullptr, tg_option_kind::verbose, -1, tg_mode_stage::none, nullptr, {"Enable debug logging"}},
    {"--quiet", "-q", "", {}, nullptr, nullptr, tg_option_kind::quiet, -1, tg_mode_stage::none, nullptr, {"Show warnings and errors only"}},
    {"--json", nullptr, "", {}, nullptr, nullptr, tg_option_kind::json, -1, tg_mode_stage::none, nullptr, {"Account commands print one JSON object per line (see README)"}},
    {"--no-notify", nullptr, "", {}, nullptr, nullptr, tg_option_kind::no_notify, -1, tg_mode_stage::none, nullptr, {"No desktop notifications from the window (also \"notify off\" in its settings)"}},
    {"--data-dir", nullptr, "<path>", {&tg_config::data_dir}, nullptr, nullptr, tg_option_kind::plain, -1, tg_mode_stage::none, nullptr, {"Set application data directory"}},
    {"--token-file", nullptr, "<path>", {&tg_config::token_file}, nullptr, nullptr, tg_option_kind::plain, -1, tg_mode_stage::none, nullptr, {"Override default Telegram token file"}},
    {"--connect-timeout", nullptr, "<seconds>", {&tg_config::connect_timeout_text}, nullptr, nullptr, tg_option_kind::plain, -1, tg_mode_stage::none, nullptr, {"Limit TCP connect on supported platforms (0 disables)"}},
    {"--proxy", nullptr, "<url>", {&tg_config::proxy_text}, nullptr, nullptr, tg_option_kind::plain, -1, tg_mode_stage::none, nullptr, {"Reach MTProto through a socks5:// or tg://proxy? URL (none: direct)"}},
    {"--tls-verify", nullptr, "", {}, nullptr, nullptr, tg_option_kind::tls_verify, -1, tg_mode_stage::none, nullptr, {"Verify TLS certificate chain and hostname"}},
    {"--tls-ca-file", nullptr, "<path>", {&tg_config::tls_ca_file}, nullptr, nullptr, tg_option_kind::plain, -1, tg_mode_stage::none, nullptr, {"Trust the CA certificates in this PEM file"}},
    {"--tls-ca-path", nullptr, "<path>", {&tg_config::tls_ca_path}, nullptr, nullptr, tg_option_kind::plain, -1, tg_mode_stage::none, nullptr, {"Trust the CA certificates in this directory"}},
    {"--inbox-log-file", nullptr, "<path>", {&tg_config::inbox_log_file}, nullptr, nullptr, tg_option_kind::plain, -1, tg_mode_stage::none, nullptr, {"Override default Bot inbox log file"}},
    {"--chat-state-file", nullptr, "<path>", {&tg_config::chat_state_file}, nullptr, nullptr, tg_option_kind::plain, -1, tg_mode_stage::none, nullptr, {"Override default Bot chat state file"}},
    {"--bot-api-host", nullptr, "<host> <port>", {&tg_config::bot_api_host, &tg_config::bot_api_port}, nullptr, nullptr, tg_option_kind::plain, -1, tg_mode_stage::none, nullptr, {"Reach the Bot API at host:port (default api.telegram.org 443)"}},
    {"--net-test", nullptr, "<host> <port>", {&tg_config::net_test_host, &tg_config::net_test_port}, &tg_config::mode_net_test, nullptr, tg_option_kind::plain, -1, tg_mode_stage::probe, tg_app_run_net_test, {"Open a TCP connection to host:port and close it"}},
    {"--http-test", nullptr, "<host> <port> <path>", {&tg_config::http_test_host, &tg_config::http_test_port, &tg_config::http_test_path}, &tg_config::mode_http_test, nullptr, tg_option_kind::plain, -1, tg_mode_stage::diagnostics, tg_app_run_http_test, {"Send an HTTP/1.0 GET request and print the answer"}},
    {"--http-post-self-test", nullptr, "", {}, &tg_config::mode_http_post_self_test, nullptr, tg_option_kind::plain, -1, tg_mode_stage::diagnostics, tg_app_run_http_post_self_test, {"Check HTTP POST request building offline"}},
    {"--https-test", nullptr, "<host> <port> <path>", {&tg_config::https_test_host, &tg_config::https_test_port, &tg_config::https_test_path}, &tg_config::mode_https_test, nullptr, tg_option_kind::plain, -1, tg_mode_stage::diagnostics, tg_app_run_https_test, {"Send an HTTPS GET request and print the answer"}},
    {"--platform-rng-test", nullptr, "", {}, &tg_config::mode_platform_rng_test, nullptr, tg_option_kind::plain, -1, tg_mode_stage::diagnostics, tg_app_run_platform_rng_test, {"Check whether secure platform RNG is available"}},
    {"--console-ui-test", nullptr, "", {}, &tg_config::mode_console_ui_test, nullptr, tg_option_kind::plain, -1, tg_mode_stage::console_tests, tg_app_run_console_ui_test, {"Show the console colour roles and charset"}},
    {"--console-tui-test", nullptr, "", {}, &tg_config::mode_console_tui_test, nullptr, tg_option_kind::plain, -1, tg_mode_stage::console_tests, tg_app_run_console_tui_test, {"Check the full-screen console layout offline"}},
    {"--gui-self-test", nullptr, "", {}, &tg_config::mode_gui_self_test, nullptr, tg_option_kind::plain, -1, tg_mode_stage::gui_self_test, tg_app_run_gui_self_test, {"Check GUI layout and painting offline"}},
    {"--gui-test", nullptr, "", {}, &tg_config::mode_gui_test, nullptr, tg_option_kind::plain, -1, tg_mode_stage::gui_test, tg_app_run_gui_test, {"Open the GUI window over demo data"}},
    {"--gui-chats", nullptr, "[peer-cache-file]", {&tg_config::gui_peer_cache_file}, &tg_config::mode_gui_chats, nullptr, tg_option_kind::gui_chats, 0, tg_mode_stage::gui_chats, tg_app_run_gui_chats, {"Open the GUI window over a real peer cache (default telegram-peers.txt);", "the sidebar shows your chats. F1-F10 select (Shift for 11-20), Q quits"}},
    {"--gui-chats-live", nullptr, "[peer-cache-file]", {&tg_config::gui_peer_cache_file}, &tg_config::mode_gui_chats_live, &tg_config::mode_gui_chats, tg_option_kind::gui_live, 1, tg_mode_stage::gui_chats_live, tg_app_run_gui_chats, {"Like --gui-chats but first refreshes the cache from the network", "(telegram-api.txt + telegram-auth.bin), so the sidebar is live"}},
    {"--gui-live", nullptr, "[peer-cache-file]", {&tg_config::gui_peer_cache_file}, &tg_config::mode_gui_live, nullptr, tg_option_kind::gui_live, 2, tg_mode_stage::gui_live, tg_app_run_gui_live, {"Open the live GUI window: real sidebar + a background poll", "that flashes a chat's unread badge as messages arrive"}},
    {"--gui-live-debug", nullptr, "[peer-cache-file]", {&tg_config::gui_peer_cache_file}, &tg_config::mode_gui_live_debug, &tg_config::mode_gui_live, tg_option_kind::gui_live, 2, tg_mode_stage::gui_live_debug, tg_app_run_gui_live, {"Like --gui-live, plus a crash-safe lifecycle log to", "tg-gui-debug.log (in the current dir) for diagnosing crashes"}},
    {"--gui-session-tick-self", nullptr, "", {}, &tg_config::mode_gui_session_tick_self, nullptr, tg_option_kind::gui_tick, -1, tg_mode_stage::gui_tick, tg_app_run_gui_session_tick_self, {"Smoke-test the live GUI session: open, run a few notification", "drains, close (needs telegram-api.txt + telegram-auth.bin)"}},
    {"--ui-color", nullptr, "<on|off|auto>", {&tg_config::ui_color}, nullptr, nullptr, tg_option_kind::plain, -1, tg_mode_stage::none, nullptr, {"Console colours (default auto: on in chat)"}},
    {"--ui-charset", nullptr, "<latin1|utf8>", {&tg_config::ui_charset}, nullptr, nullptr, tg_option_kind::plain, -1, tg_mode_stage::none, nullptr, {"Console output charset (default latin1 on Amiga)"}},
    {"--ui-theme", nullptr, "<dark|plain>", {&tg_config::ui_theme}, nullptr, nullptr, tg_option_kind::plain, -1, tg_mode_stage::none, nullptr, {"Chat colour theme (default dark: black background)"}},
    {"--ui-tui", nullptr, "<on|off>", {&tg_config::ui_tui}, nullptr, nullptr, tg_option_kind::plain, -1, tg_mode_stage::none, nullptr, {"Full-screen chat layout (default on)"}},
    {"--mtproto-self-test", nullptr, "", {}, &tg_config::mode_mtproto_self_test, nullptr, tg_option_kind::plain, -1, tg_mode_stage::mtproto_self_tests, tg_app_run_mtproto_self_test, {"Run the offline MTProto self-tests"}},
    {"--mtproto-self-test-fast", nullptr, "", {}, &tg_config::mode_mtproto_self_test_fast, nullptr, tg_option_kind::plain, -1, tg_mode_stage::mtproto_self_tests, tg_app_run_mtproto_self_test_fast, {"Run the quick offline MTProto self-tests"}},
    {"--mtproto-self-test-heavy", nullptr, "", {}, &tg_config::mode_mtproto_self_test_heavy, nullptr, tg_option_kind::plain, -1, tg_mode_stage::mtproto_self_tests, tg_app_run_mtproto_self_test_heavy, {"Run the offline MTProto self-tests with the slow checks"}},
    {"--mtproto-req-pq-probe", nullptr, "<host> <port>", {&tg_config::probe_host, &tg_config::probe_port}, &tg_config::mode_mtproto_req_pq_probe, nullptr, tg_option_kind::plain, -1, tg_mode_stage::mtproto, tg_app_run_mtproto_req_pq_probe, {"Send req_pq_multi to a data centre and check the answer"}},
    {"--mtproto-req-dh-probe", nullptr, "<host> <port> <dc-id>", {&tg_config::probe_host, &tg_config::probe_port, &tg_config::probe_dc_id}, &tg_config::mode_mtproto_req_dh_probe, nullptr, tg_option_kind::plain, -1, tg_mode_stage::mtproto, tg_app_run_mtproto_req_dh_probe, {"Create an auth key with a data centre and send an encrypted ping"}},
    {"--mtproto-auth-send-code", nullptr, "<host> <port> <dc-id> <api-id> <api-hash> <phone> <auth-file> <code-hash-file>", {&tg_config::host, &tg_config::port, &tg_config::dc_id, &tg_config::api_id, &tg_config::api_hash, &tg_config::phone, &tg_config::auth_file, &tg_config::code_hash_file}, &tg_config::mode_mtproto_auth_send_code, nullptr, tg_option_kind::plain, -1, tg_mode_stage::mtproto, tg_app_run_mtproto_auth_send_code, {"Request a login code (auth.sendCode)"}},
    {"--mtproto-auth-send-code-file", nullptr, "<host> <port> <dc-id> <api-file> <phone> <auth-file> <code-hash-file>", {&tg_config::host, &tg_config::port, &tg_config::dc_id, &tg_config::api_file, &tg_config::phone, &tg_config::auth_file, &tg_config::code_hash_file}, &tg_config::mode_mtproto_auth_send_code_file, nullptr, tg_option_kind::plain, -1, tg_mode_stage::mtproto, tg_app_run_mtproto_auth_send_code_file, {"Request a login code, API credentials from a file"}},
    {"--mtproto-auth-sign-in", nullptr, "<host> <port> <api-id> <auth-file> <phone> <code-hash-file> <code> <dc-id>", {&tg_config::host, &tg_config::port, &tg_config::api_id, &tg_config::auth_file, &tg_config::phone, &tg_config::code_hash_file, &tg_config::code, &tg_config::dc_id}, &tg_config::mode_mtproto_auth_sign_in, nullptr, tg_option_kind::plain, -1, tg_mode_stage::mtproto, tg_app_run_mtproto_auth_sign_in, {"Sign in with the login code (auth.signIn)"}},
    {"--mtproto-auth-sign-in-file", nullptr, "<host> <port> <api-file> <auth-file> <phone> <code-hash-file> <code> <dc-id>", {&tg_config::host, &tg_config::port, &tg_config::api_file, &tg_config::auth_file, &tg_config::phone, &tg_config::code_hash_file, &tg_config::code, &tg_config::dc_id}, &tg_config::mode_mtproto_auth_sign_in_file, nullptr, tg_option_kind::plain, -1, tg_mode_stage::mtproto, tg_app_run_mtproto_auth_sign_in_file, {"Sign in with the login code, API credentials from a file"}},
    {"--mtproto-auth-sign-up", nullptr, "<host> <port> <api-id> <auth-file> <phone> <code-hash-file> <first-name> <last-name> <dc-id>", {&tg_config::host, &tg_config::port, &tg_config::api_id, &tg_config::auth_file, &tg_config::phone, &tg_config::code_hash_file, &tg_config::first_name, &tg_config::last_name, &tg_config::dc_id}, &tg_config::mode_mtproto_auth_sign_up, nullptr, tg_option_kind::plain, -1, tg_mode_stage::mtproto, tg_app_run_mtproto_auth_sign_up, {"Register a new account (auth.signUp)"}},
    {"--mtproto-auth-get-config", nullptr, "<host> <port> <api-id> <auth-file> <dc-id>", {&tg_config::host, &tg_config::port, &tg_config::api_id, &tg_config::auth_file, &tg_config::dc_id}, &tg_config::mode_mtproto_auth_get_config, nullptr, tg_option_kind::plain, -1, tg_mode_stage::mtproto, tg_app_run_mtproto_auth_get_config, {"Fetch the server configuration (help.getConfig)"}},
    {"--mtproto-auth-get-config-file", nullptr, "<host> <port> <api-file> <auth-file> <dc-id>", {&tg_config::host, &tg_config::port, &tg_config::api_file, &tg_config::auth_file, &tg_config::dc_id}, &tg_config::mode_mtproto_auth_get_config_file, nullptr, tg_option_kind::plain, -1, tg_mode_stage::mtproto, tg_app_run_mtproto_auth_get_config_file, {"Fetch the server configuration, API credentials from a file"}},
    {"--mtproto-auth-get-password", nullptr, "<host> <port> <api-id> <auth-file> <dc-id>", {&tg_config::host, &tg_config::port, &tg_config::api_id, &tg_config::auth_file, &tg_config::dc_id}, &tg_config::mode_mtproto_auth_get_password, nullptr, tg_option_kind::plain, -1, tg_mode_stage::mtproto, tg_app_run_mtproto_auth_get_password, {"Fetch the two-factor settings (account.getPassword)"}},
    {"--mtproto-auth-get-password-file", nullptr, "<host> <port> <api-file> <auth-file> <dc-id>", {&tg_config::host, &tg_config::port, &tg_config::api_file, &tg_config::auth_file, &tg_config::dc_id}, &tg_config::mode_mtproto_auth_get_password_file, nullptr, tg_option_kind::plain, -1, tg_mode_stage::mtproto, tg_app_run_mtproto_auth_get_password_file, {"Fetch the two-factor settings, API credentials from a file"}},
    {"--mtproto-auth-check-password", nullptr, "<host> <port> <api-id> <auth-file> <dc-id> <password-file>", {&tg_config::host, &tg_config::port, &tg_config::api_id, &tg_config::auth_file, &tg_config::dc_id, &tg_config::password_file}, &tg_config::mode_mtproto_auth_check_password, nullptr, tg_option_kind::plain, -1, tg_mode_stage::mtproto, tg_app_run_mtproto_auth_check_password, {"Prove the two-factor password (auth.checkPassword)"}},
    {"--mtproto-auth-check-password-file", nullptr, "<host> <port> <api-file> <auth-file> <dc-id> <password-file>", {&tg_config::host, &tg_config::port, &tg_config::api_file, &tg_config::auth_file, &tg_config::dc_id, &tg_config::password_file}, &tg_config::mode_mtproto_auth_check_password_file, nullptr, tg_option_kind::plain, -1, tg_mode_stage::mtproto, tg_app_run_mtproto_auth_check_password_file, {"Prove the two-factor password, API credentials from a file"}},
    {"--mtproto-auth-login-wizard-file", nullptr, "<host> <port> <dc-id> <api-file> <auth-file> <code-hash-file>", {&tg_config::host, &tg_config::port, &tg_config::dc_id, &tg_config::api_file, &tg_config::auth_file, &tg_config::code_hash_file}, &tg_config::mode_mtproto_auth_login_wizard_file, nullptr, tg_option_kind::plain, -1, tg_mode_stage::mtproto, tg_app_run_mtproto_auth_login_wizard_file, {"Log in step by step: phone, code and two-factor password"}},
    {"--mtproto-auth-status", nullptr, "<host> <port> <api-id> <auth-file> <dc-id>", {&tg_config::host, &tg_config::port, &tg_config::api_id, &tg_config::auth_file, &tg_config::dc_id}, &tg_config::mode_mtproto_auth_status, nullptr, tg_option_kind::plain, -1, tg_mode_stage::mtproto, tg_app_run_mtproto_auth_status, {"Check that the saved login works"}},
    {"--mtproto-auth-status-file", nullptr, "<host> <port> <api-file> <auth-file> <dc-id>", {&tg_config::host, &tg_config::port, &tg_config::api_file, &tg_config::auth_file, &tg_config::dc_id}, &tg_config::mode_mtproto_auth_status_file, nullptr, tg_option_kind::plain, -1, tg_mode_stage::mtproto, tg_app_run_mtproto_auth_status_file, {"Check that the saved login works, API credentials from a file"}},
    {"--mtproto-auth-inspect", nullptr, "<auth-file>", {&tg_config::auth_file}, &tg_config::mode_mtproto_auth_inspect, nullptr, tg_option_kind::plain, -1, tg_mode_stage::mtproto, tg_app_run_mtproto_auth_inspect, {"Inspect a local MTProto auth file without printing secrets"}},
    {"--mtproto-auth-check-local-files", nullptr, "<api-file> <auth-file> [password-file] [code-hash-file]", {&tg_config::api_file, &tg_config::auth_file, &tg_config::password_file, &tg_config::code_hash_file}, &tg_config::mode_mtproto_auth_check_local_files, nullptr, tg_option_kind::plain, -1, tg_mode_stage::mtproto, tg_app_run_mtproto_auth_check_local_files, {"Check the local login files without connecting"}},
    {"--mtproto-auth-get-self", nullptr, "<host> <port> <api-id> <auth-file> <dc-id>", {&tg_config::host, &tg_config::port, &tg_config::api_id, &tg_config::auth_file, &tg_config::dc_id}, &tg_config::mode_mtproto_auth_get_self, nullptr, tg_option_kind::plain, -1, tg_mode_stage::mtproto, tg_app_run_mtproto_auth_get_self, {"Show the logged-in user"}},
    {"--mtproto-auth-get-dialogs", nullptr, "<host> <port> <api-id> <auth-file> <dc-id> <limit>", {&tg_config::host, &tg_config::port, &tg_config::api_id, &tg_config::auth_file, &tg_config::dc_id, &tg_config::limit}, &tg_config::mode_mtproto_auth_get_dialogs, nullptr, tg_option_kind::plain, -1, tg_mode_stage::mtproto, tg_app_run_mtproto_auth_get_dialogs, {"List the newest chats"}},
    {"--mtproto-auth-get-dialogs-file", nullptr, "<host> <port> <api-file> <auth-file> <dc-id> <limit>", {&tg_config::host, &tg_config::port, &tg_config::api_file, &tg_config::auth_file, &tg_config::dc_id, &tg_config::limit}, &tg_config::mode_mtproto_auth_get_dialogs_file, nullptr, tg_option_kind::plain, -1, tg_mode_stage::mtproto, tg_app_run_mtproto_auth_get_dialogs_file, {"List the newest chats, API credentials from a file"}},
    {"--mtproto-auth-list-peers-file", nullptr, "<host> <port> <api-file> <auth-file> <dc-id> <limit> <peer-cache-file>", {&tg_config::host, &tg_config::port, &tg_config::api_file, &tg_config::auth_file, &tg_config::dc_id, &tg_config::limit, &tg_config::peer_cache_file}, &tg_config::mode_mtproto_auth_list_peers_file, nullptr, tg_option_kind::plain, -1, tg_mode_stage::mtproto, tg_app_run_mtproto_auth_list_peers_file, {"List the newest chats and save them to the peer cache"}},
    {"--mtproto-auth-resolve-username-file", nullptr, "<host> <port> <api-file> <auth-file> <dc-id> <username> <peer-cache-file>", {&tg_config::host, &tg_config::port, &tg_config::api_file, &tg_config::auth_file, &tg_config::dc_id, &tg_config::username, &tg_config::peer_cache_file}, &tg_config::mode_mtproto_auth_resolve_username_file, nullptr, tg_option_kind::plain, -1, tg_mode_stage::mtproto, tg_app_run_mtproto_auth_resolve_username_file, {"Resolve a username and add it to the peer cache"}},
    {"--mtproto-auth-get-history-self", nullptr, "<host> <port> <api-id> <auth-file> <dc-id> <limit>", {&tg_config::host, &tg_config::port, &tg_config::api_id, &tg_config::auth_file, &tg_config::dc_id, &tg_config::limit}, &tg_config::mode_mtproto_auth_get_history_self, nullptr, tg_option_kind::plain, -1, tg_mode_stage::mtproto, tg_app_run_mtproto_auth_get_history_self, {"Show the newest messages of Saved Messages"}},
    {"--mtproto-auth-get-history-self-file", nullptr, "<host> <port> <api-file> <auth-file> <dc-id> <limit>", {&tg_config::host, &tg_config::port, &tg_config::api_file, &tg_config::auth_file, &tg_config::dc_id, &tg_config::limit}, &tg_config::mode_mtproto_auth_get_history_self_file, nullptr, tg_option_kind::plain, -1, tg_mode_stage::mtproto, tg_app_run_mtproto_auth_get_history_self_file, {"Show the newest messages of Saved Messages, API credentials from a file"}},
    {"--mtproto-auth-get-history-peer-file", nullptr, "<host> <port> <api-file> <auth-file> <dc-id> <peer-cache-file> <peer-index> <limit>", {&tg_config::host, &tg_config::port, &tg_config::api_file, &tg_config::auth_file, &tg_config::dc_id, &tg_config::peer_cache_file, &tg_config::peer_index, &tg_config::limit}, &tg_config::mode_mtproto_auth_get_history_peer_file, nullptr, tg_option_kind::plain, -1, tg_mode_stage::mtproto, tg_app_run_mtproto_auth_get_history_peer_file, {"Show the newest messages of a chat from the peer cache"}},
    {"--mtproto-auth-send-self", nullptr, "<host> <port> <api-id> <auth-file> <dc-id> <text>", {&tg_config::host, &tg_config::port, &tg_config::api_id, &tg_config::auth_file, &tg_config::dc_id, &tg_config::text}, &tg_config::mode_mtproto_auth_send_self, nullptr, tg_option_kind::plain, -1, tg_mode_stage::mtproto, tg_app_run_mtproto_auth_send_self, {"Send a message to Saved Messages"}},
    {"--mtproto-auth-send-peer-file", nullptr, "<host> <port> <api-file> <auth-file> <dc-id> <peer-cache-file> <peer-index> <text>", {&tg_config::host, &tg_config::port, &tg_config::api_file, &tg_config::auth_file, &tg_config::dc_id, &tg_config::peer_cache_file, &tg_config::peer_index, &tg_config::text}, &tg_config::mode_mtproto_auth_send_peer_file, nullptr, tg_option_kind::plain, -1, tg_mode_stage::mtproto, tg_app_run_mtproto_auth_send_peer_file, {"Send a message to a chat from the peer cache"}},
    {"--mtproto-auth-send-file-peer-file", nullptr, "<host> <port> <api-file> <auth-file> <dc-id> <peer-cache-file> <peer-index> <path> [caption]", {&tg_config::host, &tg_config::port, &tg_config::api_file, &tg_config::auth_file, &tg_config::dc_id, &tg_config::peer_cache_file, &tg_config::peer_index, &tg_config::file_path, &tg_config::caption}, &tg_config::mode_mtproto_auth_send_file_peer_file, nullptr, tg_option_kind::plain, -1, tg_mode_stage::mtproto, tg_app_run_mtproto_auth_send_file_peer_file, {"Send a file or photo to a chat from the peer cache"}},
    {"--mtproto-auth-download-peer-file", nullptr, "<host> <port> <api-file> <auth-file> <dc-id> <peer-cache-file> <peer-index> <message-id> <out-path>", {&tg_config::host, &tg_config::port, &tg_config::api_file, &tg_config::auth_file, &tg_config::dc_id, &tg_config::peer_cache_file, &tg_config::peer_index, &tg_config::message_id, &tg_config::out_path}, &tg_config::mode_mtproto_auth_download_peer_file, nullptr, tg_option_kind::plain, -1, tg_mode_stage::mtproto, tg_app_run_mtproto_auth_download_peer_file, {"Save the file or photo of a message to a new file"}},
    {"--mtproto-chat-file", nullptr, "<host> <port> <api-file> <auth-file> <dc-id> <peer-cache-file>", {&tg_config::host, &tg_config::port, &tg_config::api_file, &tg_config::auth_file, &tg_config::dc_id, &tg_config::chat_peer_cache_file}, &tg_config::mode_mtproto_chat_file, nullptr, tg_option_kind::plain, -1, tg_mode_stage::mtproto, tg_app_run_mtproto_chat_file, {"Start MTProto text chat using explicit local files"}},
    {"--mtproto-start", nullptr, "", {}, &tg_config::mode_mtproto_start, nullptr, tg_option_kind::mtproto_start, -1, tg_mode_stage::mtproto, tg_app_run_mtproto_start, {"Login if needed, then start MTProto text chat using default local files"}},
    {"--mtproto-start-file", nullptr, "<api-file> <auth-file> <code-hash-file> <peer-cache-file>", {&tg_config::api_file, &tg_config::auth_file, &tg_config::code_hash_file, &tg_config::chat_peer_cache_file}, &tg_config::mode_mtproto_start, nullptr, tg_option_kind::mtproto_start_file, 3, tg_mode_stage::mtproto, tg_app_run_mtproto_start, {"Login if needed, then start MTProto text chat using explicit local files"}},
    {"--mtproto-auth-forget", nullptr, "<auth-file> [code-hash-file]", {&tg_config::auth_file, &tg_config::code_hash_file}, &tg_config::mode_mtproto_auth_forget, nullptr, tg_option_kind::plain, -1, tg_mode_stage::mtproto, tg_app_run_mtproto_auth_forget, {"Delete local MTProto auth test files", "Test DC ids may be passed as 10000+dc or test:<dc>"}},
    {"--mtproto-server-key", nullptr, "<pem-file>", {&tg_config::mtproto_server_key}, nullptr, nullptr, tg_option_kind::plain, -1, tg_mode_stage::none, nullptr, {"Also accept this RSA public key (PEM, 2048-bit) in the key exchange"}},
    {"--mtproto-dc", nullptr, "<dc-id> <host> <port>", {}, nullptr, nullptr, tg_option_kind::mtproto_dc, -1, tg_mode_stage::none, nullptr, {"Reach DC <dc-id> (1-5) at host:port instead of its Telegram address", "(repeatable; for self-hosted and test servers)"}},
    {"--telegram-tls-status", nullptr, "", {}, &tg_config::mode_telegram_tls_status, nullptr, tg_option_kind::plain, -1, tg_mode_stage::bot, tg_app_run_bot_tls_status, {"Show the TLS settings for the Bot API"}},
    {"--json-test", nullptr, "<json> <field>", {&tg_config::json_text, &tg_config::json_field}, &tg_config::mode_json_test, nullptr, tg_option_kind::plain, -1, tg_mode_stage::bot, tg_app_run_json_test, {"Look up a field of a JSON object"}},
    {"--telegram-json-test", nullptr, "<json>", {&tg_config::telegram_json_text}, &tg_config::mode_telegram_json_test, nullptr, tg_option_kind::plain, -1, tg_mode_stage::bot, tg_app_run_telegram_json_test, {"Parse a Bot API JSON answer"}},
    {"--telegram-json-self-test", nullptr, "", {}, &tg_config::mode_telegram_json_self_test, nullptr, tg_option_kind::plain, -1, tg_mode_stage::bot, tg_app_run_telegram_json_self_test, {"Check the Bot API JSON parsing offline"}},
    {"--telegram-path-test", nullptr, "<token> <method>", {&tg_config::path_test_token, &tg_config::path_test_method}, &tg_config::mode_telegram_path_test, nullptr, tg_option_kind::plain, -1, tg_mode_stage::bot, tg_app_run_telegram_path_test, {"Show the Bot API request path for a token and method"}},
    {"--telegram-http-self-test", nullptr, "", {}, &tg_config::mode_telegram_http_self_test, nullptr, tg_option_kind::plain, -1, tg_mode_stage::bot, tg_app_run_telegram_http_self_test, {"Check the Bot API HTTP request building offline"}},
    {"--telegram-token-file-path-test", nullptr, "<file> <method>", {&tg_config::token_file_path_test_file, &tg_config::token_file_path_test_method}, &tg_config::mode_telegram_token_file_path_test, nullptr, tg_option_kind::plain, -1, tg_mode_stage::bot, tg_app_run_telegram_token_file_path_test, {"Show the Bot API request path using a token file"}},
    {"--telegram-default-token-file-path-test", nullptr, "<method>", {&tg_config::default_token_file_path_test_method}, &tg_config::mode_telegram_default_token_file_path_test, nullptr, tg_option_kind::plain, -1, tg_mode_stage::bot, tg_app_run_telegram_default_token_file_path_test, {"Show the Bot API request path using the default token file"}},
    {"--telegram-preflight", nullptr, "", {}, &tg_config::mode_telegram_preflight, nullptr, tg_option_kind::plain, -1, tg_mode_stage::bot, tg_app_run_telegram_preflight, {"Check the token file and reach the Bot API host"}},
    {"--telegram-getme-self-test", nullptr, "", {}, &tg_config::mode_telegram_getme_self_test, nullptr, tg_option_kind::plain, -1, tg_mode_stage::bot, tg_app_run_telegram_getme_self_test, {"Check the getMe answer parsing offline"}},
    {"--telegram-getme", nullptr, "<file>", {&tg_config::getme_file}, &tg_config::mode_telegram_getme, nullptr, tg_option_kind::plain, -1, tg_mode_stage::bot, tg_app_run_telegram_getme, {"Call getMe with a token file"}},
    {"--telegram-getme-default", nullptr, "", {}, &tg_config::mode_telegram_getme_default, nullptr, tg_option_kind::plain, -1, tg_mode_stage::bot, tg_app_run_telegram_getme_default, {"Call getMe with the default token file"}},
    {"--telegram-get-updates-self-test", nullptr, "", {}, &tg_config::mode_telegram_get_updates_self_test, nullptr, tg_option_kind::plain, -1, tg_mode_stage::bot, tg_app_run_telegram_get_updates_self_test, {"Check the getUpdates answer parsing offline"}},
    {"--telegram-get-updates", nullptr, "<file> [offset]", {&tg_config::get_updates_file, &tg_config::get_updates_offset}, &tg_config::mode_telegram_get_updates, nullptr, tg_option_kind::plain, -1, tg_mode_stage::bot, tg_app_run_telegram_get_updates, {"Call getUpdates with a token file"}},
    {"--telegram-get-updates-default", nullptr, "[offset]", {&tg_config::get_updates_default_offset}, &tg_config::mode_telegram_get_updates_default, nullptr, tg_option_kind::plain, -1, tg_mode_stage::bot, tg_app_run_telegram_get_updates_default, {"Call getUpdates with the default token file"}},
    {"--telegram-read-once-state-self-test", nullptr, "", {}, &tg_config::mode_telegram_read_once_state_self_test, nullptr, tg_option_kind::plain, -1, tg_mode_stage::bot, tg_app_run_telegram_read_once_state_self_test, {"Check the saved-offset read offline"}},
    {"--telegram-read-once-state", nullptr, "<file> <offset-file>", {&tg_config::read_once_state_file, &tg_config::read_once_state_offset_file}, &tg_config::mode_telegram_read_once_state, nullptr, tg_option_kind::plain, -1, tg_mode_stage::bot, tg_app_run_telegram_read_once_state, {"Read new updates once and save the offset"}},
    {"--telegram-read-once-state-default", nullptr, "<offset-file>", {&tg_config::read_once_state_default_offset_file}, &tg_config::mode_telegram_read_once_state_default, nullptr, tg_option_kind::plain, -1, tg_mode_stage::bot, tg_app_run_telegram_read_once_state_default, {"Read new updates once with the default token file"}},
    {"--telegram-read-loop", nullptr, "<file> <offset-file> <poll-seconds> <max-iterations>", {&tg_config::read_loop_file, &tg_config::read_loop_offset_file, &tg_config::read_loop_poll_seconds, &tg_config::read_loop_max_iterations}, &tg_config::mode_telegram_read_loop, nullptr, tg_option_kind::plain, -1, tg_mode_stage::bot, tg_app_run_telegram_read_loop, {"Read new updates in a loop and save the offset"}},
    {"--telegram-read-loop-default", nullptr, "<offset-file> <poll-seconds> <max-iterations>", {&tg_config::read_loop_default_offset_file, &tg_config::read_loop_default_poll_seconds, &tg_config::read_loop_default_max_iterations}, &tg_config::mode_telegram_read_loop_default, nullptr, tg_option_kind::plain, -1, tg_mode_stage::bot, tg_app_run_telegram_read_loop_default, {"Read new updates in a loop with the default token file"}},
    {"--telegram-inbox-self-test", nullptr, "", {}, &tg_config::mode_telegram_inbox_self_test, nullptr, tg_option_kind::plain, -1, tg_mode_stage::bot, tg_app_run_telegram_inbox_self_test, {"Check the inbox log offline"}},
    {"--telegram-inbox", nullptr, "<file> <offset-file>", {&tg_config::inbox_file, &tg_config::inbox_offset_file}, &tg_config::mode_telegram_inbox, nullptr, tg_option_kind::plain, -1, tg_mode_stage::bot, tg_app_run_telegram_inbox, {"Read new messages once into the inbox log"}},
    {"--telegram-inbox-default", nullptr, "<offset-file>", {&tg_config::inbox_default_offset_file}, &tg_config::mode_telegram_inbox_default, nullptr, tg_option_kind::plain, -1, tg_mode_stage::bot, tg_app_run_telegram_inbox_default, {"Read new messages once with the default token file"}},
    {"--telegram-inbox-loop", nullptr, "<file> <offset-file> <poll-seconds> <max-iterations>", {&tg_config::inbox_loop_file, &tg_config::inbox_loop_offset_file, &tg_config::inbox_loop_poll_seconds, &tg_config::inbox_loop_max_iterations}, &tg_config::mode_telegram_inbox_loop, nullptr, tg_option_kind::plain, -1, tg_mode_stage::bot, tg_app_run_telegram_inbox_loop, {"Read new messages into the inbox log in a loop"}},
    {"--telegram-inbox-loop-default", nullptr, "<offset-file> <poll-seconds> <max-iterations>", {&tg_config::inbox_loop_default_offset_file, &tg_config::inbox_loop_default_poll_seconds, &tg_config::inbox_loop_default_max_iterations}, &tg_config::mode_telegram_inbox_loop_default, nullptr, tg_option_kind::plain, -1, tg_mode_stage::bot, tg_app_run_telegram_inbox_loop_default, {"Read new messages in a loop with the default token file"}},
    {"--telegram-session", nullptr, "<file> <offset-file> <inbox-log> <chats-file>", {&tg_config::session_file, &tg_config::session_offset_file, &tg_config::session_inbox_log, &tg_config::session_chats_file}, &tg_config::mode_telegram_session, nullptr, tg_option_kind::plain, -1, tg_mode_stage::bot, tg_app_run_telegram_session, {"Read new messages once into the inbox log and chat list"}},
    {"--telegram-session-default", nullptr, "<offset-file> <inbox-log> <chats-file>", {&tg_config::session_default_offset_file, &tg_config::session_default_inbox_log, &tg_config::session_default_chats_file}, &tg_config::mode_telegram_session_default, nullptr, tg_option_kind::plain, -1, tg_mode_stage::bot, tg_app_run_telegram_session_default, {"Read new messages once into the chat list, default token file"}},
    {"--telegram-session-loop", nullptr, "<file> <offset-file> <inbox-log> <chats-file> <poll-seconds> <max-iterations>", {&tg_config::session_loop_file, &tg_config::session_loop_offset_file, &tg_config::session_loop_inbox_log, &tg_config::session_loop_chats_file, &tg_config::session_loop_poll_seconds, &tg_config::session_loop_max_iterations}, &tg_config::mode_telegram_session_loop, nullptr, tg_option_kind::plain, -1, tg_mode_stage::bot, tg_app_run_telegram_session_loop, {"Read new messages into the inbox log and chat list in a loop"}},
    {"--telegram-session-loop-default", nullptr, "<offset-file> <inbox-log> <chats-file> <poll-seconds> <max-iterations>", {&tg_config::session_loop_default_offset_file, &tg_config::session_loop_default_inbox_log, &tg_config::session_loop_default_chats_file, &tg_config::session_loop_default_poll_seconds, &tg_config::session_loop_default_max_iterations}, &tg_config::mode_telegram_session_loop_default, nullptr, tg_option_kind::plain, -1, tg_mode_stage::bot, tg_app_run_telegram_session_loop_default, {"Read into the chat list in a loop with the default token file"}},
    {"--telegram-manual-client", nullptr, "<file> <offset-file> <inbox-log> <chats-file> <poll-seconds> <max-iterations>", {&tg_config::manual_client_file, &tg_config::manual_client_offset_file, &tg_config::manual_client_inbox_log, &tg_config::manual_client_chats_file, &tg_config::manual_client_poll_seconds, &tg_config::manual_client_max_iterations}, &tg_config::mode_telegram_manual_client, nullptr, tg_option_kind::plain, -1, tg_mode_stage::bot, tg_app_run_telegram_manual_client, {"Run the Bot text client with explicit files"}},
    {"--telegram-manual-client-default", nullptr, "<offset-file> <inbox-log> <chats-file> <poll-seconds> <max-iterations>", {&tg_config::manual_client_default_offset_file, &tg_config::manual_client_default_inbox_log, &tg_config::manual_client_default_chats_file, &tg_config::manual_client_default_poll_seconds, &tg_config::manual_client_default_max_iterations}, &tg_config::mode_telegram_manual_client_default, nullptr, tg_option_kind::plain, -1, tg_mode_stage::bot, tg_app_run_telegram_manual_client_default, {"Run the Bot text client with the default token file"}},
    {"--telegram-offset-state-self-test", nullptr, "", {}, &tg_config::mode_telegram_offset_state_self_test, nullptr, tg_option_kind::plain, -1, tg_mode_stage::bot, tg_app_run_telegram_offset_state_self_test, {"Check the offset state file offline"}},
    {"--telegram-console-self-test", nullptr, "", {}, &tg_config::mode_telegram_console_self_test, nullptr, tg_option_kind::plain, -1, tg_mode_stage::bot, tg_app_run_telegram_console_self_test, {"Check the Bot console output offline"}},
    {"--telegram-client-state-self-test", nullptr, "", {}, &tg_config::mode_telegram_client_state_self_test, nullptr, tg_option_kind::plain, -1, tg_mode_stage::bot, tg_app_run_telegram_client_state_self_test, {"Check the Bot chat state file offline"}},
    {"--telegram-client-self-test", nullptr, "", {}, &tg_config::mode_telegram_client_self_test, nullptr, tg_option_kind::plain, -1, tg_mode_stage::bot, tg_app_run_telegram_client_self_test, {"Check the Bot client offline"}},
    {"--telegram-text-client-self-test", nullptr, "", {}, &tg_config::mode_telegram_text_client_self_test, nullptr, tg_option_kind::plain, -1, tg_mode_stage::bot, tg_app_run_telegram_text_client_self_test, {"Check the Bot text client commands offline"}},
    {"--telegram-client", nullptr, "<file> [poll-seconds] [max-iterations]", {&tg_config::client_file, &tg_config::client_poll_seconds, &tg_config::client_max_iterations}, &tg_config::mode_telegram_client, nullptr, tg_option_kind::plain, -1, tg_mode_stage::bot, tg_app_run_telegram_client, {"Run the Bot client with a token file"}},
    {"--telegram-client-default", nullptr, "[poll-seconds] [max-iterations]", {&tg_config::client_default_poll_seconds, &tg_config::client_default_max_iterations}, &tg_config::mode_telegram_client_default, nullptr, tg_option_kind::plain, -1, tg_mode_stage::bot, tg_app_run_telegram_client_default, {"Run the Bot client with the default token file"}},
    {"--telegram-client-console", nullptr, "[poll-seconds] [max-iterations]", {&tg_config::client_console_poll_seconds, &tg_config::client_console_max_iterations}, &tg_config::mode_telegram_client_console, nullptr, tg_option_kind::plain, -1, tg_mode_stage::bot, tg_app_run_telegram_client_console, {"Run the Bot client reading commands from the console"}},
    {"--telegram-human-chat", nullptr, "[poll-seconds]", {&tg_config::human_chat_poll_seconds}, &tg_config::mode_telegram_human_chat, nullptr, tg_option_kind::plain, -1, tg_mode_stage::bot, tg_app_run_telegram_human_chat, {"Chat through the Bot API in the console"}},
    {"--telegram-chats", nullptr, "<chats-file>", {&tg_config::chats_chats_file}, &tg_config::mode_telegram_chats, nullptr, tg_option_kind::plain, -1, tg_mode_stage::bot, tg_app_run_telegram_chats, {"List the chats of a chat state file"}},
    {"--telegram-chats-default", nullptr, "", {}, &tg_config::mode_telegram_chats_default, nullptr, tg_option_kind::plain, -1, tg_mode_stage::bot, tg_app_run_telegram_chats_default, {"List the chats of the default chat state file"}},
    {"--telegram-reply-default", nullptr, "<index> <text>", {&tg_config::reply_default_index, &tg_config::reply_default_text}, &tg_config::mode_telegram_reply_default, nullptr, tg_option_kind::plain, -1, tg_mode_stage::bot_last, tg_app_run_telegram_reply_default, {"Reply to a chat of the default chat state file"}},
    {"--telegram-echo-once-self-test", nullptr, "", {}, &tg_config::mode_telegram_echo_once_self_test, nullptr, tg_option_kind::plain, -1, tg_mode_stage::bot, tg_app_run_telegram_echo_once_self_test, {"Check the echo reply offline"}},
    {"--telegram-echo-once", nullptr, "<file> [offset]", {&tg_config::echo_once_file, &tg_config::echo_once_offset}, &tg_config::mode_telegram_echo_once, nullptr, tg_option_kind::plain, -1, tg_mode_stage::bot, tg_app_run_telegram_echo_once, {"Echo new messages once"}},
    {"--telegram-echo-once-default", nullptr, "[offset]", {&tg_config::echo_once_default_offset}, &tg_config::mode_telegram_echo_once_default, nullptr, tg_option_kind::plain, -1, tg_mode_stage::bot, tg_app_run_telegram_echo_once_default, {"Echo new messages once with the default token file"}},
    {"--telegram-echo-once-state", nullptr, "<file> <offset-file>", {&tg_config::echo_once_state_file, &tg_config::echo_once_state_offset_file}, &tg_config::mode_telegram_echo_once_state, nullptr, tg_option_kind::plain, -1, tg_mode_stage::bot, tg_app_run_telegram_echo_once_state, {"Echo new messages once and save the offset"}},
    {"--telegram-echo-once-state-default", nullptr, "<offset-file>", {&tg_config::echo_once_state_default_offset_file}, &tg_config::mode_telegram_echo_once_state_default, nullptr, tg_option_kind::plain, -1, tg_mode_stage::bot, tg_app_run_telegram_echo_once_state_default, {"Echo new messages once and save the offset, default token file"}},
    {"--telegram-echo-loop", nullptr, "<file> <offset-file> <poll-seconds> <max-iterations>", {&tg_config::echo_loop_file, &tg_config::echo_loop_offset_file, &tg_config::echo_loop_poll_seconds, &tg_config::echo_loop_max_iterations}, &tg_config::mode_telegram_echo_loop, nullptr, tg_option_kind::plain, -1, tg_mode_stage::bot, tg_app_run_telegram_echo_loop, {"Echo new messages in a loop and save the offset"}},
    {"--telegram-echo-loop-default", nullptr, "<offset-file> <poll-seconds> <max-iterations>", {&tg_config::echo_loop_default_offset_file, &tg_config::echo_loop_default_poll_seconds, &tg_config::echo_loop_default_max_iterations}, &tg_config::mode_telegram_echo_loop_default, nullptr, tg_option_kind::plain, -1, tg_mode_stage::bot, tg_app_run_telegram_echo_loop_default, {"Echo new messages in a loop with the default token file"}},
    {"--telegram-send-message-self-test", nullptr, "", {}, &tg_config::mode_telegram_send_message_self_test, nullptr, tg_option_kind::plain, -1, tg_mode_stage::bot, tg_app_run_telegram_send_message_self_test, {"Check the sendMessage request offline"}},
    {"--telegram-send-message", nullptr, "<file> <chat-id> <text>", {&tg_config::send_message_file, &tg_config::send_message_chat_id, &tg_config::send_message_text}, &tg_config::mode_telegram_send_message, nullptr, tg_option_kind::plain, -1, tg_mode_stage::bot, tg_app_run_telegram_send_message, {"Send a Bot API message to a chat id"}},
    {"--telegram-send-message-default", nullptr, "<chat-id> <text>", {&tg_config::send_message_default_chat_id, &tg_config::send_message_default_text}, &tg_config::mode_telegram_send_message_default, nullptr, tg_option_kind::plain, -1, tg_mode_stage::bot, tg_app_run_telegram_send_message_default, {"Send a Bot API message with the default token file"}},
    {"--telegram-send", nullptr, "<file> <chat-id> <text>", {&tg_config::send_message_file, &tg_config::send_message_chat_id, &tg_config::send_message_text}, &tg_config::mode_telegram_send_message, nullptr, tg_option_kind::plain, -1, tg_mode_stage::bot, tg_app_run_telegram_send_message, {"Alias for --telegram-send-message"}},
    {"--telegram-send-default", nullptr, "<chat-id> <text>", {&tg_config::send_message_default_chat_id, &tg_config::send_message_default_text}, &tg_config::mode_telegram_send_message_default, nullptr, tg_option_kind::plain, -1, tg_mode_stage::bot, tg_app_run_telegram_send_message_default, {"Alias for --telegram-send-message-default"}},
    {"--telegram-send-chat", nullptr, "<file> <chats-file> <index> <text>", {&tg_config::send_chat_file, &tg_config::send_chat_chats_file, &tg_config::send_chat_index, &tg_config::send_chat_text}, &tg_config::mode_telegram_send_chat, nullptr, tg_option_kind::plain, -1, tg_mode_stage::bot, tg_app_run_telegram_send_chat, {"Send a Bot API message to a chat of a chat state file"}},
    {"--telegram-send-chat-default", nullptr, "<chats-file> <index> <text>", {&tg_config::send_chat_default_chats_file, &tg_config::send_chat_default_index, &tg_config::send_chat_default_text}, &tg_config::mode_telegram_send_chat_default, nullptr, tg_option_kind::plain, -1, tg_mode_stage::bot, tg_app_run_telegram_send_chat_default, {"Send to a chat of a chat state file with the default token file"}},
    {"--telegram-send-last-default", nullptr, "<text>", {&tg_config::send_last_default_text}, &tg_config::mode_telegram_send_last_default, nullptr, tg_option_kind::plain, -1, tg_mode_stage::bot_last, tg_app_run_telegram_send_last_default, {"Send a Bot API message to the last chat that wrote"}},
    {"--chat-engine-self-test", nullptr, "", {}, &tg_config::mode_chat_engine_self_test, nullptr, tg_option_kind::plain, -1, tg_mode_stage::unlisted_self_tests, tg_app_run_chat_engine_self_test, {}},
    {"--chat-render-self-test", nullptr, "", {}, &tg_config::mode_chat_render_self_test, nullptr, tg_option_kind::plain, -1, tg_mode_stage::unlisted_self_tests, tg_app_run_chat_render_self_test, {}},
    {"--chat-list-self-test", nullptr, "", {}, &tg_config::mode_chat_list_self_test, nullptr, tg_option_kind::plain, -1, tg_mode_stage::unlisted_self_tests, tg_app_run_chat_list_self_test, {}},
    {"--gui-driver-self-test", nullptr, "", {}, &tg_config::mode_gui_driver_self_test, nullptr, tg_option_kind::plain, -1, tg_mode_stage::unlisted_self_tests, tg_app_run_gui_driver_self_test, {}},
    {"--mtproto-2fa-bench", nullptr, "", {}, &tg_config::mode_mtproto_2fa_bench, nullptr, tg_option_kind::plain, -1, tg_mode_stage::mtproto_bench, tg_app_run_mtproto_2fa_bench, {}},
    {"--telegram-chat", nullptr, "[poll-seconds]", {&tg_config::human_chat_poll_seconds}, &tg_config::mode_telegram_human_chat, nullptr, tg_option_kind::plain, -1, tg_mode_stage::bot, tg_app_run_telegram_human_chat, {}},
};

constexpr int count_char(const char *text, char c)
{
    int n = 0;
    for (; *text != '\0'; ++text)
        n += *text == c;
    return n;
}

constexpr int required_args(const tg_option &o) { return count_char(o.args, '<'); }
constexpr int optional_args(const tg_option &o) { return count_char(o.args, '['); }

// Every row is well formed: one slot per argument (--mtproto-dc keeps its
// own) and a flag and a stage exactly for the mode options.
constexpr bool rows_are_consistent()
{
    for (const tg_option &o : kOptions) {
        int slots = 0;
        while (slots < kMaxSlots && o.slots[slots] != nullptr)
            ++slots;
        const int wanted = o.kind == tg_option_kind::mtproto_dc ? 0
                                                                : required_args(o) + optional_args(o);
        if (slots != wanted)
            return false;
        if ((o.flag != nullptr) != (o.stage != tg_mode_stage::none))
            return false;
    }
    return true;
}
static_assert(rows_are_consistent(), "an option row does not match its arguments or its mode");

constexpr size_t kOptionCount = std::size(kOptions);
static_assert(kOptionCount < 256, "row numbers are kept in one byte");

constexpr size_t count_modes()
{
    size_t n = 0;
    for (const tg_option &o : kOptions)
        n += o.stage != tg_mode_stage::none;
    return n;
}
constexpr size_t kModeCount = count_modes();

// Row numbers of the mode options in dispatch order.
constexpr std::array<uint8_t, kModeCount> dispatch_order()
{
    std::array<uint8_t, kModeCount> order{};
    size_t n = 0;
    for (int stage = static_cast<int>(tg_mode_stage::probe);
         stage <= static_cast<int>(tg_mode_stage::bot_last); ++stage) {
        for (size_t row = 0; row < kOptionCount; ++row) {
            if (static_cast<int>(kOptions[row].stage) == stage)
                order[n++] = static_cast<uint8_t>(row);
        }
    }
    return order;
}
constexpr std::array<uint8_t, kModeCount> kDispatchOrder = dispatch_order();

constexpr const char *kDataDir = "data";
constexpr const char *kDefaultApiFile = "data/telegram-api.txt";
constexpr const char *kDefaultAuthFile = "telegram-auth.bin";
constexpr const char *kDefaultCodeHashFile = "phone-code-hash.txt";
constexpr const char *kDefaultPeerCache = "data/telegram-peers.txt";

// peers_slot for the GUI options, peers_slot_tui for the console start.
char g_peer_slots[4][96];

const tg_option *find_option(const char *arg)
{
    for (const tg_option &o : kOptions) {
        if (std::strcmp(arg, o.name) == 0 ||
            (o.short_name != nullptr && std::strcmp(arg, o.short_name) == 0))
            return &o;
    }
    return nullptr;
}

void set_gui_files(tg_config *c)
{
    tg_config_ensure_data_dir();
    c->api_file = kDefaultApiFile;
    c->auth_file = kDefaultAuthFile;
}

const char *adopted_or_default(const char *given, int slot)
{
    if (given == nullptr)
        return kDefaultPeerCache;
    return tg_config_adopt_data_path(given, g_peer_slots[slot]);
}

// The file defaults some options set while they are parsed.
void apply_kind(tg_config *c, const tg_option &o, const char *optional_arg)
{
    switch (o.kind) {
    case tg_option_kind::plain:
    case tg_option_kind::mtproto_dc:
        break;
    case tg_option_kind::help:
        c->show_help = 1;
        break;
    case tg_option_kind::verbose:
        c->log_level = 3;
        break;
    case tg_option_kind::quiet:
        c->log_level = 1;
        break;
    case tg_option_kind::tls_verify:
        c->tls_verify = 1;
        break;
    case tg_option_kind::json:
        c->json = 1;
        break;
    case tg_option_kind::no_notify:
        c->no_notify = 1;
        break;
    case tg_option_kind::mtproto_start:
        tg_config_ensure_data_dir();
        c->api_file = kDefaultApiFile;
        c->auth_file = kDefaultAuthFile;
        c->code_hash_file = kDefaultCodeHashFile;
        c->chat_peer_cache_file = kDefaultPeerCache;
        break;
    case tg_option_kind::mtproto_start_file:
        c->chat_peer_cache_file =
            tg_config_adopt_data_path(c->chat_peer_cache_file, g_peer_slots[o.peer_slot]);
        break;
    case tg_option_kind::gui_live:
        set_gui_files(c);
        c->gui_peer_cache_file = adopted_or_default(optional_arg, o.peer_slot);
        break;
    case tg_option_kind::gui_tick:
        set_gui_files(c);
        c->gui_peer_cache_file = kDefaultPeerCache;
        break;
    case tg_option_kind::gui_chats:
        c->gui_peer_cache_file = adopted_or_default(optional_arg, o.peer_slot);
        break;
    }
}

void print_option(FILE *s, const tg_option &o)
{
    char line[160];
    int n;
    if (o.short_name != nullptr)
        n = std::snprintf(line, sizeof line, "  %s, %s", o.short_name, o.name);
    else
        n = std::snprintf(line, sizeof line, "      %s%s%s", o.name, o.args[0] ? " " : "",
                          o.args);
    int first = 0;
    if (n < kDescColumn) {
        std::fprintf(s, "%-*s%s\n", kDescColumn, line, o.help[0]);
        first = 1;
    } else {
        std::fprintf(s, "%s\n", line);
    }
    for (int i = first; i < 2 && o.help[i] != nullptr; ++i)
        std::fprintf(s, "%*s%s\n", first ? kDescColumn : kDescIndent, "", o.help[i]);
}

} // namespace

void tg_config_init(tg_config *config)
{
    *config = tg_config{};
    config->data_dir = tg_platform_default_data_dir();
    config->log_level = 2;
}

int tg_config_parse(tg_config *config, int argc, char **argv)
{
    int i = 1;
    while (i < argc) {
        const tg_option *o = find_option(argv[i]);
        if (o == nullptr)
            return 1;
        ++i;
        const int required = required_args(*o);
        if (argc - i < required)
            return 1;
        if (o->kind == tg_option_kind::mtproto_dc) {
            constexpr int capacity = TG_CONFIG_MAX_MTPROTO_DC;
            if (config->mtproto_dc_count < capacity) {
                for (int a = 0; a < 3; ++a)
                    config->mtproto_dc[config->mtproto_dc_count][a] = argv[i + a];
            }
            ++config->mtproto_dc_count;
            i += 3;
            continue;
        }
        int k = 0;
        for (; k < required; ++k)
            config->*(o->slots[k]) = argv[i++];
        const char *optional_arg = nullptr;
        const int optional = optional_args(*o);
        for (int j = 0; j < optional; ++j, ++k) {
            if (i >= argc || argv[i][0] == '-')
                break;
            if (j == 0)
                optional_arg = argv[i];
            config->*(o->slots[k]) = argv[i++];
        }
        if (o->flag != nullptr)
            config->*(o->flag) = 1;
        if (o->flag2 != nullptr)
            config->*(o->flag2) = 1;
        apply_kind(config, *o, optional_arg);
    }
    return 0;
}

namespace {

// Whether the mode of dispatch position `i` was met before: an alias earlier
// in the order, or a given option that also set this flag (--gui-live-debug
// sets --gui-live's).
bool walked_before(const tg_config *config, size_t i)
{
    const tg_option &o = kOptions[kDispatchOrder[i]];
    for (size_t j = 0; j < i; ++j) {
        const tg_option &earlier = kOptions[kDispatchOrder[j]];
        if (earlier.flag == o.flag || (earlier.flag2 == o.flag && config->*earlier.flag))
            return true;
    }
    return false;
}

} // namespace

int tg_config_next_mode(const tg_config *config, int *position, tg_config_mode *mode)
{
    for (size_t i = static_cast<size_t>(*position); i < kModeCount; ++i) {
        const tg_option &o = kOptions[kDispatchOrder[i]];
        if (!(config->*o.flag) || walked_before(config, i))
            continue;
        *position = static_cast<int>(i + 1);
        mode->option = o.name;
        mode->run = o.run;
        mode->continues = o.stage == tg_mode_stage::probe ? 1 : 0;
        return 1;
    }
    *position = static_cast<int>(kModeCount);
    return 0;
}

void tg_config_print_usage(FILE *stream, const char *program_name)
{
    std::fprintf(stream, "Usage: %s [options]\n\nOptions:\n", program_name);
    for (const tg_option &o : kOptions) {
        if (o.help[0] != nullptr)
            print_option(stream, o);
    }
}

int tg_config_move_to_data(const char *from, const char *to)
{
    if (!tg_file_exists(from))
        return 0;
    if (!tg_file_exists(to))
        return tg_file_move(from, to) == TG_FILE_OK ? 0 : -1;
    return tg_file_remove(from) == TG_FILE_OK ? 0 : -1;
}

void tg_config_ensure_data_dir()
{
    (void)tg_platform_make_dir(kDataDir);
    (void)tg_config_move_to_data("telegram-api.txt", "data/telegram-api.txt");
    (void)tg_config_move_to_data("phone-code-hash.txt", "data/phone-code-hash.txt");
    (void)tg_config_move_to_data("telegram-gui-win.txt", "data/telegram-gui-win.txt");
}

const char *tg_config_adopt_data_path(const char *name, char slot[96])
{
    if (name == nullptr || name[0] == '\0' || std::strchr(name, ':') != nullptr ||
        std::strchr(name, '/') != nullptr)
        return name;
    size_t len = std::strlen(name);
    if (len + 6 > 95)
        return name;
    tg_config_ensure_data_dir();
    std::snprintf(slot, 96, "data/%s", name);
    (void)tg_config_move_to_data(name, slot);
    return slot;
}
