// The two 8259A controllers of an AT. Only what PC software uses is modelled: edge-triggered
// requests, the mask, in-service bits with fully nested priority (and the rotation
// commands), automatic EOI, the poll command and the IRR/ISR reads. The slave's output is
// wired to master IR2 and acts there as a level, as the board's cascade line does.
#include "platform/chips/pic8259.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "platform/core/cpu.h"
#include "platform/core/events.h"
#include "platform/core/io.h"

namespace platform::pic {

namespace {

// Ports of each controller, from its base.
constexpr std::uint16_t kMasterBase = 0x20;
constexpr std::uint16_t kSlaveBase = 0xA0;
constexpr std::uint16_t kCommandPort = 0;  // ICW1, OCW2, OCW3; reads IRR/ISR
constexpr std::uint16_t kDataPort = 1;     // ICW2-4, OCW1 (mask); reads the mask

// ICW1 (command port, bit 4 set).
constexpr std::uint8_t kIcw1 = 0x10;
constexpr std::uint8_t kIcw1NeedsIcw4 = 0x01;
constexpr std::uint8_t kIcw1Single = 0x02;  // no ICW3: no cascade
// ICW4.
constexpr std::uint8_t kIcw4AutoEoi = 0x02;
// OCW3 (command port, bits 4-3 = 01).
constexpr std::uint8_t kOcw3 = 0x08;
constexpr std::uint8_t kOcw3Mask = 0x18;
constexpr std::uint8_t kOcw3ReadRegister = 0x02;  // with bit 0: 0 IRR, 1 ISR
constexpr std::uint8_t kOcw3ReadIsr = 0x01;
constexpr std::uint8_t kOcw3Poll = 0x04;
// OCW2 (command port, bits 4-3 = 00): bits 7-5 select the command, 2-0 the level.
constexpr std::uint8_t kOcw2CommandMask = 0xE0;
constexpr std::uint8_t kOcw2LevelMask = 0x07;
constexpr std::uint8_t kRotateAutoEoiClear = 0x00;
constexpr std::uint8_t kNonSpecificEoi = 0x20;
constexpr std::uint8_t kSpecificEoi = 0x60;
constexpr std::uint8_t kRotateAutoEoiSet = 0x80;
constexpr std::uint8_t kRotateNonSpecificEoi = 0xA0;
constexpr std::uint8_t kSetPriority = 0xC0;
constexpr std::uint8_t kRotateSpecificEoi = 0xE0;
// The poll word: bit 7 set when a request was acknowledged, its level in bits 2-0.
constexpr std::uint8_t kPollRequest = 0x80;

constexpr std::uint8_t kCascadeLevel = 2;
constexpr int kLevels = 8;
constexpr int kNone = -1;

// As an AT BIOS leaves them after its power-on test.
constexpr std::uint8_t kBiosMasterVectors = 0x08;
constexpr std::uint8_t kBiosSlaveVectors = 0x70;
constexpr std::uint8_t kBiosMasterCascade = 0x04;  // ICW3: a slave on IR2
constexpr std::uint8_t kBiosSlaveId = 0x02;        // ICW3: the slave answers on IR2
constexpr std::uint8_t kIcw4Pc = 0x01;             // 8086 mode, normal EOI
// Master: timer, keyboard, cascade and floppy (IRQ 6) open, the rest closed until a driver
// opens its line. Slave: the redirected IRQ 2 (IRQ 9) open, like the BIOS's real-time clock
// (IRQ 8), coprocessor (IRQ 13) and hard disk (IRQ 14) lines; IRQ 10-12 and 15 closed.
// Nothing in this machine raises IRQ 0, 1, 6, 8, 9, 13 or 14: the tick count and keys come
// in at safe points directly.
constexpr std::uint8_t kBiosMasterMask = 0xB8;
constexpr std::uint8_t kBiosSlaveMask = 0x9C;
// An AT bus wires the old IRQ 2 pin to IRQ 9; the BIOS hands IRQ 9 on to the IRQ 2 vector.
constexpr std::uint8_t kRedirectedIrq = 9;
constexpr std::uint8_t kIrq2Vector = kBiosMasterVectors + kCascadeLevel;

// A bound on interrupts taken in one check, so that a handler that re-raises its own line
// at once cannot hold the program forever.
constexpr int kMaxDeliveriesPerCheck = 64;

class Pic8259 {
  public:
    void Reset() { *this = Pic8259{}; }

