// The seat's own line on terminals of every size, in tmux, at a headless door with a caller:
// the whole line in a wide terminal, a hint where the terminal has no row below the door's
// screen, word of a terminal too small for it, and who holds the keyboard when a watcher who
// does not hold it types.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "tests/e2e/line_caller.h"
#include "tests/support/child_process.h"
#include "tests/support/headless_door.h"
#include "tests/support/loopback.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmux_session.h"
#include "tests/support/wait_until.h"

namespace {

using e2etest::LineCaller;

constexpr const char* kQuestion = "Add a new line to oneliner";
constexpr const char* kWholeLine =
    "gantry-seat: Ctrl+] detaches, Ctrl+\\ takes the keyboard | keyboard: another watcher's";

class SeatTerminalFitTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!testsupport::TmuxIsInstalled()) GTEST_SKIP() << "tmux is missing";
        ASSERT_TRUE(testsupport::WriteCallerDropFile(DROPFILE_TOOL, dir_.Path(), "Fit Caller", 40));
        seat_ = dir_.Path() + "/node0.seat";
        const int port = testsupport::FreeTcpPort();
        door_ = testsupport::StartHeadlessDoor(ONELINER_BINARY, dir_.Path(), port,
                                               {"GANTRY_SEAT=" + seat_});
        caller_ = testsupport::ConnectToLoopback(port);
        ASSERT_GE(caller_, 0);
        call_.emplace(caller_);
        ASSERT_TRUE(call_->WaitFor(kQuestion)) << call_->Seen();
    }
    void TearDown() override {
        tmux_.KillServer();
        if (door_ > 0) {
            kill(door_, SIGTERM);
            testsupport::WaitChildExit(door_, 5000);
        }
        if (caller_ >= 0) close(caller_);
    }

    // A seat in a tmux session of its own, Columns by Rows.
    void OpenSeat(const std::string& name, int columns, int rows) {
        const std::string seat = std::string(GANTRY_SEAT_TOOL) + " " + seat_ + "; sleep 600";
        ASSERT_EQ(tmux_.Run("new-session -d -s " + name + " -x " + std::to_string(columns) +
                            " -y " + std::to_string(rows) + " \"" + seat + "\""),
                  0);
    }
    std::string Pane(const std::string& name) const { return tmux_.Pane(name + ":"); }
    // The pane's row (1-based) as tmux shows it, trailing blanks cut.
    std::string Row(const std::string& name, int row) const {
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
        return testsupport::Until([&] { return Row(name, row).find(text) != std::string::npos; },
                                  ms);
    }

    testsupport::TempDir dir_;
    testsupport::TmuxSession tmux_{dir_.Path() + "/tmux.sock"};
    std::string seat_;
    pid_t door_ = -1;
    int caller_ = -1;
    std::optional<LineCaller> call_;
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
    testsupport::Until([&] { return Row("exact", 25).find("Ctrl+]") == std::string::npos; }, 8000,
                       50);
    EXPECT_EQ(Row("exact", 25).find("Ctrl+]"), std::string::npos) << Pane("exact");

    // A key typed there goes nowhere, and says who holds the keyboard and how to take it.
    ASSERT_TRUE(tmux_.SendKeys("-t exact: y"));
    ASSERT_TRUE(RowShows("exact", 25, "another watcher holds the keyboard; Ctrl+\\ takes it"))
        << Pane("exact");
    EXPECT_FALSE(call_->WaitFor("characters", 300)) << "the watcher's key reached the door";

    // A terminal smaller than the screen says so, for as long as it is.
    OpenSeat("small", 80, 20);
    ASSERT_TRUE(RowShows("small", 20, "terminal 80x20 is smaller than the door's 80x25 screen"))
        << Pane("small");

    // The holder's key is the door's.
    ASSERT_TRUE(tmux_.SendKeys("-t holder: y"));
    EXPECT_TRUE(call_->WaitFor("characters")) << call_->Seen();
}

}  // namespace
