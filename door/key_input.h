// Keys from the sysop's keyboard and the caller's line as one stream of one-byte codes, and
// the line editor both sides type into.
#pragma once

#include <cstdint>

#include "platform/core/short_str.h"

namespace door {

using platform::ShortStr;
using KeyCode = std::uint8_t;

// Key codes of the extended keys, as the local keyboard and the caller's cursor keys give.
enum : KeyCode {
    kKeyBackspace = 8,
    kKeyEnter = 13,
    kKeyEsc = 27,
    kKeyShiftTab = 0x8F,
    kKeyAltQ = 0x90,
    kKeyAltT = 0x94,
    kKeyAltS = 0x9F,
    kKeyAltG = 0xA2,
    kKeyAltH = 0xA3,
    kKeyAltJ = 0xA4,
    kKeyAltL = 0xA6,
    kKeyAltZ = 0xAC,
    kKeyAltC = 0xAE,
    kKeyF1 = 0xBB,
    kKeyF10 = 0xC4,
    kKeyHome = 0xC7,
    kKeyUp = 0xC8,
    kKeyPgUp = 0xC9,
    kKeyLeft = 0xCB,
    kKeyRight = 0xCD,
    kKeyEnd = 0xCF,
    kKeyDown = 0xD0,
    kKeyPgDn = 0xD1,
    kKeyIns = 0xD2,
    kKeyDel = 0xD3,
    kKeyShiftF1 = 0xD4,
};

// A local extended key's code from its scan code.
KeyCode MapScanCode(std::uint8_t scan);

KeyCode ReadLocalKey();
bool DoorKeyAvailable();
void ReadRemoteKey(KeyCode& Key);
void GiveUpTimeSlice();
KeyCode DoorGetKey();
void DoorFlushInput();
void DoorFlushOutput();
void DoorFlushAll();
void DoorInputLine(ShortStr<255>& S, std::uint8_t MaxLen, bool ClearFirst, bool Upper,
                   char FillChar);

// Empties the BIOS keyboard buffer (head := tail, interrupts off around it).
void FlushLocalKeys();

}  // namespace door
