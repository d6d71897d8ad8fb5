/*
 * Exercises the peer cache, starting with its in-memory table of up to 128 entries with add, find,
 * apply, merge and recount. It also covers the line-based file format of header, count, self and
 * peer lines, and the file operations built on that format: public numbering, remove, reorder,
 * search, add-selected, and chat-list parse and render. Two global tables serve as scratch. g_a
 * usually holds the table under test or the one to save, and g_b receives every load made by
 * public_rows, so g_b's contents last only until the next such call. Each file test works in a
 * fresh temporary directory. Printed status lines are captured from a FILE stream and compared as
 * exact text.
 */
#include "tg_mtproto_peer_cache.h"

#include "tg_file.h"
#include "tg_mtproto_avatar_store.h"
#include "tg_mtproto_display.h"
#include "support/kw_tempdir.h"

#include "support/kw_capture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

// Short names for the peer type codes used in the table rows below.
constexpr uint32_t USER = TG_MTPROTO_PEER_USER;
constexpr uint32_t CHAT = TG_MTPROTO_PEER_CHAT;
constexpr uint32_t CHANNEL = TG_MTPROTO_PEER_CHANNEL;

// The tables are large: keep them out of the test's stack.
tg_mtproto_peer_cache g_a;
// Besides public_rows, FileWrittenAndReloaded loads into this table as its reload target.
tg_mtproto_peer_cache g_b;

