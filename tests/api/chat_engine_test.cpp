// Chat engine: the notification queue and its seen ring, the collector over
// pushed bodies (short messages, updates, updateShort, gzip, containers), the
// typing and read-outbox targets, the difference pass over its results, the
// notice lines and the self-test. Bodies are built in little-endian TL here,
// so the tests run the same natively and big-endian.
#include "tg_chat_engine.h"
#include "support/kw_capture.h"
#include "support/kw_tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

// Chainable little-endian TL writer built on tg_mtproto_store_le32. u64 writes the low word first.
struct tl_out {
    bytes b;
    tl_out &u32(uint32_t v)
    {
        uint8_t w[4];
        tg_mtproto_store_le32(w, v);
        b.insert(b.end(), w, w + 4);
        return *this;
    }
    tl_out &u64(uint32_t high, uint32_t low) { return u32(low).u32(high); }
    // A TL string: lengths below 254 take one byte, longer ones take 254 plus a 3-byte length. The
    // data is then zero-padded. For example, "hi" gives 1+2 = 3 bytes padded to 4. The padding
    // counts the whole buffer, so it assumes the buffer was 4-aligned before.
    tl_out &str(const std::string &s)
    {
        const size_t n = s.size();
        if (n < 254) {
            b.push_back(static_cast<uint8_t>(n));
        } else {
            b.push_back(254);
            b.push_back(static_cast<uint8_t>(n));
            b.push_back(static_cast<uint8_t>(n >> 8));
            b.push_back(static_cast<uint8_t>(n >> 16));
        }
        b.insert(b.end(), s.begin(), s.end());
        while (b.size() % 4 != 0)
            b.push_back(0);
        return *this;
    }
    tl_out &raw(const bytes &r)
    {
        b.insert(b.end(), r.begin(), r.end());
        return *this;
    }
    // Vector constructor followed by its element count. Elements are appended separately.
    tl_out &vec(uint32_t count) { return u32(TG_MTPROTO_PARSE_VECTOR).u32(count); }
};

constexpr uint32_t USER = TG_MTPROTO_PEER_USER;
constexpr uint32_t CHAT = TG_MTPROTO_PEER_CHAT;
constexpr uint32_t CHANNEL = TG_MTPROTO_PEER_CHANNEL;

// Constructor, flags, message id, user as a 64-bit id with zero high word, text, then three fixed
// u32 values. Flags 2 marks the message outgoing in the "outgoing short message" case.
bytes short_message(uint32_t id, uint32_t user, const std::string &text, uint32_t flags = 0)
{
    return tl_out{}
        .u32(TG_CHAT_UPDATE_SHORT_MESSAGE)
        .u32(flags)
        .u32(id)
        .u64(0, user)
        .str(text)
        .u32(1)
        .u32(1)
        .u32(1700000000)
        .b;
}

// Same layout with a sender and a chat id in place of the one user.
bytes short_chat_message(uint32_t id, uint32_t from, uint32_t chat, const std::string &text)
{
    return tl_out{}
        .u32(TG_CHAT_UPDATE_SHORT_CHAT_MESSAGE)
        .u32(0)
        .u32(id)
        .u64(0, from)
        .u64(0, chat)
        .str(text)
        .u32(1)
        .u32(1)
        .u32(1700000000)
        .b;
}

// A message from user `from` in the chat (peer_type, peer).
bytes message(uint32_t id, uint32_t from, uint32_t peer_type, uint32_t peer,
              const std::string &text, bool out = false)
{
    // Flags always include 0x100, plus 2 when outgoing. The sender is written as a USER peer, and
    // the date comes before the text.
    return tl_out{}
        .u32(TG_MTPROTO_MESSAGE)
        .u32(0x100u | (out ? 2u : 0u))
        .u32(0)
        .u32(id)
        .u32(USER)
        .u64(0, from)
        .u32(peer_type)
        .u64(0, peer)
        .u32(1700000000)
        .str(text)
        .b;
}

// The message followed by two fixed u32 values.
bytes update_new(uint32_t constructor, const bytes &m)
{
    return tl_out{}.u32(constructor).raw(m).u32(5).u32(1).b;
}

// Three layouts. User typing has peer and action with no sender. Channel typing has flags 1 and an
// extra top_msg_id. Chat typing has the peer, then a USER sender and the action.
bytes typing(uint32_t constructor, uint32_t peer, uint32_t sender,
             uint32_t action = TG_CHAT_SEND_MESSAGE_TYPING_ACTION)
{
    tl_out o;
    o.u32(constructor);
    if (constructor == TG_CHAT_UPDATE_USER_TYPING)
        return o.u64(0, peer).u32(action).b;
    if (constructor == TG_CHAT_UPDATE_CHANNEL_USER_TYPING)
        o.u32(1).u64(0, peer).u32(77); // top_msg_id present
    else
        o.u64(0, peer);
    return o.u32(USER).u64(0, sender).u32(action).b;
}

