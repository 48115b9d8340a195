#include "door/door_shell.h"

#include "comm/port_services.h"
#include "comm/tick_timers.h"
#include "door/door_state.h"
#include "shell/swap_exec.h"

namespace door {

comm::PortState SleepingPortState{};

namespace {

// EMS, XMS and a file allowed; a swap file on a network drive is not written at full size
// in advance. Always swap: the shell may run anything.
constexpr std::uint16_t kDoorShellMethod = shell::kMediumBits | shell::kNoPreallocationOnNetwork;
constexpr std::uint16_t kAlwaysSwap = 0xFFFF;
constexpr std::uint16_t kDrainTicks = 18;  // about a second
constexpr std::uint16_t kSettleMs = 50;

bool PortInUse() {
    return !DoorState.LocalMode && DoorState.DoorPort != nullptr;
}

}  // namespace

void SuspendPort() {
    if (!PortInUse()) return;
    // What the caller was last told ("SysOp has left the building...") goes out first: a
    // sleeping port sends nothing, and the return throws away what is left.
    if (comm::CarrierDetected(DoorState.DoorPort) && !comm::TransmitterEmpty(DoorState.DoorPort))
        comm::DrainOutput(DoorState.DoorPort, kDrainTicks);
    comm::PortDriver.SavePortState(DoorState.DoorPort, SleepingPortState);
    comm::PortDriver.DeactivatePort(DoorState.DoorPort, true);
}

void ResumePort() {
    if (!PortInUse()) return;
    comm::PortDriver.RestorePortState(DoorState.DoorPort, SleepingPortState);
    comm::PortDriver.ActivatePort(DoorState.DoorPort, true);
    // What the caller sent while the port slept waits in the chip and on the line; a moment
    // awake brings it all into the ring, where a flush after the run finds it.
    comm::DelayMs(kSettleMs);
}

std::uint16_t DoorShell(std::string_view Command) {
    SuspendPort();
    shell::ShortStr<255> tail;
    if (!Command.empty()) {
        tail = "/C ";
        tail += Command;
    }
    std::uint16_t result = shell::SwapExec("", tail, kDoorShellMethod, kAlwaysSwap, true);
    ResumePort();
    return result;
}

}  // namespace door
