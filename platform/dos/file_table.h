// The system file table and the handle tables in the PSPs that name its entries: a handle
// of the current PSP is an index into its table, whose byte is an entry of the file table
// (FFh free). Duplicates share an entry; the last handle on it closes the host file.
#pragma once

#include <cstdint>
#include <string>

#include "platform/dos/read_ahead.h"

namespace platform::dos {

// An entry of the system file table; the handles of a PSP's table name entries here.
struct OpenFile {
    bool used = false;
    int refs = 0;  // handle table entries (in any PSP) that name this entry
    int fd = -1;
    std::uint8_t mode = 0;
    bool console = false;  // CON: reads nothing, writes go to the local screen
    std::string hostPath;
    int lockFd = -1;  // carries the handle's sharing locks
    ReadAhead ahead;
};

constexpr int kFileTableSize = 60;
constexpr std::uint8_t kFreeHandle = 0xFF;

// The file table entry of a handle of the current PSP, or nullptr when the handle is free.
OpenFile* FileOf(std::uint16_t handle);
// A free handle of the current PSP and a free file table entry, or -1.
int FreeHandle();
int FreeFileEntry();
// Opens a new handle on a new file table entry.
std::uint16_t NewHandle(OpenFile file, std::uint16_t& handle);

std::uint16_t Close(std::uint16_t handle);
// A second handle on the same open file (INT 21h 45h), and Handle's file put on Target,
// closing what Target had (46h).
std::uint16_t Duplicate(std::uint16_t handle, std::uint16_t& newHandle);
std::uint16_t ForceDuplicate(std::uint16_t handle, std::uint16_t target);
// A child's handle table gets a handle on every file the parent's holds; at the child's end
// its handles are closed.
void InheritHandles(std::uint16_t parent, std::uint16_t child);
void CloseHandlesOf(std::uint16_t psp);
// The host descriptor behind a handle of the current PSP, at the file's position, for
// someone else to use; -1 for a device or a free handle.
int HostDescriptor(std::uint16_t handle);
bool IsConsoleHandle(std::uint16_t handle);

// Boot: every entry free but the five standard devices (input, output, error, auxiliary,
// printer), output and error being the local screen.
void ResetFileTable();
// Closes every handle the program left open (at shutdown).
void CloseAll();

}  // namespace platform::dos
