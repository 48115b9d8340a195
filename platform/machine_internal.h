// Reset and boot entry points of the machine's pieces, for machine.cpp and the pieces only.
#pragma once

#include "platform/machine.h"

namespace platform::cpu {
void ResetCpu();
}
namespace platform::clock {
void ResetClock();
}
namespace platform::bios {
void Int15(cpu::Registers& regs);
void Int2F(cpu::Registers& regs);
void InitDataArea(bool monochrome);
// The model byte and the system configuration table that INT 15h AH=C0h points at.
void InstallConfigurationTable(bool ps2);
}  // namespace platform::bios
