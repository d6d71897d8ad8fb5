// The chat engine against the test data centre (tools/testdc) over real
// connections: updates pushed through its control channel reach the queue
// by the collector, the difference pass catches up after the connection was
// closed (slices included, the next pass starting from the state the
// difference carried), the same message from both ways is one notice, nine
// chats give eight lines and "(+1 more)", and differenceTooLong moves pts.
#include "tg_chat_engine.h"
#include "tg_mtproto_auth.h"
#include "support/kw_capture.h"
#include "support/kw_tempdir.h"
#include "support/kw_testdc_login.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Three kinds of party for the engine tests: one account on DC 2 logging in with a fixed code, Bob
// as a private partner, and nine distinct users so each push opens its own private chat. The group
// "Club" holds Ada and Bob. No messages are stored, so every notice comes from a push.
constexpr const char *kScenario = R"({
  "accounts": [{"phone": "15550001", "dc": 2, "code": "12345", "user": "me"}],
  "users": [
    {"key": "me", "id": 5000001, "first_name": "Ada"},
    {"key": "bob", "id": 5000003, "first_name": "Bob"},
    {"key": "u1", "id": 5000101, "first_name": "U1"}, {"key": "u2", "id": 5000102, "first_name": "U2"},
    {"key": "u3", "id": 5000103, "first_name": "U3"}, {"key": "u4", "id": 5000104, "first_name": "U4"},
    {"key": "u5", "id": 5000105, "first_name": "U5"}, {"key": "u6", "id": 5000106, "first_name": "U6"},
    {"key": "u7", "id": 5000107, "first_name": "U7"}, {"key": "u8", "id": 5000108, "first_name": "U8"},
    {"key": "u9", "id": 5000109, "first_name": "U9"}
  ],
  "chats": [{"key": "club", "kind": "group", "id": 6000001, "title": "Club",
             "members": ["me", "bob"]}],
  "messages": []
})";

// The simulator as a child process with its control channel.
class test_dc : public kw_testdc {
public:
    // Sends a push_message control command addressed to "me". `form` picks how the simulator
    // delivers it, "short" or "updates" in these tests. `peer` is added only when non-null;
    // otherwise the message lands in the private chat with the sender. The ASSERT returns only
    // from this function, so the calling test goes on, but it is already marked failed.
    void push(const char *from, const char *peer, const char *text, const char *form)
    {
        std::string json = std::string(R"({"cmd": "push_message", "to": "me", "from": ")") +
                           from + R"(", "text": ")" + text + R"(", "form": ")" + form + "\"";
        if (peer != nullptr)
            json += std::string(R"(, "peer": ")") + peer + "\"";
        const std::string reply = command(json + "}");
        ASSERT_NE(reply.find("\"ok\": true"), std::string::npos) << reply;
    }
};

// The parts of a queue entry the tests compare: the group flag, the low 32 bits of the peer id,
// and the text. The defaulted == lets whole vectors be compared.
struct notice_view {
    uint32_t group;
    uint32_t peer;
    std::string text;
    bool operator==(const notice_view &) const = default;
};

// Lets gtest print mismatched notice vectors readably.
std::ostream &operator<<(std::ostream &os, const notice_view &n)
{
    return os << "{" << n.group << "," << n.peer << ",\"" << n.text << "\"}";
}

// The nearest-DC answer's this_dc, read from a result's body (country, then
// this_dc); 0 when it does not read.
uint32_t answered_dc(const tg_mtproto_rpc_result &r)
{
    // The reader walks only this result's own body and length.
    tg_mtproto_tl_reader rd;
    tg_mtproto_tl_reader_init(&rd, r.body, r.body_length);
    const uint8_t *country = nullptr;
    uint32_t n = 0, dc = 0;
    // The || chain short-circuits. A wrong constructor returns 0 before anything is read, and a
    // body too short for either field also gives 0. The country string is read only to step past
    // it.
    if (r.constructor != 0x8e1a1775 ||
        tg_mtproto_tl_read_bytes(&rd, &country, &n) != TG_MTPROTO_TL_OK ||
        tg_mtproto_tl_read_u32(&rd, &dc) != TG_MTPROTO_TL_OK)
        return 0;
    return dc;
}

// Collector callback that ignores the body and counts one call in the int behind `user`. The
// two-connection test uses it to tell which connection's hook received messages.
void count_message(void *user, const uint8_t *, uint32_t) { ++*static_cast<int *>(user); }


