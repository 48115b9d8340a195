// The DOS shell unit's start-up.
#pragma once

namespace shell {

// No environment table, no command processor known, scratch for DOS calls in the door's
// data, no swap prepared.
void ShellUnitInit();

}  // namespace shell
