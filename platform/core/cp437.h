// Code page 437, the PC's character set, as Unicode: every one of the 256 glyphs, the control
// range (smileys, card suits, arrows) and 7Fh (the house) included, as the screen shows them.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform::cp437 {

// The Unicode code point of the glyph that a CP437 byte shows. 00h maps to U+0000.
char32_t ToUnicode(std::uint8_t ch);
// The glyph's UTF-8 bytes (1 to 3); 00h gives a blank, as the screen shows a zero cell.
std::string_view Utf8(std::uint8_t ch);
// The CP437 byte for a code point; false when the page has no such glyph.
bool FromUnicode(char32_t codePoint, std::uint8_t& ch);

}  // namespace platform::cp437
