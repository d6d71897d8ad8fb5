// Linux platform layer: the session bus over a unix socket, spoken directly
// (the SASL EXTERNAL handshake, then the prepared messages).
#include "tg_platform_bus.h"

#include "tg_deadline.h"
#include "tg_text.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The socket of the first unix: address in `address` ("unix:path=..." or
// "unix:abstract=...", values %-escaped): *abstract says which. false when
// there is none or it does not fit.
bool parse_address(const char *address, char *path, size_t capacity, bool *abstract)
{
    // Entries are split at ';' and keys at ','; the first path= or abstract= key in the first
    // unix: entry that has one ends the search, and an empty value there gives false.
    for (const char *entry = address; entry != nullptr && *entry != 0;) {
        const char *end = std::strchr(entry, ';');
        const size_t n = end != nullptr ? static_cast<size_t>(end - entry) : std::strlen(entry);
        if (n > 5 && std::strncmp(entry, "unix:", 5) == 0) {
            for (const char *key = entry + 5; key < entry + n;) {
                const char *comma = static_cast<const char *>(std::memchr(key, ',', static_cast<size_t>(entry + n - key)));
                const char *key_end = comma != nullptr ? comma : entry + n;
                const bool is_path = std::strncmp(key, "path=", 5) == 0;
                const bool is_abstract = std::strncmp(key, "abstract=", 9) == 0;
                if (is_path || is_abstract) {
                    const char *v = key + (is_path ? 5 : 9);
                    size_t out = 0;
                    while (v < key_end) {
                        char c = *v++;
                        if (c == '%') {
                            // "%2f" decodes to one byte; a '%' without two hex digits after it
                            // rejects the whole address.
                            if (key_end - v < 2 || tg_text_hex_value(v[0]) < 0 || tg_text_hex_value(v[1]) < 0)
                                return false;
                            c = static_cast<char>(tg_text_hex_value(v[0]) * 16 + tg_text_hex_value(v[1]));
                            v += 2;
                        }
                        // Keeps a byte for the NUL: a capacity of 108 takes at most 107 decoded
                        // bytes.
                        if (out + 1 >= capacity)
                            return false;
                        path[out++] = c;
                    }
                    path[out] = 0;
                    *abstract = is_abstract;
                    return out > 0;
                }
                // After the last key, key_end + 1 lies past entry + n, which ends the loop.
                key = key_end + 1;
            }
        }
        entry = end != nullptr ? end + 1 : nullptr;
    }
    return false;
}