// Each test logs in against a fresh simulator in a temporary directory and builds a query target
// from the account. It then runs its engine with an enabled queue attached process-wide.
class ChatEngineLive : public testing::Test {
protected:
    kw_tempdir tmp;
    test_dc dc;
    std::string port;
    std::string api, auth, hash;
    tg_mtproto_query_target target{};
    tg_mtproto_auth_context ctx{};
    tg_chat_engine engine{};

    void SetUp() override
    {
        kw_testdc_account account;
        // kw_testdc_log_in reports problems through gtest assertions, so HasFailure is checked
        // before the account fields are trusted.
        kw_testdc_log_in(dc, tmp, kScenario, &account);
        ASSERT_FALSE(HasFailure());
        port = account.port;
        api = account.api;
        auth = account.auth;
        hash = account.hash;
        // Target: loopback at the scenario's port, api id 2040, the saved auth file, DC 2.
        ASSERT_EQ(tg_mtproto_query_target_parse("127.0.0.1", port.c_str(), "2040", auth.c_str(),
                                                "2", &target),
                  0);
        tg_chat_engine_init(&engine);
        // The queue is reset as enabled before being attached. The global update flag makes
        // sessions ask for updates. TearDown undoes both so no global outlives the fixture's
        // engine.
        tg_chat_notify_reset(&engine.queue, 1);
        tg_chat_notify_attach(&engine.queue);
        tg_mtproto_session_updates_wanted = 1;
    }

    void TearDown() override
    {
        // The kept context is closed first, and only then are the queue and update flag detached.
        tg_mtproto_close_auth_context(&ctx);
        tg_chat_notify_attach(nullptr);
        tg_mtproto_session_updates_wanted = 0;
    }

    // Runs getState on the kept context and expects it to print nothing. Besides reading the
    // state, the exchange lets the context's collector take any update the simulator pushed on
    // that connection. The tests use a probe call for exactly that.
    int get_state(tg_mtproto_updates_state *st)
    {
        int rc = -1;
        const std::string out = kw_capture(
            [&](FILE *o) { rc = tg_mtproto_chat_get_updates_state_on_context(&target, &ctx, st, o); });
        EXPECT_EQ(out, "");
        return rc;
    }

    // One difference pass starting from engine.state, which it updates in place.
    int drain()
    {
        int rc = -1;
        const std::string out = kw_capture([&](FILE *o) {
            rc = tg_mtproto_chat_drain_difference_on_context(&target, &ctx, &engine.state, o);
        });
        EXPECT_EQ(out, "");
        return rc;
    }

    // Snapshot of the live queue in insertion order.
    std::vector<notice_view> notices() const
    {
        std::vector<notice_view> v;
        for (uint32_t i = 0; i < engine.queue.count; ++i)
            v.push_back({engine.queue.entries[i].is_group, engine.queue.entries[i].peer_id_low,
                         engine.queue.entries[i].text});
        return v;
    }
};


