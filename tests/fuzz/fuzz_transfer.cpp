// The file lookup's reader of a messages.Messages answer, fed the message id
// asked for, the answer's constructor word and its body: statuses stay in
// range, a found file's record is well formed (its texts NUL-terminated in
// their fields, the file reference within its field, a photo with the size
// it names) and nothing is found in an answer that names no such message.
#include "fuzz_support.h"

#include "tg_file_transfer.h"

namespace {

tg_transfer_media media;

void check_text(const char *field, size_t size)
{
    KW_FUZZ_CHECK(kw_fuzz_field_length(field, size) < size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 8 || size > 65536)
        return 0;
    const uint32_t message_id = tg_mtproto_load_le32(data);
    const uint32_t ctor = tg_mtproto_load_le32(data + 4);
    uint32_t found = 7;
    const tg_mtproto_tl_status st = tg_transfer_read_messages_media(
        ctor, data + 8, static_cast<uint32_t>(size - 8), message_id, &media, &found);
    KW_FUZZ_CHECK(st == TG_MTPROTO_TL_OK || st == TG_MTPROTO_TL_INVALID_DATA ||
                  st == TG_MTPROTO_TL_TRUNCATED);
    KW_FUZZ_CHECK(found == 0 || found == 1);
    KW_FUZZ_CHECK(media.kind <= TG_TRANSFER_MEDIA_PHOTO);
    if (st != TG_MTPROTO_TL_OK)
        return 0;
    KW_FUZZ_CHECK(found == 1 || media.kind == TG_TRANSFER_MEDIA_NONE);
    KW_FUZZ_CHECK(media.file_reference_length <= sizeof media.file_reference);
    check_text(media.file_name, sizeof media.file_name);
    check_text(media.mime_type, sizeof media.mime_type);
    check_text(media.thumb_size, sizeof media.thumb_size);
    if (media.kind == TG_TRANSFER_MEDIA_PHOTO)
        KW_FUZZ_CHECK(media.thumb_size[0] != '\0' && media.size > 0);
    return 0;
}
