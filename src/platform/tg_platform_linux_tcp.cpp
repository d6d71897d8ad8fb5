// Linux platform layer: the TCP calls of tg_net.h over POSIX sockets. Name
// resolution takes the first address getaddrinfo offers (IPv4 or IPv6); the
// connect time-out uses a non-blocking connect and poll; sends and receives
// with a deadline wait with poll for the time left; the close is abortive.
#include "tg_deadline.h"
#include "tg_platform.h"
#include "tg_platform_linux_internal.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Receive wait when no connect time-out is set.
constexpr unsigned kDefaultReceiveSeconds = 30;

// The decimal number at the start of `text`: 1..65535, else 0.
unsigned parse_port(const char *text)
{
    unsigned value = 0;
    const char *p = text;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + static_cast<unsigned>(*p - '0');
        if (value > 65535)
            return 0;
    }
    return p == text ? 0 : value;
}

void set_errno_text(char *out, size_t size, int error)
{
    tg_platform_linux_set_text(out, size, std::strerror(error));
}

bool set_blocking(int fd, bool blocking)
{
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0)
        return false;
    flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return fcntl(fd, F_SETFL, flags) == 0;
}

// Waits for an in-progress connect to finish; 0 when it succeeded, otherwise
// the error number (ETIMEDOUT for the time-out, with *timed_out set).
int finish_connect(int fd, int64_t timeout_ms, bool *timed_out)
{
    int rc = tg_platform_linux_wait_fd(fd, POLLOUT, timeout_ms, false);
    if (rc == 0) {
        *timed_out = true;
        return ETIMEDOUT;
    }
    if (rc < 0)
        return errno != 0 ? errno : EIO;
    int value = 0;
    socklen_t length = sizeof value;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &value, &length) != 0)
        return errno != 0 ? errno : EIO;
    return value;
}

// Connects `fd`; 0 on success, else the error number.
int connect_socket(int fd, const sockaddr *address, socklen_t length, unsigned seconds,
                   bool *timed_out)
{
    if (seconds == 0 || !set_blocking(fd, false)) {
        if (connect(fd, address, length) == 0)
            return 0;
        if (errno != EINTR)
            return errno;
        // An interrupted blocking connect goes on in the background.
        return finish_connect(fd, -1, timed_out);
    }
    int error = 0;
    if (connect(fd, address, length) != 0) {
        error = errno;
        if (error == EINPROGRESS || error == EWOULDBLOCK || error == EINTR)
            error = finish_connect(fd, static_cast<int64_t>(seconds) * 1000, timed_out);
    }
    if (!set_blocking(fd, true) && error == 0)
        error = errno != 0 ? errno : EIO;
    return error;
}

bool empty_text(const char *text) { return text == nullptr || text[0] == '\0'; }

// The checks shared by send and receive; *count and the text are cleared first.
tg_net_status check_transfer(const tg_net_connection *c, const void *data, size_t length,
                             size_t *count, char *error_text, size_t error_size)
{
    if (count != nullptr)
        *count = 0;
    tg_platform_linux_set_text(error_text, error_size, "");
    if (c == nullptr || data == nullptr || length == 0 || count == nullptr)
        return TG_NET_INVALID_ARGUMENT;
    if (c->open == 0 || c->socket < 0)
        return TG_NET_CLOSED;
    return TG_NET_OK;
}

// The time left until `deadline_ms`, cut to the usual receive wait; 0 when it
// has passed. *cut tells whether the deadline (not the usual wait) bounds it.
int64_t wait_until(uint64_t deadline_ms, bool *cut)
{
    unsigned seconds = tg_net_connect_timeout_seconds();
    const int64_t usual =
        static_cast<int64_t>(seconds == 0 ? kDefaultReceiveSeconds : seconds) * 1000;
    const uint64_t now = tg_platform_monotonic_ms();
    const uint64_t left = deadline_ms > now ? deadline_ms - now : 0;
    *cut = left <= static_cast<uint64_t>(usual);
    return *cut ? static_cast<int64_t>(left) : usual;
}

