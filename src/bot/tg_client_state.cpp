// Chat state, selected chat, inbox log and the update renderings.
#include "tg_client_state.h"

#include "tg_file.h"
#include "tg_json.h"
#include "tg_text.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// Whole-file scratch space, reused by every rewrite (one thread).
char g_old_content[TG_CLIENT_STATE_FILE_CAPACITY + 1];
char g_new_content[TG_CLIENT_STATE_FILE_CAPACITY];

bool is_break(char c) { return c == '\n' || c == '\r'; }
bool empty(const char *text) { return text == nullptr || text[0] == '\0'; }

void clear(char *out, size_t capacity)
{
    if (out != nullptr && capacity > 0)
        out[0] = '\0';
}

// Appends a terminated piece when it fits with the terminator.
struct line_builder {
    char *out;
    size_t capacity;
    size_t used;
    bool ok;

    void add(const char *piece, size_t n)
    {
        if (!ok || capacity - used < n + 1) {
            ok = false;
            return;
        }
        std::memcpy(out + used, piece, n);
        used += n;
        out[used] = '\0';
    }
    void add(const char *piece) { add(piece, std::strlen(piece)); }
};

// Received text for display: controls and malformed bytes become placeholders.
size_t filtered(const char *text, char *out, size_t capacity)
{
    return tg_text_filter_utf8(text, std::strlen(text), out, capacity, nullptr);
}

bool all_digits(const char *text)
{
    if (empty(text))
        return false;
    for (const char *p = text; *p != '\0'; ++p)
        if (*p < '0' || *p > '9')
            return false;
    return true;
}

// Days since 1970-01-01 to a Gregorian date.
void civil_from_days(uint64_t days, uint64_t *year, unsigned *month, unsigned *day)
{
    // Counted in 400-year eras from 0000-03-01 (146097 days each).
    uint64_t z = days + 719468;
    uint64_t era = z / 146097;
    uint64_t doe = z - era * 146097;
    uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    uint64_t mp = (5 * doy + 2) / 153;
    *day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    *month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    *year = yoe + era * 400 + (*month <= 2 ? 1 : 0);
}

struct find_context {
    unsigned long index;
    char *out;
    size_t capacity;
    int result; // 0 found, 2 failed, -1 not reached
};

int find_line(unsigned long number, const char *line, size_t length, void *context)
{
    find_context *c = static_cast<find_context *>(context);
    if (number != c->index)
        return 0;
    char chat_id[TG_CLIENT_STATE_CHAT_ID_CAPACITY];
    char label[TG_CLIENT_STATE_LABEL_CAPACITY];
    char date[TG_CLIENT_STATE_DATE_CAPACITY];
    char text[TG_CLIENT_STATE_TEXT_CAPACITY];
    if (tg_client_state_parse_line(line, length, chat_id, sizeof chat_id, label, sizeof label,
                                   date, sizeof date, text, sizeof text) != 0) {
        std::puts("telegram chats: selected line is invalid");
        c->result = 2;
        return 1;
    }
    size_t n = std::strlen(chat_id);
    if (tg_client_state_copy_field(chat_id, n, c->out, c->capacity) != 0) {
        std::puts("telegram chats: selected chat id too long");
        c->result = 2;
        return 1;
    }
    c->result = 0;
    return 1;
}

} // namespace

size_t tg_client_state_copy_sanitized(const char *text, char *out, size_t capacity)
{
    if (out == nullptr || capacity == 0)
        return 0;
    out[0] = '\0';
    if (text == nullptr)
        return 0;
    size_t length = std::strlen(text);
    size_t used = 0;
    size_t p = 0;
    while (p < length) {
        size_t n = tg_text_utf8_sequence(reinterpret_cast<const uint8_t *>(text + p), length - p,
                                         nullptr);
        if (n == 0)
            n = 1;
        if (capacity - used < n + 1)
            break;
        for (size_t i = 0; i < n; ++i) {
            char c = text[p + i];
            out[used++] = (c == '\r' || c == '\t' || c == '\n' || c == '|') ? ' ' : c;
        }
        p += n;
    }
    out[used] = '\0';
    return used;
}

