// Window model, layout and painting through the recording backend: golden
// draw-call sequences of painted models (tests/gui/golden/*.txt; set
// KW_UPDATE_GOLDEN=1 to rewrite them after a deliberate change), hit-testing
// at region borders, wrapping, the small helpers, received control bytes,
// and every window size from 1 x 1 to 4000 x 3000 painted and hit-tested.
#include "tg_gui.h"
#include "tg_picture_cache.h"

#include "support/kw_capture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Returns a cleared model owned by a unique_ptr; the tests change its fields directly.
std::unique_ptr<tg_gui_state> new_model()
{
    auto m = std::make_unique<tg_gui_state>();
    tg_gui_clear(m.get());
    return m;
}

// Pairs a recording backend for a window of w x h with its log buffer. A log_size of 0 passes a
// null log, so only bounds and counters are recorded, and text() then returns "".
struct recorder {
    tg_gui_recording rec{};
    tg_gui_backend backend{};
    std::vector<char> log;

    recorder(int32_t w, int32_t h, size_t log_size = 1 << 20) : log(log_size)
    {
        tg_gui_recording_init(&rec, w, h, log.empty() ? nullptr : log.data(), log.size());
        tg_gui_recording_backend(&rec, &backend);
    }
    std::string text() const { return rec.log != nullptr ? std::string(rec.log) : ""; }
};

std::string golden_path(const std::string &name)
{
    return std::string(KW_TEST_DIR) + "/golden/" + name + ".txt";
}

// With KW_UPDATE_GOLDEN set in the environment, the actual log is written and nothing is compared,
// so the test passes. Otherwise a missing file is a fatal assertion, and the log must match the
// file byte for byte.
void expect_golden(const std::string &name, const std::string &actual)
{
    const std::string path = golden_path(name);
    if (std::getenv("KW_UPDATE_GOLDEN") != nullptr) {
        std::ofstream(path, std::ios::binary) << actual;
        return;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in.good()) << "missing golden file " << path;
    std::stringstream expected;
    expected << in.rdbuf();
    EXPECT_EQ(actual, expected.str()) << "golden " << name << " differs";
}

// snprintf cuts each string to its field and always terminates it.
void set_message(tg_gui_message_row *r, const char *sender, const char *text, const char *time,
                 uint32_t colour, uint32_t outgoing, uint32_t id, uint32_t read_state)
{
    std::snprintf(r->sender, sizeof r->sender, "%s", sender);
    std::snprintf(r->text, sizeof r->text, "%s", text);
    std::snprintf(r->time, sizeof r->time, "%s", time);
    r->colour = colour;
    r->outgoing = outgoing;
    r->id = id;
    r->read_state = read_state;
}

// A busier model for an 800 x 600 window: more chats than fit (scrollbar),
// a selected row, a flashing badge, a 1500 unread count, a picture for one
// peer, wrapped and styled messages with quotes, an active search with
// text, a typing line, a focused input with text, and a reply in progress.
void busy_model(tg_gui_state *m)
{
    // Clearing first lets crowded_model and later tests call this on a model that was already
    // used.
    tg_gui_clear(m);
    static const char *const kTitles[] = {
        "Alice Martin", "Kettlewire Builders", "Carla Rossi", "Dev Notes", "Emil",
        "Fjord Ferries", "Greta", "Hannes Berg", "Ines", "Jon",
        "Kaffee Club", "Lena", "Mara", "Nico", "Olga Petrova With A Very Long Name Indeed"};
    // Chats get the first letter of their title as initials and colour i % 7. They get peer ids
    // 500..514 and public indexes 1..15; every third chat gets "12:0" as its time.
    for (uint32_t i = 0; i < 15; ++i) {
        char initials[3] = {kTitles[i][0], 0, 0};
        tg_gui_set_chat(&m->chats[i], kTitles[i], "a preview that is long enough to be clipped",
                        i % 3 == 0 ? "12:0" : "Tue", initials, i % 7, 0);
        m->chats[i].peer_id_low = 500 + i;
        m->chats[i].public_index = i + 1;
    }
    // 1500 is above what the badge shows: the paint log must contain "999" and not "1500".
    m->chats[1].unread = 1500;
    m->chats[2].unread = 7;
    m->chats[2].attention = 1;
    m->chats[3].unread = 42;
    m->chat_count = 15;
    // Chat 12 is selected with scroll_to_selection set. Painting scrolls so first_row is at most
    // 12 and clears the flag.
    m->selected = 12;
    m->scroll_to_selection = 1;
    std::snprintf(m->title, sizeof m->title, "Mara");
    std::snprintf(m->subtitle, sizeof m->subtitle, "online");
    std::snprintf(m->typing, sizeof m->typing, "Mara is typing...");
    set_message(&m->messages[0], "Mara",
                "A long first message that has to wrap over several lines because the bubble "
                "limit is much narrower than the text, with a line feed here\nand _italic_ "
                "and `code` and ~struck~ words.",
                "10:01", 3, 0, 201, 0);
    m->messages[1].service = 1;
    std::snprintf(m->messages[1].text, sizeof m->messages[1].text, "Mara changed the title");
    set_message(&m->messages[2], "Me", "*bold start\nstill bold* plain", "10:03", 1, 1, 203, 1);
    std::snprintf(m->messages[2].quote, sizeof m->messages[2].quote, "A long first message");
    // An outgoing row with id 0 and no time; message 4 quotes its text.
    set_message(&m->messages[3], "Me", "sending...", "", 1, 1, 0, 1);
    set_message(&m->messages[4], "Mara", "ok", "10:05", 3, 0, 205, 0);
    std::snprintf(m->messages[4].quote, sizeof m->messages[4].quote, "sending...");
    m->message_count = 5;
    m->search_active = 1;
    std::snprintf(m->search_text, sizeof m->search_text, "ma");
    m->caret_visible = 1;
    std::snprintf(m->status, sizeof m->status, "Live - F1-F10 chats, Q quits");
    std::snprintf(m->input, sizeof m->input, "Replying to you now");
    m->input_focus = 1;
    m->caret = 8;
    // 205 is the id of messages[4], the reply the input bar refers to.
    m->reply_to_id = 205;
    std::snprintf(m->reply_name, sizeof m->reply_name, "Mara");
    std::snprintf(m->reply_text, sizeof m->reply_text, "ok");
}

// ---- golden sequences ---------------------------------------------------------------

TEST(GuiGolden, DemoModelIn320x480)
{
    auto m = new_model();
    tg_gui_demo_state(m.get());
    recorder r(320, 480);
    r.backend.avatar_image = tg_gui_recording_avatar_image;
    // picture_low lists peers the recording backend has a picture for, and picture_count is how
    // many entries are used.
    r.rec.picture_low[0] = 1002; // the second chat has a picture
    r.rec.picture_count = 1;
    tg_gui_paint(m.get(), &r.backend);
    EXPECT_TRUE(tg_gui_recording_within(&r.rec));
    EXPECT_EQ(r.rec.read_marks, 1);
    EXPECT_EQ(r.rec.log_overflow, 0u);
    expect_golden("demo_320x480", r.text());
}