tg_net_status deadline_passed(char *error_text, size_t error_size)
{
    tg_platform_linux_set_text(error_text, error_size, "exchange deadline passed");
    return TG_NET_TIMEOUT;
}

tg_net_status interrupted(char *error_text, size_t error_size)
{
    tg_platform_linux_set_text(error_text, error_size, "interrupted");
    return TG_NET_INTERRUPTED;
}

// Waits up to `wait_ms` (negative: the usual receive wait, no break check) for
// the socket to be readable, then receives once.
tg_net_status receive(tg_net_connection *c, void *buffer, size_t capacity, size_t *received,
                      int64_t wait_ms, char *error_text, size_t error_size)
{
    const bool until = wait_ms >= 0;
    if (!until) {
        unsigned seconds = tg_net_connect_timeout_seconds();
        wait_ms = static_cast<int64_t>(seconds == 0 ? kDefaultReceiveSeconds : seconds) * 1000;
    }
    // With a deadline the wait also ends at Ctrl-C.
    if (until && tg_platform_break_pending())
        return interrupted(error_text, error_size);
    int rc = tg_platform_linux_wait_fd(c->socket, POLLIN, wait_ms, until);
    if (until && rc == 0 && tg_platform_break_pending())
        return interrupted(error_text, error_size);
    if (rc == 0) {
        tg_platform_linux_set_text(error_text, error_size, "socket receive timed out");
        return TG_NET_TIMEOUT;
    }
    if (rc < 0) {
        set_errno_text(error_text, error_size, errno);
        return TG_NET_RECV_FAILED;
    }
    for (;;) {
        ssize_t n = recv(c->socket, buffer, capacity, 0);
        if (n > 0) {
            *received = static_cast<size_t>(n);
            return TG_NET_OK;
        }
        if (n == 0)
            return TG_NET_CLOSED;
        if (errno != EINTR) {
            set_errno_text(error_text, error_size, errno);
            return TG_NET_RECV_FAILED;
        }
    }
}

} // namespace

tg_net_status tg_net_connect(tg_net_connection *c, const char *host, const char *port,
                             char *error_text, size_t error_size)
{
    tg_platform_linux_set_text(error_text, error_size, "");
    if (c == nullptr || empty_text(host) || empty_text(port))
        return TG_NET_INVALID_ARGUMENT;
    tg_net_connection_init(c);
    unsigned port_number = parse_port(port);
    if (port_number == 0)
        return TG_NET_INVALID_ARGUMENT;

    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) {
        if (found != nullptr)
            freeaddrinfo(found);
        tg_platform_linux_set_text(error_text, error_size, "host lookup failed");
        return TG_NET_RESOLVE_FAILED;
    }
    sockaddr_storage address;
    std::memset(&address, 0, sizeof address);
    socklen_t length = found->ai_addrlen <= sizeof address
                           ? found->ai_addrlen
                           : static_cast<socklen_t>(sizeof address);
    std::memcpy(&address, found->ai_addr, length);
    int family = found->ai_family;
    freeaddrinfo(found);
    uint16_t network_port = htons(static_cast<uint16_t>(port_number));
    if (family == AF_INET) {
        reinterpret_cast<sockaddr_in *>(&address)->sin_port = network_port;
    } else if (family == AF_INET6) {
        reinterpret_cast<sockaddr_in6 *>(&address)->sin6_port = network_port;
    } else {
        tg_platform_linux_set_text(error_text, error_size, "host lookup failed");
        return TG_NET_RESOLVE_FAILED;
    }

    int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        set_errno_text(error_text, error_size, errno);
        return TG_NET_CONNECT_FAILED;
    }
    bool timed_out = false;
    int error = connect_socket(fd, reinterpret_cast<const sockaddr *>(&address), length,
                               tg_net_connect_timeout_seconds(), &timed_out);
    if (error != 0) {
        if (timed_out)
            tg_platform_linux_set_text(error_text, error_size, "socket connect timed out");
        else
            set_errno_text(error_text, error_size, error);
        close(fd);
        return TG_NET_CONNECT_FAILED;
    }
    c->socket = fd;
    c->open = 1;
    return TG_NET_OK;
}

