/*
 * Recognises typed console commands by walking NUL-terminated lines with a moving pointer, without
 * allocating. Small helpers classify blanks, whitespace and digits, skip blanks, step past a byte
 * offset and copy a run of digits. The index and reply parsers scan the digits first to check the
 * whole form, and only then copy them, so outputs are written only on success. The watch parser
 * builds its number digit by digit with a guard against wrapping, then applies the range check.
 */
#include "tg_console.h"

#include <cstring>

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

const char *skip_blanks(const char *p)
{
    while (is_blank(*p))
        ++p;
    return p;
}

// Copies the run of digits at *p into out (count + 1 must fit) and moves *p
// past it. False when there is no digit or the run does not fit.
bool take_digits(const char **p, char *out, size_t capacity)
{
    const char *start = *p;
    const char *end = start;
    while (is_digit(*end))
        ++end;
    size_t count = static_cast<size_t>(end - start);
    // Five digits need capacity 6; with capacity 5 the copy is refused and *p is left where it
    // was.
    if (count == 0 || count + 1 > capacity)
        return false;
    std::memcpy(out, start, count);
    out[count] = '\0';
    *p = end;
    return true;
}

// The line from `offset`, or null when the offset lies past its end.
const char *from_offset(const char *line, size_t offset)
{
    if (line == nullptr)
        return nullptr;
    // Each of the first `offset` bytes must come before the terminator. An offset equal to the
    // length gives a pointer to the terminator, which then fails because it has no digits.
    for (size_t i = 0; i < offset; ++i) {
        if (line[i] == '\0')
            return nullptr;
    }
    return line + offset;
}

} // namespace

void tg_console_trim_ascii_space(char *text)
{
    if (text == nullptr)
        return;
    size_t length = std::strlen(text);
    // Example: "  ab \n" has length 6 and drops to 4 at the end, start becomes 2, and "ab" is
    // moved to the front with its terminator at index 2.
    while (length > 0 && is_space(text[length - 1]))
        --length;
    size_t start = 0;
    while (start < length && is_space(text[start]))
        ++start;
    std::memmove(text, text + start, length - start);
    text[length - start] = '\0';
}

tg_console_parse_status tg_console_parse_index_command(const char *line, size_t offset, char *out,
                                                       size_t capacity)
{
    const char *p = from_offset(line, offset);
    if (p == nullptr || out == nullptr)
        return TG_CONSOLE_PARSE_NOT_THIS_FORM;
    p = skip_blanks(p);
    const char *digits = p;
    while (is_digit(*p))
        ++p;
    // Only blanks may follow the digits, so "12 3" or "12x" is refused before anything is copied.
    if (*skip_blanks(p) != '\0')
        return TG_CONSOLE_PARSE_NOT_THIS_FORM;
    return take_digits(&digits, out, capacity) ? TG_CONSOLE_PARSE_OK
                                               : TG_CONSOLE_PARSE_NOT_THIS_FORM;
}

tg_console_parse_status tg_console_parse_reply_command(const char *line, size_t offset,
                                                       char *out_index, size_t capacity,
                                                       const char **out_text)
{
    const char *p = from_offset(line, offset);
    if (p == nullptr || out_index == nullptr || out_text == nullptr)
        return TG_CONSOLE_PARSE_NOT_THIS_FORM;
    p = skip_blanks(p);
    const char *q = p;
    while (is_digit(*q))
        ++q;
    const char *text = skip_blanks(q);
    // The text may follow the digits with no blank between them, as in "5hi". "5" or "5   " has no
    // text and is refused.
    if (q == p || *text == '\0')
        return TG_CONSOLE_PARSE_NOT_THIS_FORM;
    if (!take_digits(&p, out_index, capacity))
        return TG_CONSOLE_PARSE_NOT_THIS_FORM;
    *out_text = text;
    return TG_CONSOLE_PARSE_OK;
}

tg_console_parse_status tg_console_parse_watch_command(const char *line, uint32_t *out_seconds)
{
    if (line == nullptr || out_seconds == nullptr)
        return TG_CONSOLE_PARSE_NOT_THIS_FORM;
    const char *p = line;
    if (*p == '/')
        ++p;
    // "watch" is matched only as a prefix here; the next check refuses "/watchx".
    if (std::strncmp(p, "watch", 5) != 0)
        return TG_CONSOLE_PARSE_NOT_THIS_FORM;
    p += 5;
    if (*p != '\0' && !is_blank(*p))
        return TG_CONSOLE_PARSE_NOT_THIS_FORM;
    p = skip_blanks(p);
    // "offx" misses here and then fails the digit check, because 'o' is not a digit.
    if (std::strncmp(p, "off", 3) == 0 && *skip_blanks(p + 3) == '\0') {
        *out_seconds = 0;
        return TG_CONSOLE_PARSE_OK;
    }
    if (!is_digit(*p))
        return TG_CONSOLE_PARSE_NOT_THIS_FORM;
    uint32_t value = 0;
    while (is_digit(*p)) {
        uint32_t digit = static_cast<uint32_t>(*p - '0');
        // Refuses the digit that would wrap: 429496729 followed by 6 exceeds (4294967295 - 6) / 10
        // = 429496728.
        if (value > (UINT32_MAX - digit) / 10)
            return TG_CONSOLE_PARSE_NOT_THIS_FORM;
        value = value * 10 + digit;
        ++p;
    }
    // The range check comes after the whole number is read, so "3601" or "3600x" is not this form.
    if (*skip_blanks(p) != '\0' || value > TG_CONSOLE_WATCH_MAX_SECONDS)
        return TG_CONSOLE_PARSE_NOT_THIS_FORM;
    *out_seconds = value;
    return TG_CONSOLE_PARSE_OK;
}

const char *tg_console_parse_status_name(unsigned status)
{
    switch (status) {
    case TG_CONSOLE_PARSE_OK:
        return "ok";
    case TG_CONSOLE_PARSE_NOT_THIS_FORM:
        return "not-this-form";
    default:
        return "unknown";
    }
}
