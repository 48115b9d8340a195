/*
 * Starts the units in list order; CommUnitInit leads because it resets the driver table the others
 * install into.
 */
#include "comm/serial_units.h"

#include "comm/fossil_driver.h"
#include "comm/port_table.h"
#include "comm/uart_driver.h"

namespace comm {

std::vector<platform::Procedure> SerialUnitStartups() {
    return {CommUnitInit, FossilUnitInit, UartUnitInit};
}

void StartSerialUnits() {
    for (platform::Procedure init : SerialUnitStartups()) init();
}

}  // namespace comm
