// The window model and its portable half: the model record (chat list,
// header, messages, input, reply, status, search, login, menus), the layout
// of the window's regions from three numbers (window width w, height h and
// line height lh, all in pixels), painting of every element through an
// abstract drawing backend, hit-testing of pointer positions, line wrapping,
// and a recording backend that only counts and logs what it is asked to draw.
// Nothing here calls the operating system: the native window supplies a
// backend that draws, the tests and the self-test one that records.
//
// Texts in the model are UTF-8, NUL-terminated and cut to their fields at
// the end of a whole displayed character (never inside a UTF-8 sequence nor
// between a character and its combining marks or joined emoji). Whatever
// fills the model, painting never hands a control (C0, DEL, C1, raw or
// encoded) nor a malformed byte to the backend: such bytes are drawn as the
// control placeholder, and tg_gui_set_chat filters them on the way in. A
// backend that can draw only one 8-bit character set converts at drawing
// time (tg_gui_latin1_copy of tg_gui_driver.h does it for Latin-1); the
// model always keeps what people wrote.
//
// Widths are what the backend's text_width answers, in pixels; lines are
// wrapped and texts cut only between displayed characters (tg_text_width.h).
//
// Window regions (normal mode), top to bottom and left to right:
//   status bar    the bottom lh + 6 pixels, full width; content height above
//                 it H = h - lh - 6 (never below 0)
//   sidebar       x 0 .. sw (tg_gui_sidebar_w), height H: the search box
//                 (lh + 10 high), then the chat rows (2 * (lh + 6) each) with a
//                 14-pixel scrollbar at its right when they do not all fit
//   message pane  x sw .. w: header (title, typing text or subtitle), the
//                 message column from y 3 * lh + 14 to 4 pixels above the
//                 input area, the input area at the bottom (1 to 4 input rows,
//                 n * lh + 14 high, plus lh + 4 for the reply bar)
// Every derived height is clamped at 0, every division guarded, and painting
// keeps each fill and text inside the window at every size from 1 x 1 on.
//
// Pens are indices into the window's palette, 0 to 9 (see TG_GUI_PEN_*);
// pen 10 + c stands for avatar colour c (0 to 5), used for sender names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// ---- sizes -------------------------------------------------------------------------

constexpr uint32_t TG_GUI_MAX_CHATS = 128;
constexpr uint32_t TG_GUI_MAX_MESSAGES = 100;
constexpr size_t TG_GUI_TITLE_SIZE = 96;    // chat titles, names, header, status, typing
constexpr size_t TG_GUI_PREVIEW_SIZE = 256; // chat row preview
constexpr size_t TG_GUI_TIME_SIZE = 8;      // "%02d:%02d" and short day names
constexpr size_t TG_GUI_INITIALS_SIZE = 16; // two displayed characters
constexpr size_t TG_GUI_TEXT_SIZE = 4096;   // message text, input text, history entries
constexpr size_t TG_GUI_QUOTE_SIZE = 192;   // reply quote, replied text preview
constexpr size_t TG_GUI_SEARCH_SIZE = 256;  // the search box's text
constexpr uint32_t TG_GUI_HISTORY_ENTRIES = 16;
constexpr size_t TG_GUI_HISTORY_BYTES = 1024;  // an input history entry is cut to it
constexpr uint32_t TG_GUI_MENTION_MAX = 5;
constexpr size_t TG_GUI_MENTION_SIZE = 40;  // one candidate username (without "@")
constexpr uint32_t TG_GUI_AVATAR_COLOURS = 6;
constexpr uint32_t TG_GUI_WRAP_MAX_LINES = 256;
constexpr int32_t TG_GUI_SCROLLBAR_W = 14;
constexpr uint32_t TG_GUI_MAX_INPUT_ROWS = 4;
// Largest window side and line height the layout works with; larger values
// reported by a backend are taken as these (sums stay far inside 32 bits).
constexpr int32_t TG_GUI_MAX_SIDE = 32767;
constexpr int32_t TG_GUI_MAX_LINE_HEIGHT = 1024;

// ---- pens --------------------------------------------------------------------------

