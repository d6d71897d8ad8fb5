// The chat's line editor: key decoding for the home console and xterm
// terminals, editing by whole characters, history, bracketed paste.
#include "tg_console_chat.h"

#include "tg_console_tui.h"
#include "tg_console_ui.h"
#include "tg_platform.h"
#include "tg_platform_winsize.h"
#include "tg_text.h"
#include "tg_text_width.h"

#include <cstring>

// Byte offset of the caret in the line being edited, shared by tg_mtproto_chat_read_line_edit and
// tg_chat_edit_draw. Both clamp it to the line's length before use, and a completed line resets it
// to 0.
size_t tg_chat_caret = 0;
// Past input lines, oldest in row 0 and newest in row tg_chat_history_count - 1. history_add
// shifts the rows up when all 16 are full, so the oldest line drops out.
char tg_chat_history[TG_CHAT_HISTORY_LINES][TG_CHAT_LINE_SIZE];
unsigned tg_chat_history_count = 0;
// Row of tg_chat_history that is shown while Up and Down walk the history. Enter, Tab and function
// keys set it back to -1, so the next Up starts again at the newest line.
int tg_chat_history_recall = -1;
int tg_chat_input_raw = 0;
FILE *tg_chat_tui_stream = nullptr;
int32_t tg_chat_day_shown = -1;
int tg_chat_bell_enabled = 1;

