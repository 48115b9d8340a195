#include "platform/core/memory.h"

#include <sys/mman.h>

#include <cstring>

namespace platform::memory {

// Page-aligned, so that its pages can be handed back to the host whole.
constexpr std::size_t kHostPageSize = 4096;
alignas(kHostPageSize) std::uint8_t Ram[kSize];

std::uint8_t ReadByte(std::uint16_t segment, std::uint16_t offset) {
    return Ram[Linear(segment, offset)];
}

void WriteByte(std::uint16_t segment, std::uint16_t offset, std::uint8_t value) {
    Ram[Linear(segment, offset)] = value;
}

// Word accesses go byte by byte so that one straddling the 1 MiB boundary wraps as on a PC.
std::uint16_t ReadWord(std::uint16_t segment, std::uint16_t offset) {
    return std::uint16_t(ReadByte(segment, offset) |
                         (ReadByte(segment, std::uint16_t(offset + 1)) << 8));
}

void WriteWord(std::uint16_t segment, std::uint16_t offset, std::uint16_t value) {
    WriteByte(segment, offset, std::uint8_t(value));
    WriteByte(segment, std::uint16_t(offset + 1), std::uint8_t(value >> 8));
}

std::uint32_t ReadDword(std::uint16_t segment, std::uint16_t offset) {
    return std::uint32_t(ReadWord(segment, offset)) |
           (std::uint32_t(ReadWord(segment, std::uint16_t(offset + 2))) << 16);
}

void WriteDword(std::uint16_t segment, std::uint16_t offset, std::uint32_t value) {
    WriteWord(segment, offset, std::uint16_t(value));
    WriteWord(segment, std::uint16_t(offset + 2), std::uint16_t(value >> 16));
}

bool InRam(const void* p) {
    auto* b = static_cast<const std::uint8_t*>(p);
    return b >= Ram && b < Ram + kSize;
}

FarPtr FarOf(const void* p) {
    auto linear = std::uint32_t(static_cast<const std::uint8_t*>(p) - Ram);
    return FarPtr{std::uint16_t(linear & 0x0F), std::uint16_t(linear >> 4)};
}

// Not a memset: that would touch every page, and a node would carry a whole megabyte the
// program never uses.
void Clear() {
    // Dropped pages of private memory read as zero again; should the host refuse, zero them.
    if (madvise(Ram, sizeof(Ram), MADV_DONTNEED) != 0) std::memset(Ram, 0, sizeof(Ram));
}

}  // namespace platform::memory
