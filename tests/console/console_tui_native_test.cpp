// The full-screen layout against a pseudo-terminal: the home console's
// dialect (a terminal that answers the window status request and sends
// resize events), an xterm-compatible terminal (window size from the kernel,
// SIGWINCH, the alternate screen entered and left on every way out), and a
// driver for interactive runs in tmux (tests/e2e/test_console_layout.py).
#include "tg_console_tui.h"
#include "tg_console_ui.h"
#include "tg_platform.h"
#include "tg_platform_winsize.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

// A child process whose standard input and output are the slave side of a
// new pseudo-terminal (its controlling terminal); the test holds the master.
struct pty_child {
    pid_t pid = -1;
    int master = -1;
    std::string output; // everything the child wrote so far
    int status = 0;
};

// Sets the window size the kernel keeps for this terminal; on the master of a running child it
// also makes the kernel send SIGWINCH to the child's foreground process group, which
// EnterResizeLeave relies on. A failing ioctl is ignored.
void set_size(int fd, unsigned rows, unsigned columns)
{
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(columns);
    (void)ioctl(fd, TIOCSWINSZ, &ws);
}

// Runs body in a forked child whose standard input and output are the slave of a fresh
// pseudo-terminal of rows by columns, and body's return value becomes the child's exit status. If
// any setup step fails, the result has pid -1, which the tests catch with ASSERT_GT. Standard
// error stays the test's own.
template <typename Body>
pty_child spawn(unsigned rows, unsigned columns, Body body)
{
    pty_child c;
    c.master = posix_openpt(O_RDWR | O_NOCTTY);
    if (c.master < 0 || grantpt(c.master) != 0 || unlockpt(c.master) != 0)
        return c;
    const char *name = ptsname(c.master);
    if (name == nullptr)
        return c;
    const std::string slave_name = name;
    // The size is set before the fork, so the child sees it from its first query.
    set_size(c.master, rows, columns);
    // Flushing both streams before fork keeps buffered test output from being written twice, once
    // by each process.
    std::fflush(stdout);
    std::fflush(stderr);
    c.pid = fork();
    if (c.pid == 0) {
        close(c.master);
        // A new session has no controlling terminal, so the slave opened next (without O_NOCTTY)
        // can become it, which TIOCSCTTY also requests. That is what lets the terminal send the
        // child SIGWINCH and signals typed as keys.
        setsid();
        int slave = open(slave_name.c_str(), O_RDWR);
        // Exit code 100 marks a slave that could not be opened and differs from every code the
        // bodies return.
        if (slave < 0)
            _exit(100);
        (void)ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, STDIN_FILENO);
        dup2(slave, STDOUT_FILENO);
        // The descriptor stays open if it happened to land on 0 or 1, since it is then one of the
        // two standard streams.
        if (slave > STDOUT_FILENO)
            close(slave);
        const int rc = body();
        std::fflush(stdout);
        // _exit rather than return or exit, so the child never runs the parent's test framework
        // teardown or atexit handlers. Standard output is flushed by hand just before for that
        // reason.
        _exit(rc);
    }
    return c;
}

// Reads what the child writes until `marker` shows up after `from` (true),
// or the child's side closes or a generous guard passes (false).
bool read_until(pty_child &c, const std::string &marker, size_t from = 0)
{
    // idle counts only the 100 ms polls that saw nothing, so the guard is about 20 seconds of
    // silence rather than of total time, and steady output never trips it.
    for (int idle = 0; idle < 200;) {
        if (c.output.find(marker, from) != std::string::npos)
            return true;
        pollfd p{c.master, POLLIN, 0};
        const int rc = poll(&p, 1, 100);
        if (rc == 0) {
            ++idle;
            continue;
        }
        char buffer[4096];
        // Once the child's side is closed, the read on the master fails or returns 0. The loop
        // then ends with a last look for the marker.
        const ssize_t n = read(c.master, buffer, sizeof buffer);
        if (n <= 0)
            return c.output.find(marker, from) != std::string::npos;
        c.output.append(buffer, static_cast<size_t>(n));
    }
    return false;
}

// Reads to the end and collects the child's wait status.
void finish(pty_child &c)
{
    (void)read_until(c, std::string("\0never\0", 7));
    // The marker finish looks for contains NUL bytes and is never written, so the read runs until
    // the child's side closes or the guard passes. Draining first matters: a child blocked writing
    // into a full pseudo-terminal buffer would never exit.
    if (c.pid > 0)
        waitpid(c.pid, &c.status, 0);
    // The master is reset to -1 after closing so a later finish does not close a descriptor number
    // that may have been reused.
    if (c.master >= 0)
        close(c.master);
    c.master = -1;
}

