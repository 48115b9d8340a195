/*
 * Draws the sysop's two-row status bar at the top of the local screen; nothing here goes to the
 * caller. ShowStatusPage has a page builder make two lines, DrawStatusBar writes them, and
 * MarkFlags then puts diamonds in the boxes the lines left open. While the bar is up the text
 * window starts at row 3, and StatusBarShown records this so that the window and the cursor row
 * are shifted once on showing and once on removal. Each drawing step saves the cursor and colour
 * first and restores them last.
 */
#include "door/status_bar.h"

#include <string>

#include "console/screen_services.h"
#include "console/text_functions.h"
#include "door/board_records.h"
#include "door/call_time.h"
#include "door/door_state.h"
#include "door/screen_chars.h"
#include "platform/screen/screen.h"

namespace door {

namespace {
using console::IntToStrW;
using console::PadRight;

// Switches the highlight on or off and takes no column on the screen, so carets do not count in a
// line's width.
constexpr char kCaret = '^';
constexpr int kBarRows = 2;
constexpr std::uint8_t kBarColumns = 80;

constexpr char kUpArrow = '\x18';
constexpr char kDownArrow = '\x19';
constexpr char kRightArrow = '\x1A';
constexpr char kLeftArrow = '\x1B';

// Decimal megabytes with the rest dropped: 2,500,000 bytes show as 2.
constexpr std::int32_t kBytesPerMb = 1000000;

struct CursorSave {
    int Column = 1;
    int Row = 1;
    std::uint8_t Attr = 0x07;
};
// Holds one save only. A second save before the restore would overwrite the first, so the drawing
// functions must not be nested between the two.
CursorSave SavedCursor;

struct BarLines {
    ShortStr<255> Line1;
    ShortStr<255> Line2;
};

ShortStr<255> Padded(const ShortStr<255>& text, std::uint8_t width) {
    return PadRight(text, width, ' ');
}

// The padding keeps the boxes at the fixed columns MarkFlags writes to. With name and location of
// at most 30 characters, 7 + 30 + 2 + 30 + 8 = 77 columns come before the inside of the Vip box,
// which is column 78.
BarLines CallerPage() {
    const CallerInfoRec& c = CallerInfo;
    return {" User [^" + Padded(c.UserName, 30) + "^][^" + Padded(c.Location, 30) + "^]  Vip [ ]",
            " Comment [^" + Padded(c.Comment, 45) + "^]  Help F5-F8   Chat [ ]"};
}

// The minutes are those at the moment the page is built; a page already on the screen does not
// count down by itself.
BarLines CountsPage() {
    const CallerInfoRec& c = CallerInfo;
    return {" LvL [^" + IntToStrW(c.SecurityLevel, 3) + "^] UL(#/Mb) [^" + IntToStrW(c.Uploads, 5) +
                "^/^" + IntToStrW(c.UploadBytes / kBytesPerMb, 5) + "^] Posted  [^" +
                IntToStrW(c.MsgsPosted, 5) + "^] Calls [^" + IntToStrW(c.TimesCalled, 5) + "^]",
            " Min [^" + IntToStrW(MinutesLeft(), 3) + "^] DL(#/Mb) [^" + IntToStrW(c.Downloads, 5) +
                "^/^" + IntToStrW(c.DownloadBytes / kBytesPerMb, 5) + "^] Recived [^" +
                IntToStrW(c.MsgsReceived, 5) + "^] Kill User [ ]"};
}

BarLines TransferPage() {
    const CallerInfoRec& c = CallerInfo;
    return {" UL Week [^" + IntToStrW(c.UploadWeek, 11) + "^]      UL Month [^" +
                IntToStrW(c.UploadMonth, 11) + "^]      Byte Cred [^" +
                IntToStrW(c.ByteCredit, 11) + "^]",
            " DL Week [^" + IntToStrW(c.DownloadWeek, 11) + "^]      UL Month [^" +
                IntToStrW(c.DownloadMonth, 11) + "^]      File Cred [^" +
                IntToStrW(c.FileCredit, 11) + "^]"};
}

BarLines ConnectionPage() {
    const CallerInfoRec& c = CallerInfo;
    return {" Baud rate  [^" + IntToStrW(c.ConnectBaud, 5) + "^] Top UL CPS [^" +
                IntToStrW(c.TopUploadCps, 4) + "^] Lastdate [^" + c.LastCallDate +
                "^] First date [^" + c.FirstCallDate + "^]",
            " Lock rate [^" + IntToStrW(c.LockedBaud, 6) + "^] Top DL CPS [^" +
                IntToStrW(c.TopDownloadCps, 4) + "^] Lasttime [^" + c.LastCallTime +
                "^] Birthdate  [^" + c.BirthDate + "^]"};
}

BarLines AltKeysPage() {
    return {
        " Alt: [^C^]hat    Send [^G^]arbage    [^H^]ang Up    [^Q^]uit Door    Clean "
        "[^S^]creen",
        "      [^T^]ype File    [^Z^]end File  [^J^]ump 2 Dos [^L^]ockout"};
}

// Both prefixes are 9 columns wide without their carets, so the arrows stand under each other.
BarLines ArrowKeysPage() {
    const ShortStr<255> shift = " Shift: [^";
    const ShortStr<255> indent = std::string(8, ' ') + "[^";
    return {shift + kUpArrow + "^] Inc Time 1 Min    [^" + kRightArrow +
                "^] Inc Time 5 Min    To Inc Acx 5 [^Page Up^]",
            indent + kDownArrow + "^] Dec Time 1 Min    [^" + kLeftArrow +
                "^] Dec Time 5 Min    To Dec Acx 5 [^Page Down^]"};
}

BarLines ShiftKeysPage() {
    return {" Shift: [^Insert^] Toggle Vip  User    [^Home^] Will Send Bell To Wpke User Up ;)",
            "        [^Delete^] Toggle Kill User    [^End^]  Toggle 25/43/50 Screen Lines Mode"};
}

BarLines KeyHelpPage() {
    return {" [^F1^]..[^F4^] Information  [^F5^] Help: Alt Keys  [^F6^] Help: Arrow/PgUp/PgDn Keys",
            " [^F7^] Help: Ins/Home/Del/End Keys  [^F9^] About Door  [^F10^] Removes The Bar"};
}

// The kit's about line: 61 columns, so that it never runs into the window below.
ShortStr<255> AboutLine() {
    const std::string rule(2, kHorizontalLine);
    return ShortStr<255>(" " + rule + "^[^ Using ^" + kKitName + "^ Version " + kKitVersion +
                         " - by the Gantry ^developers^ ^]^" + rule);
}

BarLines AboutPage() {
    return {DoorState.DoorTitleLine, AboutLine()};
}

using PageBuilder = BarLines (*)();
// Indexed by page number less one, so the order must follow the page numbers. A count larger than
// the list would leave null entries for ShowStatusPage to call.
constexpr PageBuilder kPages[kStatusPageCount] = {
    CallerPage,    CountsPage,    TransferPage, ConnectionPage, AltKeysPage,
    ArrowKeysPage, ShiftKeysPage, KeyHelpPage,  AboutPage,
};

// Must run after DrawStatusBar, which writes these boxes empty and would cover the diamonds.
void MarkFlags(std::uint8_t page) {
    const ShortStr<255> diamond(std::string_view(&kDiamond, 1));
    if (page == kCallerPage) {
        if (CallerInfo.VipFlag) {
            WriteBarField(kBlinkLightGreen, DoorState.BarBackColour, kVipColumn, kVipRow, diamond);
        }
        if (CallerInfo.ChatFlag) {
            WriteBarField(kBlinkLightRed, DoorState.BarBackColour, kChatColumn, kChatRow, diamond);
        }
    } else if (page == kNumbersPage && CallerInfo.KillFlag) {
        WriteBarField(kBlinkLightRed, DoorState.BarBackColour, kKillColumn, kKillRow, diamond);
    }
}

// A monochrome adapter shows no colours: dark ones become grey, bright ones white.
std::uint8_t MonochromeFore(std::uint8_t fore) {
    // From 128 up the blink bit is kept: 138 (128 + 10) becomes 143 (128 + 15). The values 7, 15,
    // 135 and 143 are returned unchanged.
    if (fore <= 6) return 7;
    if (fore >= 8 && fore <= 14) return 15;
    if (fore >= 128 && fore <= 134) return 135;
    if (fore >= 136 && fore <= 142) return 143;
    return fore;
}

}  // namespace

// The position is relative to the text window, so a save made before the window moves needs its
// row corrected before the restore.
void SaveLocalCursor() {
    SavedCursor = {platform::screen::WhereX(), platform::screen::WhereY(),
                   platform::screen::TextAttr()};
}

void RestoreLocalCursor() {
    // A row above the window is ignored by the console: the cursor then stays put.
    platform::screen::GotoXY(SavedCursor.Column, SavedCursor.Row);
    platform::screen::SetTextAttr(SavedCursor.Attr);
}

// The highlight state lives in DoorState and is not reset here. A line needs an even number of
// carets, or its highlight runs on into the next line.
void WriteBarLine(const ShortStr<255>& Text) {
    for (char ch : Text.View()) {
        if (ch != kCaret) {
            platform::screen::WriteChar(std::uint8_t(ch));
        } else if (DoorState.BarHighlightOn) {
            platform::screen::TextColor(DoorState.BarTextColour);
            DoorState.BarHighlightOn = false;
        } else {
            platform::screen::TextColor(DoorState.BarHighlightColour);
            DoorState.BarHighlightOn = true;
        }
    }
    // Fills the rest of the row with the bar's background and wipes what a longer page left there.
    platform::screen::ClrEol();
}

void DrawStatusBar(const ShortStr<255>& Line1, const ShortStr<255>& Line2) {
    SaveLocalCursor();
    console::HideCursor();
    platform::screen::TextColor(DoorState.BarTextColour);
    platform::screen::TextBackground(DoorState.BarBackColour);
    // Rows 1 and 2 lie outside the text window once the bar is up, so they are addressed by screen
    // position, not by GotoXY.
    console::SetBiosCursor(1, 1);
    WriteBarLine(Line1);
    console::SetBiosCursor(1, 2);
    WriteBarLine(Line2);
    // Only the first drawing moves the window. A cursor at row 10 becomes row 8 of the new window,
    // the same place on the screen; repeating this on a redraw would pull the cursor up two rows
    // each time.
    if (!DoorState.StatusBarShown) {
        platform::screen::Window(1, kBarRows + 1, kBarColumns,
                                 platform::screen::GetWindow().Bottom);
        SavedCursor.Row -= kBarRows;
    }
    DoorState.StatusBarShown = true;
    RestoreLocalCursor();
    console::ShowCursor();
}

void RemoveStatusBar() {
    // Without this check a second removal would push the cursor two rows down.
    if (!DoorState.StatusBarShown) return;
    SaveLocalCursor();
    console::HideCursor();
    platform::screen::Window(1, 1, kBarColumns, platform::screen::GetWindow().Bottom);
    console::SetBiosCursor(1, 1);
    // No bar colour is set here, so the rows are cleared in the colour of the door's own text.
    platform::screen::ClrEol();
    console::SetBiosCursor(1, 2);
    platform::screen::ClrEol();
    // The reverse of the shift in DrawStatusBar: row 8 of the smaller window is row 10 of the full
    // one.
    SavedCursor.Row += kBarRows;
    DoorState.StatusBarShown = false;
    RestoreLocalCursor();
    console::ShowCursor();
}

void WriteBarField(std::uint8_t Fore, std::uint8_t Back, std::uint8_t Column, std::uint8_t Row,
                   const ShortStr<255>& Text) {
    if (Row < 1 || Row > kBarRows || Column < 1 || Column > kBarColumns) return;
    if (DoorState.Monochrome) {
        if (Back == 7) {
            // On a light background the text turns black and a blinking colour stays blinking: 12
            // gives 0, 140 gives 128.
            Fore = Fore > 128 ? 128 : 0;
        } else {
            Back = 0;
            Fore = MonochromeFore(Fore);
        }
    }
    SaveLocalCursor();
    console::HideCursor();
    platform::screen::TextColor(Fore);
    platform::screen::TextBackground(Back);
    console::SetBiosCursor(Column, Row);
    platform::screen::WriteString(Text.View());
    RestoreLocalCursor();
    console::ShowCursor();
}

void ShowStatusPage(std::uint8_t Page) {
    // Tested before the range check. StatusPage keeps its value, so the page last shown is still
    // known after the bar is gone.
    if (Page == kRemoveBarPage) {
        RemoveStatusBar();
        return;
    }
    // Other page numbers are ignored and the bar stays as it is; this also keeps the table index
    // in range.
    if (Page < 1 || Page > kStatusPageCount) return;
    BarLines lines = kPages[Page - 1]();
    DoorState.StatusPage = Page;
    DrawStatusBar(lines.Line1, lines.Line2);
    MarkFlags(Page);
}

}  // namespace door
