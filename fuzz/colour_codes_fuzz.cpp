// Pipe codes and @X codes over arbitrary text, with ANSI on and off. Without ANSI a code is
// only ever removed, so the result must be the input with some bytes left out; with ANSI
// no marker character may appear that the input did not hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "door/board_records.h"
#include "door/colour_codes.h"
#include "door/door_state.h"
#include "fuzz/fuzz_support.h"

namespace {

using platform::ShortStr;

using fuzzsupport::Check;

bool IsSubsequence(std::string_view part, std::string_view whole) {
    std::size_t i = 0;
    for (char ch : whole) {
        if (i < part.size() && part[i] == ch) ++i;
    }
    return i == part.size();
}

std::size_t Count(std::string_view text, char ch) {
    std::size_t n = 0;
    for (char c : text) n += c == ch;
    return n;
}

void Run(const ShortStr<255>& input, bool ansiOn, void (*process)(ShortStr<255>&), char marker) {
    door::DoorState.AnsiOn = ansiOn;
    ShortStr<255> text = input;
    process(text);
    const std::string_view in = input.View(), out = text.View();
    Check(text.Len() <= 255);
    if (!input.Contains(marker)) Check(out == in);
    if (!ansiOn) {
        Check(out.size() <= in.size());
        Check(IsSubsequence(out, in));
        Check(input.Contains('\x1B') || !text.Contains('\x1B'));
    }
    // Replacements bring in no marker of their own (the board colours below hold none).
    Check(Count(out, marker) <= Count(in, marker));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    door::BoardConfig.BoardColour1 = "\x1B[0;37m";
    door::BoardConfig.BoardColour2 = "\x1B[0;1;34m";
    door::BoardConfig.BoardColour3 = "\x1B[0;1;37m";
    door::BoardConfig.BoardColour4 = "\x1B[0;34m";
    const ShortStr<255> input(std::string_view(reinterpret_cast<const char*>(data), size));
    for (bool ansiOn : {false, true}) {
        Run(input, ansiOn, door::ProcessPipeCodes, '|');
        Run(input, ansiOn, door::ProcessAtXCodes, '@');
    }
    return 0;
}
