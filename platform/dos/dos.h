// DOS services (INT 21h) over the host: files by handle with sharing modes, DOS paths with
// drive letters and case-insensitive look-up, attributes and find-first, the current
// directory, the program's PSP with its command tail and environment block, memory blocks,
// programs and their ends. Every service is also reachable through INT 21h with the
// registers DOS uses; each has a room of its own, and this header brings them together.
#pragma once

#include <cstdint>

#include "platform/core/cpu.h"
#include "platform/dos/dos_interface.h"
#include "platform/dos/file_calls.h"
#include "platform/dos/file_names.h"
#include "platform/dos/file_table.h"
#include "platform/dos/host_paths.h"
#include "platform/dos/memory_blocks.h"
#include "platform/dos/program.h"

namespace platform::dos {

// The version that INT 21h 30h reports (5.0 after boot); tests set older ones.
void SetVersion(std::uint8_t major, std::uint8_t minor);

// INT 21h entry; the machine points vector 21h at it.
void Int21(cpu::Registers& regs);

// Sets up the memory arena, the environment block, the PSP and the standard handles.
void Boot(const BootImage& image);

}  // namespace platform::dos
