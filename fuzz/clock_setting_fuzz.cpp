// Arbitrary GANTRY_CLOCK settings: a setting is refused, or it gives a start inside the
// clock's years and a rate above 0 that the scaled clock can run on; the machine's date,
// time and tick count then read without fault, and the start written out again parses to
// the same.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/core/clock.h"

namespace {

namespace clk = platform::clock;
using fuzzsupport::Check;

bool Same(const clk::DateTime& a, const clk::DateTime& b) {
    return a.Year == b.Year && a.Month == b.Month && a.Day == b.Day && a.Hour == b.Hour &&
           a.Minute == b.Minute && a.Second == b.Second && a.DayOfWeek == b.DayOfWeek;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    clk::DateTime start;
    double rate = 0;
    if (!clk::ParseClockSetting(text, start, rate)) return 0;
    Check(std::isfinite(rate) && rate > 0 && rate <= clk::kMaxClockRate);
    Check(start.Year >= 1980 && start.Year <= 2099 && start.Month >= 1 && start.Month <= 12 &&
          start.Day >= 1 && start.Day <= 31 && start.Hour <= 23 && start.Minute <= 59 &&
          start.Second <= 59 && start.DayOfWeek >= 0 && start.DayOfWeek <= 6);

    char written[64];
    std::snprintf(written, sizeof(written), "%04d-%02d-%02dT%02d:%02d:%02d", start.Year,
                  start.Month, start.Day, start.Hour, start.Minute, start.Second);
    clk::DateTime again;
    double againRate = 0;
    Check(clk::ParseClockSetting(written, again, againRate));
    Check(Same(start, again) && againRate == 1.0);

    clk::UseScaledClock(start, rate);
    const clk::DateTime now = clk::Now();
    Check(now.Hour >= 0 && now.Hour <= 23);
    const std::int32_t ticks = clk::Ticks();
    Check(ticks >= 0 && ticks < clk::kTicksPerDay);
    clk::UseFixedClock(start);
    return 0;
}
