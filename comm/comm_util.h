// Small helpers of the serial library that other parts of the system use too: checked heap
// blocks, range tests and text conversions.
#pragma once

#include <cstdint>

#include "platform/core/short_str.h"

namespace comm {

// Allocates Size bytes from the program's heap. P receives the block, or nil when the heap
// is exhausted (or Size is 0); the result tells which.
bool AllocChecked(void*& P, std::uint16_t Size);
template <typename T>
bool AllocChecked(T*& P, std::uint16_t Size) {
    void* block = nullptr;
    bool ok = AllocChecked(block, Size);
    P = static_cast<T*>(block);
    return ok;
}

// Frees the Size-byte block P points at and sets P to nil; nothing when P is nil.
void FreeAndNil(void*& P, std::uint16_t Size);
template <typename T>
void FreeAndNil(T*& P, std::uint16_t Size) {
    void* block = P;
    FreeAndNil(block, Size);
    P = nullptr;
}

// Low <= Value <= High, unsigned.
bool InRange(std::uint16_t Value, std::uint16_t Low, std::uint16_t High);

// Dest := Source with the letters a to z upper-cased. Dest may be Source.
template <std::size_t N, std::size_t M>
void UpperCopy(const platform::ShortStr<N>& Source, platform::ShortStr<M>& Dest) {
    Dest = platform::UpCased(Source.View());
}

// Exactly four upper-case hexadecimal digits, most significant first.
platform::ShortStr<4> WordToHex(std::uint16_t W);

}  // namespace comm
