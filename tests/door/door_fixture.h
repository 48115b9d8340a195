// A booted machine with the units' start-up run, and a caller at the far end of a test
// line, so that the door's own logic (what it sends, what it reads) can be checked byte by
// byte.
#pragma once

#include <cstdint>

#include "comm/port_table.h"
#include "door/door_state.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/scripted_keys.h"
#include "tests/support/test_line.h"

namespace doortest {

// The status bar's colours from a board's defaults.
constexpr std::uint8_t kBarNormal = 0x70;     // black on light grey
constexpr std::uint8_t kBarHighlight = 0x74;  // red on light grey

using testsupport::Line;

class DoorTest : public testsupport::MachineTest {
  protected:
    void SetUp() override;
    void TearDown() override;
    // Remote mode on the test line, with the carrier checked.
    void GoRemote();
    testsupport::ScriptedKeys keys_;
    comm::CommPort port_{};
};

}  // namespace doortest
