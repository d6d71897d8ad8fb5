/*
 * Gathers what the server pushes into a fixed notify queue of short notices and keeps the updates
 * cursor through getState and getDifference. collect_at unwraps gzip_packed data, one nesting
 * level per buffer, as well as containers, updates vectors and updateShort. It then passes typing,
 * read receipts and new messages on, and gives short-message forms to collect_one. Pushed and
 * difference messages both pass a ring of recent ids, so one message is queued once. The queue and
 * the typing and read marks are globals that the caller points at its own records. Printing
 * empties the queue. The self-test swaps in its own queue and restores the caller's afterwards.
 */
#include "tg_chat_engine.h"

#include "tg_mtproto_display.h"
#include "tg_mtproto_inflate.h"
#include "tg_mtproto_peer_cache.h"
#include "tg_platform.h"
#include "tg_report.h"
#include "tg_text.h"
#include "tg_tl_walk.h"

#include <cstring>

// Null turns collection off: collect_at, collect_one and push_message all return at once without
// it.
tg_chat_notify_queue *tg_chat_nq = nullptr;
// Set when the server sends the too-long updates object; this file never clears it.
int tg_chat_catch_up_wanted = 0;
// Null means typing actions are parsed but not recorded.
tg_chat_typing_mark *tg_chat_typing_target = nullptr;
// Null means read receipts are not parsed by collect_update and not recorded by the difference
// walk.
tg_chat_read_outbox_mark *tg_chat_read_outbox_target = nullptr;

