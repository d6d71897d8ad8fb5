// The recording drawing backend: every draw call written as a line of text
// into a caller-owned log, with the bounds of everything drawn, so painting
// is tested without a display.
#include "tg_gui.h"

#include "tg_picture_cache.h"
#include "tg_text.h"
#include "tg_text_width.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

// ---- recording backend ------------------------------------------------------------------

namespace {

// Fixed line height in pixels. A text box ends at its baseline y and reaches up this many rows, so
// a text at y=20 covers rows 11 to 20.
constexpr int32_t kRecLineHeight = 10;
// Each display column counts as this many pixels, so a string three columns wide measures 18.
constexpr int32_t kRecCharWidth = 6;

// Appends n bytes and then a terminating zero. The first line that does not fit sets the overflow
// flag, and every later line is dropped, so the log never ends in a partial line. For example,
// with capacity 16 and length 10, a 6-byte line needs 17 bytes and trips the flag.
void rec_log(tg_gui_recording *r, const char *line, size_t n)
{
    if (r->log == nullptr || r->log_capacity == 0 || r->log_overflow)
        return;
    if (r->log_length + n + 1 > r->log_capacity) {
        r->log_overflow = 1;
        return;
    }
    std::memcpy(r->log + r->log_length, line, n);
    r->log_length += n;
    r->log[r->log_length] = 0;
}

// "<word> <value> <x> <y> <w> <h>"
void rec_log_rect(tg_gui_recording *r, const char *word, int32_t value, const tg_gui_rect *rect)
{
    // A line that snprintf reports as failed or truncated is skipped rather than logged cut short.
    char line[96];
    const int n = std::snprintf(line, sizeof line, "%s %d %d %d %d %d\n", word, value, rect->x,
                                rect->y, rect->w, rect->h);
    if (n > 0 && static_cast<size_t>(n) < sizeof line)
        rec_log(r, line, static_cast<size_t>(n));
}

// Widens the running bounds by an inclusive box. The first box drawn seeds the bounds, because the
// zeroes left by init would otherwise pull the minimum toward 0.
void rec_box(tg_gui_recording *r, int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    if (!r->drawn) {
        r->min_x = x0, r->min_y = y0, r->max_x = x1, r->max_y = y1;
        r->drawn = 1;
        return;
    }
    r->min_x = x0 < r->min_x ? x0 : r->min_x;
    r->min_y = y0 < r->min_y ? y0 : r->min_y;
    r->max_x = x1 > r->max_x ? x1 : r->max_x;
    r->max_y = y1 > r->max_y ? y1 : r->max_y;
}

int32_t rec_width(void *c) { return static_cast<tg_gui_recording *>(c)->width; }
int32_t rec_height(void *c) { return static_cast<tg_gui_recording *>(c)->height; }
int32_t rec_line_height(void *) { return kRecLineHeight; }
// Measures display columns times kRecCharWidth. Without a string, the byte count n stands for the
// columns. A column count that would overflow int32 once multiplied clamps to 0x7FFFFFFF.
int32_t rec_text_width(void *, const char *s, uint32_t n)
{
    const size_t columns = s != nullptr ? tg_text_display_width(s, n) : n;
    return columns > 0x7FFFFFFFu / kRecCharWidth ? 0x7FFFFFFF
                                                 : static_cast<int32_t>(columns) * kRecCharWidth;
}

void rec_fill(void *c, uint32_t pen, const tg_gui_rect *rect)
{
    tg_gui_recording *r = static_cast<tg_gui_recording *>(c);
    ++r->fills;
    // A run of consecutive read-pen fills counts as one mark. A fill with any other pen, an
    // avatar, text, picture, style or image ends the run, so read, read, other, read gives
    // read_marks 2.
    if (pen == TG_GUI_PEN_READ) {
        r->read_pen_filled = 1;
        if (!r->in_read_run)
            ++r->read_marks;
        r->in_read_run = 1;
    } else {
        r->in_read_run = 0;
    }
    // Converts the rect to inclusive corners: x=2 with w=5 covers columns 2 to 6.
    rec_box(r, rect->x, rect->y, rect->x + rect->w - 1, rect->y + rect->h - 1);
    rec_log_rect(r, "fill", static_cast<int32_t>(pen), rect);
}

void rec_avatar_fill(void *c, uint32_t colour, const tg_gui_rect *rect)
{
    tg_gui_recording *r = static_cast<tg_gui_recording *>(c);
    ++r->avatars;
    r->in_read_run = 0;
    rec_box(r, rect->x, rect->y, rect->x + rect->w - 1, rect->y + rect->h - 1);
    rec_log_rect(r, "avatar", static_cast<int32_t>(colour), rect);
}

void rec_text(void *c, uint32_t pen, int32_t x, int32_t y, const char *s, uint32_t n)
{
    tg_gui_recording *r = static_cast<tg_gui_recording *>(c);
    ++r->texts;
    r->in_read_run = 0;
    const int32_t w = rec_text_width(c, s, n);
    // The box runs from the line's top row to the baseline. An empty string adds only column x.
    rec_box(r, x, y - kRecLineHeight + 1, n > 0 ? x + w - 1 : x, y);
    // Scans the raw bytes before any escaping. A match anywhere in s sets forbidden_drawn.
    if (r->forbidden != nullptr && r->forbidden[0] != 0) {
        const size_t f = std::strlen(r->forbidden);
        for (size_t i = 0; i + f <= n; ++i)
            if (std::memcmp(s + i, r->forbidden, f) == 0)
                r->forbidden_drawn = 1;
    }
    // Counters, bounds and the forbidden check are kept even with no log; only the text line needs
    // the log.
    if (r->log == nullptr)
        return;
    char head[64];
    const int k = std::snprintf(head, sizeof head, "text %d %d %d \"", static_cast<int32_t>(pen),
                                x, y);
    if (k > 0 && static_cast<size_t>(k) < sizeof head)
        rec_log(r, head, static_cast<size_t>(k));
    // Valid UTF-8 sequences that are not controls are copied as they are. Other bytes outside
    // printable ASCII, and also quote and backslash, become \xHH. This keeps the quoted text on
    // one line and its end unambiguous; a tab, for example, logs as \x09.
    for (uint32_t i = 0; i < n;) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        uint32_t cp = 0;
        const size_t seq =
            b >= 0x80 ? tg_text_utf8_sequence(reinterpret_cast<const uint8_t *>(s + i), n - i, &cp)
                      : 0;
        if (seq > 0 && !tg_text_is_control(cp)) {
            rec_log(r, s + i, seq);
            i += static_cast<uint32_t>(seq);
        } else if (b < 0x20 || b > 0x7E || b == '"' || b == '\\') {
            char esc[8];
            const int e = std::snprintf(esc, sizeof esc, "\\x%02X", b);
            rec_log(r, esc, static_cast<size_t>(e));
            ++i;
        } else {
            rec_log(r, s + i, 1);
            ++i;
        }
    }
    rec_log(r, "\"\n", 2);
}

