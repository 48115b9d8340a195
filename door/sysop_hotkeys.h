// The sysop's keys: status bar pages, chat, throwing out, hanging up, locking out, typing a
// file, time and level adjustments, the jump to DOS, and the screen's line count.
#pragma once

#include <cstdint>

#include "door/key_input.h"

namespace door {

// Security levels the hotkeys keep the caller within, and the steps they move by.
constexpr std::uint16_t kMaxHotKeyLevel = 255;
constexpr std::uint16_t kLevelStep = 5;
constexpr std::int16_t kMaxHotKeyTimeLimit = 999;

// Garbage for the caller (Alt+G): a count of kGarbageMinCount plus a value below
// kGarbageCountRange characters, each kGarbageFirstChar plus a value below
// kGarbageCharRange.
constexpr int kGarbageMinCount = 8;
constexpr int kGarbageCountRange = 15;
constexpr int kGarbageFirstChar = 33;
constexpr int kGarbageCharRange = 222;

// The garbage generator's state: a 32-bit linear congruential generator (multiplier
// 134775813, increment 1), the value taken from the top of the product of the state and the
// range. 0 means not yet seeded: the first use seeds it from the BIOS tick count.
extern std::uint32_t GarbageSeed;
// A pseudo-random value in 0 .. Range-1 (0 when Range is 0).
std::uint32_t GarbageRandom(std::uint32_t Range);

// Carries out the action of a local key; true when the key was consumed. The chat leaves the
// last key it read in Key. Alt+Q, Alt+H and Alt+L end the program.
bool SysopHotKey(KeyCode& Key);
// Switches the local screen between 25 lines and 43/50 lines (25 only without an EGA).
void ToggleScreenLines();
bool HasEgaOrBetter();
void ClickBeep();

}  // namespace door
