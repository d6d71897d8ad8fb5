// The chat driver: the adapter through which messages, the chat list and
// notifications enter the window model (tg_gui_state). The window session
// binds one driver to its model at open and hands it every message of a
// history fetch, the chat list read from the peer cache and the notices the
// update poll collected.
//
// Everything the driver stores is UTF-8, as people wrote it: received text
// goes through the UTF-8 copy below, which keeps LF, drops CR, turns other C0
// controls into blanks and DEL, C1 and malformed bytes into the control
// placeholder. Texts are cut to their model fields between displayed
// characters and always terminated. (The Latin-1 copy is there for a
// backend that can draw only Latin-1: it converts at drawing time.)
//
// The message list is a bounded ring of 100 rows, oldest first. Repeated
// deliveries of one id are ignored; the local echo of a sent message (id 0)
// takes the id of its copy from the server; own rows carry a read state
// (1 sent, 2 read by the peer) driven by the read-outbox maximum.
//
// Every operation does nothing (and returns 0) when the driver, its model or
// a required argument is missing. Single-threaded.
#pragma once

#include "tg_chat_engine.h"
#include "tg_gui.h"
#include "tg_mtproto_message_photos.h"
#include "tg_mtproto_peer_cache.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Name of the row the session inserts where messages were skipped between
// two polls (a service row).
constexpr const char *TG_GUI_GAP_ROW_TEXT = "... earlier messages not shown - scroll up ...";

// One message as a history fetch hands it over. Texts are UTF-8 and any may
// be null (absent).
struct tg_chat_message_view {
    uint32_t id;                // 0 = none
    const char *text;
    uint32_t date;              // local-time seconds
    uint32_t has_date;          // nonzero when date is valid
    uint32_t outgoing;          // nonzero for own messages
    uint32_t group;             // nonzero in a basic group or channel
    const char *peer_label;     // the chat's label (sender of incoming private messages)
    const char *own_label;      // the user's own label (sender of outgoing messages)
    const char *sender_name;    // resolved sender (groups); null when not resolved
    const char *reply_quote;    // text of the replied-to message
    uint32_t sender_id_high;
    uint32_t sender_id_low;
    const tg_mtproto_message_photo *photo; // the message's photo, null for none
};

// The driver: the model it fills, where messages go, and whether a full list
// may give up its newest row to take an older one.
struct tg_gui_chat_driver {
    tg_gui_state *model;
    int32_t insert_position;    // -1 append (live); 0 or more: insert here and advance
    uint32_t allow_drop_newest; // nonzero: inserting into a full list drops the newest row
    // Desktop notification of an arriving message (null: none): the chat's
    // or sender's name and the text, UTF-8. Called for a notice of a chat
    // that is not open, and for a new incoming row of the open chat while
    // `live` is set (a poll's new messages, not a history fetch) and the
    // window does not have the focus (model->unfocused).
    void (*notify)(const char *sender, const char *text);
    uint32_t live;
};

// What the protocol side calls, in this order.
struct tg_chat_driver_hooks {
    tg_gui_chat_driver *driver;
    void (*on_message)(tg_gui_chat_driver *driver, const tg_chat_message_view *message);
    void (*on_chat_list_changed)(tg_gui_chat_driver *driver, const tg_chat_list_entry *entries,
                                 uint32_t count);
    void (*on_notification)(tg_gui_chat_driver *driver, const tg_chat_notice *notice);
};

// driver = {model, -1, 0, null, 0}; fills the hooks. Nothing without driver or hooks.
void tg_gui_chat_driver_bind(tg_gui_chat_driver *driver, tg_gui_state *model,
                             tg_chat_driver_hooks *hooks);

// UTF-8 copy of UTF-8 `source` into `out` (at most capacity - 1 bytes, cut
// between displayed characters, always terminated when capacity > 0): LF
// kept, CR dropped, other C0 controls a blank, DEL, C1 and bytes that do not
// begin a well-formed sequence the control placeholder. Null source: empty.
void tg_gui_utf8_copy(char *out, size_t capacity, const char *source);

// Latin-1 copy of UTF-8 `source` into `out` (at most capacity - 1 bytes,
// always terminated when capacity > 0): LF kept, CR dropped, other controls
// below 0x20 a blank, code points up to 0xFF their byte, others the display
// mapping (as far as it fits); malformed bytes skipped. Null source: empty.
void tg_gui_latin1_copy(char *out, size_t capacity, const char *source);

// Places one message (dedupe, echo reconciliation, append or insert, fill).
// A photo gives the row its photo id and shape, and its stripped thumbnail
// goes into the window's picture cache; once the cache holds a picture of
// it, the text "[Photo]" the parser puts in place of an empty caption is
// dropped.
void tg_gui_driver_on_message(tg_gui_chat_driver *driver, const tg_chat_message_view *message);

// Rebuilds the chat rows from at most 128 entries; the current entry becomes
// the selected row. Row count and selection become 0 first.
void tg_gui_driver_on_chat_list_changed(tg_gui_chat_driver *driver,
                                        const tg_chat_list_entry *entries, uint32_t count);

// A notice for a chat that has a row and is not selected raises its unread
// count, sets its attention flag and raises a desktop notification (the
// row's title and the notice's text); ignored while search results are shown.
void tg_gui_driver_on_notification(tg_gui_chat_driver *driver, const tg_chat_notice *notice);

// Local echo of a sent message (UTF-8 text, kept unchanged): a full list
// drops its oldest row; the new last row is outgoing, read state 1, with the
// own label as sender, the id and the quote (null: none).
void tg_gui_driver_append_own(tg_gui_chat_driver *driver, const char *text,
                              const char *own_label, const char *quote, uint32_t message_id);

// Appends a one-line service row (UTF-8 text) at the bottom, as a gap
// marker; a full list drops its oldest row.
void tg_gui_driver_append_service(tg_gui_chat_driver *driver, const char *text);

// The first row with the id gets the UTF-8 text: 1 if a row changed.
int tg_gui_driver_update_text(tg_gui_chat_driver *driver, uint32_t message_id, const char *text);

// Removes the first row with the id (later rows move up): 1 if removed.
int tg_gui_driver_remove_by_id(tg_gui_chat_driver *driver, uint32_t message_id);

// Raises the read-outbox maximum (never lowers it) and marks own rows up to
// it read: 1 if any row became read.
int tg_gui_driver_set_read_outbox_max(tg_gui_chat_driver *driver, uint32_t max_id);

// Read-outbox maximum = 0.
void tg_gui_driver_reset_read_outbox(tg_gui_chat_driver *driver);

// 1 if any own row with a nonzero id is still in state sent.
int tg_gui_driver_has_unseen_own(const tg_gui_chat_driver *driver);

// Avatar colour of a name: djb2 over its bytes modulo 6; empty or null 0.
uint32_t tg_gui_driver_color_for(const char *name);

// Runs the driver's checks; prints "gui driver self-test: ok (messages + chat
// list + receipts)" and returns 0, or the first failing check and 2.
int tg_gui_driver_self_test(FILE *out = stdout);
