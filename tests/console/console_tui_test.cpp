// Full-screen layout drawn into a file: the size report reader, the chrome,
// appending, paging, clipping by columns, the input line, capture, leave.
#include "tg_console_tui.h"
#include "tg_console_ui.h"

#include "support/kw_capture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Returns everything draw writes to the FILE it is given, as collected by kw_capture.
template <typename Draw>
std::string drawn(Draw draw)
{
    return kw_capture(draw);
}

// The cursor-position sequence for a 1-based row and column as the layout writes it; at(9, 1) is
// "\033[9;1H".
std::string at(unsigned row, unsigned column)
{
    return "\033[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

// ---- the size report ---------------------------------------------------------------

struct script {
    // Bytes handed out one per call to script_read, in order.
    std::string bytes;
    size_t position = 0;
    // The time-out asked for on each call, in call order, including the last call that finds the
    // script used up.
    std::vector<unsigned> waits;
};

// A reader callback for tg_console_tui_read_size_report. It returns 1 with the next byte, or 0
// once the script is used up, which the reader treats as a time-out.
int script_read(void *context, unsigned seconds, char *out)
{
    script *s = static_cast<script *>(context);
    s->waits.push_back(seconds);
    if (s->position >= s->bytes.size())
        return 0; // nothing more: a time-out
    *out = s->bytes[s->position++];
    return 1;
}

std::string repeat(const std::string &piece, unsigned n)
{
    std::string out;
    for (unsigned i = 0; i < n; ++i)
        out += piece;
    return out;
}

// Rows and columns are the third and fourth numbers, and further numbers are ignored. Accepted
// sizes run from 8 to 300 rows and 20 to 1000 columns, and an overflowing number is refused.
// Before the report, the reader skips up to 64 stray bytes and up to 15 other sequences, and one
// more of either makes it give up. Over-long parameters end a sequence that is then skipped as
// another report.
TEST(ConsoleTuiSizeReport, Table)
{
    const std::string good = "\033[1;1;24;80 r";
    struct row {
        const char *name;
        std::string bytes;
        int ok;
        unsigned rows, columns;
    };
    const row rows[] = {
        {"escape introducer", good, 1, 24, 80},
        {"csi byte", "\x9b" "1;1;30;100 r", 1, 30, 100},
        {"no space before r", "\033[1;1;24;80r", 1, 24, 80},
        {"more numbers", "\033[1;1;50;132;7;9 r", 1, 50, 132},
        {"seven rows refused", "\033[1;1;7;80 r", 0, 0, 0},
        {"three numbers", "\033[1;1;24 r", 0, 0, 0},
        {"bounds low", "\033[1;1;8;20 r", 1, 8, 20},
        {"bounds high", "\033[1;1;300;1000 r", 1, 300, 1000},
        {"301 rows", "\033[1;1;301;80 r", 0, 0, 0},
        {"19 columns", "\033[1;1;24;19 r", 0, 0, 0},
        {"1001 columns", "\033[1;1;24;1001 r", 0, 0, 0},
        {"huge number", "\033[1;1;99999999999;80 r", 0, 0, 0},
        {"noise before", "abc" + good, 1, 24, 80},
        {"64 other bytes", repeat("x", 64) + good, 1, 24, 80},
        {"65 other bytes", repeat("x", 65) + good, 0, 0, 0},
        {"escape not starting a sequence", "\033O\033\033[1;1;24;80 r", 1, 24, 80},
        {"csi byte after an escape", "\033\x9b" "1;1;24;80 r", 1, 24, 80},
        {"another report first", "\033[5~" + good, 1, 24, 80},
        {"15 other reports", repeat("\033[1;2;3;4 x", 15) + good, 1, 24, 80},
        {"16 other reports", repeat("\033[1;2;3;4 x", 16) + good, 0, 0, 0},
        {"parameters too long", "\033[" + repeat("1;", 17) + "r" + good, 1, 24, 80},
        {"nothing", "", 0, 0, 0},
        {"cut short", "\033[1;1;24;8", 0, 0, 0},
        {"cut after escape", "\033", 0, 0, 0},
    };
    // Each row starts a fresh script. Both outputs start at 0 and must still be 0 after a failed
    // read.
    for (const row &r : rows) {
        script s{r.bytes, 0, {}};
        unsigned got_rows = 0, got_columns = 0;
        EXPECT_EQ(tg_console_tui_read_size_report(script_read, &s, &got_rows, &got_columns), r.ok)
            << r.name;
        EXPECT_EQ(got_rows, r.rows) << r.name;
        EXPECT_EQ(got_columns, r.columns) << r.name;
    }
    unsigned a = 0, b = 0;
    // A null reader fails at once.
    EXPECT_EQ(tg_console_tui_read_size_report(nullptr, nullptr, &a, &b), 0);
}

TEST(ConsoleTuiSizeReport, WaitsTwoSecondsBeforeTheIntroducerAndOneAfter)
{
    script s{"z\033[1;1;24;80 r", 0, {}};
    unsigned rows = 0, columns = 0;
    ASSERT_EQ(tg_console_tui_read_size_report(script_read, &s, &rows, &columns), 1);
    // With "z" first, the reader waits 2 seconds for "z" and 2 for the escape, then 1 second for
    // each byte after the introducer. resize pads the expectation with 1s to however many calls
    // were made.
    std::vector<unsigned> expected = {2, 2, 1};
    expected.resize(s.waits.size(), 1);
    EXPECT_EQ(s.waits, expected);
}

// ---- drawing ------------------------------------------------------------------------

class ConsoleTui : public ::testing::Test {
protected:
    // Leaving first clears any layout left active by an earlier test, since the layout's state
    // outlives a test. A plain theme, colour off and charset 0 keep the drawn output free of
    // colour sequences. Table-driven tests call SetUp again for each row to start from an
    // inactive, empty layout.
    void SetUp() override
    {
        (void)drawn([](FILE *f) { tg_console_tui_leave(f); });
        tg_console_tui_clear_backlog();
        tg_console_tui_set_enabled(1);
        tg_console_tui_set_dialect(TG_CONSOLE_TUI_DIALECT_HOME);
        tg_console_ui_set_color_mode(TG_CONSOLE_UI_COLOR_OFF);
        tg_console_ui_set_theme(TG_CONSOLE_UI_THEME_PLAIN);
        tg_console_ui_set_charset(0);
    }
    void TearDown() override
    {
        (void)drawn([](FILE *f) { tg_console_tui_leave(f); });
        tg_console_ui_set_color_mode(TG_CONSOLE_UI_COLOR_AUTO);
    }
    // Enters with the status "S" at the given size without asking any terminal. ok, when given,
    // receives enter's result.
    static std::string enter(unsigned rows, unsigned columns, int *ok = nullptr)
    {
        int result = 0;
        std::string out = drawn([&](FILE *f) {
            result = tg_console_tui_enter_size(f, "S", rows, columns);
        });
        if (ok != nullptr)
            *ok = result;
        return out;
    }
    // Adds "line N" for every N from from to to, inclusive.
    static void add_lines(unsigned from, unsigned to)
    {
        (void)drawn([&](FILE *f) {
            for (unsigned i = from; i <= to; ++i)
                tg_console_tui_line(f, ("line " + std::to_string(i)).c_str());
        });
    }
    static tg_console_tui_view view()
    {
        tg_console_tui_view v{};
        tg_console_tui_get_view(&v);
        return v;
    }
};

// At 10x40, row 1 is the status, rows 2 to 8 are the seven transcript rows, row 9 is a separator
// of 39 dashes (columns - 1) and row 10 is the input line. The home dialect's "\033[12{" comes
// before the screen is cleared.
TEST_F(ConsoleTui, ChromeOnEnter)
{
    int ok = 0;
    const std::string out = enter(10, 40, &ok);
    ASSERT_EQ(ok, 1);
    EXPECT_EQ(out, "\033[12{" "\033[H\033[J" + at(1, 1) + "S\033[K" + at(9, 1) +
                       std::string(39, '-') + "\033[K" + at(10, 1) + "\033[K");
    const tg_console_tui_view v = view();
    EXPECT_EQ(v.active, 1);
    EXPECT_EQ(v.rows, 10u);
    EXPECT_EQ(v.columns, 40u);
    EXPECT_EQ(v.visible, 7u);
}

TEST_F(ConsoleTui, EnterRefusals)
{
    struct row {
        const char *name;
        int enabled;
        unsigned rows, columns;
    };
    const row rows[] = {
        {"disabled", 0, 24, 80}, {"7 rows", 1, 7, 80},     {"19 columns", 1, 24, 19},
        {"301 rows", 1, 301, 80}, {"1001 columns", 1, 24, 1001},
    };
    for (const row &r : rows) {
        tg_console_tui_set_enabled(r.enabled);
        int ok = 9;
        EXPECT_EQ(enter(r.rows, r.columns, &ok), "") << r.name;
        EXPECT_EQ(ok, 0) << r.name;
        EXPECT_EQ(tg_console_tui_active(), 0) << r.name;
    }
    tg_console_tui_set_enabled(1);
    // A null stream is refused even when the layout is enabled.
    ASSERT_EQ(tg_console_tui_enter_size(nullptr, "S", 24, 80), 0);
    int ok = 0;
    (void)enter(24, 80, &ok);
    ASSERT_EQ(ok, 1);
    // A second enter while already active writes nothing and returns 0.
    EXPECT_EQ(enter(24, 80, &ok), "") << "already active";
    EXPECT_EQ(ok, 0);
}

TEST_F(ConsoleTui, BacklogRepaintedOnEnter)
{
    add_lines(1, 12); // stored while inactive
    const std::string out = enter(10, 40);
    // The newest seven, oldest first, each appended by the scrolling step.
    size_t last = 0;
    for (unsigned i = 6; i <= 12; ++i) {
        const std::string step = at(2, 1) + "\033[M" + at(8, 1) + "\033[Lline " +
                                 std::to_string(i) + "\033[K";
        size_t pos = out.find(step);
        ASSERT_NE(pos, std::string::npos) << i;
        EXPECT_GT(pos, last);
        last = pos;
    }
    EXPECT_EQ(out.find("line 5\033"), std::string::npos);
}

// Appending deletes row 2, which scrolls rows 3 to 8 up, then inserts an empty row 8 and writes
// the new line there.
TEST_F(ConsoleTui, LineAtTheLiveView)
{
    (void)enter(10, 40);
    EXPECT_EQ(drawn([](FILE *f) { tg_console_tui_line(f, "hello"); }),
              at(2, 1) + "\033[M" + at(8, 1) + "\033[Lhello\033[K");
    EXPECT_EQ(view().total, 1u);
}

TEST_F(ConsoleTui, PagingTenRowsThirtyLines)
{
    (void)enter(10, 40);
    add_lines(1, 30);
    struct row {
        int direction;
        unsigned offset;
    };
    const row steps[] = {
        {1, 3},   {1, 6},   {1, 9},   {1, 12}, {1, 15},  {1, 18}, {1, 21}, {1, 23},
        {1, 23},  {-1, 20}, {-1, 17}, {-1, 14}, {-1, 11}, {-1, 8}, {-1, 5}, {-1, 2},
        {-1, 0},  {-1, 0},
    };
    for (const row &s : steps) {
        const std::string out = drawn([&](FILE *f) { tg_console_tui_scroll(f, s.direction); });
        EXPECT_EQ(view().offset, s.offset);
        // Row 2 shows the line (visible - 1 + offset) older than the newest,
        // row 8 the one `offset` older.
        EXPECT_NE(out.find(at(2, 1) + "line " + std::to_string(24 - s.offset) + "\033[K"),
                  std::string::npos)
            << s.offset;
        EXPECT_NE(out.find(at(8, 1) + "line " + std::to_string(30 - s.offset) + "\033[K"),
                  std::string::npos)
            << s.offset;
        // Whenever the view is paged back, the separator row becomes the hint text.
        const std::string separator =
            s.offset != 0 ? std::string("---- older messages -- Shift+Down: back")
                          : std::string(39, '-');
        EXPECT_NE(out.find(at(9, 1) + separator + "\033[K"), std::string::npos) << s.offset;
    }
}

TEST_F(ConsoleTui, NewLinesWhilePagedBackKeepTheView)
{
    (void)enter(10, 40);
    add_lines(1, 30);
    (void)drawn([](FILE *f) { tg_console_tui_scroll(f, 1); });
    ASSERT_EQ(view().offset, 3u);
    // While paged back, a new line draws nothing and the offset grows by one, so the same lines
    // stay on screen.
    EXPECT_EQ(drawn([](FILE *f) { tg_console_tui_line(f, "new 1"); }), "");
    EXPECT_EQ(view().offset, 4u);
    // There are 31 lines at offset 4, and 19 more lines raise the offset to 23.
    add_lines(32, 50);
    EXPECT_EQ(view().offset, 23u) << "as far as the backlog holds";
    add_lines(51, 100); // the ring wraps: at most 64 - visible back
    EXPECT_EQ(view().offset, 57u);
    EXPECT_EQ(view().total, 100u);
    // At the limit, paging further back leaves the offset unchanged.
    const std::string out = drawn([](FILE *f) { tg_console_tui_scroll(f, 1); });
    EXPECT_EQ(view().offset, 57u);
    EXPECT_NE(out.find(at(2, 1) + "line 37\033[K"), std::string::npos); // the oldest kept
}

// Three lines leave nothing to page. The lines fill rows 6 to 8, newest at row 8, and rows 2 to 5
// are only cleared.
TEST_F(ConsoleTui, ShortBacklogLeavesBlankRows)
{
    (void)enter(10, 40);
    add_lines(1, 3);
    const std::string out = drawn([](FILE *f) { tg_console_tui_scroll(f, 1); });
    EXPECT_EQ(view().offset, 0u);
    for (unsigned row = 2; row <= 5; ++row)
        EXPECT_NE(out.find(at(row, 1) + "\033[K"), std::string::npos) << row;
    EXPECT_NE(out.find(at(8, 1) + "line 3\033[K"), std::string::npos);
}

// Two limits apply: a stored line keeps at most 159 bytes, and a drawn line shows at most columns
// - 1. At 200 columns the store limit wins, and at 40 and 20 the width does.
TEST_F(ConsoleTui, LongLinesStoredAndClipped)
{
    const std::string long_line(200, 'a');
    struct row {
        unsigned columns;
        size_t shown;
    };
    const row rows[] = {{200, 159}, {40, 39}, {20, 19}};
    for (const row &r : rows) {
        SetUp();
        (void)enter(10, r.columns);
        const std::string out =
            drawn([&](FILE *f) { tg_console_tui_line(f, long_line.c_str()); });
        EXPECT_NE(out.find("\033[L" + std::string(r.shown, 'a') + "\033[K"), std::string::npos)
            << r.columns;
    }
}

// At 300 columns only the 159-byte store limit cuts. A UTF-8 character or escape sequence that
// would cross byte 159 is dropped whole: 158 + 2 = 160 drops the character, 157 + 2 = 159 keeps
// it, and a 4-byte sequence after 150 bytes leaves room for 5 more letters.
TEST_F(ConsoleTui, StoreNeverCutsInsideASequence)
{
    struct row {
        const char *name;
        unsigned charset;
        std::string text;
        std::string kept;
    };
    const row rows[] = {
        {"utf8 character", 1, std::string(158, 'a') + "\xc3\xa9", std::string(158, 'a')},
        {"utf8 fits", 1, std::string(157, 'a') + "\xc3\xa9", std::string(157, 'a') + "\xc3\xa9"},
        {"open colour", 0, std::string(155, 'a') + "\033[1;33m", std::string(155, 'a')},
        {"lone escape at the cut", 0, std::string(158, 'a') + "\033[0m", std::string(158, 'a')},
        {"whole colour", 0, std::string(150, 'a') + "\033[1m" + std::string(20, 'b'),
         std::string(150, 'a') + "\033[1m" + std::string(5, 'b')},
    };
    for (const row &r : rows) {
        SetUp();
        tg_console_ui_set_charset(r.charset);
        (void)enter(10, 300);
        const std::string out = drawn([&](FILE *f) { tg_console_tui_line(f, r.text.c_str()); });
        EXPECT_NE(out.find("\033[L" + r.kept + "\033[K"), std::string::npos) << r.name;
    }
}

// A prompt is kept to 95 bytes, and null clears it to the empty string.
TEST_F(ConsoleTui, PromptKeepsNinetyFive)
{
    const std::string prompt(120, 'p');
    tg_console_tui_set_prompt(prompt.c_str());
    EXPECT_EQ(std::string(tg_console_tui_prompt()), std::string(95, 'p'));
    tg_console_tui_set_prompt(nullptr);
    EXPECT_STREQ(tg_console_tui_prompt(), "");
}

// At 20 columns, text is cut at 19 columns. Escape sequences take no columns and pass even after
// the cut, while lone escapes and control bytes are dropped. Under charset 1, a wide character
// counts two columns and is never split (nine fit in 18), combining marks add none, and invalid
// bytes and C1 controls show as "?".
TEST_F(ConsoleTui, ClippingByCharset)
{
    struct row {
        const char *name;
        unsigned charset;
        std::string text, shown;
    };
    const std::string x25(25, 'x');
    const row rows[] = {
        {"plain", 0, "abc", "abc"},
        {"cut to columns - 1", 0, x25, std::string(19, 'x')},
        {"sequences pass", 0, "\033[1mbold\033[0m", "\033[1mbold\033[0m"},
        {"sequence after the cut", 0, x25 + "\033[0m", std::string(19, 'x') + "\033[0m"},
        {"lone escape dropped", 0, "a\033b", "ab"},
        {"controls dropped", 0, "a\x01\x7f\x85\tb", "ab"},
        {"csi byte passes", 0, "\x9b" "1mX", "\x9b" "1mX"},
        {"latin-1 letters", 0, "\xe4\xf6\xfc", "\xe4\xf6\xfc"},
        {"utf8 wide", 1, "\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5"
                         "\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5",
         repeat("\xe6\x97\xa5", 9)},
        {"utf8 wide does not straddle", 1, "x" + repeat("\xe6\x97\xa5", 10),
         "x" + repeat("\xe6\x97\xa5", 9)},
        {"utf8 combining kept", 1, "e\xcc\x81" + std::string(18, 'y') + "z",
         "e\xcc\x81" + std::string(18, 'y')},
        {"utf8 invalid byte", 1, "a\xff" "b", "a?b"},
        {"utf8 c1 control", 1, "\xc2\x9b" "1m", "?1m"},
        {"utf8 csi byte is no sequence", 1, "\x9b" "1m", "?1m"},
        {"utf8 escape sequence", 1, "\033[7m\xc3\xa9", "\033[7m\xc3\xa9"},
        {"utf8 controls dropped", 1, "a\x1b" "b\x07", "ab"},
    };
    for (const row &r : rows) {
        SetUp();
        tg_console_ui_set_charset(r.charset);
        (void)enter(10, 20);
        const std::string out = drawn([&](FILE *f) { tg_console_tui_status(f, r.text.c_str()); });
        EXPECT_EQ(out, at(1, 1) + r.shown + "\033[K") << r.name;
    }
}

// With colour on in the dark theme, a row is padded with spaces to columns - 1 (2 + 17 = 19).
TEST_F(ConsoleTui, DarkThemePadsTheRow)
{
    tg_console_ui_set_color_mode(TG_CONSOLE_UI_COLOR_ON);
    tg_console_ui_set_theme(TG_CONSOLE_UI_THEME_DARK);
    (void)enter(10, 20);
    EXPECT_EQ(drawn([](FILE *f) { tg_console_tui_status(f, "ab"); }),
              at(1, 1) + "\033[0;7m" + "ab" + std::string(17, ' ') + "\033[0;32;41m");
    const std::string line = drawn([](FILE *f) { tg_console_tui_line(f, "cd"); });
    EXPECT_NE(line.find("\033[Lcd" + std::string(17, ' ')), std::string::npos);
}

// At 20 columns, prompt and input share 18 columns, and a long input shows its tail: 5 prompt
// columns leave 13, the last 13 of 30 characters. A prompt longer than 18 is cut to 18 and hides
// the input. Wide characters count two, so six fit in 13.
TEST_F(ConsoleTui, InputLine)
{
    struct row {
        const char *name;
        unsigned charset;
        std::string prompt, input, shown;
    };
    const std::string alphabet = "abcdefghijklmnopqrstuvwxyz0123";
    const row rows[] = {
        {"short", 0, "you: ", "hello", "you: hello"},
        {"tail of a long input", 0, "you: ", alphabet, "you: rstuvwxyz0123"},
        {"unprintable bytes skipped", 0, "you: ", "a\x01\x7f" "b", "you: ab"},
        {"long prompt", 0, std::string(30, 'p'), "x", std::string(18, 'p')},
        {"prompt with colour", 0, "\033[1myou:\033[0m ", "hi", "\033[1myou:\033[0m hi"},
        {"utf8 tail by columns", 1, "you: ", repeat("\xe6\x97\xa5", 10),
         "you: " + repeat("\xe6\x97\xa5", 6)},
        {"utf8 latin letters", 1, "> ", "\xc3\xa9t\xc3\xa9", "> \xc3\xa9t\xc3\xa9"},
    };
    for (const row &r : rows) {
        SetUp();
        tg_console_ui_set_charset(r.charset);
        (void)enter(10, 20);
        const std::string out = drawn([&](FILE *f) {
            tg_console_tui_input(f, r.prompt.c_str(), r.input.data(), r.input.size());
        });
        EXPECT_EQ(out, at(10, 1) + "\033[K" + r.shown) << r.name;
    }
}

TEST_F(ConsoleTui, Capture)
{
    FILE *plain = std::tmpfile();
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(tg_console_tui_capture_begin(plain), plain) << "inactive: the stream itself";
    std::fclose(plain);

    (void)enter(10, 40);
    const std::string out = drawn([](FILE *f) {
        FILE *capture = tg_console_tui_capture_begin(f);
        ASSERT_NE(capture, f);
        // Each newline ends a stored line, including the empty one, and the 600-byte line is
        // clipped to 39 on screen. Text left without a newline is added at capture_end, giving
        // five lines in all.
        std::fputs("one\ntwo\n\n", capture);
        std::fputs(std::string(600, 'x').c_str(), capture);
        std::fputs("\nlast", capture);
        tg_console_tui_capture_end(capture, f);
    });
    EXPECT_EQ(view().total, 5u);
    EXPECT_NE(out.find("\033[Lone\033[K"), std::string::npos);
    EXPECT_NE(out.find("\033[Ltwo\033[K"), std::string::npos);
    EXPECT_NE(out.find("\033[L\033[K"), std::string::npos);
    EXPECT_NE(out.find("\033[L" + std::string(39, 'x') + "\033[K"), std::string::npos);
    EXPECT_NE(out.find("\033[Llast\033[K"), std::string::npos);
}

// A resize note is ignored while inactive and cleared by leaving. In the home dialect, leave
// writes "\033[12}", moves to row 10 and resets attributes.
TEST_F(ConsoleTui, LeaveAndResizeFlag)
{
    tg_console_tui_note_resize();
    EXPECT_EQ(tg_console_tui_resize_pending(), 0) << "only while active";
    (void)enter(10, 40);
    tg_console_tui_note_resize();
    EXPECT_EQ(tg_console_tui_resize_pending(), 1);
    EXPECT_EQ(drawn([](FILE *f) { tg_console_tui_leave(f); }),
              "\033[12}" + at(10, 1) + "\033[0m\n");
    EXPECT_EQ(tg_console_tui_active(), 0);
    EXPECT_EQ(tg_console_tui_resize_pending(), 0);
    EXPECT_EQ(drawn([](FILE *f) {
                  tg_console_tui_leave(f);
                  tg_console_tui_status(f, "x");
                  tg_console_tui_scroll(f, 1);
                  tg_console_tui_input(f, "p", "i", 1);
              }),
              "")
        << "nothing is drawn while inactive";
}

TEST_F(ConsoleTui, XtermDialectWritesNoHomeSequences)
{
    tg_console_tui_set_dialect(TG_CONSOLE_TUI_DIALECT_XTERM);
    const std::string in = enter(10, 40);
    const std::string out = in + drawn([](FILE *f) { tg_console_tui_leave(f); });
    EXPECT_EQ(out.find("\033[12{"), std::string::npos);
    EXPECT_EQ(out.find("\033[12}"), std::string::npos);
    EXPECT_EQ(out.find("\033[0 q"), std::string::npos);
    // The screen is still cleared on entry in the xterm dialect.
    EXPECT_NE(in.find("\033[H\033[J"), std::string::npos);
}

// The unknown dialect value 2 leaves the previous dialect in place, and any nonzero enabled value
// reads back as 1.
TEST(ConsoleTuiSettings, DialectAndEnabled)
{
    tg_console_tui_set_dialect(TG_CONSOLE_TUI_DIALECT_XTERM);
    tg_console_tui_set_dialect(2);
    EXPECT_EQ(tg_console_tui_dialect(), TG_CONSOLE_TUI_DIALECT_XTERM);
    tg_console_tui_set_dialect(TG_CONSOLE_TUI_DIALECT_HOME);
    EXPECT_EQ(tg_console_tui_dialect(), TG_CONSOLE_TUI_DIALECT_HOME);
    tg_console_tui_set_enabled(0);
    EXPECT_EQ(tg_console_tui_enabled(), 0);
    tg_console_tui_set_enabled(7);
    EXPECT_EQ(tg_console_tui_enabled(), 1);
}

} // namespace
