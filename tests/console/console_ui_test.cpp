/*
 * Tests the console display settings, which are process-wide: colour mode, theme, charset,
 * interactive flag, terminal colour and the capability note. Each test sets what it needs through
 * the setters, writes through the writers into a captured stream, and compares the bytes or getter
 * results with tables. Because the settings outlive each test, the defaults test comes first and
 * the fixture resets everything before every other test. The cases cover role escape sequences per
 * theme, when colour is active, entering and leaving the screen, rejected setter values,
 * capability notes, how received text is cleaned, and the display self-test.
 */
#include "tg_console_ui.h"
#include "tg_platform_term.h"

#include "support/kw_capture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

template <typename Print>
std::string capture(Print print)
{
    // Hands the writer lambda to kw_capture and returns its result, so every check below compares
    // the output of a callable taking a FILE* as one std::string.
    return kw_capture(print);
}

// Defined first, so it sees the settings before any test changes them.
TEST(ConsoleUiDefaults, AutoColourPlainThemeCharsetFromTheLocale)
{
    EXPECT_EQ(tg_console_ui_color_mode(), TG_CONSOLE_UI_COLOR_AUTO);
    EXPECT_EQ(tg_console_ui_theme(), TG_CONSOLE_UI_THEME_PLAIN);
    EXPECT_EQ(tg_console_ui_interactive(), 0);
    // The default charset follows the locale: 1 when tg_platform_term_locale_utf8 reports 1,
    // otherwise 0.
    EXPECT_EQ(tg_console_ui_charset(), tg_platform_term_locale_utf8() == 1 ? 1u : 0u);
    // Both outputs start at 9 so the checks show that tg_console_caps_get really wrote each one.
    unsigned state = 9;
    int answered = 9;
    tg_console_caps_get(&state, &answered);
    EXPECT_EQ(state, TG_CONSOLE_CAPS_UNKNOWN);
    EXPECT_EQ(answered, 0);
    EXPECT_EQ(tg_console_ui_color_active(), 0); // not interactive
}

class ConsoleUi : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test starts from auto colour, not interactive, plain theme, latin1 and a terminal
        // that takes colour; any screen an earlier test entered is then left, and that output is
        // thrown away.
        tg_console_ui_set_color_mode(TG_CONSOLE_UI_COLOR_AUTO);
        tg_console_ui_set_interactive(0);
        tg_console_ui_set_theme(TG_CONSOLE_UI_THEME_PLAIN);
        tg_console_ui_set_charset(TG_MTPROTO_CHARSET_LATIN1);
        tg_console_ui_set_terminal_color(1);
        (void)capture([](FILE *f) { tg_console_ui_leave_screen(f); });
    }
};

// Everything the writers put out for one role, with a reset and a line end.
std::string role_line(unsigned role)
{
    // Writes the role's sequence, the text "x", a reset and a line end, so one string holds every
    // byte the writers add around a piece of text.
    return capture([&](FILE *f) {
        tg_console_ui_role(f, role);
        std::fputs("x", f);
        tg_console_ui_reset(f);
        tg_console_ui_end_line(f);
    });
}

TEST_F(ConsoleUi, RoleSequencesByTheme)
{
    struct row {
        unsigned role;
        const char *dark;
        const char *plain;
    };
    // Roles 1 and 6, 2 and 5, 3 and 7, and 0 and 8 share sequences, and role 4 is the same on both
    // themes. The out-of-range role 1000 falls back to role 0's sequence.
    const row rows[] = {
        {0, "\033[0;32;41m", "\033[0m"},   {1, "\033[0;1;33;41m", "\033[0;1;33m"},
        {2, "\033[0;1;32;41m", "\033[0;1m"}, {3, "\033[0;30;41m", "\033[0;33m"},
        {4, "\033[0;7m", "\033[0;7m"},      {5, "\033[0;1;32;41m", "\033[0;1m"},
        {6, "\033[0;1;33;41m", "\033[0;1;33m"}, {7, "\033[0;30;41m", "\033[0;33m"},
        {8, "\033[0;32;41m", "\033[0m"},   {1000, "\033[0;32;41m", "\033[0m"},
    };
    // Mode on makes colour active even though SetUp left the console not interactive.
    tg_console_ui_set_color_mode(TG_CONSOLE_UI_COLOR_ON);
    for (const row &r : rows) {
        tg_console_ui_set_theme(TG_CONSOLE_UI_THEME_DARK);
        EXPECT_STREQ(tg_console_ui_role_sequence(r.role), r.dark) << r.role;
        EXPECT_STREQ(tg_console_ui_role_string(r.role), r.dark) << r.role;
        // On the dark theme the reset writes role 0's dark sequence instead of a plain reset, and
        // the line end adds "\033[K" before the newline. For example, role 3 gives
        // "\033[0;30;41mx\033[0;32;41m\033[K\n".
        EXPECT_EQ(role_line(r.role), std::string(r.dark) + "x\033[0;32;41m\033[K\n") << r.role;
        tg_console_ui_set_theme(TG_CONSOLE_UI_THEME_PLAIN);
        EXPECT_STREQ(tg_console_ui_role_sequence(r.role), r.plain) << r.role;
        // On the plain theme the reset is "\033[0m" and the line end is a bare newline.
        EXPECT_EQ(role_line(r.role), std::string(r.plain) + "x\033[0m\n") << r.role;
    }
}

