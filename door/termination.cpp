#include "door/termination.h"

#include "console/screen_services.h"
#include "door/door_state.h"
#include "platform/console.h"
#include "platform/runtime.h"

namespace door {

void DoorExitProc() {
    platform::runtime::ExitProc = DoorState.SavedExitProc;
    platform::runtime::FileMode = 2;
    if (DoorState.SavedVideoMode != platform::console::LastMode()) {
        platform::console::TextMode(DoorState.SavedVideoMode);
    }
    platform::console::SetTextAttr(DoorState.SavedTextAttr);
    platform::runtime::Write("");
    console::ShowCursor();
}

}  // namespace door
