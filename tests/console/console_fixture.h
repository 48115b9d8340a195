// A fresh machine per case with the console unit started, as the program's entry does it.
#pragma once

#include "console/console_unit.h"
#include "tests/support/machine_fixture.h"

namespace consoletest {

class ConsoleTest : public testsupport::MachineTest {
  protected:
    void SetUp() override {
        testsupport::MachineTest::SetUp();
        console::ConsoleUnitInit();
    }
};

template <typename Param>
class ConsoleTestP : public ConsoleTest, public ::testing::WithParamInterface<Param> {};

}  // namespace consoletest
