// One stream over the swap medium, written from its start on the way out and read from its
// start on the way in: EMS pages through physical page 0 of the frame, mapped as the stream
// enters them; an XMS block through the driver's move; a file in pieces of 32 KB. Its state
// is the caller's (the stub keeps it on its stack); nothing here lives in swapped memory.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/core/cpu.h"
#include "platform/core/memory.h"
#include "shell/resident_area.h"

namespace shell {

struct MediumStream {
    std::int8_t Method = kMethodNone;
    std::uint16_t Handle = 0;
    std::uint16_t Frame = 0;
    platform::memory::FarPtr XmsEntry;
    XmsMoveRec* Move = nullptr;  // in the resident area
    std::uint32_t Position = 0;
    std::uint16_t MappedPage = 0xFFFF;
};

constexpr std::uint32_t kFilePiece = 0x800 * 16;

// Moves Paragraphs paragraphs between memory at Segment:0 and the stream; false on any
// failure (a map, a move, a short read or write).
bool WriteParagraphs(MediumStream& s, std::uint16_t segment, std::uint32_t paragraphs);
bool ReadParagraphs(MediumStream& s, std::uint16_t segment, std::uint32_t paragraphs);
bool WriteBytes(MediumStream& s, const void* data, std::uint32_t bytes);
bool ReadBytes(MediumStream& s, void* data, std::uint32_t bytes);

// A memory control block in place.
struct McbView {
    std::uint16_t Segment;
    char Signature() const { return char(platform::memory::ReadByte(Segment, 0)); }
    std::uint16_t Owner() const { return platform::memory::ReadWord(Segment, 1); }
    std::uint16_t Size() const { return platform::memory::ReadWord(Segment, 3); }
    std::uint16_t Next() const { return std::uint16_t(Segment + Size() + 1); }
    bool Valid() const { return Signature() == 'M' || Signature() == 'Z'; }
    void Set(char signature, std::uint16_t owner, std::uint16_t size) const {
        platform::memory::WriteByte(Segment, 0, std::uint8_t(signature));
        platform::memory::WriteWord(Segment, 1, owner);
        platform::memory::WriteWord(Segment, 3, size);
    }
};

// The stream over the medium the swap globals name.
MediumStream MediumOf(const SwapGlobalsRec& g, std::uint16_t pspSegment);
// The swap file's name in the swap globals, up to its zero byte.
std::string_view SwapFileNameOf(const SwapGlobalsRec& g);
// Gives the medium back: EMS pages, the XMS block, or the file closed (when the stream still
// has it open) and deleted.
void ReleaseMedium(const SwapGlobalsRec& g, MediumStream& s);
// Each standard handle with a kept duplicate (PSP 00B6h) gets it back, and the duplicate is
// closed.
void PutBackStandardHandles(std::uint16_t pspSegment);
void CloseDosHandle(std::uint16_t handle);

// EMS: unmaps physical page 0 (AX 4400h, BX FFFFh).
void UnmapEmsFrame(std::uint16_t handle);

}  // namespace shell
