// The window's X events: keys (with the input method's text) and the pointer
// turned into actions, the requester's own loop, event dispatch and the
// caret, search-pause and session timers.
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

// ---- requester loop -----------------------------------------------------------------------

void handle_configure(const XConfigureEvent &e);

// Shows a requester and waits for an answer: buttons are numbered 1, 2 ...
// from the left and the last one is 0 (as the home platform's requesters).
// RETURN or a click chooses, ESC or the window's close button choose the
// last one. Every wait is bounded; the session timer rests meanwhile.
int run_requester(const char *title, const char *body, const char *b1, const char *b2)
{
    requester &r = g.req;
    // Clearing the requester first keeps earlier selections and button rectangles from carrying
    // over.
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
        // The connection is polled with a timeout of kTimerMs, so a pending break is still noticed
        // when no X events come. A break picks the last button, which means 0 to the caller, and
        // also asks the program to quit.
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
            // count 0 marks the last Expose of a series, so the window is redrawn once, not once
            // per rectangle.
            if (e.xexpose.count == 0)
                present();
            break;
        case ConfigureNotify:
            handle_configure(e.xconfigure);
            if (g.resized)
                paint();
            break;
        case ClientMessage:
            // The window's close button picks the last button, the same as ESC.
            if (static_cast<Atom>(e.xclient.data.l[0]) == g.wm_delete)
                chosen = r.count - 1;
            break;
        case KeyPress: {
            // Key and button events are passed to tg_platform_note_input_event here too, as
            // dispatch does.
            tg_platform_note_input_event(KeyPress, e.xkey.keycode);
            char text[8];
            KeySym ks = NoSymbol;
            (void)XLookupString(&e.xkey, text, sizeof text, &ks, nullptr);
            // The selection wraps around both ways. With 2 buttons and selected 0, going left
            // gives (0 + 2 - 1) % 2 = 1.
            if (ks == XK_Left || (ks == XK_Tab && (e.xkey.state & ShiftMask)) ||
                ks == XK_ISO_Left_Tab)
                r.selected = (r.selected + r.count - 1) % r.count;
            else if (ks == XK_Right || ks == XK_Tab)
                r.selected = (r.selected + 1) % r.count;
            else if (ks == XK_Return || ks == XK_KP_Enter || ks == XK_space)
                chosen = r.selected;
            else if (ks == XK_Escape)
                chosen = r.count - 1;
            // The window is repainted after every key so the highlighted button follows the
            // selection. A key that is not handled repaints the same picture.
            paint();
            break;
        }
        case ButtonPress:
            tg_platform_note_input_event(ButtonPress, e.xbutton.button);
            if (e.xbutton.button == Button1) {
                // Clicks are tested against the button rectangles stored in r.button, which the
                // paint() calls above rely on. A click outside every button changes nothing.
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
    // Marking the window dirty and resetting last_input make the main view repaint and restart the
    // idle interval once the requester is gone.
    g.dirty = 1;
    g.last_input = now_ms();
    // The last button maps to 0 and the others to their position plus 1. For Delete and Cancel,
    // Delete gives 1 and Cancel gives 0.
    return chosen == r.count - 1 ? 0 : chosen + 1;
}

// ---- keys ---------------------------------------------------------------------------------

void function_key(int n)
{
    tg_gui_state &m = *g.m;
    // n is a row index. F1 to F10 give 0 to 9, and Shift adds 10. An invalid row rings the bell.
    // Choosing the chat already selected does nothing unless search results are shown.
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
    // The offset is in pixels: lines times the line height, added in 64 bits so a large count
    // cannot overflow. Positive lines move toward message_bar.maximum, the oldest end, and the Up
    // key and wheel-up both pass positive counts.
    int64_t s = static_cast<int64_t>(m.message_scroll) + static_cast<int64_t>(lines) * g.lh;
    if (s < 0)
        s = 0;
    // When message_bar.maximum is negative, only the lower bound of 0 applies.
    if (s > m.message_bar.maximum && m.message_bar.maximum >= 0)
        s = m.message_bar.maximum;
    m.message_scroll = static_cast<int32_t>(s);
    // scrolled_up lets older_history_step load older messages once the top is reached.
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

// Typed text: at least one character, none of them a control.
bool is_text(KeySym, int n, const char *text)
{
    if (n < 1)
        return false;
    for (int i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Bytes of 128 and above pass, so UTF-8 from the input method counts as text. The KeySym
        // is not consulted.
        if (c < 32 || c == 127)
            return false;
    }
    return true;
}

void input_key(KeySym ks, int n, const char *text)
{
    tg_gui_state &m = *g.m;
    // last_key lets timer_step hold back the session tick while typing goes on.
    g.last_key = now_ms();
    if (is_text(ks, n, text)) {
        insert_text(text, static_cast<size_t>(n));
        mention_refresh();
    } else if (ks == XK_BackSpace || ks == XK_Delete || ks == XK_KP_Delete) {
        delete_before_caret();
        mention_refresh();
    } else if (ks == XK_Return || ks == XK_KP_Enter) {
        // When the mention list has entries, ENTER completes the mention rather than sending.
        if (m.mention_active && m.mention_count > 0)
            mention_accept();
        else
            submit_input();
    } else if (ks == XK_Tab) {
        if (m.mention_active && m.mention_count > 0)
            mention_accept();
    } else if (ks == XK_Escape) {
        // Each ESC undoes one layer, in this order: the mention list, the reply, the edit (which
        // also clears the input), and finally the input focus.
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
        // The mention selection wraps. With 4 entries and selection 0, Up gives (0 - 1 + 4) % 4 =
        // 3.
        if (m.mention_active && m.mention_count > 0)
            m.mention_selected = (m.mention_selected + d + m.mention_count) % m.mention_count;
        else
            tg_gui_history_browse(g.m, d);
    } else if (ks == XK_Left || ks == XK_Right || ks == XK_Home || ks == XK_End) {
        const uint32_t len = static_cast<uint32_t>(std::strlen(m.input));
        // The caret is clamped to the text first, so prev and next always get a position inside
        // it. Left and Right move by whole clusters.
        const uint32_t at = static_cast<uint32_t>(clampi(m.caret, 0, static_cast<int>(len)));
        if (ks == XK_Left)
            m.caret = static_cast<int32_t>(tg_gui_text_prev(m.input, len, at));
        else if (ks == XK_Right)
            m.caret = static_cast<int32_t>(tg_gui_text_next(m.input, len, at));
        else
            m.caret = ks == XK_Home ? 0 : static_cast<int32_t>(len);
        mention_refresh();
    } else {
        // Unhandled keys leave the caret blink and the repaint state as they are.
        return;
    }
    m.caret_visible = 1;
    g.dirty = 1;
}

void search_key(KeySym ks, int n, const char *text)
{
    tg_gui_state &m = *g.m;
    // The search field has no caret of its own, so every edit happens at the end of its text.
    int32_t end = static_cast<int32_t>(std::strlen(m.search_text));
    if (is_text(ks, n, text)) {
        // keep_lines is 0 here, so pasted line ends become spaces and the search stays on one
        // line.
        if (!tg_gui_text_insert(m.search_text, sizeof m.search_text, &end, text,
                                static_cast<size_t>(n), 0))
            XBell(g.dpy, 0);
    } else if (ks == XK_BackSpace || ks == XK_Delete || ks == XK_KP_Delete) {
        (void)tg_gui_text_delete_before(m.search_text, &end);
    } else if (ks == XK_Return || ks == XK_KP_Enter) {
        m.search_changed = 0;
        // ENTER searches at once, and clearing search_changed keeps intuitick from running the
        // same search again.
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
    // Every edit restarts the pause count, so intuitick searches only after 12 ticks with no
    // change.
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
        // Focusing the input puts the caret at the end of any text already there.
        m.caret = static_cast<int32_t>(std::strlen(m.input));
        m.caret_visible = 1;
        set_status("Type - ENTER sends, ESC cancels");
        g.dirty = 1;
    } else if (ks == XK_Escape || (n == 1 && (text[0] == 'q' || text[0] == 'Q'))) {
        g.quit = 1;
    } else if (ks == XK_Up || ks == XK_Down) {
        // Up scrolls 3 lines toward older messages, and Down scrolls 3 lines back.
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
        // Entries with a null label are skipped. The loop takes at most kMenuCount steps.
        for (int k = 0; k < kMenuCount; ++k) {
            i = (i + d + kMenuCount) % kMenuCount;
            if (kMenu[i].label != nullptr)
                break;
        }
        g.strip_hover = i;
    } else if (ks == XK_Return || ks == XK_KP_Enter || ks == XK_space) {
        const int i = g.strip_hover;
        g.strip_open = 0;
        // The hovered index is checked before the command is looked up, and the strip closes
        // either way.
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
        // One byte of capacity is kept for the NUL written after the text.
        int n = Xutf8LookupString(g.ic, &e, text, capacity - 1, ks, &status);
        if (status == XBufferOverflow || n < 0)
            n = 0; // longer than any typed character: dropped
        // Only the statuses that carry characters keep the text, and only those that carry a
        // keysym keep ks. A composing keystroke may therefore give neither.
        if (status != XLookupChars && status != XLookupBoth)
            n = 0;
        if (status != XLookupKeySym && status != XLookupBoth)
            *ks = NoSymbol;
        text[n] = 0;
        return n;
    }
    char latin[8];
    (void)XLookupString(&e, latin, sizeof latin, ks, nullptr);
    // While Control is held no text is made, so Ctrl plus a letter does not type into a field.
    const int n = (e.state & ControlMask)
                      ? 0
                      : static_cast<int>(tg_gui_keysym_utf8(static_cast<uint32_t>(*ks), text,
                                                            static_cast<size_t>(capacity)));
    text[n] = 0;
    return n;
}

void on_key(XKeyEvent &e)
{
    tg_gui_state &m = *g.m;
    char text[64] = {0};
    KeySym ks = NoSymbol;
    const int n = key_text(e, text, sizeof text, &ks);
    g.last_input = now_ms();
    // Keys are checked in a fixed order: Ctrl+V paste, the open strip, Menu or F12, Alt shortcuts,
    // login entry, cancelling a menu or drag, and then the focused field. Each branch returns, so
    // a key takes effect only once.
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
        // Uppercase letters are folded to lowercase, so Alt shortcuts work with Shift or Caps Lock
        // on.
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
        // In login mode the caret always sits at the end. Text is inserted there and the caret is
        // reset to the end after every key.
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
    // Only a bar that can scroll takes clicks. The hit area runs from bar.x to 13 pixels to its
    // right.
    return bar.maximum > 0 && x >= bar.x && x <= bar.x + 13 && y >= bar.y &&
           y < bar.y + bar.height;
}

void context_item(int item)
{
    tg_gui_state &m = *g.m;
    const int32_t row = m.menu_row;
    m.menu_open = 0;
    g.dirty = 1;
    // The saved row is checked against the current message count before it is used.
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
        // The requester returns 1 only for "Delete". Cancel, ESC, the window's close button and a
        // break all give 0.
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
        // The chat list moves by half of its visible rows, counting rows of lh + 6 pixels. A
        // 440-pixel bar with lh 16 gives 440 / 44 = 10 rows, so it moves by 5. The step is at
        // least 1.
        const int32_t rows = g.m->chat_bar.height / (2 * (g.lh + 6));
        m.first_row = clampi(m.first_row + direction * (rows > 1 ? rows : 1), 0,
                             m.chat_bar.maximum);
    } else {
        // The message list moves by a page less one line, or by one line when the bar is shorter
        // than two lines. Because message_scroll counts up toward older messages, a click above
        // the thumb (direction -1) adds the step.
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
        // The strip button toggles the strip. While the strip is open, a left click chooses an
        // item or just closes it, and any other button only closes it.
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
    // A middle click on the input focuses it first. The paste is requested only when a field can
    // take it.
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
        // On the sidebar the wheel moves the first row by 3. Over the messages it scrolls 3 lines,
        // and below status_top() it does nothing.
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
            // Message hits are encoded as TG_GUI_HIT_MESSAGE minus the row, so the row is
            // recovered this way. Rows with id 0 get no menu.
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
    // k + 1 gives the bar_drag and page_bar code, 1 for the chat bar and 2 for the message bar.
    const tg_gui_scrollbar *bars[2] = {&m.chat_bar, &m.message_bar};
    for (int k = 0; k < 2; ++k) {
        const tg_gui_scrollbar &bar = *bars[k];
        if (!on_bar(bar, x, y))
            continue;
        if (y >= bar.thumb_y && y < bar.thumb_y + bar.thumb_height) {
            g.bar_drag = k + 1;
            // grab_dy keeps the offset of the grab point inside the thumb, so the thumb does not
            // jump under the pointer while dragging.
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
        // Moving outside every item keeps the last hover, so ENTER still has a target.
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
        // The message bar's value is inverted because message_scroll counts from the newest end,
        // while the thumb's value counts from the top.
        m.message_scroll =
            m.message_bar.maximum - tg_gui_scrollbar_value(&m.message_bar, y - g.grab_dy);
        g.scrolled_up = 1;
        g.dirty = 1;
    } else if (g.pressed && !m.search_results_shown) {
        // A drag starts only after the pointer has moved one row height (lh + 6) away from the
        // press, so small jitter still counts as a click.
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
        // Removing the dragged row shifts the later rows up by one. For example, row 2 dropped on
        // target 5 lands at 4.
        if (target_row > row)
            --target_row;
        target_row = clampi(target_row, 0, m.chat_count - 1);
        // reorder_chat takes 1-based positions.
        if (target_row != row && session_open() && g.link->reorder_chat != nullptr)
            (void)g.link->reorder_chat(static_cast<uint32_t>(row + 1),
                                       static_cast<uint32_t>(target_row + 1), stdout);
        return;
    }
    // Without a drag, the release opens the pressed row.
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
        // A size below 1 is stored as 1.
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
            // The back buffer is copied only when it holds a finished picture at the current size.
            // Otherwise a full repaint is asked for.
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
        // Only a WM_PROTOCOLS message carrying the delete atom closes the window.
        if (e.xclient.message_type == g.wm_protocols &&
            static_cast<Atom>(e.xclient.data.l[0]) == g.wm_delete) {
            wlog("window: close gadget");
            g.quit = 1;
        }
        break;
    case KeyPress:
        // The modifier state, shifted left by 8, is mixed into the value passed on for key and
        // button presses.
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
        // Focus changes caused by grabs and ungrabs are ignored. The input context's focus follows
        // the window's.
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
    // The caret toggles every 5 ticks while a field is active.
    if ((m.login_mode || m.input_focus || m.search_active) && g.ticks % 5 == 0) {
        m.caret_visible = !m.caret_visible;
        paint_caret();
    }
    // After 12 ticks with no edit, the search runs (passing 0, unlike ENTER's 1). An empty search
    // text closes the results instead.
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
    // Switching chats resets the cool-down and the stop mark, so the new chat can load older
    // messages at once.
    if (m.selected != g.seen_selected) {
        g.seen_selected = m.selected;
        g.cool_down = 0;
        g.stop_mark = 0;
    }
    const bool scrollable = m.message_bar.maximum > 0;
    // A list that cannot scroll counts as being at the top, as does one scrolled to
    // message_bar.maximum.
    const bool at_top = !scrollable || m.message_scroll >= m.message_bar.maximum;
    // Leaving the top clears stop_mark, so coming back to the top can load again.
    if (!at_top)
        g.stop_mark = 0;
    // Older messages load only when the user scrolled up during this step. scrolled_up is cleared
    // afterwards, so each scroll asks at most once.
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
    // The tick interval is 6000 ms when input came within the last 11 s, and 3000 ms otherwise.
    // For example, input 5 s ago gives 6000.
    const uint64_t interval = now - g.last_input < 11000 ? 6000 : 3000;
    if (now - g.last_tick < interval)
        return;
    // While the input has focus, ticks are held back until 2 s after the last key.
    if (m.input_focus && now - g.last_key < 2000)
        return;
    g.last_tick = now;
    // A nonzero return from tick marks the window for a repaint.
    if (g.link->tick(stdout))
        g.dirty = 1;
}

} // namespace tg_gui_x11
