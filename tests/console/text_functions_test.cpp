/*
 * Checks the unit's text helpers (number formatting and parsing, padding, centring, upper case)
 * and its file lookup. The pure text functions run from tables without a machine. The lookup tests
 * need the console fixture and a scratch directory, because names are resolved through the
 * machine's DOS onto real host files.
 */
#include "console/text_functions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "tests/console/console_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

using console::ShortStr;
using TextFunctionsTest = consoletest::ConsoleTest;

// The width is a minimum: shorter numbers get spaces on the left, longer ones are never cut, and
// the minus sign counts as a character.
TEST(TextFunctions, IntToStrW) {
    struct Case {
        std::int32_t Value;
        int Width;
        const char* Text;
    };
    const Case cases[] = {
        {5, 3, "  5"},
        {-5, 4, "  -5"},
        {12345, 3, "12345"},
        {0, 0, "0"},
        {-12, 3, "-12"},
        {INT32_MIN, 0, "-2147483648"},
        {INT32_MAX, 11, " 2147483647"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Value);
        EXPECT_EQ(console::IntToStrW(c.Value, std::uint8_t(c.Width)).Str(), c.Text);
    }
    // 255 is the largest width a byte can carry and also fills the string completely: 254 spaces
    // and one digit.
    EXPECT_EQ(console::IntToStrW(7, 255).Str(), std::string(254, ' ') + "7");
}

// The whole text must be a decimal number that fits 16 signed bits, otherwise the result is 0. So
// "32768" gives 0 rather than wrapping to -32768, and a caller cannot tell bad text from a real
// zero.
TEST(TextFunctions, StrToIntOr0) {
    struct Case {
        const char* Text;
        std::int16_t Value;
    };
    const Case cases[] = {
        {"123", 123},     {"-45", -45}, {"+7", 7},          {"007", 7},    {"", 0},
        {"12a", 0},       {" 12", 0},   {"12 ", 0},         {"-", 0},      {"+", 0},
        {"32767", 32767}, {"32768", 0}, {"-32768", -32768}, {"-32769", 0}, {"99999999999", 0},
        {"$1F", 0},       {"1.5", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(console::StrToIntOr0(c.Text), c.Value);
    }
}

TEST(TextFunctions, PadRightAndCenterText) {
    struct Case {
        const char* Name;
        // Both functions have the same signature, so one table can drive them through this
        // pointer.
        ShortStr<255> (*Function)(const ShortStr<255>&, std::uint8_t, char);
        const char* Text;
        int Width;
        char Fill;
        const char* Result;
    };
    // Centring halves the spare room and rounds down on the left: "abc" in 6 leaves 3, so 1 goes
    // before and 2 after. Text that is too long loses its ends by the same rule: "abcdef" in 3
    // skips 3 / 2 = 1 character and keeps "bcd".
    const Case cases[] = {
        {"pad short", console::PadRight, "abc", 5, '.', "abc.."},
        {"pad long cut", console::PadRight, "abcdef", 3, ' ', "abc"},
        {"pad empty", console::PadRight, "", 2, '*', "**"},
        {"pad to zero", console::PadRight, "ab", 0, 'x', ""},
        {"center even", console::CenterText, "ab", 6, '-', "--ab--"},
        {"center odd room leans left", console::CenterText, "abc", 6, '-', "-abc--"},
        {"center exact", console::CenterText, "abc", 3, '-', "abc"},
        {"center empty", console::CenterText, "", 3, '=', "==="},
        {"center long takes middle", console::CenterText, "abcdefg", 3, '-', "cde"},
        {"center long even", console::CenterText, "abcdef", 3, '-', "bcd"},
        {"center to zero", console::CenterText, "abc", 0, '-', ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(c.Function(c.Text, std::uint8_t(c.Width), c.Fill).Str(), c.Result);
    }
    EXPECT_EQ(console::PadRight("x", 255, ' ').Len(), 255u);
}

// The characters '{', '`' and '@' sit directly beside the letter ranges and catch a bound that is
// off by one. The two bytes above 0x7F must pass through unchanged.
TEST(TextFunctions, UpperTextOnlyTouchesAToZ) {
    EXPECT_EQ(console::UpperText("abc XYZ z{`@\x82\xE9").Str(), "ABC XYZ Z{`@\x82\xE9");
}

// Files found through the machine's DOS, in a scratch directory of the host.
class FileExistsTest : public TextFunctionsTest {
  protected:
    void SetUp() override {
        // The machine and the console unit are started before the scratch files are made.
        TextFunctionsTest::SetUp();
        Touch("DOOR.ANS");
        ASSERT_EQ(mkdir((dir_ / "SUBDIR").c_str(), 0755), 0);
    }
    void Touch(const std::string& name) {
        int fd = open((dir_ / name).c_str(), O_CREAT | O_WRONLY, 0644);
        // A failed ASSERT leaves this helper but not its caller, which goes on with the file
        // missing.
        ASSERT_GE(fd, 0);
        close(fd);
    }
    testsupport::TempDir dir_;
};

TEST_F(FileExistsTest, FindsOrdinaryFilesByName) {
    struct Case {
        const char* Name;
        std::string Path;
        bool Exists;
    };
    // Both wildcard patterns would match DOOR.ANS in a directory search, so their false results
    // show that a pattern does not count as a name.
    const Case cases[] = {
        {"host path", dir_ / "DOOR.ANS", true},
        {"any letter case", dir_ / "door.ans", true},
        {"DOS form", "C:" + dir_.Path() + "\\DOOR.ANS", true},
        {"missing", dir_ / "DOOR.ASC", false},
        {"missing directory", dir_ / "NOWHERE/DOOR.ANS", false},
        {"directory is no file", dir_ / "SUBDIR", false},
        {"wildcard names no file", dir_ / "*.ANS", false},
        {"question mark names no file", dir_ / "DOOR.AN?", false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(console::FileExists(ShortStr<255>(c.Path)), c.Exists);
    }
}

TEST_F(FileExistsTest, NameIsCutAt79Characters) {
    std::string prefix = dir_.Path() + "/";
    // The file's full path is made exactly 79 characters long; a prefix of 20 gives 59 letters.
    // Cutting off "MORE" then leaves the real name. With one letter less, the cut keeps the 'M'
    // and names a file that does not exist. The scratch path must be shorter than 79, or the
    // unsigned subtraction wraps.
    std::string name(79 - prefix.size(), 'L');
    Touch(name);
    EXPECT_TRUE(console::FileExists(ShortStr<255>(prefix + name + "MORE")));
    EXPECT_FALSE(console::FileExists(ShortStr<255>(prefix + name.substr(1) + "MORE")));
}

TEST_F(FileExistsTest, BareNameIsLookedUpInTheCurrentDirectory) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir_.Path().c_str()), 0);
    // The current directory belongs to the whole process, so the results are stored and the old
    // directory restored before they are checked.
    bool found = console::FileExists("DOOR.ANS");
    bool missing = console::FileExists("DOOR.ASC");
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_TRUE(found);
    EXPECT_FALSE(missing);
}

}  // namespace
