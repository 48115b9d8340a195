// The clock and the safe points.
#include "platform/core/clock.h"

#include "platform/core/events.h"
#include "platform/core/memory.h"
#include "tests/support/machine_fixture.h"

namespace {

// --- clock and safe points ---

using ClockTest = testsupport::MachineTest;

TEST_F(ClockTest, FixedClockCountsTicksFromMidnightAndMovesOnlyWhenTold) {
    // 12:00:00 is 43200 s after midnight, at 1193182/65536 ticks a second.
    EXPECT_EQ(platform::clock::Ticks(), 786521);
    platform::clock::Advance(1000);
    EXPECT_EQ(platform::clock::Now().Second, 1);
    platform::events::SafePoint();
    EXPECT_EQ(platform::memory::ReadDword(platform::bda::kSegment, platform::bda::kTickCount),
              std::uint32_t(platform::clock::Ticks()));
}

// A day has 1573040 ticks (1800B0h): the last count before midnight is 1573039, though the
// tick rate would reach it a few hundredths of a second early.
TEST_F(ClockTest, TheCountWrapsAtMidnightAndRaisesTheFlag) {
    platform::clock::UseFixedClock({2026, 12, 22, 2, 23, 59, 59, 90});
    platform::events::SafePoint();
    EXPECT_EQ(platform::clock::Ticks(), 1573039);
    platform::clock::Advance(200);
    platform::events::SafePoint();
    EXPECT_LT(platform::clock::Ticks(), 5);
    EXPECT_EQ(platform::memory::ReadByte(platform::bda::kSegment, platform::bda::kMidnightFlag), 1);
    EXPECT_EQ(platform::clock::Now().DayOfWeek, 3);
}

TEST_F(ClockTest, ClockSettingIsParsedStrictly) {
    struct Case {
        const char* text;
        bool ok;
        double rate;
    } cases[] = {
        {"2026-12-22T23:50:00", true, 1.0},     {"2026-12-22T23:50:00@60", true, 60.0},
        {"2026-12-22T23:50:00@0.5", true, 0.5}, {"2026-12-22 23:50", false, 0},
        {"2026-13-22T23:50:00", false, 0},      {"2026-12-22T23:50:00@", false, 0},
        {"2026-12-22T23:50:00@-2", false, 0},   {"2026-12-22T23:50:00x", false, 0},
        {"2026-12-22T23:50:00@1e6", true, 1e6}, {"2026-12-22T23:50:00@1e300", false, 0},
        {"2026-12-22T23:50:00@inf", false, 0},  {"2026-12-22T23:50:00@nan", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        platform::clock::DateTime t;
        double rate = 0;
        EXPECT_EQ(platform::clock::ParseClockSetting(c.text, t, rate), c.ok);
        if (c.ok) {
            EXPECT_EQ(rate, c.rate);
            EXPECT_EQ(t.Hour, 23);
            EXPECT_EQ(t.DayOfWeek, 2);  // 22 December 2026 is a Tuesday
        }
    }
}

// The date and time are worked out once a second: what a program reads within a second, at
// the turn of one and across midnight is still the clock's.
TEST_F(ClockTest, TheDateAndTimeFollowTheClockWithinASecondAndAcrossMidnight) {
    platform::clock::UseFixedClock({2026, 12, 22, 2, 23, 59, 58, 0});
    struct Step {
        std::int64_t advanceMs;
        int day, dayOfWeek, hour, minute, second, hundredths;
    } steps[] = {
        {0, 22, 2, 23, 59, 58, 0},  {10, 22, 2, 23, 59, 58, 1},   {980, 22, 2, 23, 59, 58, 99},
        {10, 22, 2, 23, 59, 59, 0}, {990, 22, 2, 23, 59, 59, 99}, {10, 23, 3, 0, 0, 0, 0},
        {1500, 23, 3, 0, 0, 1, 50},
    };
    for (const Step& s : steps) {
        platform::clock::Advance(s.advanceMs);
        const platform::clock::DateTime t = platform::clock::Now();
        SCOPED_TRACE(testing::Message() << t.Day << " " << t.Hour << ":" << t.Minute << ":"
                                        << t.Second << "." << t.Hundredths);
        EXPECT_EQ(t.Day, s.day);
        EXPECT_EQ(t.DayOfWeek, s.dayOfWeek);
        EXPECT_EQ(t.Hour, s.hour);
        EXPECT_EQ(t.Minute, s.minute);
        EXPECT_EQ(t.Second, s.second);
        EXPECT_EQ(t.Hundredths, s.hundredths);
    }
}

// On the fastest clock a host microsecond is a second of the clock's: it must move by
// seconds, not by the thousand of them a host millisecond makes.
TEST_F(ClockTest, AFastClockMovesInStepsOfItsOwnSeconds) {
    platform::clock::UseScaledClock({2026, 12, 22, 2, 12, 0, 0, 0}, platform::clock::kMaxClockRate);
    std::int64_t smallestStepMs = 0;
    std::int64_t last = platform::clock::MonotonicMs();
    for (int i = 0; i < 200000 && (smallestStepMs == 0 || smallestStepMs >= 100000); ++i) {
        const std::int64_t now = platform::clock::MonotonicMs();
        if (now != last && (smallestStepMs == 0 || now - last < smallestStepMs))
            smallestStepMs = now - last;
        last = now;
    }
    EXPECT_GT(smallestStepMs, 0);
    EXPECT_LT(smallestStepMs, 100000);
}

int hookCalls = 0;
void CountingHook(void*) {
    ++hookCalls;
}

TEST_F(ClockTest, AYieldMovesAFixedClockByItsStepAndRunsTheTestHook) {
    hookCalls = 0;
    platform::events::SetYieldHook(CountingHook, nullptr);
    platform::clock::SetYieldStepMs(250);
    std::int64_t before = platform::clock::MonotonicMs();
    platform::events::Yield();
    platform::events::Yield();
    EXPECT_EQ(platform::clock::MonotonicMs() - before, 500);
    EXPECT_EQ(hookCalls, 2);
}

TEST_F(ClockTest, LoopsOfEmptySafePointsLetAFixedClockRun) {
    // A wait timed by the tick count that never yields must still see time pass.
    std::int32_t start = platform::clock::Ticks();
    for (int i = 0; i < 20000 && platform::clock::Ticks() == start; ++i) {
        platform::events::SafePoint();
    }
    EXPECT_NE(platform::clock::Ticks(), start);
}

}  // namespace
