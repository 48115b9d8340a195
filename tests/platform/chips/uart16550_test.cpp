// The UART model as a driver sees it: through the port bus, with an in-memory wire whose far
// end the test plays.
#include "platform/chips/uart16550.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/chips/pic8259.h"
#include "platform/core/events.h"
#include "platform/core/io.h"
#include "platform/serial/serial_ports.h"
#include "platform/serial/wire_memory.h"
#include "tests/support/machine_fixture.h"

namespace {

using platform::Uart16550;
using platform::UartType;
namespace io = platform::io;

// The conventional COM1 address and interrupt line. In and Out add a register offset to the base,
// and IrqRequested uses the line number as a bit position.
constexpr std::uint16_t kBase = 0x3F8;
constexpr std::uint8_t kIrq = 4;

// Register offsets, as a driver names them.
constexpr std::uint8_t kData = Uart16550::kData;
// While DLAB is set, this offset reaches the high byte of the divisor and kData the low byte, so
// the value last written to LCR decides what an access here means.
constexpr std::uint8_t kIer = Uart16550::kIntEnable;
constexpr std::uint8_t kIir = Uart16550::kIntIdent;  // FCR when written
constexpr std::uint8_t kLcr = Uart16550::kLineControl;
constexpr std::uint8_t kMcr = Uart16550::kModemControl;
constexpr std::uint8_t kLsr = Uart16550::kLineStatus;
constexpr std::uint8_t kMsr = Uart16550::kModemStatus;
constexpr std::uint8_t kScr = Uart16550::kScratch;

constexpr std::uint8_t kDlab = 0x80;
// The four error bits, OE to BI, clear when LSR is read, so a test that checks several bits must
// keep the value of a single read.
constexpr std::uint8_t kLsrDr = 0x01, kLsrOe = 0x02, kLsrPe = 0x04, kLsrFe = 0x08, kLsrBi = 0x10,
                       kLsrThre = 0x20, kLsrTemt = 0x40, kLsrFifoErr = 0x80;
// Bit 0 set means that nothing is pending. A value of 0x00 is therefore a pending modem status
// interrupt, not the idle state.
constexpr std::uint8_t kIirNone = 0x01, kIirMsr = 0x00, kIirThre = 0x02, kIirRx = 0x04,
                       kIirLsr = 0x06, kIirTimeout = 0x0C;
constexpr std::uint8_t kFcrEnable = 0x01, kFcrRxReset = 0x02, kFcrTxReset = 0x04;
constexpr std::uint8_t kMcrDtr = 0x01, kMcrRts = 0x02, kMcrOut1 = 0x04, kMcrOut2 = 0x08,
                       kMcrLoop = 0x10;

// Labels a row in SCOPED_TRACE output. The return after the switch covers a value outside the four
// enumerators.
const char* Name(UartType t) {
    switch (t) {
        case UartType::U8250B:
            return "8250B";
        case UartType::U16450:
            return "16450";
        case UartType::U16550:
            return "16550";
        case UartType::U16550A:
            return "16550A";
    }
    return "?";
}

class UartTest : public testsupport::MachineTest {
  protected:
    void SetUp() override {
        MachineTest::SetUp();
        Install(UartType::U16550A);
    }
    // Puts a fresh chip of the given type on port 1 and joins the same wire_ to it, replacing
    // chip_. Tests call it again to change type or start over. The closing MSR read also counts as
    // the first access to the port, which opens the wire.
    void Install(UartType type) {
        chip_ = platform::serial::InstallChip(1, type, kBase, kIrq);
        platform::serial::ConnectWire(1, &wire_);
        In(kMsr);  // the deltas of connecting
    }
    std::uint8_t In(std::uint8_t reg) { return io::PortIn(kBase + reg); }
    void Out(std::uint8_t reg, std::uint8_t v) { io::PortOut(kBase + reg, v); }
    // Drops the FIFO bits in the upper half so that the result compares directly with the kIir
    // constants. The read has a side effect: if it names THRE, that source is cleared, so two
    // calls in a row may rightly differ.
    std::uint8_t Ident() { return In(kIir) & 0x0F; }
    // Drains the wire as well as the receiver, because the LSR read in the loop condition takes in
    // waiting bytes without a safe point. Those reads also clear error bits, so tests that check
    // errors read LSR themselves.
    std::string ReadAll() {
        std::string got;
        while (In(kLsr) & kLsrDr) got += char(In(kData));
        return got;
    }
    // Looks at the interrupt controller's request bit without acknowledging it, so a test may call
    // it repeatedly and see the line rise and fall.
    bool IrqRequested() { return (platform::pic::MasterRequests() >> kIrq) & 1; }

