/*
 * Keeps one process-wide full-screen layout in the file-local state `g` and draws it with cursor
 * addressing: a status row, a transcript region, a separator and an input row. Each transcript
 * line is first stored in a 64-slot ring (`backlog`, slot `total` modulo 64) and only then drawn,
 * either by scrolling the region at the live view or later by a repaint or page redraw that reads
 * the ring back. Every drawn text goes through the piece scanner, which passes control sequences,
 * drops other controls and clips shown characters to the width. Entering needs a size, queried or
 * given, before anything is drawn; resize and scroll redraw from the ring, and capture turns
 * freely printed output into ring lines afterwards.
 */
#include "tg_console_tui.h"

#include "tg_console_ui.h"
#include "tg_mtproto_display.h"
#include "tg_platform.h"
#include "tg_platform_winsize.h"
#include "tg_text.h"
#include "tg_text_width.h"

#include <cstring>

namespace {

// The single layout's state; rows and columns are meaningful only after entering, and dialect
// stays -1 until first asked for.
struct layout_state {
    int enabled = 1;
    int dialect = -1; // -1: ask the platform
    int active = 0;
    unsigned rows = 0, columns = 0;
    char backlog[TG_CONSOLE_TUI_BACKLOG_LINES][TG_CONSOLE_TUI_LINE_SIZE] = {};
    // Lines ever added, reduced only by clear_backlog; the next line goes to slot total % 64, so
    // after 70 lines the 71st lands in slot 6.
    uint32_t total = 0;
    // How many lines the view is moved back from the newest; 0 is the live view, and scroll keeps
    // it at most available - visible.
    unsigned offset = 0;
    int resize_pending = 0;
    char prompt[TG_CONSOLE_TUI_PROMPT_SIZE] = {};
};

layout_state g;

// put_row clips it to columns - 1, so an 80-column window shows 79 dashes and a wider one erases
// or pads the rest.
constexpr char kSeparator[] =
    "--------------------------------------------------------------------------------";
// Drawn instead of kSeparator whenever offset is not 0.
constexpr char kSeparatorOlder[] =
    "---- older messages -- Shift+Down: back to live ----------------------------------";
static_assert(sizeof kSeparator == 81, "the separator is 80 dashes");

constexpr unsigned char kEsc = 0x1B;
// The 8-bit CSI; sequence_length treats it as an introducer only in Latin-1 text, since in UTF-8
// 0x9B is a continuation byte.
constexpr unsigned char kCsi = 0x9B;

bool home() { return tg_console_tui_dialect() == TG_CONSOLE_TUI_DIALECT_HOME; }

bool utf8() { return tg_console_ui_charset() == TG_MTPROTO_CHARSET_UTF8; }

bool dark_fill()
{
    return tg_console_ui_color_active() == 1 && tg_console_ui_theme() == TG_CONSOLE_UI_THEME_DARK;
}

// Rows minus status, separator and input: 24 rows give 21 lines on rows 2..22; below 4 rows 0
// rather than an unsigned wrap.
unsigned visible_lines() { return g.rows >= 4 ? g.rows - 3 : 0; }

bool size_in_bounds(unsigned rows, unsigned columns)
{
    return rows >= TG_CONSOLE_TUI_MIN_ROWS && rows <= TG_CONSOLE_TUI_MAX_ROWS &&
           columns >= TG_CONSOLE_TUI_MIN_COLUMNS && columns <= TG_CONSOLE_TUI_MAX_COLUMNS;
}

// 1-based row and column.
void move_to(FILE *stream, unsigned row, unsigned column)
{
    std::fprintf(stream, "\033[%u;%uH", row, column);
}

// Length of the control sequence at p (ESC "[" or, on Latin-1, the CSI byte;
// parameter and intermediate bytes 0x20..0x3F; a final byte 0x40..0x7E), or 0
// when no complete one starts there.
size_t sequence_length(const unsigned char *p, size_t length, bool latin1)
{
    size_t i = 0;
    if (length >= 2 && p[0] == kEsc && p[1] == '[')
        i = 2;
    else if (latin1 && length >= 1 && p[0] == kCsi)
        i = 1;
    else
        return 0;
    while (i < length && p[i] >= 0x20 && p[i] <= 0x3F)
        ++i;
    // For "\033[1;31m" i starts at 2, runs over "1;31" to 6, and the final "m" gives 7; a sequence
    // cut before its final byte gives 0, so its ESC is then dropped as a control and the rest
    // shows as text.
    return i < length && p[i] >= 0x40 && p[i] <= 0x7E ? i + 1 : 0;
}

// One step of a text: a control sequence (passes, no columns), a dropped
// byte, or a shown character (its bytes and columns; a character the
// terminal would act on shows as the placeholder).
struct piece {
    size_t bytes;
    unsigned columns;
    enum { SEQUENCE, DROP, SHOW, PLACEHOLDER } kind;
};

piece next_piece(const unsigned char *p, size_t length, bool latin1)
{
    // Checked before the control test so the ESC of a complete sequence is passed on instead of
    // dropped.
    size_t seq = sequence_length(p, length, latin1);
    if (seq > 0)
        return {seq, 0, piece::SEQUENCE};
    if (p[0] < 0x20)
        return {1, 0, piece::DROP};
    if (latin1) {
        // DEL and C1 act on a terminal like C0: dropped as well.
        if (p[0] == 0x7F || (p[0] >= 0x80 && p[0] <= 0x9F))
            return {1, 0, piece::DROP};
        return {1, 1, piece::SHOW};
    }
    // The cluster supplies the byte count and display columns; a cluster whose first code point
    // fails to decode, or is a control, becomes one placeholder column for all its bytes.
    tg_text_cluster c = tg_text_next_cluster(reinterpret_cast<const char *>(p), length);
    uint32_t cp = 0;
    if (tg_text_utf8_sequence(p, length, &cp) == 0 || tg_text_is_control(cp))
        return {c.bytes, 1, piece::PLACEHOLDER};
    return {c.bytes, c.columns, piece::SHOW};
}

// Writes `text` while its shown characters fit `limit` columns; control
// sequences pass all the way (so colours after the cut still take effect).
// Returns the columns written.
size_t put_clipped(FILE *stream, const char *text, size_t limit)
{
    if (text == nullptr)
        return 0;
    const bool latin1 = !utf8();
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    size_t length = std::strlen(text);
    size_t used = 0;
    // Once one character does not fit, every later shown character is skipped, even a narrower
    // one, while sequences are still written.
    bool full = false;
    while (length > 0) {
        piece s = next_piece(p, length, latin1);
        if (s.kind == piece::SEQUENCE) {
            std::fwrite(p, 1, s.bytes, stream);
        } else if (s.kind != piece::DROP && !full) {
            // With limit 79 and 78 used, a 2-column character does not fit and the row ends at 78
            // columns.
            if (used + s.columns > limit) {
                full = true;
            } else {
                if (s.kind == piece::SHOW)
                    std::fwrite(p, 1, s.bytes, stream);
                else
                    std::fputc(TG_TEXT_CONTROL_PLACEHOLDER, stream);
                used += s.columns;
            }
        }
        p += s.bytes;
        length -= s.bytes;
    }
    return used;
}

// A clipped row: the text within columns - 1, then the row is finished:
// padded with spaces (dark theme with colours, so the background pen fills
// it) or erased to its end.
void put_row(FILE *stream, const char *text)
{
    // The last column is kept empty; with columns 0 nothing shows.
    const size_t limit = g.columns > 0 ? g.columns - 1 : 0;
    size_t used = put_clipped(stream, text, limit);
    // Padding writes spaces in the current role so its background colour covers the whole row;
    // otherwise "\033[K" erases to the row end.
    if (dark_fill()) {
        for (; used < limit; ++used)
            std::fputc(' ', stream);
    } else {
        std::fputs("\033[K", stream);
    }
}

// Stores text cut to 159 bytes, never inside a UTF-8 sequence or an
// unfinished control sequence.
void store_line(char *slot, const char *text)
{
    // 159 bytes plus the NUL of a slot.
    constexpr size_t keep = TG_CONSOLE_TUI_LINE_SIZE - 1;
    size_t n = 0;
    while (n < keep && text[n] != '\0')
        ++n;
    const bool cut = text[n] != '\0';
    if (cut && utf8()) {
        // If byte 159 is the second byte of a 2-byte character, n falls to 158, where the lead
        // byte stops the loop, so both bytes are dropped.
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
            --n;
    }
    std::memcpy(slot, text, n);
    slot[n] = '\0';
    if (!cut)
        return;
    // A control sequence the cut left open would swallow what follows it.
    const bool latin1 = !utf8();
    const unsigned char *p = reinterpret_cast<const unsigned char *>(slot);
    // Finds an introducer whose parameter bytes run to the end of the kept text and ends the
    // string at that introducer, dropping the open sequence; complete ones earlier stay.
    for (size_t i = 0; i < n; ++i) {
        size_t j = 0;
        if (p[i] == kEsc)
            j = i + 1 == n ? n : (p[i + 1] == '[' ? i + 2 : 0);
        else if (latin1 && p[i] == kCsi)
            j = i + 1;
        if (j == 0)
            continue;
        while (j < n && p[j] >= 0x20 && p[j] <= 0x3F)
            ++j;
        if (j == n) {
            slot[i] = '\0';
            return;
        }
    }
}

// The line `older` lines back from the newest, or null when the backlog no
// longer holds it.
const char *backlog_line(uint32_t older)
{
    // Lines the ring still holds: the smaller of total and 64.
    const uint32_t available =
        g.total < TG_CONSOLE_TUI_BACKLOG_LINES ? g.total : TG_CONSOLE_TUI_BACKLOG_LINES;
    if (older >= available)
        return nullptr;
    // With total 70, older 0 is slot 5 and older 63 slot 6; older 64 gives null.
    return g.backlog[(g.total - 1 - older) % TG_CONSOLE_TUI_BACKLOG_LINES];
}

void draw_separator(FILE *stream)
{
    move_to(stream, g.rows - 1, 1);
    tg_console_ui_role(stream, TG_CONSOLE_UI_ROLE_SYSTEM);
    put_row(stream, g.offset != 0 ? kSeparatorOlder : kSeparator);
    tg_console_ui_reset(stream);
}

void draw_status(FILE *stream, const char *text)
{
    move_to(stream, 1, 1);
    tg_console_ui_role(stream, TG_CONSOLE_UI_ROLE_ALERT);
    put_row(stream, text != nullptr ? text : "");
    tg_console_ui_reset(stream);
}

// The live view's append: the transcript region scrolls up by one line
// (delete at its top, insert at its bottom) and the text is drawn there.
void append_row(FILE *stream, const char *text)
{
    // Reset first so the line delete and insert and the new row start without a leftover role.
    tg_console_ui_reset(stream);
    move_to(stream, 2, 1);
    // Deleting row 2 pulls everything below up, separator and input included; inserting at rows -
    // 2 pushes them back down, so only the transcript region moves and the bottom blank line falls
    // off.
    std::fputs("\033[M", stream);
    move_to(stream, g.rows - 2, 1);
    std::fputs("\033[L", stream);
    put_row(stream, text);
    tg_console_ui_reset(stream);
}

void paint_chrome(FILE *stream, const char *status)
{
    // A full repaint always returns to the live view.
    g.offset = 0;
    tg_console_ui_reset(stream);
    std::fputs("\033[H\033[J", stream);
    draw_status(stream, status);
    draw_separator(stream);
    // Lines to redraw: the fewer of those the ring holds and those that fit; 5 lines in a 21-line
    // region end up on rows 18..22.
    uint32_t n = g.total < TG_CONSOLE_TUI_BACKLOG_LINES ? g.total : TG_CONSOLE_TUI_BACKLOG_LINES;
    if (n > visible_lines())
        n = visible_lines();
    // Appended oldest first, so the newest ends on row rows - 2.
    for (uint32_t i = n; i > 0; --i)
        append_row(stream, backlog_line(i - 1));
    // The input row is left erased with the cursor on it; the caller redraws the input.
    move_to(stream, g.rows, 1);
    std::fputs("\033[K", stream);
    std::fflush(stream);
}

// ---- console input for the size query ----------------------------------------------

int read_console(void *, unsigned seconds, char *out)
{
    // Adapter for tg_console_tui_read_size_report; the context is unused.
    return tg_platform_stdin_read_char(seconds, out);
}

} // namespace

