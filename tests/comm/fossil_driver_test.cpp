// The FOSSIL driver over the machine's FOSSIL service: the calls it makes, the port record
// it keeps, and its answers where the FOSSIL path has no operation.
#include "comm/fossil_driver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comm/port_services.h"
#include "comm/uart_driver.h"
#include "platform/core/events.h"
#include "platform/core/memory.h"
#include "tests/comm/fossil_fixture.h"

namespace {

using namespace comm;
using fossiltest::FossilTest;
using fossiltest::Int14Spy;
namespace cpu = platform::cpu;

// Codes that reach the port's error hook, in order of arrival. The hook is a plain function
// pointer, so the list lives outside the fixture and SetUp has to empty it before each test.
std::vector<std::uint16_t> hookCodes;
// The hook gets the code by reference and could change it. This one leaves it alone, so a test can
// compare the list with CommResult.
void RecordCode(void*, std::uint16_t& code) {
    hookCodes.push_back(code);
}

// Starts each test with COM1 already open through the FOSSIL driver, its error hook recording and
// the call list empty. Tests of opening itself use FossilTest directly, because there the calls
// made by the open matter.
class FossilDriverTest : public FossilTest {
  protected:
    void SetUp() override {
        FossilTest::SetUp();
        hookCodes.clear();
        port = OpenCom1();
        ASSERT_EQ(CommResult, 0);
        ASSERT_NE(port, nullptr);
        port->ErrorHook = RecordCode;
        // Drops the calls 04h and 1Bh that the open made, so that a test's expected list of
        // functions holds just what the test caused.
        Int14Spy::Calls.clear();
    }
    void TearDown() override {
        // The port goes before the machine under it is taken down. A test may have closed it
        // already: ClosePort sets the pointer to null and accepts a null one.
        PortDriver.ClosePort(port);
        FossilTest::TearDown();
    }
    // The line byte (AL) of the last set-line call.
    int LastLineByte() {
        // Searches from the newest call backwards, since the driver may make other calls after
        // setting the line. The answer -1 lies outside the range of a byte and so means that no
        // set-line call was made.
        for (auto it = Int14Spy::Calls.rbegin(); it != Int14Spy::Calls.rend(); ++it) {
            if (it->ah == 0x00) return it->al;
        }
        return -1;
    }
    CommPort* port = nullptr;
};

TEST_F(FossilTest, OpenPortKeepInitialisesTheFossilAndTakesEntryNine) {
    CommPort* port = OpenCom1();
    ASSERT_EQ(CommResult, 0);
    ASSERT_NE(port, nullptr);
    ASSERT_EQ(Int14Spy::Functions(), (std::vector<int>{0x04, 0x1B}));
    // The spy copies the registers before the service runs, so these are the values the driver
    // passed in, not what came back.
    EXPECT_EQ(Int14Spy::Calls[0].bx, 0);
    EXPECT_EQ(Int14Spy::Calls[0].dx, 0);
    EXPECT_EQ(Int14Spy::Calls[1].cx, 21);
    EXPECT_EQ(port->TableSlot, kFirstFossilEntry);
    EXPECT_EQ(PortTable[kFirstFossilEntry], port);
    EXPECT_EQ(port->Options, kFossilDefaultOptions);
    // The open asked for 5000 bytes each way. The record shows 65535 instead, because the port has
    // no buffers of its own, as the null InBuf below confirms.
    EXPECT_EQ(port->InBufSize, 65535);
    EXPECT_EQ(port->OutBufSize, 65535);
    EXPECT_EQ(port->InCount, 0);
    EXPECT_EQ(port->OutCount, 0);
    EXPECT_FALSE(port->CanPeek);
    EXPECT_FALSE(port->BufferedTx);
    EXPECT_EQ(port->InBuf, nullptr);
    // The speed the service reports; the rest is what a FOSSIL port always says.
    EXPECT_EQ(port->Baud, 38400u);
    EXPECT_EQ(port->Parity, 0);
    EXPECT_EQ(port->DataBits, 8);
    EXPECT_EQ(port->StopBits, 1);
    EXPECT_TRUE(wire.Dtr());
    PortDriver.ClosePort(port);
}

TEST_F(FossilTest, APortOpenedInTheLastOnesMemoryKeepsNoneOfItsFlowState) {
    commtest::ExpectAReopenedRecordStartsAfresh([&] { return OpenCom1(); });
}

TEST_F(FossilTest, OpenFailures) {
    // No wire on COM2: no FOSSIL answers, and the caller's pointer is left as it was.
    CommPort placeholder{};
    // Pointing at a dummy record lets the test tell a pointer left untouched from one set to null.
    // A missing FOSSIL leaves it, while a full table or a refused line clears it.
    CommPort* port = &placeholder;
    PortDriver.OpenPortKeep(port, 1, 5000, 5000);
    EXPECT_EQ(CommResult, NoFossil);
    EXPECT_EQ(port, &placeholder);
    EXPECT_EQ(PortTable[kFirstFossilEntry], nullptr);

    // Entries 9 to 36 hold 28 ports; the 29th open finds none.
    std::vector<CommPort*> open;
    // The table is counted from 1, so the last entry is kPortTableSize itself. All these opens are
    // of the same COM1: an open FOSSIL port does not keep another from opening on that line.
    for (int k = kFirstFossilEntry; k <= kPortTableSize; ++k) {
        open.push_back(OpenCom1());
        ASSERT_EQ(CommResult, 0) << k;
        EXPECT_EQ(open.back()->TableSlot, k);
    }
    port = &placeholder;
    PortDriver.OpenPortKeep(port, 0, 5000, 5000);
    EXPECT_EQ(CommResult, NoFreeSlot);
    EXPECT_EQ(port, nullptr);
    // Taken by reference because ClosePort nulls the caller's pointer. The entries must be free
    // again here, or the next open would end with NoFreeSlot before its speed mattered.
    for (CommPort*& p : open) PortDriver.ClosePort(p);

    // A line the FOSSIL cannot set fails the whole open.
    PortDriver.OpenPort(port, 0, 57600, 0, 8, 1, 5000, 5000, 0x0077);
    EXPECT_EQ(CommResult, FossilSpeedUnavailable);
    EXPECT_EQ(port, nullptr);
    EXPECT_EQ(PortTable[kFirstFossilEntry], nullptr);
}

TEST_F(FossilTest, OpenPortSetsTheLineAndTheOptions) {
    CommPort* port = nullptr;
    PortDriver.OpenPort(port, 0, 2400, 0, 8, 1, 5000, 5000, 0x0003);
    ASSERT_EQ(CommResult, 0);
    EXPECT_EQ(Int14Spy::Calls.back().ah, 0x00);
    // A3h is 101 00 0 11 in bits: 2400 baud, no parity, one stop bit, eight data bits.
    EXPECT_EQ(Int14Spy::Calls.back().al, 0xA3);
    EXPECT_EQ(port->Baud, 2400u);
    // The options given replace the defaults outright; none of the default bits are merged in.
    EXPECT_EQ(port->Options, 0x0003);
    EXPECT_EQ(wire.Baud(), 2400u);
    PortDriver.ClosePort(port);
}

// Without the service the fixture does not install the spy, so this test can judge by CommResult
// and the pointer but not by recorded calls.
class FossilOffDriverTest : public FossilTest {
  protected:
    void Configure(platform::MachineConfig& c) override { c.Environment = {"GANTRY_FOSSIL=off"}; }
};

TEST_F(FossilOffDriverTest, WithoutTheServiceNoPortOpens) {
    CommPort* port = nullptr;
    PortDriver.OpenPortKeep(port, 0, 5000, 5000);
    EXPECT_EQ(CommResult, NoFossil);
    EXPECT_EQ(port, nullptr);
}

TEST_F(FossilDriverTest, SetLineBytesAndRefusals) {
    // The line byte holds speed in its top three bits, then two of parity, one of stop bits and
    // two of length. So 19200, even, 7, 1 gives 000 11 0 10, or 1Ah, and 38400, odd, 8, 2 gives
    // 001 01 1 11, or 2Fh. Refused values must be caught before the interrupt.
    struct Case {
        std::uint32_t baud;
        std::uint8_t parity, dataBits, stopBits;
        std::uint16_t result;
        int lineByte;  // -1: no call
    } cases[] = {
        {2400, 0, 8, 1, 0, 0xA3},
        {19200, 2, 7, 1, 0, 0x1A},
        {38400, 1, 8, 2, 0, 0x2F},
        {305, 0, 8, 1, 0, 0x43},  // 300 to 309 all have the 300 code
        {57600, 0, 8, 1, FossilSpeedUnavailable, -1},
        {110, 0, 8, 1, FossilSpeedUnavailable, -1},
        {9600, 3, 8, 1, FossilParityUnavailable, -1},
        {9600, 4, 8, 1, FossilParityUnavailable, -1},
        {9600, 0, 9, 1, InvalidArgument, -1},
        {9600, 0, 8, 3, InvalidArgument, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.baud);
        Int14Spy::Calls.clear();
        hookCodes.clear();
        // Puts the record at a known 9600 8N1, which the refused cases must leave in place. The
        // calls are cleared again afterwards, or LastLineByte would find this line's E3h where -1
        // is expected.
        PortDriver.SetLine(port, 9600, 0, 8, 1);
        Int14Spy::Calls.clear();
        PortDriver.SetLine(port, c.baud, c.parity, c.dataBits, c.stopBits);
        EXPECT_EQ(CommResult, c.result);
        EXPECT_EQ(LastLineByte(), c.lineByte);
        if (c.result == 0) {
            EXPECT_EQ(port->Baud, c.baud);
            EXPECT_EQ(port->Parity, c.parity);
            EXPECT_EQ(port->DataBits, c.dataBits);
            EXPECT_EQ(port->StopBits, c.stopBits);
        } else {
            // A refusal reaches the hook exactly once, with the same code that CommResult holds.
            EXPECT_EQ(hookCodes, std::vector<std::uint16_t>{c.result});
            EXPECT_EQ(port->Baud, 9600u);  // the record keeps what it had
        }
    }
    // Speed 0 keeps the speed and changes the framing.
    PortDriver.SetLine(port, 0, 2, 7, 1);
    // FAh is 111 11 0 10: the 9600 already in force, with even parity, one stop bit and seven data
    // bits.
    EXPECT_EQ(LastLineByte(), 0xFA);
    EXPECT_EQ(port->Baud, 9600u);
}

TEST_F(FossilDriverTest, ALineTheFossilLeavesAloneIsRefused) {
    PortDriver.SetLine(port, 2400, 0, 8, 1);
    // Claims the set-line call without passing it on or changing a register. The service stays at
    // 2400 and nothing in the reply says so, yet the driver must notice and leave its record as it
    // was.
    Int14Spy::Answer = [](cpu::Registers& r) { return r.ah == 0x00; };
    PortDriver.SetLine(port, 9600, 2, 7, 2);
    EXPECT_EQ(CommResult, FossilLineRefused);
    EXPECT_EQ(port->Baud, 2400u);
    EXPECT_EQ(port->DataBits, 8);
}

TEST_F(FossilDriverTest, GetLineFromThePortReadsTheSpeedOnly) {
    // 2400 baud with 7 data bits and even parity, set behind the driver's back.
    cpu::Registers r;
    r.ah = 0x00;
    // BAh is 101 11 0 10. The interrupt goes through the spy as well, which is why the calls are
    // cleared before the second GetLine.
    r.al = 0xBA;
    cpu::Intr(0x14, r);
    std::uint32_t baud = 0;
    // 9 is no valid answer for these three, so the checks below show that the driver wrote them.
    // It gives its fixed 8N1 although the line is really at 7E1.
    std::uint8_t parity = 9, dataBits = 9, stopBits = 9;
    PortDriver.GetLine(port, baud, parity, dataBits, stopBits, true);
    EXPECT_EQ(baud, 2400u);
    EXPECT_EQ(parity, 0);
    EXPECT_EQ(dataBits, 8);
    EXPECT_EQ(stopBits, 1);
    EXPECT_EQ(port->Baud, 38400u);  // the record is not written
    Int14Spy::Calls.clear();
    // With false the answer comes from the port's record, still at the 38400 found at opening, and
    // needs no interrupt.
    PortDriver.GetLine(port, baud, parity, dataBits, stopBits, false);
    EXPECT_EQ(baud, 38400u);
    EXPECT_TRUE(Int14Spy::Calls.empty());
}

// Answers function 1Bh with the given buffer figures, as a FOSSIL with other buffers would.
void AnswerInfo(std::uint16_t rxSize, std::uint16_t rxFree, std::uint16_t txSize,
                std::uint16_t txFree) {
    // The figures are captured by value because the spy keeps this function after AnswerInfo has
    // returned. Other functions give false and go on to the real service.
    Int14Spy::Answer = [=](cpu::Registers& r) {
        if (r.ah != 0x1B) return false;
        auto word = [&](int at, std::uint16_t v) {
            // Writes into the block the driver passed in ES:DI, at the offsets where the FOSSIL
            // layout keeps its buffer sizes and free counts. The rest of the block stays as the
            // driver left it.
            platform::memory::WriteWord(r.es, std::uint16_t(r.di + at), v);
        };
        word(8, rxSize);
        word(10, rxFree);
        word(12, txSize);
        word(14, txFree);
        r.ax = 19;
        return true;
    };
}

TEST_F(FossilDriverTest, BufferStatusFromTheDriverInformation) {
    // Without 4000h the free space is all or nothing: 65535 when the whole-number percentage free
    // is above 90, otherwise 0. 1864 of 2048 gives 91 and passes; 1863 gives 90.97, cut to 90, and
    // fails. With 4000h the real count is returned. Option 8000h counts a single waiting byte as
    // none, so with both options 2047 free becomes 2048.
    struct Case {
        const char* name;
        std::uint16_t options, txSize, txFree;
        std::uint16_t outFree, outUsed;
    } cases[] = {
        {"defaults, one byte waiting", 0xA077, 2048, 2047, 65535, 0},
        {"defaults, half full", 0xA077, 2048, 1000, 0, 1048},
        {"defaults, 91 per cent free", 0xA077, 2048, 1864, 65535, 184},
        {"defaults, 90 per cent free", 0xA077, 2048, 1863, 0, 185},
        {"defaults, no buffer", 0xA077, 0, 0, 0, 0},
        {"raw free space", 0x4077, 2048, 2047, 2047, 1},
        {"raw free space, half full", 0x4077, 2048, 1000, 1000, 1048},
        {"raw free space, one byte counts as none", 0xC077, 2048, 2047, 2048, 0},
        {"neither option", 0x0077, 2048, 2047, 65535, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        port->Options = c.options;
        // The receive figures are the same in every case, 4096 less 4000 giving 96 used, to show
        // that the options and the transmit side do not affect them.
        AnswerInfo(4096, 4000, c.txSize, c.txFree);
        std::uint16_t inFree = 0, outFree = 0, inUsed = 0, outUsed = 0;
        PortDriver.BufferStatus(port, inFree, outFree, inUsed, outUsed);
        EXPECT_EQ(inFree, 4000);
        EXPECT_EQ(inUsed, 96);
        EXPECT_EQ(outFree, c.outFree);
        EXPECT_EQ(outUsed, c.outUsed);
    }
}

TEST_F(FossilDriverTest, BufferStatusOverTheService) {
    // The far end takes nothing, so the six characters stay in the service's transmit buffer and
    // can be counted.
    wire.SetSendRoom(0);
    for (char c : std::string("queued")) PortDriver.PutChar(port, std::uint8_t(c));
    wire.FarSend("abcde");
    // Option 4000h asks for the real free count; the default options would give 65535 or 0, which
    // could not be compared with the buffer size.
    port->Options = 0x4077;
    std::uint16_t inFree = 0, outFree = 0, inUsed = 0, outUsed = 0;
    PortDriver.BufferStatus(port, inFree, outFree, inUsed, outUsed);
    EXPECT_EQ(inUsed, 5);
    EXPECT_EQ(inFree, platform::fossil::kReceiveBufferSize - 5);
    EXPECT_EQ(outUsed, 6);
    EXPECT_EQ(outFree, platform::fossil::kTransmitBufferSize - 6);
    EXPECT_EQ(InUsed(port), 5);
}

TEST_F(FossilDriverTest, ReceivingAndPeeking) {
    // A marker value: GetChar on an empty port must leave the caller's character as it was.
    std::uint8_t ch = 'q';
    PortDriver.GetChar(port, ch);
    EXPECT_EQ(CommResult,
              Raised(NothingToRead));  // not plain NothingToRead, as the UART driver leaves it
    EXPECT_EQ(ch, 'q');
    PortDriver.PeekChar(port, ch, 1);
    EXPECT_EQ(CommResult, Raised(NothingToRead));

    wire.FarSend("xy");
    EXPECT_TRUE(PortDriver.CharReady(port));
    // Positions count from 1, and a FOSSIL can show just the next character. Position 2 is refused
    // even though two are waiting, and ch becomes FFh.
    PortDriver.PeekChar(port, ch, 2);
    EXPECT_EQ(CommResult, InvalidArgument);
    EXPECT_EQ(ch, 0xFF);
    PortDriver.PeekChar(port, ch, 1);
    EXPECT_EQ(CommResult, 0);
    EXPECT_EQ(ch, 'x');
    PortDriver.GetChar(port, ch);
    EXPECT_EQ(ch, 'x');
    PortDriver.GetChar(port, ch);
    EXPECT_EQ(ch, 'y');
    EXPECT_EQ(CommResult, 0);
    EXPECT_FALSE(PortDriver.CharReady(port));
    EXPECT_EQ(hookCodes, (std::vector<std::uint16_t>{Raised(NothingToRead), Raised(NothingToRead),
                                                     InvalidArgument}));
}

TEST_F(FossilDriverTest, AReceiveThatTimesOutGivesFFh) {
    // Keeps a character waiting throughout, so that GetChar has something to ask for. The spy
    // answers function 02h itself, so the z is not used up between cases.
    wire.FarSend("z");
    struct Case {
        std::uint8_t ah;
        std::uint16_t result;
        std::uint8_t ch;
    } cases[] = {{0x07, Raised(TimedOut), 0xFF},
                 {0x87, Raised(TimedOut), 0xFF},
                 {0x03, 0, 'z'},
                 {0x61, 0, 'z'}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.ah));
        Int14Spy::Answer = [&](cpu::Registers& r) {
            if (r.ah != 0x02) return false;
            r.ah = c.ah;
            // AL holds a character even in the time-out cases, so the FFh expected there has to
            // come from the driver.
            r.al = 'z';
            return true;
        };
        std::uint8_t ch = 0;
        PortDriver.GetChar(port, ch);
        EXPECT_EQ(CommResult, c.result);
        EXPECT_EQ(ch, c.ch);
    }
}

