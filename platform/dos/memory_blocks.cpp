/*
 * Hands out, frees and resizes DOS memory by rewriting the control blocks that lie in that memory
 * itself; they are the only state, so a chain must already start at kFirstMcb. Walks go from there
 * header by header until a 'Z', and stop early on a signature that is neither 'M' nor 'Z'. Freeing
 * only clears an owner; neighbouring free blocks are joined later, when an allocation or a resize
 * comes across them.
 */
#include "platform/dos/memory_blocks.h"

#include <algorithm>
#include <cstring>

#include "platform/core/memory.h"
#include "platform/dos/dos_interface.h"
#include "platform/dos/program.h"

namespace platform::dos {

namespace {

// A copy of a header: it goes stale once WriteMcb changes the chain, hence the repeated ReadMcb
// calls below.
struct Mcb {
    std::uint16_t segment;
    char type;
    std::uint16_t owner;
    std::uint16_t size;
};

Mcb ReadMcb(std::uint16_t segment) {
    return Mcb{segment, char(memory::ReadByte(segment, 0)), memory::ReadWord(segment, 1),
               memory::ReadWord(segment, 3)};
}

// The header takes one paragraph itself: a block at 0x0100 of size 0x10 is followed by the header
// at 0x0111.
std::uint16_t NextMcb(const Mcb& m) {
    return std::uint16_t(m.segment + m.size + 1);
}

// Writes owner 0, so the block at Segment must itself be free.
void MergeFreeAfter(std::uint16_t segment) {
    Mcb m = ReadMcb(segment);
    while (m.type == 'M') {
        Mcb next = ReadMcb(NextMcb(m));
        if (next.owner != 0) break;
        // Taking over the next block's signature keeps the chain's end: absorbing the 'Z' makes
        // this block the 'Z'.
        WriteMcb(m.segment, next.type, 0, std::uint16_t(m.size + next.size + 1));
        m = ReadMcb(segment);
    }
}

// Accepts only the paragraph right after a header in the chain, so an address inside a block is
// refused.
bool ValidBlock(std::uint16_t segment) {
    for (std::uint16_t s = kFirstMcb;;) {
        Mcb m = ReadMcb(s);
        if (m.type != 'M' && m.type != 'Z') return false;
        if (std::uint16_t(s + 1) == segment) return true;
        if (m.type == 'Z') return false;
        s = NextMcb(m);
    }
}

}  // namespace

void WriteMcb(std::uint16_t segment, char type, std::uint16_t owner, std::uint16_t size) {
    memory::WriteByte(segment, 0, std::uint8_t(type));
    memory::WriteWord(segment, 1, owner);
    memory::WriteWord(segment, 3, size);
}

// First fit. Largest counts only when memory is insufficient.
std::uint16_t AllocateBlock(std::uint16_t paragraphs, std::uint16_t& segment,
                            std::uint16_t& largest) {
    largest = 0;
    for (std::uint16_t s = kFirstMcb;;) {
        Mcb m = ReadMcb(s);
        if (m.type != 'M' && m.type != 'Z') return kMemoryBlocksDestroyed;
        if (m.owner == 0) {
            MergeFreeAfter(s);
            m = ReadMcb(s);
            if (m.size >= paragraphs) {
                if (m.size > paragraphs) {
                    // With 0x20 paragraphs free and 0x0F wanted, the rest's header lies at s +
                    // 0x10 and its size is 0x10. One spare paragraph leaves a free block of size
                    // 0.
                    std::uint16_t rest = std::uint16_t(s + paragraphs + 1);
                    WriteMcb(rest, m.type, 0, std::uint16_t(m.size - paragraphs - 1));
                    WriteMcb(s, 'M', CurrentPsp(), paragraphs);
                } else {
                    WriteMcb(s, m.type, CurrentPsp(), paragraphs);
                }
                segment = std::uint16_t(s + 1);
                return kNoError;
            }
            largest = std::max(largest, m.size);
        }
        if (m.type == 'Z') return kInsufficientMemory;
        s = NextMcb(m);
    }
}

std::uint16_t FreeBlock(std::uint16_t segment) {
    if (!ValidBlock(segment)) return kInvalidBlock;
    std::uint16_t s = std::uint16_t(segment - 1);
    Mcb m = ReadMcb(s);
    WriteMcb(s, m.type, 0, m.size);
    return kNoError;
}

std::uint16_t ResizeBlock(std::uint16_t segment, std::uint16_t paragraphs, std::uint16_t& largest) {
    if (!ValidBlock(segment)) return kInvalidBlock;
    std::uint16_t s = std::uint16_t(segment - 1);
    Mcb m = ReadMcb(s);
    if (paragraphs > m.size) {
        // Take in the free blocks that follow, then see whether it fits.
        if (m.type == 'M') {
            Mcb next = ReadMcb(NextMcb(m));
            if (next.owner == 0) {
                MergeFreeAfter(next.segment);
                next = ReadMcb(next.segment);
                // The absorbed header's paragraph becomes usable too, hence the + 1. This growth
                // stays even if the request then fails.
                WriteMcb(s, next.type, m.owner, std::uint16_t(m.size + next.size + 1));
                m = ReadMcb(s);
            }
        }
        if (paragraphs > m.size) {
            largest = m.size;
            return kInsufficientMemory;
        }
    }
    // Also reached after growing, to give back what was taken in beyond the request.
    if (paragraphs < m.size) {
        std::uint16_t rest = std::uint16_t(s + paragraphs + 1);
        WriteMcb(rest, m.type, 0, std::uint16_t(m.size - paragraphs - 1));
        WriteMcb(s, 'M', m.owner, paragraphs);
        MergeFreeAfter(rest);
    }
    return kNoError;
}

// Does not check the chain: Segment must be a block's first paragraph after its header.
void SetOwner(std::uint16_t segment, std::uint16_t owner) {
    memory::WriteWord(std::uint16_t(segment - 1), 1, owner);
}

// Every block's body that DOS holds free is overwritten.
void PoisonFreeMemory() {
    // Headers are left alone, so the chain can still be walked afterwards.
    for (std::uint16_t s = kFirstMcb;;) {
        char type = char(memory::ReadByte(s, 0));
        if (type != 'M' && type != 'Z') return;
        std::uint16_t size = memory::ReadWord(s, 3);
        if (memory::ReadWord(s, 1) == 0)
            std::memset(memory::At(std::uint16_t(s + 1), 0), kPoisonByte, std::size_t(size) * 16);
        if (type == 'Z') return;
        s = std::uint16_t(s + size + 1);
    }
}

void FreeBlocksOf(std::uint16_t owner) {
    for (std::uint16_t s = kFirstMcb;;) {
        char type = char(memory::ReadByte(s, 0));
        if (type != 'M' && type != 'Z') return;
        // Sizes stay as they are, so the walk goes on undisturbed.
        if (memory::ReadWord(s, 1) == owner) memory::WriteWord(s, 1, 0);
        if (type == 'Z') return;
        s = std::uint16_t(s + memory::ReadWord(s, 3) + 1);
    }
}

}  // namespace platform::dos
