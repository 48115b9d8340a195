// A fresh virtual PC for each test case: headless screen, a fixed clock that moves only
// when the test says so (or by a step at every yield), no terminal keys, and only the
// environment the test gives it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/machine.h"
#include "tests/support/temp_dir.h"

namespace testsupport {

platform::MachineConfig TestConfig();

class MachineTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    // Override to change the configuration before the machine boots.
    virtual void Configure(platform::MachineConfig&) {}
};

// The same, with the process in a new empty directory for the case (removed afterwards), for
// tests that leave files behind.
class TempDirMachineTest : public MachineTest {
  protected:
    void SetUp() override;
    void TearDown() override;
    std::optional<TempDir> temp_;  // a new one at every SetUp
    std::string dir_;
    std::filesystem::path old_;
};

}  // namespace testsupport
