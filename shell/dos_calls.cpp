/*
 * Loads AH and AL into a copy of the caller's registers, raises the interrupt or calls the
 * driver's native handler, and returns the copy with the results. The name slots and the transfer
 * area share one static block, taken at start-up or at first use.
 */
#include "shell/dos_calls.h"

#include <algorithm>
#include <cstring>

#include "platform/core/vectors.h"
#include "platform/dos/program.h"

namespace shell {

namespace {

constexpr std::size_t kSlotBytes = 128;
std::uint8_t* scratch = nullptr;  // two name slots, then the transfer area

}  // namespace

void DosCallsInit() {
    scratch = static_cast<std::uint8_t*>(platform::dos::StaticData(3 * kSlotBytes));
}

Registers Dos(Function f, std::uint8_t al, Registers r) {
    r.ah = std::uint8_t(f);
    r.al = al;
    // Cleared first, so that a carry seen by Failed was set during the call.
    r.flags &= std::uint16_t(~platform::cpu::kCarryFlag);
    platform::cpu::Intr(platform::vectors::kDos, r);
    return r;
}

Registers Ems(EmsFunction f, std::uint8_t al, Registers r) {
    r.ah = std::uint8_t(f);
    r.al = al;
    platform::cpu::Intr(platform::vectors::kExpandedMemory, r);
    return r;
}

Registers CallXms(FarPtr entry, XmsFunction f, Registers r) {
    r.ah = std::uint8_t(f);
    platform::cpu::NativeHandler driver = platform::cpu::NativeAt(entry);
    if (driver == nullptr) {
        r.ax = 0;
        return r;
    }
    driver(r);
    return r;
}

FarPtr DosName(std::string_view text, int slot) {
    if (scratch == nullptr) DosCallsInit();
    std::uint8_t* at = scratch + std::size_t(slot) * kSlotBytes;
    // Cut at 127 characters to leave room for the zero; the next call with the same slot
    // overwrites the name.
    std::size_t n = std::min(text.size(), kSlotBytes - 1);
    std::memcpy(at, text.data(), n);
    at[n] = 0;
    return platform::memory::FarOf(at);
}

FarPtr ScratchArea() {
    if (scratch == nullptr) DosCallsInit();
    return platform::memory::FarOf(scratch + 2 * kSlotBytes);
}

}  // namespace shell