    // The rising edge of a line latches a request; a line that falls before it was
    // acknowledged withdraws it (the 8259A needs the line held until acknowledged).
    void SetLine(int level, bool high) {
        std::uint8_t bit = Bit(level);
        if (high && (lines_ & bit) == 0) irr_ |= bit;
        if (!high) irr_ &= std::uint8_t(~bit);
        lines_ = high ? (lines_ | bit) : (lines_ & std::uint8_t(~bit));
    }

    // The cascade input on the master follows the slave's output as a level.
    void SetLevelRequest(int level, bool high) {
        std::uint8_t bit = Bit(level);
        irr_ = high ? (irr_ | bit) : (irr_ & std::uint8_t(~bit));
        lines_ = high ? (lines_ | bit) : (lines_ & std::uint8_t(~bit));
    }

    // The unmasked request of highest priority that no level in service blocks, or kNone.
    int Pending() const {
        if (initStep_ != 0) return kNone;
        for (int i = 0; i < kLevels; ++i) {
            int level = (lowest_ + 1 + i) % kLevels;
            if (isr_ & Bit(level)) return kNone;
            if (irr_ & ~imr_ & Bit(level)) return level;
        }
        return kNone;
    }

    void Acknowledge(int level) {
        irr_ &= std::uint8_t(~Bit(level));
        if (autoEoi_) {
            if (rotateOnAutoEoi_) lowest_ = level;
        } else {
            isr_ |= Bit(level);
        }
    }

    std::uint8_t VectorOf(int level) const { return std::uint8_t(vectorBase_ + level); }
    bool HasSlaveOn(int level) const { return !single_ && (cascade_ & Bit(level)) != 0; }
    void SetCascadeMask(std::uint8_t mask) { cascade_ = mask; }

    std::uint8_t ReadCommand() {
        if (poll_) {
            poll_ = false;
            int level = Pending();
            if (level == kNone) return 0;
            Acknowledge(level);
            return std::uint8_t(kPollRequest | level);
        }
        return readIsr_ ? isr_ : irr_;
    }
    std::uint8_t ReadData() const { return imr_; }

    void WriteCommand(std::uint8_t v) {
        if (v & kIcw1) {
            StartInit(v);
        } else if ((v & kOcw3Mask) == kOcw3) {
            if (v & kOcw3ReadRegister) readIsr_ = (v & kOcw3ReadIsr) != 0;
            poll_ = (v & kOcw3Poll) != 0;
        } else {
            Ocw2(v);
        }
    }

    void WriteData(std::uint8_t v) {
        switch (initStep_) {
            case 2:
                vectorBase_ = v & 0xF8;  // the low three bits are the level
                initStep_ = single_ ? (needsIcw4_ ? 4 : 0) : 3;
                break;
            case 3:
                cascade_ = v;
                initStep_ = needsIcw4_ ? 4 : 0;
                break;
            case 4:
                autoEoi_ = (v & kIcw4AutoEoi) != 0;
                initStep_ = 0;
                break;
            default:
                imr_ = v;
                break;
        }
    }

    std::uint8_t Mask() const { return imr_; }
    std::uint8_t InService() const { return isr_; }
    std::uint8_t Requests() const { return irr_; }

  private:
    static std::uint8_t Bit(int level) { return std::uint8_t(1u << level); }

    // ICW1 clears the mask, the in-service bits and latched requests (a line that is high
    // must go low and high again), gives IR7 the lowest priority and selects IRR reads.
    void StartInit(std::uint8_t icw1) {
        needsIcw4_ = (icw1 & kIcw1NeedsIcw4) != 0;
        single_ = (icw1 & kIcw1Single) != 0;
        imr_ = isr_ = irr_ = 0;
        lowest_ = kLevels - 1;
        readIsr_ = poll_ = false;
        autoEoi_ = rotateOnAutoEoi_ = false;
        initStep_ = 2;
    }

