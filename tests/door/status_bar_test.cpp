// The status bar on the headless local screen: the rows it draws, their colours, the window
// it leaves below it and the cursor and colour it gives back to the door's output.
#include "door/status_bar.h"

#include <gtest/gtest.h>

#include <string>

#include "console/screen_services.h"
#include "door/board_records.h"
#include "door/door_state.h"
#include "door/kit_units.h"
#include "platform/core/clock.h"
#include "platform/screen/screen.h"
#include "tests/door/door_fixture.h"
#include "tests/support/machine_fixture.h"

namespace {
using door::CallerInfo;
using door::DoorState;

using doortest::kBarHighlight;
using doortest::kBarNormal;
// Tests the two row status bar above the door's output on an 80 column screen. ShowStatusPage
// draws pages 1 to 9 and narrows the window to start at row 3 when the bar first appears; page 10
// and RemoveStatusBar give the rows back. SetUp leaves the cursor at column 5, row 10 in the
// door's colour, and most tests end by checking that both came back after the drawing. Page texts
// carry carets that switch the highlight, whose state lives in DoorState.BarHighlightOn and
// outlasts a page. WriteBarField writes single fields and has its own tests at the end.
constexpr std::uint8_t kDoorAttr = 0x1E;  // the door's own colour: yellow on blue

std::string Row(std::string text) {
    // Shorter text is padded to the full width, as RowText returns all 80 columns; longer text
    // would be cut and hide an overrun.
    text.resize(80, ' ');
    return text;
}

class StatusBarTest : public testsupport::MachineTest {
  protected:
    void SetUp() override {
        testsupport::MachineTest::SetUp();
        door::StartKitUnits();
        // Door output in progress: its own colour, the cursor somewhere in the middle.
        platform::screen::SetTextAttr(kDoorAttr);
        // The colour is set before the clearing so that the blank cells take it, which the removal
        // test relies on. The cursor is placed last because clearing moves it home.
        platform::screen::ClrScr();
        platform::screen::GotoXY(5, 10);
    }

    // The call started at the fixed clock's time with Minutes to go.
    static void StartCallNow(std::int16_t minutes) {
        // The start equals the current time, so no minutes have passed and the page shows the
        // limit itself.
        const platform::clock::DateTime now = platform::clock::Now();
        DoorState.DoorStartHour = std::uint16_t(now.Hour);
        DoorState.DoorStartMinute = std::uint16_t(now.Minute);
        DoorState.TimeLimit = minutes;
    }

    static void FillTopRows(char ch) {
        platform::screen::GotoXY(1, 1);
        // 160 characters are two rows of 80; the text runs on from the first row to the second,
        // and the cursor then returns to where SetUp had it.
        for (int i = 0; i < 160; ++i) platform::screen::WriteChar(std::uint8_t(ch));
        platform::screen::GotoXY(5, 10);
    }

    // Columns From..To of Row all have attribute Attr.
    static void ExpectAttr(int row, int from, int to, std::uint8_t attr) {
        for (int column = from; column <= to; ++column) {
            SCOPED_TRACE("column " + std::to_string(column) + " row " + std::to_string(row));
            EXPECT_EQ(platform::screen::CellAt(column, row).Attr, attr);
        }
    }

