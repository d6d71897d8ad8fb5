// Painting of the window model through the abstract drawing backend: the
// login screen, the sidebar, the messages, the input area, the popups and the
// context menu, with texts filtered, measured, wrapped, clipped and cut to fit.
#include "tg_gui.h"
#include "tg_gui_internal.h"

#include "tg_picture_cache.h"
#include "tg_text.h"
#include "tg_text_width.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>

using namespace tg_gui_internal;

namespace {

// In the shown code this flag is read only by paint_login, where it decides whether the whole
// window is filled before the login texts are drawn.
int g_background_clear = 1;

constexpr const char *kSearchIdle = "Search chats...";
constexpr const char *kSearchActive = "Type a name, ENTER...";
constexpr const char *kInputPlaceholder = "Write a message...";
constexpr const char *kLoginTitle = "Kettlewire";
constexpr const char *kLoginHint = "ENTER confirms   ESC quits";
constexpr const char *kEllipsis = "..";
constexpr int32_t kPopupMaxWidth = 228;
constexpr int32_t kSendWidth = 56;

constexpr std::array<const char *, 4> kMenuItems = {"Reply", "Edit", "Delete", "Copy text"};

// ---- the painter --------------------------------------------------------------------

struct painter {
    const tg_gui_backend *b;
    // The window width, height and line height after make_painter has clamped them to
    // TG_GUI_MAX_SIDE and TG_GUI_MAX_LINE_HEIGHT.
    int32_t w, h, lh;
    tg_gui_rect clip; // fills are cut to it, texts outside it are left out
    uint32_t style;   // bits last passed to set_style
};

// 1 when s[0..n) holds a control (C0, DEL, C1 raw or encoded) or a byte that
// does not begin a well-formed UTF-8 sequence: such text is drawn filtered.
bool has_control(const char *s, uint32_t n)
{
    // ASCII bytes are tested directly. Any other byte has its sequence decoded, and a zero length
    // from the decoder marks a malformed sequence.
    const uint8_t *u = reinterpret_cast<const uint8_t *>(s);
    for (uint32_t i = 0; i < n;) {
        if (u[i] < 0x80) {
            if (tg_text_is_control(u[i]))
                return true;
            ++i;
            continue;
        }
        uint32_t cp = 0;
        const size_t k = tg_text_utf8_sequence(u + i, n - i, &cp);
        if (k == 0 || tg_text_is_control(cp))
            return true;
        i += static_cast<uint32_t>(k);
    }
    return false;
}

// The chunk buffers are kChunk + 1 bytes long, which leaves one spare byte after the filtered
// output.
constexpr uint32_t kChunk = 255; // filtered bytes per draw_text call

// The bytes of the next chunk at s[0..n): at most kChunk, never ending inside
// a UTF-8 sequence that continues after it (a malformed run is cut anywhere).
uint32_t chunk_take(const char *s, uint32_t n)
{
    if (n <= kChunk)
        return n;
    // This steps back over at most three continuation bytes, since a UTF-8 sequence is at most
    // four bytes, so a lead byte at s[take] starts the next chunk. Example: if s[255] is a
    // continuation and s[254] begins a two-byte sequence, take becomes 254. Because take stays
    // above 1, every chunk makes progress.
    uint32_t take = kChunk;
    for (int back = 0; back < 3 && take > 1 &&
                       (static_cast<uint8_t>(s[take]) & 0xC0) == 0x80;
         ++back)
        --take;
    return take;
}

// The width of s[0..n) as drawn: a run holding control bytes is measured as
// drawn, in filtered chunks (placeholders in place of the controls).
int32_t text_w(const painter &p, const char *s, uint32_t n)
{
    if (n == 0)
        return 0;
    // Clean text is measured in one backend call. A negative width from the backend counts as 0
    // here and in the chunked sum.
    if (!has_control(s, n)) {
        const int32_t v = p.b->text_width(p.b->context, s, n);
        return v < 0 ? 0 : v;
    }
    int64_t sum = 0;
    char chunk[kChunk + 1];
    for (uint32_t done = 0; done < n;) {
        const uint32_t take = chunk_take(s + done, n - done);
        // Each chunk is filtered and measured exactly as text() draws it, so the width matches the
        // placeholders that are actually shown.
        const size_t got = tg_text_filter_utf8(s + done, take, chunk, sizeof chunk, nullptr);
        const int32_t v = p.b->text_width(p.b->context, chunk, static_cast<uint32_t>(got));
        sum += v < 0 ? 0 : v;
        done += take;
    }
    // The chunk widths add up in 64 bits and are capped at INT32_MAX.
    return sum > INT32_MAX ? INT32_MAX : static_cast<int32_t>(sum);
}

tg_gui_rect intersect(const tg_gui_rect &a, const tg_gui_rect &b)
{
    const int64_t x0 = a.x > b.x ? a.x : b.x;
    const int64_t y0 = a.y > b.y ? a.y : b.y;
    const int64_t x1 = std::min<int64_t>(int64_t{a.x} + a.w, int64_t{b.x} + b.w);
    const int64_t y1 = std::min<int64_t>(int64_t{a.y} + a.h, int64_t{b.y} + b.h);
    // Rectangles that do not overlap give an empty rectangle at the origin. Callers only test its
    // w and h.
    if (x1 <= x0 || y1 <= y0)
        return {0, 0, 0, 0};
    return {static_cast<int32_t>(x0), static_cast<int32_t>(y0), static_cast<int32_t>(x1 - x0),
            static_cast<int32_t>(y1 - y0)};
}

void set_clip(painter &p, int32_t x, int32_t y, int32_t w, int32_t h)
{
    // Negative sizes become 0, and the clip is always cut to the window.
    p.clip = intersect({x, y, at_least(w, 0), at_least(h, 0)}, {0, 0, p.w, p.h});
}

void fill(const painter &p, uint32_t pen, int32_t x, int32_t y, int32_t w, int32_t h)
{
    if (w <= 0 || h <= 0)
        return;
    const tg_gui_rect r = intersect({x, y, w, h}, p.clip);
    if (r.w > 0 && r.h > 0)
        p.b->fill_rect(p.b->context, pen, &r);
}

// Draws n bytes at baseline y when the text lies wholly inside the clip
// (its box is x .. x + width - 1, y - lh + 1 .. y); control bytes are drawn
// as the placeholder.
void text(const painter &p, uint32_t pen, int32_t x, int32_t y, const char *s, uint32_t n)
{
    if (s == nullptr || n == 0)
        return;
    // The text's box runs from y - lh + 1 to y. Text that crosses any edge of the clip is skipped
    // whole, never cut.
    const int64_t top = static_cast<int64_t>(y) - p.lh + 1;
    const int64_t right = static_cast<int64_t>(x) + text_w(p, s, n);
    if (p.clip.w <= 0 || x < p.clip.x || top < p.clip.y ||
        right > static_cast<int64_t>(p.clip.x) + p.clip.w ||
        y >= static_cast<int64_t>(p.clip.y) + p.clip.h)
        return;
    if (!has_control(s, n)) {
        p.b->draw_text(p.b->context, pen, x, y, s, n);
        return;
    }
    char chunk[kChunk + 1];
    for (uint32_t done = 0; done < n;) {
        const uint32_t take = chunk_take(s + done, n - done);
        const size_t got = tg_text_filter_utf8(s + done, take, chunk, sizeof chunk, nullptr);
        p.b->draw_text(p.b->context, pen, x, y, chunk, static_cast<uint32_t>(got));
        // Each chunk starts where the previous filtered chunk ended, so the placeholders keep
        // their measured widths.
        x += text_w(p, chunk, static_cast<uint32_t>(got));
        done += take;
    }
}

// Ends of the displayed characters of s[0..length): bounds[0] = 0, then the
// end of each character that ends at or before `limit` (<= length). Returns the count
// of characters (bounds holds count + 1 entries). One static table: the
// painter runs on one thread and never nests these calls.
uint32_t g_bounds[TG_GUI_TEXT_SIZE + 1];

// Steps over displayed characters (clusters), not bytes. Example: "ab" followed by a three-byte
// character, with limit 4, gives bounds 0, 1, 2 and count 2, because the third character would end
// at 5. The kMax cap keeps g_bounds within its TG_GUI_TEXT_SIZE + 1 entries.
uint32_t character_bounds(const char *s, uint32_t length, uint32_t limit)
{
    constexpr uint32_t kMax = TG_GUI_TEXT_SIZE;
    uint32_t count = 0;
    uint32_t at = 0;
    g_bounds[0] = 0;
    while (at < limit && count < kMax) {
        const tg_text_cluster c = tg_text_next_cluster(s + at, length - at);
        if (c.bytes == 0 || at + c.bytes > limit)
            break;
        at += static_cast<uint32_t>(c.bytes);
        g_bounds[++count] = at;
    }
    return count;
}

// The longest head of s[0..length) of at most `limit` bytes made of whole
// displayed characters with text_w(head) + extra <= width (widths grow with
// the head): its length.
uint32_t fitting_length(const painter &p, const char *s, uint32_t length, uint32_t limit,
                        int32_t extra, int32_t width)
{
    auto fits = [&](uint32_t n) {
        return static_cast<int64_t>(text_w(p, s, n)) + extra <= width;
    };
    const uint32_t count = character_bounds(s, length, limit);
    // When not even the first character fits, nothing is kept.
    if (count == 0 || !fits(g_bounds[1]))
        return 0;
    // Binary search over character counts: a head of `good` characters is known to fit, and `bad`
    // is the first count known not to fit (count + 1 acts as the sentinel). This relies on widths
    // growing with the head.
    uint32_t good = 1, bad = count + 1; // character counts
    while (bad - good > 1) {
        const uint32_t mid = good + (bad - good) / 2;
        if (fits(g_bounds[mid]))
            good = mid;
        else
            bad = mid;
    }
    return g_bounds[good];
}

// Clipped text: whole when it fits in max_w; else the longest head that fits
// with ".." after it; nothing when max_w minus the width of ".." is below 1.
void clipped(const painter &p, uint32_t pen, int32_t x, int32_t y, const char *s, uint32_t n,
             int32_t max_w)
{
    if (s == nullptr || n == 0)
        return;
    if (text_w(p, s, n) <= max_w) {
        text(p, pen, x, y, s, n);
        return;
    }
    // The head must leave room for the ".." mark. If even a single pixel of text cannot fit beside
    // it, nothing is drawn.
    const int32_t dots = text_w(p, kEllipsis, 2);
    if (static_cast<int64_t>(max_w) - dots < 1)
        return;
    char buffer[512];
    constexpr uint32_t kRoom = sizeof buffer - 3;
    // The limit is n - 1 so the head is always shorter than the whole text. kRoom keeps the head
    // plus ".." within the 512-byte buffer.
    const uint32_t limit = n - 1 < kRoom ? n - 1 : kRoom;
    const uint32_t keep = fitting_length(p, s, n, limit, dots, max_w);
    std::memcpy(buffer, s, keep);
    std::memcpy(buffer + keep, kEllipsis, 2);
    text(p, pen, x, y, buffer, keep + 2);
}

void clipped_z(const painter &p, uint32_t pen, int32_t x, int32_t y, const char *s, size_t cap,
               int32_t max_w)
{
    clipped(p, pen, x, y, s, text_length(s, cap), max_w);
}

// Centred in the window: x = (w - width) / 2, or 2 when that is below 4;
// clipped to w - x - 2.
void centred(const painter &p, uint32_t pen, int32_t y, const char *s, uint32_t n)
{
    // Example: w 300 and a text 100 wide give x 100 and a clip width of 198. Text wider than w - 8
    // starts at 2.
    int32_t x = (p.w - text_w(p, s, n)) / 2;
    if (x < 4)
        x = 2;
    clipped(p, pen, x, y, s, n, p.w - x - 2);
}

// The longest tail of s[0..n) that fits in max_w and starts at a displayed
// character: where a field shows it.
uint32_t tail_start(const painter &p, const char *s, uint32_t n, int32_t max_w)
{
    if (text_w(p, s, n) <= max_w)
        return 0;
    const uint32_t count = character_bounds(s, n, n);
    // Invariant: the tail starting at g_bounds[hi] fits and the tail starting at g_bounds[lo] does
    // not. The loop narrows this to adjacent characters and returns the byte offset of the longest
    // fitting tail.
    uint32_t lo = 0, hi = count; // the tail from bounds[hi] fits (empty), from lo does not
    while (hi - lo > 1) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (text_w(p, s + g_bounds[mid], n - g_bounds[mid]) <= max_w)
            hi = mid;
        else
            lo = mid;
    }
    return g_bounds[hi];
}