// ---- settings ---------------------------------------------------------------------

void tg_console_tui_set_enabled(int enabled) { g.enabled = enabled != 0 ? 1 : 0; }

int tg_console_tui_enabled() { return g.enabled; }

void tg_console_tui_set_dialect(unsigned dialect)
{
    if (dialect <= TG_CONSOLE_TUI_DIALECT_XTERM)
        g.dialect = static_cast<int>(dialect);
}

unsigned tg_console_tui_dialect()
{
    // Decided on the first ask and cached; the platform is not asked again unless set_dialect
    // replaces it.
    if (g.dialect < 0)
        g.dialect = tg_platform_term_home_console() == 1 ? TG_CONSOLE_TUI_DIALECT_HOME
                                                          : TG_CONSOLE_TUI_DIALECT_XTERM;
    return static_cast<unsigned>(g.dialect);
}

int tg_console_tui_active() { return g.active; }

void tg_console_tui_get_view(tg_console_tui_view *out)
{
    if (out == nullptr)
        return;
    out->active = g.active;
    out->rows = g.rows;
    out->columns = g.columns;
    // Rows and columns keep their last values after leaving, but no lines count as visible.
    out->visible = g.active != 0 ? visible_lines() : 0;
    out->total = g.total;
    out->offset = g.offset;
}

