// The built door with a caller who never types, on a clock sixty times as fast: the caller
// on a TCP connection is warned, timed out, and the connection closes; exit code 0.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tests/e2e/line_caller.h"
#include "tests/support/child_process.h"
#include "tests/support/headless_door.h"
#include "tests/support/loopback.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(TimeoutBinaryTest, AnIdleCallerIsWarnedAndTimedOutOnAFastClock) {
    const testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteCallerDropFile(DROPFILE_TOOL, dir.Path(), "Idle Caller", 40));
    const int port = testsupport::FreeTcpPort();

    // Three minutes of idling in three seconds.
    const pid_t door = testsupport::StartHeadlessDoor(ONELINER_BINARY, dir.Path(), port,
                                                      {"GANTRY_CLOCK=2026-12-22T12:00:00@60"});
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
