// Drawing the window on X11: the drawing backend of the painted model (fills,
// texts in runs of one font each with fallback fonts per character, avatars
// and scaled pictures), the menu strip and requesters over it, and the
// double buffer presented to the window.
#include "tg_gui_window.h"
#include "tg_gui_window_x11_internal.h"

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

namespace tg_gui_x11 {

// ---- drawing backend -------------------------------------------------------------------

Drawable target() { return g.buffer != 0 ? g.buffer : g.win; }

// Bold is bit 1 and italic is bit 2, so bold italic selects fonts[3]. A style whose font did not
// open falls back to fonts[0].
XftFont *font()
{
    const uint32_t k = ((g.style & TG_GUI_STYLE_BOLD) ? 1u : 0u) |
                       ((g.style & TG_GUI_STYLE_ITALIC) ? 2u : 0u);
    return g.fonts[k] != nullptr ? g.fonts[k] : g.fonts[0];
}

// Pens 0-9 are colour slots 0-9. Pens 10-15 map to slots 10-15, and any higher pen to slot 10. For
// example, pen 12 gives 12, while pen 20 gives c = 10 > 5 and so slot 10.
uint32_t pen_slot(uint32_t pen)
{
    if (pen <= 9)
        return pen;
    const uint32_t c = pen - 10;
    return 10 + (c > 5 ? 0 : c);
}

// The painter asks these for the window's size and line height; the context pointer is unused.
int32_t be_width(void *) { return g.w; }
int32_t be_height(void *) { return g.h; }
int32_t be_line_height(void *) { return g.lh; }

// Same key as font(). It indexes kFontNames and tags each pooled fallback font with the style it
// was opened for.
uint32_t style_index()
{
    return ((g.style & TG_GUI_STYLE_BOLD) ? 1u : 0u) | ((g.style & TG_GUI_STYLE_ITALIC) ? 2u : 0u);
}

// The scan stops at whichever is smaller, the count or the table size.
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
    // First pass: a pooled font opened for this same style.
    const uint32_t style = style_index();
    for (uint32_t i = 0; i < g.fallback_count; ++i)
        if (g.fallback_style[i] == style && XftCharExists(g.dpy, g.fallback[i], cp))
            return g.fallback[i];
    for (uint32_t i = 0; i < g.fallback_count; ++i) // another style's font beats none
        if (XftCharExists(g.dpy, g.fallback[i], cp))
            return g.fallback[i];
    // The missing list is consulted only after the pool, so a character that a pooled font covers
    // is still drawn.
    if (remembered_missing(cp))
        return nullptr;
    // The fonts fontconfig ranks for the style, first the one that has it.
    XftFont *found = nullptr;
    // The style's font name is expanded with fontconfig and Xft defaults. FcFontSort then ranks
    // every installed font, and the loop stops at the first one whose charset covers cp.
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
            // FcFontRenderPrepare merges the request into the chosen font's pattern.
            // XftFontOpenPattern takes `ready` only when it succeeds, so it is destroyed here only
            // on failure.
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
    // Xft is asked again, because the opened font must really draw cp before it enters the pool.
    if (found != nullptr && !XftCharExists(g.dpy, found, cp)) {
        XftFontClose(g.dpy, found);
        found = nullptr;
    }
    if (found == nullptr) {
        // Records cp as having no font, so later lookups return null without asking fontconfig
        // again.
        g.missing[g.missing_count++ % kMissingMemory] = cp;
        if (g.missing_count > kMissingMemory)
            g.missing_count = kMissingMemory;
        return nullptr;
    }
    // The pool grows to kFallbackFonts entries. After that, fallback_next picks slots round robin
    // and closes the font being replaced.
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
    // The three ranges are U+1F000-U+1FAFF, U+2600-U+27BF and U+2B00-U+2BFF.
    return (cp >= 0x1F000 && cp <= 0x1FAFF) || (cp >= 0x2600 && cp <= 0x27BF) ||
           (cp >= 0x2B00 && cp <= 0x2BFF);
}

