/*
 * Appends three start-ups to the list the serial library hands over; the order of the pushes is
 * the order in which StartKitUnits calls them.
 */
#include "door/kit_units.h"

#include "comm/serial_units.h"
#include "console/console_unit.h"
#include "door/door_startup.h"
#include "shell/shell_unit.h"

namespace door {

std::vector<platform::Procedure> KitUnitStartups() {
    std::vector<platform::Procedure> units = comm::SerialUnitStartups();
    units.push_back(shell::ShellUnitInit);
    units.push_back(console::ConsoleUnitInit);
    units.push_back(DoorUnitInit);
    return units;
}

void StartKitUnits() {
    for (platform::Procedure init : KitUnitStartups()) init();
}

}  // namespace door
