// Message text and display conversion: formatting entities as inline markers,
// the UTF-8 reader, the mapping of code points to what an 8-bit Latin-1
// display can show (the byte itself, an ASCII substitute, a text emoticon, a
// placeholder), the console printers of received text, Latin-1 to UTF-8 for
// typed input and line trimming.
//
// Received text never reaches the terminal with its controls: C0 (apart from
// the CR, LF and TAB the printers handle), DEL and C1 (U+0080 to U+009F, raw
// or encoded) go through the control filter of tg_text.h and show as its
// placeholder, on both character sets. So a message cannot move the cursor,
// clear the screen or set the window title.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Character set of the console (the console floor holds the setting).
enum tg_mtproto_charset : unsigned {
    TG_MTPROTO_CHARSET_LATIN1 = 0,
    TG_MTPROTO_CHARSET_UTF8 = 1,
};

// One formatting entity of a message: style 1 bold, 2 italic, 3 code or pre,
// 4 strike (anything else is ignored); offset and length in UTF-16 code units.
struct tg_mtproto_entity {
    uint32_t style;
    uint32_t offset;
    uint32_t length;
};
static_assert(sizeof(tg_mtproto_entity) == 12, "entity triple is three 32-bit words");

// A message text buffer: at most 4095 bytes of text plus NUL.
constexpr size_t TG_MTPROTO_MESSAGE_TEXT_SIZE = 4096;
// Entities applied to one text; later ones are ignored.
constexpr unsigned TG_MTPROTO_ENTITY_LIMIT = 24;
// Output of tg_mtproto_latin1_to_utf8: at most 1023 bytes plus NUL.
constexpr size_t TG_MTPROTO_LATIN1_UTF8_SIZE = 1024;
// Latin-1 currency sign: the placeholder of an emoji without a rendering.
constexpr unsigned char TG_MTPROTO_EMOJI_PLACEHOLDER = 164;

// Rewrites the NUL-terminated `text` in place with a marker before and after
// each styled run: "*" bold, "_" italic, "`" code, "~" strike. At one position
// the entities that end there close first (in entity order), then those that
// start there with a nonzero length open (in entity order); entities still
// open at the end close there. Positions count UTF-16 units by the lead byte
// (a 4-byte sequence counts two). The result holds at most
// min(capacity, 4096) - 1 bytes: the first marker or character that does not
// fit whole ends it, so a well-formed sequence is never split. Null text,
// capacity 0 or count 0 leave the text alone; a null `entities` counts as none.
void tg_apply_entity_markers(char *text, size_t capacity, const tg_mtproto_entity *entities,
                             unsigned count);

// The code point at text[*position], advancing *position past it. A 2-, 3- or
// 4-byte sequence with all continuation bytes present and of the form
// 10xxxxxx gives its value (overlong forms are not rejected); anything else
// gives that one byte's value and advances by 1. At the terminating NUL it
// returns 0 and does not advance. Null arguments return 0.
uint32_t tg_mtproto_utf8_read_codepoint(const char *text, size_t *position);

// The text emoticon of an emoji (":)", "<3", "(y)" ...), or null.
const char *tg_mtproto_display_emoticon(uint32_t codepoint);

// Writes the Latin-1 rendering of one code point into `out` (no terminator)
// and returns its length: CR, LF and TAB a space; other controls (C0, DEL, C1)
// the control filter's placeholder; other code points below U+0100 their
// byte; typographic quotes, dashes and the ellipsis ASCII substitutes;
// zero-width characters, variation selectors and skin tones nothing; regional
// indicators "A".."Z"; emoji of the emoticon table their emoticon. 0 when the
// code point renders as nothing, has no rendering, or its rendering does not
// fit whole in `capacity` bytes.
size_t tg_mtproto_display_codepoint_to_latin1(uint32_t codepoint, char *out, size_t capacity);

// The console form of one code point on a Latin-1 console: the rendering
// above, or for a code point without one byte 164 when it lies in an emoji
// or symbol block (U+1F000..U+1FAFF, U+2600..U+27BF, U+2300..U+23FF,
// U+2B00..U+2BFF, U+2190..U+21FF) and "?" otherwise. A null stream is ignored.
void tg_mtproto_print_display_codepoint(FILE *stream, uint32_t codepoint);

// Prints a received message body. UTF-8 console: the bytes as they are, CR
// dropped, TAB a space, LF `end_of_line` (the console's, null means "\n")
// followed by the two-space indent; controls and malformed bytes the
// placeholder. Latin-1 console: decoded code point by code point with the same
// CR and LF rules, everything else through tg_mtproto_print_display_codepoint.
// A null stream or text prints nothing.
void tg_mtproto_print_message_text(FILE *stream, const char *text, unsigned charset,
                                   const char *end_of_line);

// Prints a received title or username: on a UTF-8 console as stored with CR,
// LF and TAB as spaces and the other controls and malformed bytes as the
// placeholder; on a Latin-1 console decoded through the console printer.
void tg_mtproto_print_cache_text(FILE *stream, const char *text, unsigned charset);

// Converts typed Latin-1 input for sending: bytes below 0x80 copied, the others
// as two bytes 0xC0 | (b >> 6), 0x80 | (b & 0x3F). `out` holds at most
// min(capacity, 1024) - 1 bytes plus NUL. 1 on success (an empty input gives
// an empty output); 0 when the result does not fit, leaving `out` empty, or
// for null arguments or capacity 0 (`out` emptied when it can be).
[[nodiscard]] int tg_mtproto_latin1_to_utf8(const char *latin1, char *out, size_t capacity);
// The same conversion bounded by `capacity` alone (a whole message of the
// window's input row).
[[nodiscard]] int tg_mtproto_latin1_to_utf8_within(const char *latin1, char *out,
                                                   size_t capacity);

// Removes trailing spaces, tabs, CR and LF in place. Null is ignored.
void tg_mtproto_trim_line(char *text);

// 0 when the built-in checks pass, 2 otherwise.
int tg_mtproto_display_self_test();
