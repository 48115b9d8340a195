/*
 * Tests the chip detection, FIFO switching, state saving and port tables of the UART code on
 * simulated chips. A typical test places a chip at an address, prepares its registers directly,
 * calls one routine and compares registers, vectors or the recorded FIFO control writes. OddChip
 * stands in where a test needs unusual register bits, and Ps2Test adds a BIOS answer so that the
 * COM3 and COM4 addresses can follow the machine model. The port tables are shared state, so the
 * loops that change them set them up again for each case.
 */
#include "comm/uart_detect.h"

#include <gtest/gtest.h>

#include <vector>

#include "comm/comm_util.h"
#include "platform/core/memory.h"
#include "tests/comm/uart_fixture.h"

namespace {

using namespace comm;
using namespace uarttest;
namespace cpu = platform::cpu;

// --- type detection and the FIFO ---
TEST_F(UartTest, DetectUartNamesEachChipAndLeavesItsFifoAsItWas) {
    // fcrWrites is the exact trace on the FIFO control register. C1h asks for the FIFO with
    // trigger level 14, after which the identification bits tell the chips apart; 01h, 00h then
    // switches it off where no working FIFO was on before. The 8250B row is empty because
    // detection ends before the FIFO is tried.
    struct Case {
        const char* name;
        ChipType type;
        bool fifoBefore;
        std::uint8_t detected;
        bool fifoAfter;
        std::vector<std::uint8_t> fcrWrites;
    } cases[] = {
        {"8250B", ChipType::U8250B, false, Uart8250B, false, {}},
        {"16450", ChipType::U16450, false, Uart16450, false, {0xC1, 0x01, 0x00}},
        {"16550", ChipType::U16550, false, Uart16550, false, {0xC1, 0x01, 0x00}},
        {"16550 asked for its FIFO", ChipType::U16550, true, Uart16550, false, {0xC1, 0x01, 0x00}},
        {"16550A, FIFO off", ChipType::U16550A, false, Uart16550A, false, {0xC1, 0x01, 0x00}},
        {"16550A, FIFO on", ChipType::U16550A, true, Uart16550A, true, {0xC1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Com1(c.type);
        if (c.fifoBefore) SetFifo(kCom1Base, true, 1);
        if (c.type != ChipType::U8250B) Poke(kCom1Base, 7, 0x5A);
        RegisterSpy fcr;
        fcr.Attach(chip, kCom1Base, 2);
        // The second round starts from what the first left, so a detection that changed the FIFO
        // state would show up here. The flag itself makes no difference to the result for these
        // chips.
        for (bool check : {false, true}) {
            fcr.Writes.clear();
            EXPECT_EQ(DetectUart(kCom1Base, check), c.detected);
            EXPECT_EQ(fcr.Writes, c.fcrWrites);
            EXPECT_EQ(FifoEnabled(kCom1Base), c.fifoAfter);
        }
        fcr.Detach();
        EXPECT_TRUE(UartPresent(kCom1Base));
        if (c.type != ChipType::U8250B) {
            EXPECT_EQ(Peek(kCom1Base, 7), 0x5A);
        }
    }
}

// A register block on the bus that behaves as a test asks: the IIR's FIFO bits once the FIFO
// is asked for, and bits that a real chip never shows.
struct OddChip {
    std::uint8_t regs[8] = {};
    std::uint8_t fifoBits = 0;  // IIR bits 7-6 while the FIFO is on
    std::uint8_t stuckIer = 0;  // IER bits that always read 1
    std::uint8_t extraIir = 0;  // IIR bits that always read 1
    bool fifoOn = false;
    std::vector<std::uint8_t> fcrWrites;
    int id = -1;

    // The IIR and the FIFO control register share offset 2: a read is answered from the flags,
    // while a write goes to Out's log. Bit 0 set means that no interrupt is pending.
    static std::uint8_t In(void* context, std::uint16_t port) {
        auto* chip = static_cast<OddChip*>(context);
        int offset = port & 7;
        // The stuck bits are added on the read and not stored, so regs[1] still shows exactly what
        // was last written.
        if (offset == 1) return chip->regs[1] | chip->stuckIer;
        if (offset == 2) return 0x01 | chip->extraIir | (chip->fifoOn ? chip->fifoBits : 0);
        return chip->regs[offset];
    }
    static void Out(void* context, std::uint16_t port, std::uint8_t value) {
        auto* chip = static_cast<OddChip*>(context);
        int offset = port & 7;
        if (offset == 2) {
            chip->fcrWrites.push_back(value);
            chip->fifoOn = (value & 0x01) != 0;
            return;
        }
        chip->regs[offset] = value;
    }
    // Claims eight ports with this object as the context, so it must stay at its place in memory
    // until the destructor releases them. The base has to be a multiple of 8, since In and Out
    // take the register number from the low three bits of the port.
    void Attach(std::uint16_t base) {
        id =
            platform::io::Claim(platform::io::Device{base, std::uint16_t(base + 7), In, Out, this});
    }
    // id stays -1 until Attach has run. The release lets the next loop pass claim the same address
    // with a new OddChip.
    ~OddChip() {
        if (id >= 0) platform::io::Release(id);
    }
};

constexpr std::uint16_t kOddBase = 0x300;

TEST_F(UartTest, AFifoThatReportsBitsZeroOneCountsAsNone) {
    OddChip odd;
    // Bits 7-6 read 01 here, where a 16550A shows 11. Offset 7 is plain storage and passes as a
    // scratch register, so the answer falls back to 16450.
    odd.fifoBits = 0x40;
    odd.Attach(kOddBase);
    EXPECT_EQ(DetectUart(kOddBase, true), Uart16450);
    // And it is switched off again, as any FIFO that was not on before.
    EXPECT_EQ(odd.fcrWrites, (std::vector<std::uint8_t>{0xC1, 0x01, 0x00}));
}

TEST_F(UartTest, UartPresentNeedsBothPresenceTests) {
    // Each failing row breaks one condition: IER high bits that should read 0, IIR bits 5-4 that
    // should read 0, or an IER that has to take a 0 written to it.
    struct Case {
        const char* name;
        std::uint8_t stuckIer, extraIir;
        bool present;
    } cases[] = {
        {"plain chip", 0, 0, true},
        {"IER high bits set", 0x10, 0, false},
        {"IIR bits 5-4 set", 0, 0x30, false},
        {"IER does not take 0", 0x01, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OddChip odd;
        odd.stuckIer = c.stuckIer;
        odd.extraIir = c.extraIir;
        // A value other than 0, so that a presence test which leaves the register cleared is
        // noticed.
        odd.regs[1] = 0x05;
        odd.Attach(kOddBase);
        EXPECT_EQ(UartPresent(kOddBase), c.present);
        EXPECT_EQ(DetectUart(kOddBase, true) != UartNone, c.present);
        // The presence test gives IER back as it found it.
        EXPECT_EQ(odd.regs[1], 0x05);
    }
    // Nothing on the bus at all: every port reads FFh.
    EXPECT_FALSE(UartPresent(0x4220));
    EXPECT_EQ(DetectUart(0x4220, true), UartNone);
}

TEST_F(UartTest, SetFifoChoosesTheTriggerLevel) {
    // The level is rounded down to one the chip has, 1, 4, 8 or 14, coded in bits 7-6: 7 gives 4
    // and so 41h, 13 gives 8 and so 81h. A level of 0 counts as 1, and switching off ignores the
    // level.
    struct Case {
        bool enable;
        std::uint8_t trigger, fcr;
    } cases[] = {{true, 0, 0x01},  {true, 3, 0x01},   {true, 4, 0x41},
                 {true, 7, 0x41},  {true, 8, 0x81},   {true, 13, 0x81},
                 {true, 14, 0xC1}, {true, 255, 0xC1}, {false, 14, 0x00}};
    Com1(ChipType::U16550A);
    RegisterSpy fcr;
    fcr.Attach(chip, kCom1Base, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.enable << " " << int(c.trigger));
        fcr.Writes.clear();
        SetFifo(kCom1Base, c.enable, c.trigger);
        // The FIFO is first switched on with 01h and then given its final value, also when that
        // value is 00h.
        EXPECT_EQ(fcr.Writes, (std::vector<std::uint8_t>{0x01, c.fcr}));
        EXPECT_EQ(FifoEnabled(kCom1Base), c.enable);
    }
    fcr.Detach();
}

// --- saved state ---
TEST_F(UartTest, SaveAndRestoreCoverTheRegistersFifoAndVector) {
    // The saved layout is IER in byte 1, MCR in 2, LCR in 3, the divisor in 4 and 5 with its low
    // byte first, the FIFO state in 6 and the vector in 8 to 11. Bytes 0 and 7 are not written.
    struct Case {
        const char* name;
        ChipType type;
        bool fifo;
        std::uint8_t savedIdent;  // byte 6; 0xEE: left as it was
    } cases[] = {
        {"16550A with FIFO", ChipType::U16550A, true, 0xC1},
        {"16550A without FIFO", ChipType::U16550A, false, 0x01},
        {"16450", ChipType::U16450, false, 0xEE},
    };
    const platform::memory::FarPtr handler{0x1234, 0xABCD};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Com1(c.type);
        Poke(kCom1Base, 1, 0x05);
        Poke(kCom1Base, 4, 0x0B);
        PokeDivisor(kCom1Base, 0x0180, 0x1B);
        SetFifo(kCom1Base, c.fifo, 14);
        cpu::SetVector(kCom1Vector, handler);

        PortState state;
        for (std::uint8_t& b : state.Bytes) b = 0xEE;
        SaveUartState(kCom1Base, state);
        // Byte 6 is the IIR with nothing pending: the FIFO bits and "none pending".
        const std::uint8_t expected[12] = {0xEE,         0x05, 0x0B, 0x1B, 0x80, 0x01,
                                           c.savedIdent, 0xEE, 0x34, 0x12, 0xCD, 0xAB};
        for (int k = 0; k < 12; ++k) EXPECT_EQ(state.Bytes[k], expected[k]) << "byte " << k;
        EXPECT_EQ(FifoEnabled(kCom1Base), c.fifo);

        // Another program changes everything.
        Poke(kCom1Base, 1, 0x00);
        Poke(kCom1Base, 4, 0x00);
        PokeDivisor(kCom1Base, 0x0001, 0x03);
        // The FIFO goes to the opposite state, so a restore that ignored byte 6 would fail in both
        // 16550A rows.
        SetFifo(kCom1Base, !c.fifo, 14);
        cpu::SetVector(kCom1Vector, platform::memory::FarPtr{0x0000, 0x0070});

        RestoreUartState(kCom1Base, state);
        EXPECT_EQ(Peek(kCom1Base, 1), 0x05);
        EXPECT_EQ(Peek(kCom1Base, 4), 0x0B);
        EXPECT_EQ(Peek(kCom1Base, 3), 0x1B);
        EXPECT_EQ(chip->Divisor(), 0x0180);
        if (c.type == ChipType::U16550A) {
            EXPECT_EQ(FifoEnabled(kCom1Base), c.fifo);
        }
        EXPECT_EQ(cpu::GetVector(kCom1Vector), handler);
    }
}

// The vector belongs to a table entry with the same base address. With no entry for 3000h, bytes 8
// to 11 are neither filled on save nor used on restore.
TEST_F(UartTest, AnAddressOutsideTheTablesHasNoVectorToSaveOrRestore) {
    chip = Board(5, ChipType::U16550A, 0x3000, 5);
    platform::memory::FarPtr vectors[2] = {cpu::GetVector(0x0B), cpu::GetVector(0x0C)};
    PortState state;
    for (std::uint8_t& b : state.Bytes) b = 0xEE;
    SaveUartState(0x3000, state);
    for (int k = 8; k < 12; ++k) EXPECT_EQ(state.Bytes[k], 0xEE) << k;
    for (int k = 8; k < 12; ++k) state.Bytes[k] = 0x42;
    RestoreUartState(0x3000, state);
    EXPECT_EQ(cpu::GetVector(0x0B), vectors[0]);
    EXPECT_EQ(cpu::GetVector(0x0C), vectors[1]);
    // A restore that used the bytes anyway would have put 4242h:4242h into some vector, so all 256
    // are searched.
    for (int v = 0; v < 256; ++v) {
        EXPECT_NE(cpu::GetVector(std::uint8_t(v)), (platform::memory::FarPtr{0x4242, 0x4242})) << v;
    }
}

// COM1 (IRQ 4, vector 0Ch) and COM6 (IRQ 7, vector 0Fh) share the address, so a search that
// stopped at the first match would miss the second vector.
TEST_F(UartTest, RestoreSetsTheVectorOfEveryEntryAtThatAddress) {
    Com1(ChipType::U16550A);
    SetPortResources(5, kCom1Base, 7, 0);  // COM6 named at COM1's address too
    PortState state;
    for (std::uint8_t& b : state.Bytes) b = 0;
    state.Bytes[8] = 0x78;
    state.Bytes[9] = 0x56;
    state.Bytes[10] = 0x34;
    state.Bytes[11] = 0x12;
    RestoreUartState(kCom1Base, state);
    EXPECT_EQ(cpu::GetVector(0x0C), (platform::memory::FarPtr{0x5678, 0x1234}));
    EXPECT_EQ(cpu::GetVector(0x0F), (platform::memory::FarPtr{0x5678, 0x1234}));
}

// --- resources ---
TEST_F(UartTest, SetPortResourcesFillsTheTables) {
    // A zero means that the value was not given. A missing vector comes from the IRQ: 5 gives 08h
    // + 5 = 0Dh, 10 gives 70h + 2 = 72h. A missing IRQ comes from the vector the other way, so 71h
    // gives 9. With both missing the table entry stays, and with both given they are taken as they
    // are, even 7 with 50h.
    struct Case {
        std::uint8_t comIndex;
        std::uint16_t base;
        std::uint8_t irq, vector;
        std::uint16_t wantBase;
        std::uint8_t wantIrq, wantVector;
        // Setting COM3 or COM4 turns the scheme to 3, which stops SelectCom34 from replacing the
        // entry later; the other ports leave it at 2.
        std::uint8_t wantScheme;
    } cases[] = {
        {1, 0, 5, 0, 0x2F8, 5, 0x0D, 2},    {1, 0, 10, 0, 0x2F8, 10, 0x72, 2},
        {1, 0, 0, 0x0A, 0x2F8, 2, 0x0A, 2}, {1, 0, 0, 0x71, 0x2F8, 9, 0x71, 2},
        {1, 0, 7, 0x50, 0x2F8, 7, 0x50, 2}, {1, 0x2F0, 0, 0, 0x2F0, 3, 0x0B, 2},
        {0, 0, 0, 0, 0x3F8, 4, 0x0C, 2},    {2, 0x3E8, 0, 0, 0x3E8, 4, 0x0C, 3},
        {3, 0, 5, 0, 0x2E8, 5, 0x0D, 3},    {7, 0x6000, 15, 0, 0x6000, 15, 0x77, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.comIndex) << " " << std::hex << c.base << " "
                                        << int(c.irq) << " " << int(c.vector));
        ResetUartTables();
        // A stale code shows that success really clears CommResult.
        CommResult = 77;
        SetPortResources(c.comIndex, c.base, c.irq, c.vector);
        EXPECT_EQ(CommResult, 0);
        EXPECT_EQ(UartBaseTable[c.comIndex], c.wantBase);
        EXPECT_EQ(UartIrqTable[c.comIndex], c.wantIrq);
        EXPECT_EQ(UartVectorTable[c.comIndex], c.wantVector);
        EXPECT_EQ(Com34Scheme, c.wantScheme);
    }
    // Through the driver table too, and a port past COM8 changes nothing.
    ResetUartTables();
    PortDriver.SetPortResources(8, 0x1234, 5, 0);
    EXPECT_EQ(CommResult, InvalidArgument);
    const std::uint16_t bases[8] = {0x3F8, 0x2F8, 0x3E8, 0x2E8, 0x4220, 0x4228, 0x5220, 0x5228};
    for (int k = 0; k < 8; ++k) EXPECT_EQ(UartBaseTable[k], bases[k]);
}

// --- PS/2 test and the COM3/COM4 choice ---
// A BIOS whose system-configuration service answers as the test says; everything else goes
// to the machine's own INT 15h.
struct FakeConfigBios {
    // The handler gets nothing but the registers, so its answers have to be static. Machine sets
    // them for each case.
    static inline bool answers = false;
    static inline bool leavesNull = false;
    static inline platform::memory::FarPtr table;
    static inline platform::memory::FarPtr next;
    static void Int15(cpu::Registers& r) {
        // Other INT 15h functions must still reach the previous handler, or the rest of the
        // machine would lose them.
        if (r.ah != 0xC0) {
            if (auto n = cpu::NativeAt(next)) n(r);
            return;
        }
        if (!answers) {
            // Carry with AH = 86h is the BIOS answer for a function it does not have.
            r.ah = 0x86;
            r.flags |= cpu::kCarryFlag;
            return;
        }
        r.flags &= ~cpu::kCarryFlag;
        r.ah = 0;
        if (!leavesNull) {
            r.es = table.Segment;
            r.bx = table.Offset;
        }
    }
};

class Ps2Test : public UartTest {
  protected:
    std::uint8_t* tableBytes = nullptr;
    void SetUp() override {
        UartTest::SetUp();
        ASSERT_TRUE(AllocChecked(tableBytes, 16));
        FakeConfigBios::table = platform::memory::FarOf(tableBytes);
        // The old vector has to be read before the new one is set; otherwise Int15 would pass
        // calls on to itself.
        FakeConfigBios::next = cpu::GetVector(0x15);
        cpu::SetVector(0x15, cpu::RegisterNative(FakeConfigBios::Int15));
        Machine(0xFC, false, false, 0, 0);
    }
    void TearDown() override {
        FreeAndNil(tableBytes, 16);
        UartTest::TearDown();
    }
    void Machine(std::uint8_t modelByte, bool answers, bool leavesNull, std::uint8_t model,
                 std::uint8_t submodel) {
        // F000:FFFE holds the BIOS model byte. The table below starts with its length as a word,
        // 8, and has the model and submodel in bytes 2 and 3.
        platform::memory::WriteByte(0xF000, 0xFFFE, modelByte);
        FakeConfigBios::answers = answers;
        FakeConfigBios::leavesNull = leavesNull;
        tableBytes[0] = 8;
        tableBytes[1] = 0;
        tableBytes[2] = model;
        tableBytes[3] = submodel;
    }
    void PS2() { Machine(0xFC, true, false, 0xFC, 0x04); }
};

TEST_F(Ps2Test, IsPS2ReadsTheModelByteAndTheConfigurationTable) {
    // The model byte is a first filter: FFh, FEh and FDh say no although the table would say PS/2.
    // After that the table decides. FAh and F8h count with submodel 0, F8h does not with 80h, and
    // FCh counts with submodel 4 but not with 3 or 0.
    struct Case {
        const char* name;
        std::uint8_t modelByte;
        bool answers, leavesNull;
        std::uint8_t model, submodel;
        bool ps2;
    } cases[] = {
        {"PC model byte", 0xFF, true, false, 0xFA, 0x00, false},
        {"XT model byte", 0xFE, true, false, 0xFA, 0x00, false},
        {"PCjr model byte", 0xFD, true, false, 0xFA, 0x00, false},
        {"AT without the service", 0xFC, false, false, 0xFA, 0x00, false},
        {"service leaves ES:BX at 0:0", 0xFC, true, true, 0xFA, 0x00, false},
        {"PS/2 model 30", 0xFA, true, false, 0xFA, 0x00, true},
        {"PS/2 model 80", 0xF8, true, false, 0xF8, 0x00, true},
        {"submodel bit 7", 0xF8, true, false, 0xF8, 0x80, false},
        {"PS/2 model 50", 0xFC, true, false, 0xFC, 0x04, true},
        {"AT submodel 3", 0xFC, true, false, 0xFC, 0x03, false},
        {"AT submodel 0", 0xFC, true, false, 0xFC, 0x00, false},
        {"table says FD", 0xFC, true, false, 0xFD, 0x00, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine(c.modelByte, c.answers, c.leavesNull, c.model, c.submodel);
        EXPECT_EQ(IsPS2(), c.ps2);
    }
}

TEST_F(Ps2Test, SelectCom34FollowsTheScheme) {
    // Scheme 0 forces the PS/2 addresses and 1 the AT ones, whatever the machine. Scheme 2 asks
    // IsPS2, and with 3 or 7 the tables are left alone.
    struct Case {
        std::uint8_t scheme;
        bool ps2;
        std::uint16_t com3Base, com4Base;
        std::uint8_t com3Irq, com3Vector;
    } cases[] = {
        {0, false, 0x3220, 0x3228, 3, 0x0B}, {1, true, 0x3E8, 0x2E8, 4, 0x0C},
        {2, true, 0x3220, 0x3228, 3, 0x0B},  {2, false, 0x3E8, 0x2E8, 4, 0x0C},
        {3, true, 0x1111, 0x2222, 9, 0x71},  {7, true, 0x1111, 0x2222, 9, 0x71},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.scheme) << " ps2 " << c.ps2);
        if (c.ps2) {
            PS2();
        } else {
            Machine(0xFC, false, false, 0, 0);
        }
        // Values that no scheme sets, so an untouched entry can be told from a rewritten one.
        UartBaseTable[2] = 0x1111;
        UartBaseTable[3] = 0x2222;
        UartIrqTable[2] = 9;
        UartVectorTable[2] = 0x71;
        Com34Scheme = c.scheme;
        for (std::uint8_t k = 0; k < 8; ++k) SelectCom34(k);
        EXPECT_EQ(UartBaseTable[2], c.com3Base);
        EXPECT_EQ(UartBaseTable[3], c.com4Base);
        EXPECT_EQ(UartIrqTable[2], c.com3Irq);
        EXPECT_EQ(UartVectorTable[2], c.com3Vector);
        EXPECT_EQ(UartBaseTable[0], 0x3F8);
        EXPECT_EQ(UartBaseTable[1], 0x2F8);
    }
}

