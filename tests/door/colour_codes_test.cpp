// Pipe codes and @X codes as tables: text in, with ANSI on or off, the text out. The board's
// colour texts are the ones start-up gives them when no configuration file was read, except
// that the fourth is marked so that a test sees it is used unchanged.
#include "door/colour_codes.h"

#include <gtest/gtest.h>

#include <string>

#include "console/ansi_emulator.h"
#include "door/board_records.h"
#include "door/door_state.h"
#include "door/kit_units.h"
#include "platform/screen/screen.h"
#include "tests/support/machine_fixture.h"

namespace {

using platform::ShortStr;

const std::string E = "\x1B";

// Every test starts on a booted machine, with the board colours assigned after StartKitUnits so
// that these values stand whatever start-up stored there.
class ColourCodesTest : public testsupport::MachineTest {
  protected:
    void SetUp() override {
        testsupport::MachineTest::SetUp();
        door::StartKitUnits();
        door::BoardConfig.BoardColour1 = E + "[0;37m";
        door::BoardConfig.BoardColour2 = E + "[0;1;34m";
        door::BoardConfig.BoardColour3 = E + "[0;1;37m";
        door::BoardConfig.BoardColour4 = "<board4>";
    }
};

struct CodeCase {
    std::string Input;
    bool AnsiOn;
    std::string Expected;
};

// The text sits in a ShortStr of 255 that ProcessPipeCodes edits in place, so no result is longer
// than that. AnsiOn is global and is set on each call, which lets one table mix both modes.
std::string Pipe(const std::string& text, bool ansiOn) {
    door::DoorState.AnsiOn = ansiOn;
    ShortStr<255> s(text);
    door::ProcessPipeCodes(s);
    return s.Str();
}

std::string AtX(const std::string& text, bool ansiOn) {
    door::DoorState.AnsiOn = ansiOn;
    ShortStr<255> s(text);
    door::ProcessAtXCodes(s);
    return s.Str();
}

void RunTable(const std::vector<CodeCase>& cases,
              std::string (*process)(const std::string&, bool)) {
    for (const CodeCase& c : cases) {
        SCOPED_TRACE(c.Input + (c.AnsiOn ? " (ANSI)" : " (no ANSI)"));
        EXPECT_EQ(process(c.Input, c.AnsiOn), c.Expected);
    }
}

// The sequences come back without their closing m. The PC numbers red 4 where ANSI has 1, so 12,
// which is 8 + 4, gives bright 31. From 128 up, blink takes the place of the leading 0: 132 is 128
// + 4 and gives 5;31.
TEST_F(ColourCodesTest, SgrAndBackgroundBuilders) {
    const struct {
        std::uint8_t Colour;
        std::string Sgr;
    } cases[] = {
        {0, E + "[0;30"},    {7, E + "[0;37"},     {8, E + "[0;1;30"}, {12, E + "[0;1;31"},
        {15, E + "[0;1;37"}, {1, E + "[0;34"},     {6, E + "[0;33"},   {132, E + "[5;31"},
        {128, E + "[5;30"},  {143, E + "[5;1;37"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.Colour));
        EXPECT_EQ(door::SgrFor(c.Colour).Str(), c.Sgr);
    }
    EXPECT_EQ(door::BgFor(4).Str(), E + "[41");
    EXPECT_EQ(door::BgFor(1).Str(), E + "[44");
    EXPECT_EQ(door::BgFor(7).Str(), E + "[47");
}

// A code is a bar and two decimal digits: 00 to 15 set a foreground, 20 to 35 the same colours
// blinking (35 - 20 = 15, bright white), 40 to 47 a background, 51 to 54 a board colour. 60 and 99
// stay as text. In |0|077 the first bar lacks a second digit and stays, the |07 behind it is
// removed, and the |07 formed by the join is left alone.
TEST_F(ColourCodesTest, PipeCodes) {
    RunTable(
        {
            {"|07Hello", true, E + "[0;37mHello"},
            {"|07Hello", false, "Hello"},
            {"||07", true, "|" + E + "[0;37m"},
            {"||07", false, "|"},
            {"|7", true, "|7"},
            {"|99", true, "|99"},
            {"|99", false, "|99"},
            {"|60", true, "|60"},
            {"|0A", true, "|0A"},
            {"|", true, "|"},
            {"a|0", true, "a|0"},
            {"a|16b", true, "ab"},
            {"|15|00x", true, E + "[0;1;37m" + E + "[0;30mx"},
            {"|20", true, E + "[5;30m"},
            {"|35", true, E + "[5;1;37m"},
            {"|44", true, E + "[41m"},
            {"|40|47", true, E + "[40m" + E + "[47m"},
            {"|44x", false, "x"},
            {"|51", true, E + "[0;37m"},
            {"|52", true, E + "[0;1;34m"},
            {"|54", true, "<board4>"},
            {"|51|54", false, ""},
            // Codes that mean nothing are dropped.
            {"<|16|19|36|39|48|50|55|59>", true, "<>"},
            // The scan does not look again at what a removal brings together.
            {"|0|077", false, "|07"},
        },
        Pipe);
}

