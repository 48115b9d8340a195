// The resident FOSSIL service called as a program calls it, through INT 14h with registers,
// with the caller at the far end of an in-memory wire on COM1.
#include "platform/serial/fossil_service.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/core/cpu.h"
#include "platform/core/events.h"
#include "platform/core/io.h"
#include "platform/core/memory.h"
#include "platform/serial/serial_ports.h"
#include "platform/serial/wire_memory.h"
#include "tests/support/machine_fixture.h"

namespace {

namespace cpu = platform::cpu;
namespace fossil = platform::fossil;
namespace memory = platform::memory;

constexpr std::uint16_t kCom1 = 0x3F8;
constexpr std::uint8_t kXon = 0x11, kXoff = 0x13;

// Runs Action at the Nth safe point from now (once).
struct AtSafePoint {
    int countdown = -1;
    std::function<void()> action;
    int id = -1;
    static void Poll(void* self) {
        auto* s = static_cast<AtSafePoint*>(self);
        if (s->countdown > 0 && --s->countdown == 0) s->action();
    }
    void After(int polls, std::function<void()> a) {
        countdown = polls;
        action = std::move(a);
        if (id < 0) id = platform::events::AddSource(platform::events::Source{Poll, this});
    }
};

class FossilServiceTest : public testsupport::MachineTest {
  protected:
    void SetUp() override {
        MachineTest::SetUp();
        platform::serial::ConnectWire(1, &wire_);
    }
    cpu::Registers Call(std::uint8_t ah, std::uint8_t al = 0, std::uint16_t dx = 0) {
        cpu::Registers r;
        r.ah = ah;
        r.al = al;
        r.dx = dx;
        cpu::Intr(fossil::kVector, r);
        return r;
    }
    void Init() { ASSERT_EQ(Call(0x04).ax, 0x1954); }
    std::uint8_t LineStatus() { return Call(0x03).ah; }
    std::uint8_t ModemStatus() { return Call(0x03).al; }
    // The driver information block, CX bytes of it, into memory prefilled with AAh.
    std::string Info(std::uint16_t cx, std::uint16_t* written = nullptr) {
        constexpr std::uint16_t kSeg = 0x3000;
        for (int i = 0; i < 32; ++i) memory::WriteByte(kSeg, std::uint16_t(i), 0xAA);
        cpu::Registers r;
        r.ah = 0x1B;
        r.cx = cx;
        r.es = kSeg;
        r.di = 0;
        cpu::Intr(fossil::kVector, r);
        if (written != nullptr) *written = r.ax;
        return std::string(reinterpret_cast<const char*>(memory::At(kSeg, 0)), 32);
    }
    static std::uint16_t Word(const std::string& info, int at) {
        return std::uint16_t(std::uint8_t(info[std::size_t(at)]) |
                             std::uint8_t(info[std::size_t(at) + 1]) << 8);
    }
    std::string ReceiveAll() {
        std::string got;
        while ((LineStatus() & 0x01) != 0) got += char(Call(0x02).al);
        return got;
    }

