// The sysop's seat as a sysop uses it: the built door runs in the background with its caller
// on tcp-listen and no terminal, and gantry-seat attaches to it from a terminal in tmux: the
// wall and the status bar, F-keys, chat with the caller, detaching and attaching again
// during the call, the hang-up key; and another user kept out.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>

#include "tests/e2e/line_caller.h"
#include "tests/support/child_process.h"
#include "tests/support/file_bytes.h"
#include "tests/support/headless_door.h"
#include "tests/support/loopback.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmux_session.h"
#include "tests/support/wait_until.h"

namespace {

using e2etest::LineCaller;

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// What a caller's terminal would show as text: the escape sequences taken out.
std::string WithoutEscapes(const std::string& bytes) {
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '\x1b') {
            text += bytes[i];
            continue;
        }
        if (i + 1 < bytes.size() && bytes[i + 1] == '[') {
            i += 2;
            while (i < bytes.size() && !(bytes[i] >= 0x40 && bytes[i] <= 0x7E)) ++i;
        }
    }
    return text;
}

class SeatBinaryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!testsupport::TmuxIsInstalled()) GTEST_SKIP() << "tmux is missing";
        ASSERT_TRUE(
            testsupport::WriteCallerDropFile(DROPFILE_TOOL, dir_.Path(), "Seat Caller", 40));
        // The chat says that it begins, on the door's screen as to the caller.
        WriteFile(dir_.Path() + "/CHATSTART.ASC", std::string(kChatBegins) + "\r\n");
        seat_ = dir_.Path() + "/node0.seat";
    }
    void TearDown() override {
        tmux_.KillServer();
        if (door_ > 0) {
            kill(door_, SIGTERM);
            testsupport::WaitChildExit(door_, 5000);
        }
        if (caller_ >= 0) close(caller_);
    }

    void StartDoorAndCall() {
        int port = testsupport::FreeTcpPort();
        door_ = testsupport::StartHeadlessDoor(ONELINER_BINARY, dir_.Path(), port,
                                               {"GANTRY_SEAT=" + seat_}, dir_.Path() + "/door.err");
        caller_ = testsupport::ConnectToLoopback(port);
        ASSERT_GE(caller_, 0);
        call_.emplace(caller_);
    }

    // What the caller has received, read for up to Ms until Text is in it (escapes aside).
    bool CallerSees(const std::string& text, int ms = 8000) {
        return call_->WaitUntil(
            [&](const std::string& seen) {
                return WithoutEscapes(seen).find(text) != std::string::npos;
            },
            ms);
    }
    const std::string& Received() const { return call_->Seen(); }

    // A terminal of 100 by 30 running Command; it stays open after, with the terminal's
    // modes written to stty.txt.
    void OpenTerminal(const std::string& command, const char* how = "new-session -d -x 100 -y 30") {
        std::string script =
            command + "; echo \"EXIT=\\$?\"; stty -a > " + dir_.Path() + "/stty.txt; sleep 600";
        ASSERT_EQ(tmux_.Run(std::string(how) + " \"" + script + "\""), 0);
    }
    std::string Pane() const { return tmux_.Pane(); }
    bool PaneShows(const std::string& text, int ms = 5000) const {
        return tmux_.PaneShows(text, ms);
    }
    bool PaneShowsNot(const std::string& text, int ms = 5000) const {
        return tmux_.PaneShowsNot(text, ms);
    }
    // The modes the terminal's shell wrote once the seat had ended ("" if it wrote none).
    std::string ModesAfterTheSeat(int ms = 5000) {
        std::string modes;
        testsupport::Until(
            [&] {
                modes = testsupport::ReadFile(dir_.Path() + "/stty.txt");
                return modes.find("icanon") != std::string::npos;
            },
            ms);
        return modes;
    }
    // The modes of the pane's terminal as they stand.
    std::string TerminalModes() const {
        return testsupport::CommandOutput("stty -a -F $(" +
                                          tmux_.Command("display -p '#{pane_tty}'") + ") 2>&1");
    }
    void Keys(const std::string& keys) { ASSERT_TRUE(tmux_.SendKeys(keys)); }

    testsupport::TempDir dir_;
    testsupport::TmuxSession tmux_{dir_.Path() + "/tmux.sock"};
    std::string seat_;
    pid_t door_ = -1;
    int caller_ = -1;
    std::optional<LineCaller> call_;
    static constexpr const char* kChatBegins = "The sysop joins you for a chat";
};