namespace {

using tl = tg_mtproto_tl_status;
constexpr tl OK = TG_MTPROTO_TL_OK;
constexpr tl BAD = TG_MTPROTO_TL_INVALID_DATA;

// updates.state as a boxed object: constructor and five ints.
constexpr uint32_t kStateObjectSize = 24;
constexpr uint32_t kUpdatesTooLong = 0xe317af7e;

// The collection work area of the connections that bring none.
tg_chat_collect_work g_collect;
// The message record (4 KB) of the difference pass.
tg_mtproto_message_text g_difference_message;

uint32_t le32(const uint8_t *p) { return tg_mtproto_load_le32(p); }

tl u32(tg_mtproto_tl_reader *r, uint32_t *v) { return tg_mtproto_tl_read_u32(r, v); }
tl skip32(tg_mtproto_tl_reader *r)
{
    uint32_t v;
    return u32(r, &v);
}
tl skip64(tg_mtproto_tl_reader *r)
{
    uint32_t h, l;
    return tg_mtproto_tl_read_u64(r, &h, &l);
}
// This relies on the reader's position never passing its length.
uint32_t remaining(const tg_mtproto_tl_reader *r) { return r->length - r->position; }

// Copies at most TG_CHAT_NOTICE_TEXT_SIZE - 1 bytes of `text`, never
// splitting a well-formed UTF-8 sequence (a malformed byte counts alone; the
// printers show it as the placeholder).
void copy_notice_text(char *to, const uint8_t *text, uint32_t length)
{
    size_t at = 0;
    const size_t limit = TG_CHAT_NOTICE_TEXT_SIZE - 1;
    // The limit and the length together bound the copy. A sequence is taken only when it fits
    // whole: with 2 bytes of room left, a 3-byte character is dropped entirely and the text ends
    // before it.
    while (at < length && at < limit) {
        size_t n = tg_text_utf8_sequence(text + at, length - at, nullptr);
        // Counting a malformed byte as one keeps the loop moving forward.
        if (n == 0)
            n = 1;
        if (at + n > limit)
            break;
        at += n;
    }
    std::memcpy(to, text, at);
    to[at] = '\0';
}

void set_read_outbox(const tg_mtproto_peer_ref &peer, uint32_t max_id)
{
    tg_chat_read_outbox_mark *t = tg_chat_read_outbox_target;
    if (t == nullptr)
        return;
    // A newer receipt replaces any pending one; only the latest peer and id are kept.
    t->peer_type = peer.type;
    t->peer_id_high = peer.id_high;
    t->peer_id_low = peer.id_low;
    t->max_id = max_id;
    t->pending = 1;
}

bool is_typing_update(uint32_t c)
{
    return c == TG_CHAT_UPDATE_USER_TYPING || c == TG_CHAT_UPDATE_CHAT_USER_TYPING ||
           c == TG_CHAT_UPDATE_CHANNEL_USER_TYPING;
}

bool is_new_message_update(uint32_t c)
{
    return c == TG_CHAT_UPDATE_NEW_MESSAGE || c == TG_CHAT_UPDATE_NEW_CHANNEL_MESSAGE;
}

// One update of a pushed updates object (or of updateShort), the reader just
// past its constructor: typing, read receipt, new message; anything else is
// left alone. Malformed ones are dropped.
void collect_update(tg_chat_collect_work *work, tg_mtproto_tl_reader *r, uint32_t constructor)
{
    // A typing update that does not parse is ignored; its reader is a copy, so the caller's
    // position is not affected.
    if (is_typing_update(constructor)) {
        (void)tg_chat_typing_parse_update(r, constructor);
    } else if (constructor == TG_MTPROTO_UPDATE_READ_HISTORY_OUTBOX) {
        // Checked before parsing, so a receipt nobody wants costs no work.
        if (tg_chat_read_outbox_target == nullptr)
            return;
        tg_mtproto_peer_ref peer{};
        uint32_t max_id = 0;
        if (tg_mtproto_read_update_read_history_outbox(r, &peer, &max_id) == OK)
            set_read_outbox(peer, max_id);
    } else if (is_new_message_update(constructor)) {
        tg_mtproto_peer_ref peer{};
        if (tg_mtproto_read_update_message_text(r, &work->message, &peer) == OK)
            (void)tg_chat_notify_push_message(&work->message, &peer);
    }
}

// Declared ahead because collect_container and collect_at call each other.
void collect_at(tg_chat_collect_work *work, const uint8_t *bytes, uint32_t length,
                uint32_t depth);

// gzip_packed at `bytes` into the buffer of nesting level `depth`.
int gunzip_at(tg_chat_collect_work *work, const uint8_t *bytes, uint32_t length,
              uint32_t depth, const uint8_t **out, uint32_t *out_length)
{
    // Each nesting level has its own unpack buffer, so the depth bound keeps an outer level's data
    // in place while an inner level is read, and it stops runaway nesting.
    if (bytes == nullptr || out == nullptr || out_length == nullptr ||
        depth >= TG_CHAT_UNPACK_DEPTH)
        return 0;
    tg_mtproto_tl_reader r;
    tg_mtproto_tl_reader_init(&r, bytes, length);
    uint32_t constructor = 0;
    const uint8_t *packed = nullptr;
    uint32_t n = 0;
    if (u32(&r, &constructor) != OK || constructor != TG_MTPROTO_GZIP_PACKED ||
        tg_mtproto_tl_read_bytes(&r, &packed, &n) != OK)
        return 0;
    size_t unpacked = 0;
    // Fewer than 4 unpacked bytes cannot hold a constructor, so that result is dropped.
    if (tg_mtproto_gzip_unpack_puff(packed, n, work->unpacked[depth], TG_CHAT_UNPACK_SIZE,
                                    &unpacked) != 0 ||
        unpacked < 4)
        return 0;
    *out = work->unpacked[depth];
    *out_length = static_cast<uint32_t>(unpacked);
    return 1;
}

void collect_container(tg_chat_collect_work *work, const uint8_t *bytes, uint32_t length,
                       uint32_t depth)
{
    tg_mtproto_tl_reader r;
    tg_mtproto_tl_reader_init(&r, bytes, length);
    uint32_t count = 0;
    // The container's constructor is stepped over, then its message count is read.
    if (skip32(&r) != OK || u32(&r, &count) != OK)
        return;
    // Each inner message starts with an 8-byte msg_id, a 4-byte seqno and a 4-byte length, 16
    // bytes in all. A header that does not fit ends the walk.
    for (uint32_t i = 0; i < count && remaining(&r) >= 16; ++i) {
        uint32_t body_length = 0;
        if (skip64(&r) != OK || skip32(&r) != OK || u32(&r, &body_length) != OK ||
            body_length > remaining(&r))
            return;
        const uint8_t *body = r.data + r.position;
        r.position += body_length;
        // A packed body recurses at the same depth; gunzip_at then writes into the next level's
        // buffer. Any other body goes straight to collect_one, which handles only the
        // short-message forms and the too-long signal.
        if (body_length >= 4 && le32(body) == TG_MTPROTO_GZIP_PACKED)
            collect_at(work, body, body_length, depth);
        else
            tg_chat_notify_collect_one(body, body_length);
    }
}

void collect_at(tg_chat_collect_work *work, const uint8_t *bytes, uint32_t length,
                uint32_t depth)
{
    tg_chat_notify_queue *q = tg_chat_nq;
    // Without an enabled queue nothing is parsed, so typing and read receipts are not collected
    // either.
    if (q == nullptr || q->enabled == 0 || bytes == nullptr || length < 4)
        return;
    const uint32_t constructor = le32(bytes);
    if (constructor == TG_MTPROTO_GZIP_PACKED) {
        const uint8_t *inner = nullptr;
        uint32_t inner_length = 0;
        if (gunzip_at(work, bytes, length, depth, &inner, &inner_length))
            collect_at(work, inner, inner_length, depth + 1);
        // When unpacking fails the object is dropped whole.
        return;
    }
    if (constructor == TG_MTPROTO_MSG_CONTAINER) {
        collect_container(work, bytes, length, depth);
        return;
    }
    tg_mtproto_tl_reader r;
    tg_mtproto_tl_reader_init(&r, bytes + 4, length - 4);
    if (constructor == TG_CHAT_UPDATES || constructor == TG_CHAT_UPDATES_COMBINED) {
        // Every update of the vector, each stepped over by the walker after
        // it was looked at; one the walker does not know ends the vector.
        uint32_t count = 0;
        if (tg_tl_vector_header(&r, &count, nullptr) != TG_TL_WALK_OK)
            return;
        for (uint32_t i = 0; i < count; ++i) {
            // The update is read through a copy, while the original reader stays at the
            // constructor. That way the schema walker can step over the whole update whatever
            // collect_update consumed.
            tg_mtproto_tl_reader look = r;
            uint32_t update = 0;
            if (u32(&look, &update) != OK)
                return;
            collect_update(work, &look, update);
            // An update the walker cannot step over leaves no known place for the next one, so the
            // rest of the vector is dropped.
            if (tg_tl_skip(&r, tg_tl_boxed(TG_TL_TYPE_Update), nullptr) != TG_TL_WALK_OK)
                return;
        }
        return;
    }
    if (constructor == TG_CHAT_UPDATE_SHORT) {
        uint32_t inner = 0;
        // updateShort holds a single update straight after its constructor.
        if (u32(&r, &inner) == OK)
            collect_update(work, &r, inner);
        return;
    }
    // Any other object goes whole, constructor included, to collect_one.
    tg_chat_notify_collect_one(bytes, length);
}

// ---- the difference ------------------------------------------------------------

// Steps over one update of other_updates (reader past its constructor),
// pushing new messages and taking read receipts. ok when the reader stands
// after the update; invalid-data for an update it cannot step over.
tl walk_difference_update(tg_mtproto_tl_reader *r, uint32_t constructor)
{
    switch (constructor) {
    case TG_CHAT_UPDATE_NEW_MESSAGE:
    case TG_CHAT_UPDATE_NEW_CHANNEL_MESSAGE:
    case TG_CHAT_UPDATE_EDIT_MESSAGE:
    case TG_CHAT_UPDATE_EDIT_CHANNEL_MESSAGE: {
        tg_mtproto_peer_ref peer{};
        // Edited messages are read only to move past them and are never queued.
        TG_TL_TRY(tg_read_message(r, &g_difference_message, &peer, nullptr));
        if (is_new_message_update(constructor))
            (void)tg_chat_notify_push_message(&g_difference_message, &peer);
        // After the message come pts and pts_count, which are stepped over so the reader stands at
        // the next update.
        TG_TL_TRY(skip32(r)); // pts
        return skip32(r);     // pts_count
    }
    case TG_MTPROTO_UPDATE_READ_HISTORY_OUTBOX: {
        tg_mtproto_peer_ref peer{};
        uint32_t max_id = 0;
        TG_TL_TRY(tg_mtproto_read_update_read_history_outbox(r, &peer, &max_id));
        set_read_outbox(peer, max_id);
        return OK;
    }
    default:
        // Any other update of the layer: the walker steps over it.
        r->position -= 4;
        return tg_tl_skip(r, tg_tl_boxed(TG_TL_TYPE_Update), nullptr) == TG_TL_WALK_OK ? OK : BAD;
    }
}

// The messages and updates of updates.difference or differenceSlice up to
// `end` (the state after it is read by the caller): every message of
// new_messages, then every update of other_updates. A message or update
// that does not read ends the walk; what came before it is kept.
void walk_difference(const uint8_t *body, uint32_t end)
{
    tg_mtproto_tl_reader r;
    // The reader stops at `end`, so the trailing state object is never walked as data.
    tg_mtproto_tl_reader_init(&r, body, end);
    uint32_t count = 0;
    if (tg_tl_vector_header(&r, &count, nullptr) != TG_TL_WALK_OK)
        return;
    for (uint32_t i = 0; i < count; ++i) {
        tg_mtproto_peer_ref peer{};
        // A message that does not read ends the walk; messages already queued stay queued.
        if (tg_read_message(&r, &g_difference_message, &peer, nullptr) != OK)
            return;
        (void)tg_chat_notify_push_message(&g_difference_message, &peer);
    }
    // Encrypted messages are stepped over unread. The chats and users vectors after other_updates
    // are never read.
    if (tg_tl_skip_vector(&r, tg_tl_boxed(TG_TL_TYPE_EncryptedMessage), nullptr, nullptr) !=
            TG_TL_WALK_OK ||
        tg_tl_vector_header(&r, &count, nullptr) != TG_TL_WALK_OK)
        return;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t constructor = 0;
        if (u32(&r, &constructor) != OK || walk_difference_update(&r, constructor) != OK)
            return;
    }
}

