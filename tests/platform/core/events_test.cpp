// The machine's waits: when an idle call sleeps, what ends a sleep, the BIOS wait and the
// BIOS tick count.
#include "platform/core/events.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/clock.h"
#include "platform/core/cpu.h"
#include "platform/core/io.h"
#include "platform/core/memory.h"
#include "platform/extensions.h"
#include "platform/keyboard/keyboard.h"
#include "platform/serial/serial_ports.h"
#include "platform/serial/wire_memory.h"
#include "tests/support/machine_fixture.h"

namespace {

namespace events = platform::events;
namespace cpu = platform::cpu;
namespace io = platform::io;
using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kCom1Data = 0x3F8;
constexpr std::uint16_t kCom1LineStatus = 0x3FD;
constexpr std::uint8_t kDataReady = 0x01;

cpu::Registers Call(std::uint8_t interrupt, cpu::Registers r) {
    cpu::Intr(interrupt, r);
    return r;
}

std::int32_t BiosTicks() {
    cpu::Registers r;
    r.ah = 0x00;
    r = Call(0x1A, r);
    return std::int32_t(std::uint32_t(r.cx) << 16 | r.dx);
}

void BiosWait(std::uint32_t micros) {
    cpu::Registers r;
    r.ah = 0x86;
    r.cx = std::uint16_t(micros >> 16);
    r.dx = std::uint16_t(micros);
    r = Call(0x15, r);
    EXPECT_EQ(r.flags & cpu::kCarryFlag, 0);
}

class IdleCallTest : public testsupport::MachineTest {
  protected:
    void SetUp() override {
        MachineTest::SetUp();
        platform::serial::ConnectWire(1, &wire_);
    }
    void TearDown() override {
        platform::serial::ConnectWire(1, nullptr);
        MachineTest::TearDown();
    }
    // Idle calls until one sleeps; how many it took.
    int YieldsUntilASleep() {
        std::uint64_t before = events::IdleSleepCount();
        for (int n = 1; n <= 5; ++n) {
            events::Yield();
            if (events::IdleSleepCount() != before) return n;
        }
        return 0;
    }
    platform::wires::MemoryWire wire_;
};

// A program that moved on since the last idle call has work: neither that call nor the two
// after it sleep (the program gives its time away twice in a row, and twice more in the
// loop turn that takes the input). One that stands still goes on sleeping.
TEST_F(IdleCallTest, SleepsOnlyAtTheThirdIdleCallWithNothingBetween) {
    struct Case {
        const char* name;
        void (*progress)(platform::wires::MemoryWire& wire);
        int yieldsUntilASleep;
    } cases[] = {
        {"nothing happened", [](platform::wires::MemoryWire&) {}, 1},
        {"a key was taken",
         [](platform::wires::MemoryWire&) {
             platform::keyboard::PushKey({0x1E, 'a', 0});
             cpu::Registers r;
             Call(0x16, r);
         },
         4},
        {"output was queued", [](platform::wires::MemoryWire&) { io::PortOut(kCom1Data, 'x'); }, 4},
        {"a caller's byte came in", [](platform::wires::MemoryWire& w) { w.FarSend("y"); }, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(YieldsUntilASleep(), 0);  // idle to begin with
        c.progress(wire_);
        EXPECT_EQ(YieldsUntilASleep(), c.yieldsUntilASleep);
        while (io::PortIn(kCom1LineStatus) & kDataReady) io::PortIn(kCom1Data);
    }
}

TEST_F(IdleCallTest, QueuedOutputLeavesAtTheIdleCall) {
    io::PortOut(kCom1Data, 'o');
    io::PortOut(kCom1Data, 'k');
    events::Yield();
    EXPECT_EQ(wire_.FarReceived(), "ok");
}

bool KeyWaiting() {
    cpu::Registers r;
    r.ah = 0x01;
    r.flags = cpu::kZeroFlag;
    return (Call(0x16, r).flags & cpu::kZeroFlag) == 0;
}

constexpr int kEscapePolls = 1999;  // what a door makes after a caller's lone Esc
constexpr std::int64_t kPollPaceMicros = 50;

// On a fixed clock a poll's wait moves the clock on instead: so many polls in a row take as
// long as they would on a PC, unless something happened between them.
TEST_F(IdleCallTest, KeyPollsInARowEachTakeTheirTimeUnlessSomethingHappensBetween) {
    platform::clock::SetYieldStepMs(0);
    struct Case {
        const char* name;
        void (*before)(platform::wires::MemoryWire& wire);
        void (*between)();
        std::int64_t micros;
    } cases[] = {
        {"nothing between", [](platform::wires::MemoryWire&) {}, [] {},
         (kEscapePolls - 1) * kPollPaceMicros},
        {"a key waiting",
         [](platform::wires::MemoryWire&) {
             platform::keyboard::PushKey({0x01, 27, 0});
         },
         [] {}, 0},
        {"output queued", [](platform::wires::MemoryWire&) {}, [] { io::PortOut(kCom1Data, 'x'); },
         0},
        {"the time given away", [](platform::wires::MemoryWire&) {}, [] { events::Yield(); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.before(wire_);
        const std::int64_t start = platform::clock::EpochMicros();
        for (int i = 0; i < kEscapePolls; ++i) {
            KeyWaiting();
            c.between();
        }
        EXPECT_EQ(platform::clock::EpochMicros() - start, c.micros);
        platform::keyboard::FlushPending();
        while (KeyWaiting()) {
            cpu::Registers r;
            Call(0x16, r);
        }
        events::Yield();
    }
}

// A byte from the line ends the run of polls: the first poll after it has come does not wait.
TEST_F(IdleCallTest, AByteFromTheLineEndsARunOfKeyPolls) {
    for (int i = 0; i < 10; ++i) KeyWaiting();
    const std::int64_t before = platform::clock::EpochMicros();
    wire_.FarSend("[");
    KeyWaiting();
    EXPECT_EQ(platform::clock::EpochMicros(), before);
    EXPECT_NE(io::PortIn(kCom1LineStatus) & kDataReady, 0);
}

using BiosWaitTest = testsupport::MachineTest;

TEST_F(BiosWaitTest, TheTickCountIsReadUpToDateAndTheMidnightFlagHandedOverOnce) {
    platform::clock::Advance(1000);
    EXPECT_EQ(BiosTicks(), platform::clock::Ticks());
    platform::clock::UseFixedClock({2026, 12, 22, 2, 23, 59, 59, 90});
    BiosTicks();
    platform::clock::Advance(200);
    cpu::Registers r;
    r.ah = 0x00;
    EXPECT_EQ(Call(0x1A, r).al, 1);
    EXPECT_EQ(Call(0x1A, r).al, 0);
    EXPECT_LT(BiosTicks(), 5);
}

TEST_F(BiosWaitTest, AWaitMovesAFixedClockOnByItsLengthAndTakesInput) {
    platform::wires::MemoryWire wire;
    platform::serial::ConnectWire(1, &wire);
    std::int64_t before = platform::clock::MonotonicMs();
    wire.FarSend("z");
    BiosWait(250000);
    EXPECT_EQ(platform::clock::MonotonicMs() - before, 250);
    EXPECT_NE(io::PortIn(kCom1LineStatus) & kDataReady, 0);
    EXPECT_EQ(io::PortIn(kCom1Data), 'z');
    platform::serial::ConnectWire(1, nullptr);
}

class RealClockWaitTest : public testsupport::MachineTest {
  protected:
    void Configure(platform::MachineConfig& config) override {
        config.Clock = platform::MachineConfig::ClockKind::Real;
    }
};

// Lower bounds only: a loaded machine makes a wait longer, never shorter.
TEST_F(RealClockWaitTest, AWaitLastsItsLengthAndTakesInBytesThatArriveMeanwhile) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    setenv("GANTRY_COM1", ("fd:" + std::to_string(pair[0])).c_str(), 1);
    platform::MachineConfig config = testsupport::TestConfig();
    config.Clock = platform::MachineConfig::ClockKind::Real;
    config.UseHostEnvironment = true;
    platform::Boot(config);
    unsetenv("GANTRY_COM1");
    io::PortIn(kCom1LineStatus);  // the program's first touch opens the wire
    std::thread caller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        [[maybe_unused]] ssize_t n = write(pair[1], "w", 1);
    });
    Clock::time_point start = Clock::now();
    BiosWait(30000);
    auto took = Clock::now() - start;
    caller.join();
    EXPECT_GE(took, std::chrono::milliseconds(30));
    EXPECT_EQ(io::PortIn(kCom1Data), 'w');
    platform::Shutdown();
    close(pair[0]);
    close(pair[1]);
}

// However busy the host, the polls take at least their time.
TEST_F(RealClockWaitTest, KeyPollsInARowTakeTheirTime) {
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < kEscapePolls; ++i) KeyWaiting();
    EXPECT_GE(Clock::now() - start,
              std::chrono::microseconds((kEscapePolls - 1) * kPollPaceMicros));
}

