// Console presentation: the process-wide colour mode, theme, character set
// and capability settings, and the control sequences of the colour roles.
// No per-stream state: every writer takes the output stream.
//
// On a terminal of this platform the colour numbers are ANSI colours. Colour
// mode "auto" is the default: colours are used when the console is
// interactive, standard output is a terminal, TERM is set and not "dumb",
// and NO_COLOR is empty or unset ("on" overrides all of these, "off" wins
// always). The character set follows the locale (UTF-8 when its codeset is
// UTF-8, else Latin-1) until it is set explicitly.
#pragma once

#include "tg_mtproto_display.h"

#include <cstdio>

// Colour modes.
enum tg_console_ui_color_mode_value : unsigned {
    TG_CONSOLE_UI_COLOR_OFF = 0,
    TG_CONSOLE_UI_COLOR_ON = 1,
    TG_CONSOLE_UI_COLOR_AUTO = 2,
};

// Themes.
enum tg_console_ui_theme_value : unsigned {
    TG_CONSOLE_UI_THEME_DARK = 0,
    TG_CONSOLE_UI_THEME_PLAIN = 1,
};

// Colour roles; any other number is treated as TG_CONSOLE_UI_ROLE_NORMAL.
enum tg_console_ui_role_value : unsigned {
    TG_CONSOLE_UI_ROLE_NORMAL = 0, // normal text
    TG_CONSOLE_UI_ROLE_PEER = 1,   // another person's name
    TG_CONSOLE_UI_ROLE_SELF = 2,   // own name
    TG_CONSOLE_UI_ROLE_SYSTEM = 3, // system lines, separators, help
    TG_CONSOLE_UI_ROLE_ALERT = 4,  // status line, notification lines
    TG_CONSOLE_UI_ROLE_CURRENT = 5, // the current chat in the list, the prompt
    TG_CONSOLE_UI_ROLE_SENT = 6,   // the send confirmation marker
    TG_CONSOLE_UI_ROLE_META = 7,   // times, chat tags
};

// Capability states.
enum tg_console_caps_state : unsigned {
    TG_CONSOLE_CAPS_UNKNOWN = 0,
    TG_CONSOLE_CAPS_FULL_SCREEN = 1,
    TG_CONSOLE_CAPS_SIZE_QUERY_FAILED = 2,
};

// Longest role sequence in bytes (the "%.16s" of embedded roles).
constexpr unsigned TG_CONSOLE_UI_SEQUENCE_MAX = 16;

// ---- settings ------------------------------------------------------------------

// 0 off, 1 on, 2 auto (the default); larger values are ignored.
void tg_console_ui_set_color_mode(unsigned mode);
unsigned tg_console_ui_color_mode();

// 1 when raw console input is on (set by the chat), else 0 (the default).
void tg_console_ui_set_interactive(int interactive);
int tg_console_ui_interactive();

// 0 dark, 1 plain (the default); larger values are ignored.
void tg_console_ui_set_theme(unsigned theme);
unsigned tg_console_ui_theme();

// 0 Latin-1, 1 UTF-8; larger values are ignored. Until set, the getter
// answers from the locale (asked once).
void tg_console_ui_set_charset(unsigned charset);
unsigned tg_console_ui_charset();

// Whether the terminal takes colour in auto mode: 1 yes, 0 no; any other
// value goes back to asking the platform (standard output a terminal, TERM
// not dumb, NO_COLOR empty), which happens once, on first use.
void tg_console_ui_set_terminal_color(int allowed);

// Records the result of the window size query: answered gives state 1 and
// flag 1, else state 2 and flag 0.
void tg_console_caps_note_size_query(int answered);
// The capability state and the size-query-answered flag (null outputs skipped).
void tg_console_caps_get(unsigned *state, int *size_query_answered);

// Colours are in use: mode on, or mode auto with an interactive console on a
// terminal that takes colour.
int tg_console_ui_color_active();

// ---- sequences -----------------------------------------------------------------

// The role's sequence for the current theme, whether colours are active or not.
const char *tg_console_ui_role_sequence(unsigned role);
// The role's sequence when colours are active, else "".
const char *tg_console_ui_role_string(unsigned role);
// Writes the role's sequence when colours are active. Null stream ignored.
void tg_console_ui_role(FILE *stream, unsigned role);
// When colours are active writes the theme's normal sequence.
void tg_console_ui_reset(FILE *stream);
// The end of a line: "\033[K\n" with colours active and the dark theme, else "\n".
const char *tg_console_ui_end_line_sequence();
void tg_console_ui_end_line(FILE *stream);
// Dark theme with colours active only: paints the screen with the background
// pen (normal sequence, home, clear), flushes and remembers it.
void tg_console_ui_enter_screen(FILE *stream);
// Only after enter: "\033[0m\n", flush, forget.
void tg_console_ui_leave_screen(FILE *stream);

// ---- received text with the current settings ---------------------------------

// tg_mtproto_print_message_text with the current charset and end of line.
void tg_console_ui_print_message_text(FILE *stream, const char *text);
// tg_mtproto_print_cache_text with the current charset.
void tg_console_ui_print_cache_text(FILE *stream, const char *text);

// ---- test mode -----------------------------------------------------------------

// The console UI test mode (--console-ui-test): the display layer and
// charset line, the pens as foreground and background, the attributes, a
// preview of the dark theme's roles, glyphs and the emoticon mapping. Writes
// sequences whatever the colour settings are. Returns 0 (2 for a null stream).
int tg_mtproto_console_ui_test(FILE *stream);
