// Program entry: parses the command line, applies the global settings, prints
// the start-up lines and runs one mode.
#pragma once

#include <cstddef>

// Exit status: 0 success, 1 command-line error, 2 failure (or the mode's own status).
int tg_app_run(int argc, char **argv);

// Joins the data directory and a file name: "dir/name", or "dirname" when dir
// ends in ':', '/' or '\\', or "name" for an empty or null dir. 0 on success;
// 1 when the result with its NUL does not fit 256 bytes (nothing written).
[[nodiscard]] int tg_build_data_file_path(const char *dir, const char *name, char out[256]);

// Appends a NUL-terminated text while it fits (length + 1 below capacity),
// keeping the buffer terminated. 1 if the text did not fit (what fitted stays).
int tg_app_append_text(char *buffer, size_t capacity, size_t *length, const char *text);