TEST_F(FossilDriverTest, PutCharWaitsForRoomWithOption2000h) {
    PortDriver.PutChar(port, 'a');
    // With the option on, the driver uses function 01h, the send that waits for room.
    EXPECT_EQ(Int14Spy::Functions(), std::vector<int>{0x01});
    EXPECT_EQ(wire.FarReceived(), "a");
    EXPECT_NE(port->ModemStatus & 0x80, 0);  // the status came back with it
    // The service's buffer is full: the character waits until the far end takes again.
    wire.SetSendRoom(0);
    while (PortDriver.TransmitReady(port)) PortDriver.PutChar(port, 'f');
    EXPECT_EQ(CommResult, 0);
    struct Later {
        int polls = 100;
        platform::wires::MemoryWire* wire;
    } later{100, &wire};
    // The source runs at safe points and opens the far end on its 100th poll. PutChar must let
    // safe points happen while it waits, or room would never appear and the test would hang.
    int id = platform::events::AddSource(platform::events::Source{[](void* c) {
                                                                      auto* l =
                                                                          static_cast<Later*>(c);
                                                                      if (--l->polls == 0)
                                                                          l->wire->SetSendRoom(-1);
                                                                  },
                                                                  &later});
    PortDriver.PutChar(port, '!');
    // The source points at a local variable, so it is removed before that variable goes out of
    // scope.
    platform::events::RemoveSource(id);
    EXPECT_EQ(CommResult, 0);
    EXPECT_LE(later.polls, 0);
    // The buffered bytes leave at safe points; the limit of ten keeps a stuck transmitter from
    // hanging the test.
    for (int i = 0; i < 10 && !TransmitterEmpty(port); ++i) platform::events::SafePoint();
    EXPECT_EQ(wire.FarReceived().back(), '!');
    // One for the a, one for the exclamation mark, and a full buffer of f between them: nothing
    // was lost during the wait.
    EXPECT_EQ(wire.FarReceived().size(), 2u + platform::fossil::kTransmitBufferSize);
}

