// The wait for a key, and the minutes a caller has left.
#pragma once

#include <cstdint>

#include "door/key_input.h"

namespace door {

// Given at most once a run; cleared by the unit's start-up.
extern bool TwoMinuteWarned;
// The watch's state as at program start (the door unit's start-up).
void ResetCallWatch();

// Waits for one key that is not a sysop hotkey and returns it (never 0).
KeyCode WatchForKey();
std::int16_t MinutesLeft();
// Ends the call: the modem hangs up (remote), then exit code 0.
[[noreturn]] void DoorHangUp();
// Shows Text on the row above the cursor, with two bells, and puts the cursor back.
void WarnAbove(const ShortStr<255>& Text);
// Sends a colour pair as pipe codes when ANSI is on.
void DoorPipeColour(std::uint8_t Fore, std::uint8_t Back);

}  // namespace door
