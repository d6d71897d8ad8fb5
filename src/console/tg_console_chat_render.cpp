// The chat's output: message rendering with date separators, the prompt,
// system lines, the status text, the chat list, command arguments and
// the transcript self-test.
#include "tg_console_chat.h"

#include "tg_console.h"
#include "tg_console_tui.h"
#include "tg_console_ui.h"
#include "tg_mtproto_peer_cache.h"
#include "tg_text.h"

#include <cstring>

namespace {

// Abbreviated month names, indexed by the 0..11 month that civil_from_days produces.
constexpr const char *kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Day of month (1..31) and month (0..11) of a day number since 1970-01-01.
void civil_from_days(int32_t days, int *day, int *month)
{
    // Days are counted from a year that starts on 1 March, so the leap day falls last in the year.
    // Example: day 19792 gives z 739260, era 5, doe 8775, yoe 24, doy 9, mp 0, which yields day 10
    // and month 2 ("Mar").
    int32_t z = days + 719468;
    // Each 400-year Gregorian cycle has 146097 days. Subtracting 146096 before dividing makes
    // negative z round down rather than toward zero.
    const int32_t era = (z >= 0 ? z : z - 146096) / 146097;
    const uint32_t doe = static_cast<uint32_t>(z - era * 146097);
    const uint32_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const uint32_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // mp counts months from March (0 = Mar, 10 = Jan). The month line below maps it back so that 0
    // = Jan.
    const uint32_t mp = (5 * doy + 2) / 153;
    *day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    *month = static_cast<int>(mp < 10 ? mp + 2 : mp - 10);
}

} // namespace

// Keeps at most 16 characters and at most min(capacity-1, 127) bytes, cutting only between UTF-8
// sequences. When anything is cut, trailing spaces are dropped and ".." is added. Example: "Retro
// Computing Club" keeps "Retro Computing " (16 characters), loses the space, and becomes "Retro
// Computing..".
void tg_mtproto_print_label_truncated(const char *label, char *out, size_t capacity)
{
    if (out == nullptr || capacity == 0)
        return;
    out[0] = '\0';
    if (label == nullptr)
        return;
    const size_t limit = capacity - 1 < 127 ? capacity - 1 : 127;
    size_t chars = 0, i = 0;
    const size_t len = std::strlen(label);
    while (i < len && chars < 16) {
        size_t n = tg_text_utf8_sequence(reinterpret_cast<const uint8_t *>(label + i), len - i,
                                         nullptr);
        // A length of 0 counts as one byte, so the loop always moves forward.
        if (n == 0)
            n = 1;
        // Stops before a sequence that would cross the byte limit, so a multi-byte character is
        // never split.
        if (i + n > limit)
            break;
        i += n;
        ++chars;
    }
    std::memcpy(out, label, i);
    out[i] = '\0';
    if (i < len) {
        while (i > 0 && out[i - 1] == ' ')
            out[--i] = '\0';
        // The marker is added only if both dots still fit under the byte limit. Otherwise the
        // label stays cut with no marker.
        if (i + 2 <= limit) {
            out[i++] = '.';
            out[i++] = '.';
            out[i] = '\0';
        }
    }
}

