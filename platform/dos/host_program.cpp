#include "platform/dos/host_program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/core/events.h"
#include "platform/core/short_str.h"
#include "platform/dos/directories.h"
#include "platform/dos/dos_interface.h"
#include "platform/dos/file_table.h"
#include "platform/dos/process.h"
#include "platform/screen/screen.h"

namespace platform::dos {

namespace {

constexpr std::uint32_t kSendPendingMicros = 500000;

bool IsPosixShell(const std::string& host) {
    std::string base = host.substr(host.find_last_of('/') + 1);
    for (const char* shell : {"sh", "bash", "dash", "ksh", "mksh", "zsh", "ash", "posh"}) {
        if (base == shell) return true;
    }
    return false;
}

// DOS prompt codes ($ and a letter) and what a POSIX shell's PS1 says for them; $N, the
// current drive, is worked out when the prompt is.
struct PromptCode {
    char Code;
    const char* Text;
};
constexpr PromptCode kPromptCodes[] = {
    {'_', "\n"}, {'P', "${PWD}"}, {'G', ">"},   {'L', "<"},
    {'B', "|"},  {'Q', "="},      {'$', "\\$"}, {'E', "\x1b"},
};

std::string PromptCodeText(char code) {
    if (code == 'N') return std::string(1, char('A' + CurrentDrive()));
    for (const PromptCode& p : kPromptCodes) {
        if (p.Code == code) return p.Text;
    }
    return std::string();  // DOS shows nothing for an unknown code
}

// DOS prompt codes into a POSIX shell's PS1 (which the shell expands at every prompt).
std::string PromptForShell(std::string_view prompt) {
    std::string ps1;
    for (std::size_t i = 0; i < prompt.size(); ++i) {
        char c = prompt[i];
        if (c != '$' || i + 1 == prompt.size()) {
            if (c == '\\' || c == '`' || c == '$') ps1 += '\\';
            ps1 += c;
            continue;
        }
        ps1 += PromptCodeText(UpCase(prompt[++i]));
    }
    return ps1;
}

// An interactive POSIX shell reads the file that ENV names: there EXIT, as DOS spells it,
// ends the shell too, and a file the sysop's own ENV named is read after it. The file is
// private and goes when the shell has ended.
struct ShellStartup {
    std::string path;
    void Make(std::vector<std::string>& env) {
        char name[] = "/tmp/gantry-shell-XXXXXX";
        int fd = mkstemp(name);
        if (fd < 0) return;
        path = name;
        std::string text = "alias EXIT=exit\n";
        for (std::string& e : env) {
            if (e.compare(0, 4, "ENV=") != 0) continue;
            std::string quoted;
            for (char c : e.substr(4))
                quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
            text += ". '" + quoted + "'\n";
            e = "GANTRY_SYSOP_ENV=" + e.substr(4);
        }
        bool written = write(fd, text.data(), text.size()) == ssize_t(text.size());
        close(fd);
        if (written) env.push_back("ENV=" + path);
    }
    ~ShellStartup() {
        if (!path.empty()) unlink(path.c_str());
    }
};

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

// What the child is started with: its arguments, its environment (for a POSIX shell with the
// prompt and the startup file), and the host descriptors of its standard handles.
struct Launch {
    std::vector<std::string> args, env;
    int stdFds[3];
};

Launch LaunchOf(const std::string& host, std::string_view tail,
                const std::vector<std::string>& environment, ShellStartup& startup) {
    Launch launch;
    launch.args = Arguments(tail);
    launch.args.insert(launch.args.begin(), host);
    launch.env = environment;
    if (IsPosixShell(host)) {
        for (const std::string& e : environment) {
            if (e.compare(0, 7, "PROMPT=") == 0)
                launch.env.push_back("PS1=" + PromptForShell(e.substr(7)));
        }
        startup.Make(launch.env);
    }
    // Standard handles as the PSP holds them: a file, or the terminal the door started on.
    for (int h = 0; h < 3; ++h) {
        int fd = HostDescriptor(std::uint16_t(h));
        launch.stdFds[h] = fd >= 0 ? fd : h;
    }
    return launch;
}

std::vector<char*> PointersOf(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Ctrl-C and Ctrl-\ at the terminal are the child's while it runs, not the door's.
struct TerminalKeysToChild {
    struct sigaction oldInt {
    }, oldQuit{};
    TerminalKeysToChild() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGINT, &ignore, &oldInt);
        sigaction(SIGQUIT, &ignore, &oldQuit);
    }
    ~TerminalKeysToChild() {
        sigaction(SIGINT, &oldInt, nullptr);
        sigaction(SIGQUIT, &oldQuit, nullptr);
    }
    TerminalKeysToChild(const TerminalKeysToChild&) = delete;
    TerminalKeysToChild& operator=(const TerminalKeysToChild&) = delete;
};

// In the forked child: the signals as a new program expects them, the standard handles in
// place, then the program. What keeps it from starting goes back to the door on ReportFd.
[[noreturn]] void BecomeChild(const std::string& host, const Launch& launch, char* const* argv,
                              char* const* envp, int reportFd) {
    for (int s : {SIGINT, SIGQUIT, SIGPIPE, SIGHUP, SIGTERM, SIGXFSZ}) signal(s, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    int moved[3];
    for (int h = 0; h < 3; ++h) moved[h] = fcntl(launch.stdFds[h], F_DUPFD_CLOEXEC, 10);
    for (int h = 0; h < 3; ++h) {
        if (moved[h] >= 0) dup2(moved[h], h);
    }
    execve(host.c_str(), argv, envp);
    int err = errno;
    if (write(reportFd, &err, sizeof err) < 0) _exit(127);
    _exit(127);
}

// Waits for the child's end: its exit code and termination type, or the DOS error for a
// program that did not start.
std::uint16_t AwaitChild(pid_t pid, int reportFd, std::uint8_t& code, std::uint8_t& type) {
    int err = 0;
    ssize_t n;
    while ((n = read(reportFd, &err, sizeof err)) < 0 && errno == EINTR) {
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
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
    ShellStartup startup;
    Launch launch = LaunchOf(host, tail, environment, startup);
    std::vector<char*> argv = PointersOf(launch.args), envp = PointersOf(launch.env);
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return kInsufficientMemory;

    // What the door sent its caller last leaves now: the machine stands still while the
    // program runs.
    events::SendPendingOutput(kSendPendingMicros);
    screen::PutAside();
    std::uint16_t result = kInsufficientMemory;
    {
        TerminalKeysToChild keys;
        pid_t pid = fork();
        if (pid == 0) BecomeChild(host, launch, argv.data(), envp.data(), report[1]);
        close(report[1]);
        if (pid > 0) result = AwaitChild(pid, report[0], code, type);
        close(report[0]);
    }
    screen::TakeBack();
    return result;
}

}  // namespace platform::dos
