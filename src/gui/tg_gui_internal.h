// Internals shared by the files of the window model: small arithmetic
// helpers and the layout of the window's regions from w, h, lh and the input
// area height, which painting and hit testing both derive from.
#pragma once

#include "tg_gui.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tg_gui_internal {

constexpr int32_t kMenuWidth = 108;

inline int32_t clamp(int64_t v, int64_t lo, int64_t hi)
{
    if (v < lo)
        v = lo;
    if (v > hi)
        v = hi;
    return static_cast<int32_t>(v);
}

inline int32_t at_least(int32_t v, int32_t lo) { return v < lo ? lo : v; }

inline uint32_t text_length(const char *text, size_t capacity)
{
    if (text == nullptr)
        return 0;
    const void *end = std::memchr(text, 0, capacity);
    return static_cast<uint32_t>(end != nullptr ? static_cast<const char *>(end) - text
                                                : static_cast<ptrdiff_t>(capacity));
}

// Everything the regions derive from w, h, lh and the input area height.
struct layout {
    int32_t w, h, lh;
    int32_t sw;        // sidebar width
    int32_t H;         // content height above the status bar
    int32_t search_h;  // lh + 10
    int32_t R;         // chat row height
    int32_t V;         // visible chat rows
    int32_t list_h;    // height of the chat list below the search box
    int32_t area_h;    // input area height (reply bar included)
    int32_t reply_h;   // reply bar height, 0 when not replying
    int32_t I;         // input area top
    int32_t ct, cb, ch; // message column top, bottom, height
    int32_t L;         // message layout width
    int32_t B;         // bubble width limit
};

layout make_layout(const tg_gui_state &m, int32_t w, int32_t h, int32_t lh, int32_t area_h);
int32_t chat_count(const tg_gui_state &m);
int32_t message_count(const tg_gui_state &m);
// Where the context menu lies, pushed inside the window.
tg_gui_rect menu_rect(const tg_gui_state &m, int32_t w, int32_t h, int32_t lh);

} // namespace tg_gui_internal
