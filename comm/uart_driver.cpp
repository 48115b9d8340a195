#include "comm/uart_driver.h"

#include <algorithm>

#include "comm/comm_util.h"
#include "comm/uart_detect.h"
#include "comm/uart_registers.h"
#include "platform/core/cpu.h"
#include "platform/runtime/runtime.h"

namespace comm {

using namespace uart;

namespace {

// GetLine's wait for the transmitter to drain before it touches the divisor latch.
constexpr int kLineReadPolls = 30000;
// The other waits for the transmitter have no limit on a PC. Here a wire whose far end stops
// reading holds the chip's transmitter for as long as it likes, so they give up after as
// many polls as GetLine allows and write anyway: the chip keeps a byte written while THRE is
// low and sends it after the one before, so nothing is lost and the door does not hang with
// interrupts off.
constexpr long kTransmitterPolls = kLineReadPolls;

std::uint8_t ParityBits(std::uint8_t parity) {
    static constexpr std::uint8_t kBits[kParityCount] = {0x00, 0x08, 0x18, 0x28, 0x38};
    return kBits[parity];
}

void ExitProcedureOfDriver();
platform::runtime::ExitProcedure savedExitProc = nullptr;

// --- ring helpers ---
std::uint8_t* Advance(std::uint8_t* at, std::uint8_t* start, std::uint8_t* end) {
    ++at;
    return at == end ? start : at;
}

std::uint16_t Base(const CommPort* Port) {
    return Port->BaseAddr;
}

// Reads a register and drops the value; reading clears a pending condition.
void Discard(std::uint16_t base, Reg reg) {
    static_cast<void>(ReadUart(base, reg));
}

// Reading line status, modem status, receive buffer and IIR clears every pending source.
void ClearPendingConditions(std::uint16_t base) {
    Discard(base, Reg::LineStatus);
    Discard(base, Reg::ModemStatus);
    Discard(base, Reg::Data);
    Discard(base, Reg::IntIdent);
}

bool WaitForLineStatus(std::uint16_t base, std::uint8_t bit, long polls) {
    for (long k = 0; k < polls; ++k) {
        if ((ReadUart(base, Reg::LineStatus) & bit) != 0) return true;
    }
    return false;
}

// Sends one character ahead of the ring, straight into the transmit holding register.
void DirectTransmit(CommPort* Port, std::uint8_t Ch) {
    // Interrupts stay off from the THRE test to the write, so that the handler cannot fill
    // the holding register in between and have its character overwritten.
    bool wasEnabled = platform::cpu::DisableInterrupts();
    if (Port->ThreEnabled) Port->TxIdle = false;
    WaitForLineStatus(Base(Port), kLsrThrEmpty, kTransmitterPolls);
    WriteUart(Base(Port), Reg::Data, Ch);
    platform::cpu::RestoreInterrupts(wasEnabled);
}

// False when the modem lines or a received XOFF hold sending (TxHeld says which).
bool SendingAllowed(CommPort* Port) {
    if (((Port->ModemStatus ^ Port->HoldPolarity) & Port->HoldMask) != 0) {
        Port->TxHeld = kHeldByLines;
        return false;
    }
    if ((Port->SoftFlow & kSoftObeysXoff) != 0) {
        Port->TxHeld = kHeldByXoff;
        if (Port->RemoteXoff) return false;
    }
    return true;
}

// The character at OutTail leaves the ring for the transmit holding register.
void TakeNextChar(CommPort* Port) {
    Port->TxHeld = kNotHeld;
    --Port->OutCount;
    Port->OutTail = Advance(Port->OutTail, Port->OutBuf, Port->OutEnd);
}

// Sends the character at OutTail unless the modem lines or a received XOFF hold sending.
void SendNextChar(CommPort* Port) {
    // Nothing queued: a transmit started on an empty ring would send a stale byte and wrap
    // OutCount round to 65535.
    if (Port->OutCount == 0) return;
    if (!SendingAllowed(Port)) return;
    WriteUart(Base(Port), Reg::IntEnable, kIerSending);
    Port->ThreEnabled = true;
    DirectTransmit(Port, *Port->OutTail);
    TakeNextChar(Port);
}

// A 16550A with its FIFOs on takes this many characters after each transmitter-empty
// interrupt: the holding register's empty state means the whole transmit FIFO is.
constexpr int kTransmitFifoDepth = 16;

bool TransmitFifoWorks(std::uint8_t ident) {
    return (ident & kIirFifoMask) == kIirFifoMask;
}

// The rest of a transmit FIFO after the first character of a transmitter-empty interrupt:
// written as one string (REP OUTSB), without waiting for THRE, since the FIFO has room for
// all of them. The modem lines and XOFF are obeyed for every character as for one sent
// alone: only this handler changes ModemStatus and RemoteXoff, so what held or let the first
// character go holds for the string.
void FillTransmitFifo(CommPort* Port) {
    std::uint16_t count = std::min<std::uint16_t>(Port->OutCount, kTransmitFifoDepth - 1);
    if (count == 0 || !SendingAllowed(Port)) return;
    while (count != 0) {
        // The ring wraps: at most two strings.
        std::uint16_t run = std::min<std::uint16_t>(
            count, static_cast<std::uint16_t>(Port->OutEnd - Port->OutTail));
        WriteUartBytes(Base(Port), Reg::Data, Port->OutTail, run);
        Port->OutCount = static_cast<std::uint16_t>(Port->OutCount - run);
        Port->OutTail += run;
        if (Port->OutTail == Port->OutEnd) Port->OutTail = Port->OutBuf;
        count = static_cast<std::uint16_t>(count - run);
    }
    Port->TxHeld = kNotHeld;
}

// --- interrupt controller lines ---
bool OnSlave(std::uint8_t irq) {
    return irq >= kIrqLinesPerPic && irq < kIrqLineCount;
}
// IRQs outside 0 to 15 (only SetPortResources can give one) have no controller line: the
// port is then left off both controllers and runs without interrupts reaching it.
bool HasIrqLine(std::uint8_t irq) {
    return irq < kIrqLineCount;
}
std::uint16_t MaskRegister(std::uint8_t irq) {
    return OnSlave(irq) ? kPicSlaveMask : kPicMasterMask;
}
std::uint8_t MaskBit(std::uint8_t irq) {
    return static_cast<std::uint8_t>(1u << (irq % kIrqLinesPerPic));
}

void MaskIrq(std::uint8_t irq) {
    if (!HasIrqLine(irq)) return;
    std::uint16_t reg = MaskRegister(irq);
    platform::io::PortOut(reg, static_cast<std::uint8_t>(platform::io::PortIn(reg) | MaskBit(irq)));
}

void UnmaskIrq(std::uint8_t irq) {
    if (!HasIrqLine(irq)) return;
    std::uint16_t reg = MaskRegister(irq);
    platform::io::PortOut(reg,
                          static_cast<std::uint8_t>(platform::io::PortIn(reg) & ~MaskBit(irq)));
    if (OnSlave(irq)) {
        platform::io::PortOut(
            kPicMasterMask,
            static_cast<std::uint8_t>(platform::io::PortIn(kPicMasterMask) & ~kPicCascadeBit));
    }
}

platform::memory::FarPtr SavedVector(const CommPort* Port) {
    const std::uint8_t* b = &Port->SavedState.Bytes[kStateVector];
    return {static_cast<std::uint16_t>(b[0] | (b[1] << 8)),
            static_cast<std::uint16_t>(b[2] | (b[3] << 8))};
}

// --- the interrupt handler ---
// Before a character is stored: tell the other side to stop once the ring is filling.
void StopFlowIfFilling(CommPort* Port) {
    if ((Port->SoftFlow & kSoftSendsXoff) != 0 &&
        static_cast<std::int16_t>(Port->InCount) >= static_cast<std::int16_t>(Port->XoffLimit) &&
        !Port->XoffSent) {
        Port->XoffSent = true;
        DirectTransmit(Port, Port->XoffChar);
    }
    if ((Port->FlowLines & (kMcrDtr | kMcrRts)) != 0 && Port->InCount >= Port->FlowStopLimit &&
        !Port->RxStopped) {
        Port->ModemControl ^= Port->FlowLines;
        Port->RxStopped = true;
        WriteUart(Base(Port), Reg::ModemControl, Port->ModemControl);
    }
}

// Received data: with the FIFO on, everything waiting is taken in this one pass.
void ServiceReceive(CommPort* Port, std::uint8_t ident) {
    for (;;) {
        std::uint8_t ch = ReadUart(Base(Port), Reg::Data);
        bool isFlowChar = false;
        if ((Port->SoftFlow & kSoftObeysXoff) != 0) {
            if (ch == Port->XoffChar) {
                Port->RemoteXoff = true;
                isFlowChar = true;
            } else if (ch == Port->XonChar) {
                Port->RemoteXoff = false;
                if (Port->OutCount != 0) SendNextChar(Port);
                isFlowChar = true;
            }
        }
        if (!isFlowChar) {
            StopFlowIfFilling(Port);
            if (Port->InCount >= Port->InBufSize) {
                ++Port->RxLost;
                return;
            }
            *Port->InHead = ch;
            ++Port->InCount;
            Port->InHead = Advance(Port->InHead, Port->InBuf, Port->InEnd);
        }
        if ((ident & kIirFifoMask) == 0) return;
        std::uint8_t status = ReadUart(Base(Port), Reg::LineStatus);
        Port->LineStatus |= status;
        if ((status & kLsrDataReady) == 0) return;
    }
}

void ServiceTransmitEmpty(CommPort* Port, std::uint8_t ident) {
    Port->TxIdle = true;
    Port->LineStatus |= ReadUart(Base(Port), Reg::LineStatus);
    if (Port->OutCount != 0 && Port->TxHeld == kNotHeld) {
        SendNextChar(Port);
        // One interrupt serves a FIFO's worth, not one character.
        if (Port->TxHeld == kNotHeld && TransmitFifoWorks(ident)) FillTransmitFifo(Port);
    } else {
        WriteUart(Base(Port), Reg::IntEnable, kIerIdle);
        Port->ThreEnabled = false;
    }
}

void ServiceModemStatus(CommPort* Port) {
    std::uint8_t status = ReadUart(Base(Port), Reg::ModemStatus);
    Port->ModemStatus = static_cast<std::uint8_t>(status | (Port->ModemStatus & kMsrKeptDeltas));
    if (Port->OutCount != 0) SendNextChar(Port);
}

void ServicePort(CommPort* Port) {
    std::uint8_t ident = ReadUart(Base(Port), Reg::IntIdent);
    while ((ident & kIirNothingPending) == 0) {
        switch (ident & kIirSourceMask) {
            case kIirLineStatus:
                Port->LineStatus |= ReadUart(Base(Port), Reg::LineStatus);
                break;
            case kIirReceivedData:
                ServiceReceive(Port, ident);
                break;
            case kIirTransmitEmpty:
                ServiceTransmitEmpty(Port, ident);
                break;
            case kIirModemStatus:
                ServiceModemStatus(Port);
                break;
        }
        ident = ReadUart(Base(Port), Reg::IntIdent);
    }
    if ((Port->Options & kOptSecondPic) != 0) {
        platform::io::PortOut(kPicSlaveCommand, kPicEndOfInterrupt);
    }
    platform::io::PortOut(kPicMasterCommand, kPicEndOfInterrupt);
    if (!Port->Is8250B) {
        // Off and on again: a condition that arose during the handler raises a new edge.
        std::uint8_t enabled = ReadUart(Base(Port), Reg::IntEnable);
        WriteUart(Base(Port), Reg::IntEnable, 0);
        WriteUart(Base(Port), Reg::IntEnable, enabled);
    }
}

template <int Entry>
void InterruptEntry(platform::cpu::Registers&) {
    CommPort* port = PortTable[Entry];
    if (port != nullptr) {
        ServicePort(port);
    } else {
        // A vector left pointing here after its port went: end the interrupt so the
        // controller does not stay blocked.
        platform::io::PortOut(kPicMasterCommand, kPicEndOfInterrupt);
    }
}

constexpr platform::cpu::NativeHandler kEntries[kUartEntryCount + 1] = {
    nullptr,           InterruptEntry<1>, InterruptEntry<2>, InterruptEntry<3>, InterruptEntry<4>,
    InterruptEntry<5>, InterruptEntry<6>, InterruptEntry<7>, InterruptEntry<8>,
};

// --- open helpers ---
bool SizeOk(std::uint16_t size) {
    return InRange(size, kMinRingSize, kMaxRingSize);
}

void FreePort(CommPort*& port) {
    FreeAndNil(port->InBuf, port->InBufSize);
    FreeAndNil(port->OutBuf, port->OutBufSize);
    FreeAndNil(port, static_cast<std::uint16_t>(sizeof(CommPort)));
}

void InitialisePort(CommPort* Port, std::uint16_t InSize, std::uint16_t OutSize) {
    ResetPortRecord(*Port);
    Port->CanPeek = true;
    Port->InBufSize = InSize;
    Port->OutBufSize = OutSize;
    Port->InHead = Port->InTail = Port->InBuf;
    Port->InEnd = Port->InBuf + InSize;
    Port->OutHead = Port->OutTail = Port->OutBuf;
    Port->OutEnd = Port->OutBuf + OutSize;
    Port->Options = kDefaultOptions;
    Port->BufferedTx = true;
    Port->ThreEnabled = false;
    Port->RxLost = 0;
    Port->CloseProc = UartClosePort;
}

bool FramingOk(std::uint8_t Parity, std::uint8_t DataBits, std::uint8_t StopBits) {
    return Parity < kParityCount && InRange(DataBits, 5, 8) && InRange(StopBits, 1, 2);
}

void ExitProcedureOfDriver() {
    platform::runtime::ExitProc = savedExitProc;
}

}  // namespace

platform::memory::FarPtr UartEntryAddress[kUartEntryCount + 1];

// --- open and close ---
void UartOpenPortKeep(CommPort*& Port, std::uint8_t ComIndex, std::uint16_t InSize,
                      std::uint16_t OutSize) {
    CommResult = 0;
    Port = nullptr;
    if (!SizeOk(InSize) || !SizeOk(OutSize)) {
        CommResult = BadBufferSize;
        return;
    }
    CommPort* port = nullptr;
    if (!AllocChecked(port, static_cast<std::uint16_t>(sizeof(CommPort)))) {
        CommResult = OutOfMemory;
        return;
    }
    port->OutBuf = nullptr;
    port->InBufSize = InSize;
    port->OutBufSize = OutSize;
    if (!AllocChecked(port->InBuf, InSize) || !AllocChecked(port->OutBuf, OutSize)) {
        CommResult = OutOfMemory;
        FreePort(port);
        return;
    }
    // There is no table entry past COM8, so no UART can answer there.
    if (ComIndex >= kUartComPorts) {
        CommResult = NoUart;
        FreePort(port);
        return;
    }
    SelectCom34(ComIndex);
    port->BaseAddr = UartBaseTable[ComIndex];
    port->IntVector = UartVectorTable[ComIndex];
    port->ComIndex = ComIndex;
    if (!UartPresent(port->BaseAddr)) {
        CommResult = NoUart;
        FreePort(port);
        return;
    }
    SaveUartState(port->BaseAddr, port->SavedState);
    if (!TakeUartSlot(port)) {
        FreePort(port);
        return;
    }
    InitialisePort(port, InSize, OutSize);
    port->Is8250B = DetectUart(port->BaseAddr, false) == Uart8250B;
    UartGetLine(port, port->Baud, port->Parity, port->DataBits, port->StopBits, true);
    port->LineControl = 0;
    bool dtr = false, rts = false;
    UartGetModemLines(port, dtr, rts);
    port->Irq = UartIrqTable[ComIndex];
    UartDeactivatePort(port, false);
    UartActivatePort(port, true);
    Port = port;
}

void UartOpenPort(CommPort*& Port, std::uint8_t ComIndex, std::uint32_t Baud, std::uint8_t Parity,
                  std::uint8_t DataBits, std::uint8_t StopBits, std::uint16_t InSize,
                  std::uint16_t OutSize, std::uint16_t Options) {
    UartOpenPortKeep(Port, ComIndex, InSize, OutSize);
    if (CommResult != 0) return;
    UartSetLine(Port, Baud, Parity, DataBits, StopBits);
    if (CommResult != 0) {
        CommPort* port = Port;
        UartDeactivatePort(port, true);
        ReleaseSlot(port);
        FreePort(port);
        Port = nullptr;
        return;
    }
    Port->Options = static_cast<std::uint16_t>(Options | (Port->Options & kOptSecondPic));
    bool raise = (Port->Options & kOptRaiseLinesOnOpen) != 0;
    UartSetModemLines(Port, raise, raise);
}

void UartClosePort(CommPort*& Port) {
    CommResult = 0;
    if (Port == nullptr) return;
    // Port may be the PortTable entry itself, which ReleaseSlot clears.
    CommPort* port = Port;
    std::uint16_t base = Base(port);
    UartDeactivatePort(port, false);
    if ((port->Options & kOptRestoreOnClose) != 0) {
        RestoreUartState(base, port->SavedState);
    } else {
        platform::cpu::SetVector(port->IntVector, SavedVector(port));
        port->ModemControl = static_cast<std::uint8_t>(port->ModemControl & ~kMcrOut2);
        WriteUart(base, Reg::ModemControl, port->ModemControl);
    }
    if ((port->Options & kOptDropLinesOnClose) != 0) WriteUart(base, Reg::ModemControl, 0);
    ClearPendingConditions(base);
    ReleaseSlot(port);
    FreePort(port);
    Port = nullptr;
}

// --- line settings ---
void UartSetLine(CommPort* Port, std::uint32_t Baud, std::uint8_t Parity, std::uint8_t DataBits,
                 std::uint8_t StopBits) {
    CommResult = 0;
    if (Baud != 0 && (Baud < kMinBaud || Baud > kMaxBaud)) {
        ReportError(Port, BadSpeed);
        return;
    }
    // Framing codes outside the tables have no line control encoding; refuse them before
    // anything is written, as a bad speed is.
    if (!FramingOk(Parity, DataBits, StopBits)) {
        ReportError(Port, InvalidArgument);
        return;
    }
    std::uint16_t base = Base(Port);
    if (Baud != 0) {
        std::uint16_t divisor = static_cast<std::uint16_t>(kUartClock / Baud);
        bool wasEnabled = platform::cpu::DisableInterrupts();
        WriteUart(base, Reg::LineControl, kLcrDivisorLatch);
        WriteUart(base, DivisorLow, static_cast<std::uint8_t>(divisor));
        WriteUart(base, DivisorHigh, static_cast<std::uint8_t>(divisor >> 8));
        WriteUart(base, Reg::LineControl, Port->LineControl);
        platform::cpu::RestoreInterrupts(wasEnabled);
        Port->Baud = Baud;
    }
    Port->LineControl = static_cast<std::uint8_t>(ParityBits(Parity) | (DataBits - 5) |
                                                  (StopBits == 2 ? kLcrTwoStopBits : 0));
    WriteUart(base, Reg::LineControl, Port->LineControl);
    Port->Parity = Parity;
    Port->DataBits = DataBits;
    Port->StopBits = StopBits;
    if (Baud != 0) {
        Port->LineStatus = ReadUart(base, Reg::LineStatus);
        Port->ModemStatus = ReadUart(base, Reg::ModemStatus);
        Discard(base, Reg::Data);
        Discard(base, Reg::IntIdent);
    }
}

void UartGetLine(CommPort* Port, std::uint32_t& Baud, std::uint8_t& Parity, std::uint8_t& DataBits,
                 std::uint8_t& StopBits, bool FromPort) {
    if (FromPort) {
        std::uint16_t base = Base(Port);
        bool wasEnabled = platform::cpu::DisableInterrupts();
        WaitForLineStatus(base, kLsrTransmitterEmpty, kLineReadPolls);
        std::uint8_t lineControl = ReadUart(base, Reg::LineControl);
        WriteUart(base, Reg::LineControl, kLcrDivisorLatch);
        std::uint16_t divisor = ReadUart(base, DivisorLow);
        divisor = static_cast<std::uint16_t>(divisor | (ReadUart(base, DivisorHigh) << 8));
        WriteUart(base, Reg::LineControl, lineControl);
        platform::cpu::RestoreInterrupts(wasEnabled);

        Port->Baud = divisor == 0 ? kUartClock : kUartClock / divisor;
        Port->DataBits = static_cast<std::uint8_t>((lineControl & kLcrDataBitsMask) + 5);
        Port->StopBits = (lineControl & kLcrTwoStopBits) != 0 ? 2 : 1;
        std::uint8_t parityField = (lineControl >> kLcrParityShift) & 7;
        // Parity off (an even field) is None; 1, 3, 5, 7 are Odd, Even, Mark, Space.
        Port->Parity = (parityField & 1) == 0 ? 0 : static_cast<std::uint8_t>(parityField / 2 + 1);
    }
    Baud = Port->Baud;
    Parity = Port->Parity;
    DataBits = Port->DataBits;
    StopBits = Port->StopBits;
}

void UartSetModemLines(CommPort* Port, bool DTR, bool RTS) {
    Port->ModemControl =
        static_cast<std::uint8_t>(kMcrOut2 | (DTR ? kMcrDtr : 0) | (RTS ? kMcrRts : 0));
    WriteUart(Base(Port), Reg::ModemControl, Port->ModemControl);
}

void UartGetModemLines(CommPort* Port, bool& DTR, bool& RTS) {
    Port->ModemControl = ReadUart(Base(Port), Reg::ModemControl);
    DTR = (Port->ModemControl & kMcrDtr) != 0;
    RTS = (Port->ModemControl & kMcrRts) != 0;
}

// --- receiving ---
void UartGetChar(CommPort* Port, std::uint8_t& Ch) {
    CommResult = 0;
    if (Port->InCount == 0) {
        Ch = kNoChar;
        ReportError(Port, NothingToRead + kReportedOffset);
        CommResult = NothingToRead;
        return;
    }
    Ch = *Port->InTail;
    Port->InTail = Advance(Port->InTail, Port->InBuf, Port->InEnd);
    --Port->InCount;

    std::uint16_t code = 0;
    bool wasEnabled = platform::cpu::DisableInterrupts();
    std::uint8_t status = Port->LineStatus;
    if ((status & kLsrOverrun) != 0) {
        code = RxOverrun;
    } else if ((status & kLsrParityError) != 0) {
        code = RxParityError;
    } else if ((status & kLsrFramingError) != 0) {
        code = RxFramingError;
    }
    if (code != 0) {
        Port->LineStatus = static_cast<std::uint8_t>(Port->LineStatus & ~kLsrReceiveErrors);
    } else if (Port->RxLost != 0) {
        code = BufferOverflow;
        Port->RxLost = 0;
    }
    platform::cpu::RestoreInterrupts(wasEnabled);
    if (code != 0) ReportError(Port, code + kReportedOffset);

    if (Port->FlowLines != 0 && Port->RxStopped && Port->InCount < Port->FlowResumeLimit) {
        Port->ModemControl ^= Port->FlowLines;
        WriteUart(Base(Port), Reg::ModemControl, Port->ModemControl);
        Port->RxStopped = false;
    }
    if (Port->SoftFlow != 0 && Port->XoffSent && Port->InCount < Port->XonLimit) {
        Port->XoffSent = false;
        DirectTransmit(Port, Port->XonChar);
    }
}

// Leaves CommResult alone when it finds the character: a wait that peeks after its time ran
// out still reports the time-out.
void UartPeekChar(CommPort* Port, std::uint8_t& Ch, std::uint16_t Index) {
    // Callers count from 1; there is no character before the next one.
    if (Index == 0) {
        Ch = kNoChar;
        ReportError(Port, InvalidArgument);
        return;
    }
    if (Port->InCount < Index) {
        Ch = kNoChar;
        ReportError(Port, NothingToRead + kReportedOffset);
        CommResult = NothingToRead;
        return;
    }
    std::uint32_t offset = static_cast<std::uint32_t>(Port->InTail - Port->InBuf) + Index - 1;
    Ch = Port->InBuf[offset % Port->InBufSize];
}

bool UartCharReady(CommPort* Port) {
    return Port->InCount > 0;
}

// --- sending ---
namespace {

// Straight into the holding register when it is empty.
[[gnu::noinline]] void PutCharUnbuffered(CommPort* Port, std::uint8_t Ch) {
    if ((ReadUart(Base(Port), Reg::LineStatus) & kLsrThrEmpty) != 0) {
        WriteUart(Base(Port), Reg::Data, Ch);
    } else {
        ReportError(Port, BufferOverflow + kReportedOffset);
    }
}

}  // namespace

void UartPutChar(CommPort* Port, std::uint8_t Ch) {
    CommResult = 0;
    if (!Port->BufferedTx) return PutCharUnbuffered(Port, Ch);
    if (Port->OutCount >= Port->OutBufSize)
        return ReportError(Port, BufferOverflow + kReportedOffset);
    bool wasEnabled = platform::cpu::DisableInterrupts();
    *Port->OutHead = Ch;
    ++Port->OutCount;
    Port->OutHead = Advance(Port->OutHead, Port->OutBuf, Port->OutEnd);
    // StartTransmit, whose test of TxIdle is all it does while a transmission runs.
    if (Port->TxIdle) UartStartTransmit(Port);
    platform::cpu::RestoreInterrupts(wasEnabled);
}

void UartStartTransmit(CommPort* Port) {
    // Every register access is a point where the handler may run; with interrupts on, a
    // transmit interrupt between enabling it and the write would send the same slot twice.
    bool wasEnabled = platform::cpu::DisableInterrupts();
    if (Port->TxIdle) SendNextChar(Port);
    platform::cpu::RestoreInterrupts(wasEnabled);
}

bool UartTransmitReady(CommPort* Port) {
    if (Port->BufferedTx) return Port->OutCount < Port->OutBufSize;
    return (ReadUart(Base(Port), Reg::LineStatus) & kLsrThrEmpty) != 0;
}

void UartSendBreak(CommPort* Port) {
    std::uint16_t base = Base(Port);
    std::uint8_t lineControl = ReadUart(base, Reg::LineControl);
    bool wasEnabled = platform::cpu::DisableInterrupts();
    WaitForLineStatus(base, kLsrThrEmpty, kTransmitterPolls);
    WriteUart(base, Reg::Data, 0);
    WaitForLineStatus(base, kLsrThrEmpty, kTransmitterPolls);
    WriteUart(base, Reg::LineControl, static_cast<std::uint8_t>(lineControl | kLcrBreak));
    WaitForLineStatus(base, kLsrTransmitterEmpty, kTransmitterPolls);
    WriteUart(base, Reg::LineControl, lineControl);
    platform::cpu::RestoreInterrupts(wasEnabled);
}

// --- interrupts on and off ---
void UartActivatePort(CommPort* Port, bool InstallVector) {
    std::uint16_t base = Base(Port);
    bool wasEnabled = platform::cpu::DisableInterrupts();
    WriteUart(base, Reg::IntEnable, 0);
    WriteUart(base, Reg::IntEnable, kIerIdle);
    Port->LineStatus = ReadUart(base, Reg::LineStatus);
    Port->ModemStatus = ReadUart(base, Reg::ModemStatus);
    Discard(base, Reg::Data);
    Discard(base, Reg::IntIdent);
    Port->Irq = UartIrqTable[Port->ComIndex];
    MaskIrq(Port->Irq);
    if (OnSlave(Port->Irq)) {
        Port->Options |= kOptSecondPic;
    } else {
        Port->Options = static_cast<std::uint16_t>(Port->Options & ~kOptSecondPic);
    }
    if (InstallVector) {
        platform::cpu::SetVector(Port->IntVector, UartEntryAddress[Port->HandlerSlot]);
    }
    UnmaskIrq(Port->Irq);
    Port->ModemControl = static_cast<std::uint8_t>(ReadUart(base, Reg::ModemControl) | kMcrOut2);
    WriteUart(base, Reg::ModemControl, Port->ModemControl);
    Port->TxIdle = true;
    Port->ThreEnabled = false;
    platform::cpu::RestoreInterrupts(wasEnabled);
}

void UartDeactivatePort(CommPort* Port, bool RestoreVector) {
    std::uint16_t base = Base(Port);
    bool wasEnabled = platform::cpu::DisableInterrupts();
    Port->ModemControl = static_cast<std::uint8_t>(Port->ModemControl & ~kMcrOut2);
    WriteUart(base, Reg::ModemControl, Port->ModemControl);
    WriteUart(base, Reg::IntEnable, 0);
    ClearPendingConditions(base);
    MaskIrq(Port->Irq);
    if (RestoreVector) platform::cpu::SetVector(Port->IntVector, SavedVector(Port));
    platform::cpu::RestoreInterrupts(wasEnabled);
}

// --- status ---
std::uint8_t UartGetLineStatus(CommPort* Port) {
    Port->LineStatus = ReadUart(Base(Port), Reg::LineStatus);
    return Port->LineStatus;
}

std::uint8_t UartGetModemStatus(CommPort* Port) {
    return Port->ModemStatus;
}

// --- flow control ---
namespace {

bool LimitsOk(const CommPort* Port, std::uint16_t StopAt, std::uint16_t ResumeAt) {
    return InRange(StopAt, kMinRingSize, Port->InBufSize) &&
           InRange(ResumeAt, kMinRingSize, StopAt);
}

}  // namespace

void UartSetHardwareFlow(CommPort* Port, bool Enable, std::uint16_t StopAt, std::uint16_t ResumeAt,
                         std::uint16_t Flags) {
    CommResult = 0;
    if (!Enable) {
        // A line that is dropped now stays dropped.
        Port->FlowLines = 0;
        Port->HoldMask = 0;
        return;
    }
    if (Flags == 0) {
        ReportError(Port, InvalidArgument);
        return;
    }
    if ((Flags & (kHwDtrFlow | kHwRtsFlow)) != 0 && !LimitsOk(Port, StopAt, ResumeAt)) {
        ReportError(Port, BadFlowLimits);
        return;
    }
    Port->HoldPolarity = 0;
    Port->HoldMask = 0;
    if ((Flags & kHwDsrHold) != 0) {
        Port->HoldMask |= kMsrDsr;
        if ((Flags & kHwDsrLowGo) == 0) Port->HoldPolarity |= kMsrDsr;
    }
    if ((Flags & kHwCtsHold) != 0) {
        Port->HoldMask |= kMsrCts;
        if ((Flags & kHwCtsLowGo) == 0) Port->HoldPolarity |= kMsrCts;
    }
    Port->FlowLineLevel = 0;
    Port->FlowLines = 0;
    if ((Flags & kHwDtrFlow) != 0) {
        Port->FlowLines |= kMcrDtr;
        if ((Flags & kHwDtrLowGo) == 0) Port->FlowLineLevel |= kMcrDtr;
    }
    if ((Flags & kHwRtsFlow) != 0) {
        Port->FlowLines |= kMcrRts;
        if ((Flags & kHwRtsLowGo) == 0) Port->FlowLineLevel |= kMcrRts;
    }
    Port->FlowStopLimit = StopAt;
    Port->FlowResumeLimit = ResumeAt;
}

std::uint8_t UartHardwareFlowState(CommPort* Port) {
    if (Port->FlowLines == 0 && Port->HoldMask == 0) return kFlowOff;
    bool sendHeld = Port->TxHeld == kHeldByLines;
    if (Port->RxStopped && sendHeld) return kFlowBothHeld;
    if (sendHeld) return kFlowSendHeld;
    if (Port->RxStopped) return kFlowReceiveStopped;
    return kFlowOn;
}

void UartSetSoftwareFlow(CommPort* Port, bool Enable, std::uint16_t StopAt, std::uint16_t ResumeAt,
                         std::uint8_t Flags) {
    CommResult = 0;
    if (!Enable) {
        Port->SoftFlow = 0;
        return;
    }
    if ((Flags & kSoftSendsXoff) != 0 && !LimitsOk(Port, StopAt, ResumeAt)) {
        ReportError(Port, BadFlowLimits);
        return;
    }
    Port->SoftFlow = Flags;
    Port->XoffLimit = StopAt;
    Port->XonLimit = ResumeAt;
    Port->RemoteXoff = false;
    Port->XoffSent = false;
}

std::uint8_t UartSoftwareFlowState(CommPort* Port) {
    if (Port->SoftFlow == 0) return kFlowOff;
    if (Port->XoffSent && Port->RemoteXoff) return kFlowBothHeld;
    if (Port->XoffSent) return kFlowReceiveStopped;
    if (Port->RemoteXoff) return kFlowSendHeld;
    return kFlowOn;
}

void UartSetFlowChars(CommPort* Port, std::uint8_t Xon, std::uint8_t Xoff, bool Resume) {
    CommResult = 0;
    if (Resume && Port->RemoteXoff) {
        Port->RemoteXoff = false;
        if (Port->OutCount > 0) UartStartTransmit(Port);
    }
    if (Xon != Xoff) {
        Port->XonChar = Xon;
        Port->XoffChar = Xoff;
    }
}

// --- buffers ---
void UartBufferStatus(CommPort* Port, std::uint16_t& InFree, std::uint16_t& OutFree,
                      std::uint16_t& InUsed, std::uint16_t& OutUsed) {
    InUsed = Port->InCount;
    OutUsed = Port->OutCount;
    InFree = static_cast<std::uint16_t>(Port->InBufSize - InUsed);
    OutFree = static_cast<std::uint16_t>(Port->OutBufSize - OutUsed);
}

void UartFlushBuffers(CommPort* Port, bool Input, bool Output) {
    CommResult = 0;
    if (Input) {
        bool wasEnabled = platform::cpu::DisableInterrupts();
        Port->InTail = Port->InHead;
        Port->InCount = 0;
        platform::cpu::RestoreInterrupts(wasEnabled);
        if (Port->RxStopped) {
            Port->RxStopped = false;
            if ((Port->FlowLines & kMcrDtr) != 0) {
                UartSetModemLines(Port, (Port->FlowLineLevel & kMcrDtr) != 0,
                                  (Port->ModemControl & kMcrRts) != 0);
            }
            if ((Port->FlowLines & kMcrRts) != 0) {
                UartSetModemLines(Port, (Port->ModemControl & kMcrDtr) != 0,
                                  (Port->FlowLineLevel & kMcrRts) != 0);
            }
        }
        if (Port->SoftFlow != 0 && Port->XoffSent) {
            Port->XoffSent = false;
            UartPutChar(Port, Port->XonChar);
        }
    }
    if (Output) {
        bool wasEnabled = platform::cpu::DisableInterrupts();
        Port->OutTail = Port->OutHead;
        Port->OutCount = 0;
        platform::cpu::RestoreInterrupts(wasEnabled);
    }
}

// --- installation ---
void InstallUartDriver() {
    PortDriver = kDefaultPortDriver;
    PortDriver.OpenPort = UartOpenPort;
    PortDriver.OpenPortKeep = UartOpenPortKeep;
    PortDriver.ClosePort = UartClosePort;
    PortDriver.SetLine = UartSetLine;
    PortDriver.GetLine = UartGetLine;
    PortDriver.SetModemLines = UartSetModemLines;
    PortDriver.GetModemLines = UartGetModemLines;
    PortDriver.GetChar = UartGetChar;
    PortDriver.PeekChar = UartPeekChar;
    PortDriver.PutChar = UartPutChar;
    PortDriver.StartTransmit = UartStartTransmit;
    PortDriver.CharReady = UartCharReady;
    PortDriver.TransmitReady = UartTransmitReady;
    PortDriver.SendBreak = UartSendBreak;
    PortDriver.ActivatePort = UartActivatePort;
    PortDriver.DeactivatePort = UartDeactivatePort;
    PortDriver.SavePortState = SavePortState;
    PortDriver.RestorePortState = RestorePortState;
    PortDriver.ReportError = ReportError;
    PortDriver.GetLineStatus = UartGetLineStatus;
    PortDriver.GetModemStatus = UartGetModemStatus;
    PortDriver.SetHardwareFlow = UartSetHardwareFlow;
    PortDriver.HardwareFlowState = UartHardwareFlowState;
    PortDriver.SetSoftwareFlow = UartSetSoftwareFlow;
    PortDriver.SoftwareFlowState = UartSoftwareFlowState;
    PortDriver.SetFlowChars = UartSetFlowChars;
    PortDriver.BufferStatus = UartBufferStatus;
    PortDriver.FlushBuffers = UartFlushBuffers;
    PortDriver.SetPortResources = SetPortResources;
}

void UartUnitInit() {
    InstallUartDriver();
    savedExitProc = platform::runtime::ExitProc;
    platform::runtime::ExitProc = ExitProcedureOfDriver;
    for (int k = 1; k <= kUartEntryCount; ++k) {
        UartEntryAddress[k] = platform::cpu::RegisterNative(kEntries[k]);
    }
    ClearHandlerEntries();
    ResetUartTables();
}

}  // namespace comm
