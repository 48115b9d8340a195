// The serial library's shared core: the driver table that every caller goes through, the
// record of an open port, the table of open ports that the exit hook closes, option bits and
// the error report. The UART and FOSSIL drivers fill the table; nothing else calls a
// driver directly.
#pragma once

#include <cstdint>

#include "comm/comm_result.h"
#include "platform/core/short_str.h"

namespace comm {

struct CommPort;

// Register values and interrupt vector of a UART, as the UART driver saves them.
constexpr int kPortStateSize = 12;
struct PortState {
    std::uint8_t Bytes[kPortStateSize];
};

// --- per-port hooks ---
// The driver's close. Port may be the PortTable entry itself (the exit hook passes that), so
// a close must work on a copy of the pointer before it clears the entry.
using CloseProcedure = void (*)(CommPort*& Port);
using ErrorHookProcedure = void (*)(void* Data, std::uint16_t& Code);
using AbortHookFunction = bool (*)();

void DefaultErrorHook(void* Data, std::uint16_t& Code);  // does nothing
bool DefaultAbortHook();                                 // never aborts

// --- option bits (CommPort::Options) ---
constexpr std::uint16_t kOptPartialLines = 0x0001;        // line reads may return an unended line
constexpr std::uint16_t kOptKeepTerminator = 0x0002;      // line reads keep the terminator
constexpr std::uint16_t kOptReserved4 = 0x0004;           // in the defaults; nothing tests it
constexpr std::uint16_t kOptIgnoreCase = 0x0008;          // terminators and strings match any case
constexpr std::uint16_t kOptRestoreOnClose = 0x0010;      // UART: close restores saved registers
constexpr std::uint16_t kOptDropLinesOnClose = 0x0020;    // UART: close writes 0 to MCR
constexpr std::uint16_t kOptRaiseLinesOnOpen = 0x0040;    // UART: open raises DTR and RTS
constexpr std::uint16_t kOptSecondPic = 0x1000;           // kept by the driver: IRQ 8 to 15
constexpr std::uint16_t kOptFossilWaitSend = 0x2000;      // FOSSIL: part of the defaults
constexpr std::uint16_t kOptFossilRawTxFree = 0x4000;     // FOSSIL: report the driver's free space
constexpr std::uint16_t kOptFossilOneByteEmpty = 0x8000;  // FOSSIL: 1 byte waiting counts as 0

// Bits that the option operations of the port services never change.
constexpr std::uint16_t kProtectedOptions = kOptSecondPic;
constexpr std::uint16_t kDefaultOptions = 0x0077;
constexpr std::uint16_t kFossilDefaultOptions = 0xA077;

// What a read gives when there is no character to give.
constexpr std::uint8_t kNoChar = 0xFF;
// The flow characters a port opens with.
constexpr std::uint8_t kDefaultXon = 0x11, kDefaultXoff = 0x13;

// SoftFlow bits.
constexpr std::uint8_t kSoftSendsXoff = 0x01;  // this side sends XOFF/XON as its ring fills
constexpr std::uint8_t kSoftObeysXoff = 0x02;  // this side obeys XOFF/XON from the other

// SetHardwareFlow flag bits.
constexpr std::uint16_t kHwDtrFlow = 0x01;
constexpr std::uint16_t kHwRtsFlow = 0x02;
constexpr std::uint16_t kHwDsrHold = 0x04;
constexpr std::uint16_t kHwCtsHold = 0x08;
constexpr std::uint16_t kHwDtrLowGo = 0x10;  // the other side may send while DTR is low
constexpr std::uint16_t kHwRtsLowGo = 0x20;
constexpr std::uint16_t kHwDsrLowGo = 0x40;  // this side may send while DSR is low
constexpr std::uint16_t kHwCtsLowGo = 0x80;

// TxHeld values.
constexpr std::uint8_t kNotHeld = 0, kHeldByLines = 1, kHeldByXoff = 2;

// ModemControl bits.
constexpr std::uint8_t kModemControlDtr = 0x01;
constexpr std::uint8_t kModemControlRts = 0x02;

// Flow state coding shared by both flow-state slots.
constexpr std::uint8_t kFlowOff = 0, kFlowOn = 1, kFlowSendHeld = 2, kFlowReceiveStopped = 3,
                       kFlowBothHeld = 4;

// One open port. Allocated on the machine's heap by the driver's open, so it and its rings
// live in the program's DOS memory; the ring pointers point into that memory too.
struct CommPort {
    std::uint16_t BaseAddr;
    std::uint16_t Options;
    std::uint16_t InBufSize;  // 65535 on FOSSIL ports
    std::uint16_t InCount;
    std::uint16_t OutBufSize;  // 65535 on FOSSIL ports
    std::uint16_t OutCount;    // always 0 on FOSSIL ports
    std::uint16_t RxLost;
    std::uint16_t XoffLimit;  // compared signed
    std::uint16_t XonLimit;
    std::uint16_t FlowStopLimit;
    std::uint16_t FlowResumeLimit;
    std::uint32_t Baud;
    std::uint8_t* InBuf;
    std::uint8_t* InHead;  // written by the interrupt side
    std::uint8_t* InTail;  // written by readers
    std::uint8_t* InEnd;
    std::uint8_t* OutBuf;
    std::uint8_t* OutHead;  // written by writers
    std::uint8_t* OutTail;  // written by the interrupt side
    std::uint8_t* OutEnd;
    std::uint8_t ComIndex;  // 0 = COM1; the FOSSIL port number
    std::uint8_t IntVector;
    std::uint8_t Irq;
    std::uint8_t TableSlot;     // 1 to 36
    std::uint8_t HandlerSlot;   // UART interrupt entry, 1 to 8
    std::uint8_t ModemStatus;   // delta bits 0x01, 0x02, 0x08 stay set until a reader clears them
    std::uint8_t ModemControl;  // 0x01 DTR, 0x02 RTS, 0x08 OUT2
    std::uint8_t LineStatus;
    std::uint8_t LineControl;
    std::uint8_t SoftFlow;  // 0x01 send XOFF/XON, 0x02 obey XOFF/XON
    bool RemoteXoff;
    bool XoffSent;
    std::uint8_t XonChar;
    std::uint8_t XoffChar;
    bool TxIdle;
    bool BufferedTx;
    bool ThreEnabled;
    bool CanPeek;
    bool Is8250B;
    std::uint8_t Parity;  // 0 None, 1 Odd, 2 Even, 3 Mark, 4 Space
    std::uint8_t DataBits;
    std::uint8_t StopBits;
    std::uint8_t TxHeld;  // 0 not held, 1 by CTS/DSR, 2 by a received XOFF
    std::uint8_t HoldPolarity;
    std::uint8_t HoldMask;  // 0x10 CTS, 0x20 DSR
    std::uint8_t FlowLineLevel;
    std::uint8_t FlowLines;  // 0x01 DTR, 0x02 RTS; FOSSIL: 1 when RTS/CTS is on
    bool RxStopped;
    bool FoldCodes;  // reduce CommResult modulo 10000 after each error report
    CloseProcedure CloseProc;
    ErrorHookProcedure ErrorHook;
    void* ErrorHookData;
    AbortHookFunction AbortHook;
    PortState SavedState;
};

// Puts the error hook, its data, the abort hook and FoldCodes to their values at open.
void SetDefaultHooks(CommPort& Port);
// What both drivers' opens set alike: no flow control, with the default flow characters;
// nothing held or stopped; both counts 0; the transmitter idle; the default hooks.
void ResetPortRecord(CommPort& Port);

// --- the driver table ---
struct PortDriverTable {
    void (*OpenPort)(CommPort*& Port, std::uint8_t ComIndex, std::uint32_t Baud,
                     std::uint8_t Parity, std::uint8_t DataBits, std::uint8_t StopBits,
                     std::uint16_t InSize, std::uint16_t OutSize, std::uint16_t Options);
    void (*OpenPortKeep)(CommPort*& Port, std::uint8_t ComIndex, std::uint16_t InSize,
                         std::uint16_t OutSize);
    void (*ClosePort)(CommPort*& Port);
    void (*SetLine)(CommPort* Port, std::uint32_t Baud, std::uint8_t Parity, std::uint8_t DataBits,
                    std::uint8_t StopBits);
    void (*GetLine)(CommPort* Port, std::uint32_t& Baud, std::uint8_t& Parity,
                    std::uint8_t& DataBits, std::uint8_t& StopBits, bool FromPort);
    void (*SetModemLines)(CommPort* Port, bool DTR, bool RTS);
    void (*GetModemLines)(CommPort* Port, bool& DTR, bool& RTS);
    void (*GetChar)(CommPort* Port, std::uint8_t& Ch);
    void (*PeekChar)(CommPort* Port, std::uint8_t& Ch, std::uint16_t Index);
    void (*PutChar)(CommPort* Port, std::uint8_t Ch);
    void (*StartTransmit)(CommPort* Port);
    bool (*CharReady)(CommPort* Port);
    bool (*TransmitReady)(CommPort* Port);
    void (*SendBreak)(CommPort* Port);
    void (*ActivatePort)(CommPort* Port, bool InstallVector);
    void (*DeactivatePort)(CommPort* Port, bool RestoreVector);
    void (*SavePortState)(CommPort* Port, PortState& State);
    void (*RestorePortState)(CommPort* Port, PortState& State);
    void (*ReportError)(CommPort* Port, std::uint16_t Code);
    std::uint8_t (*GetLineStatus)(CommPort* Port);
    std::uint8_t (*GetModemStatus)(CommPort* Port);
    void (*SetHardwareFlow)(CommPort* Port, bool Enable, std::uint16_t StopAt,
                            std::uint16_t ResumeAt, std::uint16_t Flags);
    std::uint8_t (*HardwareFlowState)(CommPort* Port);
    void (*SetSoftwareFlow)(CommPort* Port, bool Enable, std::uint16_t StopAt,
                            std::uint16_t ResumeAt, std::uint8_t Flags);
    std::uint8_t (*SoftwareFlowState)(CommPort* Port);
    void (*SetFlowChars)(CommPort* Port, std::uint8_t Xon, std::uint8_t Xoff, bool Resume);
    void (*BufferStatus)(CommPort* Port, std::uint16_t& InFree, std::uint16_t& OutFree,
                         std::uint16_t& InUsed, std::uint16_t& OutUsed);
    void (*FlushBuffers)(CommPort* Port, bool Input, bool Output);
    void (*SetPortResources)(std::uint8_t ComIndex, std::uint16_t BaseAddr, std::uint8_t Irq,
                             std::uint8_t Vector);
};
constexpr int kDriverSlotCount = 29;
static_assert(sizeof(PortDriverTable) == kDriverSlotCount * sizeof(void (*)()));

// The operations of whichever driver was installed last.
extern PortDriverTable PortDriver;

// Every slot set to "not supported by this driver" (CommResult 8905, result 0 or false,
// arguments untouched), except ReportError: both drivers share one error report, so it is
// in force from the start rather than an empty slot that a report before any install would
// jump through. A driver's install starts from this table and fills what it offers.
extern const PortDriverTable kDefaultPortDriver;

// The error report both drivers use: CommResult := Code, run the port's error hook on a copy
// of the code, then fold the code modulo 10000 if the port asks for it.
void ReportError(CommPort* Port, std::uint16_t Code);

// --- the table of open ports, entries 1 to 36 (entry 0 is never used) ---
constexpr int kPortTableSize = 36;
constexpr int kUartEntryCount = 8;    // UART ports use entries 1 to 8 and interrupt entries
constexpr int kFirstFossilEntry = 9;  // FOSSIL ports use entries 9 to 36
extern CommPort* PortTable[kPortTableSize + 1];
// The in-use flags of the UART driver's 8 interrupt entries, 1 to 8 (entry 0 unused).
extern bool HandlerEntryInUse[kUartEntryCount + 1];

// A UART port takes the lowest free table entry counting from 1 together with the lowest
// free interrupt entry; a FOSSIL port takes the lowest free entry counting from 9. Each
// records the slots in the port and registers it; when nothing is free they set CommResult
// to 2900 and return false, leaving the port unregistered.
bool TakeUartSlot(CommPort* Port);
bool TakeFossilSlot(CommPort* Port);
// Clears the port's table entry and, for a UART port, its interrupt entry's in-use flag.
void ReleaseSlot(CommPort* Port);
// Clears every interrupt entry's in-use flag (the UART driver's start-up).
void ClearHandlerEntries();

// --- names ---
constexpr int kParityCount = 5;
constexpr int kUartTypeCount = 5;
extern const platform::ShortStr<5> ParityNames[kParityCount];       // None .. Space
extern const platform::ShortStr<11> UartTypeNames[kUartTypeCount];  // No UART .. 16550A

// --- start-up ---
// Slots to the defaults, an empty port table, the exit hook chained into the run-time's
// exit chain, the port services' receive hook and the tick timers set up. Installing the
// drivers belongs to the drivers' own start-up, which runs after this.
void CommUnitInit();

}  // namespace comm