// The colour emoji font fontconfig offers (opened once; null when there is
// none or Xft cannot open it).
XftFont *colour_emoji_font()
{
    // The search runs once per process. A failure is cached as a null font, just as a success is.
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
    // Only fonts that declare FC_COLOR true are taken. The break below means only the first of
    // them is tried, whether or not it opens.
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
    // ASCII always uses the style's font, without a glyph check.
    if (cp < 0x80)
        return primary;
    // The colour font is checked before the primary font, so a pictograph the primary font also
    // has is still drawn in colour.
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
    // `x` sums run advances in 64 bits and is clamped to 32767 at the end. Example: "a😀b" with a
    // colour font gives three calls to `run`, one each for the primary, colour and primary fonts.
    int64_t x = 0;
    const uint8_t *u = reinterpret_cast<const uint8_t *>(text);
    uint32_t start = 0;
    XftFont *current = nullptr;
    bool skipping = false;
    // The loop also visits i == length, where the font is null, so the final run is flushed.
    for (uint32_t i = 0; i <= length;) {
        XftFont *f = nullptr;
        uint32_t k = 1;
        bool skip = false;
        if (i < length) {
            uint32_t cp = u[i];
            if (u[i] >= 0x80) {
                // An invalid sequence counts as one byte and chooses its font as U+FFFD. The raw
                // byte is still what the run passes on.
                const size_t n = tg_text_utf8_sequence(u + i, length - i, &cp);
                k = n > 0 ? static_cast<uint32_t>(n) : 1;
                if (n == 0)
                    cp = 0xFFFD;
            }
            f = font_for(cp);
            skip = f == nullptr;
        }
        // A new run starts when the font changes or the character switches between drawn and
        // skipped. Skipped runs are never passed to `run`.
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
    // xOff is the advance to the next pen position, which is what the runs are summed by.
    return info.xOff;
}

int32_t be_text_width(void *, const char *text, uint32_t length)
{
    if (text == nullptr || length == 0)
        return 0;
    // Length is clamped so it fits the `int` that Xft takes and the clamp applied by for_runs.
    if (length > 32767)
        length = 32767;
    return for_runs(text, length,
                    [](XftFont *f, int32_t, const char *t, uint32_t n) { return run_width(f, t, n); });
}

// Draws on target(), which is the back buffer when one exists and the window otherwise. Empty or
// negative sizes draw nothing.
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

// Avatar colours 0-5 use slots 10-15, and any other value uses slot 10, matching pen_slot.
void be_avatar_fill(void *, uint32_t colour, const tg_gui_rect *r)
{
    if (r != nullptr)
        fill_pixel(g.colour[10 + (colour > 5 ? 0 : colour)].pixel, r->x, r->y, r->w, r->h);
}

// Each run is drawn at x plus the advance of the runs before it, with y as the baseline. Nothing
// is drawn before the XftDraw exists.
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
    // Code and strike styles add a one-pixel line at row y, spanning the full drawn width.
    if (g.style & (TG_GUI_STYLE_CODE | TG_GUI_STYLE_STRIKE))
        fill_pixel(colour->pixel, x, y, width, 1);
}

void be_set_style(void *, uint32_t bits) { g.style = bits; }

// Fills a one-pixel-high span with an allocated avatar pen. Pens that were never allocated are
// ignored.
void av_fill_run(void *, int32_t pen, int32_t x, int32_t y, int32_t width)
{
    if (pen >= 0 && static_cast<uint32_t>(pen) < g.av_count)
        fill_pixel(g.av_pixel[pen], x, y, width, 1);
}

int be_avatar_image(void *, uint32_t high, uint32_t low, const tg_gui_rect *r)
{
    if (r == nullptr)
        return 0;
    // The painter has a null context and draws through av_fill_run, so each span lands in the
    // current target.
    const tg_gui_av_painter painter{nullptr, av_fill_run};
    return tg_gui_amiga_avatar_image(&painter, high, low, r->x, r->y, r->w, r->h);
}

// A channel's 8-bit value placed by a TrueColor mask.
unsigned long channel(uint32_t value, unsigned long mask)
{
    // `shift` is the mask's lowest set bit and `bits` is its width. Example: mask 0xF800 gives
    // shift 11 and bits 5, so value 200 becomes 200 >> 3 = 25, and 25 << 11 = 0xC800.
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
    // A cached pixmap matches only the same picture id, quality and size.
    Pixmap pixmap;
    uint32_t high, low, quality;
    int32_t w, h;
};
constexpr uint32_t kScaledPictures = 12;
// A ring of kScaledPictures entries; g_scaled_next chooses the next slot to replace.
scaled_picture g_scaled[kScaledPictures];
uint32_t g_scaled_next = 0;

