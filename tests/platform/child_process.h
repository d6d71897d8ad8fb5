// Runs a test body in a forked child so that process-wide state (environment,
// current directory, signal handlers, the generator's once-per-process seed
// file) starts fresh. The child sends one text back; the parent gets it with
// the child's wait status.
#pragma once

#include <string>
#include <sys/wait.h>
#include <unistd.h>

struct child_result {
    std::string report;
    int status = 0; // as from waitpid
};

template <typename Body>
child_result run_child(Body body)
{
    child_result result;
    int fds[2];
    if (pipe(fds) != 0)
        return result;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::string line = body(fds[1]);
        ssize_t n = write(fds[1], line.data(), line.size());
        (void)n;
        _exit(0);
    }
    close(fds[1]);
    char buf[4096];
    ssize_t n = 0;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        result.report.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    waitpid(pid, &result.status, 0);
    return result;
}