// Bytes written to the master arrive as typed input at the child's terminal; a short write is not
// retried.
void send(const pty_child &c, const std::string &bytes)
{
    ssize_t n = write(c.master, bytes.data(), bytes.size());
    (void)n;
}

bool contains(const std::string &text, const std::string &piece)
{
    return text.find(piece) != std::string::npos;
}

// Gives -1 when the child died of a signal rather than exiting.
int exit_code(const pty_child &c) { return WIFEXITED(c.status) ? WEXITSTATUS(c.status) : -1; }

// Colour is off so the output holds only layout sequences and text. Charset 1 is the setting the
// clipping tests run as UTF-8.
void common_settings(unsigned dialect)
{
    tg_console_tui_set_dialect(dialect);
    tg_console_ui_set_color_mode(TG_CONSOLE_UI_COLOR_OFF);
    tg_console_ui_set_charset(1);
}

// Entered: 10 + the capability state; refused: the state alone.
int enter_and_report(const char *status)
{
    // The state is read whether or not entering worked, and the layout is left only when entered.
    // In these tests 11 means entered with state 1 and 2 means refused with state 2.
    const int entered = tg_console_tui_enter(stdout, status);
    unsigned state = 0;
    tg_console_caps_get(&state, nullptr);
    if (entered == 1) {
        tg_console_tui_line(stdout, "ready");
        tg_console_tui_leave(stdout);
    }
    return (entered == 1 ? 10 : 0) + static_cast<int>(state);
}

// An attribute reset followed by leaving the alternate screen. Finding this pair shows that a way
// out restored the screen.
const std::string kLeaveAlternate = "\033[0m\033[?1049l";

// Each row answers the home dialect's size request with one report. Seven rows is below the
// minimum and three numbers lack a column count, so both are refused with code 2.
TEST(ConsoleTuiHome, SizeReportAnswered)
{
    struct row {
        const char *name;
        std::string answer;
        int code;
    };
    const row rows[] = {
        {"24x80", "\033[1;1;24;80 r", 11},
        {"csi byte", "\x9b" "1;1;30;100 r", 11},
        {"seven rows refused", "\033[1;1;7;80 r", 2},
        {"three numbers", "\033[1;1;24 r", 2},
    };
    for (const row &r : rows) {
        pty_child c = spawn(24, 80, [] {
            if (tg_platform_stdin_set_raw(1) != 0)
                return 99;
            common_settings(TG_CONSOLE_TUI_DIALECT_HOME);
            return enter_and_report("home status");
        });
        ASSERT_GT(c.pid, 0);
        // The child writes this request before it waits for an answer; replying only after seeing
        // it keeps the reply from arriving ahead of the query.
        ASSERT_TRUE(read_until(c, "\033[0 q")) << r.name;
        send(c, r.answer);
        finish(c);
        EXPECT_EQ(exit_code(c), r.code) << r.name << ": " << c.output;
        const bool entered = r.code >= 10;
        EXPECT_EQ(contains(c.output, "\033[12{"), entered) << r.name;
        EXPECT_EQ(contains(c.output, "\033[12}"), entered) << r.name;
        EXPECT_EQ(contains(c.output, "home status"), entered) << r.name;
        // In the home dialect the alternate screen is never used, whether entering worked or not.
        EXPECT_FALSE(contains(c.output, "\033[?1049")) << r.name;
    }
}

// The self test draws twice: first at the answered 80x24 with a 30-line transcript and the
// separator on row 23, then, after a resize event, at 100x30 with the separator on row 29 (rows -
// 1).
TEST(ConsoleTuiHome, SelfTestFollowsTheResizeEvent)
{
    pty_child c = spawn(24, 80, [] {
        common_settings(TG_CONSOLE_TUI_DIALECT_HOME);
        return tg_console_tui_self_test(stdout);
    });
    ASSERT_GT(c.pid, 0);
    ASSERT_TRUE(read_until(c, "\033[0 q"));
    send(c, "\033[1;1;24;80 r");
    ASSERT_TRUE(read_until(c, "entering in 2s"));
    EXPECT_TRUE(contains(c.output, "tui-test: window 80x24"));
    // Later searches start at mark, so text from the earlier drawing cannot satisfy them.
    size_t mark = c.output.size();
    send(c, "k"); // ends the wait; taken as noise before the next report
    ASSERT_TRUE(read_until(c, "\033[0 q", mark));
    send(c, "\033[1;1;24;80 r");
    ASSERT_TRUE(read_until(c, "type q to quit"));
    EXPECT_TRUE(contains(c.output, "transcript line 30 of 30"));
    EXPECT_TRUE(contains(c.output, "\033[23;1H---"));
    mark = c.output.size();
    // A home-dialect resize event. The child answers it by asking for the size again, and the test
    // replies with 30x100.
    send(c, "\033[12;0;0;0;0;0;0|");
    ASSERT_TRUE(read_until(c, "\033[0 q", mark));
    send(c, "\033[1;1;30;100 r");
    ASSERT_TRUE(read_until(c, "resized: new layout drawn", mark));
    EXPECT_TRUE(contains(c.output.substr(mark), " TUI test -- resized "));
    EXPECT_TRUE(contains(c.output.substr(mark), "\033[29;1H---"));
    mark = c.output.size();
    send(c, "x");
    // Keys other than q are reported by hex code, 0x78 for x.
    ASSERT_TRUE(read_until(c, "key 0x78", mark));
    send(c, "q");
    finish(c);
    EXPECT_EQ(exit_code(c), 0) << c.output;
    EXPECT_TRUE(contains(c.output, "\033[12}"));
    EXPECT_TRUE(contains(c.output, "tui-test: done"));
    EXPECT_FALSE(contains(c.output, "\033[?1049"));
}