// Peer type and 64-bit id, max_id, then two fixed u32 values.
bytes read_outbox(uint32_t peer_type, uint32_t peer, uint32_t max_id)
{
    return tl_out{}.u32(TG_MTPROTO_UPDATE_READ_HISTORY_OUTBOX).u32(peer_type).u64(0, peer)
        .u32(max_id).u32(3).u32(1).b;
}

// A vector of updates, two empty vectors and a date. The combined form adds one extra u32, and
// every form ends with a final u32.
bytes updates(const std::vector<bytes> &list, uint32_t constructor = TG_CHAT_UPDATES)
{
    tl_out o;
    o.u32(constructor).vec(static_cast<uint32_t>(list.size()));
    for (const bytes &u : list)
        o.raw(u);
    o.vec(0).vec(0).u32(1700000000);
    if (constructor == TG_CHAT_UPDATES_COMBINED)
        o.u32(0);
    return o.u32(0).b;
}

// One update wrapped with a trailing u32.
bytes update_short(const bytes &u) { return tl_out{}.u32(TG_CHAT_UPDATE_SHORT).raw(u).u32(1).b; }

// gzip_packed with one stored DEFLATE block (no compression needed).
bytes gzip_packed(const bytes &inner)
{
    // A fixed gzip header, then a final stored DEFLATE block: 16-bit little-endian length, its
    // one's complement, and the data. For example, 40 bytes give 0x28 0x00 0xd7 0xff. The length
    // is 16 bits, which suits these small bodies.
    bytes g = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3, 1};
    const uint16_t n = static_cast<uint16_t>(inner.size());
    g.push_back(static_cast<uint8_t>(n));
    g.push_back(static_cast<uint8_t>(n >> 8));
    g.push_back(static_cast<uint8_t>(~n));
    g.push_back(static_cast<uint8_t>(~n >> 8));
    g.insert(g.end(), inner.begin(), inner.end());
    for (int i = 0; i < 8; ++i)
        g.push_back(0); // CRC and size are not checked
    return tl_out{}.u32(TG_MTPROTO_GZIP_PACKED).str(std::string(g.begin(), g.end())).b;
}

// Each entry has a 64-bit msg id (low word 0x1001+4*seq, so 0x1005 for the first), its seqno, the
// body length and the body. `claimed` lets the header announce more entries than follow.
bytes container(const std::vector<bytes> &bodies, uint32_t claimed = 0)
{
    tl_out o;
    o.u32(TG_MTPROTO_MSG_CONTAINER).u32(claimed != 0 ? claimed : static_cast<uint32_t>(bodies.size()));
    uint32_t seq = 1;
    for (const bytes &body : bodies) {
        o.u64(0x60000000, 0x1001 + 4 * seq).u32(seq).u32(static_cast<uint32_t>(body.size()));
        o.raw(body);
        ++seq;
    }
    return o.b;
}

// The body wrapped as an rpc_result with a fixed request id.
bytes rpc_result(const bytes &body)
{
    return tl_out{}.u32(TG_MTPROTO_RPC_RESULT).u64(0x60000000, 0x100).raw(body).b;
}

// pts, qts, date and seq in the order tg_mtproto_updates_state uses, plus a trailing u32. For
// example, state_object(20,4,500,6) reads back as {20,4,500,6}.
bytes state_object(uint32_t pts, uint32_t qts, uint32_t date, uint32_t seq)
{
    return tl_out{}.u32(TG_MTPROTO_UPDATES_STATE).u32(pts).u32(qts).u32(date).u32(seq).u32(0).b;
}

// The body of updates.difference or differenceSlice (after the constructor).
bytes difference(const std::vector<bytes> &messages, const std::vector<bytes> &others,
                 const bytes &state)
{
    tl_out o;
    o.vec(static_cast<uint32_t>(messages.size()));
    for (const bytes &m : messages)
        o.raw(m);
    o.vec(0).vec(static_cast<uint32_t>(others.size()));
    for (const bytes &u : others)
        o.raw(u);
    return o.vec(0).vec(0).raw(state).b;
}

struct notice_view {
    uint32_t group;
    uint32_t peer;
    uint32_t sender;
    std::string text;
    bool operator==(const notice_view &) const = default;
};

std::ostream &operator<<(std::ostream &os, const notice_view &n)
{
    return os << "{" << n.group << "," << n.peer << "," << n.sender << ",\"" << n.text << "\"}";
}

std::vector<notice_view> notices(const tg_chat_notify_queue &q)
{
    std::vector<notice_view> v;
    for (uint32_t i = 0; i < q.count; ++i)
        v.push_back({q.entries[i].is_group, q.entries[i].peer_id_low, q.entries[i].sender_id_low,
                     q.entries[i].text});
    return v;
}

