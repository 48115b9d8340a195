// The clock as display text: time of day in 24- or 12-hour form and the date in four forms,
// read from the machine's clock on every call.
#pragma once

#include <cstdint>

#include "platform/core/short_str.h"

namespace console {

using platform::ShortStr;

extern const ShortStr<9> DayNames[7];     // 0 Sunday .. 6 Saturday
extern const ShortStr<9> MonthNames[13];  // 1 January .. 12 December; 0 is unused

// "U" (any case): 12-hour form with a.m./p.m.; any other letter: 24-hour form.
ShortStr<255> TimeText(char Format);
// "L" long, "M" day and ISO date, "U" month first; any other letter: year first.
ShortStr<255> DateText(char Format);
ShortStr<255> TwoDigits(std::uint16_t N);
ShortStr<255> LeftText(const ShortStr<255>& S, std::uint8_t N);

}  // namespace console
