// The window's portable pieces: the geometry file's text both ways.
#include "tg_gui_window.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct geometry_case {
    const char *text;
    int32_t w, h, left, top, has_position, own;
};

TEST(WindowGeometry, ParsesTheFileAsTheRulesSay)
{
    const geometry_case cases[] = {
        {"700 150", 820, 560, 0, 0, 0, 0},            // height below 200: defaults
        {"700 150 10 20 own", 820, 560, 0, 0, 0, 0},  // nothing else taken either
        {"900 600 10 20 own", 900, 600, 10, 20, 1, 1},
        {"900 600 10 20 OWN\n", 900, 600, 10, 20, 1, 1},
        {"900 600 10 20 Own", 900, 600, 10, 20, 1, 0},
        {"900 600", 900, 600, 0, 0, 0, 0},
        {"900 600 10", 900, 600, 0, 0, 0, 0},          // left alone is not a position
        {"900 600 -1 20", 900, 600, 0, 0, 0, 0},
        {"900 600 8192 8193", 900, 600, 0, 0, 0, 0},
        {"900 600 8192 8192", 900, 600, 8192, 8192, 1, 0},
        {"320 200 0 0", 320, 200, 0, 0, 1, 0},
        {"319 200", 820, 560, 0, 0, 0, 0},
        {"4097 600", 820, 560, 0, 0, 0, 0},
        {"4096 4096", 4096, 4096, 0, 0, 0, 0},
        {"", 820, 560, 0, 0, 0, 0},
        {"wide tall", 820, 560, 0, 0, 0, 0},
        {nullptr, 820, 560, 0, 0, 0, 0},
    };
    for (const geometry_case &c : cases) {
        tg_gui_window_geometry g{};
        tg_gui_window_parse_geometry(c.text, &g);
        const char *name = c.text != nullptr ? c.text : "(null)";
        EXPECT_EQ(g.width, c.w) << name;
        EXPECT_EQ(g.height, c.h) << name;
        EXPECT_EQ(g.has_position, c.has_position) << name;
        if (c.has_position) {
            EXPECT_EQ(g.left, c.left) << name;
            EXPECT_EQ(g.top, c.top) << name;
        }
        EXPECT_EQ(g.own_screen, c.own) << name;
    }
}

TEST(WindowGeometry, FormatsOneLineThatReadsBack)
{
    const tg_gui_window_geometry own{900, 600, 10, 20, 1, 1};
    char text[64];
    EXPECT_EQ(tg_gui_window_format_geometry(&own, text, sizeof text), 18u);
    EXPECT_STREQ(text, "900 600 10 20 own\n");
    tg_gui_window_geometry back{};
    tg_gui_window_parse_geometry(text, &back);
    EXPECT_EQ(back.width, 900);
    EXPECT_EQ(back.own_screen, 1);

    const tg_gui_window_geometry plain{820, 560, 0, 0, 0, 0};
    EXPECT_EQ(tg_gui_window_format_geometry(&plain, text, sizeof text), 12u);
    EXPECT_STREQ(text, "820 560 0 0\n");
}

TEST(WindowGeometry, ShortBuffersAreCutAndTerminated)
{
    const tg_gui_window_geometry g{900, 600, 10, 20, 1, 1};
    char text[6];
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(tg_gui_window_format_geometry(&g, text, sizeof text), 5u);
    EXPECT_STREQ(text, "900 6");
    EXPECT_EQ(tg_gui_window_format_geometry(&g, nullptr, 8), 0u);
    EXPECT_EQ(tg_gui_window_format_geometry(&g, text, 0), 0u);
    EXPECT_EQ(tg_gui_window_format_geometry(nullptr, text, sizeof text), 0u);
    EXPECT_STREQ(text, "");
}

TEST(WindowSettings, NotifyTable)
{
    struct row {
        const char *text;
        int on;
    };
    const row rows[] = {
        {nullptr, 1},
        {"", 1},
        {"notify off\n", 0},
        {"notify on", 1},
        {"notify off\nnotify on\n", 1},
        {"notify on\nnotify off", 0},
        {"# comment\nnotify   off  \nother 3\n", 0},
        {"notify maybe\n", 1},
        {"notifyoff\n", 1},
    };
    for (const row &r : rows)
        EXPECT_EQ(tg_gui_window_parse_notify_setting(r.text), r.on) << (r.text ? r.text : "null");
}

TEST(WindowHelp, HelpTextIsTheOneTheMenuShows)
{
    const std::string help = tg_gui_help_text;
    EXPECT_EQ(help.rfind("Chat selection:\n  F1 - F10          chats 1 to 10\n", 0), 0u);
    EXPECT_NE(help.find("Del / A+R    remove the selected chat from the list\n"),
              std::string::npos);
    EXPECT_EQ(help.substr(help.size() - 17), "Q            quit");
}

} // namespace
