#include "comm/tick_timers.h"

#include "platform/core/cpu.h"
#include "platform/core/vectors.h"

namespace comm {

namespace {

constexpr std::uint8_t kReadClockCount = 0x00;
constexpr std::uint8_t kWaitMicroseconds = 0x86;

}  // namespace

// Through the BIOS rather than from 0040:006C directly: the call hands over CX:DX from one
// instant, and it is where the machine's timer brings the count up to date, as the timer
// interrupt does on a PC. The midnight flag it returns is not needed: the timers tell
// midnight by the count going back.
std::int32_t ReadTickCount() {
    platform::cpu::Registers r;
    r.ah = kReadClockCount;
    platform::cpu::Intr(platform::vectors::kTimeOfDay, r);
    return static_cast<std::int32_t>(std::uint32_t(r.cx) << 16 | r.dx);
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

// A PC has no clock finer than the tick, so the original counts calibrated loop turns. An AT
// BIOS has a wait counted in microseconds (INT 15h AH 86h), exact on any processor, so there
// is nothing to calibrate and DelayMs is that wait.
void CalibrateDelay() {}

void DelayMs(std::uint16_t Ms) {
    if (Ms == 0) return;
    // Interrupts stay on through the wait, as through a PC's delay loop, so the UART keeps
    // sending and receiving meanwhile.
    std::uint32_t micros = std::uint32_t(Ms) * 1000;
    platform::cpu::Registers r;
    r.ah = kWaitMicroseconds;
    r.cx = std::uint16_t(micros >> 16);
    r.dx = std::uint16_t(micros);
    platform::cpu::Intr(platform::vectors::kSystemServices, r);
}

}  // namespace comm