namespace {

// The 8-bit single-byte CSI introducer. It is decoded only on the home console or a Latin-1
// console, because on UTF-8 this byte is a continuation byte.
constexpr unsigned char kCsi = 0x9B;
// Bound on the bytes of one sequence before it counts as too long. It also bounds repeated Escapes
// and the SS3 modifier digits.
constexpr unsigned kSequenceMax = 32;

// A key with zeroed bytes and length, so only kind and value carry meaning.
tg_chat_key key_of(unsigned kind, unsigned value = 0)
{
    tg_chat_key k{};
    k.kind = kind;
    k.value = value;
    return k;
}

// xterm's numbers of F1..F10 in CSI n "~" (F1..F4 also as ESC O P..S).
constexpr unsigned kXtermFunction[10] = {11, 12, 13, 14, 15, 17, 18, 19, 20, 21};

// The meaning of a complete CSI sequence: parameters (up to 2 numbers) and
// its final byte.
tg_chat_key csi_key(const unsigned *params, unsigned count, bool has_param, char final, int home)
{
    // A missing first parameter reads as 0 and a missing second as modifier 1 (none). Example: CSI
    // 1;2 A gives p0 1 and mod 2, so it is Shift+Up and pages back.
    const unsigned p0 = count > 0 ? params[0] : 0;
    const unsigned mod = count > 1 ? params[1] : 1;
    switch (final) {
    case 'A':
        return key_of(mod == 2 ? TG_CHAT_KEY_PAGE_BACK : TG_CHAT_KEY_UP);
    case 'B':
        return key_of(mod == 2 ? TG_CHAT_KEY_PAGE_FORWARD : TG_CHAT_KEY_DOWN);
    case 'C':
        return key_of(TG_CHAT_KEY_RIGHT);
    case 'D':
        return key_of(TG_CHAT_KEY_LEFT);
    case 'T':
        return key_of(TG_CHAT_KEY_PAGE_BACK);
    case 'S':
        // On xterm, CSI 1;2 S is shifted F4 (chat 14). A bare CSI S pages forward on both
        // terminals, while CSI n S with a parameter means nothing on xterm.
        if (!home && mod == 2)
            return key_of(TG_CHAT_KEY_FUNCTION, 14); // xterm: shifted F4 as CSI 1;2 S
        return key_of(home || !has_param ? TG_CHAT_KEY_PAGE_FORWARD : TG_CHAT_KEY_IGNORED);
    case 'H':
        return key_of(TG_CHAT_KEY_HOME);
    case 'F':
        return key_of(TG_CHAT_KEY_END);
    case 'P':
    case 'Q':
    case 'R':
        // xterm: shifted F1..F3 as CSI 1;2 P..R (F4: 'S' above).
        if (!home && mod == 2)
            return key_of(TG_CHAT_KEY_FUNCTION, 11 + static_cast<unsigned>(final - 'P'));
        return key_of(TG_CHAT_KEY_IGNORED);
    case '|':
        // CSI 12 | is taken as a resize whatever `home` is; any other number is ignored.
        return key_of(p0 == 12 ? TG_CHAT_KEY_RESIZE : TG_CHAT_KEY_IGNORED);
    case '~':
        break;
    default:
        return key_of(TG_CHAT_KEY_IGNORED);
    }
    // Every '~' key needs a number, so a bare CSI ~ means nothing.
    if (!has_param)
        return key_of(TG_CHAT_KEY_IGNORED);
    if (p0 == 200)
        return key_of(TG_CHAT_KEY_PASTE_BEGIN);
    if (p0 == 201)
        return key_of(TG_CHAT_KEY_PASTE_END);
    // The home console numbers its function keys 0..19 in CSI n ~, e.g. CSI 0~ is chat 1 and CSI
    // 19~ chat 20. There, CSI 3~ is therefore chat 4, not Delete.
    if (home) {
        if (p0 <= 19)
            return key_of(TG_CHAT_KEY_FUNCTION, p0 + 1);
        return key_of(TG_CHAT_KEY_IGNORED);
    }
    // The F-key table is tried before the Home/End/Delete numbers; its values 11..21 do not
    // overlap them. A second parameter of 2 adds 10, e.g. CSI 15;2~ is i 4, so chat 15.
    for (unsigned i = 0; i < 10; ++i) {
        if (kXtermFunction[i] == p0)
            return key_of(TG_CHAT_KEY_FUNCTION, i + 1 + (mod == 2 ? 10 : 0));
    }
    switch (p0) {
    case 1:
    case 7:
        return key_of(TG_CHAT_KEY_HOME);
    case 4:
    case 8:
        return key_of(TG_CHAT_KEY_END);
    case 3:
        return key_of(TG_CHAT_KEY_DELETE);
    case 5:
        return key_of(TG_CHAT_KEY_PAGE_BACK);
    case 6:
        return key_of(TG_CHAT_KEY_PAGE_FORWARD);
    case 25:
    case 26:
    case 28:
    case 29:
    case 31:
    case 32:
    case 33:
    case 34:
        // Some terminals send shifted F3..F10 as F13..F20.
        {
            // F13..F20 map in order to chats 13..20, e.g. 25 is chat 13 (shifted F3) and 34 is
            // chat 20.
            constexpr unsigned kShifted[8] = {25, 26, 28, 29, 31, 32, 33, 34};
            for (unsigned i = 0; i < 8; ++i)
                if (kShifted[i] == p0)
                    return key_of(TG_CHAT_KEY_FUNCTION, 13 + i);
        }
        break;
    default:
        break;
    }
    return key_of(TG_CHAT_KEY_IGNORED);
}

// The home console's shifted Left / Right: CSI " " A / CSI " " @ (start and
// end of the line); any other sequence with an intermediate byte means
// nothing here.
tg_chat_key intermediate_key(char final, int home)
{
    // Only the home console gives meaning to a final byte after an intermediate byte.
    if (home && final == 'A')
        return key_of(TG_CHAT_KEY_HOME);
    if (home && final == '@')
        return key_of(TG_CHAT_KEY_END);
    return key_of(TG_CHAT_KEY_IGNORED);
}

// Reads the rest of a CSI sequence (after the introducer).
tg_chat_key read_csi(tg_chat_read_fn read, void *context, int home)
{
    // At most two numbers are kept, because count stops at 2. has_param records that any digit
    // came at all.
    unsigned params[2] = {0, 0};
    unsigned count = 0;
    bool has_param = false;
    bool in_number = false;
    bool intermediate = false;
    // Each byte of the sequence waits at most 1 second. A time-out part way through makes the key
    // an ignored, truncated sequence.
    for (unsigned n = 0; n < kSequenceMax; ++n) {
        char c = 0;
        const int rc = read(context, 1, &c);
        if (rc < 0)
            return key_of(TG_CHAT_KEY_CLOSED);
        if (rc == 0)
            return key_of(TG_CHAT_KEY_IGNORED);
        const unsigned char u = static_cast<unsigned char>(c);
        // Only the first byte after the introducer can open the Linux console form. The byte after
        // it is consumed even when it is not A..E.
        if (n == 0 && u == '[' && !home) {
            // The Linux console's F1..F5: ESC "[[" A..E.
            char f = 0;
            const int r2 = read(context, 1, &f);
            if (r2 < 0)
                return key_of(TG_CHAT_KEY_CLOSED);
            if (r2 == 1 && f >= 'A' && f <= 'E')
                return key_of(TG_CHAT_KEY_FUNCTION, 1 + static_cast<unsigned>(f - 'A'));
            return key_of(TG_CHAT_KEY_IGNORED);
        }
        // Once an intermediate byte (0x20..0x2F) is seen, parameters stop being parsed; only the
        // final byte decides the key.
        if (u >= 0x20 && u <= 0x2F) {
            intermediate = true; // keeps reading to the final byte
            continue;
        }
        if (intermediate) {
            if (u >= 0x40 && u <= 0x7E)
                return intermediate_key(static_cast<char>(u), home);
            if (u < 0x20 || u >= 0x80)
                return key_of(TG_CHAT_KEY_IGNORED);
            continue;
        }
        if (u >= '0' && u <= '9') {
            if (!in_number) {
                in_number = true;
                has_param = true;
                if (count < 2)
                    ++count;
            }
            unsigned &p = params[count - 1];
            // The cap keeps the number from overflowing: once a value reaches 100000, further
            // digits are dropped, so it stays below 1000000.
            if (p < 100000)
                p = p * 10 + (u - '0');
            continue;
        }
        // A ';' with no digits before it counts as an empty parameter of 0. Example: CSI ;2 A
        // gives p0 0 and mod 2, so it pages back.
        if (u == ';') {
            if (!in_number && count < 2)
                ++count; // an empty parameter
            in_number = false;
            continue;
        }
        // A final byte in 0x40..0x7E ends the sequence.
        if (u >= 0x40 && u <= 0x7E)
            return csi_key(params, count, has_param, static_cast<char>(u), home);
        // A control or 8-bit byte breaks the sequence. That byte is consumed and lost, not typed.
        if (u < 0x20 || u >= 0x80)
            return key_of(TG_CHAT_KEY_IGNORED);
        // other parameter bytes: keep reading
    }
    // Too long to mean anything: read it to its final byte, so that its
    // rest is not taken for typed text.
    for (;;) {
        char c = 0;
        const int rc = read(context, 1, &c);
        if (rc < 0)
            return key_of(TG_CHAT_KEY_CLOSED);
        const unsigned char u = static_cast<unsigned char>(c);
        if (rc == 0 || (u >= 0x40 && u <= 0x7E) || u < 0x20 || u >= 0x80)
            return key_of(TG_CHAT_KEY_IGNORED);
    }
}

} // namespace

