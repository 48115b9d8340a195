// The seat's own line on terminals of every size, in tmux, at a headless door with a caller:
// the whole line in a wide terminal, a hint where the terminal has no row below the door's
// screen, word of a terminal too small for it, and who holds the keyboard when a watcher who
// does not hold it types.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/loopback.h"
#include "tests/support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kQuestion = "Add a new line to oneliner";
constexpr const char* kWholeLine =
    "gantry-seat: Ctrl+] detaches, Ctrl+\\ takes the keyboard | keyboard: another watcher's";

std::string Output(const std::string& command) {
    std::string text;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return text;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    pclose(p);
    return text;
}

class SeatTerminalFitTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::system("command -v tmux > /dev/null") != 0) GTEST_SKIP() << "tmux is missing";
        const std::string cmd =
            std::string(DROPFILE_TOOL) + " write " + dir_.Path() +
            " --user 'Fit Caller' --time-left 40 --local no --com 1 > /dev/null";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        seat_ = dir_.Path() + "/node0.seat";
        const int port = testsupport::FreeTcpPort();
        door_ = fork();
        if (door_ == 0) {
            if (chdir(dir_.Path().c_str()) != 0) _exit(126);
            setenv("PCEXPRESS", dir_.Path().c_str(), 1);
            setenv("GANTRY_COM1", ("tcp-listen:127.0.0.1:" + std::to_string(port)).c_str(), 1);
            setenv("GANTRY_SCREEN", "headless", 1);
            setenv("GANTRY_SEAT", seat_.c_str(), 1);
            const int devnull = open("/dev/null", O_RDWR);
            dup2(devnull, 0);
            dup2(devnull, 1);
            dup2(devnull, 2);
            for (int fd = 3; fd < 256; ++fd) close(fd);
            execl(ONELINER_BINARY, ONELINER_BINARY, nullptr);
            _exit(127);
        }
        caller_ = testsupport::ConnectToLoopback(port);
        ASSERT_GE(caller_, 0);
        ASSERT_TRUE(CallerSees(kQuestion)) << received_;
    }
    void TearDown() override {
        Tmux("kill-server 2> /dev/null");
        if (door_ > 0) {
            kill(door_, SIGTERM);
            testsupport::WaitChildExit(door_, 5000);
        }
        if (caller_ >= 0) close(caller_);
    }

    bool CallerSees(const std::string& text, int ms = 8000) {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (received_.find(text) == std::string::npos) {
            if (Clock::now() > end) return false;
            pollfd p{caller_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            char buf[4096];
            const ssize_t n = read(caller_, buf, sizeof buf);
            if (n <= 0) return false;
            received_.append(buf, std::size_t(n));
        }
        return true;
    }

    int Tmux(const std::string& args) {
        return std::system(("tmux -S " + dir_.Path() + "/tmux.sock " + args).c_str());
    }
    // A seat in a tmux session of its own, Columns by Rows.
    void OpenSeat(const std::string& name, int columns, int rows) {
        const std::string seat = std::string(GANTRY_SEAT_TOOL) + " " + seat_ + "; sleep 600";
        ASSERT_EQ(Tmux("new-session -d -s " + name + " -x " + std::to_string(columns) + " -y " +
                       std::to_string(rows) + " \"" + seat + "\""),
                  0);
    }
    std::string Pane(const std::string& name) {
        return Output("tmux -S " + dir_.Path() + "/tmux.sock capture-pane -p -t " + name +
                      ": 2> /dev/null");
    }
    // The pane's row (1-based) as tmux shows it, trailing blanks cut.
    std::string Row(const std::string& name, int row) {
        const std::string pane = Pane(name);
        std::size_t at = 0;
        for (int r = 1; r < row && at != std::string::npos; ++r) {
            at = pane.find('\n', at);
            if (at != std::string::npos) ++at;
        }
        if (at == std::string::npos) return {};
        std::string line = pane.substr(at, pane.find('\n', at) - at);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        return line;
    }
    bool RowShows(const std::string& name, int row, const std::string& text, int ms = 5000) {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            if (Row(name, row).find(text) != std::string::npos) return true;
            if (Clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    testsupport::TempDir dir_;
    std::string seat_;
    pid_t door_ = -1;
    int caller_ = -1;
    std::string received_;
};

TEST_F(SeatTerminalFitTest, TheSeatsLineFitsEveryTerminal) {
    // The first seat holds the keyboard; every later one watches.
    OpenSeat("holder", 100, 30);
    ASSERT_TRUE(RowShows("holder", 26, "keyboard: yours")) << Pane("holder");

    // 132 columns: the whole line, which is longer than the door's 80.
    OpenSeat("wide", 132, 30);
    ASSERT_TRUE(RowShows("wide", 26, kWholeLine)) << Pane("wide");

    // 80 columns and a row below: a shorter form that still says everything.
    OpenSeat("narrow", 80, 26);
    ASSERT_TRUE(RowShows("narrow", 26,
                         "Ctrl+] detaches, Ctrl+\\ takes the keyboard | keyboard: another "
                         "watcher's"))
        << Pane("narrow");

    // 80x25: no row below the door's screen; a hint over its last row for a while, and then
    // the door's own row again.
    OpenSeat("exact", 80, 25);
    ASSERT_TRUE(RowShows("exact", 25, "Ctrl+] detaches, Ctrl+\\ takes the keyboard (a row more"))
        << Pane("exact");
    EXPECT_NE(Pane("exact").find(kQuestion), std::string::npos) << Pane("exact");
    const auto hintGone = Clock::now() + std::chrono::seconds(8);
    while (Row("exact", 25).find("Ctrl+]") != std::string::npos && Clock::now() < hintGone) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(Row("exact", 25).find("Ctrl+]"), std::string::npos) << Pane("exact");

    // A key typed there goes nowhere, and says who holds the keyboard and how to take it.
    ASSERT_EQ(Tmux("send-keys -t exact: y"), 0);
    ASSERT_TRUE(RowShows("exact", 25, "another watcher holds the keyboard; Ctrl+\\ takes it"))
        << Pane("exact");
    EXPECT_FALSE(CallerSees("characters", 300)) << "the watcher's key reached the door";

    // A terminal smaller than the screen says so, for as long as it is.
    OpenSeat("small", 80, 20);
    ASSERT_TRUE(RowShows("small", 20, "terminal 80x20 is smaller than the door's 80x25 screen"))
        << Pane("small");

    // The holder's key is the door's.
    ASSERT_EQ(Tmux("send-keys -t holder: y"), 0);
    EXPECT_TRUE(CallerSees("characters")) << received_;
}

}  // namespace
