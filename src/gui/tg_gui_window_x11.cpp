// The window on X11: Xlib for the window, events and filled shapes, Xft for
// anti-aliased text (DejaVu Sans, and per character the font fontconfig
// finds for what DejaVu lacks: Cyrillic, Greek, CJK, emoji in colour where
// Xft can draw it), an X input method for typed text, the clipboard, a
// double buffer in a Pixmap, and the menu
// strip and requesters drawn here over the painted model. The event loop
// waits with poll on the display connection, bounded by the next timer
// deadline: the 2-second session timer, and ten ticks a second only while a
// caret blinks or a typed search waits for its pause.
//
// This is the only file of the window floor that calls the operating system;
// Xlib's own allocations (display, fonts, colours, pixmap) live here too.
// Model texts are UTF-8 and are drawn with Xft's UTF-8 calls, one run per
// font.
#include "tg_gui_window.h"

#include "tg_avatar.h"
#include "tg_deadline.h"
#include "tg_gui_driver.h"
#include "tg_gui_notify.h"
#include "tg_picture_cache.h"
#include "tg_file.h"
#include "tg_mtproto_wipe.h"
#include "tg_platform.h"
#include "tg_text.h"
#include "tg_text_width.h"

#include <X11/Xatom.h>
#include <X11/Xft/Xft.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Palette pens 0 to 9 and the six avatar colours, as red, green, blue bytes.
const uint8_t tg_gui_dark_pens[10][3] = {
    {0x12, 0x14, 0x1a}, {0x20, 0x24, 0x2e}, {0xe6, 0xea, 0xf0}, {0x93, 0x9a, 0xa6},
    {0x2a, 0x6e, 0xb4}, {0xf0, 0xf6, 0xff}, {0x1a, 0x2c, 0x44}, {0x18, 0x5f, 0xa5},
    {0xe6, 0xf1, 0xfb}, {0x4d, 0xc2, 0xff},
};
const uint8_t tg_gui_avatar_rgb[6][3] = {
    {0x2f, 0x8f, 0x74}, {0xc0, 0x5a, 0x3c}, {0x6a, 0x5f, 0xc8},
    {0xbf, 0x52, 0x7e}, {0xb0, 0x7a, 0x1f}, {0x2c, 0x7c, 0xb8},
};

