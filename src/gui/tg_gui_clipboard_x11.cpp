// The window's clipboard on X11: pasting from the clipboard or the primary
// selection (UTF8_STRING, else STRING) and serving copied text to others.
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

// Asks the owner of `selection` for its text (UTF8_STRING first); the text
// arrives with SelectionNotify and goes where the caret is.
void request_paste(Atom selection, Time when)
{
    // The selection is remembered so that the STRING retry in selection_notify asks the same owner
    // again. The retry flag allows one fallback per paste request.
    g.paste_selection = selection;
    g.paste_retry_string = 1;
    // The owner's answer is written to paste_property on our window and is announced by a
    // SelectionNotify event, which selection_notify handles.
    XConvertSelection(g.dpy, selection, g.utf8_string, g.paste_property, g.win, when);
}

// Sends pasted UTF-8 to whichever field has the keyboard, checked in this order: login input,
// message input, search text. When none is active, the text is dropped and nothing is marked for
// repaint.
void paste_text(const char *text, size_t length)
{
    tg_gui_state &m = *g.m;
    if (m.login_mode) {
        // Login and search text are always appended at their end, because `end` starts at the
        // current length, not at a caret. A failed insertion rings the bell and leaves the text as
        // it was.
        int32_t end = static_cast<int32_t>(std::strlen(m.input));
        if (!tg_gui_text_insert(m.input, sizeof m.input, &end, text, length, 0))
            XBell(g.dpy, 0);
    } else if (m.input_focus) {
        // Only the message input goes through insert_text. mention_refresh runs afterwards so that
        // the mention state follows the new text. The caret is forced visible so it shows at once.
        insert_text(text, length);
        mention_refresh();
        m.caret_visible = 1;
    } else if (m.search_active) {
        int32_t end = static_cast<int32_t>(std::strlen(m.search_text));
        if (!tg_gui_text_insert(m.search_text, sizeof m.search_text, &end, text, length, 0))
            XBell(g.dpy, 0);
        // The search is flagged as changed and search_pause is cleared, so the search text takes
        // effect on the next pass.
        m.search_changed = 1;
        g.search_pause = 0;
    } else {
        return;
    }
    // Reached only when a field took the text; the early return above skips the repaint.
    g.dirty = 1;
}

void selection_notify(const XSelectionEvent &e)
{
    // A property of None means the owner refused the conversion. Only a refused UTF8_STRING is
    // retried, once, as STRING. A refused STRING ends the paste silently.
    if (e.property == None) {
        if (g.paste_retry_string && e.target == g.utf8_string) {
            g.paste_retry_string = 0;
            XConvertSelection(g.dpy, g.paste_selection, XA_STRING, g.paste_property, g.win,
                              e.time);
        }
        return;
    }
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    // The length is counted in 32-bit units, so at most kPasteMaxWords * 4 bytes are read. `after`
    // receives how many bytes remain unread. Passing True asks the server to delete the property
    // once it has been read in full.
    if (XGetWindowProperty(g.dpy, g.win, e.property, 0, kPasteMaxWords, True, AnyPropertyType,
                           &type, &format, &count, &after, &data) != Success) {
        return;
    }
    // Only 8-bit data of one of the two requested text types is pasted. Any other type reports
    // that the clipboard holds no text.
    if (data != nullptr && format == 8 && (type == g.utf8_string || type == XA_STRING)) {
        const char *bytes = reinterpret_cast<const char *>(data);
        if (type == XA_STRING) { // Latin-1: each byte is its code point
            // Each Latin-1 byte becomes at most two UTF-8 bytes, hence twice the text size. The
            // buffer is static, so it stays off the stack and is reused by every paste.
            static char utf8[2 * TG_GUI_TEXT_SIZE];
            size_t n = 0;
            // `n + 2 < sizeof utf8` keeps room for one more two-byte sequence. Input beyond that
            // is dropped without a bell.
            for (unsigned long i = 0; i < count && n + 2 < sizeof utf8; ++i) {
                const unsigned char c = static_cast<unsigned char>(bytes[i]);
                if (c < 0x80) {
                    utf8[n++] = static_cast<char>(c);
                } else {
                    // Worked example for 0xE9: 0xC0 | (0xE9 >> 6) = 0xC3, and 0x80 | (0xE9 & 0x3F)
                    // = 0xA9, giving the sequence C3 A9.
                    utf8[n++] = static_cast<char>(0xC0 | (c >> 6));
                    utf8[n++] = static_cast<char>(0x80 | (c & 0x3F));
                }
            }
            paste_text(utf8, n);
        } else {
            paste_text(bytes, count);
        }
        if (after > 0)
            XBell(g.dpy, 0); // longer than a message: the rest is not taken
    } else if (type != None) {
        set_status("Paste: the clipboard holds no text");
        g.dirty = 1;
    }
    // Xlib hands back `data` even when the type was rejected, so it is freed on every path that
    // got this far.
    if (data != nullptr)
        XFree(data);
}

