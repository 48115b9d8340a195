// The code page 437 characters that more than one of the door's own screens writes.
#pragma once

namespace door {

constexpr char kBell = '\x07';
constexpr char kHorizontalLine = '\xC4';

}  // namespace door
