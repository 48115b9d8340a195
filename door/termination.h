// The door's termination procedure, first in the exit chain however the run ends.
#pragma once

namespace door {

void DoorExitProc();

}  // namespace door