    void Ocw2(std::uint8_t v) {
        int level = v & kOcw2LevelMask;
        switch (v & kOcw2CommandMask) {
            case kNonSpecificEoi:
                EndHighest(false);
                break;
            case kRotateNonSpecificEoi:
                EndHighest(true);
                break;
            case kSpecificEoi:
                isr_ &= std::uint8_t(~Bit(level));
                break;
            case kRotateSpecificEoi:
                isr_ &= std::uint8_t(~Bit(level));
                lowest_ = level;
                break;
            case kSetPriority:
                lowest_ = level;
                break;
            case kRotateAutoEoiSet:
                rotateOnAutoEoi_ = true;
                break;
            case kRotateAutoEoiClear:
                rotateOnAutoEoi_ = false;
                break;
            default:  // 40h, the no-operation
                break;
        }
    }

    // A non-specific EOI ends the in-service level of highest priority.
    void EndHighest(bool rotate) {
        for (int i = 0; i < kLevels; ++i) {
            int level = (lowest_ + 1 + i) % kLevels;
            if (isr_ & Bit(level)) {
                isr_ &= std::uint8_t(~Bit(level));
                if (rotate) lowest_ = level;
                return;
            }
        }
    }

    std::uint8_t irr_ = 0, isr_ = 0, imr_ = 0xFF, lines_ = 0;
    std::uint8_t vectorBase_ = 0, cascade_ = 0;
    int lowest_ = kLevels - 1;  // the level of lowest priority; the next one is highest
    int initStep_ = 0;          // 0: initialised; 2, 3, 4: the ICW expected next
    bool needsIcw4_ = false, single_ = false, autoEoi_ = false, rotateOnAutoEoi_ = false;
    bool readIsr_ = false, poll_ = false;
};

Pic8259 master, slave;
// Which device outputs hold each line high.
std::uint8_t lineDrivers[2 * kLevels] = {};

// The slave's INT output: it has a request that would be taken. Anything that calls this
// may have changed what the master would pass on, so the processor looks again.
void UpdateCascade() {
    master.SetLevelRequest(kCascadeLevel, slave.Pending() != kNone);
    events::InterruptCheckDue();
}

Pic8259& Chip(void* context) {
    return *static_cast<Pic8259*>(context);
}

std::uint8_t PortIn(void* context, std::uint16_t port) {
    Pic8259& chip = Chip(context);
    std::uint8_t v = (port & 1) == kDataPort ? chip.ReadData() : chip.ReadCommand();
    UpdateCascade();
    return v;
}

void PortOut(void* context, std::uint16_t port, std::uint8_t value) {
    Pic8259& chip = Chip(context);
    if ((port & 1) == kCommandPort) {
        chip.WriteCommand(value);
    } else {
        chip.WriteData(value);
    }
    UpdateCascade();
}

void ProgramAsBios(Pic8259& chip, std::uint8_t vectors, std::uint8_t icw3, std::uint8_t mask) {
    chip.Reset();
    chip.WriteCommand(kIcw1 | kIcw1NeedsIcw4);
    chip.WriteData(vectors);
    chip.WriteData(icw3);
    chip.WriteData(kIcw4Pc);
    chip.WriteData(mask);
}

// The BIOS's handler for an interrupt nobody claimed: closes the line at its controller and
// ends the interrupt, so that a stray request cannot block the levels below it. IRQ 9 is
// ended at the slave and passed on to whatever handles the IRQ 2 vector.
template <int Irq>
void UnexpectedInterrupt(cpu::Registers& regs) {
    if constexpr (Irq == kCascadeLevel) {
        master.WriteCommand(kSpecificEoi | Irq);
    } else if constexpr (Irq == kRedirectedIrq) {
        slave.WriteCommand(kSpecificEoi | (Irq - kLevels));
        UpdateCascade();
        cpu::Intr(kIrq2Vector, regs);
    } else if constexpr (Irq < kLevels) {
        master.WriteData(master.Mask() | std::uint8_t(1u << Irq));
        master.WriteCommand(kSpecificEoi | Irq);
    } else {
        slave.WriteData(slave.Mask() | std::uint8_t(1u << (Irq - kLevels)));
        slave.WriteCommand(kSpecificEoi | (Irq - kLevels));
        master.WriteCommand(kSpecificEoi | kCascadeLevel);
    }
    UpdateCascade();
}

template <int... Irq>
void InstallUnexpectedHandlers(std::integer_sequence<int, Irq...>) {
    ((cpu::SetVector(Irq < kLevels ? kBiosMasterVectors + Irq : kBiosSlaveVectors + Irq - kLevels,
                     cpu::RegisterNative(UnexpectedInterrupt<Irq>))),
     ...);
}

}  // namespace

void Boot() {
    std::fill(std::begin(lineDrivers), std::end(lineDrivers), std::uint8_t(0));
    ProgramAsBios(master, kBiosMasterVectors, kBiosMasterCascade, kBiosMasterMask);
    ProgramAsBios(slave, kBiosSlaveVectors, kBiosSlaveId, kBiosSlaveMask);
    // The slave's ICW3 is its id, not a mask of slaves below it.
    slave.SetCascadeMask(0);
    io::Claim(io::Device{.First = kMasterBase,
                         .Last = kMasterBase + 1,
                         .In = PortIn,
                         .Out = PortOut,
                         .Context = &master});
    io::Claim(io::Device{.First = kSlaveBase,
                         .Last = kSlaveBase + 1,
                         .In = PortIn,
                         .Out = PortOut,
                         .Context = &slave});
    InstallUnexpectedHandlers(std::make_integer_sequence<int, 2 * kLevels>{});
    events::SetInterruptCheck(CheckInterrupts);
}

namespace {

// A serial board changes its line twice for every byte it sends: inline here.
inline void SetLevel(std::uint8_t irq, bool high) {
    if (irq == kCascadeLevel) irq = kRedirectedIrq;
    if (irq < kLevels) {
        // The slave is not involved: its cascade output stays as it was.
        master.SetLine(irq, high);
        events::InterruptCheckDue();
    } else if (irq < 2 * kLevels) {
        slave.SetLine(irq - kLevels, high);
        UpdateCascade();
    }
}

}  // namespace

void SetIrqLevel(std::uint8_t irq, bool high) {
    SetLevel(irq, high);
}

void DriveIrqOutput(void* output, bool high) {
    const IrqOutput& o = *static_cast<const IrqOutput*>(output);
    if (o.Irq >= 2 * kLevels) return;
    std::uint8_t& drivers = lineDrivers[o.Irq];
    bool wasHigh = drivers != 0;
    drivers = high ? std::uint8_t(drivers | o.Bit) : std::uint8_t(drivers & ~o.Bit);
    // Another output still holding the line, or one already low going low: the line is as
    // it was.
    if ((drivers != 0) == wasHigh) return;
    SetLevel(o.Irq, !wasHigh);
}

void CheckInterrupts() {
    for (int n = 0; n < kMaxDeliveriesPerCheck && cpu::InterruptsEnabled(); ++n) {
        UpdateCascade();
        int level = master.Pending();
        if (level == kNone) {
            events::NothingPending();
            return;
        }
        std::uint8_t vector;
        if (master.HasSlaveOn(level)) {
            int slaveLevel = slave.Pending();
            if (slaveLevel == kNone) {
                events::NothingPending();
                return;
            }
            master.Acknowledge(level);
            slave.Acknowledge(slaveLevel);
            vector = slave.VectorOf(slaveLevel);
        } else {
            master.Acknowledge(level);
            vector = master.VectorOf(level);
        }
        UpdateCascade();
        cpu::DeliverHardwareInterrupt(vector);
    }
    // Stopped by the bound (or by a handler that left interrupts enabled): look again later.
    events::InterruptCheckDue();
}

std::uint8_t MasterMask() {
    return master.Mask();
}
std::uint8_t SlaveMask() {
    return slave.Mask();
}
std::uint8_t MasterInService() {
    return master.InService();
}
std::uint8_t SlaveInService() {
    return slave.InService();
}
std::uint8_t MasterRequests() {
    return master.Requests();
}
std::uint8_t SlaveRequests() {
    return slave.Requests();
}

}  // namespace platform::pic
