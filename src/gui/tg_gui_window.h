// The native window: it opens the display, a resizable window titled
// "Kettlewire - GUI" at the saved geometry, draws the window model
// (tg_gui_state) through a drawing backend of its own (anti-aliased text,
// a double buffer), draws its own menu strip and requesters, and runs the
// event loop that turns keys, pointer, menu and timer events into model
// changes and operations of the window session, then repaints.
//
// The window knows the session only through the link record below, so the
// same loop serves every window mode: the sample screen and the read-only
// chat list run without a link (or with one whose is_open answers 0), the
// live client and the login screen with one.
//
// Only the native implementation calls the operating system; a build
// without a window system gets a stub that reports so and returns 2.
// Single-threaded: every session operation blocks the loop for its duration.
#pragma once

#include "tg_gui.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The session operations the event loop calls. Any member may be null: the
// loop then behaves as with a closed session (or, for log, writes to the
// platform's debug channel). Statuses are those of the session module:
// 0 success unless noted.
struct tg_gui_window_link {
    int (*is_open)();                                    // 1 while usable
    int (*tick)(FILE *out);                              // 1 when the model changed
    int (*open_chat)(uint32_t public_index, FILE *out);  // 1 when opened
    int (*load_older)(FILE *out, int allow_drop_newest); // rows added, 0 none, -1 failure
    void (*refresh_chats)();                             // reload the chat list
    int (*remove_chat)(uint32_t public_index, FILE *out);
    int (*reorder_chat)(uint32_t from_position, uint32_t to_position, FILE *out);
    void (*persist_unread)();
    int (*send)(const char *utf8, uint32_t reply_to_id, FILE *out);
    int (*edit)(const char *utf8, uint32_t message_id, FILE *out);
    int (*remove_message)(uint32_t message_id, FILE *out);
    int (*search_run)(const char *query, FILE *out);     // openable results, -1 failure
    const char *(*search_name)(int result);
    int (*search_open_result)(int result, FILE *out);    // 0 opened
    int (*mention_candidates)(const char *prefix, char *out_slots, size_t slot_size,
                              int max_slots, FILE *out);
    int (*login_send_code)(const char *phone, FILE *out);      // 0 sent
    int (*login_sign_in)(const char *code, FILE *out);         // 0, 1 password, 2 wrong
    int (*login_check_password)(const char *password, FILE *out); // 0, 3 wrong
    const char *(*login_last_error)();
    int (*login_activate)(tg_gui_state *model, FILE *out);     // 0 live now
    void (*log)(const char *text);                             // lifecycle lines
};

// Installs the link the next tg_gui_run_window uses (null: none). Process-wide.
void tg_gui_window_set_link(const tg_gui_window_link *link);

// The installed link (null when none).
const tg_gui_window_link *tg_gui_window_current_link();

// The link over the window session of tg_gui_session.h.
const tg_gui_window_link *tg_gui_window_session_link();

// Runs the window over `model` until the user quits: 0 after a normal quit,
// 2 when the display or the window cannot be opened (one line on standard
// output says why), also for a null model.
int tg_gui_run_window(tg_gui_state *model);

// 1 when a window can be opened here: a native build and a reachable
// display. Otherwise 0 with one line on `out` saying why (nothing for a null
// stream). The window modes ask first, so that they end before any network
// work when no window can be shown. The connection made for the check is
// kept for the next tg_gui_run_window.
[[nodiscard]] int tg_gui_window_available(FILE *out);

// Geometry file "data/telegram-gui-win.txt": "%d %d %d %d" (width, height,
// left, top) and an optional word ("own" or "OWN": the own-screen flag).
struct tg_gui_window_geometry {
    int32_t width, height, left, top;
    int32_t has_position; // left and top were read and lie in 0..8192
    int32_t own_screen;
};

constexpr const char *TG_GUI_WINDOW_GEOMETRY_FILE = "data/telegram-gui-win.txt";
constexpr int32_t TG_GUI_WINDOW_DEFAULT_W = 820;
constexpr int32_t TG_GUI_WINDOW_DEFAULT_H = 560;

// Parses the file's text: at least width and height (320..4096 and
// 200..4096) or the defaults 820 x 560 apply (and nothing else is taken);
// left and top only when all four numbers were read and both lie in
// 0..8192; then the own-screen word. A null text counts as empty.
void tg_gui_window_parse_geometry(const char *text, tg_gui_window_geometry *out);

// Formats "%d %d %d %d%s\n" with " own" or "" into `out` (cut, always
// terminated); returns the length written.
size_t tg_gui_window_format_geometry(const tg_gui_window_geometry *g, char *out,
                                     size_t capacity);

// Settings file "data/telegram-gui-settings.txt": lines "notify on" or
// "notify off" (the last one counts; other lines are ignored).
constexpr const char *TG_GUI_SETTINGS_FILE = "data/telegram-gui-settings.txt";

// Whether the settings text leaves desktop notifications on: 0 when its
// last "notify" line says "off", else 1 (also for a null text).
[[nodiscard]] int tg_gui_window_parse_notify_setting(const char *text);

// The setting as the file holds it (1 when the file is missing).
[[nodiscard]] int tg_gui_window_settings_notify();

// The help requester's text.
extern const char *const tg_gui_help_text;
// The about requester's text.
extern const char *const tg_gui_about_text;
