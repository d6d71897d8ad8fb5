// Internals shared by the files of the window on X11: the constants, the
// one window record, and the functions one file calls in another.
#pragma once

#include "tg_avatar.h"
#include "tg_gui_window.h"

#include <X11/Xft/Xft.h>
#include <X11/Xlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace tg_gui_x11 {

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

extern window g;
extern const tg_gui_av_colormap kAvColormap; // the avatar pens of the drawing backend

// the window, its display, fonts and input method (tg_gui_window_x11.cpp)
void wlog(const char *text);
bool session_open();
void set_status(const char *text);
uint64_t now_ms();
int clampi(int v, int lo, int hi);
bool inside(const tg_gui_rect &r, int x, int y);

// drawing (tg_gui_draw_x11.cpp)
Drawable target();
XftFont *font();
int32_t be_width(void *);
int32_t be_height(void *);
int32_t be_line_height(void *);
int32_t be_text_width(void *, const char *text, uint32_t length);
void be_fill_rect(void *, uint32_t pen, const tg_gui_rect *r);
void be_avatar_fill(void *, uint32_t colour, const tg_gui_rect *r);
void be_draw_text(void *, uint32_t pen, int32_t x, int32_t y, const char *text, uint32_t length);
void be_set_style(void *, uint32_t bits);
int be_avatar_image(void *, uint32_t high, uint32_t low, const tg_gui_rect *r);
void free_scaled_pictures();
int be_picture(void *, uint32_t high, uint32_t low, const tg_gui_rect *r,
               const tg_gui_rect *visible);
int32_t status_top();
tg_gui_rect strip_button();
int strip_item_at(int x, int y);
void free_buffer();
void make_buffer();
void present();
void paint();
void paint_caret();

// actions on the model and the session (tg_gui_actions_x11.cpp)
bool valid_row(int32_t row);
void load_older(int allow_drop);
void open_selection(int32_t row);
void jump_to_bottom();
void leave_results();
void leave_search();
void open_result(int32_t row);
void run_search(int enter);
void remove_selected();
void clear_input();
void mention_refresh();
void mention_accept();
void submit_input();
void login_confirm();
void menu_command(int command);

// events (tg_gui_events_x11.cpp)
int run_requester(const char *title, const char *body, const char *b1, const char *b2);
void insert_text(const char *text, size_t length);
void dispatch(XEvent &e);
bool ticks_wanted();
void intuitick();
void older_history_step();
void timer_step(uint64_t now);

// the clipboard (tg_gui_clipboard_x11.cpp)
void request_paste(Atom selection, Time when);
void selection_notify(const XSelectionEvent &e);
void copy_text(const char *text);
void selection_request(const XSelectionRequestEvent &e);

} // namespace tg_gui_x11
