// Everything the door shows goes through here: carrier check, colour codes, macros, line
// end, the local screen, then the caller's port.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/core/short_str.h"

namespace door {

using platform::ShortStr;

void DoorWrite(const ShortStr<255>& Text);
// DoorWrite of bytes that are no short string yet, cut at 255 as one would be: the same
// pipeline, without building one unless a step changes the text.
void DoorWriteBytes(std::string_view Text);
void DoorWriteLn(const ShortStr<255>& Text);
void DoorNewLine();
void DoorClearScreen();
void DoorSaveCursor();
void DoorRestoreCursor();
void DoorSetColour(std::uint8_t Colour);
// Sends a colour pair as pipe codes when ANSI is on.
void DoorPipeColour(std::uint8_t Fore, std::uint8_t Back);
// The local half: bells removed in quiet mode, then the ANSI emulator. May change Text.
void LocalWrite(ShortStr<255>& Text);
void DoorSendChar(std::uint8_t Ch);

// The line written to the local screen when the carrier is gone, before exit code 99.
constexpr const char* kNoCarrierText = "No carrier..., Exiting with error level 99.";
constexpr int kNoCarrierExitCode = 99;

}  // namespace door
