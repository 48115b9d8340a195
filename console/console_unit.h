// Start-up of the local console: puts the ANSI emulator, its colour modes, saved position,
// screen edges and options, and the remembered cursor shape back to their initial values.
#pragma once

namespace console {

void ConsoleUnitInit();

}  // namespace console