bool send_all(int fd, const void *data, size_t n)
{
    const char *p = static_cast<const char *>(data);
    while (n > 0) {
        // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE; a send of 0 bytes
        // is a failure so the loop cannot spin.
        const ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Reads what is there within the time left: bytes read, 0 at the end of the
// stream, -1 on failure or when the time is up.
ssize_t read_some(int fd, void *into, size_t n, uint64_t deadline)
{
    for (;;) {
        // The time left is recomputed on each pass, so waits resumed after signals never extend
        // the overall deadline.
        const uint64_t t = tg_platform_monotonic_ms();
        if (t >= deadline)
            return -1;
        pollfd p{fd, POLLIN, 0};
        const int rc = poll(&p, 1, static_cast<int>(deadline - t));
        if (rc < 0 && errno == EINTR)
            continue;
        // A poll time-out (0) and a poll error both give -1, the same as a failed recv.
        if (rc <= 0)
            return -1;
        const ssize_t r = recv(fd, into, n, 0);
        if (r < 0 && errno == EINTR)
            continue;
        return r;
    }
}

// Closes the socket on every return from tg_platform_bus_call once it was created.
struct socket_guard {
    int fd;
    ~socket_guard()
    {
        if (fd >= 0)
            close(fd);
    }
};

} // namespace

const char *tg_platform_bus_status_name(tg_platform_bus_status status)
{
    switch (status) {
    case TG_PLATFORM_BUS_OK:
        return "ok";
    case TG_PLATFORM_BUS_NONE:
        return "no-bus";
    case TG_PLATFORM_BUS_CONNECT:
        return "connect-failed";
    case TG_PLATFORM_BUS_AUTH:
        return "auth-refused";
    case TG_PLATFORM_BUS_IO:
        return "io-failed";
    }
    return "unknown";
}

tg_platform_bus_status tg_platform_bus_call(const uint8_t *messages, size_t length,
                                            unsigned replies, unsigned timeout_ms)
{
    if (messages == nullptr || length == 0)
        return TG_PLATFORM_BUS_IO;
    char path[108];
    bool abstract = false;
    const char *address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // An address with no usable unix: entry falls back to the runtime directory, which must hold a
    // socket named "bus"; a path cut by snprintf there gives NONE too.
    if (address == nullptr || !parse_address(address, path, sizeof path, &abstract)) {
        const char *runtime = std::getenv("XDG_RUNTIME_DIR");
        struct stat st {};
        if (runtime == nullptr || runtime[0] == 0 ||
            std::snprintf(path, sizeof path, "%s/bus", runtime) >= static_cast<int>(sizeof path) ||
            stat(path, &st) != 0 || !S_ISSOCK(st.st_mode))
            return TG_PLATFORM_BUS_NONE;
        abstract = false;
    }
    // One deadline covers the handshake and every reply together.
    const uint64_t deadline = tg_platform_monotonic_ms() + timeout_ms;
    socket_guard s{socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    if (s.fd < 0)
        return TG_PLATFORM_BUS_CONNECT;
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    const size_t n = std::strlen(path);
    // An abstract name is placed after a leading 0 byte, so it needs one byte more: 107 bytes fit
    // as a path but not as an abstract name.
    if (n + (abstract ? 1 : 0) >= sizeof sa.sun_path)
        return TG_PLATFORM_BUS_CONNECT;
    std::memcpy(sa.sun_path + (abstract ? 1 : 0), path, n);
    const socklen_t sa_length = static_cast<socklen_t>(
        offsetof(sockaddr_un, sun_path) + n + 1); // the NUL, or the leading 0 of an abstract name
    if (connect(s.fd, reinterpret_cast<const sockaddr *>(&sa), sa_length) != 0)
        return TG_PLATFORM_BUS_CONNECT;

    // "\0AUTH EXTERNAL <uid in decimal, hex-encoded>\r\n", then "OK <guid>\r\n".
    char uid[24];
    // uid 1000 gives "1000", hex-encoded byte by byte to "31303030": the line sent is "\0AUTH
    // EXTERNAL 31303030\r\n".
    std::snprintf(uid, sizeof uid, "%lu", static_cast<unsigned long>(getuid()));
    char auth[96] = "";
    // The NUL written by %c is counted in at (16 after this call), so it is sent even though the C
    // string ends there.
    int at = std::snprintf(auth, sizeof auth, "%cAUTH EXTERNAL ", 0);
    for (const char *p = uid; *p != 0 && at + 3 < static_cast<int>(sizeof auth); ++p)
        at += std::snprintf(auth + at, sizeof auth - static_cast<size_t>(at), "%02x",
                            static_cast<unsigned char>(*p));
    at += std::snprintf(auth + at, sizeof auth - static_cast<size_t>(at), "\r\n");
    if (!send_all(s.fd, auth, static_cast<size_t>(at)))
        return TG_PLATFORM_BUS_IO;
    char line[256];
    size_t got = 0;
    // Read one byte at a time so nothing after "\r\n" is taken from the socket before BEGIN; 255
    // bytes without a line end are a refusal.
    while (got < 2 || line[got - 2] != '\r' || line[got - 1] != '\n') {
        if (got + 1 >= sizeof line)
            return TG_PLATFORM_BUS_AUTH;
        const ssize_t r = read_some(s.fd, line + got, 1, deadline);
        if (r <= 0)
            return r == 0 ? TG_PLATFORM_BUS_AUTH : TG_PLATFORM_BUS_IO;
        ++got;
    }
    // Any reply line not starting with "OK", such as a REJECTED line, is a refusal.
    if (got < 3 || std::strncmp(line, "OK", 2) != 0)
        return TG_PLATFORM_BUS_AUTH;
    if (!send_all(s.fd, "BEGIN\r\n", 7) || !send_all(s.fd, messages, length))
        return TG_PLATFORM_BUS_IO;

    // Counts the answers (method returns and errors); signals pass by.
    static uint8_t in[16384];
    size_t have = 0;
    unsigned answered = 0;
    while (answered < replies) {
        size_t frame = 0;
        uint32_t type = 0;
        // Framing is tried before each read, so several messages that came in one read are all
        // counted without waiting again.
        const tg_platform_bus_frame_status f = tg_platform_bus_frame(in, have, &frame, &type);
        if (f == TG_PLATFORM_BUS_FRAME_INVALID)
            return TG_PLATFORM_BUS_IO;
        if (f == TG_PLATFORM_BUS_FRAME_OK && frame <= have) {
            // Types 2 (method return) and 3 (error) count, whichever call they answer; calls and
            // signals are dropped uncounted.
            if (type == 2 || type == 3)
                ++answered;
            std::memmove(in, in + frame, have - frame);
            have -= frame;
            continue;
        }
        // Since an OK frame always fits in `have`, a full buffer here holds the start of a message
        // longer than 16 KiB (status MORE), and the call ends as IO.
        if (have == sizeof in) { // a message larger than the buffer: skip what is there
            if (f != TG_PLATFORM_BUS_FRAME_OK)
                return TG_PLATFORM_BUS_IO;
            have = 0;
        }
        // A time-out, a read error and the end of the stream all end the call as IO.
        const ssize_t r = read_some(s.fd, in + have, sizeof in - have, deadline);
        if (r <= 0)
            return TG_PLATFORM_BUS_IO;
        have += static_cast<size_t>(r);
    }
    // With replies 0 nothing is read after the messages are sent.
    return TG_PLATFORM_BUS_OK;
}
