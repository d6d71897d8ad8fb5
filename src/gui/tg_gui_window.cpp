// The window's portable pieces: the geometry file's text, the requester
// texts and the installed session link. The native window lives in the
// *_x11.cpp files, its event loop in tg_gui_events_x11.cpp (or the stub of a
// build without X11).
#include "tg_gui_window.h"

#include "tg_file.h"

#include <cstdio>
#include <cstring>

const char *const tg_gui_help_text =
    "Chat selection:\n  F1 - F10          chats 1 to 10\n  Shift + F1 - F10  chats 11 to 20\n\n"
    "ENTER        write a message to the open chat\n"
    "Del / A+R    remove the selected chat from the list\nESC          cancel\nQ            quit";

const char *const tg_gui_about_text =
    "Kettlewire 0.0.5\n\nA small native Telegram client.\nA+ is the Alt key here.";

namespace {
// Only the pointer is stored, so the record must stay valid while the window uses it.
const tg_gui_window_link *g_link = nullptr;
} // namespace

void tg_gui_window_set_link(const tg_gui_window_link *link) { g_link = link; }

// The link tg_gui_run_window uses (declared by the native file).
const tg_gui_window_link *tg_gui_window_current_link() { return g_link; }

// The defaults are written first, so every early return leaves a usable geometry. For example,
// "1024 768" sets only the size; "1024 768 10 20 own" sets all fields with own_screen 1; "100 768"
// keeps 820 x 560.
void tg_gui_window_parse_geometry(const char *text, tg_gui_window_geometry *out)
{
    if (out == nullptr)
        return;
    *out = tg_gui_window_geometry{TG_GUI_WINDOW_DEFAULT_W, TG_GUI_WINDOW_DEFAULT_H, 0, 0, 0, 0};
    if (text == nullptr)
        return;
    int w = 0, h = 0, l = 0, t = 0;
    char word[16] = {0};
    const int n = std::sscanf(text, "%d %d %d %d %15s", &w, &h, &l, &t, word);
    if (n < 2 || w < 320 || w > 4096 || h < 200 || h > 4096)
        return;
    out->width = w;
    out->height = h;
    if (n >= 4 && l >= 0 && l <= 8192 && t >= 0 && t <= 8192) {
        out->left = l;
        out->top = t;
        out->has_position = 1;
    }
    // The own word counts only when all five fields were read.
    if (n >= 5 && (std::strcmp(word, "own") == 0 || std::strcmp(word, "OWN") == 0))
        out->own_screen = 1;
}

size_t tg_gui_window_format_geometry(const tg_gui_window_geometry *g, char *out,
                                     size_t capacity)
{
    if (out == nullptr || capacity == 0)
        return 0;
    out[0] = '\0';
    if (g == nullptr)
        return 0;
    // Left and top are written even when has_position is 0.
    const int n = std::snprintf(out, capacity, "%d %d %d %d%s\n", static_cast<int>(g->width),
                                static_cast<int>(g->height), static_cast<int>(g->left),
                                static_cast<int>(g->top), g->own_screen ? " own" : "");
    if (n < 0)
        return 0;
    // snprintf returns the untruncated length, so it is clamped to capacity - 1, the bytes
    // actually in out. For example, "820 560 0 0\n" (12 bytes) into capacity 8 gives 7.
    return static_cast<size_t>(n) < capacity ? static_cast<size_t>(n) : capacity - 1;
}

int tg_gui_window_parse_notify_setting(const char *text)
{
    int on = 1;
    // Each line is examined through at most its first 63 bytes. The last "notify on" or "notify
    // off" wins, other values are ignored, and a null text gives 1.
    for (const char *line = text; line != nullptr && *line != '\0';) {
        const char *end = std::strchr(line, '\n');
        const size_t n = end != nullptr ? static_cast<size_t>(end - line) : std::strlen(line);
        char word[16] = {0}, value[16] = {0};
        char copy[64];
        const size_t k = n < sizeof copy - 1 ? n : sizeof copy - 1;
        std::memcpy(copy, line, k);
        copy[k] = '\0';
        if (std::sscanf(copy, "%15s %15s", word, value) == 2 && std::strcmp(word, "notify") == 0) {
            if (std::strcmp(value, "off") == 0)
                on = 0;
            else if (std::strcmp(value, "on") == 0)
                on = 1;
        }
        line = end != nullptr ? end + 1 : nullptr;
    }
    return on;
}

int tg_gui_window_settings_notify()
{
    char text[512];
    size_t length = 0;
    // A missing or unreadable file leaves notifications on.
    if (tg_file_read_text(TG_GUI_SETTINGS_FILE, text, sizeof text, &length) != TG_FILE_OK)
        return 1;
    return tg_gui_window_parse_notify_setting(text);
}
