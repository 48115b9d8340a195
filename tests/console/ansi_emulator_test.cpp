// The emulator as a table: bytes in, the cells, cursor and text attribute out. Every case
// starts on a screen full of dots in light grey on black, with the cursor at 1,1, so that
// what an erase or a write touched shows against what it left alone.
#include "console/ansi_emulator.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/core/memory.h"
#include "platform/screen/screen.h"
#include "tests/console/console_fixture.h"

namespace {

// In colour text memory a cell is two bytes, the character at the even offset and its attribute at
// the odd one.
constexpr std::uint16_t kColourVideoSegment = 0xB800;
constexpr int kRows = 25;

// Cells of one row, from Column on; Attr -1 means any attribute.
struct Span {
    // Screen coordinates counted from 1, whatever window is set. The cursor in EmulatorCase is
    // window-relative instead, so under a window that starts at row 3 a character written at
    // cursor row 1 is expected here at row 3.
    int Row, Column;
    std::string Chars;
    int Attr = -1;
};

// The text often ends in a dot left by the fill, which proves that the output stopped there: "AB."
// fails if a third cell was written.
Span At(int row, int column, std::string chars, int attr = -1) {
    return Span{row, column, std::move(chars), attr};
}
// Both ends are included, so Fill(5, 10, 80, ' ') expects 71 blanks. A range with to below from -
// 1 would turn the negative length into a huge one.
Span Fill(int row, int from, int to, char ch, int attr = -1) {
    return Span{row, from, std::string(to - from + 1, ch), attr};
}
// Full 80-column rows, both ends included; from above to gives an empty list, which checks
// nothing.
std::vector<Span> Rows(int from, int to, char ch, int attr = -1) {
    std::vector<Span> spans;
    for (int row = from; row <= to; ++row) spans.push_back(Fill(row, 1, 80, ch, attr));
    return spans;
}
// Appends without merging: a later span does not override an earlier one, and each is checked by
// itself. Two spans that overlap with different characters can therefore never both pass.
std::vector<Span> operator+(std::vector<Span> a, const std::vector<Span>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
std::vector<Span> operator+(std::vector<Span> a, const Span& b) {
    a.push_back(b);
    return a;
}

// The order of the fields matters, since the tables fill them by position. The cursor is given
// column first, the reverse of Span, so "10, 5" means column 10 of row 5. A case that needs Setup
// must also spell out Attr, as -1 when the attribute is of no interest.
struct EmulatorCase {
    const char* Name;
    std::vector<std::string> Pieces;  // each one AnsiWriteString call
    std::vector<Span> Cells;
    int Column, Row;  // window-relative cursor afterwards
    int Attr = -1;    // text attribute afterwards, -1 any
    void (*Setup)() = nullptr;
};

// Writes video memory directly instead of printing, so that the cursor stays put and the dot in
// the bottom right corner cannot scroll the screen. Row 5, column 10 lies at offset (4 * 80 + 9) *
// 2 = 658.
void FillScreenWithDots() {
    for (int offset = 0; offset < 80 * kRows * 2; offset += 2) {
        platform::memory::WriteByte(kColourVideoSegment, offset, '.');
        platform::memory::WriteByte(kColourVideoSegment, offset + 1, 0x07);
    }
}

// Makes control bytes readable in failure messages: ESC comes out as \x1B. The loop variable is
// unsigned so that bytes from 128 up stay positive and print as two hex digits.
std::string Printable(const std::string& bytes) {
    std::string out;
    for (unsigned char ch : bytes) {
        if (ch >= 32 && ch < 127) {
            out += static_cast<char>(ch);
        } else {
            // An escape takes four characters and the terminating zero, five bytes in all.
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", ch);
            out += hex;
        }
    }
    return out;
}

// GoogleTest finds this overload by the type of its argument and prints the case's name with a
// failure instead of a dump of the struct.
void PrintTo(const EmulatorCase& c, std::ostream* os) {
    *os << c.Name;
}

// One test body serves all the tables below; each is instantiated under its own prefix, so a
// failing case is named by table and case.
class AnsiEmulatorTable : public consoletest::ConsoleTestP<EmulatorCase> {};

TEST_P(AnsiEmulatorTable, BytesInCellsOut) {
    const EmulatorCase& c = GetParam();
    FillScreenWithDots();
    // Must come before the cursor is homed: a window set here changes what 1,1 means. With the top
    // two rows left out, the case starts on screen row 3.
    if (c.Setup) c.Setup();
    platform::screen::GotoXY(1, 1);
    platform::screen::SetTextAttr(0x07);
    // Parser state carries over from one piece to the next, which the split cases depend on.
    for (const std::string& piece : c.Pieces) console::AnsiWriteString(piece);

    for (const Span& span : c.Cells) {
        std::string chars, attrs;
        for (std::size_t i = 0; i < span.Chars.size(); ++i) {
            // CellAt takes the column first, unlike Span.
            platform::screen::Cell cell =
                platform::screen::CellAt(span.Column + static_cast<int>(i), span.Row);
            chars += static_cast<char>(cell.Char);
            if (span.Attr >= 0 && cell.Attr != span.Attr) {
                // Reports the cell and goes on, so that one run shows each wrong attribute with
                // its position as well as the text and cursor checks that follow.
                ADD_FAILURE() << "row " << span.Row << " column " << span.Column + i
                              << ": attribute " << std::hex << int(cell.Attr) << ", expected "
                              << span.Attr;
            }
        }
        EXPECT_EQ(Printable(chars), Printable(span.Chars))
            << "row " << span.Row << " from column " << span.Column;
    }
    EXPECT_EQ(platform::screen::WhereX(), c.Column) << "cursor column";
    EXPECT_EQ(platform::screen::WhereY(), c.Row) << "cursor row";
    if (c.Attr >= 0) {
        EXPECT_EQ(int(platform::screen::TextAttr()), c.Attr) << "text attribute";
    }
    // Input that stops in the middle of a sequence fails here, so a case has to finish or abandon
    // what it starts.
    EXPECT_EQ(console::AnsiEmulator.ParseState, console::kPlainText) << "sequence left open";
}

// GoogleTest accepts only letters, digits and underscores in these names, and they must be unique
// within one table.
std::string CaseName(const ::testing::TestParamInfo<EmulatorCase>& info) {
    return info.param.Name;
}

// --- plain text and control bytes ---
const EmulatorCase kTextCases[] = {
    {"PlainText", {"AB"}, {At(1, 1, "AB.", 0x07)}, 3, 1},
    {"CrLf", {"AB\r\nC"}, {At(1, 1, "AB."), At(2, 1, "C.")}, 2, 2},
    {"FormFeedClearsWindow", {"AB\fC"}, Rows(2, 25, ' ') + At(1, 1, "C "), 2, 1},
    {"EscThenOtherByteShowsTheByte", {"\033x"}, {At(1, 1, "x.")}, 2, 1},
    {"EscEscShowsSecondEscAsText", {"\033\033[1m"}, {At(1, 1, "\033[1m.")}, 5, 1, 0x07},
    {"UnknownFinalShowsHeldBytes", {"\033[5n"}, {At(1, 1, "[5n.")}, 4, 1},
    {"TextBeforeSequenceIsNotHeld", {"AB\033x", "CD\033[5n"}, {At(1, 1, "ABxCD[5n.")}, 9, 1},
    {"UnknownFinalAfterTenHeldBytesShowsOnlyThose",
     {"\033[1234567890nX"},
     {At(1, 1, "[123456789X.")},
     12,
     1},
    {"FifthSemicolonAbandons", {"\033[1;2;3;4;5;6m"}, {At(1, 1, "[1;2;3;4;56m.")}, 13, 1, 0x07},
    {"TwoSemicolonsInARowAbandon", {"\033[1;;2H"}, {At(1, 1, "[1;;2H.")}, 7, 1},
    {"PrivateMarkersIgnored", {"\033[=3h\033[?7hX"}, {At(1, 1, "X.")}, 2, 1},
    {"ModeSetIgnored", {"\033[5;10H\033[0h\033[3l"}, Rows(1, 25, '.'), 10, 5},
};
// A failed sequence puts its held bytes on the screen without the ESC, ten at most. In
// "[1234567890n" the first ten are "[123456789"; the 0 and the n are lost, and the X that follows
// lands in column 11. The fifth semicolon of "[1;2;3;4;5;6m" is likewise the eleventh byte and
// disappears, after which "6m" is plain text. In "[1;;2H" the second semicolon still fits and is
// shown.
INSTANTIATE_TEST_SUITE_P(Text, AnsiEmulatorTable, ::testing::ValuesIn(kTextCases), CaseName);

// --- cursor movement ---
const EmulatorCase kCursorCases[] = {
    {"RowThenColumn", {"\033[5;10H"}, {}, 10, 5},
    {"LowerCaseF", {"\033[3;4f"}, {}, 4, 3},
    {"NoParametersHome", {"\033[5;10H\033[H"}, {}, 1, 1},
    {"ZerosHome", {"\033[5;10H\033[0;0H"}, {}, 1, 1},
    {"MissingRowIsOne", {"\033[5;10H\033[;5H"}, {}, 5, 1},
    {"OutsideScreenIgnored", {"\033[5;10H\033[30;90H"}, {}, 10, 5},
    {"SixthDigitDropped", {"\033[000005;10H"}, {}, 10, 1},
    {"ValueAbove16BitsCountsAsMissing", {"\033[5;10H\033[40000C"}, {}, 11, 5},
    {"Up", {"\033[5;10H\033[2A"}, {}, 10, 3},
    {"UpMissingIsOne", {"\033[5;10H\033[A"}, {}, 10, 4},
    {"UpZeroIsOne", {"\033[5;10H\033[0A"}, {}, 10, 4},
    {"UpClampsAtTop", {"\033[5;10H\033[9A"}, {}, 10, 1},
    {"Down", {"\033[5;10H\033[3B"}, {}, 10, 8},
    {"DownPastBottomIgnored", {"\033[24;10H\033[5B"}, {}, 10, 24},
    {"Right", {"\033[5;10H\033[5C"}, {}, 15, 5},
    {"RightPastEdgeIgnored", {"\033[5;78H\033[5C"}, {}, 78, 5},
    {"Left", {"\033[5;10H\033[4D"}, {}, 6, 5},
    {"LeftClampsAtColumnOne", {"\033[5;10H\033[20D"}, {}, 1, 5},
    {"SaveAndRestore", {"\033[5;10H\033[s\033[1;1HXY\033[u"}, {At(1, 1, "XY.")}, 10, 5},
    {"RestoreWithoutSaveGoesHome", {"\033[5;10H\033[u"}, {}, 1, 1},
};
// The limits are not symmetrical. Up and left clamp: row 5 less 9 gives row 1. Down and right are
// ignored when they would leave the screen: column 78 plus 5 is 83, so the cursor stays at 78. A
// parameter keeps five digits, so "000005" reads as 00000, and row zero counts as 1. 40000 does
// not fit a signed 16-bit number and counts as missing, which moves right by one, from 10 to 11.
INSTANTIATE_TEST_SUITE_P(Cursor, AnsiEmulatorTable, ::testing::ValuesIn(kCursorCases), CaseName);

// --- erasing; the cursor stays where it was unless the window is cleared ---
const EmulatorCase kEraseCases[] = {
    {"TwoJClearsWindow", {"\033[5;10H\033[2J"}, Rows(1, 25, ' '), 1, 1},
    {"JWithoutParameterClearsWindow", {"\033[5;10H\033[J"}, Rows(1, 25, ' '), 1, 1},
    {"ZeroJErasesToEndOfScreen",
     {"\033[5;10H\033[0J"},
     Rows(1, 4, '.') + Fill(5, 1, 9, '.') + Fill(5, 10, 80, ' ') + Rows(6, 25, ' '),
     10,
     5},
    {"ZeroJOnLastRow",
     {"\033[25;10H\033[0J"},
     Rows(1, 24, '.') + Fill(25, 1, 9, '.') + Fill(25, 10, 80, ' '),
     10,
     25},
    {"OneJErasesFromStartToCursor",
     {"\033[5;10H\033[1J"},
     Rows(1, 4, ' ') + Fill(5, 1, 10, ' ') + Fill(5, 11, 80, '.') + Rows(6, 25, '.'),
     10,
     5},
    {"OneJOnFirstRow", {"\033[1;10H\033[1J"}, {Fill(1, 1, 10, ' '), Fill(1, 11, 80, '.')}, 10, 1},
    {"OneJAtLastCellDoesNotScroll", {"\033[25;80H\033[1J"}, Rows(1, 25, ' '), 80, 25},
    {"OtherJDoesNothing", {"\033[5;10H\033[3J"}, Rows(1, 25, '.'), 10, 5},
    {"KWithoutParameterErasesWholeRow",
     {"\033[5;10H\033[K"},
     Rows(1, 4, '.') + Fill(5, 1, 80, ' ') + Rows(6, 25, '.'),
     10,
     5},
    {"ZeroKErasesToEndOfRow",
     {"\033[5;10H\033[0K"},
     Rows(4, 4, '.') + Fill(5, 1, 9, '.') + Fill(5, 10, 80, ' ') + Rows(6, 6, '.'),
     10,
     5},
    {"OneKErasesToCursor",
     {"\033[5;10H\033[1K"},
     Rows(4, 4, '.') + Fill(5, 1, 10, ' ') + Fill(5, 11, 80, '.') + Rows(6, 6, '.'),
     10,
     5},
    {"OneKInLastColumnDoesNotWrap",
     {"\033[5;80H\033[1K"},
     Rows(4, 4, '.') + Fill(5, 1, 80, ' ') + Rows(6, 6, '.'),
     80,
     5},
    {"TwoKErasesRow", {"\033[5;10H\033[2K"}, Rows(4, 4, '.') + Fill(5, 1, 80, ' '), 10, 5},
    {"OtherKDoesNothing", {"\033[5;10H\033[5K"}, Rows(5, 5, '.'), 10, 5},
    {"ErasedCellsTakeTheTextAttribute",
     {"\033[44m\033[5;10H\033[K\033[6;10H\033[1K"},
     {Fill(5, 1, 80, ' ', 0x17), Fill(6, 1, 10, ' ', 0x17), Fill(6, 11, 80, '.', 0x07)},
     10,
     6,
     0x17},
};
// A missing parameter differs from an explicit 0 here. Bare J clears the window and homes the
// cursor, and bare K blanks the whole row, while 0J and 0K start at the cursor. The cursor's own
// cell is erased in both directions: at column 10, 0K blanks 10 to 80 and 1K blanks 1 to 10.
// Erasing up to the last cell must not go through ordinary text output, which would wrap or
// scroll. Erased cells take the current attribute: blue background 0x10 with light grey 0x07 gives
// 0x17.
INSTANTIATE_TEST_SUITE_P(Erase, AnsiEmulatorTable, ::testing::ValuesIn(kEraseCases), CaseName);

// --- colours: the text attribute after the sequence ---
const EmulatorCase kColourCases[] = {
    {"ResetToLightGreyOnBlack", {"\033[1;5;31;44m\033[0m"}, {}, 1, 1, 0x07},
    {"NoParameterIsBold", {"\033[m"}, {}, 1, 1, 0x0F},
    {"UnderlineIsBold", {"\033[4m"}, {}, 1, 1, 0x0F},
    {"YellowOnBlue", {"\033[1;33;44m"}, {}, 1, 1, 0x1E},
    {"ForegroundOrder", {"\033[31m"}, {}, 1, 1, 0x04},
    {"ForegroundBlue", {"\033[34m"}, {}, 1, 1, 0x01},
    {"ForegroundCyan", {"\033[36m"}, {}, 1, 1, 0x03},
    {"ForegroundBrown", {"\033[33m"}, {}, 1, 1, 0x06},
    {"BackgroundRed", {"\033[41m"}, {}, 1, 1, 0x47},
    {"BackgroundMagenta", {"\033[45m"}, {}, 1, 1, 0x57},
    {"BackgroundWhite", {"\033[47m"}, {}, 1, 1, 0x77},
    {"BlinkFive", {"\033[5m"}, {}, 1, 1, 0x87},
    {"BlinkSix", {"\033[6m"}, {}, 1, 1, 0x87},
    {"Concealed", {"\033[8m"}, {}, 1, 1, 0x00},
    {"BoldSurvivesNewForeground", {"\033[1m\033[32m"}, {}, 1, 1, 0x0A},
    {"BlinkSurvivesNewBackground", {"\033[5m\033[41m"}, {}, 1, 1, 0xC7},
    {"UnknownValueDoesNothing", {"\033[31m\033[99m"}, {}, 1, 1, 0x04},
    {"AllFiveParametersApplied", {"\033[1;2;3;4;5m"}, {}, 1, 1, 0x8F},
    {"Reverse", {"\033[7m"}, {}, 1, 1, 0x70},
    {"ReverseAfterBoldRed", {"\033[1;31m\033[7m"}, {}, 1, 1, 0xC8},
    {"ForegroundUnderReverseShowsAsBackground", {"\033[1;31m\033[7m\033[32m"}, {}, 1, 1, 0x28},
    {"BackgroundUnderReverseShowsAsForeground", {"\033[7m\033[44m"}, {}, 1, 1, 0x71},
    {"ReverseOff", {"\033[7;31m\033[27m"}, {}, 1, 1, 0x04},
    {"ReverseOffAfterBoldKeepsBrightBitAsBlink", {"\033[1;31m\033[7m\033[27m"}, {}, 1, 1, 0x8C},
    {"TextWrittenInColour",
     {"\033[1;33;44mA\033[0mB"},
     {At(1, 1, "A", 0x1E), At(1, 2, "B", 0x07)},
     3,
     1,
     0x07},
};
// ANSI numbers colours with red as 1 and blue as 4; the attribute has them the other way round, so
// 31 gives 0x04 and 34 gives 0x01. Bold adds 0x08 and blink 0x80. Reverse swaps the two halves and
// then applies bold again: bold red 0x0C becomes 0xC0, then 0xC8. A new foreground 32 now goes
// into the upper half, without the blink bit, and gives 0x28. Switching reverse off at 0xC8 only
// swaps back, to 0x8C, so the former bright bit stays as blink.
INSTANTIATE_TEST_SUITE_P(Colour, AnsiEmulatorTable, ::testing::ValuesIn(kColourCases), CaseName);

// --- sequences split over several output calls ---
const EmulatorCase kSplitCases[] = {
    {"ColourSplitInParameter", {"\033[1;3", "1m"}, {}, 1, 1, 0x0C},
    {"SplitAfterEsc", {"\033", "[5;10H"}, {}, 10, 5},
    {"SplitByteByByte", {"\033", "[", "2", ";", "3", "H", "X"}, {At(2, 3, "X.")}, 4, 2},
    {"AbandonedAcrossCalls", {"\033[1;2;3;4;5", ";6m"}, {At(1, 1, "[1;2;3;4;56m.")}, 13, 1},
};
// The held bytes must survive between calls as well as the parameters: the abandoned sequence
// leaves the same screen as it does when it arrives in one piece.
INSTANTIATE_TEST_SUITE_P(Split, AnsiEmulatorTable, ::testing::ValuesIn(kSplitCases), CaseName);

// --- last column, wrapping and scrolling ---
const EmulatorCase kScrollCases[] = {
    {"LastColumnWraps", {"\033[5;80HA"}, {At(5, 80, "A"), At(6, 1, ".")}, 1, 6},
    {"CrInLastColumn", {"\033[5;80H\rX"}, {At(5, 1, "X."), At(5, 80, ".")}, 2, 5},
    {"WrapOnLastRowScrolls",
     {"\033[25;80HAB"},
     {At(24, 79, ".A"), At(25, 1, "B"), Fill(25, 2, 80, ' ')},
     2,
     25},
    {"LineFeedOnLastRowScrollsInBlack",
     {"\033[44m\033[25;1HX\n"},
     Rows(1, 23, '.') + At(24, 1, "X", 0x17) + Fill(24, 2, 80, '.', 0x07) +
         Fill(25, 1, 80, ' ', 0x07),
     2,
     25,
     0x17},
    {"LineFeedKeepsForegroundAndDropsBlink",
     {"\033[1;5;33;41m\033[25;1H\n"},
     {Fill(25, 1, 80, ' ', 0x0E)},
     1,
     25,
     0xCE},
};
// The wrap happens as soon as column 80 is written, not at the next character: A on the last row
// scrolls up to row 24 before B arrives. A line feed keeps the column. The row it scrolls in takes
// only the lower half of the attribute: 0xCE, blinking yellow on red, leaves blanks in 0x0E, while
// the text attribute itself stays 0xCE.
INSTANTIATE_TEST_SUITE_P(Scroll, AnsiEmulatorTable, ::testing::ValuesIn(kScrollCases), CaseName);

// --- the status bar keeps the top two rows; the emulator works inside the rest ---
void LeaveTopTwoRows() {
    // Leaves 23 rows, window row n being screen row n + 2.
    platform::screen::Window(1, 3, 80, 25);
}

const EmulatorCase kWindowCases[] = {
    {"PositionsAreWindowRelative", {"\033[1;1HX"}, {At(3, 1, "X.")}, 2, 1, -1, LeaveTopTwoRows},
    {"RowBelowWindowIgnored", {"\033[5;10H\033[24;1H"}, {}, 10, 5, -1, LeaveTopTwoRows},
    {"FormFeedSparesBar", {"\f"}, Rows(1, 2, '.') + Rows(3, 25, ' '), 1, 1, -1, LeaveTopTwoRows},
    {"ZeroJSkipsRowsBeyondWindow",
     {"\033[5;10H\033[0J"},
     Rows(1, 6, '.') + Fill(7, 1, 9, '.') + Fill(7, 10, 80, ' ') + Rows(8, 25, ' '),
     10,
     5,
     -1,
     LeaveTopTwoRows},
    {"OneJSparesBar",
     {"\033[2;10H\033[1J"},
     Rows(1, 2, '.') + Rows(3, 3, ' ') + Fill(4, 1, 10, ' ') + Fill(4, 11, 80, '.'),
     10,
     2,
     -1,
     LeaveTopTwoRows},
    {"LineFeedScrollsOnlyWindow",
     {"\033[23;1HX\r\n"},
     Rows(1, 23, '.') + At(24, 1, "X.") + Fill(25, 1, 80, ' ', 0x07),
     1,
     23,
     -1,
     LeaveTopTwoRows},
};
// Row 24 is on the screen but below the 23 rows of the window, so that move is ignored. Erasing
// from window row 5 starts at screen row 7 and must reach row 25 and no further. A line feed on
// window row 23 moves the X from screen row 25 to 24 and leaves the dots of the top two rows where
// they were.
INSTANTIATE_TEST_SUITE_P(Window, AnsiEmulatorTable, ::testing::ValuesIn(kWindowCases), CaseName);

// --- the other side of each option ---
void NoWrap() {
    // A global of the console, like the two options below; nothing in the test body sets it back
    // after the case.
    console::NoWrapLastColumn = true;
}
void StandardErase() {
    // Makes bare J and K act like 0J and 0K, from the cursor on, instead of clearing the window or
    // the row.
    console::StandardEraseDefault = true;
}
void ReverseWithoutBlink() {
    // Bold red under reverse then gives 0x48 instead of 0xC8: the bright bit moved into the upper
    // half would otherwise blink.
    console::ReverseNoBlink = true;
}

const EmulatorCase kOptionCases[] = {
    {"NoWrapStaysInLastColumn",
     {"\033[5;80HA"},
     {At(5, 80, "A"), At(6, 1, ".")},
     80,
     5,
     -1,
     NoWrap},
    {"NoWrapOverwritesLastColumn",
     {"\033[5;80HAB"},
     {At(5, 79, ".B"), At(6, 1, ".")},
     80,
     5,
     -1,
     NoWrap},
    {"NoWrapOnLastRowFollowsScroll",
     {"\033[25;80HA"},
     {At(24, 80, "A"), Fill(25, 1, 80, ' ')},
     80,
     24,
     -1,
     NoWrap},
    {"NoWrapCrStillReturns", {"\033[5;80H\r"}, {}, 1, 5, -1, NoWrap},
    {"StandardEraseJFromCursor",
     {"\033[5;10H\033[J"},
     Rows(1, 4, '.') + Fill(5, 1, 9, '.') + Fill(5, 10, 80, ' ') + Rows(6, 25, ' '),
     10,
     5,
     -1,
     StandardErase},
    {"StandardEraseKFromCursor",
     {"\033[5;10H\033[K"},
     {Fill(5, 1, 9, '.'), Fill(5, 10, 80, ' ')},
     10,
     5,
     -1,
     StandardErase},
    {"ReverseNoBlinkClearsBlinkBit", {"\033[1;31m\033[7m"}, {}, 1, 1, 0x48, ReverseWithoutBlink},
};
// Without wrapping the cursor stays in column 80, so B replaces A. On the last row the write still
// scrolls: A ends up in row 24 and the cursor goes with it, from row 25 to 24.
INSTANTIATE_TEST_SUITE_P(Option, AnsiEmulatorTable, ::testing::ValuesIn(kOptionCases), CaseName);

using AnsiEmulatorTest = consoletest::ConsoleTest;

// BEL as text and BEL held in an unknown sequence both sound the two-tone beep.
TEST_F(AnsiEmulatorTest, BellBeepsWhetherPlainOrHeld) {
    struct Case {
        const char* Name;
        std::string Input;
        const char* Shown;
    };
    // In the second input BEL takes the place of the final byte. The sequence is unknown, so its
    // held bytes are played out: the bracket appears as text and the BEL sounds.
    const Case cases[] = {{"plain", "A\aB", "AB"}, {"held", "\033[\a", "["}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Both inputs run on the same screen, so each needs an empty first row and a homed cursor.
        platform::screen::ClrScr();
        // The tone log keeps growing over the loop; only entries from here on belong to this
        // input.
        std::size_t before = platform::screen::ToneLog().size();
        console::AnsiWriteString(c.Input);
        // Reads one cell more than the expected text; a blank there shows that BEL itself left no
        // character.
        EXPECT_EQ(platform::screen::RowText(1).substr(0, std::strlen(c.Shown) + 1),
                  std::string(c.Shown) + " ");
        const std::vector<platform::screen::Tone>& log = platform::screen::ToneLog();
        // A fatal check, because the next line indexes the log and needs the new entries to exist.
        ASSERT_EQ(log.size(), before + 3);
        EXPECT_EQ(log[before].Hertz, 400u);
    }
}

// The colour modes and the saved position belong to the screen, not to one sequence.
TEST_F(AnsiEmulatorTest, ResetKeepsColourModesAndSavedPosition) {
    // Saves column 10 of row 5, goes home, turns on bold and reverse, and leaves a sequence open
    // in its second parameter. The attribute is now 0x0F swapped to 0xF0 with bold applied again,
    // 0xF8.
    console::AnsiWriteString("\033[5;10H\033[s\033[1;1H\033[1;7m\033[2;3");
    console::AnsiReset();
    EXPECT_EQ(console::AnsiEmulator.ParseState, console::kPlainText);
    // Had the reset kept the open sequence, X would be taken as its final byte and could not
    // simply appear as text at 1,1.
    console::AnsiWriteString("X\033[u\033[32m");
    EXPECT_EQ(platform::screen::CellAt(1, 1).Char, 'X');
    EXPECT_EQ(int(platform::screen::CellAt(1, 1).Attr), 0xF8);
    EXPECT_EQ(platform::screen::WhereX(), 10);
    EXPECT_EQ(platform::screen::WhereY(), 5);
    EXPECT_EQ(int(platform::screen::TextAttr()), 0x28);  // still bold and reversed
}

// With mode sets honoured, a 40-column mode moves the right edge of the erase commands.
TEST_F(AnsiEmulatorTest, ModeSetWhenNotIgnored) {
    // Mode sets are ignored by default, so the test has to switch them on first.
    console::IgnoreModeSet = false;
    console::AnsiWriteString("\033[1h");
    EXPECT_EQ(console::AnsiEmulator.ScreenColumns, 40);
    // The l form selects the mode just as h does: 3l brings back 80 columns instead of undoing a
    // mode.
    console::AnsiWriteString("\033[3l");
    EXPECT_EQ(console::AnsiEmulator.ScreenColumns, 80);
    EXPECT_EQ(platform::screen::VideoMode(), 3);
    // Mode 7 is accepted but must change neither the right edge nor the video mode.
    console::AnsiWriteString("\033[7h");
    EXPECT_EQ(console::AnsiEmulator.ScreenColumns, 80);
    EXPECT_EQ(platform::screen::VideoMode(), 3);
}

// Erase-to-end stops at row 25 whatever the screen's height; below that row it erases
// nothing, and above all it leaves row 25 alone.
TEST_F(AnsiEmulatorTest, EraseToEndOnTallScreen) {
    platform::screen::TextMode(platform::screen::kCO80 + platform::screen::kFont8x8);
    // Fatal, since the rows addressed below exist only if the 50-line mode was really set.
    ASSERT_EQ(platform::screen::Rows(), 50);
    auto fillWithDots = [] {
        for (int row = 1; row <= 50; ++row) {
            platform::screen::GotoXY(1, row);
            // The last row gets 79 dots: one in its 80th column would wrap and scroll the whole
            // screen up.
            platform::screen::WriteString(std::string(row == 50 ? 79 : 80, '.'));
        }
    };
    fillWithDots();
    console::AnsiWriteString("\033[20;10H\033[0J");
    EXPECT_EQ(platform::screen::RowText(20), std::string(9, '.') + std::string(71, ' '));
    EXPECT_EQ(platform::screen::RowText(25), std::string(80, ' '));
    EXPECT_EQ(platform::screen::RowText(26), std::string(80, '.'));

    // The first erase blanked rows 20 to 25, so row 25 needs its dots back before it can show that
    // the second one spares it.
    fillWithDots();
    console::AnsiWriteString("\033[30;10H\033[0J");
    EXPECT_EQ(platform::screen::RowText(25), std::string(80, '.'));
    EXPECT_EQ(platform::screen::RowText(30), std::string(80, '.'));
    EXPECT_EQ(platform::screen::WhereX(), 10);
    EXPECT_EQ(platform::screen::WhereY(), 30);
}

// The unit's start-up puts everything back, also what a previous run left in the middle of
// a sequence.
TEST_F(AnsiEmulatorTest, UnitStartUpRestoresInitialState) {
    // Disturbs each kind of state first: the saved position, the three colour modes, and a
    // sequence open in its second parameter with bytes held.
    console::AnsiWriteString("\033[5;10H\033[s\033[1;5;7m\033[1;2");
    console::NoWrapLastColumn = true;
    console::AnsiEmulator.ScreenColumns = 40;
    console::ConsoleUnitInit();
    const console::AnsiEmulatorState& e = console::AnsiEmulator;
    EXPECT_EQ(e.ParseState, console::kPlainText);
    EXPECT_EQ(e.PendingCount, 0);
    // Parameters are counted from 1 here, although the texts are stored from element 0.
    EXPECT_EQ(e.ParamIndex, 1);
    EXPECT_TRUE(e.ParamText[0].Empty());
    EXPECT_FALSE(e.ReverseOn || e.BoldOn || e.BlinkOn);
    EXPECT_EQ(e.SavedColumn, 1);
    EXPECT_EQ(e.SavedRow, 1);
    EXPECT_EQ(e.ScreenColumns, 80);
    EXPECT_EQ(e.ScreenRows, 25);
    EXPECT_FALSE(console::NoWrapLastColumn);
    EXPECT_TRUE(console::IgnoreModeSet);
}

}  // namespace