TEST_F(ConsoleUi, WhenColoursAreActive)
{
    struct row {
        const char *what;
        unsigned mode;
        int interactive;
        int terminal; // the terminal takes colour (TERM, NO_COLOR, a terminal at all)
        int active;
    };
    // Mode 0 is off, 1 is on and 2 is auto. Off never colours and on always does; auto needs both
    // an interactive console and a terminal that takes colour.
    const row rows[] = {
        {"off", 0, 1, 1, 0},
        {"on", 1, 0, 0, 1},
        {"on beats NO_COLOR and TERM=dumb", 1, 1, 0, 1},
        {"auto, interactive terminal", 2, 1, 1, 1},
        {"auto, not interactive", 2, 0, 1, 0},
        {"auto, NO_COLOR, TERM=dumb or not a terminal", 2, 1, 0, 0},
    };
    // Each row sets all three inputs, so no row depends on what the row before it left behind.
    for (const row &r : rows) {
        tg_console_ui_set_color_mode(r.mode);
        tg_console_ui_set_interactive(r.interactive);
        tg_console_ui_set_terminal_color(r.terminal);
        EXPECT_EQ(tg_console_ui_color_active(), r.active) << r.what;
    }
}

TEST_F(ConsoleUi, NoSequencesWithoutColour)
{
    // Auto on a console that is not interactive, and mode off, on the dark theme.
    for (unsigned mode : {0u, 2u}) {
        tg_console_ui_set_color_mode(mode);
        tg_console_ui_set_theme(TG_CONSOLE_UI_THEME_DARK);
        // Even on the dark theme no role string is given, and the line holds only the text and the
        // newline.
        for (unsigned role = 0; role < 9; ++role) {
            EXPECT_STREQ(tg_console_ui_role_string(role), "") << role;
            EXPECT_EQ(role_line(role), "x\n") << role;
        }
        EXPECT_STREQ(tg_console_ui_end_line_sequence(), "\n");
        // Entering and leaving the screen write nothing while colour is inactive.
        EXPECT_EQ(capture([](FILE *f) {
                      tg_console_ui_enter_screen(f);
                      tg_console_ui_leave_screen(f);
                  }),
                  "");
    }
}

TEST_F(ConsoleUi, EnterAndLeaveScreen)
{
    tg_console_ui_set_color_mode(TG_CONSOLE_UI_COLOR_ON);
    // Plain theme: nothing either way.
    EXPECT_EQ(capture([](FILE *f) {
                  tg_console_ui_enter_screen(f);
                  tg_console_ui_leave_screen(f);
              }),
              "");
    tg_console_ui_set_theme(TG_CONSOLE_UI_THEME_DARK);
    // A leave before any enter writes nothing, and so does a second leave. The whole output is
    // just one enter followed by one leave.
    EXPECT_EQ(capture([](FILE *f) {
                  tg_console_ui_leave_screen(f); // never entered
                  tg_console_ui_enter_screen(f);
                  tg_console_ui_leave_screen(f);
                  tg_console_ui_leave_screen(f); // already left
              }),
              "\033[0;32;41m\033[H\033[J\033[0m\n");
    // A null stream is accepted by enter, leave and role; the test only checks that these calls
    // return.
    tg_console_ui_enter_screen(nullptr);
    tg_console_ui_leave_screen(nullptr);
    tg_console_ui_role(nullptr, 1);
}

