/*
 * Offers extended memory as blocks held in host vectors. Boot puts Int2F in front of the existing
 * multiplex handler; a program asks it for the driver's address and then calls Entry, which picks
 * the work by AH. Allocation, release and moves share one block table, indexed by handle, and free
 * space is worked out from the sizes in it. Most failures go through Fail, which sets AX to 0 and
 * puts the reason in BL.
 */
#include "platform/memory/xms.h"

#include <cstring>
#include <vector>

#include "platform/core/memory.h"
#include "platform/core/vectors.h"

namespace platform::xms {

namespace {

constexpr int kMaxHandles = 32;

struct Block {
    // Kept apart from the size because a request for 0 KB succeeds and holds a handle with no
    // bytes.
    bool used = false;
    std::vector<std::uint8_t> bytes;
};

bool present = false;
std::uint32_t totalKb = 0;
Block blocks[kMaxHandles];
memory::FarPtr previousInt2F;

void Fail(cpu::Registers& r, std::uint8_t error) {
    r.ax = 0;
    r.bl = error;
}

// Handle 0 is refused here because a move uses it for conventional memory; allocation starts at 1
// for the same reason.
bool ValidHandle(std::uint16_t h) {
    return h > 0 && h < kMaxHandles && blocks[h].used;
}

// One end of a move: conventional memory (handle 0, offset a far pointer) or a block.
std::uint8_t* MoveEnd(std::uint16_t handle, std::uint32_t offset, std::uint32_t length) {
    if (handle == 0) {
        // The low word is the offset and the high word the segment: 12340010h means 1234:0010.
        memory::FarPtr at{std::uint16_t(offset), std::uint16_t(offset >> 16)};
        std::uint32_t linear = memory::Linear(at.Segment, at.Offset);
        return linear + length <= memory::kSize ? memory::Ram + linear : nullptr;
    }
    // Added in 64 bits so the sum cannot wrap: offset FFFFFFFEh with length 4 would come out as 2
    // in 32 bits and pass.
    if (!ValidHandle(handle) || offset + std::uint64_t(length) > blocks[handle].bytes.size())
        return nullptr;
    return blocks[handle].bytes.data() + offset;
}

// The structure at DS:SI is 16 packed bytes: length at 0, source handle at 4 and offset at 6,
// destination handle at 10 and offset at 12. Fields are copied out one by one because the 4-byte
// offset at 6 is not aligned.
void Move(cpu::Registers& r) {
    std::uint8_t* s = memory::At(r.ds, r.si);
    std::uint32_t length, sourceOffset, destOffset;
    std::uint16_t source, dest;
    std::memcpy(&length, s, 4);
    std::memcpy(&source, s + 4, 2);
    std::memcpy(&sourceOffset, s + 6, 4);
    std::memcpy(&dest, s + 10, 2);
    std::memcpy(&destOffset, s + 12, 4);
    if (length % 2 != 0) return Fail(r, kInvalidLength);
    // Both handles are tested before MoveEnd, whose null does not tell a bad handle from a bad
    // range.
    if (source != 0 && !ValidHandle(source)) return Fail(r, kInvalidSourceHandle);
    if (dest != 0 && !ValidHandle(dest)) return Fail(r, kInvalidDestHandle);
    std::uint8_t* from = MoveEnd(source, sourceOffset, length);
    if (from == nullptr) return Fail(r, kInvalidSourceOffset);
    std::uint8_t* to = MoveEnd(dest, destOffset, length);
    if (to == nullptr) return Fail(r, kInvalidDestOffset);
    // Both ends may lie in the same block and overlap.
    std::memmove(to, from, length);
    r.ax = 1;
}

std::uint32_t LargestFree() {
    return FreeKilobytes();  // the host's memory has no holes
}

void Int2F(cpu::Registers& r) {
    if (r.ax == kInstallationCheck) {
        r.al = kInstalled;
        return;
    }
    if (r.ax == kGetDriverAddress) {
        memory::FarPtr entry = cpu::RegisterNative(Entry);
        r.es = entry.Segment;
        r.bx = entry.Offset;
        return;
    }
    // Other multiplex calls go on to the handler that was there before, if it is a native one.
    if (cpu::NativeHandler next = cpu::NativeAt(previousInt2F)) next(r);
}

}  // namespace

std::uint32_t FreeKilobytes() {
    std::uint32_t used = 0;
    for (const Block& b : blocks) used += std::uint32_t(b.bytes.size() / 1024);
    return totalKb - used;
}

void Entry(cpu::Registers& r) {
    switch (Function(r.ah)) {
        case Function::GetVersion:
            r.ax = 0x0300;
            r.bx = 0x0001;
            r.dx = 0;  // no high memory area
            return;
        case Function::QueryFreeMemory:
            // The registers hold 16 bits, so 100000 KB free is reported as 65535.
            r.ax = std::uint16_t(std::min<std::uint32_t>(LargestFree(), 0xFFFF));
            r.dx = std::uint16_t(std::min<std::uint32_t>(FreeKilobytes(), 0xFFFF));
            r.bl = 0;
            return;
        case Function::AllocateBlock:
            if (r.dx > FreeKilobytes()) return Fail(r, kOutOfMemory);
            for (int h = 1; h < kMaxHandles; ++h) {
                if (blocks[h].used) continue;
                blocks[h].used = true;
                blocks[h].bytes.assign(std::size_t(r.dx) * 1024, 0);
                r.ax = 1;
                r.dx = std::uint16_t(h);
                return;
            }
            return Fail(r, kOutOfHandles);
        case Function::FreeBlock:
            if (!ValidHandle(r.dx)) return Fail(r, kInvalidHandle);
            blocks[r.dx] = Block{};
            r.ax = 1;
            return;
        case Function::MoveBlock:
            return Move(r);
        default:
            return Fail(r, kNotImplemented);
    }
}

void Boot(std::uint32_t kilobytes) {
    Shutdown();
    totalKb = kilobytes;
    present = kilobytes > 0;
    if (!present) return;
    // Read before the vector is replaced; otherwise Int2F would pass unknown calls to itself.
    previousInt2F = cpu::GetVector(vectors::kMultiplex);
    cpu::SetVector(vectors::kMultiplex, cpu::RegisterNative(Int2F));
}

void Shutdown() {
    for (Block& b : blocks) b = Block{};
    present = false;
    totalKb = 0;
}

}  // namespace platform::xms