    // One wire object serves every chip a test installs; a test that installs again sets the lines
    // it depends on afresh.
    platform::wires::MemoryWire wire_;
    Uart16550* chip_ = nullptr;
};

TEST_F(UartTest, DivisorLatchIsReadAndWrittenUnderDlabAndGivesTheWireItsSpeed) {
    struct Case {
        std::uint16_t divisor;
        std::uint8_t framing;
        std::uint32_t baud;
    } cases[] = {{1, 0x03, 115200}, {0x0C, 0x1B, 9600}, {0x0180, 0x07, 300}};
    // The speed is 115200 divided by the divisor: 0x0C is 12 and gives 9600, 0x0180 is 384 and
    // gives 300. The last row needs both halves, 0x80 in the low byte and 0x01 in the high one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.baud);
        Out(kLcr, kDlab | c.framing);
        Out(kData, std::uint8_t(c.divisor & 0xFF));
        Out(kIer, std::uint8_t(c.divisor >> 8));
        EXPECT_EQ(In(kData), c.divisor & 0xFF);
        EXPECT_EQ(In(kIer), c.divisor >> 8);
        EXPECT_EQ(chip_->Divisor(), c.divisor);
        // Clearing DLAB leaves only the framing bits, which is the value the wire must then
        // report.
        Out(kLcr, c.framing);
        EXPECT_EQ(wire_.Baud(), c.baud);
        EXPECT_EQ(wire_.LineControl(), c.framing);
    }
    // With DLAB clear the same offsets are IER and the data registers again.
    Out(kIer, 0x00);
    EXPECT_EQ(In(kIer), 0x00);
    // Had the zero gone to the divisor's high byte instead of IER, this would read 0x0080.
    EXPECT_EQ(chip_->Divisor(), 0x0180);
}

TEST_F(UartTest, RegistersReadBackWhatTheChipKeeps) {
    struct Case {
        const char* name;
        std::uint8_t reg, written, read;
    } cases[] = {
        {"LCR keeps all bits", kLcr, 0x5B, 0x5B},
        {"LCR with DLAB", kLcr, 0x83, 0x83},
        {"MCR keeps five bits", kMcr, 0xFF & ~kMcrLoop, 0x0F},
        {"IER keeps four bits", kIer, 0xFF, 0x0F},
    };
    // The MCR row writes 0xEF, leaving loopback off, and gets 0x0F back: the top three bits are
    // not kept.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Out(c.reg, c.written);
        EXPECT_EQ(In(c.reg), c.read);
        // Clears the DLAB bit that the second LCR row sets. Without this the IER row would write
        // and read the divisor's high byte.
        Out(kLcr, 0x03);
    }
}

