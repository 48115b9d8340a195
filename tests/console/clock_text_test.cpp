/*
 * Checks the texts that the console makes from the machine's clock, and the two small string
 * helpers at the end. Each table case carries a moment, which the fixture puts into the machine's
 * configuration before the test body runs; the body then only calls the case's function with its
 * format letter and compares the text. A separate fixture starts one second before New Year and
 * moves the clock on, to show that no text is kept. The helper tests need no machine and use plain
 * TEST.
 */
#include "console/clock_text.h"

#include <string>

#include "platform/core/clock.h"
#include "tests/console/console_fixture.h"

namespace {

using console::ShortStr;
using platform::clock::DateTime;

struct ClockCase {
    const char* Name;
    DateTime Now;
    char Format;
    // TimeText and DateText share this signature, so one test body can serve both tables.
    ShortStr<255> (*Function)(char);
    const char* Text;
};

void PrintTo(const ClockCase& c, std::ostream* os) {
    *os << c.Name;
}

class ClockTextTable : public consoletest::ConsoleTestP<ClockCase> {
  protected:
    // The start time has to be set here, as the body never touches the clock.
    void Configure(platform::MachineConfig& config) override { config.ClockStart = GetParam().Now; }
};

TEST_P(ClockTextTable, FormatsTheClock) {
    const ClockCase& c = GetParam();
    EXPECT_EQ(c.Function(c.Format).Str(), c.Text);
}

// Year, month, day, day of the week, hour, minute, second, hundredths.
constexpr DateTime kMay7th1996{1996, 5, 7, 2, 13, 5, 7, 0};
// The day of the week is given, not worked out, and counts from Sunday as 0; this day is a Monday.
constexpr DateTime kNewYear1996{1996, 1, 1, 1, 9, 5, 7, 0};

// The time cases share one date, which must not affect their text.
DateTime At(int hour, int minute, int second, int hundredths = 0) {
    return DateTime{2026, 12, 22, 2, hour, minute, second, hundredths};
}

using console::DateText;
using console::TimeText;

// Afternoon hours after 12 lose twelve and are padded to two places, so 13 gives " 1". Morning
// hours are not padded, and midnight stays 0 instead of becoming 12.
const ClockCase kTimeCases[] = {
    {"TwentyFourHour", At(13, 5, 7), 'E', TimeText, "13:05:07"},
    {"TwentyFourHourNoLeadingZero", At(9, 5, 7), 'E', TimeText, "9:05:07"},
    {"TwentyFourHourMidnight", At(0, 0, 0), 'E', TimeText, "0:00:00"},
    {"HundredthsIgnored", At(23, 59, 59, 99), 'E', TimeText, "23:59:59"},
    {"AnyOtherLetterIsTwentyFourHour", At(21, 0, 5), 'x', TimeText, "21:00:05"},
    {"TwelveHourMidnight", At(0, 0, 0), 'U', TimeText, "0:00:00 a.m."},
    {"TwelveHourMorning", At(9, 0, 5), 'U', TimeText, "9:00:05 a.m."},
    {"TwelveHourBeforeNoon", At(11, 59, 59), 'U', TimeText, "11:59:59 a.m."},
    {"TwelveHourNoon", At(12, 0, 0), 'U', TimeText, "12:00:00 p.m."},
    {"TwelveHourOnePm", At(13, 5, 7), 'U', TimeText, " 1:05:07 p.m."},
    {"TwelveHourNinePmLeadingSpace", At(21, 0, 5), 'U', TimeText, " 9:00:05 p.m."},
    {"TwelveHourLastSecond", At(23, 59, 59), 'U', TimeText, "11:59:59 p.m."},
    {"TwelveHourLowerCase", At(21, 0, 5), 'u', TimeText, " 9:00:05 p.m."},
};
INSTANTIATE_TEST_SUITE_P(Time, ClockTextTable, ::testing::ValuesIn(kTimeCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// Upper and lower case letters mean the same. A letter without a format of its own, such as '?',
// gives the year-first form, where 2005 shortens to "05".
const ClockCase kDateCases[] = {
    {"Long", kMay7th1996, 'L', DateText, "Tuesday May 7, 1996"},
    {"LongLowerCase", kMay7th1996, 'l', DateText, "Tuesday May 7, 1996"},
    {"LongNewYear", kNewYear1996, 'L', DateText, "Monday January 1, 1996"},
    {"LongLongestNames", DateTime{2026, 9, 30, 3, 0, 0, 0, 0}, 'L', DateText,
     "Wednesday September 30, 2026"},
    {"LongSaturdayDecember", DateTime{2005, 12, 31, 6, 0, 0, 0, 0}, 'L', DateText,
     "Saturday December 31, 2005"},
    {"DayAndIso", kMay7th1996, 'M', DateText, "Tue 1996-05-07"},
    {"DayAndIsoNewYear", kNewYear1996, 'm', DateText, "Mon 1996-01-01"},
    {"DayAndIsoSunday", DateTime{2026, 12, 20, 0, 0, 0, 0, 0}, 'M', DateText, "Sun 2026-12-20"},
    {"MonthFirst", kMay7th1996, 'U', DateText, "05/07/96"},
    {"MonthFirstLowerCase", kMay7th1996, 'u', DateText, "05/07/96"},
    {"MonthFirst2005", DateTime{2005, 12, 31, 6, 0, 0, 0, 0}, 'U', DateText, "12/31/05"},
    {"YearFirst", kMay7th1996, 'Y', DateText, "96-05-07"},
    {"YearFirst2005", DateTime{2005, 1, 9, 0, 0, 0, 0, 0}, 'E', DateText, "05-01-09"},
    {"YearFirst2000", DateTime{2000, 10, 10, 2, 0, 0, 0, 0}, '?', DateText, "00-10-10"},
};
INSTANTIATE_TEST_SUITE_P(Date, ClockTextTable, ::testing::ValuesIn(kDateCases),
                         [](const auto& info) { return std::string(info.param.Name); });

class ClockTextTest : public consoletest::ConsoleTest {
  protected:
    void Configure(platform::MachineConfig& config) override {
        config.ClockStart = DateTime{2026, 12, 31, 4, 23, 59, 59, 0};
    }
};

// Nothing is remembered between calls: each one reads the clock again.
TEST_F(ClockTextTest, ReadsTheClockOnEveryCall) {
    EXPECT_EQ(TimeText('E').Str(), "23:59:59");
    EXPECT_EQ(DateText('M').Str(), "Thu 2026-12-31");
    // 1000 milliseconds take 23:59:59 over midnight, so time, date, weekday and year all have to
    // change at once.
    platform::clock::Advance(1000);
    EXPECT_EQ(TimeText('E').Str(), "0:00:00");
    EXPECT_EQ(DateText('M').Str(), "Fri 2027-01-01");
    EXPECT_EQ(DateText('L').Str(), "Friday January 1, 2027");
}

TEST(ClockText, TwoDigits) {
    struct Case {
        std::uint16_t N;
        const char* Text;
    };
    // Pads below ten but never cuts: 100 stays three digits, so a caller must shorten a year
    // itself.
    const Case cases[] = {{0, "00"},  {7, "07"},    {10, "10"},
                          {99, "99"}, {100, "100"}, {65535, "65535"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.N);
        EXPECT_EQ(console::TwoDigits(c.N).Str(), c.Text);
    }
}

// A count beyond the end gives the whole text, and zero gives an empty one.
TEST(ClockText, LeftText) {
    EXPECT_EQ(console::LeftText("Tuesday", 3).Str(), "Tue");
    EXPECT_EQ(console::LeftText("ab", 5).Str(), "ab");
    EXPECT_EQ(console::LeftText("abc", 0).Str(), "");
    EXPECT_EQ(console::LeftText("abc", 3).Str(), "abc");
}

}  // namespace
