/*
 * Boots the machine and the kit units before it clears the caller's line and installs fresh
 * scripted keys; GoRemote, called after that, connects the door to the test line.
 */
#include "tests/door/door_fixture.h"

#include "door/kit_units.h"

namespace doortest {

void DoorTest::SetUp() {
    testsupport::MachineTest::SetUp();
    door::StartKitUnits();
    Line = testsupport::CallerLine{};
    keys_ = testsupport::ScriptedKeys();
    keys_.Install();
}

void DoorTest::TearDown() {
    testsupport::MachineTest::TearDown();
}

void DoorTest::GoRemote() {
    testsupport::InstallTestLine();
    door::DoorState.DoorPort = &port_;
    door::DoorState.LocalMode = false;
    door::DoorState.CarrierCheck = true;
}

}  // namespace doortest
