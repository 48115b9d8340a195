/*
 * Checks cursor placement, cursor shape, the Shift test and the beep of the console unit by
 * reading back the emulated machine: the screen's cursor and cells, BIOS data memory and the tone
 * log. The fixture starts the unit afresh for each test, so a test may rely on its start values.
 * The shape tests share one piece of state, the letter in console::CursorShape, which hiding
 * leaves alone so that showing can restore it.
 */
#include "console/screen_services.h"

#include "platform/core/memory.h"
#include "platform/screen/screen.h"
#include "tests/console/console_fixture.h"

namespace {
using ScreenServicesTest = consoletest::ConsoleTest;

TEST_F(ScreenServicesTest, BiosCursorIsAbsoluteAndTheNextWriteStartsThere) {
    // The window begins at row 3, so row 1 lies outside it. A position taken relative to the
    // window would end up on row 3 instead.
    platform::screen::Window(1, 3, 80, 25);
    console::SetBiosCursor(10, 1);
    EXPECT_EQ(platform::screen::CursorColumn(), 10);
    EXPECT_EQ(platform::screen::CursorRow(), 1);
    // Page 0's position in the BIOS data area: column low, row high, both from 0.
    EXPECT_EQ(platform::memory::ReadWord(platform::bda::kSegment, platform::bda::kCursorPos),
              0x0009);
    platform::screen::WriteChar('Z');
    EXPECT_EQ(platform::screen::CellAt(10, 1).Char, 'Z');
    // Columns and rows count from 1 here, so 80, 25 is the last cell of the screen and must be
    // taken unchanged.
    console::SetBiosCursor(80, 25);
    EXPECT_EQ(platform::screen::CursorColumn(), 80);
    EXPECT_EQ(platform::screen::CursorRow(), 25);
}

TEST_F(ScreenServicesTest, CursorShapeByLetter) {
    struct Case {
        char Letter;
        int Start, End;
        bool Hidden;
        char Remembered;
    };
    // Each case starts from the block shape set with 'B'.
    const Case cases[] = {
        {'B', 0, 7, false, 'B'},   {'b', 0, 7, false, 'b'},   {'H', 4, 7, false, 'H'},
        {'h', 4, 7, false, 'h'},   {'U', 6, 7, false, 'U'},   {'u', 6, 7, false, 'u'},
        {'N', 0x20, 0, true, 'B'}, {'n', 0x20, 0, true, 'B'}, {'X', 0, 7, false, 'B'},
        {' ', 0, 7, false, 'B'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("letter ") + c.Letter);
        // Setting 'B' first gives the remembered letter a known value. That is how the 'N' and 'X'
        // rows show that hiding and unknown letters leave it as it was.
        console::SetCursorShape('B');
        console::SetCursorShape(c.Letter);
        EXPECT_EQ(platform::screen::CursorStartLine(), c.Start);
        EXPECT_EQ(platform::screen::CursorEndLine(), c.End);
        EXPECT_EQ(platform::screen::CursorHidden(), c.Hidden);
        EXPECT_EQ(console::CursorShape, c.Remembered);
    }
}

TEST_F(ScreenServicesTest, ShowCursorBringsBackTheShapeBeforeHiding) {
    EXPECT_EQ(console::CursorShape, 'U');
    console::SetCursorShape('h');
    console::HideCursor();
    EXPECT_TRUE(platform::screen::CursorHidden());
    console::ShowCursor();
    EXPECT_FALSE(platform::screen::CursorHidden());
    EXPECT_EQ(platform::screen::CursorStartLine(), 4);
    EXPECT_EQ(platform::screen::CursorEndLine(), 7);
}

TEST_F(ScreenServicesTest, FirstShowCursorSetsUnderline) {
    console::HideCursor();
    console::ShowCursor();
    EXPECT_EQ(platform::screen::CursorStartLine(), 6);
    EXPECT_EQ(platform::screen::CursorEndLine(), 7);
}

TEST_F(ScreenServicesTest, ShiftPressedReadsEitherShiftBit) {
    struct Case {
        std::uint8_t Flags;
        bool Pressed;
    };
    // Bits 0x01 and 0x02 count, alone or together. 0xFC sets the other six bits and is still not
    // Shift, while 0xF1 is because of its lowest bit.
    const Case cases[] = {{0x00, false}, {0x01, true},  {0x02, true},  {0x03, true},
                          {0x04, false}, {0x08, false}, {0xFC, false}, {0xF1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.Flags));
        platform::memory::WriteByte(platform::bda::kSegment, platform::bda::kShiftFlags, c.Flags);
        EXPECT_EQ(console::ShiftPressed(), c.Pressed);
    }
}

TEST_F(ScreenServicesTest, BeepIsTwoTonesThenSilence) {
    // The log may already hold tones, so the new entries are found relative to its size before the
    // beep.
    std::size_t before = platform::screen::ToneLog().size();
    console::EmuBeep();
    const std::vector<platform::screen::Tone>& log = platform::screen::ToneLog();
    ASSERT_EQ(log.size(), before + 3);
    EXPECT_EQ(log[before].Hertz, 400u);
    EXPECT_EQ(log[before + 1].Hertz, 300u);
    EXPECT_EQ(log[before + 2].Hertz, 0u);
    // An entry holds a start time but no length, so a tone lasts until the next entry: 400 Hz for
    // 150 ms, then 300 Hz for 100 ms.
    EXPECT_EQ(log[before + 1].AtMs - log[before].AtMs, 150);
    EXPECT_EQ(log[before + 2].AtMs - log[before + 1].AtMs, 100);
}

}  // namespace