// Prints one line per message in this order: optional date separator and [HH:MM], optional [tag],
// speaker name, optional quote, then the text. Times come from date % 86400 with no offset. For
// example, 1710000000 leaves 57600 seconds, which prints as [16:00]. A date of 0 or less prints no
// time and leaves the shared day state untouched.
void tg_mtproto_chat_render_message(FILE *stream, const tg_chat_render_info *info)
{
    if (stream == nullptr || info == nullptr)
        return;
    if (info->date > 0) {
        const int32_t day = static_cast<int32_t>(info->date / 86400);
        if (day != tg_chat_day_shown) {
            // A negative tg_chat_day_shown means no day has been shown yet. The first dated
            // message then only records its day and prints no separator.
            if (tg_chat_day_shown >= 0) {
                int d = 0, m = 0;
                civil_from_days(day, &d, &m);
                tg_console_ui_role(stream, TG_CONSOLE_UI_ROLE_SYSTEM);
                std::fprintf(stream, "--- %d %s ---", d, kMonths[m]);
                tg_console_ui_reset(stream);
                tg_console_ui_end_line(stream);
            }
            tg_chat_day_shown = day;
        }
        const uint32_t in_day = info->date % 86400;
        tg_console_ui_role(stream, TG_CONSOLE_UI_ROLE_META);
        std::fprintf(stream, "[%02u:%02u]", in_day / 3600, (in_day / 60) % 60);
        tg_console_ui_reset(stream);
        std::fputc(' ', stream);
    }
    if (info->chat_tag != nullptr) {
        char tag[128];
        tg_mtproto_print_label_truncated(info->chat_tag, tag, sizeof tag);
        tg_console_ui_role(stream, TG_CONSOLE_UI_ROLE_META);
        std::fputc('[', stream);
        tg_console_ui_print_cache_text(stream, tag);
        std::fputc(']', stream);
        tg_console_ui_reset(stream);
        std::fputc(' ', stream);
    }
    // For outgoing messages the name is own_label, or "me". For incoming messages the choice is
    // the sender, then "?" when a tag is shown, then chat_label, and finally "them".
    if (info->outgoing) {
        tg_console_ui_role(stream, TG_CONSOLE_UI_ROLE_SELF);
        if (info->own_label != nullptr && info->own_label[0] != '\0') {
            tg_console_ui_print_cache_text(stream, info->own_label);
            std::fputc(':', stream);
        } else {
            std::fputs("me:", stream);
        }
    } else {
        tg_console_ui_role(stream, TG_CONSOLE_UI_ROLE_PEER);
        if (info->sender != nullptr && info->sender[0] != '\0') {
            tg_console_ui_print_cache_text(stream, info->sender);
            std::fputc(':', stream);
        } else if (info->chat_tag != nullptr) {
            std::fputs("?:", stream);
        } else if (info->chat_label != nullptr && info->chat_label[0] != '\0') {
            tg_console_ui_print_cache_text(stream, info->chat_label);
            std::fputc(':', stream);
        } else {
            std::fputs("them:", stream);
        }
    }
    tg_console_ui_reset(stream);
    std::fputc(' ', stream);
    if (info->quote != nullptr && info->quote[0] != '\0') {
        std::fputs("[> ", stream);
        tg_console_ui_print_cache_text(stream, info->quote);
        std::fputs("] ", stream);
    }
    // A null text prints as an empty message after the speaker.
    tg_console_ui_print_message_text(stream, info->text != nullptr ? info->text : "");
    tg_console_ui_end_line(stream);
}

// With no label the status is " Kettlewire ". Otherwise the label is filtered for the active
// charset into at most 61 bytes, and the format's precision then caps it at 60.
void tg_mtproto_chat_tui_status(const char *chat_label, char *out, size_t capacity)
{
    if (out == nullptr || capacity == 0)
        return;
    if (chat_label == nullptr || chat_label[0] == '\0') {
        tg_text_copy(out, capacity, " Kettlewire ");
        return;
    }
    // The label as the display shows it: controls filtered, whole characters.
    char label[128];
    if (tg_console_ui_charset() == TG_MTPROTO_CHARSET_UTF8)
        (void)tg_text_filter_utf8(chat_label, std::strlen(chat_label), label, 61, nullptr);
    else
        (void)tg_text_filter_latin1(chat_label, std::strlen(chat_label), label, 61, nullptr);
    std::snprintf(out, capacity, " Kettlewire - %.60s ", label);
}

void tg_mtproto_chat_print_system_line(FILE *stream, const char *text)
{
    if (stream == nullptr || text == nullptr)
        return;
    // In TUI mode the role escape strings are built into one string with the text capped at 200
    // bytes, so the TUI gets a single line. The plain path writes the text uncut.
    if (tg_console_tui_active()) {
        char line[260];
        std::snprintf(line, sizeof line, "%s%.200s%s",
                      tg_console_ui_role_string(TG_CONSOLE_UI_ROLE_SYSTEM), text,
                      tg_console_ui_role_string(TG_CONSOLE_UI_ROLE_NORMAL));
        tg_console_tui_line(stream, line);
        std::fflush(stream);
        return;
    }
    tg_console_ui_role(stream, TG_CONSOLE_UI_ROLE_SYSTEM);
    std::fputs(text, stream);
    tg_console_ui_reset(stream);
    tg_console_ui_end_line(stream);
    std::fflush(stream);
}