namespace {

constexpr const char *kTitle = "Kettlewire - GUI";
constexpr const char *kFontNames[4] = {
    "DejaVu Sans:pixelsize=13",
    "DejaVu Sans:pixelsize=13:weight=bold",
    "DejaVu Sans:pixelsize=13:slant=italic",
    "DejaVu Sans:pixelsize=13:weight=bold:slant=italic",
};
constexpr const char *kFallbackFont = "sans:pixelsize=13";
constexpr uint32_t kPenCount = 16;      // palette 0..9, avatar colours 10..15
constexpr uint32_t kAvPens = 128;       // picture pens the avatar pool may take
constexpr uint64_t kTimerMs = 2000;
constexpr uint64_t kTickMs = 100;       // the caret and search-pause ticks
constexpr size_t kHistoryBytes = 1024;
constexpr uint32_t kFallbackFonts = 24;  // fonts opened for characters DejaVu lacks
constexpr uint32_t kMissingMemory = 64;  // code points no installed font has
constexpr long kPasteMaxWords = static_cast<long>(TG_GUI_TEXT_SIZE / 4); // 4096 bytes

// Menu strip entries: label, key shown, command (0 = bar).
struct menu_entry {
    const char *label;
    const char *key;
    int command;
};
constexpr const char *kMenuTitle = "Telegram";
constexpr menu_entry kMenu[] = {
    {"About...", "", 1},       {"Help...", "", 2}, {nullptr, nullptr, 0},
    {"Remove chat from list", "A+R", 4}, {nullptr, nullptr, 0}, {"Quit", "A+Q", 3},
};
constexpr int kMenuCount = static_cast<int>(sizeof kMenu / sizeof kMenu[0]);

// A requester as drawn: title, body and up to three buttons.
struct requester {
    int active;
    const char *title;
    const char *body;
    const char *buttons[3];
    int count;
    int selected;
    tg_gui_rect box;
    tg_gui_rect button[3];
};

struct window {
    // display and window
    Display *dpy;
    int screen;
    Window win;
    Visual *visual;
    Colormap cmap;
    int depth;
    Atom wm_protocols, wm_delete;
    GC gc;
    Pixmap buffer;        // 0: direct render
    XftDraw *draw;
    XftFont *fonts[4];
    XftFont *fallback[kFallbackFonts];
    uint32_t fallback_style[kFallbackFonts];
    uint32_t fallback_count, fallback_next;
    XftFont *colour_emoji;
    int colour_emoji_tried;
    uint32_t missing[kMissingMemory];
    uint32_t missing_count;
    uint32_t style;
    // input method, clipboard and focus
    XIM im;
    XIC ic;
    Atom clipboard, utf8_string, targets, text_atom, paste_property;
    int paste_keep_lines;   // the pending paste goes where line feeds are kept
    int paste_retry_string; // the pending paste asked for UTF8_STRING: STRING next
    Atom paste_selection;
    char copied[TG_GUI_TEXT_SIZE];
    int owns_clipboard;
    XftColor colour[kPenCount];
    uint32_t colours_made;
    unsigned long av_pixel[kAvPens];
    uint32_t av_count;
    int32_t w, h, lh, ascent;
    int resized;          // the buffer needs the new size
    tg_gui_window_geometry geo;
    int x_error;
    // model and session
    tg_gui_state *m;
    const tg_gui_window_link *link;
    tg_gui_backend backend;
    // event-loop state
    int quit, dirty, painted;
    uint32_t ticks;
    int search_pause;
    uint64_t last_input, last_key, last_tick, next_timer, next_intuitick;
    int scrolled_up, cool_down, stop_mark;
    int32_t seen_selected;
    int pressed, press_row, press_y, dragging;
    int bar_drag;         // 0 none, 1 chat list, 2 messages
    int32_t grab_dy;
    uint32_t edit_id;
    int login_step;
    // drawn menu strip
    int strip_open, strip_hover;
    requester req;
};

window g;

// ---- small helpers -------------------------------------------------------------------

void wlog(const char *text)
{
    if (g.link != nullptr && g.link->log != nullptr)
        g.link->log(text);
    else
        tg_platform_debug(text);
}

bool session_open() { return g.link != nullptr && g.link->is_open != nullptr && g.link->is_open(); }

void set_status(const char *text) { tg_gui_copy(g.m->status, sizeof g.m->status, text); }

uint64_t now_ms() { return tg_platform_monotonic_ms(); }

int clampi(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

bool inside(const tg_gui_rect &r, int x, int y)
{
    return r.w > 0 && r.h > 0 && x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
}

int x_error_handler(Display *, XErrorEvent *e)
{
    g.x_error = e->error_code != 0 ? e->error_code : 1;
    return 0;
}

// ---- drawing backend -------------------------------------------------------------------

Drawable target() { return g.buffer != 0 ? g.buffer : g.win; }

XftFont *font()
{
    const uint32_t k = ((g.style & TG_GUI_STYLE_BOLD) ? 1u : 0u) |
                       ((g.style & TG_GUI_STYLE_ITALIC) ? 2u : 0u);
    return g.fonts[k] != nullptr ? g.fonts[k] : g.fonts[0];
}

uint32_t pen_slot(uint32_t pen)
{
    if (pen <= 9)
        return pen;
    const uint32_t c = pen - 10;
    return 10 + (c > 5 ? 0 : c);
}

int32_t be_width(void *) { return g.w; }
int32_t be_height(void *) { return g.h; }
int32_t be_line_height(void *) { return g.lh; }

uint32_t style_index()
{
    return ((g.style & TG_GUI_STYLE_BOLD) ? 1u : 0u) | ((g.style & TG_GUI_STYLE_ITALIC) ? 2u : 0u);
}

bool remembered_missing(uint32_t cp)
{
    for (uint32_t i = 0; i < g.missing_count && i < kMissingMemory; ++i)
        if (g.missing[i] == cp)
            return true;
    return false;
}

// A font for one character the style's font lacks: one opened before, else
// the one fontconfig matches for the style with this character (kept in a
// small pool, the oldest closed when it is full); null when no installed
// font has it (remembered, so the question is asked once).
XftFont *fallback_for(uint32_t cp)
{
    const uint32_t style = style_index();
    for (uint32_t i = 0; i < g.fallback_count; ++i)
        if (g.fallback_style[i] == style && XftCharExists(g.dpy, g.fallback[i], cp))
            return g.fallback[i];
    for (uint32_t i = 0; i < g.fallback_count; ++i) // another style's font beats none
        if (XftCharExists(g.dpy, g.fallback[i], cp))
            return g.fallback[i];
    if (remembered_missing(cp))
        return nullptr;
    // The fonts fontconfig ranks for the style, first the one that has it.
    XftFont *found = nullptr;
    FcPattern *pattern = FcNameParse(reinterpret_cast<const FcChar8 *>(kFontNames[style]));
    if (pattern != nullptr) {
        (void)FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
        XftDefaultSubstitute(g.dpy, g.screen, pattern);
        FcResult result = FcResultNoMatch;
        FcFontSet *set = FcFontSort(nullptr, pattern, FcFalse, nullptr, &result);
        for (int i = 0; set != nullptr && i < set->nfont && found == nullptr; ++i) {
            FcCharSet *has = nullptr;
            if (FcPatternGetCharSet(set->fonts[i], FC_CHARSET, 0, &has) != FcResultMatch ||
                !FcCharSetHasChar(has, cp))
                continue;
            FcPattern *ready = FcFontRenderPrepare(nullptr, pattern, set->fonts[i]);
            if (ready != nullptr) {
                found = XftFontOpenPattern(g.dpy, ready); // owns `ready` when it opens
                if (found == nullptr)
                    FcPatternDestroy(ready);
            }
        }
        if (set != nullptr)
            FcFontSetDestroy(set);
        FcPatternDestroy(pattern);
    }
    if (found != nullptr && !XftCharExists(g.dpy, found, cp)) {
        XftFontClose(g.dpy, found);
        found = nullptr;
    }
    if (found == nullptr) {
        g.missing[g.missing_count++ % kMissingMemory] = cp;
        if (g.missing_count > kMissingMemory)
            g.missing_count = kMissingMemory;
        return nullptr;
    }
    uint32_t slot = g.fallback_count;
    if (slot >= kFallbackFonts) {
        slot = g.fallback_next++ % kFallbackFonts;
        XftFontClose(g.dpy, g.fallback[slot]);
    } else {
        ++g.fallback_count;
    }
    g.fallback[slot] = found;
    g.fallback_style[slot] = style;
    return found;
}

// Pictographs drawn from a colour font when one is installed.
bool colour_emoji_range(uint32_t cp)
{
    return (cp >= 0x1F000 && cp <= 0x1FAFF) || (cp >= 0x2600 && cp <= 0x27BF) ||
           (cp >= 0x2B00 && cp <= 0x2BFF);
}

// The colour emoji font fontconfig offers (opened once; null when there is
// none or Xft cannot open it).
XftFont *colour_emoji_font()
{
    if (g.colour_emoji_tried)
        return g.colour_emoji;
    g.colour_emoji_tried = 1;
    FcPattern *pattern = FcNameParse(reinterpret_cast<const FcChar8 *>("emoji:pixelsize=13"));
    if (pattern == nullptr)
        return nullptr;
    (void)FcPatternAddBool(pattern, FC_COLOR, FcTrue);
    (void)FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    XftDefaultSubstitute(g.dpy, g.screen, pattern);
    FcResult result = FcResultNoMatch;
    FcFontSet *set = FcFontSort(nullptr, pattern, FcFalse, nullptr, &result);
    for (int i = 0; set != nullptr && i < set->nfont && g.colour_emoji == nullptr; ++i) {
        FcBool colour = FcFalse;
        if (FcPatternGetBool(set->fonts[i], FC_COLOR, 0, &colour) != FcResultMatch || !colour)
            continue;
        FcPattern *ready = FcFontRenderPrepare(nullptr, pattern, set->fonts[i]);
        if (ready != nullptr) {
            g.colour_emoji = XftFontOpenPattern(g.dpy, ready);
            if (g.colour_emoji == nullptr)
                FcPatternDestroy(ready);
        }
        break; // only the best colour font is tried
    }
    if (set != nullptr)
        FcFontSetDestroy(set);
    FcPatternDestroy(pattern);
    return g.colour_emoji;
}

// The font that draws `cp` in the current style; null: draw nothing (an
// invisible joiner or selector no font has), else the primary font (its
// missing-glyph box).
XftFont *font_for(uint32_t cp)
{
    XftFont *primary = font();
    if (cp < 0x80)
        return primary;
    if (colour_emoji_range(cp)) {
        XftFont *colour = colour_emoji_font();
        if (colour != nullptr && XftCharExists(g.dpy, colour, cp))
            return colour;
    }
    if (XftCharExists(g.dpy, primary, cp))
        return primary;
    XftFont *other = fallback_for(cp);
    if (other != nullptr)
        return other;
    return tg_text_codepoint_columns(cp) == 0 ? nullptr : primary;
}

// Walks well-formed UTF-8 (the painter and the overlays filter first; a byte
// that is not is taken as one character) in runs of one font: `run` gets each
// run and answers its advance.
template <typename F> int32_t for_runs(const char *text, uint32_t length, F run)
{
    int64_t x = 0;
    const uint8_t *u = reinterpret_cast<const uint8_t *>(text);
    uint32_t start = 0;
    XftFont *current = nullptr;
    bool skipping = false;
    for (uint32_t i = 0; i <= length;) {
        XftFont *f = nullptr;
        uint32_t k = 1;
        bool skip = false;
        if (i < length) {
            uint32_t cp = u[i];
            if (u[i] >= 0x80) {
                const size_t n = tg_text_utf8_sequence(u + i, length - i, &cp);
                k = n > 0 ? static_cast<uint32_t>(n) : 1;
                if (n == 0)
                    cp = 0xFFFD;
            }
            f = font_for(cp);
            skip = f == nullptr;
        }
        const bool boundary = i == length || f != current || skip != skipping;
        if (boundary && i > start && !skipping && current != nullptr)
            x += run(current, static_cast<int32_t>(x), text + start, i - start);
        if (boundary) {
            start = i;
            current = f;
            skipping = skip;
        }
        if (i == length)
            break;
        i += k;
    }
    return x > 32767 ? 32767 : static_cast<int32_t>(x);
}

int32_t run_width(XftFont *f, const char *text, uint32_t length)
{
    XGlyphInfo info;
    XftTextExtentsUtf8(g.dpy, f, reinterpret_cast<const FcChar8 *>(text),
                       static_cast<int>(length), &info);
    return info.xOff;
}

int32_t be_text_width(void *, const char *text, uint32_t length)
{
    if (text == nullptr || length == 0)
        return 0;
    if (length > 32767)
        length = 32767;
    return for_runs(text, length,
                    [](XftFont *f, int32_t, const char *t, uint32_t n) { return run_width(f, t, n); });
}

void fill_pixel(unsigned long pixel, int32_t x, int32_t y, int32_t w, int32_t h)
{
    if (w <= 0 || h <= 0)
        return;
    XSetForeground(g.dpy, g.gc, pixel);
    XFillRectangle(g.dpy, target(), g.gc, x, y, static_cast<unsigned>(w),
                   static_cast<unsigned>(h));
}

void be_fill_rect(void *, uint32_t pen, const tg_gui_rect *r)
{
    if (r != nullptr)
        fill_pixel(g.colour[pen_slot(pen)].pixel, r->x, r->y, r->w, r->h);
}

void be_avatar_fill(void *, uint32_t colour, const tg_gui_rect *r)
{
    if (r != nullptr)
        fill_pixel(g.colour[10 + (colour > 5 ? 0 : colour)].pixel, r->x, r->y, r->w, r->h);
}

void be_draw_text(void *, uint32_t pen, int32_t x, int32_t y, const char *text, uint32_t length)
{
    if (text == nullptr || length == 0 || g.draw == nullptr)
        return;
    if (length > 32767)
        length = 32767;
    XftColor *colour = &g.colour[pen_slot(pen)];
    const int32_t width =
        for_runs(text, length, [&](XftFont *f, int32_t at, const char *t, uint32_t n) {
            XftDrawStringUtf8(g.draw, colour, f, x + at, y, reinterpret_cast<const FcChar8 *>(t),
                              static_cast<int>(n));
            return run_width(f, t, n);
        });
    if (g.style & (TG_GUI_STYLE_CODE | TG_GUI_STYLE_STRIKE))
        fill_pixel(colour->pixel, x, y, width, 1);
}

void be_set_style(void *, uint32_t bits) { g.style = bits; }

void av_fill_run(void *, int32_t pen, int32_t x, int32_t y, int32_t width)
{
    if (pen >= 0 && static_cast<uint32_t>(pen) < g.av_count)
        fill_pixel(g.av_pixel[pen], x, y, width, 1);
}

int be_avatar_image(void *, uint32_t high, uint32_t low, const tg_gui_rect *r)
{
    if (r == nullptr)
        return 0;
    const tg_gui_av_painter painter{nullptr, av_fill_run};
    return tg_gui_amiga_avatar_image(&painter, high, low, r->x, r->y, r->w, r->h);
}

// A channel's 8-bit value placed by a TrueColor mask.
unsigned long channel(uint32_t value, unsigned long mask)
{
    if (mask == 0)
        return 0;
    int shift = 0;
    while (((mask >> shift) & 1u) == 0)
        ++shift;
    int bits = 0;
    while (bits < 32 && ((mask >> (shift + bits)) & 1u) != 0)
        ++bits;
    const unsigned long v = bits >= 8 ? static_cast<unsigned long>(value) << (bits - 8)
                                      : static_cast<unsigned long>(value) >> (8 - bits);
    return (v << shift) & mask;
}

// A photo's picture from the picture cache, scaled (bilinear: a small
// thumbnail shows blurred) into the rectangle. 0 when the cache has none or
// the screen is not TrueColor: the bubble shows its placeholder.
// Pictures scaled to their bubble, kept in server pixmaps (a repaint copies
// them; a new size or a better quality scales again).
struct scaled_picture {
    Pixmap pixmap;
    uint32_t high, low, quality;
    int32_t w, h;
};
constexpr uint32_t kScaledPictures = 12;
scaled_picture g_scaled[kScaledPictures];
uint32_t g_scaled_next = 0;

void free_scaled_pictures()
{
    for (scaled_picture &p : g_scaled) {
        if (p.pixmap != 0)
            XFreePixmap(g.dpy, p.pixmap);
        p = scaled_picture{};
    }
    g_scaled_next = 0;
}

// The bitmap scaled (bilinear: a small thumbnail shows blurred) into a new
// pixmap of w x h; 0 when it cannot be made.
Pixmap scale_picture(const uint8_t *rgb, uint32_t sw, uint32_t sh, int32_t w, int32_t h)
{
    static char data[TG_GUI_PICTURE_MAX * TG_GUI_PICTURE_MAX * 4];
    XImage *img = XCreateImage(g.dpy, g.visual, static_cast<unsigned>(g.depth), ZPixmap, 0, data,
                               static_cast<unsigned>(w), static_cast<unsigned>(h), 32, 0);
    if (img == nullptr)
        return 0;
    if (static_cast<size_t>(img->bytes_per_line) * static_cast<size_t>(h) > sizeof data) {
        img->data = nullptr;
        XDestroyImage(img);
        return 0;
    }
    const unsigned long rm = g.visual->red_mask, gm = g.visual->green_mask,
                        bm = g.visual->blue_mask;
    for (int32_t y = 0; y < h; ++y) {
        // source position in 1/256 pixels, centred
        const int64_t fy = std::max<int64_t>(0, (((2 * y + 1) * int64_t{sh} * 256) / (2 * h)) - 128);
        const uint32_t y0 = std::min<uint32_t>(static_cast<uint32_t>(fy >> 8), sh - 1);
        const uint32_t y1 = std::min<uint32_t>(y0 + 1, sh - 1);
        const uint32_t wy = static_cast<uint32_t>(fy & 255);
        for (int32_t x = 0; x < w; ++x) {
            const int64_t fx =
                std::max<int64_t>(0, (((2 * x + 1) * int64_t{sw} * 256) / (2 * w)) - 128);
            const uint32_t x0 = std::min<uint32_t>(static_cast<uint32_t>(fx >> 8), sw - 1);
            const uint32_t x1 = std::min<uint32_t>(x0 + 1, sw - 1);
            const uint32_t wx = static_cast<uint32_t>(fx & 255);
            uint32_t c[3];
            for (int k = 0; k < 3; ++k) {
                const uint32_t a = rgb[(y0 * sw + x0) * 3 + k], b = rgb[(y0 * sw + x1) * 3 + k];
                const uint32_t cc = rgb[(y1 * sw + x0) * 3 + k], d = rgb[(y1 * sw + x1) * 3 + k];
                const uint32_t top = a * (256 - wx) + b * wx;
                const uint32_t bottom = cc * (256 - wx) + d * wx;
                c[k] = (top * (256 - wy) + bottom * wy) >> 16;
            }
            XPutPixel(img, x, y, channel(c[0], rm) | channel(c[1], gm) | channel(c[2], bm));
        }
    }
    g.x_error = 0;
    const Pixmap p = XCreatePixmap(g.dpy, g.win, static_cast<unsigned>(w),
                                   static_cast<unsigned>(h), static_cast<unsigned>(g.depth));
    XPutImage(g.dpy, p, g.gc, img, 0, 0, 0, 0, static_cast<unsigned>(w),
              static_cast<unsigned>(h));
    img->data = nullptr; // the static buffer is not Xlib's to free
    XDestroyImage(img);
    XSync(g.dpy, False);
    if (g.x_error != 0) {
        g.x_error = 0;
        XFreePixmap(g.dpy, p);
        return 0;
    }
    return p;
}

// A photo's picture from the picture cache, scaled into the rectangle (only
// the visible part copied). 0 when the cache has none or the screen is not
// TrueColor: the bubble shows its placeholder.
int be_picture(void *, uint32_t high, uint32_t low, const tg_gui_rect *r,
               const tg_gui_rect *visible)
{
    if (r == nullptr || visible == nullptr || r->w <= 0 || r->h <= 0 ||
        r->w > TG_GUI_PICTURE_MAX || r->h > TG_GUI_PICTURE_MAX || g.visual == nullptr ||
        g.visual->c_class != TrueColor)
        return 0;
    uint32_t sw = 0, sh = 0, quality = 0;
    const uint8_t *rgb =
        tg_picture_cache_find(tg_picture_cache_window(), high, low, &sw, &sh, &quality);
    if (rgb == nullptr || sw == 0 || sh == 0)
        return 0;
    scaled_picture *found = nullptr;
    for (scaled_picture &p : g_scaled)
        if (p.pixmap != 0 && p.high == high && p.low == low && p.w == r->w && p.h == r->h &&
            p.quality == quality)
            found = &p;
    if (found == nullptr) {
        const Pixmap pixmap = scale_picture(rgb, sw, sh, r->w, r->h);
        if (pixmap == 0)
            return 0;
        found = &g_scaled[g_scaled_next++ % kScaledPictures];
        if (found->pixmap != 0)
            XFreePixmap(g.dpy, found->pixmap);
        *found = scaled_picture{pixmap, high, low, quality, r->w, r->h};
    }
    XCopyArea(g.dpy, found->pixmap, target(), g.gc, visible->x - r->x, visible->y - r->y,
              static_cast<unsigned>(visible->w), static_cast<unsigned>(visible->h), visible->x,
              visible->y);
    return 1;
}

// The colour map the avatar pool takes its pens from: a pen is an index into
// av_pixel.
int32_t av_obtain(void *, uint32_t red, uint32_t green, uint32_t blue)
{
    if (g.av_count >= kAvPens)
        return -1;
    XColor c{};
    c.red = static_cast<unsigned short>(red >> 16);
    c.green = static_cast<unsigned short>(green >> 16);
    c.blue = static_cast<unsigned short>(blue >> 16);
    c.flags = DoRed | DoGreen | DoBlue;
    if (!XAllocColor(g.dpy, g.cmap, &c))
        return -1;
    g.av_pixel[g.av_count] = c.pixel;
    return static_cast<int32_t>(g.av_count++);
}

void av_release(void *, int32_t pen)
{
    if (pen >= 0 && static_cast<uint32_t>(pen) < g.av_count)
        XFreeColors(g.dpy, g.cmap, &g.av_pixel[pen], 1, 0);
}

const tg_gui_av_colormap kAvColormap{nullptr, av_obtain, av_release};

// Text of our own overlays: control bytes become the placeholder first.
void overlay_text(uint32_t pen, int32_t x, int32_t y, const char *text, size_t length)
{
    char shown[256];
    const size_t n = tg_text_filter_utf8(text, tg_gui_text_cut(text, length, 255), shown,
                                         sizeof shown, nullptr);
    be_draw_text(nullptr, pen, x, y, shown, static_cast<uint32_t>(n));
}

int32_t overlay_width(const char *text)
{
    return be_text_width(nullptr, text, static_cast<uint32_t>(std::strlen(text)));
}

// ---- menu strip and requesters ------------------------------------------------------------

int32_t status_top() { return g.h - g.lh - 6; }

tg_gui_rect strip_button()
{
    g.style = 0;
    const int32_t bw = overlay_width(kMenuTitle) + 16;
    if (g.w < bw + 8 || g.h < g.lh + 6)
        return {0, 0, 0, 0};
    return {g.w - bw - 4, status_top() + 2, bw, g.lh + 2};
}

int32_t strip_item_h(int i) { return kMenu[i].label == nullptr ? 7 : g.lh + 6; }

tg_gui_rect strip_box()
{
    g.style = 0;
    int32_t width = 0, height = 4;
    for (int i = 0; i < kMenuCount; ++i) {
        if (kMenu[i].label != nullptr) {
            const int32_t iw = overlay_width(kMenu[i].label) + overlay_width(kMenu[i].key) + 44;
            width = iw > width ? iw : width;
        }
        height += strip_item_h(i);
    }
    const tg_gui_rect b = strip_button();
    int32_t x = b.x + b.w - width;
    int32_t y = b.y - height;
    x = x < 0 ? 0 : x;
    y = y < 0 ? 0 : y;
    return {x, y, width, height};
}

int strip_item_at(int x, int y)
{
    const tg_gui_rect box = strip_box();
    if (!inside(box, x, y))
        return -1;
    int32_t top = box.y + 2;
    for (int i = 0; i < kMenuCount; ++i) {
        const int32_t ih = strip_item_h(i);
        if (y >= top && y < top + ih)
            return kMenu[i].label != nullptr ? i : -1;
        top += ih;
    }
    return -1;
}

void paint_strip()
{
    g.style = 0;
    const tg_gui_rect b = strip_button();
    if (b.w > 0) {
        fill_pixel(g.colour[g.strip_open ? TG_GUI_PEN_ACCENT : TG_GUI_PEN_SELECTED].pixel, b.x,
                   b.y, b.w, b.h);
        overlay_text(TG_GUI_PEN_ON_ACCENT, b.x + 8, b.y + g.ascent + 1, kMenuTitle,
                     std::strlen(kMenuTitle));
    }
    if (!g.strip_open || b.w == 0)
        return;
    const tg_gui_rect box = strip_box();
    fill_pixel(g.colour[TG_GUI_PEN_ACCENT].pixel, box.x, box.y, box.w, box.h);
    fill_pixel(g.colour[TG_GUI_PEN_SURFACE].pixel, box.x + 1, box.y + 1, box.w - 2, box.h - 2);
    int32_t top = box.y + 2;
    for (int i = 0; i < kMenuCount; ++i) {
        const int32_t ih = strip_item_h(i);
        if (kMenu[i].label == nullptr) {
            fill_pixel(g.colour[TG_GUI_PEN_MUTED].pixel, box.x + 6, top + 3, box.w - 12, 1);
        } else {
            const bool hot = i == g.strip_hover;
            if (hot)
                fill_pixel(g.colour[TG_GUI_PEN_ACCENT].pixel, box.x + 2, top, box.w - 4, ih);
            const uint32_t pen = hot ? TG_GUI_PEN_ON_ACCENT : TG_GUI_PEN_TEXT;
            overlay_text(pen, box.x + 10, top + 3 + g.ascent, kMenu[i].label,
                         std::strlen(kMenu[i].label));
            const int32_t kw = overlay_width(kMenu[i].key);
            overlay_text(hot ? TG_GUI_PEN_ON_ACCENT : TG_GUI_PEN_MUTED, box.x + box.w - 10 - kw,
                         top + 3 + g.ascent, kMenu[i].key, std::strlen(kMenu[i].key));
        }
        top += ih;
    }
}

// Body lines of the requester, wrapped to `width`.
uint32_t requester_lines(const char *body, int32_t width, tg_gui_line *lines, uint32_t max)
{
    return tg_gui_wrap(&g.backend, body, static_cast<uint32_t>(std::strlen(body)), width, lines,
                       max);
}

void layout_requester()
{
    requester &r = g.req;
    g.style = 0;
    int32_t width = g.w - 40 < 420 ? g.w - 40 : 420;
    width = width < 120 ? (g.w < 120 ? g.w : 120) : width;
    tg_gui_line lines[24];
    const uint32_t n = requester_lines(r.body, width - 24, lines, 24);
    const int32_t height = (g.lh + 8) + 12 + static_cast<int32_t>(n) * g.lh + 12 + (g.lh + 10) + 10;
    r.box = {(g.w - width) / 2, (g.h - height) / 2, width, height};
    if (r.box.y < 0)
        r.box.y = 0;
    int32_t bx = r.box.x + r.box.w - 12;
    for (int i = r.count - 1; i >= 0; --i) {
        const int32_t bw = overlay_width(r.buttons[i]) + 28;
        bx -= bw;
        r.button[i] = {bx, r.box.y + r.box.h - 10 - (g.lh + 10), bw, g.lh + 10};
        bx -= 10;
    }
}

void paint_requester()
{
    requester &r = g.req;
    if (!r.active)
        return;
    layout_requester();
    const tg_gui_rect b = r.box;
    fill_pixel(g.colour[TG_GUI_PEN_ACCENT].pixel, b.x, b.y, b.w, b.h);
    fill_pixel(g.colour[TG_GUI_PEN_SURFACE].pixel, b.x + 2, b.y + g.lh + 8, b.w - 4,
               b.h - g.lh - 10);
    overlay_text(TG_GUI_PEN_ON_ACCENT, b.x + 10, b.y + 4 + g.ascent, r.title,
                 std::strlen(r.title));
    tg_gui_line lines[24];
    const uint32_t n = requester_lines(r.body, b.w - 24, lines, 24);
    for (uint32_t i = 0; i < n; ++i)
        overlay_text(TG_GUI_PEN_TEXT, b.x + 12,
                     b.y + g.lh + 8 + 12 + static_cast<int32_t>(i) * g.lh + g.ascent,
                     r.body + lines[i].start, lines[i].length);
    for (int i = 0; i < r.count; ++i) {
        const tg_gui_rect k = r.button[i];
        const bool hot = i == r.selected;
        fill_pixel(g.colour[TG_GUI_PEN_ACCENT].pixel, k.x, k.y, k.w, k.h);
        if (!hot)
            fill_pixel(g.colour[TG_GUI_PEN_PANE].pixel, k.x + 1, k.y + 1, k.w - 2, k.h - 2);
        overlay_text(hot ? TG_GUI_PEN_ON_ACCENT : TG_GUI_PEN_TEXT, k.x + 14,
                     k.y + 5 + g.ascent, r.buttons[i], std::strlen(r.buttons[i]));
    }
}

// ---- buffer and painting -------------------------------------------------------------------

void free_buffer()
{
    if (g.buffer != 0) {
        XFreePixmap(g.dpy, g.buffer);
        g.buffer = 0;
    }
}

void make_buffer()
{
    free_buffer();
    g.x_error = 0;
    const Pixmap p = XCreatePixmap(g.dpy, g.win, static_cast<unsigned>(g.w),
                                   static_cast<unsigned>(g.h), static_cast<unsigned>(g.depth));
    XSync(g.dpy, False);
    if (g.x_error != 0) {
        wlog("window: double-buffer alloc failed, direct render");
        g.x_error = 0;
    } else {
        g.buffer = p;
    }
    if (g.draw != nullptr)
        XftDrawChange(g.draw, target());
}

void present()
{
    if (g.buffer != 0)
        XCopyArea(g.dpy, g.buffer, g.win, g.gc, 0, 0, static_cast<unsigned>(g.w),
                  static_cast<unsigned>(g.h), 0, 0);
    XFlush(g.dpy);
}

void paint()
{
    if (g.resized) {
        g.resized = 0;
        make_buffer();
    }
    g.style = 0;
    tg_gui_paint(g.m, &g.backend);
    g.style = 0;
    paint_strip();
    paint_requester();
    g.style = 0;
    present();
    g.dirty = 0;
    g.painted = 1;
}

void paint_caret()
{
    if (g.resized || g.dirty || g.req.active) {
        paint();
        return;
    }
    g.style = 0;
    tg_gui_paint_caret(g.m, &g.backend);
    g.style = 0;
    paint_strip();
    present();
}

// ---- requester loop -----------------------------------------------------------------------

void handle_configure(const XConfigureEvent &e);

// Shows a requester and waits for an answer: buttons are numbered 1, 2 ...
// from the left and the last one is 0 (as the home platform's requesters).
// RETURN or a click chooses, ESC or the window's close button choose the
// last one. Every wait is bounded; the session timer rests meanwhile.
int run_requester(const char *title, const char *body, const char *b1, const char *b2)
{
    requester &r = g.req;
    r = requester{};
    r.active = 1;
    r.title = title;
    r.body = body;
    r.buttons[0] = b1;
    r.count = 1;
    if (b2 != nullptr) {
        r.buttons[1] = b2;
        r.count = 2;
    }
    int chosen = -1;
    paint();
    while (chosen < 0) {
        if (!XPending(g.dpy)) {
            pollfd p{ConnectionNumber(g.dpy), POLLIN, 0};
            (void)poll(&p, 1, static_cast<int>(kTimerMs));
            if (tg_platform_break_pending()) {
                chosen = r.count - 1;
                g.quit = 1;
                break;
            }
            if (!XPending(g.dpy))
                continue;
        }
        XEvent e;
        XNextEvent(g.dpy, &e);
        switch (e.type) {
        case Expose:
            if (e.xexpose.count == 0)
                present();
            break;
        case ConfigureNotify:
            handle_configure(e.xconfigure);
            if (g.resized)
                paint();
            break;
        case ClientMessage:
            if (static_cast<Atom>(e.xclient.data.l[0]) == g.wm_delete)
                chosen = r.count - 1;
            break;
        case KeyPress: {
            tg_platform_note_input_event(KeyPress, e.xkey.keycode);
            char text[8];
            KeySym ks = NoSymbol;
            (void)XLookupString(&e.xkey, text, sizeof text, &ks, nullptr);
            if (ks == XK_Left || (ks == XK_Tab && (e.xkey.state & ShiftMask)) ||
                ks == XK_ISO_Left_Tab)
                r.selected = (r.selected + r.count - 1) % r.count;
            else if (ks == XK_Right || ks == XK_Tab)
                r.selected = (r.selected + 1) % r.count;
            else if (ks == XK_Return || ks == XK_KP_Enter || ks == XK_space)
                chosen = r.selected;
            else if (ks == XK_Escape)
                chosen = r.count - 1;
            paint();
            break;
        }
        case ButtonPress:
            tg_platform_note_input_event(ButtonPress, e.xbutton.button);
            if (e.xbutton.button == Button1) {
                for (int i = 0; i < r.count; ++i)
                    if (inside(r.button[i], e.xbutton.x, e.xbutton.y))
                        chosen = i;
            }
            break;
        case MappingNotify:
            XRefreshKeyboardMapping(&e.xmapping);
            break;
        default:
            break;
        }
    }
    r.active = 0;
    g.dirty = 1;
    g.last_input = now_ms();
    return chosen == r.count - 1 ? 0 : chosen + 1;
}

// ---- session-facing actions --------------------------------------------------------------

bool valid_row(int32_t row)
{
    return row >= 0 && row < g.m->chat_count && row < static_cast<int32_t>(TG_GUI_MAX_CHATS);
}

void persist_unread()
{
    if (session_open() && g.link->persist_unread != nullptr)
        g.link->persist_unread();
}

void load_older(int allow_drop)
{
    if (g.link == nullptr || g.link->load_older == nullptr)
        return;
    const int added = g.link->load_older(stdout, allow_drop);
    if (added > 0) {
        g.m->message_scroll = 0x3FFFFFFF; // the new top; paint clamps
        g.cool_down = 2;
        g.dirty = 1;
    } else if (added == 0) {
        g.m->older_history = 0;
        g.stop_mark = 1;
    }
}

void open_selection(int32_t row)
{
    tg_gui_state &m = *g.m;
    if (!valid_row(row))
        return;
    m.selected = row;
    m.scroll_to_selection = 1;
    m.message_scroll = 0;
    m.chats[row].unread = 0;
    m.chats[row].attention = 0;
    tg_gui_copy(m.title, sizeof m.title, m.chats[row].title);
    if (session_open() && g.link->open_chat != nullptr) {
        m.message_count = 0;
        paint();
        wlog("open_selection: open_chat begin");
        (void)g.link->open_chat(m.chats[row].public_index, stdout);
        g.edit_id = 0;
        if (m.title[0] == '\0' && valid_row(m.selected))
            tg_gui_copy(m.title, sizeof m.title, m.chats[m.selected].title);
        paint();
        if (m.message_bar.maximum == 0 && m.older_history && m.message_count > 0)
            load_older(0);
    }
    g.dirty = 1;
    persist_unread();
}

void jump_to_bottom()
{
    tg_gui_state &m = *g.m;
    if (m.gap && valid_row(m.selected) && session_open() && g.link->open_chat != nullptr) {
        (void)g.link->open_chat(m.chats[m.selected].public_index, stdout);
    } else {
        m.message_scroll = 0;
        m.new_below = 0;
        m.gap = 0;
    }
    g.dirty = 1;
}

void leave_results()
{
    tg_gui_state &m = *g.m;
    if (m.search_results_shown) {
        m.search_results_shown = 0;
        if (g.link != nullptr && g.link->refresh_chats != nullptr)
            g.link->refresh_chats();
    }
}

void leave_search()
{
    g.m->search_active = 0;
    g.m->search_changed = 0;
    leave_results();
    g.dirty = 1;
}

void open_result(int32_t row)
{
    if (g.link == nullptr || g.link->search_open_result == nullptr)
        return;
    if (g.link->search_open_result(row, stdout) == 0) {
        g.m->search_results_shown = 0;
        g.m->search_active = 0;
        g.m->search_changed = 0;
        set_status("Live - F1-F10 chats, Q quits");
    }
    g.dirty = 1;
}

void run_search(int enter)
{
    tg_gui_state &m = *g.m;
    set_status("Searching Telegram...");
    paint();
    const int n = (session_open() && g.link->search_run != nullptr)
                      ? g.link->search_run(m.search_text, stdout)
                      : -1;
    g.dirty = 1;
    if (n <= 0) {
        set_status(n == 0 ? "No match - try a name or @username" : "Search failed (network?)");
        leave_results();
        return;
    }
    if (enter && n == 1) {
        open_result(0);
        return;
    }
    const int cap = static_cast<int>(TG_GUI_MAX_CHATS);
    const int shown = n < cap ? n : cap;
    for (int i = 0; i < shown; ++i) {
        const char *name = g.link->search_name != nullptr ? g.link->search_name(i) : "";
        if (name == nullptr)
            name = "";
        char initials[2] = {name[0] != '\0' ? static_cast<char>(std::toupper(
                                                  static_cast<unsigned char>(name[0])))
                                            : '?',
                            '\0'};
        tg_gui_set_chat(&m.chats[i], name, "", "", initials, static_cast<uint32_t>(i % 6), 0);
        m.chats[i].public_index = 0;
        m.chats[i].peer_id_high = 0;
        m.chats[i].peer_id_low = 0;
        m.chats[i].attention = 0;
    }
    m.chat_count = shown;
    m.selected = -1;
    m.first_row = 0;
    m.search_results_shown = 1;
    set_status("Pick a result - click it (ESC cancels)");
}

void remove_selected()
{
    tg_gui_state &m = *g.m;
    if (m.login_mode || !session_open() || !valid_row(m.selected) || m.search_results_shown ||
        g.link->remove_chat == nullptr) {
        XBell(g.dpy, 0);
        return;
    }
    const int32_t row = m.selected;
    if (m.chats[row].public_index == 0) {
        wlog("remove: idx 0, ignored");
        return;
    }
    wlog("remove: begin (showing confirm)");
    char body[256];
    std::snprintf(body, sizeof body, "%s%s%s", "Remove this chat from the list?\n\n",
                  m.chats[row].title, "\n\n(re-add it later via Search)");
    if (run_requester("Remove chat", body, "Remove", "Cancel") != 1)
        return;
    if (g.link->remove_chat(m.chats[row].public_index, stdout) != 0) {
        set_status("Could not remove this chat");
        g.dirty = 1;
        return;
    }
    if (row < m.chat_count)
        open_selection(row);
    else if (m.chat_count > 0)
        open_selection(m.chat_count - 1);
    else {
        m.selected = -1;
        m.message_count = 0;
        m.message_scroll = 0;
        tg_text_copy(m.title, sizeof m.title, "Kettlewire");
        m.subtitle[0] = '\0';
    }
    g.dirty = 1;
}

void history_add(const char *text)
{
    tg_gui_state &m = *g.m;
    if (text[0] == '\0')
        return;
    char entry[kHistoryBytes + 1];
    tg_gui_copy(entry, sizeof entry, text);
    const int32_t count = clampi(m.history_count, 0, TG_GUI_HISTORY_ENTRIES);
    if (count > 0 && std::strcmp(m.history[count - 1], entry) == 0)
        return;
    if (count == static_cast<int32_t>(TG_GUI_HISTORY_ENTRIES)) {
        std::memmove(m.history[0], m.history[1], (TG_GUI_HISTORY_ENTRIES - 1) * TG_GUI_TEXT_SIZE);
        tg_gui_copy(m.history[count - 1], TG_GUI_TEXT_SIZE, entry);
    } else {
        tg_gui_copy(m.history[count], TG_GUI_TEXT_SIZE, entry);
        m.history_count = count + 1;
    }
}

void clear_input()
{
    tg_gui_state &m = *g.m;
    tg_mtproto_wipe(m.input, sizeof m.input);
    m.caret = 0;
    m.mention_active = 0;
    m.history_browse = -1;
}

void mention_refresh()
{
    tg_gui_state &m = *g.m;
    m.mention_active = 0;
    m.mention_count = 0;
    if (!m.input_focus || m.login_mode || !session_open() || g.link->mention_candidates == nullptr)
        return;
    uint32_t start = 0;
    const int token = tg_gui_mention_token(m.input, static_cast<uint32_t>(m.caret), &start);
    if (token <= 0 || token - 1 >= 40)
        return;
    char prefix[41];
    std::memcpy(prefix, m.input + start + 1, static_cast<size_t>(token - 1));
    prefix[token - 1] = '\0';
    const int n = g.link->mention_candidates(prefix, &m.mention[0][0], TG_GUI_MENTION_SIZE,
                                             TG_GUI_MENTION_MAX, stdout);
    if (n >= 1) {
        m.mention_active = 1;
        m.mention_count = n > static_cast<int>(TG_GUI_MENTION_MAX) ? TG_GUI_MENTION_MAX : n;
        m.mention_selected = 0;
        m.mention_start = static_cast<int32_t>(start);
    }
}

void mention_accept()
{
    tg_gui_state &m = *g.m;
    const int32_t k = clampi(m.mention_selected, 0, m.mention_count - 1);
    const char *name = m.mention[k];
    const size_t len = std::strlen(m.input);
    const size_t start = static_cast<size_t>(clampi(m.mention_start, 0, static_cast<int>(len)));
    const size_t end =
        static_cast<size_t>(clampi(m.caret, static_cast<int>(start), static_cast<int>(len)));
    const size_t nl = strnlen(name, TG_GUI_MENTION_SIZE - 1);
    if (len - (end - start) + 1 + nl > sizeof m.input - 1)
        return;
    char tail[TG_GUI_TEXT_SIZE];
    std::memcpy(tail, m.input + end, len - end + 1);
    m.input[start] = '@';
    std::memcpy(m.input + start + 1, name, nl);
    std::memcpy(m.input + start + 1 + nl, tail, len - end + 1);
    m.caret = static_cast<int32_t>(start + 1 + nl);
    m.mention_active = 0;
    g.dirty = 1;
}

void submit_input()
{
    tg_gui_state &m = *g.m;
    if (m.input[0] == '\0')
        return;
    int status = 2;
    if (g.edit_id != 0) {
        if (session_open() && g.link->edit != nullptr)
            status = g.link->edit(m.input, g.edit_id, stdout);
        if (status != 0) {
            set_status(session_open() ? "Edit failed - ENTER retries" : "Offline - not saved");
        } else {
            g.edit_id = 0;
            clear_input();
            set_status("Edited");
        }
        g.dirty = 1;
        return;
    }
    if (session_open() && g.link->send != nullptr)
        status = g.link->send(m.input, m.reply_to_id, stdout);
    if (status != 0) {
        // The typed text stays; the user may try again.
        set_status(session_open() ? "Send failed - ENTER retries" : "Offline - message not sent");
        g.dirty = 1;
        return;
    }
    history_add(m.input);
    clear_input();
    m.reply_to_id = 0;
    m.reply_name[0] = '\0';
    m.reply_text[0] = '\0';
    set_status("Sent");
    jump_to_bottom();
}

void login_finish()
{
    tg_gui_state &m = *g.m;
    const int r = (g.link != nullptr && g.link->login_activate != nullptr)
                      ? g.link->login_activate(g.m, stdout)
                      : 2;
    m.masked_input = 0;
    clear_input();
    if (r != 0) {
        m.login_mode = 0;
        tg_text_copy(m.title, sizeof m.title, "Kettlewire");
        set_status("Logged in - relaunch to connect");
    } else {
        wlog("window: login done, live");
    }
    g.login_step = 0;
    g.last_tick = now_ms();
    g.dirty = 1;
}

void status_from_error(const char *fallback)
{
    const char *e = (g.link != nullptr && g.link->login_last_error != nullptr)
                        ? g.link->login_last_error()
                        : nullptr;
    set_status(e != nullptr && e[0] != '\0' ? e : fallback);
}

void login_confirm()
{
    tg_gui_state &m = *g.m;
    const tg_gui_window_link *l = g.link;
    switch (g.login_step) {
    case 1: {
        if (m.input[0] == '\0') {
            set_status("Enter your phone (+ country code)");
            break;
        }
        set_status("Connecting to Telegram...");
        paint();
        const int r = (l != nullptr && l->login_send_code != nullptr)
                          ? l->login_send_code(m.input, stdout)
                          : 5;
        if (r == 0) {
            g.login_step = 2;
            clear_input();
            set_status("Enter the code you received");
        } else {
            status_from_error("Invalid number - try again");
        }
        break;
    }
    case 2: {
        const int r = (l != nullptr && l->login_sign_in != nullptr)
                          ? l->login_sign_in(m.input, stdout)
                          : 5;
        clear_input();
        if (r == 0) {
            login_finish();
        } else if (r == 1) {
            g.login_step = 3;
            m.masked_input = 1;
            set_status("2FA password (Enter if you have none)");
        } else if (r == 2) {
            set_status("Wrong code - try again");
        } else {
            status_from_error("Error - try the code again");
        }
        break;
    }
    case 3: {
        const int r = (l != nullptr && l->login_check_password != nullptr)
                          ? l->login_check_password(m.input, stdout)
                          : 5;
        clear_input();
        if (r == 0)
            login_finish();
        else if (r == 3)
            set_status("Wrong password - try again");
        else
            set_status("Error - try the password again");
        break;
    }
    default:
        break;
    }
    g.dirty = 1;
}

void menu_command(int command)
{
    wlog("menu: pick");
    switch (command) {
    case 1:
        (void)run_requester("About Kettlewire", tg_gui_about_text, "OK", nullptr);
        break;
    case 2:
        (void)run_requester("Kettlewire Help", tg_gui_help_text, "OK", nullptr);
        break;
    case 3:
        g.quit = 1;
        break;
    case 4:
        remove_selected();
        break;
    default:
        break;
    }
}

// ---- keys ---------------------------------------------------------------------------------

void function_key(int n)
{
    tg_gui_state &m = *g.m;
    if (!valid_row(n) || (n == m.selected && !m.search_results_shown)) {
        if (!valid_row(n))
            XBell(g.dpy, 0);
        return;
    }
    if (m.search_results_shown)
        open_result(n);
    else
        open_selection(n);
}

void scroll_messages(int lines)
{
    tg_gui_state &m = *g.m;
    int64_t s = static_cast<int64_t>(m.message_scroll) + static_cast<int64_t>(lines) * g.lh;
    if (s < 0)
        s = 0;
    if (s > m.message_bar.maximum && m.message_bar.maximum >= 0)
        s = m.message_bar.maximum;
    m.message_scroll = static_cast<int32_t>(s);
    if (lines > 0)
        g.scrolled_up = 1;
    g.dirty = 1;
}

// Typed or pasted text at the caret: the input takes what one message can
// carry (4095 bytes of UTF-8); what does not fit rings the bell.
void insert_text(const char *text, size_t length)
{
    tg_gui_state &m = *g.m;
    if (!tg_gui_text_insert(m.input, sizeof m.input, &m.caret, text, length, 1))
        XBell(g.dpy, 0);
}

void delete_before_caret()
{
    tg_gui_state &m = *g.m;
    (void)tg_gui_text_delete_before(m.input, &m.caret);
}

void browse_history(int direction)
{
    tg_gui_state &m = *g.m;
    const int32_t count = clampi(m.history_count, 0, TG_GUI_HISTORY_ENTRIES);
    if (count == 0)
        return;
    if (direction < 0) {
        m.history_browse = m.history_browse < 0 ? count - 1
                                                : (m.history_browse > 0 ? m.history_browse - 1 : 0);
    } else {
        if (m.history_browse < 0)
            return;
        ++m.history_browse;
        if (m.history_browse >= count) {
            m.history_browse = -1;
            m.input[0] = '\0';
            m.caret = 0;
            return;
        }
    }
    tg_gui_copy(m.input, sizeof m.input, m.history[m.history_browse]);
    m.caret = static_cast<int32_t>(std::strlen(m.input));
}

// Typed text: at least one character, none of them a control.
bool is_text(KeySym, int n, const char *text)
{
    if (n < 1)
        return false;
    for (int i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 32 || c == 127)
            return false;
    }
    return true;
}

void input_key(KeySym ks, int n, const char *text)
{
    tg_gui_state &m = *g.m;
    g.last_key = now_ms();
    if (is_text(ks, n, text)) {
        insert_text(text, static_cast<size_t>(n));
        mention_refresh();
    } else if (ks == XK_BackSpace || ks == XK_Delete || ks == XK_KP_Delete) {
        delete_before_caret();
        mention_refresh();
    } else if (ks == XK_Return || ks == XK_KP_Enter) {
        if (m.mention_active && m.mention_count > 0)
            mention_accept();
        else
            submit_input();
    } else if (ks == XK_Tab) {
        if (m.mention_active && m.mention_count > 0)
            mention_accept();
    } else if (ks == XK_Escape) {
        if (m.mention_active) {
            m.mention_active = 0;
        } else if (m.reply_to_id != 0) {
            m.reply_to_id = 0;
            m.reply_name[0] = '\0';
            m.reply_text[0] = '\0';
        } else if (g.edit_id != 0) {
            g.edit_id = 0;
            clear_input();
        } else {
            m.input_focus = 0;
        }
        set_status(session_open() ? "Live - F1-F10 chats, Q quits" : "Q quits");
    } else if (ks == XK_Up || ks == XK_Down) {
        const int d = ks == XK_Up ? -1 : 1;
        if (m.mention_active && m.mention_count > 0)
            m.mention_selected = (m.mention_selected + d + m.mention_count) % m.mention_count;
        else
            browse_history(d);
    } else if (ks == XK_Left || ks == XK_Right || ks == XK_Home || ks == XK_End) {
        const uint32_t len = static_cast<uint32_t>(std::strlen(m.input));
        const uint32_t at = static_cast<uint32_t>(clampi(m.caret, 0, static_cast<int>(len)));
        if (ks == XK_Left)
            m.caret = static_cast<int32_t>(tg_gui_text_prev(m.input, len, at));
        else if (ks == XK_Right)
            m.caret = static_cast<int32_t>(tg_gui_text_next(m.input, len, at));
        else
            m.caret = ks == XK_Home ? 0 : static_cast<int32_t>(len);
        mention_refresh();
    } else {
        return;
    }
    m.caret_visible = 1;
    g.dirty = 1;
}

void search_key(KeySym ks, int n, const char *text)
{
    tg_gui_state &m = *g.m;
    int32_t end = static_cast<int32_t>(std::strlen(m.search_text));
    if (is_text(ks, n, text)) {
        if (!tg_gui_text_insert(m.search_text, sizeof m.search_text, &end, text,
                                static_cast<size_t>(n), 0))
            XBell(g.dpy, 0);
    } else if (ks == XK_BackSpace || ks == XK_Delete || ks == XK_KP_Delete) {
        (void)tg_gui_text_delete_before(m.search_text, &end);
    } else if (ks == XK_Return || ks == XK_KP_Enter) {
        m.search_changed = 0;
        run_search(1);
        return;
    } else if (ks == XK_Escape) {
        leave_search();
        set_status(session_open() ? "Live - F1-F10 chats, Q quits" : "Q quits");
        return;
    } else {
        return;
    }
    m.search_changed = 1;
    g.search_pause = 0;
    set_status("Searching when you pause...");
    g.dirty = 1;
}

void plain_key(KeySym ks, int n, const char *text, unsigned state)
{
    tg_gui_state &m = *g.m;
    if (ks >= XK_F1 && ks <= XK_F10) {
        function_key(static_cast<int>(ks - XK_F1) + ((state & ShiftMask) ? 10 : 0));
    } else if (ks == XK_Return || ks == XK_KP_Enter) {
        m.input_focus = 1;
        m.caret = static_cast<int32_t>(std::strlen(m.input));
        m.caret_visible = 1;
        set_status("Type - ENTER sends, ESC cancels");
        g.dirty = 1;
    } else if (ks == XK_Escape || (n == 1 && (text[0] == 'q' || text[0] == 'Q'))) {
        g.quit = 1;
    } else if (ks == XK_Up || ks == XK_Down) {
        scroll_messages(ks == XK_Up ? 3 : -3);
    } else if (ks == XK_Delete || ks == XK_KP_Delete) {
        remove_selected();
    }
}

void strip_key(KeySym ks)
{
    if (ks == XK_Escape || ks == XK_Menu || ks == XK_F12) {
        g.strip_open = 0;
    } else if (ks == XK_Up || ks == XK_Down) {
        const int d = ks == XK_Up ? -1 : 1;
        int i = g.strip_hover;
        for (int k = 0; k < kMenuCount; ++k) {
            i = (i + d + kMenuCount) % kMenuCount;
            if (kMenu[i].label != nullptr)
                break;
        }
        g.strip_hover = i;
    } else if (ks == XK_Return || ks == XK_KP_Enter || ks == XK_space) {
        const int i = g.strip_hover;
        g.strip_open = 0;
        if (i >= 0 && i < kMenuCount)
            menu_command(kMenu[i].command);
    }
    g.dirty = 1;
}

void open_strip()
{
    g.strip_open = 1;
    g.strip_hover = 0;
    g.dirty = 1;
}

// The key's symbol and text (UTF-8, NUL-terminated): through the input
// context when there is one (composed and non-Latin characters arrive
// whole), else from the symbol.
int key_text(XKeyEvent &e, char *text, int capacity, KeySym *ks)
{
    *ks = NoSymbol;
    text[0] = 0;
    if (g.ic != nullptr) {
        Status status = 0;
        int n = Xutf8LookupString(g.ic, &e, text, capacity - 1, ks, &status);
        if (status == XBufferOverflow || n < 0)
            n = 0; // longer than any typed character: dropped
        if (status != XLookupChars && status != XLookupBoth)
            n = 0;
        if (status != XLookupKeySym && status != XLookupBoth)
            *ks = NoSymbol;
        text[n] = 0;
        return n;
    }
    char latin[8];
    (void)XLookupString(&e, latin, sizeof latin, ks, nullptr);
    const int n = (e.state & ControlMask)
                      ? 0
                      : static_cast<int>(tg_gui_keysym_utf8(static_cast<uint32_t>(*ks), text,
                                                            static_cast<size_t>(capacity)));
    text[n] = 0;
    return n;
}

// Asks the owner of `selection` for its text (UTF8_STRING first); the text
// arrives with SelectionNotify and goes where the caret is.
void request_paste(Atom selection, Time when)
{
    g.paste_selection = selection;
    g.paste_retry_string = 1;
    XConvertSelection(g.dpy, selection, g.utf8_string, g.paste_property, g.win, when);
}

void paste_text(const char *text, size_t length)
{
    tg_gui_state &m = *g.m;
    if (m.login_mode) {
        int32_t end = static_cast<int32_t>(std::strlen(m.input));
        if (!tg_gui_text_insert(m.input, sizeof m.input, &end, text, length, 0))
            XBell(g.dpy, 0);
    } else if (m.input_focus) {
        insert_text(text, length);
        mention_refresh();
        m.caret_visible = 1;
    } else if (m.search_active) {
        int32_t end = static_cast<int32_t>(std::strlen(m.search_text));
        if (!tg_gui_text_insert(m.search_text, sizeof m.search_text, &end, text, length, 0))
            XBell(g.dpy, 0);
        m.search_changed = 1;
        g.search_pause = 0;
    } else {
        return;
    }
    g.dirty = 1;
}

void selection_notify(const XSelectionEvent &e)
{
    if (e.property == None) {
        if (g.paste_retry_string && e.target == g.utf8_string) {
            g.paste_retry_string = 0;
            XConvertSelection(g.dpy, g.paste_selection, XA_STRING, g.paste_property, g.win,
                              e.time);
        }
        return;
    }
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(g.dpy, g.win, e.property, 0, kPasteMaxWords, True, AnyPropertyType,
                           &type, &format, &count, &after, &data) != Success) {
        return;
    }
    if (data != nullptr && format == 8 && (type == g.utf8_string || type == XA_STRING)) {
        const char *bytes = reinterpret_cast<const char *>(data);
        if (type == XA_STRING) { // Latin-1: each byte is its code point
            static char utf8[2 * TG_GUI_TEXT_SIZE];
            size_t n = 0;
            for (unsigned long i = 0; i < count && n + 2 < sizeof utf8; ++i) {
                const unsigned char c = static_cast<unsigned char>(bytes[i]);
                if (c < 0x80) {
                    utf8[n++] = static_cast<char>(c);
                } else {
                    utf8[n++] = static_cast<char>(0xC0 | (c >> 6));
                    utf8[n++] = static_cast<char>(0x80 | (c & 0x3F));
                }
            }
            paste_text(utf8, n);
        } else {
            paste_text(bytes, count);
        }
        if (after > 0)
            XBell(g.dpy, 0); // longer than a message: the rest is not taken
    } else if (type != None) {
        set_status("Paste: the clipboard holds no text");
        g.dirty = 1;
    }
    if (data != nullptr)
        XFree(data);
}