TEST_F(UartTest, ScratchRegisterAndFifoBitsFollowTheChipType) {
    struct Case {
        UartType type;
        bool scratch;
        std::uint8_t fifoBitsWhenEnabled;
    } cases[] = {{UartType::U8250B, false, 0x00},
                 {UartType::U16450, true, 0x00},
                 {UartType::U16550, true, 0x80},
                 {UartType::U16550A, true, 0xC0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(Name(c.type));
        Install(c.type);
        // Two complementary patterns, so a register stuck at one value cannot pass for a working
        // scratch register.
        for (std::uint8_t v : {0x55, 0xAA}) {
            Out(kScr, v);
            EXPECT_EQ(In(kScr), c.scratch ? v : Uart16550::kNoScratchValue);
        }
        EXPECT_EQ(In(kIir), kIirNone);
        // Enables the FIFOs, resets both and selects the highest trigger level. A 16550A then
        // identifies as 0xC1 with nothing pending, a 16550 as 0x81, and the two older types still
        // as 0x01.
        Out(kIir, 0xC7);
        EXPECT_EQ(In(kIir), c.fifoBitsWhenEnabled | kIirNone);
        Out(kIir, 0x00);
        EXPECT_EQ(In(kIir), kIirNone);
    }
}

TEST_F(UartTest, ThreInterruptOnEnableIsClearedByReadingIirAndRaisedAgainByThr) {
    EXPECT_EQ(Ident(), kIirNone);
    Out(kIer, 0x02);
    EXPECT_EQ(Ident(), kIirThre);
    EXPECT_EQ(Ident(), kIirNone);  // reading IIR named it: gone
    Out(kData, 'A');               // sent at once: the holding register is empty again
    EXPECT_EQ(Ident(), kIirThre);
    EXPECT_EQ(wire_.FarReceived(), "A");
    // Enabling it again while it is enabled changes nothing.
    Out(kIer, 0x02);
    // The read that named THRE above had cleared it, and rewriting IER with the same bit is no
    // change from off to on, so nothing is raised.
    EXPECT_EQ(Ident(), kIirNone);
}

TEST_F(UartTest, IirNamesSourcesInPriorityOrderAndEachClearsItsOwnWay) {
    Out(kIer, 0x0F);
    EXPECT_EQ(Ident(), kIirThre);  // THRE on enabling, alone so far
    EXPECT_EQ(Ident(), kIirNone);
    // Drops only the THRE enable bit, so that the next write turns it on anew. The two reads of
    // IIR above had used up the first THRE interrupt.
    Out(kIer, 0x0D);
    Out(kIer, 0x0F);  // enabled again while empty: pending again
    // The error attaches to the next byte received, so it must be injected before the far end
    // sends.
    chip_->InjectLineErrors(kLsrPe);
    wire_.FarSend("x");
    wire_.SetCarrier(false);
    // Brings the byte and the carrier change into the chip together, so all four sources are
    // pending before the first identification.
    platform::events::SafePoint();
    // Line status, then received data, then THRE, then modem status.
    EXPECT_EQ(Ident(), kIirLsr);
    // Each source must be cleared its own way before the next is named: this LSR read clears the
    // error, the data read below empties the receiver, naming THRE clears it, and the MSR read
    // clears the delta.
    EXPECT_EQ(In(kLsr) & kLsrPe, kLsrPe);
    EXPECT_EQ(Ident(), kIirRx);
    EXPECT_EQ(In(kData), 'x');
    EXPECT_EQ(Ident(), kIirThre);
    EXPECT_EQ(Ident(), kIirMsr);
    EXPECT_EQ(In(kMsr) & 0x08, 0x08);  // DDCD
    EXPECT_EQ(Ident(), kIirNone);
}

TEST_F(UartTest, ReceivedDataInterruptsAtTheTriggerLevelAndTimesOutBelowIt) {
    struct Case {
        std::uint8_t fcr;
        std::size_t trigger;
    } cases[] = {{0x01, 1}, {0x41, 4}, {0x81, 8}, {0xC1, 14}};
    Out(kIer, 0x01);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trigger);
        // The receiver reset makes each row start from an empty FIFO. IER stays at received data
        // only, so no other source can be named.
        Out(kIir, c.fcr | kFcrRxReset);
        // At trigger level 1 there is no count that is above zero and below the trigger, so the
        // time-out part does not apply.
        if (c.trigger > 1) {
            wire_.FarSend(std::string(c.trigger - 1, 'a'));
            platform::events::SafePoint();
            EXPECT_EQ(Ident(), kIirNone);  // taken in, below the trigger
            platform::events::SafePoint();
            EXPECT_EQ(Ident(), kIirTimeout);  // a quiet safe point later: time-out
            EXPECT_EQ(In(kData), 'a');        // reading restarts the timer
        }
        // Two bytes reach the trigger exactly in the larger rows: at level 14, 13 were sent and
        // one was read, which leaves 12, and these make 14.
        wire_.FarSend("bb");
        platform::events::SafePoint();
        EXPECT_EQ(Ident(), kIirRx);
        EXPECT_EQ(ReadAll().back(), 'b');
        // Draining takes the count below the trigger and leaves no byte behind that could time
        // out.
        EXPECT_EQ(Ident(), kIirNone);
    }
}

