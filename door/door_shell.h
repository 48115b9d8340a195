// The door's way into a DOS shell: the caller's port asleep around the run, so that no
// interrupt reaches the door while it is out of memory.
#pragma once

#include <cstdint>
#include <string_view>

#include "comm/port_table.h"

namespace door {

// Where the port's state waits while it sleeps.
extern comm::PortState SleepingPortState;

// Runs Command through the command processor (the shell itself when empty) with the door
// swapped out; the result of the run.
std::uint16_t DoorShell(std::string_view Command);
void SuspendPort();
void ResumePort();

}  // namespace door