void caret(const painter &p, uint32_t pen, int32_t x, int32_t top)
{
    fill(p, pen, x, top, 2, p.lh);
}

// ---- scrollbars --------------------------------------------------------------------

// Paints a 14-pixel track at (x, y, track) and, when total > visible > 0, the
// thumb for `position` (clamped); stores the geometry.
void scrollbar(const painter &p, tg_gui_scrollbar *bar, int32_t x, int32_t y, int32_t track,
               int32_t total, int32_t visible, int32_t position, int32_t maximum)
{
    track = at_least(track, 0);
    *bar = {x, y, track, y, 0, maximum};
    fill(p, TG_GUI_PEN_SELECTED, x, y, TG_GUI_SCROLLBAR_W, track);
    if (!(total > visible && visible > 0) || track <= 0)
        return;
    // The thumb length is proportional to visible / total, at least 14 pixels and at most the
    // track. Example: track 200, total 1000 and visible 200 give thumb 40. Position 400 of range
    // 800 then gives offset 400 * 160 / 800 = 80, which tg_gui_scrollbar_value maps back to
    // maximum / 2.
    int64_t thumb = static_cast<int64_t>(track) * visible / total;
    thumb = thumb < 14 ? 14 : thumb;
    thumb = thumb > track ? track : thumb;
    const int32_t range = total - visible;
    position = clamp(position, 0, range);
    const int64_t offset = static_cast<int64_t>(position) * (track - thumb) / range;
    bar->thumb_y = y + static_cast<int32_t>(offset);
    bar->thumb_height = static_cast<int32_t>(thumb);
    fill(p, TG_GUI_PEN_MUTED, x + 2, bar->thumb_y, 10, bar->thumb_height);
}