TEST_F(FossilDriverTest, PutCharWithoutOption2000hDropsWhatFindsNoRoom) {
    ClearOption(port, kOptFossilWaitSend);
    PortDriver.PutChar(port, 'a');
    // With the option off, the driver uses function 0Bh, which sends without waiting.
    EXPECT_EQ(Int14Spy::Functions(), std::vector<int>{0x0B});
    EXPECT_EQ(CommResult, 0);
    wire.SetSendRoom(0);
    // The a has already gone out on the wire, so the buffer is empty and takes exactly its full
    // size. The next character is the first to find no room.
    for (int i = 0; i < platform::fossil::kTransmitBufferSize; ++i) {
        PortDriver.PutChar(port, 'b');
        ASSERT_EQ(CommResult, 0);
    }
    PortDriver.PutChar(port, 'c');
    EXPECT_EQ(CommResult, Raised(BufferOverflow));
    EXPECT_EQ(hookCodes, std::vector<std::uint16_t>{Raised(BufferOverflow)});
    wire.SetSendRoom(-1);
    for (int i = 0; i < 10 && !TransmitterEmpty(port); ++i) platform::events::SafePoint();
    EXPECT_EQ(wire.FarReceived(), "a" + std::string(platform::fossil::kTransmitBufferSize, 'b'));
}