// Returns 1 so that callers can return its result directly as their failure code.
int report_unexpected(FILE *out, const char *label, uint32_t constructor)
{
    tg_reportf(out, label, "unexpected constructor 0x%08lx",
               static_cast<unsigned long>(constructor));
    return 1;
}

} // namespace

// ---- engine and queue ----------------------------------------------------------------

void tg_chat_engine_init(tg_chat_engine *engine)
{
    if (engine == nullptr)
        return;
    // Zeroing clears every field; catch_up is then the one field set to 1, and this file's own
    // collector is registered.
    std::memset(engine, 0, sizeof *engine);
    engine->catch_up = 1;
    tg_mtproto_set_update_collector(&tg_chat_notify_collect);
}

void tg_chat_notify_reset(tg_chat_notify_queue *queue, int enabled)
{
    if (queue == nullptr)
        return;
    queue->count = 0;
    queue->dropped = 0;
    queue->ring_position = 0;
    // Clearing the ring lets ids seen before the reset be queued again.
    std::memset(queue->seen, 0, sizeof queue->seen);
    queue->enabled = enabled != 0 ? 1 : 0;
}

void tg_chat_notify_attach(tg_chat_notify_queue *queue)
{
    // Registering again makes sure this file's collector is the active one; attaching null turns
    // collection off.
    tg_chat_nq = queue;
    tg_mtproto_set_update_collector(&tg_chat_notify_collect);
}

int tg_chat_notify_seen_in(tg_chat_notify_queue *queue, uint32_t message_id,
                           const tg_mtproto_peer_ref *peer)
{
    // With no queue every id counts as seen, so nothing is queued.
    if (queue == nullptr)
        return 1;
    // Id 0 is never recorded and never counted as a duplicate.
    if (message_id == 0)
        return 0;
    uint32_t hi = 0, lo = 0;
    // Channel messages are told apart by their channel. Every other peer shares scope 0, so
    // message 7 from a short update and message 7 from a user chat in a difference are one entry.
    if (peer != nullptr && peer->type == TG_MTPROTO_PEER_CHANNEL) {
        hi = peer->id_high;
        lo = peer->id_low;
    }
    // The whole ring is searched, so the check costs time in proportion to its size. A new id
    // overwrites the oldest slot.
    for (const tg_chat_seen_id &s : queue->seen) {
        if (s.id == message_id && s.scope_high == hi && s.scope_low == lo)
            return 1;
    }
    const uint32_t at = queue->ring_position % TG_CHAT_SEEN_RING_SIZE;
    queue->seen[at] = tg_chat_seen_id{message_id, hi, lo};
    queue->ring_position = (at + 1) % TG_CHAT_SEEN_RING_SIZE;
    return 0;
}

int tg_chat_notify_seen(tg_chat_notify_queue *queue, uint32_t message_id)
{
    return tg_chat_notify_seen_in(queue, message_id, nullptr);
}

// The queue takes only complete notices; a full queue counts each lost one in `dropped`.
tg_chat_notice *tg_chat_notify_claim(tg_chat_notify_queue *queue)
{
    if (queue == nullptr)
        return nullptr;
    if (queue->count >= TG_CHAT_NOTIFY_CAPACITY) {
        queue->count = TG_CHAT_NOTIFY_CAPACITY;
        ++queue->dropped;
        return nullptr;
    }
    // The slot is zeroed, so a field the caller leaves unset, such as is_group, reads 0.
    tg_chat_notice *n = &queue->entries[queue->count++];
    std::memset(n, 0, sizeof *n);
    return n;
}

// ---- collection --------------------------------------------------------------------------

