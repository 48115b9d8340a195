// The machine's core: the run-time's exit chain and files, DOS paths and memory blocks, the
// heap, the clock and the safe points.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/events.h"
#include "platform/heap.h"
#include "platform/memory.h"
#include "platform/runtime.h"
#include "tests/support/machine_fixture.h"

namespace {

namespace fs = std::filesystem;
namespace rt = platform::runtime;
using platform::ShortStr;

using TempDirTest = testsupport::TempDirMachineTest;

// --- exit chain ---

std::vector<std::string> chainLog;
// Each holds the ExitProc value found when its procedure was installed, so the two form the links
// of the exit chain. They carry nothing useful until InstallBoth has run.
rt::ExitProcedure savedFirst = nullptr;
rt::ExitProcedure savedSecond = nullptr;

// Puts back the link it saved before doing its own work, so the run-time finds whatever was
// installed earlier when it looks for the next procedure.
void FirstUnitExit() {
    rt::ExitProc = savedFirst;
    chainLog.push_back("first");
}
// The link must be restored before Halt, because nothing after Halt runs here. With ExitProc
// already back at FirstUnitExit, the chain can go on from there. The log entry keeps the exit code
// as it stood on entry, which is 3 when HaltWith3 ended the program.
void SecondUnitExit() {
    rt::ExitProc = savedSecond;
    chainLog.push_back("second:" + std::to_string(rt::ExitCode));
    rt::Halt(7);  // ends this procedure only; the chain goes on
}
// The order of these four steps builds the chain: savedSecond receives FirstUnitExit, and
// savedFirst receives whatever was there before. Walking from ExitProc therefore gives second,
// then first, then the earlier value.
void InstallBoth() {
    savedFirst = rt::ExitProc;
    rt::ExitProc = FirstUnitExit;
    savedSecond = rt::ExitProc;
    rt::ExitProc = SecondUnitExit;
}
void HaltWith3() {
    rt::Halt(3);
}
void RangeError() {
    rt::RunError(201);
}

using ExitChainTest = testsupport::MachineTest;

TEST_F(ExitChainTest, RunsLastInstalledFirstAndSurvivesHaltInsideAProcedure) {
    chainLog.clear();
    int code = platform::RunProgram({InstallBoth}, HaltWith3);
    EXPECT_EQ(chainLog, (std::vector<std::string>{"second:3", "first"}));
    // The Halt(7) inside the exit procedure replaced the 3 the program halted with, and the last
    // code set is the one returned.
    EXPECT_EQ(code, 7);
    // An ordinary Halt is no run-time error, so no address may be recorded even with a nonzero
    // code.
    EXPECT_FALSE(rt::ErrorAddrSet);
}

TEST_F(ExitChainTest, RunErrorRecordsAnAddressAndReportsItAtTheEnd) {
    int code = platform::RunProgram({}, RangeError);
    EXPECT_EQ(code, 201);
    ASSERT_TRUE(rt::ErrorAddrSet);
    // Segment and offset are joined into one linear address, since either half alone may rightly
    // be zero.
    std::uint32_t linear = std::uint32_t(rt::ErrorAddr.Segment) * 16 + rt::ErrorAddr.Offset;
    EXPECT_GT(linear, 0u);
    EXPECT_NE(platform::console::ScreenText().find("Runtime error 201 at "), std::string::npos);
}

// --- text and record files ---

using FilesTest = TempDirTest;

TEST_F(FilesTest, TextLinesRoundTripAndLongLinesAreCut) {
    rt::TextFile f;
    rt::Assign(f, "WALL.TXT");
    rt::Rewrite(f);
    rt::WriteLine(f, "short");
    rt::WriteLine(f, std::string(300, 'x'));
    // The last line has no CR LF, so the reading half below also covers a line ended by the end of
    // the file.
    rt::WriteText(f, "no line end");
    rt::Close(f);
    // The raw bytes are read past the run-time, in binary, to prove that each line ends in CR LF
    // and that writing does not cut the 300 characters.
    std::ifstream in(dir_ + "/WALL.TXT", std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(raw, "short\r\n" + std::string(300, 'x') + "\r\nno line end");

    rt::Reset(f);
    // Holds 70 characters, so the second line loses its other 230. The third read must give the
    // next line and not the rest of the long one.
    ShortStr<70> line;
    rt::ReadLn(f, line);
    EXPECT_EQ(line.View(), "short");
    rt::ReadLn(f, line);
    EXPECT_EQ(line.View(), std::string(70, 'x'));
    rt::ReadLn(f, line);
    EXPECT_EQ(line.View(), "no line end");
    rt::ReadLn(f, line);  // past the end: empty, no error
    EXPECT_EQ(line.Len(), 0u);
    EXPECT_TRUE(rt::Eof(f));
    rt::Close(f);
}

TEST_F(FilesTest, FailuresAreStoredWithCheckingOffAndRaisedWithCheckingOn) {
    rt::TextFile f;
    rt::Assign(f, "MISSING.DAT");
    // With checking off, a failed call returns normally and leaves its code for IOResult. Here
    // that is 2, the DOS code for a file not found.
    rt::IoChecking = false;
    rt::Reset(f);
    EXPECT_EQ(rt::IOResult(), 2);
    // Asking for the result clears it, so a second call gives 0. A caller that needs the code
    // twice must keep it.
    EXPECT_EQ(rt::IOResult(), 0);
    rt::IoChecking = true;
    // Reset is called directly and not under RunProgram, so the halt signal reaches the test
    // itself and can be caught.
    try {
        rt::Reset(f);
        FAIL() << "no run-time error";
    } catch (const rt::HaltSignal& h) {
        EXPECT_EQ(h.Code, 2);
        EXPECT_TRUE(rt::ErrorAddrSet);
    }
}

TEST_F(FilesTest, RewriteInAReadOnlyDirectoryFailsWithAccessDenied) {
    if (geteuid() == 0) {
        // Root writes anywhere; a file in the way of a directory fails the same way.
        fs::create_directory(dir_ + "/RO");
        rt::TextFile f;
        rt::Assign(f, "RO");
        rt::IoChecking = false;
        rt::Rewrite(f);
        EXPECT_EQ(rt::IOResult(), 5);
        return;
    }
    fs::create_directory(dir_ + "/ro");
    // Mode 0555 lets the directory be searched and read but not written, so creating a file in it
    // is refused.
    chmod((dir_ + "/ro").c_str(), 0555);
    rt::TextFile f;
    rt::Assign(f, "ro\\X.DAT");
    rt::IoChecking = false;
    rt::Rewrite(f);
    EXPECT_EQ(rt::IOResult(), 5);
}

TEST_F(FilesTest, RecordReadsFallShortOnlyWhenAskedTo) {
    { std::ofstream(dir_ + "/REC.DAT", std::ios::binary) << std::string(10, 'a'); }
    rt::RecordFile f;
    rt::Assign(f, "rec.dat");
    // The record size is 16 bytes while the file holds 10, so the first record is already
    // incomplete.
    rt::Reset(f, 16);
    char record[16] = {};
    std::uint32_t got = 0;
    // The true argument accepts a short read, and the count reports the 10 bytes that came.
    rt::ReadRecord(f, record, true, &got);
    EXPECT_EQ(got, 10u);
    // Back to the start, so the strict read meets the same 10 bytes and not the bare end of the
    // file.
    rt::Seek(f, 0);
    rt::IoChecking = false;
    // Without the extra arguments a whole record is demanded, and a short one is error 100.
    rt::ReadRecord(f, record);
    EXPECT_EQ(rt::IOResult(), 100);
    rt::IoChecking = true;
    rt::Close(f);
}

// --- DOS paths ---

using DosPathTest = TempDirTest;

TEST_F(DosPathTest, NamesAreFoundWithoutRegardToCaseAndBackslashesSeparate) {
    fs::create_directories(dir_ + "/Board/Text");
    { std::ofstream(dir_ + "/Board/Text/TimeOut.Ans") << "x"; }
    struct Case {
        const char* path;
        bool found;
    } cases[] = {
        {"BOARD\\TEXT\\TIMEOUT.ANS", true},
        {"board/text/timeout.ans", true},
        {"Board\\Text\\TimeOut.Ans", true},
        {"BOARD\\TEXT\\NOPE.ANS", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::uint16_t handle = 0;
        // Access code 0 opens for reading only, so the lookup cannot create the missing file.
        std::uint16_t err = platform::dos::Open(c.path, 0x00, handle);
        EXPECT_EQ(err == platform::dos::kNoError, c.found);
        if (err == 0) platform::dos::Close(handle);
    }
    std::uint16_t handle = 0;
    // A missing directory has its own code, distinct from a missing file in a directory that
    // exists.
    EXPECT_EQ(platform::dos::Open("NODIR\\X.DAT", 0x00, handle), platform::dos::kPathNotFound);
    // X.DAT does not exist either, yet the bad access code is what is reported, so that code is
    // judged before the file is looked up.
    EXPECT_EQ(platform::dos::Open("X.DAT", 0x03, handle), platform::dos::kInvalidAccessCode);
}

TEST_F(DosPathTest, DriveLettersMapToTheirDirectories) {
    fs::create_directories(dir_ + "/pce");
    { std::ofstream(dir_ + "/pce/PCEDOOR.DA0") << "x"; }
    // The variable names the host directory that stands for drive D. HostPath then answers with
    // the names as they are spelled on disk, not as the caller typed them.
    setenv("GANTRY_DRIVE_D", dir_.c_str(), 1);
    EXPECT_EQ(platform::dos::HostPath("D:\\PCE\\pcedoor.da0"), dir_ + "/pce/PCEDOOR.DA0");
    EXPECT_EQ(platform::dos::HostPath("C:\\tmp"), "/tmp");
    // The environment belongs to the whole process, so the setting is removed before it can reach
    // other tests.
    unsetenv("GANTRY_DRIVE_D");
    // A drive with no directory behind it gives an empty path.
    EXPECT_EQ(platform::dos::HostPath("Q:\\X"), "");
    platform::dos::FindResult found;
    EXPECT_EQ(platform::dos::FindFirst("PCE\\*.DA?", 0, found), platform::dos::kNoError);
    EXPECT_EQ(found.Name, "PCEDOOR.DA0");
    // A directory is passed over unless the search attributes ask for directories, as the next
    // call does.
    EXPECT_EQ(platform::dos::FindFirst("PCE", 0, found), platform::dos::kFileNotFound);
    EXPECT_EQ(platform::dos::FindFirst("PCE", platform::dos::kAttrDirectory, found), 0);
}

// --- the program's memory, command line and environment ---

class ProgramImageTest : public testsupport::MachineTest {
    // Supplies the command line and environment that the first test below reads back through DOS
    // calls and from raw memory.
    void Configure(platform::MachineConfig& c) override {
        c.Args = {"-N5", "/q"};
        c.Environment = {"PCEXPRESS=C:\\PCE", "Path=C:\\DOS"};
    }
};

TEST_F(ProgramImageTest, CommandTailAndEnvironmentLiveInDosMemory) {
    EXPECT_EQ(platform::dos::ParamCount(), 2);
    EXPECT_EQ(platform::dos::ParamStr(1), "-N5");
    EXPECT_EQ(platform::dos::ParamStr(2), "/q");
    EXPECT_EQ(platform::dos::ParamStr(3), "");
    EXPECT_EQ(platform::dos::ParamStr(0), "C:\\ONELINER.EXE");
    EXPECT_EQ(platform::dos::EnvironmentValue("PCEXPRESS"), "C:\\PCE");
    EXPECT_EQ(platform::dos::EnvironmentValue("Path"), "C:\\DOS");
    std::uint16_t psp = platform::dos::PspSegment();
    // Offset 80h of the PSP holds the length of the command tail. Each argument is preceded by a
    // space, so the tail here is 7 bytes. The word at 2Ch is the segment of the environment.
    EXPECT_EQ(platform::memory::ReadByte(psp, 0x80), std::string(" -N5 /q").size());
    EXPECT_EQ(platform::memory::ReadWord(psp, 0x2C), platform::dos::EnvironmentSegment());
}

TEST_F(ProgramImageTest, MemoryBlocksAreTakenAndGivenBackInTheChain) {
    std::uint16_t a = 0, b = 0, largest = 0;
    ASSERT_EQ(platform::dos::AllocateBlock(0x100, a, largest), 0);
    ASSERT_EQ(platform::dos::AllocateBlock(0x100, b, largest), 0);
    // Sizes are in 16-byte paragraphs, and each block is preceded by a one-paragraph control
    // block. The second block therefore starts 0x101 paragraphs after the first.
    EXPECT_EQ(b, a + 0x101);
    std::uint16_t huge = 0;
    // 0xF000 paragraphs are 960 KB, more than conventional memory holds. The refusal also reports
    // the largest block that could be had.
    EXPECT_EQ(platform::dos::AllocateBlock(0xF000, huge, largest),
              platform::dos::kInsufficientMemory);
    EXPECT_GT(largest, 0x1000);
    EXPECT_EQ(platform::dos::FreeBlock(a), 0);
    // Only the exact segment handed out names a block, and one paragraph further on is refused.
    EXPECT_EQ(platform::dos::FreeBlock(std::uint16_t(a + 1)), platform::dos::kInvalidBlock);
    std::uint16_t c = 0;
    ASSERT_EQ(platform::dos::AllocateBlock(0x80, c, largest), 0);
    EXPECT_EQ(c, a);  // first fit reuses the freed block
    // Shrinking gives the tail of the block back. Growing to 0x200, twice the first size, then
    // works only if that tail is joined with the free memory after it.
    EXPECT_EQ(platform::dos::ResizeBlock(b, 0x40, largest), 0);
    EXPECT_EQ(platform::dos::ResizeBlock(b, 0x200, largest), 0);  // grows into what follows
}

TEST_F(ProgramImageTest, HeapReturnsNothingWhenExhaustedAndReusesFreedBlocks) {
    std::vector<void*> blocks;
    while (void* p = platform::heap::GetMem(60000)) blocks.push_back(p);
    EXPECT_FALSE(blocks.empty());
    EXPECT_LT(platform::heap::MaxAvail(), 60000u);
    for (void* p : blocks) {
        EXPECT_TRUE(platform::memory::InRam(p));
        // The size is passed again on release and must match the one asked for.
        platform::heap::FreeMem(p, 60000);
    }
    // One free block as large as the whole heap shows that the freed neighbours were joined again,
    // not merely marked free.
    EXPECT_EQ(platform::heap::MaxAvail(), platform::heap::Size());
}

// --- clock and safe points ---

using ClockTest = testsupport::MachineTest;

// The timer runs at 1193182/65536, about 18.2, ticks a second, so noon is tick 786521 with the
// fraction dropped. The product passes 51 thousand million, hence the 64-bit constant.
TEST_F(ClockTest, FixedClockCountsTicksFromMidnightAndMovesOnlyWhenTold) {
    // 12:00:00 is 43200 s after midnight.
    EXPECT_EQ(platform::clock::Ticks(), std::int32_t(43200LL * 1193182 / 65536));
    platform::clock::Advance(1000);
    EXPECT_EQ(platform::clock::Now().Second, 1);
    platform::events::SafePoint();
    EXPECT_EQ(platform::memory::ReadDword(platform::bda::kSegment, platform::bda::kTickCount),
              std::uint32_t(platform::clock::Ticks()));
}

TEST_F(ClockTest, TheCountWrapsAtMidnightAndRaisesTheFlag) {
    // A tenth of a second before midnight on a Tuesday, in the day's last tick. Advancing 200 ms
    // lands a tenth of a second into Wednesday, which is day 3.
    platform::clock::UseFixedClock({2026, 12, 22, 2, 23, 59, 59, 90});
    platform::events::SafePoint();
    EXPECT_EQ(platform::clock::Ticks(), platform::clock::kTicksPerDay - 1);
    platform::clock::Advance(200);
    platform::events::SafePoint();
    EXPECT_LT(platform::clock::Ticks(), 5);
    EXPECT_EQ(platform::memory::ReadByte(platform::bda::kSegment, platform::bda::kMidnightFlag), 1);
    EXPECT_EQ(platform::clock::Now().DayOfWeek, 3);
}

TEST_F(ClockTest, ClockSettingIsParsedStrictly) {
    struct Case {
        const char* text;
        bool ok;
        // Compared only where the text is accepted, so the zeros in the refused cases are fillers.
        // A text without "@" means a rate of 1.
        double rate;
    } cases[] = {
        {"2026-12-22T23:50:00", true, 1.0},     {"2026-12-22T23:50:00@60", true, 60.0},
        {"2026-12-22T23:50:00@0.5", true, 0.5}, {"2026-12-22 23:50", false, 0},
        {"2026-13-22T23:50:00", false, 0},      {"2026-12-22T23:50:00@", false, 0},
        {"2026-12-22T23:50:00@-2", false, 0},   {"2026-12-22T23:50:00x", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        platform::clock::DateTime t;
        double rate = 0;
        EXPECT_EQ(platform::clock::ParseClockSetting(c.text, t, rate), c.ok);
        if (c.ok) {
            EXPECT_EQ(rate, c.rate);
            EXPECT_EQ(t.Hour, 23);
            EXPECT_EQ(t.DayOfWeek, 2);  // 22 December 2026 is a Tuesday
        }
    }
}

// Kept outside the test because the hook is a plain function, and it is registered with a null
// context.
int hookCalls = 0;
void CountingHook(void*) {
    ++hookCalls;
}

TEST_F(ClockTest, AYieldMovesAFixedClockByItsStepAndRunsTheTestHook) {
    hookCalls = 0;
    platform::events::SetYieldHook(CountingHook, nullptr);
    // Two yields of 250 ms make exactly 500, since a fixed clock does not follow real time.
    platform::clock::SetYieldStepMs(250);
    std::int64_t before = platform::clock::MonotonicMs();
    platform::events::Yield();
    platform::events::Yield();
    EXPECT_EQ(platform::clock::MonotonicMs() - before, 500);
    EXPECT_EQ(hookCalls, 2);
}

TEST_F(ClockTest, LoopsOfEmptySafePointsLetAFixedClockRun) {
    // A wait timed by the tick count that never yields must still see time pass.
    std::int32_t start = platform::clock::Ticks();
    // The bound makes a clock that stands still fail the test instead of hanging it.
    for (int i = 0; i < 20000 && platform::clock::Ticks() == start; ++i) {
        platform::events::SafePoint();
    }
    EXPECT_NE(platform::clock::Ticks(), start);
}

}  // namespace
