// Runs a piece of compiler code in a child process and returns what it wrote
// to standard error and how it ended, so tests can compare fatal messages
// byte for byte.
#pragma once
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

struct FatalResult {
    int status;  // exit status, or -1 when the child did not exit normally
    std::string err;
};

inline FatalResult capture_fatal(const std::function<void()>& body) {
    int fds[2];
    if (pipe(fds) != 0) return {-1, "pipe failed"};
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], 2);
        body();
        _exit(0);
    }
    close(fds[1]);
    std::string err;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) err.append(buf, size_t(n));
    close(fds[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, err};
}