void tg_chat_notify_collect(const uint8_t *bytes, uint32_t length)
{
    collect_at(&g_collect, bytes, length, 0);
}

void tg_chat_notify_collect_in(tg_chat_collect_work *work, const uint8_t *bytes,
                               uint32_t length)
{
    if (work != nullptr)
        collect_at(work, bytes, length, 0);
}

// Takes the work area as void* so it can be registered as a callback that carries its own state.
void tg_chat_notify_collect_hook(void *work, const uint8_t *bytes, uint32_t length)
{
    tg_chat_notify_collect_in(static_cast<tg_chat_collect_work *>(work), bytes, length);
}

void tg_chat_notify_collect_one(const uint8_t *bytes, uint32_t length)
{
    tg_chat_notify_queue *q = tg_chat_nq;
    if (q == nullptr || q->enabled == 0 || bytes == nullptr || length < 4)
        return;
    tg_mtproto_tl_reader r;
    tg_mtproto_tl_reader_init(&r, bytes, length);
    uint32_t constructor = 0, flags = 0, id = 0;
    uint32_t from_hi = 0, from_lo = 0, chat_hi = 0, chat_lo = 0;
    const uint8_t *text = nullptr;
    uint32_t text_length = 0;
    if (u32(&r, &constructor) != OK)
        return;
    // The too-long signal carries no message; it only asks the caller to catch up through the
    // difference.
    if (constructor == kUpdatesTooLong) {
        tg_chat_catch_up_wanted = 1;
        return;
    }
    const bool chat = constructor == TG_CHAT_UPDATE_SHORT_CHAT_MESSAGE;
    if (!chat && constructor != TG_CHAT_UPDATE_SHORT_MESSAGE)
        return;
    // The reads follow the short forms' layout: flags, id, a 64-bit sender, and for the chat form
    // a 64-bit chat id, then the text. What comes after the text is not read.
    if (u32(&r, &flags) != OK || u32(&r, &id) != OK ||
        tg_mtproto_tl_read_u64(&r, &from_hi, &from_lo) != OK)
        return;
    if (chat && tg_mtproto_tl_read_u64(&r, &chat_hi, &chat_lo) != OK)
        return;
    if (tg_mtproto_tl_read_bytes(&r, &text, &text_length) != OK)
        return;
    // A message with flag value 2 is skipped before the seen check, so its id is never recorded in
    // the ring.
    if ((flags & 2u) != 0 || tg_chat_notify_seen(q, id))
        return;
    tg_chat_notice *n = tg_chat_notify_claim(q);
    if (n == nullptr)
        return;
    n->is_group = chat ? 1 : 0;
    // A group notice names the chat as its peer, and a private one names the sender.
    n->peer_id_high = chat ? chat_hi : from_hi;
    n->peer_id_low = chat ? chat_lo : from_lo;
    n->sender_id_high = from_hi;
    n->sender_id_low = from_lo;
    copy_notice_text(n->text, text, text_length);
}

int tg_chat_notify_push_message(const tg_mtproto_message_text *message,
                                const tg_mtproto_peer_ref *peer)
{
    tg_chat_notify_queue *q = tg_chat_nq;
    if (q == nullptr || q->enabled == 0 || message == nullptr)
        return 0;
    // Messages with no text, messages we sent (out), and empty texts make no notice.
    if (message->has_text == 0 || message->out != 0 || message->text[0] == '\0')
        return 0;
    if (tg_chat_notify_seen_in(q, message->id, peer))
        return 0;
    tg_chat_notice *n = tg_chat_notify_claim(q);
    if (n == nullptr)
        return 0;
    // A known peer type makes any peer other than a user a group. With no peer type the sender
    // stands in as the peer.
    if (peer != nullptr && peer->type != 0) {
        n->is_group = peer->type != TG_MTPROTO_PEER_USER ? 1 : 0;
        n->peer_id_high = peer->id_high;
        n->peer_id_low = peer->id_low;
    } else {
        n->peer_id_high = message->from.id_high;
        n->peer_id_low = message->from.id_low;
    }
    n->sender_id_high = message->from.id_high;
    n->sender_id_low = message->from.id_low;
    // The text may fill the whole array without a terminating NUL, so the length is limited by its
    // size.
    const void *nul = std::memchr(message->text, '\0', sizeof message->text);
    const size_t length = nul != nullptr ? static_cast<size_t>(static_cast<const char *>(nul) -
                                                               message->text)
                                         : sizeof message->text;
    copy_notice_text(n->text, reinterpret_cast<const uint8_t *>(message->text),
                     static_cast<uint32_t>(length));
    return 1;
}

int tg_chat_notify_gunzip(const uint8_t *bytes, uint32_t length, const uint8_t **out,
                          uint32_t *out_length)
{
    // The result lies in g_collect's depth-0 buffer, so the next collection of a packed object
    // overwrites it.
    return gunzip_at(&g_collect, bytes, length, 0, out, out_length);
}

