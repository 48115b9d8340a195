// The BIOS services behind INT 15h, INT 1Ah and INT 2Fh, the data area and the configuration table,
// for the machine's boot only.
#pragma once

#include "platform/core/cpu.h"

namespace platform::bios {
void Int15(cpu::Registers& regs);
void Int1A(cpu::Registers& regs);
void Int2F(cpu::Registers& regs);
void InitDataArea(bool monochrome);
// The model byte and the system configuration table that INT 15h AH=C0h points at.
void InstallConfigurationTable(bool ps2);
}  // namespace platform::bios