// ---- window size ------------------------------------------------------------------

int tg_console_tui_read_size_report(tg_console_tui_read_fn read, void *context, unsigned *rows,
                                    unsigned *columns)
{
    if (read == nullptr || rows == nullptr || columns == nullptr)
        return 0;
    constexpr unsigned kReports = 16, kOtherBytes = 64, kParamBytes = 32, kNumbers = 8;
    for (unsigned report = 0; report < kReports; ++report) {
        // The introducer: 0x9B, or ESC "[".
        unsigned others = 0;
        bool after_esc = false;
        for (;;) {
            char c = 0;
            // Two seconds for an ordinary byte, one for the byte after an ESC.
            if (read(context, after_esc ? 1 : 2, &c) != 1)
                return 0;
            const unsigned char b = static_cast<unsigned char>(c);
            if (after_esc && b == '[')
                break;
            if (b == kCsi)
                break;
            // For "ESC x": the ESC counts when x arrives, then x itself, giving 2; a second ESC is
            // not counted until its follower is seen.
            if (after_esc)
                ++others; // the ESC that did not start a sequence
            after_esc = b == kEsc;
            if (!after_esc)
                ++others;
            // Too much other input fails the whole read instead of trying the next report.
            if (others > kOtherBytes)
                return 0;
        }
        // The parameters and the final byte.
        unsigned long numbers[kNumbers] = {};
        unsigned count = 0, bytes = 0;
        bool digits = false, counted = true;
        unsigned long value = 0;
        unsigned char final_byte = 0;
        for (;;) {
            char c = 0;
            if (read(context, 1, &c) != 1)
                return 0;
            const unsigned char b = static_cast<unsigned char>(c);
            if (b >= '0' && b <= '9') {
                // Digits beyond 100000 are ignored so the value cannot overflow; the bounds check
                // rejects such numbers anyway.
                if (value < 100000)
                    value = value * 10 + (b - '0');
                digits = true;
            } else {
                // Only a parameter with digits is kept, so "1;;24;80" yields three numbers and the
                // report is refused.
                if (digits && count < kNumbers)
                    numbers[count++] = value;
                digits = false;
                value = 0;
                if (b != ';' && b != ' ') {
                    final_byte = b;
                    break;
                }
            }
            // Digits and separators count; the final byte does not.
            if (++bytes > kParamBytes) {
                counted = false; // too long to be a report; look for the next
                break;
            }
        }
        // A complete sequence with another final byte, such as a key, is skipped and the next
        // introducer sought, up to 16 in all.
        if (!counted || final_byte != 'r')
            continue;
        // "ESC [ 1;0;24;80 r" gives rows 24 and columns 80; a report with sizes out of bounds
        // fails at once instead of searching further.
        if (count < 4 || !size_in_bounds(static_cast<unsigned>(numbers[2]),
                                         static_cast<unsigned>(numbers[3])))
            return 0;
        *rows = static_cast<unsigned>(numbers[2]);
        *columns = static_cast<unsigned>(numbers[3]);
        return 1;
    }
    return 0;
}

