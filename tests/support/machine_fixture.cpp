/*
 * Boots a machine before a test case and shuts it down after it. The variant with a directory
 * wraps this: it enters the new directory before the boot and leaves it after the shutdown.
 */
#include "tests/support/machine_fixture.h"

namespace testsupport {

platform::MachineConfig TestConfig() {
    platform::MachineConfig config;
    config.UseHostEnvironment = false;
    config.Screen = platform::screen::ScreenKind::Headless;
    config.ReadTerminalKeys = false;
    config.Clock = platform::MachineConfig::ClockKind::Fixed;
    config.ClockStart = platform::clock::DateTime{2026, 12, 22, 2, 12, 0, 0, 0};
    return config;
}

void MachineTest::SetUp() {
    platform::MachineConfig config = TestConfig();
    // An override gets the defaults filled in and sets only what differs.
    Configure(config);
    platform::Boot(config);
}

void MachineTest::TearDown() {
    platform::Shutdown();
}

void TempDirMachineTest::SetUp() {
    temp_.emplace();
    dir_ = temp_->Path();
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    MachineTest::SetUp();
}

void TempDirMachineTest::TearDown() {
    MachineTest::TearDown();
    std::filesystem::current_path(old_);
    temp_.reset();
}

}  // namespace testsupport