    // Column and row are screen positions, not positions in the window, so the same numbers hold
    // with and without the bar.
    static void ExpectDoorCursorBack(int column, int row) {
        EXPECT_EQ(platform::screen::CursorColumn(), column);
        EXPECT_EQ(platform::screen::CursorRow(), row);
        EXPECT_EQ(platform::screen::TextAttr(), kDoorAttr);
        EXPECT_FALSE(platform::screen::CursorHidden());
    }
};

TEST_F(StatusBarTest, AboutPageNarrowsTheWindowAndKeepsTheCursor) {
    DoorState.DoorTitleLine = " The Oneliner Wall";
    // Filling the rows first makes a cell that the bar fails to overwrite stand out.
    FillTopRows('x');
    door::ShowStatusPage(9);

    EXPECT_EQ(platform::screen::RowText(1), Row(" The Oneliner Wall"));
    ExpectAttr(1, 1, 80, kBarNormal);
    const std::string about = platform::screen::RowText(2);
    EXPECT_EQ(about.substr(0, 22), " \xC4\xC4[ Using Gantry Vers");
    EXPECT_NE(about.find("Version 2.67"), std::string::npos);
    EXPECT_EQ(platform::screen::CellAt(4, 2).Attr, kBarHighlight);  // [
    EXPECT_EQ(platform::screen::CellAt(6, 2).Attr, kBarNormal);     // Using
    ExpectAttr(2, 12, 17, kBarHighlight);                           // Gantry
    EXPECT_EQ(platform::screen::CellAt(18, 2).Attr, kBarNormal);
    // The index counts from 0 and the columns from 1, so the bracket is in column close + 1 and
    // the normal colour resumes at close + 2.
    const std::size_t close = about.find(']');
    ASSERT_NE(close, std::string::npos);
    EXPECT_EQ(about.substr(close, 3), "]\xC4\xC4");
    EXPECT_EQ(platform::screen::CellAt(int(close) + 1, 2).Attr, kBarHighlight);
    ExpectAttr(2, int(close) + 2, 80, kBarNormal);
    EXPECT_EQ(about.find_first_not_of(' ', close + 3), std::string::npos);

    const platform::screen::Rect window = platform::screen::GetWindow();
    EXPECT_EQ(window.Top, 3);
    EXPECT_EQ(window.Bottom, 25);
    EXPECT_EQ(window.Left, 1);
    EXPECT_EQ(window.Right, 80);
    ExpectDoorCursorBack(5, 10);
    // Inside a window that starts at row 3, screen row 10 is row 10 - 3 + 1 = 8.
    EXPECT_EQ(platform::screen::WhereY(), 8);
    EXPECT_TRUE(DoorState.StatusBarShown);
    EXPECT_EQ(DoorState.StatusPage, 9);
    // Every caret on this page has its partner, so the switch ends where it began.
    EXPECT_FALSE(DoorState.BarHighlightOn);
}

TEST_F(StatusBarTest, RedrawingDoesNotNarrowTheWindowAgain) {
    door::ShowStatusPage(9);
    door::ShowStatusPage(5);
    // Only the first page shown moves the window; a second narrowing would put the top at row 5.
    EXPECT_EQ(platform::screen::GetWindow().Top, 3);
    ExpectDoorCursorBack(5, 10);
    EXPECT_EQ(DoorState.StatusPage, 5);
    EXPECT_EQ(platform::screen::RowText(1).substr(0, 16), " Alt: [C]hat    ");
    // The C is in column 8, between its brackets in 7 and 9: the key is highlighted and the
    // bracket is not.
    EXPECT_EQ(platform::screen::CellAt(8, 1).Attr, kBarHighlight);
    EXPECT_EQ(platform::screen::CellAt(9, 1).Attr, kBarNormal);
}

TEST_F(StatusBarTest, RemovingGivesTheRowsBackInTheDoorsColour) {
    door::ShowStatusPage(9);
    door::ShowStatusPage(10);

    EXPECT_EQ(platform::screen::RowText(1), Row(""));
    EXPECT_EQ(platform::screen::RowText(2), Row(""));
    ExpectAttr(1, 1, 80, kDoorAttr);
    ExpectAttr(2, 1, 80, kDoorAttr);
    EXPECT_EQ(platform::screen::GetWindow().Top, 1);
    EXPECT_EQ(platform::screen::GetWindow().Bottom, 25);
    ExpectDoorCursorBack(5, 10);
    EXPECT_FALSE(DoorState.StatusBarShown);
    // Removing the bar keeps the number of the last page drawn; 10 is a command and is not stored.
    EXPECT_EQ(DoorState.StatusPage, 9);

    // Once more: nothing is shown, nothing changes.
    platform::screen::GotoXY(1, 1);
    // The text goes to a row the bar used to take, so a second removal that blanked the rows again
    // would erase it. The cursor stands after its four letters, in column 5.
    platform::screen::WriteString("kept");
    door::RemoveStatusBar();
    EXPECT_EQ(platform::screen::RowText(1), Row("kept"));
    EXPECT_EQ(platform::screen::CursorColumn(), 5);
    EXPECT_EQ(platform::screen::CursorRow(), 1);

    // The next page brings the bar back above a narrowed window.
    platform::screen::GotoXY(5, 10);
    // The cursor was first moved off the top rows, since a position there could not be restored
    // once the window is narrowed.
    door::ShowStatusPage(1);
    EXPECT_EQ(platform::screen::GetWindow().Top, 3);
    ExpectDoorCursorBack(5, 10);
    EXPECT_EQ(platform::screen::RowText(1).substr(0, 7), " User [");
}

TEST_F(StatusBarTest, PagesOutsideOneToTenDoNothing) {
    FillTopRows('x');
    door::ShowStatusPage(0);
    door::ShowStatusPage(11);
    door::ShowStatusPage(255);
    // The planted characters, the full window and the page number 0 together show that these calls
    // return before changing anything.
    EXPECT_EQ(platform::screen::RowText(1), std::string(80, 'x'));
    EXPECT_EQ(platform::screen::GetWindow().Top, 1);
    EXPECT_EQ(DoorState.StatusPage, 0);
    EXPECT_FALSE(DoorState.StatusBarShown);
}

TEST_F(StatusBarTest, CallerPageCutsAndPadsNames) {
    CallerInfo.UserName = "Bob";
    CallerInfo.Location = "Llanfairpwllgwyngyll, Anglesey, UK";  // 34
    CallerInfo.Comment = "Likes ANSI";
    // The record holds all 34 characters, so the cut to 30 seen below is made by the page.
    ASSERT_EQ(CallerInfo.Location.Len(), 34u);
    door::ShowStatusPage(1);

    // Each name field is 30 columns wide: Bob gets 27 blanks, and the location ends after
    // "Anglesey".
    EXPECT_EQ(platform::screen::RowText(1), Row(" User [Bob" + std::string(27, ' ') +
                                                "][Llanfairpwllgwyngyll, Anglesey]  Vip [ ]"));
    EXPECT_EQ(platform::screen::RowText(2),
              Row(" Comment [Likes ANSI" + std::string(35, ' ') + "]  Help F5-F8   Chat [ ]"));
    ExpectAttr(1, 1, 7, kBarNormal);
    ExpectAttr(1, 8, 37, kBarHighlight);  // the whole padded name
    ExpectAttr(1, 38, 39, kBarNormal);
    ExpectAttr(1, 40, 69, kBarHighlight);
    ExpectAttr(1, 70, 80, kBarNormal);
    // The comment field is 45 columns wide, from 11 to 55: 10 letters and 35 blanks, all
    // highlighted.
    ExpectAttr(2, 11, 55, kBarHighlight);
    ExpectAttr(2, 56, 80, kBarNormal);
    // Column 78 is the place of the flag mark on both rows, blank as long as the flag is not set.
    EXPECT_EQ(platform::screen::CellAt(78, 1).Char, ' ');
    EXPECT_EQ(platform::screen::CellAt(78, 2).Char, ' ');
}

TEST_F(StatusBarTest, OddCaretsCarryTheHighlightToTheNextLine) {
    CallerInfo.UserName = "Bo^b";
    door::ShowStatusPage(1);
    // Carets take no column, so the name reads Bob. The one inside it switches the highlight off
    // after "Bo", and the caret meant to end the field switches it on again for what follows.
    EXPECT_EQ(platform::screen::RowText(1).substr(0, 11), " User [Bob ");
    EXPECT_EQ(platform::screen::CellAt(10, 1).Attr, kBarNormal);  // b, after the name's caret
    EXPECT_EQ(platform::screen::CellAt(1, 2).Attr, kBarHighlight);
    EXPECT_TRUE(DoorState.BarHighlightOn);
    // Kept between pages too: the next page starts in the normal colour with the switch
    // still set, so its first caret switches to normal and the second to the highlight.
    door::ShowStatusPage(8);  // " [^F1^].."
    EXPECT_EQ(platform::screen::CellAt(1, 1).Attr, kBarNormal);
    EXPECT_EQ(platform::screen::CellAt(3, 1).Attr, kBarNormal);
    EXPECT_EQ(platform::screen::CellAt(5, 1).Attr, kBarHighlight);
}

// Flag marks after pages 1 and 2: where they go and in which colour.
TEST_F(StatusBarTest, FlagDiamonds) {
    // In the colour rows 0xFA is blink (0x80) plus light grey background (0x70) plus light green
    // (0x0A), and 0xFC has light red (0x0C) instead. In monochrome all marks look alike, 0x80 +
    // 0x0F.
    struct {
        const char* Name;
        bool Monochrome;
        std::uint8_t Page;
        int Column, Row;
        std::uint8_t Attr;
    } cases[] = {
        {"vip", false, 1, 78, 1, 0xFA},   // blinking light green on light grey
        {"chat", false, 1, 78, 2, 0xFC},  // blinking light red
        {"kill", false, 2, 62, 2, 0xFC},
        {"vip mono", true, 1, 78, 1, 0x8F},  // blinking bright white on black
        {"chat mono", true, 1, 78, 2, 0x8F},
        {"kill mono", true, 2, 62, 2, 0x8F},
    };
    StartCallNow(30);  // minutes within the field's three columns keep the marks in place
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        DoorState.Monochrome = c.Monochrome;
        // These colours are not set back, so the monochrome cases must come after the ones in
        // colour.
        if (c.Monochrome) {
            DoorState.BarTextColour = 0;
            DoorState.BarHighlightColour = 0;
            DoorState.BarBackColour = 15;
        }
        // All three flags are set every time; the page number alone decides which marks are drawn.
        CallerInfo.VipFlag = 1;
        CallerInfo.ChatFlag = 1;
        CallerInfo.KillFlag = 1;
        door::ShowStatusPage(c.Page);
        EXPECT_EQ(platform::screen::CellAt(c.Column, c.Row).Char, 0x04);
        EXPECT_EQ(platform::screen::CellAt(c.Column, c.Row).Attr, c.Attr);
        // The neighbours are checked too, since a mark one column off would overwrite a bracket.
        EXPECT_EQ(platform::screen::CellAt(c.Column - 1, c.Row).Char, '[');
        EXPECT_EQ(platform::screen::CellAt(c.Column + 1, c.Row).Char, ']');
        ExpectDoorCursorBack(5, 10);
    }
}

