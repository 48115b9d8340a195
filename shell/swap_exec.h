// Running a program with the door out of conventional memory: the door's blocks go to EMS,
// XMS or a swap file and back to DOS, a stub in the resident part runs the child and reads
// the door back (resident_stub). Also a run with the door left in place when DOS has room,
// and a chain mode that ends the door with the child's exit code.
#pragma once

#include <cstdint>

#include "platform/core/short_str.h"
#include "shell/resident_area.h"

namespace shell {

using platform::ShortStr;

// Method bits.
constexpr std::uint16_t kAllowEms = 0x0001, kAllowXms = 0x0002, kAllowFile = 0x0004,
                        kXmsFirst = 0x0010, kHiddenSwapFile = 0x0040, kDosNamesFile = 0x0080,
                        kNoPreallocation = 0x0100, kNoPreallocationOnNetwork = 0x0200,
                        kChildInheritsEnv = 0x4000;
constexpr std::uint16_t kMediumBits = kAllowEms | kAllowXms | kAllowFile;

// The data kept between PrepareSwap and the run, in the door's own memory.
extern SwapGlobalsRec* SwapGlobals;

// An empty ProgName runs the command processor with CmdLine as its tail. Needed is in
// paragraphs; Method 0 is chain mode.
std::uint16_t SwapExec(ShortStr<255> ProgName, ShortStr<255> CmdLine, std::uint16_t Method,
                       std::uint16_t Needed, bool UseEnvTable);
// The medium for Flags: 1 EMS, 2 XMS, 4 file, -1 none, -2 the stub would not survive.
int PrepareSwap(int Flags, ShortStr<81>& SwapFileName);
std::uint16_t RunSwapped(int Flags, const char* ProgPath, const char* CmdTail,
                         std::uint16_t EnvSize, std::uint8_t* EnvBlock, char* InName, char* OutName,
                         char* ErrName);

// Unit start-up: the vectors as the program found them, the swap globals in the door's data.
void SwapExecReset();

}  // namespace shell
