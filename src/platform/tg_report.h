// The one reporter of failure lines: "label: reason\n" or
// "label: reason (status)\n". Every account, protocol and client operation
// reports through it, so the shape of a failure line is the same everywhere.
#pragma once

#include <cstdarg>
#include <cstdio>

// One line on `out` (nothing when `out` is null); `status` (a status name)
// may be null. A null label prints as "kettlewire". The stream is flushed.
void tg_report(FILE *out, const char *label, const char *reason, const char *status = nullptr);

// The same with a printf-style reason.
[[gnu::format(printf, 3, 4)]] void tg_reportf(FILE *out, const char *label, const char *format,
                                              ...);
void tg_vreportf(FILE *out, const char *label, const char *format, va_list args);