TEST_F(StatusBarTest, FlagsNotSetLeaveTheBlanks) {
    StartCallNow(30);
    CallerInfo.KillFlag = 0;
    CallerInfo.VipFlag = 1;  // a page 1 flag: page 2 shows no mark for it
    door::ShowStatusPage(2);
    // With the flag at 0 nothing is written over the page text, so the cell keeps its blank and
    // the bar's normal colour.
    EXPECT_EQ(platform::screen::CellAt(62, 2).Char, ' ');
    EXPECT_EQ(platform::screen::CellAt(62, 2).Attr, kBarNormal);
    EXPECT_EQ(platform::screen::CellAt(78, 1).Char, ' ');
}

TEST_F(StatusBarTest, CountsPage) {
    StartCallNow(9);
    CallerInfo.SecurityLevel = 10;
    CallerInfo.Uploads = 3;
    // Bytes are shown in whole megabytes, rounded down: 2500000 gives 2, and 999999 below gives 0.
    CallerInfo.UploadBytes = 2500000;
    CallerInfo.MsgsPosted = 12;
    CallerInfo.TimesCalled = 345;
    // The largest 16 bit count has five digits and just fills its field.
    CallerInfo.Downloads = 65535;
    CallerInfo.DownloadBytes = 999999;
    CallerInfo.MsgsReceived = 7;
    door::ShowStatusPage(2);
    EXPECT_EQ(platform::screen::RowText(1),
              Row(" LvL [ 10] UL(#/Mb) [    3/    2] Posted  [   12] Calls [  345]"));
    EXPECT_EQ(platform::screen::RowText(2),
              Row(" Min [  9] DL(#/Mb) [65535/    0] Recived [    7] Kill User [ ]"));
    // The highlight covers the padded field, so the blank before 10 has it too.
    ExpectAttr(1, 7, 9, kBarHighlight);                           // the level
    ExpectAttr(2, 7, 9, kBarHighlight);                           // the minutes
    EXPECT_EQ(platform::screen::CellAt(27, 1).Attr, kBarNormal);  // the slash
}