tg_chat_key tg_chat_key_decode(tg_chat_read_fn read, void *context, unsigned seconds, int home,
                               int utf8)
{
    // With no reader, input is treated as closed.
    if (read == nullptr)
        return key_of(TG_CHAT_KEY_CLOSED);
    char c = 0;
    const int rc = read(context, seconds, &c);
    if (rc < 0)
        return key_of(TG_CHAT_KEY_CLOSED);
    if (rc == 0)
        return key_of(TG_CHAT_KEY_NONE);
    const unsigned char u = static_cast<unsigned char>(c);
    switch (u) {
    case 13:
    case 10:
        return key_of(TG_CHAT_KEY_ENTER, u); // value: the byte (CR or LF)
    case 8:
    // Both BS and DEL erase backwards.
    case 127:
        return key_of(TG_CHAT_KEY_BACKSPACE);
    case 9:
        return key_of(TG_CHAT_KEY_TAB);
    case 3:
        return key_of(TG_CHAT_KEY_INTERRUPT);
    default:
        break;
    }
    // On a UTF-8 xterm, 0x9B falls through to the text path. There it has no lead-byte length, so
    // it becomes a one-byte text key.
    if (u == kCsi && (home || !utf8))
        return read_csi(read, context, home);
    if (u == 0x1B) {
        char b = 0;
        int r2 = read(context, 1, &b);
        // Escape before Escape (a Meta prefix, or Escape pressed before a
        // key): the last one starts the sequence.
        for (unsigned n = 0; r2 == 1 && b == 0x1B && n < kSequenceMax; ++n)
            r2 = read(context, 1, &b);
        if (r2 < 0)
            return key_of(TG_CHAT_KEY_CLOSED);
        if (r2 == 0 || b == 0x1B)
            return key_of(TG_CHAT_KEY_IGNORED); // a lone Escape
        if (b == '[')
            return read_csi(read, context, home);
        // SS3 form, e.g. ESC O P is F1 (chat 1) and ESC O 2 Q is shifted F2, 1 + 1 + 10 = chat 12.
        if (b == 'O') {
            // SS3: an optional modifier ("2" or "1;2": Shift) before the key.
            char f = 0;
            int r3 = read(context, 1, &f);
            unsigned mod = 0;
            for (unsigned n = 0; r3 == 1 && ((f >= '0' && f <= '9') || f == ';') &&
                                 n < kSequenceMax;
                 ++n) {
                // A ';' resets the number, so "1;2" leaves mod at 2. The cap at 1000 prevents
                // overflow on a long run of digits.
                mod = f == ';' ? 0 : mod * 10 + static_cast<unsigned>(f - '0');
                if (mod > 1000)
                    mod = 1000;
                r3 = read(context, 1, &f);
            }
            if (r3 < 0)
                return key_of(TG_CHAT_KEY_CLOSED);
            if (r3 == 0)
                return key_of(TG_CHAT_KEY_IGNORED);
            switch (f) {
            case 'P':
            case 'Q':
            case 'R':
            case 'S':
                return key_of(TG_CHAT_KEY_FUNCTION,
                              1 + static_cast<unsigned>(f - 'P') + (mod == 2 ? 10 : 0));
            case 'A':
                return key_of(TG_CHAT_KEY_UP);
            case 'B':
                return key_of(TG_CHAT_KEY_DOWN);
            case 'C':
                return key_of(TG_CHAT_KEY_RIGHT);
            case 'D':
                return key_of(TG_CHAT_KEY_LEFT);
            case 'H':
                return key_of(TG_CHAT_KEY_HOME);
            case 'F':
                return key_of(TG_CHAT_KEY_END);
            default:
                return key_of(TG_CHAT_KEY_IGNORED);
            }
        }
        // Escape followed by any other byte (an Alt-modified key) is ignored, and that byte is
        // consumed with it.
        return key_of(TG_CHAT_KEY_IGNORED);
    }
    // Remaining control bytes have no action in the editor.
    if (u < 0x20)
        return key_of(TG_CHAT_KEY_IGNORED);
    tg_chat_key k = key_of(TG_CHAT_KEY_TEXT);
    k.bytes[0] = c;
    k.length = 1;
    if (!utf8 || u < 0x80)
        return k;
    // A lead byte: its continuation bytes follow at once.
    unsigned want = 0;
    // The lead byte fixes the sequence length: C2..DF two bytes, E0..EF three, F0..F4 four. C0,
    // C1, F5..FF and continuation bytes keep want 0 and stay one-byte keys.
    if (u >= 0xC2 && u <= 0xDF)
        want = 2;
    else if (u >= 0xE0 && u <= 0xEF)
        want = 3;
    else if (u >= 0xF0 && u <= 0xF4)
        want = 4;
    while (k.length < want) {
        char b = 0;
        // Each continuation byte waits up to 1 second. A byte that is not a continuation byte ends
        // the gathering and is still stored in the key.
        if (read(context, 1, &b) != 1)
            break;
        k.bytes[k.length++] = b;
        if ((static_cast<unsigned char>(b) & 0xC0) != 0x80)
            break;
    }
    // The key keeps its gathered bytes only when tg_text_utf8_sequence takes all of them as one
    // sequence. Example: E2 then 41 gives two bytes where three are wanted, so the key is E2 alone
    // and the 41 is lost.
    if (want == 0 ||
        tg_text_utf8_sequence(reinterpret_cast<const uint8_t *>(k.bytes), k.length, nullptr) !=
            k.length) {
        // Not a well-formed character: the first byte on its own (what
        // followed is lost with it, as a terminal would show it broken).
        k.length = 1;
    }
    return k;
}

