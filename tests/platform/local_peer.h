// Local TCP peers for the connection tests: a listener on a loopback address
// whose one accepted connection behaves in a fixed way. Only loopback
// addresses are ever bound.
#pragma once

#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <functional>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

enum class peer_mode {
    accept_echo,  // echoes what arrives until the client closes
    accept_close, // accepts and closes at once (orderly)
    accept_reset, // accepts and resets the connection
    accept_silent // accepts and says nothing until the test ends
};

struct local_peer {
    int listener = -1;
    int port = 0;
    std::thread worker;
    std::atomic<bool> stop{false};

    // `address` must be a numeric loopback address ("127.0.0.1", "::1").
    // Without `autostart` the caller serves the connection with start().
    explicit local_peer(peer_mode mode, const char *address = "127.0.0.1",
                        bool autostart = true)
    {
        bool v6 = std::strchr(address, ':') != nullptr;
        listener = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_storage ss{};
        socklen_t len = 0;
        if (v6) {
            auto *a = reinterpret_cast<sockaddr_in6 *>(&ss);
            a->sin6_family = AF_INET6;
            inet_pton(AF_INET6, address, &a->sin6_addr);
            len = sizeof *a;
        } else {
            auto *a = reinterpret_cast<sockaddr_in *>(&ss);
            a->sin_family = AF_INET;
            inet_pton(AF_INET, address, &a->sin_addr);
            len = sizeof *a;
        }
        if (bind(listener, reinterpret_cast<sockaddr *>(&ss), len) != 0 || listen(listener, 4) != 0)
            return;
        getsockname(listener, reinterpret_cast<sockaddr *>(&ss), &len);
        port = ntohs(v6 ? reinterpret_cast<sockaddr_in6 *>(&ss)->sin6_port
                        : reinterpret_cast<sockaddr_in *>(&ss)->sin_port);
        if (autostart)
            start([this, mode](int fd) { serve(fd, mode); });
    }

    // Accepts one connection on a thread and hands it to `handler`.
    void start(std::function<void(int)> handler)
    {
        if (port == 0)
            return;
        worker = std::thread([this, handler] {
            if (!wait_readable(listener))
                return;
            int fd = accept(listener, nullptr, nullptr);
            if (fd < 0)
                return;
            handler(fd);
            close(fd);
        });
    }

    void finish()
    {
        stop = true;
        if (worker.joinable())
            worker.join();
    }

    virtual ~local_peer()
    {
        finish();
        if (listener >= 0)
            close(listener);
    }
    local_peer(const local_peer &) = delete;
    local_peer &operator=(const local_peer &) = delete;

    std::string port_text() const { return std::to_string(port); }

    // Waits in short slices so that the destructor can end the thread.
    bool wait_readable(int fd)
    {
        while (!stop) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 20) > 0)
                return true;
        }
        return false;
    }

    void serve(int fd, peer_mode mode)
    {
        if (mode == peer_mode::accept_reset) {
            linger l{1, 0};
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        }
        if (mode == peer_mode::accept_echo) {
            char buf[4096];
            while (wait_readable(fd)) {
                ssize_t n = recv(fd, buf, sizeof buf, 0);
                if (n <= 0 || send(fd, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n)
                    break;
            }
        } else if (mode == peer_mode::accept_silent) {
            while (!stop)
                usleep(20000);
        }
    }
};
