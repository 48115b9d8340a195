// Reset and boot entry points of the machine's pieces, for machine.cpp and the pieces only.
#pragma once

#include "platform/bios/bios.h"
#include "platform/machine.h"

namespace platform::cpu {
void ResetCpu();
}
namespace platform::clock {
void ResetClock();
}
