// The real-mode address space: one megabyte of bytes, addressed by segment and offset.
// Everything a PC program could see in memory lives here: the interrupt vector table, the
// BIOS data area, video memory, the DOS memory blocks and the program's heap.
#pragma once

#include <cstdint>

namespace platform::memory {

constexpr std::uint32_t kSize = 0x100000;

// The address space, plus room for a segment:offset that runs past 1 MiB (wrapped on access).
extern std::uint8_t Ram[kSize];

// A far pointer, stored as a PC stores it: offset first, then segment.
// Byte-aligned, as it stands in DOS records: a far pointer may sit at any offset of one.
#pragma pack(push, 1)
struct FarPtr {
    std::uint16_t Offset = 0;
    std::uint16_t Segment = 0;
    bool IsNull() const { return Offset == 0 && Segment == 0; }
    bool operator==(const FarPtr&) const = default;
};
#pragma pack(pop)

inline std::uint32_t Linear(std::uint16_t segment, std::uint16_t offset) {
    return ((std::uint32_t(segment) << 4) + offset) & (kSize - 1);
}
inline std::uint8_t* At(std::uint16_t segment, std::uint16_t offset) {
    return &Ram[Linear(segment, offset)];
}
inline std::uint8_t* At(FarPtr p) {
    return At(p.Segment, p.Offset);
}

std::uint8_t ReadByte(std::uint16_t segment, std::uint16_t offset);
void WriteByte(std::uint16_t segment, std::uint16_t offset, std::uint8_t value);
std::uint16_t ReadWord(std::uint16_t segment, std::uint16_t offset);
void WriteWord(std::uint16_t segment, std::uint16_t offset, std::uint16_t value);
std::uint32_t ReadDword(std::uint16_t segment, std::uint16_t offset);
void WriteDword(std::uint16_t segment, std::uint16_t offset, std::uint32_t value);

// The far address of a native pointer into Ram (normalised: offset below 16).
FarPtr FarOf(const void* p);
// True when p points into Ram.
bool InRam(const void* p);

// Makes the whole address space zero again by giving the host back the pages a run touched:
// they come back zeroed where a program next touches them, and pages never touched cost
// nothing (at a process's first boot, none are).
void Clear();

}  // namespace platform::memory

// The BIOS data area at 0040:0000, as offsets into segment 0040h.
namespace platform::bda {
constexpr std::uint16_t kSegment = 0x0040;
constexpr std::uint16_t kEquipment = 0x10;       // word: equipment list
constexpr std::uint16_t kShiftFlags = 0x17;      // byte: bit 0 right Shift, bit 1 left Shift
constexpr std::uint16_t kKeyboardHead = 0x1A;    // word: offset of the next key to read
constexpr std::uint16_t kKeyboardTail = 0x1C;    // word: offset where the next key goes
constexpr std::uint16_t kKeyboardBuffer = 0x1E;  // 16 words of scan/ASCII pairs
constexpr std::uint16_t kKeyboardBufferEnd = 0x3E;
constexpr std::uint16_t kVideoMode = 0x49;         // byte: current video mode
constexpr std::uint16_t kScreenColumns = 0x4A;     // word
constexpr std::uint16_t kPageSize = 0x4C;          // word: bytes of one video page
constexpr std::uint16_t kCursorPos = 0x50;         // 8 words, page 0 first: low column, high row
constexpr std::uint16_t kCursorShape = 0x60;       // word: low end line, high start line
constexpr std::uint16_t kActivePage = 0x62;        // byte
constexpr std::uint16_t kCrtcPort = 0x63;          // word: 3D4h colour, 3B4h mono
constexpr std::uint16_t kTickCount = 0x6C;         // dword: ticks since midnight
constexpr std::uint16_t kMidnightFlag = 0x70;      // byte: set when the count passed midnight
constexpr std::uint16_t kKeyboardStartPtr = 0x80;  // word: buffer start offset
constexpr std::uint16_t kKeyboardEndPtr = 0x82;    // word: buffer end offset
constexpr std::uint16_t kScreenRowsLess1 = 0x84;   // byte: rows on screen minus one
constexpr std::uint16_t kCharHeight = 0x85;        // word: scan lines per character
}  // namespace platform::bda