TEST(GuiGolden, BusyModelIn800x600)
{
    auto m = new_model();
    busy_model(m.get());
    recorder r(800, 600);
    r.backend.avatar_image = tg_gui_recording_avatar_image;
    r.rec.picture_low[0] = 500 + 13;
    r.rec.picture_count = 1;
    tg_gui_paint(m.get(), &r.backend);
    EXPECT_TRUE(tg_gui_recording_within(&r.rec));
    EXPECT_EQ(r.rec.read_marks, 0); // state 1 marks are in the footer pen
    EXPECT_EQ(m->scroll_to_selection, 0u);
    EXPECT_LE(m->first_row, 12);
    EXPECT_EQ(r.rec.log_overflow, 0u);
    const std::string log = r.text();
    // The unread count of chat 1 is drawn capped at 999.
    EXPECT_NE(log.find("\"999\""), std::string::npos);
    EXPECT_EQ(log.find("\"1500\""), std::string::npos);
    expect_golden("busy_800x600", log);

    // The caret element alone: the search box while search is active,
    // then the input row.
    recorder c(800, 600);
    tg_gui_paint_caret(m.get(), &c.backend);
    m->search_active = 0;
    tg_gui_paint_caret(m.get(), &c.backend);
    expect_golden("busy_800x600_caret", c.text());
}

TEST(GuiGolden, ScrolledListWithMenuAndMentionsIn640x400)
{
    auto m = new_model();
    busy_model(m.get());
    m->search_active = 0;
    m->typing[0] = 0;
    m->reply_to_id = 0;
    // Rows 5..29 alternate between incoming (even i) and outgoing (odd i), with ids 300 + i and
    // read_state 2.
    for (int i = 5; i < 30; ++i)
        set_message(&m->messages[i], i % 2 ? "Me" : "Mara", "filler message", "11:00", 3,
                    i % 2, 300 + i, 2);
    m->message_count = 30;
    m->message_scroll = 45;
    m->new_below = 12;
    m->menu_open = 1;
    // Row 7 has odd index, so set_message made it outgoing with id 307.
    m->menu_row = 7; // an outgoing row with an id: Reply, Edit, Delete
    m->menu_x = 600;
    m->menu_y = 390;
    m->menu_hover = 1;
    std::snprintf(m->input, sizeof m->input, "hi @ma");
    m->caret = 6;
    m->mention_active = 1;
    m->mention_count = 2;
    m->mention_selected = 1;
    std::snprintf(m->mention[0], sizeof m->mention[0], "mara");
    std::snprintf(m->mention[1], sizeof m->mention[1], "marathon_bot");
    m->drag_active = 1;
    m->drag_row = 9;
    m->drag_y = 200;
    recorder r(640, 400);
    tg_gui_paint(m.get(), &r.backend);
    EXPECT_TRUE(tg_gui_recording_within(&r.rec));
    // Scrolled up with 12 new rows below, the paint lays out a jump button (non-zero width) and a
    // message scrollbar with room to scroll.
    EXPECT_GT(m->jump.w, 0);
    EXPECT_GT(m->message_bar.maximum, 0);
    expect_golden("scrolled_640x400", r.text());
}

// The masked password must never reach the backend as text. This is checked after a normal paint,
// a caret paint, and a paint with background clearing off.
TEST(GuiGolden, LoginScreenMasked)
{
    auto m = new_model();
    m->login_mode = 1;
    m->masked_input = 1;
    m->caret_visible = 1;
    std::snprintf(m->status, sizeof m->status, "2FA password (Enter if you have none)");
    std::snprintf(m->input, sizeof m->input, "s3cret");
    recorder r(320, 240);
    r.rec.forbidden = "s3cret";
    tg_gui_paint(m.get(), &r.backend);
    EXPECT_TRUE(tg_gui_recording_within(&r.rec));
    EXPECT_EQ(r.rec.forbidden_drawn, 0u);
    tg_gui_paint_caret(m.get(), &r.backend);
    // Background clearing is a setting outside the model, so it is switched back on right away for
    // the tests that follow.
    tg_gui_set_background_clear(0);
    tg_gui_paint(m.get(), &r.backend);
    tg_gui_set_background_clear(1);
    EXPECT_EQ(r.rec.forbidden_drawn, 0u);
    expect_golden("login_320x240", r.text());
}

// ---- hit-testing --------------------------------------------------------------------

TEST(GuiHitTest, RegionBordersOfThePaintedDemo)
{
    auto m = new_model();
    tg_gui_demo_state(m.get());
    m->reply_to_id = 103;
    // A log size of 0 records no log; only hit-testing after layout matters here.
    recorder r(320, 480, 0);
    tg_gui_paint(m.get(), &r.backend);
    // sw 120, H 464, area 24 + 14 = 38 (one input row + reply bar), I 426,
    // reply bar 426..439, column 44..421, rows from 20 every 32.
    ASSERT_EQ(m->input_area_height, 38);
    std::ostringstream tops;
    for (int i = 0; i < m->message_top_count; ++i)
        tops << m->message_top[i] << " ";
    // The tops of message rows 1..3 depend on wrapping, so they are read from the painted model
    // instead of being fixed.
    const int t1 = m->message_top[1], t2 = m->message_top[2], t3 = m->message_top[3];
    struct row {
        int x, y, expected;
    };
    // A window of 320 x 480 gives a 120-pixel sidebar. The search box is y 0..19, then 32-pixel
    // chat rows from y 20; the demo's 5 chats end at 179. The input row is 440..459, the send
    // button starts at x 256 and the reply close button at x 294. Message rows hit as
    // TG_GUI_HIT_MESSAGE minus their index. Row 0 is a service row, so the area above t1 hits
    // nothing.
    const row rows[] = {
        {-1, 10, TG_GUI_HIT_NONE},       {0, -1, TG_GUI_HIT_NONE},
        {0, 0, TG_GUI_HIT_SEARCH},       {119, 19, TG_GUI_HIT_SEARCH},
        {120, 19, TG_GUI_HIT_NONE},      {0, 20, 0},
        {119, 51, 0},                    {0, 52, 1},
        {0, 20 + 5 * 32 - 1, 4},         {0, 20 + 5 * 32, TG_GUI_HIT_NONE},
        {0, 463, TG_GUI_HIT_NONE},       {0, 464, TG_GUI_HIT_NONE},
        {319, 479, TG_GUI_HIT_NONE},     {320, 100, TG_GUI_HIT_NONE},
        {120, 426, TG_GUI_HIT_INPUT},    {119, 426, TG_GUI_HIT_NONE},
        {293, 439, TG_GUI_HIT_INPUT},
        {294, 426, TG_GUI_HIT_REPLY_CLOSE}, {319, 439, TG_GUI_HIT_REPLY_CLOSE},
        {120, 440, TG_GUI_HIT_INPUT},    {255, 459, TG_GUI_HIT_INPUT},
        {256, 440, TG_GUI_HIT_SEND},     {319, 459, TG_GUI_HIT_SEND},
        {256, 460, TG_GUI_HIT_NONE},     {150, 43, TG_GUI_HIT_NONE},
        {150, 422, TG_GUI_HIT_NONE},     {150, t1, TG_GUI_HIT_MESSAGE - 1},
        {150, t2 - 1, TG_GUI_HIT_MESSAGE - 1}, {150, t2, TG_GUI_HIT_MESSAGE - 2},
        {150, t3, TG_GUI_HIT_MESSAGE - 3}, {150, 421, TG_GUI_HIT_MESSAGE - 3},
        {150, t1 - 1, TG_GUI_HIT_NONE}, // the service row
    };
    for (const row &c : rows)
        EXPECT_EQ(tg_gui_hit_test(m.get(), 320, 480, 10, c.x, c.y), c.expected)
            << c.x << "," << c.y << " tops " << tops.str() << " got "
            << tg_gui_hit_name(tg_gui_hit_test(m.get(), 320, 480, 10, c.x, c.y));
    // A null model, a zero window width or a zero line height hit nothing.
    EXPECT_EQ(tg_gui_hit_test(nullptr, 320, 480, 10, 1, 1), TG_GUI_HIT_NONE);
    EXPECT_EQ(tg_gui_hit_test(m.get(), 0, 480, 10, 1, 1), TG_GUI_HIT_NONE);
    EXPECT_EQ(tg_gui_hit_test(m.get(), 320, 480, 0, 1, 1), TG_GUI_HIT_NONE);
}

