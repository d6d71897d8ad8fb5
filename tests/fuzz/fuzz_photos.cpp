// The photos of a history reply over arbitrary bytes: the scanner never reads
// past the reply, keeps at most 32 photos, and every kept photo's lengths lie
// inside its fields.
#include "fuzz_support.h"

#include "tg_mtproto_message_photos.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static tg_mtproto_message_photo_list list;
    const uint32_t n = size > 0xFFFFFFu ? 0xFFFFFFu : static_cast<uint32_t>(size);
    const uint32_t count = tg_mtproto_scan_message_photos(data, n, &list);
    KW_FUZZ_CHECK(count == list.count && count <= TG_MTPROTO_MESSAGE_PHOTO_MAX);
    for (uint32_t i = 0; i < count; ++i) {
        const tg_mtproto_message_photo &p = list.entries[i];
        KW_FUZZ_CHECK(p.message_id != 0);
        KW_FUZZ_CHECK(p.reference_length <= TG_MTPROTO_PHOTO_REFERENCE_SIZE);
        KW_FUZZ_CHECK(p.stripped_length == 0 ||
                      (p.stripped_length >= 3 && p.stripped_length <= TG_MTPROTO_PHOTO_STRIPPED_SIZE));
        KW_FUZZ_CHECK(p.size_type == 0 || p.size_type == 'm' || p.size_type == 'x');
        KW_FUZZ_CHECK(tg_mtproto_find_message_photo(&list, p.message_id) != nullptr);
    }
    return 0;
}
