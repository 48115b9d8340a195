// The machine's clock: local date and time, and the BIOS tick count (ticks since local
// midnight at 1193182/65536 per second, reset at midnight). Real by default; tests inject a
// clock that moves only when told, or on every yield; GANTRY_CLOCK runs a whole door on a
// clock that starts at a given time and runs faster.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform::clock {

struct DateTime {
    int Year = 1980, Month = 1, Day = 1;
    int DayOfWeek = 2;  // 0 Sunday .. 6 Saturday
    int Hour = 0, Minute = 0, Second = 0, Hundredths = 0;
};

constexpr std::int32_t kTicksPerDay = 1573040;

DateTime Now();
// Ticks since local midnight, 0..1573039. Not a safe point (the tick count read through the
// BIOS data area is kept up to date at safe points).
std::int32_t Ticks();
// Milliseconds since the machine booted, on this clock.
std::int64_t MonotonicMs();

// Clock modes.
void UseRealClock();
// Starts at the given local time and then stands still until Advance (or a yield step).
void UseFixedClock(const DateTime& start);
// Starts at the given local time and runs Rate times as fast as real time.
void UseScaledClock(const DateTime& start, double rate);
// The fastest clock GANTRY_CLOCK may ask for: a day in under a tenth of a second. Beyond it
// the clock's milliseconds would overflow within a run's lifetime.
constexpr double kMaxClockRate = 1e6;
// Parses GANTRY_CLOCK's form START[@RATE], START as 2026-12-22T23:50:00. False when bad.
bool ParseClockSetting(std::string_view text, DateTime& start, double& rate);

// Fixed clock only: move on by this many milliseconds, or microseconds.
void Advance(std::int64_t ms);
void AdvanceMicros(std::int64_t micros);
// Fixed clock only: each yield moves the clock on by this many milliseconds (0: stands).
void SetYieldStepMs(std::int64_t ms);
std::int64_t YieldStepMs();
bool IsFixed();
bool IsReal();

// Real or scaled clock: host microseconds until the tick count next changes; -1 on a fixed
// clock, which moves only when told.
std::int64_t RealMicrosToNextTick();
// This clock's time as microseconds of the epoch: the time line of deadlines on it.
std::int64_t EpochMicros();
// Real or scaled clock: host microseconds until this clock reads EpochMicros (0 once it has);
// -1 on a fixed clock.
std::int64_t RealMicrosUntil(std::int64_t epochMicros);
// Host microseconds that Micros of this clock's time take (fewer on a faster clock).
std::int64_t RealMicrosOf(std::int64_t micros);

// Copies the tick count into the BIOS data area (0040:006C) and sets the midnight flag when
// it wrapped. Called at every safe point.
void UpdateBiosTicks();

// At boot: the yield step and the last tick seen back to their first values.
void ResetClock();

}  // namespace platform::clock
