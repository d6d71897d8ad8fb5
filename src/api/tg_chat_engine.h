// The chat engine: the updates state (the cursor of updates.getDifference)
// and the notification queue that lets the user notice messages in chats
// other than the one on screen.
//
// Two sources feed the queue. The query engine hands every decrypted message
// body it reads to the update collector (tg_chat_notify_collect, registered
// with tg_mtproto_set_update_collector), which takes new messages, typing
// notices and read receipts out of pushed updates; and the difference pass
// (tg_mtproto_chat_drain_difference_on_context) catches up with
// updates.getDifference. A seen ring of the last 64 message ids queued makes
// the same message, arriving by both ways, one notice. The console prints the
// queue as alert lines (tg_mtproto_chat_print_notify_lines); the window drains
// it into its chat list.
//
// Everything read here comes from the server and is hostile: no read goes
// past the bytes given, a wire count never drives a loop beyond the bytes
// left, unpacking is bounded in depth and size, and every kept text is cut
// to its field (on a UTF-8 sequence boundary) and NUL-terminated. Notice
// texts and the peer labels printed beside them pass the control filter of
// the display printers. A malformed update is ignored silently.
//
// One thread: collection runs inside an exchange, draining between
// exchanges. The queue pointers below are process-wide hooks, not owners.
#pragma once

#include "tg_mtproto_builders.h"
#include "tg_mtproto_engine.h"
#include "tg_mtproto_parse.h"
#include "tg_mtproto_query.h"
#include "tg_mtproto_tl.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Constructors the collector and the difference pass understand (layer 214).
enum : uint32_t {
    TG_CHAT_UPDATES = 0x74ae4240,
    TG_CHAT_UPDATES_COMBINED = 0x725b04c3,
    TG_CHAT_UPDATE_SHORT = 0x78d4dec1,
    TG_CHAT_UPDATE_SHORT_MESSAGE = 0x313bc7f8,
    TG_CHAT_UPDATE_SHORT_CHAT_MESSAGE = 0x4d6deea5,
    TG_CHAT_UPDATE_NEW_MESSAGE = 0x1f2b0afd,
    TG_CHAT_UPDATE_NEW_CHANNEL_MESSAGE = 0x62ba04d9,
    TG_CHAT_UPDATE_EDIT_MESSAGE = 0xe40370a3,
    TG_CHAT_UPDATE_EDIT_CHANNEL_MESSAGE = 0x1b3f4df7,
    TG_CHAT_UPDATE_MESSAGE_ID = 0x4e90bfd6,
    TG_CHAT_UPDATE_DELETE_MESSAGES = 0xa20db0e5,
    TG_CHAT_UPDATE_DELETE_CHANNEL_MESSAGES = 0xc32d5b12,
    TG_CHAT_UPDATE_READ_HISTORY_INBOX = 0x9c974fdf,
    TG_CHAT_UPDATE_READ_CHANNEL_INBOX = 0x922e6e10,
    TG_CHAT_UPDATE_READ_CHANNEL_OUTBOX = 0xb75f99a9,
    TG_CHAT_UPDATE_READ_MESSAGES_CONTENTS = 0xf8227181,
    TG_CHAT_UPDATE_CHANNEL_TOO_LONG = 0x108d941f,
    TG_CHAT_UPDATE_CHANNEL = 0x635b4c09,
    TG_CHAT_UPDATE_USER_TYPING = 0xc01e857f,
    TG_CHAT_UPDATE_CHAT_USER_TYPING = 0x83487af0,
    TG_CHAT_UPDATE_CHANNEL_USER_TYPING = 0x8c88c923,
    TG_CHAT_SEND_MESSAGE_TYPING_ACTION = 0x16bf744e,
    TG_CHAT_DIFFERENCE_EMPTY = 0x5d75a138,
    TG_CHAT_DIFFERENCE = 0x00f49ca0,
    TG_CHAT_DIFFERENCE_SLICE = 0xa8fb1981,
    TG_CHAT_DIFFERENCE_TOO_LONG = 0x4afe8f6d,
};

