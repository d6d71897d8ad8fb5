// Linux platform layer: bracketed paste on and off, and its restoration
// with the terminal mode (tg_platform_linux_restore_terminal runs at exit,
// on a second Ctrl-C and on fatal signals).
#include "tg_platform_linux_internal.h"
#include "tg_platform_paste.h"

#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace {

constexpr char kPasteOn[] = "\033[?2004h";
constexpr char kPasteOff[] = "\033[?2004l\033[?25h";

volatile sig_atomic_t g_paste = 0;
volatile sig_atomic_t g_paste_fd = -1;

// Plain write(2), so it may run in a signal handler.
void write_all(int fd, const char *p, size_t left)
{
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

} // namespace

void tg_platform_linux_paste_restore()
{
    if (g_paste == 0)
        return;
    g_paste = 0;
    write_all(g_paste_fd, kPasteOff, sizeof kPasteOff - 1);
}

void tg_platform_term_bracketed_paste(FILE *stream, int on)
{
    if (stream == nullptr)
        return;
    if (on > 0) {
        const int fd = fileno(stream);
        if (g_paste != 0 || fd < 0 || isatty(fd) != 1)
            return;
        (void)std::fflush(stream);
        g_paste_fd = fd;
        g_paste = 1;
        write_all(fd, kPasteOn, sizeof kPasteOn - 1);
        return;
    }
    (void)std::fflush(stream);
    tg_platform_linux_paste_restore();
}

int tg_platform_term_bracketed_paste_active() { return g_paste != 0 ? 1 : 0; }
