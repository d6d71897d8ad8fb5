// The photos of a history reply over arbitrary bytes: the reader never reads
// past the reply, keeps at most 32 photos, and every kept photo's lengths lie
// inside its fields.
#include "fuzz_support.h"

#include "tg_mtproto_message_photos.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static tg_mtproto_message_photo_list list;
    // The first byte picks the reply's constructor.
    static constexpr uint32_t kConstructors[] = {0x8c718e87, 0x762b263d, 0xc776ba4e};
    if (size == 0)
        return 0;
    const uint32_t constructor = kConstructors[data[0] % 3];
    ++data;
    --size;
    const uint32_t n = size > 0xFFFFFFu ? 0xFFFFFFu : static_cast<uint32_t>(size);
    const uint32_t count = tg_mtproto_read_message_photos(constructor, data, n, &list);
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
