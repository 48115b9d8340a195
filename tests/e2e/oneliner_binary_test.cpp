// The built program on a real pseudo-terminal, as a sysop runs it: what it draws, the keys
// typed at it, its exit code and the wall it leaves.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "door/output_pipeline.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wall_file.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class PtyRun {
  public:
    PtyRun(const std::string& dir, const std::vector<std::string>& args) {
        winsize ws{};
        ws.ws_row = 25;
        ws.ws_col = 80;
        pid_ = forkpty(&master_, nullptr, nullptr, &ws);
        if (pid_ == 0) {
            if (chdir(dir.c_str()) != 0) _exit(126);
            setenv("TERM", "xterm", 1);
            unsetenv("PCEXPRESS");
            unsetenv("GANTRY_SCREEN");
            std::vector<char*> argv{const_cast<char*>(ONELINER_BINARY)};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(ONELINER_BINARY, argv.data());
            _exit(127);
        }
    }
    ~PtyRun() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
    }
    // Reads until Text has appeared in the output or the time is up.
    bool WaitFor(const std::string& text, int ms = 5000) {
        auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (output_.find(text) == std::string::npos) {
            if (Clock::now() > end) return false;
            ReadSome(50);
        }
        return true;
    }
    void Type(const std::string& keys, int gapMs = 40) {
        for (char c : keys) {
            ASSERT_EQ(write(master_, &c, 1), 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
            ReadSome(0);
        }
    }
    // Waits for the program to end; returns its exit code, or -1.
    int Wait(int ms = 10000) {
        auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < end) {
            ReadSome(20);
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                ReadSome(50);
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
        }
        return -1;
    }
    const std::string& Output() const { return output_; }
    void Signal(int number) { kill(pid_, number); }
    // The terminal's modes as the program left them.
    termios Modes() const {
        termios t{};
        tcgetattr(master_, &t);
        return t;
    }

  private:
    void ReadSome(int ms) {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return;
        char buf[4096];
        ssize_t n = read(master_, buf, sizeof(buf));
        if (n > 0) output_.append(buf, std::size_t(n));
    }
    int master_ = -1;
    pid_t pid_ = -1;
    bool exited_ = false;
    std::string output_;
};

class BinaryTest : public ::testing::Test {
  protected:
    testsupport::TempDir dir_;
};

TEST_F(BinaryTest, ASysopAddsALineOnTheTerminal) {
    PtyRun run(dir_.Path(), {});
    ASSERT_TRUE(run.WaitFor("Add a new line to oneliner")) << run.Output();
    // The screen is drawn in place with CP437 art as UTF-8 and the wall in its colours.
    EXPECT_NE(run.Output().find("KOV oNELiNER v1.o fOR pC-eXPRESS v1.20+"), std::string::npos);
    EXPECT_NE(run.Output().find("\xE2\x96\x88"), std::string::npos);  // a full block
    run.Type("y");
    ASSERT_TRUE(run.WaitFor("characters")) << run.Output();
    run.Type("typed on a pty\r");
    EXPECT_EQ(run.Wait(), 0) << run.Output();
    const std::string wall = testsupport::ReadWall(dir_.Path());
    ASSERT_GE(wall.size(), 18u);
    EXPECT_EQ(wall.substr(wall.size() - 16), "typed on a pty\r\n");
}

TEST_F(BinaryTest, HelpAndSwitchErrorsReadAsPlainLines) {
    {
        PtyRun run(dir_.Path(), {"-?"});
        EXPECT_EQ(run.Wait(), 0);
        // Plain lines: each one ends the line (the terminal adds its own CR to the LF).
        EXPECT_NE(run.Output().find("\n Valid command line switches for all doors written with "
                                    "Gantry Version 2.67\r"),
                  std::string::npos)
            << run.Output();
        EXPECT_NE(run.Output().find("\n -?  This help screen switch\r"), std::string::npos);
        EXPECT_EQ(run.Output().find("\x1b[2J"), std::string::npos);  // nothing drawn in place
    }
    {
        PtyRun run(dir_.Path(), {"-N:5"});
        EXPECT_EQ(run.Wait(), 2);
        EXPECT_NE(run.Output().find("ERROR #2 Invalid or missing value in -N:x."),
                  std::string::npos)
            << run.Output();
    }
    EXPECT_FALSE(fs::exists(testsupport::WallPath(dir_.Path())));
}

