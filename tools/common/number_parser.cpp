/*
 * Reads bounded integers from text. ParseNumber strips the minus sign and an allowed 0x prefix,
 * reads the digits as an unsigned magnitude, then applies the sign and the range; ParseInt narrows
 * the result to int. Keeping the magnitude apart from the sign lets the most negative long long be
 * read without overflow.
 */
#include "tools/common/number_parser.h"

#include <charconv>

namespace tools {

NumberResult ParseNumber(std::string_view text, NumberBase base, long long low, long long high,
                         long long& value, std::string_view* rest) {
    std::string_view digits = text;
    const bool negative = digits.starts_with('-');
    if (negative) digits.remove_prefix(1);
    int radix = 10;
    if (base == NumberBase::DecimalOrHex &&
        (digits.starts_with("0x") || digits.starts_with("0X"))) {
        radix = 16;
        digits.remove_prefix(2);
    }
    // from_chars takes no sign of its own here: "--5" and "-+5" are no numbers.
    if (digits.empty() || digits.front() == '-' || digits.front() == '+') {
        return NumberResult::NotANumber;
    }
    unsigned long long magnitude = 0;
    const char* end = digits.data() + digits.size();
    const auto [stop, ec] = std::from_chars(digits.data(), end, magnitude, radix);
    if (ec == std::errc::invalid_argument) return NumberResult::NotANumber;
    if (rest == nullptr && stop != end) return NumberResult::NotANumber;
    // Set before the range checks, so the caller gets it with OutOfRange too. In Decimal, "0x3F8"
    // reads as 0 and leaves "x3F8".
    if (rest != nullptr) *rest = std::string_view(stop, std::size_t(end - stop));
    // Too many digits for any type is out of range too, not a different fault.
    if (ec == std::errc::result_out_of_range) return NumberResult::OutOfRange;
    constexpr unsigned long long kMostNegative = 1ULL << 63;
    if (negative) {
        if (magnitude > kMostNegative) return NumberResult::OutOfRange;
        // 2^63 has no positive long long, so it cannot be cast and negated like the rest; that one
        // value is spelled out.
        const long long signedValue =
            magnitude == kMostNegative ? (-0x7FFFFFFFFFFFFFFFLL - 1) : -(long long)(magnitude);
        if (signedValue < low || signedValue > high) return NumberResult::OutOfRange;
        value = signedValue;
        return NumberResult::Ok;
    }
    // The first test guards the casts after it.
    if (magnitude > (unsigned long long)(0x7FFFFFFFFFFFFFFFLL) || (long long)(magnitude) < low ||
        (long long)(magnitude) > high) {
        return NumberResult::OutOfRange;
    }
    value = (long long)(magnitude);
    return NumberResult::Ok;
}

bool ParseInt(std::string_view text, int low, int high, int& value) {
    long long parsed = 0;
    if (ParseNumber(text, NumberBase::Decimal, low, high, parsed) != NumberResult::Ok) return false;
    // Low and High are ints, so a number within them fits.
    value = int(parsed);
    return true;
}

}  // namespace tools