// "Copy text": the window owns CLIPBOARD with the row's text.
void copy_text(const char *text)
{
    // The text is kept in g.copied because other clients ask for it later, through
    // selection_request, long after this call returns.
    tg_gui_copy(g.copied, sizeof g.copied, text);
    XSetSelectionOwner(g.dpy, g.clipboard, g.win, CurrentTime);
    // XSetSelectionOwner reports nothing, so ownership is read back from the server.
    // selection_request serves text only while owns_clipboard is set.
    g.owns_clipboard = XGetSelectionOwner(g.dpy, g.clipboard) == g.win;
    set_status(g.owns_clipboard ? "Copied" : "Could not copy");
    g.dirty = 1;
}

// Another client asks for the copied text: TARGETS, UTF8_STRING, TEXT and
// STRING (Latin-1, as that target means) are answered, anything else refused.
void selection_request(const XSelectionRequestEvent &e)
{
    // A reply is sent for every request. `property` stays None unless one of the targets below was
    // answered, and None tells the requestor it was refused.
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = e.display;
    reply.requestor = e.requestor;
    reply.selection = e.selection;
    reply.target = e.target;
    reply.time = e.time;
    reply.property = None;
    // A requestor that names no property gets the reply stored under the target's own name, as
    // ICCCM asks.
    const Atom property = e.property != None ? e.property : e.target;
    // Requests for any selection other than CLIPBOARD, or any request after ownership is lost,
    // fall through to a refusal.
    if (g.owns_clipboard && e.selection == g.clipboard) {
        if (e.target == g.targets) {
            // TARGETS is answered with four 32-bit atoms, which lists every target that this
            // function converts.
            const Atom offered[4] = {g.targets, g.utf8_string, g.text_atom, XA_STRING};
            XChangeProperty(g.dpy, e.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char *>(offered), 4);
            reply.property = property;
        } else if (e.target == g.utf8_string || e.target == g.text_atom) {
            XChangeProperty(g.dpy, e.requestor, property, g.utf8_string, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char *>(g.copied),
                            static_cast<int>(std::strlen(g.copied)));
            reply.property = property;
        } else if (e.target == XA_STRING) {
            // The UTF-8 copy is converted by tg_gui_latin1_copy into a static buffer of one text
            // size, which is reused on each request.
            static char latin[TG_GUI_TEXT_SIZE];
            tg_gui_latin1_copy(latin, sizeof latin, g.copied);
            XChangeProperty(g.dpy, e.requestor, property, XA_STRING, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char *>(latin),
                            static_cast<int>(std::strlen(latin)));
            reply.property = property;
        }
    }
    // NoEventMask delivers the event to the client that created the requestor window. The flush
    // sends the answer now instead of at the next event-loop flush.
    XSendEvent(g.dpy, e.requestor, False, NoEventMask, reinterpret_cast<XEvent *>(&reply));
    XFlush(g.dpy);
}

} // namespace tg_gui_x11
