// The 8250/16550 register block and the 8259 registers as the UART driver and its detection
// routines address them. Every access goes through ReadUart/WriteUart with a named register,
// so a wrong offset shows in the code as a wrong name.
#pragma once

#include <cstdint>

#include "platform/core/io.h"

namespace comm::uart {

// Offsets from the port's base address.
enum class Reg : std::uint8_t {
    Data = 0,         // receive buffer on read, transmit holding register on write
    IntEnable = 1,    // IER
    IntIdent = 2,     // IIR on read
    LineControl = 3,  // LCR
    ModemControl = 4,
    LineStatus = 5,
    ModemStatus = 6,
    Scratch = 7,  // missing on the 8250B
};
// The same offsets under their other names.
constexpr Reg DivisorLow = Reg::Data;        // while LCR has kLcrDivisorLatch
constexpr Reg DivisorHigh = Reg::IntEnable;  // while LCR has kLcrDivisorLatch
constexpr Reg FifoControl = Reg::IntIdent;   // FCR on write

inline std::uint8_t ReadUart(std::uint16_t base, Reg reg) {
    return platform::io::PortIn(static_cast<std::uint16_t>(base + static_cast<std::uint8_t>(reg)));
}
inline void WriteUart(std::uint16_t base, Reg reg, std::uint8_t value) {
    platform::io::PortOut(static_cast<std::uint16_t>(base + static_cast<std::uint8_t>(reg)), value);
}
// Count bytes to one register in one string (REP OUTSB).
inline void WriteUartBytes(std::uint16_t base, Reg reg, const std::uint8_t* data,
                           std::size_t count) {
    platform::io::PortOutBytes(static_cast<std::uint16_t>(base + static_cast<std::uint8_t>(reg)),
                               data, count);
}

// IER
constexpr std::uint8_t kIerReceivedData = 0x01;
constexpr std::uint8_t kIerTransmitEmpty = 0x02;
constexpr std::uint8_t kIerLineStatus = 0x04;
constexpr std::uint8_t kIerModemStatus = 0x08;
// A running port: everything but the transmit interrupt, which is on only while sending.
constexpr std::uint8_t kIerIdle = kIerReceivedData | kIerLineStatus | kIerModemStatus;
constexpr std::uint8_t kIerSending = kIerIdle | kIerTransmitEmpty;

// IIR
constexpr std::uint8_t kIirNothingPending = 0x01;
constexpr std::uint8_t kIirSourceMask = 0x06;
constexpr std::uint8_t kIirLineStatus = 0x06;
constexpr std::uint8_t kIirReceivedData = 0x04;
constexpr std::uint8_t kIirTransmitEmpty = 0x02;
constexpr std::uint8_t kIirModemStatus = 0x00;
constexpr std::uint8_t kIirFifoMask = 0xC0;
constexpr int kIirFifoShift = 6;

// FCR
constexpr std::uint8_t kFcrEnable = 0x01;
constexpr std::uint8_t kFcrTrigger1 = 0x01;  // enable, 1-byte trigger
constexpr std::uint8_t kFcrTrigger4 = 0x41;
constexpr std::uint8_t kFcrTrigger8 = 0x81;
constexpr std::uint8_t kFcrTrigger14 = 0xC1;
constexpr std::uint8_t kFcrOff = 0x00;

// LCR
constexpr std::uint8_t kLcrDataBitsMask = 0x03;  // 5 to 8 data bits as 0 to 3
constexpr std::uint8_t kLcrTwoStopBits = 0x04;
constexpr int kLcrParityShift = 3;  // parity field, bits 3 to 5
constexpr std::uint8_t kLcrBreak = 0x40;
constexpr std::uint8_t kLcrDivisorLatch = 0x80;

// MCR
constexpr std::uint8_t kMcrDtr = 0x01;
constexpr std::uint8_t kMcrRts = 0x02;
constexpr std::uint8_t kMcrOut2 = 0x08;  // gates the chip's interrupt onto the bus

// LSR
constexpr std::uint8_t kLsrDataReady = 0x01;
constexpr std::uint8_t kLsrOverrun = 0x02;
constexpr std::uint8_t kLsrParityError = 0x04;
constexpr std::uint8_t kLsrFramingError = 0x08;
constexpr std::uint8_t kLsrReceiveErrors = kLsrOverrun | kLsrParityError | kLsrFramingError;
constexpr std::uint8_t kLsrThrEmpty = 0x20;
constexpr std::uint8_t kLsrTransmitterEmpty = 0x40;

// MSR
constexpr std::uint8_t kMsrDeltaCts = 0x01;
constexpr std::uint8_t kMsrDeltaDsr = 0x02;
constexpr std::uint8_t kMsrDeltaDcd = 0x08;
constexpr std::uint8_t kMsrKeptDeltas = kMsrDeltaCts | kMsrDeltaDsr | kMsrDeltaDcd;
constexpr std::uint8_t kMsrCts = 0x10;
constexpr std::uint8_t kMsrDsr = 0x20;

// Speeds are set as this clock divided by the divisor.
constexpr std::uint32_t kUartClock = 115200;
constexpr std::uint32_t kMinBaud = 10;
constexpr std::uint32_t kMaxBaud = kUartClock;

// The 8259 pair.
constexpr std::uint16_t kPicMasterCommand = 0x20;
constexpr std::uint16_t kPicMasterMask = 0x21;
constexpr std::uint16_t kPicSlaveCommand = 0xA0;
constexpr std::uint16_t kPicSlaveMask = 0xA1;
constexpr std::uint8_t kPicEndOfInterrupt = 0x20;  // non-specific EOI
constexpr std::uint8_t kPicCascadeBit = 0x04;      // master IRQ 2 carries the slave
constexpr std::uint8_t kIrqLinesPerPic = 8;
constexpr std::uint8_t kIrqLineCount = 16;
// The vectors the BIOS programs the pair to: IRQ 0 to 7 at 08h up, IRQ 8 to 15 at 70h up.
constexpr std::uint8_t kMasterVectorBase = 0x08;
constexpr std::uint8_t kSlaveVectorBase = 0x68;  // plus IRQ 8 to 15
constexpr std::uint8_t VectorOfIrq(std::uint8_t irq) {
    return static_cast<std::uint8_t>(irq < kIrqLinesPerPic ? irq + kMasterVectorBase
                                                           : irq + kSlaveVectorBase);
}

}  // namespace comm::uart
