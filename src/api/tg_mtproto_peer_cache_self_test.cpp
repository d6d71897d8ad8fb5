// The chat list's self-test: a small cache file read and printed, compared
// with the expected text.
#include "tg_mtproto_peer_cache.h"

#include "tg_file.h"
#include "tg_mtproto_display.h"
#include "tg_platform.h"

#include <cstring>

namespace {

constexpr tg_mtproto_peer_cache_status OK = TG_MTPROTO_PEER_CACHE_OK;

// Five rows: three users, one chat and one channel; rows 2 and 3 have title "-".
constexpr const char *kSelfTestCache =
    "mtproto-peer-cache-v1\n"
    "count 5 total_dialogs 5 users 3 chats 2\n"
    "self username kw_tester title Test User\n"
    "peer 1 type user id 0x0000000000003039 access_hash 0x1122334455667788 top 40 unread 0 "
    "self no bot no username ada title Ada Lovelace\n"
    "peer 2 type user id 0x000000000000303a access_hash 0x0102030405060708 top 41 unread 2 "
    "self no bot no username grace title -\n"
    "peer 3 type user id 0x000000000000303b access_hash 0x0a0b0c0d0e0f1011 top 42 unread 0 "
    "self no bot yes username - title -\n"
    "peer 4 type chat id 0x0000000000000457 access_hash - top 43 unread 9 "
    "self no bot no username - title Lab Group\n"
    "peer 5 type channel id 0x00000000000004d2 access_hash 0x8877665544332211 top 44 "
    "unread 11 self no bot no username news title Kettle News\n";

// The expected render with no style: users first, then a blank line and the rest. Only row 2 is
// marked current, matching the "2" handed to the parse. Row 3 shows as "user".
constexpr const char *kSelfTestGolden = "Single chats:\n"
                                        "1. Ada Lovelace\n"
                                        "2. @grace 2 new *\n"
                                        "3. user\n"
                                        "\n"
                                        "Groups and channels:\n"
                                        "4. Lab Group 9 new\n"
                                        "5. Kettle News 11 new\n";

// Kept static rather than on the stack, sized to the cache's full capacity and to 4096 bytes of
// output.
tg_chat_list_entry g_self_test_entries[TG_MTPROTO_PEER_CACHE_CAPACITY];
char g_self_test_actual[4096];

} // namespace

int tg_mtproto_chat_list_self_test(FILE *out)
{
    // Both temp files are created beside this base, a name for the self-test inside the platform's
    // default data directory.
    char base[512];
    std::snprintf(base, sizeof base, "%skettlewire-chat-list-self-test",
                  tg_platform_default_data_dir());
    char cache_path[600];
    char render_path[600];
    // The cache file is created and closed at once, only to claim a name. The text is then written
    // through tg_file_write_text.
    FILE *cache_file = tg_platform_create_temp_beside(base, 1, cache_path, sizeof cache_path);
    if (cache_file == nullptr) {
        if (out != nullptr)
            std::fputs("chat list self-test: cannot write temp cache\n", out);
        return 2;
    }
    std::fclose(cache_file);
    // rc stays 2 on every failure path and becomes 0 only when the render matches the golden text
    // byte for byte.
    int rc = 2;
    FILE *render = nullptr;
    uint32_t count = 0;
    size_t length = 0;
    if (tg_file_write_text(cache_path, kSelfTestCache, std::strlen(kSelfTestCache)) !=
        TG_FILE_OK) {
        if (out != nullptr)
            std::fputs("chat list self-test: cannot write temp cache\n", out);
        // done_cache removes only the cache file. The render file is removed just above the label,
        // so it is reached only once that file was created.
        goto done_cache;
    }
    // A failed existence check and a failed parse both print the same message.
    if (!tg_file_exists(cache_path) ||
        tg_mtproto_chat_list_parse(cache_path, "2", g_self_test_entries,
                                   TG_MTPROTO_PEER_CACHE_CAPACITY, &count) != OK) {
        if (out != nullptr)
            std::fputs("chat list self-test: temp cache reported missing\n", out);
        goto done_cache;
    }
    render = tg_platform_create_temp_beside(base, 1, render_path, sizeof render_path);
    if (render == nullptr) {
        if (out != nullptr)
            std::fputs("chat list self-test: cannot open temp file\n", out);
        goto done_cache;
    }
    // The list is rendered into a file, in UTF-8 and with no style, so the output can be read back
    // and compared exactly.
    tg_mtproto_chat_list_render(render, g_self_test_entries, count, TG_MTPROTO_CHARSET_UTF8,
                                nullptr);
    // Closed before reading so everything written is flushed to the file.
    std::fclose(render);
    if (tg_file_read_text(render_path, g_self_test_actual, sizeof g_self_test_actual,
                          &length) != TG_FILE_OK) {
        if (out != nullptr)
            std::fputs("chat list self-test: cannot open temp file\n", out);
    } else if (length != std::strlen(kSelfTestGolden) ||
               std::memcmp(g_self_test_actual, kSelfTestGolden, length) != 0) {
        if (out != nullptr)
            std::fprintf(out, "chat list self-test: MISMATCH\n---actual(%lu)---\n%s---end---\n",
                         static_cast<unsigned long>(length), g_self_test_actual);
    } else {
        if (out != nullptr)
            std::fputs("chat list self-test: ok (grouped chat-list golden)\n", out);
        rc = 0;
    }
    (void)tg_file_remove(render_path);
done_cache:
    (void)tg_file_remove(cache_path);
    return rc;
}
