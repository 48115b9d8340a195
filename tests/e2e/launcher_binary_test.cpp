// The built door under gantry-door, as a Linux board runs it: the board accepts a caller,
// writes its own drop file and starts the launcher with the door; the caller plays the wall,
// the board keeps its connection, and the door's exit code comes back through the launcher.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "door/output_pipeline.h"
#include "tests/e2e/gantry_door_child.h"
#include "tests/e2e/line_caller.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wall_file.h"

namespace {

namespace fs = std::filesystem;
using e2etest::LineCaller;

constexpr const char* kNameLine = "@USERNAME@ was here on node @NODENR@";

// What a caller's Telnet client shows of the bytes: the commands and sub-negotiations taken
// out.
std::string ShownByTelnet(const std::string& bytes) {
    constexpr unsigned char kIac = 0xFF, kSb = 0xFA, kSe = 0xF0, kWill = 0xFB, kDont = 0xFE;
    std::string shown;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const unsigned char c = bytes[i];
        if (c != kIac || i + 1 >= bytes.size()) {
            shown += char(c);
            continue;
        }
        const unsigned char verb = bytes[++i];
        if (verb == kIac) {
            shown += char(kIac);
        } else if (verb >= kWill && verb <= kDont) {
            ++i;
        } else if (verb == kSb) {
            while (i + 1 < bytes.size() && !(bytes[i] == char(kIac) && bytes[i + 1] == char(kSe))) {
                ++i;
            }
            ++i;
        }
    }
    return shown;
}

class LauncherBinaryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directory(tmp_);
        // The wall as the board's callers left it; one line speaks of whoever reads it.
        testsupport::WriteWall(dir_.Path(), testsupport::NumberedWall(kNameLine));
    }

    // The board: listens on loopback, the caller connects, the board accepts.
    void CallerConnects(int& caller, int& board) {
        const int listener = testsupport::ListenOnLoopback(0);
        ASSERT_GE(listener, 0);
        caller = testsupport::ConnectToLoopback(testsupport::BoundPort(listener));
        ASSERT_GE(caller, 0);
        fcntl(caller, F_SETFD, FD_CLOEXEC);
        board = accept(listener, nullptr, nullptr);  // handed to the door: no close-on-exec
        ASSERT_GE(board, 0);
        close(listener);
    }
    std::string WriteDoor32(int socket) {
        std::string path = dir_ / "door32.sys";
        std::ofstream(path, std::ios::binary)
            << "2\r\n"
            << socket
            << "\r\n38400\r\nTest Board 1.0\r\n7\r\nJane Doe\r\nJaney\r\n30\r\n40\r\n1\r\n3\r\n";
        return path;
    }
    // The launcher with the built door, in the board's door directory.
    pid_t StartLauncher(const std::vector<std::string>& args) {
        const pid_t pid = fork();
        if (pid != 0) return pid;
        e2etest::ExecGantryDoor(dir_.Path(), tmp_, args);
    }
    std::string Wall() const { return testsupport::ReadWall(dir_.Path()); }

    testsupport::TempDir dir_;
    const std::string tmp_ = dir_ / "tmp";
};

TEST_F(LauncherBinaryTest, ATelnetCallerTheBoardHandsOverPlaysTheWallAndStaysTheBoards) {
    int callerFd = -1, board = -1;
    CallerConnects(callerFd, board);
    const pid_t launcher = StartLauncher({"--door32", WriteDoor32(board)});
    LineCaller caller(callerFd);
    ASSERT_TRUE(caller.WaitFor("Janey was here on node 3")) << caller.Seen();
    // Before the first screen the caller's client shows nothing: the door's Telnet offer is
    // taken by the client as commands.
    const std::size_t clear = caller.Seen().find("\x1b[");
    ASSERT_NE(clear, std::string::npos);
    EXPECT_EQ(ShownByTelnet(caller.Seen().substr(0, clear)), "");
    ASSERT_TRUE(caller.WaitFor("Add a new line to oneliner")) << caller.Seen();
    ASSERT_TRUE(caller.Type("y"));
    ASSERT_TRUE(caller.WaitFor("characters")) << caller.Seen();
    ASSERT_TRUE(caller.Type("from another board\r"));
    EXPECT_EQ(testsupport::WaitChildExit(launcher), 0);
    EXPECT_TRUE(Wall().ends_with("from another board\r\n")) << Wall();
    EXPECT_TRUE(fs::is_empty(tmp_)) << "the private directory is left behind";

    // The board still has its caller: bytes go both ways on the connection it kept.
    ASSERT_EQ(write(board, "B", 1), 1);
    EXPECT_TRUE(caller.WaitFor("B", 2000));
    ASSERT_TRUE(caller.Type("C"));
    pollfd p{board, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 2000), 1);
    char c = 0;
    ASSERT_EQ(read(board, &c, 1), 1);
    EXPECT_EQ(c, 'C');
    close(board);
    close(callerFd);
}