constexpr const char* kQuestion = "Add a new line to oneliner";
constexpr const char* kSeatLine = "Ctrl+] detaches, Ctrl+\\ takes the keyboard";

TEST_F(SeatBinaryTest, TheSysopWatchesChatsDetachesComesBackAndHangsUp) {
    StartDoorAndCall();
    ASSERT_TRUE(CallerSees(kQuestion)) << Received();
    EXPECT_NE(testsupport::ReadFile(dir_.Path() + "/door.err").find("gantry-seat " + seat_),
              std::string::npos)
        << testsupport::ReadFile(dir_.Path() + "/door.err");

    OpenTerminal(std::string(GANTRY_SEAT_TOOL) + " " + seat_);
    ASSERT_TRUE(PaneShows(kQuestion)) << Pane();
    EXPECT_NE(Pane().find("KOV oNELiNER"), std::string::npos) << Pane();
    EXPECT_NE(Pane().find(kSeatLine), std::string::npos) << Pane();
    EXPECT_NE(Pane().find("keyboard: yours"), std::string::npos) << Pane();

    // The status bar's pages.
    Keys("F1");
    ASSERT_TRUE(PaneShows(" User [Seat Caller")) << Pane();
    Keys("F2");
    ASSERT_TRUE(PaneShows(" Min [ 40]")) << Pane();
    // Shift+Up, as the terminal sends it, gives the caller a minute more.
    Keys("S-Up");
    ASSERT_TRUE(PaneShows(" Min [ 41]")) << Pane();

    // Chat: what the sysop types reaches the caller.
    Keys("M-c");
    ASSERT_TRUE(PaneShows(kChatBegins)) << Pane();
    ASSERT_TRUE(CallerSees(kChatBegins));
    Keys("-l 'hello caller'");
    ASSERT_TRUE(CallerSees("hello caller"))
        << Received().substr(Received().size() > 300 ? Received().size() - 300 : 0);
    ASSERT_TRUE(PaneShows("hello caller")) << Pane();

    // Detached: the terminal is the shell's again and the call goes on.
    Keys("C-]");
    ASSERT_TRUE(PaneShows("EXIT=0")) << Pane();
    EXPECT_NE(Pane().find("gantry-seat: detached"), std::string::npos) << Pane();
    std::string modes = ModesAfterTheSeat();
    EXPECT_NE(modes.find(" icanon"), std::string::npos) << modes;
    EXPECT_NE(modes.find(" echo "), std::string::npos) << modes;
    EXPECT_EQ(waitpid(door_, nullptr, WNOHANG), 0);
    ASSERT_EQ(write(caller_, "from the caller", 15), 15);
    ASSERT_TRUE(CallerSees("from the caller"));

    // Back again: the whole screen at once, the chat included.
    OpenTerminal(std::string(GANTRY_SEAT_TOOL) + " " + seat_, "new-window");
    ASSERT_TRUE(PaneShows(kSeatLine)) << Pane();
    std::string whole = Pane();
    EXPECT_NE(whole.find(" Min [ 41]"), std::string::npos) << whole;
    EXPECT_NE(whole.find(kQuestion), std::string::npos) << whole;
    EXPECT_NE(whole.find("hello caller"), std::string::npos) << whole;
    EXPECT_NE(whole.find("from the caller"), std::string::npos) << whole;

    // The hang-up key ends the call, and the seat says the door has ended.
    Keys("M-h");
    EXPECT_TRUE(call_->WaitForEnd());
    EXPECT_EQ(testsupport::WaitChildExit(door_), 0);
    door_ = -1;
    ASSERT_TRUE(PaneShows("the door has ended")) << Pane();
    EXPECT_TRUE(PaneShows("EXIT=0")) << Pane();
}

