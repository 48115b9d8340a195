// DOS services (INT 21h) over the host: files by handle with sharing modes, DOS paths with
// drive letters and case-insensitive look-up, attributes and find-first, the current
// directory, the program's PSP with its command tail and environment block, memory blocks.
// Every service is also reachable through INT 21h with the registers DOS uses.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/cpu.h"

namespace platform::dos {

// DOS error codes used here.
enum DosError : std::uint16_t {
    kNoError = 0,
    kInvalidFunction = 1,
    kFileNotFound = 2,
    kPathNotFound = 3,
    kTooManyOpenFiles = 4,
    kAccessDenied = 5,
    kInvalidHandle = 6,
    kInsufficientMemory = 8,
    kInvalidBlock = 9,
    kInvalidAccessCode = 12,
    kInvalidDrive = 15,
    kSharingViolation = 32,
    kFileExists = 80,
};

// Open mode byte: bits 0-2 access (0 read, 1 write, 2 both), bits 4-6 sharing
// (0 compatibility, 1 deny all, 2 deny write, 3 deny read, 4 deny none).
constexpr std::uint8_t kAccessMask = 0x07;
constexpr std::uint8_t kShareMask = 0x70;

// File attributes.
constexpr std::uint8_t kAttrReadOnly = 0x01, kAttrHidden = 0x02, kAttrSystem = 0x04,
                       kAttrVolume = 0x08, kAttrDirectory = 0x10, kAttrArchive = 0x20;

// Host path of a DOS or host path: drive letters map to GANTRY_DRIVE_x (C: is /),
// backslashes are separators, and a component that does not exist as written is looked up
// without regard to case. Relative paths are taken from the current directory.
std::string HostPath(std::string_view dosPath);
// The same for looking a program up (attributes, find-first, exec): a host program has no
// extension, so a NAME.EXE or NAME.COM that does not exist stands for an executable NAME.
// Creating, writing or deleting never takes that step.
std::string HostProgramPath(std::string_view dosPath);

// Handles. Each returns kNoError or a DOS error code.
std::uint16_t Open(std::string_view path, std::uint8_t mode, std::uint16_t& handle);
std::uint16_t Create(std::string_view path, std::uint8_t attributes, std::uint16_t& handle);
std::uint16_t Close(std::uint16_t handle);
std::uint16_t Read(std::uint16_t handle, void* buffer, std::uint16_t count, std::uint16_t& got);
std::uint16_t Write(std::uint16_t handle, const void* buffer, std::uint16_t count,
                    std::uint16_t& written);
// Origin 0 start, 1 current, 2 end.
std::uint16_t Seek(std::uint16_t handle, std::int32_t offset, std::uint8_t origin,
                   std::uint32_t& position);
std::uint16_t Delete(std::string_view path);
std::uint16_t Rename(std::string_view from, std::string_view to);
std::uint16_t GetAttributes(std::string_view path, std::uint16_t& attributes);

// Find-first over a name (wildcards * and ? in the last component); fills what DOS puts into
// the disk transfer area.
struct FindResult {
    std::uint8_t Attributes = 0;
    std::uint32_t Size = 0;
    std::string Name;  // 8.3-style name as found
};
std::uint16_t FindFirst(std::string_view pattern, std::uint8_t attributes, FindResult& result);

// Handles 0..4 are the standard devices; the program's handle table lives in its PSP.
constexpr std::uint16_t kMaxHandles = 20;

// PSP fields.
constexpr std::uint16_t kPspHandleTable = 0x18;     // 20 bytes: file table entries, FFh free
constexpr std::uint16_t kPspEnvironment = 0x2C;     // word: environment segment
constexpr std::uint16_t kPspHandleCount = 0x32;     // word
constexpr std::uint16_t kPspHandleTablePtr = 0x34;  // far pointer to the handle table
constexpr std::uint16_t kPspCommandTail = 0x80;     // length byte, text, CR

// A second handle on the same open file (INT 21h 45h), and Handle's file put on Target,
// closing what Target had (46h).
std::uint16_t Duplicate(std::uint16_t handle, std::uint16_t& newHandle);
std::uint16_t ForceDuplicate(std::uint16_t handle, std::uint16_t target);
// A child's handle table gets a handle on every file the parent's holds; at the child's end
// its handles are closed.
void InheritHandles(std::uint16_t parent, std::uint16_t child);
void CloseHandlesOf(std::uint16_t psp);
// The host descriptor behind a handle of the current PSP; -1 for a device or a free handle.
int HostDescriptor(std::uint16_t handle);
bool IsConsoleHandle(std::uint16_t handle);
// Creates a new file with a name of DOS's choosing in Dir (which ends in a backslash) and
// appends the name to Dir (INT 21h 5Ah). The file is the creator's alone to read.
std::uint16_t CreateUnique(std::string& dir, std::uint8_t attributes, std::uint16_t& handle);
// True when the handle's file lies on a network drive (INT 21h 440Ah, DX bit 8000h).
bool IsRemoteHandle(std::uint16_t handle);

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

// Memory blocks (INT 21h 48h/49h/4Ah) in the MCB chain.
std::uint16_t AllocateBlock(std::uint16_t paragraphs, std::uint16_t& segment,
                            std::uint16_t& largest);
std::uint16_t FreeBlock(std::uint16_t segment);
std::uint16_t ResizeBlock(std::uint16_t segment, std::uint16_t paragraphs, std::uint16_t& largest);
constexpr std::uint16_t kFirstMcb = 0x0100;

// The version that INT 21h 30h reports (5.0 after boot); tests set older ones.
void SetVersion(std::uint8_t major, std::uint8_t minor);

// INT 21h entry; the machine points vector 21h at it.
void Int21(cpu::Registers& regs);

// Sets up the memory arena, the environment block, the PSP and the standard handles.
// Argv excludes the program name; env holds NAME=value strings in their order.
struct BootImage {
    std::string ProgramPath;
    std::string CommandTail;
    std::string Environment;  // NAME=value\0...\0
};
void Boot(const BootImage& image);
// Closes every handle the program left open (at shutdown).
void CloseAll();

// Room for a unit's data inside the program's block, past the first 0x58 paragraphs (the
// PSP and the area after it, which a program swapping itself out keeps resident), so that
// such data is where the program's data would be: in its own block. Nil when the room is
// used up. Given out anew at every boot.
void* StaticData(std::size_t bytes);
constexpr std::uint16_t kResidentParagraphs = 0x58;

// The program's heap lives inside its memory block.
constexpr std::size_t kHeapBytes = 320 * 1024;

}  // namespace platform::dos
