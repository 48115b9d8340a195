/*
 * Hands the kit's unit startups and OnelinerMain to platform::RunProgram, whose result it returns.
 */
#include "app/program.h"

#include "app/oneliner_wall.h"
#include "door/kit_units.h"
#include "platform/machine.h"

namespace app {

int RunOneliner() {
    return platform::RunProgram(door::KitUnitStartups(), OnelinerMain);
}

}  // namespace app
