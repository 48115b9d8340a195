#include "tools/common/server_log.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <map>

namespace tools {

namespace {

// The log file is the sysop's and the server's: nobody else reads what callers are called.
constexpr mode_t kLogFileMode = 0640;
// What is read of a door's standard error at a time.
constexpr std::size_t kDoorOutputChunk = 4096;
// Room for the longest message: a directory's path, a call's fields and a line, every outside
// field in them bounded and escaped at most four characters a byte.
constexpr std::size_t kMessageRoom = 16384;

// What a message to the writer carries.
enum MessageKind : int {
    kLine,         // a line, after Id's door output so far and the directory's removal
    kDoorStarted,  // a line, then the door's standard error (the descriptor) under Id
    kLogFile,      // the log's file anew (the descriptor)
};

struct MessageHead {
    int Kind = kLine;
    std::uint64_t Id = 0;  // a call's, or 0
    std::uint32_t PathBytes = 0, FieldBytes = 0;
    // Then the directory's path, the call's fields (LogFieldText), the line.
};

void WriteAll(int fd, const char* bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // nowhere to write: the calls go on without their log
        bytes += n;
        size -= std::size_t(n);
    }
}

// Closes every descriptor from 3 up but A and B.
void CloseAllBut(int a, int b) {
    const int low = std::min(a, b), high = std::max(a, b);
    if (low > 3) close_range(3, unsigned(low) - 1, 0);
    if (high > low + 1) close_range(unsigned(low) + 1, unsigned(high) - 1, 0);
    close_range(unsigned(high) + 1, ~0U, 0);
}

// The writing process: the messages as they come, and every door's standard error.
class Writer {
  public:
    Writer(int socket, int log) : socket_(socket), log_(log) {}

    [[noreturn]] void Run() {
        for (;;) {
            std::vector<pollfd> fds{{socket_, POLLIN, 0}};
            std::vector<std::uint64_t> ids;
            for (const auto& [id, output] : outputs_) {
                fds.push_back({output.Fd, POLLIN, 0});
                ids.push_back(id);
            }
            if (poll(fds.data(), fds.size(), -1) < 0) continue;  // EINTR
            for (std::size_t i = 1; i < fds.size(); ++i) {
                if (fds[i].revents != 0) Drain(ids[i - 1], false);
            }
            if (fds[0].revents != 0 && !TakeMessages()) break;
        }
        // The server is done: whatever a door's child still holds open is not waited for.
        while (!outputs_.empty()) Drain(outputs_.begin()->first, true);
        _exit(0);
    }

  private:
    struct Output {
        int Fd = -1;
        std::string Fields;  // the call's, as LogFieldText wrote them
        DoorLines Lines;
    };

    // Every message waiting; false once the server has closed its end.
    bool TakeMessages() {
        for (;;) {
            iovec bytes{message_, sizeof(message_)};
            msghdr header{};
            header.msg_iov = &bytes;
            header.msg_iovlen = 1;
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
            header.msg_control = control;
            header.msg_controllen = sizeof(control);
            const ssize_t n = recvmsg(socket_, &header, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
            if (n <= 0) return false;
            int fd = -1;
            for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
                    std::memcpy(&fd, CMSG_DATA(c), sizeof(int));
                }
            }
            Take(std::size_t(n), fd);
        }
    }

    void Take(std::size_t size, int fd) {
        MessageHead head;
        if (size < sizeof(head)) {
            if (fd >= 0) close(fd);
            return;
        }
        std::memcpy(&head, message_, sizeof(head));
        const char* at = message_ + sizeof(head);
        const char* end = message_ + size;
        const std::size_t pathBytes = std::min<std::size_t>(head.PathBytes, std::size_t(end - at));
        const std::string path(at, pathBytes);
        at += pathBytes;
        const std::size_t fieldBytes =
            std::min<std::size_t>(head.FieldBytes, std::size_t(end - at));
        std::string fields(at, fieldBytes);
        at += fieldBytes;
        switch (head.Kind) {
            case kLine: {
                if (head.Id != 0) Drain(head.Id, false);
                CallDir dir{path, fd};
                if (dir.Path.empty() && fd >= 0) close(fd);
                RemoveCallDirKeepingParent(dir);
                WriteAll(log_, at, std::size_t(end - at));
                break;
            }
            case kDoorStarted:
                WriteAll(log_, at, std::size_t(end - at));
                if (fd < 0) break;
                // The door's end stays blocking: only this end waits for nothing.
                fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
                outputs_[head.Id] = {fd, std::move(fields), {}};
                break;
            case kLogFile:
                if (fd < 0) break;
                if (log_ != STDERR_FILENO) close(log_);
                log_ = fd;
                break;
            default:
                if (fd >= 0) close(fd);
                break;
        }
    }