int tg_console_tui_query_size(FILE *stream, unsigned *rows, unsigned *columns)
{
    if (rows == nullptr || columns == nullptr)
        return 0;
    unsigned r = 0, c = 0;
    if (home()) {
        if (stream == nullptr)
            return 0;
        std::fputs("\033[0 q", stream);
        std::fflush(stream);
        // The report is read from standard input through read_console.
        if (tg_console_tui_read_size_report(read_console, nullptr, &r, &c) != 1)
            return 0;
    } else if (tg_platform_term_window_size(stream, &r, &c) != 1 || !size_in_bounds(r, c)) {
        return 0;
    }
    *rows = r;
    *columns = c;
    return 1;
}

// ---- lifecycle ----------------------------------------------------------------------

int tg_console_tui_enter(FILE *stream, const char *status)
{
    if (g.active != 0)
        return 1;
    unsigned rows = 0, columns = 0;
    const int answered = tg_console_tui_query_size(stream, &rows, &columns);
    // The outcome is recorded even when the layout is disabled, before enter_size's checks.
    tg_console_caps_note_size_query(answered);
    if (answered != 1)
        return 0;
    return tg_console_tui_enter_size(stream, status, rows, columns);
}

int tg_console_tui_enter_size(FILE *stream, const char *status, unsigned rows, unsigned columns)
{
    if (g.enabled == 0 || g.active != 0 || stream == nullptr || !size_in_bounds(rows, columns))
        return 0;
    g.resize_pending = 0;
    // Stored before paint_chrome, which positions every row from them.
    g.rows = rows;
    g.columns = columns;
    g.active = 1;
    if (home()) {
        // Switches the home console's resize events on.
        std::fputs("\033[12{", stream);
    } else {
        tg_platform_term_alternate_screen(stream, 1);
        tg_platform_term_resize_watch(1);
    }
    paint_chrome(stream, status);
    return 1;
}

