// The wait for a key, with its watch over the carrier, the idle time and the caller's time.
#pragma once

#include <cstdint>

#include "door/key_input.h"

namespace door {

// Given at most once a run; cleared by the unit's start-up.
extern bool TwoMinuteWarned;
// The watch's state as at program start (the door unit's start-up).
void ResetCallWatch();

// Tells the list of the nodes the caller's minutes as they stand.
void TellTheSeat();
// Waits for one key that is not a sysop hotkey and returns it (never 0).
KeyCode WatchForKey();
// Shows Text on the row above the cursor, with two bells, and puts the cursor back.
void WarnAbove(const ShortStr<255>& Text);

}  // namespace door