// Without a paint, input_area_height has not been set by layout. Hit-testing then assumes one
// 24-pixel input row (464 - 24 = 440), and no message rows are hit because no tops are recorded.
TEST(GuiHitTest, BeforeAnyPaintTheInputAreaIsOneRow)
{
    auto m = new_model();
    tg_gui_demo_state(m.get());
    // H 464, I = 464 - 24 = 440; no tops recorded yet.
    EXPECT_EQ(tg_gui_hit_test(m.get(), 320, 480, 10, 200, 439), TG_GUI_HIT_NONE);
    EXPECT_EQ(tg_gui_hit_test(m.get(), 320, 480, 10, 200, 440), TG_GUI_HIT_INPUT);
    EXPECT_EQ(tg_gui_hit_test(m.get(), 320, 480, 10, 200, 300), TG_GUI_HIT_NONE);
}

// Non-negative codes are chat rows, and -100 down to -199 are message rows. -5 and anything below
// -199 have no name of their own.
TEST(GuiHitTest, HitNames)
{
    EXPECT_STREQ(tg_gui_hit_name(3), "chat-row");
    EXPECT_STREQ(tg_gui_hit_name(-1), "none");
    EXPECT_STREQ(tg_gui_hit_name(-2), "input");
    EXPECT_STREQ(tg_gui_hit_name(-3), "send");
    EXPECT_STREQ(tg_gui_hit_name(-4), "search");
    EXPECT_STREQ(tg_gui_hit_name(-5), "unknown");
    EXPECT_STREQ(tg_gui_hit_name(-6), "reply-close");
    EXPECT_STREQ(tg_gui_hit_name(-100), "message");
    EXPECT_STREQ(tg_gui_hit_name(-199), "message");
    EXPECT_STREQ(tg_gui_hit_name(-200), "unknown");
}

// Four items make the menu 4 * 14 + 4 = 60 high, and it is 108 wide (x 212..319). The requested
// 300, 470 is moved to 320 - 108 = 212, 480 - 60 = 420. Items are 14 high from 422: 422..435 is 0,
// 436..449 is 1, 450..463 is 2, and 464 to the bottom is 3.
TEST(GuiContextMenu, ClampedIntoTheWindowAndItems)
{
    auto m = new_model();
    tg_gui_demo_state(m.get());
    m->menu_open = 1;
    m->menu_row = 2; // outgoing with an id: 4 items, height 4 * 14 + 4 = 60
    m->menu_x = 300;
    m->menu_y = 470;
    EXPECT_EQ(tg_gui_context_menu_items(m.get()), 4);
    struct row {
        int x, y, hit, index;
    };
    const row rows[] = {
        {211, 434, 0, -1}, {212, 434, 1, 0}, {319, 434, 1, 0}, {320, 434, 0, -1},
        {212, 419, 0, -1}, {212, 435, 1, 0}, {212, 436, 1, 1}, {212, 450, 1, 2},
        {212, 464, 1, 3},  {212, 479, 1, 3}, {212, 480, 0, -1},
    };
    for (const row &c : rows) {
        EXPECT_EQ(tg_gui_context_menu_hit(m.get(), 320, 480, 10, c.x, c.y), c.hit)
            << c.x << "," << c.y;
        EXPECT_EQ(tg_gui_context_menu_index(m.get(), 320, 480, 10, c.x, c.y), c.index)
            << c.x << "," << c.y;
    }
    const tg_gui_menu_action own[] = {TG_GUI_MENU_REPLY, TG_GUI_MENU_EDIT, TG_GUI_MENU_DELETE,
                                      TG_GUI_MENU_COPY, TG_GUI_MENU_NONE};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(tg_gui_context_menu_action(m.get(), i), own[i]) << i;
    // A negative item index maps to no action.
    EXPECT_EQ(tg_gui_context_menu_action(m.get(), -1), TG_GUI_MENU_NONE);
    m->menu_row = 1; // incoming: Reply and Copy text
    EXPECT_EQ(tg_gui_context_menu_items(m.get()), 2);
    // With two items the menu is 32 high and starts at 448, so y 479 falls past item 1's 464..477
    // and is taken as item 1.
    EXPECT_EQ(tg_gui_context_menu_index(m.get(), 320, 480, 10, 250, 479), 1);
    EXPECT_EQ(tg_gui_context_menu_action(m.get(), 0), TG_GUI_MENU_REPLY);
    EXPECT_EQ(tg_gui_context_menu_action(m.get(), 1), TG_GUI_MENU_COPY);
    EXPECT_EQ(tg_gui_context_menu_action(m.get(), 2), TG_GUI_MENU_NONE);
    // An out-of-range row is treated like an incoming one: two items.
    m->menu_row = 99;
    EXPECT_EQ(tg_gui_context_menu_items(m.get()), 2);
    m->menu_open = 0;
    EXPECT_EQ(tg_gui_context_menu_hit(m.get(), 320, 480, 10, 250, 470), 0);
    // a window smaller than the menu: it starts at 0, 0
    m->menu_open = 1;
    // In a 50 x 30 window the menu starts at 0, 0 and keeps its full 108 x 32 size. It is not
    // shrunk, so hits reach x 107 and y 31 outside the window.
    EXPECT_EQ(tg_gui_context_menu_hit(m.get(), 50, 30, 10, 107, 0), 1);
    EXPECT_EQ(tg_gui_context_menu_hit(m.get(), 50, 30, 10, 108, 0), 0);
    EXPECT_EQ(tg_gui_context_menu_hit(m.get(), 50, 30, 10, 0, 31), 1);
    EXPECT_EQ(tg_gui_context_menu_hit(m.get(), 50, 30, 10, 0, 32), 0);
}

// ---- helpers --------------------------------------------------------------------------