// "Copy text": the window owns CLIPBOARD with the row's text.
void copy_text(const char *text)
{
    tg_gui_copy(g.copied, sizeof g.copied, text);
    XSetSelectionOwner(g.dpy, g.clipboard, g.win, CurrentTime);
    g.owns_clipboard = XGetSelectionOwner(g.dpy, g.clipboard) == g.win;
    set_status(g.owns_clipboard ? "Copied" : "Could not copy");
    g.dirty = 1;
}

// Another client asks for the copied text: TARGETS, UTF8_STRING, TEXT and
// STRING (Latin-1, as that target means) are answered, anything else refused.
void selection_request(const XSelectionRequestEvent &e)
{
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = e.display;
    reply.requestor = e.requestor;
    reply.selection = e.selection;
    reply.target = e.target;
    reply.time = e.time;
    reply.property = None;
    const Atom property = e.property != None ? e.property : e.target;
    if (g.owns_clipboard && e.selection == g.clipboard) {
        if (e.target == g.targets) {
            const Atom offered[4] = {g.targets, g.utf8_string, g.text_atom, XA_STRING};
            XChangeProperty(g.dpy, e.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char *>(offered), 4);
            reply.property = property;
        } else if (e.target == g.utf8_string || e.target == g.text_atom) {
            XChangeProperty(g.dpy, e.requestor, property, g.utf8_string, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char *>(g.copied),
                            static_cast<int>(std::strlen(g.copied)));
            reply.property = property;
        } else if (e.target == XA_STRING) {
            static char latin[TG_GUI_TEXT_SIZE];
            tg_gui_latin1_copy(latin, sizeof latin, g.copied);
            XChangeProperty(g.dpy, e.requestor, property, XA_STRING, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char *>(latin),
                            static_cast<int>(std::strlen(latin)));
            reply.property = property;
        }
    }
    XSendEvent(g.dpy, e.requestor, False, NoEventMask, reinterpret_cast<XEvent *>(&reply));
    XFlush(g.dpy);
}

