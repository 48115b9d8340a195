/*
 * Puts the environment table, command processor, DOS scratch and swap state into their start-up
 * condition.
 */
#include "shell/shell_unit.h"

#include "shell/command_line.h"
#include "shell/dos_calls.h"
#include "shell/env_table.h"
#include "shell/swap_exec.h"

namespace shell {

void ShellUnitInit() {
    EnvTableReset();
    CommandLineReset();
    DosCallsInit();
    SwapExecReset();
}

}  // namespace shell
