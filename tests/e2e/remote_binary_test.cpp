// The built door as a board runs it: drop files written by the sysop's tool, the caller on
// a TCP connection, on standard input/output, on a pseudo-terminal, or on a socket the
// board hands over; the wall and the drop file afterwards, and the exit code.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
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

#include "door/board_records.h"
#include "door/door_startup.h"
#include "door/output_pipeline.h"
#include "tests/support/child_process.h"
#include "tests/support/file_bytes.h"
#include "tests/support/loopback.h"
#include "tests/support/node_files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wall_file.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The far end of a caller's line: reads what the door sends, types at it.
class Caller {
  public:
    explicit Caller(int fd) : fd_(fd) {}
    bool WaitFor(const std::string& text, int ms = 8000) {
        auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (seen_.find(text) == std::string::npos) {
            if (Clock::now() > end || !ReadSome(50)) {
                if (Clock::now() > end || eof_) return false;
            }
        }
        return true;
    }
    void Type(const std::string& keys) {
        ASSERT_EQ(write(fd_, keys.data(), keys.size()), ssize_t(keys.size()));
    }
    // Reads until the far side closes or the time is up; true on end of file.
    bool WaitForEnd(int ms = 8000) {
        auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (!eof_ && Clock::now() < end) ReadSome(50);
        return eof_;
    }
    const std::string& Seen() const { return seen_; }

  private:
    bool ReadSome(int ms) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return true;
        char buf[4096];
        ssize_t n = read(fd_, buf, sizeof(buf));
        if (n <= 0) {
            eof_ = true;
            return false;
        }
        seen_.append(buf, std::size_t(n));
        return true;
    }
    int fd_;
    std::string seen_;
    bool eof_ = false;
};