int tg_client_state_copy_field(const char *from, size_t length, char *out, size_t capacity)
{
    clear(out, capacity);
    if (from == nullptr || out == nullptr || capacity == 0 || length + 1 > capacity)
        return 1;
    std::memcpy(out, from, length);
    out[length] = '\0';
    return 0;
}

int tg_client_state_build_line(const char *chat_id, const char *label, const char *date,
                               const char *text, char *out, size_t capacity)
{
    clear(out, capacity);
    if (empty(chat_id) || out == nullptr || capacity == 0)
        return 1;
    char label_clean[TG_CLIENT_STATE_LABEL_CAPACITY];
    char date_clean[TG_CLIENT_STATE_DATE_CAPACITY];
    char text_clean[TG_CLIENT_STATE_TEXT_CAPACITY];
    tg_client_state_copy_sanitized(label != nullptr ? label : "", label_clean, sizeof label_clean);
    tg_client_state_copy_sanitized(date != nullptr ? date : "", date_clean, sizeof date_clean);
    tg_client_state_copy_sanitized(text != nullptr ? text : "", text_clean, sizeof text_clean);
    size_t limit = capacity < TG_CLIENT_STATE_LINE_CAPACITY ? capacity
                                                            : TG_CLIENT_STATE_LINE_CAPACITY;
    line_builder b{out, limit, 0, true};
    b.add(chat_id);
    b.add("|");
    b.add(label_clean);
    b.add("|");
    b.add(date_clean);
    b.add("|");
    b.add(text_clean);
    b.add("\n");
    if (!b.ok || std::strchr(chat_id, '|') != nullptr || std::strchr(chat_id, '\n') != nullptr) {
        clear(out, capacity);
        return 1;
    }
    return 0;
}

int tg_client_state_parse_line(const char *line, size_t length, char *chat_id,
                               size_t chat_id_capacity, char *label, size_t label_capacity,
                               char *date, size_t date_capacity, char *text,
                               size_t text_capacity)
{
    clear(chat_id, chat_id_capacity);
    clear(label, label_capacity);
    clear(date, date_capacity);
    clear(text, text_capacity);
    // A NUL byte has no place in a text file's line.
    if (line == nullptr || std::memchr(line, '\0', length) != nullptr)
        return 1;
    size_t cut[3];
    size_t found = 0;
    for (size_t i = 0; i < length && found < 3; ++i)
        if (line[i] == '|')
            cut[found++] = i;
    if (found < 3 || cut[0] == 0)
        return 1;
    if (tg_client_state_copy_field(line, cut[0], chat_id, chat_id_capacity) != 0 ||
        tg_client_state_copy_field(line + cut[0] + 1, cut[1] - cut[0] - 1, label,
                                   label_capacity) != 0 ||
        tg_client_state_copy_field(line + cut[1] + 1, cut[2] - cut[1] - 1, date,
                                   date_capacity) != 0 ||
        tg_client_state_copy_field(line + cut[2] + 1, length - cut[2] - 1, text,
                                   text_capacity) != 0) {
        clear(chat_id, chat_id_capacity);
        clear(label, label_capacity);
        clear(date, date_capacity);
        clear(text, text_capacity);
        return 1;
    }
    return 0;
}

int tg_client_state_for_each_line_in_text(const char *text, size_t length,
                                          tg_client_state_line_callback callback, void *context,
                                          unsigned long *out_count)
{
    if (out_count != nullptr)
        *out_count = 0;
    if (text == nullptr || callback == nullptr)
        return 0;
    unsigned long number = 0;
    size_t p = 0;
    while (p < length) {
        while (p < length && is_break(text[p]))
            ++p;
        size_t start = p;
        while (p < length && !is_break(text[p]))
            ++p;
        if (p == start)
            continue;
        ++number;
        if (out_count != nullptr)
            *out_count = number;
        if (callback(number, text + start, p - start, context) != 0)
            return 2;
    }
    return 0;
}