enum tg_gui_pen : uint32_t {
    TG_GUI_PEN_PANE = 0,      // message pane and login screen background
    TG_GUI_PEN_SURFACE = 1,   // sidebar, boxes, bars, menus, incoming bubbles
    TG_GUI_PEN_TEXT = 2,      // primary text
    TG_GUI_PEN_MUTED = 3,     // secondary text, scrollbar thumb
    TG_GUI_PEN_ACCENT = 4,    // selection bar, outgoing bubbles, buttons, borders
    TG_GUI_PEN_ON_ACCENT = 5, // text on accent
    TG_GUI_PEN_SELECTED = 6,  // selected and dragged chat row, scrollbar track
    TG_GUI_PEN_BADGE = 7,     // unread and new-below badges
    TG_GUI_PEN_BADGE_TEXT = 8,
    TG_GUI_PEN_READ = 9,      // read marks (double check)
    TG_GUI_PEN_AVATAR = 10,   // 10 + avatar colour: sender names
};

// Style bits of set_style (the inline markers "*", "_", "`", "~").
constexpr uint32_t TG_GUI_STYLE_BOLD = 1;
constexpr uint32_t TG_GUI_STYLE_ITALIC = 2;
constexpr uint32_t TG_GUI_STYLE_CODE = 4;
constexpr uint32_t TG_GUI_STYLE_STRIKE = 8;

// ---- records -----------------------------------------------------------------------

// A rectangle: left, top, width, height.
struct tg_gui_rect {
    int32_t x, y, w, h;
};

struct tg_gui_chat_row {
    char title[TG_GUI_TITLE_SIZE];
    char preview[TG_GUI_PREVIEW_SIZE];
    char time[TG_GUI_TIME_SIZE];
    char initials[TG_GUI_INITIALS_SIZE];
    uint32_t colour;       // avatar colour 0..5 (above 5 drawn as 0)
    int32_t unread;        // badge when above 0 (shown capped at 999)
    uint32_t public_index; // 1-based position in the peer cache, 0 = none
    uint32_t peer_id_high;
    uint32_t peer_id_low;
    uint32_t attention;    // 1: the row flashes (badge in the accent pen)
};
static_assert(sizeof(tg_gui_chat_row) == 400, "chat row is 400 bytes");

struct tg_gui_message_row {
    char sender[TG_GUI_TITLE_SIZE];
    char text[TG_GUI_TEXT_SIZE];
    char time[TG_GUI_TIME_SIZE];
    uint32_t colour;     // avatar colour of the sender name
    uint32_t outgoing;   // 1: own message, right-aligned accent bubble
    uint32_t service;    // 1: a one-line event row without bubble
    char quote[TG_GUI_QUOTE_SIZE];
    uint32_t id;         // message id, 0 = not known yet
    uint32_t read_state; // 0 none, 1 sent, 2 read by the peer
    uint32_t sender_id_high;
    uint32_t sender_id_low;
    // A photo message: the photo's id (0, 0 = none) and its shape (the full
    // size's width and height, 0 when not known: drawn 4:3). The picture
    // itself comes from the backend's picture operation.
    uint32_t photo_id_high;
    uint32_t photo_id_low;
    uint32_t photo_width;
    uint32_t photo_height;
};
static_assert(sizeof(tg_gui_message_row) == 4436, "message row is 4436 bytes");

// A scrollbar as painted: the 14-pixel track at (x, y, height) and its thumb.
// `maximum` is the largest scroll value (first row of the chat list, scroll
// in pixels of the message list); all 0 when the list fits.
struct tg_gui_scrollbar {
    int32_t x, y, height;
    int32_t thumb_y, thumb_height;
    int32_t maximum;
};

