/*
 * Writes one flushed failure line, "label: reason" or "label: reason (status)", to a stream.
 * tg_report and tg_reportf both end in tg_vreportf, which alone does the writing.
 */
#include "tg_report.h"

void tg_vreportf(FILE *out, const char *label, const char *format, va_list args)
{
    if (out == nullptr)
        return;
    std::fprintf(out, "%s: ", label != nullptr ? label : "kettlewire");
    // A null format prints an empty reason, leaving just the label and colon.
    std::vfprintf(out, format != nullptr ? format : "", args);
    std::fputc('\n', out);
    std::fflush(out);
}

void tg_reportf(FILE *out, const char *label, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    tg_vreportf(out, label, format, args);
    va_end(args);
}

void tg_report(FILE *out, const char *label, const char *reason, const char *status)
{
    if (status != nullptr)
        tg_reportf(out, label, "%s (%s)", reason, status);
    else
        tg_reportf(out, label, "%s", reason);
}
