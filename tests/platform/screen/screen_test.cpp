// The local screen as the screen unit and INT 10h offer it, checked in video memory.
#include "platform/screen/screen.h"

#include <string>
#include <vector>

#include "platform/core/clock.h"
#include "platform/core/cpu.h"
#include "platform/core/memory.h"
#include "platform/keyboard/keyboard.h"
#include "tests/support/machine_fixture.h"

namespace {
namespace cpu = platform::cpu;
namespace mem = platform::memory;
namespace bda = platform::bda;

// AX goes in whole, so the high byte picks the function and the low byte is its AL argument:
// 0x0300 is function 3 with AL 0. The registers come back as the handler left them, which is how
// the tests read results. Functions that also take BX, CX or DX build their own registers instead.
cpu::Registers Video(std::uint16_t ax) {
    cpu::Registers r;
    r.ax = ax;
    cpu::Intr(0x10, r);
    return r;
}

// INT 10h counts rows and columns from 0, so (31, 9) goes in as DL 30 and DH 8. The BIOS knows
// nothing of the window, so this can put the cursor where GotoXY refuses to go, such as the rows
// above the window.
void SetBiosCursor(int column, int row) {  // 1-based, as the status bar calls it
    cpu::Registers r;
    r.ah = 0x02;
    r.bh = 0;
    r.dh = std::uint8_t(row - 1);
    r.dl = std::uint8_t(column - 1);
    cpu::Intr(0x10, r);
}

// Fills the whole screen with a marker so that writes outside a window show.
void FillScreen(char ch) {
    // The cells are written straight into colour video memory, so the window, the cursor and the
    // text attribute stay as they were, and a test may call this in the middle of its steps.
    for (int row = 1; row <= platform::screen::Rows(); ++row)
        for (int col = 1; col <= platform::screen::kColumns; ++col) {
            // A row is 80 cells of two bytes, character first and attribute second: row 2, column
            // 1 is cell 80, at offset 160.
            std::uint8_t* cell = mem::At(0xB800, std::uint16_t(((row - 1) * 80 + col - 1) * 2));
            cell[0] = std::uint8_t(ch);
            cell[1] = 0x07;
        }
}

// Cut(row, 10, 21) takes the twelve characters from index 9 on. RowText gives 80 characters, so
// columns 1 to 80 may be asked for; a start beyond the end of the string would make substr throw.
std::string Cut(const std::string& row, int from, int to) {  // columns, 1-based inclusive
    return row.substr(std::size_t(from - 1), std::size_t(to - from + 1));
}

using ConsoleTest = testsupport::MachineTest;

TEST_F(ConsoleTest, BootsInColourModeWithBiosDataArea) {
    EXPECT_EQ(platform::screen::VideoMode(), platform::screen::kCO80);
    EXPECT_EQ(platform::screen::Rows(), 25);
    EXPECT_EQ(mem::ReadByte(bda::kSegment, bda::kVideoMode), 3);
    EXPECT_EQ(mem::ReadWord(bda::kSegment, bda::kScreenColumns), 80);
    EXPECT_EQ(mem::ReadByte(bda::kSegment, bda::kScreenRowsLess1), 24);
    EXPECT_EQ(mem::ReadWord(bda::kSegment, bda::kCharHeight), 16);
    EXPECT_EQ(mem::ReadWord(bda::kSegment, bda::kCursorShape), 0x0607);
    EXPECT_EQ(platform::screen::TextAttr(), 0x07);
    EXPECT_EQ(platform::screen::LastMode(), platform::screen::kCO80);
    platform::screen::Rect w = platform::screen::GetWindow();
    EXPECT_EQ(w.Left, 1);
    EXPECT_EQ(w.Top, 1);
    EXPECT_EQ(w.Right, 80);
    EXPECT_EQ(w.Bottom, 25);
}

TEST_F(ConsoleTest, WritesIntoColourVideoMemoryAndMovesBiosCursor) {
    platform::screen::SetTextAttr(0x1E);
    platform::screen::WriteString("Hi");
    EXPECT_EQ(mem::ReadByte(0xB800, 0), 'H');
    EXPECT_EQ(mem::ReadByte(0xB800, 1), 0x1E);
    EXPECT_EQ(mem::ReadByte(0xB800, 2), 'i');
    // The high byte of the word is the row and the low byte the column, both from 0, while WhereX
    // counts from 1 and so gives 3 for the same cursor.
    EXPECT_EQ(mem::ReadWord(bda::kSegment, bda::kCursorPos), 0x0002);  // row 0, column 2
    EXPECT_EQ(platform::screen::WhereX(), 3);
    EXPECT_EQ(platform::screen::WhereY(), 1);
}

// The window is 10 columns by 3 rows and the text has 36 characters, so it needs four rows. A to J
// fill the first row and are lost when the fourth row scrolls in, which leaves K as the first
// character on screen row 3.
TEST_F(ConsoleTest, WrapAndScrollStayInsideWindow) {
    FillScreen('.');
    platform::screen::Window(11, 3, 20, 5);
    platform::screen::SetTextAttr(0x1E);
    platform::screen::WriteString("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
    // Columns 10 and 21 lie just outside the window, so the cuts show a dot on both sides as long
    // as neither the wrap nor the scroll touches the neighbouring cells.
    EXPECT_EQ(Cut(platform::screen::RowText(3), 10, 21), ".KLMNOPQRST.");
    EXPECT_EQ(Cut(platform::screen::RowText(4), 10, 21), ".UVWXYZ0123.");
    EXPECT_EQ(Cut(platform::screen::RowText(5), 10, 21), ".456789    .");
    EXPECT_EQ(platform::screen::RowText(2), std::string(80, '.'));
    EXPECT_EQ(platform::screen::RowText(6), std::string(80, '.'));
    EXPECT_EQ(platform::screen::CellAt(20, 5).Attr,
              0x1E);  // the row that came in has the text attribute
    EXPECT_EQ(platform::screen::CellAt(21, 5).Attr, 0x07);
    // Six characters stand on the last row, so the cursor is at window column 7. The window starts
    // at column 11, which makes that screen column 11 + 7 - 1 = 17.
    EXPECT_EQ(platform::screen::WhereX(), 7);
    EXPECT_EQ(platform::screen::WhereY(), 3);
    EXPECT_EQ(platform::screen::CursorColumn(), 17);
    EXPECT_EQ(platform::screen::CursorRow(), 5);
}

// A window as wide as the screen scrolls its rows as one block: rows above and below it
// stay, each of its rows takes the one below, and the row that comes in is blank.
TEST_F(ConsoleTest, FullWidthWindowScrollsOnlyItsRows) {
    struct Case {
        const char* name;
        int top, bottom;  // the window's rows, 1-based
    };
    const Case cases[] = {{"whole screen", 1, 25}, {"rows 3 to 6", 3, 6}, {"one row", 9, 9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::screen::Window(1, 1, 80, 25);
        for (int row = 1; row <= 25; ++row) {
            for (int col = 1; col <= 80; ++col) {
                std::uint8_t* cell = mem::At(0xB800, std::uint16_t(((row - 1) * 80 + col - 1) * 2));
                // The letter and the attribute both name the row they started on, so a row that
                // moved without its attributes, or from the wrong place, shows up. Row 3 starts as
                // C with attribute 3.
                cell[0] = std::uint8_t('A' + (row - 1));
                cell[1] = std::uint8_t(row);
            }
        }
        platform::screen::Window(1, c.top, 80, c.bottom);
        platform::screen::SetTextAttr(0x4F);
        // GotoXY counts from the window's corner, so the last row is the window's height: for rows
        // 3 to 6 that is 4, which lands on screen row 6.
        platform::screen::GotoXY(80, c.bottom - c.top + 1);
        // A line feed on the window's last row scrolls without writing a character, so the row
        // that comes in can be checked as blank over its whole width.
        platform::screen::WriteChar('\n');
        for (int row = 1; row <= 25; ++row) {
            bool inside = row >= c.top && row <= c.bottom;
            char want = char('A' + (row - 1));
            std::uint8_t wantAttr = std::uint8_t(row);
            // The bottom row is tested before the other inside rows because nothing in the window
            // lies below it to move up. With rows 3 to 6, row 3 is expected to hold D with
            // attribute 4 and row 6 blanks with 0x4F; in the one-row window, row 9 is itself the
            // bottom row.
            if (inside && row == c.bottom) {
                want = ' ';
                wantAttr = 0x4F;
            } else if (inside) {
                want = char('A' + row);
                wantAttr = std::uint8_t(row + 1);
            }
            EXPECT_EQ(platform::screen::RowText(row), std::string(80, want)) << "row " << row;
            EXPECT_EQ(platform::screen::CellAt(1, row).Attr, wantAttr) << "row " << row;
            EXPECT_EQ(platform::screen::CellAt(80, row).Attr, wantAttr) << "row " << row;
        }
    }
}

TEST_F(ConsoleTest, ControlCharactersMoveWithinWindow) {
    struct Case {
        const char* name;
        int x, y;  // window-relative start
        const char* text;
        int wantX, wantY;
        const char* wantRow1;  // the window's first row, 10 columns
    };
    // In the backspace case a and b go to columns 3 and 4, the backspace steps from 5 to 4, and X
    // replaces b, leaving the cursor at 5. A character in the last column moves the cursor on at
    // once: after Z at column 10 it is already at column 1 of the next row.
    const Case cases[] = {
        {"CR to window's left column", 5, 1, "\r", 1, 1, ".........."},
        {"LF keeps the column", 5, 1, "\n", 5, 2, ".........."},
        {"BS moves left", 5, 1, "\b", 4, 1, ".........."},
        {"BS at left edge stays", 1, 1, "\b", 1, 1, ".........."},
        {"BS does not erase", 3, 1, "ab\bX", 5, 1, "..aX......"},
        {"last column wraps to next row", 10, 1, "Z", 1, 2, ".........Z"},
        {"LF on last row scrolls", 4, 3, "\n", 4, 3, "          "},  // rows 2,3 were blank
        {"CR LF", 7, 2, "\r\n", 1, 3, ".........."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FillScreen('.');
        platform::screen::Window(31, 11, 40, 13);
        platform::screen::ClrScr();
        // The window's first row gets dots and the two below it blanks, so a scroll by one row
        // shows as a blank first row. Only the character bytes are written, since this test does
        // not look at attributes.
        for (int col = 31; col <= 40; ++col)
            mem::At(0xB800, std::uint16_t((10 * 80 + col - 1) * 2))[0] = '.';
        for (int row = 12; row <= 13; ++row)
            for (int col = 31; col <= 40; ++col)
                mem::At(0xB800, std::uint16_t(((row - 1) * 80 + col - 1) * 2))[0] = ' ';
        platform::screen::GotoXY(c.x, c.y);
        platform::screen::WriteString(c.text);
        EXPECT_EQ(platform::screen::WhereX(), c.wantX);
        EXPECT_EQ(platform::screen::WhereY(), c.wantY);
        EXPECT_EQ(Cut(platform::screen::RowText(11), 31, 40), c.wantRow1);
        EXPECT_EQ(Cut(platform::screen::RowText(10), 31, 40),
                  "..........");  // above the window untouched
    }
}

TEST_F(ConsoleTest, GotoXYOutsideWindowIsIgnored) {
    platform::screen::Window(10, 5, 29, 14);  // 20 columns, 10 rows
    platform::screen::GotoXY(3, 4);
    struct Case {
        int x, y;
        bool moves;
    };
    // The window is 20 by 10, so (20, 10) is its far corner and still allowed, while 21 across, 11
    // down, 0 and negative values are each one kind of miss.
    const Case cases[] = {{20, 10, true}, {1, 1, true},  {21, 1, false}, {1, 11, false},
                          {0, 1, false},  {1, 0, false}, {-1, 5, false}, {20, 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        // Going back to (3, 4) before each case gives an ignored move a known place to stay at;
        // otherwise the cursor left by the previous case could pass for the right answer.
        platform::screen::GotoXY(3, 4);
        platform::screen::GotoXY(c.x, c.y);
        EXPECT_EQ(platform::screen::WhereX(), c.moves ? c.x : 3);
        EXPECT_EQ(platform::screen::WhereY(), c.moves ? c.y : 4);
    }
    // The window's far corner must be the screen position 10 + 20 - 1 = 29 and 5 + 10 - 1 = 14.
    platform::screen::GotoXY(20, 10);
    EXPECT_EQ(platform::screen::CursorColumn(), 29);
    EXPECT_EQ(platform::screen::CursorRow(), 14);
}

TEST_F(ConsoleTest, WindowRejectsRectanglesOffScreenAndHomesCursor) {
    platform::screen::Window(5, 5, 10, 10);
    EXPECT_EQ(platform::screen::CursorColumn(), 5);
    EXPECT_EQ(platform::screen::CursorRow(), 5);
    // These fail in turn by a column before the first, one past the last, a row past the last,
    // left beyond right and top beyond bottom. None has 5 as its left edge, so a rectangle that
    // was taken after all changes the Left checked below.
    const platform::screen::Rect bad[] = {
        {0, 1, 80, 25}, {1, 1, 81, 25}, {1, 1, 80, 26}, {10, 1, 9, 25}, {1, 10, 80, 9}};
    for (const platform::screen::Rect& r : bad) {
        platform::screen::Window(r.Left, r.Top, r.Right, r.Bottom);
        platform::screen::Rect w = platform::screen::GetWindow();
        EXPECT_EQ(w.Left, 5);
        EXPECT_EQ(w.Bottom, 10);
    }
}

TEST_F(ConsoleTest, ClrScrAndClrEolFillOnlyTheWindow) {
    FillScreen('.');
    platform::screen::Window(3, 2, 8, 4);
    platform::screen::SetTextAttr(0x4F);
    platform::screen::ClrScr();
    EXPECT_EQ(Cut(platform::screen::RowText(2), 1, 10), "..      ..");
    EXPECT_EQ(Cut(platform::screen::RowText(4), 1, 10), "..      ..");
    EXPECT_EQ(platform::screen::RowText(1), std::string(80, '.'));
    EXPECT_EQ(platform::screen::RowText(5), std::string(80, '.'));
    EXPECT_EQ(platform::screen::CellAt(3, 2).Attr, 0x4F);
    EXPECT_EQ(platform::screen::CellAt(2, 2).Attr, 0x07);
    EXPECT_EQ(platform::screen::WhereX(), 1);
    EXPECT_EQ(platform::screen::WhereY(), 1);

    // The refill also puts attribute 0x07 back into the window, which ClrScr had coloured 0x4F.
    // Without it the check of column 4 could not tell an untouched cell from a cleared one.
    FillScreen('.');
    // Window position (3, 2) is screen column 5, row 3. ClrEol therefore blanks columns 5 to 8, up
    // to the window's right edge and not to the screen's.
    platform::screen::GotoXY(3, 2);
    platform::screen::SetTextAttr(0x21);
    platform::screen::ClrEol();
    EXPECT_EQ(Cut(platform::screen::RowText(3), 1, 10), "....    ..");
    EXPECT_EQ(platform::screen::CellAt(8, 3).Attr, 0x21);
    EXPECT_EQ(platform::screen::CellAt(4, 3).Attr, 0x07);
    EXPECT_EQ(platform::screen::WhereX(), 3);  // the cursor stays
}

// The status bar writes rows 1-2 above a window of rows 3..25 after moving the BIOS cursor.
TEST_F(ConsoleTest, WriteAboveWindowWrapsAtWindowEdgeOntoNextRow) {
    platform::screen::Window(1, 3, 80, 25);
    // GotoXY cannot leave the window, so row 1 is reached through the BIOS. Five of the ten digits
    // fit in columns 76 to 80, and the rest go on at column 1 of row 2.
    SetBiosCursor(76, 1);
    platform::screen::WriteString("0123456789");
    EXPECT_EQ(Cut(platform::screen::RowText(1), 76, 80), "01234");
    EXPECT_EQ(Cut(platform::screen::RowText(2), 1, 5), "56789");
    EXPECT_EQ(platform::screen::CursorRow(), 2);
    EXPECT_EQ(platform::screen::CursorColumn(), 6);
    EXPECT_EQ(platform::screen::RowText(3), std::string(80, ' '));  // nothing scrolled
}

TEST_F(ConsoleTest, TextColorAndBackgroundSetAttributeBits) {
    struct Case {
        const char* name;
        std::uint8_t start;
        bool background;
        std::uint8_t colour;
        std::uint8_t want;
    };
    // TextColor replaces the low four bits and the blink bit and leaves the background: 31 is 15
    // with blink, so from 0x00 it gives 0x8F. TextBackground replaces bits 4 to 6 and uses three
    // bits of its argument: 12 becomes 4, so 0x07 turns into 0x47.
    const Case cases[] = {
        {"foreground keeps background", 0x17, false, 14, 0x1E},
        {"foreground clears blink", 0x97, false, 2, 0x12},
        {"16 and up blink", 0x10, false, 16 + 4, 0x94},
        {"31 is blinking white", 0x00, false, 31, 0x8F},
        {"128 added blinks", 0x20, false, 128 + 12, 0xAC},
        {"background keeps blink and foreground", 0x8E, true, 1, 0x9E},
        {"background takes three bits", 0x07, true, 12, 0x47},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::screen::SetTextAttr(c.start);
        if (c.background)
            platform::screen::TextBackground(c.colour);
        else
            platform::screen::TextColor(c.colour);
        EXPECT_EQ(platform::screen::TextAttr(), c.want);
    }
}

TEST_F(ConsoleTest, TextModeWithFont8x8GivesFiftyRowsAndBack) {
    // A window, a colour and some text are set up first, so that the checks after TextMode show
    // each of them being reset and not just found at its default.
    platform::screen::Window(1, 3, 80, 25);
    platform::screen::SetTextAttr(0x1F);
    platform::screen::WriteString("old");
    platform::screen::TextMode(platform::screen::kCO80 + platform::screen::kFont8x8);
    EXPECT_EQ(platform::screen::Rows(), 50);
    EXPECT_EQ(mem::ReadByte(bda::kSegment, bda::kScreenRowsLess1), 49);
    EXPECT_EQ(mem::ReadWord(bda::kSegment, bda::kCharHeight), 8);
    // LastMode keeps the font flag added to the mode number, so a program can pass the value back
    // to TextMode and get the 50 rows again.
    EXPECT_EQ(platform::screen::LastMode(), platform::screen::kCO80 + platform::screen::kFont8x8);
    EXPECT_EQ(platform::screen::GetWindow().Top, 1);
    EXPECT_EQ(platform::screen::GetWindow().Bottom, 50);
    EXPECT_EQ(platform::screen::TextAttr(), 0x07);
    EXPECT_EQ(platform::screen::ScreenText(), "");
    // Row 50 is within reach because the mode change opened the window to the whole screen; with
    // the old window, ending at row 25, this move would be ignored.
    platform::screen::GotoXY(1, 50);
    platform::screen::WriteString("bottom");
    EXPECT_EQ(Cut(platform::screen::RowText(50), 1, 6), "bottom");

    platform::screen::TextMode(platform::screen::kCO80);
    EXPECT_EQ(platform::screen::Rows(), 25);
    EXPECT_EQ(platform::screen::LastMode(), platform::screen::kCO80);
    EXPECT_EQ(platform::screen::GetWindow().Bottom, 25);
    EXPECT_EQ(platform::screen::ScreenText(), "");
}

TEST_F(ConsoleTest, FontFunctionsChangeRows) {
    struct Case {
        std::uint16_t ax;
        int rows, height;
    };
    // The cases run in order on one machine, so the 16-line and the 14-line fonts are both loaded
    // while 50 rows are showing. The row count does not follow from 400 scan lines in every case:
    // 400 / 14 would give 28, yet 25 is expected.
    const Case cases[] = {{0x1112, 50, 8}, {0x1114, 25, 16}, {0x1112, 50, 8}, {0x1111, 25, 14}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ax);
        Video(c.ax);
        EXPECT_EQ(platform::screen::Rows(), c.rows);
        EXPECT_EQ(mem::ReadWord(bda::kSegment, bda::kCharHeight), c.height);
        // Function 0x1130 reports the last row's index in DL and the character height in CX, which
        // must agree with what the screen unit and the BIOS data area say after the font change.
        cpu::Registers info = Video(0x1130);
        EXPECT_EQ(info.dl, c.rows - 1);
        EXPECT_EQ(info.cx, c.height);
    }
}

TEST_F(ConsoleTest, BackToTwentyFiveRowsPullsCursorAndWindowOntoScreen) {
    platform::screen::TextMode(platform::screen::kCO80 + platform::screen::kFont8x8);
    platform::screen::Window(1, 3, 80, 50);
    // Row 45 of a window that starts at row 3 is screen row 47, which no longer exists once the
    // 16-line font is loaded.
    platform::screen::GotoXY(1, 45);
    // The font is changed through the BIOS and not by TextMode, so the window is not reset but has
    // to be cut from row 50 to row 25.
    Video(0x1114);
    EXPECT_EQ(platform::screen::GetWindow().Bottom, 25);
    EXPECT_LE(platform::screen::CursorRow(), 25);
    // The line feed comes first so that the moved cursor is used for a row change too; text
    // written to a row beyond 25 would not be found in ScreenText.
    platform::screen::WriteString("\nstill on screen");
    EXPECT_NE(platform::screen::ScreenText().find("still on screen"), std::string::npos);
}

TEST_F(ConsoleTest, MonoModeUsesB000) {
    platform::screen::TextMode(platform::screen::kMono);
    EXPECT_EQ(platform::screen::VideoMode(), 7);
    EXPECT_EQ(mem::ReadWord(bda::kSegment, bda::kCursorShape), 0x0B0C);
    EXPECT_EQ(mem::ReadWord(bda::kSegment, bda::kCrtcPort), 0x3B4);
    // The marker in colour memory proves that the next write goes to segment B000 alone and is not
    // copied to both segments.
    mem::WriteByte(0xB800, 0, 'x');
    platform::screen::WriteString("M");
    EXPECT_EQ(mem::ReadByte(0xB000, 0), 'M');
    EXPECT_EQ(mem::ReadByte(0xB800, 0), 'x');
    EXPECT_EQ(platform::screen::CellAt(1, 1).Char, 'M');
}

// The adapter is chosen in the machine's configuration, so this test sees mode 7 straight from the
// start, without the TextMode call that MonoModeUsesB000 makes.
class MonoConsoleTest : public testsupport::MachineTest {
    void Configure(platform::MachineConfig& config) override { config.Monochrome = true; }
};

TEST_F(MonoConsoleTest, MonochromeMachineBootsInMode7) {
    EXPECT_EQ(platform::screen::VideoMode(), platform::screen::kMono);
    EXPECT_EQ(platform::screen::LastMode(), platform::screen::kMono);
    platform::screen::WriteString("mono");
    EXPECT_EQ(mem::ReadByte(0xB000, 0), 'm');
    cpu::Registers r;
    r.ah = 0x12;
    r.bl = 0x10;
    r.cx = 0xFFFF;
    cpu::Intr(0x10, r);
    EXPECT_EQ(r.bh, 1);  // monochrome display in use
}

// A program finds an EGA or better by calling function 12h with BL 10h and looking whether the
// registers changed. CX starts as 0xFFFF, a value the answer must not leave there; BH 0 then means
// a colour display.
TEST_F(ConsoleTest, EgaInformationChangesCountRegister) {
    cpu::Registers r;
    r.ah = 0x12;
    r.bl = 0x10;
    r.cx = 0xFFFF;
    cpu::Intr(0x10, r);
    EXPECT_NE(r.cx, 0xFFFF);
    EXPECT_EQ(r.bh, 0);
    EXPECT_EQ(r.bl, 3);
    cpu::Registers other;  // another subfunction changes nothing
    other.ah = 0x12;
    other.bl = 0x20;
    other.cx = 0xFFFF;
    cpu::Intr(0x10, other);
    EXPECT_EQ(other.cx, 0xFFFF);
}

TEST_F(ConsoleTest, Int10CursorPositionAndShape) {
    platform::screen::Window(11, 6, 60, 20);
    // The BIOS position does not depend on the window, while WhereX and WhereY do: with the corner
    // at (11, 6), column 31 is 31 - 11 + 1 = 21 and row 9 is 9 - 6 + 1 = 4.
    SetBiosCursor(31, 9);
    cpu::Registers get = Video(0x0300);
    EXPECT_EQ(get.dh, 8);
    EXPECT_EQ(get.dl, 30);
    EXPECT_EQ(get.cx, 0x0607);
    EXPECT_EQ(platform::screen::WhereX(), 21);
    EXPECT_EQ(platform::screen::WhereY(), 4);

    cpu::Registers hide;
    hide.ah = 0x01;
    // Bit 5 of CH, set in 0x2000, hides the cursor. The shape is read back as it was given, so a
    // program can save it and restore it; a shape without that bit shows the cursor again.
    hide.cx = 0x2000;
    cpu::Intr(0x10, hide);
    EXPECT_TRUE(platform::screen::CursorHidden());
    EXPECT_EQ(Video(0x0300).cx, 0x2000);
    cpu::Registers block;
    block.ah = 0x01;
    block.ch = 0;
    block.cl = 7;
    cpu::Intr(0x10, block);
    EXPECT_FALSE(platform::screen::CursorHidden());
    EXPECT_EQ(platform::screen::CursorStartLine(), 0);
    EXPECT_EQ(platform::screen::CursorEndLine(), 7);

    cpu::Registers mode = Video(0x0F00);
    EXPECT_EQ(mode.al, 3);
    EXPECT_EQ(mode.ah, 80);
    EXPECT_EQ(mode.bh, 0);
}

TEST_F(ConsoleTest, Int10CharacterFunctions) {
    SetBiosCursor(79, 1);
    cpu::Registers w;
    w.ah = 0x09;
    w.al = 'x';
    w.bl = 0x4E;
    // Four copies from column 79 fill columns 79 and 80 and run on to columns 1 and 2 of row 2.
    // The cursor does not move, so function 8 below reads the first copy.
    w.cx = 4;
    cpu::Intr(0x10, w);
    EXPECT_EQ(Cut(platform::screen::RowText(1), 79, 80), "xx");
    EXPECT_EQ(Cut(platform::screen::RowText(2), 1, 3), "xx ");  // runs on into the next row
    EXPECT_EQ(platform::screen::CellAt(2, 2).Attr, 0x4E);
    EXPECT_EQ(platform::screen::CursorColumn(), 79);  // the cursor stays
    cpu::Registers read = Video(0x0800);
    EXPECT_EQ(read.al, 'x');
    EXPECT_EQ(read.ah, 0x4E);

    SetBiosCursor(80, 25);  // teletype at the last cell scrolls the whole screen
    // The T makes the top row recognisable: had the scroll not happened, row 1 would still begin
    // with it. The e is written at column 80 of row 25 and ends up on row 24.
    mem::At(0xB800, 0)[0] = 'T';
    Video(0x0E00 | 'e');
    EXPECT_EQ(platform::screen::CursorRow(), 25);
    EXPECT_EQ(platform::screen::CursorColumn(), 1);
    EXPECT_EQ(Cut(platform::screen::RowText(24), 80, 80), "e");
    EXPECT_EQ(Cut(platform::screen::RowText(1), 1, 3),
              "xx ");  // row 2 moved up; the old row 1 is gone
}

TEST_F(ConsoleTest, Int10ScrollUpAndDown) {
    // The digit and the z stand outside the rectangle of columns 2 and 3, and row 5 lies below it,
    // so all of these must stay while the letters between them move.
    const char* rows[] = {"1abz", "2cdz", "3efz", "4ghz", "5ijz"};
    for (int row = 1; row <= 5; ++row) {
        platform::screen::GotoXY(1, row);
        platform::screen::WriteString(rows[row - 1]);
    }
    cpu::Registers up;
    up.ah = 0x06;
    up.al = 1;
    up.bh = 0x30;
    up.ch = 0;
    up.cl = 1;
    up.dh = 3;
    up.dl = 2;  // columns 2-3, rows 1-4
    cpu::Intr(0x10, up);
    const char* afterUp[] = {"1cdz", "2efz", "3ghz", "4  z", "5ijz"};
    for (int row = 1; row <= 5; ++row)
        EXPECT_EQ(Cut(platform::screen::RowText(row), 1, 4), afterUp[row - 1]);
    EXPECT_EQ(platform::screen::CellAt(2, 4).Attr, 0x30);
    // The copy takes the registers as the first call left them, so the same rectangle is scrolled
    // only if the handler gives CX and DX back unchanged. The clear further down relies on AH as
    // well.
    cpu::Registers down = up;
    down.ah = 0x07;
    // Two rows down, the cd and ef pairs move from rows 1 and 2 to rows 3 and 4, gh is pushed out,
    // and two blank rows come in at the top.
    down.al = 2;
    cpu::Intr(0x10, down);
    const char* afterDown[] = {"1  z", "2  z", "3cdz", "4efz", "5ijz"};
    for (int row = 1; row <= 5; ++row)
        EXPECT_EQ(Cut(platform::screen::RowText(row), 1, 4), afterDown[row - 1]);
    cpu::Registers clear = up;
    // A count of 0 blanks the whole rectangle and does not mean that nothing is to be done.
    clear.al = 0;
    cpu::Intr(0x10, clear);
    EXPECT_EQ(Cut(platform::screen::RowText(1), 1, 4), "1  z");
    EXPECT_EQ(Cut(platform::screen::RowText(4), 1, 4), "4  z");
}

// A handler in front of the BIOS that counts what goes through it, as a TSR would.
int videoCalls = 0;
// The interrupt handler is a plain function and cannot capture anything, which is why the count
// lives outside the test. Passing the call on to Int10 keeps the BIOS working, so the output
// through it can be compared.
void CountingVideo(cpu::Registers& r) {
    ++videoCalls;
    platform::screen::Int10(r);
}

TEST_F(ConsoleTest, BiosOutputGivesSameScreenAsDirectVideo) {
    const std::string text =
        "Line one\r\nsecond\b\bXY wraps past the right edge of this window\r\n"
        "and scrolls\nthe window\r\n";
    // Both runs start from the same mode, window and colour, because whatever the first left
    // behind would show up as a difference. The counter is cleared after this setup, so just the
    // writing and the ClrEol are counted.
    auto run = [&](bool direct) {
        platform::screen::TextMode(platform::screen::kCO80);
        platform::screen::Window(5, 3, 30, 6);
        platform::screen::SetTextAttr(0x1B);
        platform::screen::SetDirectVideo(direct);
        videoCalls = 0;
        platform::screen::WriteString(text);
        platform::screen::ClrEol();
        // 4000 bytes are 80 by 25 cells of two bytes, so attributes are compared as well as
        // characters. They are copied, since the second run overwrites video memory.
        std::vector<std::uint8_t> cells(mem::At(0xB800, 0), mem::At(0xB800, 0) + 4000);
        platform::screen::SetDirectVideo(true);
        return std::pair{
            cells, std::pair{platform::screen::CursorColumn(), platform::screen::CursorRow()}};
    };
    // The counter is in place before the direct run too; its count of 0 then shows that direct
    // video goes past the interrupt.
    cpu::SetVector(0x10, cpu::RegisterNative(CountingVideo));
    auto direct = run(true);
    // Saved here because the second run sets the counter back to 0.
    int directCalls = videoCalls;
    auto bios = run(false);
    EXPECT_EQ(direct.first, bios.first);
    EXPECT_EQ(direct.second, bios.second);
    EXPECT_EQ(directCalls, 0);
    EXPECT_GE(videoCalls, int(text.size()));  // every character went through INT 10h
}

TEST_F(ConsoleTest, TonesAndDelaysUseMachineClock) {
    std::int64_t t0 = platform::clock::MonotonicMs();
    platform::screen::Sound(400);
    platform::screen::Delay(150);
    platform::screen::Sound(300);
    platform::screen::Delay(100);
    platform::screen::NoSound();
    // A second Sound replaces the first without a silence in between, so three calls give three
    // entries, and NoSound is logged as 0 Hertz. The times are compared exactly: 150 and then 150
    // + 100 = 250 ms after the start.
    const std::vector<platform::screen::Tone>& log = platform::screen::ToneLog();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].Hertz, 400u);
    EXPECT_EQ(log[0].AtMs, t0);
    EXPECT_EQ(log[1].Hertz, 300u);
    EXPECT_EQ(log[1].AtMs, t0 + 150);
    EXPECT_EQ(log[2].Hertz, 0u);
    EXPECT_EQ(log[2].AtMs, t0 + 250);
}

TEST_F(ConsoleTest, BellBeepsWithoutMovingCursor) {
    platform::screen::WriteString("a\a");
    // The bell leaves two entries, a tone and the silence that ends it at a later time, and
    // neither a character nor a cursor step.
    ASSERT_EQ(platform::screen::ToneLog().size(), 2u);
    EXPECT_GT(platform::screen::ToneLog()[0].Hertz, 0u);
    EXPECT_EQ(platform::screen::ToneLog()[1].Hertz, 0u);
    EXPECT_GT(platform::screen::ToneLog()[1].AtMs, platform::screen::ToneLog()[0].AtMs);
    EXPECT_EQ(platform::screen::WhereX(), 2);
    EXPECT_EQ(platform::screen::RowText(1).substr(0, 2), "a ");
}

TEST_F(ConsoleTest, ReadKeyGivesZeroThenScanForExtendedKey) {
    namespace kb = platform::keyboard;
    EXPECT_FALSE(platform::screen::KeyPressed());
    // An extended key has character 0, so ReadKey hands it over in two calls, first the 0 and then
    // the scan code. The second half has to come before the next key in the buffer.
    kb::PushKey({0x3B, 0, 0});  // F1
    kb::PushKey({0x1E, 'a', 0});
    EXPECT_TRUE(platform::screen::KeyPressed());
    EXPECT_EQ(platform::screen::ReadKey(), 0);
    EXPECT_TRUE(platform::screen::KeyPressed());  // the scan code is still to come
    EXPECT_EQ(platform::screen::ReadKey(), 0x3B);
    EXPECT_EQ(platform::screen::ReadKey(), 'a');
    EXPECT_FALSE(platform::screen::KeyPressed());
}

TEST_F(ConsoleTest, ScreenTextCutsTrailingBlanksAndEmptyRows) {
    platform::screen::WriteString("top   \r\n\r\n  third");
    // Blanks at the end of a row and the rows after the last text go, but the empty row in the
    // middle and the indent of the third stay, so positions can still be read from the text.
    EXPECT_EQ(platform::screen::ScreenText(), "top\n\n  third");
    EXPECT_EQ(platform::screen::RowText(1).size(), 80u);
}

}  // namespace
