#include "tg_platform.h"
#include "child_process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

struct pty_run {
    std::string report; // what the child reported
    std::string echoed; // what the terminal showed
};

// Runs `body` with a fresh pseudo-terminal as standard input. The child puts
// the console into raw mode and says so before `typed` is written, so nothing
// is typed while the terminal is still in line mode. With `hang_up` the
// terminal is closed after typing (end of input).
template <typename Body>
pty_run on_terminal(const std::string &typed, bool hang_up, Body body)
{
    pty_run run;
    int sync[2];
    int report[2];
    if (pipe(sync) != 0 || pipe(report) != 0)
        return run;
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        close(sync[0]);
        close(report[0]);
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, STDOUT_FILENO); // nothing of ours on the terminal
        signal(SIGHUP, SIG_IGN);       // the hang-up cases want to see end of input
        if (tg_platform_stdin_set_raw(1) != 0)
            _exit(4);
        ssize_t n = write(sync[1], "R", 1);
        std::string line = body();
        n = write(report[1], line.data(), line.size());
        (void)n;
        _exit(0);
    }
    close(sync[1]);
    close(report[1]);
    char ready = 0;
    if (read(sync[0], &ready, 1) == 1) {
        ssize_t n = write(master, typed.data(), typed.size());
        (void)n;
    }
    if (hang_up) {
        close(master);
        master = -1;
    }
    char buf[512];
    ssize_t n = 0;
    while ((n = read(report[0], buf, sizeof buf)) > 0)
        run.report.append(buf, static_cast<size_t>(n));
    if (master >= 0) {
        pollfd p{master, POLLIN, 0};
        while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0 &&
               (n = read(master, buf, sizeof buf)) > 0)
            run.echoed.append(buf, static_cast<size_t>(n));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (master >= 0)
        close(master);
    close(sync[0]);
    close(report[0]);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        run.report = "child status " + std::to_string(status);
    return run;
}

TEST(Console, HiddenLine)
{
    struct Case {
        const char *typed;
        size_t size;
        bool hang_up;
        const char *expected; // "rc:line"
    } cases[] = {
        {"secret\r", 32, false, "0:secret"},
        {"secret\n", 32, false, "0:secret"},
        {"abX\x7f" "c\r", 32, false, "0:abc"},
        {"ab\b\b\bc\r", 32, false, "0:c"},
        {"\r", 8, false, "0:"},
        {"abcdef\r", 4, false, "0:abc"},
        {"abcdef\b\r", 4, false, "0:ab"},
        {"abc\r", 1, false, "0:"},
        {"pass\r" "rest", 32, false, "0:pass"},
        {"half", 32, true, "-1:wiped"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        size_t size = c.size;
        pty_run run = on_terminal(c.typed, c.hang_up, [size] {
            char buffer[64];
            std::memset(buffer, 'Z', sizeof buffer);
            int rc = tg_platform_stdin_read_hidden_line(buffer, size);
            if (rc != 0) {
                for (size_t i = 0; i < size; ++i)
                    if (buffer[i] != 0)
                        return std::to_string(rc) + ":not wiped";
                return std::to_string(rc) + ":wiped";
            }
            if (std::memchr(buffer, '\0', size) == nullptr || buffer[size] != 'Z')
                return std::string("bad terminator");
            return "0:" + std::string(buffer);
        });
        EXPECT_EQ(run.report, c.expected);
        EXPECT_EQ(run.echoed, ""); // nothing typed is shown
    }
}

TEST(Console, ReadChar)
{
    pty_run run = on_terminal("q", false, [] {
        char c = 0;
        std::string out;
        out += std::to_string(tg_platform_stdin_read_char(5, &c));
        out += c;
        out += std::to_string(tg_platform_stdin_readable(0));
        out += std::to_string(tg_platform_stdin_read_char(0, &c));
        out += std::to_string(tg_platform_stdin_read_char(1, nullptr));
        return out;
    });
    EXPECT_EQ(run.report, "1q00-1");
    EXPECT_EQ(run.echoed, "");

    run = on_terminal("", true, [] {
        char c = 0;
        return std::to_string(tg_platform_stdin_read_char(5, &c));
    });
    EXPECT_EQ(run.report, "-1");
}

TEST(Console, NotATerminal)
{
    child_result r = run_child([](int) {
        int fds[2];
        if (pipe(fds) != 0)
            return std::string("pipe");
        dup2(fds[0], STDIN_FILENO);
        ssize_t n = write(fds[1], "k", 1);
        (void)n;
        close(fds[1]);
        char c = 0;
        std::string out = std::to_string(tg_platform_stdin_set_raw(1));
        out += " " + std::to_string(tg_platform_stdin_read_char(1, &c));
        out += c;
        out += " " + std::to_string(tg_platform_stdin_read_char(1, &c));
        char line[8];
        out += " " + std::to_string(tg_platform_stdin_read_hidden_line(line, 0));
        out += " " + std::to_string(tg_platform_stdin_read_hidden_line(nullptr, 8));
        out += " " + std::to_string(tg_platform_stdin_read_hidden_line(line, sizeof line));
        return out;
    });
    EXPECT_EQ(r.report, "-1 1k -1 -1 -1 -1");
}

// The first Ctrl-C is a pending break that stays pending; a second one ends
// the program as the default action would.
TEST(Break, PendingThenSecondEnds)
{
    child_result r = run_child([](int fd) {
        std::string out = std::to_string(tg_platform_break_pending());
        raise(SIGINT);
        out += std::to_string(tg_platform_break_pending());
        out += std::to_string(tg_platform_break_pending());
        ssize_t n = write(fd, out.data(), out.size());
        (void)n;
        raise(SIGINT);
        return std::string("survived");
    });
    EXPECT_EQ(r.report, "011");
    EXPECT_TRUE(WIFSIGNALED(r.status));
    EXPECT_EQ(WTERMSIG(r.status), SIGINT);
}

TEST(Time, LocalEpochFollowsZone)
{
    struct Case {
        const char *zone;
        long offset;
    } cases[] = {{"UTC0", 0}, {"XST-2", 7200}, {"YST5", -18000}};
    for (const Case &c : cases) {
        child_result r = run_child([&c](int) {
            setenv("TZ", c.zone, 1);
            tzset();
            time_t before = time(nullptr);
            long local = static_cast<long>(tg_platform_local_epoch());
            time_t after = time(nullptr);
            long low = static_cast<long>(before) + c.offset;
            long high = static_cast<long>(after) + c.offset;
            return std::string(local >= low && local <= high ? "ok" : "off");
        });
        EXPECT_EQ(r.report, "ok") << c.zone;
    }
    tg_platform_sleep_seconds(0);
}

} // namespace
