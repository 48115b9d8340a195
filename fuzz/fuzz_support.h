// What the fuzz targets share: a machine that takes nothing from the host, and the check
// whose failure is a finding (the fuzzer keeps the input that made it).
#pragma once

#include <cstdlib>

#include "platform/machine.h"

namespace fuzzsupport {

// No host environment, a headless screen, a clock that stands still at a fixed time: a run
// depends on its input alone.
inline platform::MachineConfig QuietMachine() {
    platform::MachineConfig config;
    config.UseHostEnvironment = false;
    config.Screen = platform::screen::ScreenKind::Headless;
    config.Clock = platform::MachineConfig::ClockKind::Fixed;
    config.ClockStart = platform::clock::DateTime{2026, 12, 22, 2, 12, 0, 0, 0};
    return config;
}

inline void Check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace fuzzsupport
