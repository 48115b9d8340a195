#include "door/door_shell.h"

#include "door/door_state.h"
#include "shell/swap_exec.h"

namespace door {

comm::PortState SleepingPortState{};

namespace {

// EMS, XMS and a file allowed; a swap file on a network drive is not written at full size
// in advance. Always swap: the shell may run anything.
constexpr std::uint16_t kDoorShellMethod = shell::kMediumBits | shell::kNoPreallocationOnNetwork;
constexpr std::uint16_t kAlwaysSwap = 0xFFFF;

bool PortInUse() {
    return !DoorState.LocalMode && DoorState.DoorPort != nullptr;
}

}  // namespace

void SuspendPort() {
    if (!PortInUse()) return;
    comm::PortDriver.SavePortState(DoorState.DoorPort, SleepingPortState);
    comm::PortDriver.DeactivatePort(DoorState.DoorPort, true);
}

void ResumePort() {
    if (!PortInUse()) return;
    comm::PortDriver.RestorePortState(DoorState.DoorPort, SleepingPortState);
    comm::PortDriver.ActivatePort(DoorState.DoorPort, true);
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
