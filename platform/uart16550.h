// A model of the 8250B / 16450 / 16550 / 16550A UART: the register set with the divisor
// latch, interrupt identification, line and modem status, scratch register (not on the
// 8250B), 16-byte FIFOs (working on the 16550A only), loopback, and its interrupt output.
// The chip knows nothing of COM numbers: the board wiring gives it a wire and an IRQ line.
#pragma once

#include <cstdint>
#include <deque>

#include "platform/wire.h"

namespace platform {

enum class UartType { U8250B, U16450, U16550, U16550A };

class Uart16550 {
public:
    // Register offsets from the base address.
    static constexpr std::uint8_t kData = 0;         // RBR read, THR write; DLL with DLAB
    static constexpr std::uint8_t kIntEnable = 1;    // IER; DLM with DLAB
    static constexpr std::uint8_t kIntIdent = 2;     // IIR read, FCR write
    static constexpr std::uint8_t kLineControl = 3;  // LCR, bit 7 DLAB
    static constexpr std::uint8_t kModemControl = 4;
    static constexpr std::uint8_t kLineStatus = 5;
    static constexpr std::uint8_t kModemStatus = 6;
    static constexpr std::uint8_t kScratch = 7;

    explicit Uart16550(UartType type);

    std::uint8_t Read(std::uint8_t offset);
    void Write(std::uint8_t offset, std::uint8_t value);

    void AttachWire(wires::Wire* wire);
    wires::Wire* AttachedWire() const;
    // Called with the chip's interrupt output (already gated by OUT2, as PC boards do).
    void SetIrqOutput(void (*setLevel)(void* context, bool high), void* context);

    // At safe points: take received bytes from the wire while the receive FIFO (or the
    // holding register) has room, follow the wire's modem lines, run the character
    // time-out of the FIFO. True when something changed.
    bool Poll();

    // Tests: line conditions as if they arrived with the next received byte.
    void InjectLineErrors(std::uint8_t lsrBits);  // 0x02 overrun, 0x04 parity, 0x08 framing
    void InjectBreak();

    UartType Type() const;
    std::uint16_t Divisor() const;

    // (Implementation state lives in the .cpp's private members below.)
private:
    struct State;
    State* s_;

public:
    ~Uart16550();
    Uart16550(const Uart16550&) = delete;
    Uart16550& operator=(const Uart16550&) = delete;
};

}  // namespace platform