TEST_F(LauncherBinaryTest, ACallerWhoHangsUpGives99ThroughTheLauncher) {
    int callerFd = -1, board = -1;
    CallerConnects(callerFd, board);
    const pid_t launcher = StartLauncher({"--door32", WriteDoor32(board)});
    LineCaller caller(callerFd);
    ASSERT_TRUE(caller.WaitFor("Add a new line to oneliner")) << caller.Seen();
    close(callerFd);
    EXPECT_EQ(testsupport::WaitChildExit(launcher), door::kNoCarrierExitCode);
    EXPECT_TRUE(fs::is_empty(tmp_));
    close(board);
}

// The board's hang-up or termination reaches the door, which ends as for a lost carrier.
TEST_F(LauncherBinaryTest, TheBoardsSignalsReachTheDoor) {
    for (int number : {SIGHUP, SIGTERM}) {
        SCOPED_TRACE(strsignal(number));
        int callerFd = -1, board = -1;
        CallerConnects(callerFd, board);
        const pid_t launcher = StartLauncher({"--door32", WriteDoor32(board)});
        LineCaller caller(callerFd);
        ASSERT_TRUE(caller.WaitFor("Add a new line to oneliner")) << caller.Seen();
        kill(launcher, number);
        EXPECT_EQ(testsupport::WaitChildExit(launcher), door::kNoCarrierExitCode);
        EXPECT_TRUE(fs::is_empty(tmp_));
        close(board);
        close(callerFd);
    }
}

