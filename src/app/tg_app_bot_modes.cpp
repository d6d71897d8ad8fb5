#include "tg_app_bot_modes.h"

#include "tg_app.h"
#include "tg_bot.h"
#include "tg_console.h"
#include "tg_platform.h"
#include "tg_text.h"
#include "tg_text_client.h"
#include "tg_tls.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr const char *kTokenName = "telegram-token.txt";
constexpr const char *kOffsetName = "telegram-offset.txt";
constexpr const char *kInboxName = "telegram-inbox.log";
constexpr const char *kChatsName = "telegram-chats.txt";
constexpr const char *kSelectedName = "telegram-selected-chat.txt";
constexpr const char *kDefaultPoll = "5";
constexpr const char *kDefaultIterations = "10";

bool given(const char *text) { return text != nullptr && text[0] != '\0'; }

// A default file of the data directory, or the override when one is given.
// 0, or 2 after "telegram <role> file: default path too long".
int resolve(const tg_config &c, const char *override_path, const char *name, const char *role,
            char out[256])
{
    if (given(override_path)) {
        tg_text_copy(out, 256, override_path);
        return 0;
    }
    if (tg_build_data_file_path(c.data_dir, name, out) != 0) {
        std::printf("telegram %s file: default path too long\n", role);
        return 2;
    }
    return 0;
}

int default_token(const tg_config &c, char out[256])
{
    if (given(c.token_file)) {
        tg_text_copy(out, 256, c.token_file);
        return 0;
    }
    if (tg_build_data_file_path(c.data_dir, kTokenName, out) != 0) {
        std::printf("telegram token file: default path too long\n");
        return 2;
    }
    return 0;
}

// The local state files of the data directory.
struct bot_files {
    char token[256];
    char offset[256];
    char inbox[256];
    char chats[256];
    char selected[256];
};

int default_files(const tg_config &c, bot_files *f)
{
    if (given(c.data_dir))
        (void)tg_platform_make_dir(c.data_dir);
    if (default_token(c, f->token) != 0 ||
        resolve(c, nullptr, kOffsetName, "offset", f->offset) != 0 ||
        resolve(c, c.inbox_log_file, kInboxName, "inbox log", f->inbox) != 0 ||
        resolve(c, c.chat_state_file, kChatsName, "chat state", f->chats) != 0 ||
        resolve(c, nullptr, kSelectedName, "selected chat", f->selected) != 0)
        return 2;
    return 0;
}

// The endpoint for a mode that calls the Bot API.
bool ready(const tg_config &c) { return tg_app_apply_bot_api_host(c, stderr) == 0; }

const char *or_default(const char *text, const char *fallback)
{
    return text != nullptr ? text : fallback;
}

int read_once(const tg_config &c, const char *token, const char *offset_file,
              tg_bot_rendering rendering, const char *inbox, const char *chats)
{
    if (!ready(c))
        return 2;
    tg_bot_warn_shared_token_file(stdout, token);
    return tg_run_telegram_read_once_state_paths(token, offset_file, rendering, inbox, chats,
                                                 stdout);
}

int read_loop(const tg_config &c, const char *token, const char *offset_file,
              tg_bot_rendering rendering, const char *inbox, const char *chats,
              const char *poll, const char *iterations)
{
    if (!ready(c))
        return 2;
    tg_bot_warn_shared_token_file(stdout, token);
    return tg_run_telegram_read_loop_paths(token, offset_file, rendering, inbox, chats, poll,
                                           iterations, stdout);
}

// ---- the text client's wiring ----------------------------------------------------------

struct client_files {
    const char *token;
    const char *offset;
    const char *inbox;
    const char *chats;
};

int poll_callback(void *context, int quiet)
{
    const client_files &f = *static_cast<const client_files *>(context);
    return tg_run_telegram_read_once_state_paths(
        f.token, f.offset, quiet ? TG_BOT_RENDER_QUIET : TG_BOT_RENDER_CHAT, f.inbox, f.chats,
        stdout);
}

