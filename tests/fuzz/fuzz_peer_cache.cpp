// Peer cache file loader. The input is written as a cache file and loaded.
// Invariants: the status says whether entries were read; at most 128 entries
// with known types, counted into users and chats; every title and username is
// terminated within its field and free of CR, LF and TAB; saving the loaded
// table and loading it again gives the same public rows (type, id, access
// hash, counters, flags, texts) and the same self label. The file readers
// by index, id and username, the search and the chat list never fail an
// invariant on the same file.
#include "fuzz_support.h"

#include "tg_mtproto_display.h"
#include "tg_mtproto_peer_cache.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

std::string g_dir;
tg_mtproto_peer_cache g_first;
tg_mtproto_peer_cache g_second;
tg_chat_list_entry g_list[TG_MTPROTO_PEER_CACHE_CAPACITY];
FILE *g_sink = nullptr;

std::string input_path() { return g_dir + "/peers.txt"; }
std::string saved_path() { return g_dir + "/saved.txt"; }

bool write_file(const std::string &path, const uint8_t *data, size_t size)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

void check_text(const char *field, size_t size)
{
    const size_t n = kw_fuzz_field_length(field, size);
    KW_FUZZ_CHECK(n < size);
    KW_FUZZ_CHECK(std::memchr(field, '\r', n) == nullptr);
    KW_FUZZ_CHECK(std::memchr(field, '\n', n) == nullptr);
    KW_FUZZ_CHECK(std::memchr(field, '\t', n) == nullptr);
}

void check_table(const tg_mtproto_peer_cache &c, tg_mtproto_peer_cache_status st)
{
    KW_FUZZ_CHECK(st == TG_MTPROTO_PEER_CACHE_OK || st == TG_MTPROTO_PEER_CACHE_FAILED);
    KW_FUZZ_CHECK((st == TG_MTPROTO_PEER_CACHE_OK) == (c.count > 0));
    KW_FUZZ_CHECK(c.count <= TG_MTPROTO_PEER_CACHE_CAPACITY);
    KW_FUZZ_CHECK(c.users + c.chats == c.count);
    for (uint32_t i = 0; i < c.count; ++i) {
        const tg_mtproto_peer_cache_entry &e = c.entries[i];
        KW_FUZZ_CHECK(e.type == TG_MTPROTO_PEER_USER || e.type == TG_MTPROTO_PEER_CHAT ||
                      e.type == TG_MTPROTO_PEER_CHANNEL);
        KW_FUZZ_CHECK(e.self <= 1 && e.bot <= 1 && e.has_access_hash <= 1);
        check_text(e.title, sizeof e.title);
        check_text(e.username, sizeof e.username);
        KW_FUZZ_CHECK(e.thumb_length == 0);
    }
}

bool same_row(const tg_mtproto_peer_cache_entry &a, const tg_mtproto_peer_cache_entry &b)
{
    return a.type == b.type && a.id_high == b.id_high && a.id_low == b.id_low &&
           a.has_access_hash == b.has_access_hash &&
           (!a.has_access_hash ||
            (a.access_hash_high == b.access_hash_high && a.access_hash_low == b.access_hash_low)) &&
           a.top == b.top && a.unread == b.unread && a.bot == b.bot &&
           std::strcmp(a.title, b.title) == 0 && std::strcmp(a.username, b.username) == 0;
}

