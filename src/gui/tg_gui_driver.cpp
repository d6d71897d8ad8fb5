/*
 * Fills the window model from chat events: tg_gui_chat_driver_bind points a hook table at the
 * handlers, and each handler writes rows into the tg_gui_state the driver holds. Received text
 * passes through tg_gui_utf8_copy, which cleans controls and cuts between displayed characters,
 * before it lands in a row. Messages either append at the bottom (insert_position -1, where a full
 * list loses its oldest row) or insert at a position that advances after each row, which keeps a
 * batch of older history in order. Outgoing rows carry a read state that is compared with the
 * model's read_outbox_max. The other entry points append, edit or remove rows by id and query read
 * state.
 */
#include "tg_gui_driver.h"

#include "tg_gui_picture.h"
#include "tg_mtproto_display.h"
#include "tg_mtproto_parse.h"
#include "tg_text.h"

#include <cstring>
#include <ctime>

namespace {

constexpr size_t kNameSize = TG_GUI_TITLE_SIZE;
constexpr size_t kMaxListEntries = TG_GUI_MAX_CHATS;

// Every public entry point checks this first, so a driver bound to a null model does nothing.
bool ready(const tg_gui_chat_driver *d) { return d != nullptr && d->model != nullptr; }

// Copies a UTF-8 text unchanged, cut between displayed characters.
void copy_plain(char *out, size_t capacity, const char *text) { tg_gui_copy(out, capacity, text); }

// Writes only while one byte remains for the terminator, so *at never exceeds capacity - 1 and the
// caller's final out[*at] = '\0' stays in bounds; excess bytes are dropped.
void put_byte(char *out, size_t capacity, size_t *at, uint32_t b)
{
    if (*at + 1 < capacity)
        out[(*at)++] = static_cast<char>(b);
}

// CR disappears, LF passes through, and every other code below 0x20 becomes a blank.
void put_control_or_byte(char *out, size_t capacity, size_t *at, uint32_t c)
{
    if (c == '\r')
        return;
    if (c < 0x20 && c != '\n')
        c = ' ';
    put_byte(out, capacity, at, c);
}

// Drops row i; later rows move up.
void drop_row(tg_gui_state *m, int32_t i)
{
    // Out-of-range indices are ignored; the move covers the rows after i, e.g. count 5 and i 1
    // moves rows 2 to 4 up one place.
    if (i < 0 || i >= m->message_count)
        return;
    std::memmove(&m->messages[i], &m->messages[i + 1],
                 sizeof(tg_gui_message_row) * static_cast<size_t>(m->message_count - i - 1));
    --m->message_count;
}

// A new cleared row at the bottom (the oldest dropped when full).
tg_gui_message_row *append_row(tg_gui_state *m)
{
    // A negative count is treated as an empty list before it is used as an index.
    if (m->message_count < 0)
        m->message_count = 0;
    // Dropping row 0 first keeps the increment below within TG_GUI_MAX_MESSAGES.
    if (m->message_count >= static_cast<int32_t>(TG_GUI_MAX_MESSAGES))
        drop_row(m, 0);
    tg_gui_message_row *row = &m->messages[m->message_count++];
    // Zeroing gives id 0, service 0, read_state 0 and empty strings, which callers rely on when
    // they fill only some fields.
    std::memset(row, 0, sizeof *row);
    return row;
}

// gmtime_r applies no time-zone offset, so 47100 seconds formats as "13:05"; if conversion fails
// the time stays empty.
void format_time(char *out, uint32_t date)
{
    const time_t t = static_cast<time_t>(date);
    struct tm parts{};
    // The date is already local time: read it as UTC.
    if (gmtime_r(&t, &parts) == nullptr) {
        out[0] = '\0';
        return;
    }
    // The modulos keep both fields to two digits, so the text always has the form HH:MM.
    std::snprintf(out, TG_GUI_TIME_SIZE, "%02d:%02d", parts.tm_hour % 24, parts.tm_min % 60);
}

// The first displayed character of the first two words (ASCII letters upper
// case), "?" for none.
void initials_of(const char *title, char out[TG_GUI_INITIALS_SIZE])
{
    size_t n = 0;
    const char *p = title;
    // A leading "@" of a username title is skipped, so "@carol" gives "C".
    if (*p == '@')
        ++p;
    const uint32_t length = static_cast<uint32_t>(std::strlen(p));
    bool at_word_start = true;
    int taken = 0;
    for (uint32_t at = 0; at < length && taken < 2;) {
        // tg_gui_text_next gives the end of the displayed character at `at`, so a multi-byte or
        // combined character is copied whole; only ASCII lower-case letters are upper-cased, so
        // "Alice Smith" gives "AS".
        const uint32_t end = tg_gui_text_next(p, length, at);
        const char c = p[at];
        if (c == ' ' || c == '\t') {
            at_word_start = true;
        } else if (at_word_start) {
            at_word_start = false;
            // Stops instead of writing part of a character when that character and the terminator
            // would not fit.
            if (n + (end - at) + 1 > TG_GUI_INITIALS_SIZE)
                break;
            for (uint32_t k = at; k < end; ++k)
                out[n++] = (p[k] >= 'a' && p[k] <= 'z') ? static_cast<char>(p[k] - 'a' + 'A') : p[k];
            ++taken;
        }
        // Ends the scan if a step does not advance, which would otherwise loop forever.
        if (end <= at)
            break;
        at = end;
    }
    if (n == 0)
        out[n++] = '?';
    out[n] = '\0';
}

} // namespace

