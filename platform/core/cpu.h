// The processor as the program sees it: the interrupt flag, the vector table, software
// interrupts, and the safe points at which hardware events are taken in.
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/core/memory.h"

namespace platform::cpu {

// Register set for software interrupts. Byte halves are reachable as in the processor.
struct Registers {
    union {
        std::uint16_t ax = 0;
        struct {
            std::uint8_t al, ah;
        };
    };
    union {
        std::uint16_t bx = 0;
        struct {
            std::uint8_t bl, bh;
        };
    };
    union {
        std::uint16_t cx = 0;
        struct {
            std::uint8_t cl, ch;
        };
    };
    union {
        std::uint16_t dx = 0;
        struct {
            std::uint8_t dl, dh;
        };
    };
    std::uint16_t si = 0, di = 0, bp = 0, ds = 0, es = 0;
    std::uint16_t flags = 0;
};

constexpr std::uint16_t kCarryFlag = 0x0001;
constexpr std::uint16_t kZeroFlag = 0x0040;
constexpr std::uint16_t kInterruptFlag = 0x0200;

namespace detail {
extern bool interruptFlag;
}

// The interrupt flag. DisableInterrupts returns the previous state for RestoreInterrupts.
inline bool InterruptsEnabled() {
    return detail::interruptFlag;
}
// Inline: a driver switches the flag around every ring access.
inline bool DisableInterrupts() {
    bool was = detail::interruptFlag;
    detail::interruptFlag = false;
    return was;
}
// A request that waited while interrupts were off is taken at the next safe point, not at
// the instruction that enables them: the program's code between two platform calls runs as
// one step. So a program that queues bytes faster than the line takes them finds, as on a
// PC, that one transmit interrupt serves what it queued meanwhile.
inline void RestoreInterrupts(bool wasEnabled) {
    detail::interruptFlag = wasEnabled;
}
inline void EnableInterrupts() {
    RestoreInterrupts(true);
}

// A native routine that an interrupt vector (or any far call) can point at.
using NativeHandler = void (*)(Registers&);
// Gives a handler a far address of its own (the same one if registered before).
memory::FarPtr RegisterNative(NativeHandler handler);
// Gives a handler a far address chosen by the caller, for a driver whose segment must hold
// a header of its own (the EMS driver's name); replaces what was registered there.
void RegisterNativeAt(memory::FarPtr address, NativeHandler handler);
// The handler at a far address, or nullptr when nothing native lives there.
NativeHandler NativeAt(memory::FarPtr address);

memory::FarPtr GetVector(std::uint8_t number);
void SetVector(std::uint8_t number, memory::FarPtr address);

namespace detail {
// The handler each vector led to when last called, by the vector's four bytes: a program
// calls the same few services millions of times (INT 14h for every byte it sends through a
// FOSSIL driver), so the handler is looked up again only when the vector changes.
struct CalledVector {
    std::uint32_t Address = 0;
    NativeHandler Handler = nullptr;
};
extern CalledVector calledVectors[256];
void IntrThroughNewVector(std::uint8_t number, Registers& regs);
}  // namespace detail

// Software interrupt: calls what the vector points at. A vector that points at nothing
// native behaves like an IRET. The interrupt flag is left as the handler leaves it.
inline void Intr(std::uint8_t number, Registers& regs) {
    const detail::CalledVector& called = detail::calledVectors[number];
    std::uint32_t vector;
    std::memcpy(&vector, &memory::Ram[number * 4], sizeof vector);
    if (called.Handler == nullptr || called.Address != vector) [[unlikely]]
        return detail::IntrThroughNewVector(number, regs);
    called.Handler(regs);
}

// Hardware interrupt request, as the interrupt controller delivers it: runs the vector's
// handler with interrupts disabled for its duration.
void DeliverHardwareInterrupt(std::uint8_t vector);
// Hardware interrupts delivered since boot.
std::uint64_t HardwareInterruptCount();

// At boot: the interrupt flag set, as the processor comes out of reset into the BIOS.
void ResetCpu();

}  // namespace platform::cpu