// Run with the drop file's driver type as the parameter: 0 the UART driver, 3 the FOSSIL
// driver.
class RemoteBinaryTest : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override {
        std::string cmd = std::string(DROPFILE_TOOL) + " write " + dir_.Path() +
                          " --user 'Line Caller' --time-left 40 --local no --com 1 --driver " +
                          std::to_string(GetParam()) + " > /dev/null";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }

    // Starts the door with the caller's wire on COM1; stdin/stdout as given.
    pid_t StartDoor(const std::string& wire, int in = -1, int out = -1,
                    const std::vector<int>& keep = {}) {
        pid_t pid = fork();
        if (pid != 0) return pid;
        if (chdir(dir_.Path().c_str()) != 0) _exit(126);
        setenv("PCEXPRESS", dir_.Path().c_str(), 1);
        setenv("GANTRY_COM1", wire.c_str(), 1);
        setenv("GANTRY_SCREEN", "headless", 1);
        // A real-speed clock that starts just past a minute: a call that crossed the
        // host clock's minute would cost the caller one of the 40 minutes the test expects.
        setenv("GANTRY_CLOCK", "2026-12-22T12:00:05", 0);
        int devnull = open("/dev/null", O_RDWR);
        dup2(in >= 0 ? in : devnull, 0);
        dup2(out >= 0 ? out : devnull, 1);
        for (int fd = 3; fd < 256; ++fd) {
            bool kept = false;
            for (int k : keep) kept |= k == fd;
            if (!kept && fd != 2) close(fd);
        }
        execl(ONELINER_BINARY, ONELINER_BINARY, nullptr);
        _exit(127);
    }
    // Starts the door with the caller on its standard input and output: ToDoor is where the
    // caller types, FromDoor what the caller receives.
    pid_t StartDoorOnPipes(int& toDoor, int& fromDoor) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return -1;
        pid_t door = StartDoor("stdio", in[0], out[1]);
        close(in[0]);
        close(out[1]);
        toDoor = in[1];
        fromDoor = out[0];
        return door;
    }
    // Starts the door with the sysop's screen and keyboard on a new pseudo-terminal, whose
    // master Terminal receives, and the caller's wire on COM1.
    pid_t StartDoorOnATerminal(const std::string& wire, int& terminal) {
        winsize ws{};
        ws.ws_row = 25;
        ws.ws_col = 80;
        pid_t pid = forkpty(&terminal, nullptr, nullptr, &ws);
        if (pid != 0) return pid;
        if (chdir(dir_.Path().c_str()) != 0) _exit(126);
        setenv("TERM", "xterm", 1);
        setenv("PCEXPRESS", dir_.Path().c_str(), 1);
        setenv("GANTRY_COM1", wire.c_str(), 1);
        setenv("GANTRY_SCREEN", "tty", 1);
        // A real-speed clock that starts just past a minute: a call that crossed the
        // host clock's minute would cost the caller one of the 40 minutes the test expects.
        setenv("GANTRY_CLOCK", "2026-12-22T12:00:05", 0);
        execl(ONELINER_BINARY, ONELINER_BINARY, nullptr);
        _exit(127);
    }
    std::string WallTail(std::size_t n) {
        const std::string wall = testsupport::ReadWall(dir_.Path());
        return wall.size() >= n ? wall.substr(wall.size() - n) : wall;
    }
    door::CallerInfoRec Drop() { return testsupport::ReadCallerInfo(dir_.Path()); }
    // What the board finds after the run unless the door writes its record back: 7 minutes
    // left where the door had 40.
    void LeaveAStaleRecord(const door::CallerInfoRec& asWritten) {
        door::CallerInfoRec stale = asWritten;
        stale.TimeLeft = 7;
        testsupport::WriteRecord(dir_ / "PCEDOOR.DA0", stale);
    }
    // The whole call: the question, y, a line, Enter.
    void PlayTheCall(Caller& caller, const std::string& line) {
        ASSERT_TRUE(caller.WaitFor("Add a new line to oneliner")) << caller.Seen();
        EXPECT_NE(caller.Seen().find("\x1b[2J"), std::string::npos);
        caller.Type("y");
        ASSERT_TRUE(caller.WaitFor("characters")) << caller.Seen();
        caller.Type(line + "\r");
    }
    // Starts the door listening on a free TCP port and connects to it as the caller.
    int StartAndConnect(pid_t& door) {
        int port = testsupport::FreeTcpPort();
        door = StartDoor("tcp-listen:127.0.0.1:" + std::to_string(port));
        return testsupport::ConnectToLoopback(port);
    }
    // Starts the door with the caller's wire on a pseudo-terminal linked in the node's
    // directory, and opens its slave as the caller once the link is there; -1 if it never is.
    int StartOnAPty(pid_t& door) {
        const std::string link = dir_ / "com1";
        door = StartDoor("pty:" + link);
        int slave = -1;
        for (int i = 0; i < 300 && slave < 0; ++i) {
            slave = open(link.c_str(), O_RDWR | O_NOCTTY);
            if (slave < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return slave;
    }
    testsupport::TempDir dir_;
};

TEST_P(RemoteBinaryTest, ACallerOnTcpListen) {
    pid_t door = 0;
    int s = StartAndConnect(door);
    ASSERT_GE(s, 0);
    Caller caller(s);
    PlayTheCall(caller, "over tcp");
    EXPECT_EQ(testsupport::WaitChildExit(door), 0);
    EXPECT_TRUE(caller.WaitForEnd());  // the door's wire closes with the machine
    close(s);
    EXPECT_EQ(WallTail(10), "over tcp\r\n");
    EXPECT_EQ(int(Drop().TimeLeft), 40);
}

TEST_P(RemoteBinaryTest, ACallerOnStandardInputAndOutput) {
    int toDoor = -1, fromDoor = -1;
    pid_t door = StartDoorOnPipes(toDoor, fromDoor);
    Caller caller(fromDoor);
    // The caller types on the other pipe.
    Caller keys(toDoor);
    ASSERT_TRUE(caller.WaitFor("Add a new line to oneliner")) << caller.Seen();
    keys.Type("y");
    ASSERT_TRUE(caller.WaitFor("characters")) << caller.Seen();
    keys.Type("over stdio\r");
    EXPECT_EQ(testsupport::WaitChildExit(door), 0);
    close(toDoor);
    close(fromDoor);
    EXPECT_EQ(WallTail(12), "over stdio\r\n");
}

TEST_P(RemoteBinaryTest, ACallerOnAPseudoTerminal) {
    pid_t door = 0;
    const int slave = StartOnAPty(door);
    ASSERT_GE(slave, 0);
    termios t{};
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    Caller caller(slave);
    PlayTheCall(caller, "over a pty");
    EXPECT_TRUE(caller.WaitForEnd());  // the caller reads on until the door hangs up
    EXPECT_EQ(testsupport::WaitChildExit(door), 0);
    close(slave);
    EXPECT_EQ(WallTail(12), "over a pty\r\n");
}

TEST_P(RemoteBinaryTest, APtyCallerWhoSaysNoGetsTheWholeClosingFrame) {
    pid_t door = 0;
    const int slave = StartOnAPty(door);
    ASSERT_GE(slave, 0);
    Caller caller(slave);
    ASSERT_TRUE(caller.WaitFor("Add a new line to oneliner")) << caller.Seen();
    // The door's last words leave as it ends: a slow reader still gets them all.
    caller.Type("n");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(caller.WaitForEnd());
    EXPECT_EQ(testsupport::WaitChildExit(door), 0);
    close(slave);
    const std::size_t credit = caller.Seen().rfind("code by quorvane - vR! 1996");
    ASSERT_NE(credit, std::string::npos) << caller.Seen();
    EXPECT_NE(caller.Seen().find("\r\n", credit), std::string::npos);
}

TEST_P(RemoteBinaryTest, TheBoardsHandedOverConnectionStaysOpen) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    pid_t door = StartDoor("fd:" + std::to_string(pair[1]), -1, -1, {pair[1]});
    Caller caller(pair[0]);
    PlayTheCall(caller, "handed over");
    EXPECT_EQ(testsupport::WaitChildExit(door), 0);
    EXPECT_EQ(WallTail(13), "handed over\r\n");
    EXPECT_FALSE(caller.WaitForEnd(300));  // what the door sent last, and no end
    // The board still has the caller: bytes go both ways on the connection it kept.
    ASSERT_EQ(write(pair[0], "B", 1), 1);
    char c = 0;
    pollfd p{pair[1], POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 2000), 1);
    ASSERT_EQ(read(pair[1], &c, 1), 1);
    EXPECT_EQ(c, 'B');
    ASSERT_EQ(write(pair[1], "C", 1), 1);
    ASSERT_EQ(read(pair[0], &c, 1), 1);
    EXPECT_EQ(c, 'C');
    close(pair[0]);
    close(pair[1]);
}

