/*
 * Runs the UART port driver, reached through the PortDriver table, against a simulated chip whose
 * other end is a wire object that the tests control. A test installs the chip, opens the port,
 * feeds or holds the wire and then runs the machine until the interrupt handler has moved the
 * characters. Results are compared on three sides: the port record, the chip's registers and what
 * the far end received. CommResult is shared by the driver calls, so a test reads it before making
 * the next one.
 */
#include "comm/uart_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "comm/comm_util.h"
#include "platform/chips/pic8259.h"
#include "platform/runtime/heap.h"
#include "platform/runtime/runtime.h"
#include "tests/comm/uart_fixture.h"

namespace {

using namespace comm;
using namespace uarttest;

constexpr std::uint8_t kXon = 0x11, kXoff = 0x13;

std::size_t CountOf(const std::string& s, char c) {
    return static_cast<std::size_t>(std::count(s.begin(), s.end(), c));
}

// --- line settings ---
TEST_F(UartTest, SetLineWritesTheDivisorAndRefusesSpeedsOutOfRange) {
    Com1(ChipType::U16550A);
    CommPort* port = OpenCom1();
    ASSERT_NE(port, nullptr);
    // The divisor is 115200 divided by the speed: 2400 gives 48 and 10 gives 11520. Speeds from 10
    // to 115200 are accepted. 9 is refused although its divisor, 12800, would fit in the 16-bit
    // latch.
    struct Case {
        std::uint32_t baud;
        std::uint16_t divisor;  // 0: refused, the divisor stays
    } cases[] = {{2400, 48}, {115200, 1}, {57600, 2}, {300, 384}, {10, 11520},
                 {9, 0},     {115201, 0}, {19200, 6}, {0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.baud);
        // The port stays open across the cases, so a refused speed is compared with what the case
        // before left: 9 must leave the divisor 11520 of speed 10.
        std::uint16_t before = chip->Divisor();
        std::uint32_t baudBefore = port->Baud;
        PortDriver.SetLine(port, c.baud, 0, 8, 1);
        if (c.divisor != 0) {
            EXPECT_EQ(CommResult, 0);
            EXPECT_EQ(chip->Divisor(), c.divisor);
            EXPECT_EQ(port->Baud, c.baud);
        } else if (c.baud == 0) {
            // Speed 0 keeps the speed and still sets the framing.
            EXPECT_EQ(CommResult, 0);
            EXPECT_EQ(chip->Divisor(), before);
            EXPECT_EQ(port->Baud, baudBefore);
        } else {
            EXPECT_EQ(CommResult, BadSpeed);
            EXPECT_EQ(chip->Divisor(), before);
            EXPECT_EQ(port->Baud, baudBefore);
        }
        // The divisor latch is closed again whatever happened.
        EXPECT_EQ(Peek(kCom1Base, 3) & 0x80, 0);
    }
}

TEST_F(UartTest, SetLineEncodesTheFramingAndRefusesCodesOutsideTheTables) {
    Com1(ChipType::U16550A);
    CommPort* port = OpenCom1();
    ASSERT_NE(port, nullptr);
    // The line control value is made of the data bits minus 5 in bits 1-0, 04h for two stop bits
    // and the parity in bits 5-3. Parity 3, 7 data bits and 2 stop bits give 28h + 02h + 04h =
    // 2Eh.
    struct Case {
        std::uint8_t parity, dataBits, stopBits;
        int lcr;  // -1: refused with InvalidArgument
    } cases[] = {
        {0, 8, 1, 0x03}, {1, 7, 1, 0x0A}, {2, 8, 1, 0x1B}, {3, 7, 2, 0x2E},
        {4, 5, 1, 0x38}, {2, 6, 2, 0x1D}, {5, 8, 1, -1},   {0, 4, 1, -1},
        {0, 9, 1, -1},   {0, 8, 0, -1},   {0, 8, 3, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << int(c.parity) << "/" << int(c.dataBits) << "/" << int(c.stopBits));
        // Starts each case from 2400 baud, 8N1. After a refusal both the divisor 48 and the 03h
        // must remain, which shows that the valid speed 9600 was not applied either.
        PortDriver.SetLine(port, 2400, 0, 8, 1);
        PortDriver.SetLine(port, 9600, c.parity, c.dataBits, c.stopBits);
        if (c.lcr >= 0) {
            EXPECT_EQ(CommResult, 0);
            EXPECT_EQ(Peek(kCom1Base, 3), c.lcr);
            EXPECT_EQ(wire.LineControl(), c.lcr);
            EXPECT_EQ(chip->Divisor(), 12);
            EXPECT_EQ(port->Parity, c.parity);
        } else {
            EXPECT_EQ(CommResult, InvalidArgument);
            EXPECT_EQ(Peek(kCom1Base, 3), 0x03);
            EXPECT_EQ(chip->Divisor(), 48);
            EXPECT_EQ(port->Baud, 2400u);
        }
    }
}

TEST_F(UartTest, OpenPortKeepAdoptsTheSettingsTheChipHas) {
    // The line control value is read backwards: 3Ah is 38h for parity 4 plus 02h for 7 data bits.
    // In 10h and 20h the parity enable bit, 08h, is off, so the other parity bits mean nothing and
    // the result is no parity.
    struct Case {
        std::uint16_t divisor;
        std::uint8_t lcr;
        std::uint32_t baud;
        std::uint8_t parity, dataBits, stopBits;
    } cases[] = {
        {0, 0x1B, 115200, 2, 8, 1},  // a divisor of 0 reads as the top speed
        {0, 0x0F, 115200, 1, 8, 2}, {48, 0x03, 2400, 0, 8, 1}, {384, 0x3A, 300, 4, 7, 1},
        {12, 0x2A, 9600, 3, 7, 1},  {2304, 0x10, 50, 0, 5, 1}, {1, 0x20, 115200, 0, 5, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.divisor << " lcr " << std::hex << int(c.lcr));
        Com1(ChipType::U16550A);
        PokeDivisor(kCom1Base, c.divisor, c.lcr);
        CommPort* port = nullptr;
        PortDriver.OpenPortKeep(port, 0, 100, 100);
        ASSERT_NE(port, nullptr);
        EXPECT_EQ(port->Options, 0x0077);
        std::uint32_t baud = 0;
        std::uint8_t parity = 9, dataBits = 0, stopBits = 0;
        // The last argument chooses the source: false takes the values kept in the port record,
        // true reads the chip.
        PortDriver.GetLine(port, baud, parity, dataBits, stopBits, false);
        EXPECT_EQ(baud, c.baud);
        EXPECT_EQ(parity, c.parity);
        EXPECT_EQ(dataBits, c.dataBits);
        EXPECT_EQ(stopBits, c.stopBits);
        // Reading back from the chip gives the same and leaves the chip's settings alone.
        baud = 0;
        PortDriver.GetLine(port, baud, parity, dataBits, stopBits, true);
        EXPECT_EQ(baud, c.baud);
        EXPECT_EQ(parity, c.parity);
        // The raw value has to come through unchanged, including the unused parity bits in 10h and
        // 20h; so does a divisor of 0, although it is reported as 115200.
        EXPECT_EQ(Peek(kCom1Base, 3), c.lcr);
        EXPECT_EQ(chip->Divisor(), c.divisor);
        PortDriver.ClosePort(port);
    }
}

TEST_F(UartTest, GetLineFromThePortDoesNotWaitForeverOnABusyTransmitter) {
    Com1(ChipType::U16450);
    CommPort* port = OpenCom1();
    ASSERT_NE(port, nullptr);
    PortDriver.SetLine(port, 2400, 2, 7, 2);
    wire.ClearFarReceived();
    // With no room at the far end the transmitter stays full. GetLine has to open the divisor
    // latch to read the speed, and a wait without limit for an empty transmitter would hang this
    // test.
    wire.SetSendRoom(0);
    for (char c : std::string("ab")) PortDriver.PutChar(port, std::uint8_t(c));
    RunSafePoints(10);
    ASSERT_EQ(Peek(kCom1Base, 5) & 0x40, 0);  // a character is stuck in the transmitter
    std::uint32_t baud = 0;
    std::uint8_t parity = 0, dataBits = 0, stopBits = 0;
    PortDriver.GetLine(port, baud, parity, dataBits, stopBits, true);
    EXPECT_EQ(baud, 2400u);
    EXPECT_EQ(parity, 2);
    EXPECT_EQ(dataBits, 7);
    EXPECT_EQ(stopBits, 2);
    EXPECT_EQ(Peek(kCom1Base, 3), 0x1E);
    // Reading the divisor latch lost nothing that was waiting to go.
    wire.SetSendRoom(-1);
    ASSERT_TRUE(RunUntil([&] { return wire.FarReceived() == "ab"; })) << wire.FarReceived();
}

// --- open and close ---
TEST_F(UartTest, OpenAndCloseSetTheModemControlLinesByOption) {
    // The rows separate the option bits. 40h raises DTR and RTS at open, so MCR is 0Bh instead of
    // 08h; 20h drops both at close; 10h restores the settings saved at open. With 10h and 20h
    // together the divisor comes back to 12 but the lines stay down.
    struct Case {
        std::uint16_t options;
        std::uint8_t mcrOpen, mcrClosed;
        std::uint16_t divisorClosed;
    } cases[] = {
        // Without 0x10 only the vector and OUT2 go back; the speed set at open stays.
        {0x0000, 0x08, 0x00, 1},
        {0x0040, 0x0B, 0x03, 1},
        {0x0060, 0x0B, 0x00, 1},
        // 0x10 puts back what the chip had before the open: DTR alone, 9600 baud.
        {0x0050, 0x0B, 0x01, 12},
        {0x0070, 0x0B, 0x00, 12},
        {0x0077, 0x0B, 0x00, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.options);
        Com1(ChipType::U16550A);
        PokeDivisor(kCom1Base, 12, 0x03);
        Poke(kCom1Base, 4, 0x01);
        platform::memory::FarPtr vectorBefore = platform::cpu::GetVector(kCom1Vector);

        CommPort* port = OpenCom1(c.options);
        ASSERT_NE(port, nullptr);
        EXPECT_EQ(port->Options, c.options);
        EXPECT_EQ(Peek(kCom1Base, 4), c.mcrOpen);
        EXPECT_EQ(wire.Dtr(), (c.mcrOpen & 0x01) != 0);
        EXPECT_EQ(wire.Rts(), (c.mcrOpen & 0x02) != 0);
        EXPECT_EQ(platform::cpu::GetVector(kCom1Vector), UartEntryAddress[1]);
        // Receive, line status and modem status interrupts are on. The transmit interrupt, 02h,
        // stays off until there is something to send.
        EXPECT_EQ(Peek(kCom1Base, 1), 0x0D);

        PortDriver.ClosePort(port);
        EXPECT_EQ(port, nullptr);
        EXPECT_EQ(CommResult, 0);
        EXPECT_EQ(Peek(kCom1Base, 4), c.mcrClosed);
        EXPECT_EQ(wire.Dtr(), (c.mcrClosed & 0x01) != 0);
        EXPECT_EQ(wire.Rts(), (c.mcrClosed & 0x02) != 0);
        EXPECT_EQ(chip->Divisor(), c.divisorClosed);
        EXPECT_EQ(platform::cpu::GetVector(kCom1Vector), vectorBefore);
        // The table slot and the handler entry have to be given back with the vector, or later
        // opens would run out of entries.
        EXPECT_EQ(PortTable[1], nullptr);
        EXPECT_FALSE(HandlerEntryInUse[1]);
        EXPECT_NE(platform::pic::MasterMask() & (1 << kCom1Irq), 0);
    }
}

TEST_F(UartTest, FailedOpensLeaveNothingBehind) {
    Com1(ChipType::U16550A);
    std::size_t heapBefore = platform::heap::MemAvail();
    platform::memory::FarPtr vectorBefore = platform::cpu::GetVector(kCom1Vector);
    std::uint8_t maskBefore = platform::pic::MasterMask();
    // Buffer sizes run from 10 to 65521, so 9 and 65522 are just outside. The speed rows have a
    // good chip and good sizes: anything the open took before it refused the speed must be handed
    // back.
    struct Case {
        const char* name;
        std::uint8_t comIndex;
        std::uint32_t baud;
        std::uint16_t inSize, outSize;
        std::uint16_t code;
    } cases[] = {
        {"receive ring too small", 0, 2400, 9, 100, BadBufferSize},
        {"transmit ring too large", 0, 2400, 100, 65522, BadBufferSize},
        {"no chip at COM5", 4, 2400, 100, 100, NoUart},
        {"no COM9", 8, 2400, 100, 100, NoUart},
        {"speed too low", 0, 9, 100, 100, BadSpeed},
        {"speed too high", 0, 115201, 100, 100, BadSpeed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CommPort stale{};
        CommPort* port = &stale;  // an open always starts from nil
        PortDriver.OpenPort(port, c.comIndex, c.baud, 0, 8, 1, c.inSize, c.outSize, 0x40);
        EXPECT_EQ(port, nullptr);
        EXPECT_EQ(CommResult, c.code);
        EXPECT_EQ(platform::heap::MemAvail(), heapBefore);
        EXPECT_EQ(PortTable[1], nullptr);
        EXPECT_FALSE(HandlerEntryInUse[1]);
        EXPECT_EQ(platform::cpu::GetVector(kCom1Vector), vectorBefore);
        EXPECT_EQ(platform::pic::MasterMask(), maskBefore);
    }
}

TEST_F(UartTest, AnOpenThatRunsOutOfMemoryFreesWhatItTook) {
    Com1(ChipType::U16550A);
    // Leave room for the record and one ring but not for the second.
    std::vector<void*> hogs;
    // Two rings of 65521 bytes need 131042, and the heap is brought down to 100000 or less. Blocks
    // of 20000 are small enough to stop while the record and one ring still fit, which the
    // ASSERT_GT below confirms.
    while (platform::heap::MemAvail() > 100000) {
        void* block = nullptr;
        ASSERT_TRUE(AllocChecked(block, 20000));
        hogs.push_back(block);
    }
    std::size_t heapBefore = platform::heap::MemAvail();
    ASSERT_GT(heapBefore, 65521u + sizeof(CommPort) + 64);
    CommPort* port = nullptr;
    PortDriver.OpenPort(port, 0, 2400, 0, 8, 1, 65521, 65521, 0x40);
    EXPECT_EQ(port, nullptr);
    EXPECT_EQ(CommResult, 8);
    // The record and the first ring were already taken when the second ring failed, so a missing
    // release would show here.
    EXPECT_EQ(platform::heap::MemAvail(), heapBefore);
    EXPECT_EQ(PortTable[1], nullptr);
    // With the room back the same open works.
    for (void*& block : hogs) FreeAndNil(block, 20000);
    PortDriver.OpenPort(port, 0, 2400, 0, 8, 1, 65521, 65521, 0x40);
    ASSERT_NE(port, nullptr);
    PortDriver.ClosePort(port);
}

TEST_F(UartTest, TheNinthUartPortFindsNoInterruptEntry) {
    const std::uint16_t bases[8] = {0x3F8, 0x2F8, 0x3E8, 0x2E8, 0x4220, 0x4228, 0x5220, 0x5228};
    for (int n = 1; n <= 8; ++n) {
        platform::serial::InstallChip(n, ChipType::U16550A, bases[n - 1], n == 1 || n == 3 ? 4 : 3);
    }
    CommPort* ports[9] = {};
    for (int k = 0; k < 8; ++k) {
        // Port slots and interrupt entries are both numbered from 1, so COM index k gets slot k +
        // 1 when the tables start empty.
        PortDriver.OpenPort(ports[k], std::uint8_t(k), 9600, 0, 8, 1, 100, 100, 0);
        ASSERT_NE(ports[k], nullptr) << k;
        EXPECT_EQ(ports[k]->TableSlot, k + 1);
        EXPECT_EQ(ports[k]->HandlerSlot, k + 1);
    }
    std::size_t heapBefore = platform::heap::MemAvail();
    // COM1 is used once more because the limit is the eight interrupt entries, not the number of
    // addresses. Slot 9 of the port table must stay empty after the refusal.
    PortDriver.OpenPort(ports[8], 0, 9600, 0, 8, 1, 100, 100, 0);
    EXPECT_EQ(ports[8], nullptr);
    EXPECT_EQ(CommResult, NoFreeSlot);
    EXPECT_EQ(PortTable[9], nullptr);
    EXPECT_EQ(platform::heap::MemAvail(), heapBefore);
    // A freed entry is taken again, lowest first.
    PortDriver.ClosePort(ports[2]);
    PortDriver.OpenPort(ports[8], 2, 9600, 0, 8, 1, 100, 100, 0);
    ASSERT_NE(ports[8], nullptr);
    EXPECT_EQ(ports[8]->TableSlot, 3);
    // ports[2] was closed above and is null, so closing has to accept a null port.
    for (CommPort*& p : ports) PortDriver.ClosePort(p);
}

TEST_F(UartTest, TheExitChainClosesAPortLeftOpen) {
    Com1(ChipType::U16550A);
    platform::memory::FarPtr vectorBefore = platform::cpu::GetVector(kCom1Vector);
    std::size_t heapBefore = platform::heap::MemAvail();
    CommPort* port = OpenCom1();
    ASSERT_NE(port, nullptr);
    // Walks the chain as the runtime does at program end: take the procedure, clear ExitProc, call
    // it. A procedure that puts its predecessor back in ExitProc keeps the loop going, and without
    // the clearing the last one would be called again and again.
    while (platform::runtime::ExitProc != nullptr) {
        platform::runtime::ExitProcedure next = platform::runtime::ExitProc;
        platform::runtime::ExitProc = nullptr;
        next();
    }
    EXPECT_EQ(PortTable[1], nullptr);
    EXPECT_EQ(platform::heap::MemAvail(), heapBefore);
    EXPECT_EQ(platform::cpu::GetVector(kCom1Vector), vectorBefore);
    EXPECT_FALSE(wire.Dtr());
}

TEST_F(UartTest, APortOpenedInTheLastOnesMemoryKeepsNoneOfItsFlowState) {
    Com1(ChipType::U16550A);
    commtest::ExpectAReopenedRecordStartsAfresh([&] { return OpenCom1(); });
}

// --- receiving ---
TEST_F(UartTest, ReceivedBytesReachTheRingInOrder) {
    struct Case {
        const char* name;
        ChipType type;
        bool fifo;
    } cases[] = {
        {"16450", ChipType::U16450, false},
        {"16550A without FIFO", ChipType::U16550A, false},
        {"16550A with FIFO", ChipType::U16550A, true},
        {"8250B", ChipType::U8250B, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Com1(c.type);
        // The FIFO is set before the open, which keeps the state it finds.
        if (c.fifo) SetFifo(kCom1Base, true, 14);
        CommPort* port = OpenCom1();
        ASSERT_NE(port, nullptr);
        // The 1200 bytes are read only after the last has arrived, so they have to fit in the
        // receive ring at once; RxLost 0 confirms that none was dropped.
        const std::string sent = AllBytes(1200);
        wire.FarSend(sent);
        ASSERT_TRUE(RunUntil([&] { return port->InCount == sent.size(); })) << port->InCount;
        EXPECT_EQ(TakeAll(port), sent);
        EXPECT_EQ(CommResult, 0);
        EXPECT_EQ(port->RxLost, 0);
        PortDriver.ClosePort(port);
    }
}

TEST_F(UartTest, WithTheFifoOneInterruptServesManyCharacters) {
    // With the FIFO and trigger level 14, 16 characters need one interrupt for the level and at
    // most one more for the rest. Without it the count is near one per character; the wide limits
    // leave room for an interrupt that finds two characters and for extra ones.
    struct Case {
        bool fifo;
        int maxInterrupts;
        int minInterrupts;
    } cases[] = {{true, 2, 1}, {false, 64, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fifo);
        Com1(ChipType::U16550A);
        SetFifo(kCom1Base, c.fifo, 14);
        CommPort* port = OpenCom1();
        ASSERT_NE(port, nullptr);
        // Hooked after the open, because the open sets the same vector and would replace the
        // counter.
        InterruptCounter::Hook(kCom1Vector);
        wire.FarSend(Letters(16));
        ASSERT_TRUE(RunUntil([&] { return port->InCount == 16; }));
        EXPECT_LE(InterruptCounter::Count, c.maxInterrupts);
        EXPECT_GE(InterruptCounter::Count, c.minInterrupts);
        EXPECT_EQ(TakeAll(port), Letters(16));
        PortDriver.ClosePort(port);
    }
}

TEST_F(UartTest, PeekCharLooksIntoTheRingAcrossItsEnd) {
    Com1(ChipType::U16550A);
    CommPort* port = OpenCom1(0x0077, 10, 10);
    ASSERT_NE(port, nullptr);
    wire.FarSend("abcdefgh");
    ASSERT_TRUE(RunUntil([&] { return port->InCount == 8; }));
    std::uint8_t ch = 0;
    // After six reads the oldest character is at position 6 of the ring. The next six fill
    // positions 8 and 9 and then 0 to 3, so index 5, the 'k', is the first one that PeekChar has
    // to take from the ring's start.
    for (int k = 0; k < 6; ++k) PortDriver.GetChar(port, ch);
    wire.FarSend("ijklmn");  // wraps past the end of the 10-byte ring
    ASSERT_TRUE(RunUntil([&] { return port->InCount == 8; }));
    const std::string waiting = "ghijklmn";
    for (std::uint16_t index = 1; index <= 8; ++index) {
        PortDriver.PeekChar(port, ch, index);
        EXPECT_EQ(CommResult, 0);
        EXPECT_EQ(ch, std::uint8_t(waiting[index - 1])) << index;
    }
    // Index 1 is the oldest character, so 0 is a wrong argument and 9 is past the eight that wait.
    // FFFFh guards against 16-bit arithmetic wrapping round to a position that looks valid.
    struct Bad {
        std::uint16_t index;
        std::uint16_t code;
    } bads[] = {{9, NothingToRead}, {0xFFFF, NothingToRead}, {0, InvalidArgument}};
    for (const Bad& b : bads) {
        SCOPED_TRACE(b.index);
        ch = 0;
        PortDriver.PeekChar(port, ch, b.index);
        EXPECT_EQ(ch, 0xFF);
        EXPECT_EQ(CommResult, b.code);
    }
    EXPECT_EQ(port->InCount, 8);
    EXPECT_EQ(TakeAll(port), waiting);
    PortDriver.GetChar(port, ch);
    EXPECT_EQ(ch, 0xFF);
    EXPECT_EQ(CommResult, NothingToRead);
}

// The hook is a plain function without captures, so its results are collected here; the test
// clears the list before each case.
std::vector<std::uint16_t> reportedCodes;
void RecordCode(void*, std::uint16_t& code) {
    reportedCodes.push_back(code);
}

TEST_F(UartTest, ReceiveErrorsAreReportedOnTheNextCharacterInPriority) {
    // Overrun goes before parity and parity before framing: 0Ch has the parity and framing bits
    // and reports parity, 0Eh has all three and reports overrun.
    struct Case {
        std::uint8_t lsrBits;
        std::uint16_t code;
    } cases[] = {{0x02, Raised(RxOverrun)},      {0x04, Raised(RxParityError)},
                 {0x08, Raised(RxFramingError)}, {0x0C, Raised(RxParityError)},
                 {0x0A, Raised(RxOverrun)},      {0x0E, Raised(RxOverrun)}};
    for (ChipType type : {ChipType::U16450, ChipType::U16550A}) {
        SCOPED_TRACE(int(type));
        Com1(type);
        if (type == ChipType::U16550A) SetFifo(kCom1Base, true, 14);
        CommPort* port = OpenCom1();
        ASSERT_NE(port, nullptr);
        port->ErrorHook = RecordCode;
        for (const Case& c : cases) {
            SCOPED_TRACE(int(c.lsrBits));
            reportedCodes.clear();
            // The error goes with the next character to arrive. That character is still delivered,
            // and the hook and CommResult both get the same raised code.
            chip->InjectLineErrors(c.lsrBits);
            wire.FarSend("e");
            ASSERT_TRUE(RunUntil([&] { return port->InCount == 1; }));
            std::uint8_t ch = 0;
            PortDriver.GetChar(port, ch);
            EXPECT_EQ(ch, 'e');
            EXPECT_EQ(CommResult, c.code);
            EXPECT_EQ(reportedCodes, std::vector<std::uint16_t>{c.code});
            // All three error bits went with that report.
            wire.FarSend("f");
            ASSERT_TRUE(RunUntil([&] { return port->InCount == 1; }));
            PortDriver.GetChar(port, ch);
            EXPECT_EQ(ch, 'f');
            EXPECT_EQ(CommResult, 0);
        }
        PortDriver.ClosePort(port);
    }
}

TEST_F(UartTest, AFullReceiveRingDropsAndReportsOnTheNextRead) {
    Com1(ChipType::U16450);
    CommPort* port = OpenCom1(0x0077, 10, 10);
    ASSERT_NE(port, nullptr);
    wire.FarSend("0123456789XY");
    // Ten characters fit, so the X and the Y are lost: a full ring keeps what it has and drops the
    // new ones. The reader hears of it once, together with the next character, and RxLost starts
    // again from 0.
    ASSERT_TRUE(RunUntil([&] { return port->RxLost == 2 && wire.Available() == 0; }));
    EXPECT_EQ(port->InCount, 10);
    std::uint8_t ch = 0;
    PortDriver.GetChar(port, ch);
    EXPECT_EQ(ch, '0');
    EXPECT_EQ(CommResult, Raised(BufferOverflow));
    EXPECT_EQ(port->RxLost, 0);
    PortDriver.GetChar(port, ch);
    EXPECT_EQ(ch, '1');
    EXPECT_EQ(CommResult, 0);
    EXPECT_EQ(TakeAll(port), "23456789");
}

// --- sending ---
TEST_F(UartTest, PutCharBytesReachTheFarEndInOrder) {
    for (ChipType type : {ChipType::U8250B, ChipType::U16450, ChipType::U16550A}) {
        SCOPED_TRACE(int(type));
        Com1(type);
        if (type == ChipType::U16550A) SetFifo(kCom1Base, true, 14);
        CommPort* port = OpenCom1();
        ASSERT_NE(port, nullptr);
        wire.ClearFarReceived();
        // 3000 characters fit in the 5000-byte transmit ring even if none leaves in the meantime,
        // so no PutChar may be refused.
        const std::string text = AllBytes(3000);
        for (char c : text) {
            PortDriver.PutChar(port, std::uint8_t(c));
            ASSERT_EQ(CommResult, 0);
        }
        ASSERT_TRUE(RunUntil([&] { return wire.FarReceived().size() == text.size(); }));
        EXPECT_EQ(wire.FarReceived(), text);
        // The handler turns the transmit interrupt off when it finds the ring empty, which happens
        // after the last character has gone, so the machine has to run a little longer.
        RunSafePoints(20);
        EXPECT_EQ(port->OutCount, 0);
        EXPECT_TRUE(port->TxIdle);
        EXPECT_FALSE(port->ThreEnabled);
        EXPECT_EQ(Peek(kCom1Base, 1), 0x0D);  // transmit interrupt off again
        // An idle transmitter is started again by the next character.
        PortDriver.PutChar(port, '!');
        ASSERT_TRUE(RunUntil([&] { return wire.FarReceived().size() == text.size() + 1; }));
        PortDriver.ClosePort(port);
    }
}

// A transmit interrupt takes one character from the ring, or a FIFO's worth (16) when the
// chip's FIFOs work: the far end takes the byte held before it and nothing after, so what
// the interrupt wrote stays in the chip, and the ring shows how many it took.
TEST_F(UartTest, ATransmitInterruptTakesAFifosWorthOnlyWhenTheFifosWork) {
    struct Case {
        const char* name;
        ChipType type;
        bool fifo;
        int taken;
    } cases[] = {{"16450", ChipType::U16450, false, 1},
                 {"16550A, FIFOs off", ChipType::U16550A, false, 1},
                 {"16550, FIFOs on but broken", ChipType::U16550, true, 1},
                 {"16550A, FIFOs on", ChipType::U16550A, true, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Com1(c.type);
        // The 16550 row asks for the FIFO too, but its identification bits do not show a working
        // one, so the driver goes on sending one character at a time.
        SetFifo(kCom1Base, c.fifo, 14);
        CommPort* port = OpenCom1();
        ASSERT_NE(port, nullptr);
        wire.ClearFarReceived();
        wire.SetSendRoom(0);
        const std::string text = AllBytes(40);
        for (char ch : text) PortDriver.PutChar(port, std::uint8_t(ch));
        // The first went to the chip, which holds it.
        EXPECT_EQ(port->OutCount, 39);
        // Room for one character lets the held byte go and causes one transmit interrupt: 39 falls
        // to 38, or to 39 - 16 = 23 with working FIFOs.
        wire.SetSendRoom(1);
        ASSERT_TRUE(RunUntil([&] { return port->OutCount != 39; }));
        RunSafePoints(20);
        EXPECT_EQ(port->OutCount, 39 - c.taken);
        EXPECT_EQ(wire.FarReceived(), text.substr(0, 1));
        // Nothing is lost or reordered on the way.
        wire.SetSendRoom(-1);
        ASSERT_TRUE(RunUntil([&] { return wire.FarReceived().size() == text.size(); }));
        EXPECT_EQ(wire.FarReceived(), text);
        PortDriver.ClosePort(port);
    }
}

// Flow control holds a FIFO's worth as it holds one character: CTS low before the transmit
// interrupt sends nothing more, and raising it again sends the rest in order.
TEST_F(UartTest, ClearToSendHoldsAFillingFifo) {
    constexpr std::uint8_t kMsrClearToSend = 0x10;
    Com1(ChipType::U16550A);
    SetFifo(kCom1Base, true, 14);
    CommPort* port = OpenCom1();
    ASSERT_NE(port, nullptr);
    // Flag 08h makes CTS hold sending; 02h controls RTS for the receiving side and is why the
    // limits 4000 and 500 are needed.
    PortDriver.SetHardwareFlow(port, true, 4000, 500, 0x0A);
    wire.ClearFarReceived();
    wire.SetSendRoom(0);
    const std::string text = AllBytes(40);
    for (char ch : text) PortDriver.PutChar(port, std::uint8_t(ch));
    wire.SetClearToSend(false);
    // The handler has to record the change before the wire gets room again. Otherwise the transmit
    // interrupt could come first and send up to 16 characters.
    ASSERT_TRUE(RunUntil([&] { return (port->ModemStatus & kMsrClearToSend) == 0; }));
    wire.SetSendRoom(-1);
    RunSafePoints(50);
    EXPECT_EQ(wire.FarReceived(), text.substr(0, 1));
    EXPECT_EQ(port->OutCount, 39);
    EXPECT_EQ(port->TxHeld, kHeldByLines);
    wire.SetClearToSend(true);
    ASSERT_TRUE(RunUntil([&] { return wire.FarReceived().size() == text.size(); }));
    EXPECT_EQ(wire.FarReceived(), text);
}

TEST_F(UartTest, AFullTransmitRingRefusesAndLosesNothingItTook) {
    Com1(ChipType::U16450);
    CommPort* port = OpenCom1(0x0077, 10, 10);
    ASSERT_NE(port, nullptr);
    wire.SetSendRoom(0);
    std::string accepted;
    int refused = 0;
    // How many of the 14 reach the chip is left open; what counts is that each one is either taken
    // or refused with an error, and that the taken ones arrive in order.
    for (char c : Letters(14)) {
        PortDriver.PutChar(port, std::uint8_t(c));
        if (CommResult == 0) {
            accepted.push_back(c);
        } else {
            EXPECT_EQ(CommResult, Raised(BufferOverflow));
            ++refused;
        }
    }
    EXPECT_EQ(port->OutCount, 10);
    EXPECT_FALSE(PortDriver.TransmitReady(port));
    EXPECT_GE(refused, 1);
    EXPECT_EQ(accepted.size(), 14u - refused);
    wire.SetSendRoom(-1);
    ASSERT_TRUE(RunUntil([&] { return wire.FarReceived().size() == accepted.size(); }));
    EXPECT_EQ(wire.FarReceived(), accepted);
    EXPECT_TRUE(PortDriver.TransmitReady(port));
}

TEST_F(UartTest, AnXoffBehindAStalledTransmitterIsSentLateNotLost) {
    Com1(ChipType::U16450);
    CommPort* port = OpenCom1(0x0077, 100, 100);
    ASSERT_NE(port, nullptr);
    // Flag 01h makes the driver send XOFF when more than 10 characters are unread. XoffSent is
    // already set while the XOFF still waits for the transmitter, and the far end must get it
    // behind the 'a'.
    PortDriver.SetSoftwareFlow(port, true, 10, 10, 0x01);
    wire.ClearFarReceived();
    wire.SetSendRoom(0);
    PortDriver.PutChar(port, 'a');  // stays in the transmitter: the far end takes nothing
    wire.FarSend(Letters(11));      // the 11th makes the handler send XOFF
    ASSERT_TRUE(RunUntil([&] { return port->InCount == 11; }));
    EXPECT_TRUE(port->XoffSent);
    wire.SetSendRoom(-1);
    const std::string expected = {'a', char(kXoff)};
    ASSERT_TRUE(RunUntil([&] { return wire.FarReceived().size() == 2; }));
    EXPECT_EQ(wire.FarReceived(), expected);
}

TEST_F(UartTest, StartTransmitOnAnEmptyRingSendsNothing) {
    Com1(ChipType::U16450);
    CommPort* port = OpenCom1();
    ASSERT_NE(port, nullptr);
    // With nothing in the ring the call must not fetch a stale byte from it or count OutCount down
    // from 0.
    PortDriver.StartTransmit(port);
    RunSafePoints(20);
    EXPECT_EQ(wire.FarReceived(), "");
    EXPECT_EQ(port->OutCount, 0);
}

TEST_F(UartTest, FlushBuffersDiscardsUnsentAndUnreadCharacters) {
    Com1(ChipType::U16450);
    CommPort* port = OpenCom1();
    ASSERT_NE(port, nullptr);
    wire.FarSend("old");
    ASSERT_TRUE(RunUntil([&] { return port->InCount == 3; }));
    // With room for one character the 'a' can leave, and the 'b' may already be in the chip. The
    // flush empties the rings but does not call back what the chip holds.
    wire.SetSendRoom(1);
    for (char c : std::string("abcdef")) PortDriver.PutChar(port, std::uint8_t(c));
    PortDriver.FlushBuffers(port, true, true);
    EXPECT_EQ(port->InCount, 0);
    EXPECT_EQ(port->OutCount, 0);
    EXPECT_FALSE(PortDriver.CharReady(port));
    wire.SetSendRoom(-1);
    RunSafePoints(50);
    // What had reached the chip still goes; the rest was discarded.
    EXPECT_LE(wire.FarReceived().size(), 2u);
    EXPECT_EQ(wire.FarReceived(), std::string("ab").substr(0, wire.FarReceived().size()));
    std::uint16_t inFree, outFree, inUsed, outUsed;
    PortDriver.BufferStatus(port, inFree, outFree, inUsed, outUsed);
    EXPECT_EQ(inFree, 5000);
    EXPECT_EQ(outFree, 5000);
    EXPECT_EQ(inUsed + outUsed, 0);
}

TEST_F(UartTest, SendBreakReachesTheWireAndRestoresTheLineControl) {
    Com1(ChipType::U16550A);
    CommPort* port = OpenCom1();
    ASSERT_NE(port, nullptr);
    // Speed 0 changes the framing alone, to even parity with 7 data bits: 18h + 02h = 1Ah. A break
    // uses bit 6 of the same register, so the end value shows that the bit was cleared again and
    // the framing kept.
    PortDriver.SetLine(port, 0, 2, 7, 1);
    PortDriver.SendBreak(port);
    EXPECT_EQ(wire.Breaks(), 1);
    EXPECT_EQ(Peek(kCom1Base, 3), 0x1A);
}

// --- XON/XOFF ---
TEST_F(UartTest, AReceivedXoffHoldsSendingAndXonResumesIt) {
    for (ChipType type : {ChipType::U16450, ChipType::U16550A}) {
        SCOPED_TRACE(int(type));
        Com1(type);
        if (type == ChipType::U16550A) SetFifo(kCom1Base, true, 14);
        CommPort* port = OpenCom1();
        ASSERT_NE(port, nullptr);
        wire.ClearFarReceived();
        // Flag 02h obeys the far end's XOFF. The limits can be 0, since they matter only when the
        // driver sends XOFF itself.
        PortDriver.SetSoftwareFlow(port, true, 0, 0, 0x02);
        // State 1 is flow control on with nothing stopped, 2 is sending held by the far end and 3,
        // seen in the next test, is the far end told to stop.
        EXPECT_EQ(PortDriver.SoftwareFlowState(port), 1);

        wire.FarSend(std::string(1, char(kXoff)));
        ASSERT_TRUE(RunUntil([&] { return port->RemoteXoff; }));
        EXPECT_EQ(PortDriver.SoftwareFlowState(port), 2);
        for (char c : std::string("held")) PortDriver.PutChar(port, std::uint8_t(c));
        RunSafePoints(200);
        EXPECT_EQ(wire.FarReceived(), "");

        wire.FarSend(std::string(1, char(kXon)));
        ASSERT_TRUE(RunUntil([&] { return wire.FarReceived() == "held"; }));
        EXPECT_EQ(PortDriver.SoftwareFlowState(port), 1);
        // Flow characters are obeyed, not stored.
        EXPECT_EQ(port->InCount, 0);
        PortDriver.ClosePort(port);
    }
}

TEST_F(UartTest, TheReceiveRingFillingSendsXoffOnceAndXonOnceWhenReadDown) {
    Com1(ChipType::U16550A);
    SetFifo(kCom1Base, true, 14);
    CommPort* port = OpenCom1();
    ASSERT_NE(port, nullptr);
    // The limits have to be crossed, not just reached: 4000 unread characters send nothing and
    // 4001 send XOFF, 500 left send nothing and 499 send XON.
    PortDriver.SetSoftwareFlow(port, true, 4000, 500, 0x01);
    ASSERT_EQ(CommResult, 0);
    wire.ClearFarReceived();

    wire.FarSend(Letters(4000));
    ASSERT_TRUE(RunUntil([&] { return port->InCount == 4000; }));
    RunSafePoints(20);
    EXPECT_EQ(wire.FarReceived(), "");
    wire.FarSend("x");  // the 4001st unread character
    ASSERT_TRUE(RunUntil([&] { return port->InCount == 4001; }));
    EXPECT_EQ(wire.FarReceived(), std::string(1, char(kXoff)));
    EXPECT_EQ(PortDriver.SoftwareFlowState(port), 3);
    wire.FarSend(Letters(50));
    // Still above the limit, 50 more characters must not send a second XOFF.
    ASSERT_TRUE(RunUntil([&] { return port->InCount == 4051; }));
    EXPECT_EQ(CountOf(wire.FarReceived(), char(kXoff)), 1u);

    std::uint8_t ch = 0;
    while (port->InCount > 500) PortDriver.GetChar(port, ch);
    RunSafePoints(20);
    EXPECT_EQ(CountOf(wire.FarReceived(), char(kXon)), 0u);
    PortDriver.GetChar(port, ch);  // 499 left
    ASSERT_TRUE(RunUntil([&] { return CountOf(wire.FarReceived(), char(kXon)) == 1; }));
    TakeAll(port);
    RunSafePoints(20);
    const std::string xoffThenXon = {char(kXoff), char(kXon)};
    EXPECT_EQ(wire.FarReceived(), xoffThenXon);
    EXPECT_EQ(PortDriver.SoftwareFlowState(port), 1);
}

TEST_F(UartTest, FlowSettingsRefuseBadLimitsAndFlags) {
    Com1(ChipType::U16550A);
    CommPort* port = OpenCom1(0x0077, 1000, 1000);
    ASSERT_NE(port, nullptr);
    // Limits are needed only by flags that stop the far end: 01h and 02h for hardware flow, 01h
    // for software flow. For those the stop limit runs from 10 to the ring size, here 1000, and
    // the resume limit from 10 to the stop limit. Hardware flow also needs at least one flag.
    struct Case {
        const char* name;
        bool hardware;
        std::uint16_t stopAt, resumeAt, flags, code;
    } cases[] = {
        {"hardware without flags", true, 800, 100, 0x00, InvalidArgument},
        {"stop above the ring", true, 1001, 100, 0x02, BadFlowLimits},
        {"stop below 10", true, 9, 9, 0x01, BadFlowLimits},
        {"resume above stop", true, 500, 501, 0x02, BadFlowLimits},
        {"resume below 10", true, 500, 9, 0x02, BadFlowLimits},
        {"holding alone needs no limits", true, 0, 0, 0x08, 0},
        {"hardware at the edges", true, 1000, 10, 0x03, 0},
        {"software stop above the ring", false, 1001, 100, 0x01, BadFlowLimits},
        {"software obeying alone needs no limits", false, 0, 0, 0x02, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both kinds are switched off first, so state 0 after a refusal means that nothing was
        // switched on, and state 1 cannot be left from the case before.
        PortDriver.SetHardwareFlow(port, false, 0, 0, 0);
        PortDriver.SetSoftwareFlow(port, false, 0, 0, 0);
        if (c.hardware) {
            PortDriver.SetHardwareFlow(port, true, c.stopAt, c.resumeAt, c.flags);
            EXPECT_EQ(PortDriver.HardwareFlowState(port), c.code == 0 ? 1 : 0);
        } else {
            PortDriver.SetSoftwareFlow(port, true, c.stopAt, c.resumeAt, std::uint8_t(c.flags));
            EXPECT_EQ(PortDriver.SoftwareFlowState(port), c.code == 0 ? 1 : 0);
        }
        EXPECT_EQ(CommResult, c.code);
    }
}

TEST_F(UartTest, SetFlowCharsChangesBothOrNeitherAndCanCancelAnXoff) {
    Com1(ChipType::U16450);
    CommPort* port = OpenCom1();
    ASSERT_NE(port, nullptr);
    // With equal characters XON and XOFF could not be told apart, so neither is taken and the
    // defaults remain.
    PortDriver.SetFlowChars(port, 'Q', 'Q', false);
    EXPECT_EQ(port->XonChar, kXon);
    EXPECT_EQ(port->XoffChar, kXoff);
    PortDriver.SetFlowChars(port, 'G', 'S', false);
    EXPECT_EQ(port->XonChar, 'G');
    EXPECT_EQ(port->XoffChar, 'S');

    wire.ClearFarReceived();
    PortDriver.SetSoftwareFlow(port, true, 0, 0, 0x02);
    wire.FarSend("S");
    ASSERT_TRUE(RunUntil([&] { return port->RemoteXoff; }));
    for (char c : std::string("go")) PortDriver.PutChar(port, std::uint8_t(c));
    RunSafePoints(50);
    EXPECT_EQ(wire.FarReceived(), "");
    // The last argument cancels a received XOFF. Neither an XON nor another PutChar follows, so
    // the call itself has to get the transmitter going again.
    PortDriver.SetFlowChars(port, kXon, kXoff, true);
    EXPECT_FALSE(port->RemoteXoff);
    ASSERT_TRUE(RunUntil([&] { return wire.FarReceived() == "go"; }));
}

// --- hardware flow ---
TEST_F(UartTest, AFlowLineDropsAtTheStopLimitAndRisesBelowTheResumeLimit) {
    // Flag 02h works on RTS and 01h on DTR. A member pointer reads the line so that the same steps
    // serve both.
    struct Case {
        const char* name;
        std::uint16_t flags;
        bool (platform::wires::MemoryWire::*line)() const;
    } cases[] = {{"RTS", 0x02, &platform::wires::MemoryWire::Rts},
                 {"DTR", 0x01, &platform::wires::MemoryWire::Dtr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Com1(ChipType::U16550A);
        SetFifo(kCom1Base, true, 14);
        CommPort* port = OpenCom1();
        ASSERT_NE(port, nullptr);
        PortDriver.SetHardwareFlow(port, true, 4000, 500, c.flags);
        ASSERT_EQ(CommResult, 0);
        auto lineUp = [&] { return (wire.*c.line)(); };

        wire.FarSend(Letters(4000));
        ASSERT_TRUE(RunUntil([&] { return port->InCount == 4000; }));
        EXPECT_TRUE(lineUp());
        wire.FarSend("x");
        ASSERT_TRUE(RunUntil([&] { return port->InCount == 4001; }));
        EXPECT_FALSE(lineUp());
        EXPECT_EQ(PortDriver.HardwareFlowState(port), 3);
        wire.FarSend(Letters(40));  // dropped once: more arrivals do not toggle it back
        ASSERT_TRUE(RunUntil([&] { return port->InCount == 4041; }));
        EXPECT_FALSE(lineUp());

        std::uint8_t ch = 0;
        while (port->InCount > 500) PortDriver.GetChar(port, ch);
        EXPECT_FALSE(lineUp());
        PortDriver.GetChar(port, ch);
        EXPECT_TRUE(lineUp());
        EXPECT_EQ(PortDriver.HardwareFlowState(port), 1);

        // A flush of the input raises it too.
        wire.FarSend(Letters(3600));
        // 499 characters were left, so 3600 more make 4099, above the stop limit again.
        ASSERT_TRUE(RunUntil([&] { return port->InCount == 4099; }));
        EXPECT_FALSE(lineUp());
        // The flush takes InCount to 0 without GetChar, so it has to raise the line itself;
        // otherwise the far end would stay stopped.
        PortDriver.FlushBuffers(port, true, false);
        EXPECT_TRUE(lineUp());
        EXPECT_TRUE(wire.Dtr() && wire.Rts());
        EXPECT_EQ(PortDriver.HardwareFlowState(port), 1);
        PortDriver.ClosePort(port);
    }
}

TEST_F(UartTest, TheOtherSidesLinesHoldAndReleaseSending) {
    using Wire = platform::wires::MemoryWire;
    // 08h holds sending on CTS and 04h on DSR. Adding 80h or 40h turns the meaning of the line
    // round, and holdLevel is the level that then stops the port.
    struct Case {
        const char* name;
        std::uint16_t flags;
        void (Wire::*setLine)(bool);
        bool holdLevel;
    } cases[] = {
        {"CTS", 0x08, &Wire::SetClearToSend, false},
        {"CTS inverted", 0x88, &Wire::SetClearToSend, true},
        {"DSR", 0x04, &Wire::SetDataSetReady, false},
        {"DSR inverted", 0x44, &Wire::SetDataSetReady, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Com1(ChipType::U16550A);
        (wire.*c.setLine)(!c.holdLevel);
        CommPort* port = OpenCom1();
        ASSERT_NE(port, nullptr);
        PortDriver.SetHardwareFlow(port, true, 0, 0, c.flags);
        wire.ClearFarReceived();

        PortDriver.PutChar(port, '1');
        ASSERT_TRUE(RunUntil([&] { return wire.FarReceived() == "1"; }));
        (wire.*c.setLine)(c.holdLevel);
        // Gives the handler time to see the line change before there is anything to send.
        RunSafePoints(50);
        for (char ch : std::string("234")) PortDriver.PutChar(port, std::uint8_t(ch));
        RunSafePoints(200);
        EXPECT_EQ(wire.FarReceived(), "1");
        // 2 means the same as for software flow, sending held from outside; 3 is the state after
        // the driver has dropped RTS or DTR.
        EXPECT_EQ(PortDriver.HardwareFlowState(port), 2);
        (wire.*c.setLine)(!c.holdLevel);
        ASSERT_TRUE(RunUntil([&] { return wire.FarReceived() == "1234"; }));
        EXPECT_EQ(PortDriver.HardwareFlowState(port), 1);
        PortDriver.ClosePort(port);
        (wire.*c.setLine)(true);
    }
}

TEST_F(UartTest, ModemStatusKeepsItsDeltaBitsUntilAReaderClearsThem) {
    Com1(ChipType::U16550A);
    CommPort* port = OpenCom1();
    ASSERT_NE(port, nullptr);
    // The chip clears its delta bits when the modem status register is read, so the port record
    // has to collect them: 08h for DCD stays while 01h for CTS is added, giving 09h.
    wire.SetCarrier(false);
    ASSERT_TRUE(RunUntil([&] { return (PortDriver.GetModemStatus(port) & 0x80) == 0; }));
    EXPECT_NE(PortDriver.GetModemStatus(port) & 0x08, 0);  // delta DCD
    wire.SetClearToSend(false);
    ASSERT_TRUE(RunUntil([&] { return (PortDriver.GetModemStatus(port) & 0x10) == 0; }));
    // The later change did not wipe the earlier delta.
    EXPECT_EQ(PortDriver.GetModemStatus(port) & 0x09, 0x09);
    // A reader clears the four delta bits itself and keeps the line levels in the high half.
    port->ModemStatus &= 0xF0;
    EXPECT_EQ(PortDriver.GetModemStatus(port) & 0x0B, 0);
}

// --- interrupt lines ---
TEST_F(UartTest, EachIrqIsUnmaskedOnItsControllerAndEndedThere) {
    // Vectors are 08h + IRQ on the master and 70h + IRQ - 8 on the slave, so IRQ 10 gives 72h. The
    // mask bit is counted within the controller, IRQ 10 being bit 2 of the slave.
    struct Case {
        std::uint8_t irq, vector;
        bool slave;
    } cases[] = {{4, 0x0C, false}, {5, 0x0D, false}, {7, 0x0F, false},
                 {10, 0x72, true}, {11, 0x73, true}, {15, 0x77, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.irq));
        ResetUartTables();
        SetPortResources(0, 0, c.irq, 0);
        ASSERT_EQ(UartVectorTable[0], c.vector);
        chip = Board(1, ChipType::U16550A, kCom1Base, c.irq);
        // With the cascade closed, only the open's unmasking of IRQ 2 lets the slave through.
        Poke(0x21, 0, static_cast<std::uint8_t>(Peek(0x21, 0) | 0x04));
        platform::memory::FarPtr vectorBefore = platform::cpu::GetVector(c.vector);
        CommPort* port = OpenCom1(0x0077 | 0x40);
        ASSERT_NE(port, nullptr);
        EXPECT_EQ(port->Irq, c.irq);
        // The open sets this option bit for the lines on the slave. Such an interrupt has to be
        // ended on the slave and on the master, which sees it as IRQ 2.
        EXPECT_EQ((port->Options & kOptSecondPic) != 0, c.slave);
        EXPECT_EQ(platform::cpu::GetVector(c.vector), UartEntryAddress[1]);
        std::uint8_t bit = std::uint8_t(1 << (c.irq % 8));
        if (c.slave) {
            EXPECT_EQ(platform::pic::SlaveMask() & bit, 0);
            EXPECT_EQ(platform::pic::MasterMask() & 0x04, 0);
        } else {
            EXPECT_EQ(platform::pic::MasterMask() & bit, 0);
        }
        wire.FarSend("interrupts arrive");
        ASSERT_TRUE(RunUntil([&] { return port->InCount == 17; }));
        EXPECT_EQ(TakeAll(port), "interrupts arrive");
        // Each interrupt was ended on its controller (and on the master for the cascade).
        EXPECT_EQ(platform::pic::MasterInService(), 0);
        EXPECT_EQ(platform::pic::SlaveInService(), 0);
        // Sending works through the same line.
        wire.ClearFarReceived();
        for (char ch : std::string("back")) PortDriver.PutChar(port, std::uint8_t(ch));
        ASSERT_TRUE(RunUntil([&] { return wire.FarReceived() == "back"; }));

        PortDriver.ClosePort(port);
        EXPECT_NE((c.slave ? platform::pic::SlaveMask() : platform::pic::MasterMask()) & bit, 0);
        EXPECT_EQ(platform::cpu::GetVector(c.vector), vectorBefore);
    }
}

TEST_F(UartTest, ActivatePortTakesTheIrqTheTablesNowGive) {
    SetPortResources(0, 0, 11, 0);
    chip = Board(1, ChipType::U16550A, kCom1Base, 11);
    CommPort* port = OpenCom1();
    ASSERT_NE(port, nullptr);
    ASSERT_NE(port->Options & kOptSecondPic, 0);
    // The port was opened with IRQ 11 on the slave and moves to IRQ 3 on the master while it is
    // inactive. Activation has to clear the option bit as well as take the new number, or the port
    // would go on being handled as one on the slave.
    PortDriver.DeactivatePort(port, true);
    // The line moves to the master controller while the port is inactive.
    SetPortResources(0, 0, 3, 0);
    chip = Board(1, ChipType::U16550A, kCom1Base, 3);
    port->IntVector = UartVectorTable[0];  // activation takes the IRQ, not the vector
    PortDriver.ActivatePort(port, true);
    EXPECT_EQ(port->Irq, 3);
    EXPECT_EQ(port->Options & kOptSecondPic, 0);
    EXPECT_EQ(platform::pic::MasterMask() & 0x08, 0);
    wire.FarSend("moved");
    ASSERT_TRUE(RunUntil([&] { return port->InCount == 5; }));
    EXPECT_EQ(platform::pic::SlaveInService(), 0);
    EXPECT_EQ(platform::pic::MasterInService(), 0);
}

TEST_F(UartTest, AnIrqOutsideBothControllersTouchesNeither) {
    Com1(ChipType::U16550A);
    SetPortResources(0, 0, 0, 0x05);  // vector 5: IRQ 5 - 8, off the end of the table
    // 5 - 8 in an unsigned byte is 253, outside the 0 to 15 that the two controllers have. The
    // open still succeeds and sets the vector, but there is no mask bit to change.
    EXPECT_GT(UartIrqTable[0], 15);
    std::uint8_t master = platform::pic::MasterMask(), slave = platform::pic::SlaveMask();
    CommPort* port = OpenCom1();
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(platform::pic::MasterMask(), master);
    EXPECT_EQ(platform::pic::SlaveMask(), slave);
    EXPECT_EQ(port->Options & kOptSecondPic, 0);
    EXPECT_EQ(platform::cpu::GetVector(0x05), UartEntryAddress[1]);
    PortDriver.ClosePort(port);
    EXPECT_EQ(platform::pic::MasterMask(), master);
    EXPECT_EQ(platform::pic::SlaveMask(), slave);
}

TEST_F(UartTest, OnlyThe8250BGetsNoInterruptEnableRewriteAtTheEnd) {
    // At its end the handler writes 0 and then the old value to the interrupt enable register, so
    // that a condition still pending raises the line anew; an edge-triggered controller would miss
    // a line that simply stayed high. The 8250B is left out.
    struct Case {
        ChipType type;
        bool rewrite;
    } cases[] = {{ChipType::U8250B, false}, {ChipType::U16450, true}, {ChipType::U16550A, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.type));
        Com1(c.type);
        CommPort* port = OpenCom1();
        ASSERT_NE(port, nullptr);
        EXPECT_EQ(port->Is8250B, c.type == ChipType::U8250B);
        RegisterSpy spy;
        // Attached after the open so that the log holds the handler's writes alone. One character
        // gives one interrupt and so one pair, 00h and 0Dh.
        spy.Attach(chip, kCom1Base, 1);
        wire.FarSend("z");
        ASSERT_TRUE(RunUntil([&] { return port->InCount == 1; }));
        RunSafePoints(10);
        spy.Detach();
        std::vector<std::uint8_t> rewrite = {0x00, 0x0D};
        EXPECT_EQ(spy.Writes, c.rewrite ? rewrite : std::vector<std::uint8_t>{});
        PortDriver.ClosePort(port);
    }
}

// --- around a shell ---
TEST_F(UartTest, SavedStateAndDeactivationCarryThePortAcrossAnotherProgram) {
    Com1(ChipType::U16550A);
    SetFifo(kCom1Base, true, 14);
    CommPort* port = OpenCom1();
    ASSERT_NE(port, nullptr);
    PortDriver.SetLine(port, 19200, 0, 8, 1);
    platform::memory::FarPtr original = platform::cpu::GetVector(kCom1Vector);
    ASSERT_EQ(original, UartEntryAddress[1]);
    PortState state{};
    // The state is saved while the port is still active and restored before it is activated again.
    // Deactivation clears the interrupt enable register and OUT2, so a save made after it would
    // read those cleared values.
    PortDriver.SavePortState(port, state);
    PortDriver.DeactivatePort(port, true);
    EXPECT_EQ(Peek(kCom1Base, 1), 0);
    EXPECT_EQ(Peek(kCom1Base, 4) & 0x08, 0);
    EXPECT_NE(platform::pic::MasterMask() & (1 << kCom1Irq), 0);
    // The vector from before the open is back while the other program runs.
    EXPECT_NE(platform::cpu::GetVector(kCom1Vector), UartEntryAddress[1]);

    // The other program reprograms the chip.
    PokeDivisor(kCom1Base, 384, 0x1A);
    SetFifo(kCom1Base, false, 0);
    Poke(kCom1Base, 4, 0);

    PortDriver.RestorePortState(port, state);
    PortDriver.ActivatePort(port, true);
    // 115200 / 19200 = 6: the speed comes from the saved state, not from the 384 that the other
    // program left.
    EXPECT_EQ(chip->Divisor(), 6);
    EXPECT_EQ(Peek(kCom1Base, 3), 0x03);
    EXPECT_TRUE(FifoEnabled(kCom1Base));
    EXPECT_EQ(platform::cpu::GetVector(kCom1Vector), UartEntryAddress[1]);
    EXPECT_TRUE(wire.Dtr() && wire.Rts());
    wire.FarSend("back again");
    ASSERT_TRUE(RunUntil([&] { return port->InCount == 10; }));
    EXPECT_EQ(TakeAll(port), "back again");
}

}  // namespace
