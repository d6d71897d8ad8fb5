// The update offset file of the Bot tools: the next offset as decimal digits
// and one line feed, so that each getUpdates returns only new updates. At most
// 38 digits (digits, line feed and terminator fit 40 bytes). Written whole
// through the atomic text-file writer; failures print one line on standard
// output naming the file and the file status.
#pragma once

#include <cstddef>

constexpr size_t TG_OFFSET_STATE_MAX_DIGITS = 38;
constexpr size_t TG_OFFSET_STATE_CAPACITY = 40;

// Loads the offset into `out` (emptied first). A missing file means no offset:
// 0 with an empty text. Surrounding whitespace is trimmed and an empty result
// is no offset. Returns 1 after printing "telegram offset file: failed:
// <status>" for another read failure or "telegram offset file: invalid offset"
// for anything but at most 38 digits that fit `out`; 1 without a message for a
// null path or output.
[[nodiscard]] int tg_offset_state_load_file(const char *path, char *out, size_t capacity);

// Rewrites the file with the digits and a line feed. 1 without a message for an
// offset that is empty, not all digits or longer than 38; 1 after
// "telegram offset file: write failed: <status>" when the write fails. In
// verbose mode success prints "telegram offset saved: <offset>".
[[nodiscard]] int tg_offset_state_save_file(const char *path, const char *offset);
[[nodiscard]] int tg_offset_state_save_file_mode(const char *path, const char *offset,
                                                 int verbose);