// The window model: one per window, cleared with tg_gui_clear before use.
struct tg_gui_state {
    // chat list
    tg_gui_chat_row chats[TG_GUI_MAX_CHATS];
    int32_t chat_count;
    int32_t selected;            // selected row, -1 or out of range = none
    int32_t first_row;           // first visible row; paint clamps it
    uint32_t scroll_to_selection; // 1: paint moves first_row to show the selection
    // header
    char title[TG_GUI_TITLE_SIZE];
    char subtitle[TG_GUI_TITLE_SIZE];
    // messages, oldest first
    tg_gui_message_row messages[TG_GUI_MAX_MESSAGES];
    int32_t message_count;
    int32_t message_scroll;      // pixels above the bottom, 0 = newest at the bottom;
                                 // clamped by paint
    uint32_t older_history;      // the server has older messages
    uint32_t gap;                // newer messages were dropped (the live end is not shown)
    int32_t new_below;           // messages arrived below the view
    // input
    char input[TG_GUI_TEXT_SIZE];
    uint32_t input_focus;
    int32_t caret;               // byte position in input (between displayed characters)
    uint32_t caret_visible;      // blink phase
    int32_t input_area_height;   // written by paint, read by hit-testing (0 = not painted)
    char history[TG_GUI_HISTORY_ENTRIES][TG_GUI_TEXT_SIZE];
    int32_t history_count;
    int32_t history_browse;      // -1 = not browsing
    // reply
    uint32_t reply_to_id;        // 0 = not replying
    char reply_name[TG_GUI_TITLE_SIZE];
    char reply_text[TG_GUI_QUOTE_SIZE];
    // status
    char status[TG_GUI_TITLE_SIZE];
    char typing[TG_GUI_TITLE_SIZE];
    // search box
    uint32_t search_active;
    char search_text[TG_GUI_SEARCH_SIZE];
    uint32_t search_changed;
    uint32_t search_results_shown; // the chat rows hold search results
    // login screen
    uint32_t login_mode;
    uint32_t masked_input;       // password step: the input is drawn as "*"
    // receipts
    uint32_t read_outbox_max;
    // context menu
    uint32_t menu_open;
    int32_t menu_row;            // message row it belongs to
    int32_t menu_x, menu_y;
    int32_t menu_hover;          // hovered item, -1 = none
    // mention popup
    uint32_t mention_active;
    int32_t mention_count;
    int32_t mention_selected;
    int32_t mention_start;       // byte position of the "@" in input
    char mention[TG_GUI_MENTION_MAX][TG_GUI_MENTION_SIZE];
    // window focus (0: another window has the keyboard)
    uint32_t unfocused;
    // geometry written by paint
    tg_gui_scrollbar chat_bar;
    tg_gui_scrollbar message_bar;
    tg_gui_rect jump;            // the jump button, w = h = 0 when not shown
    int32_t message_top[TG_GUI_MAX_MESSAGES]; // top y of every message row
    int32_t message_top_count;
    // chat row drag
    uint32_t drag_active;
    int32_t drag_row;
    int32_t drag_y;              // current pointer y
};
static_assert(sizeof(tg_gui_state) == 566168, "window model is 566168 bytes");

// One wrapped line: a byte range of the wrapped text.
struct tg_gui_line {
    uint32_t start;
    uint32_t length;
};

// The drawing backend: a context pointer and the operations, in this order.
// All but set_style and avatar_image must be present. A rectangle is passed
// by pointer; the y of draw_text is the text baseline. text_width answers in
// pixels (negative answers count as 0).
struct tg_gui_backend {
    void *context;
    int32_t (*width)(void *context);
    int32_t (*height)(void *context);
    int32_t (*line_height)(void *context);
    int32_t (*text_width)(void *context, const char *text, uint32_t length);
    void (*fill_rect)(void *context, uint32_t pen, const tg_gui_rect *rect);
    void (*avatar_fill)(void *context, uint32_t colour, const tg_gui_rect *rect);
    void (*draw_text)(void *context, uint32_t pen, int32_t x, int32_t y, const char *text,
                      uint32_t length);
    void (*set_style)(void *context, uint32_t bits); // may be null
    // May be null. Nonzero when it drew the peer's picture into the rectangle.
    int (*avatar_image)(void *context, uint32_t peer_id_high, uint32_t peer_id_low,
                        const tg_gui_rect *rect);
    // May be null. Nonzero when it drew the photo's picture scaled into
    // `rect`, only its part inside `visible` (never empty, inside `rect`);
    // else the bubble shows a placeholder there.
    int (*picture)(void *context, uint32_t photo_id_high, uint32_t photo_id_low,
                   const tg_gui_rect *rect, const tg_gui_rect *visible);
};

// The picture of a photo message in its bubble: at most 320 pixels wide and
// high, never wider than the bubble's text width, its aspect kept.
constexpr int32_t TG_GUI_PICTURE_MAX = 320;

