// Small text helpers shared by every floor: the control filter that stands
// between received text and the terminal, bounded copies and the decimal
// number parser.
//
// A control is anything a terminal acts on instead of showing: C0 (U+0000 to
// U+001F), DEL (U+007F) and C1 (U+0080 to U+009F, among them the single-byte
// CSI 0x9B of the home console). Received text (server error texts, names,
// message bodies, titles) is passed through a filter before it is printed, so
// that nobody can move the cursor, clear the screen or set the window title
// by sending a message.
#pragma once

#include <cstddef>
#include <cstdint>

// What a filtered control becomes: one visible column on every charset.
constexpr char TG_TEXT_CONTROL_PLACEHOLDER = '?';

// 1 for C0, DEL and C1 code points.
constexpr bool tg_text_is_control(uint32_t codepoint)
{
    return codepoint < 0x20 || (codepoint >= 0x7F && codepoint <= 0x9F);
}

// Copies `length` bytes of UTF-8 `text` into `out` (capacity counts the
// terminating NUL, which is always written when capacity > 0). Controls are
// replaced by the placeholder unless they are ASCII characters listed in
// `keep` (for example "\n\t"; null keeps none); so is every byte that does not
// begin a well-formed UTF-8 sequence (overlong forms, surrogates and code
// points above U+10FFFF included), one placeholder per byte. A sequence that
// does not fit whole is left out, never split. Returns the bytes written
// (without the NUL).
size_t tg_text_filter_utf8(const char *text, size_t length, char *out, size_t capacity,
                           const char *keep);

// The same for single-byte (Latin-1) text: bytes 0x00-0x1F not in `keep`,
// 0x7F and 0x80-0x9F become the placeholder.
size_t tg_text_filter_latin1(const char *text, size_t length, char *out, size_t capacity,
                             const char *keep);

// The value of one hexadecimal digit (0-9, a-f, A-F), or -1.
int tg_text_hex_value(char c);

// Length of the well-formed UTF-8 sequence at `p` (at most `length` bytes
// available): 1 to 4, or 0 when the bytes there are not one. *codepoint gets
// the value when it is not null.
size_t tg_text_utf8_sequence(const uint8_t *p, size_t length, uint32_t *codepoint);

// Copies at most capacity - 1 bytes of `from` and terminates `to` (capacity > 0).
void tg_text_copy(char *to, size_t capacity, const char *from);

// Decimal numbers as people and files write them: one or more ASCII digits
// and nothing else (no blanks, no '+', leading zeros allowed), the whole text
// (or exactly `length` bytes of it). False for anything else, a null text
// included, and for a value that does not fit; *out is then left alone.
[[nodiscard]] bool tg_parse_u64_span(const char *text, size_t length, uint64_t *out);
[[nodiscard]] bool tg_parse_u32_span(const char *text, size_t length, uint32_t *out);
[[nodiscard]] bool tg_parse_u64(const char *text, uint64_t *out);
[[nodiscard]] bool tg_parse_u32(const char *text, uint32_t *out);
// The same with an optional leading '-'.
[[nodiscard]] bool tg_parse_i64(const char *text, int64_t *out);