// The X may be in either case, but the digits are looked up as typed: @x1F works, while @X1f is a
// hex pair without an entry and vanishes, as @X95 does. A pair that is not hex, such as G0, stays
// as text in both modes.
TEST_F(ColourCodesTest, AtXCodes) {
    RunTable(
        {
            {"@X1FX", true, E + "[0;1;44mX"},
            {"@x1F", true, E + "[0;1;44m"},
            {"@X1FX", false, "X"},
            {"@X1f", true, ""},
            {"@x1f", true, ""},
            {"@x0C", true, E + "[0m" + E + "[1;31m"},
            {"@X0c", true, ""},
            {"@X95", true, ""},
            {"@X99", true, ""},
            {"@XG0", true, "@XG0"},
            {"@XG0", false, "@XG0"},
            {"@Y07", true, "@Y07"},
            {"a@b", true, "a@b"},
            {"@X0", true, "@X0"},
            {"@", true, "@"},
            {"@@X07", true, "@" + E + "[0m" + E + "[0;37m"},
            {"@X90", true, E + "[00m"},
            // One row of each kind of the table.
            {"@X07", true, E + "[0m" + E + "[0;37m"},
            {"@X08", true, E + "[0m" + E + "[1;30m"},
            {"@X10", true, E + "[0;30;44m"},
            {"@X4E", true, E + "[1;33;41m"},
            {"@X7E", true, E + "[1;33;47m"},
            {"@X7F", true, E + "[0;1;47m"},
            {"@X80", true, E + "[0;30m" + E + "[5m"},
            {"@X87", true, E + "[0;37m" + E + "[5m"},
            {"@X88", true, E + "[1;30m" + E + "[5m"},
            {"@X89", true, E + "[0;34m" + E + "[5m"},
            {"@X8F", true, E + "[0;37m" + E + "[5m"},
            {"@X91", true, E + "[0;37m"},
            {"@X93", true, E + "[0;1;37m"},
            {"@X94", true, "<board4>"},
            {"x@X94y", false, "xy"},
        },
        AtX);
}

TEST_F(ColourCodesTest, BoardColoursAreReadWhenTheCodeIsMet) {
    // Changed after SetUp stored another value, so a copy taken earlier would still give 0;1;34.
    // Both |52 and @X92 use this colour.
    door::BoardConfig.BoardColour2 = E + "[0;32m";
    EXPECT_EQ(Pipe("|52", true), E + "[0;32m");
    EXPECT_EQ(AtX("@X92", true), E + "[0;32m");
}

TEST_F(ColourCodesTest, GrowingPastTheLimitIsCutAt255) {
    // Both inputs are exactly 255 long. After 250 letters five places are left for the seven
    // characters of the colour sequence; after 251 the four of the reset fit and the colour that
    // follows is lost whole.
    const std::string a250(250, 'a'), a251(251, 'a');
    // The sequence itself is cut; what follows it is lost.
    EXPECT_EQ(Pipe(a250 + "|07bb", true), a250 + E + "[0;3");
    EXPECT_EQ(AtX(a251 + "@X07", true), a251 + E + "[0m");
    const std::string bars(255, '|');
    // No bar has a digit after it, and the last has nothing after it at all, so the full string
    // stays as it is.
    EXPECT_EQ(Pipe(bars, true), bars);
}

TEST_F(ColourCodesTest, TableHoldsExactlyTheCodesNamed) {
    // The lower-case letters and G must find nothing; a lookup that ignored case would raise the
    // count.
    const std::string hex = "0123456789ABCDEFabcdefG";
    int found = 0;
    for (char first : std::string("0123456789")) {
        for (char second : hex) {
            const door::AtXEntry* entry = door::FindAtXCode(first, second);
            if (entry == nullptr) continue;
            ++found;
            EXPECT_EQ(entry->Code[0], first);
            EXPECT_EQ(entry->Code[1], second);
        }
    }
    // First digits 0 to 8 have 16 codes each, which makes 144, and 90 to 94 add five.
    EXPECT_EQ(found, 149);
    EXPECT_EQ(door::FindAtXCode('9', '5'), nullptr);
    EXPECT_EQ(door::FindAtXCode('8', 'f'), nullptr);
    // 89..8F give the sequences of 81..87, not bright ones.
    const std::string upperHex = "0123456789ABCDEF";
    for (int low = 9; low <= 15; ++low) {
        SCOPED_TRACE(low);
        EXPECT_EQ(AtX(std::string("@X8") + upperHex[low], true),
                  AtX(std::string("@X8") + upperHex[low - 8], true));
    }
}

// Each code drawn by the local screen's ANSI interpreter, after a reset: for 00..88 the
// cell gets the code itself as its attribute (first digit background, second foreground,
// 8 blink); 89..8F blink in the dark colour; 90 resets to light grey on black.
TEST_F(ColourCodesTest, EveryCodeGivesItsAttributeOnTheLocalScreen) {
    door::DoorState.AnsiOn = true;
    for (const door::AtXEntry& entry : door::AtXTable) {
        // These entries take their text from the board's configuration, so the code does not fix
        // their attribute.
        if (entry.BoardColour != 0) continue;
        const std::string code(entry.Code, 2);
        SCOPED_TRACE(code);
        const int value = std::stoi(code, nullptr, 16);
        // For example 0x8F is expected as 0x87.
        const int expected = value == 0x90 ? 0x07 : (value >= 0x89 ? value - 8 : value);
        platform::screen::GotoXY(1, 1);
        // The reset in front keeps the previous entry's colours out of this one; the # marks the
        // cell whose attribute is read.
        ShortStr<255> text(E + "[0m" + "@X" + code + "#");
        door::ProcessAtXCodes(text);
        console::AnsiWriteString(text);
        EXPECT_EQ(platform::screen::CellAt(1, 1).Char, '#');
        EXPECT_EQ(platform::screen::CellAt(1, 1).Attr, expected);
    }
}

}  // namespace