TEST_F(ConsoleUi, OutOfRangeSettingsKeepThePreviousValue)
{
    tg_console_ui_set_color_mode(TG_CONSOLE_UI_COLOR_ON);
    // 3 is outside the colour modes, so the earlier value, on, stays.
    tg_console_ui_set_color_mode(3);
    EXPECT_EQ(tg_console_ui_color_mode(), TG_CONSOLE_UI_COLOR_ON);
    tg_console_ui_set_theme(TG_CONSOLE_UI_THEME_DARK);
    tg_console_ui_set_theme(2);
    EXPECT_EQ(tg_console_ui_theme(), TG_CONSOLE_UI_THEME_DARK);
    tg_console_ui_set_charset(TG_MTPROTO_CHARSET_UTF8);
    tg_console_ui_set_charset(2);
    EXPECT_EQ(tg_console_ui_charset(), TG_MTPROTO_CHARSET_UTF8);
    // A non-zero interactive value is stored as 1, not rejected.
    tg_console_ui_set_interactive(7);
    EXPECT_EQ(tg_console_ui_interactive(), 1);
}

TEST_F(ConsoleUi, Capabilities)
{
    struct row {
        int answered;
        unsigned state;
        int flag;
    };
    // Answered 1 gives state 1 and flag 1, answered 0 gives state 2 and flag 0, and any other
    // non-zero value such as 5 counts as answered. Each note replaces the one before.
    const row rows[] = {{1, 1, 1}, {0, 2, 0}, {5, 1, 1}};
    for (const row &r : rows) {
        tg_console_caps_note_size_query(r.answered);
        unsigned state = 9;
        int flag = 9;
        tg_console_caps_get(&state, &flag);
        EXPECT_EQ(state, r.state);
        EXPECT_EQ(flag, r.flag);
    }
    // Null output pointers are accepted.
    tg_console_caps_get(nullptr, nullptr);
}

TEST_F(ConsoleUi, ReceivedTextFollowsTheSettings)
{
    const char *text = "\xc3\xa9\033[2J\nnext\xc2\x9b";
    struct row {
        const char *what;
        unsigned charset;
        unsigned mode;
        unsigned theme;
        std::string body, title;
    };
    // In both writers the escape byte and the final two-byte pair each become one '?'. Latin1
    // turns the leading two-byte sequence into the single byte 0xE9, while utf8 keeps it. A
    // message newline becomes a newline plus a two-space indent, and a cache title turns it into a
    // space. Only the dark theme with colour adds "\033[K" before the message newline.
    const row rows[] = {
        {"latin1, no colour", 0, 0, 0, "\xe9?[2J\n  next?", "\xe9?[2J next?"},
        {"utf8, no colour", 1, 0, 0, "\xc3\xa9?[2J\n  next?", "\xc3\xa9?[2J next?"},
        {"utf8, dark colours", 1, 1, 0, "\xc3\xa9?[2J\033[K\n  next?", "\xc3\xa9?[2J next?"},
        {"latin1, plain colours", 0, 1, 1, "\xe9?[2J\n  next?", "\xe9?[2J next?"},
    };
    for (const row &r : rows) {
        tg_console_ui_set_charset(r.charset);
        tg_console_ui_set_color_mode(r.mode);
        tg_console_ui_set_theme(r.theme);
        EXPECT_EQ(capture([&](FILE *f) { tg_console_ui_print_message_text(f, text); }), r.body)
            << r.what;
        EXPECT_EQ(capture([&](FILE *f) { tg_console_ui_print_cache_text(f, text); }), r.title)
            << r.what;
    }
}

TEST_F(ConsoleUi, TestModeFirstLineNamesTheCharset)
{
    struct row {
        unsigned charset;
        const char *first;
    };
    const row rows[] = {{0, "display layer: latin1-transcode, charset: latin1\n\n"},
                        {1, "display layer: latin1-transcode, charset: utf8\n\n"}};
    for (const row &r : rows) {
        tg_console_ui_set_charset(r.charset);
        int status = 9;
        // status starts at 9 so the check shows the self-test wrote it.
        std::string out = capture([&](FILE *f) { status = tg_mtproto_console_ui_test(f); });
        EXPECT_EQ(status, 0);
        // rfind with start 0 checks that the output begins with the charset line and a blank line.
        EXPECT_EQ(out.rfind(r.first, 0), 0u) << out;
        // The samples carry escape sequences even though SetUp left colour inactive, so the
        // self-test does not follow the colour setting.
        EXPECT_NE(out.find("\033[35m5\033[0m "), std::string::npos);
        EXPECT_NE(out.find("\033[32;43m3\033[30;43m3\033[0m "), std::string::npos);
        EXPECT_NE(out.find("U+1F44D=(y)"), std::string::npos);
    }
    // A null stream gives status 2.
    EXPECT_EQ(tg_mtproto_console_ui_test(nullptr), 2);
}

} // namespace
