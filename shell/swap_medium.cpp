/*
 * Copies memory to and from EMS, XMS or a file as one sequential stream, then gives the medium and
 * the standard handles back. MediumOf builds a stream at position 0 from the swap globals; the
 * paragraph and byte calls all go through Transfer, which picks the back end by Method. Each back
 * end moves Position on, so data comes back in the order it was written. For a file the place is
 * set by the DOS handle's own pointer, and Position only counts along.
 */
#include "shell/swap_medium.h"

#include <algorithm>
#include <cstring>

#include "platform/core/cpu.h"
#include "platform/extensions.h"
#include "shell/dos_calls.h"

namespace shell {

namespace {

using platform::cpu::Registers;
namespace mem = platform::memory;

constexpr std::uint32_t kEmsPage = 16 * 1024;
// The stream maps its pages into physical page 0 of the frame.
constexpr std::uint8_t kFramePage = 0;

// The mask wraps an address past the end of Ram back to its start, which relies on kSize being a
// power of two.
std::uint8_t* Linear(std::uint32_t linear) {
    return mem::Ram + (linear & (mem::kSize - 1));
}

// Splits the copy at page borders: 100 bytes from Position 16380 go as 4 bytes in page 0, then 96
// at the start of page 1.
bool EmsTransfer(MediumStream& s, std::uint8_t* data, std::uint32_t bytes, bool write) {
    while (bytes > 0) {
        std::uint16_t page = std::uint16_t(s.Position / kEmsPage);
        std::uint32_t within = s.Position % kEmsPage;
        // Nothing else may remap physical page 0 between transfers on one stream, since a page
        // already noted here is not mapped again.
        if (page != s.MappedPage) {
            Registers r;
            r.bx = page;
            r.dx = s.Handle;
            if (Ems(EmsFunction::MapPage, kFramePage, r).ah != platform::ems::kOk) return false;
            s.MappedPage = page;
        }
        std::uint32_t n = std::min(bytes, kEmsPage - within);
        std::uint8_t* frame = mem::At(s.Frame, std::uint16_t(within));
        if (write)
            std::memcpy(frame, data, n);
        else
            std::memcpy(data, frame, n);
        data += n;
        bytes -= n;
        s.Position += n;
    }
    return true;
}

// One driver call moves the whole length, which XMS requires to be even; whole paragraphs are.
bool XmsTransfer(MediumStream& s, std::uint8_t* data, std::uint32_t bytes, bool write) {
    mem::FarPtr at = mem::FarOf(data);
    // With handle 0 the driver takes the offset as a segment:offset pair, so 1234:0010 is passed
    // as 12340010h.
    std::uint32_t conventional = std::uint32_t(at.Segment) << 16 | at.Offset;
    *s.Move = write ? XmsMoveRec{bytes, 0, conventional, s.Handle, s.Position}
                    : XmsMoveRec{bytes, s.Handle, s.Position, 0, conventional};
    mem::FarPtr move = mem::FarOf(s.Move);
    Registers r;
    r.ds = move.Segment;
    r.si = move.Offset;
    if (CallXms(s.XmsEntry, XmsFunction::MoveBlock, r).ax != 1) return false;
    s.Position += bytes;
    return true;
}

bool FileTransfer(MediumStream& s, std::uint8_t* data, std::uint32_t bytes, bool write) {
    while (bytes > 0) {
        // DOS takes a 16-bit count, so 100000 bytes go as three pieces of 32768 and one of 1696.
        std::uint16_t n = std::uint16_t(std::min(bytes, kFilePiece));
        mem::FarPtr at = mem::FarOf(data);
        Registers r;
        r.bx = s.Handle;
        r.cx = n;
        r.ds = at.Segment;
        r.dx = at.Offset;
        r = Dos(write ? Function::WriteFile : Function::ReadFile, r);
        // A full disk gives a short count without an error, so AX is compared as well.
        if (Failed(r) || r.ax != n) return false;
        data += n;
        bytes -= n;
        s.Position += n;
    }
    return true;
}

bool Transfer(MediumStream& s, std::uint8_t* data, std::uint32_t bytes, bool write) {
    switch (s.Method) {
        case kMethodEms:
            return EmsTransfer(s, data, bytes, write);
        case kMethodXms:
            return XmsTransfer(s, data, bytes, write);
        case kMethodFile:
            return FileTransfer(s, data, bytes, write);
        default:
            return false;
    }
}

}  // namespace

bool WriteParagraphs(MediumStream& s, std::uint16_t segment, std::uint32_t paragraphs) {
    // The segment is widened before the shift; in 16 bits its top four bits would be lost.
    return Transfer(s, Linear(std::uint32_t(segment) << 4), paragraphs * 16, true);
}

bool ReadParagraphs(MediumStream& s, std::uint16_t segment, std::uint32_t paragraphs) {
    return Transfer(s, Linear(std::uint32_t(segment) << 4), paragraphs * 16, false);
}

bool WriteBytes(MediumStream& s, const void* data, std::uint32_t bytes) {
    // The const_cast holds because a transfer with write set only reads from data.
    return Transfer(s, static_cast<std::uint8_t*>(const_cast<void*>(data)), bytes, true);
}

bool ReadBytes(MediumStream& s, void* data, std::uint32_t bytes) {
    return Transfer(s, static_cast<std::uint8_t*>(data), bytes, false);
}

// Position 0 and MappedPage 0xFFFF come from the defaults, so the first EMS transfer maps its
// page. Move points into the given PSP, which must stay in place while the stream is used.
MediumStream MediumOf(const SwapGlobalsRec& g, std::uint16_t pspSegment) {
    MediumStream s;
    s.Method = g.Method;
    s.Handle = g.SwapHandle;
    s.Frame = g.EmsFrame;
    s.XmsEntry = g.XmsEntry;
    s.Move = InPsp<XmsMoveRec>(pspSegment, psp::kXmsMove);
    return s;
}

void CloseDosHandle(std::uint16_t handle) {
    Registers r;
    r.bx = handle;
    Dos(Function::CloseFile, r);
}

std::string_view SwapFileNameOf(const SwapGlobalsRec& g) {
    // The length is bounded by the array, so a name that fills it needs no zero byte.
    return std::string_view(g.SwapFileName, strnlen(g.SwapFileName, sizeof g.SwapFileName));
}

void ReleaseMedium(const SwapGlobalsRec& g, MediumStream& s) {
    Registers r;
    switch (s.Method) {
        case kMethodEms:
            r.dx = s.Handle;
            Ems(EmsFunction::DeallocatePages, r);
            break;
        case kMethodXms:
            r.dx = s.Handle;
            CallXms(s.XmsEntry, XmsFunction::FreeBlock, r);
            break;
        case kMethodFile: {
            if (s.Handle != 0xFFFF) CloseDosHandle(s.Handle);
            // Only the stream records the close; g.SwapHandle keeps its old number.
            s.Handle = 0xFFFF;
            platform::dos::UnmarkToRemoveIfKilled(SwapFileNameOf(g));
            mem::FarPtr name = mem::FarOf(g.SwapFileName);
            r.ds = name.Segment;
            r.dx = name.Offset;
            Dos(Function::DeleteFile, r);
            break;
        }
        default:
            break;
    }
}

void PutBackStandardHandles(std::uint16_t pspSegment) {
    for (std::uint16_t h = 0; h < 3; ++h) {
        // The duplicates are consecutive words, so handle 2 has its own at offset 4; 0xFFFF means
        // none was kept.
        std::uint16_t dup = mem::ReadWord(pspSegment, std::uint16_t(psp::kStdDuplicates + 2 * h));
        if (dup == 0xFFFF) continue;
        Registers r;
        r.bx = dup;
        r.cx = h;
        Dos(Function::ForceDuplicateHandle, r);
        // The duplicate has done its work; closing it leaves no file open behind the door.
        CloseDosHandle(dup);
    }
}

// Belongs after the last transfer, as a stream's MappedPage is not reset here.
void UnmapEmsFrame(std::uint16_t handle) {
    Registers r;
    r.bx = platform::ems::kUnmapPage;
    r.dx = handle;
    Ems(EmsFunction::MapPage, kFramePage, r);
}

}  // namespace shell
