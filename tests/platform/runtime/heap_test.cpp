// The program's heap inside its DOS memory block: nil when exhausted, freed blocks reused.
#include "platform/runtime/heap.h"

#include <vector>

#include "platform/core/memory.h"
#include "tests/support/machine_fixture.h"

namespace {

using HeapTest = testsupport::MachineTest;

TEST_F(HeapTest, HeapReturnsNothingWhenExhaustedAndReusesFreedBlocks) {
    std::vector<void*> blocks;
    while (void* p = platform::heap::GetMem(60000)) blocks.push_back(p);
    EXPECT_FALSE(blocks.empty());
    EXPECT_LT(platform::heap::MaxAvail(), 60000u);
    for (void* p : blocks) {
        EXPECT_TRUE(platform::memory::InRam(p));
        platform::heap::FreeMem(p, 60000);
    }
    EXPECT_EQ(platform::heap::MaxAvail(), platform::heap::Size());
}

}  // namespace
