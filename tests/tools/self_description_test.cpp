// Every sysop's program answers --help and --version on standard output with exit code 0,
// with neither standard input nor standard output a terminal, as a package's scripts and a
// service manager call them.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

struct Tool {
    const char* Program;
    const char* Name;  // as the texts name it
};

const Tool kTools[] = {
    {GANTRY_DOOR_BINARY, "gantry-door"},
    {GANTRY_SEAT_TOOL, "gantry-seat"},
    {DROPFILE_TOOL, "dropfile_tool"},
};

TEST(SelfDescription, HelpAndVersionOffATerminalExitZeroAndNameTheProgram) {
    testsupport::TempDir dir;
    for (const Tool& tool : kTools) {
        SCOPED_TRACE(tool.Name);
        const auto help = testsupport::RunPiped(tool.Program, dir.Path(), {"--help"});
        EXPECT_EQ(help.Code, 0) << help.Err;
        EXPECT_NE(help.Out.find("usage: "), std::string::npos) << help.Out;
        EXPECT_NE(help.Out.find(tool.Name), std::string::npos) << help.Out;
        EXPECT_EQ(help.Err, "");

        const auto version = testsupport::RunPiped(tool.Program, dir.Path(), {"--version"});
        EXPECT_EQ(version.Code, 0) << version.Err;
        EXPECT_TRUE(std::regex_match(
            version.Out, std::regex(std::string(tool.Name) + " \\(Gantry\\) [0-9]+\\.[0-9]+\n")))
            << version.Out;
        EXPECT_EQ(version.Err, "");
    }
}

// The launcher's own options may come first; --help among them is still answered, and one
// after "--" is the door's.
TEST(SelfDescription, TheLauncherAnswersHelpAmongItsOptionsNotAfterTheDoor) {
    testsupport::TempDir dir;
    const auto among = testsupport::RunPiped(GANTRY_DOOR_BINARY, dir.Path(), {"--utf8", "--help"});
    EXPECT_EQ(among.Code, 0) << among.Err;
    EXPECT_NE(among.Out.find("--serve"), std::string::npos) << among.Out;

    const auto door = testsupport::RunPiped(GANTRY_DOOR_BINARY, dir.Path(), {"--", "x", "--help"});
    EXPECT_EQ(door.Code, 2);
    EXPECT_EQ(door.Out, "");
    EXPECT_NE(door.Err.find("give the board's drop file"), std::string::npos) << door.Err;
}

// A wrong call is still an error on standard error, exit code 2: only the two questions
// answer with 0.
TEST(SelfDescription, AWrongCallStaysAnErrorOnStandardError) {
    testsupport::TempDir dir;
    for (const Tool& tool : kTools) {
        SCOPED_TRACE(tool.Name);
        const auto wrong = testsupport::RunPiped(tool.Program, dir.Path(), {"--hlep"});
        EXPECT_EQ(wrong.Code, 2);
        EXPECT_EQ(wrong.Out, "");
        EXPECT_NE(wrong.Err.find("usage: "), std::string::npos) << wrong.Err;
    }
}

}  // namespace
