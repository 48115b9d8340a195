// Software interrupts: a call goes to what the vector names at the moment of the call.
#include "platform/core/cpu.h"

#include <gtest/gtest.h>

#include "tests/support/machine_fixture.h"

namespace {

namespace cpu = platform::cpu;
namespace memory = platform::memory;

// A free user vector, and an address no native routine has been given yet.
constexpr std::uint8_t kVector = 0x60;
constexpr memory::FarPtr kPlaced{0x0010, 0xC800};

void AnswerOne(cpu::Registers& r) {
    r.ax = 1;
}
void AnswerTwo(cpu::Registers& r) {
    r.ax = 2;
}

std::uint16_t Call() {
    cpu::Registers r;
    r.ax = 0xFFFF;
    cpu::Intr(kVector, r);
    return r.ax;
}

using SoftwareInterruptTest = testsupport::MachineTest;

// The same vector called again and again, then pointed elsewhere, then at code that is
// replaced where it lies, then at nothing native: each call reaches what is there now.
TEST_F(SoftwareInterruptTest, ACallReachesWhatTheVectorNamesNow) {
    cpu::SetVector(kVector, cpu::RegisterNative(AnswerOne));
    EXPECT_EQ(Call(), 1);
    EXPECT_EQ(Call(), 1);
    cpu::SetVector(kVector, cpu::RegisterNative(AnswerTwo));
    EXPECT_EQ(Call(), 2);

    cpu::RegisterNativeAt(kPlaced, AnswerOne);
    cpu::SetVector(kVector, kPlaced);
    EXPECT_EQ(Call(), 1);
    cpu::RegisterNativeAt(kPlaced, AnswerTwo);
    EXPECT_EQ(Call(), 2);

    // No native code there: the call returns as an IRET would, registers untouched.
    cpu::SetVector(kVector, memory::FarPtr{0x0000, 0x9000});
    EXPECT_EQ(Call(), 0xFFFF);
}

}  // namespace
