// What the window's keys, buttons and menus do to the model and the session:
// opening chats and results, search, history, the input and its mentions,
// sending, the login steps and the menu strip's commands.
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

// ---- session-facing actions --------------------------------------------------------------

bool valid_row(int32_t row)
{
    // A row is usable only if it is non-negative and below both the live chat count and the fixed
    // array capacity, so the "no selection" value -1 is rejected; with chat_count 5, rows 0 to 4
    // pass.
    return row >= 0 && row < g.m->chat_count && row < static_cast<int32_t>(TG_GUI_MAX_CHATS);
}

// Saving unread state is skipped when no session is open or the link has no handler for it.
void persist_unread()
{
    if (session_open() && g.link->persist_unread != nullptr)
        g.link->persist_unread();
}

// The return value of load_older picks the outcome: a positive count means messages were added,
// zero means there is no older history, and a negative value leaves all state untouched so a later
// call can retry.
void load_older(int allow_drop)
{
    if (g.link == nullptr || g.link->load_older == nullptr)
        return;
    const int added = g.link->load_older(stdout, allow_drop);
    if (added > 0) {
        g.m->message_scroll = 0x3FFFFFFF; // the new top; paint clamps
        // Older-history fetches pause for two ticks after a successful load.
        g.cool_down = 2;
        g.dirty = 1;
    } else if (added == 0) {
        // With nothing older left, the flag is cleared and the stop mark is set so scrolling to
        // the top does not keep asking.
        g.m->older_history = 0;
        g.stop_mark = 1;
    }
}

// Picks a chat row: clears its unread and attention marks, copies its title and, with a live
// session, loads its messages.
void open_selection(int32_t row)
{
    tg_gui_state &m = *g.m;
    if (!valid_row(row))
        return;
    m.selected = row;
    m.scroll_to_selection = 1;
    m.message_scroll = 0;
    m.chats[row].unread = 0;
    m.chats[row].attention = 0;
    tg_gui_copy(m.title, sizeof m.title, m.chats[row].title);
    if (session_open() && g.link->open_chat != nullptr) {
        // The message list is emptied and painted before the blocking open_chat call, so the old
        // chat's messages are not on screen while the new ones load.
        m.message_count = 0;
        paint();
        wlog("open_selection: open_chat begin");
        (void)g.link->open_chat(m.chats[row].public_index, stdout);
        // Any pending edit is dropped, because its message id belongs to the previously open chat.
        g.edit_id = 0;
        if (m.title[0] == '\0' && valid_row(m.selected))
            tg_gui_copy(m.title, sizeof m.title, m.chats[m.selected].title);
        paint();
        // This check reads the message bar after the paint above; if it has no range while older
        // history remains, one more page is fetched with allow_drop 0.
        if (m.message_bar.maximum == 0 && m.older_history && m.message_count > 0)
            load_older(0);
    }
    g.dirty = 1;
    persist_unread();
}

// When the loaded messages have a gap, the chat is reopened so the newest messages are fetched;
// otherwise resetting the scroll is enough.
void jump_to_bottom()
{
    tg_gui_state &m = *g.m;
    if (m.gap && valid_row(m.selected) && session_open() && g.link->open_chat != nullptr) {
        (void)g.link->open_chat(m.chats[m.selected].public_index, stdout);
    } else {
        m.message_scroll = 0;
        m.new_below = 0;
        m.gap = 0;
    }
    g.dirty = 1;
}

// run_search writes results over the chat rows, so the real chat list is refreshed only when
// results were showing.
void leave_results()
{
    tg_gui_state &m = *g.m;
    if (m.search_results_shown) {
        m.search_results_shown = 0;
        if (g.link != nullptr && g.link->refresh_chats != nullptr)
            g.link->refresh_chats();
    }
}

void leave_search()
{
    g.m->search_active = 0;
    g.m->search_changed = 0;
    leave_results();
    g.dirty = 1;
}

// Search state is cleared only when opening the result returns 0; on failure the results stay on
// screen so another can be picked.
void open_result(int32_t row)
{
    if (g.link == nullptr || g.link->search_open_result == nullptr)
        return;
    if (g.link->search_open_result(row, stdout) == 0) {
        g.m->search_results_shown = 0;
        g.m->search_active = 0;
        g.m->search_changed = 0;
        set_status("Live - F1-F10 chats, Q quits");
    }
    g.dirty = 1;
}

