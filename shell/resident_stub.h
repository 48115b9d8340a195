// The stub that runs from the door's PSP while the door is out of memory: it hands the
// door's blocks to DOS, runs the child, and reads the door back into the addresses it came
// from, rebuilding the memory control blocks on the way. Its routines read nothing but the
// resident area; the door installs far addresses of them there and enters at the entry.
#pragma once

#include "shell/resident_area.h"

namespace shell {

// The stub's code in the door's own memory, with the routines' far addresses, ready to be
// copied into the resident area.
StubCodeRec* StubCode();
// Puts the stub's code (with the swap-in routine of Method) into the resident area: the
// shared code at 031Ah with the bare interrupt return at 0405h, the swap-in at 04D0h.
void InstallStub(std::uint16_t pspSegment, std::int8_t method);
// Enters the stub at its entry, as the door's far jump does; returns when it returns.
void EnterStub(std::uint16_t pspSegment);

void ResidentStubReset();

}  // namespace shell
