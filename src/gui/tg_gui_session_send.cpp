// Sending from the window session: the message typed into the open chat,
// sent again unchanged when unconfirmed, edits and deletes of own messages.
#include "tg_gui_session.h"
#include "tg_gui_session_internal.h"

#include "tg_bytes.h"
#include "tg_deadline.h"
#include "tg_file.h"
#include "tg_gui_notify.h"
#include "tg_gui_picture.h"
#include "tg_mtproto_builders.h"
#include "tg_mtproto_avatar_store.h"
#include "tg_mtproto_dc_endpoint.h"
#include "tg_mtproto_display.h"
#include "tg_mtproto_login.h"
#include "tg_mtproto_login_files.h"
#include "tg_mtproto_message_photos.h"
#include "tg_mtproto_parse.h"
#include "tg_mtproto_parse_peers.h"
#include "tg_mtproto_query.h"
#include "tg_mtproto_session.h"
#include "tg_mtproto_wipe.h"
#include "tg_net.h"
#include "tg_platform.h"
#include "tg_session_life.h"
#include "tg_text.h"

#include <cstring>

namespace tg_gui_session_internal {

// The window's UTF-8 text into g_utf8 for a query: controls other than LF
// and TAB and malformed bytes as the placeholder (never split a sequence).
// false when it does not fit a message.
bool utf8_for_query(const char *text)
{
    // The limit is checked on the raw byte length before filtering.
    const size_t n = std::strlen(text);
    if (n > TG_GUI_SEND_UTF8_MAX)
        return false;
    (void)tg_text_filter_utf8(text, n, g_utf8, sizeof g_utf8, "\n\t");
    return true;
}

} // namespace tg_gui_session_internal

using namespace tg_gui_session_internal;

// A null text counts as fitting. The limit is the same one utf8_for_query applies, so the window
// can check before sending.
int tg_gui_session_input_fits(const char *text)
{
    return text == nullptr || std::strlen(text) <= TG_GUI_SEND_UTF8_MAX ? 1 : 0;
}

// Returns 0 when the message was sent and 2 when it was not. The status line tells whether the
// text is kept.
int tg_gui_session_send(const char *text, uint32_t reply_to, FILE *out)
{
    if (!chat_open() || !given(text))
        return 2;
    if (!utf8_for_query(text)) {
        set_status("Message too long - not sent");
        return 2;
    }
    // While not connected, nothing is sent and the window keeps the text.
    if (g_life.state != TG_SESSION_LIFE_CONNECTED) {
        set_status(g_life.state == TG_SESSION_LIFE_ENDED ? "The login has ended - not sent"
                                                         : "connecting... - your text is kept");
        return 2;
    }
    quiet q = quiet_open(out);
    timeout_scope scope(10);
    int rc = 2;
    tg_mtproto_peer_ref peer{};
    if (open_peer(&peer, q.stream, kLabelSend)) {
        // g_unconfirmed keeps the random id of the last send without a confirmed answer. Sending
        // the same text to the same chat with the same reply reuses that id, so the server can
        // recognise a repeat. Any difference draws a fresh id.
        unconfirmed_send &u = g_unconfirmed;
        if (!u.valid || std::strcmp(u.chat, S.open_key) != 0 || std::strcmp(u.text, g_utf8) != 0 ||
            u.reply_to != reply_to) {
            copy_text(u.chat, sizeof u.chat, S.open_key);
            copy_text(u.text, sizeof u.text, g_utf8);
            u.reply_to = reply_to;
            (void)tg_mtproto_draw_random_id(&u.random_id[0], &u.random_id[1]);
            u.valid = 1;
        }
        const uint32_t random_high = u.random_id[0], random_low = u.random_id[1];
        // The last error is cleared first, so the duplicate check below reads only this exchange's
        // error.
        tg_session_life_clear_error();
        tg_mtproto_tl_writer w;
        tg_mtproto_tl_writer_init(&w, g_query, sizeof g_query);
        if (tg_mtproto_build_messages_send_peer(&w, &peer, g_utf8, reply_to, random_high,
                                                random_low) != OK) {
            std::fprintf(q.stream, "%s: query-build-failed\n", kLabelSend);
        } else {
            tg_mtproto_rpc_result result;
            rc = exchange(w, &result, q.stream, kLabelSend, kPackets);
            // A duplicate: the first try got through, only its answer was lost.
            const bool duplicate =
                rc != 0 &&
                std::strcmp(tg_session_life_last_error()->message, "RANDOM_ID_DUPLICATE") == 0;
            // On success or a duplicate, the unconfirmed record is dropped, so a later identical
            // message gets a new random id.
            if (rc == 0 || duplicate) {
                u.valid = 0;
                rc = 0;
                // A duplicate has no answer to search, so its id is 0.
                const uint32_t id =
                    duplicate ? 0
                              : tg_mtproto_find_sent_message_id(result.constructor, result.body,
                                                                result.body_length, random_high,
                                                                random_low);
                // A quote is shown only when replying and the model holds reply text.
                const char *quote = reply_to != 0 && S.model->reply_text[0] != '\0'
                                        ? S.model->reply_text
                                        : nullptr;
                // The window's own text is appended, not the filtered g_utf8.
                tg_gui_driver_append_own(&S.driver, text, S.own_label, quote, id);
                // An id of 0 from a duplicate never raises history_max_id.
                if (id > S.history_max_id)
                    S.history_max_id = id;
            }
        }
    }
    quiet_close(q);
    set_status(rc == 0 ? "" : "Send failed - your text is kept");
    return rc;
}

