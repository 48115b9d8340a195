// The tools' one number parser: the base is the caller's word, never the text's leading zero,
// and a number is refused as a whole or taken as a whole.
#include "tools/common/number_parser.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

using tools::NumberBase;
using tools::NumberResult;

// Without a rest argument the whole text must be the number. Form is told apart from size: "45
// min" is NotANumber, while forty nines are well formed and so OutOfRange.
TEST(ParseNumber, WholeTexts) {
    const struct {
        const char* Name;
        // A std::string, so that a row can hold a NUL: that one is built with its length, 3, and
        // its literal is split because "\05" would be read as a single octal escape.
        std::string Text;
        NumberBase Base;
        // Both ends belong to the range: LLONG_MIN is accepted when it is Low, and one below it is
        // refused rather than wrapped.
        long long Low, High;
        NumberResult Result;
        // Read only for rows that expect Ok; the 0 in the refused rows is filler.
        long long Value;
    } cases[] = {
        {"a leading zero is decimal", "010", NumberBase::Decimal, 0, 100, NumberResult::Ok, 10},
        {"a leading zero is decimal where hex may be", "010", NumberBase::DecimalOrHex, 0, 100,
         NumberResult::Ok, 10},
        {"hex after 0x", "0x2E8", NumberBase::DecimalOrHex, 0, 65535, NumberResult::Ok, 0x2E8},
        {"hex after 0X, lower case", "0X3f8", NumberBase::DecimalOrHex, 0, 65535, NumberResult::Ok,
         0x3F8},
        {"0x where only decimal goes", "0x2E8", NumberBase::Decimal, 0, 65535,
         NumberResult::NotANumber, 0},
        {"0x and nothing", "0x", NumberBase::DecimalOrHex, 0, 65535, NumberResult::NotANumber, 0},
        {"empty", "", NumberBase::Decimal, 0, 10, NumberResult::NotANumber, 0},
        {"a word", "ten", NumberBase::Decimal, 0, 10, NumberResult::NotANumber, 0},
        {"a tail", "45 min", NumberBase::Decimal, 0, 100, NumberResult::NotANumber, 0},
        {"a leading space", " 5", NumberBase::Decimal, 0, 10, NumberResult::NotANumber, 0},
        {"a plus sign", "+5", NumberBase::Decimal, 0, 10, NumberResult::NotANumber, 0},
        {"two signs", "--5", NumberBase::Decimal, -10, 10, NumberResult::NotANumber, 0},
        {"a NUL inside",
         std::string("4\0"
                     "5",
                     3),
         NumberBase::Decimal, 0, 100, NumberResult::NotANumber, 0},
        {"negative in range", "-32768", NumberBase::Decimal, -32768, 32767, NumberResult::Ok,
         -32768},
        {"negative below a range from 0", "-5", NumberBase::Decimal, 0, 10,
         NumberResult::OutOfRange, 0},
        {"above the range", "256", NumberBase::Decimal, 0, 255, NumberResult::OutOfRange, 0},
        {"more digits than any type holds", std::string(40, '9'), NumberBase::Decimal, 0, LLONG_MAX,
         NumberResult::OutOfRange, 0},
        {"the lowest long long", "-9223372036854775808", NumberBase::Decimal, LLONG_MIN, LLONG_MAX,
         NumberResult::Ok, LLONG_MIN},
        {"one below the lowest long long", "-9223372036854775809", NumberBase::Decimal, LLONG_MIN,
         LLONG_MAX, NumberResult::OutOfRange, 0},
        {"one above the highest long long", "9223372036854775808", NumberBase::Decimal, LLONG_MIN,
         LLONG_MAX, NumberResult::OutOfRange, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // A value no row expects, so the check below can tell an untouched output from a written
        // one.
        long long value = -1;
        EXPECT_EQ(tools::ParseNumber(c.Text, c.Base, c.Low, c.High, value), c.Result);
        // A refused text must leave the caller's variable as it was, so a default set before the
        // call survives.
        EXPECT_EQ(value, c.Result == NumberResult::Ok ? c.Value : -1);
    }
}

// Passing rest allows a tail. The number ends at the first character that can't belong to it, and
// rest begins right there, with the space still in front of " BAUD,N,8,1".
TEST(ParseNumber, ANumberThatLeadsATextLeavesTheRest) {
    long long value = 0;
    std::string_view rest;
    ASSERT_EQ(tools::ParseNumber("38400 BAUD,N,8,1", NumberBase::Decimal, 0, INT_MAX, value, &rest),
              NumberResult::Ok);
    EXPECT_EQ(value, 38400);
    EXPECT_EQ(rest, " BAUD,N,8,1");
    // Allowing a tail does not make the number optional: a text that starts with a letter is still
    // refused.
    EXPECT_EQ(tools::ParseNumber("fast BAUD", NumberBase::Decimal, 0, INT_MAX, value, &rest),
              NumberResult::NotANumber);
    // The leading digits are judged as a whole against INT_MAX (2147483647); they are not cut down
    // to a shorter number that would fit.
    EXPECT_EQ(tools::ParseNumber("99999999999 BAUD", NumberBase::Decimal, 0, INT_MAX, value, &rest),
              NumberResult::OutOfRange);
}

// The drop-file tool reads its numbers through it: a baud rate of 010 is ten, an address may
// be written in hex.
TEST(ParseNumber, TheDropFileToolsNumbers) {
    testsupport::TempDir dir;
    // Each value has a leading zero or a 0x, so a parser that guessed the base would show itself:
    // read as octal, 010 would be 8 and 0020 would be 16.
    const testsupport::PipedRun write =
        testsupport::RunPiped(DROPFILE_TOOL, dir.Path(),
                              {"write", dir.Path(), "--baud", "010", "--level", "0020", "--address",
                               "0x2E8", "--irq", "07"});
    ASSERT_EQ(write.Code, 0) << write.Err;
    const testsupport::PipedRun show =
        testsupport::RunPiped(DROPFILE_TOOL, dir.Path(), {"show", dir.Path()});
    ASSERT_EQ(show.Code, 0) << show.Err;
    // The search text runs from the indent to the line end, so a longer number such as 100 can't
    // pass for 10.
    EXPECT_NE(show.Out.find("  ConnectBaud    10\n"), std::string::npos) << show.Out;
    EXPECT_NE(show.Out.find("  SecurityLevel  20\n"), std::string::npos) << show.Out;
    EXPECT_NE(show.Out.find("  PortAddress    0x2E8\n"), std::string::npos) << show.Out;
    EXPECT_NE(show.Out.find("  PortIrq        7\n"), std::string::npos) << show.Out;
    // One of each kind: hex where only decimal goes, a tail after the digits, nothing at all, and
    // a number above 2147483647.
    for (const char* bad : {"0x10", "1e3", "", "9999999999"}) {
        SCOPED_TRACE(bad);
        const testsupport::PipedRun refused =
            testsupport::RunPiped(DROPFILE_TOOL, dir.Path(), {"write", dir.Path(), "--baud", bad});
        EXPECT_EQ(refused.Code, 2);
        // The same message answers a malformed number and one out of range. The newline in the
        // expected text pins the whole first line, while whatever follows it is left open.
        EXPECT_TRUE(
            refused.Err.starts_with("dropfile_tool: --baud wants a number from 0 to 2147483647\n"))
            << refused.Err;
    }
}

}  // namespace