namespace {

// Length of the character at `p` (`left` bytes available).
size_t char_length(const char *p, size_t left, int utf8)
{
    // 0 at the line's end. On UTF-8 a whole cluster counts, and the result is never below 1, so
    // loops that add it always advance.
    if (left == 0)
        return 0;
    if (!utf8)
        return 1;
    const tg_text_cluster c = tg_text_next_cluster(p, left);
    return c.bytes == 0 ? 1 : c.bytes;
}

// Start of the character that ends at `caret`.
size_t previous_start(const char *buffer, size_t caret, int utf8)
{
    if (caret == 0)
        return 0;
    if (!utf8)
        return caret - 1;
    // Walks forward from the line's start, so the result is a cluster boundary exactly as
    // char_length counts clusters.
    size_t i = 0, last = 0;
    while (i < caret) {
        last = i;
        const size_t n = char_length(buffer + i, caret - i, utf8);
        i += n;
    }
    return last;
}

// Requires from <= to <= *length. The line keeps its NUL after the removal.
void erase_range(char *buffer, size_t *length, size_t from, size_t to)
{
    std::memmove(buffer + from, buffer + to, *length - to);
    *length -= to - from;
    buffer[*length] = '\0';
}

// All or nothing: the bytes go in only if they and the NUL fit. Example: capacity 512 and length
// 510 refuse a 2-byte character, because 512 > 511.
bool insert_bytes(char *buffer, size_t capacity, size_t *length, size_t *caret, const char *bytes,
                  size_t n)
{
    if (n == 0 || *length + n > capacity - 1)
        return false;
    std::memmove(buffer + *caret + n, buffer + *caret, *length - *caret);
    std::memcpy(buffer + *caret, bytes, n);
    *length += n;
    *caret += n;
    buffer[*length] = '\0';
    return true;
}

// The line becomes `text`, cut to whole characters when it does not fit.
void replace_line(char *buffer, size_t capacity, size_t *length, size_t *caret, const char *text,
                  int utf8)
{
    // Whole characters are copied while they fit in capacity - 1 bytes, and the caret ends at the
    // line's end.
    const size_t n = std::strlen(text);
    size_t keep = 0;
    while (keep < n) {
        const size_t k = char_length(text + keep, n - keep, utf8);
        if (keep + k > capacity - 1)
            break;
        keep += k;
    }
    std::memmove(buffer, text, keep);
    buffer[keep] = '\0';
    *length = keep;
    *caret = keep;
}

// The bracketed paste state: in a paste, the last pasted key was a carriage
// return (a line feed right after it is the same line break), and the line
// filled up (the rest of the paste is dropped, so no piece of it lands after
// a gap).
constexpr int kPasteOn = 1;
constexpr int kPasteAfterCr = 2;
constexpr int kPasteFull = 4;

void paste_insert(char *buffer, size_t capacity, size_t *length, size_t *caret, int *paste,
                  const char *bytes, size_t n)
{
    // Once one insert has failed, every later pasted key is dropped until the paste ends. A
    // shorter character therefore cannot slip in after a gap.
    if ((*paste & kPasteFull) != 0)
        return;
    if (!insert_bytes(buffer, capacity, length, caret, bytes, n))
        *paste |= kPasteFull;
}

void history_add(const char *line)
{
    // Empty lines and a repeat of the newest line are not stored.
    if (line[0] == '\0')
        return;
    if (tg_chat_history_count > 0 &&
        std::strcmp(tg_chat_history[tg_chat_history_count - 1], line) == 0)
        return;
    // When the history is full, the oldest row is shifted out and the count drops to 15 before the
    // new line goes in.
    if (tg_chat_history_count == TG_CHAT_HISTORY_LINES) {
        std::memmove(tg_chat_history[0], tg_chat_history[1],
                     sizeof tg_chat_history[0] * (TG_CHAT_HISTORY_LINES - 1));
        --tg_chat_history_count;
    }
    tg_text_copy(tg_chat_history[tg_chat_history_count++], TG_CHAT_LINE_SIZE, line);
}

} // namespace

