// Hit testing of pointer positions on the window model: which region, chat
// row or message lies under the pointer, the context menu's items and the
// chosen one, the drop target of a dragged chat and a dragged scrollbar's value.
#include "tg_gui.h"
#include "tg_gui_internal.h"

#include <cstdint>

using namespace tg_gui_internal;

// Hit codes of 0 and above are chat row indices. A band of codes counting down from
// TG_GUI_HIT_MESSAGE holds message indices, since tg_gui_hit_test returns TG_GUI_HIT_MESSAGE - i
// for message i. Every other value falls to the switch.
const char *tg_gui_hit_name(int hit)
{
    if (hit >= 0)
        return "chat-row";
    // This is the lowest message code: with N = TG_GUI_MAX_MESSAGES the band runs from
    // TG_GUI_HIT_MESSAGE down to TG_GUI_HIT_MESSAGE - N + 1.
    constexpr int kLastMessage = TG_GUI_HIT_MESSAGE - static_cast<int>(TG_GUI_MAX_MESSAGES) + 1;
    if (hit <= TG_GUI_HIT_MESSAGE && hit >= kLastMessage)
        return "message";
    switch (hit) {
    case TG_GUI_HIT_NONE:
        return "none";
    case TG_GUI_HIT_INPUT:
        return "input";
    case TG_GUI_HIT_SEND:
        return "send";
    case TG_GUI_HIT_SEARCH:
        return "search";
    case TG_GUI_HIT_REPLY_CLOSE:
        return "reply-close";
    default:
        return "unknown";
    }
}

// Inverts the thumb placement done at paint time. The free travel (track height minus thumb
// height) is scaled onto 0..maximum. Example: y 10, height 200, thumb 40, maximum 80 gives room
// 160; a thumb_top of 90 gives offset 80 and value 80 * 80 / 160 = 40.
int32_t tg_gui_scrollbar_value(const tg_gui_scrollbar *bar, int32_t thumb_top)
{
    if (bar == nullptr || bar->maximum <= 0)
        return 0;
    const int32_t room = bar->height - bar->thumb_height;
    // A thumb that fills the whole track has nowhere to move, so every position reads as 0.
    if (room <= 0)
        return 0;
    // The subtraction and the multiply below are done in 64 bits. The clamp keeps the result
    // within 0..maximum even when the pointer is dragged past either end of the track.
    const int64_t offset = clamp(static_cast<int64_t>(thumb_top) - bar->y, 0, room);
    return static_cast<int32_t>(offset * bar->maximum / room);
}

int tg_gui_hit_test(const tg_gui_state *model, int32_t w, int32_t h, int32_t lh, int32_t x,
                    int32_t y)
{
    if (model == nullptr || w < 1 || h < 1 || lh < 1)
        return TG_GUI_HIT_NONE;
    const tg_gui_state &m = *model;
    // The layout uses the input area height that tg_gui_paint stored, so the regions match the
    // last painted frame rather than a recomputed one.
    const layout l = make_layout(m, w, h, lh, m.input_area_height);
    if (x < 0 || y < 0 || x >= l.w || y >= l.H)
        return TG_GUI_HIT_NONE;
    // The sidebar is tested first and takes the full content height: the search box sits on top,
    // with fixed-height chat rows below it.
    if (x < l.sw) {
        if (y < l.search_h)
            return TG_GUI_HIT_SEARCH;
        const int32_t k = (y - l.search_h) / l.R;
        // A negative first_row is read as 0. The row is formed in 64 bits so that first_row + k
        // cannot overflow.
        const int64_t row = static_cast<int64_t>(m.first_row < 0 ? 0 : m.first_row) + k;
        // Only rows within the V visible slots that name an existing chat count. Pointer positions
        // below the last chat fall through to none.
        if (k < l.V && row < chat_count(m))
            return static_cast<int>(row);
        return TG_GUI_HIT_NONE;
    }
    if (y >= l.I) {
        // The reply bar, when present, fills the top reply_h pixels of the input area, and its
        // rightmost 26 pixels are the close mark. Below it, the rightmost 64 pixels are Send and
        // the last 4 rows of pixels belong to nothing.
        if (l.reply_h > 0 && y < static_cast<int64_t>(l.I) + l.reply_h)
            return x >= l.w - 26 ? TG_GUI_HIT_REPLY_CLOSE : TG_GUI_HIT_INPUT;
        if (y < l.H - 4)
            return x >= l.w - 64 ? TG_GUI_HIT_SEND : TG_GUI_HIT_INPUT;
        return TG_GUI_HIT_NONE;
    }
    if (y < l.ct || y >= l.cb)
        return TG_GUI_HIT_NONE;
    // paint_messages records each message's top in order, from top to bottom. The last top at or
    // above y is the message under the pointer. The clamp keeps a stale count within the message
    // array.
    const int32_t tops = clamp(m.message_top_count, 0, message_count(m));
    int32_t found = -1;
    for (int32_t i = 0; i < tops; ++i)
        if (m.message_top[i] <= y)
            found = i;
    // Service lines and messages without an id cannot be chosen.
    if (found < 0 || m.messages[found].service || m.messages[found].id == 0)
        return TG_GUI_HIT_NONE;
    return TG_GUI_HIT_MESSAGE - found;
}

