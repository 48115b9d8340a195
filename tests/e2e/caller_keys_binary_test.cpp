// Today's callers at the built door: the Home, End, Delete, Insert, F-key and application-mode
// arrow keys of VT terminals edit the line (or do nothing) and write nothing into the wall,
// on a raw TCP line and from a telnet,utf8 listener of the door server; an rlogin caller whose
// client sends LF for Enter adds their line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/gantry_door_child.h"
#include "tests/e2e/line_caller.h"
#include "tests/support/child_process.h"
#include "tests/support/headless_door.h"
#include "tests/support/loopback.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"
#include "tests/support/wall_file.h"

namespace {

using e2etest::LineCaller;

constexpr const char* kQuestion = "Add a new line to oneliner";
constexpr const char* kFrame = "characters";

// "world", then each VT form of Home and End with a character after it, Home and Delete, End,
// Insert, F1, F5 and Left twice in application mode, and a last character. The editor
// overwrites: Home 1 -> 1orld, End 2 -> 1orld2, ... 7orld2468; Home, Delete -> orld2468; End,
// Left, Left, ! -> orld24!8. Some keys go in two writes, as when cut across TCP segments.
const std::vector<std::string> kTyped = {
    "world",   "\x1b[1~1", "\x1b[4~2", "\x1b[7~3", "\x1b[8~4", "\x1bOH5", "\x1bOF6",
    "\x1b[H7", "\x1b",     "[F8",      "\x1b[1~",  "\x1b[3~",  "\x1b[4~", "\x1b[2~",
    "\x1bOP",  "\x1b[1",   "5~",       "\x1bOD",   "\x1bOD",   "!",
};
constexpr const char* kStored = "orld24!8";

void TypeAll(LineCaller& caller) {
    for (const std::string& piece : kTyped) ASSERT_TRUE(caller.Type(piece));
}

class CallerKeysTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs_tmp_ = dir_.Path() + "/tmp";
        ASSERT_EQ(mkdir(fs_tmp_.c_str(), 0700), 0);
        testsupport::WriteWall(dir_.Path(), testsupport::NumberedWall("the last line"));
    }
    void TearDown() override {
        for (pid_t pid : {door_, server_}) {
            if (pid <= 0) continue;
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (log_ >= 0) close(log_);
    }
    std::string LastWallLine() const {
        const auto lines = testsupport::WallLines(testsupport::ReadWall(dir_.Path()));
        return lines.empty() ? std::string() : lines.back();
    }

    // The door on a raw TCP line (no wire options); the caller's socket.
    int RawCall() {
        if (!testsupport::WriteCallerDropFile(DROPFILE_TOOL, dir_.Path(), "Raw Caller", 30)) {
            return -1;
        }
        const int port = testsupport::FreeTcpPort();
        door_ = testsupport::StartHeadlessDoor(ONELINER_BINARY, dir_.Path(), port);
        return testsupport::ConnectToLoopback(port);
    }

    // The door server with Args; its log on a pipe.
    void StartServer(const std::vector<std::string>& args) {
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
        server_ = fork();
        if (server_ == 0) {
            dup2(fds[1], 2);
            e2etest::ExecGantryDoor(dir_.Path(), fs_tmp_, args);
        }
        close(fds[1]);
        log_ = fds[0];
        fcntl(log_, F_SETFL, O_NONBLOCK);
    }
    std::string Log() {
        char buf[4096];
        ssize_t n;
        while ((n = read(log_, buf, sizeof buf)) > 0) logText_.append(buf, std::size_t(n));
        return logText_;
    }
    int PortOf(const std::string& kind) {
        const std::regex said("event=listen kind=" + kind + " address=127\\.0\\.0\\.1:([0-9]+)");
        int port = -1;
        testsupport::Until(
            [&] {
                std::smatch m;
                const std::string log = Log();
                if (std::regex_search(log, m, said)) port = std::stoi(m[1]);
                return port >= 0;
            },
            5000, 10);
        return port;
    }
    bool WaitForLog(const std::string& text) {
        return testsupport::Until([&] { return Log().find(text) != std::string::npos; }, 8000, 5);
    }

    testsupport::TempDir dir_;
    std::string fs_tmp_;
    pid_t door_ = -1, server_ = -1;
    int log_ = -1;
    std::string logText_;
};

TEST_F(CallerKeysTest, VtKeysEditTheLineOnARawLine) {
    const int fd = RawCall();
    ASSERT_GE(fd, 0);
    LineCaller caller(fd);
    ASSERT_TRUE(caller.WaitFor(kQuestion)) << caller.Seen();
    ASSERT_TRUE(caller.Type("y"));
    ASSERT_TRUE(caller.WaitFor(kFrame)) << caller.Seen();
    TypeAll(caller);
    ASSERT_TRUE(caller.Type("\r"));
    EXPECT_TRUE(caller.WaitForEnd());
    close(fd);
    EXPECT_EQ(testsupport::WaitChildExit(door_), 0);
    door_ = -1;
    EXPECT_EQ(LastWallLine(), kStored);
}

TEST_F(CallerKeysTest, VtKeysEditTheLineFromATelnetUtf8ListenerAndRloginTakesLfAsEnter) {
    StartServer({"--serve", "telnet:127.0.0.1:0,utf8", "--serve", "rlogin:0", "--nodes", "1-2"});
    const int telnet = PortOf("telnet"), rlogin = PortOf("rlogin");
    ASSERT_GT(telnet, 0) << Log();
    ASSERT_GT(rlogin, 0) << Log();

    const int fd = testsupport::ConnectToLoopbackFrom("127.0.0.1", telnet);
    ASSERT_GE(fd, 0);
    LineCaller caller(fd);
    ASSERT_TRUE(caller.WaitFor(kQuestion)) << caller.Seen();
    // The art arrives as UTF-8: this listener's own option.
    EXPECT_NE(caller.Seen().find("\u2584\u2580\u2580\u2580\u2584"), std::string::npos);
    ASSERT_TRUE(caller.Type("y"));
    ASSERT_TRUE(caller.WaitFor(kFrame)) << caller.Seen();
    TypeAll(caller);
    ASSERT_TRUE(caller.Type("\r\n"));  // Enter as a telnet client in character mode sends it
    EXPECT_TRUE(caller.WaitForEnd());
    close(fd);
    ASSERT_TRUE(WaitForLog("name=\"Guest\" outcome=ended exit=0 ")) << Log();
    EXPECT_EQ(LastWallLine(), kStored);

    // An rlogin client that edits the line itself sends it with LF.
    const int r = testsupport::ConnectToLoopbackFrom("127.0.0.1", rlogin);
    ASSERT_GE(r, 0);
    LineCaller plink(r);
    ASSERT_TRUE(plink.Type(std::string("\0bbs\0Pat Link\0ansi/38400\0", 25)));
    ASSERT_TRUE(plink.WaitFor(kQuestion)) << plink.Seen();
    ASSERT_TRUE(plink.Type("y"));
    ASSERT_TRUE(plink.WaitFor(kFrame)) << plink.Seen();
    ASSERT_TRUE(plink.Type("from plink\n"));
    EXPECT_TRUE(plink.WaitForEnd());
    close(r);
    ASSERT_TRUE(WaitForLog("name=\"Pat Link\" outcome=ended exit=0 ")) << Log();
    EXPECT_EQ(LastWallLine(), "from plink");
    kill(server_, SIGTERM);
    EXPECT_EQ(testsupport::WaitChildExit(server_), 0);
    server_ = -1;
}

}  // namespace
