// The sysop's jump to DOS from end to end: the built door in a terminal of tmux's, a caller
// on TCP, Alt+J, a command in the shell, EXIT, and the call going on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>

#include "tests/e2e/line_caller.h"
#include "tests/support/headless_door.h"
#include "tests/support/loopback.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmux_session.h"
#include "tests/support/wait_until.h"
#include "tests/support/wall_file.h"

namespace {

using e2etest::LineCaller;
using testsupport::ReadFile;

// The door in a tmux terminal of its own with the caller connected and asked the question.
class JumpToDosTmux : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!testsupport::TmuxIsInstalled()) GTEST_SKIP() << "no tmux";
        ASSERT_TRUE(testsupport::WriteCallerDropFile(DROPFILE_TOOL, dir_.Path(), "Line Caller", 40,
                                                     "--driver 0"));
        int port = testsupport::FreeTcpPort();
        {
            std::ofstream script(dir_.Path() + "/run.sh");
            script << "#!/bin/sh\ncd '" << dir_.Path() << "'\n"
                   << "PCEXPRESS='" << dir_.Path() << "' GANTRY_COM1=tcp-listen:127.0.0.1:" << port
                   << " SHELL=/bin/sh TERM=xterm '" << ONELINER_BINARY << "'\n"
                   << "echo $? > exit.txt\nsleep 30\n";
        }
        ASSERT_EQ(tmux_.Run("new-session -d -s door -x 80 -y 30 'sh " + dir_.Path() + "/run.sh'"),
                  0);
        callerFd_ = testsupport::ConnectToLoopback(port);
        ASSERT_GE(callerFd_, 0);
        caller_.emplace(callerFd_);
        ASSERT_TRUE(caller_->WaitFor("Add a new line to oneliner")) << caller_->Seen();
        ASSERT_TRUE(WaitForScreen("Add a new line to oneliner"));
    }
    void TearDown() override { HangUp(); }
    void HangUp() {
        if (callerFd_ >= 0) close(callerFd_);
        callerFd_ = -1;
    }
    std::string Screen() const { return tmux_.Pane("door"); }
    bool WaitForScreen(const std::string& text, int ms = 8000) const {
        return tmux_.PaneShows(text, ms, "door", 50);
    }
    bool WaitForForeground(const std::string& name, int ms = 8000) const {
        return testsupport::Until([&] { return tmux_.Foreground("door") == name + "\n"; }, ms);
    }
    void Keys(const std::string& keys) const { tmux_.SendKeys("-t door " + keys); }
    // Alt+J, and the shell's prompt on the sysop's screen.
    void JumpToDos() {
        Keys("M-j");
        ASSERT_TRUE(caller_->WaitFor("SysOp has left the building...")) << Screen();
        ASSERT_TRUE(WaitForScreen("Type \"EXIT\" to return to Gantry Version 2.67")) << Screen();
    }
    std::string ExitCode() {
        testsupport::Until([&] { return !ReadFile(dir_.Path() + "/exit.txt").empty(); }, 10000, 50);
        return ReadFile(dir_.Path() + "/exit.txt");
    }
    testsupport::TempDir dir_;
    testsupport::TmuxSession tmux_{dir_.Path() + "/tmux.sock"};
    int callerFd_ = -1;
    std::optional<LineCaller> caller_;
};

TEST_F(JumpToDosTmux, TheSysopsShellRunsAndTheCallGoesOn) {
    JumpToDos();
    LineCaller& caller = *caller_;
    ASSERT_TRUE(caller.Type("zzz"));  // typed while the sysop is away: thrown away
    Keys("'echo hello from dos > sysop.txt; cat sysop.txt' Enter");
    ASSERT_TRUE(WaitForScreen("hello from dos\n")) << Screen();
    EXPECT_NE(Screen().find(dir_.Path() + ">"), std::string::npos) << Screen();
    // Ctrl-C at the terminal is the shell's business, not the door's.
    Keys("\"sleep 20; echo sl''ept\" Enter");
    ASSERT_TRUE(WaitForForeground("sleep")) << "in the foreground: " << tmux_.Foreground("door");
    Keys("C-c");
    Keys("'echo interrupted' Enter");
    ASSERT_TRUE(WaitForScreen("interrupted\n")) << Screen();
    EXPECT_EQ(Screen().find("slept\n"), std::string::npos);
    Keys("EXIT Enter");  // as the prompt says
    ASSERT_TRUE(caller.WaitFor("Thnx for waiting.", 10000)) << caller.Seen();
    // The door's screen is drawn again, and the wall goes on.
    ASSERT_TRUE(WaitForScreen("Thnx for waiting.")) << Screen();
    ASSERT_TRUE(caller.Type("y"));
    ASSERT_TRUE(caller.WaitFor("characters")) << caller.Seen();
    ASSERT_TRUE(caller.Type("back from dos\r"));
    EXPECT_EQ(ExitCode(), "0\n");
    std::string wall = testsupport::ReadWall(dir_.Path());
    EXPECT_NE(wall.find("back from dos\r\n"), std::string::npos) << wall;
    EXPECT_EQ(ReadFile(dir_.Path() + "/sysop.txt"), "hello from dos\n");
}

TEST_F(JumpToDosTmux, AStopRequestDuringTheShellEndsTheCallOnceTheDoorIsBack) {
    JumpToDos();
    // The shell's parent is the door.
    Keys("'kill -TERM $PPID; echo still here' Enter");
    ASSERT_TRUE(WaitForScreen("still here\n")) << Screen();
    EXPECT_EQ(ReadFile(dir_.Path() + "/exit.txt"), "");
    Keys("exit Enter");
    // A lost carrier, once the door is back: it ends through its exit chain.
    EXPECT_EQ(ExitCode(), "99\n");
    EXPECT_EQ(caller_->Seen().find("Thnx for waiting."), std::string::npos);
}

TEST_F(JumpToDosTmux, ACallerWhoHangsUpDuringTheShellIsFoundWhenTheDoorIsBack) {
    JumpToDos();
    HangUp();
    Keys("exit Enter");
    EXPECT_EQ(ExitCode(), "99\n");
}

}  // namespace