TEST_F(Ps2Test, OpeningCom3UsesTheMachinesAddresses) {
    struct Case {
        const char* name;
        bool ps2;
        std::uint16_t base;
        std::uint8_t irq, vector;
    } cases[] = {{"AT", false, 0x3E8, 4, 0x0C}, {"PS/2", true, 0x3220, 3, 0x0B}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetUartTables();
        if (c.ps2) {
            PS2();
        } else {
            Machine(0xFC, false, false, 0, 0);
        }
        Board(3, ChipType::U16550A, c.base, c.irq);
        CommPort* port = nullptr;
        PortDriver.OpenPort(port, 2, 9600, 0, 8, 1, 100, 100, 0x40);
        ASSERT_NE(port, nullptr);
        EXPECT_EQ(port->BaseAddr, c.base);
        EXPECT_EQ(port->Irq, c.irq);
        EXPECT_EQ(port->IntVector, c.vector);
        EXPECT_EQ(cpu::GetVector(c.vector), UartEntryAddress[1]);
        wire.FarSend("com3");
        ASSERT_TRUE(RunUntil([&] { return port->InCount == 4; }));
        PortDriver.ClosePort(port);
    }
    // After SetPortResources for COM3 the tables stay as set, even on a PS/2.
    ResetUartTables();
    PS2();
    // This sets the scheme to 3. Left at 2, the PS/2 machine would turn COM3 to 3220h when the
    // port is opened.
    SetPortResources(2, 0x3E8, 4, 0);
    Board(3, ChipType::U16550A, 0x3E8, 4);
    CommPort* port = nullptr;
    PortDriver.OpenPort(port, 2, 9600, 0, 8, 1, 100, 100, 0x40);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->BaseAddr, 0x3E8);
    EXPECT_EQ(UartBaseTable[2], 0x3E8);
    PortDriver.ClosePort(port);
}

}  // namespace
