// Memory blocks in the arena's chain of memory control blocks (INT 21h 48h, 49h, 4Ah): each
// block is led by a paragraph with its signature ('M', the last 'Z'), owner (0 free) and
// size in paragraphs.
#pragma once

#include <cstdint>

namespace platform::dos {

constexpr std::uint16_t kFirstMcb = 0x0100;
constexpr std::uint16_t kTopOfMemory = 0xA000;

// Byte written over memory given back to DOS while a child runs, so that a program that
// still used swapped-out memory reads garbage rather than its old data.
constexpr std::uint8_t kPoisonByte = 0xF6;

std::uint16_t AllocateBlock(std::uint16_t paragraphs, std::uint16_t& segment,
                            std::uint16_t& largest);
std::uint16_t FreeBlock(std::uint16_t segment);
std::uint16_t ResizeBlock(std::uint16_t segment, std::uint16_t paragraphs, std::uint16_t& largest);

// Writes the control block at Segment.
void WriteMcb(std::uint16_t segment, char type, std::uint16_t owner, std::uint16_t size);
// The owner of the block whose memory starts at Segment.
void SetOwner(std::uint16_t segment, std::uint16_t owner);
// Every block's body that DOS holds free is overwritten with kPoisonByte.
void PoisonFreeMemory();
// Every block of Owner becomes free.
void FreeBlocksOf(std::uint16_t owner);

}  // namespace platform::dos
