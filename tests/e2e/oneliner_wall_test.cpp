// Whole runs of the oneliner in-process on a headless machine: the local screen, the exit
// code and the wall file left behind.
#include "app/oneliner_wall.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/program.h"
#include "platform/screen/screen.h"
#include "tests/support/child_process.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/scripted_keys.h"
#include "tests/support/sharing_holder.h"
#include "tests/support/wall_file.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadWall;
using testsupport::WallLines;
using testsupport::WallPath;
using testsupport::WriteWall;

class WallRunTest : public testsupport::TempDirMachineTest {
  protected:
    int Run() {
        keys_.Install();
        return app::RunOneliner();
    }
    static std::string Row(int r) { return platform::screen::RowText(r); }
    static bool ScreenHas(const std::string& text) {
        return platform::screen::ScreenText().find(text) != std::string::npos;
    }

    testsupport::ScriptedKeys keys_;
};

const std::string kDefault = app::DefaultWallLine().Str();

TEST_F(WallRunTest, AMissingWallIsCreatedAndAYesAddsTheTypedLine) {
    keys_.Type("y");
    keys_.Type("Hello from node one\r");
    EXPECT_EQ(Run(), 0);
    EXPECT_TRUE(keys_.Done());
    std::vector<std::string> lines = WallLines(ReadWall(dir_));
    ASSERT_EQ(lines.size(), 14u);
    for (int i = 0; i < 13; ++i) EXPECT_EQ(lines[std::size_t(i)], kDefault);
    EXPECT_EQ(lines[13], "Hello from node one");
    EXPECT_EQ(kDefault.size(), 64u);
    // The frame around the input, and no closing screen.
    EXPECT_TRUE(ScreenHas("Enter text below, up to 70 characters"));
    EXPECT_TRUE(ScreenHas("    Hello from node one"));
    EXPECT_FALSE(ScreenHas("KOV bRiNGS yOU"));
}

TEST_F(WallRunTest, TheScreenShowsTitleBannerWallAndQuestion) {
    keys_.Type("x");
    EXPECT_EQ(Run(), 0);
    // Page 9 of the bar on rows 1 and 2, the door's output below it.
    EXPECT_EQ(Row(1).substr(0, 13), std::string(13, ' '));
    EXPECT_NE(Row(1).find("KOV oNELiNER v1.o fOR pC-eXPRESS"), std::string::npos);
    EXPECT_NE(Row(2).find("Using Gantry Version 2.67"), std::string::npos);
    // Five logo rows, then the sixth line whose last space wraps: the first wall line
    // starts in the second column.
    EXPECT_EQ(Row(8).substr(0, 9), "+--------");
    EXPECT_EQ(Row(9), " " + std::string("    ") + kDefault + "    " +
                          std::string(80 - 1 - 4 - kDefault.size() - 4, ' '));
    EXPECT_EQ(Row(23).substr(0, 79),
              "`--------------------- Add a new line to oneliner? (y/n) ---------------------\xEF");
    // Colours: the wall in white, the question's y in bright red, its frame dark grey.
    EXPECT_EQ(platform::screen::CellAt(6, 9).Attr, 0x0F);
    std::size_t y = Row(23).find("(y/n)") + 1;
    EXPECT_EQ(platform::screen::CellAt(int(y) + 1, 23).Attr, 0x0C);
    EXPECT_EQ(platform::screen::CellAt(1, 23).Attr, 0x08);
    EXPECT_EQ(platform::screen::CellAt(24, 23).Attr, 0x07);
    // The status bar: black on light grey.
    EXPECT_EQ(platform::screen::CellAt(20, 1).Attr & 0x70, 0x70);
}

TEST_F(WallRunTest, NoShowsTheClosingScreenAndLeavesTheWallAlone) {
    const std::string wall = testsupport::NumberedWall("line 14");
    WriteWall(dir_, wall);
    keys_.Type("n");
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(ReadWall(dir_), wall);
    EXPECT_TRUE(ScreenHas("KOV bRiNGS yOU tHiS eXCELLENT oNELiNER.."));
}