int tg_client_state_update_file_line(const char *path, const char *chat_id, const char *line,
                                     int verbose)
{
    if (path == nullptr || path[0] == '\0')
        return 0;
    if (empty(chat_id) || empty(line))
        return 2;
    size_t line_length = std::strlen(line);
    if (line_length > TG_CLIENT_STATE_MAX_CONTENT)
        return 2;
    size_t old_length = 0;
    tg_file_status fs =
        tg_file_read_text(path, g_old_content, sizeof g_old_content, &old_length);
    if (fs == TG_FILE_OPEN_FAILED && !tg_file_exists(path)) {
        old_length = 0;
    } else if (fs != TG_FILE_OK) {
        std::printf("chat state: read failed: %s\n", tg_file_status_name(fs));
        return 2;
    }
    size_t id_length = std::strlen(chat_id);
    size_t used = 0;
    std::memcpy(g_new_content, line, line_length);
    used = line_length;
    // Old lines follow in their order until one does not fit; it and every
    // older line are left out, so the file never outgrows what is read back.
    size_t p = 0;
    while (p < old_length) {
        while (p < old_length && is_break(g_old_content[p]))
            ++p;
        size_t start = p;
        while (p < old_length && !is_break(g_old_content[p]))
            ++p;
        size_t n = p - start;
        if (n == 0)
            continue;
        const char *old = g_old_content + start;
        if (n > id_length && std::memcmp(old, chat_id, id_length) == 0 && old[id_length] == '|')
            continue;
        if (TG_CLIENT_STATE_MAX_CONTENT - used < n + 1)
            break;
        std::memcpy(g_new_content + used, old, n);
        used += n;
        g_new_content[used++] = '\n';
    }
    fs = tg_file_write_text(path, g_new_content, used);
    if (fs != TG_FILE_OK) {
        std::printf("chat state: write failed: %s\n", tg_file_status_name(fs));
        return 2;
    }
    if (verbose != 0)
        std::printf("chat state updated: %s\n", path);
    return 0;
}

int tg_client_state_for_each_line(const char *path, tg_client_state_line_callback callback,
                                  void *context, int missing_is_empty)
{
    size_t length = 0;
    tg_file_status fs = tg_file_read_text(path, g_old_content, sizeof g_old_content, &length);
    if (fs == TG_FILE_OPEN_FAILED && missing_is_empty != 0 && !tg_file_exists(path)) {
        std::puts("telegram chats: none");
        return 0;
    }
    if (fs != TG_FILE_OK) {
        std::printf("telegram chats: read failed: %s\n", tg_file_status_name(fs));
        return 2;
    }
    unsigned long count = 0;
    int rc = tg_client_state_for_each_line_in_text(g_old_content, length, callback, context,
                                                   &count);
    if (rc == 0 && count == 0)
        std::puts("telegram chats: none");
    return rc;
}

int tg_client_state_find_chat_id_by_index(const char *path, unsigned long index, char *out,
                                          size_t capacity)
{
    clear(out, capacity);
    if (out == nullptr || capacity == 0)
        return 2;
    find_context c{index, out, capacity, -1};
    int rc = tg_client_state_for_each_line(path, find_line, &c, 1);
    if (c.result == 0)
        return 0;
    if (c.result == -1 && rc == 0)
        std::printf("telegram chats: index not found: %lu\n", index);
    return 2;
}

int tg_selected_chat_load_file(const char *path, char *index, size_t index_capacity,
                               char *chat_id, size_t chat_id_capacity)
{
    clear(index, index_capacity);
    clear(chat_id, chat_id_capacity);
    if (index == nullptr || chat_id == nullptr || index_capacity == 0 || chat_id_capacity == 0)
        return 2;
    char text[136];
    size_t length = 0;
    tg_file_status fs = tg_file_read_text(path, text, sizeof text, &length);
    if (fs == TG_FILE_OPEN_FAILED && !tg_file_exists(path))
        return 1;
    if (fs != TG_FILE_OK)
        return 2;
    while (length > 0 && (is_break(text[length - 1]) || text[length - 1] == ' '))
        --length;
    text[length] = '\0';
    const char *bar = static_cast<const char *>(std::memchr(text, '|', length));
    if (bar == nullptr)
        return 2;
    size_t index_length = static_cast<size_t>(bar - text);
    size_t id_length = length - index_length - 1;
    bool ok = index_length > 0 && id_length > 0 && id_length <= 63 &&
              index_length + id_length + 3 <= 128;
    for (size_t i = 0; ok && i < index_length; ++i)
        ok = text[i] >= '0' && text[i] <= '9';
    for (size_t i = 0; ok && i < id_length; ++i)
        ok = bar[1 + i] != '|' && !is_break(bar[1 + i]) && bar[1 + i] != '\0';
    if (!ok || tg_client_state_copy_field(text, index_length, index, index_capacity) != 0 ||
        tg_client_state_copy_field(bar + 1, id_length, chat_id, chat_id_capacity) != 0) {
        clear(index, index_capacity);
        clear(chat_id, chat_id_capacity);
        return 2;
    }
    return 0;
}

