// The door's termination procedure, first in the exit chain however the run ends: the
// caller's record and the configuration go back to the board, a trapped run-time error is
// reported on both screens, the port is closed with the line left up, the screen given back.
#pragma once

#include <cstdint>

namespace door {

void DoorExitProc();
// The one-line description of a run-time error, through the output pipeline.
void ReportRunError(std::uint8_t ErrorNumber);
void DoorClosePort();

const char* RunErrorClass(std::uint8_t ErrorNumber);
const char* RunErrorMessage(std::uint8_t ErrorNumber);

}  // namespace door