void tg_console_tui_leave(FILE *stream)
{
    if (g.active == 0 || stream == nullptr)
        return;
    // Cleared before anything is written so later tg_console_tui_line calls only store.
    g.active = 0;
    g.resize_pending = 0;
    if (home())
        std::fputs("\033[12}", stream);
    else
        tg_platform_term_resize_watch(0);
    // Attributes reset and a newline from the input row, so following output starts on a fresh
    // line.
    move_to(stream, g.rows, 1);
    std::fputs("\033[0m\n", stream);
    std::fflush(stream);
    // The alternate screen is left only after the flush.
    if (!home())
        tg_platform_term_alternate_screen(stream, 0);
}

void tg_console_tui_clear_backlog()
{
    g.total = 0;
    g.offset = 0;
    // available comes from total, so zeroing the slots only removes the old text.
    std::memset(g.backlog, 0, sizeof g.backlog);
}

// ---- drawing -----------------------------------------------------------------------

void tg_console_tui_status(FILE *stream, const char *text)
{
    if (g.active == 0 || stream == nullptr)
        return;
    draw_status(stream, text);
    std::fflush(stream);
}

void tg_console_tui_line(FILE *stream, const char *text)
{
    if (text == nullptr)
        text = "";
    // Stored before the active check, so lines added while inactive appear at the next enter or
    // repaint.
    store_line(g.backlog[g.total % TG_CONSOLE_TUI_BACKLOG_LINES], text);
    ++g.total;
    if (g.active == 0 || stream == nullptr)
        return;
    if (g.offset == 0) {
        append_row(stream, backlog_line(0));
        std::fflush(stream);
        return;
    }
    // Paged back: keep the same lines in view as far as the backlog holds them.
    const unsigned visible = visible_lines();
    if (g.total <= TG_CONSOLE_TUI_BACKLOG_LINES) {
        // Within the first 64 lines the offset grows only up to total - visible: with 21 visible,
        // 40 lines and offset 10 it becomes 11, keeping the same lines on screen.
        if (g.total > visible && g.offset < g.total - visible)
            ++g.offset;
    } else if (visible < TG_CONSOLE_TUI_BACKLOG_LINES &&
               g.offset < TG_CONSOLE_TUI_BACKLOG_LINES - visible) {
        ++g.offset;
    }
}

