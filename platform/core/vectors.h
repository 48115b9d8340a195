// The interrupts a program calls for the PC's services, by their numbers.
#pragma once

#include <cstdint>

namespace platform::vectors {

constexpr std::uint8_t kVideo = 0x10;           // the video BIOS
constexpr std::uint8_t kSerial = 0x14;          // the BIOS serial services, a FOSSIL driver's
constexpr std::uint8_t kSystemServices = 0x15;  // configuration, waits, the multitasker yield
constexpr std::uint8_t kTimeOfDay = 0x1A;       // the tick count
constexpr std::uint8_t kDos = 0x21;
constexpr std::uint8_t kCriticalError = 0x24;   // DOS's question to the operator on a disk error
constexpr std::uint8_t kMultiplex = 0x2F;       // among others, the multitasker's idle call, XMS
constexpr std::uint8_t kExpandedMemory = 0x67;  // the expanded memory manager (EMS)

}  // namespace platform::vectors