// Builds "[chat] own:" between the current and normal role strings. The chat label is truncated
// and then filtered; the own label defaults to "me" and is filtered into 48 bytes. The snprintf
// precisions bound each part, so the tag is cut at 80 bytes even though its buffer holds 160.
void tg_mtproto_chat_show_prompt(FILE *stream, const char *own_label, const char *chat_label,
                                 const char *typed, size_t length, int raw)
{
    if (stream == nullptr)
        return;
    char prompt[TG_CONSOLE_TUI_PROMPT_SIZE + 128];
    char tag[160] = "";
    if (chat_label != nullptr && chat_label[0] != '\0') {
        char cut[128];
        tg_mtproto_print_label_truncated(chat_label, cut, sizeof cut);
        char shown[128];
        if (tg_console_ui_charset() == TG_MTPROTO_CHARSET_UTF8)
            (void)tg_text_filter_utf8(cut, std::strlen(cut), shown, sizeof shown, nullptr);
        else
            (void)tg_text_filter_latin1(cut, std::strlen(cut), shown, sizeof shown, nullptr);
        std::snprintf(tag, sizeof tag, "[%.127s] ", shown);
    }
    char own[128];
    const char *o = own_label != nullptr && own_label[0] != '\0' ? own_label : "me";
    if (tg_console_ui_charset() == TG_MTPROTO_CHARSET_UTF8)
        (void)tg_text_filter_utf8(o, std::strlen(o), own, 48, nullptr);
    else
        (void)tg_text_filter_latin1(o, std::strlen(o), own, 48, nullptr);
    std::snprintf(prompt, sizeof prompt, "%.16s%.80s%.47s:%.16s ",
                  tg_console_ui_role_string(TG_CONSOLE_UI_ROLE_CURRENT), tag, own,
                  tg_console_ui_role_string(TG_CONSOLE_UI_ROLE_NORMAL));
    // The TUI keeps the prompt and redraws the edit line from typed. The plain path prints the
    // prompt and echoes typed only when raw is set.
    if (tg_console_tui_active()) {
        tg_console_tui_set_prompt(prompt);
        tg_chat_edit_draw(stream, typed, typed != nullptr ? length : 0);
        std::fflush(stream);
        return;
    }
    std::fputs(prompt, stream);
    if (raw && typed != nullptr && length > 0)
        std::fwrite(typed, 1, length, stream);
    std::fflush(stream);
}

// Matches name only as a whole word: "/peer 5" and "/peer" match, "/peers" does not. On a match,
// argument points into line past any spaces and tabs, which is the terminator for a bare name.
int tg_mtproto_chat_named_command_arg(const char *line, const char *name, const char **argument)
{
    if (line == nullptr || name == nullptr)
        return 0;
    const size_t n = std::strlen(name);
    if (std::strncmp(line, name, n) != 0)
        return 0;
    const char c = line[n];
    if (c != '\0' && c != ' ' && c != '\t')
        return 0;
    const char *p = line + n;
    while (*p == ' ' || *p == '\t')
        ++p;
    if (argument != nullptr)
        *argument = p;
    return 1;
}

int tg_mtproto_chat_peer_command_arg(const char *line, const char **argument)
{
    // Accepts the command with or without the leading slash.
    return tg_mtproto_chat_named_command_arg(line, "/peer", argument) ||
           tg_mtproto_chat_named_command_arg(line, "peer", argument);
}

// Accepts "/peer X", "peer X" or a bare X and trims it. An empty result or one over 31 bytes
// returns -1 and leaves out empty; otherwise X is copied with its terminator and 0 is returned.
int tg_mtproto_chat_copy_peer_index(char out[32], const char *text)
{
    if (out == nullptr)
        return -1;
    out[0] = '\0';
    if (text == nullptr)
        return -1;
    const char *arg = text;
    if (!tg_mtproto_chat_peer_command_arg(text, &arg))
        arg = text;
    char buffer[TG_CHAT_LINE_SIZE];
    tg_text_copy(buffer, sizeof buffer, arg);
    tg_console_trim_ascii_space(buffer);
    const size_t n = std::strlen(buffer);
    if (n == 0 || n > 31)
        return -1;
    std::memcpy(out, buffer, n + 1);
    return 0;
}