// Points the process-wide hooks at the fixture's records and restores them.
class ChatEngine : public testing::Test {
protected:
    // SetUp points the global queue and both targets at these members, and TearDown detaches them
    // all so nothing global refers to a destroyed fixture.
    tg_chat_notify_queue queue{};
    tg_chat_typing_mark typing_mark{};
    tg_chat_read_outbox_mark read_mark{};
    void SetUp() override
    {
        tg_chat_notify_reset(&queue, 1);
        tg_chat_notify_attach(&queue);
        tg_chat_typing_target = &typing_mark;
        tg_chat_read_outbox_target = &read_mark;
    }
    void TearDown() override
    {
        tg_chat_notify_attach(nullptr);
        tg_chat_typing_target = nullptr;
        tg_chat_read_outbox_target = nullptr;
    }
    // collect() sends bodies through the hook with this area when set, or through the shared
    // collector otherwise.
    tg_chat_collect_work *own = nullptr; // a caller's collection work area, else the shared one
    void collect(const bytes &b)
    {
        if (own != nullptr)
            tg_chat_notify_collect_hook(own, b.data(), static_cast<uint32_t>(b.size()));
        else
            tg_chat_notify_collect(b.data(), static_cast<uint32_t>(b.size()));
    }
};

// ---- collection ----------------------------------------------------------------

struct collect_case {
    const char *name;
    std::vector<bytes> bodies;
    std::vector<notice_view> expected;
    uint32_t dropped;
    uint32_t typing;        // expected typing flag
    uint32_t typing_group;  // and group flag
    uint32_t typing_peer;
    uint32_t read_max_id;   // expected read-outbox max_id (0: not pending)
};

std::vector<collect_case> collect_cases()
{
    // `hi` is reused so the duplicate case sends id 7 twice, and the seen ring keeps one. An id
    // repeated in a channel is still queued, because channel ids are remembered per peer.
    const bytes hi = short_message(7, 1001, "hi");
    std::vector<collect_case> c = {
        {"short message", {hi}, {{0, 1001, 1001, "hi"}}, 0, 0, 0, 0, 0},
        {"outgoing short message", {short_message(8, 1001, "mine", 2)}, {}, 0, 0, 0, 0, 0},
        {"short chat message", {short_chat_message(9, 1002, 3003, "all")},
         {{1, 3003, 1002, "all"}}, 0, 0, 0, 0, 0},
        {"the same id twice", {hi, hi}, {{0, 1001, 1001, "hi"}}, 0, 0, 0, 0, 0},
        {"updates with a new message",
         {updates({update_new(TG_CHAT_UPDATE_NEW_MESSAGE, message(11, 1001, USER, 1001, "u"))})},
         {{0, 1001, 1001, "u"}}, 0, 0, 0, 0, 0},
        {"updatesCombined with a channel message",
         {updates({update_new(TG_CHAT_UPDATE_NEW_CHANNEL_MESSAGE,
                              message(3, 1001, CHANNEL, 5005, "c"))},
                  TG_CHAT_UPDATES_COMBINED)},
         {{1, 5005, 1001, "c"}}, 0, 0, 0, 0, 0},
        {"typing first, message second: every update of the vector is looked at",
         {updates({typing(TG_CHAT_UPDATE_USER_TYPING, 1001, 0),
                   update_new(TG_CHAT_UPDATE_NEW_MESSAGE, message(12, 1001, USER, 1001, "x"))})},
         {{0, 1001, 1001, "x"}}, 0, 1, 0, 1001, 0},
        {"updateShort chat typing", {update_short(typing(TG_CHAT_UPDATE_CHAT_USER_TYPING, 3003, 1002))},
         {}, 0, 1, 1, 3003, 0},
        {"updateShort channel typing with top message",
         {update_short(typing(TG_CHAT_UPDATE_CHANNEL_USER_TYPING, 5005, 1002))}, {}, 0, 1, 1, 5005,
         0},
        {"another action is not typing",
         {update_short(typing(TG_CHAT_UPDATE_USER_TYPING, 1001, 0, 0xfd5ec8f5))}, {}, 0, 0, 0, 0, 0},
        {"read receipt", {updates({read_outbox(USER, 1001, 42)})}, {}, 0, 0, 0, 0, 42},
        {"gzip-packed short message", {gzip_packed(short_message(13, 1004, "zip"))},
         {{0, 1004, 1004, "zip"}}, 0, 0, 0, 0, 0},
        {"gzip in gzip", {gzip_packed(gzip_packed(short_message(14, 1004, "deep")))},
         {{0, 1004, 1004, "deep"}}, 0, 0, 0, 0, 0},
        {"gzip three deep is ignored",
         {gzip_packed(gzip_packed(gzip_packed(short_message(15, 1004, "x"))))}, {}, 0, 0, 0, 0, 0},
        {"container: short and packed updates",
         {container({short_message(16, 1005, "a"),
                     gzip_packed(updates({update_new(TG_CHAT_UPDATE_NEW_MESSAGE,
                                                     message(17, 1006, USER, 1006, "b"))}))})},
         {{0, 1005, 1005, "a"}, {0, 1006, 1006, "b"}}, 0, 0, 0, 0, 0},
        {"container: a plain updates body goes to the short forms only",
         {container({updates({update_new(TG_CHAT_UPDATE_NEW_MESSAGE,
                                         message(18, 1006, USER, 1006, "b"))})})},
         {}, 0, 0, 0, 0, 0},
        {"container claiming more than it holds", {container({short_message(19, 1007, "c")}, 9)},
         {{0, 1007, 1007, "c"}}, 0, 0, 0, 0, 0},
        {"rpc_result is not a notice", {rpc_result(short_message(20, 1008, "r"))}, {}, 0, 0, 0, 0,
         0},
        {"same id in a channel and in private chats",
         {short_message(5, 1001, "p"),
          updates({update_new(TG_CHAT_UPDATE_NEW_CHANNEL_MESSAGE,
                              message(5, 1001, CHANNEL, 5005, "c"))})},
         {{0, 1001, 1001, "p"}, {1, 5005, 1001, "c"}}, 0, 0, 0, 0, 0},
        {"text with controls kept for the printer", {short_message(21, 1009, "a\x1b[2Jb")},
         {{0, 1009, 1009, "a\x1b[2Jb"}}, 0, 0, 0, 0, 0},
    };
    // Nine chats: eight notices and one dropped.
    collect_case nine{"nine chats", {}, {}, 1, 0, 0, 0, 0};
    // Eight private chats fit in the queue; the ninth is only counted in dropped.
    for (uint32_t i = 0; i < 9; ++i) {
        nine.bodies.push_back(short_message(100 + i, 2000 + i, "n"));
        if (i < 8)
            nine.expected.push_back({0, 2000 + i, 2000 + i, "n"});
    }
    c.push_back(nine);
    // Truncations of a short message at every length: never a notice.
    collect_case cut{"every truncation of a short message", {}, {}, 0, 0, 0, 0, 0};
    const bytes whole = short_message(22, 1010, "truncate me");
    // n runs from 0 to 31. A full message is 44 bytes (4+4+4+8+12 through the text, then 12), so
    // every prefix ends inside the header or the text.
    for (size_t n = 0; n < 5 * 4 + 12; ++n)
        cut.bodies.push_back(bytes(whole.begin(), whole.begin() + static_cast<long>(n)));
    c.push_back(cut);
    return c;
}

