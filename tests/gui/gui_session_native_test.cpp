// The window session against the test data centre (tools/testdc): open, open
// a chat, a sent message appears once with the confirmed id, a failed send
// keeps everything as it was and says so, more messages between two ticks
// than one poll page are all shown, load older pages past messages that
// render nothing, edit and delete of an own message, the open chat followed
// by its id across a reorder, and no reorder while search results show.
#include "tg_gui_session.h"
#include "tg_mtproto_dc_endpoint.h"
#include "tg_mtproto_parse_peers.h"
#include "tg_mtproto_query.h"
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

// Bob's chat: 3 old texts, 25 messages without text (they render nothing),
// then 12 texts; Carol's chat one message.
std::string scenario()
{
    std::string s = R"({
  "accounts": [{"phone": "15550001", "dc": 2, "code": "12345", "user": "me"}],
  "users": [
    {"key": "me", "id": 5000001, "first_name": "Ada"},
    {"key": "bob", "id": 5000003, "first_name": "Bob"},
    {"key": "carol", "id": 5000004, "first_name": "Carol"}
  ],
  "messages": [)";
    int ago = 10000;
    auto add = [&](const char *peer, const char *from, const std::string &text) {
        s += std::string(R"({"peer": ")") + peer + R"(", "from": ")" + from + R"(", "text": ")" +
             text + R"(", "ago": )" + std::to_string(ago--) + "},";
    };
    add("carol", "carol", "hi from carol");
    for (int i = 0; i < 3; ++i)
        add("bob", "bob", "old " + std::to_string(i));
    for (int i = 0; i < 25; ++i)
        add("bob", "bob", "");
    for (int i = 0; i < 12; ++i)
        add("bob", i % 3 == 0 ? "me" : "bob", "recent " + std::to_string(i));
    s.pop_back();
    s += "]}";
    return s;
}

class test_dc : public kw_testdc {
public:
    void push(const char *from, const std::string &text)
    {
        const std::string reply = command(std::string(R"({"cmd": "push_message", "to": "me", "from": ")") +
                                          from + R"(", "text": ")" + text + R"("})");
        ASSERT_NE(reply.find("\"ok\": true"), std::string::npos) << reply;
    }
};

tg_gui_state g_model;
tg_mtproto_peer_cache g_fill;

class GuiSessionLive : public testing::Test {
protected:
    kw_tempdir tmp;
    test_dc dc;
    std::string port, api, auth, hash, cache;

    void SetUp() override
    {
        kw_testdc_account account;
        kw_testdc_log_in(dc, tmp, scenario(), &account);
        ASSERT_FALSE(HasFailure());
        port = account.port;
        api = account.api;
        auth = account.auth;
        hash = account.hash;
        ASSERT_EQ(tg_mtproto_dc_endpoint_set(2, "127.0.0.1", port.c_str()), 0);
        cache = tmp.file("peers.txt");
        const std::string log = kw_capture([&](FILE *o) { fill_cache(o); });
        ASSERT_FALSE(HasFailure()) << log;
        tg_gui_clear(&g_model);
        ASSERT_EQ(tg_gui_session_open(api.c_str(), auth.c_str(), cache.c_str(), &g_model, stderr),
                  0);
        ASSERT_GE(g_model.chat_count, 2);
    }

    void TearDown() override
    {
        tg_gui_session_close();
        tg_mtproto_dc_endpoint_reset();
    }

    // The chat list into the peer cache file: messages.getDialogs.
    void fill_cache(FILE *o)
    {
        tg_mtproto_query_target t;
        ASSERT_EQ(tg_mtproto_query_target_parse("127.0.0.1", port.c_str(), "2040", auth.c_str(),
                                                "2", &t),
                  0);
        tg_mtproto_auth_context ctx{};
        uint8_t q[64];
        tg_mtproto_tl_writer w;
        tg_mtproto_tl_writer_init(&w, q, sizeof q);
        ASSERT_EQ(tg_mtproto_build_messages_get_dialogs(&w, 20), TG_MTPROTO_TL_OK);
        tg_mtproto_rpc_result r{};
        ASSERT_EQ(tg_mtproto_send_target_query(&t, &ctx, q, w.position, &r, o, "fill", 600), 0);
        ASSERT_EQ(tg_mtproto_unpack_gzip_result(&r, o, "fill"), 0);
        ASSERT_EQ(tg_mtproto_parse_dialog_peer_cache(r.constructor, r.body, r.body_length, &g_fill),
                  TG_MTPROTO_TL_OK);
        ASSERT_EQ(tg_mtproto_save_peer_cache_file(cache.c_str(), &g_fill, o, "fill"),
                  TG_MTPROTO_PEER_CACHE_OK);
        tg_mtproto_close_auth_context(&ctx);
    }