TEST_F(UartTest, ReceiverTakesOnlyWhatItHasRoomForAndLosesNothing) {
    struct Case {
        UartType type;
        std::uint8_t fcr;
        std::size_t room;
    } cases[] = {{UartType::U8250B, 0x00, 1},
                 {UartType::U16450, 0xC7, 1},
                 {UartType::U16550, 0xC7, 1},
                 {UartType::U16550A, 0x00, 1},
                 {UartType::U16550A, 0xC7, 16}};
    const std::string text = "The quick brown fox jumps";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(Name(c.type)) + " FCR " + std::to_string(c.fcr));
        Install(c.type);
        Out(kIir, c.fcr);
        wire_.FarSend(text);
        platform::events::SafePoint();
        // The text has 25 characters, so 9 stay in the wire with a 16-byte FIFO and 24 with a
        // single-byte receiver. The 16550 counts as single-byte here even with its FIFO bit
        // showing.
        EXPECT_EQ(wire_.Available(), text.size() - c.room);
        std::string got;
        // Written out instead of using ReadAll because every LSR read clears the overrun bit; one
        // saved value has to serve both the overrun check and the loop's end.
        for (;;) {
            std::uint8_t lsr = In(kLsr);
            EXPECT_EQ(lsr & kLsrOe, 0);
            if ((lsr & kLsrDr) == 0) break;
            got += char(In(kData));
        }
        EXPECT_EQ(got, text);
    }
}

TEST_F(UartTest, FifoResetsAndSwitchingEmptyTheFifos) {
    Out(kIir, kFcrEnable);
    wire_.FarSend("abc");
    platform::events::SafePoint();
    Out(kIir, kFcrEnable | kFcrRxReset);
    EXPECT_EQ(In(kLsr) & kLsrDr, 0);

    // With no room the wire refuses both bytes, so they stay in the transmitter and neither empty
    // bit may show. A room of -1, used below, lifts the limit.
    wire_.SetSendRoom(0);
    Out(kData, '1');
    Out(kData, '2');
    EXPECT_EQ(In(kLsr) & (kLsrThre | kLsrTemt), 0);
    Out(kIir, kFcrEnable | kFcrTxReset);
    EXPECT_EQ(In(kLsr) & (kLsrThre | kLsrTemt), kLsrThre | kLsrTemt);
    wire_.SetSendRoom(-1);
    platform::events::SafePoint();
    // Room is back and a safe point has run, so bytes that had survived the transmitter reset
    // would have arrived by now.
    EXPECT_EQ(wire_.FarReceived(), "");

    wire_.FarSend("d");
    platform::events::SafePoint();
    Out(kIir, 0x00);  // switching the FIFOs off empties them too
    EXPECT_EQ(In(kLsr) & kLsrDr, 0);
    // What stayed in the wire still comes.
    wire_.FarSend("e");
    // No safe point is needed here: the LSR read inside ReadAll fetches the byte from the wire.
    EXPECT_EQ(ReadAll(), "e");
}

