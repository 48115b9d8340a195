/*
 * Runs programs, shell commands and forked test bodies in child processes and hands back their
 * exit codes or output. StartChild and WaitChildExit form a pair: the first returns a process id,
 * and the second collects it or kills it when its time is up; RunForked ends in the same wait. The
 * two launchers set directory, environment and descriptors between fork and exec, and leave with
 * 126 if the directory cannot be entered or 127 if exec fails. DropRoot instead changes the
 * calling process itself, for good.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/screen/screen.h"

extern char** environ;  // NOLINT

namespace testsupport {

namespace {

// The child's side of StartChild: everything it needs was made before the fork.
[[noreturn]] void ExecLaunched(const ChildLaunch& launch, char* const* argv) {
    if (chdir(launch.Dir.c_str()) != 0) _exit(126);
    for (const std::string& entry : launch.Environment) {
        const std::size_t eq = entry.find('=');
        const std::string name = entry.substr(0, eq);
        // A=1 sets A, while A= and a bare A both remove it from the inherited environment.
        if (eq == std::string::npos || eq + 1 == entry.size()) {
            unsetenv(name.c_str());
        } else {
            setenv(name.c_str(), entry.c_str() + eq + 1, 1);
        }
    }
    const int devnull = open("/dev/null", O_RDWR);
    const int err = launch.ErrorLog.empty()
                        ? devnull
                        : open(launch.ErrorLog.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    dup2(devnull, 0);
    dup2(devnull, 1);
    dup2(err, 2);
    // Closes the originals of the copies just made, along with descriptors inherited from the
    // test, such as pipe ends that would otherwise stay open in the child.
    for (int fd = 3; fd < 256; ++fd) close(fd);
    execvp(argv[0], argv);
    _exit(127);
}

}  // namespace

pid_t StartChild(const ChildLaunch& launch) {
    std::vector<std::string> args{launch.Program};
    args.insert(args.end(), launch.Args.begin(), launch.Args.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of args, so args has to be complete first: growing it
    // later could move them.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) ExecLaunched(launch, argv.data());
    return pid;
}

std::string CommandOutput(const std::string& command) {
    std::string text;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return text;
    char buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    pclose(p);
    return text;
}

// Gives the exit code, -1 if the child ended otherwise, such as by a signal, or -2 if it was
// killed here for taking too long. The wait after the kill clears the ended process from the
// system.
int WaitChildExit(pid_t pid, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -2;
}

ForkedRun RunForked(const std::function<int()>& body, int ms) {
    int out[2];
    if (pipe(out) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(out[0]);
        const int code = body();
        const std::string screen = platform::screen::ScreenText();
        std::size_t at = 0;
        while (at < screen.size()) {
            const ssize_t n = write(out[1], screen.data() + at, screen.size() - at);
            if (n <= 0) break;
            at += std::size_t(n);
        }
        // An exit status has eight bits: -1 arrives as 255. _exit skips the exit handlers and
        // stream buffers copied from the parent.
        _exit(code & 0xFF);
    }
    // While the parent held this end open, read would never report the end of the child's output.
    close(out[1]);
    ForkedRun run;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    char buffer[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        pollfd p{out[0], POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0) break;
        const ssize_t n = read(out[0], buffer, sizeof(buffer));
        if (n <= 0) break;
        run.Screen.append(buffer, std::size_t(n));
    }
    close(out[0]);
    // After the time is up the child gets one more second before it is killed. A failed fork must
    // not reach the wait, because -1 there means any child, and for kill nearly every process.
    run.ExitCode = pid < 0 ? -1 : WaitChildExit(pid, 1000);
    return run;
}

bool DropRoot() {
    if (geteuid() != 0) return true;
    constexpr uid_t kNobody = 65534;
    // The user id goes last, since without root the groups can no longer be changed. Setting the
    // real, effective and saved ids leaves no way back.
    return setgroups(0, nullptr) == 0 && setresgid(kNobody, kNobody, kNobody) == 0 &&
           setresuid(kNobody, kNobody, kNobody) == 0;
}

namespace {

std::string ReadAll(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) return text;
        text.append(buffer, std::size_t(n));
    }
}

[[noreturn]] void ExecPiped(const std::string& program, const std::string& dir,
                            const std::vector<std::string>& args,
                            const std::vector<std::string>& env, int out, int err) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    std::vector<std::string> names;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (entry.starts_with("GANTRY_") || entry.starts_with("PCEXPRESS=")) {
            names.push_back(entry.substr(0, entry.find('=')));
        }
    }
    // Names are gathered first because unsetenv rearranges the array that the loop walks.
    for (const std::string& name : names) unsetenv(name.c_str());
    // putenv keeps the pointer instead of copying; the strings in env live until exec replaces the
    // process.
    for (const std::string& entry : env) putenv(const_cast<char*>(entry.c_str()));
    const int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
}

}  // namespace

PipedRun RunPiped(const std::string& program, const std::string& dir,
                  const std::vector<std::string>& args, const std::vector<std::string>& env,
                  int ms) {
    int out[2], err[2];
    PipedRun run;
    // Both pipes close at exec, but the copies dup2 makes as 1 and 2 do not inherit that flag and
    // stay open for the program.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return run;
    const pid_t pid = fork();
    if (pid == 0) ExecPiped(program, dir, args, env, out[1], err[1]);
    close(out[1]);
    close(err[1]);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGTERM);
            // SIGTERM lets the program end in its own way, so a late run can still give an exit
            // code of its own.
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    run.Code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Output beyond a pipe's buffer would have stopped the run: these are short texts.
    run.Out = ReadAll(out[0]);
    run.Err = ReadAll(err[0]);
    close(out[0]);
    close(err[0]);
    return run;
}

}  // namespace testsupport
