// Full-screen console layout: a status line on top, a scrolling transcript,
// a separator and an input line at the bottom, drawn with cursor addressing
// and the terminal's own line insert and delete. A backlog of 64 lines lets
// the user page back; window resizes are followed; routines that print
// freely can be captured into the transcript. All state is process-wide:
// there is one layout.
//
// Two terminal dialects:
//   home   the home console: the size is asked with the window status
//          request "\033[0 q" and read from the report in the input; resize
//          events are switched on with "\033[12{" and arrive in the input
//          (the input reader calls tg_console_tui_note_resize);
//   xterm  an xterm-compatible terminal: the size comes from the platform,
//          a resize arrives as a platform notice (the same pending flag),
//          the home console's sequences are never written, and the layout
//          runs on the alternate screen, which the platform restores on
//          every way out.
// Every row the layout draws is clipped to the width in display columns
// (UTF-8 charset) or bytes (Latin-1). Control sequences in the texts pass
// through without counting; any other control is dropped, so only
// sequences the program made reach the terminal.
//
// Screen (rows from 1): row 1 status; rows 2 .. rows - 2 transcript
// (rows - 3 visible lines); row rows - 1 separator; row rows input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

enum tg_console_tui_dialect : unsigned {
    TG_CONSOLE_TUI_DIALECT_HOME = 0,
    TG_CONSOLE_TUI_DIALECT_XTERM = 1,
};

constexpr unsigned TG_CONSOLE_TUI_BACKLOG_LINES = 64;
constexpr unsigned TG_CONSOLE_TUI_LINE_SIZE = 160;   // 159 bytes and the NUL
constexpr unsigned TG_CONSOLE_TUI_PROMPT_SIZE = 96;  // 95 bytes and the NUL
constexpr unsigned TG_CONSOLE_TUI_CAPTURE_LINE = 511; // longest captured line kept
constexpr unsigned TG_CONSOLE_TUI_MIN_ROWS = 8;
constexpr unsigned TG_CONSOLE_TUI_MAX_ROWS = 300;
constexpr unsigned TG_CONSOLE_TUI_MIN_COLUMNS = 20;
constexpr unsigned TG_CONSOLE_TUI_MAX_COLUMNS = 1000;

// What the layout shows now (for the chat's own decisions and for tests).
struct tg_console_tui_view {
    int active;
    unsigned rows, columns;
    unsigned visible; // transcript lines on screen: rows - 3 (0 when inactive)
    uint32_t total;   // lines ever added to the backlog
    unsigned offset;  // 0 at the live view, else lines moved back
};

// ---- settings ---------------------------------------------------------------------

// 1 (the default) lets tg_console_tui_enter enter the layout; 0 keeps it off.
void tg_console_tui_set_enabled(int enabled);
int tg_console_tui_enabled();

// The terminal dialect; until set, the platform decides (home console or
// not). Values above 1 are ignored. Not to be changed while active.
void tg_console_tui_set_dialect(unsigned dialect);
unsigned tg_console_tui_dialect();

int tg_console_tui_active();
void tg_console_tui_get_view(tg_console_tui_view *out);

// ---- window size ------------------------------------------------------------------

// Reads one byte with a time-out in seconds: 1 with the byte, 0 when none
// came in time, -1 at end of input.
using tg_console_tui_read_fn = int (*)(void *context, unsigned seconds, char *out);

// The home console's answer to the window status request, read through
// `read`: up to 16 reports are examined; each starts at the introducer
// (0x9B, or ESC "["), before which at most 64 other bytes may come (each
// waited for 2 seconds, the byte after an ESC 1 second); then parameters
// (decimal numbers separated by ";" or space, 8 kept, at most 32 bytes,
// 1 second each) up to a final byte, which must be "r" for the report to
// count. A counted report needs 4 numbers: the third is the rows (8..300),
// the fourth the columns (20..1000). 1 with both set, else 0 (outputs
// untouched). A time-out or end of input fails.
[[nodiscard]] int tg_console_tui_read_size_report(tg_console_tui_read_fn read, void *context,
                                                  unsigned *rows, unsigned *columns);

