// Path splitting, program resolution with the PATH search, the command processor, the swap
// directory and redirections, on real files through the machine's DOS.
#include "shell/command_line.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/dos/directories.h"
#include "platform/machine.h"
#include "shell/env_table.h"
#include "shell/shell_unit.h"
#include "tests/shell/shell_fixture.h"

namespace {

using shell::ShortStr;

// Gives each test a small tree of real files to search. FOO exists as both .EXE and .BAT so the
// order of extensions shows, while BAZ and RUN lie only in BIN, where a bare name finds them only
// through PATH.
class CommandLineTest : public shelltest::ShellTest {
  protected:
    void SetUp() override {
        // The base class goes first because Touch and MakeDir build on the case directory it sets
        // up.
        shelltest::ShellTest::SetUp();
        Touch("FOO.EXE");
        Touch("FOO.BAT");
        MakeDir("SUB");
        Touch("SUB/BAR.COM");
        MakeDir("X");
        MakeDir("BIN");
        Touch("BIN/BAZ.COM");
        Touch("BIN/RUN.BAT");
    }
    std::string Parent() const {
        std::string d = dosDir_.substr(0, dosDir_.size() - 1);
        return d.substr(0, d.find_last_of('\\') + 1);
    }
};

TEST_F(CommandLineTest, FileSplitFlagsFullPathsAndErrors) {
    // The high byte of a successful result carries the DOS attributes of what was found: 0x20 for
    // archive, 0x10 for a directory.
    const std::uint16_t kArchive = 0x2000;
    struct Case {
        const char* path;
        // With mode 0 the existing directory SUB comes back as a directory part, SUB\; with mode 1
        // it stays a plain name.
        std::uint8_t mode;
        // Low bits: 0x01 wildcard, 0x02 extension, 0x04 name, 0x08 directory, 0x10 drive, 0x20
        // file exists. SUB\BAR.COM gives 0x08, 0x04, 0x02 and 0x20 plus the archive byte. A
        // negative result is an error code, and Full is then empty.
        int result;
        std::string full;  // appended to the case directory unless it starts with "C:"
    } cases[] = {
        {"FOO.EXE", 0, 0x0004 | 0x0002 | 0x0020 | kArchive, "FOO.EXE"},
        {"  foo.exe", 0, 0x0004 | 0x0002 | 0x0020 | kArchive, "foo.exe"},
        {"MISSING.TXT", 0, 0x0004 | 0x0002, "MISSING.TXT"},
        {"LONGERNAME.TEXT", 0, 0x0004 | 0x0002, "LONGERNA.TEX"},
        {"SUB", 0, 0x0008 | 0x1000, "SUB\\"},
        {"SUB", 1, 0x0004, "SUB"},
        {"SUB\\BAR.COM", 0, 0x0008 | 0x0004 | 0x0002 | 0x0020 | kArchive, "SUB\\BAR.COM"},
        {"SUB/../FOO.EXE", 0, 0x0008 | 0x0004 | 0x0002 | 0x0020 | kArchive, "FOO.EXE"},
        {"*.EXE", 0, 0x0001 | 0x0004 | 0x0002, "*.EXE"},
        {"SUB\\.", 0, 0x0008 | 0x1000, "SUB\\"},
        {"C:\\", 0, 0x0010 | 0x0008 | 0x1000, "C:\\"},
        {"\\", 0, 0x0008 | 0x1000, "C:\\"},
        {"..x", 0, -3, ""},           // bad use of dots
        {"1:FOO", 0, -4, ""},         // bad drive letter
        {"Q:FOO", 0, -1, ""},         // drive not usable
        {"NOWHERE\\FOO", 0, -2, ""},  // path not found
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMN\\F", 0, -5,
         ""},  // directory part too long
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        shell::SplitPath parts;
        EXPECT_EQ(shell::FileSplit(c.path, c.mode, parts), c.result);
        std::string full = c.full;
        // An expected empty string must stay empty, since the error cases leave no path behind.
        if (!full.empty() && full.rfind("C:", 0) != 0) full = dosDir_ + full;
        EXPECT_EQ(parts.Full.View(), full);
    }
    // A directory part of exactly 66 characters is still taken.
    shell::SplitPath parts;
    // 65 letters and the backslash make 66, so the length check passes and the split fails only
    // because no such directory exists. The last table row has 66 letters, 67 with the backslash,
    // and gets -5.
    EXPECT_EQ(shell::FileSplit(std::string(65, 'A') + "\\F", 0, parts), -2);
}

