// For a caller whose terminal speaks UTF-8: the chip's CP437 bytes go out as UTF-8, and the
// caller's UTF-8 comes back as CP437. Control bytes and ASCII pass as they are both ways, so
// that line ends, backspaces and ANSI sequences keep working.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform::wires {

// Appends the UTF-8 form of a CP437 byte: 00h-7Fh as is, the glyph of 80h-FFh (1 to 3 bytes).
void AppendUtf8(std::uint8_t cp437, std::vector<std::uint8_t>& out);

// UTF-8 back to CP437, keeping a character split across reads until its last byte arrives.
// A character the page lacks, a malformed sequence, and the glyphs that CP437 draws for its
// control bytes (a typed smiley must not arrive as Ctrl-A) all become '?'.
class Utf8Decoder {
  public:
    void Decode(const std::uint8_t* input, std::size_t count, std::vector<std::uint8_t>& out);

  private:
    void Finish(std::vector<std::uint8_t>& out);

    int missing_ = 0;  // continuation bytes still to come
    char32_t codePoint_ = 0;
    char32_t least_ = 0;  // smallest code point of this length (longer forms are malformed)
};

}  // namespace platform::wires
