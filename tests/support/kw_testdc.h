// The test data centre (tools/testdc) as a child process for native tests:
// started on loopback ports with a scenario file, its DC 2 port and control
// channel known, stopped when the object goes.
#pragma once

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

class kw_testdc {
public:
    pid_t pid = -1;
    int dc2_port = 0;
    int dc_ports[6] = {}; // by DC number, 1 to 5
    int control_port = 0;
    FILE *control = nullptr;

    kw_testdc() = default;
    kw_testdc(const kw_testdc &) = delete;
    kw_testdc &operator=(const kw_testdc &) = delete;

    // Starts the simulator and connects to its control channel; false when
    // either failed.
    bool start(const std::string &scenario_path)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        pid = fork();
        if (pid == 0) {
            dup2(fds[1], 1);
            dup2(fds[1], 2);
            close(fds[0]);
            const std::string script = std::string(KW_SOURCE_DIR) + "/tools/testdc/testdc.py";
            execl("/usr/bin/python3", "python3", script.c_str(), "--scenario",
                  scenario_path.c_str(), "--host", "127.0.0.1", static_cast<char *>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        output_ = fdopen(fds[0], "r");
        char line[512];
        while (output_ != nullptr && std::fgets(line, sizeof line, output_) != nullptr) {
            int dc = 0, port = 0;
            if (std::sscanf(line, "testdc: dc %d listening on 127.0.0.1:%d", &dc, &port) == 2 &&
                dc >= 1 && dc <= 5)
                dc_ports[dc] = port;
            if (dc == 2)
                dc2_port = port;
            std::sscanf(line, "testdc: control listening on 127.0.0.1:%d", &control_port);
            if (std::strncmp(line, "testdc: ready", 13) == 0)
                break;
        }
        if (dc2_port == 0 || control_port == 0)
            return false;
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(control_port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            close(fd);
            return false;
        }
        control = fdopen(fd, "r+");
        return control != nullptr;
    }

    // One control command (a JSON object); the reply line.
    std::string command(const std::string &json)
    {
        std::fputs((json + "\n").c_str(), control);
        std::fflush(control);
        static char line[65536];
        line[0] = '\0';
        if (std::fgets(line, sizeof line, control) == nullptr)
            return "";
        return line;
    }

    ~kw_testdc()
    {
        if (control != nullptr)
            std::fclose(control);
        if (pid > 0) {
            kill(pid, SIGTERM);
            int status = 0;
            waitpid(pid, &status, 0);
        }
        if (output_ != nullptr)
            std::fclose(output_);
    }

private:
    FILE *output_ = nullptr;
};
