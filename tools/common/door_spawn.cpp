#include "tools/common/door_spawn.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/common/node_files.h"

namespace tools {

namespace {

// One message of the child's to the server.
struct Report {
    enum Kind : int { DirectoryMade, DirectoryFailed, FileFailed, ExecFailed };
    Kind What = DirectoryMade;
    CallDirFailure Directory;          // for DirectoryFailed
    int File = 0;                      // the file's index, for FileFailed
    int Error = 0;                     // errno, for FileFailed and ExecFailed
    char Path[kCallDirPathRoom] = {};  // the directory's, for DirectoryMade and DirectoryFailed
};

// The exit code of a child whose door could not start, as a shell reports a command it could
// not run.
constexpr int kNotStarted = 127;

constexpr char kBoardDirVariable[] = "PCEXPRESS=";

bool WriteAll(int fd, const char* bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        size -= std::size_t(n);
    }
    return true;
}

bool WriteFileAt(int dirFd, const SpawnFile& file) {
    const int fd = openat(dirFd, file.Name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    const bool written = WriteAll(fd, file.Bytes->data(), file.Bytes->size());
    const int why = errno;
    if (close(fd) != 0 && written) return false;
    errno = why;
    return written;
}

void KeepAcrossExec(int fd) {
    const int flags = fcntl(fd, F_GETFD);
    if (flags >= 0) fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC);
}

// The report, with a descriptor beside it when Fd is one.
void Send(int socket, const Report& report, int fd) {
    iovec bytes{const_cast<Report*>(&report), sizeof(report)};
    msghdr message{};
    message.msg_iov = &bytes;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (fd >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof(control);
        cmsghdr* c = CMSG_FIRSTHDR(&message);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &fd, sizeof(int));
    }
    while (sendmsg(socket, &message, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
}

// Only system calls from here to the exec: Argv and Envp were made before the fork, and the
// board directory's variable has room for the path at BoardDirSlot.
[[noreturn]] void RunChild(const DoorSpawn& spawn, char* const* argv, char* const* envp,
                           char* boardDirSlot, int reportFd) {
    sigprocmask(SIG_SETMASK, &spawn.Mask, nullptr);
    setsid();  // the server's terminal's signals miss the door
    // What the door writes on either stream goes to the log with its node ("No carrier..."
    // comes on standard output), never unmarked into the server's own.
    if (spawn.ErrorFd >= 0) {
        dup2(spawn.ErrorFd, STDOUT_FILENO);
        if (spawn.ErrorFd != STDERR_FILENO) dup2(spawn.ErrorFd, STDERR_FILENO);
    }
    KeepAcrossExec(spawn.CallerFd);
    // The door takes the socket as a board hands it over: blocking, as accepted.
    const int status = fcntl(spawn.CallerFd, F_GETFL);
    if (status >= 0) fcntl(spawn.CallerFd, F_SETFL, status & ~O_NONBLOCK);
    Report report;
    int hold = -1;
    if (!MakeCallDirIn(spawn.Parent.c_str(), spawn.Node, report.Path, hold, report.Directory)) {
        report.What = Report::DirectoryFailed;
    } else {
        // The server's copy of the hold waits in the socket until it asks: the directory stays
        // held until the server has removed it, however soon the door ends.
        Send(reportFd, report, hold);
        KeepAcrossExec(hold);  // the door holds its directory as long as it runs
        report.What = Report::ExecFailed;
        for (std::size_t i = 0; i < spawn.Files.size(); ++i) {
            if (!WriteFileAt(hold, spawn.Files[i])) {
                report.What = Report::FileFailed;
                report.File = int(i);
                report.Error = errno;
                break;
            }
        }
        if (report.What == Report::ExecFailed) {
            std::memcpy(boardDirSlot, report.Path, std::strlen(report.Path) + 1);
            execvpe(argv[0], argv, envp);
            report.Error = errno;
        }
    }
    Send(reportFd, report, -1);
    [[maybe_unused]] ssize_t told =
        send(spawn.CallerFd, spawn.Refusal.data(), spawn.Refusal.size(), MSG_NOSIGNAL);
    _exit(kNotStarted);
}

void AddPointers(const std::vector<std::string>& strings, std::vector<char*>& pointers) {
    for (const std::string& s : strings) pointers.push_back(const_cast<char*>(s.c_str()));
}

}  // namespace

bool SpawnDoor(const DoorSpawn& spawn, SpawnedDoor& spawned, std::string& error) {
    spawned = SpawnedDoor{};
    if (spawn.Args.empty()) {
        error = "no door to run";
        return false;
    }
    std::vector<char*> argv;
    AddPointers(spawn.Args, argv);
    argv.push_back(nullptr);
    std::vector<char*> envp;
    if (spawn.SharedEnv != nullptr) AddPointers(*spawn.SharedEnv, envp);
    AddPointers(spawn.CallEnv, envp);
    // The child writes its directory's path into this, its own copy, before the exec.
    std::string boardDir = kBoardDirVariable + std::string(kCallDirPathRoom, '\0');
    envp.push_back(boardDir.data());
    envp.push_back(nullptr);
    int report[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, report) != 0) {
        error = std::string("cannot start the door: ") + std::strerror(errno);
        return false;
    }
    // A fork rather than a child in this process's memory (vfork, or posix_spawn's clone): what
    // the child does before its exec (the directory, the files, the exec itself) takes longer
    // than the fork's copying, and a child in the server's memory would hold the server's loop
    // for all of it, where a forked one runs beside it.
    const pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        RunChild(spawn, argv.data(), envp.data(), boardDir.data() + sizeof(kBoardDirVariable) - 1,
                 report[1]);
    }
    const int why = errno;
    close(report[1]);
    if (pid < 0) {
        close(report[0]);
        error = std::string("cannot start the door: ") + std::strerror(why);
        return false;
    }
    spawned = {pid, report[0]};
    return true;
}

bool ReadSpawnReport(int fd, const DoorSpawn& spawn, CallDir& dir, std::string& error) {
    for (;;) {
        Report report;
        iovec bytes{&report, sizeof(report)};
        msghdr message{};
        message.msg_iov = &bytes;
        message.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        message.msg_control = control;
        message.msg_controllen = sizeof(control);
        // The child is gone: everything it said is there, then the end.
        const ssize_t n = recvmsg(fd, &message, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (!dir.Path.empty()) return true;  // the exec closed the socket
            error = "the door's process ended before it could start";
            return false;
        }
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
            int held = -1;
            std::memcpy(&held, CMSG_DATA(c), sizeof(int));
            if (dir.HoldFd < 0 && report.What == Report::DirectoryMade) {
                dir.HoldFd = held;
            } else {
                close(held);
            }
        }
        if (n != ssize_t(sizeof(report))) continue;
        report.Path[kCallDirPathRoom - 1] = '\0';
        switch (report.What) {
            case Report::DirectoryMade:
                dir.Path = report.Path;
                continue;
            case Report::DirectoryFailed:
                error = CallDirFailureText(spawn.Parent, report.Path, report.Directory);
                break;
            case Report::FileFailed:
                error = "cannot write " +
                        DirFilePath(dir.Path, std::size_t(report.File) < spawn.Files.size()
                                                  ? spawn.Files[std::size_t(report.File)].Name
                                                  : "?") +
                        ": " + std::strerror(report.Error);
                break;
            case Report::ExecFailed:
                error = "cannot run " + spawn.Args.front() + ": " + std::strerror(report.Error);
                break;
        }
        return false;
    }
}

}  // namespace tools
