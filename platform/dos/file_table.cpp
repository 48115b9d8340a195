/*
 * Leads from a handle to its open file in two steps: a byte in the current PSP's table gives an
 * index into files, and the entry there holds the host descriptor. An entry's refs counts the
 * table bytes that name it, so code that writes such a byte must change the count with it. The
 * descriptor is closed when the count reaches zero. Work on another program's handles switches the
 * current PSP for a while and puts it back.
 */
#include "platform/dos/file_table.h"

#include <unistd.h>

#include <algorithm>
#include <utility>

#include "platform/core/memory.h"
#include "platform/dos/dos_interface.h"
#include "platform/dos/file_sharing.h"
#include "platform/dos/program.h"

namespace platform::dos {

namespace {

// Handles store positions in this array, so a used entry must not move. The free mark FFh lies
// past its 60 entries and can't be taken for one.
OpenFile files[kFileTableSize];

// The current PSP's handle table, through its count and far pointer.
std::uint16_t HandleCount() {
    // Without a PSP the count is zero, which makes lookups fail before HandleSlot reads through
    // segment 0.
    return CurrentPsp() == 0 ? 0 : memory::ReadWord(CurrentPsp(), kPspHandleCount);
}
// Checks no range: the caller compares the handle with HandleCount first.
std::uint8_t* HandleSlot(std::uint16_t handle) {
    memory::FarPtr table{memory::ReadWord(CurrentPsp(), kPspHandleTablePtr),
                         memory::ReadWord(CurrentPsp(), std::uint16_t(kPspHandleTablePtr + 2))};
    return memory::At(table.Segment, std::uint16_t(table.Offset + handle));
}

void ReleaseEntry(std::uint8_t index) {
    if (index >= kFileTableSize || !files[index].used) return;
    OpenFile& f = files[index];
    if (--f.refs > 0) return;
    EndReadAhead(f.ahead);
    if (!f.console && f.fd >= 0) ::close(f.fd);
    // The lock descriptor may be f.fd itself; ReleaseShare compares the two numbers and then
    // leaves it alone, as it was closed just above.
    ReleaseShare(f.lockFd, f.fd);
    f = OpenFile{};
}

}  // namespace

OpenFile* FileOf(std::uint16_t handle) {
    if (handle >= HandleCount()) return nullptr;
    std::uint8_t index = *HandleSlot(handle);
    // The byte lies in the program's memory and may hold anything, so both the index and the
    // entry's use are checked.
    if (index >= kFileTableSize || !files[index].used) return nullptr;
    return &files[index];
}

int FreeHandle() {
    // Searches from 0 up, as DOS programs count on getting the lowest free handle.
    for (std::uint16_t h = 0; h < HandleCount(); ++h) {
        if (*HandleSlot(h) == kFreeHandle) return h;
    }
    return -1;
}

int FreeFileEntry() {
    for (int i = 0; i < kFileTableSize; ++i) {
        if (!files[i].used) return i;
    }
    return -1;
}

// Opens a new handle on a new file table entry.
std::uint16_t NewHandle(OpenFile file, std::uint16_t& handle) {
    int h = FreeHandle();
    int entry = FreeFileEntry();
    // Both places are found before anything changes. On failure no descriptor is closed here, so
    // that is left to the caller.
    if (h < 0 || entry < 0) return kTooManyOpenFiles;
    files[entry] = std::move(file);
    files[entry].used = true;
    files[entry].refs = 1;
    *HandleSlot(std::uint16_t(h)) = std::uint8_t(entry);
    handle = std::uint16_t(h);
    return kNoError;
}

std::uint16_t Close(std::uint16_t handle) {
    if (FileOf(handle) == nullptr) return kInvalidHandle;
    std::uint8_t* slot = HandleSlot(handle);
    ReleaseEntry(*slot);
    *slot = kFreeHandle;
    return kNoError;
}

std::uint16_t Duplicate(std::uint16_t handle, std::uint16_t& newHandle) {
    if (FileOf(handle) == nullptr) return kInvalidHandle;
    int h = FreeHandle();
    if (h < 0) return kTooManyOpenFiles;
    std::uint8_t entry = *HandleSlot(handle);
    ++files[entry].refs;
    *HandleSlot(std::uint16_t(h)) = entry;
    newHandle = std::uint16_t(h);
    return kNoError;
}

std::uint16_t ForceDuplicate(std::uint16_t handle, std::uint16_t target) {
    if (FileOf(handle) == nullptr || target >= HandleCount()) return kInvalidHandle;
    // Without this the Close below would free the very handle to be copied, and FFh would then be
    // used as an index.
    if (handle == target) return kNoError;
    // If target already shares handle's entry, the count goes from 2 to 1 and back, so the file
    // stays open.
    if (FileOf(target) != nullptr) Close(target);
    std::uint8_t entry = *HandleSlot(handle);
    ++files[entry].refs;
    *HandleSlot(target) = entry;
    return kNoError;
}

void InheritHandles(std::uint16_t parent, std::uint16_t child) {
    std::uint16_t saved = CurrentPsp();
    SetCurrentPsp(parent);
    // Only the current PSP's table can be reached, so the parent's bytes are held here across the
    // switch. The child's old bytes are overwritten without being released.
    std::uint8_t entries[kMaxHandles];
    std::uint16_t count = std::min<std::uint16_t>(HandleCount(), kMaxHandles);
    for (std::uint16_t h = 0; h < kMaxHandles; ++h)
        entries[h] = h < count && FileOf(h) != nullptr ? *HandleSlot(h) : kFreeHandle;
    SetCurrentPsp(child);
    for (std::uint16_t h = 0; h < kMaxHandles && h < HandleCount(); ++h) {
        *HandleSlot(h) = entries[h];
        // The child's handles count too: a file with one reference in the parent now has two and
        // outlives CloseHandlesOf for the child.
        if (entries[h] != kFreeHandle) ++files[entries[h]].refs;
    }
    SetCurrentPsp(saved);
}

void CloseHandlesOf(std::uint16_t psp) {
    std::uint16_t saved = CurrentPsp();
    SetCurrentPsp(psp);
    for (std::uint16_t h = 0; h < HandleCount(); ++h) {
        if (FileOf(h) != nullptr) Close(h);
    }
    SetCurrentPsp(saved);
}

int HostDescriptor(std::uint16_t handle) {
    OpenFile* f = FileOf(handle);
    if (f == nullptr || f->console) return -1;
    // Read-ahead is settled before the descriptor goes out. The entry still owns it, so the caller
    // must not close it.
    SettlePosition(f->ahead, f->fd);
    return f->fd;
}

bool IsConsoleHandle(std::uint16_t handle) {
    OpenFile* f = FileOf(handle);
    return f != nullptr && f->console;
}

void ResetFileTable() {
    for (OpenFile& f : files) {
        EndReadAhead(f.ahead);
        f = OpenFile{};
    }
    // The values follow the order of OpenFile's members: in use, one reference, no descriptor,
    // mode 2 for reading and writing, console.
    for (int h = 0; h < 5; ++h) files[h] = OpenFile{true, 1, -1, 2, true, "CON", -1, {}};
}

void CloseAll() {
    for (int i = 0; i < kFileTableSize; ++i) {
        if (files[i].used && !files[i].console) {
            // However many handles share the entry, one release now closes it. Their table bytes
            // stay, but FileOf finds the entry unused.
            files[i].refs = 1;
            ReleaseEntry(std::uint8_t(i));
        }
    }
}

}  // namespace platform::dos
