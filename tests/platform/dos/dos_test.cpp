// DOS: paths with drive letters, the program's memory blocks, command line and environment.
#include "platform/dos/dos.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/core/clock.h"
#include "platform/core/events.h"
#include "platform/core/memory.h"
#include "platform/runtime/runtime.h"
#include "platform/screen/screen.h"
#include "tests/support/machine_fixture.h"

namespace {

namespace fs = std::filesystem;
namespace rt = platform::runtime;
using platform::ShortStr;

using TempDirTest = testsupport::TempDirMachineTest;

// --- DOS paths ---

using DosPathTest = TempDirTest;

// The names are relative, so the lookup starts from the temporary directory as the current one.
// The tree is made in mixed case, and the path's directories as well as its last part must match
// in upper, lower and their own case.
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
        std::uint16_t err = platform::dos::Open(c.path, 0x00, handle);
        // Both sides are plain booleans, so a case says only whether the file was found. Which
        // error a failed open gives is checked after the loop.
        EXPECT_EQ(err == platform::dos::kNoError, c.found);
        if (err == 0) platform::dos::Close(handle);
    }
    std::uint16_t handle = 0;
    EXPECT_EQ(platform::dos::Open("NODIR\\X.DAT", 0x00, handle), platform::dos::kPathNotFound);
    // Access codes run from 0 to 2 for read, write and read-write, so 3 names none. X.DAT does not
    // exist either, so this also shows that the code is judged before the file is looked for.
    EXPECT_EQ(platform::dos::Open("X.DAT", 0x03, handle), platform::dos::kInvalidAccessCode);
}

// A DOS file is a regular file: a FIFO, a device or a directory of the host is refused at
// once, whichever way it is opened, and never waited on.
TEST_F(DosPathTest, OnlyRegularFilesOpenAndNothingWaitsOnOpen) {
    // Nobody has the other end of the pipe open, and a plain POSIX open for reading or for writing
    // would block there. An open that waited would therefore hang this test, not fail an
    // expectation.
    ASSERT_EQ(mkfifo("PIPE.DAT", 0600), 0);
    fs::create_directory("SUBDIR");
    struct Case {
        const char* Name;
        std::uint8_t Mode;  // 0xFF: create
    } cases[] = {{"PIPE.DAT", 0x00},  {"PIPE.DAT", 0x01},  {"PIPE.DAT", 0x12}, {"PIPE.DAT", 0xFF},
                 {"/dev/null", 0x00}, {"/dev/null", 0xFF}, {"SUBDIR", 0x00}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Name) + " mode " + std::to_string(c.Mode));
        std::uint16_t handle = 0;
        const std::uint16_t error = c.Mode == 0xFF ? platform::dos::Create(c.Name, 0, handle)
                                                   : platform::dos::Open(c.Name, c.Mode, handle);
        EXPECT_NE(error, platform::dos::kNoError);
    }
    EXPECT_EQ(fs::status("PIPE.DAT").type(), fs::file_type::fifo);  // left as it was
    std::uint16_t handle = 0;
    std::ofstream("PLAIN.DAT") << "x";
    // The counterpart to the refusals: a regular file in the same directory opens read-write and
    // gives its one byte, so the cases above were not refused for their directory.
    ASSERT_EQ(platform::dos::Open("PLAIN.DAT", 0x02, handle), platform::dos::kNoError);
    char byte = 0;
    std::uint16_t got = 0;
    EXPECT_EQ(platform::dos::Read(handle, &byte, 1, got), platform::dos::kNoError);
    EXPECT_EQ(got, 1);
    platform::dos::Close(handle);
}

