// The I/O port bus: devices claim address ranges; the program reads and writes 8-bit ports.
// Every access is a safe point. Ports nobody claims read FFh and ignore writes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/core/events.h"

namespace platform::io {

struct Device {
    std::uint16_t First = 0, Last = 0;  // inclusive range of port addresses
    std::uint8_t (*In)(void* context, std::uint16_t port) = nullptr;
    void (*Out)(void* context, std::uint16_t port, std::uint8_t value) = nullptr;
    void* Context = nullptr;
    // Count bytes written one after the other to one port, as REP OUTSB does; a device that
    // leaves it null gets them through Out, one by one.
    void (*OutBytes)(void* context, std::uint16_t port, const std::uint8_t* data,
                     std::size_t count) = nullptr;
};

// Claims a range; later claims win where ranges overlap. Returns an id for Release.
int Claim(const Device& device);
void Release(int id);
void ReleaseAll();

namespace detail {
// For every port, the device that owns it, with both handlers set, or null where nobody
// claimed it: a program touches its devices millions of times a second, so the owner is
// looked up, not searched for, and the access is inline. Null, not a device of its own, so
// that the table's pages stay the host's zero pages except where a device sits.
extern const Device* owners[0x10000];
}  // namespace detail

inline std::uint8_t PortIn(std::uint16_t port) {
    events::PortSafePoint();
    const Device* d = detail::owners[port];
    if (d == nullptr) [[unlikely]]
        return 0xFF;
    return d->In(d->Context, port);
}

inline void PortOut(std::uint16_t port, std::uint8_t value) {
    // A program writing to a device is working, not waiting: no idle wait for it.
    events::NoteActivity();
    events::PortSafePoint();
    const Device* d = detail::owners[port];
    if (d != nullptr) [[likely]]
        d->Out(d->Context, port, value);
}

// REP OUTSB: Count bytes from Data to one port. One safe point for the whole string: the
// machine takes interrupts where the program touches it, and the string is one touch.
void PortOutBytes(std::uint16_t port, const std::uint8_t* data, std::size_t count);

}  // namespace platform::io
