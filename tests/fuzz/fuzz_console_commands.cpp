// Console command parsers over arbitrary typed lines. Input: one byte for the
// offset (% 16), one for the capacity (% 24), then the line (cut at 511 bytes
// and at its first NUL).
//
// Invariants: trimming leaves no whitespace at either end and the result is a
// piece of the input; an accepted index is only digits, fits the capacity and
// stands alone in the line after the offset; an accepted reply has digits
// that fit, a text that points into the line, is not empty and does not
// start with a blank; a rejected parse leaves its outputs alone; an accepted
// watch value is at most 3600 and comes from a line starting with the word.
#include "fuzz_support.h"

#include "tg_console.h"

#include <cstring>

namespace {

constexpr size_t kLine = 512;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool all_digits(const char *s)
{
    if (*s == '\0')
        return false;
    for (; *s != '\0'; ++s) {
        if (*s < '0' || *s > '9')
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kw_fuzz_input in{data, size};
    const size_t offset = in.byte() % 16;
    const size_t capacity = in.byte() % 24;
    char line[kLine];
    size_t length = in.size < kLine - 1 ? in.size : kLine - 1;
    std::memcpy(line, in.data, length);
    line[length] = '\0';
    length = std::strlen(line);

    char trimmed[kLine];
    std::memcpy(trimmed, line, length + 1);
    tg_console_trim_ascii_space(trimmed);
    const size_t tn = std::strlen(trimmed);
    KW_FUZZ_CHECK(tn <= length);
    if (tn > 0) {
        KW_FUZZ_CHECK(!is_space(trimmed[0]) && !is_space(trimmed[tn - 1]));
        KW_FUZZ_CHECK(std::strstr(line, trimmed) != nullptr);
    }

    char out[32];
    std::memset(out, 'Z', sizeof out);
    if (tg_console_parse_index_command(line, offset, out, capacity) == TG_CONSOLE_PARSE_OK) {
        KW_FUZZ_CHECK(offset <= length);
        const size_t n = kw_fuzz_field_length(out, sizeof out);
        KW_FUZZ_CHECK(n + 1 <= capacity && all_digits(out));
        for (size_t i = offset; i < length; ++i)
            KW_FUZZ_CHECK(is_blank(line[i]) || (line[i] >= '0' && line[i] <= '9'));
    } else {
        KW_FUZZ_CHECK(out[0] == 'Z');
    }

    std::memset(out, 'Z', sizeof out);
    const char *text = nullptr;
    if (tg_console_parse_reply_command(line, offset, out, capacity, &text) ==
        TG_CONSOLE_PARSE_OK) {
        const size_t n = kw_fuzz_field_length(out, sizeof out);
        KW_FUZZ_CHECK(n + 1 <= capacity && all_digits(out));
        KW_FUZZ_CHECK(text != nullptr && kw_fuzz_inside(text, 1, line, length));
        KW_FUZZ_CHECK(text >= line + offset + n && !is_blank(*text) && *text != '\0');
    } else {
        KW_FUZZ_CHECK(out[0] == 'Z' && text == nullptr);
    }

    uint32_t seconds = 0xFFFFFFFFu;
    if (tg_console_parse_watch_command(line, &seconds) == TG_CONSOLE_PARSE_OK) {
        KW_FUZZ_CHECK(seconds <= TG_CONSOLE_WATCH_MAX_SECONDS);
        KW_FUZZ_CHECK(std::strncmp(line, "/watch", 6) == 0 || std::strncmp(line, "watch", 5) == 0);
    } else {
        KW_FUZZ_CHECK(seconds == 0xFFFFFFFFu);
    }
    return 0;
}
