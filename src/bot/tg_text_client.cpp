// The interactive Bot text client and the human chat.
#include "tg_text_client.h"

#include "tg_bot.h"
#include "tg_client_state.h"
#include "tg_file.h"
#include "tg_offset_state.h"
#include "tg_platform.h"
#include "tg_text.h"

#include <cstring>

namespace {

// The longest single wait for the first byte of a line, and for the rest of
// a line once it has begun (a terminal delivers whole lines).
constexpr unsigned kWaitStep = 3600;
// Each byte after the first waits up to this many seconds; if a byte does not arrive in time, the
// line ends with what has been read so far.
constexpr unsigned kRestOfLineWait = 30;

// Both labels prefix messages: kTop at the top level and kChat inside a saved chat's loop.
constexpr const char *kTop = "telegram text client";
constexpr const char *kChat = "telegram chat";

bool blank(char c) { return c == ' ' || c == '\t'; }
// A null pointer counts as empty, so complete() can test optional text fields without separate
// null checks.
bool empty(const char *text) { return text == nullptr || text[0] == '\0'; }

// The selection of a chat: index "0" marks a chat picked by id through /send-id, and any other
// index is a saved chat's number. An empty chat_id means no chat is selected.
struct selection {
    char index[16];
    char chat_id[TG_CLIENT_STATE_CHAT_ID_CAPACITY];
};

// The state of one run of the top-level client. watch is the top-level interval only, and
// chat_loop keeps its own copy, so /watch inside a chat does not change it.
struct session {
    const tg_text_client &c;
    FILE *out;
    selection sel;
    uint32_t watch;          // top-level interval, 0 off
    bool watch_given;        // the user chose an interval (command line or /watch)
    // auto_left is counted down by auto_receive only when auto_limited is set.
    unsigned long auto_left; // automatic receives left in this run
    bool auto_limited;
};

// The length of the first word of `line` when it is exactly `word`, else 0.
size_t word_is(const char *line, const char *word)
{
    // Returns the word's length so callers can use it as an offset. For example, word_is("/watch
    // 5", "/watch") gives 6, while "/watchx" gives 0 because the next character is neither blank
    // nor the end.
    size_t n = std::strlen(word);
    if (std::strncmp(line, word, n) != 0)
        return 0;
    return line[n] == '\0' || blank(line[n]) ? n : 0;
}

// Matches only the whole line against each word of a null-terminated list, so "p 2" does not match
// "p".
bool line_is(const char *line, const char *const *words)
{
    for (; *words != nullptr; ++words) {
        if (std::strcmp(line, *words) == 0)
            return true;
    }
    return false;
}

// The filter's result is ignored, so callers print whatever the filter wrote into out.
void show(const char *text, char *out, size_t capacity)
{
    (void)tg_text_filter_utf8(text, std::strlen(text), out, capacity, nullptr);
}

void print_help(FILE *out)
{
    std::fprintf(out, "telegram text client commands:\n"
                      "  l, chats, /chats, /list        list saved chats\n"
                      "  p, poll, read, /read, /p       receive new messages\n"
                      "  open <index>, <index>          open a saved chat\n"
                      "  r <index> <text>               reply to a saved chat\n"
                      "  /send-id <chat-id> <text>      send to a chat id and select it\n"
                      "  /send <text>                   send to the selected chat\n"
                      "  /watch <seconds>, /watch off   automatic receive\n"
                      "  /last, /status, /help, q       last inbox line, status, help, quit\n");
}

void print_chat_help(FILE *out)
{
    std::fprintf(out, "telegram chat commands:\n"
                      "  <text>                         send to this chat\n"
                      "  /read, /refresh, /p            receive new messages\n"
                      "  /watch <seconds>, /watch off   automatic receive\n"
                      "  /chats, /last, /status, /help  as at the top level\n"
                      "  /back, /quit                   leave the chat, end the client\n");
}

// The prompt is "tg> " with no selection, "tg:3:-100123> " for saved chat 3, and "tg:id:42> " for
// a chat picked by id.
void print_prompt(const session &s)
{
    if (s.sel.chat_id[0] == '\0') {
        std::fprintf(s.out, "tg> ");
    } else {
        char shown[TG_CLIENT_STATE_CHAT_ID_CAPACITY];
        show(s.sel.chat_id, shown, sizeof shown);
        std::fprintf(s.out, "tg:%s:%s> ", std::strcmp(s.sel.index, "0") == 0 ? "id" : s.sel.index,
                     shown);
    }
    std::fflush(s.out);
}

// The offset file is read again on each call, so the printed offset shows what is on disk now.
void print_status(const session &s)
{
    const tg_text_client &c = s.c;
    std::fprintf(s.out, "telegram offset file: %s\n", c.offset_file);
    std::fprintf(s.out, "telegram inbox log: %s\n", c.inbox_log);
    std::fprintf(s.out, "telegram chat state file: %s\n", c.chat_state);
    std::fprintf(s.out, "telegram selected chat file: %s\n", c.selected_chat_file);
    std::fprintf(s.out, "telegram tls certificate validation: always for the bot api\n");
    char offset[TG_OFFSET_STATE_CAPACITY];
    if (tg_offset_state_load_file(c.offset_file, offset, sizeof offset) == 0 && offset[0] != '\0')
        std::fprintf(s.out, "telegram offset: %s\n", offset);
    else
        std::fprintf(s.out, "telegram offset: none\n");
    if (s.sel.chat_id[0] != '\0') {
        char shown[TG_CLIENT_STATE_CHAT_ID_CAPACITY];
        show(s.sel.chat_id, shown, sizeof shown);
        std::fprintf(s.out, "telegram selected chat: %s (%s)\n",
                     std::strcmp(s.sel.index, "0") == 0 ? "id" : s.sel.index, shown);
    } else {
        std::fprintf(s.out, "telegram selected chat: none\n");
    }
}

// Prints the last non-empty line of the inbox log, read from up to 1024 tail bytes. For a tail of
// "a\nb\n", trailing line breaks are stripped so n is 3, the backward walk stops at start 2, and
// "b" is printed.
void print_last(const session &s)
{
    char tail[1024];
    size_t n = 0;
    if (tg_file_read_tail(s.c.inbox_log, tail, sizeof tail, &n) != TG_FILE_OK) {
        std::fprintf(s.out, "telegram last: none\n");
        return;
    }
    while (n > 0 && (tail[n - 1] == '\n' || tail[n - 1] == '\r'))
        tail[--n] = '\0';
    size_t start = n;
    while (start > 0 && tail[start - 1] != '\n')
        --start;
    // Nothing is left after stripping, so the log has no line to show.
    if (start == n) {
        std::fprintf(s.out, "telegram last: none\n");
        return;
    }
    char shown[1024];
    (void)tg_text_filter_utf8(tail + start, n - start, shown, sizeof shown, nullptr);
    std::fprintf(s.out, "telegram last: %s\n", shown);
}

// quiet is passed to the poll callback unchanged; every caller in this code passes 0 except the
// human chat, which passes 1. The result is ignored.
void receive(session &s, int quiet) { (void)s.c.poll(s.c.context, quiet); }

// After a wait without input: one automatic receive, within the run's limit.
void auto_receive(session &s, uint32_t *interval, const char *label)
{
    std::fprintf(s.out, "\n");
    receive(s, 0);
    if (s.auto_limited && --s.auto_left == 0) {
        *interval = 0;
        std::fprintf(s.out, "%s: auto-read limit reached, use /read\n", label);
    }
}

// "/watch ..." at `label`; the new interval in *interval.
void change_watch(session &s, const char *line, uint32_t *interval, const char *label)
{
    uint32_t seconds = 0;
    if (s.c.parsers->parse_watch(line, &seconds) != 0) {
        std::fprintf(s.out, "%s: use /watch <seconds <= 3600> or /watch off\n", label);
        return;
    }
    *interval = seconds;
    if (seconds == 0)
        std::fprintf(s.out, "%s: auto-read disabled\n", label);
    else
        std::fprintf(s.out, "%s: auto-read every %lu second(s)\n", label,
                     static_cast<unsigned long>(seconds));
}

// The in-memory selection is updated before the save, so the session keeps it even when writing
// the file fails. The result reports only the save.
bool select_chat(session &s, const char *index, const char *chat_id)
{
    tg_text_copy(s.sel.index, sizeof s.sel.index, index);
    tg_text_copy(s.sel.chat_id, sizeof s.sel.chat_id, chat_id);
    return tg_selected_chat_save_file(s.c.selected_chat_file, index, chat_id) == 0;
}

// The chat loop of a saved chat; 0 back to the top level, 1 end the client.
int chat_loop(session &s, const char *index_text)
{
    unsigned long index = 0;
    if (!tg_bot_parse_decimal(index_text, 0xFFFFFFFFul, &index) || index == 0) {
        std::fprintf(s.out, "%s: invalid chat index\n", kTop);
        return 0;
    }
    char chat_id[TG_CLIENT_STATE_CHAT_ID_CAPACITY];
    if (tg_client_state_find_chat_id_by_index(s.c.chat_state, index, chat_id, sizeof chat_id) !=
        0)
        return 0;
    (void)select_chat(s, index_text, chat_id);
    char shown[TG_CLIENT_STATE_CHAT_ID_CAPACITY];
    show(chat_id, shown, sizeof shown);
    std::fprintf(s.out, "%s: selected index %s, chat %s\n", kChat, index_text, shown);
    // The chat uses the user's chosen interval if one was given on the command line or by a
    // top-level /watch, and the chat default otherwise. The value is local, so it resets on each
    // entry.
    uint32_t interval = s.watch_given ? s.watch : TG_TEXT_CLIENT_CHAT_DEFAULT_WATCH;
    if (interval != 0)
        std::fprintf(s.out, "%s: auto-read every %lu second(s)\n", kChat,
                     static_cast<unsigned long>(interval));
    else
        std::fprintf(s.out, "%s: auto-read disabled\n", kChat);
    std::fprintf(s.out, "%s: type text to send; /read polls; /back returns\n", kChat);
    print_chat_help(s.out);
    // A receive on entry shows pending messages before the first prompt.
    receive(s, 0);
    char line[TG_TEXT_CLIENT_LINE_CAPACITY];
    for (;;) {
        print_prompt(s);
        int rc = tg_text_client_read_line(line, sizeof line, interval);
        // rc 0 is a timeout with no input; -1 is end of input and -2 an interrupt, and both of
        // these end the whole client.
        if (rc == 0) {
            auto_receive(s, &interval, kChat);
            continue;
        }
        if (rc < 0) {
            std::fprintf(s.out, "\n%s: %s\n", kChat, rc == -1 ? "eof" : "interrupted");
            return 1;
        }
        s.c.parsers->trim(line);
        if (line[0] == '\0')
            continue;
        // Every line that does not start with '/' is sent unchanged to this chat, so text starting
        // with a slash cannot be sent from here.
        if (line[0] != '/') {
            (void)s.c.send_to_chat_id(chat_id, line, s.c.context);
            continue;
        }
        // This list is narrower than the top level's: "/poll" and the words without a slash are
        // not included.
        static constexpr const char *kRead[] = {"/read", "/refresh", "/p", nullptr};
        if (line_is(line, kRead)) {
            receive(s, 0);
        } else if (word_is(line, "/watch") != 0) {
            change_watch(s, line, &interval, kChat);
        } else if (std::strcmp(line, "/chats") == 0) {
            (void)tg_run_telegram_chats(s.c.chat_state, s.out);
        } else if (std::strcmp(line, "/last") == 0) {
            print_last(s);
        } else if (std::strcmp(line, "/status") == 0) {
            print_status(s);
        } else if (std::strcmp(line, "/help") == 0) {
            print_chat_help(s.out);
        } else if (std::strcmp(line, "/back") == 0) {
            std::fprintf(s.out, "%s: back\n", kChat);
            return 0;
        } else if (std::strcmp(line, "/quit") == 0) {
            std::fprintf(s.out, "%s: quit\n", kChat);
            return 1;
        } else {
            std::fprintf(s.out, "%s: unknown command, use /help\n", kChat);
        }
    }
}

// One top-level command; 1 ends the client.
int top_command(session &s, char *line)
{
    static constexpr const char *kQuit[] = {"q", "quit", "/quit", nullptr};
    static constexpr const char *kHelp[] = {"help", "/help", nullptr};
    static constexpr const char *kList[] = {"l", "chats", "/chats", "/list", nullptr};
    static constexpr const char *kPoll[] = {"p",     "poll",     "read", "refresh", "/read",
                                            "/refresh", "/poll", "/p",   nullptr};
    const tg_text_client_parsers &p = *s.c.parsers;
    if (line_is(line, kQuit)) {
        std::fprintf(s.out, "%s: quit\n", kTop);
        return 1;
    }
    if (std::strcmp(line, "/back") == 0) {
        std::fprintf(s.out, "%s: already at top level\n", kTop);
    } else if (line_is(line, kHelp)) {
        print_help(s.out);
    } else if (std::strcmp(line, "/status") == 0) {
        print_status(s);
    } else if (word_is(line, "/watch") != 0) {
        change_watch(s, line, &s.watch, kTop);
        s.watch_given = true;
    } else if (std::strcmp(line, "/last") == 0) {
        print_last(s);
    } else if (line_is(line, kList)) {
        (void)tg_run_telegram_chats(s.c.chat_state, s.out);
    } else if (line_is(line, kPoll)) {
        receive(s, 0);
    } else if (word_is(line, "chat") != 0 || word_is(line, "open") != 0 ||
               word_is(line, "/open") != 0 || (line[0] >= '0' && line[0] <= '9')) {
        // A line that starts with a digit is parsed from offset 0, and otherwise from the end of
        // the first word. For example, "3" gives 0 and "open 12" gives 4.
        size_t offset = line[0] >= '0' && line[0] <= '9' ? 0 : std::strcspn(line, " \t");
        char index[16];
        if (p.parse_index(line, offset, index, sizeof index) != 0) {
            std::fprintf(s.out, "%s: use open <index>\n", kTop);
            return 0;
        }
        // The chat loop's result passes through, so /quit or end of input inside the chat ends the
        // client.
        return chat_loop(s, index);
    } else if (word_is(line, "/send-id") != 0) {
        char chat_id[TG_CLIENT_STATE_CHAT_ID_CAPACITY];
        const char *text = nullptr;
        if (tg_text_client_parse_send_id_command(line, chat_id, sizeof chat_id, &text) != 0) {
            std::fprintf(s.out, "%s: use /send-id <chat-id> <text>\n", kTop);
            return 0;
        }
        // An id chat becomes the selection, saved with index "0", only after the send callback
        // reports success.
        if (s.c.send_to_chat_id(chat_id, text, s.c.context) == 0)
            (void)select_chat(s, "0", chat_id);
    } else if (word_is(line, "/send") != 0) {
        // Adding 5 skips "/send"; word_is has already made sure the next character is blank or the
        // end.
        const char *text = line + 5;
        while (blank(*text))
            ++text;
        if (s.sel.chat_id[0] == '\0') {
            std::fprintf(s.out, "%s: open a chat first with /open <index>\n", kTop);
        } else if (*text == '\0') {
            std::fprintf(s.out, "%s: use /send <text>\n", kTop);
        } else {
            (void)s.c.send_to_chat_id(s.sel.chat_id, text, s.c.context);
        }
    } else if (size_t w = word_is(line, "r") + word_is(line, "send") + word_is(line, "reply");
               w != 0) {
        char index[16];
        const char *text = nullptr;
        if (p.parse_reply(line, w, index, sizeof index, &text) != 0) {
            const char *form = w == 1 ? "r <index> <text>"
                                      : (w == 4 ? "send <index> <text>" : "reply <index> <text>");
            std::fprintf(s.out, "%s: use %s\n", kTop, form);
            return 0;
        }
        (void)s.c.send_to_index(index, text, s.c.context);
    } else {
        std::fprintf(s.out, "%s: unknown command, use /help\n", kTop);
        print_help(s.out);
    }
    return 0;
}

// Requires all five file paths to be non-empty, and requires the callbacks, the four parsers and
// out to be set. token_file is checked here although this code does not read it.
bool complete(const tg_text_client *c)
{
    return c != nullptr && !empty(c->token_file) && !empty(c->offset_file) &&
           !empty(c->inbox_log) && !empty(c->chat_state) && !empty(c->selected_chat_file) &&
           c->poll != nullptr && c->send_to_chat_id != nullptr && c->send_to_index != nullptr &&
           c->parsers != nullptr && c->parsers->trim != nullptr &&
           c->parsers->parse_index != nullptr && c->parsers->parse_reply != nullptr &&
           c->parsers->parse_watch != nullptr && c->out != nullptr;
}

// The interval text: absent is `fallback`; else decimal, at most 3600.
bool interval_of(const char *text, uint32_t fallback, uint32_t *out)
{
    if (text == nullptr) {
        *out = fallback;
        return true;
    }
    unsigned long v = 0;
    if (!tg_bot_parse_decimal(text, TG_TEXT_CLIENT_MAX_WATCH_SECONDS, &v))
        return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

struct first_chat {
    char chat_id[TG_CLIENT_STATE_CHAT_ID_CAPACITY];
};

// The line number is ignored. Returning 1 stops the walk after the first line; a line that does
// not parse clears chat_id so the caller reports no chat.
int take_first_chat(unsigned long, const char *line, size_t length, void *context)
{
    first_chat &f = *static_cast<first_chat *>(context);
    char label[TG_CLIENT_STATE_LABEL_CAPACITY];
    char date[TG_CLIENT_STATE_DATE_CAPACITY];
    char text[TG_CLIENT_STATE_TEXT_CAPACITY];
    if (tg_client_state_parse_line(line, length, f.chat_id, sizeof f.chat_id, label,
                                   sizeof label, date, sizeof date, text, sizeof text) != 0)
        f.chat_id[0] = '\0';
    return 1; // only the first line
}

// Chat 1 of the chat state file without a word on failure.
bool quiet_first_chat(const char *path, char *chat_id, size_t capacity)
{
    // The buffer is static so that a whole state file is not held on the stack; this also means
    // calls must not overlap.
    static char text[TG_CLIENT_STATE_FILE_CAPACITY];
    size_t n = 0;
    if (tg_file_read_text(path, text, sizeof text, &n) != TG_FILE_OK)
        return false;
    first_chat f{};
    (void)tg_client_state_for_each_line_in_text(text, n, take_first_chat, &f, nullptr);
    if (f.chat_id[0] == '\0')
        return false;
    tg_text_copy(chat_id, capacity, f.chat_id);
    return true;
}

// Accepts an optional leading minus followed by at least one digit, with at most 63 characters
// including the sign. For example, "-100123" passes, while "-" and "12a" do not.
bool is_chat_id(const char *text)
{
    const char *p = text[0] == '-' ? text + 1 : text;
    if (*p == '\0' || std::strlen(text) > 63)
        return false;
    for (; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9')
            return false;
    }
    return true;
}

} // namespace

// Returns 0 and fills the id only for "/send-id", blanks, an optional minus with digits, blanks,
// then non-empty text. The text pointer points into line and is not copied. For "/send-id\t42\t x"
// the id is "42" and the text is "x"; "/send-id -123Hello" fails because 'H' is not blank.
int tg_text_client_parse_send_id_command(const char *line, char *out_chat_id, size_t capacity,
                                         const char **out_text)
{
    if (line == nullptr || out_chat_id == nullptr || out_text == nullptr || capacity == 0)
        return 1;
    static constexpr char kWord[] = "/send-id";
    constexpr size_t word = sizeof kWord - 1;
    if (std::strncmp(line, kWord, word) != 0 || !blank(line[word]))
        return 1;
    const char *p = line + word;
    while (blank(*p))
        ++p;
    const char *id = p;
    if (*p == '-')
        ++p;
    const char *digits = p;
    while (*p >= '0' && *p <= '9')
        ++p;
    size_t id_length = static_cast<size_t>(p - id);
    // The id must have digits, be at most 63 characters including any sign, fit in the capacity
    // with its terminator, and be followed by a blank.
    if (p == digits || id_length > 63 || id_length + 1 > capacity || !blank(*p))
        return 1;
    const char *text = p;
    while (blank(*text))
        ++text;
    if (*text == '\0')
        return 1;
    std::memcpy(out_chat_id, id, id_length);
    out_chat_id[id_length] = '\0';
    *out_text = text;
    return 0;
}

// Returns 1 for a line, 0 for a timeout with no input, -1 for end of input or a read failure, and
// -2 for a pending break. A wait of 0 means no time limit: the function waits in steps of
// kWaitStep and checks for a break between steps.
int tg_text_client_read_line(char *buffer, size_t capacity, unsigned wait_seconds)
{
    if (buffer == nullptr || capacity == 0)
        return -1;
    buffer[0] = '\0';
    if (wait_seconds == 0) {
        while (tg_platform_stdin_readable(kWaitStep) == 0) {
            if (tg_platform_break_pending() != 0)
                return -2;
        }
    } else if (tg_platform_stdin_readable(wait_seconds) == 0) {
        return tg_platform_break_pending() != 0 ? -2 : 0;
    }
    size_t n = 0;
    bool any = false;
    for (;;) {
        char c = 0;
        // The first byte is read with wait 0, since readability was just confirmed; each later
        // byte may wait kRestOfLineWait.
        int rc = tg_platform_stdin_read_char(any ? kRestOfLineWait : 0, &c);
        if (rc <= 0) {
            if (tg_platform_break_pending() != 0)
                return -2;
            // With nothing read, a read timeout counts as a timeout and any other failure as end
            // of input.
            if (!any)
                return rc == 0 ? 0 : -1;
            break; // the last line had no line feed, or the rest stalled
        }
        any = true;
        if (c == '\n')
            break;
        // Bytes past capacity - 1 are still read up to the line feed but dropped, so a long line
        // is cut short instead of spilling into the next read.
        if (n + 1 < capacity)
            buffer[n++] = c;
    }
    buffer[n] = '\0';
    return 1;
}

// Returns 2 for bad configuration and 0 for quit, end of input or an interrupt. The order of setup
// matters: validation, the interval and limit, the break handler, the saved selection, an initial
// receive, and then the command loop.
int tg_text_client_run(const tg_text_client *client)
{
    if (!complete(client)) {
        if (client != nullptr && client->out != nullptr)
            std::fprintf(client->out, "%s: missing files or callbacks\n", kTop);
        return 2;
    }
    // The braces follow the field order of session: no selection, no interval, no limit.
    session s{*client, client->out, {}, 0, false, 0, false};
    if (!interval_of(client->watch_seconds_text, 0, &s.watch)) {
        std::fprintf(s.out, "%s: invalid poll seconds\n", kTop);
        return 2;
    }
    s.watch_given = client->watch_seconds_text != nullptr;
    if (client->iterations_text != nullptr) {
        // A limit of 0 or above TG_BOT_MAX_ITERATIONS is refused.
        if (!tg_bot_parse_decimal(client->iterations_text, TG_BOT_MAX_ITERATIONS, &s.auto_left) ||
            s.auto_left == 0) {
            std::fprintf(s.out, "%s: max iterations must be between 1 and 10000\n", kTop);
            return 2;
        }
        s.auto_limited = true;
    }
    tg_platform_break_install();
    int loaded = tg_selected_chat_load_file(client->selected_chat_file, s.sel.index,
                                            sizeof s.sel.index, s.sel.chat_id,
                                            sizeof s.sel.chat_id);
    // Only result 2 is reported; any other non-zero load result starts with no selection and
    // prints nothing.
    if (loaded == 2)
        std::fprintf(s.out, "telegram selected chat file: invalid, ignoring\n");
    std::fprintf(s.out, "%s: manual mode\n", kTop);
    print_status(s);
    if (s.watch != 0)
        std::fprintf(s.out, "%s: auto-read every %lu second(s)\n", kTop,
                     static_cast<unsigned long>(s.watch));
    receive(s, 0);
    print_help(s.out);
    char line[TG_TEXT_CLIENT_LINE_CAPACITY];
    for (;;) {
        print_prompt(s);
        int rc = tg_text_client_read_line(line, sizeof line, s.watch);
        if (rc == 0) {
            auto_receive(s, &s.watch, kTop);
            continue;
        }
        if (rc < 0) {
            std::fprintf(s.out, "\n%s: %s\n", kTop, rc == -1 ? "eof" : "interrupted");
            return 0;
        }
        client->parsers->trim(line);
        if (line[0] == '\0')
            continue;
        if (top_command(s, line) != 0)
            return 0;
    }
}

// Polls quietly after every timeout or empty line, and until a chat is known it tries to take the
// first saved chat. A chat id typed here is held only in memory and not saved to the selected chat
// file. Returns 2 for bad configuration and 0 otherwise.
int tg_text_client_run_human(const tg_text_client *client)
{
    if (!complete(client)) {
        if (client != nullptr && client->out != nullptr)
            std::fprintf(client->out, "telegram human chat: missing files or callbacks\n");
        return 2;
    }
    FILE *out = client->out;
    uint32_t interval = 0;
    if (!interval_of(client->watch_seconds_text, TG_TEXT_CLIENT_CHAT_DEFAULT_WATCH, &interval)) {
        std::fprintf(out, "telegram human chat: invalid poll seconds\n");
        return 2;
    }
    tg_platform_break_install();
    char chat_id[TG_CLIENT_STATE_CHAT_ID_CAPACITY] = {};
    std::fprintf(out, "Kettlewire\n");
    std::fprintf(out, "Type a message. Empty line checks for replies. Type quit to exit.\n");
    static constexpr char kNoChat[] =
        "No chat yet. Send a Telegram message to the bot, press Enter, or type the chat id.\n";
    if (!quiet_first_chat(client->chat_state, chat_id, sizeof chat_id))
        std::fprintf(out, "%s", kNoChat);
    char line[TG_TEXT_CLIENT_LINE_CAPACITY];
    for (;;) {
        int rc = tg_text_client_read_line(line, sizeof line, interval);
        if (rc < 0) {
            std::fprintf(out, "bye\n");
            return 0;
        }
        // Only a line that was actually read is trimmed; after a timeout the buffer is empty
        // because read_line clears it first.
        if (rc == 1)
            client->parsers->trim(line);
        if (rc == 0 || line[0] == '\0') {
            (void)client->poll(client->context, 1);
            if (chat_id[0] == '\0')
                (void)quiet_first_chat(client->chat_state, chat_id, sizeof chat_id);
            continue;
        }
        if (std::strcmp(line, "quit") == 0) {
            std::fprintf(out, "bye\n");
            return 0;
        }
        // Until a chat is known, lines are not sent: a valid chat id selects it, and any other
        // text repeats the hint.
        if (chat_id[0] == '\0') {
            if (is_chat_id(line)) {
                tg_text_copy(chat_id, sizeof chat_id, line);
                std::fprintf(out, "chat selected\n");
            } else {
                std::fprintf(out, "%s", kNoChat);
            }
            continue;
        }
        (void)client->send_to_chat_id(chat_id, line, client->context);
    }
}

// Each check runs only while failed is null, so only the first failing input is reported. Returns
// 2 on any failure or missing parser, and 0 when all checks pass.
int tg_text_client_self_test(const tg_text_client_parsers *p, FILE *out)
{
    static constexpr const char *kName = "telegram text client self-test";
    if (out == nullptr)
        return 2;
    if (p == nullptr || p->trim == nullptr || p->parse_index == nullptr ||
        p->parse_reply == nullptr || p->parse_watch == nullptr) {
        std::fprintf(out, "%s: failed: no command parsers\n", kName);
        return 2;
    }
    struct send_id_case {
        const char *line;
        int result;
        const char *chat_id;
        const char *text;
    };
    // The failing rows cover: no blank between the id and the text, a lone minus, missing text,
    // only trailing blanks, and a longer keyword.
    static constexpr send_id_case kSendId[] = {
        {"/send-id -123 Hello direct", 0, "-123", "Hello direct"},
        {"/send-id\t42\t x", 0, "42", "x"},
        {"/send-id -123Hello direct", 1, nullptr, nullptr},
        {"/send-id - Hello", 1, nullptr, nullptr},
        {"/send-id 12", 1, nullptr, nullptr},
        {"/send-id 12   ", 1, nullptr, nullptr},
        {"/send-idx 12 a", 1, nullptr, nullptr},
    };
    const char *failed = nullptr;
    for (const send_id_case &k : kSendId) {
        char id[64];
        const char *text = nullptr;
        int rc = tg_text_client_parse_send_id_command(k.line, id, sizeof id, &text);
        if (rc != k.result ||
            (rc == 0 && (std::strcmp(id, k.chat_id) != 0 || std::strcmp(text, k.text) != 0))) {
            failed = k.line;
            break;
        }
    }
    char index[16];
    const char *text = nullptr;
    // Offset 5 is the length of "reply", the same w that top_command passes.
    if (failed == nullptr && (p->parse_reply("reply 2 Hello index", 5, index, sizeof index,
                                             &text) != 0 ||
                              std::strcmp(index, "2") != 0 ||
                              std::strcmp(text, "Hello index") != 0))
        failed = "reply 2 Hello index";
    if (failed == nullptr && (p->parse_index("open 12 ", 4, index, sizeof index) != 0 ||
                              std::strcmp(index, "12") != 0))
        failed = "open 12";
    // seconds starts at 1 so that the check for "/watch off" proves the parser writes 0, rather
    // than leaving an earlier 0 in place.
    uint32_t seconds = 1;
    if (failed == nullptr && p->parse_watch("/watch 3601", &seconds) == 0)
        failed = "/watch 3601";
    if (failed == nullptr &&
        (p->parse_watch("/watch off", &seconds) != 0 || seconds != 0 ||
         p->parse_watch("/watch 0", &seconds) != 0 || seconds != 0))
        failed = "/watch off";
    if (failed != nullptr) {
        std::fprintf(out, "%s: failed: %s\n", kName, failed);
        return 2;
    }
    std::fprintf(out, "%s: ok\n", kName);
    return 0;
}
