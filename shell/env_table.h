// The door's private copy of the environment, handed to programs it runs; reads fall back
// to the DOS environment until the first change.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/core/short_str.h"

namespace shell {

using platform::ShortStr;

// Heap copy of one NAME=value string, exactly its own length long.
using EnvString = ShortStr<255>;

extern EnvString** EnvTable;  // nil until SetEnvVar first needs it
extern std::uint16_t EnvCount;

ShortStr<255> GetEnvVar(std::string_view name);
void SetEnvVar(std::string_view assignment);

// Unit start-up: the table is given up (not freed: the heap is new at every start).
void EnvTableReset();

}  // namespace shell
