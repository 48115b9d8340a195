#include "console/text_functions.h"

#include <string>

#include "platform/dos/dos.h"

namespace console {

namespace {

bool HasWildcard(std::string_view name) {
    return name.find_first_of("*?") != std::string_view::npos;
}

}  // namespace

// A name with wildcards names no single file, so it never "exists"; neither do directories,
// volume labels, or hidden and system files (the search asks for ordinary files only).
bool FileExists(const ShortStr<255>& Name) {
    ShortStr<kMaxFileNameLength> name = Name;
    if (name.Empty() || HasWildcard(name.View())) return false;
    platform::dos::FindResult found;
    constexpr std::uint8_t kOrdinary = platform::dos::kAttrReadOnly | platform::dos::kAttrArchive;
    if (platform::dos::FindFirst(name.View(), kOrdinary, found) != platform::dos::kNoError) {
        return false;
    }
    constexpr std::uint8_t kNotAFile = platform::dos::kAttrDirectory | platform::dos::kAttrVolume;
    return (found.Attributes & kNotAFile) == 0;
}

ShortStr<255> IntToStrW(std::int32_t Value, std::uint8_t Width) {
    std::string digits = std::to_string(Value);
    if (digits.size() < Width) digits.insert(0, Width - digits.size(), ' ');
    return ShortStr<255>(digits);
}

// An optional sign and at least one digit, nothing else (no blanks), within 16 bits; any
// other text is no number and reads as 0.
std::int16_t StrToIntOr0(const ShortStr<255>& Text) {
    std::string_view text = Text.View();
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return 0;
    std::int32_t value = 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9') return 0;
        value = value * 10 + (ch - '0');
        if (value > 32768) return 0;
    }
    if (negative) value = -value;
    if (value > 32767) return 0;
    return static_cast<std::int16_t>(value);
}

ShortStr<255> PadRight(const ShortStr<255>& Text, std::uint8_t Width, char Fill) {
    std::string result(Text.View().substr(0, Width));
    result.resize(Width, Fill);
    return ShortStr<255>(result);
}

ShortStr<255> CenterText(const ShortStr<255>& Text, std::uint8_t Width, char Fill) {
    std::string_view text = Text.View();
    if (text.size() > Width) return ShortStr<255>(text.substr((text.size() - Width) / 2, Width));
    std::string result(Width, Fill);
    result.replace((Width - text.size()) / 2, text.size(), text);
    return ShortStr<255>(result);
}

ShortStr<255> UpperText(const ShortStr<255>& Text) {
    return ShortStr<255>(platform::UpCased(Text.View()));
}

}  // namespace console
