/*
 * Turns the bytes of local output into text, cursor moves, erasures and attribute changes on the
 * screen. AnsiWriteString and AnsiWriteChar pass plain text straight on and leave the rest to a
 * state machine: ESC, then '[', then digits and semicolons, until a final byte makes AnsiExecute
 * carry the command out. Progress lives in the single global AnsiEmulator, so a sequence may be
 * split over several calls, but bytes from two sources must not be mixed inside one. AnsiReset
 * ends a sequence, run or abandoned, and clears the parameters for the next.
 */
#include "console/ansi_emulator.h"

#include "console/screen_services.h"
#include "platform/screen/screen.h"

namespace console {

AnsiEmulatorState AnsiEmulator;

bool IgnoreModeSet = true;
bool StandardEraseDefault = false;
bool ReverseNoBlink = false;
bool NoWrapLastColumn = false;

void ResetAnsiOptions() {
    IgnoreModeSet = true;
    StandardEraseDefault = false;
    ReverseNoBlink = false;
    NoWrapLastColumn = false;
}

namespace {

constexpr std::uint8_t kBel = 7, kLf = 10, kFf = 12, kCr = 13, kEsc = 27;

// A text attribute has the foreground in its low half and the background in its high half, which
// is why reverse video can be done by swapping the halves.
constexpr std::uint8_t kForegroundBits = 0x0F;
constexpr std::uint8_t kBackgroundBits = 0xF0;  // blink bit included
constexpr std::uint8_t kBrightBit = 0x08;
constexpr std::uint8_t kBlinkBit = 0x80;
constexpr std::uint8_t kLightGrey = 0x07;

// A short string's bytes, the most one call writes.
constexpr std::size_t kShortStrBytes = 255;

// A byte that plain text writes as it is (no sequence start, line feed, form feed or bell).
bool IsPlainByte(std::uint8_t ch) {
    return ch != kEsc && ch != kLf && ch != kFf && ch != kBel;
}

bool IsDigit(std::uint8_t ch) {
    return ch >= '0' && ch <= '9';
}

int WindowWidth() {
    platform::screen::Rect window = platform::screen::GetWindow();
    return window.Right - window.Left + 1;
}

// 0x1E becomes 0xE1: the shift gives 0x1E0 as an int, the OR adds 0x01, and the cast drops what
// lies above eight bits. A second swap restores the attribute, which AnsiSetColour relies on.
std::uint8_t SwapHalves(std::uint8_t attr) {
    return static_cast<std::uint8_t>((attr << 4) | (attr >> 4));
}

// Positions below 1 become 1; positions past the window are left for the console to ignore.
void GoTo(int column, int row) {
    platform::screen::GotoXY(column < 1 ? 1 : column, row < 1 ? 1 : row);
}

// A scroll caused by this line feed fills the new row with black, whatever the background.
void WriteLineFeed() {
    std::uint8_t attr = platform::screen::TextAttr();
    platform::screen::SetTextAttr(attr & kForegroundBits);
    platform::screen::WriteChar(kLf);
    platform::screen::SetTextAttr(attr);
}

void WritePlainByte(std::uint8_t ch) {
    // Taken before the write, because the write itself moves the cursor.
    bool inLastColumn = NoWrapLastColumn && platform::screen::WhereX() == WindowWidth();
    platform::screen::WriteChar(ch);
    // The write has wrapped, so the cursor goes back to the row just written: a byte put at column
    // 80 of row 5 leaves it at (1, 6), and it returns to (80, 5), where the next byte overwrites
    // the last. A carriage return does not wrap and is left alone.
    if (inLastColumn && ch != kCr) {
        platform::screen::GotoXY(WindowWidth(), platform::screen::WhereY() - 1);
    }
}

void WritePlainText(std::uint8_t ch) {
    switch (ch) {
        case kEsc:
            AnsiEmulator.ParseState = kAfterEsc;
            break;
        case kLf:
            WriteLineFeed();
            break;
        case kFf:
            platform::screen::ClrScr();
            break;
        case kBel:
            EmuBeep();
            break;
        default:
            WritePlainByte(ch);
            break;
    }
    // Drops the ESC, which the caller has just stored, so that an abandoned sequence shows only
    // what came after it.
    AnsiEmulator.PendingCount = 0;
}

// What followed the ESC goes to the screen as it came.
void AbandonSequence() {
    for (std::size_t i = 0; i < AnsiEmulator.PendingCount; ++i) {
        platform::screen::WriteChar(AnsiEmulator.PendingBytes[i]);
    }
    AnsiReset();
}

void CollectDigit(char ch) {
    // ParamIndex counts from 1, and NextParameter resets it once it passes kMaxParams, so the
    // index stays inside the array.
    ShortStr<kMaxParamDigits>& text = AnsiEmulator.ParamText[AnsiEmulator.ParamIndex - 1];
    text.Append(ch);  // cut at five digits
    AnsiEmulator.ParseState = kInDigits;
}

void NextParameter() {
    // Two semicolons in a row abandon the sequence: ESC[1;;3m shows "[1;;" and then "3m" as plain
    // text. A leading semicolon is accepted, so ESC[;5H means row 1, column 5.
    if (AnsiEmulator.ParseState == kAfterSemicolon) {
        AbandonSequence();
        return;
    }
    AnsiEmulator.ParseState = kAfterSemicolon;
    ++AnsiEmulator.ParamIndex;
    // The sixth parameter has no slot. Abandoning puts ParamIndex back to 1 before another digit
    // can be stored.
    if (AnsiEmulator.ParamIndex > kMaxParams) AbandonSequence();
}

void CollectParameter(char ch) {
    if (IsDigit(static_cast<std::uint8_t>(ch))) {
        CollectDigit(ch);
    } else if (ch == '=' || ch == '?') {
        // Private-mode markers carry no meaning here.
    } else if (ch == ';') {
        NextParameter();
    } else {
        // The reset must come second, since AnsiExecute still needs the parameter texts and the
        // held bytes.
        AnsiExecute(ch);
        AnsiReset();
    }
}

// Five digits can exceed 16 bits; such a parameter is as good as absent.
void EvaluateParameters() {
    for (std::size_t i = 0; i < kMaxParams; ++i) {
        std::string_view text = AnsiEmulator.ParamText[i].View();
        std::int32_t value = 0;
        for (char ch : text) value = value * 10 + (ch - '0');
        // At most 99999 can arise, which the 32-bit value holds; 40000, for example, is over 32767
        // and is treated as missing. The stand-by value 1 suits positions and move counts, while
        // AnsiExecute picks another for J and K.
        if (text.empty() || value > INT16_MAX) {
            AnsiEmulator.ParamValue[i] = 1;
            AnsiEmulator.ParamMissing[i] = true;
        } else {
            AnsiEmulator.ParamValue[i] = static_cast<std::int16_t>(value);
        }
    }
}

void EraseColumnsOfCurrentRow(int from, int to) {
    platform::screen::GotoXY(from, platform::screen::WhereY());
    // Up to the right edge ClrEol does the work, so no space is written into the last column,
    // where it would wrap. Shorter stretches are overwritten with spaces. Either way the cursor
    // has moved, and EraseRegion puts it back.
    if (to == AnsiEmulator.ScreenColumns) {
        platform::screen::ClrEol();
        return;
    }
    for (int column = from; column <= to; ++column) platform::screen::WriteChar(' ');
}

void EraseInDisplay(int mode) {
    switch (mode) {
        case 0:
            EraseRegion(platform::screen::WhereX(), platform::screen::WhereY(),
                        AnsiEmulator.ScreenColumns, AnsiEmulator.ScreenRows);
            break;
        case 1:
            EraseRegion(1, 1, platform::screen::WhereX(), platform::screen::WhereY());
            break;
        case 2:
            platform::screen::ClrScr();
            break;
        default:
            break;
    }
}

void EraseInLine(int mode) {
    int row = platform::screen::WhereY();
    switch (mode) {
        case 0:
            platform::screen::ClrEol();
            break;
        case 1:
            EraseRegion(1, row, platform::screen::WhereX(), row);
            break;
        case 2:
            EraseRegion(1, row, AnsiEmulator.ScreenColumns, row);
            break;
        default:
            break;
    }
}

void SetMode(int mode) {
    // With IgnoreModeSet at its default the width stays as it was. Otherwise modes 0 and 1 set the
    // erase edge to 40 columns, 2 and 3 to 80, so that the edge follows the screen.
    if (IgnoreModeSet || mode < 0 || mode > 3) return;
    platform::screen::TextMode(mode);
    AnsiEmulator.ScreenColumns = mode <= 1 ? 40 : 80;
}

// Used for an unknown final byte, which is itself among the held bytes: ESC[5z shows "[5z". Form
// feed and bell keep their effect here instead of being written.
void WriteHeldBytesAsText() {
    for (std::size_t i = 0; i < AnsiEmulator.PendingCount; ++i) {
        std::uint8_t ch = AnsiEmulator.PendingBytes[i];
        if (ch == kFf) {
            platform::screen::ClrScr();
        } else if (ch == kBel) {
            EmuBeep();
        } else {
            platform::screen::WriteChar(ch);
        }
    }
}

}  // namespace

void AnsiWriteString(std::string_view Text) {
    // Shorter text is taken whole and empty text writes nothing. The parse state is tested again
    // for each byte, because an ESC in the middle of the string changes how the following bytes
    // are read.
    for (char c : Text.substr(0, kShortStrBytes)) {
        std::uint8_t ch = static_cast<std::uint8_t>(c);
        // Plain text outside any sequence goes to the screen as it is, without a call more.
        if (AnsiEmulator.ParseState == kPlainText && IsPlainByte(ch) && !NoWrapLastColumn) {
            platform::screen::WriteChar(ch);
            AnsiEmulator.PendingCount = 0;
        } else {
            AnsiWriteChar(c);
        }
    }
}

namespace {

[[gnu::noinline]] void AnsiWriteCharInFull(char Ch) {
    std::uint8_t ch = static_cast<std::uint8_t>(Ch);
    // AnsiWriteChar sends plain bytes here only when NoWrapLastColumn is on, as WritePlainByte
    // must then correct the cursor.
    if (AnsiEmulator.ParseState == kPlainText && IsPlainByte(ch)) {
        WritePlainByte(ch);
        AnsiEmulator.PendingCount = 0;
        return;
    }
    // Stored before the state is looked at, so the byte that breaks a sequence is shown too: ESC M
    // writes "M". Past ten bytes the parser goes on but the text is cut: of "[1;31;44;5z" the
    // final z is not held.
    if (AnsiEmulator.PendingCount < kMaxPendingBytes) {
        AnsiEmulator.PendingBytes[AnsiEmulator.PendingCount++] = ch;
    }
    switch (AnsiEmulator.ParseState) {
        case kPlainText:
            WritePlainText(ch);
            break;
        case kAfterEsc:
            if (Ch == '[') {
                AnsiEmulator.ParseState = kAfterBracket;
            } else {
                AbandonSequence();
            }
            break;
        default:
            CollectParameter(Ch);
            break;
    }
}

}  // namespace

void AnsiWriteChar(char Ch) {
    std::uint8_t ch = static_cast<std::uint8_t>(Ch);
    // Most of what a door writes is plain text outside any sequence: nothing to hold.
    if (AnsiEmulator.ParseState == kPlainText && IsPlainByte(ch) && !NoWrapLastColumn) {
        AnsiEmulator.PendingCount = 0;
        return platform::screen::WriteChar(ch);
    }
    AnsiWriteCharInFull(Ch);
}

void AnsiReset() {
    AnsiEmulator.PendingCount = 0;
    AnsiEmulator.ParamIndex = 1;
    // CollectDigit appends and EvaluateParameters only ever sets ParamMissing, so without this
    // clearing, digits and flags of one sequence would leak into the next.
    for (std::size_t i = 0; i < kMaxParams; ++i) {
        AnsiEmulator.ParamText[i] = "";
        AnsiEmulator.ParamMissing[i] = false;
    }
    AnsiEmulator.ParseState = kPlainText;
}

void AnsiExecute(char Final) {
    EvaluateParameters();
    int p1 = AnsiEmulator.ParamValue[0];
    int p2 = AnsiEmulator.ParamValue[1];
    // Replaces the stand-by 1, which would mean erasing up to the cursor. By default ESC[K thus
    // clears the whole row, while an explicit ESC[0K clears from the cursor on.
    if (AnsiEmulator.ParamMissing[0] && (Final == 'J' || Final == 'K')) {
        p1 = StandardEraseDefault ? 0 : 2;
    }
    // A move by zero counts as a move by one: ESC[0C goes one column right.
    if (p1 == 0 && (Final == 'A' || Final == 'B' || Final == 'C' || Final == 'D')) p1 = 1;
    int column = platform::screen::WhereX();
    int row = platform::screen::WhereY();
    switch (Final) {
        case 'H':
        case 'f':
            // The row comes first in the sequence: ESC[5;10H goes to column 10, row 5, and ESC[H
            // goes to (1, 1).
            GoTo(p2, p1);
            break;
        case 'A':
            // May go below 1, which GoTo corrects: ten up from row 4 gives -6 and ends in row 1.
            GoTo(column, row - p1);
            break;
        case 'B':
            GoTo(column, row + p1);
            break;
        case 'C':
            GoTo(column + p1, row);
            break;
        case 'D':
            GoTo(column - p1, row);
            break;
        case 'J':
            EraseInDisplay(p1);
            break;
        case 'K':
            EraseInLine(p1);
            break;
        case 'h':
        case 'l':
            SetMode(p1);
            break;
        case 'm':
            // Applied left to right, each call starting from the attribute the one before it
            // stored, so a 0 wipes only what precedes it.
            for (std::size_t i = 0; i < AnsiEmulator.ParamIndex; ++i) {
                AnsiSetColour(AnsiEmulator.ParamValue[i]);
            }
            break;
        case 's':
            // There is one saved position: a second save replaces the first, and a restore without
            // a save goes to the initial (1, 1).
            AnsiEmulator.SavedColumn = static_cast<std::uint8_t>(column);
            AnsiEmulator.SavedRow = static_cast<std::uint8_t>(row);
            break;
        case 'u':
            platform::screen::GotoXY(AnsiEmulator.SavedColumn, AnsiEmulator.SavedRow);
            break;
        default:
            WriteHeldBytesAsText();
            break;
    }
}

void EraseRegion(int X1, int Y1, int X2, int Y2) {
    // On a 43- or 50-row screen the cursor can be below the bottom edge of erase-to-end; that
    // region is empty, and taking it row by row would wipe the edge row above the cursor.
    if (Y1 > Y2) return;
    int column = platform::screen::WhereX();
    int row = platform::screen::WhereY();
    platform::screen::GotoXY(X1, Y1);
    if (Y1 == Y2) {
        EraseColumnsOfCurrentRow(X1, X2);
    } else {
        // The first row is cleared to the right edge, the rows between in full, the last up to X2.
        // From (10, 3) to (20, 5) on 80 columns that is columns 10 to 80, all of row 4, then
        // columns 1 to 20.
        EraseColumnsOfCurrentRow(X1, AnsiEmulator.ScreenColumns);
        for (int between = Y1 + 1; between < Y2; ++between) {
            platform::screen::GotoXY(1, between);
            EraseColumnsOfCurrentRow(1, AnsiEmulator.ScreenColumns);
        }
        platform::screen::GotoXY(1, Y2);
        EraseColumnsOfCurrentRow(1, X2);
    }
    platform::screen::GotoXY(column, row);
}

void AnsiSetColour(std::int16_t Value) {
    std::uint8_t attr = platform::screen::TextAttr();
    // While ReverseOn is set the screen holds the swapped attribute. It is turned back first so
    // that colour codes change the logical foreground and background; the swap is redone below. A
    // repeated 7 therefore changes nothing: 0x70 becomes 0x07 and then 0x70 again.
    if (AnsiEmulator.ReverseOn) attr = SwapHalves(attr);
    std::uint8_t fg = attr & kForegroundBits;
    std::uint8_t bg = attr & kBackgroundBits;
    switch (Value) {
        case 0:
            attr = kLightGrey;
            AnsiEmulator.ReverseOn = AnsiEmulator.BoldOn = AnsiEmulator.BlinkOn = false;
            break;
        case 1:
        case 4:
            // Underline (4) has no form of its own and is shown as bright.
            AnsiEmulator.BoldOn = true;
            break;
        case 5:
        case 6:
            AnsiEmulator.BlinkOn = true;
            break;
        case 7:
            AnsiEmulator.ReverseOn = true;
            break;
        case 8:
            attr = 0;
            break;
        case 27:
            AnsiEmulator.ReverseOn = false;
            break;
        default:
            if (Value >= 30 && Value <= 37) {
                attr = bg | ColourOrder[Value - 30];
            } else if (Value >= 40 && Value <= 47) {
                attr = static_cast<std::uint8_t>(fg | (ColourOrder[Value - 40] << 4));
            }
            break;
    }
    if (AnsiEmulator.ReverseOn) {
        attr = SwapHalves(attr);
        if (ReverseNoBlink) attr &= ~kBlinkBit;
    }
    // A new colour replaces its whole half, brightness or blink bit included, so both are added
    // again from the flags. From 0x07, ESC[1;31;44m gives 0x0F, then 0x0C (ColourOrder[1] is 4),
    // then 0x1C.
    if (AnsiEmulator.BoldOn) attr |= kBrightBit;
    if (AnsiEmulator.BlinkOn) attr |= kBlinkBit;
    platform::screen::SetTextAttr(attr);
}

}  // namespace console