TEST(GuiLayout, SidebarWidth)
{
    // Below 280 the sidebar is a third of the width, with a minimum of 1 (279 → 93, 2 → 1). From
    // 280 it is 120 until 36 percent exceeds that (400 → 144, 820 → 295.2 → 295). The last row
    // shows the product cannot overflow at INT32_MAX.
    const int32_t table[][2] = {{-5, 1},   {0, 1},     {1, 1},     {2, 1},     {3, 1},
                                {270, 90}, {279, 93},  {280, 120}, {333, 120}, {334, 120},
                                {400, 144}, {820, 295}, {4000, 1440}, {2147483647, 773094112}};
    for (const auto &row : table)
        EXPECT_EQ(tg_gui_sidebar_w(row[0]), row[1]) << row[0];
    // From 280 up, at least 160 pixels are always left for the message area.
    for (int32_t w = 280; w <= 5000; ++w)
        ASSERT_GE(w - tg_gui_sidebar_w(w), 160) << w;
}

// Wraps with the recording backend's fixed-width measure and turns each line's start and length
// back into the substring it covers.
std::vector<std::string> wrapped(const char *text, int32_t width)
{
    recorder r(100, 100, 0);
    tg_gui_line lines[TG_GUI_WRAP_MAX_LINES];
    const uint32_t n = tg_gui_wrap(&r.backend, text, static_cast<uint32_t>(std::strlen(text)),
                                   width, lines, TG_GUI_WRAP_MAX_LINES);
    std::vector<std::string> out;
    for (uint32_t i = 0; i < n; ++i)
        out.emplace_back(text + lines[i].start, lines[i].length);
    return out;
}

// At 6 pixels a character, "hello world" is 66 wide and fits exactly at 66. At 29 only four
// characters fit, so words are split. A trailing line feed adds no empty line, but a lone one is
// one empty line. A width below one character, including 0 or negative, still places one character
// per line so wrapping always advances.
TEST(GuiWrap, Table)
{
    using L = std::vector<std::string>;
    struct row {
        const char *text;
        int32_t width; // 6 pixels per character
        L lines;
    };
    const row rows[] = {
        {"", 60, {}},
        {"hello", 60, {"hello"}},
        {"hello world", 66, {"hello world"}},
        {"hello world", 65, {"hello", "world"}},
        {"hello world", 30, {"hello", "world"}},          // the overflowing blank is dropped
        {"hello world", 29, {"hell", "o", "worl", "d"}},  // no blank: break before the overflow
        {"ab cd ef", 36, {"ab cd", "ef"}},                // after the last blank
        {"a\nb", 60, {"a", "b"}},
        {"a\n\nb", 60, {"a", "", "b"}},
        {"a\n", 60, {"a"}},
        {"\n", 60, {""}},
        {"abc", 5, {"a", "b", "c"}},                      // wider than the line: one each
        {"abc", 0, {"a", "b", "c"}},
        {"abc", -7, {"a", "b", "c"}},
        {"  x", 6, {" ", "x"}},
    };
    for (const row &c : rows)
        EXPECT_EQ(wrapped(c.text, c.width), c.lines) << "\"" << c.text << "\" at " << c.width;
}

// Defined with the received-text tests below; the script test needs it first.
bool has_control_escape(const std::string &log);

// Wrapping by display width: 6 pixels a column, a wide character takes 12;
// a line never ends inside a UTF-8 sequence, between a character and its
// combining marks, or inside a joined emoji.
TEST(GuiWrap, ByDisplayWidthBetweenCharacters)
{
    using L = std::vector<std::string>;
    struct row {
        const char *text;
        int32_t width;
        L lines;
    };
    // Each Cyrillic letter is one 6-pixel column, and each CJK character is two (12 pixels). At
    // width 30, two CJK characters (24) fit but three (36) do not. A wide character alone on a
    // line wider than the width is still placed. Flags pair regional indicators. A mark after a
    // blank keeps the blank from being a break point.
    const row rows[] = {
        {"Привет мир", 60, {"Привет мир"}},                                   // 10 columns
        {"Привет мир", 59, {"Привет", "мир"}},
        {"Привет", 24, {"Прив", "ет"}},                                      // no blank
        {"世界你好", 48, {"世界你好"}},                                        // 8 columns
        {"世界你好", 47, {"世界你", "好"}},
        {"世界你好", 30, {"世界", "你好"}},
        {"世a", 6, {"世", "a"}},                                              // wider: alone
        {"e\xcc\x81" "e\xcc\x81" "e\xcc\x81", 12,
         {"e\xcc\x81" "e\xcc\x81", "e\xcc\x81"}},                             // marks stay
        {"\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7" "ab", 12,
         {"\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7", "ab"}},
        {"\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa\xf0\x9f\x87\xab\xf0\x9f\x87\xb7", 12,
         {"\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa", "\xf0\x9f\x87\xab\xf0\x9f\x87\xb7"}}, // flags
        {"a \xcc\x81" "b", 12, {"a \xcc\x81", "b"}}, // a blank with a mark is no break
        {"ok \xe2\x80\x94 fine", 24, {"ok \xe2\x80\x94", "fine"}},
    };
    for (const row &c : rows)
        EXPECT_EQ(wrapped(c.text, c.width), c.lines) << "\"" << c.text << "\" at " << c.width;
}

// Character bounds are a 0..1, Ж 1..3, e plus mark 3..6, 世 6..9 and the emoji 9..13, so five
// characters. prev and next from inside a character go to its start or end, and next past the end
// clamps to n. text_cut gives the longest whole-character prefix within max bytes: 2 → 1, 5 → 3,
// 12 → 9.
TEST(GuiText, EditingMovesOverWholeCharacters)
{
    const char *text = "a\xd0\x96" "e\xcc\x81" "\xe4\xb8\x96" "\xf0\x9f\x98\x80"; // a Ж é 世 😀
    const uint32_t n = static_cast<uint32_t>(std::strlen(text));
    const uint32_t bounds[] = {0, 1, 3, 6, 9, 13};
    EXPECT_EQ(tg_gui_text_characters(text, n), 5u);
    for (uint32_t i = 1; i < 6; ++i) {
        EXPECT_EQ(tg_gui_text_prev(text, n, bounds[i]), bounds[i - 1]) << i;
        EXPECT_EQ(tg_gui_text_next(text, n, bounds[i - 1]), bounds[i]) << i;
    }
    EXPECT_EQ(tg_gui_text_prev(text, n, 0), 0u);
    EXPECT_EQ(tg_gui_text_next(text, n, n), n);
    EXPECT_EQ(tg_gui_text_prev(text, n, 4), 3u);  // inside é: its start
    EXPECT_EQ(tg_gui_text_next(text, n, 4), 6u);  // inside é: its end
    EXPECT_EQ(tg_gui_text_next(text, n, 99), n);
    struct cut {
        size_t max, length;
    };
    for (const cut &c : {cut{0, 0}, cut{1, 1}, cut{2, 1}, cut{3, 3}, cut{5, 3}, cut{6, 6},
                         cut{12, 9}, cut{13, 13}, cut{99, 13}})
        EXPECT_EQ(tg_gui_text_cut(text, n, c.max), c.length) << c.max;

    char field[8];
    // Eight bytes leave seven for text. The first six bytes fit, but 世 would need nine.
    tg_gui_copy(field, sizeof field, text);
    EXPECT_STREQ(field, "a\xd0\x96" "e\xcc\x81"); // 6 bytes: 世 does not fit whole
    tg_gui_copy(field, sizeof field, nullptr);
    EXPECT_STREQ(field, "");
}

