// Bracketed paste on an xterm-compatible terminal: while it is on, the
// terminal wraps pasted text in ESC "[200~" ... ESC "[201~", so a line
// editor can take a pasted block as one piece instead of one line per
// line break. The mode is switched off again on every way out (normal exit,
// a second Ctrl-C, the fatal signals the alternate screen watches), together
// with the terminal mode saved by raw mode; the cursor is shown again then.
#pragma once

#include <cstdio>

// on > 0: writes the enabling sequence to the terminal behind `stream` and
// arms the restoration; on <= 0 (when it was on): writes the disabling
// sequence and disarms. Does nothing for a null stream, a stream that is no
// terminal or the home console.
void tg_platform_term_bracketed_paste(FILE *stream, int on);

// 1 while bracketed paste is on.
[[nodiscard]] int tg_platform_term_bracketed_paste_active();