void trim(char *text) { tg_console_trim_ascii_space(text); }
int parse_index(const char *line, size_t offset, char *out, size_t capacity)
{
    return tg_console_parse_index_command(line, offset, out, capacity) == TG_CONSOLE_PARSE_OK
               ? 0
               : 1;
}
int parse_reply(const char *line, size_t offset, char *out_index, size_t capacity,
                const char **out_text)
{
    return tg_console_parse_reply_command(line, offset, out_index, capacity, out_text) ==
                   TG_CONSOLE_PARSE_OK
               ? 0
               : 1;
}
int parse_watch(const char *line, uint32_t *out_seconds)
{
    return tg_console_parse_watch_command(line, out_seconds) == TG_CONSOLE_PARSE_OK ? 0 : 1;
}

constexpr tg_text_client_parsers kParsers = {trim, parse_index, parse_reply, parse_watch};

int run_text_client(const tg_config &c, const char *watch, const char *iterations, bool human)
{
    if (!ready(c))
        return 2;
    static bot_files f;
    if (default_files(c, &f) != 0)
        return 2;
    tg_bot_warn_shared_token_file(stdout, f.token);
    static client_files files;
    files = {f.token, f.offset, f.inbox, f.chats};
    tg_text_client client{};
    client.token_file = f.token;
    client.offset_file = f.offset;
    client.inbox_log = f.inbox;
    client.chat_state = f.chats;
    client.selected_chat_file = f.selected;
    client.watch_seconds_text = watch;
    client.iterations_text = iterations;
    client.poll = poll_callback;
    client.send_to_chat_id = tg_app_text_client_send_chat_callback;
    client.send_to_index = tg_app_text_client_send_index_callback;
    client.context = &files;
    client.parsers = &kParsers;
    client.out = stdout;
    return human ? tg_text_client_run_human(&client) : tg_text_client_run(&client);
}

int self_test(const tg_config &c, tg_bot_self_test_kind kind)
{
    return tg_bot_self_test(kind, c.data_dir, stdout);
}

} // namespace

int tg_app_apply_bot_api_host(const tg_config &c, FILE *err)
{
    if (c.bot_api_host == nullptr)
        return 0;
    unsigned long port = 0;
    if (!tg_bot_parse_decimal(c.bot_api_port, 65535, &port) || port == 0 ||
        c.bot_api_host[0] == '\0') {
        std::fputs("bot-api-host: invalid host or port\n", err);
        return 2;
    }
    tg_telegram_set_api_endpoint(c.bot_api_host, c.bot_api_port);
    return 0;
}

int tg_app_text_client_send_index_callback(const char *index_text, const char *text,
                                           void *context)
{
    const client_files &f = *static_cast<const client_files *>(context);
    unsigned long index = 0;
    if (!tg_bot_parse_decimal(index_text, 0xFFFFFFFFul, &index) || index == 0) {
        std::printf("telegram text client: invalid chat index\n");
        return 2;
    }
    return tg_run_telegram_send_chat(f.token, f.chats, index_text, text, stdout);
}

int tg_app_text_client_send_chat_callback(const char *chat_id, const char *text, void *context)
{
    const client_files &f = *static_cast<const client_files *>(context);
    return tg_run_telegram_send_message(f.token, chat_id, text, stdout);
}

// ---- diagnostics -------------------------------------------------------------------------

int tg_app_run_http_test(const tg_config &c)
{
    return tg_run_http_test(c.http_test_host, c.http_test_port, c.http_test_path, stdout);
}

int tg_app_run_http_post_self_test(const tg_config &c)
{
    if (!ready(c))
        return 2;
    return tg_run_http_post_self_test(stdout);
}

int tg_app_run_https_test(const tg_config &c)
{
    return tg_run_https_test(c.https_test_host, c.https_test_port, c.https_test_path, stdout);
}

