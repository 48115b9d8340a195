// Sharing modes between handles and between processes, as other nodes of a board see them.
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/dos/dos.h"
#include "tests/support/machine_fixture.h"

namespace {

namespace dos = platform::dos;
using SharingTest = testsupport::TempDirMachineTest;

TEST_F(SharingTest, ASecondOpenIsRefusedExactlyWhenTheModesConflict) {
    struct Case {
        const char* name;
        std::uint8_t held, asked;
        bool allowed;
    } cases[] = {
        {"deny none / read", 0x40, 0x40, true},
        {"deny none rw / deny none rw", 0x42, 0x42, true},
        {"compatibility / read", 0x00, 0x00, true},
        {"deny write held, read asked", 0x22, 0x40, true},
        {"deny write held, write asked", 0x22, 0x41, false},
        {"deny write held, read-write asked", 0x22, 0x22, false},
        {"deny read held, read asked", 0x32, 0x40, false},
        {"deny read held, write asked", 0x32, 0x41, true},
        {"exclusive held, read asked", 0x12, 0x40, false},
        {"exclusive held, write asked", 0x12, 0x41, false},
        {"reader held, deny read asked", 0x40, 0x30, false},
        {"reader held, deny write asked", 0x40, 0x20, true},
        {"writer held, deny write asked", 0x41, 0x22, false},
        {"writer held, exclusive asked", 0x41, 0x12, false},
        {"compatibility writer held, exclusive asked", 0x02, 0x12, false},
    };
    { std::ofstream(dir_ + "/PCEDOOR.DA0") << "record"; }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint16_t first = 0, second = 0;
        ASSERT_EQ(dos::Open("PCEDOOR.DA0", c.held, first), dos::kNoError);
        std::uint16_t err = dos::Open("PCEDOOR.DA0", c.asked, second);
        EXPECT_EQ(err == dos::kNoError, c.allowed);
        if (!c.allowed) {
            EXPECT_EQ(err, dos::kSharingViolation);
        }
        if (err == dos::kNoError) dos::Close(second);
        dos::Close(first);
        // Once the holder is gone the second open goes through.
        ASSERT_EQ(dos::Open("PCEDOOR.DA0", c.asked, second), dos::kNoError);
        dos::Close(second);
    }
}

TEST_F(SharingTest, CreateLeavesAFileThatAnotherHolderDeniesWritingAlone) {
    { std::ofstream(dir_ + "/WALL.DAT") << "keep me"; }
    std::uint16_t holder = 0, created = 0;
    ASSERT_EQ(dos::Open("WALL.DAT", 0x20, holder), dos::kNoError);
    EXPECT_EQ(dos::Create("WALL.DAT", 0, created), dos::kSharingViolation);
    dos::Close(holder);
    std::ifstream in(dir_ + "/WALL.DAT");
    std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(content, "keep me");
}

TEST_F(SharingTest, AnotherProcessHoldingDenyReadKeepsThisOneOut) {
    { std::ofstream(dir_ + "/EXPRESS.CF0") << "config"; }
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    pid_t child = fork();
    if (child == 0) {
        std::uint16_t h = 0;
        char c = dos::Open("EXPRESS.CF0", 0x32, h) == dos::kNoError ? 'y' : 'n';
        if (write(ready[1], &c, 1) != 1) _exit(2);
        if (read(done[0], &c, 1) != 1) _exit(3);
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    std::uint16_t h = 0;
    EXPECT_EQ(dos::Open("EXPRESS.CF0", 0x22, h), dos::kSharingViolation);
    EXPECT_EQ(dos::Open("EXPRESS.CF0", 0x41, h), dos::kNoError);  // writing is not denied
    dos::Close(h);
    ASSERT_EQ(write(done[1], "x", 1), 1);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(dos::Open("EXPRESS.CF0", 0x22, h), dos::kNoError);
    dos::Close(h);
}

}  // namespace
