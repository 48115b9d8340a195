// Timers counted in BIOS clock ticks (about 18.2 a second, ticks since local midnight),
// which every wait of the serial library, the modem layer and the call watch is measured
// against, and the short delays.
#pragma once

#include <cstdint>

namespace comm {

constexpr std::int32_t TicksPerDay = 1573040;  // 1800B0h: the count restarts at 0 after this

// Ticks per second are taken as exactly 1675 / 92.
constexpr std::int32_t kTickRateNumerator = 1675;
constexpr std::int32_t kTickRateDenominator = 92;

struct TickTimer {
    std::int32_t StartTick;
    std::int32_t ExpireTick;  // may pass TicksPerDay when the timer runs over midnight
};

// The BIOS tick count as one consistent value. Reading it is a safe point of the machine.
std::int32_t ReadTickCount();

std::int32_t TicksToSeconds(std::int32_t Ticks);  // to the nearest whole second
std::int32_t SecondsToTicks(std::int32_t Seconds);

// Lengths above one day are cut to one day; 0 or less is stored as given.
void TimerSet(TickTimer& T, std::int32_t Ticks);
void TimerSetSeconds(TickTimer& T, std::int32_t Seconds);
// Expired once the count has passed StartTick + length; right across one midnight.
bool TimerExpired(const TickTimer& T);
std::int32_t TimerElapsed(const TickTimer& T);
std::int32_t TimerElapsedSeconds(const TickTimer& T);

// Waits until a timer of Ticks (cut to one day) has expired; at once for 0 or less.
void DelayTicks(std::int32_t Ticks);
// Waits about Ms milliseconds; at once for 0.
void DelayMs(std::uint16_t Ms);
// Start-up, before any DelayMs. The wait is the BIOS's, so there is nothing to measure.
void CalibrateDelay();

}  // namespace comm
