// Full-screen layout over arbitrary texts and size reports. Input: rows
// (% 40), columns (% 140), a settings byte (bit 0 UTF-8, bit 1 dark theme
// with colours on, bit 2 page back before the lines), a report length byte,
// that many bytes of size report, then transcript lines split at '\n' (the
// first is also the status, the last also the input).
//
// Invariants: an accepted size report lies within 8..300 rows and 20..1000
// columns; in everything the layout writes, every control is the escape of a
// complete control sequence (ESC "[", parameters, a final byte) or, on
// Latin-1, the CSI byte starting one; DEL and other C1 bytes never appear;
// on UTF-8 all shown text is well-formed UTF-8 without C1 controls; and no
// row gets more display columns than the window is wide.
#include "fuzz_support.h"

#include "tg_console_tui.h"
#include "tg_console_ui.h"
#include "tg_text.h"
#include "tg_text_width.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct script {
    const uint8_t *data;
    size_t size;
};

int script_read(void *context, unsigned, char *out)
{
    script *s = static_cast<script *>(context);
    if (s->size == 0)
        return 0;
    *out = static_cast<char>(*s->data++);
    --s->size;
    return 1;
}

// Length of the complete control sequence at p, or 0.
size_t sequence_at(const unsigned char *p, size_t n, bool latin1)
{
    size_t i = 0;
    if (n >= 2 && p[0] == 0x1B && p[1] == '[')
        i = 2;
    else if (latin1 && n >= 1 && p[0] == 0x9B)
        i = 1;
    else
        return 0;
    while (i < n && p[i] >= 0x20 && p[i] <= 0x3F)
        ++i;
    return i < n && p[i] >= 0x40 && p[i] <= 0x7E ? i + 1 : 0;
}

void check_output(const char *out, size_t n, bool latin1, unsigned columns)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(out);
    size_t width = 0;
    for (size_t i = 0; i < n;) {
        const size_t seq = sequence_at(p + i, n - i, latin1);
        if (seq > 0) {
            if (p[i + seq - 1] == 'H')
                width = 0; // a cursor move starts a new row
            i += seq;
            continue;
        }
        KW_FUZZ_CHECK(p[i] >= 0x20 && p[i] != 0x7F);
        if (latin1) {
            KW_FUZZ_CHECK(p[i] < 0x80 || p[i] > 0x9F);
            ++width;
            ++i;
        } else {
            uint32_t cp = 0;
            const size_t len = tg_text_utf8_sequence(p + i, n - i, &cp);
            KW_FUZZ_CHECK(len > 0 && !tg_text_is_control(cp));
            const tg_text_cluster c = tg_text_next_cluster(out + i, n - i);
            width += c.columns;
            i += c.bytes;
        }
        KW_FUZZ_CHECK(width <= columns - 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kw_fuzz_input in{data, size};
    const unsigned rows = 8 + in.byte() % 40;
    const unsigned columns = 20 + in.byte() % 140;
    const uint8_t settings = in.byte();
    size_t report = in.byte();
    if (report > in.size)
        report = in.size;
    script s{in.data, report};
    unsigned got_rows = 0, got_columns = 0;
    if (tg_console_tui_read_size_report(script_read, &s, &got_rows, &got_columns) == 1) {
        KW_FUZZ_CHECK(got_rows >= 8 && got_rows <= 300);
        KW_FUZZ_CHECK(got_columns >= 20 && got_columns <= 1000);
    }
    in.data += report;
    in.size -= report;

    const bool latin1 = (settings & 1) == 0;
    tg_console_tui_set_dialect(TG_CONSOLE_TUI_DIALECT_HOME);
    tg_console_ui_set_charset(latin1 ? 0 : 1);
    tg_console_ui_set_color_mode((settings & 2) != 0 ? TG_CONSOLE_UI_COLOR_ON
                                                     : TG_CONSOLE_UI_COLOR_OFF);
    tg_console_ui_set_theme((settings & 2) != 0 ? TG_CONSOLE_UI_THEME_DARK
                                                : TG_CONSOLE_UI_THEME_PLAIN);

    char text[2048];
    const size_t length = in.size < sizeof text - 1 ? in.size : sizeof text - 1;
    std::memcpy(text, in.data, length);
    text[length] = '\0';

    char *out = nullptr;
    size_t out_size = 0;
    FILE *stream = open_memstream(&out, &out_size);
    if (stream == nullptr)
        return 0;
    tg_console_tui_clear_backlog();
    if (tg_console_tui_enter_size(stream, "status", rows, columns) == 1) {
        if ((settings & 4) != 0) {
            for (int i = 0; i < 40; ++i)
                tg_console_tui_line(stream, "filler");
            tg_console_tui_scroll(stream, 1);
        }
        const char *last = text;
        for (char *p = text;;) {
            char *end = std::strchr(p, '\n');
            if (end != nullptr)
                *end = '\0';
            if (p == text)
                tg_console_tui_status(stream, p);
            tg_console_tui_line(stream, p);
            last = p;
            if (end == nullptr)
                break;
            p = end + 1;
        }
        tg_console_tui_scroll(stream, 1);
        tg_console_tui_scroll(stream, -1);
        tg_console_tui_input(stream, last, last, std::strlen(last));
        std::fflush(stream);
        check_output(out, out_size, latin1, columns);
        char *left = nullptr;
        size_t left_size = 0;
        FILE *leave = open_memstream(&left, &left_size);
        if (leave != nullptr) {
            tg_console_tui_leave(leave);
            std::fclose(leave);
        }
        std::free(left);
    }
    std::fclose(stream);
    std::free(out);
    return 0;
}