tg_mtproto_tl_status tg_chat_typing_parse_update(tg_mtproto_tl_reader *r, uint32_t constructor)
{
    if (r == nullptr)
        return TG_MTPROTO_TL_INVALID_ARGUMENT;
    uint32_t peer_hi = 0, peer_lo = 0, flags = 0, action = 0;
    tg_mtproto_peer_ref sender{};
    switch (constructor) {
    case TG_CHAT_UPDATE_USER_TYPING:
        // In a private chat the peer and the sender are the same user.
        TG_TL_TRY(tg_mtproto_tl_read_u64(r, &peer_hi, &peer_lo));
        sender.type = TG_MTPROTO_PEER_USER;
        sender.id_high = peer_hi;
        sender.id_low = peer_lo;
        break;
    case TG_CHAT_UPDATE_CHAT_USER_TYPING:
        TG_TL_TRY(tg_mtproto_tl_read_u64(r, &peer_hi, &peer_lo));
        TG_TL_TRY(tg_read_peer_ref(r, &sender));
        break;
    case TG_CHAT_UPDATE_CHANNEL_USER_TYPING:
        TG_TL_TRY(u32(r, &flags));
        TG_TL_TRY(tg_mtproto_tl_read_u64(r, &peer_hi, &peer_lo));
        // Bit 0 of the flags means a top_msg_id follows the channel id, and it has to be stepped
        // over to reach the sender.
        if (flags & 1u)
            TG_TL_TRY(skip32(r)); // top_msg_id
        TG_TL_TRY(tg_read_peer_ref(r, &sender));
        break;
    default:
        return BAD;
    }
    TG_TL_TRY(u32(r, &action));
    tg_chat_typing_mark *t = tg_chat_typing_target;
    // Any other action, or no target, still returns OK because the update was read in full.
    if (action != TG_CHAT_SEND_MESSAGE_TYPING_ACTION || t == nullptr)
        return OK;
    t->typing = 1;
    // Only the private form is not a group; chat and channel typing both are.
    t->is_group = constructor == TG_CHAT_UPDATE_USER_TYPING ? 0 : 1;
    t->peer_id_high = peer_hi;
    t->peer_id_low = peer_lo;
    t->sender_id_high = sender.id_high;
    t->sender_id_low = sender.id_low;
    t->time = tg_platform_local_epoch();
    return OK;
}

// ---- state and difference ------------------------------------------------------------------

int tg_chat_apply_difference(uint32_t constructor, const uint8_t *body, uint32_t length,
                             tg_mtproto_updates_state *state, FILE *out, const char *label)
{
    if (state == nullptr || body == nullptr)
        return 1;
    tg_mtproto_tl_reader r;
    tg_mtproto_tl_reader_init(&r, body, length);
    switch (constructor) {
    case TG_CHAT_DIFFERENCE_EMPTY: {
        uint32_t date = 0, seq = 0;
        // differenceEmpty carries only date and seq, so pts and qts stay as they were.
        if (u32(&r, &date) != OK || u32(&r, &seq) != OK)
            return report_unexpected(out, label, constructor);
        state->date = date;
        state->seq = seq;
        return 0;
    }
    case TG_CHAT_DIFFERENCE_TOO_LONG: {
        uint32_t pts = 0;
        if (u32(&r, &pts) != OK)
            return report_unexpected(out, label, constructor);
        // differenceTooLong replaces only pts, as the self-test checks.
        state->pts = pts;
        return 0;
    }
    case TG_CHAT_DIFFERENCE:
    case TG_CHAT_DIFFERENCE_SLICE: {
        // The state is the object's last field and has a fixed size; five
        // vector headers (at least 8 bytes each) come before it.
        const bool has_state = length >= 5 * 8 + kStateObjectSize;
        const uint32_t end = has_state ? length - kStateObjectSize : length;
        // Messages are pushed before the state is read; a walk that stops early still lets the
        // state be taken.
        walk_difference(body, end);
        tg_mtproto_updates_state next{};
        // Without a valid state the cursor stays untouched and 1 is returned, so a bad answer does
        // not move it.
        if (!has_state || tg_mtproto_parse_updates_state(le32(body + end), body + end + 4,
                                                         kStateObjectSize - 4, &next) != OK) {
            tg_report(out, label, "difference-state-missing");
            return 1;
        }
        *state = next;
        return 0;
    }
    default:
        return report_unexpected(out, label, constructor);
    }
}

int tg_mtproto_chat_get_updates_state_on_context(const tg_mtproto_query_target *target,
                                                 tg_mtproto_auth_context *context,
                                                 tg_mtproto_updates_state *state, FILE *out)
{
    const char *label = TG_CHAT_LABEL_GET_STATE;
    uint8_t query[TG_MTPROTO_GET_STATE_QUERY_SIZE];
    tg_mtproto_tl_writer w;
    tg_mtproto_tl_writer_init(&w, query, sizeof query);
    // On any failure 2 is returned, and the state is replaced only after a successful parse.
    if (state == nullptr || tg_mtproto_build_updates_get_state(&w) != OK) {
        tg_report(out, label, "query-build-failed");
        return 2;
    }
    tg_mtproto_rpc_result result{};
    if (tg_mtproto_send_target_simple_query(target, context, query, w.position, &result, out,
                                            label) != 0)
        return 2;
    tg_mtproto_updates_state next{};
    if (tg_mtproto_parse_updates_state(result.constructor, result.body, result.body_length,
                                       &next) != OK) {
        tg_reportf(out, label, "state-parse-failed constructor 0x%08lx",
                   static_cast<unsigned long>(result.constructor));
        return 2;
    }
    *state = next;
    return 0;
}

int tg_mtproto_chat_drain_difference_on_context(const tg_mtproto_query_target *target,
                                                tg_mtproto_auth_context *context,
                                                tg_mtproto_updates_state *state, FILE *out)
{
    const char *label = TG_CHAT_LABEL_GET_DIFFERENCE;
    // pts 0 means no cursor is known yet, and the server cannot be asked for a difference from it.
    if (state == nullptr || state->pts == 0) {
        tg_report(out, label, "state-unknown");
        return 1;
    }
    uint8_t query[TG_MTPROTO_GET_DIFFERENCE_QUERY_SIZE];
    tg_mtproto_tl_writer w;
    tg_mtproto_tl_writer_init(&w, query, sizeof query);
    if (tg_mtproto_build_updates_get_difference_from_state(&w, state) != OK) {
        tg_report(out, label, "query-build-failed");
        return 1;
    }
    tg_mtproto_rpc_result result{};
    if (tg_mtproto_send_target_simple_query(target, context, query, w.position, &result, out,
                                            label) != 0)
        return 1;
    return tg_chat_apply_difference(result.constructor, result.body, result.body_length, state,
                                    out, label);
}

