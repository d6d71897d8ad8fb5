// Linux platform layer: local time, sleep, the Ctrl-C break flag, the bell and
// the small helpers the other Linux files share.
#include "tg_platform.h"
#include "tg_platform_linux_internal.h"
#include "tg_mtproto_wipe.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace {

volatile sig_atomic_t g_break_pending = 0;
bool g_break_installed = false;

// A second Ctrl-C while the first is still pending ends the program the way
// the default action does; the terminal gets its saved mode back first.
void on_sigint(int)
{
    if (g_break_pending == 0) {
        g_break_pending = 1;
        return;
    }
    tg_platform_linux_restore_terminal();
    signal(SIGINT, SIG_DFL);
    raise(SIGINT);
}

} // namespace

void tg_platform_linux_set_text(char *out, size_t size, const char *text)
{
    if (out == nullptr || size == 0)
        return;
    if (text == nullptr)
        text = "";
    size_t n = std::strlen(text);
    if (n > size - 1)
        n = size - 1;
    std::memcpy(out, text, n);
    out[n] = '\0';
}

int64_t tg_platform_linux_monotonic_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int tg_platform_linux_wait_fd(int fd, short events, int64_t timeout_ms, bool stop_on_break)
{
    int64_t deadline = timeout_ms >= 0 ? tg_platform_linux_monotonic_ms() + timeout_ms : -1;
    for (;;) {
        int wait_ms = -1;
        if (deadline >= 0) {
            int64_t left = deadline - tg_platform_linux_monotonic_ms();
            if (left < 0)
                left = 0;
            wait_ms = left > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(left);
        }
        pollfd p{fd, events, 0};
        int rc = poll(&p, 1, wait_ms);
        if (rc > 0)
            return rc;
        if (rc == 0)
            return 0;
        if (errno != EINTR)
            return -1;
        if (stop_on_break && g_break_pending != 0)
            return 0;
    }
}

uint32_t tg_platform_linux_time_base()
{
#if defined(__x86_64__) || defined(__i386__)
    return static_cast<uint32_t>(__rdtsc());
#elif defined(__powerpc__) && defined(__GNUC__)
    return static_cast<uint32_t>(__builtin_ppc_get_timebase());
#else
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
    return static_cast<uint32_t>(ts.tv_nsec) ^ (static_cast<uint32_t>(ts.tv_sec) * 1000000000u);
#endif
}

void tg_platform_linux_wipe(void *data, size_t length)
{
    if (data != nullptr)
        tg_mtproto_wipe(data, length);
}

uint32_t tg_platform_local_epoch()
{
    time_t now = time(nullptr);
    tm local{};
    if (localtime_r(&now, &local) == nullptr)
        return static_cast<uint32_t>(now);
    return static_cast<uint32_t>(static_cast<int64_t>(now) + local.tm_gmtoff);
}

void tg_platform_sleep_seconds(unsigned seconds)
{
    timespec left{static_cast<time_t>(seconds), 0};
    while (left.tv_sec > 0 || left.tv_nsec > 0) {
        if (nanosleep(&left, &left) == 0)
            break;
        if (errno != EINTR || g_break_pending != 0)
            break;
    }
}

void tg_platform_break_install()
{
    if (g_break_installed)
        return;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_sigint;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0; // no restart: waits see EINTR and can look at the flag
    if (sigaction(SIGINT, &sa, nullptr) == 0)
        g_break_installed = true;
}

int tg_platform_break_pending()
{
    tg_platform_break_install();
    return g_break_pending != 0 ? 1 : 0;
}

void tg_platform_display_beep()
{
    if (isatty(STDOUT_FILENO) == 1) {
        ssize_t n = write(STDOUT_FILENO, "\a", 1);
        (void)n;
    }
}