int tg_selected_chat_save_file(const char *path, const char *index, const char *chat_id)
{
    if (!all_digits(index) || empty(chat_id))
        return 2;
    size_t index_length = std::strlen(index);
    size_t id_length = std::strlen(chat_id);
    if (id_length > 63 || index_length + id_length + 3 > 128 ||
        std::strpbrk(chat_id, "|\r\n") != nullptr)
        return 2;
    char line[128];
    line_builder b{line, sizeof line, 0, true};
    b.add(index);
    b.add("|");
    b.add(chat_id);
    b.add("\n");
    tg_file_status fs = tg_file_write_text(path, line, b.used);
    if (fs != TG_FILE_OK) {
        std::printf("telegram selected chat file: write failed: %s\n", tg_file_status_name(fs));
        return 2;
    }
    return 0;
}

int tg_inbox_content_text(const tg_bot_update_summary *summary, char *out, size_t capacity)
{
    clear(out, capacity);
    if (summary == nullptr || out == nullptr || capacity == 0)
        return 1;
    const char *fixed = nullptr;
    if (summary->has_message == 0)
        fixed = "<no message>";
    else if (summary->has_text == 0 || summary->text == nullptr)
        fixed = summary->kind == TG_BOT_KIND_PHOTO     ? "<photo>"
                : summary->kind == TG_BOT_KIND_STICKER  ? "<sticker>"
                : summary->kind == TG_BOT_KIND_DOCUMENT ? "<document>"
                                                        : "<unsupported message>";
    if (fixed != nullptr) {
        tg_text_copy(out, capacity, fixed);
        return 0;
    }
    char decoded[TG_INBOX_CONTENT_CAPACITY];
    size_t n = 0;
    tg_json_status js =
        tg_json_string_decode(summary->text, summary->text_len, decoded, sizeof decoded, &n);
    // A text longer than the field is shown cut; the decoder stops between characters.
    if (js != TG_JSON_OK && js != TG_JSON_BUFFER_TOO_SMALL) {
        tg_text_copy(out, capacity, "<decode failed>");
        return 0;
    }
    for (size_t i = 0; i < n; ++i)
        if (decoded[i] == '\r' || decoded[i] == '\t' || decoded[i] == '\n')
            decoded[i] = ' ';
    tg_text_filter_utf8(decoded, n, out, capacity, nullptr);
    return 0;
}

int tg_format_utc_seconds(const char *seconds_text, char *out, size_t capacity)
{
    clear(out, capacity);
    if (out == nullptr || capacity == 0)
        return 1;
    if (empty(seconds_text)) {
        tg_text_copy(out, capacity, "unknown");
        return capacity > 7 ? 0 : 1;
    }
    uint64_t seconds = 0;
    const bool plain = tg_parse_u64(seconds_text, &seconds);
    if (!plain) {
        char copy[64];
        tg_text_copy(copy, sizeof copy, seconds_text);
        size_t n = std::strlen(copy);
        if (filtered(copy, out, capacity) < n) {
            clear(out, capacity);
            return 1;
        }
        return 0;
    }
    uint64_t year = 0;
    unsigned month = 0, day = 0;
    civil_from_days(seconds / 86400, &year, &month, &day);
    unsigned rest = static_cast<unsigned>(seconds % 86400);
    char text[64];
    int n = std::snprintf(text, sizeof text, "%04llu-%02u-%02u %02u:%02u:%02u UTC",
                          static_cast<unsigned long long>(year), month, day, rest / 3600,
                          rest / 60 % 60, rest % 60);
    if (n < 0 || static_cast<size_t>(n) + 1 > capacity)
        return 1;
    std::memcpy(out, text, static_cast<size_t>(n) + 1);
    return 0;
}

int tg_format_inbox_date(const tg_bot_update_summary *summary, char *out, size_t capacity)
{
    clear(out, capacity);
    if (summary == nullptr)
        return 1;
    return tg_format_utc_seconds(summary->has_date != 0 ? summary->date : nullptr, out, capacity);
}