TEST_F(FossilDriverTest, StatusSlotsKeepTheRecordUpToDate) {
    wire.FarSend("k");
    EXPECT_TRUE(PortDriver.CharReady(port));
    // 61h is data ready (01h), room to send (20h) and transmitter empty (40h). The B8h below is
    // carrier (80h), DSR (20h), CTS (10h) and the bit 08h that a FOSSIL keeps set.
    EXPECT_EQ(port->LineStatus, 0x61);
    EXPECT_EQ(port->ModemStatus, 0xB8);
    wire.SetCarrier(false);
    platform::events::SafePoint();  // where the service follows the lines
    EXPECT_EQ(PortDriver.GetModemStatus(port) & 0x80, 0);
    EXPECT_FALSE(CarrierDetected(port));
    wire.SetSendRoom(0);
    PortDriver.PutChar(port, 'x');
    // One unsent byte clears the empty bit, while TransmitReady stays true because the buffer
    // still has room. The two must not be confused.
    EXPECT_EQ(PortDriver.GetLineStatus(port) & 0x40, 0);
    EXPECT_FALSE(TransmitterEmpty(port));
    EXPECT_TRUE(PortDriver.TransmitReady(port));
}

TEST_F(FossilDriverTest, ModemLinesRecordDtrAndRtsAndSendOnlyDtr) {
    PortDriver.SetModemLines(port, false, true);
    ASSERT_EQ(Int14Spy::Functions(), std::vector<int>{0x06});
    EXPECT_EQ(Int14Spy::Calls[0].al, 0);
    // DTR is bit 01h and RTS bit 02h. A FOSSIL's function 06h carries DTR alone, so RTS lives just
    // in the record.
    EXPECT_EQ(port->ModemControl, 0x02);
    EXPECT_FALSE(wire.Dtr());
    EXPECT_EQ(wire.HangUps(), 1);
    SetDTR(port, true);
    EXPECT_EQ(Int14Spy::Calls.back().al, 1);
    EXPECT_EQ(port->ModemControl, 0x03);
    EXPECT_TRUE(wire.Dtr());
    // A change of RTS has to keep the recorded DTR; sending DTR low here would hang up the line.
    SetRTS(port, false);
    EXPECT_EQ(port->ModemControl, 0x01);
    EXPECT_TRUE(wire.Dtr());
}

