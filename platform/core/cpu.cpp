#include "platform/core/cpu.h"

#include <cstring>
#include <vector>

#include "platform/core/events.h"

namespace platform::cpu {

namespace detail {
bool interruptFlag = true;
CalledVector calledVectors[256];
}  // namespace detail

namespace {

using detail::interruptFlag;
std::uint64_t hardwareInterrupts = 0;

// Native routines get far addresses in a ROM-like segment of their own, four bytes apart,
// so that a vector or a saved far pointer can name them like real code.
constexpr std::uint16_t kNativeSegment = 0xF800;
std::vector<NativeHandler> natives;
struct PlacedNative {
    memory::FarPtr Address;
    NativeHandler Handler;
};
std::vector<PlacedNative> placedNatives;

std::uint32_t VectorBytes(std::uint8_t number) {
    std::uint32_t bytes;
    std::memcpy(&bytes, &memory::Ram[number * 4], sizeof bytes);
    return bytes;
}

void ForgetCalledVectors() {
    for (detail::CalledVector& c : detail::calledVectors) c = detail::CalledVector{};
}

}  // namespace

std::uint64_t HardwareInterruptCount() {
    return hardwareInterrupts;
}

memory::FarPtr RegisterNative(NativeHandler handler) {
    for (std::size_t i = 0; i < natives.size(); ++i) {
        if (natives[i] == handler) return memory::FarPtr{std::uint16_t(i * 4), kNativeSegment};
    }
    natives.push_back(handler);
    return memory::FarPtr{std::uint16_t((natives.size() - 1) * 4), kNativeSegment};
}

void RegisterNativeAt(memory::FarPtr address, NativeHandler handler) {
    // What lived at that address before may be cached for a vector.
    ForgetCalledVectors();
    for (PlacedNative& p : placedNatives) {
        if (p.Address == address) {
            p.Handler = handler;
            return;
        }
    }
    placedNatives.push_back(PlacedNative{address, handler});
}

NativeHandler NativeAt(memory::FarPtr address) {
    for (const PlacedNative& p : placedNatives) {
        if (p.Address == address) return p.Handler;
    }
    if (address.Segment != kNativeSegment || address.Offset % 4 != 0) return nullptr;
    std::size_t index = address.Offset / 4;
    return index < natives.size() ? natives[index] : nullptr;
}

memory::FarPtr GetVector(std::uint8_t number) {
    // The table is the first KiB of memory, far from the wrap at 1 MiB: read in place, as
    // every software interrupt asks it.
    const std::uint8_t* v = &memory::Ram[number * 4];
    return memory::FarPtr{std::uint16_t(v[0] | v[1] << 8), std::uint16_t(v[2] | v[3] << 8)};
}

void SetVector(std::uint8_t number, memory::FarPtr address) {
    memory::WriteWord(0, std::uint16_t(number * 4), address.Offset);
    memory::WriteWord(0, std::uint16_t(number * 4 + 2), address.Segment);
}

void detail::IntrThroughNewVector(std::uint8_t number, Registers& regs) {
    CalledVector& called = calledVectors[number];
    called = CalledVector{VectorBytes(number), NativeAt(GetVector(number))};
    if (called.Handler != nullptr) called.Handler(regs);
}

void DeliverHardwareInterrupt(std::uint8_t vector) {
    NativeHandler handler = NativeAt(GetVector(vector));
    ++hardwareInterrupts;
    if (handler == nullptr) return;
    bool was = DisableInterrupts();
    Registers regs;
    handler(regs);
    RestoreInterrupts(was);
}

void ResetCpu() {
    interruptFlag = true;
    ForgetCalledVectors();
}

}  // namespace platform::cpu
