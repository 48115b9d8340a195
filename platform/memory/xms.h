// Extended memory (XMS 3.0) through INT 2Fh 4300h (installed: AL 80h) and 4310h (the
// driver's entry point in ES:BX, reached by a far call): version, free space, allocate,
// free and move, in host memory.
#pragma once

#include <cstdint>

#include "platform/core/cpu.h"
#include "platform/memory/memory_interface.h"

namespace platform::xms {

// Sets the driver up with Kilobytes of memory; 0 leaves INT 2Fh without it.
void Boot(std::uint32_t kilobytes);
void Shutdown();
std::uint32_t FreeKilobytes();

// The driver's entry (registers as for the far call).
void Entry(cpu::Registers& regs);

}  // namespace platform::xms
