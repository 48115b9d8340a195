// Text that came from outside (a drop file's field, an rlogin name, a peer) as the tools show
// it on a terminal or in a log: no byte of it can move the cursor, retitle a window, turn the
// text's direction, end the line or close a quoted field, and it is never longer than a line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tools {

// How much of a field a message shows before it cuts; a name or a number is far shorter.
constexpr std::size_t kShownFieldBytes = 80;

// Bytes as printable, valid UTF-8: a backslash and a double quote get a backslash before
// them; C0 controls, DEL and every byte that is not part of well-formed UTF-8 (a CP437 letter,
// a raw C1 control such as 9Bh) become \xNN; the code points that act on a terminal or on the
// line (C1 controls written as UTF-8, the bidirectional controls, the line and paragraph
// separators) become \uNNNN. Text longer than MaxBytes is cut at a character's start within
// the first MaxBytes, and "...(N bytes)" says so, N being the length of all of Text.
std::string EscapedOutsideText(std::string_view text, std::size_t maxBytes = kShownFieldBytes);

// EscapedOutsideText between double quotes, the cut mark inside them.
std::string QuotedOutsideText(std::string_view text, std::size_t maxBytes = kShownFieldBytes);

}  // namespace tools
