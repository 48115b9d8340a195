// The clock as display text: time of day in 24- or 12-hour form and the date in four forms,
// read from DOS's date and time on every call.
#pragma once

#include <cstdint>

#include "platform/core/short_str.h"

namespace console {

using platform::ShortStr;

extern const ShortStr<9> DayNames[7];     // 0 Sunday .. 6 Saturday
extern const ShortStr<9> MonthNames[13];  // 1 January .. 12 December; 0 is unused

// DOS's date and time (INT 21h 2Ah and 2Ch), as one reading.
struct DosDateTime {
    std::uint16_t Year;
    std::uint8_t Month, Day;
    std::uint8_t DayOfWeek;  // 0 Sunday .. 6 Saturday
    std::uint8_t Hour, Minute, Second, Hundredths;
};
DosDateTime ReadDosDateTime();

// "U" (any case): 12-hour form with a.m./p.m.; any other letter: 24-hour form.
ShortStr<255> TimeText(char Format);
// "L" long, "M" day and ISO date, "U" month first; any other letter: year first.
ShortStr<255> DateText(char Format);
ShortStr<255> TwoDigits(std::uint16_t N);
ShortStr<255> LeftText(const ShortStr<255>& S, std::uint8_t N);

}  // namespace console