    platform::wires::MemoryWire wire_;
    AtSafePoint later_;
};

TEST_F(FossilServiceTest, InitialiseAnswersOnlyForPortsWithAWire) {
    cpu::Registers r = Call(0x04);
    EXPECT_EQ(r.ax, 0x1954);
    EXPECT_EQ(r.bl, 0x1B);  // the highest function served
    EXPECT_TRUE(wire_.Dtr());
    // COM2 has a chip but no wire; there is no ninth port.
    EXPECT_EQ(Call(0x04, 0, 1).ax, 0x0400);
    EXPECT_EQ(Call(0x04, 0, 8).ax, 0x0400);
    // COM5 has no chip: a wire there is reached through the service alone.
    platform::wires::MemoryWire com5;
    platform::serial::ConnectWire(5, &com5);
    EXPECT_EQ(Call(0x04, 0, 4).ax, 0x1954);
    com5.FarSend("5");
    EXPECT_EQ(Call(0x02, 0, 4).al, '5');
    Call(0x01, 'x', 4);
    EXPECT_EQ(com5.FarReceived(), "x");
    platform::Shutdown();
}

TEST_F(FossilServiceTest, APortNotInitialisedIsLeftAlone) {
    wire_.FarSend("x");
    EXPECT_EQ(Call(0x03).ax, 0x0300);
    EXPECT_EQ(Call(0x01, 'A').ax, 0x0141);
    EXPECT_EQ(wire_.FarReceived(), "");
}

TEST_F(FossilServiceTest, WhileTheServiceHoldsTheWireTheChipSeesNothingConnected) {
    // The chip takes a byte before the program initialises the port: it is not lost.
    platform::io::PortOut(kCom1 + 4, 0x03);
    wire_.FarSend("AB");
    platform::events::SafePoint();
    Init();
    EXPECT_EQ(platform::io::PortIn(kCom1 + 6) & 0x80, 0);  // no carrier on the chip
    EXPECT_EQ(ReceiveAll(), "AB");
    Call(0x05);
    EXPECT_NE(platform::io::PortIn(kCom1 + 6) & 0x80, 0);
    EXPECT_EQ(Call(0x03).ax, 0x0300);  // deinitialised: left alone again
}

TEST_F(FossilServiceTest, StatusBits) {
    Init();
    EXPECT_EQ(LineStatus(), 0x60);   // room to send, nothing left to send
    EXPECT_EQ(ModemStatus(), 0xB8);  // DCD, DSR, CTS and the bit that is always set
    struct Case {
        const char* name;
        std::function<void()> change;
        std::uint8_t modem;
    } cases[] = {
        {"no carrier", [&] { wire_.SetCarrier(false); }, 0x38},
        {"no CTS", [&] { wire_.SetClearToSend(false); }, 0xA8},
        {"no DSR", [&] { wire_.SetDataSetReady(false); }, 0x98},
        {"ringing", [&] { wire_.SetRing(true); }, 0xF8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wire_.SetCarrier(true);
        wire_.SetClearToSend(true);
        wire_.SetDataSetReady(true);
        wire_.SetRing(false);
        c.change();
        // The service follows the lines at safe points, as the chip does.
        platform::events::SafePoint();
        EXPECT_EQ(ModemStatus(), c.modem);
    }
    wire_.FarSend("z");
    EXPECT_EQ(LineStatus(), 0x61);
}

TEST_F(FossilServiceTest, TransmitGoesToTheWireAndQueuesWhatTheWireRefuses) {
    Init();
    EXPECT_EQ(Call(0x01, 'A').ah & 0x60, 0x60);
    EXPECT_EQ(Call(0x0B, 'B').ax, 1);
    EXPECT_EQ(wire_.FarReceived(), "AB");
    // The far end stops taking bytes: the transmit buffer fills, then refuses.
    wire_.SetSendRoom(0);
    for (int i = 0; i < fossil::kTransmitBufferSize; ++i) {
        ASSERT_EQ(Call(0x0B, std::uint8_t('a' + i % 26)).ax, 1) << i;
    }
    EXPECT_EQ(LineStatus() & 0x60, 0);
    EXPECT_EQ(Call(0x0B, '!').ax, 0);
    EXPECT_EQ(Word(Info(19), 14), 0);  // no transmit room left
    // Transmit-with-wait waits for room: the far end takes again some polls later.
    later_.After(50, [&] { wire_.SetSendRoom(-1); });
    EXPECT_EQ(Call(0x01, '#').ah & 0x20, 0x20);
    Call(0x08);  // waits until everything has left
    std::string sent = wire_.FarReceived();
    ASSERT_EQ(sent.size(), 2u + fossil::kTransmitBufferSize + 1);
    EXPECT_EQ(sent.substr(2, 3), "abc");
    EXPECT_EQ(sent.back(), '#');
    EXPECT_EQ(LineStatus() & 0x60, 0x60);
}

TEST_F(FossilServiceTest, TransmitWithWaitEndsWhenTheCarrierGoes) {
    Init();
    wire_.SetSendRoom(0);
    while (Call(0x0B, 'x').ax == 1) {
    }
    later_.After(20, [&] { wire_.SetCarrier(false); });
    Call(0x01, 'y');
    EXPECT_EQ(ModemStatus() & 0x80, 0);
}

TEST_F(FossilServiceTest, ReceivePeekAndPurge) {
    Init();
    EXPECT_EQ(Call(0x0C).ax, 0xFFFF);
    wire_.FarSend("hi");
    EXPECT_EQ(Call(0x0C).ax, 'h');
    EXPECT_EQ(Call(0x0C).ax, 'h');  // peeking takes nothing
    EXPECT_EQ(Call(0x02).al, 'h');
    EXPECT_EQ(Call(0x02).al, 'i');
    // Receive waits for the next character.
    later_.After(30, [&] { wire_.FarSend("!"); });
    EXPECT_EQ(Call(0x02).al, '!');
    // A receive that can never be served ends when the carrier is gone.
    wire_.SetCarrier(false);
    EXPECT_EQ(Call(0x02).ax, 0x87FF);
    wire_.SetCarrier(true);

    wire_.FarSend("gone");
    EXPECT_EQ(LineStatus() & 0x01, 0x01);
    Call(0x0A);
    EXPECT_EQ(LineStatus() & 0x01, 0);
    wire_.SetSendRoom(0);
    Call(0x01, 'q');
    EXPECT_EQ(LineStatus() & 0x40, 0);
    Call(0x09);
    EXPECT_EQ(LineStatus() & 0x40, 0x40);
    wire_.SetSendRoom(-1);
    Call(0x08);
    EXPECT_EQ(wire_.FarReceived(), "");
}

TEST_F(FossilServiceTest, WhatTheReceiveBufferHasNoRoomForWaitsInTheWire) {
    Init();
    std::string sent;
    for (int i = 0; i < 5000; ++i) sent += char('A' + i % 23);
    wire_.FarSend(sent);
    platform::events::SafePoint();
    EXPECT_EQ(Word(Info(19), 10), 0);  // no receive room left
    EXPECT_EQ(wire_.Available(), 5000u - fossil::kReceiveBufferSize);
    EXPECT_EQ(ReceiveAll(), sent);
}

TEST_F(FossilServiceTest, DtrDownHangsUp) {
    Init();
    Call(0x06, 0);
    EXPECT_FALSE(wire_.Dtr());
    EXPECT_EQ(wire_.HangUps(), 1);
    Call(0x06, 1);
    EXPECT_TRUE(wire_.Dtr());
}

TEST_F(FossilServiceTest, SetLineReachesTheWireAndTheInformationBlock) {
    Init();
    EXPECT_EQ(std::uint8_t(Info(19)[18]), 0x23);  // 38400 8N1 on a chip never set
    struct Case {
        std::uint8_t line;
        std::uint32_t baud;
        std::uint8_t framing;
    } cases[] = {{0xA3, 2400, 0x03}, {0x1A, 19200, 0x1A}, {0x2F, 38400, 0x0F}, {0x43, 300, 0x03}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.line));
        cpu::Registers r = Call(0x00, c.line);
        EXPECT_NE(r.ax, c.line);  // the status comes back
        EXPECT_EQ(r.ah & 0x60, 0x60);
        EXPECT_EQ(wire_.Baud(), c.baud);
        EXPECT_EQ(wire_.LineControl(), c.framing);
        EXPECT_EQ(std::uint8_t(Info(19)[18]), c.line);
    }
}