void tg_console_tui_scroll(FILE *stream, int direction)
{
    if (g.active == 0 || stream == nullptr || g.rows < 4)
        return;
    const unsigned visible = visible_lines();
    // 21 visible lines give a page of 10.
    unsigned page = visible / 2;
    if (page < 1)
        page = 1;
    const uint32_t available =
        g.total < TG_CONSOLE_TUI_BACKLOG_LINES ? g.total : TG_CONSOLE_TUI_BACKLOG_LINES;
    // With 64 lines held and 21 visible the largest offset is 43, so 40 + 10 clamps to 43.
    const unsigned largest = available > visible ? available - visible : 0;
    if (direction > 0)
        g.offset = g.offset + page > largest ? largest : g.offset + page;
    else
        g.offset = g.offset > page ? g.offset - page : 0;
    for (unsigned i = 0; i < visible; ++i) {
        tg_console_ui_reset(stream);
        move_to(stream, 2 + i, 1);
        // The top row shows the oldest visible line and the bottom row the line `offset` back;
        // rows the ring cannot fill are drawn empty.
        const char *line = backlog_line(visible - 1 - i + g.offset);
        put_row(stream, line != nullptr ? line : "");
    }
    tg_console_ui_reset(stream);
    draw_separator(stream);
    std::fflush(stream);
}

void tg_console_tui_input(FILE *stream, const char *prompt, const char *input, size_t length)
{
    if (g.active == 0 || stream == nullptr)
        return;
    if (input == nullptr)
        length = 0;
    // The prompt and input end before the last column; active implies at least 20 columns, so this
    // cannot wrap.
    const size_t limit = g.columns - 2;
    move_to(stream, g.rows, 1);
    std::fputs("\033[K", stream);
    size_t used = put_clipped(stream, prompt, limit);
    const unsigned char *p = reinterpret_cast<const unsigned char *>(input);
    if (!utf8()) {
        // Skips leading bytes so the tail fits: 80 columns, a 5-column prompt and 100 bytes give
        // start 27 and bytes 27..99. Unprintable bytes count here but are not shown.
        size_t start = used + length + 2 > g.columns ? used + length + 2 - g.columns : 0;
        for (size_t i = start; i < length && used < limit; ++i) {
            if ((p[i] >= 0x20 && p[i] <= 0x7E) || p[i] >= 0xA0) {
                std::fputc(p[i], stream);
                ++used;
            }
        }
    } else {
        // Display columns: the width of the shown characters decides what is
        // skipped from the front.
        size_t width = 0;
        // Only shown characters add width; placeholders and dropped bytes never appear on the
        // input row.
        for (size_t i = 0; i < length;) {
            piece s = next_piece(p + i, length - i, false);
            if (s.kind == piece::SHOW)
                width += s.columns;
            i += s.bytes;
        }
        const size_t skip = used + width + 2 > g.columns ? used + width + 2 - g.columns : 0;
        size_t skipped = 0;
        for (size_t i = 0; i < length;) {
            piece s = next_piece(p + i, length - i, false);
            if (s.kind == piece::SHOW) {
                // Skipping goes by whole characters, so a wide character across the boundary is
                // skipped entirely, one column more than needed.
                if (skipped < skip) {
                    skipped += s.columns;
                } else if (used + s.columns <= limit) {
                    std::fwrite(p + i, 1, s.bytes, stream);
                    used += s.columns;
                } else {
                    // Stops at the first character that does not fit.
                    break;
                }
            }
            i += s.bytes;
        }
    }
    std::fflush(stream);
}

