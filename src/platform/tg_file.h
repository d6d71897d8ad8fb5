// Whole-file helpers for the program's small local files. Every small
// configuration or state file is read and written through these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

enum tg_file_status : unsigned {
    TG_FILE_OK = 0,
    TG_FILE_INVALID_ARGUMENT = 1, // null/empty path, null buffer, zero capacity, no length output
    TG_FILE_OPEN_FAILED = 2,      // missing or unreadable (read); cannot create (write)
    TG_FILE_READ_FAILED = 3,
    TG_FILE_TOO_LARGE = 4,        // more bytes than capacity - 1
    TG_FILE_WRITE_FAILED = 5,     // short write, stream error, failed close or replace
    TG_FILE_EXISTS = 6,           // the new file's name is taken
};

// Reads the whole file into `buffer` (at most capacity - 1 bytes) and terminates
// it. On any failure the buffer starts with a NUL and *length is 0. Bytes are
// kept as they are, embedded NULs included.
[[nodiscard]] tg_file_status tg_file_read_text(const char *path, char *buffer,
                                               size_t capacity, size_t *length);

// Replaces the file with `length` bytes of `data`. The new content goes to a
// temporary file beside the target, is forced to disk and renamed over the
// target, so an interrupted or failed write leaves the old file untouched and no
// temporary behind. A null `data` with length 0 gives an empty file. An existing
// file keeps its permissions; a new one gets the default mode.
[[nodiscard]] tg_file_status tg_file_write_text(const char *path, const void *data,
                                                size_t length);

// As tg_file_write_text, for files holding secrets: the result is readable and
// writable by the owner only (0600), also when it replaces an existing file.
[[nodiscard]] tg_file_status tg_file_write_private(const char *path, const void *data,
                                                   size_t length);

// Appends `length` bytes, creating the file when needed.
[[nodiscard]] tg_file_status tg_file_append_text(const char *path, const void *data,
                                                 size_t length);

// 1 when `path` names a file that can be opened and read (a directory is not
// a file here, also on systems that open one for reading), else 0.
[[nodiscard]] int tg_file_exists(const char *path);

// Removes the file. ok, invalid-argument, or open-failed when it could not be
// removed (missing included).
tg_file_status tg_file_remove(const char *path);

// Renames `from` to `to`, replacing `to`. ok, invalid-argument or write-failed.
[[nodiscard]] tg_file_status tg_file_move(const char *from, const char *to);

// Reads at most the last capacity - 1 bytes of the file into `buffer` and
// terminates it (a log or scratch file of any size). As tg_file_read_text on
// failure.
[[nodiscard]] tg_file_status tg_file_read_tail(const char *path, char *buffer,
                                               size_t capacity, size_t *length);

// Reads and writes are unbuffered: the bytes go straight between the caller's
// buffer and the file, so no copy of a secret is left in a stdio buffer.

// ---- large files, a piece at a time ------------------------------------------------
// For files of any size (sent and saved files): the caller's buffer is the
// only one, nothing is held in memory.

struct tg_file_reader {
    FILE *stream;
    uint64_t size;     // the size when opened
    uint64_t position; // bytes read so far
};

// Opens a regular file for reading and learns its size. open-failed for a
// missing or unreadable file, read-failed for something that is not a
// regular file (a directory, a device, a pipe: checked before opening, so
// nothing blocks).
[[nodiscard]] tg_file_status tg_file_reader_open(const char *path, tg_file_reader *reader);
// Reads up to `capacity` bytes; fewer only at the end of the file (0 there).
[[nodiscard]] tg_file_status tg_file_reader_read(tg_file_reader *reader, void *buffer,
                                                 size_t capacity, size_t *length);
// Closes; a closed or never opened reader is ignored.
void tg_file_reader_close(tg_file_reader *reader);

// A new file written a piece at a time under a temporary name beside its
// final one, given its name only when complete.
struct tg_file_writer {
    FILE *stream;
    uint64_t written;
    char temp_path[1100];
};

// Starts the new file `path`: exists when something is called `path`
// already (nothing is created then), open-failed when the temporary file
// cannot be made.
[[nodiscard]] tg_file_status tg_file_writer_begin(const char *path, tg_file_writer *writer);
// Appends `length` bytes.
[[nodiscard]] tg_file_status tg_file_writer_write(tg_file_writer *writer, const void *data,
                                                  size_t length);
// Forces the bytes to storage and gives the file its name, never replacing
// a file that took the name meanwhile (exists; the temporary file is
// removed). Every failure removes the temporary file.
[[nodiscard]] tg_file_status tg_file_writer_commit(tg_file_writer *writer, const char *path);
// Drops the file: closes and removes the temporary file. Idle writers are
// ignored.
void tg_file_writer_abort(tg_file_writer *writer);

// "ok", "invalid-argument", "open-failed", "read-failed", "too-large",
// "write-failed", "exists"; "unknown" for anything else.
const char *tg_file_status_name(unsigned status);
