// A fresh machine with the serial library's start-up run, and a way to put the machine's
// fixed clock at a given BIOS tick count.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "comm/port_services.h"
#include "comm/port_table.h"
#include "platform/core/clock.h"
#include "tests/support/machine_fixture.h"

namespace commtest {

// The earliest time of day (in whole hundredths, as the clock keeps it) whose tick count is
// Tick; the day is the fixture's start day or the one after it.
inline platform::clock::DateTime TimeAtTick(std::int32_t tick, bool nextDay = false) {
    std::int64_t ms = (std::int64_t(tick) * 65536000 + 1193181) / 1193182;
    ms = (ms + 9) / 10 * 10;
    platform::clock::DateTime t{2026, 12, nextDay ? 23 : 22, nextDay ? 3 : 2, 0, 0, 0, 0};
    t.Hour = int(ms / 3600000);
    t.Minute = int(ms / 60000 % 60);
    t.Second = int(ms / 1000 % 60);
    t.Hundredths = int(ms / 10 % 100);
    return t;
}

// The terminator set of the characters given.
inline comm::TermSet Terms(std::string_view chars) {
    comm::TermSet set = comm::kNoTerms;
    for (char c : chars) comm::AddToSet(set, std::uint8_t(c));
    return set;
}

// Everything waiting at the port, taken with GetChar.
inline std::string TakeAll(comm::CommPort* port) {
    std::string got;
    while (comm::PortDriver.CharReady(port)) {
        std::uint8_t ch = 0;
        comm::PortDriver.GetChar(port, ch);
        got.push_back(static_cast<char>(ch));
    }
    return got;
}

// Puts the fixed clock at the start of Tick.
inline void SetTickCount(std::int32_t tick, bool nextDay = false) {
    platform::clock::UseFixedClock(TimeAtTick(tick, nextDay));
}

// Leaves flow state and hooks in a port's record that no open gives, so that a port opened
// later in the same memory shows whether its open put them back.
inline void LeaveFlowStateBehind(comm::CommPort& port) {
    port.SoftFlow = 0x03;
    port.RemoteXoff = true;
    port.XoffSent = true;
    port.XonChar = 'G';
    port.XoffChar = 'S';
    port.FlowLines = 0x03;
    port.HoldMask = 0x30;
    port.RxStopped = true;
    port.TxHeld = 2;
    port.ErrorHook = [](void*, std::uint16_t& code) { code = 0; };
    port.ErrorHookData = &port;
    port.AbortHook = [] { return true; };
    port.FoldCodes = true;
}

// What every open starts a port's record from, whichever driver opened it.
inline void ExpectFreshFlowState(const comm::CommPort& port) {
    EXPECT_EQ(port.SoftFlow, 0);
    EXPECT_FALSE(port.RemoteXoff);
    EXPECT_FALSE(port.XoffSent);
    EXPECT_EQ(port.XonChar, 0x11);
    EXPECT_EQ(port.XoffChar, 0x13);
    EXPECT_EQ(port.FlowLines, 0);
    EXPECT_EQ(port.HoldMask, 0);
    EXPECT_FALSE(port.RxStopped);
    EXPECT_EQ(port.TxHeld, 0);
    EXPECT_TRUE(port.TxIdle);
    EXPECT_EQ(port.InCount, 0);
    EXPECT_EQ(port.OutCount, 0);
    EXPECT_EQ(port.ErrorHook, comm::DefaultErrorHook);
    EXPECT_EQ(port.ErrorHookData, nullptr);
    EXPECT_EQ(port.AbortHook, comm::DefaultAbortHook);
    EXPECT_FALSE(port.FoldCodes);
}

// Opens a port with Open, leaves flow state behind in it, closes it and opens one again: the
// heap hands the freed record out again, and the second open starts it afresh.
template <typename Open>
void ExpectAReopenedRecordStartsAfresh(Open open) {
    comm::CommPort* port = open();
    ASSERT_NE(port, nullptr);
    LeaveFlowStateBehind(*port);
    comm::CommPort* const last = port;
    comm::PortDriver.ClosePort(port);
    port = open();
    ASSERT_EQ(port, last);
    ExpectFreshFlowState(*port);
    comm::PortDriver.ClosePort(port);
}

class CommTest : public testsupport::MachineTest {
  protected:
    void SetUp() override {
        testsupport::MachineTest::SetUp();
        comm::CommUnitInit();
    }
};

}  // namespace commtest
