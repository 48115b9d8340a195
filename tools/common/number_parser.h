// Numbers the tools read from their arguments and from other boards' drop files, each in a
// base the caller names: a leading zero is a zero, never a switch to octal ("010" is ten).
#pragma once

#include <string_view>

namespace tools {

enum class NumberBase {
    Decimal,
    // Decimal, or hexadecimal after "0x" (an I/O address as a sysop writes it: 0x3F8).
    DecimalOrHex,
};

enum class NumberResult { Ok, NotANumber, OutOfRange };

// The number Text begins with: an optional minus sign, then digits (no plus sign, no space).
// Without Rest all of Text must be the number; with it, Rest is what follows the digits.
// OutOfRange when it is a number outside Low..High (however many digits it has); Value is
// untouched unless Ok.
NumberResult ParseNumber(std::string_view text, NumberBase base, long long low, long long high,
                         long long& value, std::string_view* rest = nullptr);

// ParseNumber of all of Text into an int; true when Ok.
bool ParseInt(std::string_view text, int low, int high, int& value);

}  // namespace tools