// The window size: home dialect writes "\033[0 q" to the stream, flushes and
// reads the report from the console input; xterm dialect asks the platform.
// Both apply the bounds above. 1 on success, else 0.
[[nodiscard]] int tg_console_tui_query_size(FILE *stream, unsigned *rows, unsigned *columns);

// ---- lifecycle ----------------------------------------------------------------------

// Does nothing and answers 1 when already active. Queries the size and
// records the outcome in the console capabilities; when it succeeded and the
// layout is enabled, enters it (tg_console_tui_enter_size). 1 when entered.
[[nodiscard]] int tg_console_tui_enter(FILE *stream, const char *status);

// Enters at a size already known: clears resize pending, stores the size,
// marks the layout active and paints it with the status text. Home dialect:
// switches resize events on. Xterm dialect: switches to the alternate screen
// and starts watching for resizes. 0 (nothing written) when disabled,
// already active, the stream is null or the size is out of bounds.
[[nodiscard]] int tg_console_tui_enter_size(FILE *stream, const char *status, unsigned rows,
                                            unsigned columns);

// When active: inactive, resize pending cleared, home dialect switches
// resize events off, cursor to the input row, "\033[0m\n", flush; xterm
// dialect then leaves the alternate screen (the user's screen comes back).
void tg_console_tui_leave(FILE *stream);

// Empties the backlog and returns to the live view (nothing is drawn).
void tg_console_tui_clear_backlog();

// ---- drawing -----------------------------------------------------------------------

// Rewrites the status line (alert role).
void tg_console_tui_status(FILE *stream, const char *text);

// Adds one transcript line (stored cut to 159 bytes, never inside a UTF-8
// sequence or a control sequence). At the live view it is drawn at once by
// scrolling the transcript region one line (delete line at the top, insert
// line at the bottom); while paged back nothing is drawn and the view moves
// back by one so the same lines stay in view, as far as the backlog holds.
// Stored even when the layout is not active.
void tg_console_tui_line(FILE *stream, const char *text);

// Pages back (direction > 0, older) or forward by half the visible lines
// (at least 1), within the backlog, and redraws the transcript and the
// separator. Needs the layout active with at least 4 rows.
void tg_console_tui_scroll(FILE *stream, int direction);

// Redraws the input row: the prompt (at most columns - 2 columns), then the
// tail of the input that fits in front of the last column, printable
// characters only. The cursor is left after the input.
void tg_console_tui_input(FILE *stream, const char *prompt, const char *input, size_t length);

// The prompt text kept for the chat (cut to 95 bytes); null empties it.
void tg_console_tui_set_prompt(const char *text);
const char *tg_console_tui_prompt();

// ---- resize ----------------------------------------------------------------------

// The input reader saw the home console's resize event. Only while active.
void tg_console_tui_note_resize();

// 1 when a resize is waiting for tg_console_tui_resize (in the xterm dialect
// also when the platform noticed one since the last look).
[[nodiscard]] int tg_console_tui_resize_pending();

// Clears the pending flag; home dialect discards up to 512 waiting input
// bytes (the rest of the event) without waiting. Queries the size again and,
// when rows or columns changed, stores them and repaints everything with the
// status text: 1 then, else 0. Only while active.
[[nodiscard]] int tg_console_tui_resize(FILE *stream, const char *status);

// ---- capture --------------------------------------------------------------------

// While active: a temporary file for output of routines that print freely
// (the stream itself when none can be made, or when inactive).
FILE *tg_console_tui_capture_begin(FILE *stream);
// When `capture` is not the stream: reads it back from the start and adds
// each line to the transcript (cut at 511 bytes, the rest of a longer line
// dropped; a last line without newline added when not empty), then closes it.
void tg_console_tui_capture_end(FILE *capture, FILE *stream);

// ---- test mode ------------------------------------------------------------------

// The interactive layout test (--console-tui-test) on the console: raw mode,
// size, 30 transcript lines, keys shown until "q", Ctrl-C or 60 seconds
// without a key; resizes repaint. 0, or 2 on failure.
int tg_console_tui_self_test(FILE *stream);