void tg_gui_utf8_copy(char *out, size_t capacity, const char *source)
{
    if (out == nullptr || capacity == 0)
        return;
    // The scratch buffer is static, so calls must not overlap; the header states single-threaded
    // use.
    static char clean[2 * TG_GUI_TEXT_SIZE];
    size_t n = 0;
    const uint8_t *s = reinterpret_cast<const uint8_t *>(source != nullptr ? source : "");
    // want is the byte limit of the result: capacity - 1, capped 40 bytes below the scratch size.
    const size_t want = capacity - 1 < sizeof clean - 40 ? capacity - 1 : sizeof clean - 40;
    size_t i = 0;
    // Each step adds at most 4 bytes, so n stays below want + 36 and inside clean, while the extra
    // 32 bytes let tg_gui_text_cut see the whole last character.
    while (s[i] != 0 && n < want + 32) { // past the cut: the marks of its last character
        uint32_t cp = s[i];
        size_t k = 1;
        if (s[i] >= 0x80) {
            size_t avail = 1;
            // avail counts the bytes before the terminator, at most 4, so decoding never reads
            // past the end of the string.
            while (avail < 4 && s[i + avail] != 0)
                ++avail;
            k = tg_text_utf8_sequence(s + i, avail, &cp);
            // A byte that does not begin a well-formed sequence becomes one placeholder, and
            // decoding resumes at the very next byte.
            if (k == 0) {
                clean[n++] = TG_TEXT_CONTROL_PLACEHOLDER;
                ++i;
                continue;
            }
        }
        if (cp == '\r') {
        } else if (cp == '\n') {
            clean[n++] = '\n';
        } else if (cp < 0x20) {
            clean[n++] = ' ';
        } else if (tg_text_is_control(cp)) {
            clean[n++] = TG_TEXT_CONTROL_PLACEHOLDER;
        } else {
            std::memcpy(clean + n, s + i, k);
            n += k;
        }
        i += k;
    }
    // The cut length ends between displayed characters and is at most want, so out receives at
    // most capacity - 1 bytes plus the terminator.
    const size_t keep = tg_gui_text_cut(clean, n, want);
    std::memcpy(out, clean, keep);
    out[keep] = 0;
}

