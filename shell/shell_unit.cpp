#include "shell/shell_unit.h"

#include "shell/command_line.h"
#include "shell/dos_calls.h"
#include "shell/env_table.h"

namespace shell {

void ShellUnitInit() {
    EnvTableReset();
    CommandLineReset();
    DosCallsInit();
}

}  // namespace shell