// A caller at the board's own screen: the door takes the terminal the launcher was started on.
TEST_F(LauncherBinaryTest, ALocalCallInATerminal) {
    struct Case {
        const char* Option;
        const char* File;
        std::string Content;
        const char* Shown;
    };
    std::string doorSys;
    for (int n = 1; n <= 52; ++n) {
        doorSys += n == 1    ? "COM0:"
                   : n == 10 ? "Jane Q Doe"
                   : n == 4  ? "2"
                   : n == 20 ? "GR"
                   : n == 36 ? ""
                             : "1";
        doorSys += "\r\n";
    }
    const std::vector<Case> cases = {
        {"--doorsys", "DOOR.SYS", doorSys, "Jane Q Doe was here on node 2"},
        {"--dorinfo", "DORINFO1.DEF",
         "Board\nSAM\nSYSOP\nCOM0\n0 BAUD,N,8,1\n0\nJOHN\nSMITH\nSalem\n1\n50\n30\n0\n",
         "JOHN SMITH was here on node 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.File);
        const std::string file = dir_ / c.File;
        std::ofstream(file, std::ios::binary) << c.Content;
        winsize ws{};
        ws.ws_row = 25;
        ws.ws_col = 80;
        int terminal = -1;
        const pid_t launcher = forkpty(&terminal, nullptr, nullptr, &ws);
        if (launcher == 0) {
            if (chdir(dir_.Path().c_str()) != 0) _exit(126);
            setenv("TERM", "xterm", 1);
            setenv("TMPDIR", tmp_.c_str(), 1);
            for (const char* name : {"PCEXPRESS", "GANTRY_COM1", "GANTRY_SCREEN"}) unsetenv(name);
            execl(GANTRY_DOOR_BINARY, GANTRY_DOOR_BINARY, c.Option, file.c_str(), "--",
                  ONELINER_BINARY, nullptr);
            _exit(127);
        }
        LineCaller sysop(terminal);
        ASSERT_TRUE(sysop.WaitFor(c.Shown)) << sysop.Seen();
        ASSERT_TRUE(sysop.WaitFor("Add a new line to oneliner")) << sysop.Seen();
        ASSERT_TRUE(sysop.Type("y"));
        ASSERT_TRUE(sysop.WaitFor("characters")) << sysop.Seen();
        // Keys one at a time, as a sysop types them.
        for (char key : std::string("at the board ") + c.Option + "\r") {
            ASSERT_TRUE(sysop.Type(std::string(1, key)));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(sysop.WaitForEnd(10000));  // the door's last screen, read as it goes
        EXPECT_EQ(testsupport::WaitChildExit(launcher), 0);
        close(terminal);
        EXPECT_TRUE(Wall().ends_with(std::string("at the board ") + c.Option + "\r\n")) << Wall();
        EXPECT_TRUE(fs::is_empty(tmp_));
    }
}

}  // namespace

namespace {

// A file-size limit too small for the new wall, as a board's ulimit may set it: the rewrite
// fails as on a full disk, the run-time's report reaches the door's standard output, the door
// ends with an exit code of its own (not the signal's), and nothing is left beside the wall.
TEST_F(LauncherBinaryTest, AFileSizeLimitStopsTheRewriteAndTheDoorStillEndsWithACode) {
    const struct {
        const char* Name;
        const char* Limit;  // bytes a file may grow to
        bool ErrorsToFile;
    } cases[] = {
        {"600 bytes, standard error on a pipe", "--fsize=600", false},
        {"no byte at all, standard error to a file", "--fsize=0", true},
    };
    // Lines long enough that the new wall (about 900 bytes) is past the first limit.
    std::string wall;
    for (int n = 1; n <= 14; ++n)
        wall += "line " + std::to_string(n) + std::string(55, '.') + "\r\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::ofstream(dir_ / "KOV!TEXT.DAT", std::ios::binary) << wall;
        int callerFd = -1, board = -1;
        CallerConnects(callerFd, board);
        const std::string drop = WriteDoor32(board);
        int out[2];
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
        const std::string errors = dir_ / "errors.log";
        const pid_t launcher = fork();
        if (launcher == 0) {
            if (chdir(dir_.Path().c_str()) != 0) _exit(126);
            for (const char* name : {"PCEXPRESS", "GANTRY_COM1", "GANTRY_SCREEN"}) unsetenv(name);
            setenv("TMPDIR", tmp_.c_str(), 1);
            dup2(open("/dev/null", O_RDONLY), 0);
            dup2(out[1], 1);
            if (c.ErrorsToFile) dup2(open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
            execl(GANTRY_DOOR_BINARY, GANTRY_DOOR_BINARY, "--door32", drop.c_str(), "--", "prlimit",
                  c.Limit, ONELINER_BINARY, nullptr);
            _exit(127);
        }
        close(out[1]);
        LineCaller caller(callerFd);
        ASSERT_TRUE(caller.WaitFor("Add a new line to oneliner")) << caller.Seen();
        ASSERT_TRUE(caller.Type("y"));
        ASSERT_TRUE(caller.WaitFor("characters")) << caller.Seen();
        ASSERT_TRUE(caller.Type("past the limit\r"));
        // The board keeps the line: the caller reads the report and stays the board's.
        EXPECT_TRUE(caller.WaitFor("I/O ERROR: Disk write error at ")) << caller.Seen();
        const int code = testsupport::WaitChildExit(launcher);
        std::string shown;
        char buffer[4096];
        for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) {
            shown.append(buffer, std::size_t(n));
        }
        close(out[0]);
        // The drop file's write-back at the end is past the limit too: the run-time's code for
        // a disk write error, where SIGXFSZ would have given 128 + 25.
        EXPECT_EQ(code, 101);
        EXPECT_NE(shown.find("  * Gantry has trapped a runtime error."), std::string::npos)
            << shown;
        EXPECT_NE(shown.find("  I/O ERROR: Disk write error at "), std::string::npos) << shown;
        EXPECT_EQ(Wall(), wall);
        EXPECT_FALSE(fs::exists(dir_ / "KOV!TEXT.$$$"));
        EXPECT_TRUE(fs::is_empty(tmp_));
        close(board);
        close(callerFd);
    }
}

}  // namespace
