// Response parsers into the peer cache, fed a result straight from the wire
// (the constructor word, then the body): dialogs, resolved peer, search
// results, the walk of a whole result with new peers accepted. Statuses stay in range,
// counts within the table, titles and usernames NUL-terminated in their
// fields and free of CR, LF and TAB, thumbnails within their size.
#include "fuzz_support.h"

#include "tg_mtproto_avatar_store.h"
#include "tg_mtproto_parse_peers.h"

namespace {

void check_status(tg_mtproto_tl_status st)
{
    KW_FUZZ_CHECK(st == TG_MTPROTO_TL_OK || st == TG_MTPROTO_TL_INVALID_ARGUMENT ||
                  st == TG_MTPROTO_TL_INVALID_DATA);
}

void check_text(const char *field, size_t size)
{
    const size_t n = kw_fuzz_field_length(field, size);
    KW_FUZZ_CHECK(n < size);
    for (size_t i = 0; i < n; ++i)
        KW_FUZZ_CHECK(field[i] != '\r' && field[i] != '\n' && field[i] != '\t');
}

void check_cache(const tg_mtproto_peer_cache &c)
{
    KW_FUZZ_CHECK(c.count <= TG_MTPROTO_PEER_CACHE_CAPACITY);
    for (uint32_t i = 0; i < c.count; ++i) {
        const tg_mtproto_peer_cache_entry &e = c.entries[i];
        KW_FUZZ_CHECK(e.type == TG_MTPROTO_PEER_USER || e.type == TG_MTPROTO_PEER_CHAT ||
                      e.type == TG_MTPROTO_PEER_CHANNEL);
        check_text(e.title, sizeof e.title);
        check_text(e.username, sizeof e.username);
        KW_FUZZ_CHECK(e.thumb_length <= sizeof e.thumb);
    }
}

tg_mtproto_peer_cache cache;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4 || size > 65536)
        return 0;
    const uint32_t ctor = tg_mtproto_load_le32(data);
    const uint8_t *body = data + 4;
    const uint32_t length = static_cast<uint32_t>(size - 4);
    const uint32_t dialog_ctors[] = {ctor, TG_MTPROTO_MESSAGES_DIALOGS,
                                     TG_MTPROTO_MESSAGES_DIALOGS_SLICE};
    for (uint32_t c : dialog_ctors) {
        check_status(tg_mtproto_parse_dialog_peer_cache(c, body, length, &cache));
        check_cache(cache);
    }
    check_status(tg_mtproto_parse_resolved_peer_cache(TG_MTPROTO_CONTACTS_RESOLVED_PEER, body,
                                                      length, &cache));
    check_cache(cache);
    check_status(tg_mtproto_parse_contacts_search_peer_cache(TG_MTPROTO_CONTACTS_FOUND, body,
                                                             length, &cache));
    check_cache(cache);
    check_status(tg_mtproto_parse_message_peers(ctor, body, length, &cache));
    check_cache(cache);
    // The avatar store keeps its own limits whatever the thumbnails were.
    for (uint32_t i = 0; i < TG_AVATAR_STORE_RECORDS; ++i)
        KW_FUZZ_CHECK(tg_avatar_store[i].thumb_length <= TG_AVATAR_THUMB_MAX);
    return 0;
}
