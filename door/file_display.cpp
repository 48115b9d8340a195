#include "door/file_display.h"

#include <string_view>

#include "comm/port_services.h"
#include "console/screen_services.h"
#include "console/share_text_device.h"
#include "console/text_functions.h"
#include "door/board_records.h"
#include "door/door_state.h"
#include "door/key_input.h"
#include "door/output_pipeline.h"
#include "door/screen_chars.h"
#include "door/status_bar.h"
#include "platform/screen/screen.h"

namespace door {

namespace {

namespace rt = platform::runtime;

// Attempts made by ResetWithRetry before giving up, one right after the other.
constexpr int kResetAttempts = 101;
constexpr char kMiddleDot = '\xFA';
constexpr std::size_t kPromptNameLength = 76;
constexpr std::uint8_t kPromptColumn = 3;
constexpr std::uint8_t kPromptRow = 2;

ShortStr<255> CutName(const ShortStr<255>& Name) {
    ShortStr<255> name = Name;
    if (name.Len() > console::kMaxFileNameLength) name.SetLength(console::kMaxFileNameLength);
    return name;
}

// Closes the display's file however the display ends, also when the door ends inside it
// (a time-out at the More prompt, a carrier lost in the middle of the output).
struct OpenFileGuard {
    rt::TextFile& F;
    ~OpenFileGuard() {
        if (F.FileModeNow == rt::TextFile::Closed) return;
        bool saved = rt::IoChecking;
        rt::IoChecking = false;
        rt::Close(F);
        rt::IOResult();
        rt::IoChecking = saved;
    }
};

void SkipLineEnd(rt::TextFile& F) {
    char ch = 0;
    if (!rt::Eof(F) && F.Buffer[F.BufPos] == '\r') rt::ReadChar(F, ch);
    if (!rt::Eof(F) && F.Buffer[F.BufPos] == '\n') rt::ReadChar(F, ch);
}

// True when the caller answered N: the display stops.
bool MorePromptSaysStop() {
    DoorSaveCursor();
    DoorWrite("More [Y/n] >");
    KeyCode key = DoorGetKey();
    if (key == 'N' || key == 'n') return true;
    DoorRestoreCursor();
    return false;
}

}  // namespace

bool ResetWithRetry(rt::TextFile& F) {
    bool saved = rt::IoChecking;
    rt::IoChecking = false;
    bool failed = true;
    for (int attempt = 0; attempt < kResetAttempts && failed; ++attempt) {
        rt::Reset(F);
        failed = rt::IOResult() != 0;
    }
    rt::IoChecking = saved;
    return !failed;
}

void ShowTextFile(const ShortStr<255>& Name, bool Pause) {
    rt::TextFile F;
    console::AssignShared(F, CutName(Name), true, true);
    if (!ResetWithRetry(F)) return;
    OpenFileGuard guard{F};
    // Compared without sign: a page length of 0 gives 65535, which a byte never reaches.
    const std::uint16_t pauseAfter = std::uint16_t(CallerInfo.PageLength - 1);
    std::uint8_t lines = 0;
    bool atEnd = rt::Eof(F);
    while (!atEnd) {
        if (DoorState.CarrierCheck && !comm::CarrierDetected(DoorState.DoorPort)) break;
        char ch = 0;
        rt::ReadChar(F, ch);
        DoorWriteBytes(std::string_view(&ch, 1));
        // The end of the file is a line end too; asked once here, it is also the answer at the
        // top of the loop, since nothing reads in between.
        atEnd = rt::Eof(F);
        if (!atEnd && F.Buffer[F.BufPos] != '\r') continue;
        SkipLineEnd(F);
        DoorNewLine();
        ++lines;
        if (Pause && lines >= pauseAfter) {
            if (MorePromptSaysStop()) {
                DoorNewLine();
                rt::Close(F);
                DoorFlushAll();
                return;
            }
            lines = 0;
        }
        atEnd = rt::Eof(F);
    }
    rt::Close(F);
}

void DisplayFile(const ShortStr<255>& Name, bool Pause) {
    ShortStr<255> name = CutName(Name);
    if (console::FileExists(name)) {
        ShowTextFile(name, Pause);
        return;
    }
    // A caller without ANSI never gets the .ANS version.
    const char* const variants[] = {DoorState.AnsiOn ? ".ANS" : nullptr, ".ASC"};
    for (const char* extension : variants) {
        if (extension == nullptr) continue;
        ShortStr<255> variant = name + extension;
        if (console::FileExists(variant)) {
            ShowTextFile(variant, Pause);
            return;
        }
    }
}

void TypeFilePrompt() {
    ShortStr<255> name;
    const ShortStr<255> line1 =
        " " + console::CenterText("[ ^Enter path + filename to display or Esc to quit^ ]", 80,
                                  kHorizontalLine);
    const ShortStr<255> line2 = " [^" +
                                console::PadRight(ShortStr<255>(std::string_view(&kMiddleDot, 1)),
                                                  kPromptNameLength, kMiddleDot) +
                                "^]";
    DrawStatusBar(line1, line2);
    SaveLocalCursor();
    platform::screen::TextColor(DoorState.BarHighlightColour);
    platform::screen::TextBackground(DoorState.BarBackColour);
    console::SetBiosCursor(kPromptColumn, kPromptRow);
    // Straight from the keyboard: the call is not watched while the sysop types a name.
    std::uint8_t ch = 0;
    do {
        ch = platform::screen::ReadKey();
        if (ch >= 32 && ch <= 154) {
            if (name.Len() < kPromptNameLength) {
                name += char(ch);
                platform::screen::WriteChar(ch);
            }
        } else if (ch == kKeyBackspace && !name.Empty()) {
            name.SetLength(name.Len() - 1);
            platform::screen::WriteChar(kKeyBackspace);
            platform::screen::WriteChar(std::uint8_t(kMiddleDot));
            platform::screen::WriteChar(kKeyBackspace);
        } else if (ch == kKeyEsc) {
            name = "";
        }
    } while (ch != kKeyEnter && ch != kKeyEsc);
    RestoreLocalCursor();
    ShowStatusPage(DoorState.StatusPage);
    if (console::FileExists(name)) {
        DoorNewLine();
        DisplayFile(name, true);
    }
}

}  // namespace door
