// Programs and their ends: exec (INT 21h 4B00h) of a host program or of a program registered
// in-process under a DOS name, terminate (4Ch), stay resident (31h), the child's return code
// (4Dh), the list of lists and the critical-error vector.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/memory.h"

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

// Exec's parameter block (ES:BX of 4B00h): the environment segment (0: the parent's), the
// command tail, and the two file control blocks to copy into the child's PSP.
struct ExecBlock {
    std::uint16_t Environment = 0;
    memory::FarPtr Tail, Fcb1, Fcb2;
};
// The longest program path exec takes.
constexpr std::size_t kMaxExecPath = 128;
// Runs the program at Path as a child of the current PSP and returns when it has ended:
// kNoError, or DOS's error for a program that does not start. A stop request the host sends
// while the child runs waits until the child has ended.
std::uint16_t Exec(std::string_view path, const ExecBlock& block);
// Ends the running program with Code (4Ch; 31h keeps Keep paragraphs of its block): a child
// returns to the exec that started it, the door itself ends with ProcessEnd.
[[noreturn]] void EndProgram(std::uint8_t code, std::uint8_t type, std::uint16_t keep);
// What 4Dh reports: the last child's termination type in AH and its exit code in AL.
std::uint16_t ReturnCode();

// Boot: the list of lists, the critical-error vector, no child.
void ResetProcesses();

}  // namespace platform::dos
