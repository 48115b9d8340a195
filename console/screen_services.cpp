/*
 * Drives the hardware cursor through BIOS video calls, reads the Shift state from the BIOS data
 * area and sounds a beep. A shape letter becomes a pair of scan lines for the BIOS, and the last
 * visible letter is remembered. Hiding and showing both go through SetCursorShape, so they follow
 * the same rules.
 */
#include "console/screen_services.h"

#include "platform/core/cpu.h"
#include "platform/core/memory.h"
#include "platform/core/short_str.h"
#include "platform/core/vectors.h"
#include "platform/screen/screen.h"

namespace console {

char CursorShape = kInitialCursorShape;

namespace {

constexpr std::uint8_t kSetCursorShapeFunction = 0x01;
constexpr std::uint8_t kSetCursorPositionFunction = 0x02;
constexpr std::uint8_t kDisplayPage = 0;

// Start line 20h is the video BIOS's way of switching the cursor off.
constexpr std::uint8_t kHiddenStartLine = 0x20;

constexpr std::uint8_t kShiftBits = 0x03;  // right Shift bit 0, left Shift bit 1

struct ScanLines {
    std::uint8_t Start, End;
};

// Expects an upper-case letter; for an unknown one it returns false and leaves lines unset, so the
// caller must not use them.
bool ShapeLines(char letter, ScanLines& lines) {
    switch (letter) {
        case 'B':
            lines = {0, 7};
            return true;
        case 'H':
            lines = {4, 7};
            return true;
        case 'U':
            lines = {6, 7};
            return true;
        case 'N':
            lines = {kHiddenStartLine, 0};
            return true;
        default:
            return false;
    }
}

}  // namespace

// Column and Row count from 1, the BIOS from 0: column 80, row 25 goes out as DL 79, DH 24. A 0
// would wrap to 255.
void SetBiosCursor(std::uint8_t Column, std::uint8_t Row) {
    platform::cpu::Registers regs;
    regs.ah = kSetCursorPositionFunction;
    regs.bh = kDisplayPage;
    regs.dh = static_cast<std::uint8_t>(Row - 1);
    regs.dl = static_cast<std::uint8_t>(Column - 1);
    platform::cpu::Intr(platform::vectors::kVideo, regs);
}

void SetCursorShape(char Letter) {
    char letter = platform::UpCase(Letter);
    ScanLines lines;
    if (!ShapeLines(letter, lines)) return;
    platform::cpu::Registers regs;
    regs.ah = kSetCursorShapeFunction;
    regs.ch = lines.Start;
    regs.cl = lines.End;
    platform::cpu::Intr(platform::vectors::kVideo, regs);
    // Kept as given, so that ShowCursor sets the same shape again.
    if (letter != 'N') CursorShape = Letter;
}

// Leaves CursorShape alone, which is what lets ShowCursor bring the former shape back.
void HideCursor() {
    SetCursorShape('N');
}

void ShowCursor() {
    SetCursorShape(CursorShape);
}

bool ShiftPressed() {
    std::uint8_t flags =
        platform::memory::ReadByte(platform::bda::kSegment, platform::bda::kShiftFlags);
    // Either Shift key is enough: left alone gives 2, both give 3.
    return (flags & kShiftBits) != 0;
}

void EmuBeep() {
    platform::screen::Sound(400);
    platform::screen::Delay(150);
    platform::screen::Sound(300);
    platform::screen::Delay(100);
    platform::screen::NoSound();
}

}  // namespace console
