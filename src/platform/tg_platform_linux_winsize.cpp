// Linux platform layer: terminal window size (TIOCGWINSZ), resize notices
// (SIGWINCH), waiting for input or a resize, and the alternate screen with
// its restoration at exit, on a second Ctrl-C and on fatal signals.
#include "tg_platform.h"
#include "tg_platform_linux_internal.h"
#include "tg_platform_winsize.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// ---- resize notices ------------------------------------------------------------

volatile sig_atomic_t g_resized = 0;
bool g_watching = false;
struct sigaction g_previous_winch;

void on_sigwinch(int) { g_resized = 1; }

// ---- alternate screen ------------------------------------------------------------

constexpr char kEnterAlternate[] = "\033[?1049h";
constexpr char kLeaveAlternate[] = "\033[0m\033[?1049l";

volatile sig_atomic_t g_alternate = 0; // 1 while the alternate screen is on
volatile sig_atomic_t g_alternate_fd = -1;
FILE *g_alternate_stream = nullptr;
bool g_exit_hook = false;

constexpr int kFatalSignals[] = {SIGTERM, SIGHUP, SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kFatalCount = static_cast<int>(sizeof kFatalSignals / sizeof kFatalSignals[0]);
struct sigaction g_previous_fatal[kFatalCount];
bool g_fatal_taken[kFatalCount];

struct sigaction g_previous_int;
bool g_int_taken = false;
volatile sig_atomic_t g_int_seen = 0;

// Back to the normal screen with plain write(2), so it may run in a signal
// handler. Does nothing when the alternate screen is off.
void restore_screen_now()
{
    if (g_alternate == 0)
        return;
    g_alternate = 0;
    const int fd = g_alternate_fd;
    const char *p = kLeaveAlternate;
    size_t left = sizeof kLeaveAlternate - 1;
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

// A fatal signal: the screen and the terminal mode come back, then the
// signal's default action ends the program.
void on_fatal(int sig)
{
    restore_screen_now();
    tg_platform_linux_restore_terminal();
    signal(sig, SIG_DFL);
    raise(sig);
}

// Ctrl-C while the alternate screen is on: the first only sets the break
// flag (through the break handler); the second ends the program, so the
// screen comes back first.
void on_sigint(int sig)
{
    if (g_int_seen != 0)
        restore_screen_now();
    g_int_seen = 1;
    if (g_previous_int.sa_handler != SIG_DFL && g_previous_int.sa_handler != SIG_IGN) {
        g_previous_int.sa_handler(sig);
        return;
    }
    if (g_previous_int.sa_handler == SIG_DFL)
        on_fatal(sig);
}

void at_exit()
{
    if (g_alternate == 0)
        return;
    if (g_alternate_stream != nullptr)
        (void)std::fflush(g_alternate_stream);
    restore_screen_now();
}

void take_signal(int sig, void (*handler)(int), struct sigaction *previous, bool *taken)
{
    *taken = false;
    struct sigaction current;
    if (sigaction(sig, nullptr, &current) != 0)
        return;
    // Only signals that would end the program anyway (Ctrl-C: unless it is
    // ignored); a handler of someone else (a sanitizer's, say) is left alone.
    if (sig == SIGINT ? current.sa_handler == SIG_IGN : current.sa_handler != SIG_DFL)
        return;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    if (sigaction(sig, &sa, previous) == 0)
        *taken = true;
}

void give_back_signal(int sig, void (*handler)(int), const struct sigaction *previous,
                      bool *taken)
{
    if (!*taken)
        return;
    *taken = false;
    struct sigaction current;
    if (sigaction(sig, nullptr, &current) == 0 && current.sa_handler == handler)
        (void)sigaction(sig, previous, nullptr);
}

void arm()
{
    if (!g_exit_hook)
        g_exit_hook = std::atexit(at_exit) == 0;
    for (int i = 0; i < kFatalCount; ++i)
        take_signal(kFatalSignals[i], on_fatal, &g_previous_fatal[i], &g_fatal_taken[i]);
    tg_platform_break_install();
    g_int_seen = tg_platform_break_pending() != 0 ? 1 : 0;
    take_signal(SIGINT, on_sigint, &g_previous_int, &g_int_taken);
}

void disarm()
{
    give_back_signal(SIGINT, on_sigint, &g_previous_int, &g_int_taken);
    for (int i = 0; i < kFatalCount; ++i)
        give_back_signal(kFatalSignals[i], on_fatal, &g_previous_fatal[i], &g_fatal_taken[i]);
}

int stream_fd(FILE *stream) { return stream != nullptr ? fileno(stream) : STDIN_FILENO; }

} // namespace

int tg_platform_term_home_console() { return 0; }

int tg_platform_term_window_size(FILE *stream, unsigned *rows, unsigned *columns)
{
    if (rows == nullptr || columns == nullptr)
        return 0;
    const int fd = stream_fd(stream);
    if (fd < 0 || isatty(fd) != 1)
        return 0;
    winsize ws;
    std::memset(&ws, 0, sizeof ws);
    if (ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0)
        return 0;
    *rows = ws.ws_row;
    *columns = ws.ws_col;
    return 1;
}

void tg_platform_term_resize_watch(int on)
{
    if (on > 0) {
        if (g_watching)
            return;
        g_resized = 0;
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_handler = on_sigwinch;
        sigemptyset(&sa.sa_mask);
        // Reads and writes resume after a resize; poll never does (it ends
        // with EINTR), so a wait sees the notice at once.
        sa.sa_flags = SA_RESTART;
        if (sigaction(SIGWINCH, &sa, &g_previous_winch) == 0)
            g_watching = true;
        return;
    }
    if (!g_watching)
        return;
    g_watching = false;
    (void)sigaction(SIGWINCH, &g_previous_winch, nullptr);
    g_resized = 0;
}

int tg_platform_term_resize_take()
{
    if (g_resized == 0)
        return 0;
    g_resized = 0;
    return 1;
}

tg_platform_term_wait_result tg_platform_term_wait_input(unsigned seconds)
{
    int64_t ms = static_cast<int64_t>(seconds) * 1000;
    if (ms > 2147000)
        ms = 2147000;
    const int64_t deadline = tg_platform_linux_monotonic_ms() + ms;
    for (;;) {
        if (g_resized != 0)
            return TG_PLATFORM_TERM_WAIT_RESIZE;
        int64_t left = deadline - tg_platform_linux_monotonic_ms();
        if (left < 0)
            left = 0;
        pollfd p{STDIN_FILENO, POLLIN, 0};
        int rc = poll(&p, 1, static_cast<int>(left));
        if (rc > 0)
            return TG_PLATFORM_TERM_WAIT_INPUT;
        if (rc == 0) {
            return g_resized != 0 ? TG_PLATFORM_TERM_WAIT_RESIZE : TG_PLATFORM_TERM_WAIT_TIMEOUT;
        }
        if (errno != EINTR || tg_platform_break_pending() != 0)
            return TG_PLATFORM_TERM_WAIT_TIMEOUT;
    }
}

void tg_platform_term_alternate_screen(FILE *stream, int on)
{
    if (stream == nullptr || tg_platform_term_home_console() == 1)
        return;
    if (on > 0) {
        const int fd = fileno(stream);
        if (g_alternate != 0 || fd < 0 || isatty(fd) != 1)
            return;
        (void)std::fflush(stream);
        std::fputs(kEnterAlternate, stream);
        (void)std::fflush(stream);
        g_alternate_fd = fd;
        g_alternate_stream = stream;
        g_alternate = 1;
        arm();
        return;
    }
    if (g_alternate == 0)
        return;
    (void)std::fflush(stream);
    disarm();
    restore_screen_now();
    g_alternate_stream = nullptr;
}

int tg_platform_term_alternate_active() { return g_alternate != 0 ? 1 : 0; }
