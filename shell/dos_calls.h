// INT 21h as the shell calls it: registers in, registers out, names handed over in the
// door's own data.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/cpu.h"
#include "platform/core/memory.h"

namespace shell {

using platform::cpu::Registers;
using platform::memory::FarPtr;

// Calls INT 21h with AX and the registers given.
Registers Dos(std::uint16_t ax, Registers r = {});
inline bool Failed(const Registers& r) {
    return (r.flags & platform::cpu::kCarryFlag) != 0;
}
// A zero-terminated copy of Text in one of two scratch slots of 128 bytes (so that a call
// can take two names), in the door's data.
FarPtr DosName(std::string_view text, int slot = 0);
// A zero-terminated string at a far address.
std::string ReadZ(FarPtr at, std::size_t max = 128);
// Scratch for DOS calls: a disk transfer area of 128 bytes.
FarPtr ScratchArea();

void DosCallsInit();

}  // namespace shell
