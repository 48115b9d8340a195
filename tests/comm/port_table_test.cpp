/*
 * Checks what the driver table, the error report, the port table and the exit hook do, then a few
 * small helpers. Slots without a driver answer NotSupported, and TakeUartSlot or TakeFossilSlot
 * enters a port in the shared PortTable. ReleaseSlot empties that entry again but does not free
 * the record, which is a step of its own. The exit tests run a small program through RunProgram to
 * see that a port still in the table is closed through its CloseProc and that an earlier exit
 * procedure still runs.
 */
#include "comm/port_table.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "comm/comm_util.h"
#include "platform/machine.h"
#include "platform/runtime/heap.h"
#include "platform/runtime/runtime.h"
#include "tests/comm/comm_fixture.h"

namespace {

using commtest::CommTest;
using namespace comm;

// A port record on the machine's heap, as a driver's open would allocate it.
CommPort* NewPort() {
    CommPort* port = nullptr;
    EXPECT_TRUE(AllocChecked(port, sizeof(CommPort)));
    SetDefaultHooks(*port);
    return port;
}

void FreePort(CommPort*& port) {
    FreeAndNil(port, sizeof(CommPort));
}

TEST_F(CommTest, EverySlotButTheErrorReportIsNotSupportedUntilADriverIsInstalled) {
    CommPort* port = NewPort();
    // The outputs start with values other than zero, so a slot that clears or fills them is
    // noticed at the end.
    std::uint32_t baud = 7;
    std::uint8_t b = 7;
    std::uint16_t w = 7;
    bool flag = true;
    std::uint8_t ch = 'x';
    PortState state{};
    state.Bytes[0] = 7;
    CommPort* open = nullptr;
    // Each call returns its result as a number (-1 for slots without one).
    struct Slot {
        const char* name;
        std::function<long()> call;
    };
    PortDriverTable& d = PortDriver;
    // For a slot that returns nothing, the comma operator makes the call and then yields -1. The
    // others give their own answer as a number, which has to be false or 0.
    std::vector<Slot> slots = {
        {"OpenPort", [&] { return d.OpenPort(open, 0, 2400, 0, 8, 1, 100, 100, 0), -1L; }},
        {"OpenPortKeep", [&] { return d.OpenPortKeep(open, 0, 100, 100), -1L; }},
        {"ClosePort", [&] { return d.ClosePort(port), -1L; }},
        {"SetLine", [&] { return d.SetLine(port, 2400, 0, 8, 1), -1L; }},
        {"GetLine", [&] { return d.GetLine(port, baud, b, b, b, true), -1L; }},
        {"SetModemLines", [&] { return d.SetModemLines(port, true, true), -1L; }},
        {"GetModemLines", [&] { return d.GetModemLines(port, flag, flag), -1L; }},
        {"GetChar", [&] { return d.GetChar(port, ch), -1L; }},
        {"PeekChar", [&] { return d.PeekChar(port, ch, 1), -1L; }},
        {"PutChar", [&] { return d.PutChar(port, 'A'), -1L; }},
        {"StartTransmit", [&] { return d.StartTransmit(port), -1L; }},
        {"CharReady", [&] { return long(d.CharReady(port)); }},
        {"TransmitReady", [&] { return long(d.TransmitReady(port)); }},
        {"SendBreak", [&] { return d.SendBreak(port), -1L; }},
        {"ActivatePort", [&] { return d.ActivatePort(port, true), -1L; }},
        {"DeactivatePort", [&] { return d.DeactivatePort(port, true), -1L; }},
        {"SavePortState", [&] { return d.SavePortState(port, state), -1L; }},
        {"RestorePortState", [&] { return d.RestorePortState(port, state), -1L; }},
        {"GetLineStatus", [&] { return long(d.GetLineStatus(port)); }},
        {"GetModemStatus", [&] { return long(d.GetModemStatus(port)); }},
        {"SetHardwareFlow", [&] { return d.SetHardwareFlow(port, true, 400, 100, 0x0A), -1L; }},
        {"HardwareFlowState", [&] { return long(d.HardwareFlowState(port)); }},
        {"SetSoftwareFlow", [&] { return d.SetSoftwareFlow(port, true, 400, 100, 3), -1L; }},
        {"SoftwareFlowState", [&] { return long(d.SoftwareFlowState(port)); }},
        {"SetFlowChars", [&] { return d.SetFlowChars(port, 1, 2, true), -1L; }},
        {"BufferStatus", [&] { return d.BufferStatus(port, w, w, w, w), -1L; }},
        {"FlushBuffers", [&] { return d.FlushBuffers(port, true, true), -1L; }},
        {"SetPortResources", [&] { return d.SetPortResources(0, 0x3F8, 4, 0x0C), -1L; }},
    };
    // ReportError is the one slot left out. A slot added to the table without a line here makes
    // the counts differ and stops the test.
    ASSERT_EQ(slots.size(), std::size_t(kDriverSlotCount - 1));
    for (const Slot& s : slots) {
        SCOPED_TRACE(s.name);
        // Cleared before each call, so that NotSupported from the slot before cannot pass for this
        // one's.
        CommResult = 0;
        long result = s.call();
        EXPECT_EQ(CommResult, NotSupported);
        EXPECT_TRUE(result == -1 || result == 0) << result;
    }
    // Nothing else happened: no port appeared, the caller's pointer and outputs are as given.
    EXPECT_EQ(open, nullptr);
    EXPECT_NE(port, nullptr);
    EXPECT_EQ(baud, 7u);
    EXPECT_EQ(b, 7);
    EXPECT_EQ(w, 7);
    EXPECT_TRUE(flag);
    EXPECT_EQ(ch, 'x');
    EXPECT_EQ(state.Bytes[0], 7);
    FreePort(port);
}

TEST_F(CommTest, StartUpPutsEverySlotBackToItsDefault) {
    PortDriver.CharReady = [](CommPort*) { return true; };
    CommUnitInit();
    CommResult = 0;
    // The default slot never had a real port to work with here: it gets a null pointer and must
    // still answer false.
    EXPECT_FALSE(PortDriver.CharReady(nullptr));
    EXPECT_EQ(CommResult, NotSupported);
}

TEST_F(CommTest, ReportErrorFoldsCodesOnlyWhenThePortAsks) {
    // Folding takes 10000 off a raised code: 12923 becomes 2923 and 18904 becomes 8904. Codes
    // below that, such as 8905 and 0, pass unchanged, and without the flag so does 12923.
    struct Case {
        std::uint16_t code;
        bool fold;
        std::uint16_t result;
    } cases[] = {{12923, false, 12923},
                 {12923, true, 2923},
                 {8905, true, 8905},
                 {18904, true, 8904},
                 {0, true, 0}};
    CommPort* port = NewPort();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        port->FoldCodes = c.fold;
        PortDriver.ReportError(port, c.code);
        EXPECT_EQ(CommResult, c.result);
    }
    FreePort(port);
}