TEST_F(WallRunTest, AnyOtherKeyEndsTheRunAtOnce) {
    struct Case {
        const char* name;
        std::uint8_t scan, ascii;
    } cases[] = {
        {"Esc", 0x01, 0x1B}, {"Enter", 0x1C, 0x0D}, {"x", 0x2D, 'x'}, {"space", 0x39, ' '}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        WriteWall(dir_, "only line\r\n");
        keys_ = testsupport::ScriptedKeys();
        keys_.Key(c.scan, c.ascii);
        EXPECT_EQ(Run(), 0);
        EXPECT_EQ(ReadWall(dir_), "only line\r\n");
        EXPECT_FALSE(ScreenHas("KOV bRiNGS"));
        EXPECT_FALSE(ScreenHas("Enter text below"));
    }
}

TEST_F(WallRunTest, AShortWallShowsEmptyLinesAndLongLinesAreCutAt70) {
    WriteWall(dir_, std::string(90, 'L') + "\r\nsecond\r\n");
    keys_.Type("Y");        // upper-cased either way
    keys_.Key(0x01, 0x1B);  // Esc in the editor: an empty line is stored
    EXPECT_EQ(Run(), 0);
    std::vector<std::string> lines = WallLines(ReadWall(dir_));
    ASSERT_EQ(lines.size(), 14u);
    EXPECT_EQ(lines[0], "second");  // the oldest (cut) line dropped off
    for (int i = 1; i < 13; ++i) EXPECT_EQ(lines[std::size_t(i)], "");
    EXPECT_EQ(lines[13], "");

    // Shown before any line is added: the long line cut, the missing ones empty.
    TearDown();
    SetUp();
    WriteWall(dir_, std::string(90, 'L') + "\r\nsecond\r\n");
    keys_ = testsupport::ScriptedKeys();
    keys_.Type("x");
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(Row(9).substr(0, 75), " " + std::string("    ") + std::string(70, 'L'));
    EXPECT_EQ(Row(10).substr(0, 14), "    second    ");
    EXPECT_EQ(Row(11).substr(0, 8), std::string(8, ' '));
}

TEST_F(WallRunTest, ColourCodesInALineCarryOverToTheLinesBelow) {
    WriteWall(dir_, "plain\r\nred |04here\r\nstill\r\n");
    keys_.Type("x");
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(platform::screen::CellAt(6, 9).Attr, 0x0F);
    EXPECT_EQ(Row(10).substr(0, 13), "    red here ");
    EXPECT_EQ(platform::screen::CellAt(5, 10).Attr, 0x0F);  // "red " before the code
    EXPECT_EQ(platform::screen::CellAt(9, 10).Attr, 0x04);  // "here" after it
    EXPECT_EQ(platform::screen::CellAt(5, 11).Attr, 0x04);  // and the next line
}

TEST_F(WallRunTest, AWallThatCannotBeCreatedEndsWithExitCode99) {
    fs::create_directory(WallPath(dir_));  // a directory where the file should be
    keys_.Type("y");
    EXPECT_EQ(Run(), 99);  // the wall's fatal disk error code
    EXPECT_TRUE(ScreenHas("Fatal disk I/O error!"));
}