// Returns 0 when the edit is saved. The driver's row then shows the window text; any failure
// returns 2 and leaves the row unchanged.
int tg_gui_session_edit(const char *text, uint32_t message_id, FILE *out)
{
    if (!chat_open() || !given(text) || message_id == 0)
        return 2;
    if (!utf8_for_query(text)) {
        set_status("Message too long - not saved");
        return 2;
    }
    quiet q = quiet_open(out);
    timeout_scope scope(10);
    int rc = 2;
    tg_mtproto_peer_ref peer{};
    if (open_peer(&peer, q.stream, kLabelEdit)) {
        tg_mtproto_tl_writer w;
        tg_mtproto_tl_writer_init(&w, g_query, sizeof g_query);
        if (tg_mtproto_build_messages_edit_message(&w, &peer, message_id, g_utf8) != OK) {
            std::fprintf(q.stream, "%s: query-build-failed\n", kLabelEdit);
        } else {
            tg_mtproto_rpc_result result;
            rc = exchange(w, &result, q.stream, kLabelEdit, kPackets);
            if (rc == 0)
                (void)tg_gui_driver_update_text(&S.driver, message_id, text);
        }
    }
    quiet_close(q);
    set_status(rc == 0 ? "" : "Edit failed - your text is kept");
    return rc;
}

// The row is removed from the driver only after the server accepts the delete.
int tg_gui_session_delete(uint32_t message_id, FILE *out)
{
    if (!chat_open() || message_id == 0)
        return 2;
    quiet q = quiet_open(out);
    timeout_scope scope(10);
    int rc = 2;
    tg_mtproto_peer_ref peer{};
    if (open_peer(&peer, q.stream, kLabelDelete)) {
        tg_mtproto_tl_writer w;
        tg_mtproto_tl_writer_init(&w, g_query, sizeof g_query);
        if (tg_mtproto_build_delete_for_peer(&w, &peer, message_id) != OK) {
            std::fprintf(q.stream, "%s: query-build-failed\n", kLabelDelete);
        } else {
            tg_mtproto_rpc_result result;
            rc = exchange(w, &result, q.stream, kLabelDelete, kPackets);
            if (rc == 0)
                (void)tg_gui_driver_remove_by_id(&S.driver, message_id);
        }
    }
    quiet_close(q);
    set_status(rc == 0 ? "" : "Delete failed");
    return rc;
}
