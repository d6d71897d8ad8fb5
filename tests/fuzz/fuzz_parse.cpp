// Response parsers without a peer cache, fed a result straight from the wire
// (the constructor word, then the body): message text list, dialog peer list, summaries, sent-message and
// read-outbox updates, one message of an update. Statuses stay in range,
// counts within their limits, every kept text NUL-terminated in its field.
#include "fuzz_support.h"

#include "tg_mtproto_parse.h"

#include <cstring>

namespace {

void check_status(tg_mtproto_tl_status st)
{
    KW_FUZZ_CHECK(st == TG_MTPROTO_TL_OK || st == TG_MTPROTO_TL_INVALID_ARGUMENT ||
                  st == TG_MTPROTO_TL_INVALID_DATA);
}

void check_message(const tg_mtproto_message_text &m)
{
    KW_FUZZ_CHECK(kw_fuzz_field_length(m.text, sizeof m.text) < sizeof m.text);
    KW_FUZZ_CHECK(kw_fuzz_field_length(m.quote, sizeof m.quote) < sizeof m.quote);
    KW_FUZZ_CHECK(m.has_text == (m.text[0] != '\0' ? 1u : 0u));
}

tg_mtproto_message_text_list list;
tg_mtproto_message_text one;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4 || size > 65536)
        return 0;
    const uint32_t ctor = tg_mtproto_load_le32(data);
    const uint8_t *body = data + 4;
    const uint32_t length = static_cast<uint32_t>(size - 4);
    // Every parser sees the body under its own result constructors and the given one.
    const uint32_t message_ctors[] = {ctor, TG_MTPROTO_MESSAGES_MESSAGES,
                                      TG_MTPROTO_MESSAGES_MESSAGES_SLICE,
                                      TG_MTPROTO_MESSAGES_CHANNEL_MESSAGES};
    for (uint32_t c : message_ctors) {
        check_status(tg_mtproto_parse_message_text_list(c, body, length, &list));
        KW_FUZZ_CHECK(list.count <= TG_MTPROTO_MESSAGE_TEXT_LIST_MAX);
        KW_FUZZ_CHECK(list.failed <= list.vector_count);
        for (uint32_t i = 0; i < list.count; ++i) {
            check_message(list.entries[i]);
            KW_FUZZ_CHECK(list.entries[i].has_text == 1);
        }
        tg_mtproto_messages_summary ms;
        check_status(tg_mtproto_parse_messages_summary(c, body, length, &ms));
    }
    const uint32_t dialog_ctors[] = {ctor, TG_MTPROTO_MESSAGES_DIALOGS,
                                     TG_MTPROTO_MESSAGES_DIALOGS_SLICE};
    for (uint32_t c : dialog_ctors) {
        tg_mtproto_dialog_peer_list peers;
        check_status(tg_mtproto_parse_dialog_peer_list(c, body, length, &peers));
        KW_FUZZ_CHECK(peers.count <= TG_MTPROTO_DIALOG_PEER_LIST_MAX);
        tg_mtproto_dialogs_summary ds;
        check_status(tg_mtproto_parse_dialogs_summary(c, body, length, &ds));
    }
    tg_mtproto_updates_summary us;
    check_status(tg_mtproto_parse_updates_summary(TG_MTPROTO_UPDATE_SHORT_SENT_MESSAGE, body,
                                                  length, &us));
    tg_mtproto_peer_ref peer;
    uint32_t max_id;
    check_status(tg_mtproto_parse_update_read_history_outbox(data, static_cast<uint32_t>(size),
                                                             &peer, &max_id));
    // Messages one after another from the start, as an update vector holds
    // them: each read ends after its message or stops the walk.
    tg_mtproto_tl_reader r;
    tg_mtproto_tl_reader_init(&r, data, static_cast<uint32_t>(size));
    for (int i = 0; i < 8; ++i) {
        const uint32_t from = r.position;
        uint32_t unknown = 0;
        const tg_mtproto_tl_status st = tg_read_message(&r, &one, &peer, &unknown);
        check_status(st);
        KW_FUZZ_CHECK(r.position <= r.length);
        if (st != TG_MTPROTO_TL_OK)
            break;
        check_message(one);
        KW_FUZZ_CHECK(r.position > from);
    }
    return 0;
}