// Frees every cached pixmap and zeroes the entries, so later lookups miss and scale again.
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
    // The buffer is sized for the largest picture at 4 bytes per pixel. The image's computed
    // stride is checked against it before any pixel is written.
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
    // Each destination pixel's centre is mapped into the source in 1/256 pixel units, shifted back
    // half a pixel and clamped at 0.
    for (int32_t y = 0; y < h; ++y) {
        // source position in 1/256 pixels, centred
        const int64_t fy = std::max<int64_t>(0, (((2 * y + 1) * int64_t{sh} * 256) / (2 * h)) - 128);
        // Example: sh = 100, h = 50, y = 0 gives 25600 / 100 - 128 = 128. That is y0 = 0, y1 = 1
        // and wy = 128, an even blend of rows 0 and 1. y1 is clamped so the last row blends with
        // itself.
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
                // The weights on each axis sum to 256, so the product is divided by 65536. The
                // largest product, 255 * 65536, fits in 32 bits.
                c[k] = (top * (256 - wy) + bottom * wy) >> 16;
            }
            XPutPixel(img, x, y, channel(c[0], rm) | channel(c[1], gm) | channel(c[2], bm));
        }
    }
    // g.x_error is cleared first and read after XSync, so any error from creating or filling the
    // pixmap has been reported by then.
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
    // Rectangles larger than TG_GUI_PICTURE_MAX would overflow scale_picture's buffer. channel()
    // needs the masks of a TrueColor visual.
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
    // A new size or quality misses the cache and is scaled again. The old entry stays until its
    // slot comes round.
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
    // Only the visible part is copied. Example: r.y = 100 and visible.y = 130 start at source row
    // 30.
    XCopyArea(g.dpy, found->pixmap, target(), g.gc, visible->x - r->x, visible->y - r->y,
              static_cast<unsigned>(visible->w), static_cast<unsigned>(visible->h), visible->x,
              visible->y);
    return 1;
}

// The colour map the avatar pool takes its pens from: a pen is an index into
// av_pixel.
int32_t av_obtain(void *, uint32_t red, uint32_t green, uint32_t blue)
{
    // Components arrive as 32-bit values and XColor takes 16 bits, so 0xFFFFFFFF becomes 0xFFFF.
    // The result is the new index into av_pixel, or -1 when the table is full or the server
    // refuses the colour.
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
    // The colour cell is returned to the server, but the table slot is not reused.
    if (pen >= 0 && static_cast<uint32_t>(pen) < g.av_count)
        XFreeColors(g.dpy, g.cmap, &g.av_pixel[pen], 1, 0);
}

const tg_gui_av_colormap kAvColormap{nullptr, av_obtain, av_release};

