// The hardware cursor (position and shape, through the BIOS video service), the Shift keys'
// state, and the door's two-tone beep.
#pragma once

#include <cstdint>

namespace console {

// The shape last set other than hidden, as the letter it was set with.
extern char CursorShape;
constexpr char kInitialCursorShape = 'U';

// Absolute screen position of display page 0, whatever the console's window.
void SetBiosCursor(std::uint8_t Column, std::uint8_t Row);
// B block, H half block, U underline, N hidden (any letter case); other letters do nothing.
void SetCursorShape(char Letter);
void HideCursor();
void ShowCursor();
bool ShiftPressed();
void EmuBeep();

}  // namespace console