// Two connections live at once, each in its own work area with its own
// update hook: the home DC's kept context and a second data centre's, used
// in turn, every answer still readable after the other connection's next
// exchange.
TEST_F(ChatEngineLive, TwoConnectionsLiveAtOnceEachInItsOwnWorkArea)
{
    // Static, so these persist across runs in one process. The closer below closes and resets
    // `other` so a later run starts from a clean context.
    static tg_mtproto_engine_work home_work, other_work;
    static tg_mtproto_kx_work kx;
    static tg_mtproto_auth_context other;
    int home_messages = 0, other_messages = 0;
    // Each context gets its own work area and its own counter, so a message counted on one hook
    // cannot be credited to the other connection.
    ctx.work = &home_work;
    ctx.collector = &count_message;
    ctx.collector_user = &home_messages;
    other.work = &other_work;
    other.collector = &count_message;
    other.collector_user = &other_messages;
    // Destructor-based cleanup, so `other` is closed even when an ASSERT returns early.
    struct closer {
        ~closer()
        {
            tg_mtproto_close_auth_context(&other);
            tg_mtproto_auth_context_reset(&other);
        }
    } close_other;
    // The simulator must expose a port for DC 4, the second data centre used here.
    ASSERT_NE(dc.dc_ports[4], 0);
    const std::string other_port = std::to_string(dc.dc_ports[4]);
    // The home context reuses the logged-in key, while `other` runs a full key exchange with DC 4
    // using kx as scratch. The captured log is shown only if either fails.
    const std::string log = kw_capture([&](FILE *o) {
        ASSERT_EQ(tg_mtproto_ensure_target_context(&target, &ctx, o, "home"), 0);
        ASSERT_EQ(tg_mtproto_auth_key_exchange("127.0.0.1", other_port.c_str(), "4", o, "other",
                                               &other, &kx),
                  0);
    });
    ASSERT_FALSE(HasFailure()) << log;
    ASSERT_EQ(other.work, &other_work); // the exchange kept the owner's fields
    ASSERT_EQ(ctx.work, &home_work);

    // The raw query body, wrapped below with api id 2040.
    const uint8_t get_nearest_dc[4] = {0x26, 0x30, 0xb3, 0x1f};
    // Wraps the query, sends it on the given context, and expects OK and no printed output. The
    // result lands in *r.
    auto ask = [&](tg_mtproto_auth_context *c, tg_mtproto_rpc_result *r) {
        uint8_t wrapped[256];
        uint32_t n = 0;
        EXPECT_EQ(tg_mtproto_build_initialized_query(wrapped, sizeof wrapped, &n, 2040,
                                                     get_nearest_dc, 4),
                  0);
        const std::string out = kw_capture([&](FILE *o) {
            EXPECT_EQ(tg_mtproto_send_encrypted_query_limited(c, wrapped, n, r, o, "q", 600),
                      TG_MTPROTO_QUERY_OK);
        });
        EXPECT_EQ(out, "");
    };
    // Home is asked once, then each round asks the other context and then home again. After every
    // exchange both stored results must still decode, which holds only if each result points into
    // its own work area. That makes 1+3 = 4 home answers and 3 away answers, hence the >= bounds
    // on the counters.
    tg_mtproto_rpc_result home{}, away{};
    ask(&ctx, &home);
    for (int round = 0; round < 3; ++round) {
        ask(&other, &away);
        EXPECT_EQ(answered_dc(home), 2u) << round; // still readable after the other's exchange
        EXPECT_EQ(answered_dc(away), 4u) << round;
        ask(&ctx, &home);
        EXPECT_EQ(answered_dc(away), 4u) << round;
        EXPECT_EQ(answered_dc(home), 2u) << round;
        EXPECT_EQ(home.work, &home_work);
        EXPECT_EQ(away.work, &other_work);
    }
    EXPECT_GE(home_messages, 4);
    EXPECT_GE(other_messages, 3);
}

TEST_F(ChatEngineLive, PushedAndCaughtUpMessages)
{
    // The difference passes need a nonzero pts as their starting cursor.
    ASSERT_EQ(get_state(&engine.state), 0);
    ASSERT_NE(engine.state.pts, 0u);

    struct push {
        const char *from;
        const char *peer; // null: the private chat with the sender
        const char *form;
    };
    struct step {
        const char *name;
        bool close_first; // pushes find no connection: only the difference brings them
        std::vector<push> pushes;
        std::vector<notice_view> after_state; // the queue after a getState exchange
        int drains;                           // difference passes
        std::vector<notice_view> after_drain;
        uint32_t dropped;
        std::string lines; // what printing prints (then the queue is empty)
    };
    // Nine private chats with u1..u9. Only the first eight fit the queue (peers 5000101..5000108),
    // the ninth is counted as dropped, and printing adds "(+1 more)".
    std::vector<push> nine;
    std::vector<notice_view> eight;
    std::string eight_lines;
    static const char *const kNine[] = {"u1", "u2", "u3", "u4", "u5", "u6", "u7", "u8", "u9"};
    for (uint32_t i = 0; i < 9; ++i) {
        nine.push_back({kNine[i], nullptr, "updates"});
        if (i < 8) {
            eight.push_back({0, 5000101 + i, "m"});
            eight_lines += "[+] new message: m\n";
        }
    }
    // Step 1: the collector queues the pushed short message, then the difference returns the same
    // id and the seen ring suppresses it, so there is still one notice. Step 3 is a group notice
    // for 6000001. Step 4 needs two passes: a slice, then the rest.
    const step steps[] = {
        {"a pushed short message, then the same id in the difference", false,
         {{"bob", nullptr, "short"}}, {{0, 5000003, "m"}}, 1, {{0, 5000003, "m"}}, 0,
         "[+] new message: m\n"},
        {"a pushed updates object", false, {{"bob", nullptr, "updates"}}, {{0, 5000003, "m"}}, 1,
         {{0, 5000003, "m"}}, 0, "[+] new message: m\n"},
        {"a group message while disconnected", true, {{"bob", "club", "short"}}, {}, 1,
         {{1, 6000001, "m"}}, 0, "[+] group message: m\n"},
        {"nine chats while disconnected: a slice, then the rest", true, nine, {}, 2, eight, 1,
         eight_lines + "(+1 more)\n"},
    };
    for (const step &s : steps) {
        SCOPED_TRACE(s.name);
        // With the connection closed the push reaches nobody, and the drain must succeed on the
        // closed context.
        if (s.close_first)
            tg_mtproto_close_auth_context(&ctx);
        for (const push &p : s.pushes)
            dc.push(p.from, p.peer, "m", p.form);
        // A throwaway state, so engine.state keeps the old cursor and the drain below still covers
        // the pushed message.
        if (!s.close_first) {
            tg_mtproto_updates_state probe{};
            ASSERT_EQ(get_state(&probe), 0);
            EXPECT_EQ(notices(), s.after_state) << "the collector took the pushed update";
        }
        for (int i = 0; i < s.drains; ++i)
            ASSERT_EQ(drain(), 0);
        EXPECT_EQ(notices(), s.after_drain);
        EXPECT_EQ(engine.queue.dropped, s.dropped);
        // The cursor is the server's.
        tg_mtproto_updates_state server{};
        ASSERT_EQ(get_state(&server), 0);
        EXPECT_EQ(engine.state.pts, server.pts);
        // Printing with no cache, current chat or style empties the queue, and it must also clear
        // `dropped`. The queue is never reset between steps, so each step relies on this.
        const std::string lines = kw_capture([&](FILE *o) {
            (void)tg_mtproto_chat_print_notify_lines(o, nullptr, nullptr, nullptr);
        });
        EXPECT_EQ(lines, s.lines);
        // A further pass from the stored state must find nothing, so the queue stays empty.
        ASSERT_EQ(drain(), 0);
        EXPECT_EQ(engine.queue.count, 0u) << "the next pass finds nothing new";
    }
}

