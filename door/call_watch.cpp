#include "door/call_watch.h"

#include "comm/port_services.h"
#include "comm/port_table.h"
#include "console/clock_text.h"
#include "door/door_state.h"
#include "door/output_pipeline.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/runtime.h"

namespace door {

bool TwoMinuteWarned = false;

namespace {

void EndForLostCarrier() {
    platform::runtime::WriteLn(kNoCarrierText);
    platform::runtime::Halt(kNoCarrierExitCode);
}

}  // namespace

KeyCode WatchForKey() {
    KeyCode key = 0;
    DoorState.LastKeyRemote = true;
    for (;;) {
        if (DoorState.CarrierCheck && !comm::CarrierDetected(DoorState.DoorPort)) {
            EndForLostCarrier();
        }
        if (platform::console::KeyPressed()) {
            key = ReadLocalKey();
            DoorState.LastKeyRemote = false;
        } else if (!DoorState.LocalMode && comm::PortDriver.CharReady(DoorState.DoorPort)) {
            ReadRemoteKey(key);
        }
        GiveUpTimeSlice();
        if (key != 0) return key;
    }
}

std::int16_t MinutesLeft() {
    platform::clock::DateTime now = platform::clock::Now();
    int h = now.Hour;
    int m = now.Minute;
    if (DoorState.DoorStartHour == 23 && h == 0) h = 24;
    return std::int16_t(DoorState.TimeLimit + int(DoorState.DoorStartMinute) - m -
                        (h - int(DoorState.DoorStartHour)) * 60);
}

void DoorPipeColour(std::uint8_t Fore, std::uint8_t Back) {
    if (!DoorState.AnsiOn) return;
    bool saved = DoorState.PipeCodesOn;
    DoorState.PipeCodesOn = true;
    DoorWrite("|" + console::TwoDigits(Fore) + "|" + console::TwoDigits(std::uint16_t(Back + 40)));
    DoorState.PipeCodesOn = saved;
}

}  // namespace door
