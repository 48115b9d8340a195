// The caller's Esc over a real TCP line, through the UART driver and the emulated chip, on
// the real clock: a lone Esc is taken as Esc once its polls have run out, and a cursor key
// whose bytes come in two segments 20 ms apart is still one key.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "comm/port_table.h"
#include "door/door_startup.h"
#include "door/door_state.h"
#include "door/key_input.h"
#include "door/kit_units.h"
#include "platform/core/events.h"
#include "tests/support/loopback.h"
#include "tests/support/machine_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

class EscapeOverTcpTest : public testsupport::MachineTest {
  protected:
    void Configure(platform::MachineConfig& c) override {
        c.Clock = platform::MachineConfig::ClockKind::Real;
        tcpPort_ = testsupport::FreeTcpPort();
        c.Environment = {"GANTRY_COM1=tcp-listen:127.0.0.1:" + std::to_string(tcpPort_)};
    }
    void SetUp() override {
        testsupport::MachineTest::SetUp();
        door::StartKitUnits();
    }
    void TearDown() override {
        if (caller_.joinable()) caller_.join();
        if (port_ != nullptr) comm::PortDriver.ClosePort(port_);
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
        testsupport::MachineTest::TearDown();
    }
    // The caller connects, then sends each segment Gap after the one before; the first
    // leaves at sentAt_.
    void CallerSends(const std::vector<std::string>& segments, std::chrono::milliseconds gap) {
        caller_ = std::thread([this, segments, gap] {
            fd_ = testsupport::ConnectToLoopback(tcpPort_);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            for (std::size_t i = 0; i < segments.size(); ++i) {
                if (i > 0) std::this_thread::sleep_for(gap);
                if (i == 0) sentAt_ = Clock::now();
                [[maybe_unused]] ssize_t n = send(fd_, segments[i].data(), segments[i].size(), 0);
            }
        });
        comm::PortDriver.OpenPortKeep(port_, 0, 2048, 2048);  // waits for the caller
        ASSERT_NE(port_, nullptr);
        door::DoorState.DoorPort = port_;
        door::DoorState.LocalMode = false;
        door::DoorState.CarrierCheck = true;
    }

    int tcpPort_ = 0;
    int fd_ = -1;
    std::thread caller_;
    comm::CommPort* port_ = nullptr;
    Clock::time_point sentAt_{};
};

TEST_F(EscapeOverTcpTest, AKeyIsWhatItsSegmentsMakeTogether) {
    struct Case {
        const char* name;
        std::vector<std::string> segments;
        door::KeyCode key;
    } cases[] = {
        {"cursor up in two segments", {"\x1b[", "A"}, door::kKeyUp},
        {"Esc, then the rest of cursor left", {"\x1b", "[D"}, door::kKeyLeft},
        {"cursor right in one segment", {"\x1b[C"}, door::kKeyRight},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        CallerSends(c.segments, std::chrono::milliseconds(20));
        EXPECT_EQ(door::DoorGetKey(), c.key);
    }
}

// The bytes of a whole sequence are in before the door asks: the key comes without the
// machine sleeping once, though the bytes after the first wait in the driver's buffer, where
// the machine cannot see them.
TEST_F(EscapeOverTcpTest, AWholeSequenceAlreadyInIsTakenWithoutASleep) {
    CallerSends({"\x1b[D"}, std::chrono::milliseconds(0));
    while (!comm::PortDriver.CharReady(port_)) platform::events::SafePoint();
    platform::events::Wait(20000);  // the rest of the segment in too
    const std::uint64_t sleeps = platform::events::IdleSleepCount();
    EXPECT_EQ(door::DoorGetKey(), door::kKeyLeft);
    EXPECT_EQ(platform::events::IdleSleepCount(), sleeps);
}

TEST_F(EscapeOverTcpTest, ALoneEscIsTakenWhenItsPollsRunOut) {
    CallerSends({"\x1b"}, std::chrono::milliseconds(0));
    EXPECT_EQ(door::DoorGetKey(), door::kKeyEsc);
    // The polls wait briefly each, not as long as the waits of a machine long idle: 2000 of
    // those would keep the caller waiting many seconds for the Esc. Nor do they end at once:
    // the rest of a sequence split across segments arrives within them. About 100 ms on a
    // quiet machine; the upper bound leaves room for a loaded one (a sanitizer build beside
    // a full parallel test run took near 5 s) and still catches tick-long waits (about 20 s).
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sentAt_);
    EXPECT_GE(took.count(), 50);
    EXPECT_LT(took.count(), 10000);
    RecordProperty("lone_esc_ms", int(took.count()));
}

}  // namespace