// ---- sidebar --------------------------------------------------------------------------

void paint_search_box(const painter &base, const tg_gui_state &m, const layout &l)
{
    painter p = base;
    // The clip height is the smaller of the search box and the content height, so a very short
    // window does not paint past H.
    set_clip(p, 0, 0, l.sw, l.H < l.search_h ? l.H : l.search_h);
    fill(p, TG_GUI_PEN_SURFACE, 0, 0, l.sw, l.search_h);
    const int32_t baseline = l.search_h / 2 + 4;
    const uint32_t n = text_length(m.search_text, sizeof m.search_text);
    int32_t caret_x = 10;
    if (n > 0) {
        // Only the tail that fits is shown, so the end of the typed text and the caret after it
        // stay in view. The 24-pixel margin leaves room for the caret.
        const uint32_t from = tail_start(p, m.search_text, n, l.sw - 24);
        text(p, TG_GUI_PEN_TEXT, 10, baseline, m.search_text + from, n - from);
        caret_x += text_w(p, m.search_text + from, n - from);
    } else {
        const char *hint = m.search_active ? kSearchActive : kSearchIdle;
        clipped(p, TG_GUI_PEN_MUTED, 10, baseline, hint, static_cast<uint32_t>(std::strlen(hint)),
                l.sw - 20);
    }
    if (m.search_active && m.caret_visible)
        caret(p, TG_GUI_PEN_TEXT, caret_x, 5);
}

void paint_chat_row(const painter &p, const tg_gui_state &m, const layout &l, int32_t i,
                    int32_t y, int32_t rw)
{
    const tg_gui_chat_row &row = m.chats[i];
    const int32_t lh = l.lh;
    // The selected row gets a highlight and a 3-pixel accent strip. A row being dragged gets only
    // the highlight.
    if (i == m.selected) {
        fill(p, TG_GUI_PEN_SELECTED, 0, y, rw, l.R);
        fill(p, TG_GUI_PEN_ACCENT, 0, y, 3, l.R);
    } else if (m.drag_active && i == m.drag_row) {
        fill(p, TG_GUI_PEN_SELECTED, 0, y, rw, l.R);
    }
    const tg_gui_rect square = {8, y + 6, 2 * lh, 2 * lh};
    const tg_gui_rect shown = intersect(square, p.clip);
    bool pictured = false;
    // The avatar image or colour fill is drawn only when the whole square lies inside the clip. A
    // partly visible row falls back to initials, which text() also drops unless they fit whole.
    if (p.b->avatar_image != nullptr && shown.w == square.w && shown.h == square.h)
        pictured = p.b->avatar_image(p.b->context, row.peer_id_high, row.peer_id_low, &square) != 0;
    if (!pictured) {
        if (shown.w == square.w && shown.h == square.h)
            p.b->avatar_fill(p.b->context, row.colour < TG_GUI_AVATAR_COLOURS ? row.colour : 0,
                             &square);
        const uint32_t n = text_length(row.initials, sizeof row.initials);
        const int32_t x = at_least(8 + (2 * lh - text_w(p, row.initials, n)) / 2, 8);
        text(p, TG_GUI_PEN_TEXT, x, y + 5 + lh + lh / 2, row.initials, n);
    }
    const int32_t tx = 2 * lh + 16;
    const int32_t line1 = y + 5 + lh;
    const int32_t line2 = y + 7 + 2 * lh;
    int32_t title_w = rw - 8 - tx;
    const uint32_t time_n = text_length(row.time, sizeof row.time);
    if (time_n > 0) {
        // When a time is present it sits 34 pixels from the row's right edge, and the title is
        // narrowed to end 4 pixels before it.
        const int32_t time_x = rw - 34;
        title_w = time_x - 4 - tx;
        text(p, TG_GUI_PEN_MUTED, time_x, line1, row.time, time_n);
    }
    clipped_z(p, TG_GUI_PEN_TEXT, tx, line1, row.title, sizeof row.title, title_w);
    int32_t preview_w = rw - 8 - tx;
    if (row.unread > 0) {
        char count[16];
        // Counts above 999 are shown as 999. The badge is at least lh + 6 wide and otherwise wide
        // enough for the digits plus 10 pixels.
        const int n = std::snprintf(count, sizeof count, "%d", row.unread > 999 ? 999 : row.unread);
        const uint32_t cn = n > 0 ? static_cast<uint32_t>(n) : 0;
        const int32_t cw = text_w(p, count, cn);
        const int32_t bw = cw + 10 > lh + 6 ? cw + 10 : lh + 6;
        const int32_t bx = rw - 8 - bw;
        const int32_t by = y + 6 + lh;
        fill(p, row.attention ? TG_GUI_PEN_ACCENT : TG_GUI_PEN_BADGE, bx, by, bw, lh + 4);
        text(p, TG_GUI_PEN_BADGE_TEXT, bx + (bw - cw) / 2, by + lh + 1, count, cn);
        // The preview stops 4 pixels short of the badge.
        preview_w = bx - 4 - tx;
    }
    clipped_z(p, TG_GUI_PEN_MUTED, tx, line2, row.preview, sizeof row.preview, preview_w);
}

void paint_sidebar(const painter &base, tg_gui_state &m, const layout &l)
{
    painter p = base;
    set_clip(p, 0, 0, l.sw, l.H);
    fill(p, TG_GUI_PEN_SURFACE, 0, 0, l.sw, l.H);
    paint_search_box(p, m, l);

    const int32_t count = chat_count(m);
    // The flag is consumed here and scrolls by the least amount that brings the selected row into
    // view. Example: V 5, first_row 10 and selected 17 give first_row 13.
    if (m.scroll_to_selection) {
        m.scroll_to_selection = 0;
        if (m.selected >= 0 && m.selected < count) {
            if (m.selected < m.first_row)
                m.first_row = m.selected;
            else if (m.selected >= static_cast<int64_t>(m.first_row) + l.V)
                m.first_row = m.selected - l.V + 1;
        }
    }
    const int32_t max_first = at_least(count - l.V, 0);
    // first_row is clamped on every paint, so the hit test and the drop target read a value that
    // fits the current chat count.
    m.first_row = clamp(m.first_row, 0, max_first);

    const bool bar = count > l.V;
    // Rows give up the scrollbar's width only when there are more chats than visible rows.
    const int32_t rw = bar ? at_least(l.sw - TG_GUI_SCROLLBAR_W, 0) : l.sw;
    set_clip(p, 0, l.search_h, l.sw, l.list_h);
    for (int32_t k = 0; k < l.V && m.first_row + k < count; ++k)
        paint_chat_row(p, m, l, m.first_row + k, l.search_h + k * l.R, rw);
    if (bar)
        scrollbar(p, &m.chat_bar, at_least(l.sw - TG_GUI_SCROLLBAR_W, 0), l.search_h, l.list_h,
                  count, l.V, m.first_row, max_first);
    else
        m.chat_bar = {};
    if (m.drag_active) {
        // A 2-pixel accent line marks the boundary where the dragged chat would land. It is drawn
        // 1 pixel above the top of row d.
        const int32_t d = tg_gui_chat_drop_target(&m, l.lh, m.drag_y);
        fill(p, TG_GUI_PEN_ACCENT, 0, l.search_h + (d - m.first_row) * l.R - 1, rw, 2);
    }
}