// Reads the whole file as bytes; a file that cannot be opened yields an empty string rather than
// an error.
std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Overwrites the file with exactly these bytes; binary mode and the string's full length keep
// embedded NUL and CR characters, which the damaged-line cases depend on.
void spit(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Runs print with a FILE stream via kw_capture and returns what was written, so the library's
// status lines can be compared whole.
template <typename Print>
std::string capture(Print print)
{
    return kw_capture(print);
}

// Finds or adds the identity (type, high id 0, low id) and fills title and username through the
// cache's bounded copy. A nonzero hash sets the fixed high word 0xA0000000 plus the low word,
// which is why saved files show access_hash 0xa0000000000000XX. Returns null when the table is
// full and the identity is new.
tg_mtproto_peer_cache_entry *add(tg_mtproto_peer_cache *c, uint32_t type, uint32_t id,
                                 const char *title, const char *username, uint32_t hash = 0,
                                 uint32_t self = 0)
{
    tg_mtproto_peer_cache_entry *e = tg_peer_cache_add(c, type, 0, id);
    if (e == nullptr)
        return nullptr;
    tg_mtproto_peer_cache_copy_text(e->title, sizeof e->title, title);
    tg_mtproto_peer_cache_copy_text(e->username, sizeof e->username, username);
    // Zero means "no hash" here, so an entry saved from this helper without a hash prints '-' in
    // its access_hash field.
    if (hash != 0) {
        e->access_hash_high = 0xA0000000u;
        e->access_hash_low = hash;
        e->has_access_hash = 1;
    }
    e->self = self;
    return e;
}

// The header line the saver writes first; hand-built files prepend it so they look like saved
// ones.
const std::string kHeader = "mtproto-peer-cache-v1\n";

// Builds one peer line in the saved layout. %016x pads the 32-bit id to the 16 hex digits the
// loader wants; the "short id" case shows 0x05 is rejected. rest carries the top, unread, self,
// bot, username and title fields.
std::string peer_line(unsigned index, const char *type, unsigned id, const char *hash,
                      const char *rest)
{
    // 512 bytes covers every call here; the 2000-byte damaged line is built by concatenation
    // instead, because snprintf would cut it.
    char line[512];
    std::snprintf(line, sizeof line, "peer %u type %s id 0x%016x access_hash %s %s\n", index,
                  type, id, hash, rest);
    return line;
}

// Public rows of the file as "index:title" for compact comparisons.
std::string public_rows(const std::string &path)
{
    tg_mtproto_peer_cache *c = &g_b;
    if (tg_mtproto_load_peer_cache_file(path.c_str(), c) != TG_MTPROTO_PEER_CACHE_OK)
        return "<none>";
    std::string rows;
    // Public numbers run from 1 to public_count and skip the self row, so they match the numbers a
    // user types.
    for (uint32_t i = 1; i <= tg_mtproto_peer_cache_public_count(c); ++i) {
        char label[128];
        tg_mtproto_peer_cache_entry_label(tg_mtproto_peer_cache_public_entry(c, i), label,
                                          sizeof label);
        rows += std::to_string(i) + ":" + label + ";";
    }
    return rows;
}

// A cache file of three rows with a self row between the first two.
void three_rows(const std::string &path)
{
    // The self row lands at table index 1, between One and Two, so public 1 is table 0 and public
    // 2 is table 2; the chat has neither hash nor username.
    tg_mtproto_peer_cache_clear(&g_a);
    add(&g_a, USER, 1, "One", "one", 0x11);
    add(&g_a, USER, 99, "Me Myself", "me_user", 0x99, 1);
    add(&g_a, CHAT, 2, "Two", "");
    add(&g_a, CHANNEL, 3, "Three", "three", 0x33);
    // Recomputes the totals written on the count line; FileWrittenAndReloaded shows these leave
    // the self row out.
    tg_mtproto_peer_cache_recount(&g_a);
    ASSERT_EQ(tg_mtproto_save_peer_cache_file(path.c_str(), &g_a, stderr, "test"),
              TG_MTPROTO_PEER_CACHE_OK);
}

// Pins the layout at 412 bytes per entry and a 24-byte head before 128 entries, so any field
// change is caught. Status 1 has no name of its own and reads as "unknown".
TEST(PeerCache, SizesAndNames)
{
    EXPECT_EQ(sizeof(tg_mtproto_peer_cache_entry), 412u);
    EXPECT_EQ(sizeof(tg_mtproto_peer_cache), 24u + 128u * 412u);
    EXPECT_STREQ(tg_mtproto_peer_cache_status_name(0), "ok");
    EXPECT_STREQ(tg_mtproto_peer_cache_status_name(2), "failed");
    EXPECT_STREQ(tg_mtproto_peer_cache_status_name(1), "unknown");
}

TEST(PeerCache, UsernameNormalisation)
{
    struct row {
        const char *in;
        const char *out;
    };
    const row rows[] = {
        {"name", "name"},
        {"@name", "name"},
        {"  \t@@name", "name"},
        {"t.me/name", "name"},
        {"https://t.me/name", "name"},
        {"http://t.me/name", "name"},
        {"HTTPS://T.ME/Name", "Name"},
        {"https://t.me/name/123?start=x", "name"},
        {"t.me/name?x=1", "name"},
        {"@name and more words", "name"},
        {"name\r\n", "name"},
        {"name\tx", "name"},
        {"https://example.org/name", "https:"},
        {"@", ""},
        {"", ""},
        {nullptr, ""},
    };
    for (const row &r : rows) {
        char out[128];
        tg_mtproto_normalize_username(r.in, out, sizeof out);
        EXPECT_STREQ(out, r.out) << (r.in ? r.in : "(null)");
    }
    // 300 characters into a 200-byte buffer come out as 127, so the cap is 127 regardless of
    // buffer size; a 4-byte buffer holds three characters and the terminator.
    std::string long_name(300, 'a');
    char out[200];
    tg_mtproto_normalize_username(long_name.c_str(), out, sizeof out);
    EXPECT_EQ(std::strlen(out), 127u);
    char small[4];
    tg_mtproto_normalize_username("@abcdef", small, sizeof small);
    EXPECT_STREQ(small, "abc");
}

// An empty or null needle or haystack never matches. Only ASCII letters fold, so multi-byte UTF-8
// letters of different case do not match. "aab" is found at index 2 of "xxaab", its last possible
// start.
TEST(PeerCache, AsciiContainsIgnoringCase)
{
    struct row {
        const char *haystack;
        const char *needle;
        int expected;
    };
    const row rows[] = {
        {"Ada Lovelace", "love", 1}, {"Ada Lovelace", "ADA", 1}, {"Ada", "Ada Lovelace", 0},
        {"abc", "", 0},              {"", "a", 0},               {nullptr, "a", 0},
        {"abc", nullptr, 0},         {"xxaab", "aab", 1},        {"\xc3\x84rger", "\xc3\xa4", 0},
    };
    for (const row &r : rows)
        EXPECT_EQ(tg_mtproto_ascii_contains_ci(r.haystack, r.needle), r.expected)
            << (r.haystack ? r.haystack : "(null)") << " / " << (r.needle ? r.needle : "(null)");
}

// Fills all 128 slots with user ids 100 to 227.
TEST(PeerCache, AddFindAndTheLimit)
{
    tg_mtproto_peer_cache *c = &g_a;
    tg_mtproto_peer_cache_clear(c);
    for (uint32_t i = 0; i < 128; ++i)
        ASSERT_NE(tg_peer_cache_add(c, USER, 0, 100 + i), nullptr);
    EXPECT_EQ(c->count, 128u);
    EXPECT_EQ(c->truncated, 0u);
    // An existing identity is found even when full; a new one is dropped.
    EXPECT_EQ(tg_peer_cache_add(c, USER, 0, 100), &c->entries[0]);
    EXPECT_EQ(tg_peer_cache_add(c, CHAT, 0, 100), nullptr);
    EXPECT_EQ(c->truncated, 1u);
    EXPECT_EQ(c->count, 128u);
    // Lookup keys on type, high id and low id together, so the same low id under another type or
    // high id is a different peer.
    EXPECT_EQ(tg_peer_cache_find(c, CHANNEL, 0, 100), nullptr);
    EXPECT_EQ(tg_peer_cache_find(c, USER, 1, 100), nullptr);

    kw_tempdir dir;
    const std::string path = dir.file("peers.txt");
    // A null stream is accepted by save; the full table writes 128 peer lines followed by a
    // truncated flag line.
    ASSERT_EQ(tg_mtproto_save_peer_cache_file(path.c_str(), c, nullptr, "t"),
              TG_MTPROTO_PEER_CACHE_OK);
    const std::string text = slurp(path);
    EXPECT_NE(text.find("\npeer 128 type user"), std::string::npos);
    // "truncated yes\n" is 14 bytes, so this checks that it is the file's last line.
    EXPECT_EQ(text.substr(text.size() - 14), "truncated yes\n");

    // A file of 130 rows loads 128 and flags the rest.
    std::string big = kHeader;
    // Rows 129 and 130 find no room. The loader stops at 128 and sets truncated, and entries keep
    // file order, so entries[127] holds id 128. All 128 are chat rows, so chats is 128.
    for (unsigned i = 1; i <= 130; ++i)
        big += peer_line(i, "chat", i, "-", "top 0 unread 0 self no bot no username - title -");
    spit(path, big);
    ASSERT_EQ(tg_mtproto_load_peer_cache_file(path.c_str(), c), TG_MTPROTO_PEER_CACHE_OK);
    EXPECT_EQ(c->count, 128u);
    EXPECT_EQ(c->truncated, 1u);
    EXPECT_EQ(c->chats, 128u);
    EXPECT_EQ(c->entries[127].id_low, 128u);
}

// An unknown peer is added only when accept_new is set. An entry that exists but is not listed is
// updated only when accept_new is set. A listed entry is always updated. Here applied is the
// return value and count_after the table size afterwards.
TEST(PeerCache, ApplyFollowsTheListedRule)
{
    struct row {
        const char *what;
        int existing;   // 0 none, 1 unlisted, 2 listed
        int accept_new;
        int applied;
        uint32_t count_after;
    };
    const row rows[] = {
        {"unknown peer, new not accepted", 0, 0, 0, 0},
        {"unknown peer, new accepted", 0, 1, 1, 1},
        {"bare entry, new not accepted", 1, 0, 0, 1},
        {"bare entry, new accepted", 1, 1, 1, 1},
        {"listed entry", 2, 0, 1, 1},
    };
    for (const row &r : rows) {
        tg_mtproto_peer_cache *c = &g_a;
        tg_mtproto_peer_cache_clear(c);
        c->accept_new = static_cast<uint32_t>(r.accept_new);
        // The entry is created bare, with only its identity, and listed is set per case.
        if (r.existing != 0)
            tg_peer_cache_add(c, CHANNEL, 0, 7)->listed = r.existing == 2 ? 1 : 0;
        // The values 1, 2, 1 after the identity come back as has_access_hash 1 and access_hash_low
        // 2. Tab, CR and LF in the title each become one space, turning "A\tB\r\nC" into "A B  C".
        EXPECT_EQ(tg_peer_cache_apply_chat(c, CHANNEL, 0, 7, 1, 2, 1, "A\tB\r\nC", "chan"),
                  r.applied)
            << r.what;
        EXPECT_EQ(c->count, r.count_after) << r.what;
        if (r.applied) {
            const tg_mtproto_peer_cache_entry &e = c->entries[0];
            EXPECT_STREQ(e.title, "A B  C") << r.what;
            EXPECT_STREQ(e.username, "chan") << r.what;
            EXPECT_EQ(e.has_access_hash, 1u) << r.what;
            EXPECT_EQ(e.access_hash_low, 2u) << r.what;
            EXPECT_EQ(e.listed, r.existing == 1 ? 0u : 1u) << r.what; // found, not marked
        }
    }

    // A later object without an access hash keeps the known one.
    tg_mtproto_peer_cache *c = &g_a;
    tg_mtproto_peer_cache_clear(c);
    c->accept_new = 1;
    // The second call passes zero for all three hash values; the hash from the first call survives
    // while the title is replaced.
    ASSERT_EQ(tg_peer_cache_apply_chat(c, CHANNEL, 0, 7, 5, 6, 1, "T", ""), 1);
    ASSERT_EQ(tg_peer_cache_apply_chat(c, CHANNEL, 0, 7, 0, 0, 0, "T2", ""), 1);
    EXPECT_EQ(c->entries[0].access_hash_low, 6u);
    EXPECT_STREQ(c->entries[0].title, "T2");
}

// A user's title is first and last name joined by a space, or whichever one is present, or the
// username when both are empty; with none of them the title is empty.
TEST(PeerCache, ApplyUserTitlesAndPhoto)
{
    struct row {
        const char *first;
        const char *last;
        const char *username;
        const char *title;
    };
    const row rows[] = {
        {"Ada", "Lovelace", "ada", "Ada Lovelace"},
        {"Ada", "", "ada", "Ada"},
        {"", "Lovelace", "ada", "Lovelace"},
        {"", "", "ada", "ada"},
        {"", "", "", ""},
    };
    static tg_mtproto_peer_user u;
    for (const row &r : rows) {
        tg_mtproto_peer_cache *c = &g_a;
        tg_mtproto_peer_cache_clear(c);
        c->accept_new = 1;
        // Reset to a zero value before each case so no field carries over from the previous row.
        u = tg_mtproto_peer_user{};
        u.id_low = 42;
        u.access_hash_low = 9;
        u.has_access_hash = 1;
        u.bot = 1;
        std::strcpy(u.first_name, r.first);
        std::strcpy(u.last_name, r.last);
        std::strcpy(u.username, r.username);
        ASSERT_EQ(tg_peer_cache_apply_user(c, &u), 1);
        EXPECT_STREQ(c->entries[0].title, r.title);
        EXPECT_STREQ(c->entries[0].username, r.username);
        EXPECT_EQ(c->entries[0].bot, 1u);
        EXPECT_EQ(c->entries[0].type, USER);
    }

    // Two names of 95 bytes each are cut to 127 bytes.
    tg_mtproto_peer_cache_clear(&g_a);
    g_a.accept_new = 1;
    u = tg_mtproto_peer_user{};
    std::memset(u.first_name, 'f', 95);
    std::memset(u.last_name, 'l', 95);
    ASSERT_EQ(tg_peer_cache_apply_user(&g_a, &u), 1);
    EXPECT_EQ(std::strlen(g_a.entries[0].title), 127u);

    // A stripped thumbnail goes to the entry and the avatar store.
    tg_mtproto_avatar_store_clear();
    tg_mtproto_peer_cache_clear(&g_a);
    g_a.accept_new = 1;
    u = tg_mtproto_peer_user{};
    u.id_low = 77;
    u.has_photo = 1;
    u.photo_id_low = 555;
    u.photo_dc = 4;
    u.thumb_length = 3;
    u.thumb[0] = 1;
    u.thumb[1] = 2;
    u.thumb[2] = 3;
    ASSERT_EQ(tg_peer_cache_apply_user(&g_a, &u), 1);
    EXPECT_EQ(g_a.entries[0].photo_id_low, 555u);
    EXPECT_EQ(g_a.entries[0].photo_dc, 4u);
    EXPECT_EQ(g_a.entries[0].thumb_length, 3u);
    const uint8_t *thumb = nullptr;
    uint32_t length = 0;
    // Lookup by high id 0 and low id 77 finds the three bytes stored when the user was applied.
    ASSERT_EQ(tg_mtproto_avatar_thumb_lookup(0, 77, &thumb, &length), 1);
    EXPECT_EQ(length, 3u);
    // A thumbnail above 128 bytes is not taken.
    u.id_low = 78;
    u.thumb_length = 129;
    ASSERT_EQ(tg_peer_cache_apply_user(&g_a, &u), 1);
    // entries[1] is the new id 78, appended after 77.
    EXPECT_EQ(g_a.entries[1].thumb_length, 0u);
    EXPECT_EQ(tg_mtproto_avatar_thumb_lookup(0, 78, &thumb, &length), 0);
}

// When s is merged into d, an identity already in d takes s's unread count but keeps d's title,
// username and access hash where s has none. New identities are appended and truncated is carried
// over. d's dialog total of 10 is not replaced by s's 4. Totals are recomputed, with the channel
// counted among chats, giving users 1 and chats 2.
TEST(PeerCache, MergeKeepsWhatTheNewEntryLacks)
{
    tg_mtproto_peer_cache *d = &g_a;
    static tg_mtproto_peer_cache s;
    tg_mtproto_peer_cache_clear(d);
    tg_mtproto_peer_cache_clear(&s);
    d->total_dialogs = 10;
    add(d, USER, 1, "Old Title", "olduser", 0x77);
    add(d, CHAT, 2, "Group", "");
    s.total_dialogs = 4;
    tg_mtproto_peer_cache_entry *e = add(&s, USER, 1, "", "");
    e->unread = 5;
    add(&s, CHANNEL, 3, "New", "new", 0x33);
    s.truncated = 1;
    tg_mtproto_merge_peer_cache(d, &s);
    EXPECT_EQ(d->count, 3u);
    EXPECT_EQ(d->total_dialogs, 10u);
    EXPECT_EQ(d->truncated, 1u);
    EXPECT_EQ(d->users, 1u);
    EXPECT_EQ(d->chats, 2u);
    EXPECT_EQ(d->entries[0].unread, 5u);
    EXPECT_EQ(d->entries[0].has_access_hash, 1u);
    EXPECT_EQ(d->entries[0].access_hash_low, 0x77u);
    EXPECT_STREQ(d->entries[0].title, "Old Title");
    EXPECT_STREQ(d->entries[0].username, "olduser");
    EXPECT_STREQ(d->entries[2].title, "New");

    // A full destination drops new peers and flags it.
    tg_mtproto_peer_cache_clear(d);
    for (uint32_t i = 0; i < 128; ++i)
        ASSERT_NE(tg_peer_cache_add(d, USER, 0, 1000 + i), nullptr);
    tg_mtproto_peer_cache_clear(&s);
    add(&s, USER, 5, "X", "");
    // d already holds 128 entries, so user 5 from s is dropped.
    tg_mtproto_merge_peer_cache(d, &s);
    EXPECT_EQ(d->count, 128u);
    EXPECT_EQ(d->truncated, 1u);
}

// The own account keeps one row, the first, whatever order the reads come in.
TEST(PeerCache, MergeKeepsOneOwnRowFirst)
{
    tg_mtproto_peer_cache *d = &g_a;
    static tg_mtproto_peer_cache s;
    struct merge_case {
        const char *name;
        bool own_row_loaded; // the file's self row (no id) is already there
    };
    for (const merge_case &c : {merge_case{"own row from the file", true},
                                merge_case{"no own row yet", false}}) {
        SCOPED_TRACE(c.name);
        tg_mtproto_peer_cache_clear(d);
        if (c.own_row_loaded)
            add(d, USER, 0, "Me From File", "me")->self = 1;
        add(d, USER, 11, "Bob", "bob");
        for (int read = 0; read < 2; ++read) { // the first page read twice
            tg_mtproto_peer_cache_clear(&s);
            add(&s, USER, 11, "Bob", "bob");
            add(&s, USER, 7, "Me", "me")->self = 1;
            // Each merge brings a self row with id 7. Whether or not an id-less self row was
            // loaded, the result is one self row placed first, and the second read does not add it
            // again.
            tg_mtproto_merge_peer_cache(d, &s);
        }
        // One self row plus Bob in both cases; public_count of 1 shows the self row is not
        // numbered.
        ASSERT_EQ(d->count, 2u);
        EXPECT_EQ(d->entries[0].self, 1u);
        EXPECT_EQ(d->entries[0].id_low, 7u);
        EXPECT_STREQ(d->entries[0].title, "Me");
        EXPECT_EQ(d->entries[1].id_low, 11u);
        EXPECT_EQ(tg_mtproto_peer_cache_public_count(d), 1u);
    }
}

// Saves a known table and compares the exact text. The self row becomes a "self" line with no id
// or hash, and every other row a numbered "peer" line. Tabs in titles are written as spaces, an
// empty title or username as '-', and a missing hash as '-'. The count line leaves the self row
// out.
TEST(PeerCache, FileWrittenAndReloaded)
{
    kw_tempdir dir;
    const std::string path = dir.file("peers.txt");
    tg_mtproto_peer_cache *c = &g_a;
    tg_mtproto_peer_cache_clear(c);
    c->total_dialogs = 7;
    tg_mtproto_peer_cache_entry *e = add(c, USER, 0x1234, "Ada\tLovelace", "ada", 0x55);
    e->top = 40;
    e->unread = 3;
    e->bot = 1;
    add(c, USER, 99, "Me", "me_user", 0x99, 1);
    e = add(c, CHAT, 0x457, "Lab Group", "");
    e->unread = 9;
    add(c, CHANNEL, 0x4d2, "", "news", 0x88);
    tg_mtproto_peer_cache_recount(c);
    ASSERT_EQ(tg_mtproto_save_peer_cache_file(path.c_str(), c, stderr, "t"),
              TG_MTPROTO_PEER_CACHE_OK);
    const std::string expected =
        kHeader + "count 3 total_dialogs 7 users 1 chats 2\n" +
        "self username me_user title Me\n" +
        "peer 1 type user id 0x0000000000001234 access_hash 0xa000000000000055 top 40 unread 3 "
        "self no bot yes username ada title Ada Lovelace\n" +
        "peer 2 type chat id 0x0000000000000457 access_hash - top 0 unread 9 self no bot no "
        "username - title Lab Group\n" +
        "peer 3 type channel id 0x00000000000004d2 access_hash 0xa000000000000088 top 0 unread 0 "
        "self no bot no username news title -\n";
    EXPECT_EQ(slurp(path), expected);

    tg_mtproto_peer_cache *r = &g_b;
    ASSERT_EQ(tg_mtproto_load_peer_cache_file(path.c_str(), r), TG_MTPROTO_PEER_CACHE_OK);
    // Loading puts the self line back as entries[0], ahead of the peers, so four entries return.
    // The file's total_dialogs value is not restored and reads as 0.
    EXPECT_EQ(r->count, 4u);
    EXPECT_EQ(r->users, 2u); // the self entry counts as a user
    EXPECT_EQ(r->chats, 2u);
    EXPECT_EQ(r->total_dialogs, 0u);
    const tg_mtproto_peer_cache_entry &self = r->entries[0];
    EXPECT_EQ(self.self, 1u);
    EXPECT_STREQ(self.title, "Me");
    EXPECT_STREQ(self.username, "me_user");
    const tg_mtproto_peer_cache_entry &ada = r->entries[1];
    EXPECT_EQ(ada.id_low, 0x1234u);
    // The saved hash splits back into the high word 0xA0000000 and the low word 0x55.
    EXPECT_EQ(ada.access_hash_high, 0xA0000000u);
    EXPECT_EQ(ada.access_hash_low, 0x55u);
    EXPECT_EQ(ada.has_access_hash, 1u);
    EXPECT_EQ(ada.top, 40u);
    EXPECT_EQ(ada.unread, 3u);
    EXPECT_EQ(ada.bot, 1u);
    EXPECT_STREQ(ada.title, "Ada Lovelace");
    EXPECT_EQ(r->entries[2].has_access_hash, 0u);
    EXPECT_STREQ(r->entries[3].title, "");
    EXPECT_STREQ(r->entries[3].username, "news");

    // Saved again, the file is the same apart from the dialog total.
    ASSERT_EQ(tg_mtproto_save_peer_cache_file(path.c_str(), r, stderr, "t"),
              TG_MTPROTO_PEER_CACHE_OK);
    std::string again = expected;
    // "total_dialogs 7" is 15 characters, the span replaced.
    again.replace(again.find("total_dialogs 7"), 15, "total_dialogs 0");
    EXPECT_EQ(slurp(path), again);

    // Only a self entry: count 0, the self line, no peer lines.
    tg_mtproto_peer_cache_clear(c);
    add(c, USER, 99, "", "", 0x99, 1);
    tg_mtproto_peer_cache_recount(c);
    ASSERT_EQ(tg_mtproto_save_peer_cache_file(path.c_str(), c, stderr, "t"),
              TG_MTPROTO_PEER_CACHE_OK);
    EXPECT_EQ(slurp(path), kHeader + "count 0 total_dialogs 0 users 0 chats 0\n" +
                               "self username - title -\n");
}

// Each case writes a single-line file and loads it. Success means status OK and one entry;
// otherwise the status is FAILED with no entries, so a file whose only line is bad fails as a
// whole. A bad access hash degrades to "no hash" instead of rejecting the row. An overlong line is
// kept with a shortened title, and a trailing CR is dropped.
TEST(PeerCache, DamagedLinesAreSkipped)
{
    // The fields after the access hash in the order the loader reads them; the "no bot field" case
    // shows one missing field rejects the line.
    const std::string good = "top 1 unread 2 self no bot no username u title T";
    struct row {
        const char *what;
        std::string line;
        int loaded;
    };
    const row rows[] = {
        {"a good row", peer_line(1, "user", 5, "0x0000000000000001", good.c_str()), 1},
        {"unknown type", peer_line(1, "group", 5, "-", good.c_str()), 0},
        {"short id", "peer 1 type user id 0x05 access_hash - " + good + "\n", 0},
        {"id with a sign", "peer 1 type user id -0x0000000000000005 access_hash - " + good + "\n",
         0},
        {"no bot field", peer_line(1, "user", 5, "-", "top 1 unread 2 self no username u"), 0},
        {"top not a number", peer_line(1, "user", 5, "-", "top x unread 2 self no bot no"), 0},
        {"top above 32 bits",
         peer_line(1, "user", 5, "-", "top 4294967296 unread 2 self no bot no"), 0},
        {"index negative", "peer -1 type user id 0x0000000000000005 access_hash - " + good + "\n",
         0},
        {"nine fields, no texts", peer_line(1, "user", 5, "-", "top 1 unread 2 self no bot no"), 1},
        {"a NUL inside", peer_line(1, "user", 5, "-", good.c_str()).insert(3, 1, '\0'), 0},
        {"header and truncated lines", "mtproto-peer-cache-v1\ntruncated yes\ncount 1\n", 0},
        {"bad access hash is none",
         peer_line(1, "channel", 5, "0xzz00000000000000", good.c_str()), 1},
        {"a self line", "self username me title Me Myself\n", 1},
        {"a line of 2000 bytes",
         "peer 1 type chat id 0x0000000000000005 access_hash - " + good +
             std::string(2000, 'x') + "\n",
         1},
        {"CRLF line end", peer_line(1, "chat", 5, "-", (good + "\r").c_str()), 1},
    };
    kw_tempdir dir;
    const std::string path = dir.file("peers.txt");
    for (const row &r : rows) {
        spit(path, r.line);
        tg_mtproto_peer_cache *c = &g_a;
        // g_a is not cleared between cases, so the load itself must reset the table for count to
        // read 0 or 1.
        const auto rc = tg_mtproto_load_peer_cache_file(path.c_str(), c);
        EXPECT_EQ(rc, r.loaded ? TG_MTPROTO_PEER_CACHE_OK : TG_MTPROTO_PEER_CACHE_FAILED)
            << r.what;
        EXPECT_EQ(c->count, r.loaded ? 1u : 0u) << r.what;
        if (r.loaded && c->count == 1) {
            // The 2000-byte case checks the title fits its field, and the CRLF case that the CR is
            // not kept in the title.
            EXPECT_LT(std::strlen(c->entries[0].title), 128u) << r.what;
            EXPECT_EQ(std::strchr(c->entries[0].title, '\r'), nullptr) << r.what;
        }
    }
    // Extra blanks around username and title are trimmed and the final CR dropped, leaving "u" and
    // "T x".
    spit(path, peer_line(1, "user", 5, "-",
                         "top 1 unread 2 self no bot no username  u  title  T x \r"));
    ASSERT_EQ(tg_mtproto_load_peer_cache_file(path.c_str(), &g_a), TG_MTPROTO_PEER_CACHE_OK);
    EXPECT_STREQ(g_a.entries[0].username, "u");
    EXPECT_STREQ(g_a.entries[0].title, "T x");
    // Tabs become spaces before the split; a username is one word.
    spit(path, peer_line(1, "user", 5, "-",
                         "top 1 unread 2 self no bot no username a\ttitle\tb title T"));
    ASSERT_EQ(tg_mtproto_load_peer_cache_file(path.c_str(), &g_a), TG_MTPROTO_PEER_CACHE_OK);
    EXPECT_STREQ(g_a.entries[0].username, "a");
    // The username ends at its first word, "a". Everything after the next "title" word is the
    // title, including the literal word "title".
    EXPECT_STREQ(g_a.entries[0].title, "b title T");
    ASSERT_EQ(tg_mtproto_save_peer_cache_file(path.c_str(), &g_a, stderr, "t"),
              TG_MTPROTO_PEER_CACHE_OK);
    // Saving writes the same fields back, so the line would load unchanged.
    EXPECT_NE(slurp(path).find(" username a title b title T\n"), std::string::npos);
    tg_mtproto_peer_cache_clear(&g_a);
    // A username with a leading blank and two words is saved as its first word only.
    add(&g_a, USER, 6, "T", " two words", 0x1);
    ASSERT_EQ(tg_mtproto_save_peer_cache_file(path.c_str(), &g_a, stderr, "t"),
              TG_MTPROTO_PEER_CACHE_OK);
    EXPECT_NE(slurp(path).find(" username two title T\n"), std::string::npos);
    EXPECT_EQ(tg_mtproto_load_peer_cache_file(dir.file("missing").c_str(), &g_a),
              TG_MTPROTO_PEER_CACHE_FAILED);
}

// A 256-byte file-size limit makes saving twenty long rows fail at close, and the old three-row
// file must stay byte for byte as it was.
TEST(PeerCache, FailedSaveLeavesTheOldFile)
{
    kw_tempdir dir;
    const std::string path = dir.file("peers.txt");
    three_rows(path);
    const std::string before = slurp(path);
    ASSERT_FALSE(before.empty());

    tg_mtproto_peer_cache_clear(&g_a);
    for (uint32_t i = 0; i < 20; ++i)
        add(&g_a, USER, 500 + i, "Somebody With A Long Name", "somebody", 0x1);
    // No file larger than 256 bytes can be written now (root included).
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // SIGXFSZ is ignored so that crossing the limit makes the write fail instead of ending the
    // process.
    void (*old_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 256;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string lines = capture([&](FILE *f) {
        EXPECT_EQ(tg_mtproto_save_peer_cache_file(path.c_str(), &g_a, f, "chat cache"),
                  TG_MTPROTO_PEER_CACHE_FAILED);
    });
    // Limit and handler are restored right away so the rest of this test and later tests write
    // files normally.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
    // Only the close failure is printed, after the caller's prefix.
    EXPECT_EQ(lines, "chat cache: peer-cache-close-failed\n");
    EXPECT_EQ(slurp(path), before);

    // A directory that does not exist cannot be opened.
    const std::string nowhere = dir.file("no/such/dir/peers.txt");
    EXPECT_EQ(capture([&](FILE *f) {
                  EXPECT_EQ(tg_mtproto_save_peer_cache_file(nowhere.c_str(), &g_a, f, "x"),
                            TG_MTPROTO_PEER_CACHE_FAILED);
              }),
              "x: peer-cache-open-failed\n");
    // A null path fails; with a null stream there is nothing to print to.
    EXPECT_EQ(tg_mtproto_save_peer_cache_file(nullptr, &g_a, nullptr, "x"),
              TG_MTPROTO_PEER_CACHE_FAILED);

    // The file operations that save report their own line and leave the file.
    small.rlim_cur = 256;
    old_handler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    char label[128];
    const std::string removed = capture([&](FILE *f) {
        // Both operations load the three-row file and save it back, and that save hits the same
        // limit.
        EXPECT_EQ(tg_mtproto_peer_cache_remove_public_index(path.c_str(), "1", label,
                                                            sizeof label, f),
                  TG_MTPROTO_PEER_CACHE_FAILED);
    });
    const std::string reordered = capture([&](FILE *f) {
        EXPECT_EQ(tg_mtproto_peer_cache_reorder_public_index(path.c_str(), 1, 3, f),
                  TG_MTPROTO_PEER_CACHE_FAILED);
    });
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
    // Each prints the save's line under the fixed prefix "chat cache", then its own user message.
    EXPECT_EQ(removed, "chat cache: peer-cache-close-failed\nCould not update cached chats.\n");
    EXPECT_EQ(reordered, "chat cache: peer-cache-close-failed\nCould not save chat order.\n");
    EXPECT_EQ(slurp(path), before);
}

TEST(PeerCache, PublicIndexesSkipTheSelfRow)
{
    kw_tempdir dir;
    const std::string path = dir.file("peers.txt");
    // three_rows leaves g_a holding the saved table, with the self row at table index 1, so the
    // public numbering is checked on it directly.
    three_rows(path);
    EXPECT_EQ(public_rows(path), "1:One;2:Two;3:Three;");
    EXPECT_EQ(tg_mtproto_peer_cache_public_count(&g_a), 3u);
    // public_index_of maps a table index to its public number: 0 gives 1, the self row at 1 gives
    // 0, 2 and 3 keep their values, and 4, past the end, gives 0.
    EXPECT_EQ(tg_mtproto_peer_cache_public_index_of(&g_a, 0), 1u);
    EXPECT_EQ(tg_mtproto_peer_cache_public_index_of(&g_a, 1), 0u); // self
    EXPECT_EQ(tg_mtproto_peer_cache_public_index_of(&g_a, 2), 2u);
    EXPECT_EQ(tg_mtproto_peer_cache_public_index_of(&g_a, 3), 3u);
    EXPECT_EQ(tg_mtproto_peer_cache_public_index_of(&g_a, 4), 0u);
    // Public numbers start at 1, so 0 and anything above public_count give null.
    EXPECT_EQ(tg_mtproto_peer_cache_public_entry(&g_a, 0), nullptr);
    EXPECT_EQ(tg_mtproto_peer_cache_public_entry(&g_a, 4), nullptr);

    struct label_row {
        const char *index;
        int ok;
        const char *label;
    };
    // The index text must be plain decimal within the public range. On failure the label is
    // emptied rather than left as "junk".
    const label_row labels[] = {
        {"1", 1, "One"}, {"3", 1, "Three"}, {"4", 0, ""}, {"0", 0, ""},
        {"", 0, ""},     {"1x", 0, ""},     {"-1", 0, ""}, {"99999999999", 0, ""},
    };
    for (const label_row &r : labels) {
        char label[128] = "junk";
        EXPECT_EQ(tg_mtproto_load_peer_cache_label(path.c_str(), r.index, label, sizeof label),
                  r.ok ? TG_MTPROTO_PEER_CACHE_OK : TG_MTPROTO_PEER_CACHE_FAILED)
            << r.index;
        EXPECT_STREQ(label, r.label) << r.index;
    }

    // index starts as 9 to show the lookup writes it in both cases.
    uint32_t index = 9;
    char label[128];
    tg_mtproto_peer_cache_find_by_id(path.c_str(), 0, 3, &index, label, sizeof label);
    EXPECT_EQ(index, 3u);
    EXPECT_STREQ(label, "Three");
    // Id 99 belongs to the self row.
    tg_mtproto_peer_cache_find_by_id(path.c_str(), 0, 99, &index, label, sizeof label);
    EXPECT_EQ(index, 0u); // the self row has no public index
    EXPECT_STREQ(label, "");

    // The self label is the title from the file's self line.
    ASSERT_EQ(tg_mtproto_load_self_cache_label(path.c_str(), label, sizeof label),
              TG_MTPROTO_PEER_CACHE_OK);
    EXPECT_STREQ(label, "Me Myself");
    EXPECT_EQ(tg_mtproto_load_self_cache_label(dir.file("none").c_str(), label, sizeof label),
              TG_MTPROTO_PEER_CACHE_FAILED);
}

// Turns a public index into a peer reference. Users and channels need an access hash to be usable;
// plain chats do not. Row 5 has an unknown type and row 6 stops after its type. Each failure
// prints one reason line after the prefix "p" and leaves peer.type at 0.
TEST(PeerCache, LoadPeerOfAPublicIndex)
{
    kw_tempdir dir;
    const std::string path = dir.file("peers.txt");
    const std::string rest = "top 0 unread 0 self no bot no username - title X";
    // The hash 0x0000000100000002 splits into high word 1 and low word 2, checked at the end.
    spit(path, kHeader + peer_line(1, "user", 1, "0x0000000100000002", rest.c_str()) +
                   peer_line(2, "user", 2, "-", rest.c_str()) +
                   peer_line(3, "chat", 3, "-", rest.c_str()) +
                   peer_line(4, "channel", 4, "-", rest.c_str()) +
                   "peer 5 type group id 0x0000000000000005\n" + "peer 6 type user\n");
    struct row {
        const char *path;
        const char *index;
        const char *line;
        uint32_t type;
    };
    const std::string missing = dir.file("missing");
    // Index 7 is past the six rows. Index 0, non-numeric text and a null path are all argument
    // errors, and a missing file fails at open.
    const row rows[] = {
        {path.c_str(), "1", "", USER},
        {path.c_str(), "2", "p: peer-cache-access-hash-missing\n", 0},
        {path.c_str(), "3", "", CHAT},
        {path.c_str(), "4", "p: peer-cache-access-hash-missing\n", 0},
        {path.c_str(), "5", "p: peer-cache-type-unsupported\n", 0},
        {path.c_str(), "6", "p: peer-cache-parse-failed\n", 0},
        {path.c_str(), "7", "p: peer-cache-index-not-found\n", 0},
        {path.c_str(), "0", "p: invalid-peer-cache-arguments\n", 0},
        {path.c_str(), "x", "p: invalid-peer-cache-arguments\n", 0},
        {nullptr, "1", "p: invalid-peer-cache-arguments\n", 0},
        {missing.c_str(), "1", "p: peer-cache-open-failed\n", 0},
    };
    for (const row &r : rows) {
        tg_mtproto_peer_ref peer{};
        const std::string lines = capture([&](FILE *f) {
            EXPECT_EQ(tg_mtproto_load_peer_cache_peer(r.path, r.index, &peer, f, "p"),
                      r.type != 0 ? TG_MTPROTO_PEER_CACHE_OK : TG_MTPROTO_PEER_CACHE_FAILED)
                << r.index;
        });
        EXPECT_EQ(lines, r.line) << r.index;
        EXPECT_EQ(peer.type, r.type) << r.index;
    }
    tg_mtproto_peer_ref peer{};
    // A null stream is accepted here and the call succeeds without printing.
    ASSERT_EQ(tg_mtproto_load_peer_cache_peer(path.c_str(), "1", &peer, nullptr, "p"),
              TG_MTPROTO_PEER_CACHE_OK);
    EXPECT_EQ(peer.id_low, 1u);
    EXPECT_EQ(peer.access_hash_high, 1u);
    EXPECT_EQ(peer.access_hash_low, 2u);
    EXPECT_EQ(peer.has_access_hash, 1u);
}

// Each remove case starts from a fresh three-row file, removes one public index, and checks the
// printed line, the returned label and the remaining numbering. The self line must still load
// afterwards.
TEST(PeerCache, RemoveAndReorder)
{
    kw_tempdir dir;
    const std::string path = dir.file("peers.txt");
    struct remove_row {
        const char *index;
        const char *line;
        const char *label;
        const char *rows;
    };
    // A number past the end prints "not found", while 0 and non-numbers print the usage text; the
    // rows stay as they were in both.
    const remove_row removes[] = {
        {"2", "", "Two", "1:One;2:Three;"},
        {"1", "", "One", "1:Two;2:Three;"},
        {"3", "", "Three", "1:One;2:Two;"},
        {"4", "Chat number not found.\n", "", "1:One;2:Two;3:Three;"},
        {"0", "Use /remove <number>.\n", "", "1:One;2:Two;3:Three;"},
        {"two", "Use /remove <number>.\n", "", "1:One;2:Two;3:Three;"},
    };
    for (const remove_row &r : removes) {
        three_rows(path);
        char label[128];
        const std::string lines = capture([&](FILE *f) {
            (void)tg_mtproto_peer_cache_remove_public_index(path.c_str(), r.index, label,
                                                            sizeof label, f);
        });
        EXPECT_EQ(lines, r.line) << r.index;
        EXPECT_STREQ(label, r.label) << r.index;
        EXPECT_EQ(public_rows(path), r.rows) << r.index;
        char self[128];
        EXPECT_EQ(tg_mtproto_load_self_cache_label(path.c_str(), self, sizeof self),
                  TG_MTPROTO_PEER_CACHE_OK);
    }
    char label[128];
    // A missing file is reported as having nothing to remove.
    EXPECT_EQ(capture([&](FILE *f) {
                  (void)tg_mtproto_peer_cache_remove_public_index(dir.file("none").c_str(), "1",
                                                                  label, sizeof label, f);
              }),
              "No cached chats to remove.\n");

    struct reorder_row {
        uint32_t from;
        uint32_t to;
        int ok;
        const char *rows;
    };
    // The row at public index from moves to public index to and the rows between shift, so 3->1
    // gives Three, One, Two and 1->3 gives Two, Three, One. Moving a row onto itself succeeds
    // without change; from 0 or past the end fails.
    const reorder_row reorders[] = {
        {3, 1, 1, "1:Three;2:One;3:Two;"}, {1, 3, 1, "1:Two;2:Three;3:One;"},
        {2, 3, 1, "1:One;2:Three;3:Two;"}, {2, 2, 1, "1:One;2:Two;3:Three;"},
        {4, 1, 0, "1:One;2:Two;3:Three;"}, {0, 1, 0, "1:One;2:Two;3:Three;"},
    };
    for (const reorder_row &r : reorders) {
        three_rows(path);
        EXPECT_EQ(tg_mtproto_peer_cache_reorder_public_index(path.c_str(), r.from, r.to, nullptr),
                  r.ok ? TG_MTPROTO_PEER_CACHE_OK : TG_MTPROTO_PEER_CACHE_FAILED)
            << r.from << "->" << r.to;
        EXPECT_EQ(public_rows(path), r.rows) << r.from << "->" << r.to;
    }
    // The self row stays in place and keeps out of the numbering.
    three_rows(path);
    ASSERT_EQ(tg_mtproto_peer_cache_reorder_public_index(path.c_str(), 3, 1, nullptr),
              TG_MTPROTO_PEER_CACHE_OK);
    // After reload, users 2 counts One and the self row, and chats 2 counts Two and Three.
    ASSERT_EQ(tg_mtproto_load_peer_cache_file(path.c_str(), &g_a), TG_MTPROTO_PEER_CACHE_OK);
    EXPECT_EQ(g_a.entries[0].self, 1u);
    EXPECT_EQ(g_a.users, 2u);
    EXPECT_EQ(g_a.chats, 2u);
    EXPECT_EQ(capture([&](FILE *f) {
                  (void)tg_mtproto_peer_cache_reorder_public_index(dir.file("none").c_str(), 1,
                                                                   2, f);
              }),
              "No cached chats to reorder.\n");
}

// Searches the saved file by name against title and username. Matches print as public number,
// title and "(@username)", and the self row is never listed. The query is trimmed and matched
// without case, so "self" finds nothing even though the self row's title contains it.
TEST(PeerCache, SearchAndFindUsername)
{
    kw_tempdir dir;
    const std::string path = dir.file("peers.txt");
    tg_mtproto_peer_cache_clear(&g_a);
    add(&g_a, USER, 1, "Ada Lovelace", "ada_l", 0x11);
    add(&g_a, USER, 99, "Adam Self", "adam", 0x99, 1);
    add(&g_a, USER, 2, "", "grace", 0x22);
    add(&g_a, CHAT, 3, "Lab Group", "");
    add(&g_a, USER, 4, "", "", 0x44);
    ASSERT_EQ(tg_mtproto_save_peer_cache_file(path.c_str(), &g_a, stderr, "t"),
              TG_MTPROTO_PEER_CACHE_OK);
    struct row {
        const char *query;
        const char *printed;
    };
    // With "a", user 4 has neither title nor username and does not match, and a row without a
    // title prints as "@grace".
    const row rows[] = {
        {"ada", "Matches:\n1. Ada Lovelace (@ada_l)\nType the number to switch chat.\n"},
        {"  GRACE\t", "Matches:\n2. @grace\nType the number to switch chat.\n"},
        {"a", "Matches:\n1. Ada Lovelace (@ada_l)\n2. @grace\n3. Lab Group\n"
              "Type the number to switch chat.\n"},
        {"self", "No cached chat matches that name.\n"},
        {" \t\r\n", "Type something to search for.\n"},
        {nullptr, "Type something to search for.\n"},
    };
    for (const row &r : rows) {
        EXPECT_EQ(capture([&](FILE *f) {
                      (void)tg_mtproto_peer_cache_search_public(path.c_str(), r.query, f,
                                                                TG_MTPROTO_CHARSET_UTF8);
                  }),
                  r.printed)
            << (r.query ? r.query : "(null)");
    }
    EXPECT_EQ(capture([&](FILE *f) {
                  (void)tg_mtproto_peer_cache_search_public(dir.file("none").c_str(), "x", f,
                                                            TG_MTPROTO_CHARSET_UTF8);
              }),
              "No cached chats yet. Add one with /add @username.\n");

    struct find_row {
        const char *username;
        const char *index;
        const char *label;
    };
    // The input is normalised first and then compared whole and without case, so "gra" misses. The
    // label is the title or, when there is none, the username.
    const find_row finds[] = {
        {"grace", "2", "grace"},          {"@GRACE", "2", "grace"},
        {"https://t.me/Ada_L?x", "1", "Ada Lovelace"}, {"t.me/grace/5", "2", "grace"},
        {"gra", "", ""},                  {"adam", "", ""}, // the self row has no index
        {"", "", ""},
    };
    for (const find_row &r : finds) {
        // Both buffers start as "junk" to show that a failure clears them.
        char index[32] = "junk", label[128] = "junk";
        EXPECT_EQ(tg_mtproto_peer_cache_find_username_public_index(
                      path.c_str(), r.username, index, sizeof index, label, sizeof label),
                  r.index[0] ? TG_MTPROTO_PEER_CACHE_OK : TG_MTPROTO_PEER_CACHE_FAILED)
            << r.username;
        EXPECT_STREQ(index, r.index) << r.username;
        EXPECT_STREQ(label, r.label) << r.username;
    }
}

// Rows run in order against one file, each building on the last. A user or channel without a hash
// and the self entry are refused and create no file. A chat needs no hash and creates the file. A
// peer already present keeps its index and takes the newer hash.
TEST(PeerCache, AddSelected)
{
    kw_tempdir dir;
    const std::string path = dir.file("peers.txt");
    struct row {
        const char *what;
        uint32_t type;
        uint32_t id;
        uint32_t hash;
        uint32_t self;
        const char *index;
        const char *rows;
    };
    const row rows[] = {
        {"user without hash", USER, 10, 0, 0, "", "<none>"},
        {"channel without hash", CHANNEL, 11, 0, 0, "", "<none>"},
        {"self", USER, 12, 5, 1, "", "<none>"},
        {"chat into no file", CHAT, 13, 0, 0, "1", "1:G13;"},
        {"user appended", USER, 14, 5, 0, "2", "1:G13;2:G14;"},
        {"the same user again", USER, 14, 6, 0, "2", "1:G13;2:G14;"},
        {"channel appended", CHANNEL, 15, 7, 0, "3", "1:G13;2:G14;3:G15;"},
    };
    for (const row &r : rows) {
        static tg_mtproto_peer_cache_entry e;
        // One entry record reused for every row and cleared each time.
        e = tg_mtproto_peer_cache_entry{};
        e.type = r.type;
        e.id_low = r.id;
        e.has_access_hash = r.hash != 0;
        e.access_hash_low = r.hash;
        e.self = r.self;
        std::snprintf(e.title, sizeof e.title, "G%u", r.id);
        char index[32] = "junk", label[128] = "junk";
        EXPECT_EQ(tg_mtproto_peer_cache_add_selected(path.c_str(), &e, index, sizeof index,
                                                     label, sizeof label),
                  r.index[0] ? TG_MTPROTO_PEER_CACHE_OK : TG_MTPROTO_PEER_CACHE_FAILED)
            << r.what;
        EXPECT_STREQ(index, r.index) << r.what;
        // On success the label is the entry's title "G<id>".
        EXPECT_STREQ(label, r.index[0] ? e.title : "") << r.what;
        EXPECT_EQ(public_rows(path), r.rows) << r.what;
    }
    ASSERT_EQ(tg_mtproto_load_peer_cache_file(path.c_str(), &g_a), TG_MTPROTO_PEER_CACHE_OK);
    EXPECT_EQ(g_a.entries[1].access_hash_low, 6u);
}

// Parses the file into chat-list entries, marking the one whose public index equals the given
// text, then renders them. A row without a title shows "@username" for a user, and otherwise the
// type name such as "chat". Control characters in titles are rendered as '?'.
TEST(PeerCache, ChatListParseAndRender)
{
    kw_tempdir dir;
    const std::string path = dir.file("peers.txt");
    const char *rows[] = {
        "top 0 unread 0 self no bot no username a title Ann",
        "top 0 unread 4 self no bot no username - title -",
        "top 0 unread 1 self no bot no username bob title -",
        "top 0 unread 0 self no bot no username - title N\x1b[2J",
    };
    spit(path, kHeader + "self username me title Me\n" + peer_line(1, "user", 1, "-", rows[0]) +
                   peer_line(2, "chat", 2, "-", rows[1]) + peer_line(3, "user", 3, "-", rows[2]) +
                   peer_line(4, "channel", 4, "-", rows[3]));
    // Entries follow file order and the self line is left out, so entries[2] is public index 3.
    static tg_chat_list_entry entries[128];
    uint32_t count = 0;
    ASSERT_EQ(tg_mtproto_chat_list_parse(path.c_str(), "3", entries, 128, &count),
              TG_MTPROTO_PEER_CACHE_OK);
    ASSERT_EQ(count, 4u);
    EXPECT_STREQ(entries[1].title, "chat");
    EXPECT_STREQ(entries[2].title, "@bob");
    EXPECT_EQ(entries[2].title_is_username, 1u);
    EXPECT_EQ(entries[2].is_current, 1u);
    EXPECT_EQ(entries[2].is_user, 1u);
    EXPECT_EQ(entries[1].unread, 4u);
    EXPECT_EQ(entries[3].id_low, 4u);

    // The three style strings wrap the current row and its " *" marker and each unread note. Users
    // are listed under "Single chats", chats and channels under "Groups and channels", with a
    // blank line between the groups.
    const tg_chat_list_style style{"<C>", "<U>", "<R>"};
    EXPECT_EQ(capture([&](FILE *f) {
                  tg_mtproto_chat_list_render(f, entries, count, TG_MTPROTO_CHARSET_UTF8, &style);
              }),
              "Single chats:\n1. Ann\n<C>3. @bob<U> 1 new<R><C> *<R>\n\n"
              "Groups and channels:\n2. chat<U> 4 new<R>\n4. N?[2J\n");
    // With only the first entry, the empty group gets no heading and no blank line is printed.
    EXPECT_EQ(capture([&](FILE *f) {
                  tg_mtproto_chat_list_render(f, entries, 1, TG_MTPROTO_CHARSET_UTF8, nullptr);
              }),
              "Single chats:\n1. Ann\n");
    EXPECT_EQ(capture([&](FILE *f) {
                  tg_mtproto_chat_list_render(f, entries, 0, TG_MTPROTO_CHARSET_UTF8, nullptr);
              }),
              "No chats available.\n");
    // A limit of 2 stops after two entries, and "x" matches no index, so nothing is current.
    ASSERT_EQ(tg_mtproto_chat_list_parse(path.c_str(), "x", entries, 2, &count),
              TG_MTPROTO_PEER_CACHE_OK);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(entries[0].is_current + entries[1].is_current, 0u);
    EXPECT_EQ(tg_mtproto_chat_list_parse(dir.file("none").c_str(), "1", entries, 128, &count),
              TG_MTPROTO_PEER_CACHE_FAILED);
}

TEST(PeerCache, ChatListSelfTest)
{
    kw_tempdir dir;
    // XDG_DATA_HOME is pointed at the temporary directory before the self-test runs, so the data
    // location it resolves lies inside that directory.
    ASSERT_EQ(setenv("XDG_DATA_HOME", dir.path.c_str(), 1), 0);
    const std::string lines =
        capture([&](FILE *f) { EXPECT_EQ(tg_mtproto_chat_list_self_test(f), 0); });
    EXPECT_EQ(lines, "chat list self-test: ok (grouped chat-list golden)\n");
}

} // namespace
