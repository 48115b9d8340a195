// The sysop's keys: status bar pages, chat, throwing out, hanging up, locking out, typing a
// file, time and level adjustments, and the screen's line count.
#pragma once

#include "door/key_input.h"

namespace door {

// Carries out the action of a local key; true when the key was consumed.
bool SysopHotKey(KeyCode& Key);
void ToggleScreenLines();
bool HasEgaOrBetter();
void ClickBeep();

}  // namespace door
