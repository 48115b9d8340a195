// The host's settings of the machine, read in one place: every GANTRY_* variable and the few
// host variables the machine looks at (COMSPEC, SHELL, COLORTERM, XDG_RUNTIME_DIR), from the
// environment list the machine boots with (the host's, or a test's). A name given twice
// counts as its first entry gives it, as DOS and getenv find it. The machine reads them once,
// at boot, and hands each device its part; a value the reader cannot use counts as unset,
// except the COM wires, which the serial ports take apart and report themselves.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/clock.h"

namespace platform::settings {

constexpr int kComPorts = 8;       // GANTRY_COM1 .. GANTRY_COM8
constexpr int kDriveLetters = 26;  // GANTRY_DRIVE_A .. GANTRY_DRIVE_Z
// The most expanded or extended memory a setting may ask for: 64 GiB.
constexpr std::uint32_t kMaxMemoryKb = 64U * 1024 * 1024;

// GANTRY_COMn as written, COM1 first; empty when unset.
using ComWires = std::array<std::string, kComPorts>;
// GANTRY_DRIVE_x, A: first: the host directory the letter stands for, ending in "/"; empty
// when unset (the drives then have their defaults).
using DriveRoots = std::array<std::string, kDriveLetters>;

enum class ScreenChoice { Unset, Tty, Headless };

struct ClockSetting {
    clock::DateTime Start;
    double Rate = 1.0;
};

struct Settings {
    ComWires Com;
    bool Fossil = true;  // GANTRY_FOSSIL: "off" (in any case) leaves the FOSSIL service out
    DriveRoots Drives;
    // GANTRY_EMS_KB, GANTRY_XMS_KB: a decimal number of KB up to kMaxMemoryKb; 0: no driver.
    std::optional<std::uint32_t> EmsKb;
    std::optional<std::uint32_t> XmsKb;
    ScreenChoice Screen = ScreenChoice::Unset;  // GANTRY_SCREEN: tty or headless
    bool SeatOff = false;                       // GANTRY_SEAT=off
    std::string SeatPath;                       // GANTRY_SEAT naming the socket
    bool Monochrome = false;                    // GANTRY_VIDEO=mono
    std::optional<ClockSetting> Clock;          // GANTRY_CLOCK=START[@RATE]
    std::optional<std::string> Comspec;         // COMSPEC, as written
    std::string Shell = "/bin/sh";              // SHELL, when it is an absolute path
    bool TrueColour = false;                    // COLORTERM=truecolor or 24bit
    std::optional<std::string> RuntimeDir;      // XDG_RUNTIME_DIR
};

// Entries without "=" are no setting and are skipped.
Settings Read(const std::vector<std::string>& environment);

// The host's environment, NAME=value each, in its order.
std::vector<std::string> HostEnvironment();

// The settings in force: those the machine booted with; while no machine runs (a tool), the
// host's, read at the call.
const Settings& Current();
// The machine at boot and at shutdown.
void Use(const Settings& settings);
void Forget();

}  // namespace platform::settings
