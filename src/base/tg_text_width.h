// Display width of UTF-8 text on a terminal: how many columns a text takes,
// and where to cut it so that it fits a number of columns.
//
// Text is taken one displayed character at a time (a simplified grapheme
// cluster): a code point with everything that joins it. East Asian wide and
// fullwidth characters and emoji take two columns; combining and enclosing
// marks, variation selectors, zero-width joiners and other format characters
// take none and join the character before them; an emoji modifier (skin tone)
// joins the character before it; a pictograph after a pictograph and a
// zero-width joiner joins the sequence (an emoji family is one emoji); two
// regional indicators are one flag of two columns; a variation selector 16
// after a one-column pictograph or keycap base makes it a two-column emoji. Controls and bytes that do not begin a
// well-formed sequence count one column each, the placeholder the control
// filter (tg_text.h) shows for them, and join nothing.
#pragma once

#include <cstddef>
#include <cstdint>

// One displayed character at the start of a text.
struct tg_text_cluster {
    size_t bytes;     // its length in bytes: 0 only for an empty text
    unsigned columns; // 0, 1 or 2
};

// Columns of one code point on its own: 0, 1 or 2. Controls, surrogates and
// values above U+10FFFF count one (they are shown as the placeholder).
unsigned tg_text_codepoint_columns(uint32_t codepoint);

// The displayed character at the start of `text` (`length` bytes; a null
// text counts as empty). Never ends inside a UTF-8 sequence.
tg_text_cluster tg_text_next_cluster(const char *text, size_t length);

// Columns the first `length` bytes of `text` take.
size_t tg_text_display_width(const char *text, size_t length);

// Columns of a NUL-terminated text (null counts as empty).
size_t tg_text_display_width_cstr(const char *text);

// Length in bytes of the longest prefix of `text` made of whole displayed
// characters that takes at most `columns` columns; *used_columns (when not
// null) gets the columns of that prefix. A cut never splits a UTF-8 sequence
// nor a character from its combining marks, modifiers or joined emoji.
size_t tg_text_fit_columns(const char *text, size_t length, size_t columns,
                           size_t *used_columns);

// 0 when the built-in checks pass, 2 otherwise.
int tg_text_width_self_test();