TEST_F(DosPathTest, DriveLettersMapToTheirDirectories) {
    fs::create_directories(dir_ + "/pce");
    { std::ofstream(dir_ + "/pce/PCEDOOR.DA0") << "x"; }
    platform::MachineConfig config = testsupport::TestConfig();
    // The setting is read at boot, so the machine is booted again with it. D: then stands for the
    // temporary directory, and C: for the root of the host.
    config.Environment = {"GANTRY_DRIVE_D=" + dir_};
    platform::Boot(config);
    // The host path comes back in the case the names have on disk: PCE becomes pce and pcedoor.da0
    // becomes PCEDOOR.DA0. A drive without a directory gives an empty path.
    EXPECT_EQ(platform::dos::HostPath("D:\\PCE\\pcedoor.da0"), dir_ + "/pce/PCEDOOR.DA0");
    EXPECT_EQ(platform::dos::HostPath("C:\\tmp"), "/tmp");
    EXPECT_EQ(platform::dos::HostPath("Q:\\X"), "");
    platform::Boot(testsupport::TestConfig());  // D: is gone with its setting
    EXPECT_EQ(platform::dos::HostPath("D:\\PCE\\pcedoor.da0"), "");
    platform::dos::FindResult found;
    EXPECT_EQ(platform::dos::FindFirst("PCE\\*.DA?", 0, found), platform::dos::kNoError);
    EXPECT_EQ(found.Name, "PCEDOOR.DA0");
    // A directory is found only when the search asks for that attribute. With attribute 0 the same
    // name counts as not found, though it is there.
    EXPECT_EQ(platform::dos::FindFirst("PCE", 0, found), platform::dos::kFileNotFound);
    EXPECT_EQ(platform::dos::FindFirst("PCE", platform::dos::kAttrDirectory, found), 0);
}

// --- the program's memory, command line and environment ---

class ProgramImageTest : public testsupport::MachineTest {
    // The test below counts on these exact values: two arguments for ParamCount and the command
    // tail, and one variable name in mixed case that must be found as it is spelled.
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
    // The byte at 80h of the PSP is the length of the tail. Each argument is led by a space, so
    // -N5 and /q make 4 + 3 = 7 characters. The word at 2Ch is the segment of the environment.
    EXPECT_EQ(platform::memory::ReadByte(psp, 0x80), std::string(" -N5 /q").size());
    EXPECT_EQ(platform::memory::ReadWord(psp, 0x2C), platform::dos::EnvironmentSegment());
}

TEST_F(ProgramImageTest, MemoryBlocksAreTakenAndGivenBackInTheChain) {
    std::uint16_t a = 0, b = 0, largest = 0;
    ASSERT_EQ(platform::dos::AllocateBlock(0x100, a, largest), 0);
    ASSERT_EQ(platform::dos::AllocateBlock(0x100, b, largest), 0);
    // Sizes are in paragraphs of 16 bytes, and one paragraph before each block holds its header.
    // Two blocks of 100h taken in a row therefore start 101h apart.
    EXPECT_EQ(b, a + 0x101);
    std::uint16_t huge = 0;
    // F000h paragraphs are 960 KB, more than conventional memory has. The refused call still
    // reports the largest free block, which must exceed 1000h paragraphs, or 64 KB.
    EXPECT_EQ(platform::dos::AllocateBlock(0xF000, huge, largest),
              platform::dos::kInsufficientMemory);
    EXPECT_GT(largest, 0x1000);
    EXPECT_EQ(platform::dos::FreeBlock(a), 0);
    // A block is known by its first segment alone, as its header lies just before it; one
    // paragraph further in there is no header to find.
    EXPECT_EQ(platform::dos::FreeBlock(std::uint16_t(a + 1)), platform::dos::kInvalidBlock);
    std::uint16_t c = 0;
    ASSERT_EQ(platform::dos::AllocateBlock(0x80, c, largest), 0);
    EXPECT_EQ(c, a);  // first fit reuses the freed block
    EXPECT_EQ(platform::dos::ResizeBlock(b, 0x40, largest), 0);
    // The new size is above the 100h first taken, so the block needs more than what it gave up. It
    // was the last one allocated, and the 80h block went in before it, so the memory behind it is
    // free.
    EXPECT_EQ(platform::dos::ResizeBlock(b, 0x200, largest), 0);  // grows into what follows
}

}  // namespace