    // What the door has written, a line an event; at the end of its output (or when Last,
    // whatever is there then) the output is done.
    void Drain(std::uint64_t id, bool last) {
        auto it = outputs_.find(id);
        if (it == outputs_.end()) return;
        Output& out = it->second;
        const auto logLine = [&](std::string_view text) {
            const std::string line =
                CallLogLine(std::time(nullptr), "door",
                            out.Fields + LogFieldText({Outside("text", text, kDoorLineBytes)}));
            WriteAll(log_, line.data(), line.size());
        };
        char bytes[kDoorOutputChunk];
        bool ended = last;
        for (;;) {
            const ssize_t n = read(out.Fd, bytes, sizeof(bytes));
            if (n > 0) {
                out.Lines.Feed(std::string_view(bytes, std::size_t(n)), logLine);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) ended = true;
            break;
        }
        if (!ended) return;
        out.Lines.Finish(logLine);
        close(out.Fd);
        outputs_.erase(it);
    }

    int socket_;
    int log_;
    std::map<std::uint64_t, Output> outputs_;
    char message_[kMessageRoom];
};

}  // namespace

ServerLog::~ServerLog() {
    Stop();
    if (fd_ >= 0) close(fd_);
}

bool ServerLog::Open(const std::string& path, std::string& error) {
    if (path.empty()) return true;
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kLogFileMode);
    if (fd < 0) {
        error = "cannot open the log " + QuotedOutsideText(path) + ": " + std::strerror(errno);
        return false;
    }
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
    path_ = path;
    return true;
}

void ServerLog::Reopen() {
    if (path_.empty()) return;
    std::string ignored;
    if (!Open(path_, ignored)) return;
    // The writer takes its own copy; this one is for the lines the server writes itself.
    Send(kLogFile, 0, {}, "", "", fd_);
}

void ServerLog::Start() {
    if (writer_ > 0) return;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return;
    const int log = fd_ >= 0 ? fd_ : STDERR_FILENO;
    const pid_t pid = fork();
    if (pid == 0) {
        // Nothing of the server's stays open here (a listener would outlive its closing). The
        // signals the server takes stay blocked: the writer ends when the server's end closes.
        close(pair[0]);
        CloseAllBut(pair[1], log);
        signal(SIGPIPE, SIG_IGN);  // a log nobody reads any more ends no writer
        Writer writer(pair[1], log);
        writer.Run();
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
    if (pid != writer_ || pid <= 0) return false;
    close(socket_);
    socket_ = -1;
    writer_ = -1;
    Start();
    Write("log", {Plain("reason", "the log's writer ended; a new one writes from now on")});
    return true;
}

void ServerLog::Write(std::string_view event, const std::vector<LogField>& fields) {
    const std::string line = CallLogLine(std::time(nullptr), event, fields);
    if (!Send(kLine, 0, {}, "", line, -1)) WriteHere(line);
}

void ServerLog::DoorOutput(int& readEnd, int& writeEnd) {
    readEnd = writeEnd = -1;
    int ends[2];
    if (writer_ > 0 && pipe2(ends, O_CLOEXEC) == 0) {
        readEnd = ends[0];
        writeEnd = ends[1];
    } else {
        writeEnd = fd_;  // the log itself; -1: the server's standard error, which it is
    }
}

void ServerLog::DoorStarted(std::uint64_t id, int readEnd, const std::vector<LogField>& callFields,
                            std::string_view event, const std::vector<LogField>& fields) {
    const std::string line = CallLogLine(std::time(nullptr), event, fields);
    if (readEnd < 0 || !Send(kDoorStarted, id, {}, LogFieldText(callFields), line, readEnd)) {
        WriteHere(line);
    }
    if (readEnd >= 0) close(readEnd);  // the writer has its own, or the door's output is lost
}

void ServerLog::CallEnded(std::uint64_t id, CallDir dir, std::string_view event,
                          const std::vector<LogField>& fields) {
    const std::string line = CallLogLine(std::time(nullptr), event, fields);
    if (Send(kLine, id, dir, "", line, dir.HoldFd)) {
        if (dir.HoldFd >= 0) close(dir.HoldFd);  // the writer has its own
        return;
    }
    RemoveCallDirKeepingParent(dir);
    WriteHere(line);
}

bool ServerLog::Send(int kind, std::uint64_t id, const CallDir& dir, std::string_view fieldText,
                     const std::string& line, int fd) {
    if (socket_ < 0) return false;
    MessageHead head;
    head.Kind = kind;
    head.Id = id;
    head.PathBytes = std::uint32_t(dir.Path.size());
    head.FieldBytes = std::uint32_t(fieldText.size());
    std::string message(reinterpret_cast<const char*>(&head), sizeof(head));
    message += dir.Path;
    message += fieldText;
    message += line;
    if (message.size() > kMessageRoom) return false;
    iovec bytes{message.data(), message.size()};
    msghdr header{};
    header.msg_iov = &bytes;
    header.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (fd >= 0) {
        header.msg_control = control;
        header.msg_controllen = sizeof(control);
        cmsghdr* c = CMSG_FIRSTHDR(&header);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &fd, sizeof(int));
    }
    ssize_t sent;
    do {
        sent = sendmsg(socket_, &header, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent == ssize_t(message.size());
}

void ServerLog::WriteHere(const std::string& line) const {
    WriteAll(fd_ >= 0 ? fd_ : STDERR_FILENO, line.data(), line.size());
}

}  // namespace tools