TEST_F(ChatEngine, CollectTable)
{
    // The table in the shared work area, then in a caller's own (as a
    // connection's update hook), which only the second round writes.
    static tg_chat_collect_work mine;
    // True once any byte of `mine.unpacked` is nonzero. Being static, it starts all zero.
    auto used = [&]() {
        const uint8_t *p = &mine.unpacked[0][0];
        return std::any_of(p, p + sizeof mine.unpacked, [](uint8_t b) { return b != 0; });
    };
    for (int round = 0; round < 2; ++round) {
        // Round 0 must leave `mine` untouched, and round 1 must have written it by the final
        // check.
        EXPECT_FALSE(used()); // the shared round left it alone
        own = round == 0 ? nullptr : &mine;
        for (const collect_case &c : collect_cases()) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(round == 0 ? "shared work area" : "caller's work area");
            // Queue and marks are reset per case, so each expectation covers only that case's
            // bodies.
            tg_chat_notify_reset(&queue, 1);
            typing_mark = {};
            read_mark = {};
            for (const bytes &b : c.bodies)
                collect(b);
            EXPECT_EQ(notices(queue), c.expected);
            EXPECT_EQ(queue.dropped, c.dropped);
            EXPECT_EQ(typing_mark.typing, c.typing);
            if (c.typing) {
                EXPECT_EQ(typing_mark.is_group, c.typing_group);
                EXPECT_EQ(typing_mark.peer_id_low, c.typing_peer);
                // A typing update must also stamp a time.
                EXPECT_NE(typing_mark.time, 0u);
            }
            EXPECT_EQ(read_mark.pending, c.read_max_id != 0 ? 1u : 0u);
            EXPECT_EQ(read_mark.max_id, c.read_max_id);
        }
    }
    EXPECT_TRUE(used());
    own = nullptr;
}

// A queue reset as disabled, a detached queue, and a null body with a nonzero length all leave the
// count at zero.
TEST_F(ChatEngine, NothingIsCollectedWithoutAnEnabledQueue)
{
    const bytes b = short_message(7, 1001, "hi");
    tg_chat_notify_reset(&queue, 0);
    collect(b);
    EXPECT_EQ(queue.count, 0u);
    tg_chat_notify_reset(&queue, 1);
    tg_chat_notify_attach(nullptr);
    collect(b);
    tg_chat_notify_collect(nullptr, 40);
    tg_chat_notify_collect_one(nullptr, 40);
    EXPECT_EQ(queue.count, 0u);
}

// Texts are cut to at most 95 bytes without splitting a UTF-8 sequence. A 2-byte sequence at
// 94..95 would end at 96, so 94 bytes are kept. A 4-byte one after 91 bytes ends exactly at 95 and
// stays. Malformed bytes count one each.
TEST_F(ChatEngine, NoticeTextsAreCutOnWholeSequences)
{
    struct {
        std::string text;
        size_t kept;
    } cases[] = {
        {std::string(200, 'a'), 95},
        {std::string(200, 'a').substr(0, 94) + "\xc3\xa9", 94}, // 2-byte sequence at 94..95
        {std::string(93, 'a') + "\xf0\x9f\x98\x80", 93},        // emoji does not fit
        {std::string(91, 'a') + "\xf0\x9f\x98\x80" "b", 95},    // fits exactly
        {std::string(94, 'a') + "\xff\xfe", 95},                // malformed bytes count alone
    };
    uint32_t id = 300;
    for (const auto &c : cases) {
        tg_chat_notify_reset(&queue, 1);
        collect(short_message(id++, 1001, c.text));
        ASSERT_EQ(queue.count, 1u);
        EXPECT_EQ(std::string(queue.entries[0].text), c.text.substr(0, c.kept));
    }
}

