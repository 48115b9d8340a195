/*
 * Clears the emulator before resetting its options; the cursor step changes only the remembered
 * letter.
 */
#include "console/console_unit.h"

#include "console/ansi_emulator.h"
#include "console/screen_services.h"

namespace console {

void ConsoleUnitInit() {
    AnsiEmulator = AnsiEmulatorState{};
    ResetAnsiOptions();
    AnsiReset();
    CursorShape = kInitialCursorShape;
}

}  // namespace console