void on_key(XKeyEvent &e)
{
    tg_gui_state &m = *g.m;
    char text[64] = {0};
    KeySym ks = NoSymbol;
    const int n = key_text(e, text, sizeof text, &ks);
    g.last_input = now_ms();
    if ((e.state & ControlMask) && (ks == XK_v || ks == XK_V) && !g.strip_open) {
        request_paste(g.clipboard, e.time);
        return;
    }
    if (g.strip_open) {
        strip_key(ks);
        return;
    }
    if (ks == XK_Menu || ks == XK_F12) {
        open_strip();
        return;
    }
    if (e.state & Mod1Mask) {
        const KeySym lower = ks >= XK_A && ks <= XK_Z ? ks - XK_A + XK_a : ks;
        if (lower == XK_r)
            menu_command(4);
        else if (lower == XK_q)
            menu_command(3);
        else if (lower == XK_m)
            open_strip();
        return;
    }
    if (m.login_mode) {
        int32_t end = static_cast<int32_t>(std::strlen(m.input));
        if (is_text(ks, n, text)) {
            if (!tg_gui_text_insert(m.input, sizeof m.input, &end, text, static_cast<size_t>(n),
                                    0))
                XBell(g.dpy, 0);
        } else if (ks == XK_BackSpace || ks == XK_Delete || ks == XK_KP_Delete) {
            (void)tg_gui_text_delete_before(m.input, &end);
        } else if (ks == XK_Return || ks == XK_KP_Enter) {
            login_confirm();
        } else if (ks == XK_Escape) {
            clear_input();
            g.quit = 1;
        }
        m.caret = static_cast<int32_t>(std::strlen(m.input));
        m.caret_visible = 1;
        g.dirty = 1;
        return;
    }
    if (ks == XK_Escape && (m.menu_open || g.dragging || g.bar_drag)) {
        m.menu_open = 0;
        m.drag_active = 0;
        g.dragging = 0;
        g.pressed = 0;
        g.bar_drag = 0;
        g.dirty = 1;
        return;
    }
    if (m.input_focus)
        input_key(ks, n, text);
    else if (m.search_active)
        search_key(ks, n, text);
    else
        plain_key(ks, n, text, e.state);
}

