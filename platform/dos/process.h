// Programs and their ends: the list of lists, exec (INT 21h 4B00h) of a host program or of a
// program registered in-process under a DOS name, terminate (4Ch), stay resident (31h), the
// child's return code (4Dh), file names into FCBs (29h) and the critical-error vector.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/cpu.h"

namespace platform::dos {

// Termination types as INT 21h 4Dh reports them in AH.
enum TerminationType : std::uint8_t {
    kEndedNormally = 0,
    kEndedByCtrlBreak = 1,
    kEndedByCriticalError = 2,
    kStayedResident = 3,
};

// An in-process program, run by exec when the program file's name (without its directory)
// matches. It runs as the child: its PSP is current, the memory it allocates is its own,
// and it ends by INT 21h 4Ch or 31h (returning without either ends it with code 0).
using ProgramBody = void (*)(std::string_view commandTail);
void RegisterProgram(std::string_view dosName, ProgramBody body);
void ClearPrograms();

// The door's own INT 21h 4Ch (no child running): the process ends here and now, without the
// exit chain, as DOS ends a program whose memory is gone. The program's entry catches it.
struct ProcessEnd {
    int Code;
};

// Segment of the list of lists; the word before it (at offset -2) is the first MCB.
constexpr std::uint16_t kListOfListsSegment = 0x0070;
constexpr std::uint16_t kListOfListsOffset = 0x0026;

// Services above; true when the function was one of them.
bool Int21Process(cpu::Registers& regs);

// Boot: the list of lists, the critical-error vector, no child.
void ResetProcesses();

}  // namespace platform::dos
