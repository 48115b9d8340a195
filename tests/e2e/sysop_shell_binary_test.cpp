// The sysop's jump to DOS as a sysop meets it, with the built programs: a door whose caller is
// on its standard input behind socat, or a headless door, the door server's among them, and
// gantry-seat in tmux as the sysop's terminal. The shell is the seat's and never the
// caller's; what the caller types meanwhile answers nothing; a deep directory keeps its wall;
// bash shows the door's prompt; a stop request waits for the shell; a killed door leaves no
// swap file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "door/board_records.h"
#include "tests/e2e/gantry_door_child.h"
#include "tests/e2e/line_caller.h"
#include "tests/support/child_process.h"
#include "tests/support/file_bytes.h"
#include "tests/support/headless_door.h"
#include "tests/support/loopback.h"
#include "tests/support/node_files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmux_session.h"
#include "tests/support/wait_until.h"

namespace {

namespace fs = std::filesystem;
using e2etest::LineCaller;

constexpr const char* kQuestion = "Add a new line to oneliner";
constexpr const char* kLeft = "SysOp has left the building...";
constexpr const char* kBack = "Thnx for waiting.";
constexpr const char* kPrompt = "Type \"EXIT\" to return to Gantry Version 2.67";
constexpr const char* kInTheShell = "sysop's shell, EXIT returns";

// Pid and every process below it (a door under socat or the server, its shell), deepest last.
void Descendants(pid_t pid, std::vector<pid_t>& all) {
    all.push_back(pid);
    std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                           "/children");
    for (pid_t child = 0; children >> child;) Descendants(child, all);
}

// A path under Base of exactly Length characters, made of directories.
std::string DeepDirectory(const std::string& base, std::size_t length) {
    std::string dir = base;
    int n = 0;
    while (dir.size() + 11 < length) dir += "/level-" + std::to_string(10 + n++) + "xx";
    dir += "/" + std::string(length - dir.size() - 1, 'd');
    fs::create_directories(dir);
    return dir;
}

class SysopShellTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!testsupport::TmuxIsInstalled()) GTEST_SKIP() << "tmux is missing";
        seat_ = dir_.Path() + "/node.seat";
        fs::create_directory(home_);
        // The sysop's own bash start-up file has a prompt of its own.
        std::ofstream(home_ + "/.bashrc") << "PS1='sysop-own> '\n";
    }
    void TearDown() override {
        tmux_.KillServer();
        // A case that failed halfway may leave a door in its shell, which nothing else ends.
        for (pid_t pid : {door_, socat_, server_}) {
            if (pid <= 0) continue;
            std::vector<pid_t> all;
            Descendants(pid, all);
            for (pid_t p : all) kill(p, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (caller_ >= 0) close(caller_);
    }

    void WriteDropFile(const std::string& dir) {
        ASSERT_TRUE(testsupport::WriteCallerDropFile(DROPFILE_TOOL, dir, "Shell Caller", 40));
    }
    // The variables every door here gets, with the board's files in Board, then Extra
    // (NAME=value, a NAME= alone unsets).
    std::vector<std::string> DoorEnvironment(const std::string& board,
                                             const std::vector<std::string>& extra) const {
        std::vector<std::string> env{"PCEXPRESS=" + board,
                                     "GANTRY_SEAT=" + seat_,
                                     "HOME=" + home_,
                                     "SHELL=/bin/sh",
                                     "TMP=" + dir_.Path(),
                                     "COMSPEC=",
                                     "ENV="};
        env.insert(env.end(), extra.begin(), extra.end());
        return env;
    }
    // The door headless in Dir, its caller on a TCP port, its standard error in door.err; the
    // board's files for the node in Board (Dir when empty).
    void StartDoor(const std::string& dir, const std::vector<std::string>& extra = {},
                   std::string board = "") {
        if (board.empty()) board = dir;
        WriteDropFile(board);
        int port = testsupport::FreeTcpPort();
        door_ = testsupport::StartHeadlessDoor(
            ONELINER_BINARY, dir, port, DoorEnvironment(board, extra), dir_.Path() + "/door.err");
        caller_ = testsupport::ConnectToLoopback(port);
        ASSERT_GE(caller_, 0);
        call_.emplace(caller_);
        ASSERT_TRUE(call_->WaitFor(kQuestion)) << call_->Seen();
    }
    // socat hands the caller to the door on its standard input and output, through Exec's
    // options.
    void StartBehindSocat(const std::string& options) {
        WriteDropFile(dir_.Path());
        int port = testsupport::FreeTcpPort();
        socat_ = testsupport::StartChild(
            {.Program = "socat",
             .Args = {"TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr",
                      std::string("EXEC:") + ONELINER_BINARY + options},
             .Dir = dir_.Path(),
             .Environment = DoorEnvironment(dir_.Path(), {"GANTRY_COM1=stdio"}),
             .ErrorLog = dir_.Path() + "/door.err"});
        caller_ = testsupport::ConnectToLoopback(port);
        ASSERT_GE(caller_, 0);
        call_.emplace(caller_);
        ASSERT_TRUE(call_->WaitFor(kQuestion)) << call_->Seen();
    }

    // gantry-seat at Seat in a terminal of 100 by 30, attached once it shows the question.
    void AttachSeat(const std::string& seat, const std::string& variables = "") {
        ASSERT_EQ(tmux_.Run("new-session -d -x 100 -y 30 \"" + variables + " " +
                            std::string(GANTRY_SEAT_TOOL) + " " + seat + "; sleep 600\""),
                  0);
        ASSERT_TRUE(PaneShows(kQuestion)) << Pane();
    }
    std::string Pane() const { return tmux_.Pane(); }
    bool PaneShows(const std::string& text, int ms = 8000) const {
        return tmux_.PaneShows(text, ms);
    }
    void Keys(const std::string& keys) { ASSERT_TRUE(tmux_.SendKeys(keys)); }
    // Alt+J at the seat: the caller is told, and the shell's prompt is at the seat.
    void JumpToDos() {
        Keys("M-j");
        ASSERT_TRUE(call_->WaitFor(kLeft)) << call_->Seen();
        ASSERT_TRUE(PaneShows(kPrompt)) << Pane();
        EXPECT_NE(Pane().find(kInTheShell), std::string::npos) << Pane();
    }
    // A command typed in the shell at the seat.
    void InTheShell(const std::string& command) {
        Keys("-l '" + command + "'");
        Keys("Enter");
    }
    // The rest of the call: y, a line, Enter; the wall in Dir holds it.
    void AddALine(const std::string& dir, const std::string& line) {
        ASSERT_TRUE(call_->Type("y"));
        ASSERT_TRUE(call_->WaitFor("characters")) << call_->Seen();
        ASSERT_TRUE(call_->Type(line + "\r"));
        EXPECT_TRUE(testsupport::Until([&] {
            return testsupport::ReadFile(dir + "/KOV!TEXT.DAT").find(line + "\r\n") !=
                   std::string::npos;
        })) << testsupport::ReadFile(dir + "/KOV!TEXT.DAT");
    }

    testsupport::TempDir dir_;
    testsupport::TmuxSession tmux_{dir_.Path() + "/tmux.sock"};
    std::string home_ = dir_.Path() + "/home";
    std::string seat_;
    pid_t door_ = -1, socat_ = -1, server_ = -1;
    int caller_ = -1;
    std::optional<LineCaller> call_;
};

// However socat hands the caller over (a socket pair, or a pseudo-terminal that is the door's
// own controlling terminal), the shell runs at the seat and the caller's line never reaches
// it.
TEST_F(SysopShellTest, BehindSocatTheShellIsTheSeatsAndNeverTheCallers) {
    if (std::system("command -v socat > /dev/null 2>&1") != 0) GTEST_SKIP() << "no socat";
    struct Case {
        const char* name;
        const char* options;
    } cases[] = {
        {"a socket pair", ""},
        {"the caller's pty as the door's terminal", ",pty,setsid,ctty,rawer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(StartBehindSocat(c.options));
        ASSERT_NO_FATAL_FAILURE(AttachSeat(seat_));
        ASSERT_NO_FATAL_FAILURE(JumpToDos());
        ASSERT_TRUE(call_->Type("echo CALLER-$((6*7))\r"));
        const std::string file = dir_.Path() + "/from-the-seat.txt";
        std::remove(file.c_str());
        InTheShell("echo sysop-$((6*7)) > from-the-seat.txt");
        EXPECT_TRUE(testsupport::Until([&] { return testsupport::ReadFile(file) == "sysop-42\n"; }))
            << Pane();
        InTheShell("exit");
        ASSERT_TRUE(call_->WaitFor(kBack)) << call_->Seen();
        ASSERT_NO_FATAL_FAILURE(AddALine(dir_.Path(), std::string("after the shell, ") + c.name));
        EXPECT_EQ(call_->Seen().find("CALLER-42"), std::string::npos);
        EXPECT_EQ(call_->Seen().find("sysop-42"), std::string::npos);
        EXPECT_EQ(call_->Seen().find(kPrompt), std::string::npos);
        tmux_.KillServer();
        kill(socat_, SIGTERM);
        waitpid(socat_, nullptr, 0);
        socat_ = -1;
        close(caller_);
        caller_ = -1;
    }
}

TEST_F(SysopShellTest, FromTheDoorServerTheShellIsTheSeatsOfTheNode) {
    const std::string runtime = dir_.Path() + "/run", tmp = dir_.Path() + "/tmp",
                      wall = dir_.Path() + "/wall";
    for (const std::string& d : {runtime, tmp, wall}) fs::create_directory(d);
    chmod(runtime.c_str(), 0700);
    int logPipe[2];
    ASSERT_EQ(pipe2(logPipe, O_CLOEXEC), 0);
    server_ = fork();
    if (server_ == 0) {
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        setenv("HOME", home_.c_str(), 1);
        setenv("SHELL", "/bin/sh", 1);
        unsetenv("COMSPEC");
        unsetenv("GANTRY_SEAT");
        dup2(logPipe[1], 2);
        e2etest::ExecGantryDoor(wall, tmp, {"--serve", "rlogin:0", "--nodes", "3-3"});
    }
    close(logPipe[1]);
    std::string log;
    std::smatch port;
    const std::regex serving("event=listen kind=rlogin address=127\\.0\\.0\\.1:([0-9]+)");
    ASSERT_TRUE(testsupport::Until([&] {
        char buf[4096];
        pollfd p{logPipe[0], POLLIN, 0};
        if (poll(&p, 1, 0) > 0) {
            ssize_t n = read(logPipe[0], buf, sizeof buf);
            if (n > 0) log.append(buf, std::size_t(n));
        }
        return std::regex_search(log, port, serving);
    })) << log;
    caller_ = testsupport::ConnectToLoopback(std::stoi(port[1]));
    ASSERT_GE(caller_, 0);
    const std::string handshake =
        std::string("\0bbsuser\0", 9) + "Served Caller" + std::string("\0ansi/38400\0", 12);
    ASSERT_EQ(write(caller_, handshake.data(), handshake.size()), ssize_t(handshake.size()));
    call_.emplace(caller_);
    ASSERT_TRUE(call_->WaitFor(kQuestion)) << call_->Seen();

    // The node's own seat, by its number.
    ASSERT_NO_FATAL_FAILURE(AttachSeat("3", "XDG_RUNTIME_DIR=" + runtime));
    ASSERT_NO_FATAL_FAILURE(JumpToDos());
    ASSERT_TRUE(call_->Type("echo CALLER-$((6*7))\r"));
    InTheShell("pwd > where.txt");
    EXPECT_TRUE(testsupport::Until([&] {
        return testsupport::ReadFile(wall + "/where.txt") == wall + "\n";
    })) << testsupport::ReadFile(wall + "/where.txt")
        << Pane();
    InTheShell("EXIT");
    ASSERT_TRUE(call_->WaitFor(kBack)) << call_->Seen();
    ASSERT_NO_FATAL_FAILURE(AddALine(wall, "served after the shell"));
    EXPECT_EQ(call_->Seen().find("CALLER-42"), std::string::npos);
    close(logPipe[0]);
}

// 120 characters of host directory, the board's node files elsewhere: the shell starts there
// and the wall stays there.
TEST_F(SysopShellTest, ADoorInADeepDirectoryKeepsItsPlaceAndItsWall) {
    const std::string deep = DeepDirectory(dir_.Path(), 120);
    ASSERT_EQ(deep.size(), 120u);
    ASSERT_NO_FATAL_FAILURE(StartDoor(deep, {}, dir_.Path()));
    ASSERT_NO_FATAL_FAILURE(AttachSeat(seat_));
    ASSERT_NO_FATAL_FAILURE(JumpToDos());
    InTheShell("pwd > here.txt");
    EXPECT_TRUE(testsupport::Until([&] {
        return testsupport::ReadFile(deep + "/here.txt") == deep + "\n";
    })) << testsupport::ReadFile(deep + "/here.txt")
        << Pane();
    InTheShell("EXIT");
    ASSERT_TRUE(call_->WaitFor(kBack)) << call_->Seen();
    ASSERT_NO_FATAL_FAILURE(AddALine(deep, "a line from deep down"));
    EXPECT_EQ(testsupport::WaitChildExit(door_), 0);
    door_ = -1;
}

// A door drawn on a terminal of its own, its standard error in a log and its standard input
// the terminal: the shell runs on that terminal, in the terminal's foreground, and nothing of
// it goes to the log.
TEST_F(SysopShellTest, OnItsOwnTerminalTheShellIsThereWhateverStandardErrorIs) {
    WriteDropFile(dir_.Path());
    const int port = testsupport::FreeTcpPort();
    const std::string log = dir_.Path() + "/door.log";
    {
        std::ofstream script(dir_.Path() + "/run.sh");
        script << "cd '" << dir_.Path() << "' && PCEXPRESS='" << dir_.Path()
               << "' GANTRY_COM1=tcp-listen:127.0.0.1:" << port << " HOME='" << home_
               << "' SHELL=/bin/sh TERM=xterm '" << ONELINER_BINARY << "' 2> '" << log
               << "'; echo EXIT=$?; sleep 600\n";
    }
    ASSERT_EQ(tmux_.Run("new-session -d -x 100 -y 30 'sh " + dir_.Path() + "/run.sh'"), 0);
    caller_ = testsupport::ConnectToLoopback(port);
    ASSERT_GE(caller_, 0);
    call_.emplace(caller_);
    ASSERT_TRUE(call_->WaitFor(kQuestion)) << call_->Seen();
    ASSERT_TRUE(PaneShows(kQuestion)) << Pane();
    Keys("M-j");
    ASSERT_TRUE(call_->WaitFor(kLeft)) << call_->Seen();
    ASSERT_TRUE(PaneShows(kPrompt)) << Pane();
    // The shell leads a process group of its own, not the door's.
    InTheShell(
        "echo $$ $(cut -d\" \" -f5 /proc/$$/stat) $(cut -d\" \" -f5 /proc/$PPID/stat) > "
        "groups.txt");
    std::string groups;
    EXPECT_TRUE(testsupport::Until([&] {
        groups = testsupport::ReadFile(dir_.Path() + "/groups.txt");
        return !groups.empty();
    }));
    std::istringstream seen(groups);
    long shell = 0, shellGroup = 0, doorGroup = 0;
    seen >> shell >> shellGroup >> doorGroup;
    EXPECT_EQ(shellGroup, shell) << groups;
    EXPECT_NE(shellGroup, doorGroup) << groups;
    InTheShell("EXIT");
    ASSERT_TRUE(call_->WaitFor(kBack)) << call_->Seen();
    ASSERT_NO_FATAL_FAILURE(AddALine(dir_.Path(), "back from the terminal"));
    EXPECT_TRUE(PaneShows("EXIT=0")) << Pane();
    EXPECT_EQ(testsupport::ReadFile(log).find("EXIT"), std::string::npos)
        << testsupport::ReadFile(log);
}

// The sysop's own shell is bash and names no COMSPEC: the door's prompt shows over the one in
// the sysop's .bashrc, and EXIT as the prompt says returns.
TEST_F(SysopShellTest, WithBashTheDoorsPromptShowsAndExitReturns) {
    ASSERT_NO_FATAL_FAILURE(StartDoor(dir_.Path(), {"SHELL=/bin/bash"}));
    ASSERT_NO_FATAL_FAILURE(AttachSeat(seat_));
    ASSERT_NO_FATAL_FAILURE(JumpToDos());
    ASSERT_TRUE(PaneShows(dir_.Path() + ">")) << Pane();
    EXPECT_EQ(Pane().find("sysop-own>"), std::string::npos) << Pane();
    InTheShell("echo $0 > shell.txt");
    EXPECT_TRUE(testsupport::Until([&] {
        return testsupport::ReadFile(dir_.Path() + "/shell.txt").find("bash") != std::string::npos;
    }));
    InTheShell("EXIT");
    ASSERT_TRUE(call_->WaitFor(kBack)) << call_->Seen();
    EXPECT_EQ(Pane().find("command not found"), std::string::npos) << Pane();
}

// However much the caller types while the sysop is away, the first key after "Thnx for
// waiting." is a new one: none of it answers the question or lands on the wall.
TEST_F(SysopShellTest, WhatTheCallerTypedDuringTheShellAnswersNothing) {
    ASSERT_NO_FATAL_FAILURE(StartDoor(dir_.Path()));
    ASSERT_NO_FATAL_FAILURE(AttachSeat(seat_));
    ASSERT_NO_FATAL_FAILURE(JumpToDos());
    // Any part of it answers yes, and none of it no (that would end the call as the good case
    // does).
    std::string typed;
    while (typed.size() < 20 * 1024) typed += std::string(60, 'y') + "JUJU\r";
    ASSERT_TRUE(call_->Type(typed));
    InTheShell("EXIT");
    ASSERT_TRUE(call_->WaitFor(kBack)) << call_->Seen();
    // "n" to the question ends the call; in the line editor it would be a letter.
    ASSERT_TRUE(call_->Type("n"));
    EXPECT_EQ(testsupport::WaitChildExit(door_), 0);
    door_ = -1;
    EXPECT_EQ(testsupport::ReadFile(dir_.Path() + "/KOV!TEXT.DAT").find("JUJU"), std::string::npos);
    EXPECT_EQ(call_->Seen().find("characters"), std::string::npos);
}

// SIGINT to the door while the sysop is in the shell: kept until the shell has ended, then the
// call ends as a lost carrier, the caller's record written back.
TEST_F(SysopShellTest, AnInterruptDuringTheShellEndsTheCallOnceTheShellHasEnded) {
    ASSERT_NO_FATAL_FAILURE(StartDoor(dir_.Path()));
    ASSERT_NO_FATAL_FAILURE(AttachSeat(seat_));
    ASSERT_NO_FATAL_FAILURE(JumpToDos());
    door::CallerInfoRec stale = testsupport::ReadCallerInfo(dir_.Path());
    stale.TimeLeft = 7;
    testsupport::WriteRecord(dir_.Path() + "/PCEDOOR.DA0", stale);
    kill(door_, SIGINT);
    InTheShell("echo still-here");
    ASSERT_TRUE(PaneShows("still-here\n")) << Pane();
    EXPECT_EQ(waitpid(door_, nullptr, WNOHANG), 0);
    InTheShell("exit");
    EXPECT_EQ(testsupport::WaitChildExit(door_), 99);
    door_ = -1;
    EXPECT_EQ(int(testsupport::ReadCallerInfo(dir_.Path()).TimeLeft), 40);
    EXPECT_EQ(call_->Seen().find(kBack), std::string::npos);
}

// The swap file holds the door's memory, the wall among it: a door killed while the sysop is in
// the shell leaves none in TMP.
TEST_F(SysopShellTest, ADoorKilledDuringTheShellLeavesNoSwapFile) {
    const std::string swaps = dir_.Path() + "/swaps";
    fs::create_directory(swaps);
    ASSERT_NO_FATAL_FAILURE(
        StartDoor(dir_.Path(), {"GANTRY_EMS_KB=0", "GANTRY_XMS_KB=0", "TMP=" + swaps}));
    ASSERT_NO_FATAL_FAILURE(AttachSeat(seat_));
    ASSERT_NO_FATAL_FAILURE(JumpToDos());
    ASSERT_FALSE(fs::is_empty(swaps));
    kill(door_, SIGKILL);
    waitpid(door_, nullptr, 0);
    door_ = -1;
    EXPECT_TRUE(testsupport::Until([&] { return fs::is_empty(swaps); }))
        << fs::begin(fs::directory_iterator(swaps))->path();
    // The shell lost its terminal with the door.
    EXPECT_TRUE(PaneShows("the door has ended")) << Pane();
}

// A COMSPEC written as the host writes a path (a board's environment, the sysop's habit) names
// no DOS program: the door says so once, with the DOS form to set.
TEST(SysopShellComspec, OneInTheHostsFormGetsALineNamingTheFix) {
    const std::string said =
        " is a host path: DOS takes its slash for a switch and finds no command processor for "
        "the jump to DOS; set COMSPEC=";
    struct Case {
        const char* comspec;
        std::string line;  // what standard error says of it, "" nothing
    } cases[] = {
        {"/bin/bash", "COMSPEC=/bin/bash" + said + "C:\\bin\\bash\n"},
        {"/bin/sh -l", "COMSPEC=/bin/sh -l" + said + "C:\\bin\\sh -l\n"},
        {"C:/bin/sh", "COMSPEC=C:/bin/sh" + said + "C:\\bin\\sh\n"},
        {"C:\\bin\\sh /E:1024", ""},
    };
    testsupport::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.comspec);
        testsupport::PipedRun run = testsupport::RunPiped(ONELINER_BINARY, dir.Path(), {"-?"},
                                                          {std::string("COMSPEC=") + c.comspec});
        EXPECT_EQ(run.Code, 0);
        std::size_t at = run.Err.find("COMSPEC=");
        EXPECT_EQ(
            at == std::string::npos ? "" : run.Err.substr(at, run.Err.find('\n', at) - at + 1),
            c.line)
            << run.Err;
        if (at != std::string::npos) {
            EXPECT_EQ(run.Err.find("COMSPEC=", run.Err.find('\n', at)), std::string::npos)
                << run.Err;  // once
        }
    }
}

}  // namespace
