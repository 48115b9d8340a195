// Colours written inline in door texts: pipe codes (|07) and @X codes (@X1F), turned into
// ANSI select-graphic-rendition sequences, and the small builders of those sequences.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/core/short_str.h"

namespace door {

using platform::ShortStr;

// ANSI colour digit of each PC colour 0..7 (PC blue is ANSI 4, PC red is ANSI 1, ...).
constexpr char AnsiColourDigit[] = "04261537";

// ESC "[" with blink or reset, bold for 8..15, and the foreground; no final "m".
// Colour is 0..15, plus 128 for blinking.
ShortStr<255> SgrFor(std::uint8_t Colour);
// ESC "[4" and the background colour 0..7; no final "m".
ShortStr<255> BgFor(std::uint8_t Colour);

void ProcessPipeCodes(ShortStr<255>& Text);
void ProcessAtXCodes(ShortStr<255>& Text);

// --- the table of @X codes ---

constexpr std::size_t kAtXCodeCount = 149;  // 00..8F and 90..94
constexpr std::size_t kAtXSequenceMax = 12;

struct AtXEntry {
    char Code[2];              // two characters, hexadecimal letters upper case
    std::uint8_t BoardColour;  // 1..4: the board's colour text of that number; 0: Sequence
    std::uint8_t Length;       // of Sequence
    char Sequence[kAtXSequenceMax];
};

extern const std::array<AtXEntry, kAtXCodeCount> AtXTable;

// The entry of a code taken exactly as written, or null when there is none.
const AtXEntry* FindAtXCode(char First, char Second);
// What an entry stands for now: the board's colour texts are read at each lookup, since the
// configuration may be read or changed after start-up.
ShortStr<255> AtXSequence(const AtXEntry& Entry);

}  // namespace door
