// @-macros: the caller's, the board's and the clock's values named inside any text.
#pragma once

#include "platform/core/short_str.h"

namespace door {

using platform::ShortStr;

void ExpandMacros(ShortStr<255>& Text);

// A value that names its own macro would be expanded for ever; expansion stops after this
// many replacements in one text.
constexpr int kMaxMacroReplacements = 100;

}  // namespace door