int rec_picture(void *c, uint32_t high, uint32_t low, const tg_gui_rect *rect,
                const tg_gui_rect *visible)
{
    tg_gui_recording *r = static_cast<tg_gui_recording *>(c);
    r->in_read_run = 0;
    // A picture counts as drawn only when the picture cache window holds its high/low pair. Only
    // drawn pictures widen the bounds, and then only by their visible part.
    const int drawn =
        tg_picture_cache_find(tg_picture_cache_window(), high, low, nullptr, nullptr, nullptr) !=
        nullptr;
    const tg_gui_rect v = visible != nullptr ? *visible : *rect;
    if (drawn)
        rec_box(r, v.x, v.y, v.x + v.w - 1, v.y + v.h - 1);
    char part[64] = "";
    // When the visible part differs from rect, the line ends with " part x y w h".
    if (v.x != rect->x || v.y != rect->y || v.w != rect->w || v.h != rect->h)
        std::snprintf(part, sizeof part, " part %d %d %d %d", v.x, v.y, v.w, v.h);
    char line[192];
    const int n = std::snprintf(line, sizeof line, "picture %08lx %08lx %d %d %d %d %d%s\n",
                                static_cast<unsigned long>(high), static_cast<unsigned long>(low),
                                rect->x, rect->y, rect->w, rect->h, drawn, part);
    if (n > 0)
        rec_log(r, line, static_cast<size_t>(n));
    return drawn;
}

void rec_style(void *c, uint32_t bits)
{
    tg_gui_recording *r = static_cast<tg_gui_recording *>(c);
    r->in_read_run = 0;
    char line[32];
    const int n = std::snprintf(line, sizeof line, "style %u\n", static_cast<unsigned>(bits));
    if (n > 0 && static_cast<size_t>(n) < sizeof line)
        rec_log(r, line, static_cast<size_t>(n));
}

} // namespace

// Zeroes all counters and bounds. A null log forces capacity 0, so rec_log ignores every line. The
// log starts empty whenever it has room.
void tg_gui_recording_init(tg_gui_recording *rec, int32_t width, int32_t height, char *log,
                           size_t log_capacity)
{
    if (rec == nullptr)
        return;
    std::memset(rec, 0, sizeof *rec);
    rec->width = width;
    rec->height = height;
    rec->log = log;
    rec->log_capacity = log != nullptr ? log_capacity : 0;
    if (rec->log_capacity > 0)
        log[0] = 0;
}

void tg_gui_recording_backend(tg_gui_recording *rec, tg_gui_backend *out)
{
    // The table's slot after rec_style is left null; rec is the context passed to every callback.
    if (out == nullptr)
        return;
    *out = {rec,           rec_width, rec_height, rec_line_height, rec_text_width,
            rec_fill,      rec_avatar_fill,       rec_text,        rec_style,
            nullptr,       rec_picture};
}

int tg_gui_recording_avatar_image(void *context, uint32_t peer_id_high, uint32_t peer_id_low,
                                  const tg_gui_rect *rect)
{
    tg_gui_recording *r = static_cast<tg_gui_recording *>(context);
    if (r == nullptr || rect == nullptr)
        return 0;
    r->in_read_run = 0;
    int drawn = 0;
    // At most the first four stored ids are compared, whatever picture_count says.
    for (uint32_t i = 0; i < r->picture_count && i < 4; ++i)
        if (r->picture_high[i] == peer_id_high && r->picture_low[i] == peer_id_low)
            drawn = 1;
    if (drawn)
        rec_box(r, rect->x, rect->y, rect->x + rect->w - 1, rect->y + rect->h - 1);
    char line[128];
    const int n = std::snprintf(line, sizeof line, "image %08lx %08lx %d %d %d %d %d\n",
                                static_cast<unsigned long>(peer_id_high),
                                static_cast<unsigned long>(peer_id_low), rect->x, rect->y,
                                rect->w, rect->h, drawn);
    if (n > 0)
        rec_log(r, line, static_cast<size_t>(n));
    return drawn;
}

// Returns 1 when nothing was drawn. Otherwise it returns 1 only if every drawn box lies in columns
// 0 to width-1 and rows 0 to height-1. A null record gives 0.
int tg_gui_recording_within(const tg_gui_recording *rec)
{
    if (rec == nullptr)
        return 0;
    if (!rec->drawn)
        return 1;
    return rec->min_x >= 0 && rec->min_y >= 0 && rec->max_x < rec->width &&
           rec->max_y < rec->height;
}