// ---- pointer ------------------------------------------------------------------------------

bool on_bar(const tg_gui_scrollbar &bar, int x, int y)
{
    return bar.maximum > 0 && x >= bar.x && x <= bar.x + 13 && y >= bar.y &&
           y < bar.y + bar.height;
}

void context_item(int item)
{
    tg_gui_state &m = *g.m;
    const int32_t row = m.menu_row;
    m.menu_open = 0;
    g.dirty = 1;
    if (row < 0 || row >= m.message_count)
        return;
    const tg_gui_message_row &r = m.messages[row];
    const tg_gui_menu_action action = tg_gui_context_menu_action(&m, item);
    if (action == TG_GUI_MENU_COPY) {
        copy_text(r.text);
    } else if (action == TG_GUI_MENU_REPLY) {
        m.reply_to_id = r.id;
        tg_gui_copy(m.reply_name, sizeof m.reply_name, r.sender);
        tg_gui_copy(m.reply_text, sizeof m.reply_text, r.text);
        m.input_focus = 1;
        m.search_active = 0;
        set_status("Reply - ENTER sends, ESC cancels");
    } else if (action == TG_GUI_MENU_EDIT) {
        tg_gui_copy(m.input, sizeof m.input, r.text);
        m.caret = static_cast<int32_t>(std::strlen(m.input));
        g.edit_id = r.id;
        m.input_focus = 1;
        m.search_active = 0;
        set_status("Editing - ENTER saves, ESC cancels");
    } else if (action == TG_GUI_MENU_DELETE) {
        const uint32_t id = r.id;
        if (run_requester("Delete message", "Delete this message for everyone?", "Delete",
                          "Cancel") == 1 &&
            session_open() && g.link->remove_message != nullptr) {
            if (g.link->remove_message(id, stdout) != 0)
                set_status("Could not delete the message");
        }
    }
}