void tg_gui_latin1_copy(char *out, size_t capacity, const char *source)
{
    if (out == nullptr || capacity == 0)
        return;
    size_t at = 0;
    const unsigned char *s = reinterpret_cast<const unsigned char *>(source);
    while (s != nullptr && *s != '\0') {
        const uint32_t b = *s;
        if (b < 0x80) {
            put_control_or_byte(out, capacity, &at, b);
            ++s;
            continue;
        }
        uint32_t more = 0, cp = 0;
        // The lead byte sets how many continuation bytes follow and supplies the high bits:
        // "\xc3\xa9" gives 0x03 << 6 | 0x29 = 0xE9.
        if ((b & 0xE0) == 0xC0) {
            more = 1;
            cp = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            more = 2;
            cp = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            more = 3;
            cp = b & 0x07;
        } else {
            ++s; // a stray continuation or invalid lead byte
            continue;
        }
        ++s;
        bool whole = true;
        for (uint32_t k = 0; k < more; ++k) {
            // The terminator fails the continuation test, so a truncated sequence never reads past
            // the end of the string.
            if ((*s & 0xC0) != 0x80) { // also stops at the terminator
                whole = false;
                break;
            }
            cp = cp << 6 | (*s & 0x3F);
            ++s;
        }
        // s already points at the byte that broke the sequence, and the next pass treats it as a
        // new start.
        if (!whole)
            continue; // resume at the byte that broke the sequence
        // Decoded codes below 0x20 get the same CR, LF and blank handling as single-byte ones.
        if (cp < 0x20) {
            put_control_or_byte(out, capacity, &at, cp);
        } else if (cp <= 0xFF) {
            put_byte(out, capacity, &at, cp);
        } else {
            char repl[8];
            // Code points above 0xFF take the display mapping's Latin-1 replacement, possibly
            // several bytes; put_byte drops whatever does not fit.
            const size_t n = tg_mtproto_display_codepoint_to_latin1(cp, repl, sizeof repl);
            for (size_t k = 0; k < n; ++k)
                put_byte(out, capacity, &at, static_cast<unsigned char>(repl[k]));
        }
    }
    out[at] = '\0';
}

uint32_t tg_gui_driver_color_for(const char *name)
{
    if (name == nullptr || *name == '\0')
        return 0;
    // djb2 starts at 5381 and computes h = h * 33 + byte, wrapping in 32 bits; "a" gives 177670
    // before the modulo. Equal names always get equal colours.
    uint32_t h = 5381;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; ++p)
        h = h * 33 + *p;
    return h % TG_GUI_AVATAR_COLOURS;
}

void tg_gui_chat_driver_bind(tg_gui_chat_driver *driver, tg_gui_state *model,
                             tg_chat_driver_hooks *hooks)
{
    if (driver == nullptr || hooks == nullptr)
        return;
    *driver = tg_gui_chat_driver{model, -1, 0, nullptr, 0};
    hooks->driver = driver;
    hooks->on_message = tg_gui_driver_on_message;
    hooks->on_chat_list_changed = tg_gui_driver_on_chat_list_changed;
    hooks->on_notification = tg_gui_driver_on_notification;
}