struct HookLog {
    int calls = 0;
    void* data = nullptr;
    std::uint16_t codeSeen = 0;
    // CommResult as it stood while the hook ran, which shows the order of the steps inside
    // ReportError.
    std::uint16_t resultSeen = 0;
};
HookLog hookLog;

void RecordingHook(void* data, std::uint16_t& code) {
    ++hookLog.calls;
    hookLog.data = data;
    hookLog.codeSeen = code;
    hookLog.resultSeen = CommResult;
    code = 1;  // must not reach CommResult
}

TEST_F(CommTest, ErrorHookSeesACopyOfTheCodeBeforeFolding) {
    hookLog = {};
    CommPort* port = NewPort();
    int data = 0;
    port->ErrorHook = RecordingHook;
    port->ErrorHookData = &data;
    // ReportError stores the raised code, calls the hook and only then folds. The hook thus sees
    // the raised code both as its argument and in CommResult, while the caller finds the plain
    // TimedOut.
    port->FoldCodes = true;
    PortDriver.ReportError(port, Raised(TimedOut));
    EXPECT_EQ(hookLog.calls, 1);
    EXPECT_EQ(hookLog.data, &data);
    EXPECT_EQ(hookLog.codeSeen, Raised(TimedOut));
    EXPECT_EQ(hookLog.resultSeen, Raised(TimedOut));
    EXPECT_EQ(CommResult, TimedOut);

    // Without folding the raised code must come through whole. A result of 1 would mean that the
    // hook's change to its argument had got out.
    port->FoldCodes = false;
    PortDriver.ReportError(port, Raised(NothingToRead));
    EXPECT_EQ(hookLog.calls, 2);
    EXPECT_EQ(CommResult, Raised(NothingToRead));
    FreePort(port);
}

