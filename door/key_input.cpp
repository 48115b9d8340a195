#include "door/key_input.h"

#include "comm/port_services.h"
#include "comm/port_table.h"
#include "door/call_watch.h"
#include "door/door_state.h"
#include "door/output_pipeline.h"
#include "platform/core/cpu.h"
#include "platform/core/memory.h"
#include "platform/screen/screen.h"

namespace door {

namespace {

// The caller's Esc is taken as the start of a cursor sequence if more arrives within this
// many polls.
constexpr int kEscapePolls = 2000;
const char* const kLeft = "\x1b[1D";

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

void WriteLeft(int times) {
    for (int i = 0; i < times; ++i) DoorWrite(kLeft);
}

bool IsEditingKey(KeyCode k) {
    return k == kKeyBackspace || k == kKeyLeft || k == kKeyRight || k == kKeyDel || k == kKeyHome ||
           k == kKeyEnd;
}

bool IsStoredCharacter(KeyCode k) {
    return k >= 32 && k != kKeyHome && k != kKeyUp && k != kKeyLeft && k != kKeyRight &&
           k != kKeyEnd && k != kKeyDown && k != kKeyDel;
}

}  // namespace

KeyCode MapScanCode(std::uint8_t s) {
    bool plus80 = s == 0x0F || (s >= 0x10 && s <= 0x19) || (s >= 0x1E && s <= 0x26) ||
                  (s >= 0x2C && s <= 0x32) || (s >= 0x3B && s <= 0x44) ||
                  (s >= 0x47 && s <= 0x49) || s == 0x4B || s == 0x4D || (s >= 0x4F && s <= 0x7F);
    if (plus80) return KeyCode(s + 0x80);
    if (s >= 0x80 && s <= 0x8C) return KeyCode(s + 6);
    return s;
}

KeyCode ReadLocalKey() {
    std::uint8_t ch = platform::screen::ReadKey();
    if (ch != 0) return ch;
    return MapScanCode(platform::screen::ReadKey());
}

bool DoorKeyAvailable() {
    if (platform::screen::KeyPressed()) return true;
    if (DoorState.LocalMode) return false;
    return comm::PortDriver.CharReady(DoorState.DoorPort);
}

void ReadRemoteKey(KeyCode& Key) {
    while (!comm::PortDriver.TransmitReady(DoorState.DoorPort)) GiveUpTimeSlice();
    std::uint8_t ch = 0;
    comm::PortDriver.GetChar(DoorState.DoorPort, ch);
    Key = ch;
    if (comm::CommResult != 0) comm::FlushInput(DoorState.DoorPort);
}

void GiveUpTimeSlice() {
    platform::cpu::Registers r;
    r.ax = 0x1000;
    platform::cpu::Intr(0x15, r);
    r = platform::cpu::Registers{};
    r.ax = 0x1680;
    platform::cpu::Intr(0x2F, r);
}

void FlushLocalKeys() {
    using namespace platform;
    bool was = cpu::DisableInterrupts();
    memory::WriteWord(bda::kSegment, bda::kKeyboardHead,
                      memory::ReadWord(bda::kSegment, bda::kKeyboardTail));
    cpu::RestoreInterrupts(was);
}

KeyCode DoorGetKey() {
    KeyCode key = WatchForKey();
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
    ShortStr<255> buffer;
    int pos = 0;
    if (ClearFirst) S = "";
    if (S.Len() > MaxLen) S.SetLength(MaxLen);
    if (S.Empty()) {
        WriteFill(FillChar, MaxLen);
        WriteLeft(MaxLen);
    } else {
        buffer = S;
        DoorWrite(S);
        WriteFill(FillChar, int(MaxLen) - int(S.Len()));
        WriteLeft(int(MaxLen) - int(S.Len()));
        pos = int(S.Len());
    }
    const int max = MaxLen;
    KeyCode key;
    for (;;) {
        key = DoorGetKey();
        if (key == kKeyEnter || key == kKeyEsc) break;
        int len = int(buffer.Len());
        if (IsEditingKey(key)) {
            switch (key) {
                case kKeyBackspace:
                    if (pos == 0) break;
                    if (pos == len) {
                        buffer.SetLength(std::size_t(len - 1));
                        DoorWrite(kLeft);
                        WriteFill(FillChar, 1);
                        DoorWrite(kLeft);
                        --pos;
                    } else {
                        int oldPos = pos;
                        buffer.Delete(std::size_t(pos - 1), 1);
                        --pos;
                        WriteLeft(oldPos);
                        DoorWrite(buffer);
                        WriteFill(FillChar, max - int(buffer.Len()));
                        WriteLeft(max - pos);
                    }
                    break;
                case kKeyLeft:
                    if (pos > 0) {
                        --pos;
                        DoorWrite(kLeft);
                    }
                    break;
                case kKeyRight:
                    if (pos < len) {
                        ++pos;
                        DoorWrite(std::string_view(&buffer[std::size_t(pos - 1)], 1));
                    }
                    break;
                case kKeyDel:
                    if (len == 0) break;
                    if (pos == 0) {
                        buffer.Delete(0, 1);
                        DoorWrite(buffer);
                        WriteFill(FillChar, 1);
                        WriteLeft(int(buffer.Len()) + 1);
                    } else {
                        buffer.Delete(std::size_t(pos), 1);
                        DoorWrite(kLeft);
                        DoorWrite(buffer.View().substr(std::size_t(pos - 1)));
                        WriteFill(FillChar, 1);
                        WriteLeft(int(buffer.Len()) - pos + 1);
                    }
                    break;
                case kKeyHome:
                    if (pos > 0) {
                        WriteLeft(pos);
                        pos = 0;
                    }
                    break;
                case kKeyEnd:
                    if (pos < len) {
                        DoorWrite(buffer.View().substr(std::size_t(pos)));
                        pos = len;
                    }
                    break;
            }
            continue;
        }
        if (!IsStoredCharacter(key)) continue;
        char ch = Upper ? platform::UpCase(char(key)) : char(key);
        std::string_view echo(&ch, 1);
        if (pos < len) {
            buffer[std::size_t(pos)] = ch;
            ++pos;
            DoorWrite(echo);
        } else if (len < max) {
            buffer += ch;
            ++pos;
            DoorWrite(echo);
        } else if (max > 0) {
            DoorWrite(kLeft);
            buffer[std::size_t(max - 1)] = ch;
            DoorWrite(echo);
        }
    }
    if (key == kKeyEnter) {
        S = buffer;
        if (std::size_t(pos) < buffer.Len()) DoorWrite(buffer.View().substr(std::size_t(pos)));
        WriteFill(' ', max - int(buffer.Len()));
    } else {
        DoorState.InputAborted = true;
        WriteLeft(pos);
        DoorWrite(S);
        WriteFill(' ', max - int(S.Len()));
    }
    DoorNewLine();
}

}  // namespace door