// ---- xterm-compatible terminal ---------------------------------------------------

// Enters, says "ready", then serves keys and resizes until "q"; a break only
// adds the line "break seen" (a second Ctrl-C ends the program).
int xterm_session()
{
    // 99 keeps a raw-mode failure apart from the refusal code 3.
    if (tg_platform_stdin_set_raw(1) != 0)
        return 99;
    common_settings(TG_CONSOLE_TUI_DIALECT_XTERM);
    if (tg_console_tui_enter(stdout, "xterm status") != 1)
        return 3;
    tg_console_tui_line(stdout, "ready");
    bool said_break = false;
    for (;;) {
        // One-second waits mean the loop checks the break flag at least once a second even when no
        // key arrives.
        const tg_platform_term_wait_result w = tg_platform_term_wait_input(1);
        // said_break makes the line appear only once. The tests expect the second Ctrl-C to end
        // the process by signal rather than return here.
        if (tg_platform_break_pending() == 1 && !said_break) {
            said_break = true;
            tg_console_tui_line(stdout, "break seen");
        }
        // The wait result and the layout's own resize flag must both show a resize before
        // repainting. The repaint result is printed so the test can check it is 1.
        if (w == TG_PLATFORM_TERM_WAIT_RESIZE && tg_console_tui_resize_pending() == 1) {
            const int repainted = tg_console_tui_resize(stdout, "resized status");
            tg_console_tui_view v{};
            tg_console_tui_get_view(&v);
            char text[64];
            std::snprintf(text, sizeof text, "resized to %ux%u (%d)", v.rows, v.columns,
                          repainted);
            tg_console_tui_line(stdout, text);
        } else if (w == TG_PLATFORM_TERM_WAIT_INPUT) {
            char key = 0;
            // A failed read ends the session the same way as q, leaving the layout.
            if (tg_platform_stdin_read_char(0, &key) != 1)
                break;
            if (key == 'q')
                break;
            if (key == 'x')
                std::exit(5); // a way out without leaving
        }
    }
    // Leaving comes before the plain line, which is how the tests check that the alternate screen
    // was left before normal output resumed.
    tg_console_tui_leave(stdout);
    std::fputs("after the layout\n", stdout);
    return 0;
}

TEST(ConsoleTuiXterm, EnterResizeLeave)
{
    pty_child c = spawn(24, 80, xterm_session);
    ASSERT_GT(c.pid, 0);
    ASSERT_TRUE(read_until(c, "ready"));
    const size_t enter_at = c.output.find("\033[?1049h");
    ASSERT_NE(enter_at, std::string::npos);
    EXPECT_LT(enter_at, c.output.find("xterm status")) << "the layout is on the alternate screen";
    EXPECT_TRUE(contains(c.output, "\033[23;1H---"));
    const size_t mark = c.output.size();
    set_size(c.master, 30, 100); // the kernel sends SIGWINCH
    // Rows by columns come from the view after the repaint, and the 1 is tg_console_tui_resize's
    // result.
    ASSERT_TRUE(read_until(c, "resized to 30x100 (1)", mark));
    EXPECT_TRUE(contains(c.output.substr(mark), "\033[29;1H---"));
    EXPECT_TRUE(contains(c.output.substr(mark), "resized status"));
    send(c, "q");
    finish(c);
    EXPECT_EQ(exit_code(c), 0) << c.output;
    // rfind picks the last leave sequence, the one written on the way out.
    const size_t leave_at = c.output.rfind(kLeaveAlternate);
    ASSERT_NE(leave_at, std::string::npos);
    EXPECT_LT(leave_at, c.output.find("after the layout"));
    // None of the home dialect's sequences may appear in the xterm dialect.
    for (const char *home : {"\033[0 q", "\033[12{", "\033[12}"})
        EXPECT_FALSE(contains(c.output, home)) << "home sequence written";
}