int tg_build_inbox_line(const tg_bot_update_summary *summary, char *out, size_t capacity)
{
    clear(out, capacity);
    if (summary == nullptr || out == nullptr || capacity == 0)
        return 1;
    char date[TG_CLIENT_STATE_DATE_CAPACITY];
    char content[TG_INBOX_CONTENT_CAPACITY];
    char sender[sizeof summary->sender];
    char update_id[sizeof summary->update_id];
    char chat_id[sizeof summary->chat_id];
    if (tg_format_inbox_date(summary, date, sizeof date) != 0 ||
        tg_inbox_content_text(summary, content, sizeof content) != 0)
        return 1;
    filtered(summary->has_sender != 0 ? summary->sender : "unknown", sender, sizeof sender);
    filtered(summary->update_id, update_id, sizeof update_id);
    filtered(summary->chat_id, chat_id, sizeof chat_id);
    size_t limit = capacity < TG_INBOX_LINE_CAPACITY ? capacity : TG_INBOX_LINE_CAPACITY;
    line_builder b{out, limit, 0, true};
    b.add(date);
    b.add(" | ");
    b.add(update_id);
    b.add(" | chat ");
    b.add(chat_id);
    b.add(" | ");
    b.add(sender);
    b.add(" | ");
    b.add(tg_bot_message_kind_name(summary->kind));
    b.add(" | ");
    b.add(content);
    if (!b.ok) {
        clear(out, capacity);
        return 1;
    }
    return 0;
}

int tg_build_chat_display_line(const tg_bot_update_summary *summary, char *out, size_t capacity)
{
    clear(out, capacity);
    if (summary == nullptr || out == nullptr || capacity == 0)
        return 1;
    size_t limit =
        capacity < TG_CHAT_DISPLAY_LINE_CAPACITY ? capacity : TG_CHAT_DISPLAY_LINE_CAPACITY;
    line_builder b{out, limit, 0, true};
    if (summary->has_message == 0) {
        b.add("telegram: <update without message>");
    } else {
        char who[sizeof summary->sender];
        char content[TG_INBOX_CONTENT_CAPACITY];
        if (tg_inbox_content_text(summary, content, sizeof content) != 0)
            return 1;
        filtered(summary->has_sender != 0 ? summary->sender : summary->chat_id, who, sizeof who);
        b.add(who);
        b.add(": ");
        b.add(content);
    }
    if (!b.ok) {
        clear(out, capacity);
        return 1;
    }
    return 0;
}

int tg_append_inbox_log_line_mode(const char *path, const tg_bot_update_summary *summary,
                                  int verbose)
{
    if (empty(path))
        return 0;
    char line[TG_INBOX_LINE_CAPACITY + 1];
    if (tg_build_inbox_line(summary, line, TG_INBOX_LINE_CAPACITY) != 0) {
        std::puts("inbox log: line too long");
        return 1;
    }
    size_t n = std::strlen(line);
    line[n++] = '\n';
    tg_file_status fs = tg_file_append_text(path, line, n);
    if (fs != TG_FILE_OK) {
        std::printf("inbox log: write failed: %s\n", tg_file_status_name(fs));
        return 1;
    }
    if (verbose != 0)
        std::printf("inbox log appended: %s\n", path);
    return 0;
}

int tg_update_chat_state_file_mode(const char *path, const tg_bot_update_summary *summary,
                                   int verbose)
{
    if (empty(path) || summary == nullptr || summary->has_message == 0)
        return 0;
    char date[TG_CLIENT_STATE_DATE_CAPACITY];
    char content[TG_INBOX_CONTENT_CAPACITY];
    char sender[sizeof summary->sender];
    char line[TG_CLIENT_STATE_LINE_CAPACITY];
    filtered(summary->has_sender != 0 ? summary->sender : "unknown", sender, sizeof sender);
    if (tg_format_inbox_date(summary, date, sizeof date) != 0 ||
        tg_inbox_content_text(summary, content, sizeof content) != 0 ||
        tg_client_state_build_line(summary->chat_id, sender, date, content, line,
                                   sizeof line) != 0) {
        std::puts("chat state: line too long");
        return 1;
    }
    return tg_client_state_update_file_line(path, summary->chat_id, line, verbose);
}