// The result is 1 only when the whole insert went in. CR and CRLF become line feeds in multi-line
// mode, or a blank in a one-line field, and a tab becomes a blank. Controls and malformed bytes
// are left out. Capacity 8 takes one 3-byte character after "abc" (6 of 7 usable bytes) but not
// the second. A caret inside a character moves to its start before inserting.
TEST(GuiText, InsertAndDeleteTable)
{
    struct row {
        const char *before;
        int32_t caret;
        const char *insert;
        int keep_lines;
        size_t capacity;
        const char *after;
        int32_t caret_after;
        int whole;
    };
    const row rows[] = {
        {"", 0, "\xd0\x9f\xd1\x80\xd0\xb8", 1, 64, "\xd0\x9f\xd1\x80\xd0\xb8", 6, 1},
        {"ab", 1, "\xe4\xb8\x96", 1, 64, "a\xe4\xb8\x96" "b", 4, 1},
        {"a\xd0\x96", 2, "x", 1, 64, "ax\xd0\x96", 2, 1},           // caret inside Ж: its start
        {"", 0, "one\r\ntwo\rthree\tend", 1, 64, "one\ntwo\nthree end", 17, 1},
        {"", 0, "one\r\ntwo", 0, 64, "one two", 7, 1},               // a one-line field
        {"", 0, "a\x1b[2Jb\xc2\x9b" "c", 1, 64, "a[2Jbc", 6, 0},    // controls left out
        {"", 0, "a\xff" "b", 1, 64, "ab", 2, 0},                     // malformed left out
        {"abc", 3, "\xe4\xb8\x96\xe4\xb8\x96", 1, 8, "abc\xe4\xb8\x96", 6, 0}, // what fits whole
        {"abcdef", 6, "xyz", 1, 7, "abcdef", 6, 0},                  // full
    };
    for (const row &c : rows) {
        char text[64];
        std::snprintf(text, sizeof text, "%s", c.before);
        int32_t caret = c.caret;
        EXPECT_EQ(tg_gui_text_insert(text, c.capacity, &caret, c.insert, std::strlen(c.insert),
                                     c.keep_lines),
                  c.whole)
            << c.insert;
        EXPECT_STREQ(text, c.after) << c.insert;
        EXPECT_EQ(caret, c.caret_after) << c.insert;
    }
    // Each delete_before removes one whole character before the caret: the 4-byte emoji, then e
    // with its mark, Ж, a. It returns 0 once nothing is left.
    char text[64] = "a\xd0\x96" "e\xcc\x81" "\xf0\x9f\x98\x80";
    int32_t caret = static_cast<int32_t>(std::strlen(text));
    const char *after[] = {"a\xd0\x96" "e\xcc\x81", "a\xd0\x96", "a", ""};
    for (const char *expected : after) {
        EXPECT_EQ(tg_gui_text_delete_before(text, &caret), 1);
        EXPECT_STREQ(text, expected);
        EXPECT_EQ(caret, static_cast<int32_t>(std::strlen(text)));
    }
    EXPECT_EQ(tg_gui_text_delete_before(text, &caret), 0);
    EXPECT_EQ(tg_gui_text_insert(nullptr, 8, &caret, "a", 1, 1), 0);
    EXPECT_EQ(tg_gui_text_delete_before(nullptr, &caret), 0);
}

// Keysyms up to 0xFF map to that code point, and 0x1000000 plus a code point maps to that code
// point. Controls, non-text keys, legacy symbol ranges, surrogates and values past U+10FFFF
// produce no text.
TEST(GuiText, KeySymbolsWithoutAnInputMethod)
{
    struct row {
        uint32_t keysym;
        const char *utf8;
    };
    const row rows[] = {
        {0x61, "a"},                                   // XK_a
        {0x20, " "},
        {0xE9, "\xc3\xa9"},                          // XK_eacute
        {0xA0, "\xc2\xa0"},
        {0x100041F, "\xd0\x9f"},                     // U+041F
        {0x1004E16, "\xe4\xb8\x96"},                 // U+4E16
        {0x101F600, "\xf0\x9f\x98\x80"},            // U+1F600
        {0x7F, ""}, {0x1F, ""}, {0x9F, ""},            // controls
        {0xFF0D, ""},                                  // XK_Return: no text
        {0x6C1, ""},                                   // a legacy Cyrillic symbol: needs the IM
        {0x100D800, ""},                               // a surrogate
        {0x1110000, ""},                               // beyond Unicode
    };
    for (const row &r : rows) {
        char out[8] = {0};
        const size_t n = tg_gui_keysym_utf8(r.keysym, out, sizeof out);
        EXPECT_EQ(std::string(out, n), r.utf8) << std::hex << r.keysym;
    }
    char small[4];
    // A 4-byte buffer receives nothing, even for a one-byte character.
    EXPECT_EQ(tg_gui_keysym_utf8(0x61, small, sizeof small), 0u);
}

// Non-Latin titles, previews and texts pass to the backend unchanged, and the log holds no escaped
// control byte.
TEST(GuiText, ReceivedScriptsAreDrawnAsWritten)
{
    auto m = new_model();
    const char *title = "\xd0\x90\xd0\xbb\xd0\xb8\xd1\x81\xd0\xb0 \xce\xb1\xce\xb2"; // Алиса αβ
    tg_gui_set_chat(&m->chats[0], title, "\xe4\xb8\x96\xe7\x95\x8c \xf0\x9f\x98\x80", "09:00",
                    "\xd0\x90", 1, 0);
    m->chat_count = 1;
    set_message(&m->messages[0], title, "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82", "09:00",
                0, 0, 1, 0);
    m->message_count = 1;
    recorder r(640, 480);
    tg_gui_paint(m.get(), &r.backend);
    const std::string log = r.text();
    EXPECT_NE(log.find("\"\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82\""), std::string::npos)
        << log;
    EXPECT_NE(log.find(title), std::string::npos) << log;
    EXPECT_NE(log.find("\xe4\xb8\x96\xe7\x95\x8c \xf0\x9f\x98\x80"), std::string::npos) << log;
    EXPECT_FALSE(has_control_escape(log)) << log;

    // A title of 60 two-byte characters keeps 47 of them whole (95 bytes at most).
    std::string long_title;
    for (int i = 0; i < 60; ++i)
        long_title += "\xd0\x96";
    tg_gui_set_chat(&m->chats[1], long_title.c_str(), "", "", "", 0, 0);
    // 60 two-byte characters are 120 bytes. Cutting to whole characters within the title field
    // leaves 47 characters, 94 bytes.
    EXPECT_EQ(std::strlen(m->chats[1].title), 94u);
    // The masked password shows one star a character, not a byte.
    tg_gui_clear(m.get());
    m->login_mode = 1;
    m->masked_input = 1;
    // Six Cyrillic letters take 12 bytes; the star line must have 6 stars, not 12.
    std::snprintf(m->input, sizeof m->input, "\xd0\xbf\xd0\xb0\xd1\x80\xd0\xbe\xd0\xbb\xd1\x8c");
    recorder login(320, 240);
    tg_gui_paint(m.get(), &login.backend);
    EXPECT_NE(login.text().find("\"******\""), std::string::npos) << login.text(); // 6 letters
    EXPECT_EQ(login.text().find("\"*******"), std::string::npos) << login.text(); // 12 bytes
}