// ---- messages --------------------------------------------------------------------

// Footer: time and read mark (outgoing rows in state 1 or 2).
int32_t mark_size(int32_t lh) { return lh <= 9 ? 5 : lh / 2; }

int32_t mark_width(const tg_gui_message_row &r, int32_t lh)
{
    if (!r.outgoing)
        return 0;
    const int32_t m = mark_size(lh);
    // A read mark is two checks offset by half a mark. Either kind of mark gets a 4-pixel gap
    // before it.
    if (r.read_state == 2)
        return m + (m + 1) / 2 + 4;
    if (r.read_state == 1)
        return m + 4;
    return 0;
}

bool has_footer(const tg_gui_message_row &r)
{
    // A footer line is reserved for a time, or for an outgoing message's read mark.
    return r.time[0] != 0 || (r.outgoing && (r.read_state == 1 || r.read_state == 2));
}

uint32_t row_text_length(const tg_gui_message_row &r) { return text_length(r.text, sizeof r.text); }

bool has_picture(const tg_gui_message_row &r) { return r.photo_id_high != 0 || r.photo_id_low != 0; }

// The picture's size in its bubble: within TG_GUI_PICTURE_MAX and the
// bubble's text width, the photo's aspect kept (4:3 when not known).
void picture_size(const tg_gui_message_row &r, const layout &l, int32_t *w, int32_t *h)
{
    uint64_t pw = r.photo_width, ph = r.photo_height;
    // Unknown dimensions are drawn as 4:3.
    if (pw == 0 || ph == 0) {
        pw = 4;
        ph = 3;
    }
    const int64_t limit = std::min<int64_t>(TG_GUI_PICTURE_MAX, at_least(l.B - 16, 1));
    const int64_t side = TG_GUI_PICTURE_MAX;
    // The width is fitted to the limit first. If the resulting height exceeds TG_GUI_PICTURE_MAX,
    // the height is pinned there and the width is recomputed from the aspect, which keeps it below
    // the limit. Both sides are at least 1.
    int64_t fw = limit, fh = static_cast<int64_t>(static_cast<uint64_t>(limit) * ph / pw);
    if (fh > side) {
        fh = side;
        fw = static_cast<int64_t>(static_cast<uint64_t>(side) * pw / ph);
    }
    *w = static_cast<int32_t>(fw < 1 ? 1 : fw);
    *h = static_cast<int32_t>(fh < 1 ? 1 : fh);
}

// This must add up the same parts paint_bubble draws, since paint_messages places rows by these
// heights. The 12 pixels are 6 above the content and 6 below it. Wrapped lines, the picture plus
// 4, the quote, the sender's name (1.5 lines) and the footer are each added only when present.
int32_t row_height(const painter &p, const tg_gui_message_row &r, const layout &l,
                   tg_gui_line *lines)
{
    if (r.service)
        return l.lh + 6;
    const uint32_t n = tg_gui_wrap(p.b, r.text, row_text_length(r), l.B - 16, lines,
                                   TG_GUI_WRAP_MAX_LINES);
    int32_t height = 12 + static_cast<int32_t>(n) * l.lh;
    if (has_picture(r)) {
        int32_t pw = 0, ph = 0;
        picture_size(r, l, &pw, &ph);
        height += ph + 4;
    }
    if (r.quote[0] != 0)
        height += l.lh;
    if (!r.outgoing)
        height += l.lh + l.lh / 2;
    if (has_footer(r))
        height += l.lh;
    return height;
}

// A check of size m at (x, y): two strokes of square dots.
void check(const painter &p, uint32_t pen, int32_t x, int32_t y, int32_t m, int32_t dot)
{
    // The three points are the check's left middle, its bottom and its top right. Each stroke
    // steps along its longer axis with integer division and stamps dot-sized squares.
    const int32_t pts[3][2] = {{x, y + (m + 1) / 2}, {x + 2 * m / 5, y + m - 1}, {x + m - 1, y}};
    for (int s = 0; s < 2; ++s) {
        const int32_t x0 = pts[s][0], y0 = pts[s][1];
        const int32_t dx = pts[s + 1][0] - x0, dy = pts[s + 1][1] - y0;
        const int32_t adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
        const int32_t steps = adx > ady ? adx : ady;
        // the second stroke starts where the first ended: that dot is drawn once
        for (int32_t i = s == 0 ? 0 : 1; i <= steps; ++i) {
            const int32_t px = steps > 0 ? x0 + dx * i / steps : x0;
            const int32_t py = steps > 0 ? y0 + dy * i / steps : y0;
            fill(p, pen, px, py, dot, dot);
        }
    }
}

void set_style(painter &p, uint32_t bits)
{
    // The backend is called only when the bits change; the value is cached in p.style.
    if (p.b->set_style != nullptr && bits != p.style)
        p.b->set_style(p.b->context, bits);
    p.style = bits;
}

uint32_t marker_bit(char c)
{
    switch (c) {
    case '*':
        return TG_GUI_STYLE_BOLD;
    case '_':
        return TG_GUI_STYLE_ITALIC;
    case '`':
        return TG_GUI_STYLE_CODE;
    case '~':
        return TG_GUI_STYLE_STRIKE;
    default:
        return 0;
    }
}

// One wrapped line with inline style markers; `bits` carries over lines.
void styled_line(painter &p, uint32_t pen, int32_t x, int32_t y, const char *s, uint32_t n,
                 uint32_t *bits)
{
    // Marker characters are not drawn: each one toggles its style bit. Each run between markers is
    // drawn with the bits in force. Example: "a*b*c" draws "a" plain, "b" bold and "c" plain. An
    // unclosed marker leaves its bit set for the next wrapped line.
    uint32_t run = 0;
    for (uint32_t i = 0; i <= n; ++i) {
        const uint32_t bit = i < n ? marker_bit(s[i]) : 0;
        if (i < n && bit == 0)
            continue;
        if (i > run) {
            set_style(p, *bits);
            text(p, pen, x, y, s + run, i - run);
            x += text_w(p, s + run, i - run);
        }
        *bits ^= bit;
        run = i + 1;
    }
}

