#include "tg_text.h"

#include <cstring>

namespace {

bool kept(unsigned char c, const char *keep)
{
    return keep != nullptr && c != 0 && std::strchr(keep, c) != nullptr;
}

} // namespace

size_t tg_text_utf8_sequence(const uint8_t *p, size_t length, uint32_t *codepoint)
{
    if (p == nullptr || length == 0)
        return 0;
    const uint8_t b0 = p[0];
    size_t n;
    uint32_t cp, min;
    if (b0 < 0x80) {
        n = 1, cp = b0, min = 0;
    } else if ((b0 & 0xE0) == 0xC0) {
        n = 2, cp = b0 & 0x1Fu, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        n = 3, cp = b0 & 0x0Fu, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        n = 4, cp = b0 & 0x07u, min = 0x10000;
    } else {
        return 0;
    }
    if (n > length)
        return 0;
    for (size_t i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (p[i] & 0x3Fu);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    if (codepoint != nullptr)
        *codepoint = cp;
    return n;
}

size_t tg_text_filter_utf8(const char *text, size_t length, char *out, size_t capacity,
                           const char *keep)
{
    if (out == nullptr || capacity == 0)
        return 0;
    size_t at = 0;
    const uint8_t *p = reinterpret_cast<const uint8_t *>(text);
    size_t i = 0;
    while (text != nullptr && i < length) {
        uint32_t cp = 0;
        size_t n = tg_text_utf8_sequence(p + i, length - i, &cp);
        if (n == 0 || (tg_text_is_control(cp) && !(cp < 0x80 && kept(static_cast<unsigned char>(cp), keep)))) {
            if (at + 1 >= capacity)
                break;
            out[at++] = TG_TEXT_CONTROL_PLACEHOLDER;
            i += n == 0 ? 1 : n;
            continue;
        }
        if (at + n >= capacity)
            break;
        std::memcpy(out + at, p + i, n);
        at += n;
        i += n;
    }
    out[at] = '\0';
    return at;
}

size_t tg_text_filter_latin1(const char *text, size_t length, char *out, size_t capacity,
                             const char *keep)
{
    if (out == nullptr || capacity == 0)
        return 0;
    size_t at = 0;
    for (size_t i = 0; text != nullptr && i < length && at + 1 < capacity; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        out[at++] = tg_text_is_control(c) && !(c < 0x80 && kept(c, keep))
                        ? TG_TEXT_CONTROL_PLACEHOLDER
                        : static_cast<char>(c);
    }
    out[at] = '\0';
    return at;
}

void tg_text_copy(char *to, size_t capacity, const char *from)
{
    if (to == nullptr || capacity == 0)
        return;
    size_t n = from == nullptr ? 0 : std::strlen(from);
    if (n > capacity - 1)
        n = capacity - 1;
    if (n != 0)
        std::memcpy(to, from, n);
    to[n] = '\0';
}

bool tg_parse_u64_span(const char *text, size_t length, uint64_t *out)
{
    if (text == nullptr || length == 0 || out == nullptr)
        return false;
    uint64_t value = 0;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
        if (value > (UINT64_MAX - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    *out = value;
    return true;
}

bool tg_parse_u32_span(const char *text, size_t length, uint32_t *out)
{
    uint64_t value = 0;
    if (out == nullptr || !tg_parse_u64_span(text, length, &value) || value > UINT32_MAX)
        return false;
    *out = static_cast<uint32_t>(value);
    return true;
}

bool tg_parse_u64(const char *text, uint64_t *out)
{
    return text != nullptr && tg_parse_u64_span(text, std::strlen(text), out);
}

bool tg_parse_u32(const char *text, uint32_t *out)
{
    return text != nullptr && tg_parse_u32_span(text, std::strlen(text), out);
}

bool tg_parse_i64(const char *text, int64_t *out)
{
    if (text == nullptr || out == nullptr)
        return false;
    const bool negative = text[0] == '-';
    uint64_t magnitude = 0;
    if (!tg_parse_u64(text + (negative ? 1 : 0), &magnitude))
        return false;
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    if (magnitude > limit)
        return false;
    // Two's complement without overflow: -(2^63) is reached through the
    // unsigned negation.
    *out = negative ? static_cast<int64_t>(~magnitude + 1) : static_cast<int64_t>(magnitude);
    return true;
}

int tg_text_hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
