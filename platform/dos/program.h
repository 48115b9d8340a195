// The running program as DOS keeps it: its memory block with the PSP, command tail and
// environment block, and which PSP DOS works with (the door's, or a child's).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::dos {

// The PSP whose handle table and memory blocks DOS works with: the door's, or a child's.
std::uint16_t CurrentPsp();
void SetCurrentPsp(std::uint16_t segment);

// The program's PSP segment, its environment segment and its command tail.
std::uint16_t PspSegment();
std::uint16_t EnvironmentSegment();
// Argument Index (1-based) of the command tail split at blanks, as the run-time's ParamStr.
int ParamCount();
std::string ParamStr(int index);
// Reads a variable from the DOS environment block (names compare exactly as stored).
std::string EnvironmentValue(std::string_view name);
// A zero-terminated string in DOS memory, of at most Max characters (a DOS path's 260 unless
// told).
std::string ReadAsciiz(std::uint16_t segment, std::uint16_t offset, std::size_t max = 260);

// Room for a unit's data inside the program's block, past the first 0x58 paragraphs (the
// PSP and the area after it, which a program swapping itself out keeps resident), so that
// such data is where the program's data would be: in its own block. Nil when the room is
// used up. Given out anew at every boot.
void* StaticData(std::size_t bytes);
constexpr std::uint16_t kResidentParagraphs = 0x58;

// A PSP as DOS lays one out: INT 20h at its start, the top of memory, the environment, a
// handle table of kMaxHandles entries (all free) in the PSP itself, and the command tail, of
// which DOS keeps 126 characters.
void LayOutPsp(std::uint16_t psp, std::uint16_t environment, std::string_view tail);
// An environment block as a program finds it: the strings (each ending in a zero byte), one
// zero byte more, a count word of 1 and the program's path.
std::string EnvironmentBlock(std::string_view strings, std::string_view programPath);

// The program's heap lives inside its memory block.
constexpr std::size_t kHeapBytes = 320 * 1024;

// What the program is started with. Environment holds NAME=value strings in their order.
struct BootImage {
    std::string ProgramPath;
    std::string CommandTail;
    std::string Environment;  // NAME=value\0...\0
};
// Lays out the arena: the environment block, then the program's block (PSP, its own area,
// the heap), then free memory to the top; the PSP is the current one.
void BootProgram(const BootImage& image);

}  // namespace platform::dos