// A 1280 x 960 photo is scaled into 320 x 240. The 300 x 900 photo, which is not in the cache, is
// limited to 320 high with its width scaled to 300 * 320 / 900 = 106.67, logged as 106. It is
// drawn as a placeholder fill of colour 6 over the same rectangle, with the drawn flag 0.
TEST(GuiPicture, PhotoRowsShowTheirPictureOrAPlaceholder)
{
    auto m = new_model();
    set_message(&m->messages[0], "Bob", "", "12:00", 0, 0, 1, 0);
    m->messages[0].photo_id_low = 0x51;
    m->messages[0].photo_width = 1280;
    m->messages[0].photo_height = 960;
    set_message(&m->messages[1], "Bob", "tall", "12:01", 0, 0, 2, 0);
    m->messages[1].photo_id_low = 0x52;
    m->messages[1].photo_width = 300;
    m->messages[1].photo_height = 900;
    m->message_count = 2;
    const uint8_t blue[3 * 4] = {0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255};
    // The window picture cache is shared by the process, so 0x52 is removed first to make sure it
    // is absent, and 0x51 is removed at the end.
    tg_picture_cache *cache = tg_picture_cache_window();
    ASSERT_EQ(tg_picture_cache_put(cache, 0, 0x51, blue, 2, 2, 0), TG_PICTURE_CACHE_OK);
    (void)tg_picture_cache_remove(cache, 0, 0x52);
    recorder r(820, 1400);
    tg_gui_paint(m.get(), &r.backend);
    const std::string log = r.text();
    // 1280 x 960 fits 320 x 240 (the bubble's text width allows 320); the
    // cached picture is drawn, the tall one without a picture is a placeholder
    // at most 320 high with its aspect kept (107 x 320).
    EXPECT_NE(log.find(" 320 240 1\n"), std::string::npos) << log;
    const size_t tall = log.find("picture 00000000 00000052 ");
    ASSERT_NE(tall, std::string::npos) << log;
    int x = 0, y = 0, w = 0, h = 0, drawn = -1;
    ASSERT_EQ(std::sscanf(log.c_str() + tall, "picture 00000000 00000052 %d %d %d %d %d", &x, &y,
                          &w, &h, &drawn),
              5);
    EXPECT_EQ(w, 106);
    EXPECT_EQ(h, 320);
    EXPECT_EQ(drawn, 0);
    char fill[64];
    std::snprintf(fill, sizeof fill, "fill 6 %d %d %d %d\n", x, y, w, h);
    EXPECT_NE(log.find(fill), std::string::npos) << log;
    EXPECT_TRUE(tg_gui_recording_within(&r.rec));
    (void)tg_picture_cache_remove(cache, 0, 0x51);
}

// 600 characters at 12 pixels (two per line) would need 300 lines. The result stops at 256, whose
// last line starts at 255 * 2 = 510. A null backend, text or line array gives 0 lines.
TEST(GuiWrap, AtMost256LinesAndNullArguments)
{
    std::string text(600, 'x');
    recorder r(100, 100, 0);
    tg_gui_line lines[TG_GUI_WRAP_MAX_LINES];
    EXPECT_EQ(tg_gui_wrap(&r.backend, text.c_str(), 600, 12, lines, TG_GUI_WRAP_MAX_LINES), 256u);
    EXPECT_EQ(lines[255].start, 510u);
    EXPECT_EQ(tg_gui_wrap(nullptr, "a", 1, 12, lines, 4), 0u);
    EXPECT_EQ(tg_gui_wrap(&r.backend, nullptr, 1, 12, lines, 4), 0u);
    EXPECT_EQ(tg_gui_wrap(&r.backend, "a", 1, 12, nullptr, 4), 0u);
}

TEST(GuiMention, TokenTable)
{
    struct row {
        const char *text;
        uint32_t caret;
        int length;
        uint32_t start;
    };
    const row rows[] = {
        {"@ma", 3, 3, 0},       {"ciao @lu", 8, 3, 5}, {"me@mail.com", 11, 0, 0},
        {"@ma poi", 7, 0, 0},   {"ciao", 4, 0, 0},     {"@", 1, 1, 0},
        {"x\t@a", 4, 2, 2},     {"x\n@a", 4, 2, 2},    {"@ma", 99, 3, 0},
        {"@ma", 0, 0, 0},       {"hi @ma", 4, 1, 3},   {"", 0, 0, 0},
    };
    for (const row &c : rows) {
        uint32_t start = 77;
        EXPECT_EQ(tg_gui_mention_token(c.text, c.caret, &start), c.length) << c.text;
        if (c.length > 0) {
            EXPECT_EQ(start, c.start) << c.text;
        }
    }
    EXPECT_EQ(tg_gui_mention_token(nullptr, 3, nullptr), 0);
}

TEST(GuiHistory, AddAndBrowseTable)
{
    // Each step adds a sent text (add != nullptr) or browses (direction);
    // then the input, the browse position and the entry count are checked.
    struct step {
        const char *add;
        int direction;
        const char *input;
        int32_t browse;
        int32_t count;
    };
    const step steps[] = {
        {nullptr, -1, "", -1, 0},      // nothing to browse
        {"one", 0, "", -1, 1},         {"", 0, "", -1, 1},     // empty text not kept
        {"two", 0, "", -1, 2},         {"two", 0, "", -1, 2},  // same as newest not kept
        {"one", 0, "", -1, 3},         // older repeats are kept
        {nullptr, 1, "", -1, 3},       // newer while not browsing: nothing
        {nullptr, -1, "one", 2, 3},    {nullptr, -1, "two", 1, 3},
        {nullptr, -1, "one", 0, 3},    {nullptr, -1, "one", 0, 3}, // the oldest stays
        {nullptr, 1, "two", 1, 3},     {nullptr, 1, "one", 2, 3},
        {nullptr, 1, "", -1, 3},       // past the newest: input emptied, browsing ends
    };
    // One model runs all steps, so each row's expected state builds on the earlier ones.
    auto m = new_model();
    int n = 0;
    for (const step &c : steps) {
        if (c.add != nullptr)
            tg_gui_history_add(m.get(), c.add);
        else
            tg_gui_history_browse(m.get(), c.direction);
        EXPECT_STREQ(m->input, c.input) << "step " << n;
        EXPECT_EQ(m->caret, static_cast<int32_t>(std::strlen(c.input))) << "step " << n;
        EXPECT_EQ(m->history_browse, c.browse) << "step " << n;
        EXPECT_EQ(m->history_count, c.count) << "step " << n;
        ++n;
    }
    // A full history drops its oldest entry; a long text is cut.
    for (uint32_t i = 0; i < TG_GUI_HISTORY_ENTRIES + 2; ++i)
        tg_gui_history_add(m.get(), std::to_string(i).c_str());
    EXPECT_EQ(m->history_count, static_cast<int32_t>(TG_GUI_HISTORY_ENTRIES));
    EXPECT_STREQ(m->history[0], "2");
    const std::string long_text(TG_GUI_HISTORY_BYTES + 50, 'x');
    tg_gui_history_add(m.get(), long_text.c_str());
    EXPECT_EQ(std::strlen(m->history[TG_GUI_HISTORY_ENTRIES - 1]), TG_GUI_HISTORY_BYTES);
    EXPECT_STREQ(m->history[0], "3");
    // Null model or text is ignored.
    tg_gui_history_add(nullptr, "x");
    tg_gui_history_add(m.get(), nullptr);
    tg_gui_history_browse(nullptr, -1);
}

