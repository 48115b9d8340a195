#include "door/call_time.h"

#include "console/clock_text.h"
#include "door/door_state.h"
#include "modem/hayes_modem.h"
#include "platform/runtime/runtime.h"

namespace door {

std::int16_t MinutesLeft() {
    console::DosDateTime now = console::ReadDosDateTime();
    int h = now.Hour;
    int m = now.Minute;
    // Any hour before the start hour belongs to the next day: the call crossed midnight.
    if (h < int(DoorState.DoorStartHour)) h += 24;
    int left = DoorState.TimeLimit + int(DoorState.DoorStartMinute) - m -
               (h - int(DoorState.DoorStartHour)) * 60;
    return std::int16_t(left);
}

void DoorHangUp() {
    if (!DoorState.LocalMode) modem::ModemHangUp(DoorState.DoorModem, 0, true);
    platform::runtime::Halt(0);
}

}  // namespace door
