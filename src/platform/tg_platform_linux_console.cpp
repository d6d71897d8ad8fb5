// Linux platform layer: console input on standard input (termios raw mode,
// waiting with poll), the hidden line and the input-event entropy ring.
#include "tg_platform.h"
#include "tg_platform_linux_internal.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

termios g_saved_mode;
volatile int g_saved_valid = 0;
bool g_exit_hook = false;

// Longest single wait: 2 147 000 000 microseconds.
constexpr int64_t kMaxWaitMs = 2147000;

int64_t wait_ms(unsigned seconds)
{
    int64_t ms = static_cast<int64_t>(seconds) * 1000;
    return ms > kMaxWaitMs ? kMaxWaitMs : ms;
}

void restore_at_exit() { tg_platform_linux_restore_terminal(); }

// Reads one byte, resuming after signals unless a break is pending.
// 1 with the byte, 0 at end of input, -1 on error or break.
int read_byte(unsigned char *out)
{
    for (;;) {
        ssize_t n = read(STDIN_FILENO, out, 1);
        if (n == 1)
            return 1;
        if (n == 0)
            return 0;
        if (errno != EINTR || tg_platform_break_pending() != 0)
            return -1;
    }
}

} // namespace

void tg_platform_linux_restore_terminal()
{
    tg_platform_linux_paste_restore();
    if (g_saved_valid != 0)
        (void)tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_mode);
}

int tg_platform_stdin_set_raw(int on)
{
    if (isatty(STDIN_FILENO) != 1)
        return -1;
    if (on <= 0) {
        if (g_saved_valid == 0)
            return 0;
        return tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_mode) == 0 ? 0 : -1;
    }
    termios mode;
    if (tcgetattr(STDIN_FILENO, &mode) != 0)
        return -1;
    if (g_saved_valid == 0) {
        g_saved_mode = mode;
        g_saved_valid = 1;
    }
    if (!g_exit_hook)
        g_exit_hook = std::atexit(restore_at_exit) == 0;
    tg_platform_break_install();
    // Bytes arrive one at a time, unechoed and untranslated; ISIG stays, so
    // Ctrl-C is still the break signal. Output processing is left alone.
    mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);
    mode.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP);
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    return tcsetattr(STDIN_FILENO, TCSANOW, &mode) == 0 ? 0 : -1;
}

int tg_platform_stdin_readable(unsigned seconds)
{
    int rc = tg_platform_linux_wait_fd(STDIN_FILENO, POLLIN, wait_ms(seconds), true);
    return rc > 0 ? 1 : 0;
}

int tg_platform_stdin_read_char(unsigned seconds, char *out)
{
    if (out == nullptr)
        return -1;
    if (tg_platform_stdin_readable(seconds) == 0)
        return 0;
    unsigned char c = 0;
    int rc = read_byte(&c);
    if (rc != 1)
        return -1;
    tg_platform_linux_note_console_byte(c);
    *out = static_cast<char>(c);
    return 1;
}

int tg_platform_stdin_read_hidden_line(char *buffer, size_t size)
{
    if (buffer == nullptr || size == 0)
        return -1;
    buffer[0] = '\0';
    (void)tg_platform_stdin_set_raw(1);
    size_t length = 0;
    for (;;) {
        unsigned char c = 0;
        if (read_byte(&c) != 1) {
            (void)tg_platform_stdin_set_raw(0);
            // A half-typed password is no use to anyone: leave nothing of it.
            tg_platform_linux_wipe(buffer, size);
            return -1;
        }
        tg_platform_linux_note_console_byte(c);
        if (c == 10 || c == 13)
            break;
        if (c == 8 || c == 127) {
            if (length > 0)
                buffer[--length] = '\0';
            continue;
        }
        if (length + 1 < size)
            buffer[length++] = static_cast<char>(c);
    }
    buffer[length] = '\0';
    (void)tg_platform_stdin_set_raw(0);
    return 0;
}

// ---- input-event entropy ring --------------------------------------------------

namespace {

uint32_t g_key_ring[16];
uint32_t g_key_ring_pos = 0;

void ring_mix(uint32_t x)
{
    uint32_t p = g_key_ring_pos;
    uint32_t slot = p % 16;
    g_key_ring[slot] ^= (x << (p % 8)) ^ (x >> 5);
    g_key_ring_pos = p + 1;
}

} // namespace

void tg_platform_linux_note_console_byte(unsigned char c)
{
    uint32_t p = g_key_ring_pos;
    ring_mix((p * 0x9E3779B1u) ^ (static_cast<uint32_t>(c) << 24) ^
             tg_platform_linux_time_base());
}

void tg_platform_note_input_event(unsigned a, unsigned b)
{
    uint32_t p = g_key_ring_pos;
    uint32_t a32 = static_cast<uint32_t>(a);
    uint32_t b32 = static_cast<uint32_t>(b);
    ring_mix((b32 << 13) ^ a32 ^ (p * 0x9E3779B1u) ^ (b32 >> 7) ^
             tg_platform_linux_time_base());
}

void tg_platform_linux_entropy_ring(uint32_t words[16], uint32_t *position)
{
    for (int i = 0; i < 16; ++i)
        words[i] = g_key_ring[i];
    *position = g_key_ring_pos;
}
