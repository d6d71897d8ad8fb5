// Platform contracts: every operating-system service the portable code uses.
// The portable layers call only these functions; the Linux implementation lives
// in tg_platform_linux*.cpp.
#pragma once

#include <cstddef>
#include <cstdio>

// ---- identity and output ---------------------------------------------------

// "Linux".
const char *tg_platform_name();

// The program's own data directory, "$XDG_DATA_HOME/kettlewire/" (default
// "~/.local/share/kettlewire/"), with a trailing '/'. Created on first use.
// Falls back to "./" when no home directory is known.
const char *tg_platform_default_data_dir();

// Desktop start: makes the data directory the current directory.
void tg_platform_workbench_init();

// "[linux:<level>] <text>\n" on standard output.
void tg_platform_log(const char *level_name, const char *text);

// One line to the system debug channel (syslog, debug priority); null is ignored.
void tg_platform_debug(const char *text);

// Path of the null device ("/dev/null").
const char *tg_platform_null_device();

// ---- file-system helpers for the text-file and configuration modules ------

// Creates a directory (mode 0777 before umask). 0 on success or when it exists, -1 otherwise.
int tg_platform_make_dir(const char *path);

// Flushes a stream and forces its data to the storage device. 0 or -1.
int tg_platform_sync_stream(FILE *stream);

// Forces the directory entry changes of the directory holding `path` to storage.
// Best effort; returns 0 or -1.
int tg_platform_sync_parent_dir(const char *path);

// Opens a new, not yet existing file for writing in binary mode beside `path`
// ("<path>.tmp-<pid>-<n>"), writing its name into `temp_path`. With `owner_only`
// the file is readable by its owner only (0600); otherwise it takes the mode of
// an existing `path`, or the default mode for new files. Null on failure.
FILE *tg_platform_create_temp_beside(const char *path, int owner_only,
                                     char *temp_path, size_t temp_size);

// Gives an existing file owner-only permissions (0600). 0 or -1.
int tg_platform_restrict_file(const char *path);

// 1 when the file exists and can be read or written by others than its owner.
int tg_platform_file_is_shared(const char *path);
