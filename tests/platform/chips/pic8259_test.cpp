// The interrupt controllers through their ports, with native handlers on the vectors.
#include "platform/chips/pic8259.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "platform/core/cpu.h"
#include "platform/core/events.h"
#include "platform/core/io.h"
#include "platform/core/memory.h"
#include "tests/support/machine_fixture.h"

namespace {

namespace cpu = platform::cpu;
namespace io = platform::io;
namespace pic = platform::pic;

constexpr std::uint16_t kMasterCommand = 0x20, kMasterMask = 0x21;
constexpr std::uint16_t kSlaveCommand = 0xA0, kSlaveMask = 0xA1;
constexpr std::uint8_t kEoi = 0x20, kSpecificEoi = 0x60;
constexpr std::uint8_t kReadIrr = 0x0A, kReadIsr = 0x0B;

// What the handlers saw: the vector, and whether interrupts were off while they ran.
struct Taken {
    std::uint8_t vector;
    bool interruptsOff;
    bool operator==(const Taken&) const = default;
};
std::vector<Taken> taken;
bool handlersSendEoi = true;

template <int Irq>
void Handler(cpu::Registers&) {
    std::uint8_t vector = Irq < 8 ? 0x08 + Irq : 0x70 + Irq - 8;
    taken.push_back({vector, !cpu::InterruptsEnabled()});
    if (!handlersSendEoi) return;
    if (Irq >= 8) io::PortOut(kSlaveCommand, kEoi);
    io::PortOut(kMasterCommand, kEoi);
}

template <int... Irq>
void InstallHandlers(std::integer_sequence<int, Irq...>) {
    ((cpu::SetVector(Irq < 8 ? 0x08 + Irq : 0x70 + Irq - 8, cpu::RegisterNative(Handler<Irq>))),
     ...);
}

std::vector<std::uint8_t> Vectors() {
    std::vector<std::uint8_t> v;
    for (const Taken& t : taken) v.push_back(t.vector);
    return v;
}

class PicTest : public testsupport::MachineTest {
  protected:
    void SetUp() override {
        MachineTest::SetUp();
        taken.clear();
        handlersSendEoi = true;
    }
    void InstallAll() { InstallHandlers(std::make_integer_sequence<int, 16>{}); }
    void Open(int irq) {
        if (irq < 8) {
            io::PortOut(kMasterMask, io::PortIn(kMasterMask) & ~(1 << irq));
        } else {
            io::PortOut(kSlaveMask, io::PortIn(kSlaveMask) & ~(1 << (irq - 8)));
        }
    }
    // A fresh rising edge; the line stays high, as a device holds it until serviced.
    void Raise(int irq) {
        pic::SetIrqLevel(std::uint8_t(irq), false);
        pic::SetIrqLevel(std::uint8_t(irq), true);
    }
    std::uint8_t Read(std::uint16_t command, std::uint8_t ocw3) {
        io::PortOut(command, ocw3);
        return io::PortIn(command);
    }
};

TEST_F(PicTest, BiosLeavesTheDocumentedMasksAndVectors) {
    EXPECT_EQ(io::PortIn(kMasterMask), 0xB8);
    EXPECT_EQ(io::PortIn(kSlaveMask), 0x9C);
    EXPECT_EQ(pic::MasterMask(), 0xB8);
    InstallAll();
    for (int irq : {3, 4, 10, 15}) Open(irq);
    for (int irq : {3, 4, 10, 15}) {
        SCOPED_TRACE(irq);
        taken.clear();
        pic::SetIrqLevel(std::uint8_t(irq), true);
        platform::events::SafePoint();
        pic::SetIrqLevel(std::uint8_t(irq), false);
        EXPECT_EQ(Vectors(),
                  std::vector<std::uint8_t>{std::uint8_t(irq < 8 ? 8 + irq : 0x68 + irq)});
    }
}

TEST_F(PicTest, MaskedRequestWaitsInIrrUntilOpened) {
    InstallAll();
    pic::SetIrqLevel(4, true);
    platform::events::SafePoint();
    EXPECT_TRUE(taken.empty());
    EXPECT_EQ(Read(kMasterCommand, kReadIrr) & 0x10, 0x10);
    Open(4);
    platform::events::SafePoint();
    EXPECT_EQ(Vectors(), std::vector<std::uint8_t>{0x0C});
    EXPECT_EQ(Read(kMasterCommand, kReadIrr) & 0x10, 0);
    EXPECT_EQ(Read(kMasterCommand, kReadIsr), 0);
}

TEST_F(PicTest, NothingIsDeliveredWhileInterruptsAreDisabled) {
    InstallAll();
    Open(3);
    bool was = cpu::DisableInterrupts();
    Raise(3);
    platform::events::SafePoint();
    io::PortIn(0x3FD);
    EXPECT_TRUE(taken.empty());
    cpu::RestoreInterrupts(was);
    platform::events::SafePoint();
    EXPECT_EQ(taken, (std::vector<Taken>{{0x0B, true}}));
}

TEST_F(PicTest, PendingRequestsAreTakenInPriorityOrder) {
    InstallAll();
    for (int irq : {3, 4, 5, 7, 11}) Open(irq);
    bool was = cpu::DisableInterrupts();
    for (int irq : {7, 5, 11, 4, 3}) pic::SetIrqLevel(std::uint8_t(irq), true);
    cpu::RestoreInterrupts(was);
    platform::events::SafePoint();
    // The slave sits at IRQ 2's place in the master's order.
    EXPECT_EQ(Vectors(), (std::vector<std::uint8_t>{0x73, 0x0B, 0x0C, 0x0D, 0x0F}));
}

TEST_F(PicTest, InServiceLevelBlocksLowerOnesUntilItsEoi) {
    InstallAll();
    for (int irq : {3, 4, 5}) Open(irq);
    handlersSendEoi = false;
    Raise(4);
    platform::events::SafePoint();
    EXPECT_EQ(pic::MasterInService(), 0x10);
    Raise(5);
    platform::events::SafePoint();
    EXPECT_EQ(Vectors(), std::vector<std::uint8_t>{0x0C});  // 5 waits below 4
    Raise(3);
    platform::events::SafePoint();
    EXPECT_EQ(Vectors(), (std::vector<std::uint8_t>{0x0C, 0x0B}));  // 3 nests above 4
    EXPECT_EQ(Read(kMasterCommand, kReadIsr), 0x18);
    // A non-specific EOI ends the highest level in service: 3, and 4 still blocks 5.
    io::PortOut(kMasterCommand, kEoi);
    EXPECT_EQ(Read(kMasterCommand, kReadIsr), 0x10);
    EXPECT_EQ(Vectors().size(), 2u);
    // A specific EOI for 4 lets 5 in.
    io::PortOut(kMasterCommand, kSpecificEoi | 4);
    platform::events::SafePoint();
    EXPECT_EQ(Vectors(), (std::vector<std::uint8_t>{0x0C, 0x0B, 0x0D}));
    EXPECT_EQ(pic::MasterInService(), 0x20);
}

TEST_F(PicTest, RequestsAreEdgeTriggered) {
    InstallAll();
    Open(4);
    pic::SetIrqLevel(4, true);
    platform::events::SafePoint();
    pic::SetIrqLevel(4, true);  // still high: no new edge
    platform::events::SafePoint();
    EXPECT_EQ(Vectors().size(), 1u);
    Raise(4);
    platform::events::SafePoint();
    EXPECT_EQ(Vectors().size(), 2u);
    // A request withdrawn before it was taken is gone.
    bool was = cpu::DisableInterrupts();
    Raise(4);
    pic::SetIrqLevel(4, false);
    cpu::RestoreInterrupts(was);
    platform::events::SafePoint();
    EXPECT_EQ(Vectors().size(), 2u);
}

// Two boards on one line: it is high while either holds it, so only the first rise and
// a rise after both let go are edges.
TEST_F(PicTest, OutputsSharingALineDriveItTogether) {
    InstallAll();
    Open(4);
    pic::IrqOutput com1{.Irq = 4, .Bit = 0x01}, com3{.Irq = 4, .Bit = 0x04};
    struct Step {
        pic::IrqOutput* Output;
        bool High;
        std::size_t Taken;  // interrupts taken after the step's safe point
    };
    const Step steps[] = {
        {&com1, true, 1},                      // the line rises
        {&com3, true, 1},                      // already high
        {&com1, false, 1},                     // COM3 still holds it
        {&com1, true, 1},                      // so this is no edge either
        {&com3, false, 1}, {&com1, false, 1},  // now it falls
        {&com3, true, 2},                      // and rises again
    };
    for (const Step& step : steps) {
        pic::DriveIrqOutput(step.Output, step.High);
        platform::events::SafePoint();
        EXPECT_EQ(Vectors().size(), step.Taken);
    }
    // An output with no line latches no request anywhere, masked or not.
    const std::uint8_t master = pic::MasterRequests(), slave = pic::SlaveRequests();
    pic::IrqOutput nowhere{};
    pic::DriveIrqOutput(&nowhere, true);
    EXPECT_EQ(pic::MasterRequests(), master);
    EXPECT_EQ(pic::SlaveRequests(), slave);
}

TEST_F(PicTest, SlaveRequestGoesThroughTheCascadeAndNeedsBothEois) {
    InstallAll();
    Open(12);
    handlersSendEoi = false;
    Raise(12);
    platform::events::SafePoint();
    EXPECT_EQ(Vectors(), std::vector<std::uint8_t>{0x74});
    EXPECT_EQ(pic::MasterInService(), 0x04);
    EXPECT_EQ(pic::SlaveInService(), 0x10);
    io::PortOut(kSlaveCommand, kEoi);
    Raise(12);
    platform::events::SafePoint();
    EXPECT_EQ(Vectors().size(), 1u);  // the master still has the cascade in service
    io::PortOut(kMasterCommand, kEoi);
    platform::events::SafePoint();
    EXPECT_EQ(Vectors(), (std::vector<std::uint8_t>{0x74, 0x74}));
}

TEST_F(PicTest, IrqTwoOfTheBusArrivesAsIrqNineAndTheBiosPassesItOn) {
    // Only IRQ 2's vector is hooked; the BIOS's IRQ 9 handler ends the slave's level and
    // calls INT 0Ah, whose handler ends the master's.
    InstallHandlers(std::integer_sequence<int, 2>{});
    Raise(2);
    platform::events::SafePoint();
    EXPECT_EQ(Vectors(), std::vector<std::uint8_t>{0x0A});
    EXPECT_EQ(pic::MasterInService(), 0);
    EXPECT_EQ(pic::SlaveInService(), 0);
}

TEST_F(PicTest, UnexpectedInterruptIsMaskedAndEndedByTheBios) {
    Open(5);
    Open(11);
    Raise(5);
    Raise(11);
    platform::events::SafePoint();
    EXPECT_EQ(pic::MasterMask() & 0x20, 0x20);
    EXPECT_EQ(pic::SlaveMask() & 0x08, 0x08);
    EXPECT_EQ(pic::MasterInService(), 0);
    EXPECT_EQ(pic::SlaveInService(), 0);
}

TEST_F(PicTest, ReinitialisationMovesTheVectorsAndClearsTheMask) {
    InstallAll();
    cpu::SetVector(0x54, cpu::GetVector(0x0C));
    io::PortOut(kMasterCommand, 0x11);
    io::PortOut(kMasterMask, 0x50);
    io::PortOut(kMasterMask, 0x04);
    io::PortOut(kMasterMask, 0x01);
    EXPECT_EQ(io::PortIn(kMasterMask), 0x00);
    Raise(4);
    platform::events::SafePoint();
    EXPECT_EQ(Vectors(), std::vector<std::uint8_t>{0x0C});  // the handler of IRQ 4, via 54h
    EXPECT_EQ(cpu::GetVector(0x54), cpu::GetVector(0x0C));
}

TEST_F(PicTest, PollCommandAcknowledgesTheHighestRequest) {
    Open(3);
    bool was = cpu::DisableInterrupts();
    Raise(3);
    EXPECT_EQ(Read(kMasterCommand, 0x0C), 0x83);
    EXPECT_EQ(pic::MasterInService(), 0x08);
    EXPECT_EQ(Read(kMasterCommand, 0x0C), 0x00);
    cpu::RestoreInterrupts(was);
}

TEST(SystemConfiguration, Int15C0DescribesAnAtOrOnRequestAPs2) {
    struct Case {
        bool ps2;
        std::uint8_t model, submodel, features;
    } cases[] = {{false, 0xFC, 0x01, 0x60}, {true, 0xF8, 0x00, 0x62}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ps2 ? "PS/2" : "AT");
        platform::MachineConfig config = testsupport::TestConfig();
        config.Ps2 = c.ps2;
        platform::Boot(config);
        cpu::Registers r;
        r.ah = 0xC0;
        r.flags = cpu::kCarryFlag;
        cpu::Intr(0x15, r);
        EXPECT_EQ(r.flags & cpu::kCarryFlag, 0);
        EXPECT_EQ(r.ah, 0);
        const std::uint8_t* table = platform::memory::At(r.es, r.bx);
        EXPECT_EQ(table[0] | table[1] << 8, 8);
        EXPECT_EQ(table[2], c.model);
        EXPECT_EQ(table[3], c.submodel);
        EXPECT_EQ(table[5], c.features);
        EXPECT_EQ(platform::memory::ReadByte(0xF000, 0xFFFE), c.model);
        // Micro Channel only on the PS/2; the second 8259 on both.
        EXPECT_EQ((table[5] & 0x02) != 0, c.ps2);
        EXPECT_NE(table[5] & 0x40, 0);
        platform::Shutdown();
    }
}

}  // namespace