// However the seat ends, the terminal gets its modes back: killed by a signal, or when the
// door ends under it.
TEST_F(SeatBinaryTest, TheTerminalIsRestoredOnEveryWayOut) {
    StartDoorAndCall();
    ASSERT_TRUE(CallerSees(kQuestion)) << Received();
    const std::string pidFile = dir_.Path() + "/seat.pid";
    const std::string seat = "sh -c 'echo \\$\\$ > " + pidFile + "; exec " +
                             std::string(GANTRY_SEAT_TOOL) + " " + seat_ + "'";
    struct Case {
        const char* name;
        int signal;  // 0: the door ends
        const char* exit;
    };
    const Case cases[] = {
        {"SIGTERM", SIGTERM, "EXIT=143"}, {"SIGTSTP, SIGCONT, then SIGTERM", SIGTSTP, "EXIT=143"},
        {"SIGHUP", SIGHUP, "EXIT=129"},   {"SIGINT", SIGINT, "EXIT=130"},
        {"the door ends", 0, "EXIT=0"},
    };
    bool first = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(pidFile.c_str());
        std::remove((dir_.Path() + "/stty.txt").c_str());
        OpenTerminal(seat, first ? "new-session -d -x 100 -y 30" : "new-window");
        first = false;
        ASSERT_TRUE(PaneShows(kSeatLine)) << Pane();
        if (c.signal == SIGTSTP) {
            // Stopped from outside, the seat gives the terminal back, and takes it again,
            // drawn whole, when it goes on.
            pid_t pid = std::stoi(testsupport::ReadFile(pidFile));
            kill(pid, SIGTSTP);
            ASSERT_TRUE(PaneShowsNot(kSeatLine)) << Pane();
            std::string modes = TerminalModes();
            EXPECT_EQ(modes.find("-icanon"), std::string::npos) << modes;
            kill(pid, SIGCONT);
            ASSERT_TRUE(PaneShows(kSeatLine)) << Pane();
            EXPECT_NE(TerminalModes().find("-icanon"), std::string::npos);
            kill(pid, SIGTERM);
        } else if (c.signal != 0) {
            pid_t pid = std::stoi(testsupport::ReadFile(pidFile));
            kill(pid, c.signal);
        } else {
            Keys("y");
            ASSERT_TRUE(CallerSees("characters")) << WithoutEscapes(Received());
            ASSERT_EQ(write(caller_, "bye\r", 4), 4);
            EXPECT_EQ(testsupport::WaitChildExit(door_), 0);
            door_ = -1;
        }
        ASSERT_TRUE(PaneShows(c.exit)) << Pane();
        std::string modes = ModesAfterTheSeat();
        for (const char* off : {"-icanon", "-echo ", "-isig", "-icrnl"})
            EXPECT_EQ(modes.find(off), std::string::npos) << off << " in " << modes;
        EXPECT_NE(modes.find("icanon"), std::string::npos) << modes;
    }
}

// Needs root, to run the seat as another user.
TEST_F(SeatBinaryTest, AnotherUserIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the seat as another user";
    StartDoorAndCall();
    ASSERT_TRUE(CallerSees(kQuestion)) << Received();
    chmod(dir_.Path().c_str(), 0711);
    std::string asNobody = "setpriv --reuid=65534 --regid=65534 --clear-groups " +
                           std::string(GANTRY_SEAT_TOOL) + " " + seat_;
    // The socket's mode keeps the other user out...
    OpenTerminal(asNobody);
    ASSERT_TRUE(PaneShows("EXIT=1")) << Pane();
    EXPECT_NE(Pane().find("permission denied"), std::string::npos) << Pane();
    // ...and, should the mode be opened up, the peer's credentials do.
    chmod(seat_.c_str(), 0666);
    OpenTerminal(asNobody, "new-window");
    ASSERT_TRUE(PaneShows("EXIT=1")) << Pane();
    EXPECT_NE(Pane().find("refused: this seat belongs to another user"), std::string::npos)
        << Pane();
    EXPECT_EQ(waitpid(door_, nullptr, WNOHANG), 0);
}

}  // namespace