// ---- hit kinds ------------------------------------------------------------------------

// tg_gui_hit_test answers a chat row number (0 or more) or one of these;
// -100 - i is message row i.
constexpr int TG_GUI_HIT_NONE = -1;
constexpr int TG_GUI_HIT_INPUT = -2;       // input row left of Send, or reply bar left of its X
constexpr int TG_GUI_HIT_SEND = -3;
constexpr int TG_GUI_HIT_SEARCH = -4;
constexpr int TG_GUI_HIT_REPLY_CLOSE = -6;
constexpr int TG_GUI_HIT_MESSAGE = -100;   // minus the message row

// "chat-row", "none", "input", "send", "search", "reply-close", "message";
// "unknown" for any other value.
const char *tg_gui_hit_name(int hit);

// ---- model -------------------------------------------------------------------------

// Clears the whole model to zero; history browse position and hovered menu
// item become -1. A null model is ignored.
void tg_gui_clear(tg_gui_state *model);

// Fills a chat row: title (47 characters at most), preview (255), time (7),
// initials (3), colour and unread count; null texts count as empty. Control
// bytes become the control placeholder. The other fields are left as they
// were. A null row is ignored.
void tg_gui_set_chat(tg_gui_chat_row *row, const char *title, const char *preview,
                     const char *time, const char *initials, uint32_t colour, int32_t unread);

// Fills the model (cleared first) with a fixed sample: 5 chats (the first
// selected, colours 0 to 4, unread counts), a header title and subtitle, 4
// message rows (two incoming with names and times, one outgoing with read
// state 2, one service row) and a status text.
void tg_gui_demo_state(tg_gui_state *model);

// Whether the login screen first clears the whole window (default 1).
// Process-wide.
void tg_gui_set_background_clear(int flag);

// ---- text editing --------------------------------------------------------------------
//
// The input row, the search box and the login field hold UTF-8 and their
// caret stands between displayed characters (tg_text_width.h): these
// helpers move, insert and delete whole characters. Positions are bytes;
// every position is first limited to the text's length.

// Length of the longest prefix of text[0..length) that ends between two
// displayed characters and holds at most `max_bytes` bytes.
size_t tg_gui_text_cut(const char *text, size_t length, size_t max_bytes);

// Copies `from` (null: empty) into `to` cut by tg_gui_text_cut to
// capacity - 1 bytes and terminated. Nothing for a null `to` or capacity 0.
void tg_gui_copy(char *to, size_t capacity, const char *from);

// Start of the displayed character that ends at or contains `position`
// (0 at the start); end of the displayed character that starts at or
// contains it (`length` at the end).
uint32_t tg_gui_text_prev(const char *text, uint32_t length, uint32_t position);
uint32_t tg_gui_text_next(const char *text, uint32_t length, uint32_t position);

// Displayed characters of text[0..length).
uint32_t tg_gui_text_characters(const char *text, uint32_t length);

// Inserts `length` bytes of UTF-8 at *caret (moved to the end of the
// insertion) into the NUL-terminated `text` of `capacity` bytes. The
// inserted text is cleaned first: CR LF and a lone CR become LF (LF is kept
// only when `keep_lines`; else it becomes a blank, as TAB does), other
// controls and malformed bytes are left out. As much as fits whole
// (displayed characters, never a part of one) goes in. 1 when all of it
// went in, 0 when some or all was left out (nothing for null arguments).
[[nodiscard]] int tg_gui_text_insert(char *text, size_t capacity, int32_t *caret,
                                     const char *insert, size_t length, int keep_lines);

// Deletes the displayed character before *caret (moved back): 1 when one
// was deleted, 0 at the start or for null arguments.
int tg_gui_text_delete_before(char *text, int32_t *caret);

// The input history of sent texts. Adding keeps `text` (cut to
// TG_GUI_HISTORY_BYTES) as the newest entry unless it is empty or the same
// as the newest; when the history is full the oldest entry goes. Browsing
// puts an entry into the input with the caret at its end: direction < 0 one
// older (from not browsing: the newest; the oldest stays), > 0 one newer
// (nothing when not browsing; past the newest the input is emptied and
// browsing ends). Both do nothing for null arguments.
void tg_gui_history_add(tg_gui_state *model, const char *text);
void tg_gui_history_browse(tg_gui_state *model, int direction);