// ---- the seen ring and the queue ----------------------------------------------------

TEST_F(ChatEngine, SeenRingRemembersTheLast64)
{
    // 64 slots: after ids 1..64 the position has wrapped to 0. Then 65 overwrites id 1, which
    // therefore reads as new again.
    for (uint32_t id = 1; id <= 64; ++id)
        EXPECT_EQ(tg_chat_notify_seen(&queue, id), 0);
    EXPECT_EQ(queue.ring_position, 0u);
    EXPECT_EQ(tg_chat_notify_seen(&queue, 1), 1);
    EXPECT_EQ(tg_chat_notify_seen(&queue, 65), 0); // overwrites id 1
    EXPECT_EQ(tg_chat_notify_seen(&queue, 1), 0);
    // Id 0 is never remembered. A null queue answers "seen", so nothing is queued for it.
    EXPECT_EQ(tg_chat_notify_seen(&queue, 0), 0);
    EXPECT_EQ(tg_chat_notify_seen(&queue, 0), 0);
    EXPECT_EQ(tg_chat_notify_seen(nullptr, 5), 1);
    tg_mtproto_peer_ref channel{CHANNEL, 0, 9, 0, 0, 0};
    // The channel's ring is keyed by peer: 65 in channel 9 is new although 65 is already in the
    // private ring.
    EXPECT_EQ(tg_chat_notify_seen_in(&queue, 65, &channel), 0);
    EXPECT_EQ(tg_chat_notify_seen_in(&queue, 65, &channel), 1);
    // Reset clears the ring too.
    tg_chat_notify_reset(&queue, 1);
    EXPECT_EQ(tg_chat_notify_seen(&queue, 65), 0);
}

// Eight entries at most. Each further claim returns null and adds one to dropped, so two extra
// claims give dropped 2.
TEST_F(ChatEngine, ClaimStopsAtEight)
{
    for (int i = 0; i < 8; ++i)
        EXPECT_NE(tg_chat_notify_claim(&queue), nullptr);
    EXPECT_EQ(tg_chat_notify_claim(&queue), nullptr);
    EXPECT_EQ(tg_chat_notify_claim(&queue), nullptr);
    EXPECT_EQ(queue.count, 8u);
    EXPECT_EQ(queue.dropped, 2u);
    EXPECT_EQ(tg_chat_notify_claim(nullptr), nullptr);
}

// It takes the whole gzip_packed object and returns 1 with the inner length. An inner body under
// four bytes, or a body that is not gzip_packed, returns 0.
TEST_F(ChatEngine, GunzipNeedsFourBytes)
{
    const bytes ok = gzip_packed(short_message(1, 2, "x"));
    const uint8_t *out = nullptr;
    uint32_t n = 0;
    ASSERT_EQ(tg_chat_notify_gunzip(ok.data(), static_cast<uint32_t>(ok.size()), &out, &n), 1);
    EXPECT_EQ(n, short_message(1, 2, "x").size());
    const bytes three = gzip_packed({1, 2, 3});
    EXPECT_EQ(tg_chat_notify_gunzip(three.data(), static_cast<uint32_t>(three.size()), &out, &n), 0);
    const bytes plain = short_message(1, 2, "x");
    EXPECT_EQ(tg_chat_notify_gunzip(plain.data(), static_cast<uint32_t>(plain.size()), &out, &n), 0);
}

// ---- the difference ---------------------------------------------------------------------

struct difference_case {
    const char *name;
    uint32_t constructor;
    bytes body;
    int rc;
    tg_mtproto_updates_state after; // from {10, 1, 2, 3}
    std::vector<notice_view> expected;
    uint32_t read_max_id;
    std::string printed;
};

