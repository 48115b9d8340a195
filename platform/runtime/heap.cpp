/*
 * Hands out memory from one region given to Init, first fit from the lowest offset. The map of
 * free blocks is the only bookkeeping: allocated blocks carry no header, so FreeMem relies on the
 * caller passing the size that was given to GetMem.
 */
#include "platform/runtime/heap.h"

#include <cstring>
#include <map>

namespace platform::heap {

namespace {

std::uint8_t* heapStart = nullptr;
std::size_t heapSize = 0;
// Free blocks by offset from the heap's start, with their sizes; neighbours are merged.
std::map<std::size_t, std::size_t> freeBlocks;

constexpr std::size_t kGrain = 8;

// Rounds up to the grain, so 13 becomes 16; GetMem and FreeMem must round alike for the sizes to
// match.
std::size_t Rounded(std::size_t size) {
    return (size + kGrain - 1) / kGrain * kGrain;
}

}  // namespace

void Init(std::uint8_t* start, std::size_t size) {
    heapStart = start;
    heapSize = size / kGrain * kGrain;
    freeBlocks.clear();
    if (heapSize > 0) freeBlocks[0] = heapSize;
}

void* GetMem(std::size_t size) {
    if (size == 0) return nullptr;
    std::size_t need = Rounded(size);
    for (auto it = freeBlocks.begin(); it != freeBlocks.end(); ++it) {
        if (it->second < need) continue;
        // Both values are taken before the erase, which invalidates the iterator. The block comes
        // from the front and the rest stays free.
        std::size_t offset = it->first;
        std::size_t left = it->second - need;
        freeBlocks.erase(it);
        if (left > 0) freeBlocks[offset + need] = left;
        std::memset(heapStart + offset, 0, need);
        return heapStart + offset;
    }
    return nullptr;
}

void FreeMem(void* block, std::size_t size) {
    if (block == nullptr || size == 0) return;
    auto* b = static_cast<std::uint8_t*>(block);
    if (b < heapStart || b >= heapStart + heapSize) return;
    std::size_t offset = std::size_t(b - heapStart);
    std::size_t length = Rounded(size);
    // First free block at or after this one. With 0:16 and 24:8 free, releasing 8 bytes at 16
    // absorbs the later block, then joins the earlier one, leaving 0:32.
    auto next = freeBlocks.lower_bound(offset);
    if (next != freeBlocks.end() && next->first == offset) return;  // already free
    if (next != freeBlocks.end() && offset + length == next->first) {
        length += next->second;
        next = freeBlocks.erase(next);
    }
    if (next != freeBlocks.begin()) {
        auto prev = std::prev(next);
        if (prev->first + prev->second == offset) {
            prev->second += length;
            return;
        }
    }
    freeBlocks[offset] = length;
}

std::size_t MemAvail() {
    std::size_t total = 0;
    for (auto& [offset, size] : freeBlocks) total += size;
    return total;
}

// The largest single request GetMem can meet; it falls below MemAvail once free space is split.
std::size_t MaxAvail() {
    std::size_t best = 0;
    for (auto& [offset, size] : freeBlocks) best = size > best ? size : best;
    return best;
}

std::uint8_t* Start() {
    return heapStart;
}
std::size_t Size() {
    return heapSize;
}

}  // namespace platform::heap