void page_bar(int which, int direction)
{
    tg_gui_state &m = *g.m;
    if (which == 1) {
        const int32_t rows = g.m->chat_bar.height / (2 * (g.lh + 6));
        m.first_row = clampi(m.first_row + direction * (rows > 1 ? rows : 1), 0,
                             m.chat_bar.maximum);
    } else {
        const int32_t step = m.message_bar.height > 2 * g.lh ? m.message_bar.height - g.lh : g.lh;
        int64_t s = static_cast<int64_t>(m.message_scroll) - static_cast<int64_t>(direction) * step;
        if (s > m.message_bar.maximum)
            s = m.message_bar.maximum;
        m.message_scroll = static_cast<int32_t>(s < 0 ? 0 : s);
        if (direction < 0)
            g.scrolled_up = 1;
    }
    g.dirty = 1;
}

void button_press(const XButtonEvent &e)
{
    tg_gui_state &m = *g.m;
    const int x = e.x, y = e.y;
    g.last_input = now_ms();
    if (e.button == Button1) {
        if (inside(strip_button(), x, y)) {
            if (g.strip_open)
                g.strip_open = 0;
            else
                open_strip();
            g.dirty = 1;
            return;
        }
        if (g.strip_open) {
            const int i = strip_item_at(x, y);
            g.strip_open = 0;
            g.dirty = 1;
            if (i >= 0)
                menu_command(kMenu[i].command);
            return;
        }
    } else if (g.strip_open) {
        g.strip_open = 0;
        g.dirty = 1;
        return;
    }
    if (e.button == Button2) { // the primary selection goes where the caret is
        const int hit = m.login_mode ? TG_GUI_HIT_NONE : tg_gui_hit_test(&m, g.w, g.h, g.lh, x, y);
        if (hit == TG_GUI_HIT_INPUT) {
            if (m.search_active)
                leave_search();
            m.input_focus = 1;
            m.caret_visible = 1;
        }
        if (m.login_mode || m.input_focus || m.search_active)
            request_paste(XA_PRIMARY, e.time);
        return;
    }
    if (m.login_mode)
        return;
    if (e.button == Button4 || e.button == Button5) {
        const int d = e.button == Button4 ? 1 : -1;
        if (x < tg_gui_sidebar_w(g.w) && y < status_top()) {
            m.first_row = clampi(m.first_row - 3 * d, 0, m.chat_count);
            g.dirty = 1;
        } else if (y < status_top()) {
            scroll_messages(3 * d);
        }
        return;
    }
    if (e.button == Button3) {
        const int hit = tg_gui_hit_test(&m, g.w, g.h, g.lh, x, y);
        if (hit <= TG_GUI_HIT_MESSAGE) {
            const int row = TG_GUI_HIT_MESSAGE - hit;
            if (row >= 0 && row < m.message_count && m.messages[row].id != 0) {
                m.menu_open = 1;
                m.menu_row = row;
                m.menu_x = x;
                m.menu_y = y;
                m.menu_hover = -1;
                g.dirty = 1;
            }
        }
        return;
    }
    if (e.button != Button1)
        return;
    if (m.menu_open) {
        const int item = tg_gui_context_menu_index(&m, g.w, g.h, g.lh, x, y);
        if (item >= 0)
            context_item(item);
        m.menu_open = 0;
        g.dirty = 1;
        return;
    }
    const tg_gui_scrollbar *bars[2] = {&m.chat_bar, &m.message_bar};
    for (int k = 0; k < 2; ++k) {
        const tg_gui_scrollbar &bar = *bars[k];
        if (!on_bar(bar, x, y))
            continue;
        if (y >= bar.thumb_y && y < bar.thumb_y + bar.thumb_height) {
            g.bar_drag = k + 1;
            g.grab_dy = y - bar.thumb_y;
        } else {
            const int up = y < bar.thumb_y ? -1 : 1;
            page_bar(k + 1, up);
        }
        return;
    }
    if (inside(m.jump, x, y)) {
        jump_to_bottom();
        return;
    }
    const int hit = tg_gui_hit_test(&m, g.w, g.h, g.lh, x, y);
    if (hit == TG_GUI_HIT_SEARCH) {
        m.search_active = 1;
        m.input_focus = 0;
        m.mention_active = 0;
        set_status("Search: type then PAUSE to auto-find (or ENTER)");
    } else if (hit == TG_GUI_HIT_INPUT || hit == TG_GUI_HIT_SEND) {
        if (m.search_active)
            leave_search();
        m.input_focus = 1;
        m.caret_visible = 1;
        if (hit == TG_GUI_HIT_SEND)
            submit_input();
        else
            set_status("Type - ENTER sends, ESC cancels");
    } else if (hit == TG_GUI_HIT_REPLY_CLOSE) {
        m.reply_to_id = 0;
        m.reply_name[0] = '\0';
        m.reply_text[0] = '\0';
    } else if (hit >= 0) {
        g.pressed = 1;
        g.press_row = hit;
        g.press_y = y;
        g.dragging = 0;
        return;
    } else {
        return;
    }
    g.dirty = 1;
}