void remove_scratch()
{
    (void)std::remove(input_path().c_str());
    (void)std::remove(saved_path().c_str());
    (void)rmdir(g_dir.c_str());
    if (g_sink != nullptr)
        std::fclose(g_sink);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    char tmpl[] = "/tmp/kwfuzz-peers-XXXXXX";
    const char *dir = mkdtemp(tmpl);
    KW_FUZZ_CHECK(dir != nullptr);
    g_dir = dir;
    g_sink = std::fopen("/dev/null", "w");
    KW_FUZZ_CHECK(g_sink != nullptr);
    std::atexit(remove_scratch);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 70000)
        return 0;
    const std::string in = input_path();
    KW_FUZZ_CHECK(write_file(in, data, size));
    const tg_mtproto_peer_cache_status st = tg_mtproto_load_peer_cache_file(in.c_str(), &g_first);
    check_table(g_first, st);

    // The readers of single rows on the same file.
    char label[TG_MTPROTO_PEER_LABEL_SIZE];
    char index[TG_MTPROTO_PEER_INDEX_TEXT_SIZE];
    (void)tg_mtproto_load_peer_cache_label(in.c_str(), "1", label, sizeof label);
    check_text(label, sizeof label);
    tg_mtproto_peer_ref peer{};
    if (tg_mtproto_load_peer_cache_peer(in.c_str(), "2", &peer, nullptr, "f") ==
        TG_MTPROTO_PEER_CACHE_OK)
        KW_FUZZ_CHECK(tg_mtproto_peer_ref_addressable(&peer) == 1);
    uint32_t found = 0;
    tg_mtproto_peer_cache_find_by_id(in.c_str(), 0, 1, &found, label, sizeof label);
    check_text(label, sizeof label);
    (void)tg_mtproto_load_self_cache_label(in.c_str(), label, sizeof label);
    if (tg_mtproto_peer_cache_find_username_public_index(in.c_str(), "@a", index, sizeof index,
                                                         label, sizeof label) ==
        TG_MTPROTO_PEER_CACHE_OK)
        KW_FUZZ_CHECK(index[0] >= '1' && index[0] <= '9');
    (void)tg_mtproto_peer_cache_search_public(in.c_str(), "a", g_sink, TG_MTPROTO_CHARSET_LATIN1);
    uint32_t rows = 0;
    if (tg_mtproto_chat_list_parse(in.c_str(), "1", g_list, TG_MTPROTO_PEER_CACHE_CAPACITY,
                                   &rows) == TG_MTPROTO_PEER_CACHE_OK) {
        KW_FUZZ_CHECK(rows <= TG_MTPROTO_PEER_CACHE_CAPACITY);
        for (uint32_t i = 0; i < rows; ++i)
            KW_FUZZ_CHECK(kw_fuzz_field_length(g_list[i].title, sizeof g_list[i].title) <
                          sizeof g_list[i].title);
        tg_mtproto_chat_list_render(g_sink, g_list, rows, TG_MTPROTO_CHARSET_UTF8, nullptr);
    }

    if (st != TG_MTPROTO_PEER_CACHE_OK)
        return 0;
    // Saved and loaded again: the same public rows and the same own label.
    const std::string out = saved_path();
    KW_FUZZ_CHECK(tg_mtproto_save_peer_cache_file(out.c_str(), &g_first, nullptr, "f") ==
                  TG_MTPROTO_PEER_CACHE_OK);
    const tg_mtproto_peer_cache_status again =
        tg_mtproto_load_peer_cache_file(out.c_str(), &g_second);
    check_table(g_second, again);
    const uint32_t n = tg_mtproto_peer_cache_public_count(&g_first);
    KW_FUZZ_CHECK(tg_mtproto_peer_cache_public_count(&g_second) == n);
    for (uint32_t i = 1; i <= n; ++i) {
        const tg_mtproto_peer_cache_entry *a = tg_mtproto_peer_cache_public_entry(&g_first, i);
        const tg_mtproto_peer_cache_entry *b = tg_mtproto_peer_cache_public_entry(&g_second, i);
        KW_FUZZ_CHECK(a != nullptr && b != nullptr && same_row(*a, *b));
    }
    const tg_mtproto_peer_cache_entry *s1 = tg_mtproto_peer_cache_self_entry(&g_first);
    const tg_mtproto_peer_cache_entry *s2 = tg_mtproto_peer_cache_self_entry(&g_second);
    KW_FUZZ_CHECK((s1 == nullptr) == (s2 == nullptr));
    if (s1 != nullptr)
        KW_FUZZ_CHECK(std::strcmp(s1->title, s2->title) == 0 &&
                      std::strcmp(s1->username, s2->username) == 0);
    return 0;
}
