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
        switch (UpCase(prompt[++i])) {
            case '_':
                ps1 += '\n';
                break;
            case 'P':
                ps1 += "${PWD}";
                break;
            case 'G':
                ps1 += '>';
                break;
            case 'L':
                ps1 += '<';
                break;
            case 'B':
                ps1 += '|';
                break;
            case 'Q':
                ps1 += '=';
                break;
            case '$':
                ps1 += "\\$";
                break;
            case 'E':
                ps1 += '\x1b';
                break;
            case 'N':
                ps1 += char('A' + CurrentDrive());
                break;
            default:
                break;  // DOS shows nothing for an unknown code
        }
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

}  // namespace

std::uint16_t RunHostProgram(const std::string& host, std::string_view tail,
                             const std::vector<std::string>& environment, std::uint8_t& code,
                             std::uint8_t& type) {
    std::vector<std::string> args = Arguments(tail);
    args.insert(args.begin(), host);
    std::vector<std::string> env = environment;
    ShellStartup startup;
    if (IsPosixShell(host)) {
        for (const std::string& e : environment) {
            if (e.compare(0, 7, "PROMPT=") == 0)
                env.push_back("PS1=" + PromptForShell(e.substr(7)));
        }
        startup.Make(env);
    }
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // Standard handles as the PSP holds them: a file, or the terminal the door started on.
    int stdFds[3];
    for (int h = 0; h < 3; ++h) {
        int fd = HostDescriptor(std::uint16_t(h));
        stdFds[h] = fd >= 0 ? fd : h;
    }
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return kInsufficientMemory;

    // What the door sent its caller last leaves now: the machine stands still while the
    // program runs.
    events::SendPendingOutput(kSendPendingMicros);
    screen::PutAside();
    struct sigaction ignore {
    }, oldInt{}, oldQuit{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    // Ctrl-C at the terminal is the child's, not the door's.
    sigaction(SIGINT, &ignore, &oldInt);
    sigaction(SIGQUIT, &ignore, &oldQuit);
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGINT, SIG_DFL);
        signal(SIGQUIT, SIG_DFL);
        signal(SIGPIPE, SIG_DFL);
        signal(SIGHUP, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        signal(SIGXFSZ, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        int moved[3];
        for (int h = 0; h < 3; ++h) moved[h] = fcntl(stdFds[h], F_DUPFD_CLOEXEC, 10);
        for (int h = 0; h < 3; ++h) {
            if (moved[h] >= 0) dup2(moved[h], h);
        }
        execve(host.c_str(), argv.data(), envp.data());
        int err = errno;
        if (write(report[1], &err, sizeof err) < 0) _exit(127);
        _exit(127);
    }
    close(report[1]);
    std::uint16_t result = kNoError;
    if (pid < 0) {
        result = kInsufficientMemory;
    } else {
        int err = 0;
        ssize_t n;
        while ((n = read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (n == sizeof err) {
            result = ExecErrorOf(err);
        } else if (WIFSIGNALED(status)) {
            code = 0;
            type = WTERMSIG(status) == SIGINT ? kEndedByCtrlBreak : kEndedByCriticalError;
        } else {
            code = std::uint8_t(WEXITSTATUS(status));
            type = kEndedNormally;
        }
    }
    close(report[0]);
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGQUIT, &oldQuit, nullptr);
    screen::TakeBack();
    return result;
}

}  // namespace platform::dos