TEST_F(RealClockWaitTest, AnIdleProgramThatReadsTheClockSleepsUntilTheTickMovesOn) {
    std::int32_t before = BiosTicks();
    std::uint64_t sleeps = events::IdleSleepCount();
    while (events::IdleSleepCount() == sleeps) events::Yield();
    EXPECT_NE(BiosTicks(), before);
}

// A clock that runs many times as fast: an idle call sleeps until its next tick, or until the
// time the program said its wait next has something to do, both in that clock's time.
class FastClockWaitTest : public testsupport::MachineTest {
  protected:
    static constexpr double kRate = 60;
    void Configure(platform::MachineConfig& config) override {
        config.Clock = platform::MachineConfig::ClockKind::Scaled;
        config.ClockRate = kRate;
    }
    // Ticks of the count that the next idle call that sleeps lasts.
    std::int32_t TicksOfASleep() {
        const std::uint64_t sleeps = events::IdleSleepCount();
        std::int32_t before = platform::clock::Ticks();
        for (int n = 0; n < 5 && events::IdleSleepCount() == sleeps; ++n) {
            before = platform::clock::Ticks();
            events::Yield();
        }
        EXPECT_NE(events::IdleSleepCount(), sleeps);
        return platform::clock::Ticks() - before;
    }
};

