// Command-line configuration: one pass over the arguments fills tg_config.
// Parsing records which options were given and points at their argument strings;
// it validates no values. Its one side effect is the upkeep of the local "data"
// directory that some options trigger.
//
// Every option is one row of the table in tg_config.cpp: its name, arguments,
// help text and, for a mode, its stage in the dispatch order and its runner
// (tg_app_run_..., in the tg_app_*_modes files). A new mode is one row plus
// its runner; a mode that is not built yet has a row without a runner.
#pragma once

#include <cstdint>
#include <cstdio>

// How many --mtproto-dc options the configuration keeps.
constexpr int TG_CONFIG_MAX_MTPROTO_DC = 8;

struct tg_config {
    const char *data_dir;             // --data-dir; default: the platform data directory
    const char *token_file;
    const char *connect_timeout_text;
    const char *proxy_text;           // --proxy: a proxy URL or "none", unparsed
    const char *tls_ca_file;
    const char *tls_ca_path;
    const char *inbox_log_file;
    const char *chat_state_file;
    const char *net_test_host;
    const char *net_test_port;
    const char *http_test_host;
    const char *http_test_port;
    const char *http_test_path;
    const char *https_test_host;
    const char *https_test_port;
    const char *https_test_path;
    const char *probe_host;
    const char *probe_port;
    const char *probe_dc_id;
    // Shared MTProto argument slots (every --mtproto-auth-* option, --mtproto-chat-file,
    // --mtproto-start-file): an argument lands in the slot of its name.
    const char *host;
    const char *port;
    const char *dc_id;
    const char *api_id;
    const char *api_hash;
    const char *api_file;
    const char *phone;
    const char *auth_file;
    const char *code_hash_file;
    const char *code;
    const char *first_name;
    const char *last_name;
    const char *password_file;
    const char *limit;
    const char *text;
    const char *peer_cache_file;
    const char *peer_index;
    const char *username;
    const char *file_path;   // --mtproto-auth-send-file-peer-file: the file and its caption
    const char *caption;
    const char *message_id;  // --mtproto-auth-download-peer-file: the message and the new file
    const char *out_path;
    const char *chat_peer_cache_file;
    const char *mtproto_server_key; // --mtproto-server-key: an extra server RSA key (PEM)
    // --mtproto-dc <dc-id> <host> <port>, repeatable: replaced data-centre
    // endpoints in the order given (dc-id, host, port; checked by the dispatcher).
    // Occurrences beyond the table are counted but not kept.
    const char *mtproto_dc[TG_CONFIG_MAX_MTPROTO_DC][3];
    int32_t mtproto_dc_count;
    // Bot API arguments.
    const char *json_text;
    const char *json_field;
    const char *telegram_json_text;
    const char *path_test_token;
    const char *path_test_method;
    const char *token_file_path_test_file;
    const char *token_file_path_test_method;
    const char *default_token_file_path_test_method;
    const char *getme_file;
    const char *get_updates_file;
    const char *get_updates_offset;
    const char *get_updates_default_offset;
    const char *read_once_state_file;
    const char *read_once_state_offset_file;
    const char *read_once_state_default_offset_file;
    const char *read_loop_file;
    const char *read_loop_offset_file;
    const char *read_loop_poll_seconds;
    const char *read_loop_max_iterations;
    const char *read_loop_default_offset_file;
    const char *read_loop_default_poll_seconds;
    const char *read_loop_default_max_iterations;
    const char *inbox_file;
    const char *inbox_offset_file;
    const char *inbox_default_offset_file;
    const char *inbox_loop_file;
    const char *inbox_loop_offset_file;
    const char *inbox_loop_poll_seconds;
    const char *inbox_loop_max_iterations;
    const char *inbox_loop_default_offset_file;
    const char *inbox_loop_default_poll_seconds;
    const char *inbox_loop_default_max_iterations;
    const char *session_file;
    const char *session_offset_file;
    const char *session_inbox_log;
    const char *session_chats_file;
    const char *session_default_offset_file;
    const char *session_default_inbox_log;
    const char *session_default_chats_file;
    const char *session_loop_file;
    const char *session_loop_offset_file;
    const char *session_loop_inbox_log;
    const char *session_loop_chats_file;
    const char *session_loop_poll_seconds;
    const char *session_loop_max_iterations;
    const char *session_loop_default_offset_file;
    const char *session_loop_default_inbox_log;
    const char *session_loop_default_chats_file;
    const char *session_loop_default_poll_seconds;
    const char *session_loop_default_max_iterations;
    const char *manual_client_file;
    const char *manual_client_offset_file;
    const char *manual_client_inbox_log;
    const char *manual_client_chats_file;
    const char *manual_client_poll_seconds;
    const char *manual_client_max_iterations;
    const char *manual_client_default_offset_file;
    const char *manual_client_default_inbox_log;
    const char *manual_client_default_chats_file;
    const char *manual_client_default_poll_seconds;
    const char *manual_client_default_max_iterations;
    const char *client_file;
    const char *client_poll_seconds;
    const char *client_max_iterations;
    const char *client_default_poll_seconds;
    const char *client_default_max_iterations;
    const char *client_console_poll_seconds;
    const char *client_console_max_iterations;
    const char *human_chat_poll_seconds;
    const char *chats_chats_file;
    const char *reply_default_index;
    const char *reply_default_text;
    const char *echo_once_file;
    const char *echo_once_offset;
    const char *echo_once_default_offset;
    const char *echo_once_state_file;
    const char *echo_once_state_offset_file;
    const char *echo_once_state_default_offset_file;
    const char *echo_loop_file;
    const char *echo_loop_offset_file;
    const char *echo_loop_poll_seconds;
    const char *echo_loop_max_iterations;
    const char *echo_loop_default_offset_file;
    const char *echo_loop_default_poll_seconds;
    const char *echo_loop_default_max_iterations;
    const char *send_message_file;
    const char *send_message_chat_id;
    const char *send_message_text;
    const char *send_message_default_chat_id;
    const char *send_message_default_text;
    const char *send_chat_file;
    const char *send_chat_chats_file;
    const char *send_chat_index;
    const char *send_chat_text;
    const char *send_chat_default_chats_file;
    const char *send_chat_default_index;
    const char *send_chat_default_text;
    const char *send_last_default_text;
    const char *bot_api_host; // --bot-api-host: replaced Bot API endpoint
    const char *bot_api_port;
    int32_t log_level; // 1 warn, 2 info, 3 debug
    int32_t tls_verify;
    int32_t show_help;
    int32_t json;      // --json: the one-shot account commands print JSON lines
    int32_t no_notify; // --no-notify: the window raises no desktop notifications
    // Mode flags (0 or 1).
    int32_t mode_net_test;
    int32_t mode_http_test;
    int32_t mode_http_post_self_test;
    int32_t mode_https_test;
    int32_t mode_platform_rng_test;
    int32_t mode_gui_self_test;
    int32_t mode_gui_test;
    int32_t mode_gui_chats;
    int32_t mode_gui_chats_live;
    int32_t mode_gui_live;
    int32_t mode_gui_live_debug;
    int32_t mode_gui_session_tick_self;
    const char *gui_peer_cache_file; // peer cache of the GUI window options
    int32_t mode_chat_engine_self_test;
    int32_t mode_chat_render_self_test;
    int32_t mode_chat_list_self_test;
    int32_t mode_gui_driver_self_test;
    int32_t mode_console_ui_test;
    int32_t mode_console_tui_test;
    const char *ui_color;
    const char *ui_charset;
    const char *ui_theme;
    const char *ui_tui;
    int32_t mode_mtproto_self_test;
    int32_t mode_mtproto_self_test_fast;
    int32_t mode_mtproto_self_test_heavy;
    int32_t mode_mtproto_2fa_bench;
    int32_t mode_mtproto_req_pq_probe;
    int32_t mode_mtproto_req_dh_probe;
    int32_t mode_mtproto_auth_send_code;
    int32_t mode_mtproto_auth_send_code_file;
    int32_t mode_mtproto_auth_sign_in;
    int32_t mode_mtproto_auth_sign_in_file;
    int32_t mode_mtproto_auth_sign_up;
    int32_t mode_mtproto_auth_get_config;
    int32_t mode_mtproto_auth_get_config_file;
    int32_t mode_mtproto_auth_get_password;
    int32_t mode_mtproto_auth_get_password_file;
    int32_t mode_mtproto_auth_check_password;
    int32_t mode_mtproto_auth_check_password_file;
    int32_t mode_mtproto_auth_login_wizard_file;
    int32_t mode_mtproto_auth_status;
    int32_t mode_mtproto_auth_status_file;
    int32_t mode_mtproto_auth_inspect;
    int32_t mode_mtproto_auth_check_local_files;
    int32_t mode_mtproto_auth_get_self;
    int32_t mode_mtproto_auth_get_dialogs;
    int32_t mode_mtproto_auth_get_dialogs_file;
    int32_t mode_mtproto_auth_list_peers_file;
    int32_t mode_mtproto_auth_resolve_username_file;
    int32_t mode_mtproto_auth_get_history_self;
    int32_t mode_mtproto_auth_get_history_self_file;
    int32_t mode_mtproto_auth_get_history_peer_file;
    int32_t mode_mtproto_auth_send_self;
    int32_t mode_mtproto_auth_send_peer_file;
    int32_t mode_mtproto_auth_send_file_peer_file;
    int32_t mode_mtproto_auth_download_peer_file;
    int32_t mode_mtproto_chat_file;
    int32_t mode_mtproto_start;
    int32_t mode_mtproto_auth_forget;
    int32_t mode_telegram_tls_status;
    int32_t mode_json_test;
    int32_t mode_telegram_json_test;
    int32_t mode_telegram_json_self_test;
    int32_t mode_telegram_path_test;
    int32_t mode_telegram_http_self_test;
    int32_t mode_telegram_token_file_path_test;
    int32_t mode_telegram_default_token_file_path_test;
    int32_t mode_telegram_preflight;
    int32_t mode_telegram_getme_self_test;
    int32_t mode_telegram_getme;
    int32_t mode_telegram_getme_default;
    int32_t mode_telegram_get_updates_self_test;
    int32_t mode_telegram_get_updates;
    int32_t mode_telegram_get_updates_default;
    int32_t mode_telegram_read_once_state_self_test;
    int32_t mode_telegram_read_once_state;
    int32_t mode_telegram_read_once_state_default;
    int32_t mode_telegram_read_loop;
    int32_t mode_telegram_read_loop_default;
    int32_t mode_telegram_inbox_self_test;
    int32_t mode_telegram_inbox;
    int32_t mode_telegram_inbox_default;
    int32_t mode_telegram_inbox_loop;
    int32_t mode_telegram_inbox_loop_default;
    int32_t mode_telegram_session;
    int32_t mode_telegram_session_default;
    int32_t mode_telegram_session_loop;
    int32_t mode_telegram_session_loop_default;
    int32_t mode_telegram_manual_client;
    int32_t mode_telegram_manual_client_default;
    int32_t mode_telegram_offset_state_self_test;
    int32_t mode_telegram_console_self_test;
    int32_t mode_telegram_client_state_self_test;
    int32_t mode_telegram_client_self_test;
    int32_t mode_telegram_text_client_self_test;
    int32_t mode_telegram_client;
    int32_t mode_telegram_client_default;
    int32_t mode_telegram_client_console;
    int32_t mode_telegram_human_chat;
    int32_t mode_telegram_chats;
    int32_t mode_telegram_chats_default;
    int32_t mode_telegram_reply_default;
    int32_t mode_telegram_send_last_default;
    int32_t mode_telegram_echo_once_self_test;
    int32_t mode_telegram_echo_once;
    int32_t mode_telegram_echo_once_default;
    int32_t mode_telegram_echo_once_state;
    int32_t mode_telegram_echo_once_state_default;
    int32_t mode_telegram_echo_loop;
    int32_t mode_telegram_echo_loop_default;
    int32_t mode_telegram_send_message_self_test;
    int32_t mode_telegram_send_message;
    int32_t mode_telegram_send_message_default;
    int32_t mode_telegram_send_chat;
    int32_t mode_telegram_send_chat_default;
};