constexpr uint32_t TG_CHAT_NOTIFY_CAPACITY = 8;    // notices a queue holds
constexpr uint32_t TG_CHAT_SEEN_RING_SIZE = 64;    // message ids remembered
constexpr size_t TG_CHAT_NOTICE_TEXT_SIZE = 96;    // at most 95 bytes plus NUL
// Bytes of one unpacked gzip_packed update, and how deep packing may nest
// (gzip in a container in gzip ...); deeper or larger objects are ignored.
constexpr uint32_t TG_CHAT_UNPACK_SIZE = 65536;
constexpr uint32_t TG_CHAT_UNPACK_DEPTH = 2;
// The labels of the engine's queries.
constexpr const char *TG_CHAT_LABEL_GET_STATE = "mtproto updates.getState";
constexpr const char *TG_CHAT_LABEL_GET_DIFFERENCE = "mtproto updates.getDifference";
constexpr const char *TG_CHAT_LABEL_GET_PEER_DIALOGS = "mtproto messages.getPeerDialogs";

// One queued notice. 64-bit ids travel as high/low halves.
struct tg_chat_notice {
    uint32_t is_group;       // 1 when the message came from a basic group or channel
    uint32_t peer_id_high;   // the chat's id, or for a private message the other user's
    uint32_t peer_id_low;
    uint32_t sender_id_high; // the sender (0 when the message names none)
    uint32_t sender_id_low;
    char text[TG_CHAT_NOTICE_TEXT_SIZE]; // the first 95 bytes of the text, whole sequences
};
static_assert(sizeof(tg_chat_notice) == 116, "a notice is 116 bytes");

// One remembered message: its id and, for a channel message, the channel
// (channels number their messages on their own; every other chat shares the
// account's numbering, scope 0).
struct tg_chat_seen_id {
    uint32_t id;
    uint32_t scope_high;
    uint32_t scope_low;
};

// The notification queue. Zero it (or tg_chat_notify_reset) before use.
struct tg_chat_notify_queue {
    tg_chat_notice entries[TG_CHAT_NOTIFY_CAPACITY];
    uint32_t count;   // notices in use, 0..8
    uint32_t dropped; // notices refused because the queue was full
    tg_chat_seen_id seen[TG_CHAT_SEEN_RING_SIZE]; // a ring of the ids queued
    uint32_t ring_position; // next slot of the ring, 0..63
    uint32_t enabled;       // 0 turns collection off
};

// Someone typing, as the window shows it.
struct tg_chat_typing_mark {
    uint32_t typing;   // 1 after a typing notice
    uint32_t is_group; // 0 for a private chat
    uint32_t peer_id_high;
    uint32_t peer_id_low;
    uint32_t sender_id_high;
    uint32_t sender_id_low;
    uint32_t time; // tg_platform_local_epoch() when the notice arrived
};

// The newest read receipt of own messages.
struct tg_chat_read_outbox_mark {
    uint32_t peer_type; // TG_MTPROTO_PEER_*
    uint32_t peer_id_high;
    uint32_t peer_id_low;
    uint32_t max_id;  // own messages up to this id were read
    uint32_t pending; // 1 until the owner takes the receipt (and clears it)
};

// The chat engine of one chat session.
struct tg_chat_engine {
    tg_mtproto_updates_state state; // pts 0: no state fetched yet
    uint32_t catch_up;              // 1: background catch-up on
    tg_chat_notify_queue queue;
};

// The active queue and the targets (null: none). Set by the console chat or
// the window while it runs, cleared when it ends.
extern tg_chat_notify_queue *tg_chat_nq;
extern tg_chat_typing_mark *tg_chat_typing_target;
extern tg_chat_read_outbox_mark *tg_chat_read_outbox_target;
// Set to 1 by the collector when the server sends updatesTooLong (its
// pushed updates no longer cover what happened): the client catches up with
// updates.getDifference at once and clears it.
extern int tg_chat_catch_up_wanted;

// ---- engine and queue ----------------------------------------------------------

// Clears the engine (state 0, queue empty and disabled), sets catch-up on and
// registers the collector with the query engine. A null engine is ignored.
void tg_chat_engine_init(tg_chat_engine *engine);

// Count, dropped and ring position 0, the ring cleared, enabled set from the
// argument (nonzero is 1). A null queue is ignored.
void tg_chat_notify_reset(tg_chat_notify_queue *queue, int enabled);

// Makes `queue` the active queue (null: none) and registers the collector.
void tg_chat_notify_attach(tg_chat_notify_queue *queue);