void pointer_motion(int x, int y)
{
    tg_gui_state &m = *g.m;
    if (g.strip_open) {
        const int i = strip_item_at(x, y);
        if (i != g.strip_hover && i >= 0) {
            g.strip_hover = i;
            g.dirty = 1;
        }
        return;
    }
    if (m.menu_open) {
        const int item = tg_gui_context_menu_index(&m, g.w, g.h, g.lh, x, y);
        if (item != m.menu_hover) {
            m.menu_hover = item;
            g.dirty = 1;
        }
        return;
    }
    if (g.bar_drag == 1) {
        m.first_row = tg_gui_scrollbar_value(&m.chat_bar, y - g.grab_dy);
        g.dirty = 1;
    } else if (g.bar_drag == 2) {
        m.message_scroll =
            m.message_bar.maximum - tg_gui_scrollbar_value(&m.message_bar, y - g.grab_dy);
        g.scrolled_up = 1;
        g.dirty = 1;
    } else if (g.pressed && !m.search_results_shown) {
        if (!g.dragging && std::abs(y - g.press_y) >= g.lh + 6) {
            g.dragging = 1;
            m.drag_active = 1;
            m.drag_row = g.press_row;
        }
        if (g.dragging) {
            m.drag_y = y;
            g.dirty = 1;
        }
    }
}

void button_release(const XButtonEvent &e)
{
    tg_gui_state &m = *g.m;
    if (e.button != Button1)
        return;
    g.bar_drag = 0;
    if (!g.pressed)
        return;
    g.pressed = 0;
    const int32_t row = g.press_row;
    if (g.dragging) {
        g.dragging = 0;
        m.drag_active = 0;
        g.dirty = 1;
        if (m.search_results_shown)
            return;
        int32_t target_row = tg_gui_chat_drop_target(&m, g.lh, e.y);
        if (target_row > row)
            --target_row;
        target_row = clampi(target_row, 0, m.chat_count - 1);
        if (target_row != row && session_open() && g.link->reorder_chat != nullptr)
            (void)g.link->reorder_chat(static_cast<uint32_t>(row + 1),
                                       static_cast<uint32_t>(target_row + 1), stdout);
        return;
    }
    if (!valid_row(row))
        return;
    if (m.search_results_shown)
        open_result(row);
    else
        open_selection(row);
}

// ---- window events --------------------------------------------------------------------------

void handle_configure(const XConfigureEvent &e)
{
    if (e.width != g.w || e.height != g.h) {
        g.w = e.width < 1 ? 1 : e.width;
        g.h = e.height < 1 ? 1 : e.height;
        g.resized = 1;
        g.dirty = 1;
    }
}

void dispatch(XEvent &e)
{
    switch (e.type) {
    case Expose:
        if (e.xexpose.count == 0) {
            if (g.buffer != 0 && g.painted && !g.resized)
                present();
            else
                g.dirty = 1;
        }
        break;
    case ConfigureNotify:
        handle_configure(e.xconfigure);
        break;
    case ClientMessage:
        if (e.xclient.message_type == g.wm_protocols &&
            static_cast<Atom>(e.xclient.data.l[0]) == g.wm_delete) {
            wlog("window: close gadget");
            g.quit = 1;
        }
        break;
    case KeyPress:
        tg_platform_note_input_event(KeyPress, e.xkey.keycode ^ (e.xkey.state << 8));
        on_key(e.xkey);
        break;
    case ButtonPress:
        tg_platform_note_input_event(ButtonPress, e.xbutton.button ^ (e.xbutton.state << 8));
        button_press(e.xbutton);
        break;
    case ButtonRelease:
        tg_platform_note_input_event(ButtonRelease, e.xbutton.button);
        button_release(e.xbutton);
        break;
    case MotionNotify: {
        // Only the newest position counts.
        while (XCheckTypedWindowEvent(g.dpy, g.win, MotionNotify, &e)) {
        }
        tg_platform_note_input_event(MotionNotify,
                                     static_cast<unsigned>(e.xmotion.x) << 16 ^
                                         static_cast<unsigned>(e.xmotion.y));
        pointer_motion(e.xmotion.x, e.xmotion.y);
        break;
    }
    case MappingNotify:
        XRefreshKeyboardMapping(&e.xmapping);
        break;
    case FocusIn:
    case FocusOut:
        if (e.xfocus.mode == NotifyNormal || e.xfocus.mode == NotifyWhileGrabbed) {
            g.m->unfocused = e.type == FocusOut ? 1 : 0;
            if (g.ic != nullptr) {
                if (e.type == FocusIn)
                    XSetICFocus(g.ic);
                else
                    XUnsetICFocus(g.ic);
            }
        }
        break;
    case SelectionNotify:
        selection_notify(e.xselection);
        break;
    case SelectionRequest:
        selection_request(e.xselectionrequest);
        break;
    case SelectionClear:
        if (e.xselectionclear.selection == g.clipboard)
            g.owns_clipboard = 0;
        break;
    default:
        break;
    }
}

// Ten ticks a second are wanted only while a caret blinks or a search waits.
bool ticks_wanted()
{
    const tg_gui_state &m = *g.m;
    return m.login_mode || m.input_focus || m.search_active;
}

void intuitick()
{
    tg_gui_state &m = *g.m;
    ++g.ticks;
    if ((m.login_mode || m.input_focus || m.search_active) && g.ticks % 5 == 0) {
        m.caret_visible = !m.caret_visible;
        paint_caret();
    }
    if (m.search_active && m.search_changed && ++g.search_pause >= 12) {
        m.search_changed = 0;
        g.search_pause = 0;
        if (m.search_text[0] != '\0') {
            run_search(0);
        } else {
            leave_results();
            g.dirty = 1;
        }
    }
}

void older_history_step()
{
    tg_gui_state &m = *g.m;
    if (m.selected != g.seen_selected) {
        g.seen_selected = m.selected;
        g.cool_down = 0;
        g.stop_mark = 0;
    }
    const bool scrollable = m.message_bar.maximum > 0;
    const bool at_top = !scrollable || m.message_scroll >= m.message_bar.maximum;
    if (!at_top)
        g.stop_mark = 0;
    if (g.scrolled_up && at_top && g.cool_down == 0 && !g.stop_mark && !m.login_mode &&
        session_open() && m.older_history)
        load_older(scrollable ? 1 : 0);
    g.scrolled_up = 0;
    if (g.cool_down > 0)
        --g.cool_down;
}

void timer_step(uint64_t now)
{
    const tg_gui_state &m = *g.m;
    if (m.login_mode || !session_open() || g.link->tick == nullptr)
        return;
    const uint64_t interval = now - g.last_input < 11000 ? 6000 : 3000;
    if (now - g.last_tick < interval)
        return;
    if (m.input_focus && now - g.last_key < 2000)
        return;
    g.last_tick = now;
    if (g.link->tick(stdout))
        g.dirty = 1;
}

// ---- open and close --------------------------------------------------------------------------

bool open_fonts()
{
    for (int i = 0; i < 4; ++i)
        g.fonts[i] = XftFontOpenName(g.dpy, g.screen, kFontNames[i]);
    if (g.fonts[0] == nullptr)
        g.fonts[0] = XftFontOpenName(g.dpy, g.screen, kFallbackFont);
    if (g.fonts[0] == nullptr)
        return false;
    g.ascent = g.fonts[0]->ascent;
    g.lh = g.fonts[0]->ascent + g.fonts[0]->descent;
    if (g.lh < 1)
        g.lh = g.fonts[0]->height > 0 ? g.fonts[0]->height : 13;
    return true;
}

void close_fonts()
{
    for (XftFont *&f : g.fonts) {
        if (f != nullptr)
            XftFontClose(g.dpy, f);
        f = nullptr;
    }
    for (uint32_t i = 0; i < g.fallback_count; ++i)
        XftFontClose(g.dpy, g.fallback[i]);
    g.fallback_count = 0;
    if (g.colour_emoji != nullptr)
        XftFontClose(g.dpy, g.colour_emoji);
    g.colour_emoji = nullptr;
    g.colour_emoji_tried = 0;
    g.missing_count = 0;
}

// The locale's character type that the input method converts with: the
// environment's when Xlib supports it and it is UTF-8, else C.UTF-8 (so
// that Xutf8LookupString gives every character, not only Latin-1). Kept as
// it was before when neither is supported.
char g_saved_ctype[64];

void input_locale()
{
    const char *was = std::setlocale(LC_CTYPE, nullptr);
    tg_gui_copy(g_saved_ctype, sizeof g_saved_ctype, was != nullptr ? was : "C");
    const char *now = std::setlocale(LC_CTYPE, "");
    const bool utf8 = now != nullptr && (std::strstr(now, "UTF-8") != nullptr ||
                                         std::strstr(now, "utf8") != nullptr);
    if (now == nullptr || !utf8 || !XSupportsLocale()) {
        if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr || !XSupportsLocale())
            (void)std::setlocale(LC_CTYPE, g_saved_ctype);
    }
    (void)XSetLocaleModifiers("");
}

// The input method and its context: none when no method opens (then keys
// go through the symbol table: keysym_utf8).
void open_input_method()
{
    input_locale();
    g.im = XOpenIM(g.dpy, nullptr, nullptr, nullptr);
    if (g.im == nullptr) {
        (void)XSetLocaleModifiers("@im=none");
        g.im = XOpenIM(g.dpy, nullptr, nullptr, nullptr);
    }
    if (g.im != nullptr)
        g.ic = XCreateIC(g.im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing,
                         XNClientWindow, g.win, XNFocusWindow, g.win, nullptr);
    if (g.ic != nullptr) {
        unsigned long wanted = 0;
        if (XGetICValues(g.ic, XNFilterEvents, &wanted, nullptr) == nullptr && wanted != 0) {
            XWindowAttributes a;
            if (XGetWindowAttributes(g.dpy, g.win, &a))
                XSelectInput(g.dpy, g.win, a.your_event_mask | static_cast<long>(wanted));
        }
        XSetICFocus(g.ic);
    }
    wlog(g.ic != nullptr ? "window: input method open" : "window: no input method, plain keys");
}

