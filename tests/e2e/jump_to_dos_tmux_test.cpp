// The sysop's jump to DOS from end to end: the built door in a terminal of tmux's, a caller
// on TCP, Alt+J, a command in the shell, EXIT, and the call going on.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "tests/support/loopback.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wall_file.h"

namespace {

using Clock = std::chrono::steady_clock;
using testsupport::ReadFile;

class TmuxSession {
  public:
    explicit TmuxSession(std::string socket) : socket_(std::move(socket)) {}
    ~TmuxSession() { Tmux("kill-server 2>/dev/null"); }
    int Tmux(const std::string& args) const {
        return std::system(("tmux -L " + socket_ + " " + args).c_str());
    }
    // What a tmux command prints.
    std::string Output(const std::string& args) const {
        std::string out;
        FILE* p = popen(("tmux -L " + socket_ + " " + args).c_str(), "r");
        if (p == nullptr) return out;
        char buf[4096];
        std::size_t n = 0;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
        return out;
    }
    std::string Screen() const { return Output("capture-pane -p -t door"); }
    // The program in the terminal's foreground, as tmux names it.
    std::string Foreground() const {
        return Output("display-message -p -t door '#{pane_current_command}'");
    }
    bool WaitForForeground(const std::string& name, int ms = 8000) const {
        auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < end) {
            if (Foreground() == name + "\n") return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    bool WaitForScreen(const std::string& text, int ms = 8000) const {
        auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < end) {
            if (Screen().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

  private:
    std::string socket_;
};

class Caller {
  public:
    explicit Caller(int fd) : fd_(fd) {}
    ~Caller() { close(fd_); }
    bool WaitFor(const std::string& text, int ms = 8000) {
        auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (seen_.find(text) == std::string::npos && Clock::now() < end) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            char buf[4096];
            ssize_t n = read(fd_, buf, sizeof buf);
            if (n <= 0) return false;
            seen_.append(buf, std::size_t(n));
        }
        return seen_.find(text) != std::string::npos;
    }
    void Type(const std::string& keys) {
        ASSERT_EQ(write(fd_, keys.data(), keys.size()), ssize_t(keys.size()));
    }
    const std::string& Seen() const { return seen_; }

  private:
    int fd_;
    std::string seen_;
};

// The door in a tmux terminal of its own with the caller connected and asked the question.
class JumpToDosTmux : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "no tmux";
        std::string cmd = std::string(DROPFILE_TOOL) + " write " + dir_.Path() +
                          " --user 'Line Caller' --time-left 40 --local no --com 1 --driver 0 "
                          ">/dev/null";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        int port = testsupport::FreeTcpPort();
        {
            std::ofstream script(dir_.Path() + "/run.sh");
            script << "#!/bin/sh\ncd '" << dir_.Path() << "'\n"
                   << "PCEXPRESS='" << dir_.Path() << "' GANTRY_COM1=tcp-listen:127.0.0.1:" << port
                   << " SHELL=/bin/sh TERM=xterm '" << ONELINER_BINARY << "'\n"
                   << "echo $? > exit.txt\nsleep 30\n";
        }
        ASSERT_EQ(tmux_.Tmux("new-session -d -s door -x 80 -y 30 'sh " + dir_.Path() + "/run.sh'"),
                  0);
        int s = testsupport::ConnectToLoopback(port);
        ASSERT_GE(s, 0);
        caller_.emplace(s);
        ASSERT_TRUE(caller_->WaitFor("Add a new line to oneliner")) << caller_->Seen();
        ASSERT_TRUE(tmux_.WaitForScreen("Add a new line to oneliner"));
    }
    // Alt+J, and the shell's prompt on the sysop's screen.
    void JumpToDos() {
        tmux_.Tmux("send-keys -t door M-j");
        ASSERT_TRUE(caller_->WaitFor("SysOp has left the building...")) << tmux_.Screen();
        ASSERT_TRUE(tmux_.WaitForScreen("Type \"EXIT\" to return to Gantry Version 2.67"))
            << tmux_.Screen();
    }
    std::string ExitCode() {
        auto end = Clock::now() + std::chrono::seconds(10);
        while (ReadFile(dir_.Path() + "/exit.txt").empty() && Clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return ReadFile(dir_.Path() + "/exit.txt");
    }
    testsupport::TempDir dir_;
    TmuxSession tmux_{"gantry-jump-" + std::to_string(getpid())};
    std::optional<Caller> caller_;
};

TEST_F(JumpToDosTmux, TheSysopsShellRunsAndTheCallGoesOn) {
    JumpToDos();
    Caller& caller = *caller_;
    TmuxSession& tmux = tmux_;
    testsupport::TempDir& dir = dir_;
    caller.Type("zzz");  // typed while the sysop is away: thrown away
    tmux.Tmux("send-keys -t door 'echo hello from dos > sysop.txt; cat sysop.txt' Enter");
    ASSERT_TRUE(tmux.WaitForScreen("hello from dos\n")) << tmux.Screen();
    EXPECT_NE(tmux.Screen().find(dir.Path() + ">"), std::string::npos) << tmux.Screen();
    // Ctrl-C at the terminal is the shell's business, not the door's.
    tmux.Tmux("send-keys -t door \"sleep 20; echo sl''ept\" Enter");
    ASSERT_TRUE(tmux.WaitForForeground("sleep")) << "in the foreground: " << tmux.Foreground();
    tmux.Tmux("send-keys -t door C-c");
    tmux.Tmux("send-keys -t door 'echo interrupted' Enter");
    ASSERT_TRUE(tmux.WaitForScreen("interrupted\n")) << tmux.Screen();
    EXPECT_EQ(tmux.Screen().find("slept\n"), std::string::npos);
    tmux.Tmux("send-keys -t door EXIT Enter");  // as the prompt says
    ASSERT_TRUE(caller.WaitFor("Thnx for waiting.", 10000)) << caller.Seen();
    // The door's screen is drawn again, and the wall goes on.
    ASSERT_TRUE(tmux.WaitForScreen("Thnx for waiting.")) << tmux.Screen();
    caller.Type("y");
    ASSERT_TRUE(caller.WaitFor("characters")) << caller.Seen();
    caller.Type("back from dos\r");
    EXPECT_EQ(ExitCode(), "0\n");
    std::string wall = testsupport::ReadWall(dir.Path());
    EXPECT_NE(wall.find("back from dos\r\n"), std::string::npos) << wall;
    EXPECT_EQ(ReadFile(dir.Path() + "/sysop.txt"), "hello from dos\n");
}

TEST_F(JumpToDosTmux, AStopRequestDuringTheShellEndsTheCallOnceTheDoorIsBack) {
    JumpToDos();
    // The shell's parent is the door.
    tmux_.Tmux("send-keys -t door 'kill -TERM $PPID; echo still here' Enter");
    ASSERT_TRUE(tmux_.WaitForScreen("still here\n")) << tmux_.Screen();
    EXPECT_EQ(ReadFile(dir_.Path() + "/exit.txt"), "");
    tmux_.Tmux("send-keys -t door exit Enter");
    // A lost carrier, once the door is back: it ends through its exit chain.
    EXPECT_EQ(ExitCode(), "99\n");
    EXPECT_EQ(caller_->Seen().find("Thnx for waiting."), std::string::npos);
}

TEST_F(JumpToDosTmux, ACallerWhoHangsUpDuringTheShellIsFoundWhenTheDoorIsBack) {
    JumpToDos();
    caller_.reset();  // the caller hangs up
    tmux_.Tmux("send-keys -t door exit Enter");
    EXPECT_EQ(ExitCode(), "99\n");
}

}  // namespace
