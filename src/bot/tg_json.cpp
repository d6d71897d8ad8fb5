// JSON scanner: lookups by rescanning, strings decoded on copy-out.
#include "tg_json.h"

#include "tg_text.h"

#include <array>
#include <cstring>

namespace {

constexpr std::array<const char *, 6> kTypeNames = {"null",   "bool",   "number",
                                                    "string", "object", "array"};
constexpr std::array<const char *, 6> kStatusNames = {
    "ok", "invalid-argument", "invalid-json", "not-found", "type-mismatch", "buffer-too-small"};
static_assert(kStatusNames.size() == TG_JSON_BUFFER_TOO_SMALL + 1);

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Returns `length` when only whitespace remains, so every caller tests the result against `length`
// before it reads a byte.
size_t skip_space(const char *text, size_t length, size_t position)
{
    while (position < length && is_space(text[position]))
        ++position;
    return position;
}

// The caller must keep `position <= length`; scan_value only calls this with `position < length`,
// so the subtraction cannot wrap. Only a prefix is matched, so "truex" passes here and the
// following byte is left to the caller.
bool literal_at(const char *text, size_t length, size_t position, const char *word)
{
    size_t n = std::strlen(word);
    return length - position >= n && std::memcmp(text + position, word, n) == 0;
}

// Digits from `position`; at least one required. Returns the position after
// them, or `position` when there is none.
size_t skip_digits(const char *text, size_t length, size_t position)
{
    while (position < length && is_digit(text[position]))
        ++position;
    return position;
}

// Follows the JSON number grammar: an optional minus, an integer part, an optional fraction, then
// an optional exponent. Example: "-0.5e+3" at 0 passes '-', '0', ".5" and "e+3" and sets *next to
// 7. For "01" only "0" is taken and *next is 1, so the caller's ',' or '}' check meets the '1'.
tg_json_status scan_number(const char *text, size_t length, size_t position, size_t *next)
{
    size_t p = position;
    if (p < length && text[p] == '-')
        ++p;
    // A lone '-', or a first byte such as '+', '.', 'x' or '}', is rejected here. This is how
    // scan_value's catch-all branch turns any unknown leading byte into invalid-json.
    if (p >= length || !is_digit(text[p]))
        return TG_JSON_INVALID_JSON;
    if (text[p] == '0')
        ++p; // a leading zero takes no further integer digits
    else
        p = skip_digits(text, length, p);
    // A fraction needs at least one digit, so "1." is invalid.
    if (p < length && text[p] == '.') {
        size_t q = skip_digits(text, length, p + 1);
        if (q == p + 1)
            return TG_JSON_INVALID_JSON;
        p = q;
    }
    // The exponent sign is optional but digits are required, so "1e" and "1e+" are invalid.
    if (p < length && (text[p] == 'e' || text[p] == 'E')) {
        ++p;
        if (p < length && (text[p] == '+' || text[p] == '-'))
            ++p;
        size_t q = skip_digits(text, length, p);
        if (q == p)
            return TG_JSON_INVALID_JSON;
        p = q;
    }
    *next = p;
    return TG_JSON_OK;
}

// Appends `n` bytes when they and the terminator fit; false otherwise.
bool put_bytes(char *out, size_t capacity, size_t *used, const char *bytes, size_t n)
{
    // Written as a subtraction because `*used` always stays below `capacity`, which leaves room
    // for the terminator. The bytes are appended whole or not at all, so a decoded character is
    // never split.
    if (capacity - *used < n + 1)
        return false;
    std::memcpy(out + *used, bytes, n);
    *used += n;
    // The terminator follows every append, so the output is a valid C string after each step.
    out[*used] = '\0';
    return true;
}

// The caller supplies a 4-byte buffer and a code point no higher than a surrogate pair can
// produce. Example: 0xE9 takes the two-byte branch and gives 0xC3 0xA9.
size_t encode_utf8(uint32_t cp, char *b)
{
    if (cp < 0x80) {
        b[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        b[0] = static_cast<char>(0xC0 | (cp >> 6));
        b[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        b[0] = static_cast<char>(0xE0 | (cp >> 12));
        b[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        b[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    // Reached only for cp >= 0x10000, which only a surrogate pair yields. Example: 0x1F600 gives
    // 0xF0 0x9F 0x98 0x80.
    b[0] = static_cast<char>(0xF0 | (cp >> 18));
    b[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    b[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    b[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

// The member lookup loop shared by the typed getters.
tg_json_status find_typed(const char *text, size_t length, const char *key,
                          tg_json_value_type type, tg_json_value *value)
{
    // Passes through not-found, invalid-json and invalid-argument unchanged; object_get has
    // already cleared `*value`.
    tg_json_status st = tg_json_object_get(text, length, key, value);
    if (st != TG_JSON_OK)
        return st;
    // On a mismatch `*value` still describes the member that was found, but the typed getters
    // ignore it in that case.
    return value->type == type ? TG_JSON_OK : TG_JSON_TYPE_MISMATCH;
}

} // namespace

const char *tg_json_value_type_name(unsigned type)
{
    // The table order must match the enum values 0 to 5; any larger value maps to "unknown".
    return type < kTypeNames.size() ? kTypeNames[type] : "unknown";
}

const char *tg_json_status_name(unsigned status)
{
    return status < kStatusNames.size() ? kStatusNames[status] : "unknown";
}

tg_json_status tg_json_decode_hex4(const char *text, size_t length, size_t position,
                                   uint32_t *out_value)
{
    if (text == nullptr || out_value == nullptr)
        return TG_JSON_INVALID_ARGUMENT;
    // `position > length` is tested first, so `length - position` cannot wrap.
    if (position > length || length - position < 4)
        return TG_JSON_INVALID_JSON;
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) {
        int h = tg_text_hex_value(text[position + i]);
        if (h < 0)
            return TG_JSON_INVALID_JSON;
        // Digits are read most significant first. Example: "00e9" builds 0x0, 0x0, 0xE and then
        // 0xE9.
        v = v << 4 | static_cast<uint32_t>(h);
    }
    *out_value = v;
    return TG_JSON_OK;
}

tg_json_status tg_json_scan_string(const char *text, size_t length, size_t position,
                                   const char **out_start, size_t *out_length,
                                   size_t *out_next)
{
    if (text == nullptr || out_start == nullptr || out_length == nullptr || out_next == nullptr)
        return TG_JSON_INVALID_ARGUMENT;
    // Since `position < length`, the subtraction is safe; fewer than two bytes cannot hold both
    // quotes.
    if (position >= length || text[position] != '"' || length - position < 2)
        return TG_JSON_INVALID_JSON;
    size_t p = position + 1;
    while (p < length) {
        unsigned char c = static_cast<unsigned char>(text[p]);
        // The span excludes both quotes. Example: `"ab"` at 0 gives start text+1, length 2 and
        // next 4.
        if (c == '"') {
            *out_start = text + position + 1;
            *out_length = p - position - 1;
            *out_next = p + 1;
            return TG_JSON_OK;
        }
        // Only raw control bytes are refused; bytes of 0x80 and above pass without any UTF-8
        // check.
        if (c < 0x20)
            return TG_JSON_INVALID_JSON;
        if (c != '\\') {
            ++p;
            continue;
        }
        // A backslash as the last byte cannot start an escape.
        if (p + 1 >= length)
            return TG_JSON_INVALID_JSON;
        char e = text[p + 1];
        if (e == 'u') {
            uint32_t ignored = 0;
            // Only four hex digits are required here; surrogate pairing is checked when the string
            // is decoded, not while it is scanned.
            if (tg_json_decode_hex4(text, length, p + 2, &ignored) != TG_JSON_OK)
                return TG_JSON_INVALID_JSON;
            p += 6;
        } else if (std::strchr("\"\\/bfnrt", e) != nullptr && e != '\0') {
            p += 2;
        } else {
            return TG_JSON_INVALID_JSON;
        }
    }
    // The text ended before the closing quote.
    return TG_JSON_INVALID_JSON;
}

tg_json_status tg_json_scan_container(const char *text, size_t length, size_t position,
                                      char open_char, char close_char, size_t *out_next)
{
    if (text == nullptr || out_next == nullptr)
        return TG_JSON_INVALID_ARGUMENT;
    if (position >= length || text[position] != open_char)
        return TG_JSON_INVALID_JSON;
    // Only brackets of `open_char`'s kind change the depth. Example: `[1,"]",[2]]` skips the
    // quoted ']', goes to depth 2 at "[2" and returns next = 11.
    size_t depth = 1;
    size_t p = position + 1;
    while (p < length) {
        char c = text[p];
        // Skipping whole strings keeps brackets inside them from being counted.
        if (c == '"') {
            const char *s = nullptr;
            size_t n = 0;
            size_t next = 0;
            if (tg_json_scan_string(text, length, p, &s, &n, &next) != TG_JSON_OK)
                return TG_JSON_INVALID_JSON;
            p = next;
            continue;
        }
        if (c == open_char) {
            ++depth;
        } else if (c == close_char) {
            if (--depth == 0) {
                *out_next = p + 1;
                return TG_JSON_OK;
            }
        }
        ++p;
    }
    // The text ended with brackets still open.
    return TG_JSON_INVALID_JSON;
}

tg_json_status tg_json_scan_value(const char *text, size_t length, size_t position,
                                  tg_json_value *out_value, size_t *out_next)
{
    if (text == nullptr || out_value == nullptr || out_next == nullptr)
        return TG_JSON_INVALID_ARGUMENT;
    size_t p = skip_space(text, length, position);
    if (p >= length)
        return TG_JSON_INVALID_JSON;
    tg_json_value v{};
    size_t next = 0;
    tg_json_status st = TG_JSON_OK;
    char c = text[p];
    if (c == '"') {
        v.type = TG_JSON_STRING;
        st = tg_json_scan_string(text, length, p, &v.start, &v.length, &next);
    } else if (c == '{' || c == '[') {
        v.type = c == '{' ? TG_JSON_OBJECT : TG_JSON_ARRAY;
        // When the scan fails, `next` stays 0 and the span computed below is meaningless, but it
        // is discarded because `*out_value` is written only after the status check.
        st = tg_json_scan_container(text, length, p, c, c == '{' ? '}' : ']', &next);
        v.start = text + p;
        v.length = next - p;
    } else if (c == 't' || c == 'f' || c == 'n') {
        const char *word = c == 't' ? "true" : c == 'f' ? "false" : "null";
        if (!literal_at(text, length, p, word))
            return TG_JSON_INVALID_JSON;
        v.type = c == 'n' ? TG_JSON_NULL : TG_JSON_BOOL;
        // bool_value is 1 only for "true"; it is 0 for both false and null.
        v.bool_value = c == 't' ? 1 : 0;
        v.start = text + p;
        v.length = std::strlen(word);
        next = p + v.length;
    } else {
        // Everything else is taken as a number, so a stray '}', ']' or ',' where a value belongs
        // yields invalid-json from scan_number.
        v.type = TG_JSON_NUMBER;
        st = scan_number(text, length, p, &next);
        v.start = text + p;
        v.length = next - p;
    }
    if (st != TG_JSON_OK)
        return st;
    *out_value = v;
    *out_next = next;
    return TG_JSON_OK;
}

tg_json_status tg_json_object_get(const char *text, size_t length, const char *key,
                                  tg_json_value *out)
{
    // Cleared before the argument check, so `*out` is reset even when `text` or `key` is null.
    if (out != nullptr)
        *out = tg_json_value{};
    if (text == nullptr || key == nullptr || out == nullptr)
        return TG_JSON_INVALID_ARGUMENT;
    size_t key_length = std::strlen(key);
    // Scanning starts at byte 0, so only the outermost object is searched.
    size_t p = skip_space(text, length, 0);
    if (p >= length || text[p] != '{')
        return TG_JSON_INVALID_JSON;
    ++p;
    for (;;) {
        p = skip_space(text, length, p);
        if (p >= length)
            return TG_JSON_INVALID_JSON;
        // Reached for "{}" and also right after a comma, so `{"a":1,}` ends as not-found rather
        // than invalid-json.
        if (text[p] == '}')
            return TG_JSON_NOT_FOUND;
        const char *name = nullptr;
        size_t name_length = 0;
        size_t next = 0;
        if (tg_json_scan_string(text, length, p, &name, &name_length, &next) != TG_JSON_OK)
            return TG_JSON_INVALID_JSON;
        p = skip_space(text, length, next);
        if (p >= length || text[p] != ':')
            return TG_JSON_INVALID_JSON;
        tg_json_value value{};
        // Every member's value is scanned, matched or not, to step past it. Nested containers are
        // skipped whole, which is why inner keys are never compared.
        if (tg_json_scan_value(text, length, p + 1, &value, &next) != TG_JSON_OK)
            return TG_JSON_INVALID_JSON;
        if (name_length == key_length && std::memcmp(name, key, key_length) == 0) {
            *out = value;
            return TG_JSON_OK;
        }
        p = skip_space(text, length, next);
        if (p >= length)
            return TG_JSON_INVALID_JSON;
        if (text[p] == '}')
            return TG_JSON_NOT_FOUND;
        if (text[p] != ',')
            return TG_JSON_INVALID_JSON;
        ++p;
    }
}

tg_json_status tg_json_array_get(const char *text, size_t length, size_t index,
                                 tg_json_value *out)
{
    if (out != nullptr)
        *out = tg_json_value{};
    if (text == nullptr || out == nullptr)
        return TG_JSON_INVALID_ARGUMENT;
    size_t p = skip_space(text, length, 0);
    if (p >= length || text[p] != '[')
        return TG_JSON_INVALID_JSON;
    p = skip_space(text, length, p + 1);
    // Handled once before the loop because the loop expects a value first. A trailing comma, as in
    // `[1,]`, sends ']' to scan_value and ends as invalid-json.
    if (p < length && text[p] == ']')
        return TG_JSON_NOT_FOUND;
    for (size_t count = 0;; ++count) {
        tg_json_value value{};
        size_t next = 0;
        if (tg_json_scan_value(text, length, p, &value, &next) != TG_JSON_OK)
            return TG_JSON_INVALID_JSON;
        // Finding an element is linear in `index`. Example: in `[10,[1,2],"x"]`, index 2 passes
        // 10, skips [1,2] whole, and returns the span of x.
        if (count == index) {
            *out = value;
            return TG_JSON_OK;
        }
        p = skip_space(text, length, next);
        if (p >= length)
            return TG_JSON_INVALID_JSON;
        if (text[p] == ']')
            return TG_JSON_NOT_FOUND;
        if (text[p] != ',')
            return TG_JSON_INVALID_JSON;
        ++p;
    }
}

tg_json_status tg_json_array_first(const char *text, size_t length, tg_json_value *out)
{
    return tg_json_array_get(text, length, 0, out);
}

tg_json_status tg_json_object_get_bool(const char *text, size_t length, const char *key,
                                       int *out)
{
    // Cleared first, so `*out` is 0 on every failure.
    if (out != nullptr)
        *out = 0;
    if (out == nullptr)
        return TG_JSON_INVALID_ARGUMENT;
    tg_json_value value{};
    tg_json_status st = find_typed(text, length, key, TG_JSON_BOOL, &value);
    if (st == TG_JSON_OK)
        *out = value.bool_value;
    return st;
}

tg_json_status tg_json_object_get_string_copy(const char *text, size_t length, const char *key,
                                              char *out, size_t capacity, size_t *out_length)
{
    if (out_length != nullptr)
        *out_length = 0;
    // Emptied before validation, so a caller's buffer never keeps stale text.
    if (out != nullptr && capacity > 0)
        out[0] = '\0';
    if (out == nullptr || capacity == 0 || out_length == nullptr)
        return TG_JSON_INVALID_ARGUMENT;
    tg_json_value value{};
    tg_json_status st = find_typed(text, length, key, TG_JSON_STRING, &value);
    if (st != TG_JSON_OK)
        return st;
    // Unlike the number copy, a string that does not fit leaves the decoded prefix in `out`.
    return tg_json_string_decode(value.start, value.length, out, capacity, out_length);
}

tg_json_status tg_json_object_get_number_copy(const char *text, size_t length, const char *key,
                                              char *out, size_t capacity, size_t *out_length)
{
    if (out_length != nullptr)
        *out_length = 0;
    if (out != nullptr && capacity > 0)
        out[0] = '\0';
    if (out == nullptr || capacity == 0 || out_length == nullptr)
        return TG_JSON_INVALID_ARGUMENT;
    tg_json_value value{};
    tg_json_status st = find_typed(text, length, key, TG_JSON_NUMBER, &value);
    if (st != TG_JSON_OK)
        return st;
    // All or nothing: "12345" needs a capacity of 6, and with less the output stays empty.
    if (value.length + 1 > capacity)
        return TG_JSON_BUFFER_TOO_SMALL;
    std::memcpy(out, value.start, value.length);
    out[value.length] = '\0';
    *out_length = value.length;
    return TG_JSON_OK;
}

tg_json_status tg_json_string_decode(const char *raw, size_t raw_length, char *out,
                                     size_t capacity, size_t *out_length)
{
    if (out_length != nullptr)
        *out_length = 0;
    if (out != nullptr && capacity > 0)
        out[0] = '\0';
    if (out_length == nullptr || out == nullptr || capacity == 0 || raw == nullptr)
        return TG_JSON_INVALID_ARGUMENT;
    // `used` stays below `capacity` through put_bytes, so the final `out[used]` write is in
    // bounds.
    size_t used = 0;
    size_t p = 0;
    tg_json_status st = TG_JSON_OK;
    while (p < raw_length) {
        unsigned char c = static_cast<unsigned char>(raw[p]);
        if (c < 0x20) {
            st = TG_JSON_INVALID_JSON;
            break;
        }
        char bytes[4];
        size_t n = 0;
        size_t consumed = 0;
        if (c != '\\') {
            // A raw character is copied whole: the sequence its lead byte
            // announces, or the single byte when it does not form one.
            n = tg_text_utf8_sequence(reinterpret_cast<const uint8_t *>(raw + p), raw_length - p,
                                      nullptr);
            if (n == 0)
                n = 1;
            std::memcpy(bytes, raw + p, n);
            consumed = n;
        } else {
            if (p + 1 >= raw_length) {
                st = TG_JSON_INVALID_JSON;
                break;
            }
            char e = raw[p + 1];
            // These are the defaults for the simple escapes: two input bytes produce one output
            // byte.
            consumed = 2;
            n = 1;
            switch (e) {
            case '"': case '\\': case '/': bytes[0] = e; break;
            case 'b': bytes[0] = '\b'; break;
            case 'f': bytes[0] = '\f'; break;
            case 'n': bytes[0] = '\n'; break;
            case 'r': bytes[0] = '\r'; break;
            case 't': bytes[0] = '\t'; break;
            case 'u': {
                uint32_t cp = 0;
                if (tg_json_decode_hex4(raw, raw_length, p + 2, &cp) != TG_JSON_OK ||
                    (cp >= 0xDC00 && cp <= 0xDFFF)) {
                    st = TG_JSON_INVALID_JSON;
                    // This break leaves only the switch; the status check after the switch leaves
                    // the loop.
                    break;
                }
                consumed = 6;
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    uint32_t low = 0;
                    if (raw_length - p < 12 || raw[p + 6] != '\\' || raw[p + 7] != 'u' ||
                        tg_json_decode_hex4(raw, raw_length, p + 8, &low) != TG_JSON_OK ||
                        low < 0xDC00 || low > 0xDFFF) {
                        st = TG_JSON_INVALID_JSON;
                        break;
                    }
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    consumed = 12;
                }
                n = encode_utf8(cp, bytes);
                break;
            }
            default:
                st = TG_JSON_INVALID_JSON;
                break;
            }
            if (st != TG_JSON_OK)
                break;
        }
        // A character that does not fit with the terminator is not written, so the output ends on
        // a character boundary.
        if (!put_bytes(out, capacity, &used, bytes, n)) {
            st = TG_JSON_BUFFER_TOO_SMALL;
            break;
        }
        p += consumed;
    }
    // This runs on every outcome, invalid-json included, so the caller always gets the terminated
    // prefix and its length.
    out[used] = '\0';
    *out_length = used;
    return st;
}