TEST_P(RemoteBinaryTest, ACallerWhoHangsUpOnTcpEndsTheDoorWith99) {
    pid_t door = 0;
    int s = StartAndConnect(door);
    ASSERT_GE(s, 0);
    Caller caller(s);
    ASSERT_TRUE(caller.WaitFor("Add a new line to oneliner")) << caller.Seen();
    close(s);
    EXPECT_EQ(testsupport::WaitChildExit(door), door::kNoCarrierExitCode);
    EXPECT_EQ(int(Drop().TimeLeft), 40);
}

TEST_P(RemoteBinaryTest, ACallerWhoHangsUpOnStandardInputEndsTheDoorWith99) {
    int toDoor = -1, fromDoor = -1;
    pid_t door = StartDoorOnPipes(toDoor, fromDoor);
    Caller caller(fromDoor);
    ASSERT_TRUE(caller.WaitFor("Add a new line to oneliner")) << caller.Seen();
    close(toDoor);
    EXPECT_EQ(testsupport::WaitChildExit(door), door::kNoCarrierExitCode);
    close(fromDoor);
    EXPECT_EQ(int(Drop().TimeLeft), 40);
}

TEST_P(RemoteBinaryTest, TheSysopHangsUpTheCallerFromTheTerminal) {
    int port = testsupport::FreeTcpPort();
    int terminal = -1;
    pid_t door = StartDoorOnATerminal("tcp-listen:127.0.0.1:" + std::to_string(port), terminal);
    int s = testsupport::ConnectToLoopback(port);
    ASSERT_GE(s, 0);
    Caller caller(s);
    Caller sysop(terminal);
    ASSERT_TRUE(caller.WaitFor("Add a new line to oneliner")) << caller.Seen();
    ASSERT_TRUE(sysop.WaitFor("Add a new line to oneliner")) << sysop.Seen();
    sysop.Type("\x1bh");               // Alt+H
    EXPECT_TRUE(caller.WaitForEnd());  // dropping DTR ends the connection
    EXPECT_EQ(testsupport::WaitChildExit(door), 0);
    close(s);
    close(terminal);
    EXPECT_EQ(int(Drop().TimeLeft), 40);
}