int tg_app_run_bot_tls_status(const tg_config &c)
{
    if (!ready(c))
        return 2;
    const char *ca_file = tg_tls_certificate_ca_file();
    const char *ca_path = tg_tls_certificate_ca_path();
    std::printf("telegram tls status:\n");
    std::printf("platform: %s\n", tg_platform_name());
    std::printf("transport encryption: platform TLS backend when available\n");
    std::printf("server name indication: enabled by supported TLS backends\n");
    std::printf("tls backend: %s\n", KW_TLS ? "available" : "unsupported");
    // The Bot API requests carry the token: every Bot API connection checks
    // the certificate chain and the host name, with or without --tls-verify.
    std::printf("certificate validation requested: yes\n");
    if (given(ca_file))
        std::printf("certificate ca file: %s\n", ca_file);
    if (given(ca_path))
        std::printf("certificate ca path: %s\n", ca_path);
    if (!given(ca_file) && !given(ca_path))
        std::printf("certificate store: system\n");
    std::printf("hostname verification: requested\n");
    std::printf("security note: the bot api is always verified; --tls-verify is accepted\n");
    std::printf("bot api endpoint: %s:%s\n", tg_telegram_api_host(), tg_telegram_api_port());
    return 0;
}

int tg_app_run_json_test(const tg_config &c)
{
    return tg_run_json_test(c.json_text, c.json_field, stdout);
}

int tg_app_run_telegram_json_test(const tg_config &c)
{
    return tg_run_telegram_json_test(c.telegram_json_text, stdout);
}

int tg_app_run_telegram_path_test(const tg_config &c)
{
    if (!ready(c))
        return 2;
    return tg_run_telegram_path_test(c.path_test_token, c.path_test_method, stdout);
}

int tg_app_run_telegram_token_file_path_test(const tg_config &c)
{
    if (!ready(c))
        return 2;
    return tg_run_telegram_token_file_path_test(c.token_file_path_test_file,
                                                c.token_file_path_test_method, stdout);
}

int tg_app_run_telegram_default_token_file_path_test(const tg_config &c)
{
    char token[256];
    if (!ready(c) || default_token(c, token) != 0)
        return 2;
    return tg_run_telegram_token_file_path_test(token, c.default_token_file_path_test_method,
                                                stdout);
}

int tg_app_run_telegram_preflight(const tg_config &c)
{
    char token[256];
    if (!ready(c) || default_token(c, token) != 0)
        return 2;
    return tg_run_telegram_preflight(token, stdout);
}

// ---- self-tests ------------------------------------------------------------------------

int tg_app_run_telegram_json_self_test(const tg_config &c)
{
    return self_test(c, TG_BOT_SELF_TEST_JSON);
}
int tg_app_run_telegram_http_self_test(const tg_config &c)
{
    return self_test(c, TG_BOT_SELF_TEST_HTTP);
}
int tg_app_run_telegram_getme_self_test(const tg_config &c)
{
    return self_test(c, TG_BOT_SELF_TEST_GETME);
}
int tg_app_run_telegram_get_updates_self_test(const tg_config &c)
{
    return self_test(c, TG_BOT_SELF_TEST_GET_UPDATES);
}
int tg_app_run_telegram_read_once_state_self_test(const tg_config &c)
{
    return self_test(c, TG_BOT_SELF_TEST_READ_ONCE_STATE);
}
int tg_app_run_telegram_inbox_self_test(const tg_config &c)
{
    return self_test(c, TG_BOT_SELF_TEST_INBOX);
}
int tg_app_run_telegram_offset_state_self_test(const tg_config &c)
{
    return self_test(c, TG_BOT_SELF_TEST_OFFSET_STATE);
}
int tg_app_run_telegram_console_self_test(const tg_config &c)
{
    return self_test(c, TG_BOT_SELF_TEST_CONSOLE);
}
int tg_app_run_telegram_client_state_self_test(const tg_config &c)
{
    return self_test(c, TG_BOT_SELF_TEST_CLIENT_STATE);
}
int tg_app_run_telegram_client_self_test(const tg_config &c)
{
    return self_test(c, TG_BOT_SELF_TEST_CLIENT);
}
int tg_app_run_telegram_text_client_self_test(const tg_config &)
{
    return tg_text_client_self_test(&kParsers, stdout);
}
int tg_app_run_telegram_echo_once_self_test(const tg_config &c)
{
    return self_test(c, TG_BOT_SELF_TEST_ECHO_ONCE);
}
int tg_app_run_telegram_send_message_self_test(const tg_config &c)
{
    return self_test(c, TG_BOT_SELF_TEST_SEND_MESSAGE);
}

