// The terminal that keeps the sysop's shell's screen at a headless node: bytes in, the cells,
// cursor and answers out, as a shell, its line editor and full-screen programs use it.
#include "platform/seat/shell_screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::seat::kShellColumns;
using platform::seat::kShellRows;
using platform::seat::ShellScreen;

// Reads one row back as text, taking 1-based rows as the escape sequences do. Trailing blanks are
// cut, so a test can't tell written spaces at the end of a row from untouched cells. On an
// all-blank row find_last_not_of gives npos, and npos + 1 wraps to 0, which makes the result "".
std::string Row(const ShellScreen& s, int row) {
    platform::screen::Frame f = s.AsFrame();
    std::string text;
    // Each cell is two bytes, character then attribute: row 2, column index 0 is at (80 + 0) * 2 =
    // 160.
    for (int c = 0; c < kShellColumns; ++c) text += char(f.Cells[((row - 1) * 80 + c) * 2]);
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

// Takes row and column both 1-based and reads the odd byte of the pair: row 10, column 10 gives (9
// * 80 + 9) * 2 + 1 = 1459.
std::uint8_t Attr(const ShellScreen& s, int row, int column) {
    return s.AsFrame().Cells[((row - 1) * 80 + column - 1) * 2 + 1];
}

// One input for a new screen and the whole state it must leave. The cursor is 1-based, and after a
// character it stands on the next column unless it waits at column 80.
struct Case {
    const char* name;
    std::string in;
    std::vector<std::string> rows;  // rows 1.. as they read; rows not listed are blank
    int cursorRow, cursorColumn;
};

// Where "\x1b" comes before a 7 or 8 the literal is split, since a hex escape would otherwise take
// that digit in as its own. In the line editor case "abcd" opens two blanks at column 2, XY fills
// them, and the delete takes the b now under the cursor at column 4, leaving "aXYcd".
TEST(ShellScreen, WhatAShellWritesLandsWhereATerminalPutsIt) {
    const Case cases[] = {
        {"text and a new line", "ab\r\ncd", {"ab", "cd"}, 2, 3},
        {"a line feed alone keeps the column", "ab\ncd", {"ab", "  cd"}, 2, 5},
        {"backspace and overwrite", "abc\b\bX", {"aXc"}, 1, 3},
        {"tabs stop every eight columns", "a\tb\tc", {"a       b       c"}, 1, 18},
        {"the 81st character wraps, the 80th does not",
         std::string(80, 'x') + "y",
         {std::string(80, 'x'), "y"},
         2,
         2},
        {"the cursor waits at the last column",
         std::string(80, 'x'),
         {std::string(80, 'x')},
         1,
         80},
        {"cursor position, 1-based", "\x1b[3;5HX", {"", "", "    X"}, 3, 6},
        {"cursor moves by", "\x1b[5;5H\x1b[2A\x1b[3C\x1b[DX", {"", "", "      X"}, 3, 8},
        {"moves stop at the edges",
         "\x1b[99;99HX\x1b[200AY",
         {std::string(79, ' ') + "Y",
          "",
          "",
          "",
          "",
          "",
          "",
          "",
          "",
          "",
          "",
          "",
          "",
          "",
          "",
          "",
          "",
          "",
          "",
          "",
          "",
          "",
          "",
          "",
          std::string(79, ' ') + "X"},
         1,
         80},
        {"erase to the end of the line", "abcdef\x1b[1;3H\x1b[K", {"ab"}, 1, 3},
        {"erase to the start of the line", "abcdef\x1b[1;3H\x1b[1K", {"   def"}, 1, 3},
        {"erase below", "ab\r\ncd\r\nef\x1b[2;2H\x1b[J", {"ab", "c"}, 2, 2},
        {"clear and home", "ab\r\ncd\x1b[H\x1b[2J", {}, 1, 1},
        {"insert and delete characters (a line editor)",
         "abcd\x1b[1;2H\x1b[2@XY\x1b[P",
         {"aXYcd"},
         1,
         4},
        {"erase characters in place", "abcdef\x1b[1;2H\x1b[3X", {"a   ef"}, 1, 2},
        {"save and restore the cursor",
         "\x1b[2;3H\x1b"
         "7\x1b[H\x1b"
         "8X",
         {"", "  X"},
         2,
         4},
        {"controls act inside a sequence", "\x1b[2\r;3HX", {"", "  X"}, 2, 4},
        {"a title is skipped whole", "\x1b]0;my title\x07ok\x1b]2;x\x1b\\!", {"ok!"}, 1, 4},
        {"line drawing set", "\x1b(0lqk\x1b(Bx", {"\xDA\xC4\xBFx"}, 1, 5},
        {"UTF-8 in code page 437", "\xC3\xA9\xE2\x94\x80\xE2\x82\xAC", {"\x82\xC4?"}, 1, 4},
        {"a wide character takes two cells", "\xE4\xB8\xADx", {"? x"}, 1, 4},
        {"a combining mark takes none", "e\xCC\x81x", {"ex"}, 1, 3},
        {"a cut-short UTF-8 sequence", "\xE2\x94x", {"?x"}, 1, 3},
        {"an unknown sequence shows nothing", "a\x1b[?2004h\x1b[>4;1m\x1b[5 qb", {"ab"}, 1, 3},
        {"repeat the last character", "x\x1b[3b", {"xxxx"}, 1, 5},
        {"reverse index at the top scrolls down", "top\x1b[H\x1bMnew", {"new", "top"}, 1, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShellScreen s;
        s.Feed(c.in);
        for (int r = 1; r <= kShellRows; ++r) {
            // Rows past the end of the list are compared with "", so output that strays anywhere
            // on the screen fails the case.
            std::string want = std::size_t(r) <= c.rows.size() ? c.rows[std::size_t(r - 1)] : "";
            EXPECT_EQ(Row(s, r), want) << "row " << r;
        }
        EXPECT_EQ(s.AsFrame().CursorRow, c.cursorRow);
        EXPECT_EQ(s.AsFrame().CursorColumn, c.cursorColumn);
    }
}

TEST(ShellScreen, TheLastRowScrollsAndAScrollRegionKeepsWhatIsOutsideIt) {
    ShellScreen s;
    for (int i = 1; i <= 26; ++i) s.Feed("line " + std::to_string(i) + "\r\n");
    EXPECT_EQ(Row(s, 1), "line 3");
    EXPECT_EQ(Row(s, 24), "line 26");
    EXPECT_EQ(s.AsFrame().CursorRow, 25);

    // A region of rows 2..4: the lines above and below it stay.
    ShellScreen r;
    r.Feed("head\x1b[25;1Hfoot\x1b[2;4r");
    EXPECT_EQ(r.AsFrame().CursorRow, 1);  // the region moves the cursor home
    // The region holds three rows, so the line feed after c scrolls a out and leaves b, c, d in
    // rows 2 to 4.
    r.Feed("\x1b[2;1Ha\r\nb\r\nc\r\nd");
    EXPECT_EQ(Row(r, 1), "head");
    EXPECT_EQ(Row(r, 2), "b");
    EXPECT_EQ(Row(r, 4), "d");
    EXPECT_EQ(Row(r, 25), "foot");
    // Lines inserted and deleted inside it.
    r.Feed("\x1b[2;1H\x1b[L");
    // The inserted line pushes b and c down one row, and d falls off the bottom of the region
    // instead of moving to row 5.
    EXPECT_EQ(Row(r, 2), "");
    EXPECT_EQ(Row(r, 3), "b");
    EXPECT_EQ(Row(r, 4), "c");
    r.Feed("\x1b[2M");
    // Deleting two lines at row 2 takes the blank one and b, so c moves up from row 4.
    EXPECT_EQ(Row(r, 2), "c");
    EXPECT_EQ(Row(r, 25), "foot");
}

// The attribute holds the background in the high half and the foreground in the low. The PC swaps
// the red and blue bits of the ANSI numbers: 31;44 is ANSI red 1 on blue 4, which becomes 4 on 1,
// or 0x14. Colour 196 is pure red, nearer to the PC's dark red than to its bright red, which has
// some green and blue in it; hence 0x04 and not 0x0C.
TEST(ShellScreen, ColoursBecomeThePcsAttributes) {
    struct Colour {
        const char* name;
        std::string sgr;
        std::uint8_t attr;
    } cases[] = {
        {"default", "", 0x07},
        {"red on blue", "\x1b[31;44m", 0x14},
        {"bold is the bright half", "\x1b[1;32m", 0x0A},
        {"bright colours", "\x1b[93;45m", 0x5E},
        {"reverse", "\x1b[7m", 0x70},
        {"blink", "\x1b[5;36m", 0x83},
        {"256 colours: red of the cube", "\x1b[38;5;196m", 0x04},
        {"256 colours: a dark grey", "\x1b[38;5;238m", 0x08},
        {"true colour to the nearest", "\x1b[38;2;0;0;160m", 0x01},
        {"reset after colours", "\x1b[31;1m\x1b[0m", 0x07},
        {"default foreground again", "\x1b[31;44m\x1b[39m", 0x17},
    };
    for (const Colour& c : cases) {
        SCOPED_TRACE(c.name);
        ShellScreen s;
        s.Feed(c.sgr + "x");
        EXPECT_EQ(int(Attr(s, 1, 1)), int(c.attr));
    }
    // An erase takes the pen's background.
    ShellScreen s;
    s.Feed("\x1b[44m\x1b[2J");
    // No text was written here, so the attribute can only come from the erase: blue background 1
    // with the default foreground 7.
    EXPECT_EQ(int(Attr(s, 10, 10)), 0x17);
}

TEST(ShellScreen, AFullScreenProgramLeavesTheShellsScreenAsItWas) {
    ShellScreen s;
    s.Feed("$ less file\r\n");
    // The cursor is left at 10;10 so that finding it at row 2, column 1 afterwards proves it was
    // restored along with the cells.
    s.Feed("\x1b[?1049h\x1b[H\x1b[2Jpage one\x1b[10;10H");
    EXPECT_EQ(Row(s, 1), "page one");
    EXPECT_EQ(Row(s, 2), "");
    s.Feed("\x1b[?1049l");
    EXPECT_EQ(Row(s, 1), "$ less file");
    EXPECT_EQ(s.AsFrame().CursorRow, 2);
    EXPECT_EQ(s.AsFrame().CursorColumn, 1);
    // A copy is a screen of its own.
    ShellScreen copy = s;
    // The copy takes over the cursor too, so the text lands in its row 2; the same row of the
    // first screen must stay blank.
    copy.Feed("changed");
    EXPECT_EQ(Row(s, 2), "");
    EXPECT_EQ(Row(copy, 2), "changed");
    // Hiding the cursor, and a reset that brings everything back.
    s.Feed("\x1b[?25l");
    EXPECT_TRUE(s.AsFrame().CursorHidden);
    // ESC c is the full reset. The literal is split because c is a hex digit and would be read as
    // part of the escape.
    s.Feed(
        "\x1b"
        "c");
    EXPECT_FALSE(s.AsFrame().CursorHidden);
    EXPECT_EQ(Row(s, 1), "");
}

TEST(ShellScreen, ItAnswersWhatProgramsAskAndTheirCursorKeysFollowTheirMode) {
    ShellScreen s;
    // Four questions in one feed: cursor position, device attributes, status and secondary
    // attributes. The answers queue up in the order asked.
    s.Feed("\x1b[5;7H\x1b[6n\x1b[c\x1b[5n\x1b[>c");
    EXPECT_EQ(s.TakeAnswers(), "\x1b[5;7R\x1b[?1;2c\x1b[0n\x1b[>0;0;0c");
    // Taking the answers empties the queue, so none is sent to the shell twice.
    EXPECT_EQ(s.TakeAnswers(), "");
    // A program that asks and never reads fills no more than the bound.
    for (int i = 0; i < 1000; ++i) s.Feed("\x1b[6n");
    // Unbounded, the thousand six-byte answers would come to 6000 bytes.
    EXPECT_LE(s.TakeAnswers().size(), platform::seat::kMaxAnswerBytes);

    EXPECT_EQ(s.KeysForShell("\x1b[A\x1b[1;5Cx"), "\x1b[A\x1b[1;5Cx");
    s.Feed("\x1b[?1h");
    // In application mode only the plain arrows change from ESC [ to ESC O. An arrow with a
    // modifier keeps its form, and so does an unfinished sequence at the end of the input.
    EXPECT_EQ(s.KeysForShell("\x1b[A\x1b[D\x1b[1;5Cx\x1b["), "\x1bOA\x1bOD\x1b[1;5Cx\x1b[");
    s.Feed("\x1b[?1l");
    EXPECT_EQ(s.KeysForShell("\x1b[B"), "\x1b[B");

    s.Feed("\x07");
    EXPECT_TRUE(s.TakeBell());
    // Taking the bell clears it, so one BEL rings once.
    EXPECT_FALSE(s.TakeBell());
}

TEST(ShellScreen, NumbersBeyondTheBoundsStayOnTheScreen) {
    ShellScreen s;
    std::string many = "\x1b[";
    for (int i = 0; i < 40; ++i) many += "99999999;";
    // Far more parameters than a cursor position uses, each far off the screen, then huge counts
    // for insert, scroll and repeat. Only the cursor's bounds are checked afterwards, not what the
    // cells hold.
    s.Feed(many + "HX\x1b[99999999@\x1b[99999999L\x1b[99999999S\x1b[99999999b");
    EXPECT_GE(s.AsFrame().CursorRow, 1);
    EXPECT_LE(s.AsFrame().CursorRow, kShellRows);
    EXPECT_GE(s.AsFrame().CursorColumn, 1);
    EXPECT_LE(s.AsFrame().CursorColumn, kShellColumns);
}

}  // namespace