void tg_console_tui_set_prompt(const char *text)
{
    tg_text_copy(g.prompt, sizeof g.prompt, text != nullptr ? text : "");
}

const char *tg_console_tui_prompt() { return g.prompt; }

// ---- resize ----------------------------------------------------------------------

void tg_console_tui_note_resize()
{
    // Ignored while inactive, so an event seen before entering does not linger.
    if (g.active != 0)
        g.resize_pending = 1;
}

int tg_console_tui_resize_pending()
{
    // The home dialect relies only on tg_console_tui_note_resize; xterm also asks the platform.
    if (g.active != 0 && !home() && tg_platform_term_resize_take() == 1)
        g.resize_pending = 1;
    return g.resize_pending;
}

int tg_console_tui_resize(FILE *stream, const char *status)
{
    if (g.active == 0 || stream == nullptr)
        return 0;
    g.resize_pending = 0;
    if (home()) {
        char c = 0;
        // Drains input already waiting, up to 512 bytes and without waiting, before the size query
        // reads its report from the same input.
        for (int i = 0; i < 512 && tg_platform_stdin_readable(0) == 1; ++i) {
            if (tg_platform_stdin_read_char(0, &c) != 1)
                break;
        }
    } else {
        (void)tg_platform_term_resize_take();
    }
    unsigned rows = 0, columns = 0;
    if (tg_console_tui_query_size(stream, &rows, &columns) != 1)
        return 0;
    // An unchanged size redraws nothing and answers 0, with the pending flag already cleared.
    if (rows == g.rows && columns == g.columns)
        return 0;
    g.rows = rows;
    g.columns = columns;
    paint_chrome(stream, status);
    return 1;
}

// ---- capture --------------------------------------------------------------------

FILE *tg_console_tui_capture_begin(FILE *stream)
{
    if (g.active == 0)
        return stream;
    // When no temporary file can be made, the caller writes straight to the stream.
    FILE *capture = std::tmpfile();
    return capture != nullptr ? capture : stream;
}

void tg_console_tui_capture_end(FILE *capture, FILE *stream)
{
    if (capture == nullptr || capture == stream)
        return;
    std::rewind(capture);
    char line[TG_CONSOLE_TUI_CAPTURE_LINE + 1];
    size_t n = 0;
    for (;;) {
        const int c = std::getc(capture);
        // A newline always ends a line, so "a\n\nb" adds "a", "" and "b"; at end of file only a
        // non-empty remainder is added.
        if (c == EOF || c == '\n') {
            if (c == '\n' || n > 0) {
                line[n] = '\0';
                tg_console_tui_line(stream, line);
            }
            n = 0;
            if (c == EOF)
                break;
            continue;
        }
        // Bytes past 511 are dropped up to the next newline.
        if (n < TG_CONSOLE_TUI_CAPTURE_LINE)
            line[n++] = static_cast<char>(c);
    }
    // A tmpfile is removed when closed.
    std::fclose(capture);
}

// ---- test mode ------------------------------------------------------------------

namespace {

// After ESC "[" or the CSI byte: the parameters of a home console event;
// 1 when it is the window-resized report ("12" ... "|").
int read_event_is_resize()
{
    // Only the first parameter is kept; later ones are read and ignored.
    unsigned long first = 0;
    bool in_first = true;
    for (int i = 0; i < 64; ++i) {
        char c = 0;
        if (tg_platform_stdin_read_char(1, &c) != 1)
            return 0;
        if (c >= '0' && c <= '9') {
            if (in_first && first < 100000)
                first = first * 10 + static_cast<unsigned long>(c - '0');
        } else if (c == ';') {
            in_first = false;
        } else {
            // Any byte other than a digit or ";" ends the event: "12;40;100|" is a resize, and any
            // other final byte is consumed and ignored.
            return c == '|' && first == 12 ? 1 : 0;
        }
    }
    return 0;
}

} // namespace