void paint_bubble(painter &p, const tg_gui_message_row &r, const layout &l, int32_t top,
                  int32_t height, tg_gui_line *lines)
{
    const int32_t lh = l.lh;
    const uint32_t length = row_text_length(r);
    const uint32_t n = tg_gui_wrap(p.b, r.text, length, l.B - 16, lines, TG_GUI_WRAP_MAX_LINES);
    const uint32_t text_pen = r.outgoing ? TG_GUI_PEN_ON_ACCENT : TG_GUI_PEN_TEXT;
    const uint32_t foot_pen = r.outgoing ? TG_GUI_PEN_ON_ACCENT : TG_GUI_PEN_MUTED;

    // The quote is shown with a "> " prefix in front of its text.
    char quote[TG_GUI_QUOTE_SIZE + 2] = "> ";
    const uint32_t qn = text_length(r.quote, sizeof r.quote);
    std::memcpy(quote + 2, r.quote, qn);

    int32_t widest = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const int32_t lw = text_w(p, r.text + lines[i].start, lines[i].length);
        widest = lw > widest ? lw : widest;
    }
    const uint32_t time_n = text_length(r.time, sizeof r.time);
    const int32_t mw = mark_width(r, lh);
    const int32_t foot_w = text_w(p, r.time, time_n) + mw;
    widest = foot_w > widest ? foot_w : widest;
    if (qn > 0) {
        const int32_t qw = text_w(p, quote, qn + 2);
        widest = qw > widest ? qw : widest;
    }
    const uint32_t name_n = text_length(r.sender, sizeof r.sender);
    if (!r.outgoing) {
        const int32_t nw = text_w(p, r.sender, name_n);
        widest = nw > widest ? nw : widest;
    }
    int32_t pic_w = 0, pic_h = 0;
    if (has_picture(r)) {
        picture_size(r, l, &pic_w, &pic_h);
        widest = pic_w > widest ? pic_w : widest;
    }
    // The bubble is 8 pixels of padding on each side of its widest part, capped at the bubble
    // limit B. Outgoing bubbles are aligned to the right edge of the message column.
    const int32_t bw = widest + 16 < l.B ? widest + 16 : l.B;
    const int32_t left = l.sw + 12;
    const int32_t bx = r.outgoing ? left + l.L - bw : left;
    fill(p, r.outgoing ? TG_GUI_PEN_ACCENT : TG_GUI_PEN_SURFACE, bx, top + 2, bw, height - 4);

    int32_t cy = top + 6; // top of the next content line
    if (!r.outgoing) {
        const uint32_t colour = r.colour < TG_GUI_AVATAR_COLOURS ? r.colour : 0;
        // The sender's name takes the pen of the avatar colour, offset from TG_GUI_PEN_AVATAR.
        clipped(p, TG_GUI_PEN_AVATAR + colour, bx + 8, cy + lh - 1, r.sender, name_n, bw - 16);
        cy += lh + lh / 2;
    }
    if (qn > 0) {
        clipped(p, foot_pen, bx + 8, cy + lh - 1, quote, qn + 2, bw - 16);
        cy += lh;
    }
    if (pic_w > 0) {
        const tg_gui_rect box = {bx + 8, cy, pic_w, pic_h};
        const tg_gui_rect shown = intersect(box, p.clip);
        bool drawn = false;
        if (p.b->picture != nullptr && shown.w > 0 && shown.h > 0)
            drawn = p.b->picture(p.b->context, r.photo_id_high, r.photo_id_low, &box, &shown) != 0;
        if (!drawn)
            fill(p, TG_GUI_PEN_SELECTED, box.x, box.y, box.w, box.h);
        cy += pic_h + 4;
    }
    uint32_t bits = 0;
    for (uint32_t i = 0; i < n; ++i) {
        styled_line(p, text_pen, bx + 8, cy + lh - 1, r.text + lines[i].start, lines[i].length,
                    &bits);
        cy += lh;
    }
    // The style is reset so the footer and later painting start plain, whatever markers the text
    // left open.
    set_style(p, 0);
    if (has_footer(r)) {
        // The time and the mark are aligned right 8 pixels inside the bubble, with the time first.
        const int32_t right = bx + bw - 8;
        text(p, foot_pen, right - foot_w, cy + lh - 1, r.time, time_n);
        if (mw > 0) {
            const int32_t m = mark_size(lh);
            const int32_t dot = lh > 17 ? 2 : 1;
            const int32_t mx = right - mw + 4;
            const int32_t my = cy + (lh - m) / 2;
            const uint32_t pen = r.read_state == 2 ? TG_GUI_PEN_READ : foot_pen;
            check(p, pen, mx, my, m, dot);
            // The second check of a read mark is offset by half a mark.
            if (r.read_state == 2)
                check(p, pen, mx + (m + 1) / 2, my, m, dot);
        }
    }
}

// Draws a square jump button of lh + 8 pixels just above the bottom of the message column and left
// of the scrollbar, never left of the column's start. Its rectangle is stored in m.jump. A shaft
// plus rows widening toward the tip form a downward arrow. A badge shows new_below as 1 to 9 or
// "9+".
void paint_jump(const painter &p, tg_gui_state &m, const layout &l)
{
    const int32_t s = l.lh + 8;
    const int32_t x = at_least(l.w - TG_GUI_SCROLLBAR_W - 4 - s, l.sw + 12);
    const int32_t y = l.cb - 4 - s;
    m.jump = {x, y, s, s};
    fill(p, TG_GUI_PEN_ACCENT, x, y, s, s);
    const int32_t cx = x + s / 2;
    const int32_t tip = y + s - 5;
    fill(p, TG_GUI_PEN_ON_ACCENT, cx - 1, y + 4, 2, at_least(s - 9, 0));
    const int32_t arm = s / 4;
    for (int32_t j = 0; j <= arm; ++j)
        fill(p, TG_GUI_PEN_ON_ACCENT, cx - 1 - j, tip - j, 2 * j + 2, 1);
    if (m.new_below > 0) {
        char count[2] = {'9', '+'};
        uint32_t cn = 2;
        if (m.new_below <= 9) {
            count[0] = static_cast<char>('0' + m.new_below);
            cn = 1;
        }
        const int32_t bx = x + s - l.lh;
        const int32_t by = y - l.lh / 2;
        fill(p, TG_GUI_PEN_BADGE, bx, by, l.lh, l.lh);
        text(p, TG_GUI_PEN_BADGE_TEXT, bx + (l.lh - text_w(p, count, cn)) / 2, by + l.lh - 1,
             count, cn);
    }
}

