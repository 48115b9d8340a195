/*
 * Finds out which UART chip sits at a base address, keeps the base, IRQ and vector of COM1 to
 * COM8, and saves and restores a chip's registers with its interrupt vector. The three tables hold
 * zeros until ResetUartTables fills them, so that comes first. SelectCom34 then rewrites the COM3
 * or COM4 entries to suit the machine, unless SetPortResources has fixed them. Save and restore
 * find the vector by looking the base up in the tables, so the entry must not change between the
 * two.
 */
#include "comm/uart_detect.h"

#include "comm/uart_registers.h"
#include "platform/core/cpu.h"
#include "platform/core/memory.h"
#include "platform/core/vectors.h"

namespace comm {

using namespace uart;

namespace {

constexpr std::uint16_t kStartBase[kUartComPorts] = {0x3F8,  0x2F8,  0x3E8,  0x2E8,
                                                     0x4220, 0x4228, 0x5220, 0x5228};
constexpr std::uint8_t kStartIrq[kUartComPorts] = {4, 3, 4, 3, 3, 3, 3, 3};
// Each vector is 08h plus the IRQ in the table above: IRQ 4 gives 0Ch, IRQ 3 gives 0Bh.
constexpr std::uint8_t kStartVector[kUartComPorts] = {0x0C, 0x0B, 0x0C, 0x0B,
                                                      0x0B, 0x0B, 0x0B, 0x0B};

// COM3 and COM4 (ComIndex 2 and 3) on a PS/2 and on other machines.
constexpr std::uint8_t kCom3 = 2, kCom4 = 3;
constexpr std::uint16_t kPS2Base[2] = {0x3220, 0x3228};
constexpr std::uint8_t kPS2Irq[2] = {3, 3};
constexpr std::uint8_t kPS2Vector[2] = {0x0B, 0x0B};
constexpr std::uint16_t kStandardBase[2] = {0x3E8, 0x2E8};
constexpr std::uint8_t kStandardIrq[2] = {4, 3};
constexpr std::uint8_t kStandardVector[2] = {0x0C, 0x0B};

// The master controller's IRQs map to vectors 08h to 0Fh.
constexpr std::uint8_t kLastMasterVector = 0x0F;

// The BIOS model byte and the system-configuration service.
constexpr std::uint16_t kModelSegment = 0xF000, kModelOffset = 0xFFFE;
constexpr std::uint8_t kModelAT = 0xFC;
constexpr std::uint8_t kGetConfiguration = 0xC0;
constexpr std::uint16_t kConfigModel = 2, kConfigSubmodel = 3;
constexpr std::uint8_t kSubmodelNotPS2 = 0x80;
constexpr std::uint8_t kLastATSubmodel = 3;

constexpr std::uint8_t kScratchProbe = 0xF0;

bool IsCom34(std::uint8_t ComIndex) {
    return ComIndex == kCom3 || ComIndex == kCom4;
}

// ComIndex must be 2 or 3, since the arrays have two elements: 3 gives k = 1, which is base 3228h
// on a PS/2.
void UseCom34Settings(std::uint8_t ComIndex, const std::uint16_t* base, const std::uint8_t* irq,
                      const std::uint8_t* vector) {
    int k = ComIndex - kCom3;
    UartBaseTable[ComIndex] = base[k];
    UartIrqTable[ComIndex] = irq[k];
    UartVectorTable[ComIndex] = vector[k];
}

// Presence test 1: the bits that are always 0 on an 8250-family chip read 0.
bool UnusedBitsClear(std::uint16_t Base) {
    // An address with no chip commonly reads FFh, which fails at the first register, and the later
    // ones are then not read.
    return (ReadUart(Base, Reg::IntEnable) & 0xF0) == 0 &&
           (ReadUart(Base, Reg::IntIdent) & 0x30) == 0 &&
           (ReadUart(Base, Reg::ModemControl) & 0xE0) == 0;
}

// Presence test 2: IER takes a 0.
bool IntEnableHoldsZero(std::uint16_t Base) {
    std::uint8_t saved = ReadUart(Base, Reg::IntEnable);
    WriteUart(Base, Reg::IntEnable, 0);
    bool holds = ReadUart(Base, Reg::IntEnable) == 0;
    WriteUart(Base, Reg::IntEnable, saved);
    return holds;
}

// While the latch bit is set, the divisor replaces the data and interrupt-enable registers at the
// same addresses. Interrupts stay off meanwhile, or a handler could take a divisor byte for
// received data. The last write puts back lineControl as passed.
void ReadDivisor(std::uint16_t Base, std::uint8_t lineControl, std::uint8_t& low,
                 std::uint8_t& high) {
    bool wasEnabled = platform::cpu::DisableInterrupts();
    WriteUart(Base, Reg::LineControl, static_cast<std::uint8_t>(lineControl | kLcrDivisorLatch));
    low = ReadUart(Base, DivisorLow);
    high = ReadUart(Base, DivisorHigh);
    WriteUart(Base, Reg::LineControl, lineControl);
    platform::cpu::RestoreInterrupts(wasEnabled);
}

// Also sets the line control register for good, which RestoreUartState relies on. Low 0Ch with
// high 0 is divisor 12, 9600 baud on a PC.
void WriteDivisor(std::uint16_t Base, std::uint8_t lineControl, std::uint8_t low,
                  std::uint8_t high) {
    bool wasEnabled = platform::cpu::DisableInterrupts();
    WriteUart(Base, Reg::LineControl, static_cast<std::uint8_t>(lineControl | kLcrDivisorLatch));
    WriteUart(Base, DivisorLow, low);
    WriteUart(Base, DivisorHigh, high);
    WriteUart(Base, Reg::LineControl, lineControl);
    platform::cpu::RestoreInterrupts(wasEnabled);
}

// Low byte first, offset before segment: bytes 34h 12h 00h F0h give F000:1234. SetStateVector has
// to keep the same layout.
platform::memory::FarPtr StateVector(const PortState& State) {
    const std::uint8_t* b = &State.Bytes[kStateVector];
    return {static_cast<std::uint16_t>(b[0] | (b[1] << 8)),
            static_cast<std::uint16_t>(b[2] | (b[3] << 8))};
}

void SetStateVector(PortState& State, platform::memory::FarPtr vector) {
    std::uint8_t* b = &State.Bytes[kStateVector];
    b[0] = static_cast<std::uint8_t>(vector.Offset);
    b[1] = static_cast<std::uint8_t>(vector.Offset >> 8);
    b[2] = static_cast<std::uint8_t>(vector.Segment);
    b[3] = static_cast<std::uint8_t>(vector.Segment >> 8);
}

}  // namespace

std::uint16_t UartBaseTable[kUartComPorts];
std::uint8_t UartIrqTable[kUartComPorts];
std::uint8_t UartVectorTable[kUartComPorts];
std::uint8_t Com34Scheme = Com34ByMachine;

void ResetUartTables() {
    for (int k = 0; k < kUartComPorts; ++k) {
        UartBaseTable[k] = kStartBase[k];
        UartIrqTable[k] = kStartIrq[k];
        UartVectorTable[k] = kStartVector[k];
    }
    Com34Scheme = Com34ByMachine;
}

// A 0 argument means "not given". IRQ or vector given alone sets the other to match; given
// together, both are stored as they are.
void SetPortResources(std::uint8_t ComIndex, std::uint16_t BaseAddr, std::uint8_t Irq,
                      std::uint8_t Vector) {
    CommResult = 0;
    // There is no table entry past COM8 to change; say so rather than write past the tables.
    if (ComIndex >= kUartComPorts) {
        CommResult = InvalidArgument;
        return;
    }
    if (BaseAddr != 0) UartBaseTable[ComIndex] = BaseAddr;
    if (Irq != 0) {
        UartIrqTable[ComIndex] = Irq;
        if (Vector == 0) {
            UartVectorTable[ComIndex] = VectorOfIrq(Irq);
        }
    }
    if (Vector != 0) {
        UartVectorTable[ComIndex] = Vector;
        // A vector below 08h gives an IRQ outside 0 to 15, which the open then leaves off
        // both interrupt controllers.
        if (Irq == 0) {
            // Vector 0Ch gives 0Ch - 08h = IRQ 4. Vector 05h gives -3, which the cast turns into
            // 253.
            UartIrqTable[ComIndex] =
                static_cast<std::uint8_t>(Vector <= kLastMasterVector ? Vector - kMasterVectorBase
                                                                      : Vector - kSlaveVectorBase);
        }
    }
    // Without this the next SelectCom34 would overwrite the new entries. The scheme is shared, so
    // setting COM3 also freezes COM4 at its present values.
    if (IsCom34(ComIndex)) Com34Scheme = Com34Fixed;
}

// Model bytes FDh to FFh are ruled out without a BIOS call. After it, FCh with submodel 4 counts
// as a PS/2, FCh with submodel 1 does not, and a model below FCh does unless the submodel has bit
// 80h.
bool IsPS2() {
    if (platform::memory::ReadByte(kModelSegment, kModelOffset) > kModelAT) return false;
    platform::cpu::Registers regs;
    regs.ah = kGetConfiguration;
    // Zeroed so that a BIOS that returns without setting a table address shows up as 0:0, even
    // with carry clear.
    regs.es = 0;
    regs.bx = 0;
    platform::cpu::Intr(platform::vectors::kSystemServices, regs);
    if ((regs.flags & platform::cpu::kCarryFlag) != 0 || (regs.es == 0 && regs.bx == 0)) {
        return false;
    }
    std::uint8_t model = platform::memory::ReadByte(regs.es, regs.bx + kConfigModel);
    std::uint8_t submodel = platform::memory::ReadByte(regs.es, regs.bx + kConfigSubmodel);
    if ((submodel & kSubmodelNotPS2) != 0) return false;
    return model < kModelAT || (model == kModelAT && submodel > kLastATSubmodel);
}

void SelectCom34(std::uint8_t ComIndex) {
    if (!IsCom34(ComIndex)) return;
    bool ps2 = false;
    switch (Com34Scheme) {
        case Com34AlwaysPS2:
            ps2 = true;
            break;
        case Com34AlwaysStandard:
            ps2 = false;
            break;
        case Com34ByMachine:
            ps2 = IsPS2();
            break;
        default:
            return;
    }
    if (ps2) {
        UseCom34Settings(ComIndex, kPS2Base, kPS2Irq, kPS2Vector);
    } else {
        UseCom34Settings(ComIndex, kStandardBase, kStandardIrq, kStandardVector);
    }
}

// The read-only test goes first, so an address that fails it is not written to.
bool UartPresent(std::uint16_t Base) {
    return UnusedBitsClear(Base) && IntEnableHoldsZero(Base);
}

// Without the presence check an empty address is not reported as UartNone; a failed scratch test
// makes it Uart8250B.
std::uint8_t DetectUart(std::uint16_t Base, bool CheckPresence) {
    if (CheckPresence && !UartPresent(Base)) return UartNone;
    std::uint8_t scratch = ReadUart(Base, Reg::Scratch);
    WriteUart(Base, Reg::Scratch, kScratchProbe);
    if (ReadUart(Base, Reg::Scratch) != kScratchProbe) return Uart8250B;
    WriteUart(Base, Reg::Scratch, scratch);

    std::uint8_t before = ReadUart(Base, Reg::IntIdent);
    WriteUart(Base, FifoControl, kFcrTrigger14);
    std::uint8_t after = ReadUart(Base, Reg::IntIdent);
    // A FIFO that was off is switched off again. One that was on stays on, but at the trigger
    // level the probe wrote, so a caller needing another level has to call SetFifo afterwards.
    if ((before & kIirFifoMask) != kIirFifoMask) {
        WriteUart(Base, FifoControl, kFcrEnable);
        WriteUart(Base, FifoControl, kFcrOff);
    }
    switch (after >> kIirFifoShift) {
        case 3:
            return Uart16550A;
        case 2:
            return Uart16550;
        // 0 is a chip without FIFO. 01 comes from no chip of the family; a FIFO that reports
        // itself that way is not one to use, so it counts as none.
        default:
            return Uart16450;
    }
}

// Trigger is rounded down to a level the chip has: 10 gives 8, and anything below 4 gives 1. A
// 16550 empties its FIFOs when they are switched on or off, so bytes waiting there are lost.
void SetFifo(std::uint16_t Base, bool Enable, std::uint8_t Trigger) {
    std::uint8_t control = kFcrOff;
    if (Enable) {
        control = Trigger < 4    ? kFcrTrigger1
                  : Trigger < 8  ? kFcrTrigger4
                  : Trigger < 14 ? kFcrTrigger8
                                 : kFcrTrigger14;
    }
    WriteUart(Base, FifoControl, kFcrEnable);
    WriteUart(Base, FifoControl, control);
}

bool FifoEnabled(std::uint16_t Base) {
    return (ReadUart(Base, Reg::IntIdent) & kIirFifoMask) == kIirFifoMask;
}

void SaveUartState(std::uint16_t Base, PortState& State) {
    State.Bytes[kStateIntEnable] = ReadUart(Base, Reg::IntEnable);
    State.Bytes[kStateModemControl] = ReadUart(Base, Reg::ModemControl);
    State.Bytes[kStateLineControl] = ReadUart(Base, Reg::LineControl);
    ReadDivisor(Base, State.Bytes[kStateLineControl], State.Bytes[kStateDivisorLow],
                State.Bytes[kStateDivisorHigh]);
    // The ident is read after the probe, which works because DetectUart keeps the FIFO's on or off
    // state. For other chips the byte is left unset, and the restore does not read it.
    if (DetectUart(Base, false) == Uart16550A) {
        State.Bytes[kStateFifoIdent] = ReadUart(Base, Reg::IntIdent);
    }
    for (int k = 0; k < kUartComPorts; ++k) {
        if (UartBaseTable[k] == Base) {
            SetStateVector(State, platform::cpu::GetVector(UartVectorTable[k]));
            break;
        }
    }
}

// State must come from SaveUartState for the same base: if no table entry matched there, its
// vector bytes were not written, yet a match here installs them.
void RestoreUartState(std::uint16_t Base, const PortState& State) {
    WriteUart(Base, Reg::IntEnable, State.Bytes[kStateIntEnable]);
    WriteUart(Base, Reg::ModemControl, State.Bytes[kStateModemControl]);
    WriteDivisor(Base, State.Bytes[kStateLineControl], State.Bytes[kStateDivisorLow],
                 State.Bytes[kStateDivisorHigh]);
    if (DetectUart(Base, false) == Uart16550A) {
        bool fifoWasOn = (State.Bytes[kStateFifoIdent] & kIirFifoMask) == kIirFifoMask;
        // The saved ident tells only whether the FIFO was on, not its trigger level, so 8 is used.
        SetFifo(Base, fifoWasOn, fifoWasOn ? 8 : 0);
    }
    for (int k = 0; k < kUartComPorts; ++k) {
        if (UartBaseTable[k] == Base) {
            platform::cpu::SetVector(UartVectorTable[k], StateVector(State));
        }
    }
}

void SavePortState(CommPort* Port, PortState& State) {
    SaveUartState(Port->BaseAddr, State);
}

void RestorePortState(CommPort* Port, PortState& State) {
    RestoreUartState(Port->BaseAddr, State);
    // Clear whatever the restore left pending.
    Port->LineStatus = ReadUart(Port->BaseAddr, Reg::LineStatus);
    Port->ModemStatus = ReadUart(Port->BaseAddr, Reg::ModemStatus);
    // Read for its effect alone: a byte waiting in the receiver is dropped.
    ReadUart(Port->BaseAddr, Reg::Data);
    ReadUart(Port->BaseAddr, Reg::IntIdent);
}

}  // namespace comm
