// The output pipeline: its order, its cuts at 255, what goes to the local screen and what
// the caller receives.
#include "door/output_pipeline.h"

#include <string>

#include "door/board_records.h"
#include "door/door_state.h"
#include "platform/runtime/runtime.h"
#include "platform/screen/screen.h"
#include "tests/door/door_fixture.h"

namespace {

using door::DoorState;
using doortest::Line;

// Tests the path of a text through the door's output: pipe codes, macros and @X codes are turned
// into their final form, the result is cut at 255 characters, shown on the local screen and sent
// to the caller. The fixture starts each test with a remote caller and ANSI on. Line stands for
// the port: received collects what was sent, while carrier and transmitFullPolls set its
// condition. Checks compare the exact bytes received and, where it matters, the local cells.
class PipelineTest : public doortest::DoorTest {
  protected:
    void SetUp() override {
        DoorTest::SetUp();
        GoRemote();
        DoorState.AnsiOn = true;
    }
};

TEST_F(PipelineTest, TheCallerGetsExactlyWhatTheLocalScreenInterprets) {
    door::DoorWrite("|07Hi @X0Cthere");
    // A pipe code becomes one sequence, an @X code a reset followed by its colour. "Hi " takes
    // three columns, so "there" starts in column 4 with attribute 0x0C, bold (1) and red (31) on
    // the line.
    EXPECT_EQ(Line.received, "\x1b[0;37mHi \x1b[0m\x1b[1;31mthere");
    EXPECT_EQ(platform::screen::RowText(1).substr(0, 8), "Hi there");
    EXPECT_EQ(platform::screen::CellAt(1, 1).Attr, 0x07);
    EXPECT_EQ(platform::screen::CellAt(4, 1).Attr, 0x0C);
}

TEST_F(PipelineTest, PipeCodesInAMacroValueStayWhileAtXCodesAreConverted) {
    // Pipe codes are converted before macros are expanded and @X codes after, so only the @X0E
    // inside the value takes effect.
    door::CallerInfo.UserName = "|04Bob@X0E";
    door::DoorWrite("@USERNAME@!");
    EXPECT_EQ(Line.received, "|04Bob\x1b[0m\x1b[1;33m!");
}

TEST_F(PipelineTest, LineEndsAndTheCutAt255) {
    struct Case {
        std::size_t length;
        // The line end is added before the cut: 253 + 2 just fits, 254 leaves room for the
        // carriage return alone and 255 for neither.
        std::string tail;
    } cases[] = {{0, "\r\n"}, {253, "\r\n"}, {254, "\r"}, {255, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        Line.received.clear();
        door::DoorWriteLn(std::string(c.length, 'x'));
        EXPECT_EQ(Line.received, std::string(c.length, 'x') + c.tail);
    }
    Line.received.clear();
    door::DoorWrite("");
    EXPECT_EQ(Line.received, "");
    // A replacement that would grow a full text is cut at 255 too.
    Line.received.clear();
    // The text is exactly 255 characters. Its three character code grows to seven, which would
    // make 259, so the last four letters are lost.
    door::DoorWrite("|07" + std::string(252, 'y'));
    EXPECT_EQ(Line.received.size(), 255u);
    EXPECT_EQ(Line.received.substr(0, 7), "\x1b[0;37m");
}

TEST_F(PipelineTest, QuietModeRemovesBellsFromBothSides) {
    DoorState.QuietMode = true;
    door::DoorWrite("\x07\x07");
    // The literal is split because b is a hex digit and would otherwise become part of the \x07
    // escape.
    door::DoorWriteLn(
        "a\x07"
        "b");
    EXPECT_EQ(Line.received, "ab\r\n");
    EXPECT_TRUE(platform::screen::ToneLog().empty());
}

TEST_F(PipelineTest, WithoutAnsiColoursVanishButScreenControlsStillGoOut) {
    DoorState.AnsiOn = false;
    door::DoorSetColour(12);
    // Both colour codes are removed without a trace, but the single pipe at the end is no code and
    // stays.
    door::DoorWrite("|04a@X1Fb|");
    door::DoorClearScreen();
    door::DoorSaveCursor();
    door::DoorRestoreCursor();
    door::DoorNewLine();
    EXPECT_EQ(Line.received, "ab|\x1b[2J\x1b[s\x1b[u\r\n");
    DoorState.AnsiOn = true;
    Line.received.clear();
    // 132 is 128 + 4: blinking (5) and red (31).
    door::DoorSetColour(132);
    EXPECT_EQ(Line.received, "\x1b[5;31m");
}

TEST_F(PipelineTest, AFullTransmitBufferWaitsForRoomAndLosesNothing) {
    Line.transmitFullPolls = 50;
    door::DoorWrite("abc");
    EXPECT_EQ(Line.received, "abc");
    // A count of 0 means that the writer kept asking while the buffer was full instead of dropping
    // characters.
    EXPECT_EQ(Line.transmitFullPolls, 0);
}

TEST_F(PipelineTest, ALostCarrierEndsTheDoorBeforeAnythingIsWritten) {
    Line.carrier = false;
    // Even an empty text triggers the carrier check. RunProgram hands back the exit code, so the
    // test can go on after the door has ended.
    int code = platform::RunProgram({}, [] { door::DoorWrite(""); });
    EXPECT_EQ(code, door::kNoCarrierExitCode);
    EXPECT_EQ(Line.received, "");
    EXPECT_NE(platform::screen::ScreenText().find("No carrier..., Exiting with error level 99."),
              std::string::npos);
}

class LocalPipelineTest : public doortest::DoorTest {};

TEST_F(LocalPipelineTest, LocalModeNeverTouchesThePort) {
    // This fixture does not call GoRemote, so the local settings are made here, before the first
    // output.
    DoorState.LocalMode = true;
    DoorState.CarrierCheck = false;
    DoorState.AnsiOn = true;
    // No driver is installed: a port call would leave "not supported" in the result word.
    comm::CommResult = 0;
    door::DoorWriteLn("|03local only");
    EXPECT_EQ(comm::CommResult, 0);
    EXPECT_EQ(platform::screen::RowText(1).substr(0, 10), "local only");
    EXPECT_EQ(platform::screen::CellAt(1, 1).Attr, 0x03);
}

TEST_F(PipelineTest, PipeColourAsOnePieceOnlyWithAnsi) {
    // What the pipe codes for bright white on black give, with pipe codes on.
    DoorState.AnsiOn = true;
    // These bytes are the reference for the cases below, so the two assertions first make sure
    // that something was sent and that no code stayed unconverted.
    door::DoorWrite("|15|40");
    const std::string brightWhite = Line.received;
    ASSERT_FALSE(brightWhite.empty());
    ASSERT_EQ(brightWhite.find('|'), std::string::npos);

    struct Case {
        bool ansi, pipeCodes;
        std::string sent;
    } cases[] = {
        {true, false, brightWhite},
        {true, true, brightWhite},
        {false, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("ansi ") + (c.ansi ? "on" : "off"));
        Line.received.clear();
        DoorState.AnsiOn = c.ansi;
        // The call must give the colour even when pipe codes are switched off, and must leave the
        // switch as it found it.
        DoorState.PipeCodesOn = c.pipeCodes;
        door::DoorPipeColour(15, 0);
        EXPECT_EQ(Line.received, c.sent);
        EXPECT_EQ(DoorState.PipeCodesOn, c.pipeCodes);
    }
}

}  // namespace