TEST_F(FastClockWaitTest, AnIdleCallSleepsATickOfTheMachinesClock) {
    std::vector<std::int32_t> ticks;
    for (int i = 0; i < 21; ++i) ticks.push_back(TicksOfASleep());
    std::sort(ticks.begin(), ticks.end());
    // A host tick would be 60 of this clock's.
    EXPECT_LE(ticks[ticks.size() / 2], 3);
}

TEST_F(FastClockWaitTest, AnIdleCallSleepsUntilWhatTheProgramSaidIsDueUntilItReadsTheClock) {
    constexpr std::int64_t kDueMs = 20000;  // a third of a second of the host's
    const std::int32_t dueTicks = std::int32_t(kDueMs * 1193182 / 65536000);
    platform::events::NothingDueFor(kDueMs);
    EXPECT_GE(TicksOfASleep(), dueTicks - 1);
    platform::events::NothingDueFor(kDueMs);
    BiosTicks();
    EXPECT_LT(TicksOfASleep(), dueTicks / 2);
}

// A program with work at once (a key to hand over, whose next may wait in its own buffer)
// gives its time away without sleeping, until it reads the clock.
TEST_F(FastClockWaitTest, AnIdleCallDoesNotSleepWhileTheProgramSaidSomethingIsDue) {
    platform::events::SomethingDueNow();
    const std::uint64_t sleeps = events::IdleSleepCount();
    for (int i = 0; i < 10; ++i) events::Yield();
    EXPECT_EQ(events::IdleSleepCount(), sleeps);
    BiosTicks();
    TicksOfASleep();
}

}  // namespace