// ---- one-shot calls -------------------------------------------------------------------

int tg_app_run_telegram_getme(const tg_config &c)
{
    return ready(c) ? tg_run_telegram_getme(c.getme_file, stdout) : 2;
}

int tg_app_run_telegram_getme_default(const tg_config &c)
{
    char token[256];
    if (!ready(c) || default_token(c, token) != 0)
        return 2;
    return tg_run_telegram_getme(token, stdout);
}

int tg_app_run_telegram_get_updates(const tg_config &c)
{
    return ready(c) ? tg_run_telegram_get_updates(c.get_updates_file, c.get_updates_offset,
                                                  stdout)
                    : 2;
}

int tg_app_run_telegram_get_updates_default(const tg_config &c)
{
    char token[256];
    if (!ready(c) || default_token(c, token) != 0)
        return 2;
    return tg_run_telegram_get_updates(token, c.get_updates_default_offset, stdout);
}

int tg_app_run_telegram_send_message(const tg_config &c)
{
    return ready(c) ? tg_run_telegram_send_message(c.send_message_file, c.send_message_chat_id,
                                                   c.send_message_text, stdout)
                    : 2;
}

int tg_app_run_telegram_send_message_default(const tg_config &c)
{
    char token[256];
    if (!ready(c) || default_token(c, token) != 0)
        return 2;
    return tg_run_telegram_send_message(token, c.send_message_default_chat_id,
                                        c.send_message_default_text, stdout);
}

int tg_app_run_telegram_send_chat(const tg_config &c)
{
    return ready(c) ? tg_run_telegram_send_chat(c.send_chat_file, c.send_chat_chats_file,
                                                c.send_chat_index, c.send_chat_text, stdout)
                    : 2;
}

int tg_app_run_telegram_send_chat_default(const tg_config &c)
{
    char token[256];
    if (!ready(c) || default_token(c, token) != 0)
        return 2;
    return tg_run_telegram_send_chat(token, c.send_chat_default_chats_file,
                                     c.send_chat_default_index, c.send_chat_default_text, stdout);
}

int tg_app_run_telegram_reply_default(const tg_config &c)
{
    bot_files f;
    if (!ready(c) || default_files(c, &f) != 0)
        return 2;
    return tg_run_telegram_send_chat(f.token, f.chats, c.reply_default_index,
                                     c.reply_default_text, stdout);
}

int tg_app_run_telegram_send_last_default(const tg_config &c)
{
    bot_files f;
    if (!ready(c) || default_files(c, &f) != 0)
        return 2;
    return tg_run_telegram_send_chat(f.token, f.chats, "1", c.send_last_default_text, stdout);
}

int tg_app_run_telegram_chats(const tg_config &c)
{
    return tg_run_telegram_chats(c.chats_chats_file, stdout);
}

int tg_app_run_telegram_chats_default(const tg_config &c)
{
    bot_files f;
    if (default_files(c, &f) != 0)
        return 2;
    return tg_run_telegram_chats(f.chats, stdout);
}

// ---- reading with a saved offset ---------------------------------------------------------

int tg_app_run_telegram_read_once_state(const tg_config &c)
{
    return read_once(c, c.read_once_state_file, c.read_once_state_offset_file,
                     TG_BOT_RENDER_PLAIN, nullptr, nullptr);
}

