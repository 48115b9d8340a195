// A whole serial line: a real TCP client at one end, the UART driver and the emulated chip
// at the other, bytes both ways, Telnet framing, and the hang-up when the program drops DTR.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "comm/port_services.h"
#include "comm/port_table.h"
#include "comm/uart_driver.h"
#include "platform/events.h"
#include "tests/support/loopback.h"
#include "tests/support/machine_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

class SerialLineTest : public testsupport::MachineTest {
  protected:
    void Configure(platform::MachineConfig& c) override {
        port_ = testsupport::FreeTcpPort();
        c.Clock = platform::MachineConfig::ClockKind::Real;
        c.Environment = {"GANTRY_COM1=tcp-listen:127.0.0.1:" + std::to_string(port_) + options_};
    }
    void TearDown() override {
        if (client_.joinable()) client_.join();
        if (fd_ >= 0) close(fd_);
        MachineTest::TearDown();
    }
    // Connects a client in the background (the open waits for it), then opens COM1.
    comm::CommPort* OpenWithClient() {
        client_ = std::thread([this] {
            for (int i = 0; i < 400 && fd_ < 0; ++i) {
                int s = socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_port = htons(std::uint16_t(port_));
                a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0) {
                    fd_ = s;
                } else {
                    close(s);
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            }
        });
        comm::CommUnitInit();
        comm::UartUnitInit();
        comm::CommPort* p = nullptr;
        comm::PortDriver.OpenPortKeep(p, 0, 5000, 5000);
        client_.join();
        return p;
    }
    std::string ClientRead(std::size_t want, int ms = 3000) {
        std::string got;
        auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (got.size() < want && Clock::now() < end) {
            // The program side must keep running for its bytes to leave.
            platform::events::Yield();
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 0) == 1) {
                char buf[256];
                ssize_t n = read(fd_, buf, sizeof(buf));
                if (n <= 0) break;
                got.append(buf, std::size_t(n));
            }
        }
        return got;
    }
    std::string ProgramRead(comm::CommPort* p, std::size_t want) {
        std::string got;
        for (std::size_t i = 0; i < want; ++i) {
            std::uint8_t ch = 0;
            comm::GetCharTimeout(p, ch, 36);  // two seconds
            if (comm::CommResult != 0) break;
            got += char(ch);
        }
        return got;
    }
    void ClientWrite(const std::string& bytes) {
        ASSERT_EQ(write(fd_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    bool ClientSeesEnd(int ms = 3000) {
        auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < end) {
            platform::events::Yield();
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 0) == 1) {
                char c;
                if (read(fd_, &c, 1) <= 0) return true;
            }
        }
        return false;
    }
    int port_ = 0;
    int fd_ = -1;
    std::string options_;
    std::thread client_;
};

TEST_F(SerialLineTest, BytesGoBothWaysAndDroppingDtrHangsUp) {
    comm::CommPort* p = OpenWithClient();
    ASSERT_NE(p, nullptr);
    ASSERT_GE(fd_, 0);
    EXPECT_TRUE(comm::CarrierDetected(p));
    ClientWrite("hello, door");
    EXPECT_EQ(ProgramRead(p, 11), "hello, door");
    std::string out = "hello, caller\r\n";
    for (char c : out) comm::PortDriver.PutChar(p, std::uint8_t(c));
    EXPECT_EQ(ClientRead(out.size()), out);
    comm::SetDTR(p, false);
    EXPECT_TRUE(ClientSeesEnd());
    for (int i = 0; i < 10; ++i) platform::events::Yield();
    EXPECT_FALSE(comm::CarrierDetected(p));
}

TEST_F(SerialLineTest, ACallerThatHangsUpDropsTheCarrier) {
    comm::CommPort* p = OpenWithClient();
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(comm::CarrierDetected(p));
    close(fd_);
    fd_ = -1;
    bool dropped = false;
    for (int i = 0; i < 200 && !dropped; ++i) {
        platform::events::Yield();
        dropped = !comm::CarrierDetected(p);
    }
    EXPECT_TRUE(dropped);
    // Sending to a caller that is gone must not end the process.
    for (int i = 0; i < 100; ++i) comm::PortDriver.PutChar(p, 'x');
    for (int i = 0; i < 10; ++i) platform::events::Yield();
}

class TelnetLineTest : public SerialLineTest {
  protected:
    TelnetLineTest() { options_ = ",telnet"; }
};

TEST_F(TelnetLineTest, NegotiationIsOfferedAndStrippedAndFFhIsDoubled) {
    comm::CommPort* p = OpenWithClient();
    ASSERT_NE(p, nullptr);
    std::string offer = ClientRead(6);
    EXPECT_NE(offer.find("\xFF\xFB\x01"), std::string::npos);  // IAC WILL ECHO
    EXPECT_NE(offer.find("\xFF\xFB\x03"), std::string::npos);  // IAC WILL SUPPRESS-GO-AHEAD
    // The client's answers, a sub-negotiation split in two segments, a doubled FFh and CR NUL.
    ClientWrite(
        "\xFF\xFD\x01"
        "a\xFF\xFF"
        "b\xFF\xFA\x18");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ClientWrite(
        std::string("\x00xterm\xFF\xF0"
                    "c\r\0",
                    12));
    EXPECT_EQ(ProgramRead(p, 5),
              "a\xFF"
              "bc\r");
    std::string out = "x\xFFy";
    for (char c : out) comm::PortDriver.PutChar(p, std::uint8_t(c));
    EXPECT_EQ(ClientRead(4), "x\xFF\xFFy");
}

}  // namespace
