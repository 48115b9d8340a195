// Expanded memory (LIM EMS) behind INT 67h: the driver's name "EMMXXXX0" at offset 10 of the
// vector's segment, a page frame of four 16-KB pages at E000:0000, and handles of logical
// pages kept in host memory. A page is copied into the frame when mapped and back out when
// another takes its place, so what a program leaves in the frame is what the page holds.
#pragma once

#include <cstdint>

#include "platform/core/cpu.h"
#include "platform/memory/memory_interface.h"

namespace platform::ems {

constexpr std::uint16_t kFrameSegment = 0xE000;
constexpr std::uint16_t kDriverSegment = 0xE800;
constexpr std::uint32_t kPageBytes = 16 * 1024;
constexpr int kPhysicalPages = 4;

// Sets the driver up with Kilobytes of memory (whole pages); 0 leaves INT 67h without it.
void Boot(std::uint32_t kilobytes);
void Shutdown();
// The version that function 46h reports, BCD (0x32 after boot); tests set older ones.
void SetVersion(std::uint8_t bcd);
std::uint16_t FreePages();

void Int67(cpu::Registers& regs);

}  // namespace platform::ems