TEST_F(CommandLineTest, DotsClimbAndTheDrivesDirectoryStaysWhereItWas) {
    shell::SplitPath parts;
    EXPECT_EQ(shell::FileSplit("..", 0, parts), 0x0008 | 0x1000);
    EXPECT_EQ(parts.Full.View(), Parent());
    // Relative paths now start from SUB, so three dots climb two levels, past the case directory
    // to its parent.
    std::filesystem::current_path(dir_ + "/SUB");
    EXPECT_EQ(shell::FileSplit("...", 0, parts), 0x0008 | 0x1000);
    EXPECT_EQ(parts.Full.View(), Parent());
    EXPECT_EQ(shell::FileSplit("..\\X\\", 0, parts), 0x0008 | 0x1000);
    EXPECT_EQ(parts.Full.View(), dosDir_ + "X\\");
    // The canonical form is compared because the system reports the working directory with
    // symbolic links resolved.
    EXPECT_EQ(std::filesystem::current_path(), std::filesystem::canonical(dir_ + "/SUB"));
}

// A door started deeper than C: can name has its directory as a drive of its own: a split
// of a path on C: changes to it and back, and leaves every drive where it was.
TEST_F(CommandLineTest, AtADeepStartASplitLeavesEveryDriveWhereItWas) {
    std::string deep = dir_;
    while (deep.size() < 120) deep += "/a-rather-long-directory-name";
    std::filesystem::create_directories(deep);
    // The directory has to change before Boot, which makes the drives from where the program
    // starts; the units are then initialised again on the new machine.
    std::filesystem::current_path(deep);
    platform::Boot(testsupport::TestConfig());
    comm::CommUnitInit();
    shell::ShellUnitInit();
    shell::SplitPath parts;
    // The mask drops the attribute byte and leaves just the flags for drive, directory, name,
    // extension and existing file.
    EXPECT_EQ(shell::FileSplit(dosDir_ + "BIN\\BAZ.COM", 1, parts) & 0x00FF,
              0x0010 | 0x0008 | 0x0004 | 0x0002 | 0x0020);
    EXPECT_EQ(parts.Full.View(), dosDir_ + "BIN\\BAZ.COM");
    EXPECT_EQ(shell::FileSplit(".\\", 0, parts), 0x0008 | 0x1000);
    EXPECT_EQ(parts.Full.View(), "D:\\");
    std::string c, d;
    // Drives count from zero here, so 2 is C: and 3 is D:. A drive standing at its root reports an
    // empty string.
    ASSERT_TRUE(platform::dos::CurrentDirectory(2, c));
    ASSERT_TRUE(platform::dos::CurrentDirectory(3, d));
    EXPECT_EQ(c, "");
    EXPECT_EQ(d, "");
    EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(deep));
}

