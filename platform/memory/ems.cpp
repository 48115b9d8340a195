/*
 * Answers INT 67h from page storage kept in host memory, shown through a small window in the
 * machine's own memory. Boot sizes the pool and points the vector at Int67, which passes
 * allocation, mapping and release to helpers and returns their status in AH. The handle table owns
 * the pages, and the frame table records which page each window slot shows. Mapping copies instead
 * of aliasing, so bytes written in a slot reach their handle only when SaveBack runs.
 */
#include "platform/memory/ems.h"

#include <cstring>
#include <vector>

#include "platform/core/memory.h"
#include "platform/core/vectors.h"

namespace platform::ems {

namespace {

constexpr int kMaxHandles = 64;
constexpr std::uint16_t kUnmapped = kUnmapPage;
// Clear of the device name, which fills offsets 10 to 17 of the same segment.
constexpr std::uint16_t kEntryOffset = 0x0020;

struct Handle {
    bool used = false;
    std::vector<std::uint8_t> pages;  // count * kPageBytes
    std::uint16_t Count() const { return std::uint16_t(pages.size() / kPageBytes); }
};

// What one frame slot shows; handle -1 means nothing is mapped, so SaveBack has nothing to copy.
struct Mapping {
    int handle = -1;
    std::uint16_t page = kUnmapped;
};

bool present = false;
std::uint16_t totalPages = 0;
std::uint8_t version = 0x32;
Handle handles[kMaxHandles];
Mapping frame[kPhysicalPages];

std::uint8_t* FramePage(int physical) {
    return memory::At(kFrameSegment, std::uint16_t(physical * kPageBytes));
}

void SaveBack(int physical) {
    Mapping& m = frame[physical];
    if (m.handle >= 0 && handles[m.handle].used)
        std::memcpy(handles[m.handle].pages.data() + std::size_t(m.page) * kPageBytes,
                    FramePage(physical), kPageBytes);
    m = Mapping{};
}

std::uint8_t Map(std::uint8_t physical, std::uint16_t logical, std::uint16_t h) {
    if (h >= kMaxHandles || !handles[h].used) return kInvalidHandle;
    if (physical >= kPhysicalPages) return kPhysicalPageOutOfRange;
    // Handle 0 has no pages, so only the unmap value gets through for it; a handle of 4 pages
    // takes logical 0 to 3.
    if (logical != kUnmapped && logical >= handles[h].Count()) return kLogicalPageOutOfRange;
    // Has to precede the load: remapping the page a slot already shows must bring back what the
    // program wrote there, not the older stored copy.
    SaveBack(physical);
    if (logical == kUnmapped) {
        std::memset(FramePage(physical), 0xFF, kPageBytes);
        return kOk;
    }
    std::memcpy(FramePage(physical), handles[h].pages.data() + std::size_t(logical) * kPageBytes,
                kPageBytes);
    frame[physical] = Mapping{int(h), logical};
    return kOk;
}

std::uint8_t Allocate(std::uint16_t count, std::uint16_t& h) {
    if (count == 0) return kZeroPages;
    if (count > totalPages) return kNotEnoughTotal;
    if (count > FreePages()) return kNotEnoughFree;
    for (int i = 1; i < kMaxHandles; ++i) {  // handle 0 is the operating system's
        if (handles[i].used) continue;
        handles[i].used = true;
        handles[i].pages.assign(std::size_t(count) * kPageBytes, 0);
        h = std::uint16_t(i);
        return kOk;
    }
    return kNoHandles;
}

std::uint8_t Deallocate(std::uint16_t h) {
    if (h == 0 || h >= kMaxHandles || !handles[h].used) return kInvalidHandle;
    // Dropped without copying back. A mapping left behind would let a later SaveBack write old
    // frame bytes into the next owner of this handle number.
    for (Mapping& m : frame) {
        if (m.handle == h) m = Mapping{};
    }
    handles[h] = Handle{};
    return kOk;
}

}  // namespace

std::uint16_t FreePages() {
    std::uint32_t used = 0;
    for (const Handle& h : handles) used += h.Count();
    return std::uint16_t(totalPages - used);
}

// Lasts until the next Boot, which returns to 32h.
void SetVersion(std::uint8_t bcd) {
    version = bcd;
}

void Int67(cpu::Registers& r) {
    std::uint8_t status = kOk;
    switch (Function(r.ah)) {
        case Function::GetStatus:
            break;
        case Function::GetPageFrame:
            r.bx = kFrameSegment;
            break;
        case Function::GetPageCounts:
            r.bx = FreePages();
            r.dx = totalPages;
            break;
        case Function::AllocatePages: {
            std::uint16_t h = 0;
            status = Allocate(r.bx, h);
            if (status == kOk) r.dx = h;
            break;
        }
        case Function::MapPage:
            status = Map(r.al, r.bx, r.dx);
            break;
        case Function::DeallocatePages:
            status = Deallocate(r.dx);
            break;
        case Function::GetVersion:
            r.al = version;
            break;
        default:
            status = kUndefinedFunction;
            break;
    }
    // A failed call changes AH alone; DX gets a handle only on success.
    r.ah = status;
}

void Boot(std::uint32_t kilobytes) {
    Shutdown();
    version = 0x32;
    // Whole 16-KB pages: 4096 KB gives 256, and less than 16 KB gives none, which leaves the
    // vector untouched.
    totalPages = std::uint16_t(std::min<std::uint32_t>(kilobytes / 16, 0x7FFF));
    present = totalPages > 0;
    if (!present) return;
    // Handle 0 exists and holds nothing, as in a driver that backs no conventional memory.
    handles[0].used = true;
    std::memcpy(memory::At(kDriverSegment, kDeviceNameOffset), kDeviceName, 8);
    memory::FarPtr entry{kEntryOffset, kDriverSegment};
    cpu::RegisterNativeAt(entry, Int67);
    cpu::SetVector(vectors::kExpandedMemory, entry);
}

void Shutdown() {
    for (Handle& h : handles) h = Handle{};
    for (Mapping& m : frame) m = Mapping{};
    present = false;
    totalPages = 0;
}

}  // namespace platform::ems