// 1 when the id of the account's numbering is in the seen ring (or the queue
// is null); otherwise records it and returns 0. Id 0 is never recorded: 0.
[[nodiscard]] int tg_chat_notify_seen(tg_chat_notify_queue *queue, uint32_t message_id);
// The same in the numbering of `peer`: a channel's own, else the account's
// (a null peer counts as the account's).
[[nodiscard]] int tg_chat_notify_seen_in(tg_chat_notify_queue *queue, uint32_t message_id,
                                         const tg_mtproto_peer_ref *peer);

// The next free notice (cleared, counted), or null when the queue is null or
// 8 are in use (then dropped increases).
[[nodiscard]] tg_chat_notice *tg_chat_notify_claim(tg_chat_notify_queue *queue);

// ---- collection ------------------------------------------------------------------

// Examines one decrypted incoming message body (the query engine's collector).
// Nothing happens without an active enabled queue or below 4 bytes.
// gzip_packed is unpacked and examined instead; a msg_container's inner
// bodies are examined (a packed one with this same walk, the others with
// tg_chat_notify_collect_one); updates and updatesCombined: every update of
// the vector (typing notice, read receipt, new message; the walker steps over
// each, and one it does not know ends the vector); updateShort: its update
// the same way; anything else: tg_chat_notify_collect_one.
// Runs in the process-wide collection work area.
void tg_chat_notify_collect(const uint8_t *bytes, uint32_t length);

// The collector's work area: one unpack buffer per nesting level (an outer
// walk keeps its bytes while an inner packed body is examined) and the
// message record of a pushed new message. A connection that collects beside
// another (each run by its own engine work area) brings its own; notices go
// to the attached queue all the same. About 132 KiB: keep it static.
struct tg_chat_collect_work {
    uint8_t unpacked[TG_CHAT_UNPACK_DEPTH][TG_CHAT_UNPACK_SIZE];
    tg_mtproto_message_text message;
};
static_assert(sizeof(tg_chat_collect_work) ==
                  TG_CHAT_UNPACK_DEPTH * TG_CHAT_UNPACK_SIZE + sizeof(tg_mtproto_message_text),
              "the collector's work area is its buffers, nothing more");
// tg_chat_notify_collect in a caller's work area (nothing for null).
void tg_chat_notify_collect_in(tg_chat_collect_work *work, const uint8_t *bytes,
                               uint32_t length);
// The same as a connection's update hook (tg_mtproto_auth_context::collector)
// with the work area as its user pointer.
void tg_chat_notify_collect_hook(void *work, const uint8_t *bytes, uint32_t length);

// The short message forms (updateShortMessage, updateShortChatMessage): an
// incoming message not yet seen becomes a notice (group for the chat form;
// peer the chat, or the other user; the sender). Anything else is ignored.
void tg_chat_notify_collect_one(const uint8_t *bytes, uint32_t length);

// Queues a parsed message: only incoming messages with text, not yet seen
// (in the numbering of `peer`). The notice's peer is `peer` (group when it
// is not a user), or without a peer (null or type 0) the sender. 1 when a
// notice was queued, else 0.
int tg_chat_notify_push_message(const tg_mtproto_message_text *message,
                                const tg_mtproto_peer_ref *peer);

// Unpacks the gzip_packed object at `bytes` into the collector's buffer
// (valid until the next unpack). 1 with *out and *out_length set when at
// least 4 bytes came out, else 0.
[[nodiscard]] int tg_chat_notify_gunzip(const uint8_t *bytes, uint32_t length,
                                        const uint8_t **out, uint32_t *out_length);

// A typing update from a reader just past its constructor: updateUserTyping,
// updateChatUserTyping, updateChannelUserTyping. With the typing action and a
// registered target, the target gets typing 1, the group flag, the peer and
// sender ids (the user twice for the private form) and the time. ok also when
// nothing is stored (another action, no target); invalid-data for another
// constructor or a field that does not read.
[[nodiscard]] tg_mtproto_tl_status tg_chat_typing_parse_update(tg_mtproto_tl_reader *r,
                                                              uint32_t constructor);

// ---- state and difference ----------------------------------------------------------
// The functions "on context" exchange over the target's kept context (loaded
// when it is not connected) and report on `out`, which must be a stream.