TEST_F(CommandLineTest, ResolveProgramOrderAndPathSearch) {
    // The search must get past a missing directory and an empty entry, then accept a host-style
    // path with forward slashes and a trailing slash.
    shell::SetEnvVar("PATH=" + dosDir_ + "NONE;;" + dir_ + "/BIN/");
    struct Case {
        const char* path;
        int kind;              // 1 loadable, 2 batch file, 0 not found, negative an error
        std::string resolved;  // after the case directory
    } cases[] = {
        {"FOO", 1, "FOO.EXE"},  // .COM before .EXE before .BAT
        {"FOO.BAT", 2, "FOO.BAT"},
        {"foo.exe", 1, "foo.exe"},
        {"BAZ", 1, "BIN\\BAZ.COM"},
        {"RUN", 2, "BIN\\RUN.BAT"},
        {"BAZ.COM", 1, "BIN\\BAZ.COM"},
        {"X\\BAZ", 0, ""},  // a directory given: no PATH search
        {"C:BAZ", 0, ""},   // so does a drive
        {"NOSUCH", 0, ""},
        {"*.EXE", -3, ""},  // wildcards
        {"SUB\\", -3, ""},  // no name
        {"", -7, ""},       // no command processor
        {"7:FOO", -4, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ShortStr<255> path = c.path;
        EXPECT_EQ(shell::ResolveProgram(path), c.kind);
        // The path is both input and output: success replaces it with the full DOS path, and any
        // other result leaves it as typed.
        EXPECT_EQ(path.View(), c.kind > 0 ? dosDir_ + c.resolved : std::string(c.path));
    }
    shell::ShellPath = "C:\\COMMAND.COM";
    ShortStr<255> empty;
    EXPECT_EQ(shell::ResolveProgram(empty), 3);  // the shell itself
}

TEST_F(CommandLineTest, FindShellFromComspecWithItsSwitches) {
    Touch("SHELL.COM");
    // The blanks before the path are skipped, and what follows the program name is kept apart as
    // its switches, ending in a space.
    shell::SetEnvVar("COMSPEC=  " + dosDir_ + "SHELL.COM /E:1024 /P");
    shell::FindShell();
    EXPECT_EQ(shell::ShellPath.View(), dosDir_ + "SHELL.COM");
    EXPECT_EQ(shell::ShellArgs.View(), "/E:1024 /P ");
    // Found once: a later change of COMSPEC is not looked at.
    shell::SetEnvVar("COMSPEC=C:\\NONE.COM");
    shell::FindShell();
    EXPECT_EQ(shell::ShellPath.View(), dosDir_ + "SHELL.COM");
}

TEST_F(CommandLineTest, FindShellFallsBackToCommandComThenToNothing) {
    shell::SetEnvVar("COMSPEC=" + dosDir_ + "GONE.COM /X");
    shell::FindShell();
    // When COMSPEC names a missing file, its switches are dropped along with it.
    EXPECT_EQ(shell::ShellPath.View(), "");
    EXPECT_EQ(shell::ShellArgs.View(), "");
    Touch("COMMAND.COM");
    shell::FindShell();  // not found before, so it searches again
    EXPECT_EQ(shell::ShellPath.View(), dosDir_ + "COMMAND.COM");
    // Without the reset the shell found above would be kept, and the empty COMSPEC would never be
    // tried.
    shell::CommandLineReset();
    shell::SetEnvVar("COMSPEC=");
    shell::FindShell();
    EXPECT_EQ(shell::ShellPath.View(), dosDir_ + "COMMAND.COM");
}

TEST_F(CommandLineTest, FindSwapDirTakesTheFirstWritableDirectory) {
    MakeDir("RO");
    chmod((dir_ + "/RO").c_str(), 0555);
    MakeDir("TEMP");
    // TMP names a missing directory and TEMP a read-only one, so both are passed over for the
    // current directory.
    shell::SetEnvVar("TMP=" + dosDir_ + "MISSING");
    shell::SetEnvVar("TEMP=" + dir_ + "/RO");
    ShortStr<81> found;
    ASSERT_TRUE(shell::FindSwapDir(found));
    EXPECT_EQ(found.View(), dosDir_);  // the current directory
    shell::SetEnvVar("TEMP=" + dosDir_ + "TEMP");
    ASSERT_TRUE(shell::FindSwapDir(found));
    EXPECT_EQ(found.View(), dosDir_ + "TEMP\\");
    chmod(dir_.c_str(), 0555);
    // With TEMP empty and the current directory read-only, the search ends at the root of C:.
    shell::SetEnvVar("TEMP=");
    ASSERT_TRUE(shell::FindSwapDir(found));
    EXPECT_EQ(found.View(), "C:\\");
    // Removing files from a directory needs write permission on it, so this comes before teardown.
    chmod(dir_.c_str(), 0755);
}

TEST_F(CommandLineTest, ParseRedirectionTakesOperatorsOffTheEnd) {
    struct Case {
        const char* line;
        bool ok;
        const char* rest;
        const char *in, *out, *err;
    } cases[] = {
        {"DIR >OUT.TXT", true, "DIR ", nullptr, "OUT.TXT", nullptr},
        {"SORT <A.TXT >>B.TXT", true, "SORT ", "A.TXT", ">B.TXT", nullptr},
        {"CC X.C >& ERR.TXT", true, "CC X.C ", nullptr, nullptr, "ERR.TXT"},
        {"CC >&>ERR.TXT", true, "CC ", nullptr, nullptr, ">ERR.TXT"},
        {"TYPE<IN junk", true, "TYPE", "IN", nullptr, nullptr},
        {"X >A >B", false, "", nullptr, "A", nullptr},
        {"X >", false, "", nullptr, nullptr, nullptr},
        {"X < ;", false, "", nullptr, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ShortStr<255> line = c.line;
        std::string_view text = c.line;
        // The start is the 1-based position of the first operator: 5 for "DIR >OUT.TXT". An
        // operator that is absent gives npos, the largest value, so min picks the other.
        std::size_t start = std::min(text.find('<'), text.find('>')) + 1;
        char *in = nullptr, *out = nullptr, *err = nullptr;
        EXPECT_EQ(shell::ParseRedirection(line, start, in, out, err), c.ok);
        // Success cuts the line before the first operator and drops trailing words such as junk;
        // failure leaves it whole.
        EXPECT_EQ(line.View(), c.ok ? std::string(c.rest) : std::string(c.line));
        auto same = [](const char* got, const char* want) {
            // A string_view must not be built from a null pointer, so if either side is null the
            // pointers themselves are compared.
            return got == nullptr || want == nullptr ? got == want : std::string_view(got) == want;
        };
        EXPECT_TRUE(same(in, c.in)) << (in ? in : "nil");
        EXPECT_TRUE(same(out, c.out)) << (out ? out : "nil");
        EXPECT_TRUE(same(err, c.err)) << (err ? err : "nil");
        // The caller owns the names, even after a failure: "X >A >B" fails but still hands back A.
        // Names that were not set are passed as null.
        shell::FreeRedirectionName(in);
        shell::FreeRedirectionName(out);
        shell::FreeRedirectionName(err);
    }
}

}  // namespace
