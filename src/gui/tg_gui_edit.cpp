// Editing the UTF-8 text of the window's fields: cutting at a character
// boundary, caret moves, insertion and deletion, typed key symbols as UTF-8,
// the @mention token before the caret, and the input history.
#include "tg_gui.h"
#include "tg_gui_internal.h"

#include "tg_text.h"
#include "tg_text_width.h"

#include <cstdint>
#include <cstring>

// A null text has no prefix to keep, so nothing of it is cut off and the result is zero bytes.
size_t tg_gui_text_cut(const char *text, size_t length, size_t max_bytes)
{
    if (text == nullptr)
        return 0;
    size_t at = 0;
    // The walk goes over whole clusters from the start and stops before the first one that would
    // end past max_bytes, so the result is always a cluster boundary no larger than max_bytes.
    // With clusters of 1 and 2 bytes and max_bytes 2 it returns 1. A zero-byte cluster would never
    // advance at, so it ends the walk.
    while (at < length) {
        const tg_text_cluster c = tg_text_next_cluster(text + at, length - at);
        if (c.bytes == 0 || at + c.bytes > max_bytes)
            break;
        at += c.bytes;
    }
    return at;
}

void tg_gui_copy(char *to, size_t capacity, const char *from)
{
    if (to == nullptr || capacity == 0)
        return;
    // capacity - 1 keeps a byte for the NUL, and cutting at a cluster boundary keeps a multi-byte
    // character from being split at the end. A null source copies as an empty string.
    const size_t n = from != nullptr ? tg_gui_text_cut(from, std::strlen(from), capacity - 1) : 0;
    // memmove still copies correctly when to and from overlap.
    if (n > 0)
        std::memmove(to, from, n);
    to[n] = 0;
}

uint32_t tg_gui_text_prev(const char *text, uint32_t length, uint32_t position)
{
    if (text == nullptr)
        return 0;
    // A position past the end counts as the end.
    position = position < length ? position : length;
    uint32_t at = 0;
    // The result is the start of the cluster that ends at or covers position. With clusters of 1,
    // 2 and 1 bytes and position 3, at goes 0 to 1, and then 1 + 2 >= 3 stops it, so the result is
    // 1. Position 2, inside the second cluster, also gives 1, and position 0 gives 0.
    while (at < position) {
        const tg_text_cluster c = tg_text_next_cluster(text + at, length - at);
        if (c.bytes == 0 || at + c.bytes >= position)
            break;
        at += static_cast<uint32_t>(c.bytes);
    }
    return at;
}

uint32_t tg_gui_text_next(const char *text, uint32_t length, uint32_t position)
{
    if (text == nullptr)
        return 0;
    position = position < length ? position : length;
    uint32_t at = 0;
    // The result is the end of the first cluster that ends past position. With clusters of 1, 2
    // and 1 bytes, position 1 or 2 gives 3. At the end of the text the walk runs out and returns
    // length.
    while (at < length) {
        const tg_text_cluster c = tg_text_next_cluster(text + at, length - at);
        if (c.bytes == 0)
            break;
        at += static_cast<uint32_t>(c.bytes);
        if (at > position)
            break;
    }
    return at;
}

uint32_t tg_gui_text_characters(const char *text, uint32_t length)
{
    uint32_t count = 0;
    // Each pass counts one cluster, not one byte. A null text counts 0, and a zero-byte cluster
    // breaks the loop before it is counted.
    for (uint32_t at = 0; text != nullptr && at < length; ++count) {
        const tg_text_cluster c = tg_text_next_cluster(text + at, length - at);
        if (c.bytes == 0)
            break;
        at += static_cast<uint32_t>(c.bytes);
    }
    return count;
}

