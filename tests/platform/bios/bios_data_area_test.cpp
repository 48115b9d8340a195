// The BIOS data area at its documented addresses: what the machine leaves there at boot and
// what its services keep there. Addresses and values are written out as a PC's technical
// reference gives them, not taken from the machine's own names, so that a wrong name shows
// here rather than agreeing with itself on both sides of the bus.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>

#include "platform/core/clock.h"
#include "platform/core/cpu.h"
#include "platform/core/events.h"
#include "platform/core/memory.h"
#include "platform/keyboard/keyboard.h"
#include "tests/support/machine_fixture.h"

namespace {

namespace cpu = platform::cpu;
namespace kb = platform::keyboard;
namespace mem = platform::memory;

constexpr std::uint16_t kBiosData = 0x0040;

std::uint8_t Byte(std::uint16_t offset) {
    return mem::ReadByte(kBiosData, offset);
}
std::uint16_t Word(std::uint16_t offset) {
    return mem::ReadWord(kBiosData, offset);
}
std::uint32_t Dword(std::uint16_t offset) {
    return mem::ReadDword(kBiosData, offset);
}

cpu::Registers Call(std::uint8_t interrupt, cpu::Registers r) {
    cpu::Intr(interrupt, r);
    return r;
}

cpu::Registers Ah(std::uint8_t ah, std::uint8_t al = 0) {
    cpu::Registers r;
    r.ah = ah;
    r.al = al;
    return r;
}

// INT 16h function 00h waits for a key: a ring the machine does not see would hang it, so a
// peek asks first.
std::uint16_t TakeKey() {
    const cpu::Registers peek = Call(0x16, Ah(0x01));
    if (peek.flags & cpu::kZeroFlag) {
        ADD_FAILURE() << "no key in the ring";
        return 0;
    }
    return Call(0x16, Ah(0x00)).ax;
}

struct Field {
    const char* Name;
    std::uint16_t Offset;
    int Bytes;  // 1, 2 or 4
    std::uint32_t Expected;
};

std::uint32_t Read(const Field& f) {
    return f.Bytes == 1 ? Byte(f.Offset) : f.Bytes == 2 ? Word(f.Offset) : Dword(f.Offset);
}

void ExpectFields(std::initializer_list<Field> fields) {
    for (const Field& f : fields) {
        SCOPED_TRACE(f.Name);
        EXPECT_EQ(Read(f), f.Expected) << std::hex << "at 0040:" << f.Offset;
    }
}

using BiosDataAreaTest = testsupport::MachineTest;

// The fixture boots a colour AT at 12:00:00 on a clock that stands still.
TEST_F(BiosDataAreaTest, BootLeavesThePowerOnValuesAtTheirAddresses) {
    platform::events::SafePoint();  // where the tick count is brought up to date
    ExpectFields({
        {"equipment: a floppy, 80x25 colour", 0x0010, 2, 0x0021},
        {"keyboard head", 0x001A, 2, 0x001E},
        {"keyboard tail", 0x001C, 2, 0x001E},
        {"shift flags", 0x0017, 1, 0x00},
        {"video mode", 0x0049, 1, 3},
        {"columns", 0x004A, 2, 80},
        {"bytes of a page, 80x25 rounded up", 0x004C, 2, 0x1000},
        {"cursor of page 0", 0x0050, 2, 0x0000},
        {"cursor shape", 0x0060, 2, 0x0607},
        {"active page", 0x0062, 1, 0},
        {"CRTC port", 0x0063, 2, 0x03D4},
        // 43200 s at 1193182/65536 ticks a second.
        {"tick count at noon", 0x006C, 4, 786521},
        {"midnight flag", 0x0070, 1, 0},
        {"keyboard buffer start", 0x0080, 2, 0x001E},
        {"keyboard buffer end", 0x0082, 2, 0x003E},
        {"rows less one", 0x0084, 1, 24},
        {"scan lines a character", 0x0085, 2, 16},
    });
}

class MonochromeBiosDataAreaTest : public testsupport::MachineTest {
    void Configure(platform::MachineConfig& config) override { config.Monochrome = true; }
};

TEST_F(MonochromeBiosDataAreaTest, AMonochromeCardIsWhatTheEquipmentWordAndModeSay) {
    ExpectFields({
        {"equipment: a floppy, 80x25 monochrome", 0x0010, 2, 0x0031},
        {"video mode", 0x0049, 1, 7},
        {"CRTC port", 0x0063, 2, 0x03B4},
        {"cursor shape", 0x0060, 2, 0x0B0C},
        {"scan lines a character", 0x0085, 2, 14},
    });
}

// Keys go into the ring at 0040:001E, a word each (ASCII low, scan code high); the tail at
// 001C is where the next goes, the head at 001A the next to be read.
TEST_F(BiosDataAreaTest, TheKeyboardRingAndItsPointers) {
    ASSERT_TRUE(kb::PushKey({0x1E, 'a', 0}));
    ASSERT_TRUE(kb::PushKey({0x30, 'b', 0}));
    ExpectFields({
        {"first key", 0x001E, 2, 0x1E61},
        {"second key", 0x0020, 2, 0x3062},
        {"head", 0x001A, 2, 0x001E},
        {"tail", 0x001C, 2, 0x0022},
    });
    EXPECT_EQ(TakeKey(), 0x1E61);
    EXPECT_EQ(Word(0x001A), 0x0020);

    // A program that empties the buffer as DOS programs do, head := tail, has no key left.
    mem::WriteWord(kBiosData, 0x001A, Word(0x001C));
    EXPECT_NE(Call(0x16, Ah(0x01)).flags & cpu::kZeroFlag, 0);

    // A key a program stores itself at the tail is read like a typed one.
    mem::WriteWord(kBiosData, 0x0022, 0x2C7A);
    mem::WriteWord(kBiosData, 0x001C, 0x0024);
    EXPECT_EQ(TakeKey(), 0x2C7A);
}

// Bit 0 is the right Shift key, bit 1 the left, bit 2 Ctrl, bit 3 Alt.
TEST_F(BiosDataAreaTest, TheShiftFlagsByteIsTheOneAtOffset17h) {
    ASSERT_TRUE(kb::PushKey({0x52, 0x00, kb::kLeftShift}));  // Shift+Ins
    EXPECT_EQ(TakeKey(), 0x5200);
    EXPECT_EQ(Byte(0x0017) & 0x0F, 0x02);
    mem::WriteByte(kBiosData, 0x0017, 0x09);  // right Shift and Alt, as a program sees them
    EXPECT_EQ(Call(0x16, Ah(0x02)).al, 0x09);
}

TEST_F(BiosDataAreaTest, TheVideoServiceKeepsCursorModeAndRowsThere) {
    cpu::Registers cursor = Ah(0x02);
    cursor.dh = 5;   // row
    cursor.dl = 10;  // column
    Call(0x10, cursor);
    cpu::Registers shape = Ah(0x01);
    shape.cx = 0x0D0E;
    Call(0x10, shape);
    ExpectFields({
        {"cursor of page 0: row high, column low", 0x0050, 2, 0x050A},
        {"cursor shape: start line high, end line low", 0x0060, 2, 0x0D0E},
    });

    Call(0x10, Ah(0x11, 0x12));  // the 8x8 font: 50 rows on this VGA
    ExpectFields({
        {"rows less one", 0x0084, 1, 49},
        {"scan lines a character", 0x0085, 2, 8},
        {"bytes of a page, 80x50 rounded up", 0x004C, 2, 0x2000},
    });

    Call(0x10, Ah(0x00, 0x07));
    ExpectFields({
        {"video mode", 0x0049, 1, 7},
        {"CRTC port", 0x0063, 2, 0x03B4},
        {"rows less one", 0x0084, 1, 24},
        {"cursor of page 0", 0x0050, 2, 0x0000},
    });
}

// A day has 1573040 ticks (1800B0h): the count runs from 0 to 1573039 and starts again at 0
// at midnight, when the flag at 0040:0070 is raised. The count is the doubleword at 006Ch and
// what INT 1Ah function 00h hands over in CX:DX.
TEST_F(BiosDataAreaTest, TheTickCountRunsThroughADayOf1573040Ticks) {
    struct Case {
        const char* Name;
        platform::clock::DateTime At;
        std::uint32_t Count;
    } cases[] = {
        {"midnight", {2026, 12, 22, 2, 0, 0, 0, 0}, 0},
        {"one second", {2026, 12, 22, 2, 0, 0, 1, 0}, 18},
        {"one hour", {2026, 12, 22, 2, 1, 0, 0, 0}, 65543},
        {"23:59:59.80", {2026, 12, 22, 2, 23, 59, 59, 80}, 1573039},
        {"the last hundredth of the day", {2026, 12, 22, 2, 23, 59, 59, 99}, 1573039},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        platform::clock::UseFixedClock(c.At);
        platform::events::SafePoint();
        EXPECT_EQ(Dword(0x006C), c.Count);
        const cpu::Registers r = Call(0x1A, Ah(0x00));
        EXPECT_EQ(std::uint32_t(r.cx) << 16 | r.dx, c.Count);
    }
    EXPECT_EQ(Dword(0x006C), 0x001800AFu);  // 1800B0h less one

    platform::clock::Advance(20);  // past midnight
    platform::events::SafePoint();
    EXPECT_EQ(Dword(0x006C), 0u);
    EXPECT_EQ(Byte(0x0070), 1);
    EXPECT_EQ(Call(0x1A, Ah(0x00)).al, 1);  // handed over once
    EXPECT_EQ(Byte(0x0070), 0);
}

}  // namespace