int tg_mtproto_chat_catch_up_on_context(const tg_mtproto_query_target *target,
                                        tg_mtproto_auth_context *context,
                                        tg_mtproto_updates_state *state, FILE *out,
                                        int *too_long_out)
{
    constexpr uint32_t kPasses = 16;
    if (too_long_out != nullptr)
        *too_long_out = 0;
    if (state == nullptr)
        return 1;
    // With no cursor there is nothing to catch up from, so the current state is fetched and
    // earlier messages are not replayed.
    if (state->pts == 0)
        return tg_mtproto_chat_get_updates_state_on_context(target, context, state, out) == 0
                   ? 0
                   : 1;
    const char *label = TG_CHAT_LABEL_GET_DIFFERENCE;
    // A slice means more remains, so another pass follows from the newer state. At most 16 passes
    // run, and reaching that limit still returns 0 with the cursor as far as it got.
    for (uint32_t pass = 0; pass < kPasses; ++pass) {
        uint8_t query[TG_MTPROTO_GET_DIFFERENCE_QUERY_SIZE];
        tg_mtproto_tl_writer w;
        tg_mtproto_tl_writer_init(&w, query, sizeof query);
        if (tg_mtproto_build_updates_get_difference_from_state(&w, state) != OK) {
            tg_report(out, label, "query-build-failed");
            return 1;
        }
        tg_mtproto_rpc_result result{};
        if (tg_mtproto_send_target_simple_query(target, context, query, w.position, &result, out,
                                                label) != 0)
            return 1;
        const uint32_t constructor = result.constructor;
        if (tg_chat_apply_difference(constructor, result.body, result.body_length, state, out,
                                     label) != 0)
            return 1;
        // differenceTooLong moves only pts. The flag tells the caller that messages in between
        // were skipped.
        if (constructor == TG_CHAT_DIFFERENCE_TOO_LONG && too_long_out != nullptr)
            *too_long_out = 1;
        // Any answer other than a slice means the cursor is current.
        if (constructor != TG_CHAT_DIFFERENCE_SLICE)
            return 0;
    }
    return 0;
}

int tg_mtproto_chat_fetch_read_outbox_on_context(const tg_mtproto_query_target *target,
                                                 tg_mtproto_auth_context *context,
                                                 const char *peer_cache_path,
                                                 const char *index_text, uint32_t *max_id,
                                                 FILE *out)
{
    const char *label = TG_CHAT_LABEL_GET_PEER_DIALOGS;
    if (max_id == nullptr) {
        tg_report(out, label, "query-build-failed");
        return 2;
    }
    *max_id = 0;
    tg_mtproto_peer_ref peer{};
    if (tg_mtproto_load_peer_cache_peer(peer_cache_path, index_text, &peer, out, label) !=
        TG_MTPROTO_PEER_CACHE_OK)
        return 2;
    uint8_t query[128];
    tg_mtproto_tl_writer w;
    tg_mtproto_tl_writer_init(&w, query, sizeof query);
    if (tg_mtproto_build_messages_get_peer_dialogs(&w, &peer) != OK) {
        tg_report(out, label, "query-build-failed");
        return 2;
    }
    tg_mtproto_rpc_result result{};
    if (tg_mtproto_send_target_simple_query(target, context, query, w.position, &result, out,
                                            label) != 0)
        return 2;
    // Static, so this large list stays off the stack; each call overwrites it.
    static tg_mtproto_dialog_peer_list list;
    if (tg_mtproto_parse_dialog_peer_list(result.constructor, result.body, result.body_length,
                                          &list) != OK) {
        tg_report(out, label, "dialogs-parse-failed");
        return 2;
    }
    for (uint32_t i = 0; i < list.count; ++i) {
        const tg_mtproto_peer_ref &p = list.entries[i].peer;
        // The dialog has to match the cached peer in type and in both id words.
        if (p.type == peer.type && p.id_high == peer.id_high && p.id_low == peer.id_low) {
            *max_id = list.entries[i].read_outbox_max_id;
            return 0;
        }
    }
    tg_report(out, label, "dialog-not-found");
    return 2;
}

// ---- printing ------------------------------------------------------------------------

namespace {

// A whole decimal number above 0, else 0.
uint32_t index_from_text(const char *text)
{
    if (text == nullptr || *text == '\0')
        return 0;
    uint32_t v = 0;
    for (const char *p = text; *p != '\0'; ++p) {
        // The check stops before a multiply could overflow. "429496729" is accepted, while
        // "4294967295" is rejected because the value before its last digit is already 429496729,
        // above 429496728.
        if (*p < '0' || *p > '9' || v > (0xFFFFFFFFu - 9u) / 10u)
            return 0;
        v = v * 10u + static_cast<uint32_t>(*p - '0');
    }
    return v;
}

} // namespace