int tg_app_run_telegram_read_once_state_default(const tg_config &c)
{
    char token[256];
    if (default_token(c, token) != 0)
        return 2;
    return read_once(c, token, c.read_once_state_default_offset_file, TG_BOT_RENDER_PLAIN,
                     nullptr, nullptr);
}

int tg_app_run_telegram_read_loop(const tg_config &c)
{
    return read_loop(c, c.read_loop_file, c.read_loop_offset_file, TG_BOT_RENDER_PLAIN, nullptr,
                     nullptr, c.read_loop_poll_seconds, c.read_loop_max_iterations);
}

int tg_app_run_telegram_read_loop_default(const tg_config &c)
{
    char token[256];
    if (default_token(c, token) != 0)
        return 2;
    return read_loop(c, token, c.read_loop_default_offset_file, TG_BOT_RENDER_PLAIN, nullptr,
                     nullptr, c.read_loop_default_poll_seconds,
                     c.read_loop_default_max_iterations);
}

int tg_app_run_telegram_inbox(const tg_config &c)
{
    bot_files f;
    if (default_files(c, &f) != 0)
        return 2;
    return read_once(c, c.inbox_file, c.inbox_offset_file, TG_BOT_RENDER_INBOX, f.inbox,
                     f.chats);
}

int tg_app_run_telegram_inbox_default(const tg_config &c)
{
    bot_files f;
    if (default_files(c, &f) != 0)
        return 2;
    return read_once(c, f.token, c.inbox_default_offset_file, TG_BOT_RENDER_INBOX, f.inbox,
                     f.chats);
}

int tg_app_run_telegram_inbox_loop(const tg_config &c)
{
    bot_files f;
    if (default_files(c, &f) != 0)
        return 2;
    return read_loop(c, c.inbox_loop_file, c.inbox_loop_offset_file, TG_BOT_RENDER_INBOX,
                     f.inbox, f.chats, c.inbox_loop_poll_seconds, c.inbox_loop_max_iterations);
}

int tg_app_run_telegram_inbox_loop_default(const tg_config &c)
{
    bot_files f;
    if (default_files(c, &f) != 0)
        return 2;
    return read_loop(c, f.token, c.inbox_loop_default_offset_file, TG_BOT_RENDER_INBOX, f.inbox,
                     f.chats, c.inbox_loop_default_poll_seconds,
                     c.inbox_loop_default_max_iterations);
}

int tg_app_run_telegram_session(const tg_config &c)
{
    return read_once(c, c.session_file, c.session_offset_file, TG_BOT_RENDER_CHAT,
                     c.session_inbox_log, c.session_chats_file);
}

int tg_app_run_telegram_session_default(const tg_config &c)
{
    char token[256];
    if (default_token(c, token) != 0)
        return 2;
    return read_once(c, token, c.session_default_offset_file, TG_BOT_RENDER_CHAT,
                     c.session_default_inbox_log, c.session_default_chats_file);
}

int tg_app_run_telegram_session_loop(const tg_config &c)
{
    return read_loop(c, c.session_loop_file, c.session_loop_offset_file, TG_BOT_RENDER_CHAT,
                     c.session_loop_inbox_log, c.session_loop_chats_file,
                     c.session_loop_poll_seconds, c.session_loop_max_iterations);
}

int tg_app_run_telegram_session_loop_default(const tg_config &c)
{
    char token[256];
    if (default_token(c, token) != 0)
        return 2;
    return read_loop(c, token, c.session_loop_default_offset_file, TG_BOT_RENDER_CHAT,
                     c.session_loop_default_inbox_log, c.session_loop_default_chats_file,
                     c.session_loop_default_poll_seconds,
                     c.session_loop_default_max_iterations);
}