TEST_F(CommTest, UartPortsTakeEntriesOneToEightWithTheirInterruptEntry) {
    // Entries are numbered from 1, so element 0 stays null and the loops use k for the table entry
    // as well.
    CommPort* ports[kUartEntryCount + 1] = {};
    for (int k = 1; k <= kUartEntryCount; ++k) {
        ports[k] = NewPort();
        ASSERT_TRUE(TakeUartSlot(ports[k]));
        EXPECT_EQ(ports[k]->TableSlot, k);
        EXPECT_EQ(ports[k]->HandlerSlot, k);
        EXPECT_EQ(PortTable[k], ports[k]);
    }
    // The ninth fails although entries 9 to 36 are free.
    CommPort* ninth = NewPort();
    CommResult = 0;
    EXPECT_FALSE(TakeUartSlot(ninth));
    // The plain code, not the raised one. UART ports are limited by their eight interrupt entries
    // and do not spill over into the upper part of the table.
    EXPECT_EQ(CommResult, NoFreeSlot);
    for (int k = kFirstFossilEntry; k <= kPortTableSize; ++k) EXPECT_EQ(PortTable[k], nullptr);

    // Closing the third frees both its entries for the next UART port.
    ReleaseSlot(ports[3]);
    EXPECT_EQ(PortTable[3], nullptr);
    EXPECT_FALSE(HandlerEntryInUse[3]);
    // The port refused before now gets entry 3, the only one free, in both tables.
    ASSERT_TRUE(TakeUartSlot(ninth));
    EXPECT_EQ(ninth->TableSlot, 3);
    EXPECT_EQ(ninth->HandlerSlot, 3);
    // Element 0 is null, which FreeAndNil accepts.
    for (CommPort*& p : ports) FreePort(p);
    FreePort(ninth);
}

TEST_F(CommTest, FossilPortsTakeEntriesFromNineAndLeaveTheLowOnesToUartPorts) {
    CommPort* fossil = NewPort();
    ASSERT_TRUE(TakeFossilSlot(fossil));
    EXPECT_EQ(fossil->TableSlot, kFirstFossilEntry);
    CommPort* uart = NewPort();
    ASSERT_TRUE(TakeUartSlot(uart));
    EXPECT_EQ(uart->TableSlot, 1);
    EXPECT_EQ(uart->HandlerSlot, 1);

    // 27 more FOSSIL ports fill the table; the next one finds nothing.
    std::vector<CommPort*> more;
    // Entries are given out in ascending order, from 10 up to 36 after the first port took 9.
    for (int k = kFirstFossilEntry + 1; k <= kPortTableSize; ++k) {
        more.push_back(NewPort());
        ASSERT_TRUE(TakeFossilSlot(more.back()));
        EXPECT_EQ(more.back()->TableSlot, k);
    }
    CommPort* extra = NewPort();
    CommResult = 0;
    EXPECT_FALSE(TakeFossilSlot(extra));
    EXPECT_EQ(CommResult, NoFreeSlot);
    // Entry 2 is still free when the request fails, so FOSSIL ports do not fall back on the UART
    // range.
    EXPECT_EQ(PortTable[2], nullptr);

    // Releasing a FOSSIL port touches no interrupt entry.
    ReleaseSlot(fossil);
    EXPECT_EQ(PortTable[kFirstFossilEntry], nullptr);
    // This entry belongs to the UART port opened above and must survive the release of the other
    // one.
    EXPECT_TRUE(HandlerEntryInUse[1]);
    for (CommPort*& p : more) FreePort(p);
    FreePort(fossil);
    FreePort(uart);
    FreePort(extra);
}

// --- the exit hook, run by the machine's own program entry ---
struct ExitLog {
    int closes = 0;
    int earlierExitProcRuns = 0;
    bool tableEntryWasPassed = false;
};
ExitLog exitLog;

void CountingClose(CommPort*& port) {
    ++exitLog.closes;
    // Compared by address, not by value: a copy of the pointer would look the same otherwise. It
    // has to be done before ReleaseSlot, while the entry and the slot number still belong
    // together.
    exitLog.tableEntryWasPassed = &port == &PortTable[port->TableSlot];
    // ReleaseSlot empties the table entry, and with it port. Without this copy the address would
    // be lost and the record could not be freed.
    CommPort* record = port;  // port is the table entry itself
    ReleaseSlot(record);
    FreeAndNil(record, sizeof(CommPort));
    port = nullptr;
}

void EarlierExitProc() {
    ++exitLog.earlierExitProcRuns;
}

// Runs as the first start-up step, so this procedure is already on the exit chain when
// CommUnitInit adds its own hook.
void ChainEarlierExitProc() {
    platform::runtime::ExitProc = EarlierExitProc;
}
// Leaves the port open on purpose; closing it is up to the exit hook.
void OpenOneFossilPort() {
    CommPort* port = NewPort();
    port->CloseProc = CountingClose;
    TakeFossilSlot(port);
}
void DoNothing() {}