TEST_F(BinaryTest, CtrlCIsAKeyAndATerminationSignalEndsTheRunAsALostCarrier) {
    {
        PtyRun run(dir_.Path(), {});
        ASSERT_TRUE(run.WaitFor("Add a new line to oneliner")) << run.Output();
        run.Type("\x03");  // an answer that is not y: the wall says goodbye
        EXPECT_EQ(run.Wait(), 0) << run.Output();
    }
    for (int number : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(number));
        PtyRun run(dir_.Path(), {});
        ASSERT_TRUE(run.WaitFor("Add a new line to oneliner")) << run.Output();
        EXPECT_FALSE(run.Modes().c_lflag & ICANON);
        run.Signal(number);
        EXPECT_EQ(run.Wait(), door::kNoCarrierExitCode) << run.Output();
        // The terminal is given back: line editing, echo and signals as the shell had them.
        const termios after = run.Modes();
        EXPECT_TRUE(after.c_lflag & ICANON);
        EXPECT_TRUE(after.c_lflag & ECHO);
        EXPECT_TRUE(after.c_lflag & ISIG);
        EXPECT_NE(run.Output().rfind("\x1b[?25h"), std::string::npos);
    }
}

TEST_F(BinaryTest, HelpAndSwitchErrorsThroughAPipeAreThePlainTexts) {
    const std::string rule = [] {
        std::string line;
        for (int i = 0; i < 25; ++i) line += "\u2500";
        line += "[Gantry]";
        for (int i = 0; i < 24; ++i) line += "\u2500";
        return line;
    }();
    struct Case {
        std::string Switch;
        int Code;
        std::string Out;
    } cases[] = {
        {"-?", 0,
         "\n Valid command line switches for all doors written with Gantry Version 2.67\n\n"
         " -A  Force no ANSI color switch\n"
         " -C  Force no carrier checking switch\n"
         " -D  Force no direct screen writes switch\n"
         " -L  Force local mode switch\n"
         " -I  Force internal ansi emulation switch\n"
         " -N  Node number switch\n"
         " -T  Time limit override switch\n"
         " -Q  Local quiet mode switch\n"
         " -?  This help screen switch\n\n " +
             rule + "\n"},
        {"-N:5", 2,
         "\nGantry 2.67: Abnormal termination.\n"
         "ERROR #2 Invalid or missing value in -N:x. \"x\" should be 0..9\n\n"
         "Use /? or -? for help with command line switches...\n\n"},
        {"x", 1,
         "\nGantry 2.67: Abnormal termination.\n"
         "ERROR #1 Unknown or incorrect argument on command line.\n\n"
         "Use /? or -? for help with command line switches...\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Switch);
        const testsupport::PipedRun run =
            testsupport::RunPiped(ONELINER_BINARY, dir_.Path(), {c.Switch});
        EXPECT_EQ(run.Code, c.Code);
        EXPECT_EQ(run.Out, c.Out);
    }
}

TEST_F(BinaryTest, WithoutATerminalNoKeysArriveAndTheRunWaits) {
    // Standard input is /dev/null: no local keys at all, so the door keeps waiting at its
    // question (it does not read a stream of zero bytes as answers) and says why on standard
    // error; the termination signal after 700 ms ends it as a lost carrier.
    const testsupport::PipedRun run =
        testsupport::RunPiped(ONELINER_BINARY, dir_.Path(), {}, {}, 700);
    EXPECT_EQ(run.Code, door::kNoCarrierExitCode);
    EXPECT_NE(run.Err.find("Local keyboard: standard input is not a terminal"), std::string::npos)
        << run.Err;
    EXPECT_EQ(run.Out, "");  // the wall is drawn on the screen, not written out
    EXPECT_TRUE(fs::exists(testsupport::WallPath(dir_.Path())));
}

}  // namespace
