// The update offset file.
#include "tg_offset_state.h"

#include "tg_file.h"

#include <cstdio>
#include <cstring>

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// 1..38 digits and nothing else.
bool valid_offset(const char *text, size_t length)
{
    // Digits only: a sign, a dot, an inner space or an empty span fails.
    if (length == 0 || length > TG_OFFSET_STATE_MAX_DIGITS)
        return false;
    for (size_t i = 0; i < length; ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    return true;
}

} // namespace

// Returns 0 with an offset or with an empty `out` when nothing is saved. Returns 1, after printing
// a line for file faults, on bad arguments, read faults or an invalid offset.
int tg_offset_state_load_file(const char *path, char *out, size_t capacity)
{
    if (out != nullptr && capacity > 0)
        out[0] = '\0';
    if (path == nullptr || out == nullptr || capacity == 0)
        return 1;
    // Room for a little whitespace around the longest offset.
    char text[128];
    size_t length = 0;
    tg_file_status fs = tg_file_read_text(path, text, sizeof text, &length);
    // A missing or unopenable file means no saved offset, not an error.
    if (fs == TG_FILE_OPEN_FAILED)
        return 0;
    // An offset with a little whitespace fits in 128 bytes, so a larger file cannot hold a valid
    // one.
    if (fs == TG_FILE_TOO_LARGE) {
        std::puts("telegram offset file: invalid offset");
        return 1;
    }
    if (fs != TG_FILE_OK) {
        std::printf("telegram offset file: failed: %s\n", tg_file_status_name(fs));
        return 1;
    }
    size_t first = 0;
    while (first < length && is_space(text[first]))
        ++first;
    size_t end = length;
    while (end > first && is_space(text[end - 1]))
        --end;
    size_t n = end - first;
    // An empty or whitespace-only file also counts as no saved offset.
    if (n == 0)
        return 0;
    // An offset that would not fit the caller's buffer is reported the same way as a malformed
    // one.
    if (!valid_offset(text + first, n) || n + 1 > capacity) {
        std::puts("telegram offset file: invalid offset");
        return 1;
    }
    std::memcpy(out, text + first, n);
    out[n] = '\0';
    return 0;
}

int tg_offset_state_save_file_mode(const char *path, const char *offset, int verbose)
{
    if (path == nullptr || offset == nullptr)
        return 1;
    // Capping the count at one past the maximum makes an overlong string fail validation without
    // reading all of it.
    size_t n = strnlen(offset, TG_OFFSET_STATE_MAX_DIGITS + 1);
    if (!valid_offset(offset, n))
        return 1;
    char line[TG_OFFSET_STATE_CAPACITY];
    std::memcpy(line, offset, n);
    line[n] = '\n';
    // The file holds only the digits and a newline; no terminator is written because the length is
    // passed.
    tg_file_status fs = tg_file_write_text(path, line, n + 1);
    if (fs != TG_FILE_OK) {
        std::printf("telegram offset file: write failed: %s\n", tg_file_status_name(fs));
        return 1;
    }
    if (verbose != 0)
        std::printf("telegram offset saved: %s\n", offset);
    return 0;
}

int tg_offset_state_save_file(const char *path, const char *offset)
{
    return tg_offset_state_save_file_mode(path, offset, 0);
}
