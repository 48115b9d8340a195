#include "platform/dos/host_program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "platform/core/events.h"
#include "platform/dos/child_terminal.h"
#include "platform/dos/directories.h"
#include "platform/dos/dos_interface.h"
#include "platform/dos/file_table.h"
#include "platform/dos/leftovers.h"
#include "platform/dos/process.h"
#include "platform/dos/shell_startup.h"
#include "platform/screen/screen.h"

namespace platform::dos {

namespace {

constexpr std::uint32_t kSendPendingMicros = 500000;
// While the seat relays the program, how long one turn waits at most when the program's end
// cannot be waited on directly (a kernel without process descriptors).
constexpr int kRelayTurnMs = 100;
// What a program on the seat's pseudo-terminal is told it runs on: the seat keeps its screen
// as an xterm does.
constexpr const char* kSeatTerm = "TERM=xterm";

// The tail split at blanks; the command processor's /C takes the rest of the line as the
// one command it runs, as the host shell's -c does.
std::vector<std::string> Arguments(std::string_view tail) {
    std::vector<std::string> args;
    std::size_t i = 0;
    while (i < tail.size()) {
        while (i < tail.size() && (tail[i] == ' ' || tail[i] == '\t')) ++i;
        if (i >= tail.size()) break;
        std::size_t end = i;
        while (end < tail.size() && tail[end] != ' ' && tail[end] != '\t') ++end;
        std::string word(tail.substr(i, end - i));
        if (word == "/C" || word == "/c") {
            args.emplace_back("-c");
            std::size_t rest = end;
            while (rest < tail.size() && (tail[rest] == ' ' || tail[rest] == '\t')) ++rest;
            args.emplace_back(tail.substr(rest));
            break;
        }
        args.push_back(word);
        i = end;
    }
    return args;
}

std::uint16_t ExecErrorOf(int err) {
    switch (err) {
        case ENOENT:
            return kFileNotFound;
        case ENOEXEC:
            return kBadFormat;
        case ENOMEM:
            return kInsufficientMemory;
        default:
            return kAccessDenied;
    }
}

void SayNoTerminal(const std::string& host, const std::string& why) {
    std::fprintf(stderr, "DOS: %s runs without a terminal: %s\n", host.c_str(), why.c_str());
    std::fflush(stderr);
}

// What the child is started with: its arguments, its environment (for a command processor
// with the door's prompt and its start-up files), the host descriptors of its standard
// handles and the directory it starts in.
struct Launch {
    std::vector<std::string> args, env;
    int stdFds[3] = {-1, -1, -1};
    std::string dir;
    int nullDevice = -1;  // the console of a program without the sysop's terminal
    Launch() = default;
    Launch(const Launch&) = delete;
    Launch& operator=(const Launch&) = delete;
    ~Launch() {
        if (nullDevice >= 0) close(nullDevice);
    }
};

// Standard handles as the PSP holds them: a file, or the console, which is the sysop's
// terminal; without one, the null device (the door's own descriptors may be a caller's line).
void ConsoleOf(const std::string& host, bool interactive, Launch& launch, ChildTerminal& terminal) {
    bool console = false;
    for (int h = 0; h < 3; ++h) {
        launch.stdFds[h] = HostDescriptor(std::uint16_t(h));
        console = console || launch.stdFds[h] < 0;
    }
    if (!console) return;
    std::string why;
    if (!OpenSysopTerminal(terminal, why)) {
        // Said for the shell the sysop meant to use; a command's output has nowhere to go.
        if (interactive) SayNoTerminal(host, why);
        launch.nullDevice = open("/dev/null", O_RDWR | O_CLOEXEC);
    }
    for (int& fd : launch.stdFds) {
        if (fd < 0) fd = terminal.Fd >= 0 ? terminal.Fd : launch.nullDevice;
    }
}

void LaunchOf(const std::string& host, std::string_view tail,
              const std::vector<std::string>& environment, Launch& launch, ChildTerminal& terminal,
              ShellStartup& startup) {
    launch.args = Arguments(tail);
    bool interactive = std::find(launch.args.begin(), launch.args.end(), "-c") == launch.args.end();
    launch.args.insert(launch.args.begin(), host);
    launch.env = environment;
    ConsoleOf(host, interactive, launch, terminal);
    if (terminal.Master >= 0) {
        RemoveVariable(launch.env, "TERM");
        RemoveVariable(launch.env, "COLUMNS");
        RemoveVariable(launch.env, "LINES");
        launch.env.emplace_back(kSeatTerm);
    }
    startup.Make(KindOf(host), launch.env, launch.args, interactive);
    launch.dir = HostCurrentDirectory(CurrentDrive());
}

std::vector<char*> PointersOf(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Ctrl-\ at the terminal is the child's while it runs, not the door's (Ctrl-C reaches only the
// child's process group; SIGINT from outside is kept as the door's other stop requests are).
struct QuitToChild {
    struct sigaction oldQuit {};
    QuitToChild() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGQUIT, &ignore, &oldQuit);
    }
    ~QuitToChild() { sigaction(SIGQUIT, &oldQuit, nullptr); }
    QuitToChild(const QuitToChild&) = delete;
    QuitToChild& operator=(const QuitToChild&) = delete;
};

// Every descriptor from 3 up but Keep; one at a time where the kernel has no close_range.
void CloseAllBut(int keep) {
    bool closed = (keep <= 3 || syscall(SYS_close_range, 3u, unsigned(keep - 1), 0u) == 0) &&
                  syscall(SYS_close_range, unsigned(keep + 1), ~0u, 0u) == 0;
    if (closed) return;
    long most = sysconf(_SC_OPEN_MAX);
    for (int fd = 3; fd < (most > 0 ? most : 1024); ++fd) {
        if (fd != keep) close(fd);
    }
}

// In the forked child: the signals as a new program expects them, a process group of its own
// (on the seat's pseudo-terminal a session of its own), the standard handles in place, the
// door's directory, then the program. What keeps it from starting goes back on ReportFd.
[[noreturn]] void BecomeChild(const std::string& host, const Launch& launch,
                              const ChildTerminal& terminal, char* const* argv, char* const* envp,
                              int reportFd) {
    for (int s : {SIGINT, SIGQUIT, SIGPIPE, SIGHUP, SIGTERM, SIGXFSZ, SIGTTOU, SIGTTIN, SIGTSTP})
        signal(s, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (terminal.Master >= 0) {
        setsid();
        ioctl(terminal.Fd, TIOCSCTTY, 0);
    } else {
        setpgid(0, 0);
        if (terminal.Foreground) TakeForeground(terminal.Fd, getpid());
    }
    int moved[3];
    for (int h = 0; h < 3; ++h) moved[h] = fcntl(launch.stdFds[h], F_DUPFD_CLOEXEC, 10);
    for (int h = 0; h < 3; ++h) {
        // A handle that has nothing to be is closed rather than left as the door's.
        if (moved[h] >= 0) {
            dup2(moved[h], h);
        } else {
            close(h);
        }
    }
    if (!launch.dir.empty() && chdir(launch.dir.c_str()) != 0) {
        // The directory is gone: the child starts where the door is.
    }
    // The child sees the standard handles only, as DOS gives a child.
    CloseAllBut(reportFd);
    execve(host.c_str(), argv, envp);
    int err = errno;
    if (write(reportFd, &err, sizeof err) < 0) _exit(127);
    _exit(127);
}

int ProcessDescriptor(pid_t pid) {
#ifdef SYS_pidfd_open
    return int(syscall(SYS_pidfd_open, pid, 0));
#else
    return -1;
#endif
}

// Waits for the child's end; the seat relays its pseudo-terminal meanwhile.
int WaitForChild(pid_t pid, const ChildTerminal& terminal) {
    int status = 0;
    if (terminal.Relay == nullptr) {
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return status;
    }
    int ended = ProcessDescriptor(pid);
    for (;;) {
        pid_t w = waitpid(pid, &status, WNOHANG);
        if (w == pid || (w < 0 && errno != EINTR)) break;
        terminal.Relay->Pump(terminal.Relay->Context, ended, kRelayTurnMs);
    }
    if (ended >= 0) close(ended);
    return status;
}

// Waits for the child's end: its exit code and termination type, or the DOS error for a
// program that did not start.
std::uint16_t AwaitChild(pid_t pid, int reportFd, const ChildTerminal& terminal, std::uint8_t& code,
                         std::uint8_t& type) {
    if (terminal.Master < 0 && terminal.Fd >= 0) {
        setpgid(pid, pid);
        if (terminal.Foreground) TakeForeground(terminal.Fd, pid);
    }
    int err = 0;
    ssize_t n;
    while ((n = read(reportFd, &err, sizeof err)) < 0 && errno == EINTR) {
    }
    int status = WaitForChild(pid, terminal);
    if (terminal.Foreground) TakeForeground(terminal.Fd, getpgrp());
    if (n == sizeof err) return ExecErrorOf(err);
    if (WIFSIGNALED(status)) {
        code = 0;
        type = WTERMSIG(status) == SIGINT ? kEndedByCtrlBreak : kEndedByCriticalError;
    } else {
        code = std::uint8_t(WEXITSTATUS(status));
        type = kEndedNormally;
    }
    return kNoError;
}

}  // namespace

std::uint16_t RunHostProgram(const std::string& host, std::string_view tail,
                             const std::vector<std::string>& environment, std::uint8_t& code,
                             std::uint8_t& type) {
    ChildTerminal terminal;
    ShellStartup startup;
    Launch launch;
    LaunchOf(host, tail, environment, launch, terminal, startup);
    std::vector<char*> argv = PointersOf(launch.args), envp = PointersOf(launch.env);
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return kInsufficientMemory;

    // What the door sent its caller last leaves now: the machine stands still while the
    // program runs.
    events::SendPendingOutput(kSendPendingMicros);
    screen::PutAside();
    const host_terminal::Relay* relay = terminal.Relay;
    if (relay != nullptr) relay->Begin(relay->Context, terminal.Master);
    std::uint16_t result = kInsufficientMemory;
    {
        QuitToChild quit;
        // Should the door be killed while the program runs, the files it must not leave go.
        Leftovers leftovers;
        pid_t pid = fork();
        if (pid == 0) BecomeChild(host, launch, terminal, argv.data(), envp.data(), report[1]);
        close(report[1]);
        if (pid > 0) result = AwaitChild(pid, report[0], terminal, code, type);
        close(report[0]);
        leftovers.ProgramIsBack();
    }
    if (relay != nullptr) relay->End(relay->Context);
    screen::TakeBack();
    return result;
}

}  // namespace platform::dos