TEST_F(UartTest, TransmitterHoldsWhatTheWireRefusesUntilItTakesIt) {
    struct Case {
        const char* name;
        std::uint8_t fcr;
        long room;
    } cases[] = {{"no FIFO, wire full", 0x00, 0}, {"FIFO, wire takes two", 0x07, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wire_.ClearFarReceived();
        Out(kIir, c.fcr);
        Out(kIer, 0x02);
        // Uses up the THRE interrupt raised by enabling it, so that the later check for no
        // interrupt is about the bytes still held.
        In(kIir);
        wire_.SetSendRoom(c.room);
        // All five bytes are written without waiting for THRE, and the model keeps them in order
        // even with the FIFOs off. With room for two, "HE" leaves and "LLO" waits.
        for (char ch : std::string("HELLO")) Out(kData, std::uint8_t(ch));
        EXPECT_EQ(wire_.FarReceived(), std::string("HELLO").substr(0, std::size_t(c.room)));
        EXPECT_EQ(In(kLsr) & (kLsrThre | kLsrTemt), 0);
        EXPECT_EQ(Ident(), kIirNone);
        wire_.SetSendRoom(-1);
        // This register read makes the chip offer the held bytes again, so it has to come before
        // the checks on the wire and on THRE.
        EXPECT_EQ(In(kLsr) & (kLsrThre | kLsrTemt), kLsrThre | kLsrTemt);
        EXPECT_EQ(wire_.FarReceived(), "HELLO");
        EXPECT_EQ(Ident(), kIirThre);
        // Turns THRE off so that the next row's write to IER enables it afresh.
        Out(kIer, 0x00);
    }
}

// A string written to the holding register (a driver filling the FIFO) is sent as the same
// bytes written one by one would be: what the wire refuses waits in the transmitter, in
// order, and THRE comes once everything has left.
TEST_F(UartTest, AStringToTheHoldingRegisterIsSentAsItsBytesWouldBe) {
    const std::uint8_t text[] = {'F', 'I', 'F', 'O', '!'};
    Out(kIir, 0x07);
    Out(kIer, 0x02);
    In(kIir);
    // Room for three of the five bytes: "FIF" goes out and "O!" stays behind, so THRE must not
    // come yet.
    wire_.SetSendRoom(3);
    io::PortOutBytes(kBase + kData, text, sizeof text);
    EXPECT_EQ(wire_.FarReceived(), "FIF");
    EXPECT_EQ(In(kLsr) & (kLsrThre | kLsrTemt), 0);
    EXPECT_EQ(Ident(), kIirNone);
    wire_.SetSendRoom(-1);
    EXPECT_EQ(In(kLsr) & (kLsrThre | kLsrTemt), kLsrThre | kLsrTemt);
    EXPECT_EQ(wire_.FarReceived(), "FIFO!");
    EXPECT_EQ(Ident(), kIirThre);
    // Taken whole: THRE at once.
    io::PortOutBytes(kBase + kData, text, sizeof text);
    EXPECT_EQ(wire_.FarReceived(), "FIFO!FIFO!");
    EXPECT_EQ(Ident(), kIirThre);
    // Five bytes written in one call raise a single THRE interrupt, not one for each byte.
    EXPECT_EQ(Ident(), kIirNone);
}

TEST_F(UartTest, LineErrorsInterruptFirstAndClearWhenLsrIsRead) {
    struct Case {
        const char* name;
        std::uint8_t injected;
        std::uint8_t lsr;  // error bits shown
        bool fifoErrorBit;
    } cases[] = {{"overrun", kLsrOe, kLsrOe, false},
                 {"parity", kLsrPe, kLsrPe, true},
                 {"framing", kLsrFe, kLsrFe, true},
                 {"parity and framing", kLsrPe | kLsrFe, kLsrPe | kLsrFe, true}};
    Out(kIir, kFcrEnable | kFcrRxReset | kFcrTxReset);  // trigger level 1
    Out(kIer, 0x05);
    // An overrun belongs to the receiver and not to a byte held in the FIFO, so its row expects
    // the FIFO error bit to stay clear; parity and framing errors are stored with their byte and
    // set it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chip_->InjectLineErrors(c.injected);
        wire_.FarSend("z");
        platform::events::SafePoint();
        EXPECT_EQ(Ident(), kIirLsr);
        std::uint8_t lsr = In(kLsr);
        EXPECT_EQ(lsr & (kLsrOe | kLsrPe | kLsrFe | kLsrBi), c.lsr);
        EXPECT_EQ((lsr & kLsrFifoErr) != 0, c.fifoErrorBit);
        // The first read cleared the error bits and the FIFO error bit; only data ready and the
        // transmitter bits may remain. That also lets the next identification move on from line
        // status to received data.
        EXPECT_EQ(In(kLsr) & ~(kLsrDr | kLsrThre | kLsrTemt), 0);
        EXPECT_EQ(Ident(), kIirRx);
        EXPECT_EQ(In(kData), 'z');
    }
}