std::vector<difference_case> difference_cases()
{
    // The starting state every case is compared against when nothing should change.
    const tg_mtproto_updates_state before{10, 1, 2, 3};
    const bytes state = state_object(20, 4, 500, 6);
    // a service message (date 7, messageActionEmpty), and one whose action
    // is unknown
    const bytes service = tl_out{}.u32(TG_MTPROTO_MESSAGE_SERVICE).u32(0).u32(30).u32(USER)
                              .u64(0, 1).u32(7).u32(0xb6aef7b0).b;
    const bytes broken = tl_out{}.u32(TG_MTPROTO_MESSAGE_SERVICE).u32(0).u32(30).u32(USER)
                             .u64(0, 1).u32(7).u32(0x12345678).b;
    // A full difference or slice replaces all four state fields. Too-long moves only pts. Empty
    // sets date and seq. Edits, deletions and inbox receipts are not notices, while read_outbox
    // sets max_id 44. A failure returns 1 and leaves the state untouched, but messages read before
    // it ("kept") stay queued.
    std::vector<difference_case> c = {
        {"difference: messages and its state", TG_CHAT_DIFFERENCE,
         difference({message(31, 1001, USER, 1001, "one"), message(32, 1002, CHAT, 3003, "two")},
                    {}, state),
         0, {20, 4, 500, 6}, {{0, 1001, 1001, "one"}, {1, 3003, 1002, "two"}}, 0, ""},
        {"slice: the intermediate state", TG_CHAT_DIFFERENCE_SLICE,
         difference({message(33, 1001, USER, 1001, "s")}, {}, state_object(15, 4, 400, 6)), 0,
         {15, 4, 400, 6}, {{0, 1001, 1001, "s"}}, 0, ""},
        {"outgoing and empty messages are not notices", TG_CHAT_DIFFERENCE,
         difference({message(34, 1001, USER, 1001, "mine", true), message(35, 1001, USER, 1001, "")},
                    {}, state),
         0, {20, 4, 500, 6}, {}, 0, ""},
        {"other_updates: channel and private messages, receipts, deletions", TG_CHAT_DIFFERENCE,
         difference({},
                    {tl_out{}.u32(TG_CHAT_UPDATE_DELETE_MESSAGES).vec(2).u32(1).u32(2).u32(9)
                         .u32(2).b,
                     tl_out{}.u32(TG_CHAT_UPDATE_READ_HISTORY_INBOX).u32(1).u32(0).u32(USER)
                         .u64(0, 1001).u32(5).u32(0).u32(9).u32(1).b,
                     read_outbox(USER, 1001, 44),
                     update_new(TG_CHAT_UPDATE_EDIT_MESSAGE, message(36, 1001, USER, 1001, "ed")),
                     update_new(TG_CHAT_UPDATE_NEW_CHANNEL_MESSAGE,
                                message(4, 1003, CHANNEL, 5005, "chan")),
                     tl_out{}.u32(TG_CHAT_UPDATE_READ_CHANNEL_OUTBOX).u64(0, 5005).u32(3).b,
                     update_new(TG_CHAT_UPDATE_NEW_MESSAGE, message(37, 1004, USER, 1004, "dm"))},
                    state),
         0, {20, 4, 500, 6}, {{1, 5005, 1003, "chan"}, {0, 1004, 1004, "dm"}}, 44, ""},
        {"other_updates: an unknown update ends the walk; nothing is looked for after it",
         TG_CHAT_DIFFERENCE,
         difference({}, {tl_out{}.u32(0x0badc0de).u32(1).u32(2).b,
                         update_new(TG_CHAT_UPDATE_NEW_CHANNEL_MESSAGE,
                                    message(6, 1003, CHANNEL, 5006, "after"))},
                    state),
         0, {20, 4, 500, 6}, {}, 0, ""},
        {"new_messages: a service message is read past", TG_CHAT_DIFFERENCE,
         difference({service, message(38, 1001, USER, 1001, "next")},
                    {update_new(TG_CHAT_UPDATE_NEW_MESSAGE, message(39, 1002, USER, 1002, "o"))},
                    state),
         0, {20, 4, 500, 6}, {{0, 1001, 1001, "next"}, {0, 1002, 1002, "o"}}, 0, ""},
        {"new_messages: an unknown action ends the walk; the messages in other_updates are not "
         "looked for",
         TG_CHAT_DIFFERENCE,
         difference({broken, message(38, 1001, USER, 1001, "next")},
                    {update_new(TG_CHAT_UPDATE_EDIT_MESSAGE, message(40, 1002, USER, 1002, "e")),
                     update_new(TG_CHAT_UPDATE_NEW_MESSAGE, message(41, 1002, USER, 1002, "n"))},
                    state),
         0, {20, 4, 500, 6}, {}, 0, ""},
        {"too long: pts only", TG_CHAT_DIFFERENCE_TOO_LONG, tl_out{}.u32(99).b, 0,
         {99, 1, 2, 3}, {}, 0, ""},
        {"empty: date and seq", TG_CHAT_DIFFERENCE_EMPTY, tl_out{}.u32(600).u32(7).b, 0,
         {10, 1, 600, 7}, {}, 0, ""},
        {"empty cut short", TG_CHAT_DIFFERENCE_EMPTY, tl_out{}.u32(600).b, 1, before, {}, 0,
         "d: unexpected constructor 0x5d75a138\n"},
        {"another constructor", 0x12345678, state, 1, before, {}, 0,
         "d: unexpected constructor 0x12345678\n"},
        {"difference without its state", TG_CHAT_DIFFERENCE,
         tl_out{}.vec(1).raw(message(42, 1001, USER, 1001, "kept")).vec(0).vec(0).vec(0).vec(0).b,
         1, before, {{0, 1001, 1001, "kept"}}, 0, "d: difference-state-missing\n"},
        {"difference with a damaged tail state", TG_CHAT_DIFFERENCE,
         difference({}, {}, tl_out{}.u32(0x11111111).u32(20).u32(4).u32(500).u32(6).u32(0).b), 1,
         before, {}, 0, "d: difference-state-missing\n"},
        {"vector counts beyond the body", TG_CHAT_DIFFERENCE,
         tl_out{}.vec(0x40000000).raw(state).vec(0).vec(0).vec(0).vec(0).raw(state).b, 0,
         {20, 4, 500, 6}, {}, 0, ""},
    };
    return c;
}

