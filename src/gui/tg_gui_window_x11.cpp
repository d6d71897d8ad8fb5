// The window on X11, its opening and closing: the display, the window, the
// fonts, the input method, the colours and the saved geometry, and the entry
// points that run the window.
//
// The window is Xlib for the window, events and filled shapes, Xft for
// anti-aliased text (DejaVu Sans, and per character the font fontconfig
// finds for what DejaVu lacks: Cyrillic, Greek, CJK, emoji in colour where
// Xft can draw it), an X input method for typed text, the clipboard, a
// double buffer in a Pixmap, and the menu strip and requesters drawn over
// the painted model (tg_gui_draw_x11.cpp). The event loop
// (tg_gui_events_x11.cpp) waits with poll on the display connection, bounded
// by the next timer deadline: the 2-second session timer, and ten ticks a
// second only while a caret blinks or a typed search waits for its pause.
//
// These files are the only ones of the window floor that call the operating
// system; Xlib's own allocations (display, fonts, colours, pixmap) live here
// too. Model texts are UTF-8 and are drawn with Xft's UTF-8 calls, one run
// per font.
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

namespace tg_gui_x11 {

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

} // namespace tg_gui_x11

using namespace tg_gui_x11;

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