// A result of -1 means there is no session or no search handler, and it takes the "Search failed"
// branch.
void run_search(int enter)
{
    tg_gui_state &m = *g.m;
    set_status("Searching Telegram...");
    paint();
    const int n = (session_open() && g.link->search_run != nullptr)
                      ? g.link->search_run(m.search_text, stdout)
                      : -1;
    g.dirty = 1;
    if (n <= 0) {
        set_status(n == 0 ? "No match - try a name or @username" : "Search failed (network?)");
        leave_results();
        return;
    }
    // Pressing Enter when there is exactly one match opens it directly instead of listing it.
    if (enter && n == 1) {
        open_result(0);
        return;
    }
    const int cap = static_cast<int>(TG_GUI_MAX_CHATS);
    // The shown count is n capped at TG_GUI_MAX_CHATS; any extra results are not listed.
    const int shown = n < cap ? n : cap;
    for (int i = 0; i < shown; ++i) {
        const char *name = g.link->search_name != nullptr ? g.link->search_name(i) : "";
        if (name == nullptr)
            name = "";
        // The initial is the first byte upper-cased, or '?' for an empty name. The cast to
        // unsigned char keeps toupper defined for bytes above 127.
        char initials[2] = {name[0] != '\0' ? static_cast<char>(std::toupper(
                                                  static_cast<unsigned char>(name[0])))
                                            : '?',
                            '\0'};
        tg_gui_set_chat(&m.chats[i], name, "", "", initials, static_cast<uint32_t>(i % 6), 0);
        // A public index of 0 marks a row as a search result, not a stored chat; remove_selected
        // refuses such rows.
        m.chats[i].public_index = 0;
        m.chats[i].peer_id_high = 0;
        m.chats[i].peer_id_low = 0;
        m.chats[i].attention = 0;
    }
    m.chat_count = shown;
    // No row is selected, so nothing is highlighted until a result is clicked.
    m.selected = -1;
    m.first_row = 0;
    m.search_results_shown = 1;
    set_status("Pick a result - click it (ESC cancels)");
}

void remove_selected()
{
    tg_gui_state &m = *g.m;
    // Removal is refused with a bell during login, while offline, without a valid selection, while
    // search results are showing, or when the link has no remove handler.
    if (m.login_mode || !session_open() || !valid_row(m.selected) || m.search_results_shown ||
        g.link->remove_chat == nullptr) {
        XBell(g.dpy, 0);
        return;
    }
    const int32_t row = m.selected;
    if (m.chats[row].public_index == 0) {
        wlog("remove: idx 0, ignored");
        return;
    }
    wlog("remove: begin (showing confirm)");
    char body[256];
    // snprintf cuts the prompt to 256 bytes if the title is long.
    std::snprintf(body, sizeof body, "%s%s%s", "Remove this chat from the list?\n\n",
                  m.chats[row].title, "\n\n(re-add it later via Search)");
    // Only a return of 1 (the "Remove" button) continues.
    if (run_requester("Remove chat", body, "Remove", "Cancel") != 1)
        return;
    if (g.link->remove_chat(m.chats[row].public_index, stdout) != 0) {
        set_status("Could not remove this chat");
        g.dirty = 1;
        return;
    }
    // After a successful removal, the chat that now sits at the same row is opened. If the removed
    // row was the last one, the new last row is opened instead. With no chats left, the view is
    // reset to an empty title.
    if (row < m.chat_count)
        open_selection(row);
    else if (m.chat_count > 0)
        open_selection(m.chat_count - 1);
    else {
        m.selected = -1;
        m.message_count = 0;
        m.message_scroll = 0;
        tg_text_copy(m.title, sizeof m.title, "Kettlewire");
        m.subtitle[0] = '\0';
    }
    g.dirty = 1;
}

