// DOS handles through the PSP's table, create-unique, the directories of the drives, and
// exec of host and in-process programs with their ends and their memory.
#include "platform/dos/process.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/core/cpu.h"
#include "platform/core/host_signals.h"
#include "platform/core/memory.h"
#include "platform/dos/directories.h"
#include "platform/dos/dos.h"
#include "tests/support/machine_fixture.h"

namespace {

namespace dos = platform::dos;
namespace mem = platform::memory;
using platform::cpu::Registers;

class DosProcessTest : public testsupport::TempDirMachineTest {
  protected:
    // Registered programs outlive a test unless cleared, and they are cleared while the machine is
    // still up. The base class takes that down afterwards.
    void TearDown() override {
        dos::ClearPrograms();
        testsupport::TempDirMachineTest::TearDown();
    }
    // The registers are passed by value and AX is set last, so a caller fills in only the others
    // and gets the results as a copy.
    static Registers Int21(std::uint16_t ax, Registers r = {}) {
        r.ax = ax;
        platform::cpu::Intr(0x21, r);
        return r;
    }
    // Program path and tail in the door's data, then 4B00h; the child gets the environment
    // block at Environment, or the door's.
    static Registers Exec(const std::string& program, const std::string& tail,
                          std::uint16_t environment = 0) {
        // One buffer holds all that the call points to: the program's name from 0, the tail's
        // length at 128 with its text and a carriage return after it, and the parameter block at
        // 400. A name therefore has room for 127 characters and its closing zero; a longer one
        // would be overwritten by the tail.
        auto* data = static_cast<std::uint8_t*>(dos::StaticData(512));
        std::memcpy(data, program.c_str(), program.size() + 1);
        data[128] = std::uint8_t(tail.size());
        std::memcpy(data + 129, tail.data(), tail.size());
        data[129 + tail.size()] = '\r';
        mem::FarPtr name = mem::FarOf(data), tailAt = mem::FarOf(data + 128),
                    block = mem::FarOf(data + 400);
        // The parameter block starts with the environment's segment, where 0 means the parent's
        // own, followed by the far pointer to the tail, offset before segment.
        mem::WriteWord(block.Segment, block.Offset, environment);
        mem::WriteWord(block.Segment, std::uint16_t(block.Offset + 2), tailAt.Offset);
        mem::WriteWord(block.Segment, std::uint16_t(block.Offset + 4), tailAt.Segment);
        Registers r;
        // Function 4B00h takes the program's name in DS:DX and the parameter block in ES:BX.
        r.ds = name.Segment;
        r.dx = name.Offset;
        r.es = block.Segment;
        r.bx = block.Offset;
        return Int21(0x4B00, r);
    }
};

TEST_F(DosProcessTest, DuplicatesShareTheFileAndForcedOnesReplaceTheTarget) {
    std::uint16_t h = 0, copy = 0;
    ASSERT_EQ(dos::Create("A.TXT", 0, h), dos::kNoError);
    ASSERT_EQ(dos::Duplicate(h, copy), dos::kNoError);
    EXPECT_NE(copy, h);
    std::uint16_t n = 0;
    dos::Write(h, "ab", 2, n);
    dos::Close(h);
    // Duplicates share one file position, so this goes on after "ab". With a position of its own
    // the copy would write over it.
    dos::Write(copy, "cd", 2, n);  // the file is still open through the copy
    EXPECT_EQ(n, 2);
    // Standard output onto the file, then back.
    std::uint16_t savedOut = 0;
    // Forcing a duplicate onto handle 1 drops what it stood for, so the console is first kept
    // under another handle to be put back later.
    ASSERT_EQ(dos::Duplicate(1, savedOut), dos::kNoError);
    ASSERT_EQ(dos::ForceDuplicate(copy, 1), dos::kNoError);
    dos::Write(1, "ef", 2, n);
    EXPECT_FALSE(dos::IsConsoleHandle(1));
    ASSERT_EQ(dos::ForceDuplicate(savedOut, 1), dos::kNoError);
    EXPECT_TRUE(dos::IsConsoleHandle(1));
    dos::Close(savedOut);
    dos::Close(copy);
    std::ifstream in(dir_ + "/A.TXT");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "abcdef");
    // A handle marked free in the table is no handle at all.
    mem::WriteByte(dos::PspSegment(), dos::kPspHandleTable + 1, 0xFF);
    // The table has one byte for each handle, and the one at index 1 is standard output's. The
    // console was restored there just before, so only the FFh can make this write fail.
    EXPECT_EQ(dos::Write(1, "x", 1, n), dos::kInvalidHandle);
}