TEST_F(StatusBarTest, TransferAndConnectionPages) {
    CallerInfo.UploadWeek = 1234567;
    CallerInfo.UploadMonth = -5;
    // The largest 32 bit value has ten digits. The field has eleven columns, which leaves one for
    // a minus sign.
    CallerInfo.ByteCredit = 2147483647;
    CallerInfo.DownloadMonth = 42;
    CallerInfo.FileCredit = -32768;
    door::ShowStatusPage(3);
    EXPECT_EQ(platform::screen::RowText(1),
              Row(" UL Week [    1234567]      UL Month [         -5]      "
                  "Byte Cred [ 2147483647]"));
    EXPECT_EQ(platform::screen::RowText(2),
              Row(" DL Week [          0]      UL Month [         42]      "
                  "File Cred [     -32768]"));

    CallerInfo.ConnectBaud = 115200;  // one more digit than its field: the line runs on
    CallerInfo.LockedBaud = 38400;
    CallerInfo.TopUploadCps = 3400;
    CallerInfo.TopDownloadCps = 1700;
    CallerInfo.LastCallDate = "12-21-26";
    CallerInfo.FirstCallDate = "01-01-90";
    CallerInfo.LastCallTime = "23:15";
    CallerInfo.BirthDate = "07-04-70";
    door::ShowStatusPage(4);
    // The extra digit makes this line exactly 80 characters, so it is compared without padding.
    EXPECT_EQ(platform::screen::RowText(1),
              " Baud rate  [115200] Top UL CPS [3400] Lastdate [12-21-26] "
              "First date [01-01-90]");
    EXPECT_EQ(platform::screen::RowText(2),
              Row(" Lock rate [ 38400] Top DL CPS [1700] Lasttime [23:15] "
                  "Birthdate  [07-04-70]"));
    EXPECT_EQ(platform::screen::RowText(3),
              Row(""));  // the full first row wrapped onto the second only
}

