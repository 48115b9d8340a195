#include "tools/common/door_launch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/seat/seat_path.h"

namespace tools {

namespace {

// What the door inherits of signals: this process's as it started, before it took them.
struct InheritedSignals {
    bool Saved = false;
    sigset_t Mask;
    struct sigaction Interrupt, Quit;
};
InheritedSignals Inherited;

void SaveInheritedSignals() {
    if (Inherited.Saved) return;
    sigprocmask(SIG_SETMASK, nullptr, &Inherited.Mask);
    sigaction(SIGINT, nullptr, &Inherited.Interrupt);
    sigaction(SIGQUIT, nullptr, &Inherited.Quit);
    Inherited.Saved = true;
}

void RestoreInheritedSignals() {
    if (!Inherited.Saved) return;
    sigaction(SIGINT, &Inherited.Interrupt, nullptr);
    sigaction(SIGQUIT, &Inherited.Quit, nullptr);
    sigprocmask(SIG_SETMASK, &Inherited.Mask, nullptr);
}

[[noreturn]] void ExecDoor(const DoorStart& start, int reportFd) {
    RestoreInheritedSignals();
    if (start.OwnSession) setsid();
    for (const int fd : {start.CallerFd, start.HoldFd}) {
        if (fd < 0) continue;
        const int flags = fcntl(fd, F_GETFD);
        if (flags >= 0) fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC);
    }
    setenv("PCEXPRESS", start.BoardDir.c_str(), 1);
    if (!start.Wire.empty()) {
        setenv("GANTRY_COM1", start.Wire.c_str(), 1);
        // Nobody sits at this door's screen; a sysop who wants one sets GANTRY_SCREEN.
        setenv("GANTRY_SCREEN", "headless", 0);
    }
    std::vector<std::string> args = start.Command;
    args.push_back("-N" + std::to_string(NodeSwitchDigit(start.Node)));
    // The door names its seat after the node switch, which is one digit; a node above 9 gets
    // its own seat by name, unless the sysop named one.
    if (start.Node != NodeSwitchDigit(start.Node) && std::getenv("GANTRY_SEAT") == nullptr) {
        std::string error;
        const std::string seat = platform::seat::DefaultSeatPath(start.Node, error);
        if (!seat.empty()) setenv("GANTRY_SEAT", seat.c_str(), 1);
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    const int why = errno;
    [[maybe_unused]] ssize_t ignored = write(reportFd, &why, sizeof(why));
    _exit(127);
}

}  // namespace

sigset_t TakeDoorSignals(bool takeInterrupt) {
    SaveInheritedSignals();
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGCHLD);
    if (takeInterrupt) sigaddset(&set, SIGINT);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    if (!takeInterrupt) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGINT, &ignore, nullptr);
        sigaction(SIGQUIT, &ignore, nullptr);
    }
    return set;
}

int NodeSwitchDigit(int node) {
    return node >= 0 && node <= 9 ? node : 0;
}

pid_t StartDoorProcess(const DoorStart& start, std::string& error) {
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        error = std::string("cannot start the door: ") + std::strerror(errno);
        return -1;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        ExecDoor(start, report[1]);
    }
    close(report[1]);
    if (pid < 0) {
        error = std::string("cannot start the door: ") + std::strerror(errno);
        close(report[0]);
        return -1;
    }
    // The pipe closes at a successful exec; otherwise the child says why it could not.
    int why = 0;
    ssize_t n;
    do {
        n = read(report[0], &why, sizeof(why));
    } while (n < 0 && errno == EINTR);
    close(report[0]);
    if (n == ssize_t(sizeof(why))) {
        waitpid(pid, nullptr, 0);
        error = "cannot run " + start.Command.front() + ": " + std::strerror(why);
        return -1;
    }
    return pid;
}

int DoorExitCode(int waitStatus) {
    if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
    return 1;
}

bool WritePrivateNodeFiles(NodeSetup setup, CallDir& dir, std::string& error) {
    if (!MakeCallDir(setup.Node, dir, error)) return false;
    setup.CallerNode = std::uint8_t(setup.Node);
    setup.Node = NodeSwitchDigit(setup.Node);
    if (!WriteNodeFiles(dir.Path, setup, error)) {
        RemoveCallDir(dir);
        return false;
    }
    return true;
}

int RunDoorForCaller(const NodeSetup& setup, const std::vector<std::string>& command,
                     const std::string& wire, int callerFd, std::string& error) {
    CallDir dir;
    if (!WritePrivateNodeFiles(setup, dir, error)) return -1;
    // From here the door's end and the board's signals are taken with sigwaitinfo; Ctrl-C
    // and Ctrl-\ at the board's terminal reach the door, not us.
    const sigset_t set = TakeDoorSignals(false);
    const pid_t door =
        StartDoorProcess({command, dir.Path, setup.Node, wire, callerFd, dir.HoldFd}, error);
    if (door < 0) {
        RemoveCallDir(dir);
        return -1;
    }
    int status = 0;
    for (;;) {
        siginfo_t info{};
        const int signal = sigwaitinfo(&set, &info);
        if (signal == SIGHUP || signal == SIGTERM) {
            kill(door, signal);
        } else if (signal == SIGCHLD && waitpid(door, &status, WNOHANG) == door) {
            break;
        }
    }
    RemoveCallDir(dir);
    return DoorExitCode(status);
}

}  // namespace tools
