// Terminal window services for the full-screen console layout: the window
// size, resize notices, a wait that also ends on a resize, and the alternate
// screen with its restoration on every way out.
//
// The home console answers a window status request in its input and reports
// resizes there; a terminal of this platform (xterm, tmux, screen, the Linux
// console) does neither: its size is asked of the kernel (TIOCGWINSZ) and a
// resize arrives as SIGWINCH. The layout asks tg_platform_term_home_console
// which dialect it faces.
#pragma once

#include <cstdio>

// 1 when the console speaks the home console's dialect (window status
// request and report, resize events in the input); 0 on this platform, whose
// terminals are xterm-compatible.
[[nodiscard]] int tg_platform_term_home_console();

// The window size of the terminal behind `stream` (standard input when the
// stream is null): 1 with *rows and *columns set, 0 when it is no terminal
// (output sent to a file, say) or the terminal does not know its size (both
// outputs untouched).
[[nodiscard]] int tg_platform_term_window_size(FILE *stream, unsigned *rows, unsigned *columns);

// Resize notices: on > 0 installs the SIGWINCH handler (forgetting earlier
// notices), otherwise puts the previous handler back. Repeated calls with
// the same value do nothing.
void tg_platform_term_resize_watch(int on);

// 1 when the window was resized since the last call (the notice is taken),
// else 0.
[[nodiscard]] int tg_platform_term_resize_take();

// Result of tg_platform_term_wait_input.
enum tg_platform_term_wait_result : unsigned {
    TG_PLATFORM_TERM_WAIT_TIMEOUT = 0, // nothing within the time-out, or a break
    TG_PLATFORM_TERM_WAIT_INPUT = 1,   // a byte can be read from standard input
    TG_PLATFORM_TERM_WAIT_RESIZE = 2,  // a resize notice is waiting (not taken)
};

// Waits up to `seconds` (0 polls) for standard input or a resize notice,
// whichever comes first; a pending resize notice answers at once. A break
// pending ends the wait as a time-out.
[[nodiscard]] tg_platform_term_wait_result tg_platform_term_wait_input(unsigned seconds);

// The alternate screen of an xterm-compatible terminal. on > 0: flushes the
// stream, switches its terminal to the alternate screen and arms the
// restoration: at exit, on a second Ctrl-C and on the fatal signals that
// still have their default action (SIGTERM, SIGHUP, SIGQUIT, SIGSEGV, SIGBUS,
// SIGFPE, SIGILL, SIGABRT) the normal screen comes back, colours are reset
// and the terminal mode saved by raw mode is restored before the program
// ends. on <= 0 (when it was entered): resets colours, switches back to the
// normal screen with the user's text and cursor, flushes and disarms. Does
// nothing for the home console, a null stream or a stream that is no
// terminal.
void tg_platform_term_alternate_screen(FILE *stream, int on);

// 1 while the alternate screen is on.
[[nodiscard]] int tg_platform_term_alternate_active();
