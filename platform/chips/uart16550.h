// A model of the 8250B / 16450 / 16550 / 16550A UART: the register set with the divisor
// latch, interrupt identification, line and modem status, scratch register (not on the
// 8250B), 16-byte FIFOs (working on the 16550A only), loopback, and its interrupt output.
// The chip knows nothing of COM numbers: the board wiring gives it a wire and an IRQ line.
//
// There is no baud timing: a byte written to the transmitter goes to the wire at once. When
// the wire takes nothing (the far end is not keeping up) the byte stays in the transmitter,
// THRE and TEMT read low, and it is offered again at every Poll; nothing is ever dropped,
// not even a byte written while THRE is low. Receiving takes from the wire only what the
// receive FIFO (16550A with FIFOs on) or the holding register has room for, so the rest
// waits in the wire; overruns happen only when a test injects one. Data below the FIFO's
// trigger level times out (IIR 0Ch) at the first Poll that brings nothing new.
//
// In loopback the wire is left alone: nothing is sent to it or taken from it, and it keeps
// the DTR and RTS it had, so that a loopback test does not hang up a caller. The interrupt
// output is gated by the OUT2 bit in loopback too.
#pragma once

#include <cstdint>
#include <deque>

#include "platform/serial/wire.h"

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
    static constexpr std::uint8_t kRegisters = 8;

    // The bit clock: divisor 1 is 115200 baud.
    static constexpr std::uint32_t kBaseBaud = 115200;
    static constexpr std::size_t kFifoSize = 16;
    // Offset 7 of the 8250B decodes to nothing: reads float high, writes are lost.
    static constexpr std::uint8_t kNoScratchValue = 0xFF;

    explicit Uart16550(UartType type);

    // A driver's handler polls the line status and rewrites the interrupt enable for every
    // byte it sends: those answers that change nothing are given here, inline, and the rest
    // goes to the register logic.
    std::uint8_t Read(std::uint8_t offset) {
        offset %= kRegisters;
        if (offset == kLineStatus && LineQuiet()) return kQuietLineStatus;
        if (offset == kIntIdent) return ReadIdent();
        return ReadRegister(offset);
    }
    void Write(std::uint8_t offset, std::uint8_t value) {
        offset %= kRegisters;
        if ((lcr_ & kDlabBit) == 0) {
            if (offset == kIntEnable && (value & kIerMask) == ier_) return;
            if (offset == kData) return WriteData(value);
        }
        WriteRegister(offset, value);
    }

    // The chip on the I/O bus: the device's Context is the chip, whose registers begin at
    // the base it was given.
    static std::uint8_t BusIn(void* chip, std::uint16_t port);
    static void BusOut(void* chip, std::uint16_t port, std::uint8_t value);
    // A string of writes to one register (a driver filling the transmit FIFO).
    static void BusOutBytes(void* chip, std::uint16_t port, const std::uint8_t* data,
                            std::size_t count);
    void SetBusBase(std::uint16_t base) { busBase_ = base; }
    // Hook runs once, before the next bus access (the board opens a listening wire then).
    void SetFirstAccessHook(void (*hook)(void* context), void* context) {
        firstAccess_ = hook;
        firstAccessContext_ = context;
    }

    void AttachWire(wires::Wire* wire);
    wires::Wire* AttachedWire() const;
    // Called with the chip's interrupt output (already gated by OUT2, as PC boards do).
    void SetIrqOutput(void (*setLevel)(void* context, bool high), void* context);

    // At safe points: take received bytes from the wire while the receive FIFO (or the
    // holding register) has room, follow the wire's modem lines, offer a held transmitter
    // byte again, run the character time-out of the FIFO. True when something changed.
    bool Poll();
    // The next Poll has something to do: received bytes that wait for room the receiver has,
    // or a character time-out still to run. An idle machine does not sleep then.
    bool HasWork() const {
        if (FifosWork() && !rxTimeout_ && !rx_.empty() && rx_.size() < rxTrigger_) return true;
        return (pendingBreak_ || WireHasInput()) && rx_.size() < RxCapacity();
    }

    // Tests: line conditions as if they arrived with the next received byte.
    void InjectLineErrors(std::uint8_t lsrBits);  // 0x02 overrun, 0x04 parity, 0x08 framing
    // A break arrives at the next Poll: a NUL with the break condition, as the chip shows it.
    void InjectBreak();

    UartType Type() const;
    std::uint16_t Divisor() const;

    Uart16550(const Uart16550&) = delete;
    Uart16550& operator=(const Uart16550&) = delete;

  private:
    // The register bits that the inline paths below test (the others are in the source).
    static constexpr std::uint8_t kDlabBit = 0x80;          // LCR: divisor latch access
    static constexpr std::uint8_t kIerMask = 0x0F;          // IER: the four sources
    static constexpr std::uint8_t kLoopBit = 0x10;          // MCR: loopback
    static constexpr std::uint8_t kQuietLineStatus = 0x60;  // THRE and TEMT, nothing else

    std::uint8_t ReadRegister(std::uint8_t offset);
    void WriteRegister(std::uint8_t offset, std::uint8_t value);

    struct RxByte {
        std::uint8_t Data;
        std::uint8_t Errors;  // LSR error bits that came with it
    };

    bool HasScratch() const { return type_ != UartType::U8250B; }
    bool HasFcr() const { return type_ == UartType::U16550 || type_ == UartType::U16550A; }
    bool FifosWork() const { return type_ == UartType::U16550A && fifoEnabled_; }
    bool Loopback() const { return (mcr_ & kLoopBit) != 0; }
    bool WireHasInput() const { return !Loopback() && wire_ != nullptr && wire_->Available() != 0; }
    // Nothing held, received, waiting in the wire or to be cleared: LSR reads THRE and TEMT
    // and the read changes nothing.
    bool LineQuiet() const {
        return tx_.empty() && rx_.empty() && lsrErrors_ == 0 && !pendingBreak_ && !WireHasInput();
    }
    std::size_t RxCapacity() const { return FifosWork() ? kFifoSize : 1; }
    std::size_t TxCapacity() const { return FifosWork() ? kFifoSize : 1; }

    std::uint8_t ReadData();
    std::uint8_t ReadIdent();
    std::uint8_t ReadLineStatus();
    std::uint8_t ReadModemStatus();
    void WriteData(std::uint8_t value);
    void WriteDataBytes(const std::uint8_t* data, std::size_t count);
    void WriteIntEnable(std::uint8_t value);
    void WriteFifoControl(std::uint8_t value);
    void WriteLineControl(std::uint8_t value);
    void WriteModemControl(std::uint8_t value);

    // The identification of the pending source of highest priority (01h: none).
    std::uint8_t PendingSource() const;
    // The one place that decides the interrupt output.
    void UpdateIrq();

    void Transmit(std::uint8_t value);
    bool DrainTransmitter();
    bool ReceiveFromWire();
    void PushReceived(std::uint8_t data, std::uint8_t errors);
    void LoadTopErrors();
    bool FollowModemLines();
    void SendControlLines();
    void SendLine();

    // Out of line: it runs once per connection.
    void RunFirstAccessHook();

    UartType type_;
    std::uint16_t busBase_ = 0;
    void (*firstAccess_)(void*) = nullptr;
    void* firstAccessContext_ = nullptr;
    wires::Wire* wire_ = nullptr;
    void (*setIrq_)(void*, bool) = nullptr;
    void* irqContext_ = nullptr;
    bool irqHigh_ = false;

    // The receive FIFO (or the holding register alone: never more than RxCapacity). A fixed
    // ring: the interrupt identification asks its size at every register access.
    struct RxFifo {
        RxByte Slots[kFifoSize];
        std::uint8_t Head = 0, Count = 0;
        bool empty() const { return Count == 0; }
        std::size_t size() const { return Count; }
        RxByte& front() { return Slots[Head]; }
        void pop_front() {
            Head = std::uint8_t((Head + 1) % kFifoSize);
            --Count;
        }
        // A byte arriving at a full FIFO is lost, as the chip's overrun loses it.
        void push_back(RxByte b) {
            if (Count == kFifoSize) return;
            Slots[(Head + Count) % kFifoSize] = b;
            ++Count;
        }
        void clear() { Head = Count = 0; }
        bool AnyErrors() const {
            for (std::uint8_t i = 0; i < Count; ++i) {
                if (Slots[(Head + i) % kFifoSize].Errors != 0) return true;
            }
            return false;
        }
    };

    RxFifo rx_;
    std::deque<std::uint8_t> tx_;  // bytes the wire (or the looped-back receiver) refused
    std::uint8_t ier_ = 0, lcr_ = 0, mcr_ = 0, scratch_ = 0;
    std::uint8_t lsrErrors_ = 0;   // OE, PE, FE, BI until LSR is read
    std::uint8_t msrLines_ = 0;    // CTS, DSR, RI, DCD in MSR bits 7-4
    std::uint8_t msrDeltas_ = 0;   // DCTS, DDSR, TERI, DDCD until MSR is read
    std::uint8_t nextErrors_ = 0;  // injected conditions for the next received byte
    bool pendingBreak_ = false;    // an injected break waiting for room in the receiver
    std::uint16_t divisor_ = 0;    // 0: never programmed
    bool fifoEnabled_ = false;
    std::size_t rxTrigger_ = 1;
    bool thrInterrupt_ = false;  // the THRE source, until IIR names it or THR is written
    bool rxTimeout_ = false;     // character time-out pending
    // What the wire was last told, so that it hears only changes.
    bool wireLinesSent_ = false, wireDtr_ = false, wireRts_ = false;
    std::uint32_t wireBaud_ = 0;
    std::uint8_t wireFraming_ = 0xFF;
};

}  // namespace platform
