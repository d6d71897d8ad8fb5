// Platform contracts: every operating-system service the portable code uses,
// with the connections of tg_net.h, tg_tls.h and tg_stream.h and the clock of
// tg_deadline.h. The portable layers call only these functions; the Linux
// implementation lives in tg_platform_linux*.cpp and tg_platform_tls_*.cpp.
#pragma once

#include "tg_net.h"
#include "tg_tls.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

// ---- identity and output ---------------------------------------------------

// "Linux".
const char *tg_platform_name();

// The program's own data directory, "$XDG_DATA_HOME/kettlewire/" (default
// "~/.local/share/kettlewire/"), with a trailing '/'. Created on first use.
// Falls back to "./" when no home directory is known.
const char *tg_platform_default_data_dir();

// The folder saved files go to by default: $XDG_DOWNLOAD_DIR, else
// "Downloads" in the home directory, else the working directory ("."),
// without a trailing separator. 0, or -1 when it does not fit (out is "").
[[nodiscard]] int tg_platform_download_dir(char *out, size_t capacity);

// Desktop start: makes the data directory the current directory.
void tg_platform_workbench_init();

// "[linux:<level>] <text>\n" on the log stream: standard output unless
// tg_platform_set_log_stream chose another (null goes back to standard output).
void tg_platform_log(const char *level_name, const char *text);
void tg_platform_set_log_stream(FILE *stream);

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

// What `path` names, without opening it (so a pipe or a device never
// blocks): 1 a regular file, 0 something else (a directory, a pipe, a
// device), -1 nothing that can be reached.
[[nodiscard]] int tg_platform_path_is_regular(const char *path);

// The size of the regular file open on `stream`. 0, or -1 when it is not a
// regular file (a directory, a device, a pipe) or its size is unknown.
[[nodiscard]] int tg_platform_stream_size(FILE *stream, uint64_t *size);

// Gives the file `from` the further name `to` only when nothing is called
// `to` yet (the check and the naming are one step). 0, 1 when `to` exists,
// -1 for any other failure.
[[nodiscard]] int tg_platform_link_new(const char *from, const char *to);

// Gives an existing file owner-only permissions (0600). 0 or -1.
int tg_platform_restrict_file(const char *path);

// 1 when the file exists and can be read or written by others than its owner.
int tg_platform_file_is_shared(const char *path);

// ---- time, break and bell ---------------------------------------------------


// Seconds since 1970-01-01 in local time (UTC plus the zone's offset).
[[nodiscard]] uint32_t tg_platform_local_epoch();

// Sleeps; 0 returns at once. A Ctrl-C during the sleep ends it early.
void tg_platform_sleep_seconds(unsigned seconds);

// 1 when the user pressed Ctrl-C (SIGINT) since the break handler was
// installed, else 0; the flag is never cleared. The first call installs the
// handler; a second Ctrl-C while one is pending ends the program as usual.
[[nodiscard]] int tg_platform_break_pending();

// Installs the break handler (also done by the first tg_platform_break_pending).
void tg_platform_break_install();

// The divisor of the network timings (keep-alive, reconnect waits) named by
// the environment variable KW_NET_TIME_DIVISOR: a whole number from 1 to 1000,
// else 1. Only tests set it, to shorten waits of real time.
[[nodiscard]] unsigned tg_platform_net_time_divisor();

// The terminal bell, when standard output is a terminal.
void tg_platform_display_beep();

// ---- console input (standard input) ---------------------------------------

// Raw mode (on > 0: no line editing, no echo; Ctrl-C still breaks) or back to
// the mode the terminal had. 0, or -1 when standard input is no terminal.
int tg_platform_stdin_set_raw(int on);

// 1 when a character can be read within `seconds` (0 polls), else 0. Returns 0
// early when a break becomes pending while waiting.
[[nodiscard]] int tg_platform_stdin_readable(unsigned seconds);

// 1 with the character stored (and fed to the entropy ring), 0 when none came
// within the time-out, -1 on end of input, read error or a null `out`.
[[nodiscard]] int tg_platform_stdin_read_char(unsigned seconds, char *out);

// Reads a line without echo in raw mode: Return or line feed ends it,
// backspace/delete removes the last character, characters beyond size - 1 are
// dropped. 0 with the NUL-terminated line; -1 for a null buffer, zero size, end
// of input or a break (then the whole buffer is wiped).
[[nodiscard]] int tg_platform_stdin_read_hidden_line(char *buffer, size_t size);

// Feeds two window-event values into the entropy ring.
void tg_platform_note_input_event(unsigned a, unsigned b);

// ---- entropy -----------------------------------------------------------------

// Fills `buffer` with `length` random bytes from the kernel (getrandom, then
// /dev/urandom, then /dev/random) or, when they fail, from the internal
// generator (seeded from clocks, memory figures, input events and the seed file
// "data/telegram-seed.bin" in the data directory or the current directory).
// 1 on success (also for length 0), 0 only for a null buffer.
[[nodiscard]] int tg_platform_random_bytes(void *buffer, size_t length);

// Fault injection for tests: `use_getrandom` 0 skips the system call; the two
// device paths replace "/dev/urandom" and "/dev/random" (null restores the
// default). Not for use by the program.
void tg_platform_entropy_set_sources(int use_getrandom, const char *primary_device,
                                     const char *secondary_device);
