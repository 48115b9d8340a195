// DOS (INT 21h), the expanded memory manager (INT 67h) and the extended memory driver as the
// shell calls them: the function by name, registers in, registers out, names handed over in
// the door's own data.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/core/cpu.h"
#include "platform/core/memory.h"
#include "platform/dos/dos_interface.h"
#include "platform/memory/memory_interface.h"

namespace shell {

using platform::cpu::Registers;
using platform::dos::Function;
using platform::memory::FarPtr;
using EmsFunction = platform::ems::Function;
using XmsFunction = platform::xms::Function;

// Calls INT 21h function F with AL and the registers given.
Registers Dos(Function f, std::uint8_t al, Registers r = {});
inline Registers Dos(Function f, Registers r = {}) {
    return Dos(f, 0, r);
}
inline bool Failed(const Registers& r) {
    return (r.flags & platform::cpu::kCarryFlag) != 0;
}
// Calls INT 67h function F with AL and the registers given; AH holds the status back.
Registers Ems(EmsFunction f, std::uint8_t al, Registers r = {});
inline Registers Ems(EmsFunction f, Registers r = {}) {
    return Ems(f, 0, r);
}
// Calls function F at the XMS driver's entry; AX is 0 back when there is no driver there.
Registers CallXms(FarPtr entry, XmsFunction f, Registers r = {});

// A zero-terminated copy of Text in one of two scratch slots of 128 bytes (so that a call
// can take two names), in the door's data.
FarPtr DosName(std::string_view text, int slot = 0);
// Scratch for DOS calls: a disk transfer area of 128 bytes.
FarPtr ScratchArea();

void DosCallsInit();

}  // namespace shell