void tg_gui_driver_on_message(tg_gui_chat_driver *driver, const tg_chat_message_view *message)
{
    if (!ready(driver) || message == nullptr)
        return;
    tg_gui_state *m = driver->model;
    if (m->message_count < 0)
        m->message_count = 0;
    // The text is cleaned once here and reused both for the echo comparison and for the new row;
    // the buffer is static like the scratch buffer of the copy.
    static char converted[TG_GUI_TEXT_SIZE];
    tg_gui_utf8_copy(converted, sizeof converted, message->text);
    // A message with id 0 skips deduplication and echo matching and always becomes a new row.
    if (message->id != 0) {
        // A repeated delivery of an id already in the list is dropped, and the existing row stays
        // as it is.
        for (int32_t i = 0; i < m->message_count; ++i)
            if (m->messages[i].id == message->id)
                return;
        // An own message from the server takes over the first outgoing, non-service, id-0 row with
        // identical text (the local echo), gaining the id and state 2 if the read maximum covers
        // it, instead of adding a second row.
        if (message->outgoing) {
            for (int32_t i = 0; i < m->message_count; ++i) {
                tg_gui_message_row &row = m->messages[i];
                if (row.outgoing && row.id == 0 && row.service == 0 &&
                    std::strcmp(row.text, converted) == 0) {
                    row.id = message->id;
                    if (message->id <= m->read_outbox_max)
                        row.read_state = 2;
                    return;
                }
            }
        }
    }
    tg_gui_message_row *row = nullptr;
    // Live mode appends; when the view is scrolled up or a gap exists, the row is counted in
    // new_below.
    if (driver->insert_position < 0) {
        row = append_row(m);
        if (m->message_scroll != 0 || m->gap != 0)
            ++m->new_below;
    } else {
        // A full list either refuses the message or lowers the count so that the newest row is
        // lost, with gap set to mark that newer messages are missing.
        if (m->message_count >= static_cast<int32_t>(TG_GUI_MAX_MESSAGES)) {
            if (!driver->allow_drop_newest)
                return;
            m->message_count = TG_GUI_MAX_MESSAGES - 1;
            m->gap = 1;
        }
        // Clamping turns an insertion past the end into an append; advancing the position keeps a
        // batch delivered oldest first in order.
        int32_t p = driver->insert_position;
        if (p > m->message_count)
            p = m->message_count;
        // The count is at most TG_GUI_MAX_MESSAGES - 1 here, so shifting rows p to count - 1 down
        // one place stays inside the array.
        std::memmove(&m->messages[p + 1], &m->messages[p],
                     sizeof(tg_gui_message_row) * static_cast<size_t>(m->message_count - p));
        ++m->message_count;
        row = &m->messages[p];
        driver->insert_position = p + 1;
    }
    std::memset(row, 0, sizeof *row);
    row->outgoing = message->outgoing ? 1 : 0;
    // The sender is the own label for outgoing rows (empty if none), otherwise the resolved sender
    // name, otherwise in a private chat the chat's label; an unresolved group sender stays empty.
    const char *name = "";
    if (message->outgoing) {
        if (message->own_label != nullptr && *message->own_label != '\0')
            name = message->own_label;
    } else if (message->sender_name != nullptr) {
        name = message->sender_name;
    } else if (!message->group && message->peer_label != nullptr) {
        name = message->peer_label;
    }
    tg_gui_utf8_copy(row->sender, kNameSize, name);
    // The colour follows the chosen name, so an empty name gets colour 0.
    row->colour = tg_gui_driver_color_for(name);
    copy_plain(row->text, sizeof row->text, converted);
    if (message->reply_quote != nullptr && *message->reply_quote != '\0')
        tg_gui_utf8_copy(row->quote, sizeof row->quote, message->reply_quote);
    row->id = message->id;
    row->sender_id_high = message->sender_id_high;
    row->sender_id_low = message->sender_id_low;
    // State 1 (sent) for an unconfirmed echo or an id above the read maximum, 2 (read) otherwise;
    // incoming rows keep 0.
    if (row->outgoing)
        row->read_state = (row->id == 0 || row->id > m->read_outbox_max) ? 1 : 2;
    if (message->has_date)
        format_time(row->time, message->date);
    // A photo whose id halves are both zero counts as no photo.
    if (message->photo != nullptr &&
        (message->photo->id_high != 0 || message->photo->id_low != 0)) {
        const tg_mtproto_message_photo &ph = *message->photo;
        row->photo_id_high = ph.id_high;
        row->photo_id_low = ph.id_low;
        row->photo_width = ph.width;
        row->photo_height = ph.height;
        // Width and height are taken from bytes 2 and 1 of the stripped data.
        if (ph.width == 0 && ph.stripped_length >= 3) { // the thumbnail's shape
            row->photo_width = ph.stripped[2];
            row->photo_height = ph.stripped[1];
        }
        // Once the stripped picture is cached, the placeholder text is cleared so that only the
        // picture shows.
        if (tg_gui_picture_cache_stripped(&ph) &&
            std::strcmp(row->text, TG_MTPROTO_MEDIA_TEXT_PHOTO) == 0)
            row->text[0] = '\0';
    }
    // Only live appends of incoming rows notify, and only while the window is unfocused; history
    // inserts never do. An empty sender falls back to the chat title.
    if (driver->notify != nullptr && driver->live && !row->outgoing && m->unfocused &&
        driver->insert_position < 0)
        driver->notify(row->sender[0] != '\0' ? row->sender : m->title, row->text);
}