TEST_F(StatusBarTest, KeyHelpPages) {
    // Each bracketed key in these texts also tells the loop below which cells to expect in the
    // highlight colour.
    const struct {
        std::uint8_t Page;
        std::string Line1, Line2;
    } cases[] = {
        {5, " Alt: [C]hat    Send [G]arbage    [H]ang Up    [Q]uit Door    Clean [S]creen",
         "      [T]ype File    [Z]end File  [J]ump 2 Dos [L]ockout"},
        {6, " Shift: [\x18] Inc Time 1 Min    [\x1A] Inc Time 5 Min    To Inc Acx 5 [Page Up]",
         "        [\x19] Dec Time 1 Min    [\x1B] Dec Time 5 Min    To Dec Acx 5 [Page Down]"},
        {7, " Shift: [Insert] Toggle Vip  User    [Home] Will Send Bell To Wpke User Up ;)",
         "        [Delete] Toggle Kill User    [End]  Toggle 25/43/50 Screen Lines Mode"},
        {8, " [F1]..[F4] Information  [F5] Help: Alt Keys  [F6] Help: Arrow/PgUp/PgDn Keys",
         " [F7] Help: Ins/Home/Del/End Keys  [F9] About Door  [F10] Removes The Bar"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.Page));
        door::ShowStatusPage(c.Page);
        EXPECT_EQ(platform::screen::RowText(1), Row(c.Line1));
        EXPECT_EQ(platform::screen::RowText(2), Row(c.Line2));
        // Every bracketed key is highlighted, the brackets are not.
        for (int row = 1; row <= 2; ++row) {
            const std::string text = platform::screen::RowText(row);
            bool inside = false;
            for (int column = 1; column <= 80; ++column) {
                char ch = text[std::size_t(column - 1)];
                // The closing bracket ends the key before its cell is compared, and the opening
                // one starts it only afterwards, so both brackets are expected in the normal
                // colour.
                if (ch == ']') inside = false;
                SCOPED_TRACE("column " + std::to_string(column) + " row " + std::to_string(row));
                EXPECT_EQ(platform::screen::CellAt(column, row).Attr,
                          inside ? kBarHighlight : kBarNormal);
                if (ch == '[') inside = true;
            }
        }
    }
}

