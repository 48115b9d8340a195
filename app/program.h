// The oneliner as a program: its units' start-up procedures, in the order they run, and its
// main body.
#pragma once

#include <vector>

#include "platform/machine.h"

namespace app {

std::vector<platform::Procedure> UnitStartups();
// Runs the whole program on a booted machine and returns its exit code.
int RunOneliner();

}  // namespace app
