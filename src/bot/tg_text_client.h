// The interactive Bot text client and the minimal "human chat": commands read
// line by line from standard input, with automatic receive while waiting for
// a line. Receiving and sending go through the callbacks the caller fills in
// (the command line wires them to the Bot tools), so this module only reads
// commands, keeps the selection and prints.
//
// The console command parsers (trim, "<index>", "<index> <text>", "/watch")
// belong to the console floor, a sibling this floor cannot include; the
// caller hands them in through tg_text_client_parsers. The one parser of the
// text client's own ("/send-id <chat-id> <text>") lives here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Longest command line (without the terminator); longer input is cut.
constexpr size_t TG_TEXT_CLIENT_LINE_CAPACITY = 512;
// Largest automatic-receive interval.
constexpr uint32_t TG_TEXT_CLIENT_MAX_WATCH_SECONDS = 3600;
// The chat loop's interval when the client has none.
constexpr uint32_t TG_TEXT_CLIENT_CHAT_DEFAULT_WATCH = 2;

// The console command parsers; each returns 0 for "this form" and non-zero
// otherwise (see the console's parsers for the forms).
struct tg_text_client_parsers {
    void (*trim)(char *text);
    int (*parse_index)(const char *line, size_t offset, char *out, size_t capacity);
    int (*parse_reply)(const char *line, size_t offset, char *out_index, size_t capacity,
                       const char **out_text);
    int (*parse_watch)(const char *line, uint32_t *out_seconds);
};

// One receive pass (0 or 2); `quiet` selects the quiet chat rendering.
using tg_text_client_poll_callback = int (*)(void *context, int quiet);
// Sends `text` to a chat id (0 or 2, after its own failure line).
using tg_text_client_send_id_callback = int (*)(const char *chat_id, const char *text,
                                                void *context);
// Sends `text` to the chat of a 1-based index text of the chat state file.
using tg_text_client_send_index_callback = int (*)(const char *index_text, const char *text,
                                                   void *context);

// The context of the text client, filled by the caller. All five paths are
// required; the watch and iterations texts may be null (automatic receive
// off, no limit on automatic receives).
struct tg_text_client {
    const char *token_file;
    const char *offset_file;
    const char *inbox_log;
    const char *chat_state;
    const char *selected_chat_file;
    const char *watch_seconds_text;
    const char *iterations_text; // bound on automatic receives in one run
    tg_text_client_poll_callback poll;
    tg_text_client_send_id_callback send_to_chat_id;
    tg_text_client_send_index_callback send_to_index;
    void *context;
    const tg_text_client_parsers *parsers;
    FILE *out;
};

// "/send-id", blanks, a chat id (an optional '-' and 1..63 characters in
// all, digits only, a lone '-' refused), at least one blank, a non-empty
// text. 0 with the id copied and *out_text pointing into the line; 1 when the
// line is not this form.
[[nodiscard]] int tg_text_client_parse_send_id_command(const char *line, char *out_chat_id,
                                                       size_t capacity, const char **out_text);

// Reads one line from standard input into `buffer` (at most capacity - 1
// bytes kept, the rest of a long line dropped, the line feed removed).
// `wait_seconds` 0 waits for the first byte in bounded steps until it comes.
// 1 with a line, 0 when nothing came within `wait_seconds`, -1 at end of
// input, -2 after Ctrl-C.
[[nodiscard]] int tg_text_client_read_line(char *buffer, size_t capacity,
                                           unsigned wait_seconds);

// The interactive client: status, one receive, the help, then the command
// loop (top level and chat loop). 0 when the user quits or input ends, 2 for
// missing settings or an invalid interval.
int tg_text_client_run(const tg_text_client *client);

// The minimal chat: receive quietly every `watch_seconds_text` seconds
// (default 2) while waiting, an empty line receives at once, "quit" ends,
// a chat id typed while no chat is selected selects it, anything else is
// sent to the selected chat.
int tg_text_client_run_human(const tg_text_client *client);

// The text client's commands over the parsers: /send-id forms, reply forms,
// /watch limits. "telegram text client self-test: ok" (0) or the first
// failing check (2).
int tg_text_client_self_test(const tg_text_client_parsers *parsers, FILE *out);
