#include "shell/dos_calls.h"

#include <algorithm>
#include <cstring>

#include "platform/dos/dos.h"

namespace shell {

namespace {

constexpr std::size_t kSlotBytes = 128;
std::uint8_t* scratch = nullptr;  // two name slots, then the transfer area

}  // namespace

void DosCallsInit() {
    scratch = static_cast<std::uint8_t*>(platform::dos::StaticData(3 * kSlotBytes));
}

Registers Dos(std::uint16_t ax, Registers r) {
    r.ax = ax;
    r.flags &= std::uint16_t(~platform::cpu::kCarryFlag);
    platform::cpu::Intr(0x21, r);
    return r;
}

FarPtr DosName(std::string_view text, int slot) {
    if (scratch == nullptr) DosCallsInit();
    std::uint8_t* at = scratch + std::size_t(slot) * kSlotBytes;
    std::size_t n = std::min(text.size(), kSlotBytes - 1);
    std::memcpy(at, text.data(), n);
    at[n] = 0;
    return platform::memory::FarOf(at);
}

std::string ReadZ(FarPtr at, std::size_t max) {
    std::string s;
    for (std::size_t i = 0; i < max; ++i) {
        char c = char(platform::memory::ReadByte(at.Segment, std::uint16_t(at.Offset + i)));
        if (c == '\0') break;
        s += c;
    }
    return s;
}

FarPtr ScratchArea() {
    if (scratch == nullptr) DosCallsInit();
    return platform::memory::FarOf(scratch + 2 * kSlotBytes);
}

}  // namespace shell