uint32_t tg_mtproto_chat_print_notify_lines(FILE *out, const char *peer_cache_path,
                                            const char *current_index_text,
                                            const tg_chat_notify_style *style)
{
    tg_chat_notify_queue *q = tg_chat_nq;
    if (q == nullptr)
        return 0;
    // Without a style, no alert or reset codes and no bell are used, and text prints as Latin-1.
    const tg_chat_notify_style plain{nullptr, nullptr, TG_MTPROTO_CHARSET_LATIN1, 0};
    const tg_chat_notify_style &s = style != nullptr ? *style : plain;
    const uint32_t current = index_from_text(current_index_text);
    // Count is clamped, so no read goes past the entries array.
    const uint32_t count = q->count < TG_CHAT_NOTIFY_CAPACITY ? q->count : TG_CHAT_NOTIFY_CAPACITY;
    uint32_t lines = 0;
    for (uint32_t i = 0; out != nullptr && i < count; ++i) {
        const tg_chat_notice &n = q->entries[i];
        uint32_t index = 0;
        char label[TG_MTPROTO_PEER_LABEL_SIZE] = "";
        if (peer_cache_path != nullptr)
            tg_mtproto_peer_cache_find_by_id(peer_cache_path, n.peer_id_high, n.peer_id_low,
                                             &index, label, sizeof label);
        // A notice from the chat now open is skipped without printing, and it is still discarded
        // when the queue is emptied below.
        if (current != 0 && index == current)
            continue;
        // When the peer has no cached label, the sender is looked up instead, but only when the
        // sender differs from the peer and is not zero.
        if (label[0] == '\0' && peer_cache_path != nullptr &&
            (n.sender_id_high != n.peer_id_high || n.sender_id_low != n.peer_id_low) &&
            (n.sender_id_high != 0 || n.sender_id_low != 0))
            tg_mtproto_peer_cache_find_by_id(peer_cache_path, n.sender_id_high,
                                             n.sender_id_low, &index, label, sizeof label);
        if (s.alert != nullptr)
            std::fputs(s.alert, out);
        // For example, with no cache, a private notice reads "[+] new message: ping".
        if (index != 0)
            std::fprintf(out, "[%lu] ", static_cast<unsigned long>(index));
        else
            std::fputs("[+] ", out);
        if (label[0] != '\0') {
            tg_mtproto_print_cache_text(out, label, s.charset);
            if (n.is_group)
                std::fputs(" (group)", out);
        } else {
            std::fputs(n.is_group ? "group message" : "new message", out);
        }
        std::fputs(": ", out);
        tg_mtproto_print_cache_text(out, n.text, s.charset);
        if (s.reset != nullptr)
            std::fputs(s.reset, out);
        std::fputs("\n", out);
        ++lines;
    }
    // Notices lost to a full queue are summed as one "(+N more)" line, counted among the returned
    // lines.
    if (out != nullptr && q->dropped != 0) {
        std::fprintf(out, "(+%lu more)\n", static_cast<unsigned long>(q->dropped));
        ++lines;
    }
    if (out != nullptr)
        std::fflush(out);
    if (lines != 0 && s.bell)
        tg_platform_display_beep();
    // The queue is emptied even when `out` is null, so the notices are then lost.
    q->count = 0;
    q->dropped = 0;
    return lines;
}

// ---- self-test -----------------------------------------------------------------------------