// The door the board started is told to go (a hang-up, a termination, Ctrl-C at its
// terminal): it ends as for a lost carrier, and the board gets its caller record back.
TEST_P(RemoteBinaryTest, EachTerminationSignalIsALostCarrier) {
    const door::CallerInfoRec asWritten = Drop();
    for (int number : {SIGHUP, SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(number));
        testsupport::WriteRecord(dir_ / "PCEDOOR.DA0", asWritten);
        int port = testsupport::FreeTcpPort();
        pid_t door = StartDoor("tcp-listen:127.0.0.1:" + std::to_string(port));
        int s = testsupport::ConnectToLoopback(port);
        ASSERT_GE(s, 0);
        Caller caller(s);
        ASSERT_TRUE(caller.WaitFor("Add a new line to oneliner")) << caller.Seen();
        LeaveAStaleRecord(asWritten);
        kill(door, number);
        EXPECT_EQ(testsupport::WaitChildExit(door), door::kNoCarrierExitCode);
        EXPECT_TRUE(caller.WaitForEnd(3000));
        close(s);
        EXPECT_EQ(int(Drop().TimeLeft), 40);
    }
}

// The drop file names COM2, but the sysop gave the door no line there.
TEST_P(RemoteBinaryTest, APortWithoutAWireSaysWhichVariableToSet) {
    std::string cmd = std::string(DROPFILE_TOOL) + " write " + dir_.Path() +
                      " --user 'Line Caller' --time-left 40 --local no --com 2 --driver " +
                      std::to_string(GetParam()) + " > /dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const testsupport::PipedRun run =
        testsupport::RunPiped(ONELINER_BINARY, dir_.Path(), {}, {"PCEXPRESS=" + dir_.Path()});
    if (GetParam() == door::kFossilDriverType) {
        // The resident service has no such port: its initialisation fails.
        EXPECT_TRUE(run.Out.starts_with("\nFailed to open port...\nError code: ")) << run.Out;
    } else {
        EXPECT_EQ(run.Code, door::kNoCarrierExitCode);
        EXPECT_EQ(run.Out, "\nNo carrier...\nError code: 99\n");
    }
    EXPECT_NE(run.Err.find("COM2: nothing is connected to this port"), std::string::npos)
        << run.Err;
    EXPECT_NE(run.Err.find("set GANTRY_COM2"), std::string::npos) << run.Err;
}