void close_input_method()
{
    if (g.ic != nullptr)
        XDestroyIC(g.ic);
    g.ic = nullptr;
    if (g.im != nullptr)
        XCloseIM(g.im);
    g.im = nullptr;
    if (g_saved_ctype[0] != 0)
        (void)std::setlocale(LC_CTYPE, g_saved_ctype);
}

bool make_colours()
{
    for (uint32_t i = 0; i < kPenCount; ++i) {
        const uint8_t *rgb = i < 10 ? tg_gui_dark_pens[i] : tg_gui_avatar_rgb[i - 10];
        XRenderColor c{static_cast<unsigned short>(rgb[0] * 0x0101u),
                       static_cast<unsigned short>(rgb[1] * 0x0101u),
                       static_cast<unsigned short>(rgb[2] * 0x0101u), 0xFFFF};
        if (!XftColorAllocValue(g.dpy, g.visual, g.cmap, &c, &g.colour[i]))
            return false;
        g.colours_made = i + 1;
    }
    return true;
}

void free_colours()
{
    for (uint32_t i = 0; i < g.colours_made; ++i)
        XftColorFree(g.dpy, g.visual, g.cmap, &g.colour[i]);
    g.colours_made = 0;
}

void read_geometry()
{
    char text[128];
    size_t length = 0;
    const bool read = tg_file_read_text(TG_GUI_WINDOW_GEOMETRY_FILE, text, sizeof text, &length) ==
                      TG_FILE_OK;
    tg_gui_window_parse_geometry(read ? text : nullptr, &g.geo);
}

// The window's position on the screen: the frame the window manager put
// around it when there is one (that is what a requested position places).
void current_position(int32_t *left, int32_t *top)
{
    Window w = g.win, root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    for (int depth = 0; depth < 8; ++depth) {
        if (!XQueryTree(g.dpy, w, &root, &parent, &children, &count))
            break;
        if (children != nullptr)
            XFree(children);
        children = nullptr;
        if (parent == root || parent == 0)
            break;
        w = parent;
    }
    XWindowAttributes a;
    if (XGetWindowAttributes(g.dpy, w, &a)) {
        *left = clampi(a.x, 0, 8192);
        *top = clampi(a.y, 0, 8192);
    }
}

void save_geometry()
{
    tg_gui_window_geometry out = g.geo;
    out.width = clampi(g.w, 320, 4096);
    out.height = clampi(g.h, 200, 4096);
    current_position(&out.left, &out.top);
    char text[96];
    const size_t n = tg_gui_window_format_geometry(&out, text, sizeof text);
    (void)tg_platform_make_dir("data");
    if (tg_file_write_text(TG_GUI_WINDOW_GEOMETRY_FILE, text, n) != TG_FILE_OK)
        wlog("window: geometry not saved");
}

// The connection the availability check made, kept for the window that
// follows (closing it could make a server with no other client reset just
// when the window connects).
Display *g_checked = nullptr;

bool display_reachable(FILE *out, Display **opened)
{
    if (g_checked != nullptr) {
        if (opened != nullptr) {
            *opened = g_checked;
            g_checked = nullptr;
        }
        return true;
    }
    const char *name = std::getenv("DISPLAY");
    if (name == nullptr || name[0] == '\0') {
        if (out != nullptr)
            std::fputs("gui window: no X display (DISPLAY is not set)\n", out);
        return false;
    }
    Display *d = XOpenDisplay(nullptr);
    if (d == nullptr) {
        if (out != nullptr) {
            char shown[64];
            const size_t n = tg_text_filter_latin1(name, std::strlen(name), shown,
                                                   sizeof shown, nullptr);
            std::fprintf(out, "gui window: cannot open X display \"%.*s\"\n",
                         static_cast<int>(n), shown);
        }
        return false;
    }
    if (opened != nullptr)
        *opened = d;
    else
        g_checked = d;
    return true;
}

void close_all()
{
    if (g.dpy == nullptr)
        return;
    close_input_method();
    free_scaled_pictures();
    wlog("window: releasing pens");
    tg_gui_av_release_pens();
    tg_gui_av_cmap = nullptr;
    g.av_count = 0;
    if (g.win != 0)
        save_geometry();
    if (g.draw != nullptr)
        XftDrawDestroy(g.draw);
    g.draw = nullptr;
    free_buffer();
    free_colours();
    close_fonts();
    if (g.gc != nullptr)
        XFreeGC(g.dpy, g.gc);
    g.gc = nullptr;
    if (g.win != 0) {
        wlog("window: CloseWindow");
        XDestroyWindow(g.dpy, g.win);
    }
    g.win = 0;
    XCloseDisplay(g.dpy);
    g.dpy = nullptr;
    // Xft's fonts and per-display state are gone; fontconfig's caches too.
    FcFini();
    wlog("window: libraries closed");
}

bool open_window()
{
    if (!display_reachable(stdout, &g.dpy))
        return false;
    (void)XSetErrorHandler(x_error_handler);
    g.screen = DefaultScreen(g.dpy);
    g.visual = DefaultVisual(g.dpy, g.screen);
    g.cmap = DefaultColormap(g.dpy, g.screen);
    g.depth = DefaultDepth(g.dpy, g.screen);
    read_geometry();
    if (g.geo.own_screen)
        std::fputs("gui window: own screen not available here - using default\n", stdout);
    g.w = g.geo.width;
    g.h = g.geo.height;
    const int x = g.geo.has_position ? g.geo.left : 0;
    const int y = g.geo.has_position ? g.geo.top : 0;
    if (!make_colours()) {
        std::fputs("gui window: cannot allocate colours\n", stdout);
        return false;
    }
    XSetWindowAttributes attrs{};
    attrs.background_pixel = g.colour[TG_GUI_PEN_PANE].pixel;
    attrs.bit_gravity = NorthWestGravity;
    attrs.event_mask = ExposureMask | StructureNotifyMask | KeyPressMask | ButtonPressMask |
                       ButtonReleaseMask | PointerMotionMask | FocusChangeMask;
    g.win = XCreateWindow(g.dpy, RootWindow(g.dpy, g.screen), x, y,
                          static_cast<unsigned>(g.w), static_cast<unsigned>(g.h), 0, g.depth,
                          InputOutput, g.visual, CWBackPixel | CWBitGravity | CWEventMask,
                          &attrs);
    if (g.win == 0) {
        std::fputs("gui window: cannot open window\n", stdout);
        return false;
    }
    XSizeHints *size = XAllocSizeHints();
    if (size != nullptr) {
        size->flags = PMinSize | PSize | (g.geo.has_position ? (USPosition | PPosition) : 0);
        size->min_width = 320;
        size->min_height = 200;
        size->x = x;
        size->y = y;
        size->width = g.w;
        size->height = g.h;
        XSetWMNormalHints(g.dpy, g.win, size);
        XFree(size);
    }
    XWMHints *wm = XAllocWMHints();
    if (wm != nullptr) {
        wm->flags = InputHint | StateHint;
        wm->input = True;
        wm->initial_state = NormalState;
        XSetWMHints(g.dpy, g.win, wm);
        XFree(wm);
    }
    XClassHint *cls = XAllocClassHint();
    if (cls != nullptr) {
        char res_name[] = "kettlewire";
        char res_class[] = "Kettlewire";
        cls->res_name = res_name;
        cls->res_class = res_class;
        XSetClassHint(g.dpy, g.win, cls);
        XFree(cls);
    }
    XStoreName(g.dpy, g.win, kTitle);
    g.wm_protocols = XInternAtom(g.dpy, "WM_PROTOCOLS", False);
    g.wm_delete = XInternAtom(g.dpy, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(g.dpy, g.win, &g.wm_delete, 1);
    g.clipboard = XInternAtom(g.dpy, "CLIPBOARD", False);
    g.utf8_string = XInternAtom(g.dpy, "UTF8_STRING", False);
    g.targets = XInternAtom(g.dpy, "TARGETS", False);
    g.text_atom = XInternAtom(g.dpy, "TEXT", False);
    g.paste_property = XInternAtom(g.dpy, "KETTLEWIRE_PASTE", False);
    open_input_method();
    g.gc = XCreateGC(g.dpy, g.win, 0, nullptr);
    if (!open_fonts()) {
        std::fputs("gui window: no font (install fonts-dejavu-core)\n", stdout);
        return false;
    }
    make_buffer();
    g.draw = XftDrawCreate(g.dpy, target(), g.visual, g.cmap);
    if (g.draw == nullptr) {
        std::fputs("gui window: cannot draw text\n", stdout);
        return false;
    }
    tg_gui_av_cmap = &kAvColormap;
    wlog("window: setup done");
    return true;
}

} // namespace

int tg_gui_window_available(FILE *out) { return display_reachable(out, nullptr) ? 1 : 0; }

int tg_gui_run_window(tg_gui_state *model)
{
    if (model == nullptr)
        return 2;
    g = window{};
    g.m = model;
    g.link = tg_gui_window_current_link();
    g.backend = tg_gui_backend{nullptr,        be_width,       be_height,    be_line_height,
                               be_text_width,  be_fill_rect,   be_avatar_fill, be_draw_text,
                               be_set_style,   be_avatar_image, be_picture};
    if (!open_window()) {
        close_all();
        return 2;
    }
    model->caret_visible = 1;
    if (model->history_browse == 0 && model->history_count == 0)
        model->history_browse = -1;
    g.login_step = model->login_mode ? 1 : 0;
    g.seen_selected = model->selected;
    XMapRaised(g.dpy, g.win);
    XSync(g.dpy, False);
    paint();
    const unsigned long footprint =
        (static_cast<unsigned long>(g.w) * static_cast<unsigned long>(g.h) * 4 +
         sizeof(tg_gui_state)) / 1024;
    std::printf("gui window: open %dx%d, font %dpx, %lu pens; window footprint ~%lu KB\n",
                static_cast<int>(g.w), static_cast<int>(g.h), static_cast<int>(g.lh),
                static_cast<unsigned long>(kPenCount), footprint);
    std::puts("gui window: close gadget or Q to quit.");
    wlog("window: opened");

    const uint64_t start = now_ms();
    g.last_input = start;
    g.last_tick = start;
    g.next_timer = start + kTimerMs;
    g.next_intuitick = start + kTickMs;
    const int fd = ConnectionNumber(g.dpy);
    while (!g.quit) {
        uint64_t now = now_ms();
        if (!XPending(g.dpy)) {
            uint64_t until = g.next_timer;
            if (ticks_wanted() && g.next_intuitick < until)
                until = g.next_intuitick;
            const int wait = until > now ? static_cast<int>(until - now) : 0;
            pollfd p{fd, POLLIN, 0};
            (void)poll(&p, 1, wait);
        }
        while (!g.quit && XPending(g.dpy)) {
            XEvent e;
            XNextEvent(g.dpy, &e);
            if (XFilterEvent(&e, None)) // the input method's own (composing)
                continue;
            dispatch(e);
        }
        if (tg_platform_break_pending())
            g.quit = 1;
        if (g.quit)
            break;
        now = now_ms();
        if (now >= g.next_intuitick) {
            g.next_intuitick = now + kTickMs;
            if (ticks_wanted())
                intuitick();
        }
        older_history_step();
        if (now >= g.next_timer) {
            g.next_timer = now + kTimerMs;
            timer_step(now);
        }
        if (g.dirty)
            paint();
    }
    close_all();
    return 0;
}