// Applies one updates.getDifference result (its constructor and the bytes
// after it) to `state`, pushing its messages:
//   differenceEmpty: date and seq; differenceTooLong: pts only;
//   difference and differenceSlice: every message of new_messages and every
//   updateNewMessage and updateNewChannelMessage of other_updates is pushed
//   (the walker steps over the other updates; a message or update that does
//   not read ends the walk, nothing after it is looked for), read receipts
//   there fill the read-outbox target; then the state becomes the one the
//   object carries (state, or intermediate_state of a slice).
// 0; or 1 with one line on `out`: "<label>: unexpected constructor 0x%08lx",
// "<label>: difference-state-missing" (the messages are pushed, the state is
// kept). A null state or body is 1 (no line).
[[nodiscard]] int tg_chat_apply_difference(uint32_t constructor, const uint8_t *body,
                                           uint32_t length, tg_mtproto_updates_state *state,
                                           FILE *out, const char *label);

// updates.getState on a kept context. The state is replaced only on success.
// 0, or 2 with one line: "query-build-failed", the exchange's lines, an
// rpc_error, "state-parse-failed constructor 0x%08lx".
[[nodiscard]] int tg_mtproto_chat_get_updates_state_on_context(
    const tg_mtproto_query_target *target, tg_mtproto_auth_context *context,
    tg_mtproto_updates_state *state, FILE *out);

// One updates.getDifference exchange from `state` (pts must not be 0:
// "state-unknown") with pts_total_limit 6, applied as
// tg_chat_apply_difference. 0, or 1 with the failure printed (the state is
// then as before, except that a difference without its state leaves it).
[[nodiscard]] int tg_mtproto_chat_drain_difference_on_context(
    const tg_mtproto_query_target *target, tg_mtproto_auth_context *context,
    tg_mtproto_updates_state *state, FILE *out);

// Catching up after a reconnect: the state is fetched when none is known;
// otherwise difference passes follow updates.differenceSlice until the
// difference is complete (at most 16 passes). *too_long_out is set to 1 when
// the service answered updates.differenceTooLong (the pts moved on: the open
// chat is to be read again). 0, or 1 with the failure printed.
[[nodiscard]] int tg_mtproto_chat_catch_up_on_context(const tg_mtproto_query_target *target,
                                                      tg_mtproto_auth_context *context,
                                                      tg_mtproto_updates_state *state,
                                                      FILE *out, int *too_long_out);

// messages.getPeerDialogs for the cached peer at the public index
// `index_text`: *max_id gets that dialog's read_outbox_max_id. 0, or 2 with
// one line (the peer cache's lines, "query-build-failed", the exchange's,
// "dialogs-parse-failed", "dialog-not-found").
[[nodiscard]] int tg_mtproto_chat_fetch_read_outbox_on_context(
    const tg_mtproto_query_target *target, tg_mtproto_auth_context *context,
    const char *peer_cache_path, const char *index_text, uint32_t *max_id, FILE *out);

// ---- printing --------------------------------------------------------------------

// How the alert lines look: the console's alert role and reset sequences
// (null: none), its charset and bell switch.
struct tg_chat_notify_style {
    const char *alert;
    const char *reset;
    unsigned charset; // tg_mtproto_charset
    int bell;         // nonzero: the display beep after lines were printed
};

// Prints and empties the active queue. Each notice's peer (or, when the peer
// has no cached label and the sender differs, the sender) is looked up in the
// peer cache file; a notice of the chat whose public index is
// `current_index_text` is skipped. Lines: alert, "[%lu] " (or "[+] " when not
// cached), the label and " (group)" for group notices (without a label "new
// message" or "group message"), ": ", the text, reset, end of line; then
// "(+%lu more)" when notices were dropped. Labels and texts pass the display
// printers in the style's charset. Count and dropped return to 0. Null
// stream: the queue is only emptied; a null style is plain Latin-1 without
// bell. Returns the lines printed.
uint32_t tg_mtproto_chat_print_notify_lines(FILE *out, const char *peer_cache_path,
                                            const char *current_index_text,
                                            const tg_chat_notify_style *style);

// ---- self-test ---------------------------------------------------------------------

// Checks the difference cursor (state from difference and slice, too-long,
// empty), the dedupe of one id from a short message and a difference, and the
// overflow at 8 with its "(+1 more)" line, on a private queue (the active
// queue and targets are restored). Prints "chat engine self-test: ok (cursor,
// diff, notify dedupe + overflow)", or "chat engine self-test: failed: <check>"
// for the first check that broke. 0 or 2.
int tg_chat_engine_self_test(FILE *out = stdout);