void tg_gui_driver_on_chat_list_changed(tg_gui_chat_driver *driver,
                                        const tg_chat_list_entry *entries, uint32_t count)
{
    if (!ready(driver))
        return;
    tg_gui_state *m = driver->model;
    // Count and selection are reset before the input is checked, so a null or empty list leaves no
    // chat rows.
    m->chat_count = 0;
    m->selected = 0;
    if (entries == nullptr || count < 1)
        return;
    // Entries past kMaxListEntries are ignored.
    if (count > kMaxListEntries)
        count = kMaxListEntries;
    for (uint32_t i = 0; i < count; ++i) {
        const tg_chat_list_entry &e = entries[i];
        tg_gui_chat_row &row = m->chats[i];
        std::memset(&row, 0, sizeof row);
        // Two spare bytes hold the "@" prefix and the terminator.
        char title[TG_MTPROTO_PEER_TITLE_SIZE + 2];
        if (e.title_is_username && e.title[0] != '\0') {
            // The entry may already carry the "@" form.
            const char *name = e.title[0] == '@' ? e.title + 1 : e.title;
            title[0] = '@';
            copy_plain(title + 1, kNameSize - 1, name);
        } else {
            copy_plain(title, sizeof title, e.title);
        }
        // The joined title is cleaned again as it goes into the row field, which also bounds it to
        // that field.
        tg_gui_utf8_copy(row.title, sizeof row.title, title);
        initials_of(row.title, row.initials);
        row.colour = tg_gui_driver_color_for(row.title);
        // Unread counts above INT32_MAX saturate.
        row.unread = e.unread > 0x7fffffffu ? 0x7fffffff : static_cast<int32_t>(e.unread);
        row.public_index = e.public_index;
        row.peer_id_high = e.id_high;
        row.peer_id_low = e.id_low;
        // If several entries are current, the last one becomes the selection.
        if (e.is_current)
            m->selected = static_cast<int32_t>(i);
    }
    m->chat_count = static_cast<int32_t>(count);
}

void tg_gui_driver_on_notification(tg_gui_chat_driver *driver, const tg_chat_notice *notice)
{
    if (!ready(driver) || notice == nullptr)
        return;
    tg_gui_state *m = driver->model;
    // While search results fill the chat rows, notices are dropped instead of being credited to a
    // search row.
    if (m->search_results_shown)
        return;
    // A peer matches only on both id halves, and only the first matching row is updated.
    for (int32_t i = 0; i < m->chat_count && i < static_cast<int32_t>(TG_GUI_MAX_CHATS); ++i) {
        tg_gui_chat_row &row = m->chats[i];
        if (row.peer_id_high != notice->peer_id_high || row.peer_id_low != notice->peer_id_low)
            continue;
        // The open chat gets no badge and no notification.
        if (i == m->selected)
            return;
        // The unread count saturates at INT32_MAX.
        if (row.unread < 0x7fffffff)
            ++row.unread;
        row.attention = 1;
        if (driver->notify != nullptr)
            driver->notify(row.title, notice->text);
        return;
    }
}

