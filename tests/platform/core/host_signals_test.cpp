// The host's termination signals: kept while held, then a cut line on every port, and a
// program that does not watch its carrier ended through its exit chain, which no further
// signal interrupts.
#include "platform/core/host_signals.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <csignal>

#include "platform/core/cpu.h"
#include "platform/core/events.h"
#include "platform/core/io.h"
#include "platform/runtime/runtime.h"
#include "platform/serial/serial_ports.h"
#include "platform/serial/wire_memory.h"
#include "tests/support/machine_fixture.h"

namespace {

namespace signals = platform::signals;
namespace rt = platform::runtime;

constexpr std::uint16_t kCom1ModemStatus = 0x3F8 + 6;
constexpr std::uint8_t kCarrierBit = 0x80;

bool WakeFdReadable() {
    pollfd p{signals::WakeFd(), POLLIN, 0};
    return poll(&p, 1, 0) == 1;
}

class HostSignalsTest : public testsupport::MachineTest {
  protected:
    void Configure(platform::MachineConfig& c) override { c.HostSignals = true; }
    void TearDown() override {
        MachineTest::TearDown();
        signals::Remove();
    }
};

TEST_F(HostSignalsTest, EachSignalIsTakenOnceAndAHeldOneWaitsForRelease) {
    for (int number : {SIGHUP, SIGTERM, SIGINT}) {
        SCOPED_TRACE(number);
        signals::Remove();
        signals::Install();
        signals::Hold();
        std::raise(number);
        EXPECT_EQ(signals::Taken(), 0);  // kept while a child program runs
        signals::Drain();
        signals::Release();
        EXPECT_EQ(signals::Taken(), number);
        EXPECT_TRUE(WakeFdReadable());  // the machine wakes for it now
        std::raise(SIGTERM);            // the first one is what counts
        EXPECT_EQ(signals::Taken(), number);
    }
}

TEST_F(HostSignalsTest, ASignalCutsEveryLine) {
    platform::wires::MemoryWire caller;
    platform::serial::ConnectWire(1, &caller);
    EXPECT_EQ(platform::io::PortIn(kCom1ModemStatus) & kCarrierBit, kCarrierBit);
    std::raise(SIGHUP);
    platform::events::SafePoint();
    EXPECT_EQ(platform::io::PortIn(kCom1ModemStatus) & kCarrierBit, 0);
    EXPECT_EQ(platform::serial::Com(1).Wire, nullptr);
    caller.FarSend("too late");
    for (int i = 0; i < 3; ++i) platform::events::SafePoint();
    EXPECT_EQ(platform::io::PortIn(kCom1ModemStatus) & kCarrierBit, 0);
}

// A program that only idles (as a door in local mode does): the signal ends it with the exit
// code of a lost carrier, through its exit procedure; a second signal there changes nothing.
bool exitProcFinished = false;
int yieldsInExitProc = 0;

void Idle() {
    platform::cpu::Registers r;
    r.ax = 0x1000;
    platform::cpu::Intr(0x15, r);
}

void IdleForever() {
    for (int i = 0; i < 1000; ++i) {
        if (i == 10) std::raise(SIGTERM);
        Idle();
    }
}

void ExitProcThatIdles() {
    std::raise(SIGINT);
    for (yieldsInExitProc = 0; yieldsInExitProc < 5; ++yieldsInExitProc) Idle();
    exitProcFinished = true;
}

void InstallExitProc() {
    rt::ExitProc = ExitProcThatIdles;
}

TEST_F(HostSignalsTest, AnIdleProgramEndsThroughItsExitChainWithTheLostCarrierCode) {
    exitProcFinished = false;
    int code = platform::RunProgram({InstallExitProc}, IdleForever);
    EXPECT_EQ(code, 99);
    EXPECT_TRUE(exitProcFinished);
    EXPECT_EQ(yieldsInExitProc, 5);
}

TEST_F(HostSignalsTest, WithoutASignalTheProgramRunsToItsEnd) {
    exitProcFinished = false;
    int code = platform::RunProgram({InstallExitProc}, [] {
        for (int i = 0; i < 50; ++i) Idle();
    });
    // The exit procedure's own SIGINT comes too late to end anything.
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(exitProcFinished);
}

}  // namespace