void tg_mtproto_print_peer_cache_public(const char *path, FILE *stream,
                                        const char *current_index_text)
{
    if (stream == nullptr)
        return;
    // Static so that a full cache's worth of entries is not on the stack; every call reuses the
    // same array.
    static tg_chat_list_entry entries[TG_MTPROTO_PEER_CACHE_CAPACITY];
    uint32_t count = 0;
    FILE *out = tg_console_tui_capture_begin(stream);
    // Any parse result other than OK, including a missing cache file, is reported as having no
    // cached chats.
    if (tg_mtproto_chat_list_parse(path, current_index_text, entries,
                                   TG_MTPROTO_PEER_CACHE_CAPACITY,
                                   &count) != TG_MTPROTO_PEER_CACHE_OK) {
        std::fputs("No cached chats yet.\n", out);
    } else {
        tg_chat_list_style style{tg_console_ui_role_string(TG_CONSOLE_UI_ROLE_CURRENT),
                                 tg_console_ui_role_string(TG_CONSOLE_UI_ROLE_ALERT),
                                 tg_console_ui_role_string(TG_CONSOLE_UI_ROLE_NORMAL)};
        tg_mtproto_chat_list_render(out, entries, count, tg_console_ui_charset(), &style);
    }
    tg_console_tui_capture_end(out, stream);
    std::fflush(stream);
}

// ---- self-test ------------------------------------------------------------------------

namespace {

// The expected transcript with colour off. Continuation lines of a message appear indented by two
// spaces.
constexpr const char kGolden[] =
    "[16:00] Ada: Hello there\n"
    "[16:05] Bob: Line one\n"
    "  line two\n"
    "--- 10 Mar ---\n"
    "[17:00] [Retro Computing..] ?: Anonymous post\n"
    "Grace: [> Hello there] Indeed\n"
    "me: ok\n"
    "them: who?\n";

} // namespace

// Renders fixed sample messages into a temporary file under forced settings, restores the global
// state, and compares the bytes with kGolden. Returns 0 on a match and 2 on any failure.
int tg_mtproto_chat_render_self_test(FILE *out)
{
    if (out == nullptr)
        out = stdout;
    FILE *f = std::tmpfile();
    if (f == nullptr) {
        std::fputs("chat render self-test: cannot open temp file\n", out);
        return 2;
    }
    const unsigned saved_mode = tg_console_ui_color_mode();
    const unsigned saved_charset = tg_console_ui_charset();
    const int32_t saved_day = tg_chat_day_shown;
    // Colour off and UTF-8 make the output independent of the terminal. Setting the day to -1
    // means the first sample gets no separator.
    tg_console_ui_set_color_mode(TG_CONSOLE_UI_COLOR_OFF);
    tg_console_ui_set_charset(TG_MTPROTO_CHARSET_UTF8);
    tg_chat_day_shown = -1;

    // Samples 1 and 2 fall on day 19791 and sample 3 on day 19792, which produces the "--- 10 Mar
    // ---" line. The undated samples print no time.
    const tg_chat_render_info sample[] = {
        {1710000000, 1, nullptr, "Ada", nullptr, "Bob", nullptr, "Hello there"},
        {1710000300, 0, nullptr, "Ada", "Bob", "Bob", nullptr, "Line one\nline two"},
        {1710090000, 0, "Retro Computing Club", "Ada", nullptr, "Retro Computing Club", nullptr,
         "Anonymous post"},
        {0, 0, nullptr, "Ada", "Grace", "Grace", "Hello there", "Indeed"},
        {0, 1, nullptr, nullptr, nullptr, "Bob", nullptr, "ok"},
        {0, 0, nullptr, "Ada", nullptr, nullptr, nullptr, "who?"},
    };
    for (const tg_chat_render_info &m : sample)
        tg_mtproto_chat_render_message(f, &m);

    // State is restored before the comparison, so the failure returns also leave the console
    // settings as they were.
    tg_console_ui_set_color_mode(saved_mode);
    tg_console_ui_set_charset(saved_charset);
    tg_chat_day_shown = saved_day;

    // At most 1023 bytes are read, so a longer output is cut and reported as a mismatch.
    char actual[1024];
    std::rewind(f);
    const size_t n = std::fread(actual, 1, sizeof actual - 1, f);
    actual[n] = '\0';
    std::fclose(f);
    if (std::strcmp(actual, kGolden) != 0) {
        std::fprintf(out, "chat render self-test: MISMATCH\n---actual(%lu)---\n%s---end---\n",
                     static_cast<unsigned long>(n), actual);
        return 2;
    }
    if (std::strstr(actual, "[> Hello there] Indeed") == nullptr) {
        std::fprintf(out, "chat render self-test: reply quote MISMATCH: %s\n", actual);
        return 2;
    }
    std::fputs("chat render self-test: ok (transcript renderer golden)\n", out);
    return 0;
}
