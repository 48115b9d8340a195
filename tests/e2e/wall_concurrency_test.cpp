// Several nodes adding lines to one wall at the same moment, and a node killed while it
// updates: no line is lost and the wall is never torn or short.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/oneliner_wall.h"
#include "app/program.h"
#include "door/kit_units.h"
#include "platform/runtime/runtime.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/wall_file.h"

namespace {

using testsupport::ReadWall;
using testsupport::WallLines;
using WallConcurrencyTest = testsupport::TempDirMachineTest;

// A child process as one node: its own machine, then the wall's update.
pid_t StartNode(const std::string& line, int times) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    platform::Boot(testsupport::TestConfig());
    platform::clock::UseRealClock();  // waiting for the other nodes takes real time
    door::StartKitUnits();
    try {
        for (int i = 0; i < times; ++i) app::UpdateWall(line + " #" + std::to_string(i));
    } catch (...) {
        std::fprintf(stderr, "node failed: run-time error %d\n", platform::runtime::ExitCode);
        _exit(3);
    }
    _exit(0);
}

TEST_F(WallConcurrencyTest, EightNodesAtOnceLoseNoLine) {
    door::StartKitUnits();
    app::LoadWall();  // creates the default wall
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        std::vector<std::string> before = WallLines(ReadWall(dir_));
        ASSERT_EQ(before.size(), 14u);
        std::vector<pid_t> nodes;
        for (int n = 0; n < 8; ++n) {
            nodes.push_back(
                StartNode("round " + std::to_string(round) + " node " + std::to_string(n), 1));
        }
        for (pid_t pid : nodes) {
            int status = 0;
            waitpid(pid, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        std::vector<std::string> after = WallLines(ReadWall(dir_));
        ASSERT_EQ(after.size(), 14u);
        // The six newest lines from before stay, in order, followed by all eight new ones.
        EXPECT_EQ(std::vector<std::string>(after.begin(), after.begin() + 6),
                  std::vector<std::string>(before.begin() + 8, before.end()));
        std::set<std::string> added(after.begin() + 6, after.end());
        for (int n = 0; n < 8; ++n) {
            EXPECT_EQ(added.count("round " + std::to_string(round) + " node " + std::to_string(n) +
                                  " #0"),
                      1u);
        }
    }
}

TEST_F(WallConcurrencyTest, ANodeKilledDuringItsUpdateLeavesAWholeWall) {
    door::StartKitUnits();
    app::LoadWall();
    for (int kill = 0; kill < 25; ++kill) {
        SCOPED_TRACE(kill);
        pid_t node = StartNode("killed node", 100000);
        std::this_thread::sleep_for(std::chrono::microseconds(300 + 997 * (kill % 13)));
        ::kill(node, SIGKILL);
        int status = 0;
        waitpid(node, &status, 0);
        std::vector<std::string> lines = WallLines(ReadWall(dir_));
        ASSERT_EQ(lines.size(), 14u);
        for (const std::string& line : lines) {
            EXPECT_TRUE(line == app::DefaultWallLine().Str() || line.rfind("killed node #", 0) == 0)
                << line;
        }
    }
}

}  // namespace
