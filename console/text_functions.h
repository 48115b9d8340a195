// Small text helpers shared by the whole kit: a file-exists test and number and padding
// formatters. None of them touches the screen or any other state.
#pragma once

#include <cstdint>

#include "platform/core/short_str.h"

namespace console {

using platform::ShortStr;

// Longest name handed to the file search; the rest of a longer name is ignored.
constexpr std::size_t kMaxFileNameLength = 79;

bool FileExists(const ShortStr<255>& Name);
ShortStr<255> IntToStrW(std::int32_t Value, std::uint8_t Width);
std::int16_t StrToIntOr0(const ShortStr<255>& Text);
ShortStr<255> PadRight(const ShortStr<255>& Text, std::uint8_t Width, char Fill);
ShortStr<255> CenterText(const ShortStr<255>& Text, std::uint8_t Width, char Fill);
ShortStr<255> UpperText(const ShortStr<255>& Text);

}  // namespace console
