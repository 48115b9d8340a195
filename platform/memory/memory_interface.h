// What a program knows of the memory managers by number: the expanded memory manager's
// functions (INT 67h, AH) and status codes (AH on return), its name in the vector's segment,
// and the extended memory driver's functions (AH at its entry) and error codes (BL when AX
// comes back 0), found through INT 2Fh.
#pragma once

#include <cstdint>

namespace platform::ems {

enum class Function : std::uint8_t {
    GetStatus = 0x40,
    GetPageFrame = 0x41,
    GetPageCounts = 0x42,  // BX free pages, DX all pages
    AllocatePages = 0x43,
    MapPage = 0x44,  // AL the physical page, BX the logical page (FFFFh: unmap), DX the handle
    DeallocatePages = 0x45,
    GetVersion = 0x46,  // AL the version in BCD
};

enum Status : std::uint8_t {
    kOk = 0x00,
    kInvalidHandle = 0x83,
    kUndefinedFunction = 0x84,
    kNoHandles = 0x85,
    kNotEnoughTotal = 0x87,
    kNotEnoughFree = 0x88,
    kZeroPages = 0x89,
    kLogicalPageOutOfRange = 0x8A,
    kPhysicalPageOutOfRange = 0x8B,
};

// A manager is present when these eight characters stand at this offset of the segment that
// the INT 67h vector points into.
constexpr char kDeviceName[] = "EMMXXXX0";
constexpr std::uint16_t kDeviceNameOffset = 10;
constexpr std::uint16_t kUnmapPage = 0xFFFF;

}  // namespace platform::ems

namespace platform::xms {

// INT 2Fh AX: is a driver there (AL 80h back), and where is its entry (ES:BX back).
constexpr std::uint16_t kInstallationCheck = 0x4300;
constexpr std::uint8_t kInstalled = 0x80;
constexpr std::uint16_t kGetDriverAddress = 0x4310;

enum class Function : std::uint8_t {
    GetVersion = 0x00,
    QueryFreeMemory = 0x08,
    AllocateBlock = 0x09,  // DX kilobytes; DX the handle back
    FreeBlock = 0x0A,      // DX the handle
    MoveBlock = 0x0B,      // DS:SI the move structure
};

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

}  // namespace platform::xms