tg_net_status tg_net_send(tg_net_connection *c, const void *data, size_t length, size_t *sent,
                          char *error_text, size_t error_size)
{
    tg_net_status status = check_transfer(c, data, length, sent, error_text, error_size);
    if (status != TG_NET_OK)
        return status;
    for (;;) {
        // No SIGPIPE for a peer that went away: the status reports it.
        ssize_t n = send(c->socket, data, length, MSG_NOSIGNAL);
        if (n >= 0) {
            *sent = static_cast<size_t>(n);
            return TG_NET_OK;
        }
        if (errno != EINTR) {
            set_errno_text(error_text, error_size, errno);
            return TG_NET_SEND_FAILED;
        }
    }
}

tg_net_status tg_net_send_until(tg_net_connection *c, const void *data, size_t length,
                                size_t *sent, uint64_t deadline_ms, char *error_text,
                                size_t error_size)
{
    tg_net_status status = check_transfer(c, data, length, sent, error_text, error_size);
    if (status != TG_NET_OK)
        return status;
    for (;;) {
        bool cut = false;
        const int64_t wait_ms = wait_until(deadline_ms, &cut);
        if (cut && wait_ms == 0)
            return deadline_passed(error_text, error_size);
        if (tg_platform_break_pending())
            return interrupted(error_text, error_size);
        int rc = tg_platform_linux_wait_fd(c->socket, POLLOUT, wait_ms, true);
        if (rc == 0 && tg_platform_break_pending())
            return interrupted(error_text, error_size);
        if (rc == 0 && cut)
            return deadline_passed(error_text, error_size);
        if (rc == 0) {
            tg_platform_linux_set_text(error_text, error_size, "socket send timed out");
            return TG_NET_TIMEOUT;
        }
        if (rc < 0) {
            set_errno_text(error_text, error_size, errno);
            return TG_NET_SEND_FAILED;
        }
        ssize_t n = send(c->socket, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            *sent = static_cast<size_t>(n);
            return TG_NET_OK;
        }
        if (n == 0) {
            tg_platform_linux_set_text(error_text, error_size, "nothing sent");
            return TG_NET_SEND_FAILED;
        }
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
            set_errno_text(error_text, error_size, errno);
            return TG_NET_SEND_FAILED;
        }
    }
}

tg_net_status tg_net_recv(tg_net_connection *c, void *buffer, size_t capacity,
                          size_t *received, char *error_text, size_t error_size)
{
    tg_net_status status = check_transfer(c, buffer, capacity, received, error_text,
                                          error_size);
    if (status != TG_NET_OK)
        return status;
    return receive(c, buffer, capacity, received, -1, error_text, error_size);
}

tg_net_status tg_net_recv_until(tg_net_connection *c, void *buffer, size_t capacity,
                                size_t *received, uint64_t deadline_ms, char *error_text,
                                size_t error_size)
{
    tg_net_status status = check_transfer(c, buffer, capacity, received, error_text,
                                          error_size);
    if (status != TG_NET_OK)
        return status;
    bool cut = false;
    const int64_t wait_ms = wait_until(deadline_ms, &cut);
    if (cut && wait_ms == 0)
        return deadline_passed(error_text, error_size);
    status = receive(c, buffer, capacity, received, wait_ms, error_text, error_size);
    if (status == TG_NET_TIMEOUT && tg_deadline_passed(deadline_ms))
        return deadline_passed(error_text, error_size);
    return status;
}

void tg_net_close(tg_net_connection *c)
{
    if (c == nullptr)
        return;
    if (c->open != 0 && c->socket >= 0) {
        linger abortive{1, 0};
        (void)setsockopt(c->socket, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
        close(c->socket);
    }
    tg_net_connection_init(c);
}