TEST_F(ChatEngine, DifferenceTable)
{
    // Each case starts from an empty queue, a clear read mark and state {10,1,2,3}. Errors are
    // printed with the prefix "d".
    for (const difference_case &c : difference_cases()) {
        SCOPED_TRACE(c.name);
        tg_chat_notify_reset(&queue, 1);
        read_mark = {};
        tg_mtproto_updates_state st{10, 1, 2, 3};
        int rc = -1;
        const std::string printed = kw_capture([&](FILE *f) {
            rc = tg_chat_apply_difference(c.constructor, c.body.data(),
                                          static_cast<uint32_t>(c.body.size()), &st, f, "d");
        });
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(printed, c.printed);
        EXPECT_EQ(st.pts, c.after.pts);
        EXPECT_EQ(st.qts, c.after.qts);
        EXPECT_EQ(st.date, c.after.date);
        EXPECT_EQ(st.seq, c.after.seq);
        EXPECT_EQ(notices(queue), c.expected);
        EXPECT_EQ(read_mark.max_id, c.read_max_id);
    }
}

TEST_F(ChatEngine, ShortMessageThenDifferenceIsOneNotice)
{
    // The collector takes id 50 first, so the difference's copy of it is suppressed. A null output
    // stream is passed on this success path.
    collect(short_message(50, 1001, "once"));
    tg_mtproto_updates_state st{10, 0, 0, 0};
    const bytes d = difference({message(50, 1001, USER, 1001, "once")}, {}, state_object(11, 0, 1, 1));
    ASSERT_EQ(tg_chat_apply_difference(TG_CHAT_DIFFERENCE, d.data(),
                                       static_cast<uint32_t>(d.size()), &st, nullptr, "d"),
              0);
    EXPECT_EQ(notices(queue), (std::vector<notice_view>{{0, 1001, 1001, "once"}}));
    // The next pass starts from the state the difference carried.
    EXPECT_EQ(st.pts, 11u);
}

TEST_F(ChatEngine, DrainNeedsAState)
{
    tg_mtproto_updates_state st{};
    tg_mtproto_auth_context ctx{};
    const std::string printed = kw_capture([&](FILE *f) {
        // The target is null and the state is zero, so the check must fail before any exchange,
        // with return code 1.
        EXPECT_EQ(tg_mtproto_chat_drain_difference_on_context(nullptr, &ctx, &st, f), 1);
    });
    EXPECT_EQ(printed, "mtproto updates.getDifference: state-unknown\n");
}

// ---- printing -------------------------------------------------------------------------

struct print_case {
    const char *name;
    std::vector<bytes> bodies;
    // `current` is the cache index of the chat being viewed. Notices for it are not printed.
    const char *current;
    std::string expected;
    uint32_t lines;
};

