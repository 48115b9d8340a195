// Expanded memory behind INT 67h and extended memory through the XMS entry point: found as a
// program finds them, pages that keep what was written through the frame, moves both ways,
// and every refusal with the status or error code the LIM EMS and XMS documents give it.
#include <cstring>

#include "platform/core/cpu.h"
#include "platform/core/memory.h"
#include "tests/support/machine_fixture.h"

namespace {

namespace mem = platform::memory;
using platform::cpu::Registers;

// Issues one EMS call with the function in AH and any subfunction or physical page in AL. The
// registers go in by value, so the caller's set can be used again, and the status comes back in AH
// with 0 for success.
Registers Ems(std::uint16_t ax, Registers r = {}) {
    r.ax = ax;
    platform::cpu::Intr(0x67, r);
    return r;
}

// The usual way to detect an EMS driver: the segment of vector 67h is that of its device header,
// where the eight-character device name stands at offset 10.
bool EmsNamed() {
    mem::FarPtr v = platform::cpu::GetVector(0x67);
    return std::memcmp(mem::At(v.Segment, 10), "EMMXXXX0", 8) == 0;
}

// Asks INT 2Fh, function 4310h, for the driver's entry point in ES:BX, then calls the native
// handler behind that address. With no handler there, AX comes back as the function number, so
// 0900h, for one, is not mistaken for the success value 1.
Registers Xms(std::uint16_t ax, Registers r = {}) {
    Registers q;
    q.ax = 0x4310;
    platform::cpu::Intr(0x2F, q);
    r.ax = ax;
    platform::cpu::NativeHandler entry = platform::cpu::NativeAt(mem::FarPtr{q.bx, q.es});
    if (entry != nullptr) entry(r);
    return r;
}

// The XMS move structure at 2000:0000, then the move.
Registers XmsMove(std::uint32_t length, std::uint16_t from, std::uint32_t fromOff, std::uint16_t to,
                  std::uint32_t toOff) {
    // The fields are packed with no gaps: length at 0, source handle at 4, source offset at 6,
    // destination handle at 10 and destination offset at 12. They are copied one by one because an
    // ordinary C++ struct would pad the offset at 6 up to 8.
    std::uint8_t* s = mem::At(0x2000, 0);
    std::memcpy(s, &length, 4);
    std::memcpy(s + 4, &from, 2);
    std::memcpy(s + 6, &fromOff, 4);
    std::memcpy(s + 10, &to, 2);
    std::memcpy(s + 12, &toOff, 4);
    Registers r;
    // The move call finds the structure through DS:SI.
    r.ds = 0x2000;
    r.si = 0;
    return Xms(0x0B00, r);
}

class MemoryManagersTest : public testsupport::MachineTest {
  protected:
    // The tests below count on these sizes, from the four EMS pages to the 28 KB left once 100 KB
    // of XMS are taken.
    void Configure(platform::MachineConfig& c) override {
        c.EmsKb = 64;  // four pages
        c.XmsKb = 128;
    }
};

TEST_F(MemoryManagersTest, EmsPagesKeepWhatTheFrameHeldWhenRemapped) {
    ASSERT_TRUE(EmsNamed());
    EXPECT_EQ(Ems(0x4000).ah, 0);
    EXPECT_EQ(Ems(0x4600).al, 0x32);  // version 3.2, in BCD
    Registers frame = Ems(0x4100);
    EXPECT_EQ(frame.ah, 0);
    EXPECT_EQ(frame.bx, 0xE000);  // the page frame: four 16 KB pages at E000:0000
    Registers counts = Ems(0x4200);
    // BX is the number of free pages and DX the total, equal while nothing is allocated.
    EXPECT_EQ(counts.bx, 4);
    EXPECT_EQ(counts.dx, 4);
    Registers alloc;
    alloc.bx = 3;
    alloc = Ems(0x4300, alloc);
    ASSERT_EQ(alloc.ah, 0);
    Registers map;
    // DX carries the handle and BX the logical page, while AL in the call picks the physical page
    // of the frame.
    map.dx = alloc.dx;
    // Each logical page takes its turn in physical page 0 and is filled with its own value: 0x40,
    // 0x41, then 0x42. The same frame addresses are overwritten each time, so the earlier values
    // survive only if remapping keeps them.
    for (std::uint16_t page = 0; page < 3; ++page) {
        map.bx = page;
        ASSERT_EQ(Ems(0x4400, map).ah, 0);
        std::memset(mem::At(0xE000, 0), 0x40 + page, 16 * 1024);
    }
    map.bx = 1;
    Ems(0x4400, map);
    // The last byte of the 16 KB page, to show that the page came back to its end.
    EXPECT_EQ(mem::ReadByte(0xE000, 0x3FFF), 0x41);
    // Logical page FFFFh takes the page out of the frame. Page 2 must still hold its data when
    // mapped again.
    map.bx = 0xFFFF;  // unmapped
    Ems(0x4400, map);
    map.bx = 2;
    Ems(0x4400, map);
    EXPECT_EQ(mem::ReadByte(0xE000, 0), 0x42);
    // Physical page 3 is the frame's last 16 KB.
    map.bx = 0;
    // AL is 3 here, and 3 times 0x4000 puts that page at offset 0xC000.
    ASSERT_EQ(Ems(0x4403, map).ah, 0);
    EXPECT_EQ(mem::ReadByte(0xE000, 0xC000), 0x40);
    Registers release;
    release.dx = alloc.dx;
    // The handle is released while two of its pages are still mapped, and all four pages must
    // count as free afterwards.
    EXPECT_EQ(Ems(0x4500, release).ah, 0);
    EXPECT_EQ(Ems(0x4200).bx, 4);
}

TEST_F(MemoryManagersTest, EmsRefusalsCarryTheirStatus) {
    // One page is held throughout, leaving three free. Asking for 4 thus exceeds the free pages
    // but not the total, while 5 exceeds both, and the two have different codes. The handle's sole
    // logical page is 0, so page 1 is already past its end.
    Registers one;
    one.bx = 1;
    one = Ems(0x4300, one);
    ASSERT_EQ(one.ah, 0);
    const std::uint16_t handle = one.dx;
    struct Case {
        const char* name;
        std::uint16_t ax, bx, dx;
        std::uint8_t status;
    } cases[] = {
        {"no such function", 0x3F00, 0, 0, 0x84},
        {"all pages are fewer", 0x4300, 5, 0, 0x87},
        {"the free pages are fewer", 0x4300, 4, 0, 0x88},
        {"no pages", 0x4300, 0, 0, 0x89},
        {"a logical page past the handle's", 0x4400, 1, handle, 0x8A},
        {"a physical page past the frame", 0x4404, 0, handle, 0x8B},
        {"a handle never given out", 0x4400, 0, 9, 0x83},
        {"freeing a handle never given out", 0x4500, 0, 9, 0x83},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Registers r;
        r.bx = c.bx;
        r.dx = c.dx;
        EXPECT_EQ(Ems(c.ax, r).ah, c.status);
    }
    Registers release;
    release.dx = handle;
    EXPECT_EQ(Ems(0x4500, release).ah, 0);
    EXPECT_EQ(Ems(0x4500, release).ah, 0x83);  // freed already
}

TEST_F(MemoryManagersTest, XmsMovesBetweenConventionalMemoryAndABlock) {
    Registers q;
    q.ax = 0x4300;
    platform::cpu::Intr(0x2F, q);
    // AL of 80h is the answer that tells a program an XMS driver is present.
    EXPECT_EQ(q.al, 0x80);
    EXPECT_EQ(Xms(0x0000).ax, 0x0300);  // XMS 3.0
    Registers free = Xms(0x0800);
    EXPECT_EQ(free.ax, 128);  // the largest block
    EXPECT_EQ(free.dx, 128);  // all that is free
    Registers alloc;
    alloc.dx = 100;
    alloc = Xms(0x0900, alloc);
    ASSERT_EQ(alloc.ax, 1);
    std::uint16_t handle = alloc.dx;
    EXPECT_EQ(Xms(0x0800).dx, 28);
    // Out to offset 1000 of the block, then back to another place.
    std::memset(mem::At(0x3000, 0), 0x5A, 64);
    // Handle 0 stands for conventional memory, and the offset is then a far pointer with the
    // segment in its high half: 0x30000000 is 3000:0000.
    EXPECT_EQ(XmsMove(64, 0, 0x30000000, handle, 1000).ax, 1);
    EXPECT_EQ(XmsMove(64, handle, 1000, 0, 0x40000000).ax, 1);
    // Byte 63 is the last of the 64, so the whole length made both trips.
    EXPECT_EQ(mem::ReadByte(0x4000, 63), 0x5A);
    Registers release;
    release.dx = handle;
    EXPECT_EQ(Xms(0x0A00, release).ax, 1);
    EXPECT_EQ(Xms(0x0800).dx, 128);
    // The idle call still reaches the BIOS behind the driver.
    Registers idle;
    // The driver answers on INT 2Fh as well, so it has to pass on the functions that are not its
    // own.
    idle.ax = 0x1680;
    platform::cpu::Intr(0x2F, idle);
    EXPECT_EQ(idle.al, 0);
}

TEST_F(MemoryManagersTest, XmsRefusalsCarryTheirErrorCode) {
    Registers alloc;
    // Taking 100 of the 128 KB leaves 28, so the request for 29 below is one more than is free.
    alloc.dx = 100;
    alloc = Xms(0x0900, alloc);
    ASSERT_EQ(alloc.ax, 1);
    const std::uint16_t handle = alloc.dx;
    // The offset cases start 32 bytes before the end of the 100 KB block and move 64, so the start
    // is valid and the end is not. A check of the starting offset alone would let them through.
    struct Case {
        const char* name;
        Registers (*call)(std::uint16_t handle);
        std::uint8_t error;
    } cases[] = {
        {"a function not offered (the high memory area)", [](std::uint16_t) { return Xms(0x0100); },
         0x80},
        {"more than is free",
         [](std::uint16_t) {
             Registers r;
             r.dx = 29;
             return Xms(0x0900, r);
         },
         0xA0},
        {"freeing a handle never given out",
         [](std::uint16_t) {
             Registers r;
             r.dx = 9;
             return Xms(0x0A00, r);
         },
         0xA2},
        {"a source handle never given out",
         [](std::uint16_t) { return XmsMove(64, 9, 0, 0, 0x40000000); }, 0xA3},
        {"a source offset past the block",
         [](std::uint16_t h) { return XmsMove(64, h, 100 * 1024 - 32, 0, 0x40000000); }, 0xA4},
        {"a destination handle never given out",
         [](std::uint16_t) { return XmsMove(64, 0, 0x30000000, 9, 0); }, 0xA5},
        {"a destination offset past the block",
         [](std::uint16_t h) { return XmsMove(64, 0, 0x30000000, h, 100 * 1024 - 32); }, 0xA6},
        {"an odd length", [](std::uint16_t h) { return XmsMove(63, 0, 0x30000000, h, 0); }, 0xA7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Registers r = c.call(handle);
        // XMS reports failure as 0 in AX with the reason in BL, unlike EMS, which has its status
        // in AH.
        EXPECT_EQ(r.ax, 0);
        EXPECT_EQ(r.bl, c.error);
    }
}

TEST_F(MemoryManagersTest, XmsRunsOutOfHandlesBeforeMemory) {
    int given = 0;
    Registers r;
    for (;;) {
        // The previous reply overwrote the registers, so each request starts from a fresh set.
        r = Registers{};
        r.dx = 1;
        r = Xms(0x0900, r);
        if (r.ax != 1) break;
        ++given;
    }
    EXPECT_GT(given, 0);
    EXPECT_LT(given, 128);  // kilobytes were left
    // A1h means no handles are left, where A0h would mean no memory. Blocks of 1 KB bring the
    // handle limit first.
    EXPECT_EQ(r.bl, 0xA1);
}

class NoMemoryManagersTest : public testsupport::MachineTest {
  protected:
    void Configure(platform::MachineConfig& c) override {
        c.EmsKb = 0;
        c.XmsKb = 0;
    }
};

// With both sizes zero, the two checks a program makes for these drivers must find nothing.
TEST_F(NoMemoryManagersTest, SizeZeroLeavesTheDriversOut) {
    EXPECT_FALSE(EmsNamed());
    Registers q;
    q.ax = 0x4300;
    platform::cpu::Intr(0x2F, q);
    EXPECT_NE(q.al, 0x80);
}

}  // namespace
