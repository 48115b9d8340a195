// The local screen's ANSI interpreter: every byte of local output passes through it and is
// either written to the console or gathered into an escape sequence that moves the cursor,
// erases, or sets colours. What it does not understand it writes out as text.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/core/short_str.h"

namespace console {

using platform::ShortStr;

constexpr std::size_t kMaxPendingBytes = 10;  // bytes held after the ESC, to show if abandoned
constexpr std::size_t kMaxParams = 5;
constexpr std::size_t kMaxParamDigits = 5;

enum AnsiParseState : std::uint8_t {
    kPlainText = 0,
    kAfterEsc = 1,
    kAfterBracket = 2,
    kAfterSemicolon = 3,
    kInDigits = 4,
};

struct AnsiEmulatorState {
    std::uint8_t ParseState = kPlainText;
    std::uint8_t PendingBytes[kMaxPendingBytes] = {};
    std::uint8_t PendingCount = 0;
    // Parameters 1..5 live at indices 0..4.
    ShortStr<kMaxParamDigits> ParamText[kMaxParams];
    std::int16_t ParamValue[kMaxParams] = {};
    bool ParamMissing[kMaxParams] = {};
    std::uint8_t ParamIndex = 1;  // number (1-based) of the parameter being collected
    bool ReverseOn = false, BoldOn = false, BlinkOn = false;
    std::uint8_t SavedColumn = 1, SavedRow = 1;
    std::uint16_t ScreenColumns = 80;  // right edge of the erase commands
    std::uint16_t ScreenRows = 25;     // bottom edge of erase-to-end-of-screen
};

extern AnsiEmulatorState AnsiEmulator;

// The emulator's options. The door runs with the defaults; they are variables only so that
// each side of every option can be tried.
extern bool IgnoreModeSet;         // default true: ESC[..h and ESC[..l do nothing
extern bool StandardEraseDefault;  // default false: absent J/K parameter counts as 2, not 0
extern bool ReverseNoBlink;        // default false: reverse video keeps the blink bit
extern bool NoWrapLastColumn;      // default false: the last column wraps as usual
void ResetAnsiOptions();

// Text is a short string: what lies past 255 bytes is not written.
void AnsiWriteString(std::string_view Text);
void AnsiWriteChar(char Ch);
// Forgets the sequence in progress; colour modes, saved position and options stay.
void AnsiReset();
void AnsiExecute(char Final);
// Erases from (X1, Y1) to (X2, Y2) in reading order; the cursor stays where it is.
void EraseRegion(int X1, int Y1, int X2, int Y2);
// Applies one parameter of a colour sequence (ESC[..m) to the text attribute.
void AnsiSetColour(std::int16_t Value);

// ANSI colour number 0..7 to the PC's colour number, and back: the mapping is its own inverse.
constexpr std::uint8_t ColourOrder[8] = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace console