// With the simulator set to answer differenceTooLong, three missed messages yield no notices. pts
// jumps by 3, one per pushed message, and date is left as it was.
TEST_F(ChatEngineLive, DifferenceTooLongMovesPtsOnly)
{
    ASSERT_EQ(get_state(&engine.state), 0);
    // The setting must be acknowledged before the pushes, or the difference would be served
    // normally.
    ASSERT_NE(dc.command(R"({"cmd": "set", "settings": {"difference_too_long": 2}})")
                  .find("\"ok\": true"),
              std::string::npos);
    tg_mtproto_close_auth_context(&ctx);
    for (const char *from : {"u1", "u2", "u3"})
        dc.push(from, nullptr, "m", "updates");
    const tg_mtproto_updates_state before = engine.state;
    ASSERT_EQ(drain(), 0);
    EXPECT_EQ(engine.queue.count, 0u);
    EXPECT_EQ(engine.state.pts, before.pts + 3);
    EXPECT_EQ(engine.state.date, before.date);
    // The next pass starts from the new pts and finds nothing.
    ASSERT_EQ(drain(), 0);
    EXPECT_EQ(engine.queue.count, 0u);
}

// catch_up fetches the state when pts is 0, and otherwise follows slices within one call. too_long
// reports whether the server answered differenceTooLong.
TEST_F(ChatEngineLive, CatchUpFollowsSlicesAndTellsTooLong)
{
    int too_long = -1;
    auto catch_up = [&]() {
        int rc = -1;
        const std::string out = kw_capture([&](FILE *o) {
            rc = tg_mtproto_chat_catch_up_on_context(&target, &ctx, &engine.state, o, &too_long);
        });
        EXPECT_EQ(out, "");
        return rc;
    };
    ASSERT_EQ(catch_up(), 0); // the first one fetches the state
    ASSERT_NE(engine.state.pts, 0u);
    // Nine messages while away: a slice of six, then the rest, in one call.
    tg_mtproto_close_auth_context(&ctx);
    static const char *const kNine[] = {"u1", "u2", "u3", "u4", "u5", "u6", "u7", "u8", "u9"};
    for (const char *from : kNine)
        dc.push(from, nullptr, "m", "updates");
    // Nine missed messages give 8 queued notices plus 1 dropped, no too-long flag, and a cursor
    // matching the server.
    ASSERT_EQ(catch_up(), 0);
    EXPECT_EQ(too_long, 0);
    EXPECT_EQ(engine.queue.count, 8u);
    EXPECT_EQ(engine.queue.dropped, 1u);
    tg_mtproto_updates_state server{};
    ASSERT_EQ(get_state(&server), 0);
    EXPECT_EQ(engine.state.pts, server.pts);
    // Too many: the pts moves on and the caller is told.
    ASSERT_NE(dc.command(R"({"cmd": "set", "settings": {"difference_too_long": 2}})")
                  .find("\"ok\": true"),
              std::string::npos);
    for (const char *from : {"u1", "u2", "u3"})
        dc.push(from, nullptr, "m", "updates");
    // The queue is not emptied first, but only the flag and pts are checked. pts lands 3 past the
    // server state read before the pushes.
    ASSERT_EQ(catch_up(), 0);
    EXPECT_EQ(too_long, 1);
    EXPECT_EQ(engine.state.pts, server.pts + 3);
}

