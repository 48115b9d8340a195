// What the machine offers its own pieces only (machine.cpp and the BIOS and keyboard services).
#pragma once

#include "platform/bios/bios.h"
#include "platform/machine.h"

namespace platform {
// At the end of each of the program's yields: once the host has cut the lines, a program
// that goes on idling after it had a turn to see the carrier drop is ended with the exit
// code of a lost carrier.
void EndIfHostEndedTheCall();
}  // namespace platform