// Works in two passes. The first finds every message's height. The second places messages
// bottom-up: message_scroll is the distance scrolled up from the newest message.
void paint_messages(const painter &base, tg_gui_state &m, const layout &l)
{
    painter p = base;
    set_clip(p, l.sw, l.ct, l.w - l.sw, l.ch);
    static tg_gui_line lines[TG_GUI_WRAP_MAX_LINES];
    int32_t heights[TG_GUI_MAX_MESSAGES];
    const int32_t count = message_count(m);
    int64_t total = 0;
    for (int32_t i = 0; i < count; ++i) {
        heights[i] = row_height(p, m.messages[i], l, lines);
        total += heights[i];
    }
    const bool fits = total <= l.ch;
    const int32_t max_scroll = fits ? 0 : static_cast<int32_t>(total - l.ch);
    m.message_scroll = clamp(m.message_scroll, 0, max_scroll);
    // Example: total 500, ch 300 and scroll 0 put the first top at cb - 500, so the last message
    // ends at cb. The largest scroll, 200, moves every message down by 200.
    int64_t y = static_cast<int64_t>(l.cb) + m.message_scroll - total;
    for (int32_t i = 0; i < count; ++i) {
        // A top is recorded for every message, drawn or not, so the hit test can find any of them.
        // The clamp to half the int32 range keeps later sums from overflowing.
        m.message_top[i] = clamp(y, INT32_MIN / 2, INT32_MAX / 2);
        const int64_t bottom = y + heights[i];
        // Only messages overlapping the column are painted.
        if (bottom > l.ct && y < l.cb) {
            const tg_gui_message_row &r = m.messages[i];
            const int32_t top = static_cast<int32_t>(y);
            if (r.service)
                clipped_z(p, TG_GUI_PEN_MUTED, l.sw + 12 + l.L / 4, top + 2 + l.lh, r.text,
                          sizeof r.text, l.L - l.L / 4);
            else
                paint_bubble(p, r, l, top, heights[i], lines);
        }
        y = bottom;
    }
    m.message_top_count = count;
    if (!fits)
        scrollbar(p, &m.message_bar, l.w - TG_GUI_SCROLLBAR_W, l.ct, l.ch,
                  static_cast<int32_t>(total < INT32_MAX ? total : INT32_MAX), l.ch,
                  max_scroll - m.message_scroll, max_scroll);
    else
        m.message_bar = {};
    // The jump button is cleared each frame. It reappears when the view is scrolled up, or when a
    // gap flag is set and the messages overflow the column.
    m.jump = {};
    if (m.message_scroll != 0 || (m.gap && !fits))
        paint_jump(p, m, l);
}

// ---- input area ---------------------------------------------------------------------

int32_t input_wrap_width(const layout &l) { return at_least(l.w - l.sw - 84, 20); }

struct input_view {
    uint32_t count;  // wrapped lines (0 for an empty input)
    uint32_t rows;   // shown rows, 1..4
    uint32_t first;  // first shown line
};

input_view wrap_input(const painter &p, const tg_gui_state &m, const layout &l,
                      tg_gui_line *lines)
{
    input_view v{};
    const uint32_t n = text_length(m.input, sizeof m.input);
    v.count = tg_gui_wrap(p.b, m.input, n, input_wrap_width(l), lines, TG_GUI_WRAP_MAX_LINES);
    // An empty input still shows one row, and more than TG_GUI_MAX_INPUT_ROWS lines scroll within
    // that many rows.
    v.rows = v.count < 1 ? 1 : (v.count > TG_GUI_MAX_INPUT_ROWS ? TG_GUI_MAX_INPUT_ROWS : v.count);
    return v;
}

// The line holding the caret: the last line starting at or before it.
uint32_t caret_line(const tg_gui_line *lines, uint32_t count, uint32_t caret)
{
    uint32_t at = 0;
    for (uint32_t i = 0; i < count; ++i)
        if (lines[i].start <= caret)
            at = i;
    return at;
}

void paint_input_row(const painter &base, const tg_gui_state &m, const layout &l,
                     const tg_gui_line *lines, input_view v)
{
    painter p = base;
    set_clip(p, l.sw, l.I + l.reply_h, l.w - l.sw, l.H - l.I - l.reply_h);
    const int32_t lh = l.lh;
    const int32_t by = l.I + l.reply_h + 4;
    const int32_t bh = static_cast<int32_t>(v.rows) * lh + 6;
    const int32_t tx = l.sw + 12;
    fill(p, TG_GUI_PEN_SURFACE, l.sw + 8, by, l.w - l.sw - 78, bh);
    const uint32_t n = text_length(m.input, sizeof m.input);
    const uint32_t caret_at = static_cast<uint32_t>(clamp(m.caret, 0, n));
    const uint32_t cl = caret_line(lines, v.count, caret_at);
    uint32_t first = 0;
    if (v.count > v.rows)
        first = cl + 1 > v.rows ? cl + 1 - v.rows : 0;
    if (first + v.rows > v.count && v.count >= v.rows)
        first = v.count - v.rows;
    for (uint32_t k = 0; k < v.rows && first + k < v.count; ++k) {
        const tg_gui_line &line = lines[first + k];
        const int32_t baseline = by + 2 + static_cast<int32_t>(k + 1) * lh;
        text(p, TG_GUI_PEN_TEXT, tx, baseline, m.input + line.start, line.length);
    }
    if (n == 0 && !m.input_focus)
        clipped(p, TG_GUI_PEN_MUTED, tx, by + 2 + lh, kInputPlaceholder,
                static_cast<uint32_t>(std::strlen(kInputPlaceholder)), input_wrap_width(l));
    if (m.input_focus && m.caret_visible) {
        int32_t cx = tx;
        int32_t row = 0;
        if (v.count > 0) {
            const tg_gui_line &line = lines[cl];
            // A caret beyond its line's length, such as on the blank or line feed the wrap left
            // out, is drawn at the line's end.
            uint32_t upto = caret_at - line.start;
            upto = upto > line.length ? line.length : upto;
            cx += text_w(p, m.input + line.start, upto);
            row = static_cast<int32_t>(cl) - static_cast<int32_t>(first);
        }
        caret(p, TG_GUI_PEN_TEXT, cx, by + 3 + row * lh);
    }
    // Send
    fill(p, TG_GUI_PEN_ACCENT, l.w - 8 - kSendWidth, by, kSendWidth, bh);
    // "Send" is centred in its 56-pixel button, which is as tall as the input box.
    const int32_t sw = text_w(p, "Send", 4);
    text(p, TG_GUI_PEN_ON_ACCENT, l.w - 8 - kSendWidth + (kSendWidth - sw) / 2,
         by + bh / 2 + lh / 2 - 1, "Send", 4);
}

