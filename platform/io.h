// The I/O port bus: devices claim address ranges; the program reads and writes 8-bit ports.
// Every access is a safe point. Ports nobody claims read FFh and ignore writes.
#pragma once

#include <cstdint>

namespace platform::io {

struct Device {
    std::uint16_t First = 0, Last = 0;  // inclusive range of port addresses
    std::uint8_t (*In)(void* context, std::uint16_t port) = nullptr;
    void (*Out)(void* context, std::uint16_t port, std::uint8_t value) = nullptr;
    void* Context = nullptr;
};

// Claims a range; later claims win where ranges overlap. Returns an id for Release.
int Claim(const Device& device);
void Release(int id);
void ReleaseAll();

std::uint8_t PortIn(std::uint16_t port);
void PortOut(std::uint16_t port, std::uint8_t value);

}  // namespace platform::io