TEST_F(DosProcessTest, CreateUniqueMakesAPrivateFileInTheDirectory) {
    // C: is the root of the host, so the temporary directory's full path with its slashes turned
    // is a valid DOS path. The closing backslash lets a name be added directly.
    std::string where = "C:" + std::filesystem::canonical(dir_).string() + "\\";
    for (char& c : where) c = c == '/' ? '\\' : c;
    std::string first = where, second = where;
    std::uint16_t a = 0, b = 0;
    ASSERT_EQ(dos::CreateUnique(first, 0, a), dos::kNoError);
    ASSERT_EQ(dos::CreateUnique(second, 0, b), dos::kNoError);
    EXPECT_NE(first, second);
    // The call adds the name it made up to the string it was given, eight characters here, so the
    // caller can find the file again.
    EXPECT_EQ(first.size(), where.size() + 8);
    struct stat st {};
    ASSERT_EQ(stat(dos::HostPath(first).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(dos::IsRemoteHandle(a));
    std::string missing = where + "NONE\\";
    EXPECT_EQ(dos::CreateUnique(missing, 0, a), dos::kPathNotFound);
}

TEST_F(DosProcessTest, CurrentDirectoryFollowsChangesAndDriveRelativeNames) {
    std::filesystem::create_directories(dir_ + "/Sub");
    std::string before;
    // Drives count from 0 for A:, so 2 is C: and 16 is Q:.
    ASSERT_TRUE(dos::CurrentDirectory(2, before));
    ASSERT_EQ(dos::ChangeDirectory("SUB"), dos::kNoError);
    std::string now;
    dos::CurrentDirectory(2, now);
    // The directory was entered as SUB but is reported as Sub, the way it is spelled on disk.
    EXPECT_EQ(now, before + "\\Sub");
    EXPECT_EQ(dos::ChangeDirectory("NOWHERE"), dos::kPathNotFound);
    // One step up leads back to the start only if the failed change before it left the current
    // directory alone.
    ASSERT_EQ(dos::ChangeDirectory(".."), dos::kNoError);
    dos::CurrentDirectory(2, now);
    EXPECT_EQ(now, before);
    EXPECT_FALSE(dos::CurrentDirectory(16, now));  // Q: does not exist
    // The list of lists names the first memory block.
    Registers r = Int21(0x5200);
    // Function 52h returns the list of lists in ES:BX, and the first block's segment is the word
    // just before that address.
    EXPECT_EQ(mem::ReadWord(r.es, std::uint16_t(r.bx - 2)), dos::kFirstMcb);
}

// The tail reaches the shell with /C in either case, or with its own -c. The end is read back
// through function 4Dh: the high byte tells how the program ended and the low byte is its exit
// code. So exit 3 gives 0003h, SIGINT counts as a Ctrl-C end, 0100h, and SIGTERM as a critical
// error, 0200h.
TEST_F(DosProcessTest, HostProgramsRunWithTheirTailAndReturnTheirEnd) {
    std::ofstream(dir_ + "/out.txt") << "";
    struct Case {
        std::string tail;
        std::uint16_t returned;  // type and code
    } cases[] = {
        {" /C exit 3", 0x0003},
        {" /c kill -INT $$", 0x0100},
        {" /C kill -TERM $$", 0x0200},
        {" -c true", 0x0000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tail);
        Registers r = Exec("/bin/sh", c.tail);
        ASSERT_FALSE(r.flags & platform::cpu::kCarryFlag) << r.ax;
        EXPECT_EQ(Int21(0x4D00).ax, c.returned);
    }
    // Standard output as the PSP's table holds it: here a file.
    std::uint16_t file = 0;
    ASSERT_EQ(dos::Open("out.txt", 2, file), dos::kNoError);
    dos::ForceDuplicate(file, 1);
    // The name is a DOS one for /bin/sh: the drive is the host's root and the .EXE is dropped to
    // find the program. Its output goes to the file because handle 1 was pointed there before the
    // start.
    Exec("C:\\bin\\sh.EXE", " /C echo one two");
    std::ifstream in(dir_ + "/out.txt");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "one two\n");
    Registers r = Exec("NOSUCH.EXE", "");
    // A program that cannot be started is reported by the carry flag, with the DOS error in AX.
    EXPECT_TRUE(r.flags & platform::cpu::kCarryFlag);
    EXPECT_EQ(r.ax, dos::kFileNotFound);
}

// The door's PROMPT reaches a POSIX shell as the PS1 that shows the same: every DOS code,
// an unknown one as nothing, and the characters the shell would expand escaped.
TEST_F(DosProcessTest, ADosPromptBecomesThePosixShellsPs1) {
    std::ofstream(dir_ + "/ps1.txt") << "";
    std::uint16_t file = 0;
    ASSERT_EQ(dos::Open("ps1.txt", 2, file), dos::kNoError);
    dos::ForceDuplicate(file, 1);
    // The first zero ends the variable and the second ends the block. In the result $p becomes
    // ${PWD}, which the shell expands itself, $$ becomes an escaped dollar sign, $e the escape
    // character and $x nothing, while the backquote and the backslash each get a backslash before
    // them.
    std::string env = std::string("PROMPT=$p$G$_$N:$q$$$B$l$e[0m$x`\\") + '\0' + '\0';
    auto* block = static_cast<std::uint8_t*>(dos::StaticData(env.size()));
    std::memcpy(block, env.data(), env.size());
    // Only a segment is passed on, so the environment has to begin at offset 0 of it. The child
    // prints PS1 with printf, which shows the text as set, before any prompt expansion.
    Registers r = Exec("/bin/sh", " /C printf %s \"$PS1\"", mem::FarOf(block).Segment);
    ASSERT_FALSE(r.flags & platform::cpu::kCarryFlag) << r.ax;
    std::ifstream in(dir_ + "/ps1.txt");
    std::string ps1((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(ps1, "${PWD}>\nC:=\\$|<\x1b[0m\\`\\\\");
}

TEST_F(DosProcessTest, AHostProgramIsFoundUnderDosExtensionsButNeverWrittenThroughThem) {
    std::string program = dir_ + "/RUNME";
    std::ofstream(program) << "#!/bin/sh\nexit 9\n";
    chmod(program.c_str(), 0755);
    std::uint16_t attributes = 0;
    // A name ending in .EXE or .COM also finds a host program without extension, while .BAT does
    // not.
    EXPECT_EQ(dos::GetAttributes("RUNME.EXE", attributes), dos::kNoError);
    EXPECT_EQ(dos::GetAttributes("RUNME.BAT", attributes), dos::kFileNotFound);
    Exec("RUNME.COM", "");
    EXPECT_EQ(Int21(0x4D00).ax, 9);
    std::uint16_t h = 0;
    // Creating under the DOS name makes a new file beside the program. Had it gone through to
    // RUNME, the script would have been emptied; its 17 bytes are 10 for the first line and 7 for
    // the second.
    ASSERT_EQ(dos::Create("RUNME.EXE", 0, h), dos::kNoError);
    dos::Close(h);
    EXPECT_EQ(dos::Delete("RUNME.COM"), dos::kFileNotFound);
    EXPECT_EQ(std::filesystem::file_size(program), 17u);
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/RUNME.EXE"));
}

// An in-process program gets only its tail and returns nothing, so it leaves what it saw in these
// variables for the test to read.
std::uint16_t keptSegment = 0;
std::uint16_t seenPsp = 0;

// Takes 40h paragraphs with function 48h and asks for the current PSP with 62h, then ends in one
// of two ways. The tail " stay" ends it resident with code 7, keeping the DX paragraphs of its own
// block; any other tail is a normal end with code 5, which ignores DX.
void KeepMemory(std::string_view tail) {
    Registers r;
    r.ah = 0x48;
    r.bx = 0x40;
    platform::cpu::Intr(0x21, r);
    keptSegment = r.ax;
    r = Registers{};
    r.ah = 0x62;
    platform::cpu::Intr(0x21, r);
    seenPsp = r.bx;
    r = Registers{};
    r.ax = tail == " stay" ? 0x3107 : 0x4C05;
    r.dx = 0x20;
    platform::cpu::Intr(0x21, r);
}

TEST_F(DosProcessTest, InProcessProgramsOwnWhatTheyAllocateUnlessTheyStayResident) {
    std::ofstream(dir_ + "/KEEP.COM") << "";
    dos::RegisterProgram("KEEP.COM", KeepMemory);
    std::uint16_t before = 0, largest = 0;
    dos::AllocateBlock(0xFFFF, before, largest);
    Registers r = Exec("KEEP.COM", " go");
    ASSERT_FALSE(r.flags & platform::cpu::kCarryFlag);
    EXPECT_EQ(Int21(0x4D00).ax, 0x0005);
    EXPECT_NE(seenPsp, dos::PspSegment());
    EXPECT_EQ(dos::CurrentPsp(), dos::PspSegment());
    // The header is the paragraph before a block: the word at 1 is the owner's PSP, 0 for a free
    // block, and the word at 3 is the size in paragraphs.
    EXPECT_EQ(mem::ReadWord(std::uint16_t(keptSegment - 1), 1), 0);  // freed at its end
    std::uint16_t after = 0;
    dos::AllocateBlock(0xFFFF, after, largest);
    EXPECT_GT(largest, 0);

    r = Exec("KEEP.COM", " stay");
    // Type 3 is a resident end and 7 the program's code. The block it allocated still has it as
    // owner, and its own block is cut to the 20h paragraphs it asked to keep.
    EXPECT_EQ(Int21(0x4D00).ax, 0x0307);
    EXPECT_EQ(mem::ReadWord(std::uint16_t(keptSegment - 1), 1), seenPsp);
    EXPECT_EQ(mem::ReadWord(std::uint16_t(seenPsp - 1), 3), 0x20);
}

TEST_F(DosProcessTest, FreeMemoryIsPoisonedWhileAChildRuns) {
    std::ofstream(dir_ + "/KEEP.COM") << "";
    dos::RegisterProgram("KEEP.COM", KeepMemory);
    std::uint16_t block = 0, largest = 0;
    ASSERT_EQ(dos::AllocateBlock(0x400, block, largest), dos::kNoError);
    // 400h paragraphs are 4000h bytes. Filling them all gives the block known contents, so the
    // byte read after the child has run shows whether it was overwritten.
    std::memset(mem::At(block, 0), 0x11, 0x4000);
    dos::FreeBlock(block);
    Exec("KEEP.COM", " go");
    // The child's own blocks come first; what lies past them was poisoned.
    EXPECT_EQ(mem::ReadByte(block, 0x3FF0), dos::kPoisonByte);
}

// Starts at -1 so that a child that never ran is not mistaken for one that saw no request, which
// is 0.
int takenInsideTheChild = -1;

// The signal is raised in the door's own process, and its handler has run by the time raise
// returns. Asking at once shows that the request is held back while the child is still running.
void StopTheDoor(std::string_view) {
    raise(SIGTERM);
    takenInsideTheChild = platform::signals::Taken();
}

// The host's stop request while a child runs is the door's, kept until the child has ended,
// whether the child runs in-process or on the host (where it leaves the child alone).
TEST_F(DosProcessTest, AStopRequestWhileAChildRunsIsKeptUntilItHasEnded) {
    std::ofstream(dir_ + "/STOP.COM") << "";
    dos::RegisterProgram("STOP.COM", StopTheDoor);
    struct Case {
        const char* program;
        const char* tail;
    } cases[] = {
        {"STOP.COM", ""},
        {"/bin/sh", " /C kill -TERM $PPID; exit 4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        // Installed and removed for each case, so the request taken in one does not count for the
        // next.
        platform::signals::Install();
        Registers r = Exec(c.program, c.tail);
        ASSERT_FALSE(r.flags & platform::cpu::kCarryFlag) << r.ax;
        EXPECT_EQ(platform::signals::Taken(), SIGTERM);
        platform::signals::Remove();
    }
    // Set by the in-process case alone. The shell ran after it, so the end read next is the
    // shell's: type 0 with code 4, a normal exit.
    EXPECT_EQ(takenInsideTheChild, 0);
    EXPECT_EQ(Int21(0x4D00).ax, 0x0004);  // the host child ended by itself
}

// With no child running, 4Ch ends the program itself. It does so by an exception that unwinds to
// the entry, so the call must not return, and the code FFh arrives as 255, not as a negative
// number.
TEST_F(DosProcessTest, TheProgramsOwnEndLeavesThroughTheEntry) {
    Registers r;
    r.ax = 0x4CFF;
    try {
        platform::cpu::Intr(0x21, r);
        FAIL() << "4Ch returned";
    } catch (const dos::ProcessEnd& end) {
        EXPECT_EQ(end.Code, 255);
    }
}

}  // namespace