TEST_F(UartTest, ErrorOfALaterByteShowsWhenItReachesTheTopOfTheFifo) {
    Out(kIir, 0xC7);
    wire_.FarSend("a");
    platform::events::SafePoint();
    // Injected after 'a' has been taken in, so the framing error attaches to 'b'.
    chip_->InjectLineErrors(kLsrFe);
    wire_.FarSend("b");
    platform::events::SafePoint();
    std::uint8_t lsr = In(kLsr);
    EXPECT_EQ(lsr & kLsrFe, 0);                 // 'a' is clean
    EXPECT_EQ(lsr & kLsrFifoErr, kLsrFifoErr);  // but the FIFO holds a bad byte
    EXPECT_EQ(In(kData), 'a');
    // Reading 'a' brings 'b' to the top. The earlier LSR read did not use up the error, because it
    // was not yet showing.
    EXPECT_EQ(In(kLsr) & (kLsrFe | kLsrFifoErr), kLsrFe | kLsrFifoErr);
    EXPECT_EQ(In(kData), 'b');
    EXPECT_EQ(In(kLsr) & (kLsrFe | kLsrFifoErr), 0);
}

TEST_F(UartTest, BreakArrivesAsNulWithBreakIndicator) {
    // Only line status is enabled, so the NUL byte that comes with the break raises no interrupt
    // of its own.
    Out(kIer, 0x04);
    chip_->InjectBreak();
    platform::events::SafePoint();
    EXPECT_EQ(Ident(), kIirLsr);
    EXPECT_EQ(In(kLsr) & (kLsrBi | kLsrDr), kLsrBi | kLsrDr);
    EXPECT_EQ(In(kData), 0x00);
    EXPECT_EQ(Ident(), kIirNone);
}

TEST_F(UartTest, SettingTheBreakBitSendsOneBreak) {
    // 0x43 is framing 0x03 with the break bit, 0x40. The repeated write does not change the bit,
    // so only the first one counts as a break.
    Out(kLcr, 0x43);
    Out(kLcr, 0x43);
    Out(kLcr, 0x03);
    EXPECT_EQ(wire_.Breaks(), 1);
}