    uint32_t index_of(const char *title)
    {
        for (int32_t i = 0; i < g_model.chat_count; ++i)
            if (std::strcmp(g_model.chats[i].title, title) == 0)
                return g_model.chats[i].public_index;
        return 0;
    }

    int rows_with(const char *text)
    {
        int n = 0;
        for (int32_t i = 0; i < g_model.message_count; ++i)
            if (std::strcmp(g_model.messages[i].text, text) == 0)
                ++n;
        return n;
    }

    std::string server_history(const char *peer)
    {
        return dc.command(std::string(R"({"cmd": "history", "owner": "me", "peer": ")") + peer +
                          "\"}");
    }
};

TEST_F(GuiSessionLive, OpenSendEditDelete)
{
    const uint32_t bob = index_of("Bob");
    ASSERT_NE(bob, 0u);
    ASSERT_EQ(tg_gui_session_open_chat(bob, stderr), 1);
    ASSERT_EQ(g_model.message_count, 12);
    EXPECT_STREQ(g_model.messages[11].text, "recent 11");
    EXPECT_EQ(g_model.older_history, 1u);
    EXPECT_STREQ(g_model.messages[0].sender, "Ada"); // own rows carry the own label
    EXPECT_STREQ(g_model.messages[1].sender, "Bob");

    // Sent: appended at once with the server's id, and a later poll does not
    // add it again.
    ASSERT_EQ(tg_gui_session_send("hello from the window \xc3\xa9 \xd0\x96", 0, stderr), 0);
    ASSERT_EQ(g_model.message_count, 13);
    const uint32_t sent = g_model.messages[12].id;
    EXPECT_NE(sent, 0u);
    EXPECT_EQ(g_model.messages[12].outgoing, 1u);
    for (int i = 0; i < 3; ++i)
        (void)tg_gui_session_tick(stderr);
    EXPECT_EQ(rows_with("hello from the window \xc3\xa9 \xd0\x96"), 1);
    EXPECT_NE(server_history("bob").find("hello from the window \\u00e9 \\u0416"),
              std::string::npos);

    // A long accented text (well beyond 512 bytes of UTF-8) is sent whole.
    std::string longtext;
    for (int i = 0; i < 1500; ++i)
        longtext += "\xc3\xa9";
    ASSERT_TRUE(tg_gui_session_input_fits(longtext.c_str()));
    ASSERT_EQ(tg_gui_session_send(longtext.c_str(), 0, stderr), 0);
    EXPECT_EQ(rows_with(longtext.c_str()), 1);
    std::string too_long = longtext + std::string(1097, 'x'); // 4097 bytes
    EXPECT_FALSE(tg_gui_session_input_fits(too_long.c_str()));
    EXPECT_NE(tg_gui_session_send(too_long.c_str(), 0, stderr), 0);

    // A failed send appends nothing and says so.
    const int32_t before = g_model.message_count;
    ASSERT_NE(dc.command(R"({"cmd": "fault", "name": "rpc_error", "arg": [400, "CHAT_WRITE_FORBIDDEN"]})")
                  .find("true"),
              std::string::npos);
    EXPECT_NE(tg_gui_session_send("this one fails", 0, stderr), 0);
    EXPECT_EQ(g_model.message_count, before);
    EXPECT_NE(std::string(g_model.status).find("failed"), std::string::npos) << g_model.status;
    EXPECT_EQ(rows_with("this one fails"), 0);
    ASSERT_EQ(tg_gui_session_send("this one goes", 0, stderr), 0);
    EXPECT_STREQ(g_model.status, "");

    // Edit and delete of the own message.
    ASSERT_EQ(tg_gui_session_edit("edited text", sent, stderr), 0);
    EXPECT_EQ(rows_with("edited text"), 1);
    EXPECT_NE(server_history("bob").find("edited text"), std::string::npos);
    ASSERT_EQ(tg_gui_session_delete(sent, stderr), 0);
    EXPECT_EQ(rows_with("edited text"), 0);
    EXPECT_EQ(server_history("bob").find("edited text"), std::string::npos);
}