void paint_reply_bar(const painter &base, const tg_gui_state &m, const layout &l)
{
    painter p = base;
    set_clip(p, l.sw, l.I, l.w - l.sw, l.reply_h);
    fill(p, TG_GUI_PEN_SURFACE, l.sw + 8, l.I, l.w - l.sw - 16, l.reply_h);
    fill(p, TG_GUI_PEN_ACCENT, l.sw + 8, l.I, 3, l.reply_h);
    // Shows "name: text" in one clipped line. The buffer holds both fields plus the two separator
    // bytes.
    char line[TG_GUI_TITLE_SIZE + 2 + TG_GUI_QUOTE_SIZE];
    const uint32_t nn = text_length(m.reply_name, sizeof m.reply_name);
    const uint32_t tn = text_length(m.reply_text, sizeof m.reply_text);
    std::memcpy(line, m.reply_name, nn);
    std::memcpy(line + nn, ": ", 2);
    std::memcpy(line + nn + 2, m.reply_text, tn);
    const int32_t tx = l.sw + 18;
    clipped(p, TG_GUI_PEN_MUTED, tx, l.I + l.lh + 1, line, nn + 2 + tn, l.w - 30 - tx);
    // The X is drawn 22 pixels from the right edge, inside the 26 pixels that tg_gui_hit_test
    // treats as the close mark.
    text(p, TG_GUI_PEN_TEXT, l.w - 22, l.I + l.lh + 1, "X", 1);
}

void paint_mention_popup(const painter &base, const tg_gui_state &m, const layout &l)
{
    // The popup sits directly above the input area, one row of lh + 4 pixels per mention, and is
    // at most kPopupMaxWidth wide. Nothing is drawn unless the input has focus and there is at
    // least one suggestion.
    const int32_t count = clamp(m.mention_count, 0, TG_GUI_MENTION_MAX);
    if (!m.input_focus || !m.mention_active || count < 1)
        return;
    painter p = base;
    set_clip(p, 0, 0, l.w, l.h);
    const int32_t row_h = l.lh + 4;
    const int32_t ph = row_h * count + 4;
    const int32_t px = l.sw + 7;
    int32_t pw = l.w - px - 8;
    pw = pw > kPopupMaxWidth ? kPopupMaxWidth : pw;
    const int32_t py = l.I - ph;
    fill(p, TG_GUI_PEN_ACCENT, px, py, pw, ph);
    fill(p, TG_GUI_PEN_SURFACE, px + 1, py + 1, pw - 2, ph - 2);
    for (int32_t k = 0; k < count; ++k) {
        const int32_t ry = py + 2 + k * row_h;
        const bool chosen = k == m.mention_selected;
        if (chosen)
            fill(p, TG_GUI_PEN_ACCENT, px + 1, ry, pw - 2, row_h);
        // Each suggestion is drawn with an "@" in front of it.
        char name[TG_GUI_MENTION_SIZE + 1] = "@";
        const uint32_t nn = text_length(m.mention[k], sizeof m.mention[k]);
        std::memcpy(name + 1, m.mention[k], nn);
        clipped(p, chosen ? TG_GUI_PEN_ON_ACCENT : TG_GUI_PEN_TEXT, l.sw + 16, ry + l.lh + 1, name,
                nn + 1, px + pw - 4 - (l.sw + 16));
    }
}

void paint_menu(const painter &base, const tg_gui_state &m)
{
    if (!m.menu_open)
        return;
    painter p = base;
    set_clip(p, 0, 0, p.w, p.h);
    // menu_rect is the same placement tg_gui_context_menu_hit tests against.
    const tg_gui_rect r = menu_rect(m, p.w, p.h, p.lh);
    fill(p, TG_GUI_PEN_ACCENT, r.x, r.y, r.w, r.h);
    fill(p, TG_GUI_PEN_SURFACE, r.x + 1, r.y + 1, r.w - 2, r.h - 2);
    const int32_t items = tg_gui_context_menu_items(&m);
    for (int32_t k = 0; k < items; ++k) {
        const int32_t ry = r.y + 2 + k * (p.lh + 4);
        const bool hovered = k == m.menu_hover;
        if (hovered)
            fill(p, TG_GUI_PEN_ACCENT, r.x + 1, ry, r.w - 2, p.lh + 4);
        // Labels are looked up by the item's action value. The modulo keeps the index within
        // kMenuItems for any action value.
        const char *label =
            kMenuItems[static_cast<size_t>(tg_gui_context_menu_action(&m, k)) % kMenuItems.size()];
        clipped(p, hovered ? TG_GUI_PEN_ON_ACCENT : TG_GUI_PEN_TEXT, r.x + 8, ry + p.lh + 1, label,
                static_cast<uint32_t>(std::strlen(label)), r.w - 12);
    }
}

// ---- login screen -----------------------------------------------------------------------

tg_gui_rect login_field(const painter &p)
{
    // The field is at most 320 wide and 20 narrower than the window, never negative. It is centred
    // horizontally, with its top at half the window height.
    const int32_t fw = at_least(p.w - 40 < 320 ? p.w - 40 : 320, 0);
    return {(p.w - fw) / 2, p.h / 2, fw, p.lh + 10};
}

void paint_login_field(const painter &base, const tg_gui_state &m)
{
    painter p = base;
    const tg_gui_rect f = login_field(p);
    set_clip(p, f.x, f.y, f.w, f.h);
    fill(p, TG_GUI_PEN_SURFACE, f.x, f.y, f.w, f.h);
    uint32_t n = text_length(m.input, sizeof m.input);
    static char stars[TG_GUI_TEXT_SIZE];
    const char *shown = m.input;
    if (m.masked_input) {
        // A masked input shows one '*' for each character, counted by tg_gui_text_characters, so
        // multi-byte characters show a single star.
        n = tg_gui_text_characters(m.input, n); // one star a character
        std::memset(stars, '*', n);
        shown = stars;
    }
    // As in the search box, only the tail that fits is shown, so the caret stays at the end of the
    // visible text.
    const uint32_t from = tail_start(p, shown, n, f.w - 20);
    const int32_t tx = f.x + 8;
    const int32_t baseline = f.y + 4 + p.lh;
    text(p, TG_GUI_PEN_TEXT, tx, baseline, shown + from, n - from);
    if (m.caret_visible)
        caret(p, TG_GUI_PEN_ACCENT, tx + text_w(p, shown + from, n - from), f.y + 5);
}

void paint_login(const painter &base, const tg_gui_state &m)
{
    painter p = base;
    set_clip(p, 0, 0, p.w, p.h);
    if (g_background_clear)
        fill(p, TG_GUI_PEN_PANE, 0, 0, p.w, p.h);
    const int32_t lh = p.lh;
    centred(p, TG_GUI_PEN_ACCENT, p.h / 2 - 3 * lh, kLoginTitle,
            static_cast<uint32_t>(std::strlen(kLoginTitle)));
    centred(p, TG_GUI_PEN_TEXT, p.h / 2 - lh, m.status, text_length(m.status, sizeof m.status));
    paint_login_field(p, m);
    centred(p, TG_GUI_PEN_MUTED, p.h / 2 + 3 * lh, kLoginHint,
            static_cast<uint32_t>(std::strlen(kLoginHint)));
}