// The UTF-8 text of an X key symbol when no input method runs (the window's
// plain fallback): Latin-1 symbols (0x20..0x7E, 0xA0..0xFF) and the symbols
// that carry a Unicode value (0x1000000 + code point, as xdotool and modern
// keymaps send). Writes at most 4 bytes (no terminator) when `capacity` is at
// least 5 and returns their count; 0 for other symbols, controls, surrogates
// and values above U+10FFFF.
size_t tg_gui_keysym_utf8(uint32_t keysym, char *out, size_t capacity);

// ---- layout -------------------------------------------------------------------------

// Sidebar width: for w <= 279, w / 3; else 120 while w * 36 < 12000, else
// w * 36 / 100 but at most w - 160; at least 1 in every case (also for w < 3).
int32_t tg_gui_sidebar_w(int32_t w);

// Splits `length` bytes of `text` into lines no wider than `width` by the
// backend's text_width: a line feed ends a line and belongs to neither; else a
// line grows while it fits and, at the first displayed character that
// overflows, breaks after its last blank (the blank is dropped; a blank that
// is itself the overflowing character counts) or, with no blank, before the
// overflowing character. A line never ends inside a displayed character (a
// UTF-8 sequence, a character with its combining marks, a joined emoji); one
// wider than `width` alone takes a line of its own.
// Text ending right after a line feed gives no empty last line; empty text
// gives no lines. Writes at most `max_lines` lines (the rest is not shown)
// and returns how many. 0 with a null backend, text or lines.
uint32_t tg_gui_wrap(const tg_gui_backend *backend, const char *text, uint32_t length,
                     int32_t width, tg_gui_line *lines, uint32_t max_lines);

// The scroll value a scrollbar thumb dragged so that its top is at
// `thumb_top` stands for: linear from 0 (thumb at the track top) to
// bar->maximum (thumb at the track bottom), the thumb kept within the track.
// 0 when the thumb fills the track or the bar is absent: never a division by
// zero. For the message list the scroll is maximum minus this value.
int32_t tg_gui_scrollbar_value(const tg_gui_scrollbar *bar, int32_t thumb_top);

// ---- painting ------------------------------------------------------------------------

// Paints the whole window (the login screen in login mode) with the sizes
// the backend reports; writes the geometry fields, clamps first_row and
// message_scroll, and handles scroll_to_selection. Nothing is drawn with a
// null model or backend, a missing operation, or a size below 1.
void tg_gui_paint(tg_gui_state *model, const tg_gui_backend *backend);

// Repaints only the element that holds the caret: the login field in login
// mode, else the search box while search is active, else the input row.
void tg_gui_paint_caret(tg_gui_state *model, const tg_gui_backend *backend);

// ---- hit-testing -------------------------------------------------------------------

// What lies under (x, y) in a window of w x h with line height lh: a chat
// row number or a TG_GUI_HIT_* kind. The input top is H minus the painted
// input area height (lh + 14 before the first paint); message rows come
// from the tops recorded by the last paint. TG_GUI_HIT_NONE for a null model
// or w, h or lh below 1.
int tg_gui_hit_test(const tg_gui_state *model, int32_t w, int32_t h, int32_t lh, int32_t x,
                    int32_t y);

// Items of the open context menu: 2 (Reply, Copy text), or 4 (Reply, Edit,
// Delete, Copy text) when its row is an outgoing message with an id.
int tg_gui_context_menu_items(const tg_gui_state *model);

// What the context menu item `index` does for the open menu's row.
enum tg_gui_menu_action : int {
    TG_GUI_MENU_NONE = -1,
    TG_GUI_MENU_REPLY = 0,
    TG_GUI_MENU_EDIT = 1,
    TG_GUI_MENU_DELETE = 2,
    TG_GUI_MENU_COPY = 3,
};
tg_gui_menu_action tg_gui_context_menu_action(const tg_gui_state *model, int index);

// 1 when the menu is open and (x, y) lies inside it (its position clamped
// into the window as painted), else 0.
int tg_gui_context_menu_hit(const tg_gui_state *model, int32_t w, int32_t h, int32_t lh,
                            int32_t x, int32_t y);

