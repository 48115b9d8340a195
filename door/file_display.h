// Display files to both screens: the ANSI or plain version by the caller's ANSI, with the
// More prompt after each screenful; and the sysop's prompt for a file to show.
#pragma once

#include "platform/core/short_str.h"
#include "platform/runtime/runtime.h"

namespace door {

using platform::ShortStr;

void DisplayFile(const ShortStr<255>& Name, bool Pause);
void ShowTextFile(const ShortStr<255>& Name, bool Pause);
bool ResetWithRetry(platform::runtime::TextFile& F);
void TypeFilePrompt();

}  // namespace door