TEST_F(StatusBarTest, LongTitleShowsItsFirst80Characters) {
    std::string title;
    // The alphabet repeats over 95 letters, so text that starts at a wrong place or is cut too
    // early does not match.
    for (int i = 0; i < 95; ++i) title += char('A' + i % 26);
    DoorState.DoorTitleLine = title;
    door::ShowStatusPage(9);
    EXPECT_EQ(platform::screen::RowText(1), title.substr(0, 80));
    EXPECT_EQ(platform::screen::RowText(2).substr(0, 11), " \xC4\xC4[ Using ");
    // The 15 letters too many must not run on into the door's first row.
    EXPECT_EQ(platform::screen::RowText(3), Row(""));
}

TEST_F(StatusBarTest, DrawingTextOnTheTopRowsIsOverwritten) {
    FillTopRows('x');
    door::ShowStatusPage(7);
    EXPECT_EQ(platform::screen::RowText(1).find('x'), std::string::npos);
    EXPECT_EQ(platform::screen::RowText(2).find('x'), std::string::npos);
    // The text of this page ends before column 79, so these cells show that the bar's colour is
    // carried to the edge.
    ExpectAttr(1, 79, 80, kBarNormal);
}

// The cursor on a row the bar takes cannot be given back: the row would lie above the new
// window, so the console ignores it and the cursor stays where setting the window put it,
// the window's first cell.
TEST_F(StatusBarTest, CursorOnTheBarsRowsStaysInTheWindow) {
    for (int row : {1, 2}) {
        SCOPED_TRACE(row);
        // The bar is marked as not shown and the window is made full again by hand. Otherwise the
        // second round would count as a redraw and leave the window alone, and row 2 could not be
        // reached.
        DoorState.StatusBarShown = false;
        platform::screen::Window(1, 1, 80, 25);
        platform::screen::GotoXY(10, row);
        door::ShowStatusPage(9);
        EXPECT_EQ(platform::screen::GetWindow().Top, 3);
        EXPECT_EQ(platform::screen::CursorRow(), 3);
        EXPECT_EQ(platform::screen::CursorColumn(), 1);
        // Only the position is lost in this case; the door's colour is still restored.
        EXPECT_EQ(platform::screen::TextAttr(), kDoorAttr);
    }
}

