// The update collector and the difference pass, fed message bodies straight
// from the wire: the whole input as one decrypted body (gzip_packed,
// msg_container, updates, updatesCombined, updateShort, short messages), as a
// short form alone, and as every updates.getDifference result (the first
// word the constructor, the rest its body). The queue never holds more than
// 8 notices, every notice text stays NUL-terminated within 95 bytes, the seen
// ring's position stays inside it, and the state changes only as a whole.
#include "fuzz_support.h"

#include "tg_chat_engine.h"

#include <cstdio>
#include <cstring>

namespace {

tg_chat_notify_queue queue;
tg_chat_typing_mark typing;
tg_chat_read_outbox_mark read_outbox;

void check_queue()
{
    KW_FUZZ_CHECK(queue.count <= TG_CHAT_NOTIFY_CAPACITY);
    KW_FUZZ_CHECK(queue.ring_position < TG_CHAT_SEEN_RING_SIZE);
    for (uint32_t i = 0; i < queue.count; ++i) {
        const tg_chat_notice &n = queue.entries[i];
        KW_FUZZ_CHECK(kw_fuzz_field_length(n.text, sizeof n.text) < sizeof n.text);
        KW_FUZZ_CHECK(n.is_group <= 1);
    }
    KW_FUZZ_CHECK(typing.typing <= 1 && typing.is_group <= 1);
    KW_FUZZ_CHECK(read_outbox.pending <= 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 65536)
        return 0;
    tg_chat_notify_reset(&queue, 1);
    tg_chat_notify_attach(&queue);
    tg_chat_typing_target = &typing;
    tg_chat_read_outbox_target = &read_outbox;
    const uint32_t length = static_cast<uint32_t>(size);

    tg_chat_notify_collect(data, length);
    check_queue();
    tg_chat_notify_collect_one(data, length);
    check_queue();

    if (size >= 4) {
        const uint32_t ctors[] = {tg_mtproto_load_le32(data), TG_CHAT_DIFFERENCE,
                                  TG_CHAT_DIFFERENCE_SLICE, TG_CHAT_DIFFERENCE_EMPTY,
                                  TG_CHAT_DIFFERENCE_TOO_LONG};
        for (uint32_t c : ctors) {
            const tg_mtproto_updates_state before{10, 1, 2, 3};
            tg_mtproto_updates_state st = before;
            const int rc = tg_chat_apply_difference(c, data + 4, length - 4, &st, nullptr, "f");
            KW_FUZZ_CHECK(rc == 0 || rc == 1);
            if (rc != 0)
                KW_FUZZ_CHECK(std::memcmp(&st, &before, sizeof st) == 0);
            check_queue();
        }
    }
    // The notice lines of whatever was queued (no peer cache, no bell).
    FILE *sink = std::fopen("/dev/null", "w");
    if (sink != nullptr) {
        (void)tg_mtproto_chat_print_notify_lines(sink, nullptr, "1", nullptr);
        std::fclose(sink);
    }
    KW_FUZZ_CHECK(queue.count == 0 && queue.dropped == 0);
    tg_chat_notify_attach(nullptr);
    tg_chat_typing_target = nullptr;
    tg_chat_read_outbox_target = nullptr;
    return 0;
}
