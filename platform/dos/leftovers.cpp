#include "platform/dos/leftovers.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "platform/dos/host_paths.h"
#include "platform/extensions.h"

namespace platform::dos {

namespace {

std::vector<std::string> files;

// The guardian holds nothing of the door's but its end of the pipe: no terminal, no caller's
// line, no file. It reads one byte when the door is back, and end of file when the door is
// gone.
[[noreturn]] void Guard(int watch) {
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU})
        signal(sig, SIG_IGN);
    bool closed = (watch == 0 || syscall(SYS_close_range, 0u, unsigned(watch - 1), 0u) == 0) &&
                  syscall(SYS_close_range, unsigned(watch + 1), ~0u, 0u) == 0;
    for (int fd = 0; !closed && fd < 1024; ++fd) {
        if (fd != watch) close(fd);  // a kernel without close_range
    }
    char byte = 0;
    ssize_t n;
    while ((n = read(watch, &byte, 1)) < 0 && errno == EINTR) {
    }
    // Newest first: a directory's files before the directory.
    if (n == 0) {
        for (auto f = files.rbegin(); f != files.rend(); ++f) std::remove(f->c_str());
    }
    _exit(0);
}

}  // namespace

void RemoveIfKilled(const std::string& host) {
    if (!host.empty() && std::find(files.begin(), files.end(), host) == files.end())
        files.push_back(host);
}

void KeepIfKilled(const std::string& host) {
    std::erase(files, host);
}

void MarkToRemoveIfKilled(std::string_view name) {
    RemoveIfKilled(HostPath(name));
}

void UnmarkToRemoveIfKilled(std::string_view name) {
    KeepIfKilled(HostPath(name));
}

void ForgetLeftovers() {
    files.clear();
}

Leftovers::Leftovers() {
    if (files.empty()) return;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    guardian_ = fork();
    if (guardian_ == 0) {
        close(fds[1]);
        Guard(fds[0]);
    }
    close(fds[0]);
    if (guardian_ < 0) {
        close(fds[1]);
        return;
    }
    watch_ = fds[1];
}

void Leftovers::ProgramIsBack() {
    if (watch_ < 0) return;
    const char back = 1;
    [[maybe_unused]] ssize_t n = write(watch_, &back, 1);
    close(watch_);
    watch_ = -1;
    while (waitpid(guardian_, nullptr, 0) < 0 && errno == EINTR) {
    }
    guardian_ = -1;
}

Leftovers::~Leftovers() {
    ProgramIsBack();
}

}  // namespace platform::dos