void tg_config_init(tg_config *config);

// 0 on success (also with argc < 2), 1 for an unknown argument or an option
// short of arguments. Prints nothing.
[[nodiscard]] int tg_config_parse(tg_config *config, int argc, char **argv);

void tg_config_print_usage(FILE *stream, const char *program_name);

// A mode's runner: the exit status (0 success, 2 failure, or the mode's own).
using tg_mode_runner = int (*)(const tg_config &config);

// A given mode, as the dispatcher runs it.
struct tg_config_mode {
    const char *option;  // the option that selects it, e.g. "--net-test"
    tg_mode_runner run;  // null while the mode is not built yet
    int32_t continues;   // 1: on success the next given mode runs too
};

// Walks the given modes in dispatch order. `*position` starts at 0; each call
// fills `mode` with the next given mode and returns 1, or returns 0 after the
// last. Options that share a flag (aliases) are one mode, named by the first
// of them in the usage text; --gui-live-debug and --gui-chats-live stand for
// the plainer option whose flag they also set.
[[nodiscard]] int tg_config_next_mode(const tg_config *config, int *position,
                                      tg_config_mode *mode);

// Creates "data" and moves telegram-api.txt, phone-code-hash.txt and
// telegram-gui-win.txt into it.
void tg_config_ensure_data_dir();

// Moves `from` to `to` when `to` does not exist yet; deletes `from` when both
// exist. Returns the result of the file operation, 0 when `from` is absent.
int tg_config_move_to_data(const char *from, const char *to);

// A plain file name (no ':' or '/', at most 89 characters) is moved under
// "data/" and that path, written into `slot`, is returned; anything else is
// returned unchanged.
const char *tg_config_adopt_data_path(const char *name, char slot[96]);
