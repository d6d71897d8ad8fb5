// Terminal facts the console presentation asks the platform for: the
// character set of the user's locale and whether colour may be used on
// standard output. Each answer is read afresh from the environment.
#pragma once

// 1 when the character set of the environment's locale (LC_ALL, LC_CTYPE,
// LANG, as the C library resolves them) is UTF-8, else 0. When the named
// locale is not installed, the codeset part of the name decides ("xx.UTF-8",
// "xx.utf8"). The program's own locale is not changed.
[[nodiscard]] int tg_platform_term_locale_utf8();

// 1 when standard output is a terminal, else 0.
[[nodiscard]] int tg_platform_term_output_is_terminal();

// 1 when standard error is a terminal, else 0.
[[nodiscard]] int tg_platform_term_error_is_terminal();

// 1 when TERM is unset, empty or "dumb" (a terminal without control sequences).
[[nodiscard]] int tg_platform_term_dumb();

// 1 when NO_COLOR is set to a non-empty value (the user asks for no colour).
[[nodiscard]] int tg_platform_term_no_color();