// The size comes only from the kernel's window size; no report is answered. 7 rows and 19 columns
// are each one below the minimum and give code 2, while 8x20 is the smallest accepted size and
// gives 11.
TEST(ConsoleTuiXterm, SmallWindowRefused)
{
    struct row {
        unsigned rows, columns;
        int code;
    };
    const row rows[] = {{7, 80, 2}, {24, 19, 2}, {8, 20, 11}};
    for (const row &r : rows) {
        pty_child c = spawn(r.rows, r.columns, [] {
            common_settings(TG_CONSOLE_TUI_DIALECT_XTERM);
            return enter_and_report("small");
        });
        ASSERT_GT(c.pid, 0);
        finish(c);
        EXPECT_EQ(exit_code(c), r.code) << r.rows << "x" << r.columns;
        EXPECT_EQ(contains(c.output, "\033[?1049h"), r.code >= 10) << r.rows << "x" << r.columns;
        EXPECT_FALSE(contains(c.output, "\033[0 q"));
    }
}

TEST(ConsoleTuiXterm, OutputToAFileRefused)
{
    // Standard input is the terminal, standard output a file: no layout there.
    pty_child c = spawn(24, 80, [] {
        FILE *file = std::tmpfile();
        if (file == nullptr)
            return 99;
        common_settings(TG_CONSOLE_TUI_DIALECT_XTERM);
        // A terminal is present on standard input, but the target stream is a file, so enter
        // refuses and the child returns 2, the refused state alone.
        const int entered = tg_console_tui_enter(file, "file");
        unsigned state = 0;
        tg_console_caps_get(&state, nullptr);
        return (entered == 1 ? 10 : 0) + static_cast<int>(state);
    });
    ASSERT_GT(c.pid, 0);
    finish(c);
    EXPECT_EQ(exit_code(c), 2);
}

// Each row ends the session some way other than q. In every case the output must still contain
// kLeaveAlternate and never the line written after a normal leave.
TEST(ConsoleTuiXterm, AlternateScreenLeftOnEveryWayOut)
{
    struct row {
        const char *name;
        int signal;    // the signal the child should die of, or 0
        int exit_code; // otherwise its exit status
    };
    const row rows[] = {
        {"second ctrl-c", SIGINT, 0},
        {"sigterm", SIGTERM, 0},
        {"sighup", SIGHUP, 0},
        {"exit without leaving", 0, 5},
    };
    for (const row &r : rows) {
        pty_child c = spawn(24, 80, xterm_session);
        ASSERT_GT(c.pid, 0);
        ASSERT_TRUE(read_until(c, "ready")) << r.name;
        if (r.signal == SIGINT) {
            send(c, "\003"); // the first only sets the break flag
            ASSERT_TRUE(read_until(c, "break seen")) << r.name;
            EXPECT_FALSE(contains(c.output, kLeaveAlternate)) << r.name;
            send(c, "\003");
        } else if (r.signal != 0) {
            // SIGTERM and SIGHUP go straight to the child process.
            kill(c.pid, r.signal);
        } else {
            send(c, "x");
        }
        finish(c);
        if (r.signal != 0) {
            // Whatever restores the screen must not swallow the signal: the child still has to die
            // of it.
            ASSERT_TRUE(WIFSIGNALED(c.status)) << r.name;
            EXPECT_EQ(WTERMSIG(c.status), r.signal) << r.name;
        } else {
            EXPECT_EQ(exit_code(c), r.exit_code) << r.name;
        }
        EXPECT_TRUE(contains(c.output, kLeaveAlternate)) << r.name;
        EXPECT_FALSE(contains(c.output, "after the layout")) << r.name;
    }
}