TEST_F(UartTest, ModemStatusFollowsTheWireWithDeltasClearedOnRead) {
    using W = platform::wires::MemoryWire;
    struct Case {
        const char* name;
        // Each row names the wire setter to call, so one loop covers all the lines. The rows run
        // in order, each starting from the state the last one left: a line goes off before it
        // comes back.
        void (W::*set)(bool);
        bool on;
        std::uint8_t line, delta;
    } cases[] = {
        {"carrier lost", &W::SetCarrier, false, 0x80, 0x08},
        {"carrier back", &W::SetCarrier, true, 0x80, 0x08},
        {"CTS off", &W::SetClearToSend, false, 0x10, 0x01},
        {"CTS on", &W::SetClearToSend, true, 0x10, 0x01},
        {"DSR off", &W::SetDataSetReady, false, 0x20, 0x02},
        {"DSR on", &W::SetDataSetReady, true, 0x20, 0x02},
        {"ring starts: no delta", &W::SetRing, true, 0x40, 0x00},
        {"ring ends: trailing edge", &W::SetRing, false, 0x40, 0x04},
    };
    EXPECT_EQ(In(kMsr), 0xB0);  // CTS, DSR, DCD of a connected wire; deltas read already
    Out(kIer, 0x08);
    // OUT2 must be on for the chip's interrupt to reach the controller; otherwise IrqRequested
    // would stay false in every row.
    Out(kMcr, kMcrOut2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        (wire_.*c.set)(c.on);
        platform::events::SafePoint();
        EXPECT_EQ(Ident(), c.delta != 0 ? kIirMsr : kIirNone);
        EXPECT_EQ(IrqRequested(), c.delta != 0);
        // Kept in a variable because the read clears the deltas. The low half holds the changes
        // and the high half the present line state, so losing carrier reads as delta 0x08 with
        // 0x80 clear.
        std::uint8_t msr = In(kMsr);
        EXPECT_EQ(msr & 0x0F, c.delta);
        EXPECT_EQ(msr & c.line, c.on ? c.line : 0);
        EXPECT_EQ(In(kMsr) & 0x0F, 0);
        EXPECT_EQ(Ident(), kIirNone);
        EXPECT_FALSE(IrqRequested());
    }
}

TEST_F(UartTest, LoopbackReturnsTransmittedBytesAndReflectsModemControl) {
    Out(kMcr, kMcrDtr | kMcrRts);
    // Stops the test here if DTR is not up, since the later check that loopback leaves it alone
    // would prove nothing.
    ASSERT_TRUE(wire_.Dtr());
    struct Case {
        std::uint8_t mcr, msrLines;
    } cases[] = {{0, 0x00},        {kMcrRts, 0x10},
                 {kMcrDtr, 0x20},  {kMcrOut1, 0x40},
                 {kMcrOut2, 0x80}, {kMcrDtr | kMcrRts | kMcrOut1 | kMcrOut2, 0xF0}};
    // Loopback feeds each output to one status line: RTS to CTS, DTR to DSR, OUT1 to ring and OUT2
    // to carrier.
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.mcr));
        Out(kMcr, kMcrLoop | c.mcr);
        EXPECT_EQ(In(kMsr) & 0xF0, c.msrLines);
    }
    // Looped back, the wire is neither sent to nor read from, and its lines stay as they
    // were: a caller is not hung up by a loopback test.
    wire_.FarSend("far");
    Out(kData, 'L');
    Out(kData, 'M');  // waits in the transmitter: the receiver holds one byte without FIFOs
    EXPECT_EQ(In(kData), 'L');
    // Reading 'L' freed the receiver, which let 'M' move across from the transmitter.
    EXPECT_EQ(In(kData), 'M');
    EXPECT_EQ(In(kLsr) & kLsrDr, 0);
    EXPECT_EQ(wire_.FarReceived(), "");
    EXPECT_TRUE(wire_.Dtr());
    EXPECT_EQ(wire_.HangUps(), 0);
    // Back to normal: the wire hears the lines the program set meanwhile.
    Out(kMcr, kMcrRts);
    EXPECT_FALSE(wire_.Dtr());
    EXPECT_TRUE(wire_.Rts());
    // The bytes sent during loopback waited in the wire and arrive once normal operation returns.
    EXPECT_EQ(ReadAll(), "far");
}