// With line height 10, rows are 32 high from y 20. The drop index changes halfway down a row (36 =
// 20 + 16, then 68) and is clamped to 0..chat_count. first_row shifts it (36 → 1 + 2), and a zero
// line height or null model gives 0.
TEST(GuiDrag, DropTargetTable)
{
    auto m = new_model();
    m->chat_count = 5;
    // lh 10: list top 20, R 32
    const int32_t rows[][2] = {{-1000, 0}, {0, 0}, {19, 0}, {35, 0}, {36, 1}, {67, 1},
                               {68, 2},    {180, 5}, {5000, 5}};
    for (const auto &row : rows)
        EXPECT_EQ(tg_gui_chat_drop_target(m.get(), 10, row[0]), row[1]) << row[0];
    m->first_row = 2;
    EXPECT_EQ(tg_gui_chat_drop_target(m.get(), 10, 36), 3);
    EXPECT_EQ(tg_gui_chat_drop_target(m.get(), 0, 36), 0);
    EXPECT_EQ(tg_gui_chat_drop_target(nullptr, 10, 36), 0);
}

TEST(GuiScrollbar, ValueFromThumbNeverDividesByZero)
{
    // The thumb here travels 444 - 111 = 333 pixels from y 20 over values 0..12. A position 166
    // pixels down gives 166 * 12 / 333 = 5.98, taken down to 5. Positions outside the travel clamp
    // to 0 or 12.
    const tg_gui_scrollbar bar = {306, 20, 444, 20, 111, 12};
    EXPECT_EQ(tg_gui_scrollbar_value(&bar, 20), 0);
    EXPECT_EQ(tg_gui_scrollbar_value(&bar, 0), 0);
    EXPECT_EQ(tg_gui_scrollbar_value(&bar, 20 + 333), 12);
    EXPECT_EQ(tg_gui_scrollbar_value(&bar, 9999), 12);
    EXPECT_EQ(tg_gui_scrollbar_value(&bar, 20 + 166), 5);
    // When the thumb fills the track, or the track is empty, there is no travel to divide by, and
    // the value is 0.
    const tg_gui_scrollbar full = {0, 50, 14, 50, 14, 30}; // the thumb fills the track
    EXPECT_EQ(tg_gui_scrollbar_value(&full, 60), 0);
    const tg_gui_scrollbar empty = {0, 50, 0, 50, 0, 30};
    EXPECT_EQ(tg_gui_scrollbar_value(&empty, 60), 0);
    EXPECT_EQ(tg_gui_scrollbar_value(nullptr, 60), 0);
}

// ---- received text -----------------------------------------------------------------------

bool has_control_escape(const std::string &log)
{
    // Scans every \x followed by two hex digits in the log. A value in C0, DEL or C1 means a
    // control byte reached the backend.
    for (size_t i = log.find("\\x"); i != std::string::npos; i = log.find("\\x", i + 1)) {
        const unsigned v = static_cast<unsigned>(std::stoul(log.substr(i + 2, 2), nullptr, 16));
        if (v < 0x20 || (v >= 0x7F && v <= 0x9F))
            return true;
    }
    return false;
}

TEST(GuiText, NoControlByteReachesTheBackend)
{
    auto m = new_model();
    tg_gui_set_chat(&m->chats[0], "Evil\x1b[2J\x9b" "31m", "pre\rview\x07", "1\x7f", "E\x1b",
                    9, 1);
    // set_chat replaces ESC, the lone 0x9B byte, CR, BEL and DEL with '?', keeping the rest.
    EXPECT_STREQ(m->chats[0].title, "Evil?[2J?31m");
    EXPECT_STREQ(m->chats[0].preview, "pre?view?");
    m->chat_count = 1;
    // Rows filled directly (as a driver does) still draw no control byte.
    set_message(&m->messages[0], "Bad\x9b" "Name", "line\x1b[1mone\ttab\x85", "\x1b", 0, 0, 1, 0);
    std::snprintf(m->messages[0].quote, sizeof m->messages[0].quote, "q\x1b");
    m->message_count = 1;
    std::snprintf(m->title, sizeof m->title, "T\x1b]0;x\x07");
    std::snprintf(m->status, sizeof m->status, "S\x9b");
    std::snprintf(m->typing, sizeof m->typing, "typ\x1b");
    std::snprintf(m->input, sizeof m->input, "in\x1bput");
    m->reply_to_id = 1;
    std::snprintf(m->reply_name, sizeof m->reply_name, "r\x1b");
    recorder r(640, 480);
    tg_gui_paint(m.get(), &r.backend);
    const std::string log = r.text();
    EXPECT_FALSE(has_control_escape(log)) << log;
    EXPECT_NE(log.find("Bad?Name"), std::string::npos) << log;
}

// Cuts show the field limits: a 95-byte title, a 255-byte preview, a 7-byte time, and five
// initials fitting whole.
TEST(GuiText, SetChatCutsToTheFields)
{
    auto m = new_model();
    const std::string long_title(100, 't'), long_preview(400, 'p');
    tg_gui_set_chat(&m->chats[0], long_title.c_str(), long_preview.c_str(), "123456789", "ABCDE",
                    2, 5);
    EXPECT_EQ(std::strlen(m->chats[0].title), 95u);
    EXPECT_EQ(std::strlen(m->chats[0].preview), 255u);
    EXPECT_STREQ(m->chats[0].time, "1234567");
    EXPECT_STREQ(m->chats[0].initials, "ABCDE");
    // Null strings become empty fields, and a null chat is ignored.
    tg_gui_set_chat(&m->chats[1], nullptr, nullptr, nullptr, nullptr, 0, 0);
    EXPECT_STREQ(m->chats[1].title, "");
    tg_gui_set_chat(nullptr, "a", "b", "c", "d", 0, 0);
}

// ---- every window size ------------------------------------------------------------------

int32_t g_line_height = 10;
// Ignores its argument and returns the global, so one loop can paint the same model at several
// line heights.
int32_t lh_of(void *) { return g_line_height; }