// Text of our own overlays: control bytes become the placeholder first.
void overlay_text(uint32_t pen, int32_t x, int32_t y, const char *text, size_t length)
{
    // The text is cut to at most 255 bytes and filtered into a 256-byte buffer before drawing.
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

// The style is reset because the width is measured with the current style's font. The button sits
// at the right of the status line, and a window too small for it gets an empty rectangle.
tg_gui_rect strip_button()
{
    g.style = 0;
    const int32_t bw = overlay_width(kMenuTitle) + 16;
    if (g.w < bw + 8 || g.h < g.lh + 6)
        return {0, 0, 0, 0};
    return {g.w - bw - 4, status_top() + 2, bw, g.lh + 2};
}

// A separator (null label) is 7 pixels high; an item is one line plus 6.
int32_t strip_item_h(int i) { return kMenu[i].label == nullptr ? 7 : g.lh + 6; }

// The width is the widest label plus its key plus 44 pixels of padding. The box is right-aligned
// with the button, sits just above it, and is clamped at the top-left corner.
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

// Returns -1 outside the box, on a separator, or in the margins above or below the items.
int strip_item_at(int x, int y)
{
    const tg_gui_rect box = strip_box();
    if (!inside(box, x, y))
        return -1;
    // Items start 2 pixels below the box top, exactly as paint_strip lays them out.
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
        // The button takes the accent colour while the menu is open.
        fill_pixel(g.colour[g.strip_open ? TG_GUI_PEN_ACCENT : TG_GUI_PEN_SELECTED].pixel, b.x,
                   b.y, b.w, b.h);
        overlay_text(TG_GUI_PEN_ON_ACCENT, b.x + 8, b.y + g.ascent + 1, kMenuTitle,
                     std::strlen(kMenuTitle));
    }
    // The menu is drawn only when it is open and the button fit in the window.
    if (!g.strip_open || b.w == 0)
        return;
    const tg_gui_rect box = strip_box();
    fill_pixel(g.colour[TG_GUI_PEN_ACCENT].pixel, box.x, box.y, box.w, box.h);
    fill_pixel(g.colour[TG_GUI_PEN_SURFACE].pixel, box.x + 1, box.y + 1, box.w - 2, box.h - 2);
    int32_t top = box.y + 2;
    for (int i = 0; i < kMenuCount; ++i) {
        const int32_t ih = strip_item_h(i);
        if (kMenu[i].label == nullptr) {
            // A separator is a one-pixel muted line inset 6 pixels on each side.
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
    // Width is the window width minus 40, capped at 420 and raised to 120 unless the window is
    // narrower. Examples: 300 gives 260, 130 gives 120, and 100 gives 100.
    int32_t width = g.w - 40 < 420 ? g.w - 40 : 420;
    width = width < 120 ? (g.w < 120 ? g.w : 120) : width;
    tg_gui_line lines[24];
    const uint32_t n = requester_lines(r.body, width - 24, lines, 24);
    // Title bar, 12-pixel gap, body lines, 12-pixel gap, button row, and 10-pixel margin. Example:
    // lh = 16 with 3 lines gives 24 + 12 + 48 + 12 + 26 + 10 = 132.
    const int32_t height = (g.lh + 8) + 12 + static_cast<int32_t>(n) * g.lh + 12 + (g.lh + 10) + 10;
    r.box = {(g.w - width) / 2, (g.h - height) / 2, width, height};
    if (r.box.y < 0)
        r.box.y = 0;
    // Buttons are placed right to left from 12 pixels inside the right edge with 10-pixel gaps, so
    // the last button ends up rightmost.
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
    // The layout is redone on every paint so it follows the current window size.
    layout_requester();
    const tg_gui_rect b = r.box;
    fill_pixel(g.colour[TG_GUI_PEN_ACCENT].pixel, b.x, b.y, b.w, b.h);
    fill_pixel(g.colour[TG_GUI_PEN_SURFACE].pixel, b.x + 2, b.y + g.lh + 8, b.w - 4,
               b.h - g.lh - 10);
    overlay_text(TG_GUI_PEN_ON_ACCENT, b.x + 10, b.y + 4 + g.ascent, r.title,
                 std::strlen(r.title));
    tg_gui_line lines[24];
    // The body is wrapped at the same width layout_requester used, so the lines fill the height it
    // reserved.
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

// XSync makes a failed allocation visible before the pixmap is kept. On failure, target() falls
// back to the window and drawing goes there directly. The XftDraw is pointed at whichever target
// is now current.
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
    // Without a back buffer, everything was already drawn on the window and only the flush
    // remains.
    if (g.buffer != 0)
        XCopyArea(g.dpy, g.buffer, g.win, g.gc, 0, 0, static_cast<unsigned>(g.w),
                  static_cast<unsigned>(g.h), 0, 0);
    XFlush(g.dpy);
}

// The order matters: the model first, then the menu strip, then the requester on top. The style is
// reset between them so the overlays start plain.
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
    // A resize, a pending repaint or an open requester needs the full paint. Otherwise only the
    // caret and the strip are drawn and presented.
    if (g.resized || g.dirty || g.req.active) {
        paint();
        return;
    }
    g.style = 0;
    tg_gui_paint_caret(g.m, &g.backend);
    g.style = 0;
    // The strip is painted again after the caret, so it stays on top.
    paint_strip();
    present();
}

} // namespace tg_gui_x11
