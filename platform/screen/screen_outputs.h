// The screen's outputs on the host, each one of the screen's listeners for as long as the
// screen runs: on a terminal, the terminal renderer (plain lines until the program takes the
// screen, then drawn in place); off one, plain lines of what reads as lines; headless, none.
#pragma once

#include "platform/screen/screen.h"

namespace platform::screen {

// At boot, after Start: the outputs of Kind, on TerminalFd().
void StartOutputs(ScreenKind kind);

}  // namespace platform::screen
