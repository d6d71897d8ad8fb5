// Console command parsers: small, allocation-free recognisers for typed
// console commands, shared by the interactive chat and the Bot text client.
//
// A blank is a space or a tab; whitespace is a space, tab, line feed or
// carriage return. Every parser takes a NUL-terminated line and writes its
// outputs only when it answers "ok"; a null argument is "not-this-form".
#pragma once

#include <cstddef>
#include <cstdint>

enum tg_console_parse_status : unsigned {
    TG_CONSOLE_PARSE_OK = 0,
    TG_CONSOLE_PARSE_NOT_THIS_FORM = 1, // the line is not the command's form
};

// Largest "/watch" interval in seconds.
constexpr uint32_t TG_CONSOLE_WATCH_MAX_SECONDS = 3600;

// Removes whitespace at both ends of `text` in place; what remains is moved
// to the start of the buffer. A null text is ignored.
void tg_console_trim_ascii_space(char *text);

// "<index>": from byte `offset` of the line (the length of a command word
// already matched, or 0) skip blanks; one or more decimal digits must follow,
// then only blanks to the end of the line. The digits are copied to `out`
// with a terminator; their count plus one must fit `capacity`. The index
// stays text: its value is the caller's to judge. An offset beyond the end of
// the line is "not-this-form".
[[nodiscard]] tg_console_parse_status tg_console_parse_index_command(const char *line,
                                                                     size_t offset, char *out,
                                                                     size_t capacity);

// "<index> <text>": from `offset` skip blanks, take one or more digits into
// `out_index` (count plus one must fit `capacity`), skip blanks; the rest of
// the line must not be empty and becomes the text: *out_text points into the
// line, nothing is copied.
[[nodiscard]] tg_console_parse_status tg_console_parse_reply_command(const char *line,
                                                                     size_t offset,
                                                                     char *out_index,
                                                                     size_t capacity,
                                                                     const char **out_text);

// "/watch <seconds>" or "/watch off" (also without the slash): the word must
// be followed by the end of the line, a space or a tab ("/watchx" is not it).
// After blanks, "off" gives 0; otherwise a decimal number of at most
// TG_CONSOLE_WATCH_MAX_SECONDS, followed only by blanks. A bare "/watch", a
// sign, any other character or a larger value is "not-this-form". 0 (from
// "off" or "0") means automatic reading is off.
[[nodiscard]] tg_console_parse_status tg_console_parse_watch_command(const char *line,
                                                                     uint32_t *out_seconds);

// "ok", "not-this-form"; "unknown" for anything else.
const char *tg_console_parse_status_name(unsigned status);