TEST_F(GuiSessionLive, ManyMessagesBetweenTicksAreAllShown)
{
    ASSERT_EQ(tg_gui_session_open_chat(index_of("Bob"), stderr), 1);
    for (int i = 0; i < 9; ++i)
        dc.push("bob", "burst " + std::to_string(i));
    EXPECT_EQ(tg_gui_session_tick(stderr), 1);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(rows_with(("burst " + std::to_string(i)).c_str()), 1) << i;
    EXPECT_STREQ(g_model.messages[g_model.message_count - 1].text, "burst 8");
    // Beyond the catch-up page a gap row says messages were skipped.
    for (int i = 0; i < 60; ++i)
        dc.push("bob", "flood " + std::to_string(i));
    (void)tg_gui_session_tick(stderr);
    EXPECT_EQ(rows_with(TG_GUI_GAP_ROW_TEXT), 1);
    EXPECT_STREQ(g_model.messages[g_model.message_count - 1].text, "flood 59");
}

TEST_F(GuiSessionLive, LoadOlderPagesPastMessagesWithoutText)
{
    ASSERT_EQ(tg_gui_session_open_chat(index_of("Bob"), stderr), 1);
    ASSERT_EQ(g_model.message_count, 12);
    const int got = tg_gui_session_load_older(stderr, 0);
    EXPECT_EQ(got, 3);
    EXPECT_STREQ(g_model.messages[0].text, "old 0");
    EXPECT_STREQ(g_model.messages[2].text, "old 2");
    EXPECT_EQ(tg_gui_session_load_older(stderr, 0), 0);
    EXPECT_EQ(g_model.older_history, 0u);
}

TEST_F(GuiSessionLive, OpenChatFollowsItsIdAcrossReorderAndSearchBlocksReorder)
{
    const uint32_t bob = index_of("Bob");
    const uint32_t carol = index_of("Carol");
    ASSERT_NE(bob, 0u);
    ASSERT_NE(carol, 0u);
    ASSERT_EQ(tg_gui_session_open_chat(bob, stderr), 1);
    ASSERT_EQ(tg_gui_session_reorder_chat(bob, carol, stderr), 0);
    ASSERT_EQ(index_of("Bob"), carol);
    EXPECT_STREQ(g_model.chats[g_model.selected].title, "Bob");
    ASSERT_EQ(tg_gui_session_send("still to bob", 0, stderr), 0);
    EXPECT_NE(server_history("bob").find("still to bob"), std::string::npos);
    EXPECT_EQ(server_history("carol").find("still to bob"), std::string::npos);
    // A tick still shows Bob's chat, not the one now at the old index.
    (void)tg_gui_session_tick(stderr);
    EXPECT_EQ(rows_with("hi from carol"), 0);

    // While search results are shown their rows are not cache positions.
    char before[8192];
    FILE *f = std::fopen(cache.c_str(), "r");
    ASSERT_NE(f, nullptr);
    const size_t n = std::fread(before, 1, sizeof before - 1, f);
    std::fclose(f);
    before[n] = '\0';
    g_model.search_results_shown = 1;
    EXPECT_NE(tg_gui_session_reorder_chat(1, 2, stderr), 0);
    char after[8192];
    f = std::fopen(cache.c_str(), "r");
    ASSERT_NE(f, nullptr);
    const size_t m = std::fread(after, 1, sizeof after - 1, f);
    std::fclose(f);
    after[m] = '\0';
    EXPECT_STREQ(before, after);
}

} // namespace