// The item under (x, y), 0 to items - 1 (see tg_gui_context_menu_action);
// -1 outside the menu.
int tg_gui_context_menu_index(const tg_gui_state *model, int32_t w, int32_t h, int32_t lh,
                              int32_t x, int32_t y);

// The "@" token that ends at `caret` (limited to the text's length): walking
// back, a blank, tab or line feed before any "@" means none, so does the
// start of the text; an "@" preceded by anything but a blank, tab or line
// feed (an e-mail address) is none. Returns the token's length with the "@"
// (the name is one shorter) and sets *out_start to the "@"; 0 for none (or
// a null text).
int tg_gui_mention_token(const char *text, uint32_t caret, uint32_t *out_start);

// The row position a chat dragged to pointer y would drop at:
// (y - (lh + 10) + R / 2) / R + first visible row, R = 2 * (lh + 6),
// limited to 0 .. chat count. 0 for a null model or lh below 1.
int32_t tg_gui_chat_drop_target(const tg_gui_state *model, int32_t lh, int32_t y);

// ---- recording backend ----------------------------------------------------------------

// What the recording backend saw. Line height 10, text width 6 per display
// column (tg_text_display_width: a wide character takes 12), no avatar_image
// (tg_gui_recording_avatar_image can be installed by hand).
// A text occupies x .. x + width - 1 and baseline - 9 .. baseline.
struct tg_gui_recording {
    int32_t width, height;
    int32_t fills, avatars, texts;
    int32_t min_x, min_y, max_x, max_y; // bounding box of everything drawn
    uint32_t drawn;                     // 1 once anything was drawn
    uint32_t read_pen_filled;           // pen 9 was filled
    int32_t read_marks;                 // runs of consecutive pen-9 fills
    uint32_t in_read_run;
    const char *forbidden;              // text that must never be drawn (may be null)
    uint32_t forbidden_drawn;           // 1 when a drawn text contained it
    // Peers whose picture avatar_image "draws" (up to 4).
    uint32_t picture_high[4], picture_low[4];
    uint32_t picture_count;
    // Optional log of every call, one line each:
    //   fill <pen> <x> <y> <w> <h> / avatar <colour> <x> <y> <w> <h> /
    //   image <high> <low> <x> <y> <w> <h> <drawn> / text <pen> <x> <y> "<text>" /
    //   style <bits> / picture <high> <low> <x> <y> <w> <h> <drawn> (and, when
    //   only a part is visible, " part <x> <y> <w> <h>" before the line end)
    // Texts as drawn: well-formed UTF-8 sequences of printable characters
    // as they are; other bytes outside 0x20..0x7E, '"' and '\' as \xNN.
    char *log;
    size_t log_capacity;
    size_t log_length;
    uint32_t log_overflow; // 1 when a line did not fit (the log stops there)
};

// Zeroes the record and sets the window size and the optional log buffer
// (null or capacity 0: no log). The log is kept NUL-terminated.
void tg_gui_recording_init(tg_gui_recording *rec, int32_t width, int32_t height, char *log,
                           size_t log_capacity);

// Fills a backend that records into `rec` (avatar_image null; picture
// answers 1 for the photos the window's picture cache holds).
void tg_gui_recording_backend(tg_gui_recording *rec, tg_gui_backend *out);

// An avatar_image operation for the recording backend: logs the call and
// answers 1 for the listed picture peers, 0 for the others.
int tg_gui_recording_avatar_image(void *context, uint32_t peer_id_high, uint32_t peer_id_low,
                                  const tg_gui_rect *rect);

// 1 when everything drawn lay inside the window (also when nothing was).
[[nodiscard]] int tg_gui_recording_within(const tg_gui_recording *rec);

// ---- self-test --------------------------------------------------------------------------

// Paints the demo model, a typing line, the login screen with a masked
// password and a 1500 unread badge into the recording backend, and checks
// bounds, the one read mark, masking, mention tokens and sidebar widths.
// Prints "gui self-test: ok (...)" and returns 0, or prints the failed check
// and returns 2.
int tg_gui_self_test(FILE *out = stdout);
