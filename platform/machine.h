// The virtual PC as a whole: boots every piece in order, runs a program's units and main
// body with the exit chain, and shuts down again. One machine per process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/clock.h"
#include "platform/core/host_settings.h"
#include "platform/procedure.h"
#include "platform/screen/screen.h"

namespace platform {

struct MachineConfig {
    std::string ProgramPath = "C:\\ONELINER.EXE";
    std::vector<std::string> Args;         // without the program name
    // The DOS program's environment, NAME=value each: the host's (when UseHostEnvironment),
    // then these. The machine's settings (GANTRY_COMn and the like) are read from it at boot.
    std::vector<std::string> Environment;
    bool UseHostEnvironment = true;
    screen::ScreenKind Screen = screen::ScreenKind::Headless;
    bool Monochrome = false;
    // The BIOS describes a PS/2 (Micro Channel, model F8h) instead of an AT (model FCh).
    bool Ps2 = false;
    bool ReadTerminalKeys = false;
    // Without a terminal, the screen and keyboard are published for the sysop's seat at
    // SeatPath (empty: the node's default socket) once the program names its node.
    bool PublishSeat = false;
    std::string SeatPath;
    // A program that asks for keys the terminal cannot give is told so on standard error.
    bool SayWhenKeysCannotCome = false;
    // Expanded and extended memory in KB (GANTRY_EMS_KB, GANTRY_XMS_KB); 0: no driver.
    std::uint32_t EmsKb = 4096;
    std::uint32_t XmsKb = 16384;
    // SIGHUP, SIGTERM and SIGINT end the call instead of the process (real runs).
    bool HostSignals = false;
    enum class ClockKind { Real, Fixed, Scaled } Clock = ClockKind::Real;
    clock::DateTime ClockStart;
    double ClockRate = 1.0;
};

// Whether the host's standard output and input are terminals.
struct HostTerminals {
    bool Output = false;
    bool Input = false;
};
// A real run's screen, keys, seat, memory sizes, video and clock from the host's settings
// (GANTRY_SCREEN, GANTRY_COMn on stdio, GANTRY_SEAT, GANTRY_EMS_KB, GANTRY_XMS_KB,
// GANTRY_VIDEO, GANTRY_CLOCK) and its terminals.
MachineConfig ConfigFromSettings(const settings::Settings& settings, HostTerminals terminals);
// The configuration of a real run: the host's settings, terminals and arguments.
MachineConfig ConfigFromHost(int argc, char** argv);

void Boot(const MachineConfig& config);
void Shutdown();
bool Booted();

// The program's entry: runs the unit start-ups in order, the main body, then the exit
// chain, and returns the exit code. Halt and run-time errors end up here.
int RunProgram(const std::vector<Procedure>& unitInits, Procedure mainBody);

// Hooks for later pieces (wires, the FOSSIL service, memory managers) to boot and shut down
// with the machine, in registration order (shut down in reverse).
struct Device {
    const char* Name;
    void (*Boot)(const MachineConfig& config);
    void (*Shutdown)();
};
void RegisterDevice(const Device& device);

}  // namespace platform
