#include "platform/serial/fossil_service.h"

#include <algorithm>
#include <array>
#include <vector>

#include "platform/core/events.h"
#include "platform/core/memory.h"
#include "platform/serial/serial_ports.h"

namespace platform::fossil {

namespace {

// Function numbers (AH).
enum Function : std::uint8_t {
    kSetLine = 0x00,
    kTransmitWaiting = 0x01,
    kReceiveWaiting = 0x02,
    kStatus = 0x03,
    kInitialise = 0x04,
    kDeinitialise = 0x05,
    kDtr = 0x06,
    kFlushOutput = 0x08,
    kPurgeOutput = 0x09,
    kPurgeInput = 0x0A,
    kTransmitNoWait = 0x0B,
    kPeek = 0x0C,
    kFlowControl = 0x0F,
    kDriverInfo = 0x1B,
};
constexpr std::uint8_t kHighestFunction = kDriverInfo;

constexpr std::uint16_t kSignature = 0x1954;
constexpr std::uint8_t kRevision = 5;

// Status, line half (AH).
constexpr std::uint8_t kLineDataWaiting = 0x01;
constexpr std::uint8_t kLineRoomToSend = 0x20;
constexpr std::uint8_t kLineSendEmpty = 0x40;
// What a receive that can never be served answers: no character (AL FFh) and a status with
// the time-out bit and the low three bits set, which a driver takes as a time-out.
constexpr std::uint16_t kReceiveTimedOut = 0x87FF;
constexpr std::uint16_t kNothingToPeek = 0xFFFF;

// Status, modem half (AL). Bit 3 is always set, as FOSSIL drivers have it, so that a status
// never reads as 0.
constexpr std::uint8_t kModemAlways = 0x08;
constexpr std::uint8_t kModemCts = 0x10;
constexpr std::uint8_t kModemDsr = 0x20;
constexpr std::uint8_t kModemRing = 0x40;
constexpr std::uint8_t kModemCarrier = 0x80;

// Flow control bits (function 0Fh).
constexpr std::uint8_t kFlowObeyXoff = 0x01;
constexpr std::uint8_t kFlowRtsCts = 0x02;
constexpr std::uint8_t kFlowSendXoff = 0x08;
constexpr std::uint8_t kFlowBits = kFlowObeyXoff | kFlowRtsCts | kFlowSendXoff;
constexpr std::uint8_t kXon = 0x11, kXoff = 0x13;
// This side asks the far end to stop above the high mark and to go on below the low one.
constexpr std::uint16_t kReceiveHighMark = kReceiveBufferSize / 4 * 3;
constexpr std::uint16_t kReceiveLowMark = kReceiveBufferSize / 4;

// The line byte: speed code in bits 7-5; the framing below it has the layout of the UART's
// line control register (data bits 1-0, stop bits 2, parity 4-3).
constexpr int kSpeedShift = 5;
constexpr std::uint8_t kFramingBits = 0x1F;
constexpr std::uint32_t kSpeeds[8] = {19200, 38400, 300, 600, 1200, 2400, 4800, 9600};
// A port whose chip was never set to a speed of the table starts at 38400, 8N1.
constexpr std::uint8_t kDefaultLine = 0x23;
constexpr std::uint8_t kDlab = 0x80;

// The driver information block (function 1Bh).
constexpr std::uint16_t kInfoSize = 19;
constexpr std::uint8_t kScreenWidth = 80, kScreenHeight = 25;
// The identification string the information block points at, in the ROM segment below the
// BIOS configuration table.
constexpr std::uint16_t kIdentSegment = 0xF000;
constexpr std::uint16_t kIdentOffset = 0xE6C0;
constexpr char kIdent[] = "Gantry FOSSIL service";

// Bytes moved between a wire and a buffer at a time.
constexpr std::size_t kChunk = 256;

template <std::size_t Size>
struct ByteRing {
    std::array<std::uint8_t, Size> Bytes{};
    std::size_t Head = 0, Count = 0;