void tg_gui_driver_append_own(tg_gui_chat_driver *driver, const char *text,
                              const char *own_label, const char *quote, uint32_t message_id)
{
    if (!ready(driver) || text == nullptr)
        return;
    // append_row drops the oldest row of a full list and zeroes the new row, so service stays 0.
    tg_gui_message_row *row = append_row(driver->model);
    row->outgoing = 1;
    copy_plain(row->text, sizeof row->text, text);
    // Only the sender is cleaned; text and quote go in unchanged.
    tg_gui_utf8_copy(row->sender, sizeof row->sender, own_label);
    row->colour = tg_gui_driver_color_for(own_label);
    row->id = message_id;
    // The row starts as sent and becomes read when a later raise of the read maximum covers its
    // id.
    row->read_state = 1;
    if (quote != nullptr)
        copy_plain(row->quote, sizeof row->quote, quote);
}

void tg_gui_driver_append_service(tg_gui_chat_driver *driver, const char *text)
{
    if (!ready(driver) || text == nullptr)
        return;
    tg_gui_message_row *row = append_row(driver->model);
    // Service rows keep id 0, so update_text and remove_by_id, which refuse id 0, never reach
    // them.
    row->service = 1;
    copy_plain(row->text, sizeof row->text, text);
}

int tg_gui_driver_update_text(tg_gui_chat_driver *driver, uint32_t message_id, const char *text)
{
    // Id 0 is refused because local echoes and service rows all share it.
    if (!ready(driver) || text == nullptr || message_id == 0)
        return 0;
    tg_gui_state *m = driver->model;
    for (int32_t i = 0; i < m->message_count; ++i) {
        // Only the first row with the id changes.
        if (m->messages[i].id == message_id) {
            copy_plain(m->messages[i].text, sizeof m->messages[i].text, text);
            return 1;
        }
    }
    return 0;
}

int tg_gui_driver_remove_by_id(tg_gui_chat_driver *driver, uint32_t message_id)
{
    if (!ready(driver) || message_id == 0)
        return 0;
    tg_gui_state *m = driver->model;
    for (int32_t i = 0; i < m->message_count; ++i) {
        if (m->messages[i].id == message_id) {
            drop_row(m, i);
            return 1;
        }
    }
    return 0;
}

int tg_gui_driver_set_read_outbox_max(tg_gui_chat_driver *driver, uint32_t max_id)
{
    if (!ready(driver))
        return 0;
    tg_gui_state *m = driver->model;
    // Equal or lower values return 0, so the maximum only grows until it is reset.
    if (max_id <= m->read_outbox_max)
        return 0;
    m->read_outbox_max = max_id;
    int changed = 0;
    for (int32_t i = 0; i < m->message_count; ++i) {
        tg_gui_message_row &row = m->messages[i];
        // Only confirmed own rows in state 1 change; an echo with id 0 waits until echo matching
        // gives it an id.
        if (row.outgoing && row.id != 0 && row.id <= max_id && row.read_state == 1) {
            row.read_state = 2;
            changed = 1;
        }
    }
    return changed;
}

void tg_gui_driver_reset_read_outbox(tg_gui_chat_driver *driver)
{
    // After a reset, any nonzero maximum takes effect again; rows already marked read stay read.
    if (ready(driver))
        driver->model->read_outbox_max = 0;
}

int tg_gui_driver_has_unseen_own(const tg_gui_chat_driver *driver)
{
    if (!ready(driver))
        return 0;
    const tg_gui_state *m = driver->model;
    for (int32_t i = 0; i < m->message_count; ++i) {
        const tg_gui_message_row &row = m->messages[i];
        // Echoes with id 0 are not counted.
        if (row.outgoing && row.id != 0 && row.read_state == 1)
            return 1;
    }
    return 0;
}
