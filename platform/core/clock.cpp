#include "platform/core/clock.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/core/memory.h"

namespace platform::clock {

namespace {

enum class Mode { Real, Fixed, Scaled };

Mode mode = Mode::Real;
// Fixed and scaled clocks: local time at the start as milliseconds of the epoch (through
// mktime, so that localtime_r gives the local time back), plus the elapsed part. The clock
// keeps microseconds: on a scaled clock a host millisecond is many of its seconds.
std::int64_t startEpochMs = 0;
std::int64_t fixedElapsedMicros = 0;
std::int64_t yieldStepMs = 10;
double rate = 1.0;
std::int64_t steadyBaseNanos = 0;
std::int64_t bootMonotonicNanos = 0;
std::int32_t lastBiosTicks = -1;

std::int64_t SteadyNanos() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::int64_t RealEpochMicros() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return std::int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// Microseconds a scaled clock has run since it started.
std::int64_t ScaledElapsedMicros() {
    return std::int64_t(double(SteadyNanos() - steadyBaseNanos) * rate / 1000);
}

std::int64_t EpochMsOf(const DateTime& t) {
    std::tm tm{};
    tm.tm_year = t.Year - 1900;
    tm.tm_mon = t.Month - 1;
    tm.tm_mday = t.Day;
    tm.tm_hour = t.Hour;
    tm.tm_min = t.Minute;
    tm.tm_sec = t.Second;
    tm.tm_isdst = -1;
    return std::int64_t(std::mktime(&tm)) * 1000 + t.Hundredths * 10;
}

std::int64_t NowEpochMicros() {
    switch (mode) {
        case Mode::Real:
            return RealEpochMicros();
        case Mode::Fixed:
            return startEpochMs * 1000 + fixedElapsedMicros;
        case Mode::Scaled:
            return startEpochMs * 1000 + ScaledElapsedMicros();
    }
    return 0;
}

std::int64_t NowEpochMs() {
    return NowEpochMicros() / 1000;
}

DateTime FromEpochMs(std::int64_t ms) {
    std::time_t seconds = std::time_t(ms / 1000);
    std::tm tm{};
    localtime_r(&seconds, &tm);
    DateTime t;
    t.Year = tm.tm_year + 1900;
    t.Month = tm.tm_mon + 1;
    t.Day = tm.tm_mday;
    t.DayOfWeek = tm.tm_wday;
    t.Hour = tm.tm_hour;
    t.Minute = tm.tm_min;
    t.Second = tm.tm_sec;
    t.Hundredths = int((ms % 1000) / 10);
    return t;
}

// The local time of the last second asked for: a program that reads the date and time on
// every turn of its loop asks for the same second many times, and the host's conversion
// (time zone rules and all) is the costly part.
struct SecondSeen {
    std::int64_t Second = -1;
    DateTime Time;
};
SecondSeen lastSecond;

}  // namespace

DateTime Now() {
    const std::int64_t ms = NowEpochMs();
    const std::int64_t second = ms / 1000;
    if (second != lastSecond.Second) lastSecond = SecondSeen{second, FromEpochMs(ms)};
    DateTime t = lastSecond.Time;
    t.Hundredths = int((ms % 1000) / 10);
    return t;
}

namespace {

// Milliseconds since local midnight. Safe points read the count all the time: find local
// midnight only when a day turns.
std::int64_t MsOfDay(std::int64_t now) {
    static std::int64_t midnightMs = 0, nextMidnightMs = -1;
    if (now < midnightMs || now >= nextMidnightMs) {
        DateTime t = FromEpochMs(now);
        std::int64_t msOfDay =
            ((std::int64_t(t.Hour) * 60 + t.Minute) * 60 + t.Second) * 1000 + now % 1000;
        midnightMs = now - msOfDay;
        nextMidnightMs = midnightMs + 86400000;
    }
    return now - midnightMs;
}

// The count at a time of day, counted in whole hundredths, as the clock keeps time.
std::int32_t TicksAt(std::int64_t msOfDay) {
    std::int64_t ticks = msOfDay / 10 * 10 * 1193182 / (65536LL * 1000);
    return ticks >= kTicksPerDay ? kTicksPerDay - 1 : std::int32_t(ticks);
}

}  // namespace

std::int32_t Ticks() {
    return TicksAt(MsOfDay(NowEpochMs()));
}

std::int64_t RealMicrosToNextTick() {
    if (mode == Mode::Fixed) return -1;
    const std::int64_t nowMicros = NowEpochMicros();
    const std::int64_t msOfDay = MsOfDay(nowMicros / 1000);
    // The first whole hundredth at which the count has moved on; at midnight it starts again.
    std::int64_t next = (std::int64_t(TicksAt(msOfDay)) + 1) * 65536LL * 1000;
    next = (next + 1193182 - 1) / 1193182;
    next = std::min<std::int64_t>((next + 9) / 10 * 10, 86400000);
    const std::int64_t microsOfDay = msOfDay * 1000 + nowMicros % 1000;
    return RealMicrosOf(next * 1000 - microsOfDay);
}

std::int64_t EpochMicros() {
    return NowEpochMicros();
}

std::int64_t RealMicrosUntil(std::int64_t epochMicros) {
    if (mode == Mode::Fixed) return -1;
    return RealMicrosOf(std::max<std::int64_t>(0, epochMicros - NowEpochMicros()));
}

std::int64_t RealMicrosOf(std::int64_t micros) {
    return mode == Mode::Scaled ? std::int64_t(double(micros) / rate) : micros;
}

std::int64_t MonotonicMs() {
    switch (mode) {
        case Mode::Real:
            return (SteadyNanos() - bootMonotonicNanos) / 1000000;
        case Mode::Fixed:
            return fixedElapsedMicros / 1000;
        case Mode::Scaled:
            return ScaledElapsedMicros() / 1000;
    }
    return 0;
}

void UseRealClock() {
    mode = Mode::Real;
    bootMonotonicNanos = SteadyNanos();
    lastBiosTicks = -1;
}

void UseFixedClock(const DateTime& start) {
    mode = Mode::Fixed;
    startEpochMs = EpochMsOf(start);
    fixedElapsedMicros = 0;
    lastBiosTicks = -1;
}

void UseScaledClock(const DateTime& start, double r) {
    mode = Mode::Scaled;
    startEpochMs = EpochMsOf(start);
    rate = r > 0 ? r : 1.0;
    steadyBaseNanos = SteadyNanos();
    lastBiosTicks = -1;
}

bool ParseClockSetting(std::string_view text, DateTime& start, double& r) {
    std::string s(text);
    DateTime t;
    int consumed = 0;
    if (std::sscanf(s.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &t.Year, &t.Month, &t.Day, &t.Hour,
                    &t.Minute, &t.Second, &consumed) != 6) {
        return false;
    }
    if (t.Month < 1 || t.Month > 12 || t.Day < 1 || t.Day > 31 || t.Hour > 23 || t.Minute > 59 ||
        t.Second > 59 || t.Year < 1980 || t.Year > 2099) {
        return false;
    }
    double parsedRate = 1.0;
    std::string rest = s.substr(std::size_t(consumed));
    if (!rest.empty()) {
        if (rest[0] != '@') return false;
        char* end = nullptr;
        parsedRate = std::strtod(rest.c_str() + 1, &end);
        // Also refused: "inf", "nan" and rates so high that the time would overflow.
        if (end == rest.c_str() + 1 || *end != '\0' || !(parsedRate > 0) ||
            !(parsedRate <= kMaxClockRate)) {
            return false;
        }
    }
    // The day of the week follows from the date.
    t.DayOfWeek = FromEpochMs(EpochMsOf(t)).DayOfWeek;
    start = t;
    r = parsedRate;
    return true;
}

void Advance(std::int64_t ms) {
    AdvanceMicros(ms * 1000);
}

void AdvanceMicros(std::int64_t micros) {
    if (mode == Mode::Fixed && micros > 0) fixedElapsedMicros += micros;
}

void SetYieldStepMs(std::int64_t ms) {
    yieldStepMs = ms < 0 ? 0 : ms;
}
std::int64_t YieldStepMs() {
    return yieldStepMs;
}
bool IsFixed() {
    return mode == Mode::Fixed;
}
bool IsReal() {
    return mode == Mode::Real;
}

void UpdateBiosTicks() {
    std::int32_t now = Ticks();
    if (lastBiosTicks >= 0 && now < lastBiosTicks) {
        memory::WriteByte(bda::kSegment, bda::kMidnightFlag, 1);
    }
    lastBiosTicks = now;
    memory::WriteDword(bda::kSegment, bda::kTickCount, std::uint32_t(now));
}

void ResetClock() {
    yieldStepMs = 10;
    lastBiosTicks = -1;
    // The host's time zone may have changed between two machines (a test sets TZ).
    lastSecond = SecondSeen{};
}

}  // namespace platform::clock