// Sums display columns character by character: a pasted '\n' counts one and other controls none.
// On Latin-1, the bytes 0x80..0x9F count none too. Example: "a\nb" is 3 columns.
size_t tg_chat_edit_columns(const char *text, size_t length, int utf8)
{
    size_t columns = 0;
    for (size_t i = 0; i < length;) {
        const size_t n = char_length(text + i, length - i, utf8);
        const unsigned char u = static_cast<unsigned char>(text[i]);
        if (u == '\n')
            columns += 1; // a pasted line break shows as a space
        else if (u >= 0x20 && u != 0x7F && !(u >= 0x80 && u <= 0x9F && !utf8))
            columns += utf8 ? tg_text_next_cluster(text + i, length - i).columns : 1;
        i += n;
    }
    return columns;
}

tg_chat_edit_result tg_chat_edit_apply(const tg_chat_key *key, char *buffer, size_t capacity,
                                       size_t *length, size_t *caret, int special, int utf8,
                                       int *paste)
{
    // Any missing argument, or a zero capacity, reads as closed input.
    if (key == nullptr || buffer == nullptr || capacity == 0 || length == nullptr ||
        caret == nullptr || paste == nullptr)
        return TG_CHAT_EDIT_CLOSED;
    // A caret past the end is moved to the end, so the inserts and erases below stay inside the
    // line.
    if (*caret > *length)
        *caret = *length;
    if (*paste != 0) {
        // Inside a paste every character is text; line breaks are kept (CR,
        // LF and CR LF are one break each, so blank lines stay). A paste
        // without its end (nothing more within the wait) ends there.
        const int after_cr = *paste & kPasteAfterCr;
        *paste &= ~kPasteAfterCr;
        switch (key->kind) {
        case TG_CHAT_KEY_PASTE_END:
        // A key of kind NONE means nothing came within the wait, so the paste ends there and what
        // arrived stays typed.
        case TG_CHAT_KEY_NONE:
            *paste = 0;
            return TG_CHAT_EDIT_CONTINUE;
        case TG_CHAT_KEY_CLOSED:
            *paste = 0;
            return TG_CHAT_EDIT_CLOSED;
        case TG_CHAT_KEY_ENTER:
            if (key->value == '\n' && after_cr)
                return TG_CHAT_EDIT_CONTINUE;
            if (key->value == '\r')
                *paste |= kPasteAfterCr;
            paste_insert(buffer, capacity, length, caret, paste, "\n", 1);
            return TG_CHAT_EDIT_CONTINUE;
        case TG_CHAT_KEY_TAB:
            paste_insert(buffer, capacity, length, caret, paste, " ", 1);
            return TG_CHAT_EDIT_CONTINUE;
        case TG_CHAT_KEY_TEXT:
            paste_insert(buffer, capacity, length, caret, paste, key->bytes, key->length);
            return TG_CHAT_EDIT_CONTINUE;
        // Other keys (arrows, Backspace, function keys, pages) do nothing inside a paste.
        default:
            return TG_CHAT_EDIT_CONTINUE;
        }
    }
    switch (key->kind) {
    case TG_CHAT_KEY_CLOSED:
    // Ctrl-C closes the line the same way as closed input.
    case TG_CHAT_KEY_INTERRUPT:
        return TG_CHAT_EDIT_CLOSED;
    case TG_CHAT_KEY_PASTE_BEGIN:
        *paste = kPasteOn;
        return TG_CHAT_EDIT_CONTINUE;
    case TG_CHAT_KEY_ENTER:
        // Enter stores the line in the history only when `special` is set.
        buffer[*length] = '\0';
        if (special)
            history_add(buffer);
        tg_chat_history_recall = -1;
        return TG_CHAT_EDIT_COMPLETE;
    case TG_CHAT_KEY_BACKSPACE:
        if (*caret > 0) {
            // Erases back to the start of the character before the caret, e.g. a whole multi-byte
            // cluster on UTF-8.
            const size_t from = previous_start(buffer, *caret, utf8);
            erase_range(buffer, length, from, *caret);
            *caret = from;
        }
        return TG_CHAT_EDIT_CONTINUE;
    case TG_CHAT_KEY_DELETE:
        if (*caret < *length)
            erase_range(buffer, length, *caret,
                        *caret + char_length(buffer + *caret, *length - *caret, utf8));
        return TG_CHAT_EDIT_CONTINUE;
    case TG_CHAT_KEY_LEFT:
        *caret = previous_start(buffer, *caret, utf8);
        return TG_CHAT_EDIT_CONTINUE;
    case TG_CHAT_KEY_RIGHT:
        if (*caret < *length)
            *caret += char_length(buffer + *caret, *length - *caret, utf8);
        return TG_CHAT_EDIT_CONTINUE;
    case TG_CHAT_KEY_HOME:
        *caret = 0;
        return TG_CHAT_EDIT_CONTINUE;
    case TG_CHAT_KEY_END:
        *caret = *length;
        return TG_CHAT_EDIT_CONTINUE;
    case TG_CHAT_KEY_TAB:
        // Tab on an empty line submits "/swap" at once; anywhere else it does nothing.
        if (special && *length == 0) {
            replace_line(buffer, capacity, length, caret, "/swap", utf8);
            tg_chat_history_recall = -1;
            return TG_CHAT_EDIT_COMPLETE;
        }
        return TG_CHAT_EDIT_CONTINUE;
    // A function key replaces whatever was typed with "/peer N" and completes the line, e.g. F3
    // gives "/peer 3".
    case TG_CHAT_KEY_FUNCTION:
        if (!special)
            return TG_CHAT_EDIT_CONTINUE;
        {
            char line[32];
            std::snprintf(line, sizeof line, "/peer %u", key->value);
            replace_line(buffer, capacity, length, caret, line, utf8);
        }
        tg_chat_history_recall = -1;
        return TG_CHAT_EDIT_COMPLETE;
    case TG_CHAT_KEY_UP:
        // The first Up shows the newest line, and each further Up an older one, stopping at row 0.
        // The line typed before recalling is not kept.
        if (special && tg_chat_history_count > 0) {
            if (tg_chat_history_recall < 0)
                tg_chat_history_recall = static_cast<int>(tg_chat_history_count) - 1;
            else if (tg_chat_history_recall > 0)
                --tg_chat_history_recall;
            replace_line(buffer, capacity, length, caret,
                         tg_chat_history[tg_chat_history_recall], utf8);
        }
        return TG_CHAT_EDIT_CONTINUE;
    case TG_CHAT_KEY_DOWN:
        // Down past the newest line ends the recall and leaves the line empty.
        if (special && tg_chat_history_recall >= 0) {
            ++tg_chat_history_recall;
            if (tg_chat_history_recall >= static_cast<int>(tg_chat_history_count)) {
                tg_chat_history_recall = -1;
                replace_line(buffer, capacity, length, caret, "", utf8);
            } else {
                replace_line(buffer, capacity, length, caret,
                             tg_chat_history[tg_chat_history_recall], utf8);
            }
        }
        return TG_CHAT_EDIT_CONTINUE;
    case TG_CHAT_KEY_TEXT:
        (void)insert_bytes(buffer, capacity, length, caret, key->bytes, key->length);
        return TG_CHAT_EDIT_CONTINUE;
    default:
        return TG_CHAT_EDIT_CONTINUE;
    }
}