TEST_F(FossilDriverTest, FlowControlTranslations) {
    // The door's call: RTS/CTS on.
    HardwareFlowOn(port, 4000, 500, 0x0A);
    EXPECT_EQ(CommResult, 0);
    ASSERT_EQ(Int14Spy::Functions(), std::vector<int>{0x0F});
    EXPECT_EQ(Int14Spy::Calls[0].al, 0x02);
    EXPECT_EQ(port->FlowLines, 1);
    EXPECT_EQ(PortDriver.HardwareFlowState(port), kFlowOn);
    // RTS alone, or CTS alone, is not enough.
    for (std::uint16_t flags : {0x02, 0x08, 0x00}) {
        SCOPED_TRACE(flags);
        Int14Spy::Calls.clear();
        HardwareFlowOn(port, 4000, 500, flags);
        EXPECT_EQ(CommResult, FossilNeedsRtsCts);
        EXPECT_TRUE(Int14Spy::Calls.empty());
    }
    // Function 0Fh takes one byte for both kinds of flow control, so a change to one must restate
    // the other. RTS/CTS is 02h, sending XOFF is 08h and obeying it is 01h, while the library's
    // own flags use 01h for sending and 02h for obeying. Both ways with RTS/CTS is therefore 08h +
    // 02h + 01h = 0Bh.
    struct Case {
        const char* name;
        bool hardware;  // RTS/CTS on before the call
        bool enable;
        std::uint8_t flags;
        std::uint8_t al;
        std::uint8_t softFlow;
    } cases[] = {
        {"both ways, with RTS/CTS", true, true, 0x03, 0x0B, 0x03},
        {"send XOFF only", false, true, 0x01, 0x08, 0x01},
        {"obey XOFF only", false, true, 0x02, 0x01, 0x02},
        {"off, RTS/CTS stays", true, false, 0x03, 0x02, 0x00},
        {"off", false, false, 0x03, 0x00, 0x00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Sets the hardware half that the case expects. The software half still comes from the
        // case before, so the table also shows that new flags replace old ones instead of adding
        // to them.
        PortDriver.SetHardwareFlow(port, c.hardware, 4000, 500, 0x0A);
        Int14Spy::Calls.clear();
        PortDriver.SetSoftwareFlow(port, c.enable, 4000, 500, c.flags);
        EXPECT_EQ(CommResult, 0);
        ASSERT_EQ(Int14Spy::Functions(), std::vector<int>{0x0F});
        EXPECT_EQ(Int14Spy::Calls[0].al, c.al);
        EXPECT_EQ(port->SoftFlow, c.softFlow);
        EXPECT_EQ(PortDriver.SoftwareFlowState(port), c.softFlow != 0 ? kFlowOn : kFlowOff);
    }
    // Hardware flow off keeps the XON/XOFF bits.
    PortDriver.SetSoftwareFlow(port, true, 4000, 500, 0x03);
    Int14Spy::Calls.clear();
    PortDriver.SetHardwareFlow(port, false, 0, 0, 0);
    EXPECT_EQ(Int14Spy::Calls[0].al, 0x09);
    EXPECT_EQ(port->FlowLines, 0);
    EXPECT_EQ(PortDriver.HardwareFlowState(port), kFlowOff);
}

TEST_F(FossilDriverTest, FlushingPurgesTheServicesBuffers) {
    PortDriver.FlushBuffers(port, true, true);
    // 0Ah purges the input and 09h the output, in that order.
    EXPECT_EQ(Int14Spy::Functions(), (std::vector<int>{0x0A, 0x09}));
    wire.FarSend("old");
    wire.SetSendRoom(0);
    PortDriver.PutChar(port, 'x');
    FlushInput(port);
    EXPECT_FALSE(PortDriver.CharReady(port));
    // Flushing the input must leave the unsent x alone; FlushOutput is what removes it.
    EXPECT_FALSE(TransmitterEmpty(port));
    FlushOutput(port);
    EXPECT_TRUE(TransmitterEmpty(port));
}

TEST_F(FossilDriverTest, OperationsTheFossilPathLacks) {
    // Both start false, so the checks show that GetModemLines reports the lines as on even while
    // it says the operation is not available.
    bool dtr = false, rts = false;
    PortDriver.GetModemLines(port, dtr, rts);
    EXPECT_EQ(CommResult, NotWithFossil);
    EXPECT_TRUE(dtr);
    EXPECT_TRUE(rts);
    PortDriver.SendBreak(port);
    EXPECT_EQ(CommResult, NotWithFossil);
    PortDriver.SetFlowChars(port, 'a', 'b', true);
    EXPECT_EQ(CommResult, NotWithFossil);
    EXPECT_EQ(hookCodes, (std::vector<std::uint16_t>{NotWithFossil, NotWithFossil, NotWithFossil}));
    // Not a port's operation: set, not reported.
    PortDriver.SetPortResources(0, 0x3F8, 4, 0x0C);
    EXPECT_EQ(CommResult, NotWithFossil);
    EXPECT_EQ(hookCodes.size(), 3u);
    PortDriver.StartTransmit(port);
    // This is the default driver's answer, as the FOSSIL driver puts no routine of its own in this
    // slot.
    EXPECT_EQ(CommResult, NotSupported);
    // These do nothing at all.
    CommResult = 1234;
    PortState state{};
    PortDriver.ActivatePort(port, true);
    PortDriver.DeactivatePort(port, true);
    PortDriver.SavePortState(port, state);
    PortDriver.RestorePortState(port, state);
    EXPECT_EQ(CommResult, 1234);
    // The list has been empty since SetUp, so this covers every operation in the test, the refused
    // ones included.
    EXPECT_TRUE(Int14Spy::Calls.empty());
}

TEST_F(FossilDriverTest, ClosePortMakesNoInterruptCall) {
    PortDriver.ClosePort(port);
    EXPECT_EQ(port, nullptr);
    EXPECT_EQ(PortTable[kFirstFossilEntry], nullptr);
    EXPECT_TRUE(Int14Spy::Calls.empty());
    EXPECT_TRUE(wire.Dtr());  // the FOSSIL keeps DTR as it was
    // The pointer is null by now, so this second close checks that closing nothing is accepted,
    // which TearDown also relies on.
    PortDriver.ClosePort(port);
    EXPECT_EQ(CommResult, 0);
}

TEST_F(FossilTest, InstallingLeavesStartTransmitNotSupported) {
    // Puts the UART driver's routines in the table first. The check that StartTransmit differs
    // from the default makes the later one meaningful: installing the FOSSIL driver has to put the
    // default back, not merely leave the slot alone.
    UartUnitInit();
    EXPECT_NE(PortDriver.StartTransmit, kDefaultPortDriver.StartTransmit);
    InstallFossilDriver();
    EXPECT_EQ(PortDriver.StartTransmit, kDefaultPortDriver.StartTransmit);
    EXPECT_NE(PortDriver.OpenPortKeep, kDefaultPortDriver.OpenPortKeep);
    EXPECT_NE(PortDriver.SetPortResources, kDefaultPortDriver.SetPortResources);
}

}  // namespace