TEST_F(ChatEngineLive, ReadReceiptsAndTyping)
{
    // Local marks receive typing and read-outbox updates through global targets. They are cleared
    // at the end of the test.
    tg_chat_typing_mark typing{};
    tg_chat_read_outbox_mark read{};
    tg_chat_typing_target = &typing;
    tg_chat_read_outbox_target = &read;
    ASSERT_EQ(get_state(&engine.state), 0);
    struct step {
        const char *name;
        const char *command;   // control command
        bool close_first;      // then only the difference brings it
        uint32_t read_max_id;  // 0: no receipt expected
        uint32_t typing_peer;  // 0: no typing notice expected
        uint32_t typing_group;
    };
    const step steps[] = {
        {"pushed receipt", R"({"cmd": "read_outbox", "to": "me", "peer": "club", "max_id": 7})",
         false, 7, 0, 0},
        {"receipt in the difference", R"({"cmd": "read_outbox", "to": "me", "peer": "club", "max_id": 9})",
         true, 9, 0, 0},
        {"private typing", R"({"cmd": "typing", "to": "me", "from": "bob"})", false, 0, 5000003, 0},
        {"group typing", R"({"cmd": "typing", "to": "me", "from": "bob", "peer": "club"})", false, 0,
         6000001, 1},
    };
    for (const step &s : steps) {
        SCOPED_TRACE(s.name);
        // Marks are cleared per step, so each check sees only that step's update.
        read = {};
        typing = {};
        if (s.close_first)
            tg_mtproto_close_auth_context(&ctx);
        ASSERT_NE(dc.command(s.command).find("\"ok\": true"), std::string::npos);
        // A closed connection means only the drain can deliver the update. An open one delivers it
        // during a probe getState.
        if (s.close_first) {
            ASSERT_EQ(drain(), 0);
        } else {
            tg_mtproto_updates_state probe{};
            ASSERT_EQ(get_state(&probe), 0);
        }
        // A receipt is pending exactly when one is expected. Every receipt here is for Club, so
        // the peer is always a chat with low id 6000001.
        EXPECT_EQ(read.pending, s.read_max_id != 0 ? 1u : 0u);
        EXPECT_EQ(read.max_id, s.read_max_id);
        if (s.read_max_id != 0) {
            EXPECT_EQ(read.peer_type, TG_MTPROTO_PEER_CHAT);
            EXPECT_EQ(read.peer_id_low, 6000001u);
        }
        EXPECT_EQ(typing.typing, s.typing_peer != 0 ? 1u : 0u);
        EXPECT_EQ(typing.peer_id_low, s.typing_peer);
        EXPECT_EQ(typing.is_group, s.typing_group);
        if (s.typing_peer != 0) {
            EXPECT_EQ(typing.sender_id_low, 5000003u);
        }
    }
    // The receipt by messages.getPeerDialogs for the cached chat.
    const std::string cache = tmp.file("peers.txt");
    FILE *f = std::fopen(cache.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("mtproto-peer-cache-v1\ncount 1 total_dialogs 1 users 0 chats 1\n"
               "peer 1 type chat id 0x00000000005b8d81 access_hash - top 0 unread 0 self no "
               "bot no username - title Club\n",
               f);
    std::fclose(f);
    // The failed second call overwrote max_id, so a third call is needed. It returns 9, the
    // highest receipt pushed above (7, then 9).
    uint32_t max_id = 0;
    const std::string out = kw_capture([&](FILE *o) {
        EXPECT_EQ(tg_mtproto_chat_fetch_read_outbox_on_context(&target, &ctx, cache.c_str(), "1",
                                                               &max_id, o),
                  0);
        EXPECT_EQ(tg_mtproto_chat_fetch_read_outbox_on_context(&target, &ctx, cache.c_str(), "2",
                                                               &max_id, o),
                  2);
    });
    EXPECT_EQ(max_id, 0u) << "a failed fetch clears the output";
    EXPECT_EQ(out, "mtproto messages.getPeerDialogs: peer-cache-index-not-found\n");
    const std::string again = kw_capture([&](FILE *o) {
        EXPECT_EQ(tg_mtproto_chat_fetch_read_outbox_on_context(&target, &ctx, cache.c_str(), "1",
                                                               &max_id, o),
                  0);
    });
    EXPECT_EQ(again, "");
    EXPECT_EQ(max_id, 9u);
    tg_chat_typing_target = nullptr;
    tg_chat_read_outbox_target = nullptr;
}

} // namespace
