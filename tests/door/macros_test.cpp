// @-macros: every name, the order rules, and what happens when a value cannot be had.
#include "door/macros.h"

#include <fstream>
#include <string>

#include "door/board_records.h"
#include "door/door_state.h"
#include "door/output_pipeline.h"
#include "platform/screen/screen.h"
#include "tests/door/door_fixture.h"
#include "tests/support/node_files.h"
#include "tests/support/temp_dir.h"

namespace {

using door::CallerInfo;
using door::DoorState;

// Tests ExpandMacros, which replaces @NAME@ in a string with values from the caller's record, the
// board's configuration, the door's state, the clock and two files in the board directory. SetUp
// fills the records with known values, and a test adds the files it needs with WriteConferences
// and WriteStats. Most checks go through Expand, which works on the string alone; the last one
// writes through the pipeline to see the effect on screen and line. Expansion can change shared
// state too: @CONFNAME@ also sets DoorState.MsgBaseDir.
class MacroTest : public doortest::DoorTest {
  protected:
    void SetUp() override {
        DoorTest::SetUp();
        // The directory is new for each test and has no files until a helper writes them, which is
        // how the missing file cases come about.
        DoorState.BoardDir = dir_.Path() + "/";
        CallerInfo.UserName = "Jane Doe";
        CallerInfo.Location = "Springfield";
        CallerInfo.PhoneNumber = "555-0100";
        CallerInfo.LastCallTime = "21:04";
        CallerInfo.LastCallDate = "12-20-26";
        CallerInfo.SecurityLevel = 110;
        CallerInfo.LastConference = 3;
        CallerInfo.MsgsPosted = 12;
        CallerInfo.MsgsReceived = 7;
        CallerInfo.Uploads = 4;
        CallerInfo.Downloads = 40;
        CallerInfo.Ratio = 10;
        CallerInfo.RatioType = 1;
        CallerInfo.ComputerType = 2;
        CallerInfo.TimeDay = 90;
        CallerInfo.TopUploadCps = 3200;
        CallerInfo.TopDownloadCps = 3400;
        // Negative here and in TimeLeft, to see that the minus sign survives the conversion to
        // text.
        CallerInfo.DownBDay = -5;
        CallerInfo.UploadBytes = 2500000;
        CallerInfo.DownloadBytes = 123456789;
        CallerInfo.TimesCalled = 301;
        CallerInfo.TimeLeft = -3;
        CallerInfo.CallerNode = 4;
        CallerInfo.ConnectBaud = 28800;
        CallerInfo.Conference = 2;
        door::BoardConfig.BoardName = "The Board";
        door::BoardConfig.SysopName = "Sy Sop";
        door::BoardConfig.BoardLocation = "Shelbyville";
        door::BoardConfig.ComputerTypes[2] = "Amiga";
    }
    // Expansion works in place on a string of at most 255 characters, so the result is read back
    // from the same object.
    static std::string Expand(const std::string& text) {
        door::ShortStr<255> s(text);
        door::ExpandMacros(s);
        return s.Str();
    }
    void WriteConferences(int count) {
        std::ofstream out(dir_ / "CONFER.CFG", std::ios::binary);
        for (int i = 1; i <= count; ++i) {
            // Value initialisation zeroes the members not set below, so the raw record written to
            // the file has known contents in them.
            door::ConferenceRecType c{};
            c.ConfName = "Conf " + std::to_string(i);
            c.ConfMsgPath = "C:\\MSG" + std::to_string(i) + "\\";
            // Odd conferences have a message base and even ones do not, so conference 2 gives
            // NODIR and conference 1 a real path.
            c.ConfHasMsgBase = i % 2;
            out.write(reinterpret_cast<const char*>(&c), sizeof(c));
        }
    }
    void WriteStats(std::int32_t total, std::uint16_t today) {
        door::BbsStatsRec s{};
        s.TotalCalls = total;
        s.TodayCalls = today;
        testsupport::WriteRecord(dir_ / "BBS.DAT", s);
    }
    testsupport::TempDir dir_;
};

TEST_F(MacroTest, EveryNameGivesItsValue) {
    // Three records with Conference at 2 make sure that the right one is picked, not just the
    // first or the last.
    WriteConferences(3);
    WriteStats(123456, 17);
    struct Case {
        const char* text;
        std::string value;
    } cases[] = {
        {"@USERNAME@", "Jane Doe"},
        {"@LOCATION@", "Springfield"},
        {"@BOARDNAME@", "The Board"},
        {"@SYSOP@", "Sy Sop"},
        {"@BBSLOCATION@", "Shelbyville"},
        {"@KITVERSION@", "2.67"},
        {"@SECLEVELS@", "110"},
        {"@PHONENR@", "555-0100"},
        {"@LASTTIME@", "21:04"},
        {"@LASTDATE@", "12-20-26"},
        {"@LASTCONF@", "3"},
        {"@MPOSTED@", "12"},
        {"@MRECIVED@", "7"},
        {"@UPS@", "4"},
        {"@DOWNS@", "40"},
        {"@RATIO@", "10"},
        {"@RATIOTYPE@", "files only"},
        {"@COMPUTERTYPE@", "Amiga"},
        {"@TIMEDAY@", "90"},
        {"@TOPUPCPS@", "3200"},
        {"@TOPDOWNCPS@", "3400"},
        {"@DOWNBDAY@", "-5"},
        {"@UPK@", "2500000"},
        {"@DOWNK@", "123456789"},
        {"@CONFNAME@", "Conf 2"},
        {"@CALLS@", "301"},
        {"@TIMELEFT@", "-3"},
        {"@DATE@", "Tue 2026-12-22"},
        {"@TIME@", "12:00:00"},
        {"@NODENR@", "4"},
        {"@TOTALSCALLS@", "123456"},
        {"@TODAYCALLS@", "17"},
        {"@BAUD@", "Local"},
        {"@MOREOFF@", ""},
        {"@MOREON@", ""},
        {"@username@", "Jane Doe"},
        {"@UsErNaMe@", "Jane Doe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The brackets show that the text on both sides survives, and make an empty value such as
        // that of @MOREOFF@ visible as <>.
        EXPECT_EQ(Expand(std::string("<") + c.text + ">"), "<" + c.value + ">");
    }
    // Conference 2 has no message base: NODIR.
    EXPECT_EQ(DoorState.MsgBaseDir.View(), "NODIR");
    // Only outside local mode does @BAUD@ give the connect speed from the caller's record.
    DoorState.LocalMode = false;
    EXPECT_EQ(Expand("@BAUD@"), "28800");
}

TEST_F(MacroTest, OrderAndStoppingRules) {
    // The first @ and the next one enclose a candidate name, and an unknown name ends the
    // expansion. In "mail a@b or @USERNAME@" the candidate is "b or ", so the real macro behind it
    // is never reached. @CLREOL@ is replaced just once; a second one counts as unknown and stops
    // everything after it.
    struct Case {
        const char* text;
        const char* result;
    } cases[] = {
        {"Hello @username@!", "Hello Jane Doe!"},
        {"@CLREOL@a@CLREOL@@USERNAME@", "\x1b[0Ka@CLREOL@@USERNAME@"},
        {"@clreol@", "@clreol@"},  // only upper case
        {"@X0E@USERNAME@", "@X0E@USERNAME@"},
        {"mail a@b or @USERNAME@", "mail a@b or @USERNAME@"},
        {"end @", "end @"},
        {"@NOSUCH@ @USERNAME@", "@NOSUCH@ @USERNAME@"},
        {"@USERNAME@@SYSOP@", "Jane DoeSy Sop"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Expand(c.text), c.result);
    }
    // A value longer or shorter than its name keeps the rest whole, to the cut at 255.
    CallerInfo.UserName = std::string(30, 'N');
    EXPECT_EQ(Expand("[@USERNAME@]"), "[" + std::string(30, 'N') + "]");
    CallerInfo.UserName = "Al";
    EXPECT_EQ(Expand("[@USERNAME@] tail"), "[Al] tail");
    CallerInfo.UserName = std::string(30, 'L');
    // The text before expansion is 240 + 10 + 3 = 253 characters and fits. With the 30 letter name
    // it would be 273, so the cut at 255 leaves 15 letters of the name and drops "end".
    std::string longText = std::string(240, '.') + "@USERNAME@end";
    EXPECT_EQ(Expand(longText), (std::string(240, '.') + std::string(30, 'L')).substr(0, 255));
}

TEST_F(MacroTest, ValuesThatCannotBeHad) {
    // A value naming its own macro is expanded a bounded number of times, not for ever.
    CallerInfo.UserName = "@USERNAME@";
    EXPECT_EQ(Expand("hi @USERNAME@ there"), "hi @USERNAME@ there");
    // Every round puts one more x in front of the macro, so the text grows until the limit on
    // rounds or the cut at 255 stops it. The test asks for at least three rounds and leaves the
    // exact number open.
    CallerInfo.UserName = "x@USERNAME@";
    std::string grown = Expand("@USERNAME@");
    EXPECT_LE(grown.size(), 255u);
    EXPECT_EQ(grown.substr(0, 3), "xxx");

    // No statistics file: the macro stays as written and the expansion ends there.
    EXPECT_EQ(Expand("@TOTALSCALLS@ @USERNAME@"), "@TOTALSCALLS@ @USERNAME@");
    // No conference file: NODIR and the name read last (none: empty).
    EXPECT_EQ(Expand("[@CONFNAME@]"), "[]");
    EXPECT_EQ(DoorState.MsgBaseDir.View(), "NODIR");
    // Conference above 200 reads nothing; 0 and 1 both read the first record.
    WriteConferences(2);
    CallerInfo.Conference = 1;
    EXPECT_EQ(Expand("@CONFNAME@"), "Conf 1");
    EXPECT_EQ(DoorState.MsgBaseDir.View(), "C:\\MSG1\\MSGBASE\\");
    CallerInfo.Conference = 0;
    EXPECT_EQ(Expand("@CONFNAME@"), "Conf 1");
    CallerInfo.Conference = 201;
    // The name is planted in the shared record, so getting it back shows that no read has replaced
    // it.
    door::ConferenceRec.ConfName = "kept";
    EXPECT_EQ(Expand("@CONFNAME@"), "kept");

    // A ratio type or computer type with no text: empty.
    CallerInfo.RatioType = 4;
    // An empty value gives [], while a macro left as written would still show its name between the
    // brackets.
    EXPECT_EQ(Expand("[@RATIOTYPE@]"), "[]");
    CallerInfo.ComputerType = 35;
    EXPECT_EQ(Expand("[@COMPUTERTYPE@]"), "[]");
    CallerInfo.ComputerType = 60000;
    EXPECT_EQ(Expand("[@COMPUTERTYPE@]"), "[]");
}

TEST_F(MacroTest, ClsClearsTheScreenBeforeItsText) {
    GoRemote();
    door::DoorWrite("old text");
    door::DoorWrite("@CLS@Welcome");
    EXPECT_EQ(doortest::Line.received, "old text\x1b[2JWelcome");
    // The old text has eight letters and Welcome seven, so the blank in column 8 proves that the
    // row was cleared and not just overwritten.
    EXPECT_EQ(platform::screen::RowText(1).substr(0, 8), "Welcome ");
}

}  // namespace