void clear_input()
{
    tg_gui_state &m = *g.m;
    // The whole buffer is wiped, not just its first byte, because it may have held a login code or
    // 2FA password.
    tg_mtproto_wipe(m.input, sizeof m.input);
    m.caret = 0;
    m.mention_active = 0;
    m.history_browse = -1;
}

void mention_refresh()
{
    tg_gui_state &m = *g.m;
    // The popup is closed first, so every early return leaves it closed.
    m.mention_active = 0;
    m.mention_count = 0;
    if (!m.input_focus || m.login_mode || !session_open() || g.link->mention_candidates == nullptr)
        return;
    uint32_t start = 0;
    const int token = tg_gui_mention_token(m.input, static_cast<uint32_t>(m.caret), &start);
    // token counts the '@' and the name bytes after it, and start is the index of the '@'. Names
    // of 40 bytes or more are rejected so they fit in prefix.
    if (token <= 0 || token - 1 >= 40)
        return;
    char prefix[41];
    // With start 3 and token 3, input bytes 4 and 5 are copied, which gives a 2-byte prefix.
    std::memcpy(prefix, m.input + start + 1, static_cast<size_t>(token - 1));
    prefix[token - 1] = '\0';
    const int n = g.link->mention_candidates(prefix, &m.mention[0][0], TG_GUI_MENTION_SIZE,
                                             TG_GUI_MENTION_MAX, stdout);
    if (n >= 1) {
        m.mention_active = 1;
        m.mention_count = n > static_cast<int>(TG_GUI_MENTION_MAX) ? TG_GUI_MENTION_MAX : n;
        m.mention_selected = 0;
        m.mention_start = static_cast<int32_t>(start);
    }
}

// Replaces input[start, end) with '@' and the chosen name, keeping the text after the caret.
// Example: "hi @al x" with start 3, caret 6 and the name "alice" gives "hi @alice x", and the
// caret moves to 9.
void mention_accept()
{
    tg_gui_state &m = *g.m;
    const int32_t k = clampi(m.mention_selected, 0, m.mention_count - 1);
    const char *name = m.mention[k];
    const size_t len = std::strlen(m.input);
    // start and end are clamped so that stale mention or caret positions stay inside the current
    // text.
    const size_t start = static_cast<size_t>(clampi(m.mention_start, 0, static_cast<int>(len)));
    const size_t end =
        static_cast<size_t>(clampi(m.caret, static_cast<int>(start), static_cast<int>(len)));
    const size_t nl = strnlen(name, TG_GUI_MENTION_SIZE - 1);
    // The new length, len - (end - start) + 1 + nl (8 - 3 + 1 + 5 = 11 in the example), must leave
    // room for the terminator; otherwise the input is left unchanged.
    if (len - (end - start) + 1 + nl > sizeof m.input - 1)
        return;
    char tail[TG_GUI_TEXT_SIZE];
    std::memcpy(tail, m.input + end, len - end + 1);
    m.input[start] = '@';
    std::memcpy(m.input + start + 1, name, nl);
    std::memcpy(m.input + start + 1 + nl, tail, len - end + 1);
    m.caret = static_cast<int32_t>(start + 1 + nl);
    m.mention_active = 0;
    g.dirty = 1;
}

void submit_input()
{
    tg_gui_state &m = *g.m;
    if (m.input[0] == '\0')
        return;
    // Status stays 2 when the session or the handler is missing, so those cases take the failure
    // branch.
    int status = 2;
    if (g.edit_id != 0) {
        if (session_open() && g.link->edit != nullptr)
            status = g.link->edit(m.input, g.edit_id, stdout);
        // On a failed edit the text and edit_id are kept, so Enter retries the same edit.
        if (status != 0) {
            set_status(session_open() ? "Edit failed - ENTER retries" : "Offline - not saved");
        } else {
            g.edit_id = 0;
            clear_input();
            set_status("Edited");
        }
        g.dirty = 1;
        return;
    }
    if (session_open() && g.link->send != nullptr)
        status = g.link->send(m.input, m.reply_to_id, stdout);
    if (status != 0) {
        // The typed text stays; the user may try again.
        set_status(session_open() ? "Send failed - ENTER retries" : "Offline - message not sent");
        g.dirty = 1;
        return;
    }
    // The history entry is stored before clear_input wipes the text it copies from.
    tg_gui_history_add(&m, m.input);
    clear_input();
    // The reply target is cleared only after a successful send, so a retry still replies to the
    // same message.
    m.reply_to_id = 0;
    m.reply_name[0] = '\0';
    m.reply_text[0] = '\0';
    set_status("Sent");
    jump_to_bottom();
}