namespace {

// Paste state carried from one call of tg_mtproto_chat_read_line_edit to the next, since each call
// handles a single key.
int g_paste = 0;

// A time-out while a break is pending is reported as closed input, so the decoder ends the key as
// CLOSED.
int console_read(void *, unsigned seconds, char *out)
{
    const int rc = tg_platform_stdin_read_char(seconds, out);
    if (rc == 0 && tg_platform_break_pending())
        return -1;
    return rc;
}

bool utf8_console() { return tg_console_ui_charset() == TG_MTPROTO_CHARSET_UTF8; }

} // namespace

void tg_chat_edit_draw(FILE *stream, const char *line, size_t length)
{
    // Only the full-screen layout has an input row to redraw.
    if (stream == nullptr || !tg_console_tui_active())
        return;
    // Pasted line breaks show as spaces.
    char buffer[TG_CHAT_LINE_SIZE];
    if (line == nullptr)
        length = 0;
    if (length > sizeof buffer - 1)
        length = sizeof buffer - 1;
    for (size_t i = 0; i < length; ++i)
        buffer[i] = line[i] == '\n' ? ' ' : line[i];
    buffer[length] = '\0';
    if (tg_chat_caret > length)
        tg_chat_caret = length;
    tg_console_tui_view view{};
    tg_console_tui_get_view(&view);
    const int utf8 = utf8_console() ? 1 : 0;
    const char *prompt = tg_console_tui_prompt();
    const size_t prompt_columns = tg_chat_edit_columns(prompt, std::strlen(prompt), utf8);
    // Columns left for the line after the prompt, keeping 2 spare. When the terminal is too
    // narrow, room is 1. Example: 80 columns and a 10-column prompt give 68.
    size_t room = view.columns > prompt_columns + 3 ? view.columns - 2 - prompt_columns : 1;
    size_t shown = length;
    size_t after = tg_chat_edit_columns(buffer + tg_chat_caret, length - tg_chat_caret, utf8);
    // When the text after the caret would fill the row, only half the room past the caret is
    // drawn. Example: room 68 with the caret at 0 and 200 ASCII bytes draws 34 bytes.
    if (after >= room) {
        // Show a stretch past the caret only, so the caret stays in view.
        size_t used = 0;
        const size_t keep = utf8 ? tg_text_fit_columns(buffer + tg_chat_caret,
                                                       length - tg_chat_caret, room / 2, &used)
                                 : (room / 2 < length - tg_chat_caret ? room / 2
                                                                      : length - tg_chat_caret);
        shown = tg_chat_caret + keep;
        after = tg_chat_edit_columns(buffer + tg_chat_caret, keep, utf8);
    }
    tg_console_tui_input(stream, prompt, buffer, shown);
    // CSI n D moves the terminal cursor left over the columns drawn after the caret, so it ends on
    // the caret.
    if (after > 0)
        std::fprintf(stream, "\033[%luD", static_cast<unsigned long>(after));
    std::fflush(stream);
}