TEST_F(FossilServiceTest, APortStartsAtTheSpeedTheBoardLeftTheChipAt) {
    // 2400 baud (divisor 48), 7 data bits, even parity, 1 stop bit.
    platform::io::PortOut(kCom1 + 3, 0x80);
    platform::io::PortOut(kCom1, 48);
    platform::io::PortOut(kCom1 + 1, 0);
    platform::io::PortOut(kCom1 + 3, 0x1A);
    Init();
    EXPECT_EQ(std::uint8_t(Info(19)[18]), 0xBA);
}

TEST_F(FossilServiceTest, DriverInformation) {
    Init();
    wire_.SetSendRoom(0);
    for (int i = 0; i < 10; ++i) Call(0x0B, 'x');
    wire_.FarSend("abc");
    std::uint16_t written = 0;
    std::string info = Info(21, &written);
    EXPECT_EQ(written, 19);
    EXPECT_EQ(Word(info, 0), 19);
    EXPECT_EQ(info[2], 5);
    EXPECT_EQ(Word(info, 8), fossil::kReceiveBufferSize);
    EXPECT_EQ(Word(info, 10), fossil::kReceiveBufferSize - 3);
    EXPECT_EQ(Word(info, 12), fossil::kTransmitBufferSize);
    EXPECT_EQ(Word(info, 14), fossil::kTransmitBufferSize - 10);
    EXPECT_EQ(info[16], 80);
    EXPECT_EQ(info[17], 25);
    EXPECT_EQ(std::uint8_t(info[19]), 0xAA);  // nothing past the block
    memory::FarPtr ident{Word(info, 4), Word(info, 6)};
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(memory::At(ident))),
              "Gantry FOSSIL service");
    // A shorter buffer gets only what fits.
    info = Info(8, &written);
    EXPECT_EQ(written, 8);
    EXPECT_EQ(std::uint8_t(info[8]), 0xAA);
}

