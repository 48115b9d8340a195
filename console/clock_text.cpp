/*
 * Reads the DOS clock and formats it as short strings. TimeText and DateText each take a fresh
 * reading through ReadDosDateTime and choose a layout by a format letter in either case, with
 * TwoDigits and LeftText as helpers. Because each takes its own reading, a date and a time fetched
 * by separate calls can fall on different sides of midnight.
 */
#include "console/clock_text.h"

#include <string>

#include "platform/core/cpu.h"
#include "platform/core/vectors.h"
#include "platform/dos/dos_interface.h"

namespace console {

// Indexed by the weekday DOS returns, where 0 is Sunday.
const ShortStr<9> DayNames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                 "Thursday", "Friday", "Saturday"};

// Slot 0 is padding, so that months 1 to 12 index the table directly.
const ShortStr<9> MonthNames[13] = {"",        "January",  "February", "March",  "April",
                                    "May",     "June",     "July",     "August", "September",
                                    "October", "November", "December"};

namespace {

using platform::dos::Function;

platform::cpu::Registers DosCall(Function function) {
    platform::cpu::Registers r;
    r.ah = std::uint8_t(function);
    platform::cpu::Intr(platform::vectors::kDos, r);
    return r;
}

ShortStr<255> Decimal(int n) {
    return ShortStr<255>(std::to_string(n));
}

ShortStr<255> ShortYear(int year) {
    return TwoDigits(static_cast<std::uint16_t>(year % 100));
}

ShortStr<255> TwelveHourTime(int hour, const ShortStr<255>& minutesAndSeconds) {
    if (hour > 12) {
        // Hours after noon are padded to two places with a space: 15 gives " 3:05:09 p.m.".
        ShortStr<255> h = Decimal(hour - 12);
        if (h.Len() == 1) h.Insert(0, " ");
        return h + minutesAndSeconds + " p.m.";
    }
    return Decimal(hour) + minutesAndSeconds + (hour == 12 ? " p.m." : " a.m.");
}

}  // namespace

// Date, time, and the date again: a reading across midnight takes the time with the date
// it belongs to.
DosDateTime ReadDosDateTime() {
    platform::cpu::Registers date = DosCall(Function::GetDate);
    platform::cpu::Registers time = DosCall(Function::GetTime);
    platform::cpu::Registers after = DosCall(Function::GetDate);
    // DX holds month and day, CX the year. Without the second time reading, the old date could be
    // paired with 00:00; one retry is enough, as the next midnight is a day away.
    if (after.dx != date.dx || after.cx != date.cx) {
        date = after;
        time = DosCall(Function::GetTime);
    }
    // DOS returns the weekday in AL, hour and minute in CH and CL, seconds and hundredths in DH
    // and DL.
    return DosDateTime{date.cx, date.dh, date.dl, date.al, time.ch, time.cl, time.dh, time.dl};
}

ShortStr<255> TimeText(char Format) {
    DosDateTime now = ReadDosDateTime();
    ShortStr<255> minutesAndSeconds = ":" + TwoDigits(static_cast<std::uint16_t>(now.Minute)) +
                                      ":" + TwoDigits(static_cast<std::uint16_t>(now.Second));
    if (platform::UpCase(Format) == 'U') return TwelveHourTime(now.Hour, minutesAndSeconds);
    // The 24-hour form leaves the hour unpadded: "9:05:07".
    return Decimal(now.Hour) + minutesAndSeconds;
}

ShortStr<255> DateText(char Format) {
    DosDateTime now = ReadDosDateTime();
    ShortStr<255> month = TwoDigits(static_cast<std::uint16_t>(now.Month));
    ShortStr<255> day = TwoDigits(static_cast<std::uint16_t>(now.Day));
    // For Year 2005, Month 3, Day 7, 'U' gives "03/07/05", 'M' gives "Mon 2005-03-07", and an
    // unknown letter falls back to "05-03-07".
    switch (platform::UpCase(Format)) {
        case 'L':
            return DayNames[now.DayOfWeek] + " " + MonthNames[now.Month] + " " + Decimal(now.Day) +
                   ", " + Decimal(now.Year);
        case 'M':
            return LeftText(DayNames[now.DayOfWeek], 3) + " " + Decimal(now.Year) + "-" + month +
                   "-" + day;
        case 'U':
            return month + "/" + day + "/" + ShortYear(now.Year);
        default:
            return ShortYear(now.Year) + "-" + month + "-" + day;
    }
}

ShortStr<255> TwoDigits(std::uint16_t N) {
    ShortStr<255> text = Decimal(N);
    // Only a single digit is padded: 7 becomes "07", while 123 stays "123".
    if (text.Len() == 1) text.Insert(0, "0");
    return text;
}

ShortStr<255> LeftText(const ShortStr<255>& S, std::uint8_t N) {
    // A string shorter than N comes back whole.
    return ShortStr<255>(S.View().substr(0, N));
}

}  // namespace console
