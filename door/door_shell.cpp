#include "door/door_shell.h"

#include "comm/port_services.h"
#include "comm/tick_timers.h"
#include "door/door_state.h"
#include "door/node_status.h"
#include "shell/swap_exec.h"

namespace door {

comm::PortState SleepingPortState{};

namespace {

// EMS, XMS and a file allowed; a swap file on a network drive is not written at full size
// in advance. Always swap: the shell may run anything.
constexpr std::uint16_t kDoorShellMethod = shell::kMediumBits | shell::kNoPreallocationOnNetwork;
constexpr std::uint16_t kAlwaysSwap = 0xFFFF;
constexpr std::uint16_t kDrainTicks = 18;  // about a second
// What the caller typed while the port slept is thrown away as it comes in: the ring holds
// only a few KB of it, the rest waits on the line (the kernel's buffer, the sender's window)
// and comes in as the ring is emptied. The line counts as drained once it has been quiet this
// long; however much keeps coming, the door goes on after the longest.
constexpr std::uint16_t kDrainSliceMs = 10;
constexpr std::uint16_t kQuietMs = 100;
constexpr std::uint16_t kLongestDrainMs = 3000;

bool PortInUse() {
    return !DoorState.LocalMode && DoorState.DoorPort != nullptr;
}

void ThrowAwayTypeAhead() {
    std::uint16_t quiet = 0, spent = 0;
    while (quiet < kQuietMs && spent < kLongestDrainMs &&
           comm::CarrierDetected(DoorState.DoorPort)) {
        comm::DelayMs(kDrainSliceMs);
        spent = std::uint16_t(spent + kDrainSliceMs);
        if (comm::InUsed(DoorState.DoorPort) == 0) {
            quiet = std::uint16_t(quiet + kDrainSliceMs);
            continue;
        }
        comm::FlushInput(DoorState.DoorPort);
        quiet = 0;
    }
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
    ThrowAwayTypeAhead();
}

std::uint16_t DoorShell(std::string_view Command) {
    SuspendPort();
    shell::ShortStr<255> tail;
    if (!Command.empty()) {
        tail = "/C ";
        tail += Command;
    }
    const CallerActivity before = SetCallerActivity(CallerActivity::InShell);
    std::uint16_t result = shell::SwapExec("", tail, kDoorShellMethod, kAlwaysSwap, true);
    SetCallerActivity(before);
    ResumePort();
    return result;
}

}  // namespace door
