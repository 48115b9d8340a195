// The built door with a caller who never types, on a clock sixty times as fast: the caller
// on a TCP connection is warned, timed out, and the connection closes; exit code 0.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/e2e/line_caller.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(TimeoutBinaryTest, AnIdleCallerIsWarnedAndTimedOutOnAFastClock) {
    const testsupport::TempDir dir;
    std::string cmd = std::string(DROPFILE_TOOL) + " write " + dir.Path() +
                      " --user 'Idle Caller' --time-left 40 --local no --com 1 > /dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const int port = testsupport::FreeTcpPort();

    const pid_t door =
        testsupport::StartChild({.Program = ONELINER_BINARY,
                                 .Dir = dir.Path(),
                                 .Environment = {"PCEXPRESS=" + dir.Path(),
                                                 "GANTRY_COM1=" + testsupport::TcpListenWire(port),
                                                 "GANTRY_SCREEN=headless",
                                                 // Three minutes of idling in three seconds.
                                                 "GANTRY_CLOCK=2026-12-22T12:00:00@60"}});
    int s = testsupport::ConnectToLoopback(port);
    ASSERT_GE(s, 0);
    e2etest::LineCaller caller(s);
    EXPECT_TRUE(caller.WaitForEnd(20000)) << caller.Seen();
    close(s);
    const std::string& seen = caller.Seen();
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
