// The waits and line reads of the port services over a FOSSIL port, which cannot look past
// the next waiting character: lines are read a character at a time, each with a time-out
// of its own.
#include <gtest/gtest.h>

#include <string>

#include "comm/port_services.h"
#include "platform/core/clock.h"
#include "tests/comm/arrivals.h"
#include "tests/comm/fossil_fixture.h"

namespace {

using namespace comm;
namespace clk = platform::clock;

class FossilServicesTest : public fossiltest::FossilTest {
  protected:
    CommPort* port = nullptr;
    commtest::Arrivals arrivals;

    void SetUp() override {
        FossilTest::SetUp();
        port = OpenCom1();
        ASSERT_NE(port, nullptr);
        arrivals.Start(wire);
    }
    void TearDown() override {
        arrivals.Stop();
        PortDriver.ClosePort(port);
        FossilTest::TearDown();
    }
    std::string TakeAll() { return commtest::TakeAll(port); }
};

using commtest::Terms;

TEST_F(FossilServicesTest, ReadLineTimeoutGivesEveryCharacterAFreshTimeOut) {
    port->Options = 0x0075;
    // Each gap is shorter than the 5-tick time-out; the whole line takes far longer.
    for (int i = 1; i <= 6; ++i) arrivals.After(i * 200, std::string(1, char('0' + i)));
    arrivals.After(1400, "\r");
    std::int64_t start = clk::MonotonicMs();
    platform::String255 s;
    ReadLineTimeout(port, s, 0, Terms("\r"), 5);
    EXPECT_EQ(CommResult, 0);
    EXPECT_EQ(s.Str(), "123456");
    EXPECT_GE(clk::MonotonicMs() - start, 1400);
    // A gap longer than the time-out ends the line with what came before it.
    arrivals.After(100, "ab");
    arrivals.After(900, "c\r");
    ReadLineTimeout(port, s, 0, Terms("\r"), 5);
    EXPECT_EQ(CommResult, Raised(TimedOut));
    EXPECT_EQ(s.Str(), "ab");
    ReadLineTimeout(port, s, 0, Terms("\r"), 18);
    EXPECT_EQ(s.Str(), "c");
}

TEST_F(FossilServicesTest, ReadLineTimeoutEndsAtATerminatorOrTheLength) {
    struct Case {
        const char* name;
        std::uint16_t options;
        std::uint8_t maxLen;
        std::string terms;
        std::string input;
        std::string line;
        std::string left;
    } cases[] = {
        {"terminator kept with 02h", 0x0077, 0, "\r", "OK\rNEXT", "OK\r", "NEXT"},
        {"terminator dropped without", 0x0075, 0, "\r", "OK\rNEXT", "OK", "NEXT"},
        {"any case with 08h", 0x007D, 0, "x", "abXcd", "ab", "cd"},
        {"cut at the length", 0x0075, 2, "\r", "ABCD", "AB", "CD"},
        // A line cut at its length keeps its last character: it has been taken from the
        // FOSSIL and cannot be put back, so dropping it would lose it.
        {"cut at the length with terminators", 0x0075, 3, "\r", "ABCD", "ABC", "D"},
        {"cut at the length without terminators", 0x0075, 3, "", "ABCD", "ABC", "D"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FlushInput(port);
        port->Options = c.options;
        wire.FarSend(c.input);
        platform::String255 s = "stale";
        ReadLineTimeout(port, s, c.maxLen, Terms(c.terms), 18);
        EXPECT_EQ(CommResult, 0);
        EXPECT_EQ(s.Str(), c.line);
        EXPECT_EQ(TakeAll(), c.left);
    }
}

TEST_F(FossilServicesTest, TheWaitsThatNeedToLookAheadOrAtTheRing) {
    wire.FarSend("A\r");
    EXPECT_FALSE(TerminatorWaiting(port, 0, Terms("\r")));
    EXPECT_EQ(CommResult, NeedsPeek);
    // ReadLineNow takes what is there without looking for the end first.
    platform::String255 s;
    ReadLineNow(port, s, 0, Terms("\r"));
    EXPECT_EQ(CommResult, 0);
    EXPECT_EQ(s.Str(), "A\r");
    // DrainOutput returns at once: the port keeps no ring, even while the FOSSIL still holds
    // bytes for a far end that takes none.
    wire.SetSendRoom(0);
    PortDriver.PutChar(port, 'x');
    ASSERT_FALSE(TransmitterEmpty(port));
    std::int64_t start = clk::MonotonicMs();
    DrainOutput(port, 18);
    EXPECT_EQ(CommResult, 0);
    EXPECT_EQ(clk::MonotonicMs(), start);
}

TEST_F(FossilServicesTest, CharactersWithATimeOut) {
    wire.FarSend("Q");
    std::uint8_t ch = 0;
    GetCharTimeout(port, ch, 0);
    EXPECT_EQ(ch, 'Q');
    EXPECT_EQ(CommResult, 0);
    commtest::SetTickCount(60000);
    GetCharTimeout(port, ch, 2);
    EXPECT_EQ(ch, 0xFF);
    EXPECT_EQ(CommResult, Raised(TimedOut));
    EXPECT_EQ(clk::Ticks(), 60003);
    arrivals.After(150, "P");
    PeekCharTimeout(port, ch, 1, 18);
    EXPECT_EQ(ch, 'P');
    EXPECT_EQ(TakeAll(), "P");
    arrivals.After(100, "xOOK");
    WaitForString(port, "OK", 18);
    EXPECT_EQ(CommResult, 0);
}

}  // namespace
