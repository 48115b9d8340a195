// The board's files: which ones a node reads, how much of them, with what sharing, and what
// goes back to the board at the end of the run.
#include "door/board_files.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "door/board_records.h"
#include "door/door_startup.h"
#include "door/door_state.h"
#include "door/macros.h"
#include "door/termination.h"
#include "platform/core/clock.h"
#include "platform/dos/dos.h"
#include "platform/runtime/runtime.h"
#include "platform/screen/screen.h"
#include "tests/door/door_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/file_bytes.h"
#include "tests/support/node_files.h"
#include "tests/support/temp_dir.h"

namespace {

using door::CallerInfo;
using door::DoorState;
namespace rt = platform::runtime;

class BoardFilesTest : public doortest::DoorTest {
  public:
    std::vector<std::string> args;
    void Configure(platform::MachineConfig& c) override {
        c.Args = args;
        c.Environment = {"PCEXPRESS=" + dir_.Path()};
    }
    void Restart() {
        DoorTest::TearDown();
        DoorTest::SetUp();
    }
    // A drop file for a local logon (so no port is opened) and a configuration file.
    void WriteFiles(int node, std::size_t dropSize = sizeof(door::CallerInfoRec)) {
        door::CallerInfoRec c{};
        c.UserName = "Tester " + std::to_string(node);
        c.LocalLogon = 1;
        c.AnsiGraphics = 1;
        c.TimeLeft = 30;
        c.ComNumber = 1;
        std::memset(c.Filler1385, 0x5A, sizeof(c.Filler1385));  // bytes the door must keep
        WriteRaw("PCEDOOR.DA" + std::to_string(node), &c, dropSize);
        door::BoardConfigRec b{};
        b.BoardName = "Board " + std::to_string(node);
        b.BoardColour1 = "\x1b[0;32m";
        WriteRaw("EXPRESS.CF" + std::to_string(node), &b, sizeof(b));
    }
    void WriteRaw(const std::string& name, const void* data, std::size_t size) {
        std::ofstream(dir_ / name, std::ios::binary)
            .write(static_cast<const char*>(data), std::streamsize(size));
    }
    door::CallerInfoRec ReadDrop(int node) {
        return testsupport::ReadCallerInfo(dir_.Path(), node);
    }
    static int RunInit(void (*after)() = nullptr) {
        static void (*then)() = nullptr;
        then = after;
        return platform::RunProgram({}, [] {
            door::DoorInit();
            if (then != nullptr) then();
            rt::Halt(0);
        });
    }
    testsupport::TempDir dir_;
};

TEST_F(BoardFilesTest, TheNodeNumberPicksTheDropAndConfigurationFiles) {
    WriteFiles(0);
    WriteFiles(7);
    for (int node : {0, 7}) {
        SCOPED_TRACE(node);
        args = node == 0 ? std::vector<std::string>{} : std::vector<std::string>{"-N7"};
        Restart();
        EXPECT_EQ(RunInit(), 0);
        EXPECT_TRUE(DoorState.DropFileRead);
        EXPECT_TRUE(DoorState.ConfigRead);
        EXPECT_EQ(CallerInfo.UserName.View(), "Tester " + std::to_string(node));
        EXPECT_EQ(door::BoardConfig.BoardName.View(), "Board " + std::to_string(node));
        EXPECT_TRUE(DoorState.AnsiOn);
        EXPECT_TRUE(DoorState.LocalMode);
        EXPECT_EQ(DoorState.TimeLimit, 30);
        // A configuration was read: its colours stand, no defaults.
        EXPECT_EQ(door::BoardConfig.BoardColour1.View(), "\x1b[0;32m");
    }
}

TEST_F(BoardFilesTest, AShortDropFileIsReadAndTheRestIsZero) {
    WriteFiles(0, 1000);
    // Everything from offset 1000 on reads as zero: no local logon and COM port 0, which
    // the door refuses rather than open a port it has no entry for.
    EXPECT_EQ(RunInit(), door::kBadComNumberExitCode);
    EXPECT_TRUE(DoorState.DropFileRead);
    EXPECT_EQ(CallerInfo.UserName.View(), "Tester 0");
    EXPECT_EQ(int(CallerInfo.TimeLeft), 0);  // offset 1317
    EXPECT_EQ(CallerInfo.LocalLogon, 0);
    EXPECT_EQ(CallerInfo.ComNumber, 0);
    EXPECT_NE(platform::screen::ScreenText().find("Invalid COM port number in the drop file..."),
              std::string::npos);
}

// Strings whose length bytes claim more than the room the door gives them: the board's own
// programs may write longer ones. They are used cut to that room and go back as they came.
TEST_F(BoardFilesTest, LongStringsAreUsedCutAndTheFilesGoBackByteForByte) {
    std::string drop(sizeof(door::CallerInfoRec), '\0'), config(sizeof(door::BoardConfigRec), '\0');
    for (std::size_t i = 0; i < drop.size(); ++i) drop[i] = char('a' + i % 26);
    for (std::size_t i = 0; i < config.size(); ++i) config[i] = char('A' + i % 26);
    auto put = [](std::string& record, std::size_t offset, std::uint8_t length) {
        record[offset] = char(length);
    };
    put(drop, 0, 40);                                           // UserName, room 30
    put(drop, 31, 60);                                          // Location, room 46
    put(drop, 121, 10);                                         // BirthDate
    put(drop, 1205, 50);                                        // Comment, room 45
    drop[1317] = 30, drop[1318] = 0;                            // TimeLeft
    drop[1319] = 1;                                             // AnsiGraphics
    drop[1383] = 1;                                             // LocalLogon: no port
    put(config, 501, 40);                                       // BoardName, room 30
    put(config, 532, 36);                                       // SysopName
    put(config, 5271, 52);                                      // BoardLocation
    for (int k = 0; k < 4; ++k) put(config, 1920 + 11 * k, 0);  // no colour texts
    WriteRaw("PCEDOOR.DA0", drop.data(), drop.size());
    WriteRaw("EXPRESS.CF0", config.data(), config.size());

    static std::string macros;
    EXPECT_EQ(RunInit([] {
                  door::ShortStr<255> text = "@USERNAME@|@SYSOP@|@BBSLOCATION@";
                  door::ExpandMacros(text);
                  macros = text.Str();
              }),
              0);
    EXPECT_EQ(macros,
              drop.substr(1, 30) + "|" + config.substr(533, 36) + "|" + config.substr(5272, 52));
    EXPECT_EQ(CallerInfo.Location.View(), drop.substr(32, 46));
    EXPECT_EQ(CallerInfo.BirthDate.View(), drop.substr(122, 10));
    EXPECT_EQ(CallerInfo.Comment.View(), drop.substr(1206, 45));

    auto read = [&](const char* name) { return testsupport::ReadFile(dir_ / name); };
    EXPECT_TRUE(read("PCEDOOR.DA0") == drop) << "the drop file changed";
    EXPECT_TRUE(read("EXPRESS.CF0") == config) << "the configuration file changed";
}

TEST_F(BoardFilesTest, AtExitTheRecordGoesBackWithTheMinutesLeftAndItsOtherBytesKept) {
    WriteFiles(0);
    EXPECT_EQ(RunInit([] {
                  platform::clock::Advance(7 * 60 * 1000);
                  CallerInfo.SecurityLevel = 77;
              }),
              0);
    door::CallerInfoRec back = ReadDrop(0);
    EXPECT_EQ(int(back.TimeLeft), 23);
    EXPECT_EQ(int(back.SecurityLevel), 77);
    EXPECT_EQ(back.UserName.View(), "Tester 0");
    for (std::uint8_t b : back.Filler1385) ASSERT_EQ(b, 0x5A);

    // With -T the minutes read at the start go back unchanged.
    WriteFiles(0);
    args = {"-T"};
    Restart();
    EXPECT_EQ(RunInit([] { platform::clock::Advance(7 * 60 * 1000); }), 0);
    EXPECT_EQ(int(ReadDrop(0).TimeLeft), 30);
}

TEST_F(BoardFilesTest, ADropFileHeldWithDenyReadByAnotherNodeMeansLocalMode) {
    WriteFiles(0);
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    pid_t other = fork();
    if (other == 0) {
        std::uint16_t h = 0;
        char c = platform::dos::Open(dir_ / "PCEDOOR.DA0", 0x32, h) == 0 ? 'y' : 'n';
        if (write(ready[1], &c, 1) != 1 || read(done[0], &c, 1) != 1) _exit(2);
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    EXPECT_EQ(RunInit(), 0);
    EXPECT_FALSE(DoorState.DropFileRead);
    EXPECT_TRUE(DoorState.ConfigRead);
    EXPECT_TRUE(DoorState.LocalMode);
    EXPECT_EQ(CallerInfo.UserName.View(), "");
    ASSERT_EQ(write(done[1], "x", 1), 1);
    int status = 0;
    waitpid(other, &status, 0);
}

TEST_F(BoardFilesTest, ARunTimeErrorIsReportedAndTheBoardSeesExitCode0) {
    WriteFiles(0);
    int code = RunInit([] { rt::RunError(201); });
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(rt::ErrorAddrSet);
    std::string screen = platform::screen::ScreenText();
    EXPECT_NE(screen.find("  * Gantry has trapped a runtime error."), std::string::npos);
    EXPECT_NE(screen.find("  FATAL ERROR: Range check at "), std::string::npos);
    EXPECT_NE(screen.find("[ ERROR INFORMATION ]"), std::string::npos);
    EXPECT_EQ(screen.find("Runtime error"), std::string::npos);  // the run-time says nothing
    EXPECT_EQ(int(ReadDrop(0).TimeLeft), 30);                    // still written back
}

// The board's files cannot be written back (the disk is full: here a size limit smaller than
// the records): the trapped error is still reported and the ending done, and then the
// run-time reports the failed write-back in its own words with its number as the exit code.
TEST_F(BoardFilesTest, AWriteBackThatFailsIsReportedByTheRunTime) {
    WriteFiles(0);
    testsupport::ForkedRun run = testsupport::RunForked([] {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{1000, 1000};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 100;
        return RunInit([] { rt::RunError(201); });
    });
    EXPECT_EQ(run.ExitCode, 101);
    EXPECT_NE(run.Screen.find("  FATAL ERROR: Range check at "), std::string::npos) << run.Screen;
    EXPECT_NE(run.Screen.find("Runtime error 101 at "), std::string::npos) << run.Screen;
}

TEST(RunErrorTextTest, ClassesAndMessages) {
    struct Case {
        int n;
        const char* cls;
        const char* msg;
    } cases[] = {
        {0, "UNKNOWN ERROR", "Unkown."},
        {2, "DOS ERROR", "File not found"},
        {18, "DOS ERROR", "Unkown."},
        {100, "I/O ERROR", "Disk read error, read past eof on Typed File"},
        {149, "I/O ERROR", "Unkown."},
        {150, "CRITICAL ERROR", "Disk is write-protected"},
        {201, "FATAL ERROR", "Range check"},
        {249, "FATAL ERROR", "Unkown."},
        {250, "UNKNOWN ERROR", "Unkown."},
        {255, "UNKNOWN ERROR", "Unkown."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        EXPECT_STREQ(door::RunErrorClass(std::uint8_t(c.n)), c.cls);
        EXPECT_STREQ(door::RunErrorMessage(std::uint8_t(c.n)), c.msg);
    }
}

}  // namespace
