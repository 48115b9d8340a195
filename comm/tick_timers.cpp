#include "comm/tick_timers.h"

#include "platform/core/clock.h"
#include "platform/core/cpu.h"
#include "platform/core/events.h"
#include "platform/screen/screen.h"

namespace comm {

static_assert(TicksPerDay == platform::clock::kTicksPerDay);

platform::memory::FarPtr TickCountAddress{platform::bda::kTickCount, platform::bda::kSegment};

std::int32_t ReadTickCount() {
    // Reading the count is a safe point, and the machine's timer brings it up to date then.
    platform::events::SafePoint();
    platform::clock::UpdateBiosTicks();
    // Both halves of the dword must belong to the same instant.
    bool wasEnabled = platform::cpu::DisableInterrupts();
    std::uint32_t ticks =
        platform::memory::ReadDword(TickCountAddress.Segment, TickCountAddress.Offset);
    platform::cpu::RestoreInterrupts(wasEnabled);
    return static_cast<std::int32_t>(ticks);
}

// The conversions run in 32-bit arithmetic that wraps, as on the PC; only seconds far past
// a day could overflow and callers never pass those.
std::int32_t TicksToSeconds(std::int32_t Ticks) {
    std::uint32_t product = (static_cast<std::uint32_t>(Ticks) + 9u) * kTickRateDenominator;
    return static_cast<std::int32_t>(product) / kTickRateNumerator;
}

std::int32_t SecondsToTicks(std::int32_t Seconds) {
    std::uint32_t product = static_cast<std::uint32_t>(Seconds) * kTickRateNumerator;
    return static_cast<std::int32_t>(product) / kTickRateDenominator;
}

void TimerSet(TickTimer& T, std::int32_t Ticks) {
    if (Ticks > TicksPerDay) Ticks = TicksPerDay;
    T.StartTick = ReadTickCount();
    T.ExpireTick = T.StartTick + Ticks;
}

void TimerSetSeconds(TickTimer& T, std::int32_t Seconds) {
    TimerSet(T, SecondsToTicks(Seconds));
}

bool TimerExpired(const TickTimer& T) {
    std::int32_t now = ReadTickCount();
    if (now > T.ExpireTick) return true;
    if (now < T.StartTick) return now + TicksPerDay > T.ExpireTick;  // midnight has passed
    return false;
}

std::int32_t TimerElapsed(const TickTimer& T) {
    std::int32_t now = ReadTickCount();
    if (now >= T.StartTick) return now - T.StartTick;
    return TicksPerDay - T.StartTick + now;
}

std::int32_t TimerElapsedSeconds(const TickTimer& T) {
    return TicksToSeconds(TimerElapsed(T));
}

void DelayTicks(std::int32_t Ticks) {
    if (Ticks <= 0) return;
    if (Ticks > TicksPerDay) Ticks = TicksPerDay;
    TickTimer timer;
    TimerSet(timer, Ticks);
    while (!TimerExpired(timer)) {
    }
}

// A PC has no clock finer than the tick, so the original counts calibrated loop turns. The
// machine has one (real, or a test's fixed clock), exact on any processor, so there is
// nothing to calibrate and DelayMs waits on the machine's clock.
void CalibrateDelay() {
    TickCountAddress = platform::memory::FarPtr{platform::bda::kTickCount, platform::bda::kSegment};
}

void DelayMs(std::uint16_t Ms) {
    if (Ms == 0) return;
    // A PC's delay loop runs with interrupts on, so the UART keeps sending and receiving
    // meanwhile: wait through safe points (which idle briefly) rather than asleep.
    platform::screen::Flush();
    std::int64_t end = platform::clock::MonotonicMs() + Ms;
    while (platform::clock::MonotonicMs() < end) platform::events::SafePoint();
}

}  // namespace comm
