/*
 * Turns keys from both sides into one-byte codes and runs the line editor on them. DoorGetKey
 * takes each key from WatchForKey and folds a caller's escape sequence into the code the local
 * keyboard gives for the same cursor key, so the editor needs one switch for both. DoorInputLine
 * paints the field, feeds keys to the editing steps until Enter or Esc, then accepts or abandons
 * the line. Each step changes the buffer and the cursor position together and redraws through
 * DoorWrite, so both screens stay in step with LineEdit.
 */
#include "door/key_input.h"

#include "comm/port_services.h"
#include "comm/port_table.h"
#include "door/call_watch.h"
#include "door/door_state.h"
#include "door/node_status.h"
#include "door/output_pipeline.h"
#include "platform/core/cpu.h"
#include "platform/core/memory.h"
#include "platform/core/vectors.h"
#include "platform/screen/screen.h"

namespace door {

namespace {

// The caller's Esc is taken as the start of a cursor sequence if more arrives within this
// many polls.
constexpr int kEscapePolls = 2000;
const char* const kLeft = "\x1b[1D";
// The multitasker's calls that give the rest of the time slice away (INT 15h, INT 2Fh).
constexpr std::uint16_t kYieldToMultitasker = 0x1000;
constexpr std::uint16_t kReleaseTimeSlice = 0x1680;

// Takes the byte after Esc and [, already in upper case; 0 means that it names no cursor key.
KeyCode MapCursorFinal(KeyCode key) {
    switch (key) {
        case 'A':
            return kKeyUp;
        case 'B':
            return kKeyDown;
        case 'C':
            return kKeyRight;
        case 'D':
            return kKeyLeft;
        case 'H':
            return kKeyHome;
        case 'K':
            return kKeyEnd;
        default:
            return 0;
    }
}

void WriteFill(char fill, int times) {
    if (times <= 0) return;
    ShortStr<255> s;
    for (int i = 0; i < times; ++i) s += fill;
    DoorWrite(s);
}

// One sequence for each column, and nothing for zero or a negative count. The moves are relative,
// so the editor needs no knowledge of where on the screen the field stands.
void WriteLeft(int times) {
    for (int i = 0; i < times; ++i) DoorWrite(kLeft);
}

bool IsEditingKey(KeyCode k) {
    return k == kKeyBackspace || k == kKeyLeft || k == kKeyRight || k == kKeyDel || k == kKeyHome ||
           k == kKeyEnd;
}

// The cursor keys' codes lie among the high characters, so these seven values cannot be typed as
// text. Up and Down are not editing keys either, and the editor drops them.
bool IsStoredCharacter(KeyCode k) {
    return k >= 32 && k != kKeyHome && k != kKeyUp && k != kKeyLeft && k != kKeyRight &&
           k != kKeyEnd && k != kKeyDown && k != kKeyDel;
}

// The line being edited and where the cursor stands in it; Max is the field's width.
struct LineEdit {
    // Between keys pos runs from 0 to the buffer's length, and the length never passes max. The
    // screen cursor stands pos columns right of the field's start, which all the redraw arithmetic
    // relies on.
    ShortStr<255> buffer;
    int pos = 0;
    int max = 0;
    char fill = ' ';
};

// The field as it starts: the text kept from S (cut at the width) with the fill after it,
// the cursor at the text's end.
void ShowField(LineEdit& e, ShortStr<255>& S, bool ClearFirst) {
    // Clearing and cutting change S itself, so a later Esc brings back the cleared or cut text,
    // not the one passed in.
    if (ClearFirst) S = "";
    if (S.Len() > std::size_t(e.max)) S.SetLength(std::size_t(e.max));
    if (S.Empty()) {
        WriteFill(e.fill, e.max);
        WriteLeft(e.max);
        return;
    }
    e.buffer = S;
    DoorWrite(S);
    WriteFill(e.fill, e.max - int(S.Len()));
    WriteLeft(e.max - int(S.Len()));
    e.pos = int(S.Len());
}

void Backspace(LineEdit& e) {
    const int len = int(e.buffer.Len());
    if (e.pos == 0) return;
    // At the end of the text one cell is enough: step back, cover the character with fill, step
    // back again.
    if (e.pos == len) {
        e.buffer.SetLength(std::size_t(len - 1));
        DoorWrite(kLeft);
        WriteFill(e.fill, 1);
        DoorWrite(kLeft);
        --e.pos;
        return;
    }
    const int oldPos = e.pos;
    e.buffer.Delete(std::size_t(e.pos - 1), 1);
    --e.pos;
    // Inside the text the whole field is redrawn from its start. With max 10, "abcd" and pos 2,
    // the b goes and pos becomes 1: 2 steps left, "acd", 7 fills, then 9 steps left to column 1.
    WriteLeft(oldPos);
    DoorWrite(e.buffer);
    WriteFill(e.fill, e.max - int(e.buffer.Len()));
    WriteLeft(e.max - e.pos);
}

void CursorLeft(LineEdit& e) {
    if (e.pos == 0) return;
    --e.pos;
    DoorWrite(kLeft);
}

// Moves right by writing the character passed over again.
void CursorRight(LineEdit& e) {
    if (e.pos >= int(e.buffer.Len())) return;
    ++e.pos;
    DoorWrite(std::string_view(&e.buffer[std::size_t(e.pos - 1)], 1));
}

// Removes the character under the cursor, or at its left where the cursor is past the first.
void DeleteCharacter(LineEdit& e) {
    if (e.buffer.Empty()) return;
    if (e.pos == 0) {
        e.buffer.Delete(0, 1);
        DoorWrite(e.buffer);
        WriteFill(e.fill, 1);
        WriteLeft(int(e.buffer.Len()) + 1);
        return;
    }
    // With "abcd" and pos 1 the b goes. One step left, "acd" is written from the character before
    // the cursor, one fill covers the old last cell, and 3 steps left bring the cursor back to
    // column 1.
    e.buffer.Delete(std::size_t(e.pos), 1);
    DoorWrite(kLeft);
    DoorWrite(e.buffer.View().substr(std::size_t(e.pos - 1)));
    WriteFill(e.fill, 1);
    WriteLeft(int(e.buffer.Len()) - e.pos + 1);
}

void CursorHome(LineEdit& e) {
    if (e.pos == 0) return;
    WriteLeft(e.pos);
    e.pos = 0;
}

// Writing the rest of the text again is what moves the cursor to its end.
void CursorEnd(LineEdit& e) {
    const int len = int(e.buffer.Len());
    if (e.pos >= len) return;
    DoorWrite(e.buffer.View().substr(std::size_t(e.pos)));
    e.pos = len;
}

void EditKey(LineEdit& e, KeyCode key) {
    switch (key) {
        case kKeyBackspace:
            Backspace(e);
            break;
        case kKeyLeft:
            CursorLeft(e);
            break;
        case kKeyRight:
            CursorRight(e);
            break;
        case kKeyDel:
            DeleteCharacter(e);
            break;
        case kKeyHome:
            CursorHome(e);
            break;
        case kKeyEnd:
            CursorEnd(e);
            break;
    }
}

// Overwrites at the cursor, appends at the end, and in a full field replaces the last
// character.
void TypeCharacter(LineEdit& e, char ch) {
    const int len = int(e.buffer.Len());
    std::string_view echo(&ch, 1);
    if (e.pos < len) {
        e.buffer[std::size_t(e.pos)] = ch;
        ++e.pos;
        DoorWrite(echo);
    } else if (len < e.max) {
        e.buffer += ch;
        ++e.pos;
        DoorWrite(echo);
    } else if (e.max > 0) {
        // In a full field the cursor stands just past the last cell. Stepping back and writing
        // returns it there, so pos does not change.
        DoorWrite(kLeft);
        e.buffer[std::size_t(e.max - 1)] = ch;
        DoorWrite(echo);
    }
}

// Enter: S takes the line, the cursor goes past its end and the fill is blanked.
void AcceptLine(const LineEdit& e, ShortStr<255>& S) {
    // S takes the edited text only here; until Enter the editing is done in the buffer alone.
    S = e.buffer;
    if (std::size_t(e.pos) < e.buffer.Len()) {
        DoorWrite(e.buffer.View().substr(std::size_t(e.pos)));
    }
    WriteFill(' ', e.max - int(e.buffer.Len()));
}

// Esc: S stays as it came, and the field shows it again.
void AbandonLine(const LineEdit& e, const ShortStr<255>& S) {
    // This flag is how code after DoorInputLine tells Esc from Enter, since S alone does not show
    // it.
    DoorState.InputAborted = true;
    WriteLeft(e.pos);
    DoorWrite(S);
    WriteFill(' ', e.max - int(S.Len()));
}

}  // namespace

KeyCode MapScanCode(std::uint8_t s) {
    bool plus80 = s == 0x0F || (s >= 0x10 && s <= 0x19) || (s >= 0x1E && s <= 0x26) ||
                  (s >= 0x2C && s <= 0x32) || (s >= 0x3B && s <= 0x44) ||
                  (s >= 0x47 && s <= 0x49) || s == 0x4B || s == 0x4D || (s >= 0x4F && s <= 0x7F);
    if (plus80) return KeyCode(s + 0x80);
    // Adding 0x80 to these would wrap the byte, so they move up by 6 instead: 0x84 gives 0x8A. In
    // the range above, Up's scan code 0x48 gives 0xC8.
    if (s >= 0x80 && s <= 0x8C) return KeyCode(s + 6);
    return s;
}

KeyCode ReadLocalKey() {
    std::uint8_t ch = platform::screen::ReadKey();
    // A zero byte announces an extended key whose scan code follows. It must be read at once, or
    // it would turn up as the next key.
    if (ch != 0) return ch;
    return MapScanCode(platform::screen::ReadKey());
}

bool DoorKeyAvailable() {
    if (platform::screen::KeyPressed()) return true;
    // In local mode the port is left alone, here and in the flushes below.
    if (DoorState.LocalMode) return false;
    return comm::PortDriver.CharReady(DoorState.DoorPort);
}

void ReadRemoteKey(KeyCode& Key) {
    while (!comm::PortDriver.TransmitReady(DoorState.DoorPort)) GiveUpTimeSlice();
    std::uint8_t ch = 0;
    comm::PortDriver.GetChar(DoorState.DoorPort, ch);
    Key = ch;
    // After a failed read the rest of the waiting input is dropped. Key then has whatever GetChar
    // left in ch, which starts at 0.
    if (comm::CommResult != 0) comm::FlushInput(DoorState.DoorPort);
}

void GiveUpTimeSlice() {
    platform::cpu::Registers r;
    r.ax = kYieldToMultitasker;
    platform::cpu::Intr(platform::vectors::kSystemServices, r);
    // Cleared so that nothing the first call returned is passed to the second.
    r = platform::cpu::Registers{};
    r.ax = kReleaseTimeSlice;
    platform::cpu::Intr(platform::vectors::kMultiplex, r);
}

void FlushLocalKeys() {
    using namespace platform;
    // The keyboard interrupt moves the tail; a key arriving between the read and the write would
    // otherwise be left in the buffer.
    bool was = cpu::DisableInterrupts();
    memory::WriteWord(bda::kSegment, bda::kKeyboardHead,
                      memory::ReadWord(bda::kSegment, bda::kKeyboardTail));
    cpu::RestoreInterrupts(was);
}

KeyCode DoorGetKey() {
    KeyCode key = WatchForKey();
    // Only a remote Esc can open a sequence, as local cursor keys come with their codes ready. A
    // lone Esc is returned once the polls run out; if a key other than [ follows, that key is
    // returned in its place.
    if (DoorState.LastKeyRemote && key == kKeyEsc) {
        bool more = false;
        for (int counter = kEscapePolls; --counter > 0;) {
            if (DoorKeyAvailable()) {
                more = true;
                break;
            }
        }
        if (more || DoorKeyAvailable()) {
            key = WatchForKey();
            if (key == '[') {
                key = KeyCode(platform::UpCase(char(WatchForKey())));
                KeyCode mapped = MapCursorFinal(key);
                if (mapped != 0) return mapped;
            }
        }
    }
    // Keys the sysop typed ahead are dropped with each key returned here. A mapped cursor key
    // returns earlier and leaves them waiting.
    FlushLocalKeys();
    return key;
}

void DoorFlushInput() {
    FlushLocalKeys();
    if (!DoorState.LocalMode) comm::FlushInput(DoorState.DoorPort);
}

void DoorFlushOutput() {
    if (!DoorState.LocalMode) comm::FlushOutput(DoorState.DoorPort);
}

void DoorFlushAll() {
    DoorFlushOutput();
    DoorFlushInput();
}

void DoorInputLine(ShortStr<255>& S, std::uint8_t MaxLen, bool ClearFirst, bool Upper,
                   char FillChar) {
    DoorState.InputAborted = false;
    LineEdit e;
    // A byte, so the width cannot exceed the 255 characters the buffer holds.
    e.max = MaxLen;
    e.fill = FillChar;
    ShowField(e, S, ClearFirst);
    const CallerActivity before = SetCallerActivity(CallerActivity::InEditor);
    KeyCode key;
    for (;;) {
        key = DoorGetKey();
        if (key == kKeyEnter || key == kKeyEsc) break;
        if (IsEditingKey(key)) {
            EditKey(e, key);
        } else if (IsStoredCharacter(key)) {
            // Only typed characters are raised to upper case; text that was already in S keeps its
            // case.
            TypeCharacter(e, Upper ? platform::UpCase(char(key)) : char(key));
        }
    }
    if (key == kKeyEnter) {
        AcceptLine(e, S);
    } else {
        AbandonLine(e, S);
    }
    // Puts back the activity from before the edit, so an input line inside chat, for example,
    // returns to chat.
    SetCallerActivity(before);
    DoorNewLine();
}

}  // namespace door
