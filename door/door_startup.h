// The door's start-up: command-line switches in two passes around reading the board's
// files, the local/remote decision, and the error exits of start-up.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/short_str.h"

namespace door {

using platform::ShortStr;

void DoorUnitInit();
void DoorInit();
[[noreturn]] void ShowSwitchHelp();
[[noreturn]] void CmdLineError(std::uint8_t Code);
[[noreturn]] void PortFailExit(std::uint8_t Code, const ShortStr<255>& Text);

// The two passes over the command line; pass 1 acts on ? D N Q, pass 2 on A C L T I.
void CommandLinePass(int pass);

}  // namespace door
