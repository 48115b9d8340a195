// Expanded memory behind INT 67h and extended memory through the XMS entry point: found as a
// program finds them, pages that keep what was written through the frame, moves both ways.
#include <cstring>

#include "platform/core/cpu.h"
#include "platform/core/memory.h"
#include "platform/memory/ems.h"
#include "platform/memory/xms.h"
#include "tests/support/machine_fixture.h"

namespace {

namespace mem = platform::memory;
using platform::cpu::Registers;

Registers Ems(std::uint16_t ax, Registers r = {}) {
    r.ax = ax;
    platform::cpu::Intr(0x67, r);
    return r;
}

bool EmsNamed() {
    mem::FarPtr v = platform::cpu::GetVector(0x67);
    return std::memcmp(mem::At(v.Segment, 10), "EMMXXXX0", 8) == 0;
}

Registers Xms(std::uint16_t ax, Registers r = {}) {
    Registers q;
    q.ax = 0x4310;
    platform::cpu::Intr(0x2F, q);
    r.ax = ax;
    platform::cpu::NativeHandler entry = platform::cpu::NativeAt(mem::FarPtr{q.bx, q.es});
    if (entry != nullptr) entry(r);
    return r;
}

class MemoryManagersTest : public testsupport::MachineTest {
  protected:
    void Configure(platform::MachineConfig& c) override {
        c.EmsKb = 64;  // four pages
        c.XmsKb = 128;
    }
};

TEST_F(MemoryManagersTest, EmsPagesKeepWhatTheFrameHeldWhenRemapped) {
    ASSERT_TRUE(EmsNamed());
    EXPECT_EQ(Ems(0x4000).ah, 0);
    EXPECT_EQ(Ems(0x4600).al, 0x32);
    Registers frame = Ems(0x4100);
    EXPECT_EQ(frame.bx, platform::ems::kFrameSegment);
    Registers alloc;
    alloc.bx = 5;
    EXPECT_EQ(Ems(0x4300, alloc).ah, platform::ems::kNotEnoughTotal);
    alloc.bx = 3;
    alloc = Ems(0x4300, alloc);
    ASSERT_EQ(alloc.ah, 0);
    Registers second;
    second.bx = 2;
    EXPECT_EQ(Ems(0x4300, second).ah, platform::ems::kNotEnoughFree);
    Registers map;
    map.dx = alloc.dx;
    for (std::uint16_t page = 0; page < 3; ++page) {
        map.bx = page;
        ASSERT_EQ(Ems(0x4400, map).ah, 0);
        std::memset(mem::At(frame.bx, 0), 0x40 + page, 16 * 1024);
    }
    map.bx = 3;
    EXPECT_EQ(Ems(0x4400, map).ah, platform::ems::kLogicalPageOutOfRange);
    map.bx = 1;
    Ems(0x4400, map);
    EXPECT_EQ(mem::ReadByte(frame.bx, 0x3FFF), 0x41);
    map.bx = 0xFFFF;
    Ems(0x4400, map);
    map.bx = 2;
    Ems(0x4400, map);
    EXPECT_EQ(mem::ReadByte(frame.bx, 0), 0x42);
    Registers release;
    release.dx = alloc.dx;
    EXPECT_EQ(Ems(0x4500, release).ah, 0);
    EXPECT_EQ(Ems(0x4500, release).ah, platform::ems::kInvalidHandle);
    EXPECT_EQ(platform::ems::FreePages(), 4);
}

TEST_F(MemoryManagersTest, XmsMovesBetweenConventionalMemoryAndABlock) {
    Registers q;
    q.ax = 0x4300;
    platform::cpu::Intr(0x2F, q);
    EXPECT_EQ(q.al, 0x80);
    EXPECT_EQ(Xms(0x0000).ax, 0x0300);
    Registers alloc;
    alloc.dx = 200;
    EXPECT_EQ(Xms(0x0900, alloc).ax, 0);
    alloc.dx = 100;
    alloc = Xms(0x0900, alloc);
    ASSERT_EQ(alloc.ax, 1);
    std::uint16_t handle = alloc.dx;
    EXPECT_EQ(platform::xms::FreeKilobytes(), 28u);
    // Out to offset 1000 of the block, then back to another place.
    std::memset(mem::At(0x3000, 0), 0x5A, 64);
    auto move = [&](std::uint32_t length, std::uint16_t from, std::uint32_t fromOff,
                    std::uint16_t to, std::uint32_t toOff) {
        std::uint8_t* s = mem::At(0x2000, 0);
        std::memcpy(s, &length, 4);
        std::memcpy(s + 4, &from, 2);
        std::memcpy(s + 6, &fromOff, 4);
        std::memcpy(s + 10, &to, 2);
        std::memcpy(s + 12, &toOff, 4);
        Registers r;
        r.ds = 0x2000;
        r.si = 0;
        return Xms(0x0B00, r);
    };
    EXPECT_EQ(move(64, 0, 0x30000000, handle, 1000).ax, 1);
    EXPECT_EQ(move(64, handle, 1000, 0, 0x40000000).ax, 1);
    EXPECT_EQ(mem::ReadByte(0x4000, 63), 0x5A);
    Registers bad = move(63, 0, 0x30000000, handle, 0);
    EXPECT_EQ(bad.ax, 0);
    EXPECT_EQ(bad.bl, platform::xms::kInvalidLength);
    bad = move(64, 0, 0x30000000, handle, 100 * 1024 - 32);
    EXPECT_EQ(bad.bl, platform::xms::kInvalidDestOffset);
    bad = move(64, 9, 0, 0, 0x40000000);
    EXPECT_EQ(bad.bl, platform::xms::kInvalidSourceHandle);
    Registers release;
    release.dx = handle;
    EXPECT_EQ(Xms(0x0A00, release).ax, 1);
    EXPECT_EQ(Xms(0x0A00, release).bl, platform::xms::kInvalidHandle);
    // The idle call still reaches the BIOS behind the driver.
    Registers idle;
    idle.ax = 0x1680;
    platform::cpu::Intr(0x2F, idle);
    EXPECT_EQ(idle.al, 0);
}

class NoMemoryManagersTest : public testsupport::MachineTest {
  protected:
    void Configure(platform::MachineConfig& c) override {
        c.EmsKb = 0;
        c.XmsKb = 0;
    }
};

TEST_F(NoMemoryManagersTest, SizeZeroLeavesTheDriversOut) {
    EXPECT_FALSE(EmsNamed());
    Registers q;
    q.ax = 0x4300;
    platform::cpu::Intr(0x2F, q);
    EXPECT_NE(q.al, 0x80);
}

}  // namespace