TEST_F(ChatEngine, PrintTable)
{
    kw_tempdir tmp;
    const std::string cache = tmp.file("peers.txt");
    FILE *f = std::fopen(cache.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // Three cached peers: index 1 the user Ada, index 2 the chat Team, index 3 a user shown by
    // username "bob" because its title is "-".
    std::fputs("mtproto-peer-cache-v1\ncount 3 total_dialogs 3 users 2 chats 1\n"
               "peer 1 type user id 0x00000000000003e9 access_hash 0x0000000000000001 top 0 "
               "unread 0 self no bot no username ada title Ada\n"
               "peer 2 type chat id 0x0000000000000bbb access_hash - top 0 unread 0 self no "
               "bot no username - title Team\n"
               "peer 3 type user id 0x00000000000003ea access_hash 0x0000000000000002 top 0 "
               "unread 0 self no bot no username bob title -\n",
               f);
    std::fclose(f);
    std::vector<bytes> nine;
    std::string nine_lines;
    for (uint32_t i = 0; i < 9; ++i) {
        nine.push_back(short_message(200 + i, 5000 + i, "m"));
        if (i < 8)
            nine_lines += "[+] new message: m\n";
    }
    // Cached peers print as "[index] name". A group shows its title plus "(group)", or the
    // sender's entry when the group is uncached. Uncached peers fall back to "[+]". Controls
    // become "?" and the newline a space. The nine-chat case returns 9: eight lines plus the "(+1
    // more)" line.
    const print_case cases[] = {
        {"cached private chat", {short_message(1, 1001, "hi")}, nullptr, "[1] Ada: hi\n", 1},
        {"cached group", {short_chat_message(2, 1001, 3003, "yo")}, "1", "[2] Team (group): yo\n",
         1},
        {"the current chat is skipped", {short_message(3, 1001, "hi"), short_message(4, 1002, "b")},
         "1", "[3] bob: b\n", 1},
        {"uncached group, cached sender", {short_chat_message(5, 1002, 7777, "s")}, nullptr,
         "[3] bob (group): s\n", 1},
        {"nothing cached", {short_message(6, 4444, "x"), short_chat_message(7, 4445, 7778, "y")},
         nullptr, "[+] new message: x\n[+] group message: y\n", 2},
        {"controls in the text are shown as placeholders",
         {short_message(8, 4444, "a\x1b]0;t\x07z\nq")}, nullptr, "[+] new message: a?]0;t?z q\n",
         1},
        {"nine chats", nine, nullptr, nine_lines + "(+1 more)\n", 9},
        {"an empty queue prints nothing", {}, nullptr, "", 0},
    };
    for (const print_case &c : cases) {
        SCOPED_TRACE(c.name);
        tg_chat_notify_reset(&queue, 1);
        for (const bytes &b : c.bodies)
            collect(b);
        uint32_t lines = 0;
        const std::string out = kw_capture([&](FILE *o) {
            lines = tg_mtproto_chat_print_notify_lines(o, cache.c_str(), c.current, nullptr);
        });
        EXPECT_EQ(out, c.expected);
        EXPECT_EQ(lines, c.lines);
        // Printing empties the queue and clears dropped in every case.
        EXPECT_EQ(queue.count, 0u);
        EXPECT_EQ(queue.dropped, 0u);
    }
}

TEST_F(ChatEngine, PrintUsesTheAlertRole)
{
    collect(short_message(1, 4444, "x"));
    // The alert string goes before the line and the reset string before its newline.
    const tg_chat_notify_style style{"<A>", "<R>", TG_MTPROTO_CHARSET_UTF8, 0};
    const std::string out = kw_capture(
        [&](FILE *o) { (void)tg_mtproto_chat_print_notify_lines(o, nullptr, nullptr, &style); });
    EXPECT_EQ(out, "<A>[+] new message: x<R>\n");
}

// ---- self-test ----------------------------------------------------------------------

TEST_F(ChatEngine, SelfTestPassesAndLeavesTheHooks)
{
    // The self-test must restore the global queue pointer and typing target and leave the queued
    // notice alone.
    collect(short_message(1, 4444, "kept"));
    const std::string out = kw_capture([](FILE *o) { EXPECT_EQ(tg_chat_engine_self_test(o), 0); });
    EXPECT_EQ(out, "chat engine self-test: ok (cursor, diff, notify dedupe + overflow)\n");
    EXPECT_EQ(tg_chat_nq, &queue);
    EXPECT_EQ(tg_chat_typing_target, &typing_mark);
    EXPECT_EQ(queue.count, 1u);
}

TEST(ChatEngineCollect, UpdatesTooLongAsksForACatchUp)
{
    tg_chat_engine e;
    tg_chat_engine_init(&e);
    tg_chat_notify_reset(&e.queue, 1);
    tg_chat_notify_attach(&e.queue);
    // A bare four-byte constructor sets tg_chat_catch_up_wanted. It does so alone or as a
    // container's single entry with seqno 1 and length 4. A constructor differing in its first
    // byte does not set it, nor does the same constructor cut to 3 bytes.
    const uint8_t alone[] = {0x7e, 0xaf, 0x17, 0xe3};
    // A container of one: msg_id, seqno, length, then the object.
    const uint8_t contained[] = {0xdc, 0xf8, 0xf1, 0x73, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0,
                                 0,    1,    0,    0,    0, 4, 0, 0, 0, 0x7e, 0xaf, 0x17, 0xe3};
    const uint8_t other[] = {0x7f, 0xaf, 0x17, 0xe3};
    struct Case {
        const uint8_t *bytes;
        uint32_t length;
        int wanted;
    } cases[] = {{alone, sizeof alone, 1}, {contained, sizeof contained, 1},
                 {other, sizeof other, 0}, {alone, 3, 0}};
    for (const Case &c : cases) {
        // The flag is cleared before each case, so every expectation sees only that body.
        tg_chat_catch_up_wanted = 0;
        tg_chat_notify_collect(c.bytes, c.length);
        EXPECT_EQ(tg_chat_catch_up_wanted, c.wanted) << c.length;
    }
    tg_chat_catch_up_wanted = 0;
    tg_chat_notify_attach(nullptr);
}

TEST(ChatEngineInit, ClearsAndTurnsCatchUpOn)
{
    tg_chat_engine e;
    // Filling the memory with 0x5a shows init sets every checked field rather than relying on
    // zeroed memory. It clears pts and the queue count, leaves the queue disabled, and turns
    // catch_up on. A null engine is accepted.
    std::memset(&e, 0x5a, sizeof e);
    tg_chat_engine_init(&e);
    EXPECT_EQ(e.state.pts, 0u);
    EXPECT_EQ(e.catch_up, 1u);
    EXPECT_EQ(e.queue.count, 0u);
    EXPECT_EQ(e.queue.enabled, 0u);
    tg_chat_engine_init(nullptr);
}

} // namespace
