/*
 * Checks tick conversion, timers and delays against a simulated machine clock that counts about
 * 18.2 ticks a second and starts again from 0 at midnight. SetTickCount places the count, TimerSet
 * takes its start from it, and moving the count then decides what TimerExpired and TimerElapsed
 * answer. The delay tests read the clock before and after a call, since a delay moves it on.
 */
#include "comm/tick_timers.h"

#include <gtest/gtest.h>

#include "platform/core/clock.h"
#include "platform/core/events.h"
#include "tests/comm/comm_fixture.h"

namespace {

using commtest::CommTest;
using commtest::SetTickCount;
using namespace comm;
namespace clk = platform::clock;

TEST(TickConversions, TicksToSecondsRoundsToTheNearestSecond) {
    struct Case {
        std::int32_t ticks, seconds;
    } cases[] = {{0, 0}, {9, 0}, {10, 1}, {18, 1}, {28, 2}, {1573040, 86400}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ticks);
        EXPECT_EQ(TicksToSeconds(c.ticks), c.seconds);
    }
}

// 300 seconds are about 5461.95 ticks and give 5461. A full day comes out as 1573043, three more
// than the 1573040 ticks at which the count starts again.
TEST(TickConversions, SecondsToTicksTruncates) {
    struct Case {
        std::int32_t seconds, ticks;
    } cases[] = {{0, 0}, {1, 18}, {10, 182}, {60, 1092}, {300, 5461}, {86400, 1573043}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(SecondsToTicks(c.seconds), c.ticks);
    }
}

TEST_F(CommTest, ReadTickCountFollowsTheMachineClock) {
    SetTickCount(1000);
    EXPECT_EQ(ReadTickCount(), 1000);
    clk::Advance(1000);  // 18.2 ticks
    EXPECT_EQ(ReadTickCount(), 1018);
}

TEST_F(CommTest, TimerLengthsAreCutToOneDay) {
    SetTickCount(5000);
    TickTimer t;
    TimerSet(t, 2000000);
    EXPECT_EQ(t.StartTick, 5000);
    EXPECT_EQ(t.ExpireTick, 5000 + 1573040);  // a day of ticks, 1800B0h
    // The cut works on long lengths; a negative one is kept, so the end lies before the start.
    TimerSet(t, -5);
    EXPECT_EQ(t.ExpireTick, 5000 - 5);
    TimerSetSeconds(t, 10);
    EXPECT_EQ(t.ExpireTick, 5000 + 182);
}

TEST_F(CommTest, TimerAcrossMidnight) {
    SetTickCount(1572000);
    TickTimer t;
    TimerSet(t, 2000);
    ASSERT_EQ(t.StartTick, 1572000);
    ASSERT_EQ(t.ExpireTick, 1574000);
    struct Case {
        std::int32_t tick;
        bool nextDay, expired;
        std::int32_t elapsed;
    } cases[] = {
        {1572000, false, false, 0}, {1573039, false, false, 1039}, {0, true, false, 1040},
        {100, true, false, 1140},   {500, true, false, 1540},      {960, true, false, 2000},
        {961, true, true, 2001},    {5000, true, true, 6040},
    };
    // The count starts again at 1573040, so tick 960 of the next day is 1573040 - 1572000 + 960 =
    // 2000 ticks after the start. That equals the length and has not expired; tick 961 has.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tick);
        SetTickCount(c.tick, c.nextDay);
        EXPECT_EQ(TimerExpired(t), c.expired);
        EXPECT_EQ(TimerElapsed(t), c.elapsed);
    }
}

TEST_F(CommTest, TimerExpiresOnlyOnceTheCountHasPassedItsEnd) {
    struct Case {
        std::int32_t length;
    } cases[] = {{0}, {1}, {5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        SetTickCount(20000);
        TickTimer t;
        TimerSet(t, c.length);
        SetTickCount(20000 + c.length);
        EXPECT_FALSE(TimerExpired(t));
        SetTickCount(20000 + c.length + 1);
        EXPECT_TRUE(TimerExpired(t));
    }
}

TEST_F(CommTest, TimerElapsedSecondsRounds) {
    SetTickCount(40000);
    TickTimer t;
    TimerSet(t, 1000);
    SetTickCount(40000 + 28);
    EXPECT_EQ(TimerElapsedSeconds(t), 2);
}

TEST_F(CommTest, DelayTicksWaitsUntilTheCountHasPassedTheLength) {
    SetTickCount(30000);
    DelayTicks(3);
    // Like a timer, the delay runs until the count is past its end: 3 ticks from 30000 end at
    // 30004.
    EXPECT_EQ(clk::Ticks(), 30000 + 4);
}

// Neither the clock nor the safe point count may move, so the call has to return without waiting
// at all.
TEST_F(CommTest, DelayTicksReturnsAtOnceForNoLength) {
    for (std::int32_t ticks : {0, -5}) {
        SCOPED_TRACE(ticks);
        std::uint64_t safePoints = platform::events::SafePointCount();
        std::int64_t ms = clk::MonotonicMs();
        DelayTicks(ticks);
        EXPECT_EQ(platform::events::SafePointCount(), safePoints);
        EXPECT_EQ(clk::MonotonicMs(), ms);
    }
}

TEST_F(CommTest, DelayMsWaitsOnTheMachineClock) {
    std::int64_t ms = clk::MonotonicMs();
    DelayMs(0);
    EXPECT_EQ(clk::MonotonicMs(), ms);
    DelayMs(250);
    EXPECT_EQ(clk::MonotonicMs(), ms + 250);
}

}  // namespace