// A board that keeps the door's standard output (a log, a pipe) gets the door's last words
// as lines: here the report of a run-time error, and nothing of the screen drawn before it.
TEST_P(RemoteBinaryTest, ARunTimeErrorsReportReachesAPipedStandardOutput) {
    std::string wall;
    for (int i = 1; i <= 14; ++i) wall += "an old line\r\n";
    testsupport::WriteWall(dir_.Path(), wall);
    // The rewrite is refused.
    ASSERT_EQ(chmod(testsupport::WallPath(dir_.Path()).c_str(), 0444), 0);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const int port = testsupport::FreeTcpPort();
    pid_t door = StartDoor("tcp-listen:127.0.0.1:" + std::to_string(port), -1, out[1]);
    close(out[1]);
    const int s = testsupport::ConnectToLoopback(port);
    ASSERT_GE(s, 0);
    Caller caller(s);
    PlayTheCall(caller, "never stored");
    EXPECT_TRUE(caller.WaitForEnd());
    close(s);
    EXPECT_EQ(testsupport::WaitChildExit(door), 0);
    std::string said;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, std::size_t(n));
    close(out[0]);
    EXPECT_NE(said.find("\n  * Gantry has trapped a runtime error.\n"), std::string::npos) << said;
    EXPECT_NE(said.find("\n  DOS ERROR: File access denied at "), std::string::npos) << said;
    EXPECT_EQ(said.find("Add a new line"), std::string::npos) << said;
    EXPECT_EQ(said.find('\r'), std::string::npos);
    EXPECT_EQ(said.find('\x1b'), std::string::npos);
}

// The usual way to hand a caller to a door: socat runs it on a pseudo-terminal for each
// connection. The caller hangs up; socat ends and sends the door SIGTERM soon after. The door
// still ends as for a lost carrier and gives the board its caller record back.
TEST_P(RemoteBinaryTest, BehindSocatACallerWhoHangsUpGetsTheRecordWrittenBack) {
    if (std::system("command -v socat > /dev/null 2>&1") != 0) GTEST_SKIP() << "no socat";
    // The door's exit code: socat logs it when the door ends first; when socat ends first,
    // this process (the subreaper) inherits the door and sees it end.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const door::CallerInfoRec asWritten = Drop();
    const int port = testsupport::FreeTcpPort();
    const std::string log = dir_ / "socat.log";
    const pid_t socat = fork();
    if (socat == 0) {
        if (chdir(dir_.Path().c_str()) != 0) _exit(126);
        setenv("PCEXPRESS", dir_.Path().c_str(), 1);
        setenv("GANTRY_COM1", "stdio", 1);
        const int devnull = open("/dev/null", O_RDWR);
        const int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(devnull, 0);
        dup2(devnull, 1);
        dup2(logFd, 2);
        const std::string listen =
            "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr";
        const std::string exec = std::string("EXEC:") + ONELINER_BINARY + ",pty,setsid,ctty,rawer";
        execlp("socat", "socat", "-d", "-d", listen.c_str(), exec.c_str(), nullptr);
        _exit(127);
    }
    const int s = testsupport::ConnectToLoopback(port);
    ASSERT_GE(s, 0);
    Caller caller(s);
    ASSERT_TRUE(caller.WaitFor("Add a new line to oneliner")) << caller.Seen();
    LeaveAStaleRecord(asWritten);
    close(s);  // the caller hangs up

    int doorCode = -1;
    bool socatEnded = false;
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (doorCode < 0 && Clock::now() < end) {
        int status = 0;
        const pid_t pid = waitpid(-1, &status, WNOHANG);
        if (pid == socat) {
            socatEnded = true;
        } else if (pid > 0) {
            doorCode = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
        } else if (socatEnded) {
            const std::string said = testsupport::ReadFile(log);
            const std::size_t at = said.find("exited with status ");
            if (at != std::string::npos) doorCode = std::atoi(said.c_str() + at + 19);
            if (at == std::string::npos) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    if (!socatEnded) waitpid(socat, nullptr, 0);
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    EXPECT_EQ(doorCode, door::kNoCarrierExitCode);
    EXPECT_EQ(int(Drop().TimeLeft), 40);
}

INSTANTIATE_TEST_SUITE_P(Drivers, RemoteBinaryTest, ::testing::Values(0, 3),
                         [](const auto& info) { return info.param == 3 ? "Fossil" : "Uart"; });

}  // namespace
