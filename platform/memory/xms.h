// Extended memory (XMS 3.0) through INT 2Fh 4300h (installed: AL 80h) and 4310h (the
// driver's entry point in ES:BX, reached by a far call): version, free space, allocate,
// free and move, in host memory.
#pragma once

#include <cstdint>

#include "platform/core/cpu.h"

namespace platform::xms {

// Error codes in BL when AX comes back 0.
enum Error : std::uint8_t {
    kNotImplemented = 0x80,
    kOutOfMemory = 0xA0,
    kOutOfHandles = 0xA1,
    kInvalidHandle = 0xA2,
    kInvalidSourceHandle = 0xA3,
    kInvalidSourceOffset = 0xA4,
    kInvalidDestHandle = 0xA5,
    kInvalidDestOffset = 0xA6,
    kInvalidLength = 0xA7,
};

// Sets the driver up with Kilobytes of memory; 0 leaves INT 2Fh without it.
void Boot(std::uint32_t kilobytes);
void Shutdown();
std::uint32_t FreeKilobytes();

// The driver's entry (registers as for the far call).
void Entry(cpu::Registers& regs);

}  // namespace platform::xms
