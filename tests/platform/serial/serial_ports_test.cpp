// The board's COM ports: settings, defaults, and a UART's interrupt reaching a handler.
#include "platform/serial/serial_ports.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/chips/pic8259.h"
#include "platform/core/cpu.h"
#include "platform/core/events.h"
#include "platform/core/io.h"
#include "platform/serial/wire_memory.h"
#include "tests/support/machine_fixture.h"

namespace {

namespace serial = platform::serial;
namespace io = platform::io;
using platform::UartType;

TEST(PortSettingParse, GoodSettingsAreTakenApart) {
    struct Case {
        const char* text;
        const char* wire;
        std::optional<UartType> type;
        std::optional<std::uint16_t> base;
        std::optional<std::uint8_t> irq;
    } cases[] = {
        {"", "", {}, {}, {}},
        {"tcp-listen:2323", "tcp-listen:2323", {}, {}, {}},
        {"tcp:127.0.0.1:23,telnet,UTF8", "tcp:127.0.0.1:23,telnet,utf8", {}, {}, {}},
        {"tcp-listen:2323,telnet,utf8,RawDel", "tcp-listen:2323,telnet,utf8,rawdel", {}, {}, {}},
        {"pty:/tmp/com1,uart=16450", "pty:/tmp/com1", UartType::U16450, {}, {}},
        {"stdio,UART=8250b,addr=0x2E8,irq=5", "stdio", UartType::U8250B, 0x2E8, 5},
        {"none,addr=3E0h,irq=10", "", {}, 0x3E0, 10},
        {",uart=16550,addr=2e0,irq=2", "", UartType::U16550, 0x2E0, 2},
        {" fd:3 , telnet ,uart=16550A", "fd:3,telnet", UartType::U16550A, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        serial::PortSetting s;
        std::string error;
        ASSERT_TRUE(serial::ParseSetting(c.text, s, error)) << error;
        EXPECT_EQ(s.Wire, c.wire);
        EXPECT_EQ(s.Type, c.type);
        EXPECT_EQ(s.Base, c.base);
        EXPECT_EQ(s.Irq, c.irq);
    }
}

TEST(PortSettingParse, BadSettingsSayWhatIsWrong) {
    struct Case {
        const char* text;
        const char* complaint;
    } cases[] = {
        {"stdio,uart=16550B", "uart=16550B"},
        {"stdio,uart=", "uart="},
        {"stdio,addr=0x50", "addr=0x50"},
        {"stdio,addr=0xZZZ", "addr=0xZZZ"},
        {"stdio,addr=0x10000", "addr=0x10000"},
        {"stdio,addr=0xFFFC", "addr=0xFFFC"},
        {"stdio,irq=1", "irq=1"},
        {"stdio,irq=16", "irq=16"},
        {"stdio,irq=four", "irq=four"},
        {"stdio,speed=9600", "unknown option 'speed=9600'"},
        {"stdio,,telnet", "empty option"},
        {",telnet", "telnet needs a wire"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        serial::PortSetting s;
        std::string error;
        EXPECT_FALSE(serial::ParseSetting(c.text, s, error));
        EXPECT_NE(error.find(c.complaint), std::string::npos) << error;
    }
}

class SerialPortsTest : public testsupport::MachineTest {
  protected:
    // Boots a new machine with these variables; returns what the ports said on stderr.
    std::string BootWith(std::vector<std::string> environment) {
        platform::MachineConfig config = testsupport::TestConfig();
        config.Environment = std::move(environment);
        testing::internal::CaptureStderr();
        platform::Boot(config);
        return testing::internal::GetCapturedStderr();
    }
};

TEST_F(SerialPortsTest, DefaultBoardHasFourUnconnectedChipsAtTheStandardPlaces) {
    struct Case {
        int number;
        std::uint16_t base;
        std::uint8_t irq;
    } cases[] = {{1, 0x3F8, 4}, {2, 0x2F8, 3}, {3, 0x3E8, 4}, {4, 0x2E8, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        const serial::ComPort& port = serial::Com(c.number);
        EXPECT_EQ(port.Base, c.base);
        EXPECT_EQ(port.Irq, c.irq);
        ASSERT_NE(port.Chip, nullptr);
        EXPECT_EQ(port.Chip->Type(), UartType::U16550A);
        EXPECT_EQ(port.Wire, nullptr);
        io::PortOut(c.base + 7, 0x5A);
        EXPECT_EQ(io::PortIn(c.base + 7), 0x5A);
        EXPECT_EQ(io::PortIn(c.base + 6) & 0x80, 0);  // no carrier
    }
    for (int n = 5; n <= serial::kComPorts; ++n) EXPECT_EQ(serial::Com(n).Chip, nullptr);
    EXPECT_EQ(io::PortIn(0x3E0 + 7), 0xFF);  // nothing there
}

TEST_F(SerialPortsTest, AddedChipSitsWhereItsSettingSaysAndRaisesItsIrq) {
    std::string said = BootWith(
        {"GANTRY_COM5=,uart=16450,addr=0x3E0,irq=10", "GANTRY_COM2=none,uart=8250B,irq=5"});
    EXPECT_EQ(said, "");
    const serial::ComPort& com5 = serial::Com(5);
    ASSERT_NE(com5.Chip, nullptr);
    EXPECT_EQ(com5.Chip->Type(), UartType::U16450);
    EXPECT_EQ(com5.Base, 0x3E0);
    io::PortOut(0x3E0 + 7, 0x42);
    EXPECT_EQ(io::PortIn(0x3E0 + 7), 0x42);
    io::PortOut(0x3E0 + 4, 0x08);  // OUT2
    io::PortOut(0x3E0 + 1, 0x02);  // THRE interrupt: the transmitter is empty
    EXPECT_EQ(platform::pic::SlaveRequests() & 0x04, 0x04);
    // COM2 keeps its address and takes the other options.
    EXPECT_EQ(serial::Com(2).Base, 0x2F8);
    EXPECT_EQ(serial::Com(2).Irq, 5);
    EXPECT_EQ(serial::Com(2).Chip->Type(), UartType::U8250B);
}

TEST_F(SerialPortsTest, UnusableSettingIsReportedAndLeavesThePortWithoutAWire) {
    struct Case {
        const char* variable;
        int number;
        const char* complaint;
        bool chip;
    } cases[] = {
        {"GANTRY_COM1=stdio,irq=99", 1, "irq=99", true},
        {"GANTRY_COM2=carrier-pigeon:7", 2, "carrier-pigeon", true},
        {"GANTRY_COM3=fd:987", 3, "987", true},
        {"GANTRY_COM5=,addr=0x3E0", 5, "needs both addr= and irq=", false},
        {"GANTRY_COM6=stdio,addr=0x3F8,irq=5", 6, "share ports with COM1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variable);
        std::string said = BootWith({c.variable});
        std::string name = "GANTRY_COM" + std::to_string(c.number);
        EXPECT_NE(said.find(name + ": "), std::string::npos) << said;
        EXPECT_NE(said.find(c.complaint), std::string::npos) << said;
        EXPECT_NE(said.find("has no wire"), std::string::npos) << said;
        EXPECT_EQ(serial::Com(c.number).Wire, nullptr);
        EXPECT_EQ(serial::Com(c.number).Chip != nullptr, c.chip);
    }
    // The standard chip stays where it was: a bad setting does not move COM1.
    BootWith({"GANTRY_COM1=stdio,addr=0x2F8,irq=1"});
    EXPECT_EQ(serial::Com(1).Base, 0x3F8);
}

// A descriptor handed over by a BBS: a real wire built from the setting.
TEST_F(SerialPortsTest, HandedOverSocketCarriesBytesBothWaysAndStaysOpen) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    std::string said = BootWith({"GANTRY_COM1=fd:" + std::to_string(pair[0])});
    EXPECT_EQ(said, "");
    ASSERT_NE(serial::Com(1).Wire, nullptr);
    EXPECT_NE(io::PortIn(0x3FE) & 0x80, 0);  // carrier
    ASSERT_EQ(write(pair[1], "hi", 2), 2);
    std::string got;
    for (int i = 0; i < 200 && got.size() < 2; ++i) {
        platform::events::Yield();
        while (io::PortIn(0x3FD) & 0x01) got += char(io::PortIn(0x3F8));
    }
    EXPECT_EQ(got, "hi");
    io::PortOut(0x3F8, 'o');
    io::PortOut(0x3F8, 'k');
    platform::events::Yield();  // sends what was gathered
    char back[2] = {};
    EXPECT_EQ(read(pair[1], back, 2), 2);
    EXPECT_EQ(std::string(back, 2), "ok");
    platform::Shutdown();
    EXPECT_EQ(write(pair[0], "x", 1), 1);  // the BBS's descriptor is still open
    close(pair[0]);
    close(pair[1]);
}

// The driver's view of an interrupt: the UART raises its line, the PIC passes it on, the
// handler on the vector runs at the next safe point with interrupts off, never before the
// program enables them.
std::string handled;
int handlerRuns = 0;
bool handlerSawInterruptsOn = false;

void Com1Handler(platform::cpu::Registers&) {
    ++handlerRuns;
    if (platform::cpu::InterruptsEnabled()) handlerSawInterruptsOn = true;
    while ((io::PortIn(0x3FA) & 0x01) == 0) {
        while (io::PortIn(0x3FD) & 0x01) handled += char(io::PortIn(0x3F8));
    }
    io::PortOut(0x20, 0x20);
}

TEST_F(SerialPortsTest, UartInterruptRunsTheHandlerOnItsVectorAtASafePoint) {
    handled.clear();
    handlerRuns = 0;
    handlerSawInterruptsOn = false;
    platform::wires::MemoryWire wire;
    serial::ConnectWire(1, &wire);
    platform::cpu::SetVector(0x0C, platform::cpu::RegisterNative(Com1Handler));
    io::PortOut(0x3FA, 0xC7);  // FIFOs, trigger 14
    io::PortOut(0x3F9, 0x01);  // received data
    io::PortOut(0x3FC, 0x0B);  // DTR, RTS, OUT2
    io::PortOut(0x21, io::PortIn(0x21) & ~0x10);

    bool was = platform::cpu::DisableInterrupts();
    wire.FarSend("hello");
    // Taken in, then timed out below the trigger: the request waits for the flag.
    for (int i = 0; i < 5; ++i) platform::events::SafePoint();
    EXPECT_EQ(handlerRuns, 0);
    platform::cpu::RestoreInterrupts(was);

    io::PortIn(0x3FF);  // a port access is a safe point: the request is taken by now
    EXPECT_EQ(handlerRuns, 1);
    EXPECT_EQ(handled, "hello");
    EXPECT_FALSE(handlerSawInterruptsOn);
    EXPECT_TRUE(platform::cpu::InterruptsEnabled());
    EXPECT_EQ(platform::pic::MasterInService(), 0);

    // The next bytes make a new edge and a new interrupt.
    wire.FarSend(std::string(20, 'x'));
    for (int i = 0; i < 4; ++i) platform::events::SafePoint();
    EXPECT_EQ(handled, "hello" + std::string(20, 'x'));
    EXPECT_GE(handlerRuns, 2);
    serial::ConnectWire(1, nullptr);
}

}  // namespace
