// What the sysop's list of the nodes shows of this door: the caller, what they are doing and
// the minutes they have left, told to the machine whenever one of them changes.
#pragma once

#include <cstdint>

namespace door {

enum class CallerActivity : std::uint8_t { InDoor, AtQuestion, InEditor, InChat, InShell };

// Minutes when the caller's time is not watched.
constexpr int kNoMinutesLeft = -1;

// The activity from now on; returns the one before, to be put back after.
CallerActivity SetCallerActivity(CallerActivity activity);
CallerActivity CurrentCallerActivity();
// The caller's minutes as they stand now.
void TellMinutesLeft(int minutes);
// The state at program start (the door unit's start-up).
void ResetNodeStatus();

}  // namespace door
