// The window model's records and their layout: clearing the model, filling
// a chat row, the sidebar width, and the regions every painter and hit test
// derives from w, h, lh and the input area height.
#include "tg_gui.h"
#include "tg_gui_internal.h"

#include "tg_text.h"

#include <cstdint>
#include <cstring>

namespace tg_gui_internal {

// Derives every region from the clamped sizes; sw is the sidebar width, H the content height above
// the status bar, R the chat row height and V the visible chat rows.
layout make_layout(const tg_gui_state &m, int32_t w, int32_t h, int32_t lh, int32_t area_h)
{
    layout l{};
    l.w = clamp(w, 0, TG_GUI_MAX_SIDE);
    l.h = clamp(h, 0, TG_GUI_MAX_SIDE);
    l.lh = clamp(lh, 1, TG_GUI_MAX_LINE_HEIGHT);
    l.sw = tg_gui_sidebar_w(l.w);
    l.H = at_least(l.h - l.lh - 6, 0);
    l.search_h = l.lh + 10;
    l.R = 2 * (l.lh + 6);
    l.list_h = at_least(l.H - l.search_h, 0);
    // V is at least 1, so a window too short for a whole row still counts one.
    l.V = at_least(l.list_h / l.R, 1);
    l.reply_h = m.reply_to_id != 0 ? l.lh + 4 : 0;
    // Before the first paint input_area_height is 0, so a one-row input area of lh + 14 is
    // assumed.
    l.area_h = area_h > 0 ? area_h : l.lh + 14;
    l.I = l.H - l.area_h;
    l.ct = 3 * l.lh + 14;
    l.cb = l.I - 4;
    l.ch = at_least(l.cb - l.ct, 0);
    l.L = at_least(l.w - l.sw - 38, 40);
    // B is 78% of L once L * 78 reaches 4000 (L of 52 and up), else L - 16: L = 372 gives 290, L =
    // 40 gives 24.
    const int64_t wide = static_cast<int64_t>(l.L) * 78;
    l.B = wide >= 4000 ? static_cast<int32_t>(wide / 100) : l.L - 16;
    return l;
}

int32_t chat_count(const tg_gui_state &m)
{
    return clamp(m.chat_count, 0, TG_GUI_MAX_CHATS);
}

int32_t message_count(const tg_gui_state &m)
{
    return clamp(m.message_count, 0, TG_GUI_MAX_MESSAGES);
}

tg_gui_rect menu_rect(const tg_gui_state &m, int32_t w, int32_t h, int32_t lh)
{
    const int32_t items = tg_gui_context_menu_items(&m);
    // Example: lh 10 and 2 items give mh = 14 * 2 + 4 = 32; with h 100 and menu_y 90, y moves up
    // to 68.
    const int32_t mh = (lh + 4) * items + 4;
    int32_t x = m.menu_x > w - kMenuWidth ? w - kMenuWidth : m.menu_x;
    int32_t y = m.menu_y > h - mh ? h - mh : m.menu_y;
    return {at_least(x, 0), at_least(y, 0), kMenuWidth, mh};
}

} // namespace tg_gui_internal

using namespace tg_gui_internal;

void tg_gui_clear(tg_gui_state *model)
{
    if (model == nullptr)
        return;
    std::memset(model, 0, sizeof *model);
    // 0 is a valid index for both fields, so -1 is set explicitly to mean not browsing and no
    // hovered item.
    model->history_browse = -1;
    model->menu_hover = -1;
}

void tg_gui_set_chat(tg_gui_chat_row *row, const char *title, const char *preview,
                     const char *time, const char *initials, uint32_t colour, int32_t unread)
{
    if (row == nullptr)
        return;
    auto put = [](char *to, size_t capacity, const char *from) {
        const char *text = from != nullptr ? from : "";
        // The cut ends between displayed characters and leaves room for the terminator, so the
        // filter never splits a character.
        const size_t n = tg_gui_text_cut(text, std::strlen(text), capacity - 1);
        tg_text_filter_utf8(text, n, to, capacity, nullptr);
    };
    put(row->title, sizeof row->title, title);
    put(row->preview, sizeof row->preview, preview);
    put(row->time, sizeof row->time, time);
    put(row->initials, sizeof row->initials, initials);
    row->colour = colour;
    row->unread = unread;
}

int32_t tg_gui_sidebar_w(int32_t w)
{
    int64_t sw;
    // Example: w 300 gives 10800 < 12000, so 120; w 2 gives 0, raised to 1.
    if (w <= 279)
        sw = w / 3;
    else if (static_cast<int64_t>(w) * 36 < 12000)
        sw = 120;
    else {
        sw = static_cast<int64_t>(w) * 36 / 100;
        if (sw > static_cast<int64_t>(w) - 160)
            sw = static_cast<int64_t>(w) - 160;
    }
    return sw < 1 ? 1 : static_cast<int32_t>(sw);
}