    bool Empty() const { return Count == 0; }
    std::size_t Room() const { return Size - Count; }
    std::uint8_t Front() const { return Bytes[Head]; }
    void Push(std::uint8_t b) {
        Bytes[(Head + Count) % Size] = b;
        ++Count;
    }
    std::uint8_t Pop() {
        std::uint8_t b = Bytes[Head];
        Head = (Head + 1) % Size;
        --Count;
        return b;
    }
    // The longest run from the front that does not wrap.
    std::size_t FrontRun() const { return std::min(Count, Size - Head); }
    const std::uint8_t* FrontData() const { return &Bytes[Head]; }
    void Drop(std::size_t n) {
        Head = (Head + n) % Size;
        Count -= n;
    }
    void Clear() { Head = Count = 0; }
};

struct Port {
    int Number = 0;                  // 1..8
    serial::ComPort* Com = nullptr;  // the board's port, whose wire this one drives
    bool Active = false;
    ByteRing<kReceiveBufferSize> Rx;
    ByteRing<kTransmitBufferSize> Tx;
    std::uint8_t Line = kDefaultLine;
    bool Dtr = true;
    std::uint8_t Flow = 0;
    bool RxStopped = false;   // this side has told the far end to stop (RTS low or XOFF)
    bool RemoteXoff = false;  // the far end sent XOFF
    // The wire's modem lines as the status shows them (AL), and the wire they were read
    // from. They are followed at safe points, as the chip follows them, not at every call:
    // a program asks the status for every byte it sends.
    std::uint8_t Modem = kModemAlways;
    const wires::Wire* ModemOf = nullptr;
};

std::array<Port, serial::kComPorts> ports;
bool present = false;

// What an initialised port whose wire the host has cut talks to: no carrier, nothing
// arriving, and what is sent goes nowhere, as from a modem that has lost its line.
class CutWire : public wires::Wire {
  public:
    void Poll() override {}
    std::size_t Receive(std::uint8_t*, std::size_t) override { return 0; }
    std::size_t Send(const std::uint8_t*, std::size_t count) override { return count; }
    void Flush() override {}
    bool Carrier() const override { return false; }
    void SetControlLines(bool, bool) override {}
    void Close() override {}
};
CutWire cutWire;

wires::Wire* WireOf(const Port& p) {
    return p.Com->Wire;
}

void FollowModemLines(Port& p, const wires::Wire& w) {
    std::uint8_t modem = kModemAlways;
    if (w.ClearToSend()) modem |= kModemCts;
    if (w.DataSetReady()) modem |= kModemDsr;
    if (w.RingIndicator()) modem |= kModemRing;
    if (w.Carrier()) modem |= kModemCarrier;
    p.Modem = modem;
    p.ModemOf = &w;
}

// The lines as last followed; at once for a wire not seen before (a new one, or cut).
std::uint8_t ModemLines(Port& p, const wires::Wire& w) {
    if (p.ModemOf != &w) FollowModemLines(p, w);
    return p.Modem;
}

bool RtsOut(const Port& p) {
    return !((p.Flow & kFlowRtsCts) != 0 && p.RxStopped);
}

inline bool MaySend(Port& p, const wires::Wire& w) {
    if ((p.Flow & kFlowRtsCts) != 0 && (ModemLines(p, w) & kModemCts) == 0) return false;
    return !((p.Flow & kFlowObeyXoff) != 0 && p.RemoteXoff);
}

// Sends what the transmit buffer holds, as far as the wire takes it.
bool SendQueued(Port& p, wires::Wire& w) {
    bool moved = false;
    while (!p.Tx.Empty() && MaySend(p, w)) {
        std::size_t run = std::min(p.Tx.FrontRun(), kChunk);
        std::size_t taken = w.Send(p.Tx.FrontData(), run);
        p.Tx.Drop(taken);
        moved |= taken != 0;
        if (taken < run) break;
    }
    return moved;
}

// Tells the far end to stop or go on as the receive buffer fills and drains.
void UpdateReceiveFlow(Port& p, wires::Wire& w) {
    bool stop = p.Rx.Count >= kReceiveHighMark;
    bool go = p.Rx.Count < kReceiveLowMark;
    if ((stop && !p.RxStopped) || (go && p.RxStopped)) {
        p.RxStopped = stop;
        if ((p.Flow & kFlowRtsCts) != 0) w.SetControlLines(p.Dtr, RtsOut(p));
        // A flow character goes ahead of whatever is queued.
        if ((p.Flow & kFlowSendXoff) != 0) w.SendByte(stop ? kXoff : kXon);
    }
}

// Takes what the wire has received, as far as the receive buffer has room: the rest waits
// in the wire, so nothing is lost.
bool TakeFromWire(Port& p, wires::Wire& w) {
    bool moved = false;
    std::uint8_t chunk[kChunk];
    while (w.Available() != 0 && p.Rx.Room() != 0) {
        std::size_t n = w.Receive(chunk, std::min(kChunk, p.Rx.Room()));
        if (n == 0) break;
        moved = true;
        for (std::size_t i = 0; i < n; ++i) {
            std::uint8_t b = chunk[i];
            if ((p.Flow & kFlowObeyXoff) != 0 && (b == kXoff || b == kXon)) {
                p.RemoteXoff = b == kXoff;
                continue;
            }
            p.Rx.Push(b);
        }
    }
    if (moved) UpdateReceiveFlow(p, w);
    return moved;
}

wires::Wire& WireOrCut(const Port& p) {
    wires::Wire* wire = WireOf(p);
    return wire != nullptr ? *wire : cutWire;
}

// Both directions, with the wire the port drives; true when something moved. Every call
// moves first and most calls find nothing to move: inline, with the wire the call already
// has, that costs two loads, not a call and another look-up of the wire.
inline bool MoveBytes(Port& p, wires::Wire& w) {
    // Received first: an XON among the bytes lets the queued ones go at once.
    bool in = w.Available() != 0 && TakeFromWire(p, w);
    bool out = !p.Tx.Empty() && SendQueued(p, w);
    return in || out;
}

// At safe points: the lines followed, the bytes moved.
bool MoveForBoard(void* context) {
    Port& p = *static_cast<Port*>(context);
    wires::Wire& w = WireOrCut(p);
    FollowModemLines(p, w);
    return MoveBytes(p, w);
}

// Received bytes the buffer has room for: the next move takes them, so the machine must not
// sleep. Output the wire refused is the wire's to wake for, when it takes output again.
bool HasWorkForBoard(void* context) {
    const Port& p = *static_cast<const Port*>(context);
    const wires::Wire* w = WireOf(p);
    return w != nullptr && w->Available() != 0 && p.Rx.Room() != 0;
}

std::uint16_t Status(Port& p, const wires::Wire& w) {
    std::uint8_t line = 0;
    if (!p.Rx.Empty()) line |= kLineDataWaiting;
    if (p.Tx.Room() != 0) line |= kLineRoomToSend;
    if (p.Tx.Empty()) line |= kLineSendEmpty;
    return std::uint16_t(line << 8 | ModemLines(p, w));
}

// Queues a byte for sending, sending at once when nothing is queued before it. False when
// the transmit buffer is full.
bool Queue(Port& p, wires::Wire& w, std::uint8_t byte) {
    if (p.Tx.Empty() && MaySend(p, w) && w.SendByte(byte) == 1) return true;
    if (p.Tx.Room() == 0) SendQueued(p, w);
    if (p.Tx.Room() == 0) return false;
    p.Tx.Push(byte);
    return true;
}

// The speed and framing of the chip, as a board that set the port up left them.
std::uint8_t LineOfChip(int number) {
    Uart16550* chip = serial::Com(number).Chip;
    if (chip == nullptr || chip->Divisor() == 0) return kDefaultLine;
    std::uint32_t baud = Uart16550::kBaseBaud / chip->Divisor();
    for (std::uint8_t code = 0; code < 8; ++code) {
        if (kSpeeds[code] == baud) {
            std::uint8_t lcr = chip->Read(Uart16550::kLineControl);
            if ((lcr & kDlab) != 0) return kDefaultLine;
            return std::uint8_t(code << kSpeedShift | (lcr & kFramingBits));
        }
    }
    return kDefaultLine;
}

// --- the functions ---
[[gnu::noinline]] void Initialise(Port& p, cpu::Registers& r) {
    std::vector<std::uint8_t> held;
    if (!p.Active) p.Line = LineOfChip(p.Number);
    wires::Wire* w =
        serial::LendWire(p.Number, serial::WireUser{MoveForBoard, HasWorkForBoard, &p}, held);
    if (w == nullptr) {
        serial::SayNothingConnected(p.Number);
        return;
    }
    for (std::uint8_t b : held) {
        if (p.Rx.Room() != 0) p.Rx.Push(b);
    }
    p.Active = true;
    FollowModemLines(p, *w);
    // Initialising raises DTR, as FOSSIL drivers do.
    p.Dtr = true;
    w->SetControlLines(p.Dtr, RtsOut(p));
    r.ax = kSignature;
    r.bl = kHighestFunction;
    r.bh = kRevision;
}

void Deinitialise(Port& p, wires::Wire& w) {
    MoveBytes(p, w);
    p.Active = false;
    serial::ReturnWire(p.Number);
}

void SetLine(Port& p, wires::Wire& w, cpu::Registers& r) {
    p.Line = r.al;
    w.SetLine(kSpeeds[p.Line >> kSpeedShift], std::uint8_t(p.Line & kFramingBits));
    r.ax = Status(p, w);
}

// Output queued or a character taken: the program is working, and an idle call right after
// must not sleep.
void ProgramMovedOn() {
    events::NoteActivity();
    events::NoteProgress();
}

// Waits at safe points (which move the wire's bytes) until Done or the carrier is gone.
template <typename Done>
bool WaitAtSafePoints(Port& p, wires::Wire& w, Done done) {
    for (;;) {
        // A safe point may have cut the wire: the port's wire is looked up again.
        MoveBytes(p, WireOrCut(p));
        if (done()) return true;
        if (!w.Carrier()) {
            FollowModemLines(p, w);
            return false;
        }
        events::SafePoint();
    }
}

void TransmitWaiting(Port& p, wires::Wire& w, cpu::Registers& r) {
    // Without a carrier the byte has nobody to go to and is dropped, as from a modem that
    // has lost its line; waiting for room would never end.
    if (Queue(p, w, r.al) ||
        (WaitAtSafePoints(p, w, [&] { return p.Tx.Room() != 0; }) && Queue(p, w, r.al))) {
        ProgramMovedOn();
    }
    r.ax = Status(p, w);
}

void TransmitNoWait(Port& p, wires::Wire& w, cpu::Registers& r) {
    bool taken = Queue(p, w, r.al);
    if (taken) ProgramMovedOn();
    r.ax = taken ? 1 : 0;
}

void Receive(Port& p, wires::Wire& w, cpu::Registers& r) {
    if (!WaitAtSafePoints(p, w, [&] { return !p.Rx.Empty(); })) {
        r.ax = kReceiveTimedOut;
        return;
    }
    std::uint8_t b = p.Rx.Pop();
    UpdateReceiveFlow(p, w);
    ProgramMovedOn();
    r.ax = std::uint16_t((Status(p, w) & 0xFF00) | b);
}

void Peek(Port& p, cpu::Registers& r) {
    r.ax = p.Rx.Empty() ? kNothingToPeek : p.Rx.Front();
}

void FlowControl(Port& p, wires::Wire& w, cpu::Registers& r) {
    p.Flow = r.al & kFlowBits;
    if ((p.Flow & kFlowObeyXoff) == 0) p.RemoteXoff = false;
    w.SetControlLines(p.Dtr, RtsOut(p));
    SendQueued(p, w);
}

void DriverInfo(const Port& p, cpu::Registers& r) {
    std::uint8_t info[kInfoSize] = {};
    auto word = [&](int at, std::uint16_t v) {
        info[at] = std::uint8_t(v);
        info[at + 1] = std::uint8_t(v >> 8);
    };
    word(0, kInfoSize);
    info[2] = kRevision;
    info[3] = 0;
    word(4, kIdentOffset);
    word(6, kIdentSegment);
    word(8, kReceiveBufferSize);
    word(10, std::uint16_t(p.Rx.Room()));
    word(12, kTransmitBufferSize);
    word(14, std::uint16_t(p.Tx.Room()));
    info[16] = kScreenWidth;
    info[17] = kScreenHeight;
    info[18] = p.Line;
    std::uint16_t n = std::min<std::uint16_t>(r.cx, kInfoSize);
    for (std::uint16_t i = 0; i < n; ++i) memory::WriteByte(r.es, std::uint16_t(r.di + i), info[i]);
    r.ax = n;
}

// Every function but the two a program calls for every byte it sends (below), out of line:
// the call for a byte then saves and restores nothing it does not use.
[[gnu::noinline]] void Serve(Port& p, wires::Wire& w, cpu::Registers& r) {
    switch (r.ah) {
        case kSetLine:
            return SetLine(p, w, r);
        case kTransmitWaiting:
            return TransmitWaiting(p, w, r);
        case kReceiveWaiting:
            return Receive(p, w, r);
        case kStatus:
            r.ax = Status(p, w);
            return;
        case kDeinitialise:
            return Deinitialise(p, w);
        case kDtr:
            p.Dtr = (r.al & 1) != 0;
            w.SetControlLines(p.Dtr, RtsOut(p));
            return;
        case kFlushOutput:
            WaitAtSafePoints(p, w, [&] { return p.Tx.Empty(); });
            return;
        case kPurgeOutput:
            p.Tx.Clear();
            return;
        case kPurgeInput:
            p.Rx.Clear();
            UpdateReceiveFlow(p, w);
            return;
        case kTransmitNoWait:
            return TransmitNoWait(p, w, r);
        case kPeek:
            return Peek(p, r);
        case kFlowControl:
            return FlowControl(p, w, r);
        case kDriverInfo:
            return DriverInfo(p, r);
        default:
            return;
    }
}

void WriteIdent() {
    for (std::size_t i = 0; i < sizeof(kIdent); ++i) {
        memory::WriteByte(kIdentSegment, std::uint16_t(kIdentOffset + i), std::uint8_t(kIdent[i]));
    }
}

}  // namespace

namespace {

// Every call but the two below.
[[gnu::noinline]] void ServeCall(cpu::Registers& r) {
    if (r.dx >= serial::kComPorts) return;
    Port& p = ports[r.dx];
    if (r.ah == kInitialise) return Initialise(p, r);
    if (!p.Active) return;
    wires::Wire& w = WireOrCut(p);
    // What the wire brought and can take now is moved first, as the interrupt handler of a
    // FOSSIL driver would have moved it already.
    MoveBytes(p, w);
    if (r.ah == kTransmitWaiting) return TransmitWaiting(p, w, r);
    Serve(p, w, r);
}

// The port of a call whose wire has nothing to move either way and whose lines are followed:
// the status and a byte handed over are answered at once for it, as a program asks them for
// every byte it sends. Null for any other.
[[gnu::always_inline]] inline Port* SettledPort(const cpu::Registers& r) {
    if (r.dx >= serial::kComPorts) return nullptr;
    Port& p = ports[r.dx];
    const wires::Wire* w = p.Active ? WireOf(p) : nullptr;
    if (w == nullptr || (w->Available() | p.Tx.Count) != 0 || p.ModemOf != w) return nullptr;
    return &p;
}

// Status of a settled port: its transmit buffer is empty and its lines are followed.
std::uint16_t SettledStatus(const Port& p) {
    std::uint8_t line = kLineRoomToSend | kLineSendEmpty;
    if (!p.Rx.Empty()) line |= kLineDataWaiting;
    return std::uint16_t(line << 8 | p.Modem);
}

bool TransmitAtOnce(cpu::Registers& r) {
    Port* p = SettledPort(r);
    if (p == nullptr) return false;
    wires::Wire& w = *WireOf(*p);
    if (!MaySend(*p, w) || !w.SendByteAtOnce(r.al)) return false;
    ProgramMovedOn();
    // The byte went to the wire: the port is as settled as before.
    r.ax = SettledStatus(*p);
    return true;
}

[[gnu::always_inline]] inline void Answer(cpu::Registers& r) {
    if (r.ah == kStatus) {
        if (const Port* p = SettledPort(r)) {
            r.ax = SettledStatus(*p);
            return;
        }
    } else if (r.ah == kTransmitWaiting && TransmitAtOnce(r)) {
        return;
    }
    ServeCall(r);
}

[[gnu::noinline]] void AnswerAfterSafePoint(cpu::Registers& r) {
    events::detail::PortSafePointSlow();
    Answer(r);
}

}  // namespace

void Int14(cpu::Registers& r) {
    // A call is a point where the machine takes in what happened, as a port access is.
    if (events::PortSafePointDue()) return AnswerAfterSafePoint(r);
    Answer(r);
}

void Boot(bool resident) {
    for (std::size_t i = 0; i < ports.size(); ++i) {
        ports[i] = Port{};
        ports[i].Number = int(i + 1);
        ports[i].Com = &serial::Com(ports[i].Number);
    }
    present = resident;
    if (!present) return;
    WriteIdent();
    cpu::SetVector(kVector, cpu::RegisterNative(Int14));
}

void Shutdown() {
    for (Port& p : ports) {
        if (!p.Active) continue;
        MoveBytes(p, WireOrCut(p));
        p.Active = false;
        serial::ReturnWire(p.Number);
    }
    present = false;
}

bool Present() {
    return present;
}

}  // namespace platform::fossil
