// The built door with a caller who never types, on a clock sixty times as fast: the caller
// on a TCP connection is warned, timed out, and the connection closes; exit code 0.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/loopback.h"
#include "tests/support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

// Everything the door sends until it closes the connection or the time is up; true when
// it closed.
bool ReadUntilClosed(int fd, std::string& seen, int ms) {
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n <= 0) return true;
        seen.append(buf, std::size_t(n));
    }
    return false;
}

TEST(TimeoutBinaryTest, AnIdleCallerIsWarnedAndTimedOutOnAFastClock) {
    const testsupport::TempDir dir;
    std::string cmd = std::string(DROPFILE_TOOL) + " write " + dir.Path() +
                      " --user 'Idle Caller' --time-left 40 --local no --com 1 > /dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const int port = testsupport::FreeTcpPort();

    pid_t door = fork();
    if (door == 0) {
        if (chdir(dir.Path().c_str()) != 0) _exit(126);
        setenv("PCEXPRESS", dir.Path().c_str(), 1);
        setenv("GANTRY_COM1", ("tcp-listen:127.0.0.1:" + std::to_string(port)).c_str(), 1);
        setenv("GANTRY_SCREEN", "headless", 1);
        // Three minutes of idling in three seconds.
        setenv("GANTRY_CLOCK", "2026-12-22T12:00:00@60", 1);
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(devnull, 1);
        dup2(devnull, 2);
        execl(ONELINER_BINARY, ONELINER_BINARY, nullptr);
        _exit(127);
    }
    int s = testsupport::ConnectToLoopback(port);
    ASSERT_GE(s, 0);
    std::string seen;
    EXPECT_TRUE(ReadUntilClosed(s, seen, 20000)) << seen;
    close(s);
    EXPECT_EQ(testsupport::WaitChildExit(door, 10000), 0);

    auto question = seen.find("Add a new line to oneliner");
    auto warning =
        seen.find("\x1b[1A\x07\x07Warning: Inactivity timeout in 60 sec.\x1b[1B\x1b[38D");
    auto timeout = seen.find("Gantry: Inactivity occured at 12:0");
    ASSERT_NE(question, std::string::npos) << seen;
    ASSERT_NE(warning, std::string::npos) << seen;
    ASSERT_NE(timeout, std::string::npos) << seen;
    EXPECT_LT(question, warning);
    EXPECT_LT(warning, timeout);
    EXPECT_NE(seen.find(" on Tuesday December 22, 2026.", timeout), std::string::npos);
}

}  // namespace