TEST(ConsoleTuiXterm, TerminalModeBackAfterASecondCtrlC)
{
    pty_child c = spawn(24, 80, xterm_session);
    ASSERT_GT(c.pid, 0);
    ASSERT_TRUE(read_until(c, "ready"));
    termios mode{};
    ASSERT_EQ(tcgetattr(c.master, &mode), 0);
    EXPECT_EQ(mode.c_lflag & (ICANON | ECHO), 0u) << "raw while the layout runs";
    send(c, "\003");
    ASSERT_TRUE(read_until(c, "break seen"));
    send(c, "\003");
    // The master is duplicated because finish closes c.master, yet the terminal mode has to be
    // read after the child has died. The copy keeps the pseudo-terminal open.
    const int master = dup(c.master);
    finish(c);
    ASSERT_TRUE(WIFSIGNALED(c.status));
    ASSERT_EQ(tcgetattr(master, &mode), 0);
    // Canonical mode and echo are set on a new pseudo-terminal, and both must be back.
    EXPECT_EQ(mode.c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO))
        << "the mode the terminal had before";
    close(master);
}

// ---- driver for the tmux test --------------------------------------------------------

// Not a test of its own: tests/e2e/test_console_layout.py runs it in tmux
// with --gtest_also_run_disabled_tests. Keys: printable characters are typed,
// Return adds the typed line, PageUp/PageDown page, "q" on an empty line quits.
TEST(ConsoleTuiDriver, DISABLED_Interactive)
{
    ASSERT_EQ(tg_platform_stdin_set_raw(1), 0);
    tg_console_ui_set_interactive(1);
    tg_console_tui_set_dialect(TG_CONSOLE_TUI_DIALECT_XTERM);
    char status[96];
    unsigned rows = 0, columns = 0;
    // The size is asked before entering only to show it in the status text, as columns x rows.
    ASSERT_EQ(tg_console_tui_query_size(stdout, &rows, &columns), 1);
    std::snprintf(status, sizeof status, " layout driver %ux%u ", columns, rows);
    ASSERT_EQ(tg_console_tui_enter(stdout, status), 1);
    char text[96];
    for (unsigned i = 1; i <= 40; ++i) {
        std::snprintf(text, sizeof text, "transcript line %u of 40", i);
        tg_console_tui_line(stdout, text);
    }
    char typed[64];
    size_t length = 0;
    for (;;) {
        // The input line is redrawn on every pass, after each key or resize.
        tg_console_tui_input(stdout, "you: ", typed, length);
        // Ten minutes without a key or resize ends the driver.
        const tg_platform_term_wait_result w = tg_platform_term_wait_input(600);
        if (w == TG_PLATFORM_TERM_WAIT_TIMEOUT)
            break;
        if (w == TG_PLATFORM_TERM_WAIT_RESIZE) {
            if (tg_console_tui_resize_pending() == 1) {
                tg_console_tui_view v{};
                unsigned r = 0, k = 0;
                // The status text is refreshed only when a new size could be read; otherwise the
                // old text stays.
                if (tg_console_tui_query_size(stdout, &r, &k) == 1)
                    std::snprintf(status, sizeof status, " layout driver %ux%u ", k, r);
                (void)tg_console_tui_resize(stdout, status);
                tg_console_tui_get_view(&v);
                std::snprintf(text, sizeof text, "resized to %ux%u", v.columns, v.rows);
                tg_console_tui_line(stdout, text);
            }
            // A resize brings no key, so reading one is skipped.
            continue;
        }
        char c = 0;
        if (tg_platform_stdin_read_char(0, &c) != 1)
            break;
        if (c == 'q' && length == 0)
            break;
        if (c == '\r' || c == '\n') {
            // length stays below sizeof typed because of the guard on printable bytes, so the
            // terminator always fits.
            typed[length] = '\0';
            std::snprintf(text, sizeof text, "typed: %s", typed);
            tg_console_tui_line(stdout, text);
            length = 0;
        } else if (c == 0x1B) {
            // Reads at most three bytes after the escape, stopping at "~" or at a first byte that
            // is not "[". The zeroed fourth byte ends the string for strcmp, so only "[5~" (scroll
            // back) and "[6~" (scroll forward) act, and anything else is dropped.
            char seq[4] = {};
            for (int i = 0; i < 3 && tg_platform_stdin_read_char(1, &seq[i]) == 1; ++i) {
                if (seq[i] == '~' || (i == 0 && seq[i] != '['))
                    break;
            }
            if (std::strcmp(seq, "[5~") == 0)
                tg_console_tui_scroll(stdout, 1);
            else if (std::strcmp(seq, "[6~") == 0)
                tg_console_tui_scroll(stdout, -1);
        } else if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F &&
                   length + 1 < sizeof typed) {
            // One byte of typed stays free for the terminator, and printable bytes beyond that are
            // dropped.
            typed[length++] = c;
        }
    }
    // Leaving and restoring normal input come before the final line, so it is printed on the
    // ordinary screen.
    tg_console_tui_leave(stdout);
    (void)tg_platform_stdin_set_raw(0);
    std::fputs("driver: done\n", stdout);
}

} // namespace
