// Running children with the door swapped out: to each medium and back byte for byte, without
// a swap, in chain mode, with redirections, and every way the swap-in can fail.
#include "shell/swap_exec.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

#include "comm/comm_util.h"
#include "platform/core/cpu.h"
#include "platform/core/host_signals.h"
#include "platform/core/memory.h"
#include "platform/dos/dos.h"
#include "platform/dos/process.h"
#include "platform/memory/ems.h"
#include "platform/memory/xms.h"
#include "shell/command_line.h"
#include "shell/env_table.h"
#include "tests/shell/shell_fixture.h"

namespace {

namespace fs = std::filesystem;
namespace mem = platform::memory;
namespace pd = platform::dos;
using platform::cpu::Registers;

// Puts ax into its own copy of r, so the caller's registers change only if the result is assigned
// back. DOS reports errors in the returned carry flag, which callers test where a failure matters.
Registers Int21(std::uint16_t ax, Registers r = {}) {
    r.ax = ax;
    platform::cpu::Intr(0x21, r);
    return r;
}

// What the child saw while it ran.
struct ChildView {
    bool ran = false;
    std::string tail;
    std::string prompt;
    std::uint16_t emsFree = 0;
    std::uint32_t xmsFree = 0;
    bool doorPoisoned = false;
    std::set<std::string> tempFiles;
    unsigned tempFileMode = 0;
    bool stdoutIsConsole = true;
};
// The child runs inside the test's own process, so it reports through globals. SetUp clears them,
// and a test that checks a second run has to clear them itself.
ChildView seen;
std::string tempDirHost;     // where the swap file goes
std::uint16_t probeSegment;  // a paragraph inside the door's heap
// What the child does before it ends.
enum class Act {
    Exit,
    DeleteSwapFile,
    StayOverDoorBlock,
    StayInPlace,
    FragmentMemory
} act = Act::Exit;
std::uint8_t exitCode = 3;
// The block's data starts one paragraph after this segment, which is why results of function 48h
// are compared with doorExtraBlock + 1.
std::uint16_t doorExtraBlock = 0;  // the door's own extra DOS block (MCB segment)

// Walks the environment's zero-terminated entries until an empty one. The comparison takes in the
// equals sign, so PROMPT does not match PROMPTX=1, and it regards case. A missing name and an
// empty value both give an empty string.
std::string EnvironmentValue(std::uint16_t env, std::string_view name) {
    for (std::uint16_t off = 0; mem::ReadByte(env, off) != 0;) {
        std::string entry(reinterpret_cast<const char*>(mem::At(env, off)));
        if (entry.compare(0, name.size() + 1, std::string(name) + "=") == 0)
            return entry.substr(name.size() + 1);
        // The extra 1 steps over the terminating zero: from offset 0, the entry A=1 has size 3 and
        // the next one starts at 4.
        off = std::uint16_t(off + entry.size() + 1);
    }
    return "";
}

// Stands in for both SHELL.COM and CHILD.COM. It records what it sees before it acts, because the
// actions free memory or delete the file being observed. The two resident actions end through
// function 31h, the others through 4Ch with exitCode.
void ChildProgram(std::string_view tail) {
    seen.ran = true;
    seen.tail = std::string(tail);
    std::uint16_t psp = Int21(0x6200).bx;
    seen.prompt = EnvironmentValue(mem::ReadWord(psp, pd::kPspEnvironment), "PROMPT");
    seen.emsFree = platform::ems::FreePages();
    seen.xmsFree = platform::xms::FreeKilobytes();
    // The probed heap block was filled with 37h, so poison at both ends of the paragraph shows
    // that the door's data is no longer there.
    seen.doorPoisoned = mem::ReadByte(probeSegment, 0) == pd::kPoisonByte &&
                        mem::ReadByte(probeSegment, 15) == pd::kPoisonByte;
    seen.stdoutIsConsole = pd::IsConsoleHandle(1);
    std::uint16_t written = 0;
    pd::Write(1, "child output\r\n", 14, written);
    for (const auto& e : fs::directory_iterator(tempDirHost)) {
        seen.tempFiles.insert(e.path().filename().string());
        seen.tempFileMode = unsigned(e.status().permissions()) & 0777;
        if (act == Act::DeleteSwapFile) fs::remove(e.path());
    }
    if (act == Act::StayOverDoorBlock) {
        // Take the place of the door's extra block and stay there, as a resident program
        // that moved itself up; its PSP and environment go back to DOS.
        std::uint16_t m = pd::kFirstMcb;
        // A free block has owner 0 at offset 1; its size in paragraphs is at offset 3, and the
        // next header lies size + 1 further on. The walk stops at the free block whose span takes
        // in the door's former header.
        while (!(mem::ReadWord(m, 1) == 0 && m <= doorExtraBlock &&
                 doorExtraBlock <= m + mem::ReadWord(m, 3)))
            m = std::uint16_t(m + mem::ReadWord(m, 3) + 1);
        Registers filler;
        // The filler makes the next block's header land exactly on doorExtraBlock. With the free
        // header at 2000h and the target at 2100h, it takes FFh paragraphs, 2001h to 20FFh, and
        // the keeper's data then starts at 2101h.
        filler.bx = std::uint16_t(doorExtraBlock - m - 1);
        if (filler.bx > 0) filler = Int21(0x4800, filler);
        Registers keeper;
        keeper.bx = 0x20;
        keeper = Int21(0x4800, keeper);
        EXPECT_EQ(keeper.ax, doorExtraBlock + 1);
        // The list is built before the loop starts, so the environment's segment is read from the
        // PSP while that block is still allocated. The filler goes too, as it only served to place
        // the keeper.
        for (std::uint16_t segment : {filler.ax, mem::ReadWord(psp, pd::kPspEnvironment), psp}) {
            Registers f;
            f.es = segment;
            Int21(0x4900, f);
        }
        Registers stay;
        stay.dx = 0x10;
        Int21(0x3100, stay);
    }
    if (act == Act::StayInPlace) {
        Registers stay;
        stay.dx = 0x10;
        Int21(0x3100, stay);
    }
    if (act == Act::FragmentMemory) {
        // Leave free blocks of odd sizes where the door's blocks lay.
        std::vector<std::uint16_t> blocks;
        // Sizes are in paragraphs. A request that DOS refuses is left out, so the action also
        // works where little memory is free.
        for (std::uint16_t size : {0x33, 0x101, 0x7, 0x800}) {
            Registers a;
            a.bx = size;
            a = Int21(0x4800, a);
            if (!(a.flags & platform::cpu::kCarryFlag)) blocks.push_back(a.ax);
        }
        // If all four were granted, the blocks of 33h and 7h paragraphs become holes while those
        // of 101h and 800h stay allocated until the child ends.
        for (std::size_t i = 0; i < blocks.size(); i += 2) {
            Registers f;
            f.es = blocks[i];
            Int21(0x4900, f);
        }
    }
    Int21(std::uint16_t(0x4C00 | exitCode));
}

// The parts of the door's memory that a run must leave unchanged, copied out so that the defaulted
// comparison works byte by byte on values and not on addresses.
struct MemoryPicture {
    std::vector<std::uint8_t> resident, own, extra;
    std::vector<std::uint8_t> mcbs;
    bool operator==(const MemoryPicture&) const = default;
};

// The door's heap blocks with their data.
std::vector<std::pair<std::uint8_t*, std::size_t>> heapBlocks;

class SwapExecTest : public shelltest::ShellTest {
  protected:
    void Configure(platform::MachineConfig& c) override {
        c.EmsKb = emsKb_;
        c.XmsKb = xmsKb_;
    }
    // Also called again by tests that need a fresh door, so it resets every global the child uses,
    // including act. A test chooses its action after this has run.
    void SetUp() override {
        shelltest::ShellTest::SetUp();
        seen = ChildView{};
        act = Act::Exit;
        exitCode = 3;
        Touch("SHELL.COM");
        Touch("CHILD.COM");
        MakeDir("TMP");
        tempDirHost = dir_ + "/TMP";
        pd::RegisterProgram("SHELL.COM", ChildProgram);
        pd::RegisterProgram("CHILD.COM", ChildProgram);
        // With an empty program name SwapExec runs the command processor, so COMSPEC leads those
        // runs to ChildProgram.
        shell::SetEnvVar("COMSPEC=" + dosDir_ + "SHELL.COM");
        shell::SetEnvVar("TMP=" + dosDir_ + "TMP");
        // The door's memory as a door has it: heap blocks with data, a DOS block of its own.
        heapBlocks.clear();
        // Eight blocks of 1000 to 5900 bytes, each filled with its own value from 30h to 37h, so
        // that data restored to the wrong block shows up.
        for (int i = 0; i < 8; ++i) {
            void* p = nullptr;
            ASSERT_TRUE(comm::AllocChecked(p, std::uint16_t(1000 + 700 * i)));
            std::memset(p, 0x30 + i, 1000 + 700 * i);
            heapBlocks.emplace_back(static_cast<std::uint8_t*>(p), 1000 + 700 * i);
            // One segment past the block's start lies well inside its 5900 bytes, clear of the
            // block's edge.
            if (i == 7) probeSegment = std::uint16_t(mem::FarOf(p).Segment + 1);
        }
        Registers block;
        // 300h paragraphs are the 3000h bytes filled below. DOS returns the data segment, and the
        // header is the paragraph before it.
        block.bx = 0x300;
        block = Int21(0x4800, block);
        ASSERT_FALSE(block.flags & platform::cpu::kCarryFlag);
        doorExtraBlock = std::uint16_t(block.ax - 1);
        // Multiplying by the odd number 7 runs through all 256 byte values before repeating, so a
        // shift by anything but a multiple of 256 is noticed.
        for (int i = 0; i < 0x3000; ++i)
            mem::WriteByte(block.ax, std::uint16_t(i), std::uint8_t(i * 7));
    }
    void TearDown() override {
        pd::ClearPrograms();
        shelltest::ShellTest::TearDown();
    }
    MemoryPicture Picture() const {
        MemoryPicture p;
        std::uint16_t psp = pd::PspSegment();
        // The PSP below 5Ch is left out, so changes to its handle table fields do not show here; a
        // test that cares about them reads them itself.
        p.resident.assign(mem::At(psp, 0x5C), mem::At(psp, 0x580));
        for (auto [block, size] : heapBlocks) p.own.insert(p.own.end(), block, block + size);
        // 301h paragraphs: the header and the 300h paragraphs of data behind it.
        p.extra.assign(mem::At(doorExtraBlock, 0), mem::At(doorExtraBlock, 0) + 0x301 * 16);
        // Five bytes of each header: the type letter, the owner word and the size word. A block
        // that came back with another owner or length makes the pictures differ.
        for (std::uint16_t seg : {std::uint16_t(psp - 1), pd::kFirstMcb, doorExtraBlock})
            p.mcbs.insert(p.mcbs.end(), mem::At(seg, 0), mem::At(seg, 5));
        p.mcbs.push_back(std::uint8_t(mem::ReadWord(psp, pd::kPspEnvironment)));
        return p;
    }
    // The empty name stands for the command processor. Needing FFFFh forces a swap, while 0100h
    // fits beside the door. In the result a high byte of 0 means the child ran and ended normally,
    // with its exit code in the low byte: 0003h for exit code 3.
    std::uint16_t Run(std::uint16_t needed = 0xFFFF, std::uint16_t method = 0x0207) {
        return shell::SwapExec("", "", method, needed, true);
    }
    std::uint32_t emsKb_ = 4096, xmsKb_ = 16384;
};

TEST_F(SwapExecTest, TheDoorGoesToEmsAndComesBackByteForByte) {
    shell::SetEnvVar("PROMPT=Type \"EXIT\" to return$_$p$g");
    MemoryPicture before = Picture();
    EXPECT_EQ(Run(), 0x0003);
    ASSERT_TRUE(seen.ran);
    // EMS comes in pages of 16 KB, so 4096 KB are 256 pages. Fewer while the child runs means the
    // door is held there, and the full count at the end means its pages were given back.
    EXPECT_LT(seen.emsFree, 4096 / 16);
    EXPECT_EQ(seen.xmsFree, 16384u);
    EXPECT_TRUE(seen.doorPoisoned);
    EXPECT_TRUE(seen.tempFiles.empty());
    EXPECT_EQ(seen.prompt, "Type \"EXIT\" to return$_$p$g");
    EXPECT_TRUE(Picture() == before);
    EXPECT_EQ(platform::ems::FreePages(), 4096 / 16);
}

class SwapMediumTest : public SwapExecTest {
  protected:
    void Configure(platform::MachineConfig& c) override {
        c.EmsKb = ems_;
        c.XmsKb = xms_;
    }
    // A new machine (and door) with these sizes.
    void Reboot(std::uint32_t ems, std::uint32_t xms) {
        // The sizes have to be stored before SetUp, where the new machine is configured from them.
        // Tearing down first keeps the calls paired: the framework's own TearDown later matches
        // the last SetUp.
        ems_ = ems;
        xms_ = xms;
        TearDown();
        SetUp();
    }
    // These replace the base class's sizes. A test that never calls Reboot therefore has neither
    // EMS nor XMS, and its door can only go to a file.
    std::uint32_t ems_ = 0, xms_ = 0;
};

TEST_F(SwapMediumTest, EmsThatCannotTakeTheDoorPassesToXmsThenToAFile) {
    struct Case {
        const char* name;
        std::uint32_t ems, xms;
        std::uint8_t emsVersion;
        // With both false the door would have gone to EMS, which none of these cases allows. In
        // the last one both memories exist, but 64 KB is too little for the door.
        bool toXms, toFile;
    } cases[] = {
        {"no EMS", 0, 16384, 0x32, true, false},
        {"EMS 2.0", 4096, 16384, 0x20, true, false},
        {"EMS too small", 64, 16384, 0x32, true, false},
        {"neither", 64, 64, 0x32, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reboot(c.ems, c.xms);
        platform::ems::SetVersion(c.emsVersion);
        MemoryPicture before = Picture();
        EXPECT_EQ(Run(), 0x0003);
        ASSERT_TRUE(seen.ran);
        EXPECT_EQ(seen.xmsFree < c.xms, c.toXms);
        EXPECT_EQ(seen.tempFiles.size(), c.toFile ? 1u : 0u);
        // The door's memory is private.
        EXPECT_EQ(seen.tempFileMode, c.toFile ? 0600u : 0u);
        EXPECT_TRUE(seen.doorPoisoned);
        EXPECT_TRUE(Picture() == before);
        EXPECT_TRUE(fs::is_empty(tempDirHost));  // the swap file is gone
        EXPECT_EQ(platform::xms::FreeKilobytes(), c.xms);
    }
}

TEST_F(SwapExecTest, AChildThatInheritsTheEnvironmentFindsTheDoorsOwn) {
    // Without the table the child gets the door's DOS environment, which stays in memory.
    shell::SetEnvVar("PROMPT=the table's");
    MemoryPicture before = Picture();
    std::uint16_t env = mem::ReadWord(pd::PspSegment(), pd::kPspEnvironment);
    std::vector<std::uint8_t> envBefore(mem::At(env, 0), mem::At(env, 0x40));
    EXPECT_EQ(shell::SwapExec("", "", 0x0207, 0xFFFF, false), 0x0003);
    ASSERT_TRUE(seen.ran);
    // The DOS environment has no PROMPT, so an empty value shows that the table's entry was not
    // passed on.
    EXPECT_EQ(seen.prompt, "");
    EXPECT_TRUE(seen.doorPoisoned);
    EXPECT_TRUE(Picture() == before);
    EXPECT_EQ(std::vector<std::uint8_t>(mem::At(env, 0), mem::At(env, 0x40)), envBefore);
}

TEST_F(SwapExecTest, ARunThatFitsLeavesTheDoorInPlace) {
    MemoryPicture before = Picture();
    // Nothing is swapped out, so the probe still holds the door's data and both memories keep
    // their full size while the child runs.
    EXPECT_EQ(Run(0x0100), 0x0003);
    ASSERT_TRUE(seen.ran);
    EXPECT_FALSE(seen.doorPoisoned);
    EXPECT_EQ(seen.emsFree, 4096 / 16);
    EXPECT_EQ(seen.xmsFree, 16384u);
    EXPECT_TRUE(Picture() == before);
}

TEST_F(SwapExecTest, ChainModeEndsTheDoorWithTheChildsCode) {
    // The door's end arrives as a ProcessEnd exception. A plain return from Run would reach FAIL.
    exitCode = 42;
    try {
        Run(0xFFFF, 0);
        FAIL() << "chain mode came back";
    } catch (const pd::ProcessEnd& end) {
        EXPECT_EQ(end.Code, 42);
    }
    EXPECT_TRUE(seen.ran);
    // A child DOS will not start ends the door with DOS's error code. The door that ended
    // is gone: a new one.
    TearDown();
    SetUp();
    Touch("JUNK.EXE", "not a program");
    try {
        shell::SwapExec("JUNK", "", 0, 0xFFFF, true);
        FAIL() << "chain mode came back";
    } catch (const pd::ProcessEnd& end) {
        EXPECT_EQ(end.Code, 5);  // DOS: access denied
    }
}

TEST_F(SwapExecTest, AChildThatFragmentsMemoryFindsTheDoorBackAtItsAddresses) {
    act = Act::FragmentMemory;
    MemoryPicture before = Picture();
    EXPECT_EQ(Run(), 0x0003);
    EXPECT_TRUE(Picture() == before);
    // DOS's chain is whole again: a walk from the first block reaches the last.
    std::uint16_t s = pd::kFirstMcb;
    // The limit of 1000 ends the walk if a damaged chain runs in a circle. M marks a header with
    // another behind it and Z the last one, so any other byte also stops the loop and fails the
    // check.
    int blocks = 0;
    while (mem::ReadByte(s, 0) == 'M' && blocks < 1000) {
        s = std::uint16_t(s + mem::ReadWord(s, 3) + 1);
        ++blocks;
    }
    EXPECT_EQ(mem::ReadByte(s, 0), 'Z');
}

class SwapInFailureTest : public SwapMediumTest {};

TEST_F(SwapInFailureTest, AFailedSwapInEndsTheProcessWithItsCode) {
    struct Case {
        const char* name;
        std::uint32_t ems, xms;
        Act act;
        int code;
    } cases[] = {
        {"swap file deleted", 0, 0, Act::DeleteSwapFile, 255},
        {"resident over the door, EMS", 4096, 0, Act::StayOverDoorBlock, 255},
        {"resident over the door, file", 0, 0, Act::StayOverDoorBlock, 255},
        {"resident over the door, XMS", 0, 16384, Act::StayOverDoorBlock, 0},
        // Where the door's own block must grow back: DOS refuses, whatever the medium.
        {"resident next to the door, XMS", 0, 16384, Act::StayInPlace, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reboot(c.ems, c.xms);
        // Has to follow Reboot, whose SetUp puts the action back to Exit.
        act = c.act;
        // Stays -1 if Run returns, which no case expects, so a return cannot pass for an end with
        // code 0.
        int code = -1;
        try {
            Run();
        } catch (const pd::ProcessEnd& end) {
            code = end.Code;
        }
        EXPECT_EQ(code, c.code);
        EXPECT_TRUE(seen.ran);
        // Even when the door cannot come back, its medium is released: no file is left and both
        // memories are back at full size.
        EXPECT_TRUE(fs::is_empty(tempDirHost));
        EXPECT_EQ(platform::ems::FreePages(), c.ems / 16);
        EXPECT_EQ(platform::xms::FreeKilobytes(), c.xms);
    }
}

// A full disk, as a file-size limit far below the door's size: a swap file made at its full
// size first fails before anything is written (no medium), one written as it goes fails
// halfway; either way the file is gone, nothing ran and the door is as it was.
TEST_F(SwapMediumTest, AFullDiskLeavesNoSwapFileAndTheDoorWhole) {
    struct Case {
        const char* name;
        std::uint16_t method;
        std::uint16_t result;
    } cases[] = {
        {"made at full size first", 0x0207, 0x0101},
        {"written as it goes", 0x0104, 0x0502},  // file only, no pre-allocation
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryPicture before = Picture();
        struct sigaction ignore {
        }, old{};
        ignore.sa_handler = SIG_IGN;
        // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
        // write fail with an error that the swap code can report. It is set before the limit is
        // lowered and restored after the limit is raised.
        sigaction(SIGXFSZ, &ignore, &old);
        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit small = saved;
        // Only the soft limit is lowered, so it can be raised again without special rights. It is
        // restored before the checks, as it holds for the whole test process.
        small.rlim_cur = 64 * 1024;
        setrlimit(RLIMIT_FSIZE, &small);
        std::uint16_t result = Run(0xFFFF, c.method);
        setrlimit(RLIMIT_FSIZE, &saved);
        sigaction(SIGXFSZ, &old, nullptr);
        EXPECT_EQ(result, c.result);
        EXPECT_FALSE(seen.ran);
        EXPECT_TRUE(fs::is_empty(tempDirHost));
        EXPECT_TRUE(Picture() == before);
    }
}

TEST_F(SwapMediumTest, UnderDos2TheSwapFileTakesTheNextFreeName) {
    // DOS 2 has no call that creates a file with a unique name. With the extensions SWP and SWQ
    // taken, the last letter moves on to R.
    pd::SetVersion(2, 0);
    std::ofstream(tempDirHost + "/GANTRY.SWP") << "";
    std::ofstream(tempDirHost + "/GANTRY.SWQ") << "";
    EXPECT_EQ(Run(), 0x0003);
    EXPECT_TRUE(seen.tempFiles.count("GANTRY.SWR"));
    EXPECT_FALSE(fs::exists(tempDirHost + "/GANTRY.SWR"));
}

TEST_F(SwapExecTest, BatchFilesRunThroughTheCommandProcessor) {
    Touch("FOO.BAT");
    EXPECT_EQ(shell::SwapExec("FOO", "X", 0x0207, 0xFFFF, true), 0x0003);
    // The batch file is handed over with its full path behind /c, and its own argument follows
    // unchanged.
    EXPECT_EQ(seen.tail, "/c " + dosDir_ + "FOO.BAT X");
}

// A program that is not found, or whose name the path check refuses, runs nothing and
// gives 0200h with the check's error in the low byte.
TEST_F(SwapExecTest, ProgramNamesThatCannotRunGiveTheirResultWord) {
    struct Case {
        std::string name;
        std::uint16_t result;
    } cases[] = {
        {"NOSUCH", 0x0200}, {"Q:FOO", 0x0201}, {"NOWHERE\\FOO.COM", 0x0202},
        {"*.COM", 0x0203},  {"1:FOO", 0x0204}, {std::string(67, 'A') + "\\FOO.COM", 0x0205},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shell::SwapExec(c.name, "", 0x0207, 0xFFFF, true), c.result);
        EXPECT_FALSE(seen.ran);
    }
}

TEST_F(SwapExecTest, RedirectedOutputGoesToItsFileAndTheDoorKeepsItsOwn) {
    MemoryPicture before = Picture();
    EXPECT_EQ(shell::SwapExec("CHILD", "A >OUT.TXT", 0x0207, 0xFFFF, true), 0x0003);
    // The redirection is cut out of the tail, but the blank in front of it stays.
    EXPECT_EQ(seen.tail, "A ");
    EXPECT_FALSE(seen.stdoutIsConsole);
    EXPECT_TRUE(pd::IsConsoleHandle(1));
    std::ifstream in(dir_ + "/OUT.TXT");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "child output\r\n");
    EXPECT_EQ(shell::SwapExec("CHILD", "B >>OUT.TXT", 0x0207, 0xFFFF, true), 0x0003);
    std::ifstream again(dir_ + "/OUT.TXT");
    std::string appended((std::istreambuf_iterator<char>(again)), {});
    EXPECT_EQ(appended, "child output\r\nchild output\r\n");
    EXPECT_TRUE(Picture() == before);

    // The earlier runs set ran, so it has to be cleared before it can show that the refused
    // redirections started nothing.
    seen = ChildView{};
    EXPECT_EQ(shell::SwapExec("CHILD", "A >NODIR\\OUT.TXT", 0x0207, 0xFFFF, true),
              0x0603);  // DOS error 3: path not found
    EXPECT_FALSE(seen.ran);
    EXPECT_EQ(shell::SwapExec("CHILD", "A >X >Y", 0x0207, 0xFFFF, true), 0x0600);
    EXPECT_TRUE(fs::is_empty(tempDirHost));
    EXPECT_TRUE(Picture() == before);
}

TEST_F(SwapExecTest, HostProgramsRunSwappedAndDosRefusalsComeBackIntact) {
    shell::SetEnvVar("COMSPEC=C:\\bin\\sh");
    shell::CommandLineReset();
    MemoryPicture before = Picture();
    EXPECT_EQ(shell::SwapExec("", "/C exit 7", 0x0207, 0xFFFF, true), 0x0007);
    // The shell kills itself with SIGINT. The high byte is then 1, DOS's termination type for
    // Ctrl-C; only that byte is compared.
    EXPECT_EQ(shell::SwapExec("", "/C kill -INT $$", 0x0207, 0xFFFF, true) >> 8, 1);
    Touch("JUNK.EXE", "not a program");
    EXPECT_EQ(shell::SwapExec("JUNK", "", 0x0207, 0xFFFF, true),
              0x0305);  // DOS error 5: access denied
    EXPECT_TRUE(Picture() == before);
}

TEST_F(SwapExecTest, FailuresBeforeTheSwapOutLeaveTheDoorWhole) {
    MemoryPicture before = Picture();
    // A medium prepared, then one of the door's blocks gone before the run.
    shell::ShortStr<81> name;
    ASSERT_EQ(shell::PrepareSwap(0x4001, name), 1);  // EMS allowed, the environment inherited
    EXPECT_LT(platform::ems::FreePages(), 4096 / 16);
    // Owner 0 marks the block as free. RunSwapped refuses, yet still gives back the EMS pages
    // taken by PrepareSwap. The owner is restored afterwards, as the picture includes this word.
    mem::WriteWord(doorExtraBlock, 1, 0);  // no longer the door's
    EXPECT_EQ(shell::RunSwapped(1, "C:\\CHILD.COM", "", 0, nullptr, nullptr, nullptr, nullptr),
              0x0501);
    EXPECT_EQ(platform::ems::FreePages(), 4096 / 16);
    mem::WriteWord(doorExtraBlock, 1, pd::PspSegment());
    // A swap without a medium.
    shell::SwapGlobals->Method = -1;  // no medium
    EXPECT_EQ(shell::RunSwapped(1, "C:\\CHILD.COM", "", 0, nullptr, nullptr, nullptr, nullptr),
              0x0500);
    // No command processor for the shell itself.
    shell::SetEnvVar("COMSPEC=" + dosDir_ + "NONE.COM");
    shell::CommandLineReset();
    EXPECT_EQ(Run(), 0x0207);
    EXPECT_FALSE(seen.ran);
    EXPECT_TRUE(Picture() == before);
}

TEST_F(SwapExecTest, NoHeapForTheEnvironmentBlock) {
    std::vector<std::pair<void*, std::uint16_t>> taken;
    // Each size is taken until it fails, then halved: 65520, 32760 and so on down to 15. No piece
    // of 15 bytes or more is left for the environment block.
    for (std::uint16_t size = 0xFFF0; size >= 8; size /= 2) {
        void* p = nullptr;
        while (comm::AllocChecked(p, size)) taken.emplace_back(p, size);
    }
    EXPECT_EQ(Run(), 0x0400);
    EXPECT_FALSE(seen.ran);
    // The sizes were recorded because each block is freed with the size it was allocated with.
    for (auto [p, size] : taken) comm::FreeAndNil(p, size);
}

TEST_F(SwapExecTest, ALongTailIsCutToWhatDosHandsAChild) {
    std::string tail(200, 'x');
    EXPECT_EQ(shell::SwapExec("CHILD", tail, 0x0207, 0xFFFF, true), 0x0003);
    // The PSP's tail area has 128 bytes: a length byte, 126 characters and a carriage return.
    EXPECT_EQ(seen.tail, std::string(126, 'x'));
}

TEST_F(SwapExecTest, AHandleTableOutsideThePspIsPutBackAfterTheRun) {
    // A program that raised its handle count keeps its table elsewhere; the child gets the
    // standard handles in the PSP's own table (DOS 3.33 and later).
    std::uint16_t psp = pd::PspSegment();
    // Room for 40 handles: the first 20 are copied from the PSP's table, and the rest are FFh,
    // which marks a closed handle.
    auto* table = static_cast<std::uint8_t*>(pd::StaticData(40));
    std::memcpy(table, mem::At(psp, pd::kPspHandleTable), 20);
    std::memset(table + 20, 0xFF, 20);
    mem::FarPtr at = mem::FarOf(table);
    mem::WriteWord(psp, pd::kPspHandleCount, 40);
    // A far pointer is stored with its offset first and its segment in the next word. Both have to
    // survive the run, or the door would use another table afterwards.
    mem::WriteWord(psp, pd::kPspHandleTablePtr, at.Offset);
    mem::WriteWord(psp, pd::kPspHandleTablePtr + 2, at.Segment);
    std::vector<std::uint8_t> tableBefore(table, table + 40);
    EXPECT_EQ(shell::SwapExec("CHILD", "A >OUT.TXT", 0x0207, 0xFFFF, true), 0x0003);
    EXPECT_FALSE(seen.stdoutIsConsole);
    EXPECT_EQ(mem::ReadWord(psp, pd::kPspHandleCount), 40);
    EXPECT_EQ(mem::ReadWord(psp, pd::kPspHandleTablePtr), at.Offset);
    EXPECT_EQ(mem::ReadWord(psp, pd::kPspHandleTablePtr + 2), at.Segment);
    EXPECT_EQ(std::vector<std::uint8_t>(table, table + 20),
              std::vector<std::uint8_t>(tableBefore.begin(), tableBefore.begin() + 20));
    EXPECT_TRUE(pd::IsConsoleHandle(1));
}

int signalSeenByChild = -1;
// raise returns only after the signal has been handled, so the value read next is what a stop
// request looks like while the door is still swapped out.
void SignalledChild(std::string_view) {
    raise(SIGTERM);
    signalSeenByChild = platform::signals::Taken();
    Int21(0x4C04);
}

TEST_F(SwapExecTest, AStopRequestWhileTheChildRunsIsKeptUntilTheDoorIsBack) {
    // Without a handler the SIGTERM raised by the child would end the whole test process.
    platform::signals::Install();
    pd::RegisterProgram("SHELL.COM", SignalledChild);
    MemoryPicture before = Picture();
    EXPECT_EQ(Run(), 0x0004);
    // 0 rather than the initial -1 shows that the child did ask and was told of no signal; the
    // request appears only after Run has returned.
    EXPECT_EQ(signalSeenByChild, 0);
    EXPECT_EQ(platform::signals::Taken(), SIGTERM);
    EXPECT_TRUE(Picture() == before);
    platform::signals::Remove();
}

}  // namespace