TEST_F(CommTest, ExitHookWithNoPortOpenOnlyHandsOnTheExitChain) {
    exitLog = {};
    // The start-up steps run in the order listed, then the program body. The order matters, since
    // the comm unit can hand on only to a procedure installed before it.
    int code = platform::RunProgram({ChainEarlierExitProc, CommUnitInit}, DoNothing);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(exitLog.closes, 0);
    EXPECT_EQ(exitLog.earlierExitProcRuns, 1);
}

TEST_F(CommTest, ExitHookClosesAPortLeftOpenExactlyOnce) {
    exitLog = {};
    // Taken before the port is allocated, so equal values at the end show that the exit hook's
    // close gave the record back.
    std::size_t freeBefore = platform::heap::MemAvail();
    platform::RunProgram({ChainEarlierExitProc, CommUnitInit}, OpenOneFossilPort);
    EXPECT_EQ(exitLog.closes, 1);
    EXPECT_TRUE(exitLog.tableEntryWasPassed);
    EXPECT_EQ(PortTable[kFirstFossilEntry], nullptr);
    EXPECT_EQ(exitLog.earlierExitProcRuns, 1);
    EXPECT_EQ(platform::heap::MemAvail(), freeBefore);
}

// --- small helpers ---
TEST(CommUtil, WordToHexGivesFourUpperCaseDigits) {
    struct Case {
        std::uint16_t value;
        const char* text;
    } cases[] = {{0, "0000"}, {0x0A3F, "0A3F"}, {0xFFFF, "FFFF"}, {0x1000, "1000"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(WordToHex(c.value), std::string_view(c.text));
    }
}

TEST(CommUtil, InRangeIsInclusiveAndUnsigned) {
    EXPECT_TRUE(InRange(10, 10, 65521));
    EXPECT_TRUE(InRange(65521, 10, 65521));
    EXPECT_FALSE(InRange(9, 10, 65521));
    EXPECT_FALSE(InRange(65535, 10, 65521));  // would be -1 if compared signed
    // With the bounds reversed the range is empty, so no value is in it, not even one between
    // them.
    EXPECT_FALSE(InRange(5, 6, 4));
}

TEST(CommUtil, UpperCopyUpperCasesOnlyAsciiLetters) {
    // The characters '@', '`' and '{' lie just outside the two runs of letters, and \x84 is above
    // ASCII; all four must come through unchanged.
    platform::ShortStr<20> source = "atz AT&z{`@\x84";
    platform::ShortStr<20> dest = "old contents";
    UpperCopy(source, dest);
    EXPECT_EQ(dest, std::string_view("ATZ AT&Z{`@\x84"));
    // Source and destination may be the same string.
    UpperCopy(source, source);
    EXPECT_EQ(source, std::string_view("ATZ AT&Z{`@\x84"));
    platform::ShortStr<3> shortDest;
    // A destination that is too short gets as much as fits, here the first three characters.
    UpperCopy(source, shortDest);
    EXPECT_EQ(shortDest, std::string_view("ATZ"));
}

TEST(CommUtil, LineSettingNames) {
    EXPECT_EQ(ParityNames[0], std::string_view("None"));
    EXPECT_EQ(ParityNames[4], std::string_view("Space"));
    EXPECT_EQ(UartTypeNames[0], std::string_view("No UART"));
    EXPECT_EQ(UartTypeNames[2], std::string_view("8250A/16450"));
    EXPECT_EQ(UartTypeNames[4], std::string_view("16550A"));
}

TEST_F(CommTest, AllocCheckedAnswersNilWhenTheHeapIsExhausted) {
    std::vector<void*> blocks;
    void* block = nullptr;
    // When the call fails, block still holds the address of the last block it was given, so the
    // nil found after the loop was set by the failing call.
    while (AllocChecked(block, 60000)) {
        ASSERT_NE(block, nullptr);
        blocks.push_back(block);
        ASSERT_LT(blocks.size(), 100u) << "the heap never ran out";
    }
    EXPECT_EQ(block, nullptr);
    EXPECT_FALSE(blocks.empty());
    for (void*& b : blocks) {
        FreeAndNil(b, 60000);
        EXPECT_EQ(b, nullptr);
    }
    // The same size is available again, so the blocks were really returned and not just set to
    // nil.
    EXPECT_TRUE(AllocChecked(block, 60000));
    FreeAndNil(block, 60000);
    FreeAndNil(block, 60000);  // nil: nothing to do
    // A request for no bytes counts as a failure, and the pointer is nil afterwards.
    EXPECT_FALSE(AllocChecked(block, 0));
    EXPECT_EQ(block, nullptr);
}

}  // namespace
