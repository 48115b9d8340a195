// Keys from both sides and the line editor.
#include "door/key_input.h"

#include <string>

#include "door/door_state.h"
#include "platform/keyboard/keyboard.h"
#include "platform/screen/screen.h"
#include "tests/door/door_fixture.h"

namespace {

using door::DoorState;
using doortest::Line;

TEST(KeyCodeTest, ExtendedScanCodesMapAsTheTableSays) {
    // A mapped scan code up to 0x7F gains 128: 0x3B is 59 and gives 187. From 0x80 to 0x8C it
    // gains 6 instead, since 128 more would not fit in a byte: 0x80 is 128 and gives 134.
    struct Case {
        int scan, code;
    } cases[] = {
        {0x3B, 187},
        {0x44, 196},
        {0x47, 199},
        {0x48, 200},
        {0x49, 201},
        {0x4B, 203},
        {0x4D, 205},
        {0x4F, 207},
        {0x50, 208},
        {0x51, 209},
        {0x52, 210},
        {0x53, 211},
        {0x0F, 143},
        {0x10, 144},
        {0x14, 148},
        {0x1F, 159},
        {0x22, 162},
        {0x23, 163},
        {0x24, 164},
        {0x26, 166},
        {0x2C, 172},
        {0x2E, 174},
        {0x54, 212},
        {0x5D, 221},
        {0x7F, 255},
        {0x80, 134},
        {0x8C, 146},
        {0x85, 139},
        // Not in the table: the scan code itself.
        {0x01, 0x01},
        {0x1C, 0x1C},
        {0x27, 0x27},
        {0x33, 0x33},
        {0x45, 0x45},
        {0x4A, 0x4A},
        {0x4C, 0x4C},
        {0x4E, 0x4E},
        {0x8D, 0x8D},
        {0xFF, 0xFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scan);
        EXPECT_EQ(door::MapScanCode(std::uint8_t(c.scan)), c.code);
    }
}

class RemoteKeyTest : public doortest::DoorTest {
  protected:
    void SetUp() override {
        DoorTest::SetUp();
        GoRemote();
    }
    static void Send(const std::string& bytes) {
        // The cast keeps bytes above 127 positive where char is signed, so \xD3 is queued as 211.
        // Bytes go to the back, behind anything a test has left unread.
        for (char c : bytes) Line.toDoor.push_back(std::uint8_t(c));
    }
};

TEST_F(RemoteKeyTest, TheCallersCursorSequencesBecomeTheLocalKeyCodes) {
    // An unknown sequence yields its last byte, so Esc [ Z gives Z, and Esc counts as a key only
    // when nothing follows it. The last row shows that a sequence takes three bytes and no more:
    // the r behind it stays queued.
    struct Case {
        const char* bytes;
        int key;
        std::size_t left;
    } cases[] = {
        {"\x1b[A", 200, 0}, {"\x1b[a", 200, 0}, {"\x1b[B", 208, 0}, {"\x1b[C", 205, 0},
        {"\x1b[D", 203, 0}, {"\x1b[H", 199, 0}, {"\x1b[K", 207, 0}, {"\x1b", 27, 0},
        {"\x1bx", 'x', 0},  {"\x1b[Z", 'Z', 0}, {"q", 'q', 0},      {"\x1b[Ar", 200, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        Line.toDoor.clear();
        Send(c.bytes);
        EXPECT_EQ(door::DoorGetKey(), c.key);
        EXPECT_TRUE(DoorState.LastKeyRemote);
        EXPECT_EQ(Line.toDoor.size(), c.left);
    }
}

TEST_F(RemoteKeyTest, ZeroBytesFromTheCallerAreNoKey) {
    // The length is passed because a string built from a bare literal would end at its first zero
    // byte.
    Send(std::string("\0\0k", 3));
    EXPECT_EQ(door::DoorGetKey(), 'k');
}

TEST_F(RemoteKeyTest, LocalKeysComeFirstAndTheirTypeAheadIsDiscarded) {
    platform::keyboard::PushKey({0x1E, 'a', 0});
    platform::keyboard::PushKey({0x30, 'b', 0});
    Send("r");
    EXPECT_EQ(door::DoorGetKey(), 'a');
    EXPECT_FALSE(DoorState.LastKeyRemote);
    EXPECT_EQ(door::DoorGetKey(), 'r');  // the local b was thrown away
    EXPECT_TRUE(DoorState.LastKeyRemote);
}

TEST_F(RemoteKeyTest, FlushesEmptyBothSides) {
    platform::keyboard::PushKey({0x1E, 'a', 0});
    Send("xyz");
    door::DoorFlushAll();
    // The caller's queue is inspected directly; the keyboard side shows only through
    // DoorKeyAvailable.
    EXPECT_TRUE(Line.toDoor.empty());
    EXPECT_FALSE(door::DoorKeyAvailable());
}

// --- the line editor, typed from the caller's side so that every byte it sends is seen ---

class EditorTest : public RemoteKeyTest {
  protected:
    // The keys are queued before the editor starts, so they must end the session themselves, with
    // Enter or with Esc as the last byte. An Esc with more bytes behind it would be read as the
    // start of a sequence.
    std::string Edit(const std::string& initial, int maxLen, const std::string& keys,
                     bool upper = false, char fill = '.') {
        door::ShortStr<255> s(initial);
        Send(keys);
        door::DoorInputLine(s, std::uint8_t(maxLen), false, upper, fill);
        return s.Str();
    }
    static std::string Screen(int rowNumber = 1) {
        std::string row = platform::screen::RowText(rowNumber);
        // On a blank row nothing is found, and npos + 1 wraps to 0, so the result is empty.
        return row.substr(0, row.find_last_not_of(' ') + 1);
    }
};

TEST_F(EditorTest, EditingKeysOverwriteMoveAndDelete) {
    const std::string L = "\x1b[D", R = "\x1b[C", H = "\x1b[H", E = "\x1b[K", BS = "\x08";
    const std::string DEL = "\xD3";  // the caller's byte 211 is Del too
    // The cursor starts after the text and typing inside it overwrites. For "backspace inside",
    // two steps left from the end of abcd put the cursor on c, and backspace removes the b before
    // it; Del in the same place removes c itself.
    struct Case {
        const char* name;
        std::string initial;
        int maxLen;
        std::string keys;
        std::string result;
    } cases[] = {
        {"append", "ab", 5, "X\r", "abX"},
        {"home overwrites", "ab", 5, "X" + H + "Z\r", "ZbX"},
        {"full field replaces the last", "abcde", 5, "XY\r", "abcdY"},
        {"backspace at the end", "abc", 5, BS + "\r", "ab"},
        {"backspace inside", "abcd", 6, L + L + BS + "\r", "acd"},
        {"backspace at the start does nothing", "ab", 5, H + BS + "\r", "ab"},
        {"del at the start", "abc", 5, H + DEL + "\r", "bc"},
        {"del inside", "abcd", 5, L + L + DEL + "\r", "abd"},
        {"del at the end changes nothing", "abc", 5, DEL + "\r", "abc"},
        {"left then right then type", "abc", 5, L + L + R + "Z\r", "abZ"},
        {"end after home", "abc", 5, H + E + "d\r", "abcd"},
        {"up and down and controls do nothing", "ab", 5, "\x1b[A\x1b[B\x01\r", "ab"},
        {"cut to the field first", "abcdefg", 4, "\r", "abcd"},
        {"stored like letters: 127 and PgUp", "", 5, "\x7f\xc9\r", "\x7f\xc9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Ending the editor moves to a new line, so each case has its own row, noted before the
        // field is drawn.
        const int row = platform::screen::CursorRow();
        EXPECT_EQ(Edit(c.initial, c.maxLen, c.keys), c.result);
        EXPECT_FALSE(DoorState.InputAborted);
        // Every redraw on the way left the field showing what the line holds.
        if (c.result.find_first_of("\x7f\xc9") == std::string::npos) {
            EXPECT_EQ(Screen(row), c.result);
        }
    }
}

TEST_F(EditorTest, TheFieldShowsTextAndFillWithTheCursorAfterTheText) {
    door::ShortStr<255> s("ab");
    Send("X");
    // Stop after the X: the editor waits for more, so run it until its next wait.
    Line.toDoor.push_back('\r');
    door::DoorInputLine(s, 5, false, false, '.');
    EXPECT_EQ(Line.received.substr(0, 5), "ab...");
    // The cursor returns over the three fill characters one column at a time: three sequences of
    // four bytes make the 12, and the X follows at offset 17.
    EXPECT_EQ(Line.received.substr(5, 12), "\x1b[1D\x1b[1D\x1b[1D");
    EXPECT_EQ(Line.received.substr(17, 1), "X");
    // Enter writes spaces over the fill characters and ends the line.
    EXPECT_EQ(Line.received.substr(18), "  \r\n");
    EXPECT_EQ(Screen(), "abX");
    EXPECT_EQ(platform::screen::CursorRow(), 2);
}

TEST_F(EditorTest, EscShowsTheOldTextAgainAndKeepsIt) {
    // Four backspaces against three typed letters mean that the old text itself has been cut into
    // when Esc arrives.
    EXPECT_EQ(Edit("old", 6, "new\x08\x08\x08\x08xyz\x1b"), "old");
    EXPECT_TRUE(DoorState.InputAborted);
    EXPECT_EQ(Screen(), "old");
    EXPECT_EQ(platform::screen::RowText(1).substr(0, 6), "old   ");
}

TEST_F(EditorTest, UpperCaseAndClearFirst) {
    EXPECT_EQ(Edit("", 10, "mIx3d\r", true), "MIX3D");
    door::ShortStr<255> s("gone");
    Send("new\r");
    door::DoorInputLine(s, 10, true, false, ' ');
    EXPECT_EQ(s.View(), "new");
}

TEST_F(EditorTest, ARedrawWritesTheBufferInOnePieceSoCodesTakeEffect) {
    DoorState.AnsiOn = true;
    const std::string BS = "\x08", L = "\x1b[D";
    // Left puts the cursor on b and backspace deletes a. The stored line keeps its pipe code as
    // plain characters; only the output is converted, and only because AnsiOn is set.
    EXPECT_EQ(Edit("|04ab", 8, L + BS + "\r"), "|04b");
    // The redraw sent the buffer whole: its pipe code became a colour sequence.
    EXPECT_NE(Line.received.find("\x1b[0;31m"
                                 "b"),
              std::string::npos);
}

}  // namespace