TEST_F(StatusBarTest, TallScreenKeepsItsLastRow) {
    platform::screen::TextMode(platform::screen::kCO80 + platform::screen::kFont8x8);
    // Row 40 below exists only if the switch to the small font gave more than 25 rows.
    ASSERT_GT(platform::screen::Rows(), 25);
    // Colour and cursor are set anew after the mode change, because ExpectDoorCursorBack compares
    // with them.
    platform::screen::SetTextAttr(kDoorAttr);
    platform::screen::GotoXY(5, 40);
    door::ShowStatusPage(9);
    // The window's end follows the height of the screen; a fixed 25 would take the lower rows from
    // the door.
    EXPECT_EQ(platform::screen::GetWindow().Bottom, platform::screen::Rows());
    ExpectDoorCursorBack(5, 40);
    door::RemoveStatusBar();
    EXPECT_EQ(platform::screen::GetWindow().Bottom, platform::screen::Rows());
    ExpectDoorCursorBack(5, 40);
}

TEST_F(StatusBarTest, BarFieldColours) {
    // In colour, 20 is 16 + 4: 16 and up means blinking, so red on light grey gives 0x80 + 0x70 +
    // 0x04 = 0xF4. In monochrome, a light grey background gives black on grey, blinking only above
    // 128. Any other background turns black and the text becomes grey or bright white: 130 is 128
    // + 2, a dark colour, and gives 0x87.
    struct {
        const char* Name;
        bool Monochrome;
        std::uint8_t Fore, Back, Attr;
    } cases[] = {
        {"colour as given", false, 0x8A, 1, 0x9A},
        {"sixteen and up blinks", false, 20, 7, 0xF4},
        {"mono on grey, blinking", true, 138, 7, 0xF0},
        {"mono on grey, 128 is not above", true, 128, 7, 0x70},
        {"mono on grey, steady", true, 15, 7, 0x70},
        {"mono dark", true, 3, 1, 0x07},
        {"mono bright", true, 10, 1, 0x0F},
        {"mono dark blinking", true, 130, 4, 0x87},
        {"mono bright blinking", true, 140, 15, 0x8F},
        {"mono grey stays", true, 7, 2, 0x07},
        {"mono white stays", true, 15, 2, 0x0F},
        {"mono other stays", true, 20, 2, 0x84},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        DoorState.Monochrome = c.Monochrome;
        door::WriteBarField(c.Fore, c.Back, 40, 2, "ab");
        EXPECT_EQ(platform::screen::CellAt(40, 2).Char, 'a');
        EXPECT_EQ(platform::screen::CellAt(41, 2).Char, 'b');
        // The second letter is checked, so the colour has to reach past the first cell.
        EXPECT_EQ(platform::screen::CellAt(41, 2).Attr, c.Attr);
        // The field is written on row 2, yet the cursor must be back at row 10, as the door's next
        // output goes there.
        ExpectDoorCursorBack(5, 10);
    }
}

TEST_F(StatusBarTest, BarFieldOutsideTheBarDoesNothing) {
    console::SetCursorShape('B');
    // The text of the whole screen is kept, so a stray letter is noticed wherever it lands.
    const std::string before = platform::screen::ScreenText();
    // One step past each edge: rows 0 and 3, columns 0 and 81.
    const struct { std::uint8_t Column, Row; } outside[] = {{1, 0}, {1, 3}, {0, 1}, {81, 2}};
    for (const auto& o : outside) door::WriteBarField(15, 1, o.Column, o.Row, "zz");
    EXPECT_EQ(platform::screen::ScreenText(), before);

    // Column 80 of row 1 is the last one allowed, so this write must go through.
    door::WriteBarField(15, 1, 80, 1, "z");
    EXPECT_EQ(platform::screen::CellAt(80, 1).Char, 'z');
    ExpectDoorCursorBack(5, 10);
    EXPECT_EQ(platform::screen::CursorStartLine(), 0);  // the block shape is back
    EXPECT_EQ(platform::screen::CursorEndLine(), 7);
}

}  // namespace