int tg_app_run_telegram_manual_client(const tg_config &c)
{
    if (!ready(c))
        return 2;
    tg_bot_warn_shared_token_file(stdout, c.manual_client_file);
    return tg_run_telegram_manual_client(c.manual_client_file, c.manual_client_offset_file,
                                         c.manual_client_inbox_log, c.manual_client_chats_file,
                                         c.manual_client_poll_seconds,
                                         c.manual_client_max_iterations, stdout);
}

int tg_app_run_telegram_manual_client_default(const tg_config &c)
{
    char token[256];
    if (!ready(c) || default_token(c, token) != 0)
        return 2;
    tg_bot_warn_shared_token_file(stdout, token);
    return tg_run_telegram_manual_client(
        token, c.manual_client_default_offset_file, c.manual_client_default_inbox_log,
        c.manual_client_default_chats_file, c.manual_client_default_poll_seconds,
        c.manual_client_default_max_iterations, stdout);
}

int tg_app_run_telegram_client(const tg_config &c)
{
    bot_files f;
    if (!ready(c) || default_files(c, &f) != 0)
        return 2;
    tg_bot_warn_shared_token_file(stdout, c.client_file);
    return tg_run_telegram_manual_client(c.client_file, f.offset, f.inbox, f.chats,
                                         or_default(c.client_poll_seconds, kDefaultPoll),
                                         or_default(c.client_max_iterations, kDefaultIterations),
                                         stdout);
}

int tg_app_run_telegram_client_default(const tg_config &c)
{
    bot_files f;
    if (!ready(c) || default_files(c, &f) != 0)
        return 2;
    tg_bot_warn_shared_token_file(stdout, f.token);
    return tg_run_telegram_manual_client(
        f.token, f.offset, f.inbox, f.chats, or_default(c.client_default_poll_seconds, kDefaultPoll),
        or_default(c.client_default_max_iterations, kDefaultIterations), stdout);
}

int tg_app_run_telegram_client_console(const tg_config &c)
{
    return run_text_client(c, c.client_console_poll_seconds, c.client_console_max_iterations,
                           false);
}

int tg_app_run_telegram_human_chat(const tg_config &c)
{
    return run_text_client(c, c.human_chat_poll_seconds, nullptr, true);
}

// ---- echo ------------------------------------------------------------------------------------

int tg_app_run_telegram_echo_once(const tg_config &c)
{
    return ready(c) ? tg_run_telegram_echo_once(c.echo_once_file, c.echo_once_offset, stdout)
                    : 2;
}

int tg_app_run_telegram_echo_once_default(const tg_config &c)
{
    char token[256];
    if (!ready(c) || default_token(c, token) != 0)
        return 2;
    return tg_run_telegram_echo_once(token, c.echo_once_default_offset, stdout);
}

int tg_app_run_telegram_echo_once_state(const tg_config &c)
{
    return ready(c) ? tg_run_telegram_echo_once_state(c.echo_once_state_file,
                                                      c.echo_once_state_offset_file, stdout)
                    : 2;
}

int tg_app_run_telegram_echo_once_state_default(const tg_config &c)
{
    char token[256];
    if (!ready(c) || default_token(c, token) != 0)
        return 2;
    return tg_run_telegram_echo_once_state(token, c.echo_once_state_default_offset_file, stdout);
}

int tg_app_run_telegram_echo_loop(const tg_config &c)
{
    return ready(c) ? tg_run_telegram_echo_loop(c.echo_loop_file, c.echo_loop_offset_file,
                                                c.echo_loop_poll_seconds,
                                                c.echo_loop_max_iterations, stdout)
                    : 2;
}

int tg_app_run_telegram_echo_loop_default(const tg_config &c)
{
    char token[256];
    if (!ready(c) || default_token(c, token) != 0)
        return 2;
    return tg_run_telegram_echo_loop(token, c.echo_loop_default_offset_file,
                                     c.echo_loop_default_poll_seconds,
                                     c.echo_loop_default_max_iterations, stdout);
}