namespace {

// Writers of the self-test's server objects (fixed buffers, no heap).
struct self_test_writer {
    // The ok flag is sticky: after the first failed write, every later put is skipped.
    tg_mtproto_tl_writer w;
    bool ok;
};

void put(self_test_writer &s, uint32_t v) { s.ok = s.ok && tg_mtproto_tl_write_u32(&s.w, v) == OK; }
void put64(self_test_writer &s, uint32_t low)
{
    // The low word is written first and the high word is zero, so the 64-bit value equals `low`.
    put(s, low);
    put(s, 0);
}
void put_text(self_test_writer &s, const char *text)
{
    s.ok = s.ok && tg_mtproto_tl_write_bytes(&s.w, text, static_cast<uint32_t>(std::strlen(text))) == OK;
}

// updateShortMessage from user `user` with message `id`.
void put_short_message(self_test_writer &s, uint32_t id, uint32_t user, const char *text)
{
    // The fields up to the text follow what collect_one reads. pts, pts_count and date come after
    // it and are never read.
    put(s, TG_CHAT_UPDATE_SHORT_MESSAGE);
    put(s, 0); // flags
    put(s, id);
    put64(s, user);
    put_text(s, text);
    put(s, 1); // pts
    put(s, 1); // pts_count
    put(s, 1700000000); // date
}

// A message from user `user` in the private chat with that user.
void put_message(self_test_writer &s, uint32_t id, uint32_t user, const char *text)
{
    put(s, TG_MTPROTO_MESSAGE);
    // Flag value 0x100 means a from_id follows. The same user is written as the sender and as the
    // chat peer.
    put(s, 0x100); // from_id present
    put(s, 0);     // flags2
    put(s, id);
    put(s, TG_MTPROTO_PEER_USER);
    put64(s, user);
    put(s, TG_MTPROTO_PEER_USER);
    put64(s, user);
    put(s, 1700000000);
    put_text(s, text);
}

// updates.difference (or a slice) without its constructor: the messages,
// one updateNewChannelMessage in other_updates, the state.
void put_difference(self_test_writer &s, const uint32_t *ids, uint32_t count, uint32_t pts)
{
    put(s, TG_MTPROTO_PARSE_VECTOR);
    put(s, count);
    for (uint32_t i = 0; i < count; ++i)
        put_message(s, ids[i], 4000 + ids[i], "from the difference");
    put(s, TG_MTPROTO_PARSE_VECTOR); // new_encrypted_messages
    put(s, 0);
    put(s, TG_MTPROTO_PARSE_VECTOR); // other_updates
    put(s, 0);
    for (int v = 0; v < 2; ++v) { // chats, users
        put(s, TG_MTPROTO_PARSE_VECTOR);
        put(s, 0);
    }
    // The state is the last 24 bytes, matching kStateObjectSize, so apply_difference finds it at
    // length - 24.
    put(s, TG_MTPROTO_UPDATES_STATE);
    put(s, pts);
    put(s, 5);  // qts
    put(s, 77); // date
    put(s, 9);  // seq
    put(s, 0);  // unread_count
}

// Fixed buffers shared by all the checks; each check starts its writer again before using them.
uint8_t g_self_test_body[2048];
tg_chat_notify_queue g_self_test_queue;

const char *check_cursor()
{
    tg_mtproto_updates_state st{10, 1, 2, 3};
    const uint32_t ids[1] = {50};
    self_test_writer s{{}, true};
    tg_mtproto_tl_writer_init(&s.w, g_self_test_body, sizeof g_self_test_body);
    // Message 50 is also queued in the self-test queue; check_dedupe starts with a reset.
    put_difference(s, ids, 1, 20);
    if (!s.ok || tg_chat_apply_difference(TG_CHAT_DIFFERENCE, g_self_test_body, s.w.position, &st,
                                          nullptr, "self-test") != 0 ||
        st.pts != 20 || st.qts != 5 || st.date != 77 || st.seq != 9)
        return "cursor from updates.difference state";
    tg_mtproto_tl_writer_init(&s.w, g_self_test_body, sizeof g_self_test_body);
    put_difference(s, ids, 1, 30);
    if (!s.ok || tg_chat_apply_difference(TG_CHAT_DIFFERENCE_SLICE, g_self_test_body,
                                          s.w.position, &st, nullptr, "self-test") != 0 ||
        st.pts != 30)
        return "cursor from differenceSlice intermediate_state";
    tg_mtproto_tl_writer_init(&s.w, g_self_test_body, sizeof g_self_test_body);
    // differenceTooLong carries a single field, pts = 99. qts, date and seq have to stay at 5, 77
    // and 9.
    put(s, 99);
    if (!s.ok || tg_chat_apply_difference(TG_CHAT_DIFFERENCE_TOO_LONG, g_self_test_body,
                                          s.w.position, &st, nullptr, "self-test") != 0 ||
        st.pts != 99 || st.qts != 5 || st.date != 77 || st.seq != 9)
        return "cursor differenceTooLong replaces pts only";
    tg_mtproto_tl_writer_init(&s.w, g_self_test_body, sizeof g_self_test_body);
    // differenceEmpty brings date 88 and seq 4, and pts has to stay at 99.
    put(s, 88);
    put(s, 4);
    if (!s.ok || tg_chat_apply_difference(TG_CHAT_DIFFERENCE_EMPTY, g_self_test_body,
                                          s.w.position, &st, nullptr, "self-test") != 0 ||
        st.pts != 99 || st.date != 88 || st.seq != 4)
        return "cursor differenceEmpty date and seq";
    return nullptr;
}

const char *check_dedupe()
{
    tg_chat_notify_queue *q = &g_self_test_queue;
    tg_chat_notify_reset(q, 1);
    self_test_writer s{{}, true};
    tg_mtproto_tl_writer_init(&s.w, g_self_test_body, sizeof g_self_test_body);
    // Message 7 from user 4007 enters the ring at scope 0.
    put_short_message(s, 7, 4007, "short form");
    if (!s.ok)
        return "dedupe body";
    tg_chat_notify_collect(g_self_test_body, s.w.position);
    if (q->count != 1)
        return "diff short message queued";
    const uint32_t ids[2] = {7, 8};
    tg_mtproto_updates_state st{10, 0, 0, 0};
    tg_mtproto_tl_writer_init(&s.w, g_self_test_body, sizeof g_self_test_body);
    // The difference carries ids 7 and 8 from users 4007 and 4008. Id 7 is a duplicate at the same
    // scope, so only 8 is queued, into slot 1.
    put_difference(s, ids, 2, 12);
    if (!s.ok || tg_chat_apply_difference(TG_CHAT_DIFFERENCE, g_self_test_body, s.w.position, &st,
                                          nullptr, "self-test") != 0)
        return "diff difference applied";
    if (q->count != 2 || q->entries[1].peer_id_low != 4008 ||
        std::strcmp(q->entries[0].text, "short form") != 0)
        return "notify dedupe of one id from a short message and a difference";
    return nullptr;
}

const char *check_overflow()
{
    tg_chat_notify_queue *q = &g_self_test_queue;
    tg_chat_notify_reset(q, 1);
    self_test_writer s{{}, true};
    // Nine distinct messages into a queue that is expected to hold 8 should give 8 notices and 1
    // dropped.
    for (uint32_t i = 0; i < 9; ++i) {
        tg_mtproto_tl_writer_init(&s.w, g_self_test_body, sizeof g_self_test_body);
        put_short_message(s, 100 + i, 2000 + i, "ping");
        if (!s.ok)
            return "overflow body";
        tg_chat_notify_collect(g_self_test_body, s.w.position);
    }
    if (q->count != 8 || q->dropped != 1)
        return "notify overflow keeps 8 and counts 1 dropped";
    FILE *capture = std::tmpfile();
    if (capture == nullptr)
        return "overflow capture";
    // With no cache and no style, each notice prints as "[+] new message: ping", and one more line
    // gives the drop count: 9 lines in all.
    const uint32_t lines = tg_mtproto_chat_print_notify_lines(capture, nullptr, nullptr, nullptr);
    char text[1024];
    std::rewind(capture);
    const size_t n = std::fread(text, 1, sizeof text - 1, capture);
    std::fclose(capture);
    text[n] = '\0';
    // The scan goes back from the end to the start of the last line, which has to be the drop
    // count.
    const char *last = n >= 2 ? text + n - 1 : text;
    while (last > text && last[-1] != '\n')
        --last;
    if (lines != 9 || std::strncmp(text, "[+] new message: ping\n", 22) != 0 ||
        std::strcmp(last, "(+1 more)\n") != 0)
        return "notify overflow lines with (+1 more)";
    if (q->count != 0 || q->dropped != 0)
        return "notify queue emptied after printing";
    return nullptr;
}

} // namespace

int tg_chat_engine_self_test(FILE *out)
{
    // The caller's three globals are saved and the test queue is put in their place. The marks are
    // set to null so the checks never write into the caller's records.
    tg_chat_notify_queue *saved_queue = tg_chat_nq;
    tg_chat_typing_mark *saved_typing = tg_chat_typing_target;
    tg_chat_read_outbox_mark *saved_read = tg_chat_read_outbox_target;
    tg_chat_nq = &g_self_test_queue;
    tg_chat_typing_target = nullptr;
    tg_chat_read_outbox_target = nullptr;
    tg_chat_notify_reset(&g_self_test_queue, 1);
    const char *failed = check_cursor();
    if (failed == nullptr)
        failed = check_dedupe();
    if (failed == nullptr)
        failed = check_overflow();
    // The caller's globals are put back whatever the outcome, before anything is reported.
    tg_chat_nq = saved_queue;
    tg_chat_typing_target = saved_typing;
    tg_chat_read_outbox_target = saved_read;
    if (out != nullptr) {
        if (failed == nullptr)
            std::fputs("chat engine self-test: ok (cursor, diff, notify dedupe + overflow)\n", out);
        else
            std::fprintf(out, "chat engine self-test: failed: %s\n", failed);
        std::fflush(out);
    }
    return failed == nullptr ? 0 : 2;
}
