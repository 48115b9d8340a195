// A host program as a door's DOS child: what its console handles are when the door has no
// terminal for the sysop, its process group and directory, the stop requests the door keeps
// while it runs, and the files a door killed meanwhile must not leave behind.
#include "platform/dos/host_program.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/host_signals.h"
#include "platform/dos/dos_interface.h"
#include "platform/extensions.h"
#include "tests/support/child_process.h"
#include "tests/support/file_bytes.h"
#include "tests/support/machine_fixture.h"

namespace {

namespace dos = platform::dos;
namespace signals = platform::signals;

class HostProgramTest : public testsupport::TempDirMachineTest {
  protected:
    // Runs Host with Tail as the door runs its command processor; returns the DOS error.
    std::uint16_t Run(const std::string& host, const std::string& tail) {
        code_ = type_ = 0xFF;
        return dos::RunHostProgram(host, tail, {"PATH=/usr/bin:/bin"}, code_, type_);
    }
    std::uint8_t code_ = 0, type_ = 0;
};

// A door whose caller is on its standard input and output, with neither a terminal of its own
// nor a seat: the child's console is the null device, and the caller's line is never its.
TEST_F(HostProgramTest, WithoutASysopTerminalTheConsoleIsTheNullDeviceNeverTheDoorsDescriptors) {
    const std::string fds = dir_ + "/fds.txt", err = dir_ + "/err.txt";
    testsupport::ForkedRun run = testsupport::RunForked([&] {
        int line[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, line) != 0) return 10;
        dup2(line[0], 0);
        dup2(line[0], 1);
        FILE* log = std::freopen(err.c_str(), "w", stderr);
        if (log == nullptr) return 11;
        const char typed[] = "echo CALLER-$((6*7))\n";
        if (write(line[1], typed, sizeof typed - 1) != ssize_t(sizeof typed - 1)) return 12;
        // The shell's own handles, looked at from a command of its: the pipe keeps the
        // shell's own standard output as it was.
        if (Run("/bin/sh", " /C readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2 | cat > " +
                               fds) != dos::kNoError)
            return 13;
        // The command processor itself, as the jump to DOS runs it: nothing to read, it ends.
        if (Run("/bin/sh", "") != dos::kNoError || code_ != 0) return 14;
        // What the caller sent is still on the line, and nothing came back to the caller.
        char back[64];
        if (recv(line[1], back, sizeof back, MSG_DONTWAIT) > 0) return 15;
        if (recv(0, back, sizeof back, MSG_DONTWAIT) != ssize_t(sizeof typed - 1)) return 16;
        return 0;
    });
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(testsupport::ReadFile(fds), "/dev/null\n/dev/null\n/dev/null\n");
    // Said once: for the shell the sysop meant to use, not for the command.
    EXPECT_EQ(testsupport::ReadFile(err),
              "DOS: /bin/sh runs without a terminal: this door has neither a terminal of its own "
              "nor a seat\n");
}

TEST_F(HostProgramTest, TheChildRunsInAProcessGroupOfItsOwnInTheDoorsDirectory) {
    const std::string out = dir_ + "/group.txt";
    ASSERT_EQ(Run("/bin/sh", " /C echo $$ $(cut -d' ' -f5 /proc/$$/stat) $(pwd -P) > " + out),
              dos::kNoError);
    std::istringstream seen(testsupport::ReadFile(out));
    pid_t pid = 0, group = 0;
    std::string where;
    seen >> pid >> group >> where;
    EXPECT_EQ(group, pid);
    EXPECT_NE(group, getpgrp());
    EXPECT_EQ(where, std::filesystem::canonical(dir_).string());
}

// SIGINT from outside ends the call once the door is back, as SIGHUP and SIGTERM do; Ctrl-C
// at the terminal is the child's, which has the terminal's foreground.
TEST_F(HostProgramTest, AStopRequestFromOutsideIsKeptUntilTheDoorIsBack) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        signals::Install();
        signals::Hold();
        ASSERT_EQ(Run("/bin/sh", " /C kill -" + std::to_string(sig) + " $PPID"), dos::kNoError);
        EXPECT_EQ(code_, 0);
        EXPECT_EQ(signals::Taken(), 0);
        signals::Release();
        EXPECT_EQ(signals::Taken(), sig);
        signals::Remove();
    }
}

// The swap file holds the door's memory: a door killed while its shell runs leaves none, nor
// the shell's private start-up file (which is always marked).
TEST_F(HostProgramTest, AMarkedFileGoesWithADoorKilledWhileAProgramRunsAndStaysOtherwise) {
    struct Case {
        const char* name;
        bool marked;
        bool killed;  // the shell kills the door
        bool gone;
    } cases[] = {
        {"killed", true, true, true},
        {"back", true, false, false},
        {"not marked", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir_ + "/SWAP" + std::to_string(&c - cases);
        const std::string startup = dir_ + "/startup.txt";
        std::ofstream(file) << "the door's memory";
        testsupport::ForkedRun run = testsupport::RunForked([&] {
            if (c.marked) platform::dos::MarkToRemoveIfKilled(file);
            Run("/bin/sh",
                " /C echo $ENV > " + startup + (c.killed ? "; kill -KILL $PPID; sleep 1" : ""));
            return 0;
        });
        EXPECT_EQ(run.ExitCode, c.killed ? -1 : 0);
        std::string env = testsupport::ReadFile(startup);
        ASSERT_FALSE(env.empty());
        env.pop_back();
        const std::filesystem::path startupDir = std::filesystem::path(env).parent_path();
        // The guardian removes them once the door is gone (the directory last): looked at
        // until then.
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while ((std::filesystem::exists(startupDir) || (c.gone && std::filesystem::exists(file))) &&
               std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(std::filesystem::exists(file), !c.gone);
        EXPECT_FALSE(std::filesystem::exists(env)) << env;
        EXPECT_FALSE(std::filesystem::exists(startupDir)) << env;
    }
}

}  // namespace
