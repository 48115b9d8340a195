// The address space a machine boots with: every boot of a process, the first and each one
// after it, starts from the same zeroed memory.
#include "platform/core/memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "tests/support/machine_fixture.h"

namespace {

namespace memory = platform::memory;

using MemoryBootTest = testsupport::MachineTest;

// Memory as a machine boots it, with what a run left behind everywhere (the last bytes of
// the address space too) and again with nothing left behind: a boot must not show either.
TEST_F(MemoryBootTest, ABootAfterARunStartsFromTheSameMemoryAsTheFirst) {
    const std::vector<std::uint8_t> booted(memory::Ram, memory::Ram + memory::kSize);
    struct Case {
        const char* name;
        std::uint8_t leftBehind;
    } cases[] = {{"every byte written", 0x5A}, {"every byte written as FFh", 0xFF}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::memset(memory::Ram, c.leftBehind, memory::kSize);
        platform::Boot(testsupport::TestConfig());
        const auto first = std::mismatch(booted.begin(), booted.end(), memory::Ram).first;
        EXPECT_EQ(first, booted.end())
            << "first difference at linear address " << std::hex << (first - booted.begin());
    }
}

}  // namespace
