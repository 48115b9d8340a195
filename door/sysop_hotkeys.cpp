/*
 * Turns the sysop's local keys into actions on the running call. SysopHotKey tries the function
 * keys, then the Alt keys, and passes the rest to ShiftKey only while Shift is held. The toggles
 * and adjustments share one pattern: change a value in CallerInfo or DoorState, redraw its field
 * if its page is on the bar, and sound a signal. No action here saves CallerInfo itself; the
 * termination procedure writes it back to the board.
 */
#include "door/sysop_hotkeys.h"

#include "comm/tick_timers.h"
#include "console/screen_services.h"
#include "console/text_functions.h"
#include "door/board_records.h"
#include "door/call_time.h"
#include "door/door_shell.h"
#include "door/door_state.h"
#include "door/file_display.h"
#include "door/node_status.h"
#include "door/output_pipeline.h"
#include "door/screen_chars.h"
#include "door/status_bar.h"
#include "platform/core/cpu.h"
#include "platform/core/memory.h"
#include "platform/core/vectors.h"
#include "platform/runtime/runtime.h"
#include "platform/screen/screen.h"
#include "shell/env_table.h"

namespace door {

std::uint32_t GarbageSeed = 0;

namespace {

constexpr std::uint32_t kClickHertz = 200;
constexpr std::uint16_t kClickMs = 5;
constexpr std::uint32_t kSweepLowHertz = 2000, kSweepHighHertz = 4000;

constexpr int kThrowOutCount = 5;
constexpr std::uint16_t kThrowOutStepMs = 200;
constexpr int kThrowOutExitCode = 1;

constexpr std::uint32_t kLcgMultiplier = 134775813;

constexpr std::uint8_t kAlternateSelect = 0x12;
constexpr std::uint8_t kEgaInformation = 0x10;

// Both conditions matter: with the bar removed the top two rows belong to the window, and on
// another page the same cells hold other text.
bool BarPageShown(std::uint8_t page) {
    return DoorState.StatusBarShown && DoorState.StatusPage == page;
}

void WriteFlagMark(bool set, std::uint8_t markColour, std::uint8_t column, std::uint8_t row) {
    ShortStr<255> mark(set ? std::string(1, kDiamond) : std::string(" "));
    WriteBarField(set ? markColour : DoorState.BarTextColour, DoorState.BarBackColour, column, row,
                  mark);
}

void ToggleVip() {
    CallerInfo.VipFlag = CallerInfo.VipFlag ? 0 : 1;
    if (BarPageShown(kCallerPage)) {
        WriteFlagMark(CallerInfo.VipFlag != 0, kBlinkLightGreen, kVipColumn, kVipRow);
    }
    ClickBeep();
}

// Rising when the flag is cleared, falling when it is set: the sysop hears which way it went.
void ToggleKill() {
    bool wasSet = CallerInfo.KillFlag != 0;
    CallerInfo.KillFlag = wasSet ? 0 : 1;
    if (wasSet) {
        // 2001 steps of one millisecond make a sweep of about two seconds, and the bar's field is
        // redrawn only after it.
        for (std::uint32_t hz = kSweepLowHertz; hz <= kSweepHighHertz; ++hz) {
            platform::screen::Sound(hz);
            comm::DelayMs(1);
        }
    } else {
        for (std::uint32_t hz = kSweepHighHertz; hz >= kSweepLowHertz; --hz) {
            platform::screen::Sound(hz);
            comm::DelayMs(1);
        }
    }
    platform::screen::NoSound();
    if (BarPageShown(kNumbersPage)) {
        WriteFlagMark(CallerInfo.KillFlag != 0, kBlinkLightRed, kKillColumn, kKillRow);
    }
}

void ChangeLevel(bool up) {
    std::uint16_t level = CallerInfo.SecurityLevel;
    if (up) {
        // Summed as an int and capped before narrowing: 253 + 5 = 258 becomes 255.
        int raised = int(level) + kLevelStep;
        level = raised > kMaxHotKeyLevel ? kMaxHotKeyLevel : std::uint16_t(raised);
    } else {
        // On the unsigned word, so a level below the step wraps far above the top: none.
        level = std::uint16_t(level - kLevelStep);
        // Level 3 has become 65534 here and ends as 0.
        if (level > kMaxHotKeyLevel) level = 0;
    }
    CallerInfo.SecurityLevel = level;
    if (BarPageShown(kNumbersPage)) {
        WriteBarField(DoorState.BarHighlightColour, DoorState.BarBackColour, kLevelColumn,
                      kLevelRow, console::IntToStrW(level, 3));
    }
    ClickBeep();
}

void ChangeTime(int minutes) {
    // An int, so that both ends can be clamped before narrowing: 997 + 5 = 1002 becomes 999, and 3
    // - 5 = -2 becomes 0.
    int limit = int(DoorState.TimeLimit) + minutes;
    if (limit > kMaxHotKeyTimeLimit) limit = kMaxHotKeyTimeLimit;
    if (limit < 0) limit = 0;
    DoorState.TimeLimit = std::int16_t(limit);
    if (BarPageShown(kNumbersPage)) {
        // The field shows the minutes left, which need not equal the limit just changed.
        WriteBarField(DoorState.BarHighlightColour, DoorState.BarBackColour, kMinutesColumn,
                      kMinutesRow, console::IntToStrW(MinutesLeft(), 3));
    }
    ClickBeep();
}

// Both sides type into the same screen until either presses Esc; every key is echoed to
// both, in the colour of the side that typed it.
KeyCode Chat() {
    DisplayFile(BoardConfig.TextFilesDir + "CHATSTART", false);
    const CallerActivity before = SetCallerActivity(CallerActivity::InChat);
    KeyCode key = 0;
    do {
        key = DoorGetKey();
        if (key == kKeyBackspace) {
            // Steps left and blanks the character. The space moves the cursor on again, and the
            // backspace echoed below brings it back.
            DoorWrite("\x1b[1D ");
        } else if (key == kKeyEnter) {
            DoorNewLine();
        }
        const ShortStr<10>& colour =
            DoorState.LastKeyRemote ? BoardConfig.CallerChatColour : BoardConfig.SysopChatColour;
        DoorWrite(colour + char(key));
    } while (key != kKeyEsc);
    SetCallerActivity(before);
    DisplayFile(BoardConfig.TextFilesDir + "CHATEND", false);
    // The loop ends only on Esc, so that is the key SysopHotKey hands out.
    return key;
}

// Back to the board with the line up: exit code 1 is the board's "caller returns".
[[noreturn]] void ThrowOut() {
    DoorPipeColour(15, 0);
    DoorClearScreen();
    DoorWriteLn(ShortStr<255>(std::string(1, kBell)));
    DoorWriteLn("The Sysop is throwing you out of the door!");
    DoorWriteLn("Standby as control returns to " + BoardConfig.BoardName);
    // Counts 5 to 1 at 200 ms each, one second in all. The count must stay a single digit, because
    // '0' + n makes only one character.
    for (int n = kThrowOutCount; n >= 1; --n) {
        DoorWrite(ShortStr<255>(std::string{char('0' + n), ' '}));
        comm::DelayMs(kThrowOutStepMs);
    }
    DoorWrite("Poff!");
    platform::runtime::Halt(kThrowOutExitCode);
}

void SendGarbage() {
    // The count is 8 plus 0..14, so 8 to 22 characters. Each is 33 plus 0..221, so 33 to 254,
    // which leaves out the space and the control codes below it.
    std::uint32_t count = kGarbageMinCount + GarbageRandom(kGarbageCountRange);
    for (std::uint32_t i = 0; i < count; ++i) {
        char ch = char(kGarbageFirstChar + GarbageRandom(kGarbageCharRange));
        DoorWrite(ShortStr<255>(std::string(1, ch)));
    }
}

[[noreturn]] void LockOut() {
    // Must come before the hang-up, which does not return: the level has to be in the record when
    // that is written back at exit.
    CallerInfo.SecurityLevel = 0;
    DisplayFile(BoardConfig.TextFilesDir + "LOCKOUT", false);
    DoorHangUp();
}

bool ShiftKey(KeyCode key) {
    switch (key) {
        case kKeyIns:
            ToggleVip();
            return true;
        case kKeyDel:
            ToggleKill();
            return true;
        case kKeyHome:
            DoorWrite(ShortStr<255>(std::string(1, kBell)));
            return true;
        case kKeyEnd:
            ToggleScreenLines();
            return true;
        case kKeyPgUp:
            ChangeLevel(true);
            return true;
        case kKeyPgDn:
            ChangeLevel(false);
            return true;
        case kKeyUp:
            ChangeTime(1);
            return true;
        case kKeyDown:
            ChangeTime(-1);
            return true;
        case kKeyRight:
            ChangeTime(5);
            return true;
        case kKeyLeft:
            ChangeTime(-5);
            return true;
        default:
            return false;
    }
}

// The sysop's shell in the caller's call: the caller waits, and what the caller typed
// meanwhile is thrown away.
void JumpToDos() {
    DoorWrite("SysOp has left the building...");
    // Set before the shell starts, so that its prompt carries the reminder. In DOS prompt codes $_
    // is a new line, $p the current path and $g the > sign.
    shell::SetEnvVar(std::string("PROMPT=Type \"EXIT\" to return to ") + kKitName + " Version " +
                     kKitVersion + "$_$p$g");
    DoorShell("");
    DoorFlushAll();
    DoorWrite("Thnx for waiting.");
}

}  // namespace

std::uint32_t GarbageRandom(std::uint32_t Range) {
    // 0 doubles as the unseeded mark, so a state that comes round to 0 is seeded afresh. Should
    // the tick count be 0 too, the step below still moves the state on to 1.
    if (GarbageSeed == 0) {
        GarbageSeed =
            platform::memory::ReadDword(platform::bda::kSegment, platform::bda::kTickCount);
    }
    GarbageSeed = GarbageSeed * kLcgMultiplier + 1;
    // Scales the state as a fraction of 2^32, in 64 bits because the product outgrows 32. State
    // 0x80000000 with Range 15 gives 7, and the largest state gives Range - 1.
    return std::uint32_t((std::uint64_t(GarbageSeed) * Range) >> 32);
}

bool SysopHotKey(KeyCode& Key) {
    if (Key >= kKeyF1 && Key <= kKeyF10) {
        ShowStatusPage(std::uint8_t(Key - kKeyF1 + 1));
        return true;
    }
    switch (Key) {
        case kKeyAltC:
            Key = Chat();
            return true;
        case kKeyAltQ:
            // Needs no break, since ThrowOut does not return; the same goes for DoorHangUp and
            // LockOut below.
            ThrowOut();
        case kKeyAltH:
            DoorHangUp();
        case kKeyAltG:
            SendGarbage();
            return true;
        case kKeyAltT:
            TypeFilePrompt();
            return true;
        case kKeyAltS:
            DoorClearScreen();
            return true;
        case kKeyAltJ:
            JumpToDos();
            return true;
        case kKeyAltL:
            LockOut();
        default:
            break;
    }
    // Without Shift the arrow and editing keys stay unconsumed, so the door can use them itself.
    return console::ShiftPressed() && ShiftKey(Key);
}

void ToggleScreenLines() {
    std::uint8_t attr = platform::screen::TextAttr();
    if (!HasEgaOrBetter() || DoorState.TallScreen) {
        platform::screen::TextMode(DoorState.Monochrome ? platform::screen::kMono
                                                        : platform::screen::kCO80);
        DoorState.TallScreen = false;
    } else {
        platform::screen::TextMode(platform::screen::kCO80 + platform::screen::kFont8x8);
        DoorState.TallScreen = true;
    }
    platform::screen::SetTextAttr(attr);
    int lastRow = platform::screen::Rows();
    if (DoorState.StatusBarShown) {
        // Rows 1 and 2 are kept out of the window for the bar, which is drawn again because the
        // mode change cleared the screen.
        platform::screen::Window(1, 3, platform::screen::kColumns, lastRow);
        ShowStatusPage(DoorState.StatusPage);
    } else {
        platform::screen::Window(1, 1, platform::screen::kColumns, lastRow);
    }
}

bool HasEgaOrBetter() {
    platform::cpu::Registers r;
    r.ah = kAlternateSelect;
    r.bl = kEgaInformation;
    // A BIOS without this call leaves CX alone, while an EGA or VGA BIOS returns its feature bits
    // and switch settings there. If 0xFFFF survives, there is no EGA.
    r.cx = 0xFFFF;
    platform::cpu::Intr(platform::vectors::kVideo, r);
    return r.cx != 0xFFFF;
}

void ClickBeep() {
    // 5 ms at 200 Hz is a single cycle, heard as a click. The tone would sound on until NoSound.
    platform::screen::Sound(kClickHertz);
    comm::DelayMs(kClickMs);
    platform::screen::NoSound();
}

}  // namespace door
