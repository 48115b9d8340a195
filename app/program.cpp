#include "app/program.h"

#include "app/oneliner_wall.h"
#include "comm/port_table.h"
#include "comm/uart_driver.h"
#include "console/console_unit.h"
#include "door/door_startup.h"
#include "shell/env_table.h"

namespace app {

namespace {

void ShellUnitInit() {
    shell::EnvTableReset();
}

}  // namespace

std::vector<platform::Procedure> UnitStartups() {
    return {comm::CommUnitInit, comm::UartUnitInit, ShellUnitInit, console::ConsoleUnitInit,
            door::DoorUnitInit};
}

int RunOneliner() {
    return platform::RunProgram(UnitStartups(), OnelinerMain);
}

}  // namespace app
