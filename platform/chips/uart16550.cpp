#include "platform/chips/uart16550.h"

#include <algorithm>

#include "platform/core/events.h"

namespace platform {

namespace {

// IER: which sources may interrupt.
constexpr std::uint8_t kIerRxData = 0x01;
constexpr std::uint8_t kIerThre = 0x02;
constexpr std::uint8_t kIerLineStatus = 0x04;
constexpr std::uint8_t kIerModemStatus = 0x08;

// IIR: the pending source of highest priority in bits 3-1, bit 0 set when none.
constexpr std::uint8_t kIirNone = 0x01;
constexpr std::uint8_t kIirModemStatus = 0x00;
constexpr std::uint8_t kIirThre = 0x02;
constexpr std::uint8_t kIirRxData = 0x04;
constexpr std::uint8_t kIirLineStatus = 0x06;
constexpr std::uint8_t kIirTimeout = 0x0C;
constexpr std::uint8_t kIirFifoUnusable = 0x80;  // the 16550's broken FIFOs, when enabled
constexpr std::uint8_t kIirFifoEnabled = 0xC0;

// FCR (write-only, at the IIR's offset).
constexpr std::uint8_t kFcrEnable = 0x01;
constexpr std::uint8_t kFcrRxReset = 0x02;
constexpr std::uint8_t kFcrTxReset = 0x04;
constexpr int kFcrTriggerShift = 6;
constexpr std::size_t kRxTriggers[] = {1, 4, 8, 14};

// LCR.
constexpr std::uint8_t kLcrFraming = 0x3F;  // word length, stop bits, parity
constexpr std::uint8_t kLcrBreak = 0x40;

// MCR.
constexpr std::uint8_t kMcrDtr = 0x01;
constexpr std::uint8_t kMcrRts = 0x02;
constexpr std::uint8_t kMcrOut1 = 0x04;
constexpr std::uint8_t kMcrOut2 = 0x08;  // PC boards gate the IRQ line with it
constexpr std::uint8_t kMcrBits = 0x1F;

// LSR.
constexpr std::uint8_t kLsrDataReady = 0x01;
constexpr std::uint8_t kLsrOverrun = 0x02;
constexpr std::uint8_t kLsrParity = 0x04;
constexpr std::uint8_t kLsrFraming = 0x08;
constexpr std::uint8_t kLsrBreak = 0x10;
constexpr std::uint8_t kLsrThre = 0x20;
constexpr std::uint8_t kLsrTemt = 0x40;
constexpr std::uint8_t kLsrFifoError = 0x80;  // 16550A: a byte in the FIFO has an error
constexpr std::uint8_t kLsrErrors = kLsrOverrun | kLsrParity | kLsrFraming | kLsrBreak;
constexpr std::uint8_t kLsrByteErrors = kLsrParity | kLsrFraming | kLsrBreak;

// MSR: deltas in bits 3-0, the lines in bits 7-4.
constexpr std::uint8_t kMsrDcts = 0x01;
constexpr std::uint8_t kMsrDdsr = 0x02;
constexpr std::uint8_t kMsrTeri = 0x04;  // RI went from on to off
constexpr std::uint8_t kMsrDdcd = 0x08;
constexpr std::uint8_t kMsrCts = 0x10;
constexpr std::uint8_t kMsrDsr = 0x20;
constexpr std::uint8_t kMsrRi = 0x40;
constexpr std::uint8_t kMsrDcd = 0x80;

}  // namespace

Uart16550::Uart16550(UartType type) : type_(type) {}

// Asked at every register access: inline. While sending, nothing but the transmitter can be
// pending: that case is decided first.
inline std::uint8_t Uart16550::PendingSource() const {
    if ((lsrErrors_ | rx_.Count | msrDeltas_) == 0) {
        return (ier_ & kIerThre) != 0 && thrInterrupt_ ? kIirThre : kIirNone;
    }
    if ((ier_ & kIerLineStatus) && (lsrErrors_ & kLsrErrors)) return kIirLineStatus;
    if (ier_ & kIerRxData) {
        if (FifosWork()) {
            if (rx_.size() >= rxTrigger_) return kIirRxData;
            if (rxTimeout_ && !rx_.empty()) return kIirTimeout;
        } else if (!rx_.empty()) {
            return kIirRxData;
        }
    }
    if ((ier_ & kIerThre) && thrInterrupt_) return kIirThre;
    if ((ier_ & kIerModemStatus) && msrDeltas_ != 0) return kIirModemStatus;
    return kIirNone;
}

inline void Uart16550::UpdateIrq() {
    bool high = PendingSource() != kIirNone && (mcr_ & kMcrOut2) != 0;
    if (high == irqHigh_) return;
    irqHigh_ = high;
    if (setIrq_ != nullptr) setIrq_(irqContext_, high);
}

[[gnu::cold]] void Uart16550::RunFirstAccessHook() {
    void (*hook)(void*) = firstAccess_;
    firstAccess_ = nullptr;
    hook(firstAccessContext_);
}

std::uint8_t Uart16550::BusIn(void* chip, std::uint16_t port) {
    Uart16550& c = *static_cast<Uart16550*>(chip);
    if (c.firstAccess_ != nullptr) [[unlikely]]
        c.RunFirstAccessHook();
    return c.Read(std::uint8_t(port - c.busBase_));
}

void Uart16550::BusOut(void* chip, std::uint16_t port, std::uint8_t value) {
    Uart16550& c = *static_cast<Uart16550*>(chip);
    if (c.firstAccess_ != nullptr) [[unlikely]]
        c.RunFirstAccessHook();
    c.Write(std::uint8_t(port - c.busBase_), value);
}

void Uart16550::BusOutBytes(void* chip, std::uint16_t port, const std::uint8_t* data,
                            std::size_t count) {
    Uart16550& c = *static_cast<Uart16550*>(chip);
    if (c.firstAccess_ != nullptr) [[unlikely]]
        c.RunFirstAccessHook();
    std::uint8_t offset = std::uint8_t(port - c.busBase_) % kRegisters;
    if (offset == kData && (c.lcr_ & kDlabBit) == 0) return c.WriteDataBytes(data, count);
    for (std::size_t i = 0; i < count; ++i) c.Write(offset, data[i]);
}

UartType Uart16550::Type() const {
    return type_;
}

std::uint16_t Uart16550::Divisor() const {
    return divisor_;
}

wires::Wire* Uart16550::AttachedWire() const {
    return wire_;
}

void Uart16550::AttachWire(wires::Wire* wire) {
    wire_ = wire;
    wireLinesSent_ = false;
    wireBaud_ = 0;
    wireFraming_ = 0xFF;
    // Without a wire, held bytes have nowhere to go: they vanish like all others.
    if (wire_ == nullptr) DrainTransmitter();
    FollowModemLines();
    UpdateIrq();
}

void Uart16550::SetIrqOutput(void (*setLevel)(void* context, bool high), void* context) {
    setIrq_ = setLevel;
    irqContext_ = context;
    irqHigh_ = false;
    if (setIrq_ != nullptr) setIrq_(irqContext_, false);
    UpdateIrq();
}

// Kept out of the bus handlers, whose common paths are short.
[[gnu::noinline]] std::uint8_t Uart16550::ReadRegister(std::uint8_t offset) {
    // A driver's handler reads these two over and over: a test each, not a jump table.
    if (offset == kLineStatus) return ReadLineStatus();
    if (offset == kIntIdent) return ReadIdent();
    bool dlab = (lcr_ & kDlabBit) != 0;
    switch (offset) {
        case kData:
            return dlab ? std::uint8_t(divisor_ & 0xFF) : ReadData();
        case kIntEnable:
            return dlab ? std::uint8_t(divisor_ >> 8) : ier_;
        case kIntIdent:
            return ReadIdent();
        case kLineControl:
            return lcr_;
        case kModemControl:
            return mcr_;
        case kLineStatus:
            return ReadLineStatus();
        case kModemStatus:
            return ReadModemStatus();
        default:
            return HasScratch() ? scratch_ : kNoScratchValue;
    }
}

[[gnu::noinline]] void Uart16550::WriteRegister(std::uint8_t offset, std::uint8_t value) {
    bool dlab = (lcr_ & kDlabBit) != 0;
    // Sending a byte: the holding register and the interrupt enable, every time.
    if (!dlab && offset == kData) return WriteData(value);
    if (!dlab && offset == kIntEnable) return WriteIntEnable(value);
    switch (offset) {
        case kData:
            if (dlab) {
                divisor_ = std::uint16_t((divisor_ & 0xFF00) | value);
            } else {
                WriteData(value);
            }
            break;
        case kIntEnable:
            if (dlab) {
                divisor_ = std::uint16_t((divisor_ & 0x00FF) | (value << 8));
            } else {
                WriteIntEnable(value);
            }
            break;
        case kIntIdent:
            if (HasFcr()) WriteFifoControl(value);
            break;
        case kLineControl:
            WriteLineControl(value);
            break;
        case kModemControl:
            WriteModemControl(value);
            break;
        case kScratch:
            if (HasScratch()) scratch_ = value;
            break;
        default:  // LSR and MSR: factory test writes, ignored
            break;
    }
}

std::uint8_t Uart16550::ReadData() {
    if (rx_.empty()) return 0;
    std::uint8_t value = rx_.front().Data;
    rx_.pop_front();
    LoadTopErrors();
    rxTimeout_ = false;
    // A looped-back transmitter waiting for room moves on now.
    if (Loopback()) DrainTransmitter();
    UpdateIrq();
    return value;
}

std::uint8_t Uart16550::ReadIdent() {
    std::uint8_t id = PendingSource();
    if (id == kIirThre) {
        thrInterrupt_ = false;
        // The transmitter was the only source while nothing else waits (the usual case while
        // sending): the output goes low without asking every source again.
        if ((lsrErrors_ | rx_.Count | msrDeltas_) == 0) {
            if (irqHigh_) {
                irqHigh_ = false;
                if (setIrq_ != nullptr) setIrq_(irqContext_, false);
            }
        } else {
            UpdateIrq();
        }
    }
    if (HasFcr() && fifoEnabled_) {
        id |= type_ == UartType::U16550A ? kIirFifoEnabled : kIirFifoUnusable;
    }
    return id;
}

std::uint8_t Uart16550::ReadLineStatus() {
    // A program polling the status sees what the wire already holds and a transmitter that
    // the wire has taken from meanwhile. Reading the holding register does not refill it: a
    // byte takes a character time, so a handler without FIFOs never finds the next one there.
    if (LineQuiet()) return kQuietLineStatus;
    bool wireHasInput = WireHasInput();
    bool changed = lsrErrors_ != 0;
    if (!tx_.empty()) changed |= DrainTransmitter();
    if (rx_.empty() && (pendingBreak_ || wireHasInput)) changed |= ReceiveFromWire();
    std::uint8_t v = lsrErrors_;
    if (!rx_.empty()) v |= kLsrDataReady;
    if (tx_.empty()) v |= kLsrThre | kLsrTemt;
    if (FifosWork()) {
        bool errorInFifo = (lsrErrors_ & kLsrByteErrors) != 0 || rx_.AnyErrors();
        if (errorInFifo) v |= kLsrFifoError;
    }
    lsrErrors_ = 0;
    // A status read that found nothing to clear or move leaves the interrupt as it was.
    if (changed) UpdateIrq();
    return v;
}

std::uint8_t Uart16550::ReadModemStatus() {
    FollowModemLines();
    std::uint8_t v = msrLines_ | msrDeltas_;
    msrDeltas_ = 0;
    UpdateIrq();
    return v;
}

void Uart16550::WriteData(std::uint8_t value) {
    // Output queued: the program is moving on, and an idle call right after must not sleep.
    events::NoteProgress();
    // The usual case, an idle transmitter and a wire that takes the byte: the holding
    // register is empty again before anything could see it full, so the THRE source is
    // pending as before (or newly) and a line that was high stays high. A driver filling the
    // transmit FIFO then moves no interrupt line per byte.
    if (tx_.empty() && !Loopback() && wire_ != nullptr && wire_->SendByte(value) == 1) {
        thrInterrupt_ = true;
        if (!irqHigh_) UpdateIrq();
        return;
    }
    // Writing THR clears the THRE source; the line drops before the byte leaves, so that a
    // THR that empties again at once makes a fresh edge.
    thrInterrupt_ = false;
    if (irqHigh_) UpdateIrq();
    Transmit(value);
    UpdateIrq();
}

// As many writes of the holding register: what the wire takes at once goes in one piece,
// the rest as single writes do.
void Uart16550::WriteDataBytes(const std::uint8_t* data, std::size_t count) {
    std::size_t taken = 0;
    if (tx_.empty() && !Loopback() && wire_ != nullptr) {
        events::NoteProgress();
        taken = wire_->SendBytesAtOnce(data, count) ? count : wire_->Send(data, count);
        if (taken != 0) {
            thrInterrupt_ = true;
            if (!irqHigh_) UpdateIrq();
        }
    }
    for (std::size_t i = taken; i < count; ++i) WriteData(data[i]);
}

void Uart16550::WriteIntEnable(std::uint8_t value) {
    value &= kIerMask;
    if (value == ier_) return;  // rewriting the same sources changes nothing
    // Enabling the THRE source while the transmitter is empty raises it at once.
    if ((ier_ & kIerThre) == 0 && (value & kIerThre) != 0 && tx_.empty()) thrInterrupt_ = true;
    ier_ = value;
    UpdateIrq();
}

// The 16550 only shows its FIFOs in IIR; its data path stays that of a 16450.
void Uart16550::WriteFifoControl(std::uint8_t value) {
    bool enable = (value & kFcrEnable) != 0;
    bool wasHolding = !tx_.empty();
    if (type_ == UartType::U16550A) {
        // Switching the FIFOs on or off empties both.
        if (enable != fifoEnabled_) {
            rx_.clear();
            tx_.clear();
            rxTimeout_ = false;
        }
        if (enable) {
            if (value & kFcrRxReset) {
                rx_.clear();
                rxTimeout_ = false;
            }
            if (value & kFcrTxReset) tx_.clear();
            rxTrigger_ = kRxTriggers[value >> kFcrTriggerShift];
        }
    }
    fifoEnabled_ = enable;
    if (wasHolding && tx_.empty()) thrInterrupt_ = true;
    UpdateIrq();
}

void Uart16550::WriteLineControl(std::uint8_t value) {
    bool breakStarts = (lcr_ & kLcrBreak) == 0 && (value & kLcrBreak) != 0;
    lcr_ = value;
    if (breakStarts) {
        if (Loopback()) {
            pendingBreak_ = true;  // reaches the receiver at the next Poll
        } else if (wire_ != nullptr) {
            wire_->SendBreak();
        }
    }
    // The divisor is written in two halves under DLAB; the wire hears the speed once DLAB
    // is cleared again.
    if ((value & kDlabBit) == 0) SendLine();
    UpdateIrq();
}

void Uart16550::WriteModemControl(std::uint8_t value) {
    mcr_ = value & kMcrBits;
    if (!Loopback()) SendControlLines();
    FollowModemLines();
    DrainTransmitter();
    UpdateIrq();
}

void Uart16550::SendControlLines() {
    if (wire_ == nullptr) return;
    bool dtr = (mcr_ & kMcrDtr) != 0, rts = (mcr_ & kMcrRts) != 0;
    if (wireLinesSent_ && dtr == wireDtr_ && rts == wireRts_) return;
    wireLinesSent_ = true;
    wireDtr_ = dtr;
    wireRts_ = rts;
    wire_->SetControlLines(dtr, rts);
}

void Uart16550::SendLine() {
    if (wire_ == nullptr || divisor_ == 0) return;
    std::uint32_t baud = kBaseBaud / divisor_;
    std::uint8_t framing = lcr_ & kLcrFraming;
    if (baud == wireBaud_ && framing == wireFraming_) return;
    wireBaud_ = baud;
    wireFraming_ = framing;
    wire_->SetLine(baud, framing);
}

inline void Uart16550::Transmit(std::uint8_t value) {
    if (!Loopback() && wire_ == nullptr) {
        thrInterrupt_ = true;  // gone, and the transmitter is empty again
        return;
    }
    // The usual case, an idle transmitter and a wire that takes the byte, needs no queue.
    if (tx_.empty() && !Loopback() && wire_->SendByte(value) == 1) {
        thrInterrupt_ = true;
        return;
    }
    tx_.push_back(value);
    DrainTransmitter();
}

// Moves held bytes on (to the wire, or back to the receiver in loopback). True when some
// moved.
bool Uart16550::DrainTransmitter() {
    if (tx_.empty()) return false;
    std::size_t before = tx_.size();
    if (Loopback()) {
        while (!tx_.empty() && rx_.size() < RxCapacity()) {
            PushReceived(tx_.front(), 0);
            tx_.pop_front();
        }
    } else if (wire_ == nullptr) {
        tx_.clear();
    } else {
        std::uint8_t chunk[kFifoSize];
        while (!tx_.empty()) {
            std::size_t n = std::min(tx_.size(), kFifoSize);
            std::copy_n(tx_.begin(), n, chunk);
            std::size_t taken = wire_->Send(chunk, n);
            tx_.erase(tx_.begin(), tx_.begin() + std::ptrdiff_t(taken));
            if (taken < n) break;
        }
    }
    if (tx_.size() == before) return false;
    if (tx_.empty()) thrInterrupt_ = true;
    return true;
}

bool Uart16550::ReceiveFromWire() {
    bool moved = false;
    if (pendingBreak_ && rx_.size() < RxCapacity()) {
        pendingBreak_ = false;
        PushReceived(0, kLsrBreak);
        moved = true;
    }
    if (Loopback() || wire_ == nullptr) return moved;
    std::uint8_t chunk[kFifoSize];
    std::size_t room = std::min(RxCapacity() - rx_.size(), kFifoSize);
    if (room == 0 || wire_->Available() == 0) return moved;
    std::size_t n = wire_->Receive(chunk, room);
    for (std::size_t i = 0; i < n; ++i) {
        PushReceived(chunk[i], nextErrors_);
        nextErrors_ = 0;
    }
    return moved || n > 0;
}

// Overrun belongs to the chip, not to a byte: it shows at once. The other conditions travel
// with their byte and show when it reaches the top of the FIFO.
void Uart16550::PushReceived(std::uint8_t data, std::uint8_t errors) {
    lsrErrors_ |= errors & kLsrOverrun;
    rx_.push_back(RxByte{data, std::uint8_t(errors & kLsrByteErrors)});
    if (rx_.size() == 1) LoadTopErrors();
}

void Uart16550::LoadTopErrors() {
    if (rx_.empty()) return;
    lsrErrors_ |= rx_.front().Errors;
    rx_.front().Errors = 0;
}

bool Uart16550::FollowModemLines() {
    std::uint8_t lines = 0;
    if (Loopback()) {
        if (mcr_ & kMcrRts) lines |= kMsrCts;
        if (mcr_ & kMcrDtr) lines |= kMsrDsr;
        if (mcr_ & kMcrOut1) lines |= kMsrRi;
        if (mcr_ & kMcrOut2) lines |= kMsrDcd;
    } else if (wire_ != nullptr) {
        if (wire_->ClearToSend()) lines |= kMsrCts;
        if (wire_->DataSetReady()) lines |= kMsrDsr;
        if (wire_->RingIndicator()) lines |= kMsrRi;
        if (wire_->Carrier()) lines |= kMsrDcd;
    }
    std::uint8_t changed = lines ^ msrLines_;
    if (changed == 0) return false;
    if (changed & kMsrCts) msrDeltas_ |= kMsrDcts;
    if (changed & kMsrDsr) msrDeltas_ |= kMsrDdsr;
    if ((changed & kMsrRi) && (lines & kMsrRi) == 0) msrDeltas_ |= kMsrTeri;
    if (changed & kMsrDcd) msrDeltas_ |= kMsrDdcd;
    msrLines_ = lines;
    return true;
}

bool Uart16550::Poll() {
    // A chip with nothing attached and nothing received or due has nothing that could change.
    if (wire_ == nullptr && !Loopback() && rx_.empty() && tx_.empty() && !pendingBreak_)
        return false;
    if (wire_ != nullptr) wire_->Poll();
    bool changed = DrainTransmitter();
    changed |= FollowModemLines();
    bool received = ReceiveFromWire();
    changed |= received;
    // The character time-out: data below the trigger level that a Poll finds with nothing
    // new arriving has waited long enough.
    if (FifosWork() && !received && !rxTimeout_ && !rx_.empty() && rx_.size() < rxTrigger_) {
        rxTimeout_ = true;
        changed = true;
    }
    UpdateIrq();
    return changed;
}

void Uart16550::InjectLineErrors(std::uint8_t lsrBits) {
    nextErrors_ |= lsrBits & kLsrErrors;
}

void Uart16550::InjectBreak() {
    pendingBreak_ = true;
}

}  // namespace platform