void login_finish()
{
    tg_gui_state &m = *g.m;
    // A missing handler yields 2, which takes the "relaunch" branch.
    const int r = (g.link != nullptr && g.link->login_activate != nullptr)
                      ? g.link->login_activate(g.m, stdout)
                      : 2;
    m.masked_input = 0;
    clear_input();
    // A nonzero result leaves login mode and asks for a relaunch. Zero means the session is
    // already live, and only a log line is written.
    if (r != 0) {
        m.login_mode = 0;
        tg_text_copy(m.title, sizeof m.title, "Kettlewire");
        set_status("Logged in - relaunch to connect");
    } else {
        wlog("window: login done, live");
    }
    g.login_step = 0;
    // The tick clock restarts, so time spent in the login steps is not counted as one long tick.
    g.last_tick = now_ms();
    g.dirty = 1;
}

void status_from_error(const char *fallback)
{
    const char *e = (g.link != nullptr && g.link->login_last_error != nullptr)
                        ? g.link->login_last_error()
                        : nullptr;
    // The link's last error text is shown when it is non-empty; otherwise the caller's fallback is
    // used.
    set_status(e != nullptr && e[0] != '\0' ? e : fallback);
}

void login_confirm()
{
    tg_gui_state &m = *g.m;
    const tg_gui_window_link *l = g.link;
    // Step 1 takes the phone number, step 2 the code and step 3 the 2FA password. A missing
    // handler yields 5, which reaches the generic error branch.
    switch (g.login_step) {
    case 1: {
        if (m.input[0] == '\0') {
            set_status("Enter your phone (+ country code)");
            break;
        }
        set_status("Connecting to Telegram...");
        paint();
        const int r = (l != nullptr && l->login_send_code != nullptr)
                          ? l->login_send_code(m.input, stdout)
                          : 5;
        if (r == 0) {
            g.login_step = 2;
            // The phone number is cleared only on success, so a rejected number can be corrected
            // in place.
            clear_input();
            set_status("Enter the code you received");
        } else {
            status_from_error("Invalid number - try again");
        }
        break;
    }
    case 2: {
        const int r = (l != nullptr && l->login_sign_in != nullptr)
                          ? l->login_sign_in(m.input, stdout)
                          : 5;
        // The code is cleared whatever the result, so a wrong code must be typed again.
        clear_input();
        if (r == 0) {
            login_finish();
        } else if (r == 1) {
            // A result of 1 means a password is needed; the next entry is masked on screen.
            g.login_step = 3;
            m.masked_input = 1;
            set_status("2FA password (Enter if you have none)");
        } else if (r == 2) {
            set_status("Wrong code - try again");
        } else {
            status_from_error("Error - try the code again");
        }
        break;
    }
    case 3: {
        // An empty password is still sent, as the status line invites.
        const int r = (l != nullptr && l->login_check_password != nullptr)
                          ? l->login_check_password(m.input, stdout)
                          : 5;
        clear_input();
        if (r == 0)
            login_finish();
        else if (r == 3)
            set_status("Wrong password - try again");
        else
            set_status("Error - try the password again");
        break;
    }
    default:
        break;
    }
    g.dirty = 1;
}

void menu_command(int command)
{
    wlog("menu: pick");
    // Commands 1 and 2 show the About and Help texts, 3 only sets the quit flag, and 4 asks to
    // remove the selected chat. Other values do nothing.
    switch (command) {
    case 1:
        (void)run_requester("About Kettlewire", tg_gui_about_text, "OK", nullptr);
        break;
    case 2:
        (void)run_requester("Kettlewire Help", tg_gui_help_text, "OK", nullptr);
        break;
    case 3:
        g.quit = 1;
        break;
    case 4:
        remove_selected();
        break;
    default:
        break;
    }
}

} // namespace tg_gui_x11