bool make_painter(const tg_gui_state *model, const tg_gui_backend *b, painter *out)
{
    // These callbacks are required. avatar_image, picture and set_style are optional and are
    // checked where they are used.
    if (model == nullptr || b == nullptr || b->width == nullptr || b->height == nullptr ||
        b->line_height == nullptr || b->text_width == nullptr || b->fill_rect == nullptr ||
        b->avatar_fill == nullptr || b->draw_text == nullptr)
        return false;
    const int32_t w = b->width(b->context);
    const int32_t h = b->height(b->context);
    const int32_t lh = b->line_height(b->context);
    if (w < 1 || h < 1 || lh < 1)
        return false;
    *out = {b,
            w > TG_GUI_MAX_SIDE ? TG_GUI_MAX_SIDE : w,
            h > TG_GUI_MAX_SIDE ? TG_GUI_MAX_SIDE : h,
            lh > TG_GUI_MAX_LINE_HEIGHT ? TG_GUI_MAX_LINE_HEIGHT : lh,
            {},
            0};
    set_clip(*out, 0, 0, out->w, out->h);
    return true;
}

layout painted_layout(const painter &p, const tg_gui_state &m, tg_gui_line *lines,
                      input_view *view)
{
    // Two passes: the first layout, with no input area, gives the width the input wraps to. The
    // wrapped rows then size the real input area. Example: lh 16, 2 rows and no reply bar give 2 *
    // 16 + 14 = 46.
    const layout first = make_layout(m, p.w, p.h, p.lh, 0);
    *view = wrap_input(p, m, first, lines);
    const int32_t area = static_cast<int32_t>(view->rows) * p.lh + 14 + first.reply_h;
    return make_layout(m, p.w, p.h, p.lh, area);
}

} // namespace

void tg_gui_set_background_clear(int flag) { g_background_clear = flag != 0; }

uint32_t tg_gui_wrap(const tg_gui_backend *backend, const char *text, uint32_t length,
                     int32_t width, tg_gui_line *lines, uint32_t max_lines)
{
    if (backend == nullptr || backend->text_width == nullptr || text == nullptr ||
        lines == nullptr)
        return 0;
    // Only text_w is used here, and it needs only the backend, so the painter's sizes and clip are
    // placeholders.
    const painter p = {backend, 1, 1, 1, {}, 0};
    uint32_t count = 0;
    uint32_t s = 0;
    // Each line-feed segment wraps on its own, and the line feeds are left out of the lines. Text
    // beyond max_lines lines is not returned.
    while (s < length && count < max_lines) {
        const void *lf = std::memchr(text + s, '\n', length - s);
        const uint32_t seg_end =
            lf != nullptr ? static_cast<uint32_t>(static_cast<const char *>(lf) - text) : length;
        const uint32_t seg = seg_end - s;
        if (text_w(p, text + s, seg) <= width) {
            lines[count++] = {s, seg};
            // At the last segment, s becomes length + 1, which ends the loop.
            s = seg_end + 1; // past the line feed (or the end)
            continue;
        }
        // The limit of seg - 1 keeps the fitting head shorter than the whole segment, which did
        // not fit.
        const uint32_t fit = fitting_length(p, text + s, seg, seg - 1, 0, width);
        if (fit == 0) { // a character wider than the line stands alone
            const tg_text_cluster c = tg_text_next_cluster(text + s, seg);
            const uint32_t one = c.bytes > 0 ? static_cast<uint32_t>(c.bytes) : 1;
            lines[count++] = {s, one};
            s += one;
            continue;
        }
        // the character at text[s + fit] overflows: break after the last blank
        // up to and including its first byte, where a blank stands alone (a
        // blank carrying a combining mark is no place to break)
        uint32_t blank = fit + 1;
        while (blank > 0 &&
               (text[s + blank - 1] != ' ' ||
                tg_text_next_cluster(text + s + blank - 1, seg - (blank - 1)).bytes != 1))
            --blank;
        if (blank > 0) {
            lines[count++] = {s, blank - 1};
            s += blank;
        } else {
            // Text with no usable blank is broken hard after the fitting head.
            lines[count++] = {s, fit};
            s += fit;
        }
    }
    return count;
}

void tg_gui_paint(tg_gui_state *model, const tg_gui_backend *backend)
{
    painter p;
    if (!make_painter(model, backend, &p))
        return;
    tg_gui_state &m = *model;
    if (m.login_mode) {
        paint_login(p, m);
        return;
    }
    static tg_gui_line lines[TG_GUI_WRAP_MAX_LINES];
    input_view view{};
    const layout l = painted_layout(p, m, lines, &view);
    // The input area height is stored for tg_gui_hit_test, which builds its layout from this
    // value.
    m.input_area_height = l.area_h;

    // status bar
    painter q = p;
    set_clip(q, 0, l.H, l.w, l.h - l.H);
    fill(q, TG_GUI_PEN_SURFACE, 0, l.H, l.w, l.h - l.H);
    clipped_z(q, TG_GUI_PEN_MUTED, 10, l.H + l.lh, m.status, sizeof m.status, l.w - 20);

    // Painting order is status bar, sidebar, message pane, reply bar, input row, mention popup and
    // menu. Later parts paint over earlier ones, so the menu ends up on top.
    paint_sidebar(p, m, l);

    // message pane
    set_clip(q, l.sw, 0, l.w - l.sw, l.H);
    fill(q, TG_GUI_PEN_PANE, l.sw, 0, l.w - l.sw, l.H);
    // The chat title and the typing or subtitle line are clipped to the message layout width.
    const int32_t header_w = l.L;
    clipped_z(q, TG_GUI_PEN_TEXT, l.sw + 12, l.lh + 2, m.title, sizeof m.title, header_w);
    if (m.typing[0] != 0)
        clipped_z(q, TG_GUI_PEN_ACCENT, l.sw + 12, 2 * l.lh + 8, m.typing, sizeof m.typing,
                  header_w);
    else
        clipped_z(q, TG_GUI_PEN_MUTED, l.sw + 12, 2 * l.lh + 8, m.subtitle, sizeof m.subtitle,
                  header_w);
    paint_messages(p, m, l);

    if (l.reply_h > 0)
        paint_reply_bar(p, m, l);
    paint_input_row(p, m, l, lines, view);
    paint_mention_popup(p, m, l);
    paint_menu(p, m);
}

// Repaints only the area holding the caret: the login field, the search box when it is active, or
// the input row. It uses the same two-pass layout as tg_gui_paint, so the geometry matches the
// last full paint.
void tg_gui_paint_caret(tg_gui_state *model, const tg_gui_backend *backend)
{
    painter p;
    if (!make_painter(model, backend, &p))
        return;
    const tg_gui_state &m = *model;
    if (m.login_mode) {
        paint_login_field(p, m);
        return;
    }
    static tg_gui_line lines[TG_GUI_WRAP_MAX_LINES];
    input_view view{};
    const layout l = painted_layout(p, m, lines, &view);
    if (m.search_active) {
        paint_search_box(p, m, l);
        return;
    }
    paint_input_row(p, m, l, lines, view);
}
