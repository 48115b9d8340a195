// Start-up: both passes over the switches, the help and error reports, and what the door
// decides for a local run.
#include "door/door_startup.h"

#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include "door/board_records.h"
#include "door/door_state.h"
#include "platform/extensions.h"
#include "platform/runtime/runtime.h"
#include "platform/screen/screen.h"
#include "tests/door/door_fixture.h"
#include "tests/support/node_files.h"
#include "tests/support/temp_dir.h"

namespace {

using door::DoorState;

// Runs DoorInit as the program's first statement, with the exit chain after it.
int RunInit() {
    return platform::RunProgram({}, [] {
        door::DoorInit();
        // Reached only when DoorInit returns; on a bad switch it ends the program itself with 1 or
        // 2.
        platform::runtime::Halt(0);
    });
}

// SetUp has already run with empty values when a test body starts, so a test that fills args, env
// or mono must call Restart before RunInit; Configure then hands them to the new machine.
class SwitchTest : public doortest::DoorTest {
  public:
    std::vector<std::string> args;
    std::vector<std::string> env;
    bool mono = false;
    void Configure(platform::MachineConfig& c) override {
        c.Args = args;
        c.Environment = env;
        c.Monochrome = mono;
    }
    void Restart() {
        TearDown();
        SetUp();
    }
};

std::vector<std::string> ScreenLines() {
    std::vector<std::string> lines;
    for (int r = 1; r <= platform::screen::Rows(); ++r) {
        std::string row = platform::screen::RowText(r);
        // For a row of blanks the search gives npos, and npos + 1 wraps to 0, so the whole row is
        // erased.
        row.erase(row.find_last_not_of(' ') + 1);
        lines.push_back(row);
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

// Exit 1 stands for an argument that is no switch, a bare dash included, and exit 2 for a bad -N
// value such as :5 or 12. -NX and a bare -N pass and leave node 0. Switches ahead of a bad
// argument can still take effect: -n3 plain ends with 1, yet the node is 3.
TEST_F(SwitchTest, SwitchesTakeEffectInTheirPass) {
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        int node;
        bool quiet, ansiOff, timeLimitOn;
    } cases[] = {
        {{}, 0, 0, false, false, true},
        {{"-n5"}, 0, 5, false, false, true},
        {{"/N7", "/q"}, 0, 7, true, false, true},
        {{"-NX"}, 0, 0, false, false, true},
        {{"-N"}, 0, 0, false, false, true},
        {{"-X", "-I", "-L", "-C", "-D"}, 0, 0, false, false, true},
        {{"-A", "-T"}, 0, 0, false, true, false},
        {{"-N:5"}, 2, 0, false, false, true},
        {{"-N12"}, 2, 0, false, false, true},
        {{"word"}, 1, 0, false, false, true},
        {{"-"}, 1, 0, false, false, true},
        {{"-Q", "x"}, 1, 0, true, false, true},
        {{"-n3", "plain"}, 1, 3, false, false, true},
    };
    for (const Case& c : cases) {
        std::string name;
        for (const std::string& a : c.args) name += a + " ";
        SCOPED_TRACE(name);
        args = c.args;
        Restart();
        EXPECT_EQ(RunInit(), c.exitCode);
        EXPECT_EQ(DoorState.NodeNumber, c.node);
        EXPECT_EQ(DoorState.QuietMode, c.quiet);
        // Compared only for a start that ran to its end; the rows with exit 1 or 2 check just the
        // code, the node and quiet mode.
        if (c.exitCode == 0) {
            EXPECT_EQ(DoorState.AnsiOn, false);  // no drop file, and -A
            EXPECT_EQ(DoorState.TimeLimitOn, c.timeLimitOn);
            EXPECT_TRUE(DoorState.LocalMode);
            EXPECT_FALSE(DoorState.CarrierCheck);
        }
    }
}

// The order of the arguments decides: in -x /? -N:5 the help ends the start with 0, although -N:5
// alone gives 2, while bad ahead of -? gives 1.
TEST_F(SwitchTest, HelpIsShownBeforeAnythingElseUnlessAMalformedArgumentComesFirst) {
    const std::string rule = " " + std::string(25, '\xC4') + "[Gantry]" + std::string(24, '\xC4');
    const std::vector<std::string> help = {
        "",
        " Valid command line switches for all doors written with Gantry Version 2.67",
        "",
        " -A  Force no ANSI color switch",
        " -C  Force no carrier checking switch",
        " -D  Force no direct screen writes switch",
        " -L  Force local mode switch",
        " -I  Force internal ansi emulation switch",
        " -N  Node number switch",
        " -T  Time limit override switch",
        " -Q  Local quiet mode switch",
        " -?  This help screen switch",
        "",
        rule,
    };
    for (const std::vector<std::string>& a :
         {std::vector<std::string>{"-?"}, {"-x", "/?", "-N:5"}}) {
        args = a;
        Restart();
        EXPECT_EQ(RunInit(), 0);
        EXPECT_EQ(ScreenLines(), help);
        // Help ends the start before the door has taken over the screen.
        EXPECT_FALSE(platform::screen::ScreenTaken());
    }
    args = {"bad", "-?"};
    Restart();
    EXPECT_EQ(RunInit(), 1);
}

TEST_F(SwitchTest, ErrorReportsNameTheCodeAndTheHelpSwitch) {
    args = {"-N:5"};
    Restart();
    EXPECT_EQ(RunInit(), 2);
    EXPECT_EQ(ScreenLines(), (std::vector<std::string>{
                                 "", "Gantry 2.67: Abnormal termination.",
                                 "ERROR #2 Invalid or missing value in -N:x. \"x\" should be 0..9",
                                 "", "Use /? or -? for help with command line switches..."}));
    args = {"nope"};
    Restart();
    EXPECT_EQ(RunInit(), 1);
    // Row 0 is blank and row 1 is the heading, so the message is row 2.
    EXPECT_EQ(ScreenLines()[2], "ERROR #1 Unknown or incorrect argument on command line.");
}

// A missing backslash is added even to a path with forward slashes. The variable's name matches in
// either case, and an empty or unset one gives an empty directory, not a lone backslash.
TEST_F(SwitchTest, BoardDirectoryEndsInOneBackslash) {
    struct Case {
        std::vector<std::string> env;
        const char* dir;
    } cases[] = {
        {{"PCEXPRESS=C:\\PCE"}, "C:\\PCE\\"},
        {{"PCEXPRESS=C:\\PCE\\"}, "C:\\PCE\\"},
        {{"pcexpress=/srv/bbs"}, "/srv/bbs\\"},
        {{"PCEXPRESS="}, ""},
        {{}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dir);
        env = c.env;
        Restart();
        EXPECT_EQ(RunInit(), 0);
        EXPECT_EQ(DoorState.BoardDir.View(), c.dir);
    }
}

TEST_F(SwitchTest, WithoutBoardFilesTheDoorRunsLocallyWithDefaultColours) {
    EXPECT_EQ(RunInit(), 0);
    EXPECT_TRUE(DoorState.LocalMode);
    EXPECT_FALSE(DoorState.CarrierCheck);
    EXPECT_EQ(DoorState.DoorPort, nullptr);
    EXPECT_EQ(door::BoardConfig.BoardColour1.View(), "\x1b[0;37m");
    EXPECT_EQ(door::BoardConfig.BoardColour2.View(), "\x1b[0;1;34m");
    EXPECT_EQ(door::BoardConfig.BoardColour3.View(), "\x1b[0;1;37m");
    EXPECT_EQ(door::BoardConfig.BoardColour4.View(), "\x1b[0;34m");
    EXPECT_EQ(door::BoardConfig.SysopChatColour.View(), "\x1b[0;1;33m");
    EXPECT_EQ(door::BoardConfig.CallerChatColour.View(), "\x1b[0;1;36m");
    // 0 and 4 are the foreground digits of kBarNormal, 0x70, and kBarHighlight, 0x74.
    EXPECT_EQ(DoorState.BarTextColour, 0);
    EXPECT_EQ(DoorState.BarHighlightColour, 4);
    EXPECT_TRUE(platform::screen::ScreenTaken());
}

// A drop file that is a FIFO (or anything else that would wait on open) is not a file the
// board wrote: the door does not wait for a writer, it runs locally.
TEST_F(SwitchTest, ADropFileThatIsAFifoGivesLocalModeAtOnce) {
    testsupport::TempDir board;
    // Opening a FIFO for reading normally waits until something opens it for writing, and nothing
    // here does.
    ASSERT_EQ(mkfifo((board / "PCEDOOR.DA0").c_str(), 0600), 0);
    // A real configuration file beside the FIFO shows, through ConfigRead, that the directory was
    // found and only the drop file was passed over.
    testsupport::WriteRecord(board / "EXPRESS.CF0", door::BoardConfigRec{});
    env = {"PCEXPRESS=" + board.Path()};
    Restart();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(RunInit(), 0);
    // The bound catches a start that waits for a while and then gives up; an open that blocks
    // would not return at all.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    EXPECT_FALSE(DoorState.DropFileRead);
    EXPECT_TRUE(DoorState.ConfigRead);
    EXPECT_TRUE(DoorState.LocalMode);
}

// Mode 7 is the PC's monochrome text mode. The highlight becomes 0, where a colour start has 4,
// and the background 15.
TEST_F(SwitchTest, AMonochromeStartGivesTheBarItsMonochromeColours) {
    mono = true;
    Restart();
    EXPECT_EQ(RunInit(), 0);
    EXPECT_TRUE(DoorState.Monochrome);
    EXPECT_EQ(DoorState.SavedVideoMode, 7);
    EXPECT_EQ(DoorState.BarTextColour, 0);
    EXPECT_EQ(DoorState.BarHighlightColour, 0);
    EXPECT_EQ(DoorState.BarBackColour, 15);
}

TEST_F(SwitchTest, TheExitProcedureGivesBackTheScreenModeAndAttribute) {
    // Set before DoorInit, so this is the value the exit chain has to bring back over the later
    // 0x4F.
    platform::screen::SetTextAttr(0x1E);
    int code = platform::RunProgram({}, [] {
        door::DoorInit();
        // The 8x8 font gives more than 25 rows, so LastMode and Rows both show whether the mode
        // was put back.
        platform::screen::TextMode(platform::screen::kCO80 + platform::screen::kFont8x8);
        platform::screen::SetTextAttr(0x4F);
        platform::runtime::Halt(0);
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(platform::screen::LastMode(), platform::screen::kCO80);
    EXPECT_EQ(platform::screen::Rows(), 25);
    EXPECT_EQ(platform::screen::TextAttr(), 0x1E);
    EXPECT_EQ(platform::runtime::FileMode, 2);
}

TEST(IrqVectorTest, LowIrqsUseVectors8UpAndHighOnes70hUp) {
    // IRQs below 8 map to 8 + irq, so 4 gives 0x0C; from 8 up it is 0x70 + irq - 8, so 10 gives
    // 0x72. The rows for 7 and 8 pin the point where the rule changes.
    struct Case {
        int irq, vector;
    } cases[] = {{2, 0x0A}, {3, 0x0B}, {4, 0x0C}, {7, 0x0F}, {8, 0x70}, {10, 0x72}, {15, 0x77}};
    for (const Case& c : cases) EXPECT_EQ(door::IrqVector(std::uint8_t(c.irq)), c.vector);
}

}  // namespace
