// The door's start-up: command-line switches in two passes around reading the board's
// files, the local/remote decision, and the error exits of start-up.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/core/short_str.h"

namespace door {

using platform::ShortStr;

void DoorUnitInit();
void DoorInit();
[[noreturn]] void ShowSwitchHelp();
[[noreturn]] void CmdLineError(std::uint8_t Code);
[[noreturn]] void PortFailExit(std::uint8_t Code, const ShortStr<255>& Text);

// Opens and prepares the caller's port (remote mode only).
void DoorOpenPort();

// The drop file's driver type that asks for the FOSSIL driver.
constexpr std::uint8_t kFossilDriverType = 3;
// Exit codes for a drop file or configuration naming a port the door cannot have.
constexpr std::uint8_t kBadComNumberExitCode = 3;
constexpr std::uint8_t kBadIrqExitCode = 4;

// The two passes over the command line; pass 1 acts on ? D N Q, pass 2 on A C L T I.
void CommandLinePass(int pass);

}  // namespace door