// The rewrite cannot be done: the run-time error report on the screen, exit code 0, the
// wall as it was and nothing left beside it. Each case runs in a child process, which may
// give up root or take a file size limit.
TEST_F(WallRunTest, ARewriteThatFailsIsReportedAndLeavesTheWallAsItWas) {
    struct Case {
        const char* name;
        bool (*prepare)(const std::string& dir);  // in the child, before the run
        const char* report;
    } cases[] = {
        {"a read-only wall is not replaced",
         [](const std::string& dir) { return chmod(WallPath(dir).c_str(), 0444) == 0; },
         "  DOS ERROR: File access denied at "},
        {"the lock cannot be made in the wall's directory",
         [](const std::string& dir) {
             return chmod(dir.c_str(), 0555) == 0 && testsupport::DropRoot();
         },
         "  DOS ERROR: File access denied at "},
        {"the disk is full",
         [](const std::string&) {
             // Files can grow to 300 bytes: the new wall's 924 do not fit.
             std::signal(SIGXFSZ, SIG_IGN);
             rlimit limit{300, 300};
             return setrlimit(RLIMIT_FSIZE, &limit) == 0;
         },
         "  I/O ERROR: Disk write error at "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        chmod(dir_.c_str(), 0755);  // the nobody user reads the wall
        std::string wall;
        for (int i = 1; i <= 14; ++i) wall += kDefault + "\r\n";
        WriteWall(dir_, wall);
        keys_.Type("y");
        keys_.Type("never stored\r");
        const std::string dir = dir_;
        auto prepare = c.prepare;
        testsupport::ForkedRun run = testsupport::RunForked([&] {
            if (!prepare(dir)) return 100;
            return Run();
        });
        chmod(dir_.c_str(), 0755);
        chmod(WallPath(dir_).c_str(), 0644);
        EXPECT_EQ(run.ExitCode, 0);
        EXPECT_NE(run.Screen.find("  * Gantry has trapped a runtime error."), std::string::npos)
            << run.Screen;
        EXPECT_NE(run.Screen.find(c.report), std::string::npos) << run.Screen;
        EXPECT_EQ(ReadWall(dir_), wall);
        EXPECT_FALSE(fs::exists(dir_ + "/" + testsupport::kWallRewriteName));
    }
}

// Another node holds the updaters' lock while this caller adds a line: the add waits for it
// and goes on once it is let go; a node that keeps it past the wall's 5 s ends the add with
// the run-time error report, the wall as it was.
TEST_F(WallRunTest, AnAddWaitsForAnotherNodesUpdateAndGivesUpAfterFiveSeconds) {
    struct Case {
        const char* name;
        int heldMs;  // -1: for good
        bool stored;
        double leastMs, mostMs;  // how long the run takes
    } cases[] = {
        {"the other node lets go after 300 ms", 300, true, 250, 4000},
        {"the other node keeps it", -1, false, 4900, 15000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        const std::string wall = testsupport::NumberedWall("line 14");
        WriteWall(dir_, wall);
        testsupport::WriteFile(dir_ + "/KOV!TEXT.LCK", "");
        testsupport::SharingHolder other("KOV!TEXT.LCK", 0x12);
        ASSERT_TRUE(other.Holds());
        std::thread letGo([&] {
            if (c.heldMs < 0) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(c.heldMs));
            other.Close();
        });
        keys_ = testsupport::ScriptedKeys();
        keys_.Type("y");
        keys_.Type("queued behind\r");
        auto t = std::chrono::steady_clock::now();
        EXPECT_EQ(Run(), 0);
        double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
        letGo.join();
        EXPECT_GE(ms, c.leastMs);
        EXPECT_LT(ms, c.mostMs);
        if (c.stored) {
            // "line 1" dropped off the top.
            EXPECT_EQ(ReadWall(dir_), wall.substr(wall.find("line 2")) + "queued behind\r\n");
            EXPECT_FALSE(ScreenHas("Gantry has trapped a runtime error"));
        } else {
            EXPECT_EQ(ReadWall(dir_), wall);
            EXPECT_TRUE(ScreenHas("  * Gantry has trapped a runtime error."));
            EXPECT_TRUE(ScreenHas("  DOS ERROR: Unkown. at "));
        }
        EXPECT_FALSE(fs::exists(dir_ + "/" + testsupport::kWallRewriteName));
    }
}

}  // namespace