int tg_console_tui_self_test(FILE *stream)
{
    if (stream == nullptr)
        return 2;
    // Raw mode makes keys arrive one at a time; every failure after this turns it off again.
    if (tg_platform_stdin_set_raw(1) != 0) {
        std::fputs("tui-test: raw console mode unavailable\n", stream);
        return 2;
    }
    tg_console_ui_set_interactive(1);
    unsigned rows = 0, columns = 0;
    // Queried first so the size can be printed before the layout is entered.
    if (tg_console_tui_query_size(stream, &rows, &columns) != 1) {
        std::fputs("tui-test: window size query failed\n", stream);
        (void)tg_platform_stdin_set_raw(0);
        return 2;
    }
    std::fprintf(stream, "tui-test: window %ux%u, entering in 2s...\n", columns, rows);
    std::fflush(stream);
    (void)tg_platform_stdin_readable(2);
    if (tg_console_tui_enter(stream, " Kettlewire -- TUI test (q quits) ") != 1) {
        std::fputs("tui-test: enter failed\n", stream);
        (void)tg_platform_stdin_set_raw(0);
        return 2;
    }
    char text[64];
    // Thirty lines give the backlog more than a small window shows, so paging can be tried.
    for (unsigned i = 1; i <= 30; ++i) {
        std::snprintf(text, sizeof text, "transcript line %u of 30", i);
        tg_console_tui_line(stream, text);
    }
    tg_console_tui_line(stream, "resize the window to test NEWSIZE");
    constexpr char kHint[] = "type q to quit";
    tg_console_tui_input(stream, "you: ", kHint, sizeof kHint - 1);
    for (;;) {
        bool resized = false;
        char c = 0;
        if (home()) {
            // The home dialect reads keys directly; 60 seconds without one ends the test.
            if (tg_platform_stdin_read_char(60, &c) != 1)
                break;
        } else {
            // The platform wait tells a resize notice apart from input.
            const tg_platform_term_wait_result w = tg_platform_term_wait_input(60);
            if (w == TG_PLATFORM_TERM_WAIT_TIMEOUT)
                break;
            if (w == TG_PLATFORM_TERM_WAIT_RESIZE)
                resized = tg_console_tui_resize_pending() == 1;
            else if (tg_platform_stdin_read_char(0, &c) != 1)
                break;
        }
        if (!resized) {
            // In raw mode Ctrl-C arrives as byte 3 and also quits.
            if (c == 'q' || c == 'Q' || c == 3)
                break;
            // Sequences are consumed rather than shown; only the home console's resize event acts.
            if (c == 0x1B || static_cast<unsigned char>(c) == kCsi) {
                bool csi = c != 0x1B;
                if (!csi) {
                    char b = 0;
                    // An ESC without "[" within a second consumes the following byte too.
                    csi = tg_platform_stdin_read_char(1, &b) == 1 && b == '[';
                }
                if (csi && read_event_is_resize() == 1) {
                    tg_console_tui_note_resize();
                    resized = true;
                }
            } else {
                std::snprintf(text, sizeof text, "key 0x%02x", static_cast<unsigned char>(c));
                tg_console_tui_line(stream, text);
            }
        }
        if (resized) {
            (void)tg_console_tui_resize(stream, " TUI test -- resized ");
            tg_console_tui_line(stream, "resized: new layout drawn");
        }
        // The input row is redrawn after each event because appending a line moves the cursor.
        tg_console_tui_input(stream, "you: ", kHint, sizeof kHint - 1);
    }
    // Leaves the layout before raw mode is switched off.
    tg_console_tui_leave(stream);
    (void)tg_platform_stdin_set_raw(0);
    std::fputs("tui-test: done\n", stream);
    std::fflush(stream);
    return 0;
}
