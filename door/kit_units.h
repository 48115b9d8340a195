// Every unit of the door kit, as a program on it starts them: the serial library's, the DOS
// shell unit, the console unit, and the door unit last. The program, the whole-kit test
// fixtures and the fuzz targets all start the kit from this one list.
#pragma once

#include <vector>

#include "platform/procedure.h"

namespace door {

std::vector<platform::Procedure> KitUnitStartups();
// Runs them, in order, on a booted machine.
void StartKitUnits();

}  // namespace door
