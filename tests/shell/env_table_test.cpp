// The private environment: reads from DOS until the first change, then from the table.
#include "shell/env_table.h"

#include "comm/port_table.h"
#include "tests/support/machine_fixture.h"

namespace {

class EnvTableTest : public testsupport::MachineTest {
  protected:
    // Three entries in mixed case, so the tests can tell names taken over as they stand from names
    // that SetEnvVar puts in capitals.
    void Configure(platform::MachineConfig& c) override {
        c.Environment = {"PCEXPRESS=C:\\PCE", "Path=C:\\DOS;C:\\UTIL", "prompt=$p$g"};
    }
    void SetUp() override {
        testsupport::MachineTest::SetUp();
        comm::CommUnitInit();
        shell::EnvTableReset();
    }
};

TEST_F(EnvTableTest, NamesCompareWithoutRegardToCase) {
    EXPECT_EQ(shell::GetEnvVar("pcexpress").View(), "C:\\PCE");
    EXPECT_EQ(shell::GetEnvVar("PATH").View(), "C:\\DOS;C:\\UTIL");
    // PCE is only the start of PCEXPRESS: a name has to match up to the equals sign.
    EXPECT_EQ(shell::GetEnvVar("PCE").View(), "");
    EXPECT_EQ(shell::GetEnvVar("NOTHERE").View(), "");
    EXPECT_EQ(shell::EnvTable, nullptr);
}

TEST_F(EnvTableTest, SettingLoadsTheTableReplacesAddsAndRemoves) {
    shell::SetEnvVar("prompt=[door] $p$g");
    ASSERT_NE(shell::EnvTable, nullptr);
    // The prompt was replaced in its own slot, so the count stays at the three loaded entries.
    EXPECT_EQ(shell::EnvCount, 3);
    EXPECT_EQ(shell::GetEnvVar("Prompt").View(), "[door] $p$g");
    EXPECT_EQ(shell::EnvTable[2]->View(), "PROMPT=[door] $p$g");
    EXPECT_EQ(shell::EnvTable[1]->View(), "Path=C:\\DOS;C:\\UTIL");  // loaded names keep case

    shell::SetEnvVar("new=1");
    EXPECT_EQ(shell::EnvCount, 4);
    EXPECT_EQ(shell::EnvTable[3]->View(), "NEW=1");

    shell::SetEnvVar("PATH=");
    // Removing an entry leaves a null slot and moves nothing, so code that walks the table has to
    // skip nulls.
    EXPECT_EQ(shell::EnvTable[1], nullptr);
    EXPECT_EQ(shell::GetEnvVar("path").View(), "");

    // A text without an equals sign and the removal of an absent name both leave the count at 4.
    shell::SetEnvVar("NOEQUALS");
    shell::SetEnvVar("ABSENT=");
    EXPECT_EQ(shell::EnvCount, 4);
    // The door's own DOS environment is untouched.
    EXPECT_EQ(shell::GetEnvVar("PCEXPRESS").View(), "C:\\PCE");
}

}  // namespace
