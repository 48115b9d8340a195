// The program's heap, inside its DOS memory block in the arena. Allocation returns nullptr
// when the heap is exhausted instead of stopping the program, since the serial library
// needs to report lack of memory itself.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::heap {

// Sets up the heap over [start, start + size) of Ram.
void Init(std::uint8_t* start, std::size_t size);
// A block of Size bytes (Size > 0), 8-byte aligned, zero-filled; nullptr when no room.
void* GetMem(std::size_t size);
// Gives back a block of Size bytes; the size must be the one asked for.
void FreeMem(void* block, std::size_t size);
std::size_t MemAvail();  // total free bytes
std::size_t MaxAvail();  // largest free block
std::uint8_t* Start();
std::size_t Size();

}  // namespace platform::heap