int tg_gui_text_insert(char *text, size_t capacity, int32_t *caret, const char *insert,
                       size_t length, int keep_lines)
{
    if (text == nullptr || capacity == 0 || caret == nullptr || insert == nullptr)
        return 0;
    // This is the staging buffer for the filtered text. It is static, so every call shares it.
    static char clean[TG_GUI_TEXT_SIZE];
    const uint8_t *u = reinterpret_cast<const uint8_t *>(insert);
    size_t n = 0;
    int whole = 1;
    // Malformed UTF-8 bytes are dropped one at a time, CR and LF become a line feed (or a space
    // when keep_lines is 0), a tab becomes a space, other controls are dropped and the rest is
    // copied unchanged. Dropping anything clears whole, but converting line ends and tabs does
    // not.
    for (size_t i = 0; i < length;) {
        uint32_t cp = u[i];
        size_t k = 1;
        if (u[i] >= 0x80) {
            k = tg_text_utf8_sequence(u + i, length - i, &cp);
            if (k == 0) { // malformed: left out
                whole = 0;
                ++i;
                continue;
            }
        }
        char one[4];
        size_t put = 0;
        if (cp == '\r' || cp == '\n') {
            // The LF is taken together with its CR here, so the pair yields one character, not
            // two.
            if (cp == '\r' && i + 1 < length && u[i + 1] == '\n')
                ++k; // CR LF is one line feed
            one[0] = keep_lines ? '\n' : ' ';
            put = 1;
        } else if (cp == '\t') {
            one[0] = ' ';
            put = 1;
        } else if (tg_text_is_control(cp)) {
            whole = 0;
        } else {
            std::memcpy(one, insert + i, k);
            put = k;
        }
        // When the filtered text would overflow clean, the rest of the input is given up and the
        // insert is reported as incomplete.
        if (n + put > sizeof clean) {
            whole = 0;
            break;
        }
        std::memcpy(clean + n, one, put);
        n += put;
        i += k;
    }
    // used counts only the bytes already in text. If no NUL is found within capacity, it counts as
    // capacity - 1.
    const size_t used = std::strlen(text) < capacity ? std::strlen(text) : capacity - 1;
    const size_t room = capacity - 1 - used;
    // The free space is cut at a cluster boundary, so a partly fitting character is left out
    // entirely.
    const size_t take = tg_gui_text_cut(clean, n, room);
    if (take < n)
        whole = 0;
    // the caret stands between characters: one inside a character moves to its start
    const uint32_t ulen = static_cast<uint32_t>(used);
    uint32_t pos = static_cast<uint32_t>(*caret < 0 ? 0 : *caret);
    pos = pos > ulen ? ulen : pos;
    // With clusters of 1, 2 and 1 bytes and caret 2, start is 1 and the next boundary after it is
    // 3, not 2, so the caret moves to 1. A caret of 0, or one at the end of the text, stays where
    // it is.
    const uint32_t start = tg_gui_text_prev(text, ulen, pos);
    if (tg_gui_text_next(text, ulen, start) != pos)
        pos = start;
    if (take > 0) {
        // The tail is moved together with its NUL first to open a gap of take bytes, and the
        // filtered bytes are then copied into it.
        std::memmove(text + pos + take, text + pos, used - pos + 1);
        std::memcpy(text + pos, clean, take);
    }
    *caret = static_cast<int32_t>(pos + take);
    // The return is 1 only when every byte of the input went in, counting line end and tab
    // conversions as going in. On 0, callers such as insert_text ring the bell.
    return whole;
}

size_t tg_gui_keysym_utf8(uint32_t keysym, char *out, size_t capacity)
{
    uint32_t cp = 0;
    // Printable Latin-1 keysyms are their own code points, and keysyms in the 0x1000100..0x110FFFF
    // range carry the code point plus 0x1000000. Any other keysym leaves cp at 0 and yields no
    // text.
    if ((keysym >= 0x20 && keysym <= 0x7E) || (keysym >= 0xA0 && keysym <= 0xFF))
        cp = keysym;
    else if (keysym >= 0x1000100 && keysym <= 0x110FFFF)
        cp = keysym - 0x1000000;
    // capacity must be at least 5 because a code point takes up to 4 bytes and key_text writes the
    // NUL right after them. Surrogate code points have no UTF-8 form and are refused.
    if (cp == 0 || out == nullptr || capacity < 5 || tg_text_is_control(cp) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    uint8_t *u = reinterpret_cast<uint8_t *>(out);
    if (cp < 0x80) {
        u[0] = static_cast<uint8_t>(cp);
        return 1;
    }
    if (cp < 0x800) {
        u[0] = static_cast<uint8_t>(0xC0 | (cp >> 6));
        u[1] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
        return 2;
    }
    // For example, code point 0x20AC becomes the three bytes 0xE2 0x82 0xAC.
    if (cp < 0x10000) {
        u[0] = static_cast<uint8_t>(0xE0 | (cp >> 12));
        u[1] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
        u[2] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
        return 3;
    }
    u[0] = static_cast<uint8_t>(0xF0 | (cp >> 18));
    u[1] = static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F));
    u[2] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
    u[3] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
    return 4;
}

