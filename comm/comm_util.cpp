#include "comm/comm_util.h"

#include "platform/runtime/heap.h"

namespace comm {

bool AllocChecked(void*& P, std::uint16_t Size) {
    // The machine's heap already answers nil when it is exhausted instead of stopping the
    // program, which is all the library's own allocations rely on.
    P = Size == 0 ? nullptr : platform::heap::GetMem(Size);
    return P != nullptr;
}

void FreeAndNil(void*& P, std::uint16_t Size) {
    if (P == nullptr) return;
    platform::heap::FreeMem(P, Size);
    P = nullptr;
}

bool InRange(std::uint16_t Value, std::uint16_t Low, std::uint16_t High) {
    return Low <= Value && Value <= High;
}

platform::ShortStr<4> WordToHex(std::uint16_t W) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    platform::ShortStr<4> hex;
    for (int shift = 12; shift >= 0; shift -= 4) hex.Append(kDigits[(W >> shift) & 0x0F]);
    return hex;
}

}  // namespace comm