// A worst case for small windows: four input rows, the reply bar, the
// mention popup, an open menu, a drag, a long list scrolled up.
void crowded_model(tg_gui_state *m)
{
    // Values far outside their ranges test clamping: a message scroll of 1 << 30, a menu at x 1 <<
    // 20 and y -50, a drag at 1 << 29 and first_row -4. The 700-character input has a blank every
    // 9 bytes from 5, so it wraps over several input rows.
    busy_model(m);
    for (int i = 5; i < 100; ++i)
        set_message(&m->messages[i], "Mara", "more and more text to fill the column", "12:00",
                    3, i % 2, 400 + i, 2);
    m->message_count = 100;
    m->message_scroll = 1 << 30;
    m->gap = 1;
    m->new_below = 3;
    m->search_active = 0;
    std::string input(700, 'w');
    for (size_t i = 5; i < input.size(); i += 9)
        input[i] = ' ';
    std::snprintf(m->input, sizeof m->input, "%s", input.c_str());
    m->caret = 350;
    m->mention_active = 1;
    m->mention_count = 5;
    for (int k = 0; k < 5; ++k)
        std::snprintf(m->mention[k], sizeof m->mention[k], "candidate_%d", k);
    m->menu_open = 1;
    m->menu_row = 6;
    m->menu_x = 1 << 20;
    m->menu_y = -50;
    m->drag_active = 1;
    m->drag_row = 3;
    m->drag_y = 1 << 29;
    m->first_row = -4;
}

// Sweeps 3 line heights by 22 widths by 23 heights by 3 variants. The widths include both sides of
// the 280 and 334 sidebar breaks. Each paint must stay inside the window, keep scrollbars sane,
// and produce known hit codes.
TEST(GuiSmallWindows, EverySizePaintsAndHitTestsWithoutAFault)
{
    const int32_t widths[] = {1, 2, 3, 7, 14, 20, 40, 64, 100, 150, 200, 279, 280,
                              320, 333, 334, 500, 640, 820, 1024, 2000, 4000};
    const int32_t heights[] = {1, 2, 5, 10, 15, 16, 17, 20, 30, 44, 50, 64, 80, 100,
                               150, 199, 200, 240, 300, 480, 600, 1000, 3000};
    auto m = new_model();
    for (int32_t lh : {10, 18, 40}) {
        g_line_height = lh;
        for (int32_t w : widths) {
            for (int32_t h : heights) {
                for (int variant = 0; variant < 3; ++variant) {
                    if (variant == 0)
                        crowded_model(m.get());
                    else if (variant == 1)
                        tg_gui_demo_state(m.get());
                    else {
                        crowded_model(m.get());
                        m->login_mode = 1;
                        m->masked_input = 1;
                    }
                    recorder r(w, h, 0);
                    r.backend.line_height = lh_of;
                    tg_gui_paint(m.get(), &r.backend);
                    tg_gui_paint_caret(m.get(), &r.backend);
                    // Setting search_active before the second caret paint covers the search-box
                    // caret as well.
                    m->search_active = 1;
                    tg_gui_paint_caret(m.get(), &r.backend);
                    ASSERT_TRUE(tg_gui_recording_within(&r.rec))
                        << w << "x" << h << " lh " << lh << " variant " << variant << " x["
                        << r.rec.min_x << ".." << r.rec.max_x << "] y[" << r.rec.min_y << ".."
                        << r.rec.max_y << "]";
                    ASSERT_GE(m->input_area_height, 0);
                    for (const tg_gui_scrollbar *bar : {&m->chat_bar, &m->message_bar}) {
                        ASSERT_GE(bar->height, 0);
                        ASSERT_LE(bar->thumb_height, bar->height);
                        // Thumb positions from 20 pixels above to 20 below the track, in steps of
                        // 7, must give values within 0..maximum.
                        for (int32_t t = bar->y - 20; t < bar->y + bar->height + 20; t += 7) {
                            const int32_t v = tg_gui_scrollbar_value(bar, t);
                            ASSERT_GE(v, 0);
                            ASSERT_LE(v, bar->maximum < 0 ? 0 : bar->maximum);
                        }
                    }
                    // About ten columns and twelve rows of points, starting at -1 and reaching the
                    // far edge, so points just outside the window are probed too.
                    const int32_t step_x = w / 9 + 1, step_y = h / 11 + 1;
                    for (int32_t x = -1; x <= w; x += step_x)
                        for (int32_t y = -1; y <= h; y += step_y) {
                            const int hit = tg_gui_hit_test(m.get(), w, h, lh, x, y);
                            ASSERT_STRNE(tg_gui_hit_name(hit), "unknown");
                            if (hit >= 0) {
                                // A chat-row hit must name an existing chat.
                                ASSERT_LT(hit, m->chat_count);
                            }
                            (void)tg_gui_context_menu_index(m.get(), w, h, lh, x, y);
                            (void)tg_gui_chat_drop_target(m.get(), lh, y);
                        }
                }
            }
        }
    }
    // Restores the default so later tests measure with line height 10.
    g_line_height = 10;
}

TEST(GuiSmallWindows, H200WithFourInputRowsAndTheReplyBar)
{
    // Line height 16 leaves a 14-pixel column: the thumb fills the track;
    // line height 18 leaves none. Neither may divide by zero.
    auto m = new_model();
    const int32_t rows[][3] = {{16, 14, 14}, {18, 0, 0}}; // lh, track, thumb
    for (const auto &row : rows) {
        crowded_model(m.get());
        m->menu_open = 0;
        g_line_height = row[0];
        recorder r(320, 200, 0);
        r.backend.line_height = lh_of;
        tg_gui_paint(m.get(), &r.backend);
        EXPECT_TRUE(tg_gui_recording_within(&r.rec));
        // Four input rows, the 14-pixel reply bar, and lh + 4 more: 98 at line height 16, 108 at
        // 18.
        EXPECT_EQ(m->input_area_height, 4 * row[0] + 14 + row[0] + 4);
        EXPECT_EQ(m->message_bar.height, row[1]);
        EXPECT_EQ(m->message_bar.thumb_height, row[2]);
        EXPECT_GT(m->message_bar.maximum, 0);
        // With no thumb travel, every position gives 0.
        for (int32_t t = 0; t < 200; ++t)
            ASSERT_EQ(tg_gui_scrollbar_value(&m->message_bar, t), 0) << t;
        EXPECT_EQ(tg_gui_hit_test(m.get(), 320, 200, row[0], 200, 60), TG_GUI_HIT_NONE);
    }
    g_line_height = 10;
}

// A zero-width window or a backend without fill_rect draws nothing at all. A null model or backend
// is ignored.
TEST(GuiPaint, NothingDrawnWithoutAUsableBackend)
{
    auto m = new_model();
    tg_gui_demo_state(m.get());
    recorder r(0, 480, 0);
    tg_gui_paint(m.get(), &r.backend);
    EXPECT_EQ(r.rec.drawn, 0u);
    recorder s(320, 480, 0);
    s.backend.fill_rect = nullptr;
    tg_gui_paint(m.get(), &s.backend);
    tg_gui_paint_caret(m.get(), &s.backend);
    EXPECT_EQ(s.rec.drawn, 0u);
    tg_gui_paint(nullptr, &s.backend);
    tg_gui_paint(m.get(), nullptr);
}

TEST(GuiSelfTest, Passes)
{
    int result = -1;
    const std::string out = kw_capture([&](FILE *f) { result = tg_gui_self_test(f); });
    EXPECT_EQ(result, 0) << out;
    // rfind(..., 0) == 0 checks that the output starts with the fixed prefix; the variable part
    // follows it.
    EXPECT_EQ(out.rfind("gui self-test: ok (5 chats, 4 msgs, ", 0), 0u) << out;
    EXPECT_NE(out.find("within 320x480)\n"), std::string::npos) << out;
}

} // namespace