namespace {

// Echo outside the layout: "\b \b" per column.
void rub_out(FILE *stream, size_t columns)
{
    for (size_t i = 0; i < columns; ++i)
        std::fputs("\b \b", stream);
}

} // namespace

int tg_mtproto_chat_read_line_edit(char *buffer, size_t capacity, size_t *length,
                                   unsigned seconds, int raw, int special, FILE *stream)
{
    if (buffer == nullptr || capacity == 0 || length == nullptr)
        return -1;
    // An over-long length is cut so the NUL fits.
    if (*length >= capacity)
        *length = capacity - 1;
    buffer[*length] = '\0';
    if (tg_chat_caret > *length)
        tg_chat_caret = *length;
    if (tg_platform_break_pending())
        return -1;
    // During a paste a wait of at most 1 second is enough, since its bytes arrive together.
    if (g_paste != 0 && seconds > 1)
        seconds = 1; // the bytes of a paste come together
    const int layout = tg_console_tui_active();
    const int utf8 = utf8_console() ? 1 : 0;
    // In cooked mode each call takes one byte, and the caret stays unused. Backspace removes the
    // last character, and controls or bytes that would not fit are dropped.
    if (!raw) {
        // Cooked input: the terminal echoes and edits; take bytes as they come.
        char c = 0;
        const int rc = tg_platform_stdin_read_char(seconds, &c);
        if (rc < 0)
            return -1;
        if (rc == 0)
            return tg_platform_break_pending() ? -1 : 0;
        if (c == '\n' || c == '\r') {
            buffer[*length] = '\0';
            tg_chat_caret = 0;
            return 1;
        }
        if (c == 8 || c == 127) {
            if (*length > 0) {
                *length = utf8 ? previous_start(buffer, *length, 1) : *length - 1;
                buffer[*length] = '\0';
            }
            return 0;
        }
        if (static_cast<unsigned char>(c) >= 0x20 && *length + 1 < capacity) {
            buffer[(*length)++] = c;
            buffer[*length] = '\0';
        }
        return 0;
    }
    // On a non-home layout the wait can also end on a resize. Once input is ready, the key is
    // decoded with no wait for its first byte.
    if (layout && !tg_platform_term_home_console()) {
        // Wait for a key or a resize; a resize is the caller's to redraw.
        const tg_platform_term_wait_result w = tg_platform_term_wait_input(seconds);
        if (w == TG_PLATFORM_TERM_WAIT_RESIZE)
            return 0;
        if (w == TG_PLATFORM_TERM_WAIT_TIMEOUT) {
            g_paste = 0; // a paste whose end never came: what arrived stays typed
            return tg_platform_break_pending() ? -1 : 0;
        }
        seconds = 0;
    }
    const tg_chat_key key =
        tg_chat_key_decode(console_read, nullptr, seconds, tg_platform_term_home_console(), utf8);
    if (key.kind == TG_CHAT_KEY_NONE) {
        g_paste = 0; // a paste whose end never came: what arrived stays typed
        return tg_platform_break_pending() ? -1 : 0;
    }
    if (key.kind == TG_CHAT_KEY_RESIZE) {
        tg_console_tui_note_resize();
        return 0;
    }
    // Page keys scroll the transcript outside a paste. Outside the layout they do nothing, and
    // inside a paste they reach the editor, which ignores them.
    if (!g_paste && (key.kind == TG_CHAT_KEY_PAGE_BACK || key.kind == TG_CHAT_KEY_PAGE_FORWARD)) {
        if (layout) {
            tg_console_tui_scroll(stream, key.kind == TG_CHAT_KEY_PAGE_BACK ? 1 : -1);
            tg_chat_edit_draw(stream, buffer, *length);
        }
        return 0;
    }
    // The line's state before the key, used to echo only what changed.
    const size_t old_length = *length;
    const size_t old_caret = tg_chat_caret;
    const size_t old_columns = tg_chat_edit_columns(buffer, old_length, utf8);
    // The editor works on a local copy of the caret, which is written back to the shared caret.
    size_t caret = tg_chat_caret;
    const tg_chat_edit_result r =
        tg_chat_edit_apply(&key, buffer, capacity, length, &caret, special, utf8, &g_paste);
    tg_chat_caret = caret;
    if (r == TG_CHAT_EDIT_CLOSED) {
        g_paste = 0;
        return -1;
    }
    // Without a stream nothing is echoed; only the result is returned.
    if (stream == nullptr)
        return r == TG_CHAT_EDIT_COMPLETE ? 1 : 0;
    if (r == TG_CHAT_EDIT_COMPLETE) {
        tg_chat_caret = 0;
        if (layout) {
            // The prompt and the line become a transcript line.
            char echo[TG_CHAT_LINE_SIZE + 100];
            // At most 90 bytes of the prompt and 500 of the line go into the transcript, with
            // pasted line breaks shown as spaces.
            std::snprintf(echo, sizeof echo, "%.90s%.500s", tg_console_tui_prompt(), buffer);
            for (char *p = echo; *p != '\0'; ++p)
                if (*p == '\n')
                    *p = ' ';
            tg_console_tui_line(stream, echo);
            tg_console_tui_input(stream, tg_console_tui_prompt(), "", 0);
        } else {
            // Tab and function keys replace the line without echoing it, so the echo of the old
            // line is rubbed out. For Tab that is 0 columns, since Tab completes only on an empty
            // line.
            if (key.kind == TG_CHAT_KEY_FUNCTION || key.kind == TG_CHAT_KEY_TAB)
                rub_out(stream, old_columns);
            std::fputs("\n", stream);
        }
        std::fflush(stream);
        return 1;
    }
    if (layout) {
        // Redraws only when the line or caret changed. Up and Down always redraw.
        if (*length != old_length || tg_chat_caret != old_caret ||
            key.kind == TG_CHAT_KEY_UP || key.kind == TG_CHAT_KEY_DOWN)
            tg_chat_edit_draw(stream, buffer, *length);
        return 0;
    }
    // Scrolling log: the caret stays at the end; echo what changed there.
    if (*length > old_length && old_caret == old_length) {
        for (size_t i = old_length; i < *length; ++i)
            std::fputc(buffer[i] == '\n' ? ' ' : buffer[i], stream);
    } else if (*length < old_length && tg_chat_caret == *length) {
        rub_out(stream, old_columns - tg_chat_edit_columns(buffer, *length, utf8));
    } else if (*length != old_length || key.kind == TG_CHAT_KEY_UP ||
               key.kind == TG_CHAT_KEY_DOWN) {
        rub_out(stream, old_columns);
        std::fwrite(buffer, 1, *length, stream);
    }
    // The scrolling log keeps the caret at the line's end, so Left, Right, Home and End have no
    // lasting effect there.
    tg_chat_caret = *length;
    std::fflush(stream);
    return 0;
}
