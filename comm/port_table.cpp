/*
 * Holds the state the serial drivers share: the last result code, the table of driver operations
 * and the table of open ports. Calls go through PortDriver, whose slots, ReportError apart, start
 * as stubs that report NotSupported until a driver's install replaces them. An open takes a slot
 * for its port and ReleaseSlot gives it back; the exit hook closes ports still registered.
 * CommUnitInit has to run before the drivers install, since it puts the stubs back and empties the
 * tables.
 */
#include "comm/port_table.h"

#include "comm/port_services.h"
#include "comm/tick_timers.h"
#include "platform/runtime/runtime.h"

namespace comm {

// One code for the whole library, not one per port. The two slot-taking functions write it only on
// failure, so after a success it still holds an earlier call's code.
std::uint16_t CommResult = 0;

std::uint16_t GetCommResult() {
    return CommResult;
}
void SetCommResult(std::uint16_t code) {
    CommResult = code;
}

void DefaultErrorHook(void*, std::uint16_t&) {}
bool DefaultAbortHook() {
    return false;
}

void SetDefaultHooks(CommPort& Port) {
    Port.ErrorHook = DefaultErrorHook;
    Port.ErrorHookData = nullptr;
    Port.AbortHook = DefaultAbortHook;
    Port.FoldCodes = false;
}

// Leaves the ring pointers, buffer sizes, line settings, slots and CloseProc alone, so an open has
// to fill those itself.
void ResetPortRecord(CommPort& Port) {
    Port.SoftFlow = 0;
    Port.RemoteXoff = false;
    Port.XoffSent = false;
    Port.XonChar = kDefaultXon;
    Port.XoffChar = kDefaultXoff;
    Port.FlowLines = 0;
    Port.HoldMask = 0;
    Port.RxStopped = false;
    Port.TxHeld = kNotHeld;
    Port.InCount = 0;
    Port.OutCount = 0;
    Port.TxIdle = true;
    SetDefaultHooks(Port);
}

// The code is stored before the hook runs and folded after it, so with FoldCodes set the hook gets
// 12900 where the caller finds 2900. A null port has no hook or fold setting to consult, and the
// full code stays.
void ReportError(CommPort* Port, std::uint16_t Code) {
    CommResult = Code;
    if (Port == nullptr) return;
    if (Port->ErrorHook != nullptr && Port->ErrorHook != DefaultErrorHook) {
        // The hook sees the code but cannot change what the caller finds.
        std::uint16_t copy = Code;
        Port->ErrorHook(Port->ErrorHookData, copy);
    }
    if (Port->FoldCodes) CommResult = BaseCode(CommResult);
}

// --- the not-supported defaults ---
namespace {

// Writes CommResult directly rather than through ReportError, so no error hook runs and nothing is
// folded. The stubs do not touch the port either, so a null one does no harm here.
void SetNotSupported() {
    CommResult = CommResultCode::NotSupported;
}

void NoOpenPort(CommPort*&, std::uint8_t, std::uint32_t, std::uint8_t, std::uint8_t, std::uint8_t,
                std::uint16_t, std::uint16_t, std::uint16_t) {
    SetNotSupported();
}
void NoOpenPortKeep(CommPort*&, std::uint8_t, std::uint16_t, std::uint16_t) {
    SetNotSupported();
}
void NoClosePort(CommPort*&) {
    SetNotSupported();
}
void NoSetLine(CommPort*, std::uint32_t, std::uint8_t, std::uint8_t, std::uint8_t) {
    SetNotSupported();
}
void NoGetLine(CommPort*, std::uint32_t&, std::uint8_t&, std::uint8_t&, std::uint8_t&, bool) {
    SetNotSupported();
}
void NoSetModemLines(CommPort*, bool, bool) {
    SetNotSupported();
}
void NoGetModemLines(CommPort*, bool&, bool&) {
    SetNotSupported();
}
void NoGetChar(CommPort*, std::uint8_t&) {
    SetNotSupported();
}
void NoPeekChar(CommPort*, std::uint8_t&, std::uint16_t) {
    SetNotSupported();
}
void NoPutChar(CommPort*, std::uint8_t) {
    SetNotSupported();
}
void NoPortAction(CommPort*) {
    SetNotSupported();
}
// False is also the normal answer for "nothing ready", so a loop polling through this slot has to
// look at CommResult as well.
bool NoPortTest(CommPort*) {
    SetNotSupported();
    return false;
}
void NoPortSwitch(CommPort*, bool) {
    SetNotSupported();
}
void NoPortStateCopy(CommPort*, PortState&) {
    SetNotSupported();
}
std::uint8_t NoPortByte(CommPort*) {
    SetNotSupported();
    return 0;
}
void NoSetHardwareFlow(CommPort*, bool, std::uint16_t, std::uint16_t, std::uint16_t) {
    SetNotSupported();
}
void NoSetSoftwareFlow(CommPort*, bool, std::uint16_t, std::uint16_t, std::uint8_t) {
    SetNotSupported();
}
void NoSetFlowChars(CommPort*, std::uint8_t, std::uint8_t, bool) {
    SetNotSupported();
}
void NoBufferStatus(CommPort*, std::uint16_t&, std::uint16_t&, std::uint16_t&, std::uint16_t&) {
    SetNotSupported();
}
void NoFlushBuffers(CommPort*, bool, bool) {
    SetNotSupported();
}
void NoSetPortResources(std::uint8_t, std::uint16_t, std::uint8_t, std::uint8_t) {
    SetNotSupported();
}

}  // namespace

// The initializers have to follow the order of the struct's members. A slot left out would be a
// null pointer, and the first call through it would crash.
const PortDriverTable kDefaultPortDriver = {
    .OpenPort = NoOpenPort,
    .OpenPortKeep = NoOpenPortKeep,
    .ClosePort = NoClosePort,
    .SetLine = NoSetLine,
    .GetLine = NoGetLine,
    .SetModemLines = NoSetModemLines,
    .GetModemLines = NoGetModemLines,
    .GetChar = NoGetChar,
    .PeekChar = NoPeekChar,
    .PutChar = NoPutChar,
    .StartTransmit = NoPortAction,
    .CharReady = NoPortTest,
    .TransmitReady = NoPortTest,
    .SendBreak = NoPortAction,
    .ActivatePort = NoPortSwitch,
    .DeactivatePort = NoPortSwitch,
    .SavePortState = NoPortStateCopy,
    .RestorePortState = NoPortStateCopy,
    .ReportError = ReportError,
    .GetLineStatus = NoPortByte,
    .GetModemStatus = NoPortByte,
    .SetHardwareFlow = NoSetHardwareFlow,
    .HardwareFlowState = NoPortByte,
    .SetSoftwareFlow = NoSetSoftwareFlow,
    .SoftwareFlowState = NoPortByte,
    .SetFlowChars = NoSetFlowChars,
    .BufferStatus = NoBufferStatus,
    .FlushBuffers = NoFlushBuffers,
    .SetPortResources = NoSetPortResources,
};

PortDriverTable PortDriver = kDefaultPortDriver;

// --- the table of open ports ---
CommPort* PortTable[kPortTableSize + 1] = {};
bool HandlerEntryInUse[kUartEntryCount + 1] = {};

namespace {

// Returns 0 for "none", which works because entry 0 is unused. A search from 1 does not stop at 8:
// with entries 1 to 8 taken it goes on to 9, and the handler search is what turns a ninth UART
// port away.
int LowestFreeEntry(int first) {
    for (int k = first; k <= kPortTableSize; ++k) {
        if (PortTable[k] == nullptr) return k;
    }
    return 0;
}

int LowestFreeHandlerEntry() {
    for (int k = 1; k <= kUartEntryCount; ++k) {
        if (!HandlerEntryInUse[k]) return k;
    }
    return 0;
}

}  // namespace

bool TakeUartSlot(CommPort* Port) {
    // Entries 1 to 8 only ever hold UART ports, so the lowest free entry and the lowest free
    // interrupt entry are the same number: interrupt entry k serves PortTable entry k.
    int entry = LowestFreeEntry(1);
    // Both searches finish before anything is written, so a failure leaves the port and both
    // tables as they were.
    int handler = entry == 0 ? 0 : LowestFreeHandlerEntry();
    if (handler == 0) {
        CommResult = CommResultCode::NoFreeSlot;
        return false;
    }
    HandlerEntryInUse[handler] = true;
    Port->HandlerSlot = static_cast<std::uint8_t>(handler);
    Port->TableSlot = static_cast<std::uint8_t>(entry);
    PortTable[entry] = Port;
    return true;
}

bool TakeFossilSlot(CommPort* Port) {
    int entry = LowestFreeEntry(kFirstFossilEntry);
    if (entry == 0) {
        CommResult = CommResultCode::NoFreeSlot;
        return false;
    }
    // 0 lies outside 1 to 8, so ReleaseSlot leaves the interrupt flags alone for this port.
    Port->HandlerSlot = 0;
    Port->TableSlot = static_cast<std::uint8_t>(entry);
    PortTable[entry] = Port;
    return true;
}

// Reads the slot numbers from the record, so it has to run before the record is freed. The pointer
// comparison keeps it from clearing an entry that holds another port.
void ReleaseSlot(CommPort* Port) {
    if (Port == nullptr) return;
    int entry = Port->TableSlot;
    if (entry >= 1 && entry <= kPortTableSize && PortTable[entry] == Port) {
        PortTable[entry] = nullptr;
    }
    int handler = Port->HandlerSlot;
    if (handler >= 1 && handler <= kUartEntryCount) HandlerEntryInUse[handler] = false;
}

void ClearHandlerEntries() {
    for (bool& inUse : HandlerEntryInUse) inUse = false;
}

// --- names ---
const platform::ShortStr<5> ParityNames[kParityCount] = {"None", "Odd", "Even", "Mark", "Space"};
const platform::ShortStr<11> UartTypeNames[kUartTypeCount] = {"No UART", "8250B", "8250A/16450",
                                                              "16550", "16550A"};

// --- exit hook and start-up ---
namespace {

platform::runtime::ExitProcedure savedExitProc = nullptr;

// Closes whatever the door left open. Each close clears its own table entry.
void CommExitHook() {
    // Put back before the closes, so the exit chain already points at the earlier procedure while
    // they run.
    platform::runtime::ExitProc = savedExitProc;
    for (int k = 1; k <= kPortTableSize; ++k) {
        if (PortTable[k] != nullptr && PortTable[k]->CloseProc != nullptr) {
            PortTable[k]->CloseProc(PortTable[k]);
        }
    }
}

}  // namespace

// Meant to run once: a second run would forget open ports without closing them and save
// CommExitHook as its own successor.
void CommUnitInit() {
    CommResult = 0;
    PortDriver = kDefaultPortDriver;
    for (CommPort*& entry : PortTable) entry = nullptr;
    ClearHandlerEntries();
    ResetReceiveHook();
    CalibrateDelay();
    savedExitProc = platform::runtime::ExitProc;
    platform::runtime::ExitProc = CommExitHook;
}

}  // namespace comm
