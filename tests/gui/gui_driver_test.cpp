// The chat driver against a model painted by the recording backend.
#include "tg_gui_driver.h"
#include "support/kw_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <cstdio>
#include <string>
#include <vector>

namespace {

tg_gui_state g_model;

tg_chat_message_view view(uint32_t id, const char *text, uint32_t outgoing)
{
    tg_chat_message_view v{};
    v.id = id;
    v.text = text;
    v.outgoing = outgoing;
    v.peer_label = "Bob";
    v.own_label = "Me";
    return v;
}

class Driver : public testing::Test {
protected:
    tg_gui_chat_driver d{};
    tg_chat_driver_hooks hooks{};
    void SetUp() override
    {
        tg_gui_clear(&g_model);
        tg_gui_chat_driver_bind(&d, &g_model, &hooks);
    }
};

TEST(DriverSelfTest, Passes)
{
    const std::string out = kw_capture([](FILE *o) { EXPECT_EQ(tg_gui_driver_self_test(o), 0); });
    EXPECT_EQ(out, "gui driver self-test: ok (messages + chat list + receipts)\n");
}

// Each row copies into a 'Z'-filled buffer of the given capacity. In the rows, CRLF becomes a line
// feed, a tab becomes a blank, and a two-byte UTF-8 character at or below 0xFF becomes its single
// byte. Stray or broken bytes are dropped, and the three-byte sequences around hi become plain
// ASCII quotes. Capacity 3 keeps two bytes plus the terminator.
TEST(DriverLatin1, Table)
{
    struct row {
        const char *in;
        size_t capacity;
        const char *out;
    } rows[] = {
        {"plain", 32, "plain"},
        {"a\r\nb\tc", 32, "a\nb c"},
        {"caf\xc3\xa9", 32, "caf\xe9"},
        {"\xc3\xa9t\xc3\xa9", 3, "\xe9t"},
        {"x\x80y", 32, "xy"},                 // stray continuation skipped
        {"x\xc3y", 32, "xy"},                 // broken sequence resumes at y
        {"\xe2\x80\x9chi\xe2\x80\x9d", 32, "\"hi\""},
        {"\xc2\x85z", 32, "\x85z"},           // U+0085 is at most 0xFF: its byte
        {"abc", 1, ""},
    };
    for (const row &r : rows) {
        char out[64];
        // The 'Z' fill makes any byte the copy leaves unwritten differ from the expected text.
        std::memset(out, 'Z', sizeof out);
        tg_gui_latin1_copy(out, r.capacity, r.in);
        EXPECT_STREQ(out, r.out) << r.in;
    }
    char out[8];
    // A null source still writes an empty, terminated string.
    tg_gui_latin1_copy(out, sizeof out, nullptr);
    EXPECT_STREQ(out, "");
}

// The UTF-8 copy keeps valid multi-byte text and drops CR. It turns other C0 controls into a
// blank, and C1, DEL and malformed bytes into '?'. Capacity 6 holds one three-byte character plus
// the terminator, not two. Capacity 5 keeps e with its two-byte mark (3 bytes) but not half of the
// second pair.
TEST(DriverUtf8, Table)
{
    struct row {
        const char *in;
        size_t capacity;
        const char *out;
    } rows[] = {
        {"plain", 32, "plain"},
        {"a\r\nb\tc\x1b", 32, "a\nb c "},                  // CR out, other C0 a blank
        {"\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82, \xce\xb3\xce\xb5\xce\xb9\xce\xac \xe4\xb8\x96\xe7\x95\x8c \xf0\x9f\x98\x80",
         64, "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82, \xce\xb3\xce\xb5\xce\xb9\xce\xac \xe4\xb8\x96\xe7\x95\x8c \xf0\x9f\x98\x80"},
        {"x\x80y\xc3", 32, "x?y?"},                          // malformed: the placeholder
        {"\xc2\x9b" "31m\x7f", 32, "?31m?"},                 // C1 and DEL
        {"\xe4\xb8\x96\xe7\x95\x8c", 6, "\xe4\xb8\x96"},   // never half a character
        {"e\xcc\x81" "e\xcc\x81", 5, "e\xcc\x81"},          // nor a mark without its letter
        {"abc", 1, ""},
    };
    for (const row &r : rows) {
        char out[64];
        std::memset(out, 'Z', sizeof out);
        tg_gui_utf8_copy(out, r.capacity, r.in);
        EXPECT_STREQ(out, r.out) << r.in;
    }
    char out[8];
    tg_gui_utf8_copy(out, sizeof out, nullptr);
    EXPECT_STREQ(out, "");
}

// Each notify call is kept as "sender|text" so the test can compare the whole sequence in order.
std::vector<std::string> g_notified;
void record_notify(const char *sender, const char *text)
{
    g_notified.push_back(std::string(sender) + "|" + text);
}

// Chat 1 is the open one and chat 2 is not. A notice for chat 2 notifies under chat 2's title
// taken from the chat list. A notice for chat 1 does not. Of the messages, only id 11 notifies: id
// 10 arrives before live is set, id 12 is outgoing, and id 13 arrives while focused. Its sender is
// the view's peer label "Bob".
TEST_F(Driver, NotifiesForOtherChatsAndUnfocusedLiveMessages)
{
    g_notified.clear();
    d.notify = record_notify;
    tg_chat_list_entry e[2]{};
    std::snprintf(e[0].title, sizeof e[0].title, "%s", "Bob");
    e[0].id_low = 1;
    e[0].is_current = 1;
    std::snprintf(e[1].title, sizeof e[1].title, "%s", "\xd0\x90\xd0\xbd\xd1\x8f");
    e[1].id_low = 2;
    // The list must be in place before the notices, because the notice sender comes from the
    // matching entry's title.
    tg_gui_driver_on_chat_list_changed(&d, e, 2);
    tg_chat_notice n{};
    n.peer_id_low = 2;
    std::snprintf(n.text, sizeof n.text, "%s", "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82");
    tg_gui_driver_on_notification(&d, &n); // a chat that is not open
    n.peer_id_low = 1;
    tg_gui_driver_on_notification(&d, &n); // the open chat: its rows show it
    // The open chat's new messages: only from a poll while the window is unfocused.
    tg_chat_message_view v = view(10, "history", 0);
    // Unfocused alone is not enough: live is still 0, so this history message notifies nothing.
    g_model.unfocused = 1;
    tg_gui_driver_on_message(&d, &v);
    d.live = 1;
    v = view(11, "new one", 0);
    tg_gui_driver_on_message(&d, &v);
    v = view(12, "mine", 1);
    tg_gui_driver_on_message(&d, &v);
    g_model.unfocused = 0;
    v = view(13, "seen", 0);
    tg_gui_driver_on_message(&d, &v);
    const std::vector<std::string> expected = {
        "\xd0\x90\xd0\xbd\xd1\x8f|\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82",
        "Bob|new one"};
    EXPECT_EQ(g_notified, expected);
}

// The colour is a djb2 hash modulo 6, as the numbers show. An empty string gives 0, not 5381 % 6 =
// 5, so null and empty are answered before hashing.
TEST(DriverColour, Djb2)
{
    EXPECT_EQ(tg_gui_driver_color_for(nullptr), 0u);
    EXPECT_EQ(tg_gui_driver_color_for(""), 0u);
    // "a": 5381 * 33 + 97 = 177670; 177670 % 6 = 4
    EXPECT_EQ(tg_gui_driver_color_for("a"), 4u);
}

TEST_F(Driver, MissingArgumentsDoNothing)
{
    tg_gui_driver_on_message(nullptr, nullptr);
    tg_gui_driver_on_message(&d, nullptr);
    // A value-initialised driver was never bound to a model, so a message sent to it adds no row
    // anywhere.
    tg_gui_chat_driver none{};
    tg_chat_message_view v = view(1, "x", 0);
    tg_gui_driver_on_message(&none, &v);
    EXPECT_EQ(tg_gui_driver_update_text(&d, 1, nullptr), 0);
    EXPECT_EQ(tg_gui_driver_remove_by_id(nullptr, 1), 0);
    EXPECT_EQ(tg_gui_driver_set_read_outbox_max(nullptr, 5), 0);
    EXPECT_EQ(tg_gui_driver_has_unseen_own(nullptr), 0);
    EXPECT_EQ(g_model.message_count, 0);
}

// A non-zero scroll means the view is away from the bottom, so the appended row is counted in
// new_below.
TEST_F(Driver, AppendWhileScrolledCountsNewBelow)
{
    g_model.message_scroll = 40;
    tg_chat_message_view v = view(1, "x", 0);
    tg_gui_driver_on_message(&d, &v);
    EXPECT_EQ(g_model.new_below, 1);
}

// A service row gets service 1 and id 0. An outgoing message with the same text and a real id is
// still appended rather than taken as its echo, giving 2 rows. The painted result must stay inside
// 640 x 480.
TEST_F(Driver, ServiceRowIsNotAnEchoAndPaintsInside)
{
    tg_gui_driver_append_service(&d, TG_GUI_GAP_ROW_TEXT);
    tg_chat_message_view v = view(7, TG_GUI_GAP_ROW_TEXT, 1);
    tg_gui_driver_on_message(&d, &v);
    ASSERT_EQ(g_model.message_count, 2);
    EXPECT_EQ(g_model.messages[0].service, 1u);
    EXPECT_EQ(g_model.messages[0].id, 0u);
    tg_gui_recording rec;
    tg_gui_recording_init(&rec, 640, 480, nullptr, 0);
    tg_gui_backend b;
    tg_gui_recording_backend(&rec, &b);
    tg_gui_paint(&g_model, &b);
    EXPECT_TRUE(tg_gui_recording_within(&rec));
}

// Oversized sender, text and quote are cut to each field's size minus the terminator. A username
// title gets an '@' in front and is still cut to fit.
TEST_F(Driver, HostileTextsStayInTheirFields)
{
    std::string long_name(500, 'n');
    std::string long_text(9000, 't');
    tg_chat_message_view v = view(3, long_text.c_str(), 0);
    v.sender_name = long_name.c_str();
    v.reply_quote = long_text.c_str();
    tg_gui_driver_on_message(&d, &v);
    ASSERT_EQ(g_model.message_count, 1);
    EXPECT_EQ(std::strlen(g_model.messages[0].sender), TG_GUI_TITLE_SIZE - 1);
    EXPECT_EQ(std::strlen(g_model.messages[0].text), TG_GUI_TEXT_SIZE - 1);
    EXPECT_EQ(std::strlen(g_model.messages[0].quote), TG_GUI_QUOTE_SIZE - 1);
    tg_chat_list_entry e{};
    // Only sizeof - 1 bytes are filled, so the value-initialised last byte keeps the title
    // terminated.
    std::memset(e.title, 'T', sizeof e.title - 1);
    e.title_is_username = 1;
    tg_gui_driver_on_chat_list_changed(&d, &e, 1);
    EXPECT_EQ(std::strlen(g_model.chats[0].title), TG_GUI_TITLE_SIZE - 1);
    EXPECT_EQ(g_model.chats[0].title[0], '@');
}

} // namespace