TEST_F(UartTest, Out2GatesTheInterruptLine) {
    Out(kIer, 0x02);  // THRE pending
    EXPECT_FALSE(IrqRequested());
    Out(kMcr, kMcrOut2);
    EXPECT_TRUE(IrqRequested());
    Out(kMcr, 0);
    EXPECT_FALSE(IrqRequested());  // the line fell before the request was taken
}

// The output follows the sources the identification read leaves: naming the transmitter
// when it was alone drops the line, naming it ahead of a modem delta keeps the line up until
// the modem status is read; a write to THR raises it again.
TEST_F(UartTest, IdentificationReadDropsTheLineOnlyWhenNothingElseIsPending) {
    struct Case {
        const char* name;
        bool modemDelta;
    };
    for (const Case& c : {Case{"transmitter alone", false}, Case{"modem delta behind it", true}}) {
        SCOPED_TRACE(c.name);
        Install(UartType::U16550A);
        // Carrier has to be up, and the delta of raising it read away, so that the only modem
        // change is the one the row makes itself.
        wire_.SetCarrier(true);
        In(kMsr);
        Out(kMcr, kMcrOut2);
        Out(kIer, 0x0A);  // THRE and modem status
        if (c.modemDelta) {
            wire_.SetCarrier(false);
            platform::events::SafePoint();
        }
        EXPECT_TRUE(IrqRequested());
        EXPECT_EQ(Ident(), kIirThre);
        // Naming THRE clears that source alone. In the second row the carrier change is still
        // pending and holds the line up.
        EXPECT_EQ(IrqRequested(), c.modemDelta);
        if (c.modemDelta) {
            EXPECT_EQ(Ident(), kIirMsr);
            In(kMsr);
            EXPECT_FALSE(IrqRequested());
        }
        Out(kData, 'A');
        EXPECT_TRUE(IrqRequested());
        EXPECT_EQ(Ident(), kIirThre);
        EXPECT_FALSE(IrqRequested());
    }
}

TEST_F(UartTest, ModemControlLinesReachTheWire) {
    struct Case {
        std::uint8_t mcr;
        bool dtr, rts;
    } cases[] = {{kMcrDtr | kMcrRts | kMcrOut2, true, true},
                 {kMcrRts, false, true},
                 {kMcrDtr, true, false},
                 {0, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.mcr));
        Out(kMcr, c.mcr);
        EXPECT_EQ(wire_.Dtr(), c.dtr);
        EXPECT_EQ(wire_.Rts(), c.rts);
    }
}

TEST_F(UartTest, WithoutAWireTheLineIsDeadAndWritesVanish) {
    platform::serial::ConnectWire(1, nullptr);
    EXPECT_EQ(In(kMsr) & 0xF0, 0);
    Out(kData, 'q');
    // Compares the whole register: the byte has left the transmitter although nothing took it, and
    // no data or error bit shows.
    EXPECT_EQ(In(kLsr), kLsrThre | kLsrTemt);
    EXPECT_EQ(wire_.FarReceived(), "");
}

TEST_F(UartTest, FirstTouchOfThePortOpensTheWireOnce) {
    platform::wires::MemoryWire fresh;
    platform::serial::ConnectWire(1, &fresh);
    // A safe point alone must not open the wire; only a program's access to the port does.
    platform::events::SafePoint();
    EXPECT_FALSE(fresh.Opened());
    In(kLsr);
    EXPECT_TRUE(fresh.Opened());
    // A wire connected later is opened by the first access again, a write as well as a read.
    platform::wires::MemoryWire later;
    platform::serial::ConnectWire(1, &later);
    EXPECT_FALSE(later.Opened());
    // Even the scratch register, which has no effect on the line, counts as an access.
    Out(kScr, 0x5A);
    EXPECT_TRUE(later.Opened());
    // The two local wires are destroyed when the test ends, so the port is joined again to the
    // fixture's wire first and is not left pointing at one of them.
    platform::serial::ConnectWire(1, &wire_);
}

}  // namespace
