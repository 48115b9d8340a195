// A fresh machine with the serial library and the UART driver started, a chip of a chosen
// type at a COM port, and an in-memory wire whose far end the test plays. Interrupts reach
// the driver only at safe points, so the helpers below run safe points until the machine
// has done what the test waits for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "comm/serial_units.h"
#include "comm/uart_detect.h"
#include "comm/uart_driver.h"
#include "platform/chips/uart16550.h"
#include "platform/core/cpu.h"
#include "platform/core/events.h"
#include "platform/core/io.h"
#include "platform/serial/serial_ports.h"
#include "platform/serial/wire_memory.h"
#include "tests/comm/comm_fixture.h"

namespace uarttest {

using commtest::TakeAll;

using ChipType = platform::UartType;

constexpr std::uint16_t kCom1Base = 0x3F8;
constexpr std::uint8_t kCom1Irq = 4;
constexpr std::uint8_t kCom1Vector = 0x0C;

// Records what the program writes to one register of a chip, passing every access on.
struct RegisterSpy {
    platform::Uart16550* Chip = nullptr;
    std::uint8_t Offset = 0;
    std::vector<std::uint8_t> Writes;
    int Id = -1;

    static std::uint8_t In(void* context, std::uint16_t) {
        auto* spy = static_cast<RegisterSpy*>(context);
        return spy->Chip->Read(spy->Offset);
    }
    static void Out(void* context, std::uint16_t, std::uint8_t value) {
        auto* spy = static_cast<RegisterSpy*>(context);
        spy->Writes.push_back(value);
        spy->Chip->Write(spy->Offset, value);
    }
    void Attach(platform::Uart16550* chip, std::uint16_t base, std::uint8_t offset) {
        Chip = chip;
        Offset = offset;
        std::uint16_t port = static_cast<std::uint16_t>(base + offset);
        Id = platform::io::Claim(platform::io::Device{port, port, In, Out, this});
    }
    void Detach() {
        if (Id >= 0) platform::io::Release(Id);
        Id = -1;
    }
};

// Counts the hardware interrupts that reach a vector, passing each on to what was there.
struct InterruptCounter {
    static inline int Count = 0;
    static inline platform::memory::FarPtr Next;
    static void Handler(platform::cpu::Registers& regs) {
        ++Count;
        if (auto next = platform::cpu::NativeAt(Next)) next(regs);
    }
    static void Hook(std::uint8_t vector) {
        Count = 0;
        Next = platform::cpu::GetVector(vector);
        platform::cpu::SetVector(vector, platform::cpu::RegisterNative(Handler));
    }
};

class UartTest : public commtest::CommTest {
  protected:
    platform::wires::MemoryWire wire;
    platform::Uart16550* chip = nullptr;

    void SetUp() override {
        testsupport::MachineTest::SetUp();
        comm::StartSerialUnits();
    }

    // A chip of Type at COM Number with the test's wire.
    platform::Uart16550* Board(int number, ChipType type, std::uint16_t base, std::uint8_t irq) {
        platform::Uart16550* c = platform::serial::InstallChip(number, type, base, irq);
        platform::serial::ConnectWire(number, &wire);
        return c;
    }
    platform::Uart16550* Com1(ChipType type) {
        chip = Board(1, type, kCom1Base, kCom1Irq);
        return chip;
    }

    // Opens COM1 at 115200 8N1 with the options given.
    comm::CommPort* OpenCom1(std::uint16_t options = 0x0077 | comm::kOptRaiseLinesOnOpen,
                             std::uint16_t inSize = 5000, std::uint16_t outSize = 5000) {
        comm::CommPort* port = nullptr;
        comm::PortDriver.OpenPort(port, 0, 115200, 0, 8, 1, inSize, outSize, options);
        return port;
    }

    // Runs safe points until Done holds (or a generous limit passes); true when it held.
    template <typename Done>
    bool RunUntil(Done done, int limit = 200000) {
        for (int k = 0; k < limit; ++k) {
            if (done()) return true;
            platform::events::SafePoint();
        }
        return done();
    }
    void RunSafePoints(int count) {
        for (int k = 0; k < count; ++k) platform::events::SafePoint();
    }

    // Writes a register straight through the bus, as another program would.
    static void Poke(std::uint16_t base, std::uint8_t offset, std::uint8_t value) {
        platform::io::PortOut(static_cast<std::uint16_t>(base + offset), value);
    }
    static std::uint8_t Peek(std::uint16_t base, std::uint8_t offset) {
        return platform::io::PortIn(static_cast<std::uint16_t>(base + offset));
    }
    static void PokeDivisor(std::uint16_t base, std::uint16_t divisor, std::uint8_t lcr) {
        Poke(base, 3, 0x80);
        Poke(base, 0, static_cast<std::uint8_t>(divisor));
        Poke(base, 1, static_cast<std::uint8_t>(divisor >> 8));
        Poke(base, 3, lcr);
    }
};

// Count bytes running through every value 0 to 255, so that order and lost bytes show.
inline std::string AllBytes(std::size_t count) {
    std::string s;
    for (std::size_t k = 0; k < count; ++k) s.push_back(static_cast<char>(k & 0xFF));
    return s;
}

// Count letters A to Z repeated: no flow-control characters among them.
inline std::string Letters(std::size_t count) {
    std::string s;
    for (std::size_t k = 0; k < count; ++k) s.push_back(static_cast<char>('A' + k % 26));
    return s;
}

}  // namespace uarttest
