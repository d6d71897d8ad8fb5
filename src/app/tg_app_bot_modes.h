// The Bot API modes: the HTTP diagnostics, the Bot tools, the text client and
// the human chat, each over the default files of the data directory where
// the option leaves a file out (the token file unless --token-file, the offset
// file, the inbox log unless --inbox-log-file, the chat state file unless
// --chat-state-file, the selected-chat file). --bot-api-host replaces the
// Bot API endpoint for every mode here.
#pragma once

#include "tg_config.h"

#include <cstdio>

// Applies --bot-api-host (the port 1 to 65535 in decimal). 0, or 2 with
// "bot-api-host: invalid port" on `err`.
int tg_app_apply_bot_api_host(const tg_config &config, FILE *err);

// The text client's callbacks (context: the client's files): send to the chat
// of a 1-based index of the chat state file ("telegram text client: invalid
// chat index" and 2 for an index that is not a positive decimal), and send to
// a chat id.
int tg_app_text_client_send_index_callback(const char *index_text, const char *text,
                                           void *context);
int tg_app_text_client_send_chat_callback(const char *chat_id, const char *text, void *context);

int tg_app_run_http_test(const tg_config &config);
int tg_app_run_http_post_self_test(const tg_config &config);
int tg_app_run_https_test(const tg_config &config);
int tg_app_run_bot_tls_status(const tg_config &config);
int tg_app_run_json_test(const tg_config &config);
int tg_app_run_telegram_json_test(const tg_config &config);
int tg_app_run_telegram_json_self_test(const tg_config &config);
int tg_app_run_telegram_path_test(const tg_config &config);
int tg_app_run_telegram_http_self_test(const tg_config &config);
int tg_app_run_telegram_token_file_path_test(const tg_config &config);
int tg_app_run_telegram_default_token_file_path_test(const tg_config &config);
int tg_app_run_telegram_preflight(const tg_config &config);
int tg_app_run_telegram_getme_self_test(const tg_config &config);
int tg_app_run_telegram_getme(const tg_config &config);
int tg_app_run_telegram_getme_default(const tg_config &config);
int tg_app_run_telegram_get_updates_self_test(const tg_config &config);
int tg_app_run_telegram_get_updates(const tg_config &config);
int tg_app_run_telegram_get_updates_default(const tg_config &config);
int tg_app_run_telegram_read_once_state_self_test(const tg_config &config);
int tg_app_run_telegram_read_once_state(const tg_config &config);
int tg_app_run_telegram_read_once_state_default(const tg_config &config);
int tg_app_run_telegram_read_loop(const tg_config &config);
int tg_app_run_telegram_read_loop_default(const tg_config &config);
int tg_app_run_telegram_inbox_self_test(const tg_config &config);
int tg_app_run_telegram_inbox(const tg_config &config);
int tg_app_run_telegram_inbox_default(const tg_config &config);
int tg_app_run_telegram_inbox_loop(const tg_config &config);
int tg_app_run_telegram_inbox_loop_default(const tg_config &config);
int tg_app_run_telegram_session(const tg_config &config);
int tg_app_run_telegram_session_default(const tg_config &config);
int tg_app_run_telegram_session_loop(const tg_config &config);
int tg_app_run_telegram_session_loop_default(const tg_config &config);
int tg_app_run_telegram_manual_client(const tg_config &config);
int tg_app_run_telegram_manual_client_default(const tg_config &config);
int tg_app_run_telegram_offset_state_self_test(const tg_config &config);
int tg_app_run_telegram_console_self_test(const tg_config &config);
int tg_app_run_telegram_client_state_self_test(const tg_config &config);
int tg_app_run_telegram_client_self_test(const tg_config &config);
int tg_app_run_telegram_text_client_self_test(const tg_config &config);
int tg_app_run_telegram_client(const tg_config &config);
int tg_app_run_telegram_client_default(const tg_config &config);
int tg_app_run_telegram_client_console(const tg_config &config);
int tg_app_run_telegram_human_chat(const tg_config &config);
int tg_app_run_telegram_chats(const tg_config &config);
int tg_app_run_telegram_chats_default(const tg_config &config);
int tg_app_run_telegram_reply_default(const tg_config &config);
int tg_app_run_telegram_send_last_default(const tg_config &config);
int tg_app_run_telegram_echo_once_self_test(const tg_config &config);
int tg_app_run_telegram_echo_once(const tg_config &config);
int tg_app_run_telegram_echo_once_default(const tg_config &config);
int tg_app_run_telegram_echo_once_state(const tg_config &config);
int tg_app_run_telegram_echo_once_state_default(const tg_config &config);
int tg_app_run_telegram_echo_loop(const tg_config &config);
int tg_app_run_telegram_echo_loop_default(const tg_config &config);
int tg_app_run_telegram_send_message_self_test(const tg_config &config);
int tg_app_run_telegram_send_message(const tg_config &config);
int tg_app_run_telegram_send_message_default(const tg_config &config);
int tg_app_run_telegram_send_chat(const tg_config &config);
int tg_app_run_telegram_send_chat_default(const tg_config &config);
