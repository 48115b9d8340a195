// Reset and boot entry points of the machine's pieces, for machine.cpp and the pieces only.
#pragma once

#include "platform/bios/bios.h"
#include "platform/machine.h"

namespace platform {
// At the end of each of the program's yields: once the host has cut the lines, a program
// that goes on idling after it had a turn to see the carrier drop is ended with the exit
// code of a lost carrier.
void EndIfHostEndedTheCall();
}  // namespace platform

namespace platform::cpu {
void ResetCpu();
}
namespace platform::clock {
void ResetClock();
}
