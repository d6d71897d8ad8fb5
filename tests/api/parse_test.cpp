// Response parsers over real layer-214 replies of the test data centre
// (parse_vectors.txt, written by parse_vectors.py), plus hand-built failure
// cases: truncation at every length, hostile counts and lengths.
#include "tg_mtproto_avatar_store.h"
#include "tg_mtproto_parse.h"
#include "tg_mtproto_parse_peers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Peer ids used throughout the tests. Parsed entries are compared against them through id_low, and
// they are the keys for looking up expected access hashes with hash_of.
constexpr uint32_t ME = 777000100, BOB = 777000101, CAROL = 777000102, DAVE = 777000103,
                   ERIN = 777000104, FRANK = 777000105, HELPER = 777000106, CLUB = 888000201,
                   NEWS = 1999000301, LOUNGE = 1999000302;

// The parsed vector file. replies maps a vector name to its raw bytes, constructor first, in
// little-endian order. hashes maps a 32-bit peer id to the 64-bit access hash expected for it.
struct vectors {
    std::map<std::string, std::vector<uint8_t>> replies;
    std::map<uint32_t, uint64_t> hashes;
};

// Reads the vector file once and keeps the result in a function-local static, so every later call
// returns the same maps. A data line is "name hex". A line starting with the word hash reads as
// "hash kind id hexhash", and the kind word is read but not kept. If the file cannot be opened,
// getline fails at once and both maps stay empty, so every get() then records a failure.
const vectors &load()
{
    static vectors v;
    static bool loaded = false;
    if (loaded)
        return v;
    // The flag is set before parsing starts, so a later call never rereads the file, even if the
    // first parse found nothing.
    loaded = true;
    std::ifstream f(std::string(KW_TEST_DIR) + "/parse_vectors.txt");
    std::string line;
    while (std::getline(f, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream in(line);
        std::string name, hex;
        in >> name;
        if (name == "hash") {
            std::string kind;
            unsigned long id;
            in >> kind >> id >> hex;
            // The id is cut to 32 bits and the hash is read as base 16. When two lines give the
            // same id, the later line wins.
            v.hashes[static_cast<uint32_t>(id)] = std::stoull(hex, nullptr, 16);
            continue;
        }
        in >> hex;
        std::vector<uint8_t> bytes;
        // Decodes two hex digits per byte. The loop needs i + 1 < size, so an odd trailing digit
        // is dropped. For example, "abc" yields the single byte 0xab.
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
        // A repeated vector name replaces the earlier bytes.
        v.replies[name] = bytes;
    }
    return v;
}

// A reply split into its constructor and the body after it.
struct reply {
    // The constructor is the first four bytes read little-endian. body and length cover only what
    // follows it.
    uint32_t constructor = 0;
    const uint8_t *body = nullptr;
    // Byte count after the four-byte constructor, so a 20-byte vector gives 16.
    uint32_t length = 0;
};

// Looks up a named vector and records a non-fatal failure if it is missing. When the vector is
// absent or shorter than four bytes, it returns a reply with constructor 0, null body and length
// 0. Otherwise the body points into the cached map, which load() only fills on its first call, so
// the pointer stays usable for the rest of the run.
reply get(const std::string &name)
{
    const auto &r = load().replies;
    auto it = r.find(name);
    EXPECT_NE(it, r.end()) << name;
    if (it == r.end() || it->second.size() < 4)
        return {};
    return {tg_mtproto_load_le32(it->second.data()), it->second.data() + 4,
            static_cast<uint32_t>(it->second.size() - 4)};
}

// Uses at(), so an id with no hash line throws std::out_of_range instead of giving a zero hash.
uint64_t hash_of(uint32_t id) { return load().hashes.at(id); }

// Builds TL-shaped bytes by hand for cases the recorded replies do not cover. Each call appends to
// b and returns the writer, so calls chain and .b takes the result.
struct writer {
    std::vector<uint8_t> b;
    writer &u32(uint32_t v)
    {
        // Lowest byte first, so 0x11223344 appends 44 33 22 11.
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    writer &u64(uint64_t v)
    {
        // A 64-bit value is written as its low 32 bits, then its high 32 bits.
        return u32(static_cast<uint32_t>(v)).u32(static_cast<uint32_t>(v >> 32));
    }
    // Writes the length in a single byte, then the characters, then zeros until the whole buffer
    // is a multiple of four. Since u32 always adds four bytes, the padding lines up with the
    // string's own start. For example, "c" appends 01 63 00 00.
    writer &str(const std::string &s)
    {
        b.push_back(static_cast<uint8_t>(s.size()));
        b.insert(b.end(), s.begin(), s.end());
        while (b.size() % 4)
            b.push_back(0);
        return *this;
    }
};

// Rebuilds the 64-bit access hash from the entry's two halves, high half in the upper 32 bits, so
// it can be compared with hash_of.
uint64_t entry_hash(const tg_mtproto_peer_cache_entry &e)
{
    return uint64_t{e.access_hash_high} << 32 | e.access_hash_low;
}

// Looks up a cache entry by peer type and 32-bit id, passing 0 as the third argument in every call
// made here.
const tg_mtproto_peer_cache_entry *find(tg_mtproto_peer_cache &c, uint32_t type, uint32_t id)
{
    return tg_peer_cache_find(&c, type, 0, id);
}

// make_unique value-initialises the cache, so every count and flag starts at zero before the first
// parse.
std::unique_ptr<tg_mtproto_peer_cache> new_cache()
{
    return std::make_unique<tg_mtproto_peer_cache>();
}

// Linear search over the first count entries. It returns nullptr when no kept entry has the id,
// which the tests use to prove a message produced no entry.
const tg_mtproto_message_text *by_id(const tg_mtproto_message_text_list &l, uint32_t id)
{
    for (uint32_t i = 0; i < l.count; ++i)
        if (l.entries[i].id == id)
            return &l.entries[i];
    return nullptr;
}

// ---- summaries ------------------------------------------------------------------

struct dialogs_summary_case {
    const char *name;
    // Expected header figures. slice and not_modified are 0 or 1 flags.
    uint32_t total, dialogs, messages, chats, users, slice, not_modified;
};

// Summarises each recorded reply and checks the counts read from its header. The users_all_status
// reply also parses, with only its users vector counted.
TEST(ParseSummary, DialogsHeadersOfRealReplies)
{
    const dialogs_summary_case cases[] = {
        {"dialogs_page", 139, 20, 20, 3, 18, 1, 0},
        {"dialogs_small", 0, 8, 8, 2, 7, 0, 0},
        {"dialogs_not_modified", 7, 0, 0, 0, 0, 0, 1},
        {"users_all_status", 0, 0, 0, 0, 7, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const reply r = get(c.name);
        tg_mtproto_dialogs_summary s;
        // ASSERT inside the loop stops the whole test at the first case whose parse fails. The
        // SCOPED_TRACE above names that case.
        ASSERT_EQ(tg_mtproto_parse_dialogs_summary(r.constructor, r.body, r.length, &s),
                  TG_MTPROTO_TL_OK);
        EXPECT_EQ(s.constructor, r.constructor);
        EXPECT_EQ(s.total_count, c.total);
        EXPECT_EQ(s.dialogs, c.dialogs);
        EXPECT_EQ(s.messages, c.messages);
        EXPECT_EQ(s.chats, c.chats);
        EXPECT_EQ(s.users, c.users);
        EXPECT_EQ(s.slice, c.slice);
        EXPECT_EQ(s.not_modified, c.not_modified);
    }
}

struct messages_summary_case {
    const char *name;
    // channel is a 0 or 1 flag that is set only for the channel history reply.
    uint32_t total, messages, slice, not_modified, channel;
};

TEST(ParseSummary, MessagesHeadersOfRealReplies)
{
    const messages_summary_case cases[] = {
        {"history_bob", 0, 81, 0, 0, 0},
        {"history_bob_page", 80, 10, 1, 0, 0},
        {"history_news", 1, 1, 0, 0, 1},
        {"history_not_modified", 3, 0, 0, 1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const reply r = get(c.name);
        tg_mtproto_messages_summary s;
        ASSERT_EQ(tg_mtproto_parse_messages_summary(r.constructor, r.body, r.length, &s),
                  TG_MTPROTO_TL_OK);
        EXPECT_EQ(s.total_count, c.total);
        EXPECT_EQ(s.messages, c.messages);
        EXPECT_EQ(s.slice, c.slice);
        EXPECT_EQ(s.not_modified, c.not_modified);
        EXPECT_EQ(s.channel, c.channel);
    }
}

// A dialogs body parsed as a messages reply, or given to the messages parser under its dialogs
// constructor, must be rejected as invalid data. A null body or a null output is reported as an
// invalid argument instead, so misuse and bad bytes stay distinguishable.
TEST(ParseSummary, WrongConstructorsAndMissingArguments)
{
    const reply r = get("dialogs_small");
    tg_mtproto_dialogs_summary d;
    tg_mtproto_messages_summary m;
    EXPECT_EQ(tg_mtproto_parse_dialogs_summary(TG_MTPROTO_MESSAGES_MESSAGES, r.body, r.length, &d),
              TG_MTPROTO_TL_INVALID_DATA);
    EXPECT_EQ(tg_mtproto_parse_messages_summary(r.constructor, r.body, r.length, &m),
              TG_MTPROTO_TL_INVALID_DATA);
    // A null body with length 0 is still an argument error, not an empty reply.
    EXPECT_EQ(tg_mtproto_parse_dialogs_summary(r.constructor, nullptr, 0, &d),
              TG_MTPROTO_TL_INVALID_ARGUMENT);
    EXPECT_EQ(tg_mtproto_parse_dialogs_summary(r.constructor, r.body, r.length, nullptr),
              TG_MTPROTO_TL_INVALID_ARGUMENT);
}

// Reads the short sent-message answer, then reparses the same bytes under a different constructor.
// There the constructor is echoed back and short_sent drops to 0.
TEST(ParseSummary, SentMessageAndReadOutbox)
{
    const reply s = get("short_sent");
    tg_mtproto_updates_summary u;
    ASSERT_EQ(tg_mtproto_parse_updates_summary(s.constructor, s.body, s.length, &u),
              TG_MTPROTO_TL_OK);
    EXPECT_EQ(u.short_sent, 1u);
    EXPECT_EQ(u.message_id, 81u);
    EXPECT_EQ(u.date, 1700000000u);
    EXPECT_EQ(u.flags, 2u);
    ASSERT_EQ(tg_mtproto_parse_updates_summary(0x74ae4240, s.body, s.length, &u),
              TG_MTPROTO_TL_OK);
    EXPECT_EQ(u.constructor, 0x74ae4240u);
    EXPECT_EQ(u.short_sent, 0u);

    // The sent message's id: from the short answer, else from the
    // updateMessageID carrying the random_id inside an updates answer.
    EXPECT_EQ(tg_mtproto_find_sent_message_id(s.constructor, s.body, s.length, 7, 9), 81u);
    // updates {updates: [updateNewMessage whose text holds the words of an
    // updateMessageID with the same random_id, updateMessageID], users,
    // chats, date, seq}
    const std::vector<uint8_t> inner = writer().u32(0x4e90bfd6).u32(999).u32(9).u32(7).b;
    // The string field is 1 length byte, 16 text bytes and 3 padding bytes, 20 in all. The real
    // updateMessageID that follows carries id 4242.
    const std::vector<uint8_t> updates =
        writer()
            .u32(TG_MTPROTO_PARSE_VECTOR).u32(2)
            .u32(0x1f2b0afd) // updateNewMessage
            .u32(TG_MTPROTO_MESSAGE).u32(0).u32(0).u32(50).u32(TG_MTPROTO_PEER_USER).u64(1)
            .u32(1700000000).str(std::string(inner.begin(), inner.end()))
            .u32(1).u32(1)                                   // pts, pts_count
            .u32(0x4e90bfd6).u32(4242).u32(9).u32(7)         // updateMessageID
            .u32(TG_MTPROTO_PARSE_VECTOR).u32(0)             // users
            .u32(TG_MTPROTO_PARSE_VECTOR).u32(0).u32(1).u32(2) // chats, date, seq
            .b;
    const uint32_t n = static_cast<uint32_t>(updates.size());
    // Finds 4242 from the real updateMessageID, not 999 from the text, given the same pair 7, 9 as
    // the short answer.
    EXPECT_EQ(tg_mtproto_find_sent_message_id(0x74ae4240, updates.data(), n, 7, 9), 4242u);
    // A random_id that matches nothing gives 0.
    EXPECT_EQ(tg_mtproto_find_sent_message_id(0x74ae4240, updates.data(), n, 7, 8), 0u);
    // Dropping 28 bytes removes the 24 bytes of users, chats, date and seq, plus the final word of
    // updateMessageID. Its random_id is then incomplete, so the answer is 0 rather than 4242 or
    // 999.
    EXPECT_EQ(tg_mtproto_find_sent_message_id(0x74ae4240, updates.data(), n - 28, 7, 9), 0u);
    EXPECT_EQ(tg_mtproto_find_sent_message_id(0x74ae4240, nullptr, 0, 7, 9), 0u);

    // This vector is passed whole, constructor included, unlike the replies split by get().
    const auto &bytes = load().replies.at("read_outbox");
    tg_mtproto_peer_ref peer;
    uint32_t max_id = 0;
    ASSERT_EQ(tg_mtproto_parse_update_read_history_outbox(
                  bytes.data(), static_cast<uint32_t>(bytes.size()), &peer, &max_id),
              TG_MTPROTO_TL_OK);
    EXPECT_EQ(peer.type, uint32_t{TG_MTPROTO_PEER_CHANNEL});
    EXPECT_EQ(peer.id_low, NEWS);
    EXPECT_EQ(max_id, 77u);
    // Twelve bytes cannot hold the update. On failure peer.type is left at 0, so a caller never
    // sees a half-filled peer.
    EXPECT_EQ(tg_mtproto_parse_update_read_history_outbox(bytes.data(), 12, &peer, &max_id),
              TG_MTPROTO_TL_INVALID_DATA);
    EXPECT_EQ(peer.type, 0u);
}

// ---- dialog peer list ------------------------------------------------------------

TEST(ParseDialogPeerList, RealPagesAndNotModified)
{
    // One list is reused across three parses. The not-modified parse shows count going back to 0,
    // so each parse resets the list rather than appending.
    auto list = std::make_unique<tg_mtproto_dialog_peer_list>();
    const reply full = get("dialogs_slice_100");
    ASSERT_EQ(tg_mtproto_parse_dialog_peer_list(full.constructor, full.body, full.length,
                                                list.get()),
              TG_MTPROTO_TL_OK);
    // The 100-dialog page holds more than the list keeps: 32 entries kept, truncated set, and
    // total_count 139 taken from the header.
    EXPECT_EQ(list->count, 32u);
    EXPECT_EQ(list->truncated, 1u);
    EXPECT_EQ(list->total_count, 139u);
    EXPECT_EQ(list->entries[0].peer.type, uint32_t{TG_MTPROTO_PEER_USER});
    EXPECT_EQ(list->entries[0].peer.id_low, BOB);
    EXPECT_EQ(list->entries[0].top_message, 80u);
    EXPECT_EQ(list->entries[0].read_outbox_max_id, 3u);
    EXPECT_EQ(list->entries[0].unread_count, 43u);
    EXPECT_EQ(list->entries[1].peer.type, uint32_t{TG_MTPROTO_PEER_CHANNEL});
    EXPECT_EQ(list->entries[1].peer.id_low, LOUNGE);

    // A second reply form through the same parser, giving two peers with the channel second.
    const reply pd = get("peer_dialogs");
    ASSERT_EQ(tg_mtproto_parse_dialog_peer_list(pd.constructor, pd.body, pd.length, list.get()),
              TG_MTPROTO_TL_OK);
    EXPECT_EQ(list->count, 2u);
    EXPECT_EQ(list->entries[1].peer.id_low, NEWS);

    const reply nm = get("dialogs_not_modified");
    ASSERT_EQ(tg_mtproto_parse_dialog_peer_list(nm.constructor, nm.body, nm.length, list.get()),
              TG_MTPROTO_TL_OK);
    // A not-modified reply is still OK and leaves an empty list.
    EXPECT_EQ(list->count, 0u);
}

// ---- message text list -------------------------------------------------------------

TEST(ParseMessageTextList, RichHistoryWithEveryMessagePart)
{
    // The history holds 81 messages in its vector. Only 64 entries are kept and truncated is set,
    // with total_count matching the vector.
    auto list = std::make_unique<tg_mtproto_message_text_list>();
    const reply r = get("history_bob");
    ASSERT_EQ(tg_mtproto_parse_message_text_list(r.constructor, r.body, r.length, list.get()),
              TG_MTPROTO_TL_OK);
    EXPECT_EQ(list->vector_count, 81u);
    EXPECT_EQ(list->total_count, 81u);
    EXPECT_EQ(list->count, 64u);
    EXPECT_EQ(list->truncated, 1u);
    // every message reads: the reply with a forwarded-from block, the
    // service message (no entry), media, recent reactions
    EXPECT_EQ(list->failed, 0u);
    EXPECT_EQ(list->first_failed, 0u);

    struct expect_row {
        uint32_t id;
        const char *text;
        uint32_t out, has_reply, reply_to;
        const char *quote;
    };
    // Expected rendering per message. Media becomes a bracketed label, entity styles appear as
    // marks in the text, and only message 76 carries a quote.
    const expect_row rows[] = {
        {80, "`newest`", 1, 0, 0, ""},
        {78, "recent reactions here", 0, 0, 0, ""},
        {77, "forwarded words", 0, 0, 0, ""},
        {76, "replying with a quote", 0, 1, 2, "history 01"},
        {75, "old _quote_ block", 1, 0, 0, ""},
        {74, "Nice \xF0\x9F\x98\x80 *bold* here", 0, 0, 0, ""},
        {73, "[Location]", 0, 0, 0, ""},
        {72, "Here is the boot log", 0, 0, 0, ""},
        {71, "[Photo]", 0, 0, 0, ""},
        {70, "history 69", 0, 0, 0, ""},
        {42, "history 41", 0, 0, 0, ""},
        {41, "history 40", 1, 0, 0, ""},
        {79, "reply from a forward", 0, 1, 3, ""},
        {17, "history 16", 1, 0, 0, ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.id);
        const tg_mtproto_message_text *m = by_id(*list, row.id);
        ASSERT_NE(m, nullptr);
        EXPECT_STREQ(m->text, row.text);
        EXPECT_EQ(m->has_text, 1u);
        EXPECT_EQ(m->out, row.out);
        EXPECT_EQ(m->has_reply, row.has_reply);
        EXPECT_EQ(m->reply_to_msg_id, row.reply_to);
        EXPECT_STREQ(m->quote, row.quote);
        EXPECT_EQ(m->from.type, 0u); // private chats carry no from_id
        EXPECT_GT(m->date, 1690000000u);
    }
    EXPECT_EQ(by_id(*list, 5000), nullptr); // the service message has no entry
    // The first and last kept slots fix the order: id 80 at index 0 and id 17 at index 63, even
    // though id 79 appears among the rows.
    EXPECT_EQ(list->entries[0].id, 80u);
    EXPECT_EQ(list->entries[63].id, 17u);
}

// The third saved message comes back with exactly 4095 text bytes. The hostile test bounds every
// text below TG_MTPROTO_MESSAGE_TEXT_SIZE.
TEST(ParseMessageTextList, SavedMessagesEffectEmptyAndLongText)
{
    auto list = std::make_unique<tg_mtproto_message_text_list>();
    const reply r = get("history_saved");
    ASSERT_EQ(tg_mtproto_parse_message_text_list(r.constructor, r.body, r.length, list.get()),
              TG_MTPROTO_TL_OK);
    EXPECT_EQ(list->failed, 0u);
    ASSERT_EQ(list->count, 3u);
    EXPECT_STREQ(list->entries[0].text, "saved one");
    EXPECT_STREQ(list->entries[1].text, "*with* effect");
    EXPECT_EQ(list->entries[2].id, 9u);
    EXPECT_EQ(std::strlen(list->entries[2].text), 4095u);
}

// A channel post, a paged history and a not-modified reply, parsed in turn into one reused list.
TEST(ParseMessageTextList, ChannelPostsPagesAndNotModified)
{
    auto list = std::make_unique<tg_mtproto_message_text_list>();
    const reply news = get("history_news");
    ASSERT_EQ(tg_mtproto_parse_message_text_list(news.constructor, news.body, news.length,
                                                 list.get()),
              TG_MTPROTO_TL_OK);
    ASSERT_EQ(list->count, 1u);
    EXPECT_STREQ(list->entries[0].text, "Kettlewire 0.1 is out");
    EXPECT_EQ(list->failed, 0u);

    const reply page = get("history_bob_page");
    ASSERT_EQ(tg_mtproto_parse_message_text_list(page.constructor, page.body, page.length,
                                                 list.get()),
              TG_MTPROTO_TL_OK);
    EXPECT_EQ(list->total_count, 80u);
    EXPECT_EQ(list->vector_count, 10u);
    EXPECT_EQ(list->count, 10u);
    EXPECT_EQ(list->truncated, 0u);
    EXPECT_EQ(list->entries[9].id, 71u); // the oldest of the page is kept

    const reply nm = get("history_not_modified");
    ASSERT_EQ(tg_mtproto_parse_message_text_list(nm.constructor, nm.body, nm.length, list.get()),
              TG_MTPROTO_TL_OK);
    // Not-modified also clears total_count, so no figure from the page before survives.
    EXPECT_EQ(list->count, 0u);
    EXPECT_EQ(list->total_count, 0u);
}

// ---- peer cache parsers ----------------------------------------------------------------

TEST(ParsePeerCache, DialogsWalkReachesForbiddenChatsAndUsers)
{
    // The avatar store is shared across tests, so it is cleared first. The lookups below then see
    // only what this parse stored.
    tg_mtproto_avatar_store_clear();
    auto cache = new_cache();
    const reply r = get("dialogs_forbidden");
    ASSERT_EQ(tg_mtproto_parse_dialog_peer_cache(r.constructor, r.body, r.length, cache.get()),
              TG_MTPROTO_TL_OK);
    EXPECT_EQ(cache->total_dialogs, 8u);
    // Ten entries, 3 chats plus 7 users, with the own user in the first slot.
    EXPECT_EQ(cache->count, 10u);
    EXPECT_EQ(cache->chats, 3u);
    EXPECT_EQ(cache->users, 7u);
    EXPECT_EQ(cache->truncated, 0u);

    struct row {
        uint32_t position, type, id;
        const char *title, *username;
        uint32_t listed, has_hash, bot;
    };
    // Row 9 is a chat with id 42, no title and listed 0. The public count of 9 below matches the
    // nine rows with listed 1.
    const row rows[] = {
        {0, TG_MTPROTO_PEER_USER, ME, "Ada Lovelace", "ada_kw", 1, 1, 0}, // the own row, first
        {1, TG_MTPROTO_PEER_USER, BOB, "Bob Builder", "bob_builder", 1, 1, 0},
        {2, TG_MTPROTO_PEER_CHANNEL, LOUNGE, "Closed Lounge", "", 1, 1, 0},
        {3, TG_MTPROTO_PEER_USER, CAROL, "Carol", "", 1, 1, 0},
        {4, TG_MTPROTO_PEER_USER, DAVE, "Dave Tab Name", "", 1, 1, 0},
        {5, TG_MTPROTO_PEER_USER, ERIN, "erin_only", "erin_only", 1, 1, 0},
        {6, TG_MTPROTO_PEER_USER, FRANK, "Frank", "", 1, 1, 0},
        {7, TG_MTPROTO_PEER_USER, HELPER, "Kettle Helper", "kettle_helper_bot", 1, 1, 1},
        {8, TG_MTPROTO_PEER_CHAT, CLUB, "Gone  Club", "", 1, 0, 0},
        {9, TG_MTPROTO_PEER_CHAT, 42, "", "", 0, 0, 0},
    };
    for (const auto &w : rows) {
        SCOPED_TRACE(w.position);
        const tg_mtproto_peer_cache_entry &e = cache->entries[w.position];
        EXPECT_EQ(e.type, w.type);
        EXPECT_EQ(e.id_low, w.id);
        EXPECT_STREQ(e.title, w.title);
        EXPECT_STREQ(e.username, w.username);
        EXPECT_EQ(e.listed, w.listed);
        EXPECT_EQ(e.has_access_hash, w.has_hash);
        EXPECT_EQ(e.bot, w.bot);
    }
    EXPECT_EQ(cache->entries[0].self, 1u);
    EXPECT_EQ(tg_mtproto_peer_cache_public_count(cache.get()), 9u);
    EXPECT_EQ(entry_hash(cache->entries[1]), hash_of(BOB));
    EXPECT_EQ(entry_hash(cache->entries[7]), hash_of(HELPER));
    // The closed channel's hash is compared with a fixed value from its vector instead of the hash
    // table.
    EXPECT_EQ(entry_hash(cache->entries[2]), 0x1122334455667788u);
    EXPECT_EQ(cache->entries[1].top, 80u);
    EXPECT_EQ(cache->entries[1].unread, 43u);
    EXPECT_GT(cache->entries[1].thumb_length, 0u);
    // every user's thumbnail reached the store, the own one's too
    const uint8_t *thumb;
    uint32_t n;
    // A lookup returns 1 when a thumbnail is stored for the id and 0 otherwise. ME and CAROL give
    // 1, DAVE gives 0.
    EXPECT_EQ(tg_mtproto_avatar_thumb_lookup(0, ME, &thumb, &n), 1);
    EXPECT_EQ(tg_mtproto_avatar_thumb_lookup(0, CAROL, &thumb, &n), 1);
    EXPECT_EQ(tg_mtproto_avatar_thumb_lookup(0, DAVE, &thumb, &n), 0);
}

TEST(ParsePeerCache, HundredDialogsWithChannelPhotosAndEveryUser)
{
    // The store is cleared again, so the NEWS lookup proves this parse stored the channel photo.
    tg_mtproto_avatar_store_clear();
    auto cache = new_cache();
    const reply r = get("dialogs_slice_100");
    ASSERT_EQ(tg_mtproto_parse_dialog_peer_cache(r.constructor, r.body, r.length, cache.get()),
              TG_MTPROTO_TL_OK);
    EXPECT_EQ(cache->total_dialogs, 139u);
    // 3 chats plus 98 users make the 101 entries.
    EXPECT_EQ(cache->count, 101u); // the own user first, then 100 dialogs
    EXPECT_EQ(cache->chats, 3u);
    EXPECT_EQ(cache->users, 98u);
    const tg_mtproto_peer_cache_entry *news = find(*cache, TG_MTPROTO_PEER_CHANNEL, NEWS);
    ASSERT_NE(news, nullptr);
    EXPECT_STREQ(news->title, "Kettlewire News");
    EXPECT_STREQ(news->username, "kettle_news");
    EXPECT_EQ(entry_hash(*news), hash_of(NEWS));
    EXPECT_GT(news->thumb_length, 0u);
    EXPECT_NE(news->photo_dc, 0u);
    const uint8_t *thumb;
    uint32_t n;
    EXPECT_EQ(tg_mtproto_avatar_thumb_lookup(0, NEWS, &thumb, &n), 1);
    // The stored thumbnail's length equals the entry's thumb_length.
    EXPECT_EQ(n, news->thumb_length);
    const tg_mtproto_peer_cache_entry *club = find(*cache, TG_MTPROTO_PEER_CHAT, CLUB);
    ASSERT_NE(club, nullptr);
    EXPECT_STREQ(club->title, "Retro Computing Club");
    EXPECT_EQ(club->has_access_hash, 0u);
    // The last slot holds one of the filler users the vector adds to reach 100 dialogs.
    const tg_mtproto_peer_cache_entry *filler = &cache->entries[100];
    EXPECT_EQ(filler->listed, 1u);
    EXPECT_EQ(std::strncmp(filler->title, "Filler", 6), 0);
    EXPECT_EQ(cache->entries[0].id_low, ME);
    EXPECT_EQ(cache->entries[0].self, 1u);
}

TEST(ParsePeerCache, UsersWithEveryStatusFormCurrentAndOlder)
{
    // Two reply forms that carry users in different status encodings. dialog_peer_cache adds only
    // the own row, and message_peers on the same cache then walks the whole result.
    for (const char *name : {"users_all_status", "users_old_status"}) {
        SCOPED_TRACE(name);
        auto cache = new_cache();
        const reply r = get(name);
        ASSERT_EQ(tg_mtproto_parse_dialog_peer_cache(r.constructor, r.body, r.length,
                                                     cache.get()),
                  TG_MTPROTO_TL_OK);
        // only the own account gets a row; the users figure is the vector's
        EXPECT_EQ(cache->count, 1u);
        EXPECT_EQ(cache->users, 7u);
        EXPECT_EQ(cache->entries[0].id_low, ME);
        EXPECT_EQ(cache->entries[0].self, 1u);
        // the walk over the whole result reaches the last user: every status
        // form stepped over
        ASSERT_EQ(tg_mtproto_parse_message_peers(r.constructor, r.body, r.length, cache.get()),
                  TG_MTPROTO_TL_OK);
        // The walk grows the cache to 7 with HELPER last. Reaching it shows every status encoding
        // before it was stepped over.
        EXPECT_EQ(cache->count, 7u);
        EXPECT_EQ(cache->entries[6].id_low, HELPER);
        EXPECT_STREQ(cache->entries[6].title, "Kettle Helper");
    }
}

// A resolve reply fills the cache with one peer and totals. A second resolve replaces it rather
// than adding, and a search reply then fills six entries in reply order.
TEST(ParsePeerCache, ResolvedPeersAndSearchResults)
{
    auto cache = new_cache();
    const reply bob = get("resolved_bob");
    ASSERT_EQ(tg_mtproto_parse_resolved_peer_cache(bob.constructor, bob.body, bob.length,
                                                   cache.get()),
              TG_MTPROTO_TL_OK);
    ASSERT_EQ(cache->count, 1u);
    EXPECT_EQ(cache->users, 1u);
    EXPECT_EQ(cache->chats, 0u);
    EXPECT_EQ(cache->total_dialogs, 1u);
    EXPECT_STREQ(cache->entries[0].title, "Bob Builder");
    EXPECT_STREQ(cache->entries[0].username, "bob_builder");
    EXPECT_EQ(entry_hash(cache->entries[0]), hash_of(BOB));

    const reply news = get("resolved_news");
    ASSERT_EQ(tg_mtproto_parse_resolved_peer_cache(news.constructor, news.body, news.length,
                                                   cache.get()),
              TG_MTPROTO_TL_OK);
    ASSERT_EQ(cache->count, 1u);
    EXPECT_EQ(cache->chats, 1u);
    EXPECT_EQ(entry_hash(cache->entries[0]), hash_of(NEWS));
    // The resolve parser rejects the resolve body when it is given the search constructor.
    EXPECT_EQ(tg_mtproto_parse_resolved_peer_cache(TG_MTPROTO_CONTACTS_FOUND, news.body,
                                                   news.length, cache.get()),
              TG_MTPROTO_TL_INVALID_DATA);

    const reply found = get("search_o");
    ASSERT_EQ(tg_mtproto_parse_contacts_search_peer_cache(found.constructor, found.body,
                                                          found.length, cache.get()),
              TG_MTPROTO_TL_OK);
    const uint32_t ids[] = {BOB, CAROL, ERIN, HELPER, CLUB, LOUNGE};
    ASSERT_EQ(cache->count, 6u);
    for (uint32_t i = 0; i < 6; ++i) {
        EXPECT_EQ(cache->entries[i].id_low, ids[i]);
        EXPECT_EQ(cache->entries[i].listed, 1u);
        EXPECT_NE(cache->entries[i].title[0], '\0');
    }
    EXPECT_EQ(cache->users, 4u);
    EXPECT_EQ(cache->chats, 2u);
    EXPECT_STREQ(cache->entries[5].title, "MorphOS Lounge");
    EXPECT_EQ(entry_hash(cache->entries[5]), hash_of(LOUNGE));
}

// users_many holds more new peers than the table has room for. The walk stops at
// TG_MTPROTO_PEER_CACHE_CAPACITY with truncated set and the own row still first.
TEST(ParsePeerCache, ResultWalkAcceptsNewPeersUpToTheTableSize)
{
    auto cache = new_cache();
    const reply r = get("users_many");
    ASSERT_EQ(tg_mtproto_parse_message_peers(r.constructor, r.body, r.length, cache.get()), TG_MTPROTO_TL_OK);
    EXPECT_EQ(cache->count, TG_MTPROTO_PEER_CACHE_CAPACITY);
    EXPECT_EQ(cache->truncated, 1u);
    EXPECT_EQ(cache->entries[0].id_low, ME);
    EXPECT_EQ(cache->entries[0].self, 1u);
    EXPECT_STREQ(cache->entries[0].title, "Ada Lovelace");

    const reply d = get("dialogs_page");
    // A second walk on the same full cache reports truncated 0 and 3 chats, so those figures
    // reflect the latest call.
    ASSERT_EQ(tg_mtproto_parse_message_peers(d.constructor, d.body, d.length, cache.get()), TG_MTPROTO_TL_OK);
    EXPECT_EQ(cache->truncated, 0u);
    EXPECT_EQ(cache->chats, 3u);
}

// ---- lower-level readers over hand-built bytes -------------------------------------------


struct status_case {
    const char *name;
    std::vector<uint8_t> bytes;
    tg_mtproto_tl_status status;
    // Only checked when status is OK. It is the reader position right after the status object.
    uint32_t end; // position after the object when ok
};

// Some status forms carry one word after the constructor and end at 8. The three older-id forms
// are bare and end at 4. A form missing its word, and an unknown constructor, are both invalid
// data.
TEST(ParseReaders, UserStatusForms)
{
    const status_case cases[] = {
        {"empty", writer().u32(0x09d05049).b, TG_MTPROTO_TL_OK, 4},
        {"online", writer().u32(0xedb93949).u32(1).b, TG_MTPROTO_TL_OK, 8},
        {"offline", writer().u32(0x008c703f).u32(1).b, TG_MTPROTO_TL_OK, 8},
        {"recently", writer().u32(0x7b197dc8).u32(1).b, TG_MTPROTO_TL_OK, 8},
        {"last week", writer().u32(0x541a1d1a).u32(0).b, TG_MTPROTO_TL_OK, 8},
        {"last month", writer().u32(0x65899777).u32(0).b, TG_MTPROTO_TL_OK, 8},
        {"recently, older id", writer().u32(0xe26f42f1).b, TG_MTPROTO_TL_OK, 4},
        {"last week, older id", writer().u32(0x07bf09fc).b, TG_MTPROTO_TL_OK, 4},
        {"last month, older id", writer().u32(0x77ebc742).b, TG_MTPROTO_TL_OK, 4},
        {"recently without its flags", writer().u32(0x7b197dc8).b, TG_MTPROTO_TL_INVALID_DATA, 0},
        {"unknown", writer().u32(0x12345678).b, TG_MTPROTO_TL_INVALID_DATA, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        tg_mtproto_tl_reader r;
        tg_mtproto_tl_reader_init(&r, c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
        EXPECT_EQ(tg_skip_user_status(&r), c.status);
        if (c.status == TG_MTPROTO_TL_OK) {
            EXPECT_EQ(r.position, c.end);
        }
    }
}

// Five entities go into a two-slot array: two blockquote forms, pre with a language string, custom
// emoji with a 64-bit id, and strike. Only two are kept, yet the reader ends at the vector's end,
// so unkept entities are still stepped over.
TEST(ParseReaders, EntityVectorKeepsStylesAndReadsBothBlockquotes)
{
    const std::vector<uint8_t> v = writer()
                                       .u32(TG_MTPROTO_PARSE_VECTOR)
                                       .u32(5)
                                       .u32(TG_MTPROTO_ENTITY_BLOCKQUOTE)
                                       .u32(1)
                                       .u32(0)
                                       .u32(4)
                                       .u32(TG_MTPROTO_ENTITY_BLOCKQUOTE_OLD)
                                       .u32(0)
                                       .u32(4)
                                       .u32(TG_MTPROTO_ENTITY_PRE)
                                       .u32(1)
                                       .u32(2)
                                       .str("c")
                                       .u32(TG_MTPROTO_ENTITY_CUSTOM_EMOJI)
                                       .u32(3)
                                       .u32(2)
                                       .u64(99)
                                       .u32(TG_MTPROTO_ENTITY_STRIKE)
                                       .u32(5)
                                       .u32(6)
                                       .b;
    tg_mtproto_entity e[2];
    // Starts at 9 to show the call writes the kept count.
    uint32_t kept = 9;
    tg_mtproto_tl_reader r;
    tg_mtproto_tl_reader_init(&r, v.data(), static_cast<uint32_t>(v.size()));
    ASSERT_EQ(tg_read_message_entity_vector(&r, e, 2, &kept), TG_MTPROTO_TL_OK);
    EXPECT_EQ(r.position, v.size());
    EXPECT_EQ(kept, 2u);
    EXPECT_EQ(e[0].style, 3u);
    // The second kept entity is the strike, at offset 5.
    EXPECT_EQ(e[1].style, 4u);
    EXPECT_EQ(e[1].offset, 5u);
    // a count far above the data, and an unknown entity
    const std::vector<uint8_t> huge = writer().u32(TG_MTPROTO_PARSE_VECTOR).u32(0x80000000).b;
    tg_mtproto_tl_reader_init(&r, huge.data(), static_cast<uint32_t>(huge.size()));
    EXPECT_EQ(tg_read_message_entity_vector(&r, e, 2, &kept), TG_MTPROTO_TL_INVALID_DATA);
    // One entity of unknown constructor makes the whole vector invalid data.
    const std::vector<uint8_t> unknown =
        writer().u32(TG_MTPROTO_PARSE_VECTOR).u32(1).u32(0xdeadbeef).u32(0).u32(0).b;
    tg_mtproto_tl_reader_init(&r, unknown.data(), static_cast<uint32_t>(unknown.size()));
    EXPECT_EQ(tg_read_message_entity_vector(&r, e, 2, &kept), TG_MTPROTO_TL_INVALID_DATA);
}

// A whole serialised message (id 999, outgoing) inside a field its sender
// controls never becomes an entry; a message that cannot be read ends the
// list, and nothing is looked for in the bytes after it.
TEST(ParseMessageTextList, ForgedBytesNeverMakeAnEntry)
{
    // forged_unknown keeps only message 50. failed counts 2, the unreadable message and the one
    // after it, and first_failed records its constructor.
    struct forged_case {
        const char *name;
        uint32_t count, failed, first_failed;
        uint32_t ids[3];
    };
    const forged_case cases[] = {
        {"forged_callback", 3, 0, 0, {50, 49, 48}},
        {"forged_poll", 3, 0, 0, {50, 49, 48}},
        {"forged_filename", 3, 0, 0, {50, 49, 48}},
        {"forged_text", 3, 0, 0, {50, 49, 48}},
        {"forged_unknown", 1, 2, 0x12345678, {50, 0, 0}},
    };
    auto list = std::make_unique<tg_mtproto_message_text_list>();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const reply r = get(c.name);
        ASSERT_EQ(tg_mtproto_parse_message_text_list(r.constructor, r.body, r.length, list.get()),
                  TG_MTPROTO_TL_OK);
        ASSERT_EQ(list->count, c.count);
        EXPECT_EQ(list->vector_count, 3u);
        EXPECT_EQ(list->failed, c.failed);
        EXPECT_EQ(list->first_failed, c.first_failed);
        for (uint32_t i = 0; i < c.count; ++i) {
            EXPECT_EQ(list->entries[i].id, c.ids[i]);
            EXPECT_EQ(list->entries[i].out, 0u);
            // forged_text is exempt because its own text really contains the forged words.
            if (std::strcmp(c.name, "forged_text") != 0) {
                EXPECT_EQ(std::strstr(list->entries[i].text, "forged words"), nullptr);
            }
        }
        // The status returned is ignored. The line is empty when nothing failed, otherwise a count
        // and the first unknown constructor.
        char line[96];
        (void)tg_mtproto_format_not_shown(list.get(), line, sizeof line);
        if (c.failed != 0)
            EXPECT_STREQ(line, "2 messages could not be shown (unknown 0x12345678)");
        else
            EXPECT_STREQ(line, "");
    }
}

// Every prefix of a real reply, and every single-byte corruption of a small
// one, parses without reading past the body and within the records' limits.
TEST(ParseHostile, TruncationAtEveryLengthAndCorruptedBytes)
{
    // One output of each kind is reused for every prefix, so each parse must rewrite it and not
    // rely on a fresh record.
    auto list = std::make_unique<tg_mtproto_message_text_list>();
    auto cache = new_cache();
    auto peers = std::make_unique<tg_mtproto_dialog_peer_list>();
    for (const char *name : {"history_saved", "dialogs_small", "search_o", "history_news"}) {
        SCOPED_TRACE(name);
        const auto &full = load().replies.at(name);
        const uint32_t ctor = tg_mtproto_load_le32(full.data());
        // n starts at 4, so the body runs from empty up to the full reply, one byte at a time.
        for (size_t n = 4; n <= full.size(); ++n) {
            std::vector<uint8_t> body(full.begin() + 4, full.begin() + static_cast<long>(n));
            const uint32_t len = static_cast<uint32_t>(body.size());
            // An empty body still gets a non-null pointer with length 0, so the parsers handle an
            // empty reply rather than a null-argument error.
            const uint8_t *p = body.empty() ? reinterpret_cast<const uint8_t *>("") : body.data();
            // Whatever the prefix, the status stays within 4 and the kept count within its
            // maximum.
            EXPECT_LE(tg_mtproto_parse_message_text_list(ctor, p, len, list.get()), 4u);
            EXPECT_LE(list->count, TG_MTPROTO_MESSAGE_TEXT_LIST_MAX);
            EXPECT_LE(tg_mtproto_parse_dialog_peer_cache(ctor, p, len, cache.get()), 4u);
            EXPECT_LE(cache->count, TG_MTPROTO_PEER_CACHE_CAPACITY);
            EXPECT_LE(tg_mtproto_parse_contacts_search_peer_cache(ctor, p, len, cache.get()), 4u);
            EXPECT_LE(tg_mtproto_parse_dialog_peer_list(ctor, p, len, peers.get()), 4u);
            (void)tg_mtproto_parse_message_peers(ctor, p, len, cache.get());
        }
    }
    const auto &small = load().replies.at("history_saved");
    // Each of the first 400 byte positions is set in turn to 0x00, 0xff and 0x7f. i indexes the
    // full reply, so the body index is i - 4.
    for (size_t i = 4; i < small.size() && i < 400; ++i) {
        for (uint8_t value : {uint8_t{0x00}, uint8_t{0xff}, uint8_t{0x7f}}) {
            std::vector<uint8_t> body(small.begin() + 4, small.end());
            body[i - 4] = value;
            const uint32_t len = static_cast<uint32_t>(body.size());
            (void)tg_mtproto_parse_message_text_list(TG_MTPROTO_MESSAGES_MESSAGES, body.data(),
                                                     len, list.get());
            // Every kept text stays shorter than the text buffer size, so it ends with a
            // terminator whatever byte was corrupted.
            for (uint32_t k = 0; k < list->count; ++k)
                ASSERT_LT(std::strlen(list->entries[k].text), TG_MTPROTO_MESSAGE_TEXT_SIZE);
        }
    }
}

} // namespace
