// Several nodes adding lines to one wall at the same moment, and a node killed while it
// updates: no line is lost and the wall is never torn or short.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

// A child process as one node: its own machine, then the wall's update; with Go, once it
// reads a byte from Go, so that nodes started one by one all begin at the same moment.
pid_t StartNode(const std::string& line, int times, int go = -1) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    platform::Boot(testsupport::TestConfig());
    char c = 0;
    if (go >= 0 && read(go, &c, 1) != 1) _exit(4);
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

// The lines the wall has shown, oldest first: every wall read while nodes add lines must be
// fourteen of them in a row, at or after where the last read began, with any lines past the
// end new ones. A lost line (two nodes' updates from the same wall), a torn or repeated one
// breaks that.
struct WallHistory {
    std::vector<std::string> lines;
    std::size_t start = 0;  // where the last wall read began

    // Takes in a wall read; an empty string when it follows, else what is wrong.
    std::string Take(const std::vector<std::string>& wall) {
        if (wall.size() != 14) return "a wall of " + std::to_string(wall.size()) + " lines";
        auto at = std::find(lines.begin() + std::ptrdiff_t(start), lines.end(), wall[0]);
        std::size_t from = std::size_t(at - lines.begin());
        if (at == lines.end()) {
            // Fourteen lines and more were added since the last read: all of these are new.
            if (std::find(lines.begin(), lines.end(), wall[0]) != lines.end())
                return "an old line came back: " + wall[0];
        }
        for (std::size_t i = 0; i < wall.size(); ++i) {
            if (from + i < lines.size()) {
                if (lines[from + i] != wall[i])
                    return "line " + std::to_string(i + 1) + " is " + wall[i] + ", was " +
                           lines[from + i];
            } else if (std::find(lines.begin(), lines.end(), wall[i]) != lines.end()) {
                return "a line shown twice: " + wall[i];
            } else {
                lines.push_back(wall[i]);
            }
        }
        start = from;
        return "";
    }
};

TEST_F(WallConcurrencyTest, ThirtyTwoNodesAtOnceKeepEveryLineWholeAndInOrder) {
    constexpr int kNodes = 32;
    WallHistory history;
    std::string wall;
    for (int n = 1; n <= 14; ++n) {
        history.lines.push_back("old line " + std::to_string(n));
        wall += history.lines.back() + "\r\n";
    }
    testsupport::WriteWall(dir_, wall);
    // Lines of the full 70 characters, each node's its own (with " #0" the node adds).
    std::set<std::string> added;
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    std::vector<pid_t> nodes;
    for (int n = 0; n < kNodes; ++n) {
        std::string line = "node " + std::to_string(n) + " ";
        line += std::string(67 - line.size(), char('A' + n % 26));
        added.insert(line + " #0");
        nodes.push_back(StartNode(line, 1, go[0]));
    }
    ASSERT_EQ(write(go[1], std::string(kNodes, 'g').data(), kNodes), kNodes);
    int running = kNodes;
    while (running > 0) {
        std::string wrong = history.Take(WallLines(ReadWall(dir_)));
        ASSERT_EQ(wrong, "");
        for (pid_t& pid : nodes) {
            int status = 0;
            if (pid > 0 && waitpid(pid, &status, WNOHANG) == pid) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
                pid = -1;
                --running;
            }
        }
    }
    close(go[0]);
    close(go[1]);
    std::vector<std::string> after = WallLines(ReadWall(dir_));
    EXPECT_EQ(history.Take(after), "");
    // The fourteen newest are added lines, each whole and once.
    EXPECT_EQ(std::set<std::string>(after.begin(), after.end()).size(), 14u);
    for (const std::string& line : after) EXPECT_EQ(added.count(line), 1u) << line;
    for (std::size_t i = 14; i < history.lines.size(); ++i) {
        EXPECT_EQ(added.count(history.lines[i]), 1u) << history.lines[i];
    }
}

}  // namespace
