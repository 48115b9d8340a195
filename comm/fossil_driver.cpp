#include "comm/fossil_driver.h"

#include "comm/comm_util.h"
#include "platform/core/memory.h"
#include "platform/core/vectors.h"

namespace comm {

platform::cpu::Registers FossilRegs;

namespace {

// FOSSIL functions (AH).
enum FossilFunction : std::uint8_t {
    kFnSetLine = 0x00,
    kFnTransmitWaiting = 0x01,
    kFnReceiveWaiting = 0x02,
    kFnStatus = 0x03,
    kFnInitialise = 0x04,
    kFnDtr = 0x06,
    kFnPurgeOutput = 0x09,
    kFnPurgeInput = 0x0A,
    kFnTransmitNoWait = 0x0B,
    kFnPeek = 0x0C,
    kFnFlowControl = 0x0F,
    kFnDriverInfo = 0x1B,
};

constexpr std::uint16_t kFossilSignature = 0x1954;

// Status: AH is the line, AL the modem.
constexpr std::uint8_t kStatusDataWaiting = 0x01;
constexpr std::uint8_t kStatusRoomToSend = 0x20;
// A receive whose status has the low three bits set did not get a character.
constexpr std::uint8_t kReceiveFailed = 0x07;
constexpr std::uint8_t kNothingToPeek = 0xFF;

// Flow control bits of function 0Fh.
constexpr std::uint8_t kFossilObeyXoff = 0x01;
constexpr std::uint8_t kFossilRtsCts = 0x02;
constexpr std::uint8_t kFossilSendXoff = 0x08;

constexpr std::uint16_t kNoRing = 65535;

// The line byte of function 00h.
constexpr int kSpeedShift = 5;
constexpr int kParityShift = 3;
constexpr int kStopShift = 2;
constexpr std::uint8_t kSpeedCodeCount = 8;
// Speeds by code; a requested speed is matched by Baud div 10.
constexpr std::uint32_t kSpeedOfCode[kSpeedCodeCount] = {19200, 38400, 300,  600,
                                                         1200,  2400,  4800, 9600};
constexpr std::uint8_t kNoParityCode = 0xFF;
constexpr std::uint8_t kParityCodes[kParityCount] = {0, 1, 3, kNoParityCode, kNoParityCode};

// The driver information block of function 1Bh, as far as this driver reads it.
constexpr std::uint16_t kInfoBufferSize = 21;
constexpr int kInfoRxSize = 8, kInfoRxFree = 10, kInfoTxSize = 12, kInfoTxFree = 14;
constexpr int kInfoSpeed = 18;
struct DriverInfo {
    std::uint16_t RxSize, RxFree, TxSize, TxFree;
    std::uint8_t Speed;
};

void Call(CommPort* Port, std::uint8_t function) {
    FossilRegs.ah = function;
    FossilRegs.dx = Port->ComIndex;
    platform::cpu::Intr(platform::vectors::kSerial, FossilRegs);
}

void Status(CommPort* Port) {
    Call(Port, kFnStatus);
    Port->ModemStatus = FossilRegs.al;
    Port->LineStatus = FossilRegs.ah;
}

bool SpeedCode(std::uint32_t baud, std::uint8_t& code) {
    for (std::uint8_t c = 0; c < kSpeedCodeCount; ++c) {
        if (kSpeedOfCode[c] / 10 == baud / 10) {
            code = c;
            return true;
        }
    }
    return false;
}

std::uint16_t WordAt(const std::uint8_t* b, int at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

// Function 1Bh into a buffer in the program's memory, filled with FFh first so that fields
// the FOSSIL driver leaves out read as FFh. False (CommResult 8) when there is no memory for
// the buffer.
bool ReadDriverInfo(CommPort* Port, DriverInfo& info) {
    std::uint8_t* buffer = nullptr;
    if (!AllocChecked(buffer, kInfoBufferSize)) {
        CommResult = OutOfMemory;
        return false;
    }
    for (std::uint16_t i = 0; i < kInfoBufferSize; ++i) buffer[i] = 0xFF;
    platform::memory::FarPtr at = platform::memory::FarOf(buffer);
    FossilRegs.cx = kInfoBufferSize;
    FossilRegs.es = at.Segment;
    FossilRegs.di = at.Offset;
    Call(Port, kFnDriverInfo);
    info = DriverInfo{WordAt(buffer, kInfoRxSize), WordAt(buffer, kInfoRxFree),
                      WordAt(buffer, kInfoTxSize), WordAt(buffer, kInfoTxFree), buffer[kInfoSpeed]};
    FreeAndNil(buffer, kInfoBufferSize);
    return true;
}

void FreeRecord(CommPort*& port) {
    FreeAndNil(port, static_cast<std::uint16_t>(sizeof(CommPort)));
}

void FossilClosePort(CommPort*& Port);

void InitialisePort(CommPort* Port, std::uint8_t ComIndex) {
    ResetPortRecord(*Port);
    Port->ComIndex = ComIndex;
    Port->ModemControl = 0;
    Port->Options = kFossilDefaultOptions;
    Port->CanPeek = false;
    Port->BufferedTx = false;
    Port->LineStatus = 0;
    Port->CloseProc = FossilClosePort;
    Port->InBuf = Port->InHead = Port->InTail = Port->InEnd = nullptr;
    Port->OutBuf = Port->OutHead = Port->OutTail = Port->OutEnd = nullptr;
    Port->InBufSize = kNoRing;
    Port->OutBufSize = kNoRing;
}

// The flow bits of function 0Fh for XON/XOFF as SoftFlow asks, plus RTS/CTS when RtsCts.
std::uint8_t FlowBits(std::uint8_t softFlow, bool rtsCts) {
    std::uint8_t bits = 0;
    if ((softFlow & kSoftObeysXoff) != 0) bits |= kFossilObeyXoff;
    if ((softFlow & kSoftSendsXoff) != 0) bits |= kFossilSendXoff;
    if (rtsCts) bits |= kFossilRtsCts;
    return bits;
}

void SetFlow(CommPort* Port, std::uint8_t bits) {
    FossilRegs.al = bits;
    Call(Port, kFnFlowControl);
}

// --- the slots ---

void FossilGetLine(CommPort* Port, std::uint32_t& Baud, std::uint8_t& Parity,
                   std::uint8_t& DataBits, std::uint8_t& StopBits, bool FromPort);
void FossilSetLine(CommPort* Port, std::uint32_t Baud, std::uint8_t Parity, std::uint8_t DataBits,
                   std::uint8_t StopBits);

void FossilOpenPortKeep(CommPort*& Port, std::uint8_t ComIndex, std::uint16_t, std::uint16_t) {
    CommResult = 0;
    FossilRegs.bx = 0;
    FossilRegs.dx = ComIndex;
    FossilRegs.ah = kFnInitialise;
    platform::cpu::Intr(platform::vectors::kSerial, FossilRegs);
    if (FossilRegs.ax != kFossilSignature) {
        CommResult = NoFossil;
        return;
    }
    CommPort* port = nullptr;
    if (!AllocChecked(port, static_cast<std::uint16_t>(sizeof(CommPort)))) {
        CommResult = OutOfMemory;
        Port = nullptr;
        return;
    }
    if (!TakeFossilSlot(port)) {
        FreeRecord(port);
        Port = nullptr;
        return;
    }
    InitialisePort(port, ComIndex);
    FossilGetLine(port, port->Baud, port->Parity, port->DataBits, port->StopBits, true);
    if (CommResult != 0) {
        ReleaseSlot(port);
        FreeRecord(port);
        Port = nullptr;
        return;
    }
    Port = port;
}

void FossilOpenPort(CommPort*& Port, std::uint8_t ComIndex, std::uint32_t Baud, std::uint8_t Parity,
                    std::uint8_t DataBits, std::uint8_t StopBits, std::uint16_t InSize,
                    std::uint16_t OutSize, std::uint16_t Options) {
    CommResult = 0;
    FossilOpenPortKeep(Port, ComIndex, InSize, OutSize);
    if (CommResult != 0) return;
    FossilSetLine(Port, Baud, Parity, DataBits, StopBits);
    if (CommResult != 0) {
        CommPort* port = Port;
        ReleaseSlot(port);
        FreeRecord(port);
        Port = nullptr;
        return;
    }
    Port->Options = static_cast<std::uint16_t>(Options | (Port->Options & kOptSecondPic));
}

// No FOSSIL function is called: the FOSSIL driver stays initialised and DTR as it is.
void FossilClosePort(CommPort*& Port) {
    CommResult = 0;
    if (Port == nullptr) return;
    // Port may be the PortTable entry itself, which ReleaseSlot clears.
    CommPort* port = Port;
    ReleaseSlot(port);
    FreeRecord(port);
    Port = nullptr;
}

void FossilSetLine(CommPort* Port, std::uint32_t Baud, std::uint8_t Parity, std::uint8_t DataBits,
                   std::uint8_t StopBits) {
    CommResult = 0;
    std::uint8_t speed = 0;
    if (!SpeedCode(Baud == 0 ? Port->Baud : Baud, speed)) {
        ReportError(Port, FossilSpeedUnavailable);
        return;
    }
    if (Parity >= kParityCount || kParityCodes[Parity] == kNoParityCode) {
        ReportError(Port, FossilParityUnavailable);
        return;
    }
    // Data and stop bits outside 5 to 8 and 1 to 2 would run into the neighbouring fields
    // of the line byte; they are refused as the UART driver refuses them.
    if (!InRange(DataBits, 5, 8) || !InRange(StopBits, 1, 2)) {
        ReportError(Port, InvalidArgument);
        return;
    }
    FossilRegs.al =
        static_cast<std::uint8_t>(speed << kSpeedShift | kParityCodes[Parity] << kParityShift |
                                  (StopBits - 1) << kStopShift | (DataBits - 5));
    FossilRegs.ah = kFnSetLine;
    FossilRegs.dx = Port->ComIndex & 7;
    std::uint16_t before = FossilRegs.ax;
    platform::cpu::Intr(platform::vectors::kSerial, FossilRegs);
    // A FOSSIL driver answers with the port's status; an AX it left alone is a refusal.
    if (FossilRegs.ax == before) {
        ReportError(Port, FossilLineRefused);
        return;
    }
    if (Baud != 0) Port->Baud = Baud;
    Port->Parity = Parity;
    Port->DataBits = DataBits;
    Port->StopBits = StopBits;
}

void FossilGetLine(CommPort* Port, std::uint32_t& Baud, std::uint8_t& Parity,
                   std::uint8_t& DataBits, std::uint8_t& StopBits, bool FromPort) {
    DriverInfo info{};
    if (!FromPort || !ReadDriverInfo(Port, info)) {
        Baud = Port->Baud;
        Parity = Port->Parity;
        DataBits = Port->DataBits;
        StopBits = Port->StopBits;
        return;
    }
    // The FOSSIL driver tells only the speed.
    Baud = kSpeedOfCode[info.Speed >> kSpeedShift];
    Parity = 0;
    DataBits = 8;
    StopBits = 1;
}

void FossilSetModemLines(CommPort* Port, bool DTR, bool RTS) {
    FossilRegs.al = DTR ? 1 : 0;
    Call(Port, kFnDtr);
    // RTS is only recorded: the FOSSIL driver keeps RTS itself.
    Port->ModemControl =
        static_cast<std::uint8_t>((DTR ? kModemControlDtr : 0) | (RTS ? kModemControlRts : 0));
}

void FossilGetModemLines(CommPort* Port, bool& DTR, bool& RTS) {
    ReportError(Port, NotWithFossil);
    DTR = true;
    RTS = true;
}

bool FossilCharReady(CommPort* Port) {
    Status(Port);
    return (Port->LineStatus & kStatusDataWaiting) != 0;
}

bool FossilTransmitReady(CommPort* Port) {
    Status(Port);
    return (Port->LineStatus & kStatusRoomToSend) != 0;
}

std::uint8_t FossilGetLineStatus(CommPort* Port) {
    Status(Port);
    return Port->LineStatus;
}

std::uint8_t FossilGetModemStatus(CommPort* Port) {
    Status(Port);
    return Port->ModemStatus;
}

void FossilGetChar(CommPort* Port, std::uint8_t& Ch) {
    CommResult = 0;
    if (!FossilCharReady(Port)) {
        ReportError(Port, NothingToRead + kReportedOffset);
        return;
    }
    Call(Port, kFnReceiveWaiting);
    if ((FossilRegs.ah & kReceiveFailed) == kReceiveFailed) {
        Ch = kNoChar;
        ReportError(Port, TimedOut + kReportedOffset);
        return;
    }
    Ch = FossilRegs.al;
    Port->LineStatus = FossilRegs.ah;
}

void FossilPeekChar(CommPort* Port, std::uint8_t& Ch, std::uint16_t Index) {
    CommResult = 0;
    // The FOSSIL driver shows only the next character.
    if (Index != 1) {
        Ch = kNoChar;
        ReportError(Port, InvalidArgument);
        return;
    }
    Call(Port, kFnPeek);
    if (FossilRegs.ah == kNothingToPeek) {
        ReportError(Port, NothingToRead + kReportedOffset);
        return;
    }
    CommResult = 0;
    Port->LineStatus = FossilRegs.ah;
    Ch = FossilRegs.al;
}

// Which transmit function: option bit 2000h of the port (set in the FOSSIL defaults and by
// the door) asks for 01h, which waits for room in the FOSSIL driver's buffer; without it
// 0Bh is used, which drops a character the buffer has no room for and reports 12921.
void FossilPutChar(CommPort* Port, std::uint8_t Ch) {
    CommResult = 0;
    FossilRegs.al = Ch;
    if ((Port->Options & kOptFossilWaitSend) != 0) {
        Call(Port, kFnTransmitWaiting);
        Port->ModemStatus = FossilRegs.al;
        Port->LineStatus = FossilRegs.ah;
        return;
    }
    Call(Port, kFnTransmitNoWait);
    if (FossilRegs.ax == 0) ReportError(Port, BufferOverflow + kReportedOffset);
}

void FossilNotAvailable(CommPort* Port) {
    ReportError(Port, NotWithFossil);
}

void FossilSetFlowChars(CommPort* Port, std::uint8_t, std::uint8_t, bool) {
    ReportError(Port, NotWithFossil);
}

void FossilSetPortResources(std::uint8_t, std::uint16_t, std::uint8_t, std::uint8_t) {
    CommResult = NotWithFossil;
}

// The FOSSIL driver owns the interrupts and the hardware: nothing to switch or save.
void FossilPortSwitch(CommPort*, bool) {}
void FossilPortState(CommPort*, PortState&) {}

void FossilSetHardwareFlow(CommPort* Port, bool Enable, std::uint16_t, std::uint16_t,
                           std::uint16_t Flags) {
    CommResult = 0;
    if (!Enable) {
        SetFlow(Port, FlowBits(Port->SoftFlow, false));
        Port->FlowLines = 0;
        return;
    }
    if ((Flags & kHwRtsFlow) == 0 || (Flags & kHwCtsHold) == 0) {
        ReportError(Port, FossilNeedsRtsCts);
        return;
    }
    SetFlow(Port, FlowBits(Port->SoftFlow, true));
    Port->FlowLines = 1;
}

// The FOSSIL driver does not tell whether the flow is held: on or off only.
std::uint8_t FossilHardwareFlowState(CommPort* Port) {
    return Port->FlowLines == 1 ? kFlowOn : kFlowOff;
}

void FossilSetSoftwareFlow(CommPort* Port, bool Enable, std::uint16_t, std::uint16_t,
                           std::uint8_t Flags) {
    CommResult = 0;
    bool rtsCts = Port->FlowLines == 1;
    if (!Enable) {
        SetFlow(Port, FlowBits(0, rtsCts));
        Port->SoftFlow = 0;
        return;
    }
    SetFlow(Port, FlowBits(Flags, rtsCts));
    Port->SoftFlow = Flags;
}

std::uint8_t FossilSoftwareFlowState(CommPort* Port) {
    return Port->SoftFlow != 0 ? kFlowOn : kFlowOff;
}

void FossilBufferStatus(CommPort* Port, std::uint16_t& InFree, std::uint16_t& OutFree,
                        std::uint16_t& InUsed, std::uint16_t& OutUsed) {
    DriverInfo info{};
    if (!ReadDriverInfo(Port, info)) {
        InFree = OutFree = InUsed = OutUsed = 0;
        return;
    }
    bool oneByteEmpty = (Port->Options & kOptFossilOneByteEmpty) != 0;
    InFree = info.RxFree;
    if ((Port->Options & kOptFossilRawTxFree) != 0) {
        OutFree = info.TxFree;
        if (oneByteEmpty && info.TxFree == static_cast<std::uint16_t>(info.TxSize - 1)) {
            OutFree = info.TxSize;
        }
    } else {
        // Only "nearly empty" or "not": more than 90 per cent free counts as all room.
        OutFree = 0;
        if (info.TxSize != 0 && static_cast<std::uint32_t>(info.TxFree) * 100 / info.TxSize > 90) {
            OutFree = kNoRing;
        }
    }
    InUsed = static_cast<std::uint16_t>(info.RxSize - info.RxFree);
    OutUsed = static_cast<std::uint16_t>(info.TxSize - info.TxFree);
    if (oneByteEmpty && OutUsed == 1) OutUsed = 0;
}

void FossilFlushBuffers(CommPort* Port, bool Input, bool Output) {
    CommResult = 0;
    if (Input) Call(Port, kFnPurgeInput);
    if (Output) Call(Port, kFnPurgeOutput);
}

}  // namespace

void InstallFossilDriver() {
    PortDriver = kDefaultPortDriver;
    PortDriver.OpenPort = FossilOpenPort;
    PortDriver.OpenPortKeep = FossilOpenPortKeep;
    PortDriver.ClosePort = FossilClosePort;
    PortDriver.SetLine = FossilSetLine;
    PortDriver.GetLine = FossilGetLine;
    PortDriver.SetModemLines = FossilSetModemLines;
    PortDriver.GetModemLines = FossilGetModemLines;
    PortDriver.GetChar = FossilGetChar;
    PortDriver.PeekChar = FossilPeekChar;
    PortDriver.PutChar = FossilPutChar;
    PortDriver.CharReady = FossilCharReady;
    PortDriver.TransmitReady = FossilTransmitReady;
    PortDriver.SendBreak = FossilNotAvailable;
    PortDriver.ActivatePort = FossilPortSwitch;
    PortDriver.DeactivatePort = FossilPortSwitch;
    PortDriver.SavePortState = FossilPortState;
    PortDriver.RestorePortState = FossilPortState;
    PortDriver.ReportError = ReportError;
    PortDriver.GetLineStatus = FossilGetLineStatus;
    PortDriver.GetModemStatus = FossilGetModemStatus;
    PortDriver.SetHardwareFlow = FossilSetHardwareFlow;
    PortDriver.HardwareFlowState = FossilHardwareFlowState;
    PortDriver.SetSoftwareFlow = FossilSetSoftwareFlow;
    PortDriver.SoftwareFlowState = FossilSoftwareFlowState;
    PortDriver.SetFlowChars = FossilSetFlowChars;
    PortDriver.BufferStatus = FossilBufferStatus;
    PortDriver.FlushBuffers = FossilFlushBuffers;
    PortDriver.SetPortResources = FossilSetPortResources;
}

void FossilUnitInit() {
    InstallFossilDriver();
}

}  // namespace comm