// Outgoing messages that have an id get four items. Any other case, including a null model or an
// out-of-range menu_row, gets two.
int tg_gui_context_menu_items(const tg_gui_state *model)
{
    if (model == nullptr)
        return 2;
    const int32_t row = model->menu_row;
    if (row >= 0 && row < message_count(*model) && model->messages[row].outgoing &&
        model->messages[row].id != 0)
        return 4;
    return 2;
}

tg_gui_menu_action tg_gui_context_menu_action(const tg_gui_state *model, int index)
{
    const int items = tg_gui_context_menu_items(model);
    if (index < 0 || index >= items)
        return TG_GUI_MENU_NONE;
    // The last item is Copy whatever the count. With two items, index 0 maps to action 0 and index
    // 1 maps to Copy.
    if (index == items - 1)
        return TG_GUI_MENU_COPY;
    return static_cast<tg_gui_menu_action>(index);
}

int tg_gui_context_menu_hit(const tg_gui_state *model, int32_t w, int32_t h, int32_t lh,
                            int32_t x, int32_t y)
{
    if (model == nullptr || !model->menu_open || w < 1 || h < 1 || lh < 1)
        return 0;
    // The same clamps as make_painter applies, so the rectangle tested is the one paint_menu drew.
    const tg_gui_rect r = menu_rect(*model, clamp(w, 0, TG_GUI_MAX_SIDE),
                                    clamp(h, 0, TG_GUI_MAX_SIDE),
                                    clamp(lh, 1, TG_GUI_MAX_LINE_HEIGHT));
    // The right and bottom edges are computed in 64 bits so that x + w cannot overflow.
    return x >= r.x && y >= r.y && x < static_cast<int64_t>(r.x) + r.w &&
           y < static_cast<int64_t>(r.y) + r.h;
}

int tg_gui_context_menu_index(const tg_gui_state *model, int32_t w, int32_t h, int32_t lh,
                              int32_t x, int32_t y)
{
    if (!tg_gui_context_menu_hit(model, w, h, lh, x, y))
        return -1;
    const int32_t l = clamp(lh, 1, TG_GUI_MAX_LINE_HEIGHT);
    const tg_gui_rect r = menu_rect(*model, clamp(w, 0, TG_GUI_MAX_SIDE),
                                    clamp(h, 0, TG_GUI_MAX_SIDE), l);
    // Items begin 2 pixels below the menu top and are lh + 4 pixels tall, as paint_menu lays them
    // out. Example: lh 14 gives items 18 tall, and y = r.y + 30 gives (30 - 2) / 18 = item 1. The
    // clamp folds the border pixels onto the first or last item.
    const int32_t item = (y - r.y - 2) / (l + 4);
    return clamp(item, 0, tg_gui_context_menu_items(model) - 1);
}

// Returns the row boundary nearest to y, as an index from 0 up to the chat count inclusive; the
// count itself means after the last chat. Rows are 2 * (lh + 6) tall below a search box of lh +
// 10, and adding R / 2 rounds to the nearest boundary. Example: lh 14 gives R 40 and y 70 gives
// (70 - 24 + 20) / 40 = 1 past first_row.
int32_t tg_gui_chat_drop_target(const tg_gui_state *model, int32_t lh, int32_t y)
{
    if (model == nullptr || lh < 1)
        return 0;
    const int32_t l = clamp(lh, 1, TG_GUI_MAX_LINE_HEIGHT);
    const int32_t R = 2 * (l + 6);
    const int64_t row = (static_cast<int64_t>(y) - (l + 10) + R / 2) / R +
                        (model->first_row < 0 ? 0 : model->first_row);
    return clamp(row, 0, chat_count(*model));
}