TEST_F(FossilServiceTest, RtsCtsFlowControl) {
    Init();
    Call(0x0F, 0x02);
    // CTS low holds sending; the bytes wait in the buffer.
    wire_.SetClearToSend(false);
    platform::events::SafePoint();
    Call(0x01, 'a');
    Call(0x01, 'b');
    EXPECT_EQ(wire_.FarReceived(), "");
    wire_.SetClearToSend(true);
    platform::events::SafePoint();
    EXPECT_EQ(wire_.FarReceived(), "ab");
    // A filling receive buffer drops RTS; draining it raises RTS again.
    EXPECT_TRUE(wire_.Rts());
    wire_.FarSend(std::string(3100, 'r'));
    Call(0x03);
    EXPECT_FALSE(wire_.Rts());
    EXPECT_TRUE(wire_.Dtr());
    for (int i = 0; i < 2100; ++i) Call(0x02);
    EXPECT_TRUE(wire_.Rts());
    // Without flow control a full buffer leaves RTS up.
    Call(0x0F, 0x00);
    wire_.FarSend(std::string(3100, 'r'));
    Call(0x03);
    EXPECT_TRUE(wire_.Rts());
}

TEST_F(FossilServiceTest, XonXoffFlowControl) {
    Init();
    Call(0x0F, 0x09);
    // A received XOFF holds sending until XON; neither reaches the program.
    wire_.FarSend(std::string(1, char(kXoff)) + "k");
    Call(0x03);
    Call(0x01, 'a');
    EXPECT_EQ(wire_.FarReceived(), "");
    wire_.FarSend(std::string(1, char(kXon)));
    Call(0x03);
    EXPECT_EQ(wire_.FarReceived(), "a");
    EXPECT_EQ(ReceiveAll(), "k");
    // This side sends XOFF as its buffer fills and XON once it has drained.
    wire_.ClearFarReceived();
    wire_.FarSend(std::string(3100, 'r'));
    Call(0x03);
    EXPECT_EQ(wire_.FarReceived(), std::string(1, char(kXoff)));
    ReceiveAll();
    EXPECT_EQ(wire_.FarReceived(), std::string(1, char(kXoff)) + char(kXon));
}

TEST_F(FossilServiceTest, APortWhoseWireIsGoneHasNoCarrier) {
    Init();
    wire_.SetSendRoom(0);
    Call(0x01, 'q');
    platform::serial::CutLines();
    EXPECT_EQ(Call(0x03).ax, 0x6018);  // nothing held, no carrier or DSR
    EXPECT_EQ(Call(0x02).ax, 0x87FF);
    EXPECT_EQ(Call(0x0B, 'x').ax, 1);  // taken, and gone nowhere
}

TEST_F(FossilServiceTest, ShutdownHandsQueuedBytesToTheWire) {
    Init();
    wire_.SetSendRoom(0);
    Call(0x01, 'l');
    Call(0x01, 'a');
    wire_.SetSendRoom(-1);
    platform::Shutdown();
    EXPECT_EQ(wire_.FarReceived(), "la");
}

class FossilOffTest : public FossilServiceTest {
  protected:
    void Configure(platform::MachineConfig& c) override { c.Environment = {"GANTRY_FOSSIL=off"}; }
};

TEST_F(FossilOffTest, NoServiceAnswers) {
    EXPECT_FALSE(fossil::Present());
    EXPECT_EQ(Call(0x04).ax, 0x0400);
    EXPECT_TRUE(cpu::NativeAt(cpu::GetVector(fossil::kVector)) == nullptr);
}

}  // namespace
