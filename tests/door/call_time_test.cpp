// The minutes a caller has left, by the clock and across midnight.
#include "door/call_time.h"

#include <cstdint>

#include "door/door_state.h"
#include "platform/core/clock.h"
#include "tests/door/door_fixture.h"

namespace {

using door::DoorState;

using CallTimeTest = doortest::DoorTest;

// The result is the limit minus the whole minutes since the start, and it may go below zero. A
// clock reading earlier than the start means midnight has passed, which adds 1440 minutes: from
// 23:50 to 0:05 is 5 - 1430 + 1440 = 15, so 20 minutes become 5.
TEST_F(CallTimeTest, MinutesLeftByTheClock) {
    struct Case {
        const char* name;
        int startHour, startMinute;
        std::int16_t timeLimit;
        int hour, minute, second;
        int left;
    } cases[] = {
        {"at the start", 12, 0, 30, 12, 0, 0, 30},
        {"seconds do not count", 12, 0, 30, 12, 29, 59, 1},
        {"an hour on", 12, 10, 90, 13, 40, 0, 0},
        {"past the end", 12, 0, 3, 12, 5, 0, -2},
        {"started 23:50, at 0:05", 23, 50, 20, 0, 5, 0, 5},
        {"started 22:30, at 0:10", 22, 30, 120, 0, 10, 0, 20},
        {"started 22:30, at 1:00", 22, 30, 120, 1, 0, 0, -30},
        {"started 9:00, at 8:59 the next day", 9, 0, 999, 8, 59, 0, 999 - 1439},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The start is stored as hour and minute without a date, so 8:59 after a 9:00 start counts
        // as 1439 minutes.
        DoorState.DoorStartHour = std::uint16_t(c.startHour);
        DoorState.DoorStartMinute = std::uint16_t(c.startMinute);
        DoorState.TimeLimit = c.timeLimit;
        platform::clock::UseFixedClock(
            platform::clock::DateTime{2026, 12, 22, 2, c.hour, c.minute, c.second, 0});
        EXPECT_EQ(door::MinutesLeft(), c.left);
    }
}

}  // namespace
