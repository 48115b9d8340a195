// The local keyboard: terminal key sequences (xterm/VT, function keys, Alt+letter as ESC
// letter, xterm's Shift modifiers) decoded to BIOS scan/ASCII pairs in the BIOS data area's
// ring. The Shift state of each key (the flag byte's bits 0-3: Shift, Ctrl, Alt) is put into
// the BIOS flag byte when the key is taken by INT 16h function 00h/10h. The terminal is read
// only when standard input is a terminal; end of file or a hang-up ends reading.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/core/cpu.h"

namespace platform::keyboard {

// Shift bits as in the BIOS flag byte.
constexpr std::uint8_t kRightShift = 0x01, kLeftShift = 0x02, kCtrl = 0x04, kAlt = 0x08;

struct Key {
    std::uint8_t Scan = 0;
    std::uint8_t Ascii = 0;
    std::uint8_t Shift = 0;
};

// Whether a caller's line is open, so that keys come from there (the machine asks the ports).
using LineCheck = bool (*)();
// Starts reading the terminal when standard input is one (raw mode is set by the console).
// With SayWhenUnreadable, a program that asks for keys that cannot come (standard input is
// no terminal, and CallerLineOpen, when given, says no caller's line is open either) is told
// so on standard error, once.
void Start(bool readTerminal, bool sayWhenUnreadable = false, LineCheck callerLineOpen = nullptr);
void Stop();

// Puts a key into the BIOS ring as the keyboard interrupt does; false when the ring is full.
bool PushKey(const Key& key);
// True when the program asked for a key (INT 16h) and found none, and no key came since:
// the moment a typist's next key would arrive.
bool ProgramAwaitsKey();
// Feeds terminal bytes to the decoder as if typed (tests). A lone ESC is held until
// FlushPending or until about 50 ms pass with nothing after it.
void FeedBytes(std::string_view bytes);
void FlushPending();
// Decodes one complete terminal sequence; false when the bytes are no known key.
bool DecodeSequence(std::string_view bytes, Key& key);

// Called at safe points: reads the terminal, decodes, fills the ring.
void Poll();

// INT 16h entry (functions 00h/10h read, 01h/11h peek, 02h shift flags).
void Int16(cpu::Registers& regs);

}  // namespace platform::keyboard
