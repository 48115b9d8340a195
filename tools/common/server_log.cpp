#include "tools/common/server_log.h"

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace tools {

namespace {

// Room for the longest line: every outside field in it is bounded, and escaped at most four
// characters a byte (an rlogin name of 64 bytes, a door's error of a few hundred).
constexpr std::size_t kLineRoom = 2048;
// One message to the writer: the directory's path, its zero, then the line.
constexpr std::size_t kMessageRoom = kCallDirPathRoom + kLineRoom + 64;

std::string FormatLine(const char* format, va_list args) {
    char when[32];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(when, sizeof(when), "%Y-%m-%d %H:%M:%S", &local);
    char text[kLineRoom];
    std::vsnprintf(text, sizeof(text), format, args);
    return std::string(when) + " " + text + "\n";
}

// One write for the line where the pipe or file takes it whole, so that lines never mix.
void WriteLine(const char* line, std::size_t size) {
    while (size > 0) {
        const ssize_t n = write(STDERR_FILENO, line, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // nowhere to write: the calls go on without their log
        line += n;
        size -= std::size_t(n);
    }
}

// The writer: each message as it comes, until the server closes its end.
[[noreturn]] void Write(int socket) {
    static char message[kMessageRoom];
    for (;;) {
        iovec bytes{message, sizeof(message)};
        msghdr header{};
        header.msg_iov = &bytes;
        header.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        header.msg_control = control;
        header.msg_controllen = sizeof(control);
        const ssize_t n = recvmsg(socket, &header, MSG_CMSG_CLOEXEC);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) _exit(0);
        CallDir dir;
        for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
                std::memcpy(&dir.HoldFd, CMSG_DATA(c), sizeof(int));
            }
        }
        const std::size_t size = std::size_t(n);
        const std::size_t pathEnd = strnlen(message, size);
        dir.Path.assign(message, pathEnd);
        RemoveCallDir(dir);
        if (dir.HoldFd >= 0) close(dir.HoldFd);
        if (pathEnd < size) WriteLine(message + pathEnd + 1, size - pathEnd - 1);
    }
}

}  // namespace

void ServerLog::Start() {
    if (writer_ > 0) return;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return;
    const pid_t pid = fork();
    if (pid == 0) {
        // Nothing of the server's stays open here (a listener would outlive its closing).
        close(pair[0]);
        close_range(3, unsigned(pair[1]) - 1, 0);
        close_range(unsigned(pair[1]) + 1, ~0U, 0);
        Write(pair[1]);
    }
    close(pair[1]);
    if (pid < 0) {
        close(pair[0]);
        return;
    }
    writer_ = pid;
    socket_ = pair[0];
}

void ServerLog::Stop() {
    if (writer_ <= 0) return;
    close(socket_);
    socket_ = -1;
    while (waitpid(writer_, nullptr, 0) < 0 && errno == EINTR) {
    }
    writer_ = -1;
}

bool ServerLog::Reaped(pid_t pid) {
    if (pid != writer_) return false;
    close(socket_);
    socket_ = -1;
    writer_ = -1;
    return true;
}

void ServerLog::Line(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string line = FormatLine(format, args);
    va_end(args);
    CallDir none;
    Send(none, line);
}

void ServerLog::AfterRemoving(CallDir dir, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string line = FormatLine(format, args);
    va_end(args);
    Send(dir, line);
}

void ServerLog::Send(CallDir& dir, const std::string& line) {
    if (socket_ >= 0) {
        std::string message = dir.Path;
        message.push_back('\0');
        message += line;
        iovec bytes{message.data(), message.size()};
        msghdr header{};
        header.msg_iov = &bytes;
        header.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        if (dir.HoldFd >= 0) {
            header.msg_control = control;
            header.msg_controllen = sizeof(control);
            cmsghdr* c = CMSG_FIRSTHDR(&header);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(c), &dir.HoldFd, sizeof(int));
        }
        ssize_t sent;
        do {
            sent = sendmsg(socket_, &header, MSG_NOSIGNAL);
        } while (sent < 0 && errno == EINTR);
        if (sent == ssize_t(message.size())) {
            // The writer has its own copy of the hold now.
            if (dir.HoldFd >= 0) close(dir.HoldFd);
            return;
        }
    }
    RemoveCallDir(dir);
    if (dir.HoldFd >= 0) close(dir.HoldFd);
    WriteLine(line.data(), line.size());
}

}  // namespace tools