int tg_gui_text_delete_before(char *text, int32_t *caret)
{
    if (text == nullptr || caret == nullptr || *caret <= 0)
        return 0;
    const uint32_t len = static_cast<uint32_t>(std::strlen(text));
    // A caret past the end acts as if it were at the end.
    const uint32_t pos = static_cast<uint32_t>(*caret) < len ? static_cast<uint32_t>(*caret) : len;
    if (pos == 0)
        return 0;
    // The whole cluster before the caret is removed, and the tail moves back together with its
    // NUL.
    const uint32_t from = tg_gui_text_prev(text, len, pos);
    std::memmove(text + from, text + pos, len - pos + 1);
    *caret = static_cast<int32_t>(from);
    return 1;
}

int tg_gui_mention_token(const char *text, uint32_t caret, uint32_t *out_start)
{
    if (text == nullptr)
        return 0;
    uint32_t n = 0; // the text's length up to the caret, read no further than the NUL
    while (n < caret && text[n] != 0)
        ++n;
    caret = n;
    auto gap = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
    // The scan runs back from the caret. For "hi @bo" with the caret at 6, it reaches the '@' at
    // 3, which has a space before it, so it stores 3 and returns the length 3. For "a@b" the '@'
    // has a letter before it, so the result is 0. Whitespace met before any '@' also gives 0.
    for (uint32_t i = caret; i > 0; --i) {
        const char c = text[i - 1];
        if (gap(c))
            return 0;
        if (c == '@') {
            // The '@' must start the text or follow a space, tab or line feed.
            if (i - 1 > 0 && !gap(text[i - 2]))
                return 0;
            if (out_start != nullptr)
                *out_start = i - 1;
            return static_cast<int>(caret - (i - 1));
        }
    }
    return 0;
}

void tg_gui_history_add(tg_gui_state *model, const char *text)
{
    if (model == nullptr || text == nullptr || text[0] == '\0')
        return;
    tg_gui_state &m = *model;
    char entry[TG_GUI_HISTORY_BYTES + 1];
    // The entry is cut to TG_GUI_HISTORY_BYTES at a character boundary, so an overlong text is
    // kept in part.
    tg_gui_copy(entry, sizeof entry, text);
    // history_count is clamped, so an out-of-range count cannot index past the table.
    const int32_t count = tg_gui_internal::clamp(m.history_count, 0, TG_GUI_HISTORY_ENTRIES);
    // Sending the same text twice in a row stores it only once.
    if (count > 0 && std::strcmp(m.history[count - 1], entry) == 0)
        return;
    if (count == static_cast<int32_t>(TG_GUI_HISTORY_ENTRIES)) {
        // When the table is full, the rows shift down by one, which drops the oldest, and the new
        // entry goes in last. The memmove treats the rows as contiguous blocks of TG_GUI_TEXT_SIZE
        // bytes.
        std::memmove(m.history[0], m.history[1], (TG_GUI_HISTORY_ENTRIES - 1) * TG_GUI_TEXT_SIZE);
        tg_gui_copy(m.history[count - 1], TG_GUI_TEXT_SIZE, entry);
    } else {
        tg_gui_copy(m.history[count], TG_GUI_TEXT_SIZE, entry);
        m.history_count = count + 1;
    }
}

void tg_gui_history_browse(tg_gui_state *model, int direction)
{
    if (model == nullptr)
        return;
    tg_gui_state &m = *model;
    const int32_t count = tg_gui_internal::clamp(m.history_count, 0, TG_GUI_HISTORY_ENTRIES);
    if (count == 0)
        return;
    if (direction < 0) {
        // history_browse is -1 when not browsing. With 3 entries, Up goes to 2, then 1, and stays
        // at 0. Down from 1 goes to 2, and Down past 2 returns to -1 with the input emptied.
        m.history_browse = m.history_browse < 0 ? count - 1
                                                : (m.history_browse > 0 ? m.history_browse - 1 : 0);
    } else {
        // Down does nothing unless browsing has already started with Up.
        if (m.history_browse < 0)
            return;
        ++m.history_browse;
        if (m.history_browse >= count) {
            m.history_browse = -1;
            m.input[0] = '\0';
            m.caret = 0;
            return;
        }
    }
    // The chosen entry replaces the input, and the caret goes to its end.
    tg_gui_copy(m.input, sizeof m.input, m.history[m.history_browse]);
    m.caret = static_cast<int32_t>(std::strlen(m.input));
}
