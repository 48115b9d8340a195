#include "tests/support/child_process.h"

#include <grp.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "platform/screen/screen.h"

namespace testsupport {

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
        _exit(code & 0xFF);
    }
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
    run.ExitCode = pid < 0 ? -1 : WaitChildExit(pid, 1000);
    return run;
}

bool DropRoot() {
    if (geteuid() != 0) return true;
    constexpr uid_t kNobody = 65534;
    return setgroups(0, nullptr) == 0 && setresgid(kNobody, kNobody, kNobody) == 0 &&
           setresuid(kNobody, kNobody, kNobody) == 0;
}

}  // namespace testsupport
