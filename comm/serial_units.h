// The serial library's units, as a program starts them: each one's start-up procedure in
// dependency order, so that the exit procedures they chain run in the reverse order.
#pragma once

#include <vector>

#include "platform/procedure.h"

namespace comm {

// Support and dispatch (driver table, port table, exit hook, delay calibration), then the
// FOSSIL driver and the UART driver, each of which installs itself: the UART driver is in
// force after start-up.
std::vector<platform::Procedure> SerialUnitStartups();
// Runs them, in order, on a booted machine.
void StartSerialUnits();

}  // namespace comm
