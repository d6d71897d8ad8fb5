// Zero-copy JSON reader for Bot API answers. Nothing is built: one member of
// an object or one element of an array is looked up at a time by scanning the
// text, and the result is a descriptor pointing into that text. Nested values
// are looked up by calling the same functions on the span found. Strings are
// decoded only when copied out; numbers stay digit text.
//
// The text is a pointer and a length and need not be NUL-terminated. No call
// reads outside [text, text + length), none allocates or recurses, and every
// loop advances through the text, so hostile input costs at most a rescan.
// Whitespace is exactly tab, line feed, carriage return and space.
#pragma once

#include <cstddef>
#include <cstdint>

enum tg_json_value_type : unsigned {
    TG_JSON_NULL = 0,
    TG_JSON_BOOL = 1,
    TG_JSON_NUMBER = 2,
    TG_JSON_STRING = 3,
    TG_JSON_OBJECT = 4,
    TG_JSON_ARRAY = 5,
};

// A value found in a text; all zero when cleared. Spans by type: a string's
// raw content between the quotes (escapes in place); an object or array from
// its opening through its closing bracket; a number's literal; the 4, 4 and 5
// letters of null, true and false.
struct tg_json_value {
    tg_json_value_type type;
    const char *start;
    size_t length;
    int bool_value; // 1 for true, else 0
};
static_assert(sizeof(tg_json_value) == 4 * sizeof(void *), "tg_json_value is four words");

enum tg_json_status : unsigned {
    TG_JSON_OK = 0,
    TG_JSON_INVALID_ARGUMENT = 1, // null text, key or output
    TG_JSON_INVALID_JSON = 2,     // a syntax fault on the path the scan had to pass over
    TG_JSON_NOT_FOUND = 3,        // no such member or element (an ordinary result)
    TG_JSON_TYPE_MISMATCH = 4,    // the member exists but has another type
    TG_JSON_BUFFER_TOO_SMALL = 5, // the copy-out did not fit; what fitted stays, terminated
};

// "null", "bool", "number", "string", "object", "array"; "unknown" otherwise.
const char *tg_json_value_type_name(unsigned type);
// "ok", "invalid-argument", "invalid-json", "not-found", "type-mismatch",
// "buffer-too-small"; "unknown" otherwise.
const char *tg_json_status_name(unsigned status);

// ---- lookups ------------------------------------------------------------------

// The member `key` of the object the text holds (after optional whitespace).
// Keys are compared by their raw bytes, escapes unresolved; only the outermost
// members are compared. *out is cleared first and set only on "ok".
[[nodiscard]] tg_json_status tg_json_object_get(const char *text, size_t length,
                                                const char *key, tg_json_value *out);

// Element `index` (from 0) of the array the text holds. "not-found" for an
// empty array or an index past the end.
[[nodiscard]] tg_json_status tg_json_array_get(const char *text, size_t length, size_t index,
                                               tg_json_value *out);
[[nodiscard]] tg_json_status tg_json_array_first(const char *text, size_t length,
                                                 tg_json_value *out);

// A bool member into *out (0 or 1; cleared first). "type-mismatch" for another type.
[[nodiscard]] tg_json_status tg_json_object_get_bool(const char *text, size_t length,
                                                     const char *key, int *out);

// A string member decoded into `out` (see tg_json_string_decode). The output
// is emptied first whenever it exists; "type-mismatch" for another type.
[[nodiscard]] tg_json_status tg_json_object_get_string_copy(const char *text, size_t length,
                                                            const char *key, char *out,
                                                            size_t capacity,
                                                            size_t *out_length);

// A number member's literal copied and terminated. "buffer-too-small" (nothing
// copied, output empty) unless literal length + 1 <= capacity.
[[nodiscard]] tg_json_status tg_json_object_get_number_copy(const char *text, size_t length,
                                                            const char *key, char *out,
                                                            size_t capacity,
                                                            size_t *out_length);

// ---- string decoding ------------------------------------------------------------

// Decodes the raw content of a JSON string into UTF-8: the simple escapes,
// \uXXXX as one to three bytes, a high/low surrogate pair as four bytes. A raw
// byte below 32, an unknown escape, a lone or mismatched surrogate is
// "invalid-json". The output is terminated at every step and always ends on a
// character boundary: when the next character and the terminator do not fit,
// the call stops before that character with "buffer-too-small". *out_length
// is the bytes written (without the terminator) in every outcome. A null
// out_length, output or zero capacity is "invalid-argument" (the output is
// emptied when it exists).
[[nodiscard]] tg_json_status tg_json_string_decode(const char *raw, size_t raw_length,
                                                   char *out, size_t capacity,
                                                   size_t *out_length);

// ---- scanning primitives ----------------------------------------------------------

// The value starting at or after `position` (whitespace skipped). *out_next is
// the byte after the value. true/false/null are compared as prefixes; whatever
// follows is judged by the caller. Outputs are set only on "ok".
[[nodiscard]] tg_json_status tg_json_scan_value(const char *text, size_t length,
                                                size_t position, tg_json_value *out_value,
                                                size_t *out_next);

// The string whose opening quote is at `position`: escapes are checked, raw
// bytes below 32 rejected. *out_start/*out_length give the raw content.
[[nodiscard]] tg_json_status tg_json_scan_string(const char *text, size_t length,
                                                 size_t position, const char **out_start,
                                                 size_t *out_length, size_t *out_next);

// The container whose opening bracket `open_char` is at `position`: brackets
// of the same kind are counted, strings skipped; the other kind is not
// checked. *out_next is the byte after the closing bracket.
[[nodiscard]] tg_json_status tg_json_scan_container(const char *text, size_t length,
                                                    size_t position, char open_char,
                                                    char close_char, size_t *out_next);

// Four hexadecimal digits (either case) at `position` into *out_value.
[[nodiscard]] tg_json_status tg_json_decode_hex4(const char *text, size_t length,
                                                 size_t position, uint32_t *out_value);
