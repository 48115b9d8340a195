// The board's serial ports: which chip sits at which address and IRQ, and which wire each
// COM port has, from the settings GANTRY_COM1..GANTRY_COM8 (wire, then options telnet, utf8,
// rawdel, rawkeys, lfenter, uart=8250B|16450|16550|16550A, addr=0xNNN, irq=N). COM1-COM4 have a
// 16550A at 3F8h, 2F8h, 3E8h, 2E8h on IRQ 4, 3, 4, 3 with no wire (carrier low); COM5-COM8 have no
// chip unless a setting names one with addr= and irq=. A COM5-COM8 wire without addr= has no chip:
// only the FOSSIL service reaches it. An empty wire part (or "none") sets up the chip alone.
//
// A setting that cannot be used is reported on standard error and leaves its port as it
// would be without the setting, but with no wire: a sysop sees the mistake at once, and a
// door on that port sees no carrier rather than the wrong line.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/chips/uart16550.h"
#include "platform/core/host_settings.h"
#include "platform/serial/wire.h"

namespace platform::serial {

constexpr int kComPorts = settings::kComPorts;

struct ComPort {
    int Number = 0;  // 1..8
    std::uint16_t Base = 0;
    std::uint8_t Irq = 0;
    Uart16550* Chip = nullptr;    // nullptr: no chip at this COM port
    wires::Wire* Wire = nullptr;  // nullptr: nothing connected
};

// Boots the ports from their settings, COM1 first (the machine's device boot).
void Boot(const settings::ComWires& wires);
void Shutdown();

ComPort& Com(int number);
// Tests: puts a fresh chip of Type at the port (replacing any), on Base and Irq; a wire
// already connected stays connected. Returns the chip.
Uart16550* InstallChip(int number, UartType type, std::uint16_t base, std::uint8_t irq);
// Connects a wire owned by the caller (nullptr disconnects). The machine polls it but never
// closes it: the caller does.
void ConnectWire(int number, wires::Wire* wire);

// The host ended the call (a hang-up or termination signal): every port loses its wire, so
// carrier drops everywhere at once; the wires the machine made are cut, the others are only
// let go (their owners close them). A program that opens a port afterwards finds it dead.
void CutLines();
// The program looks for a caller on a port nothing is connected to: says on standard error
// which variable gives it one (not after the host cut the lines).
void SayNothingConnected(int number);
// Whether the program has opened a port that has a wire (a caller's line is in use).
bool AnyLineOpen();

// Another device that drives a port's wire in place of its chip: the resident FOSSIL
// service. Move runs at every safe point after the wire's own Poll and before the machine
// waits; it moves bytes between the wire and the device's buffers and says whether any moved.
// HasWork is asked before the machine sleeps: true when the next Move has bytes to move.
struct WireUser {
    bool (*Move)(void* context) = nullptr;
    bool (*HasWork)(void* context) = nullptr;
    void* Context = nullptr;
};
// Opens the port's wire if the program has not touched it yet (a listening wire waits for
// its caller here), takes it away from the chip, which then sees a port with nothing
// connected, and hands it to User. Held receives what the chip had already taken from the
// wire and no program had read, so that nothing the caller sent is lost. Returns the wire,
// or nullptr when the port has none.
wires::Wire* LendWire(int number, const WireUser& user, std::vector<std::uint8_t>& held);
// Gives the wire back to the chip.
void ReturnWire(int number);

// Bytes written to standard error about the ports (the tcp-listen notice, bad settings).
void Notice(const std::string& text);

// One GANTRY_COMn setting taken apart.
struct PortSetting {
    std::string Wire;  // the wire with its telnet/utf8 options, for MakeWire; empty: none
    std::optional<UartType> Type;
    std::optional<std::uint16_t> Base;
    std::optional<std::uint8_t> Irq;
};
// False with Error set when the setting is malformed.
bool ParseSetting(std::string_view text, PortSetting& setting, std::string& error);

}  // namespace platform::serial
