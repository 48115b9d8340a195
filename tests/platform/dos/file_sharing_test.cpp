// Sharing modes between handles and between processes, as other nodes of a board see them,
// and DOS's retry of an open that another node's hold keeps out.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "platform/core/vectors.h"
#include "platform/dos/dos.h"
#include "tests/support/child_process.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/sharing_holder.h"

namespace {

namespace dos = platform::dos;
using SharingTest = testsupport::TempDirMachineTest;
using testsupport::SharingHolder;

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

TEST_F(SharingTest, AHandlesShareLastsUntilItsLastDuplicateCloses) {
    // Read-write handles carry their share on the file's own descriptor, read-only ones on a
    // descriptor beside it: either way a duplicate keeps it.
    for (std::uint8_t held : {std::uint8_t(0x12), std::uint8_t(0x10)}) {
        SCOPED_TRACE(int(held));
        { std::ofstream(dir_ + "/KOV!TEXT.LCK") << ""; }
        std::uint16_t h = 0, copy = 0, other = 0;
        ASSERT_EQ(dos::Open("KOV!TEXT.LCK", held, h), dos::kNoError);
        ASSERT_EQ(dos::Duplicate(h, copy), dos::kNoError);
        dos::Close(h);
        EXPECT_EQ(dos::Open("KOV!TEXT.LCK", 0x40, other), dos::kSharingViolation);
        dos::Close(copy);
        ASSERT_EQ(dos::Open("KOV!TEXT.LCK", 0x40, other), dos::kNoError);
        dos::Close(other);
    }
}

TEST_F(SharingTest, CreateEmptiesAFileThatHoldsSomethingWhileAReaderLetsItIn) {
    { std::ofstream(dir_ + "/WALL.DAT") << "old wall"; }
    std::uint16_t h = 0, reader = 0;
    ASSERT_EQ(dos::Open("WALL.DAT", 0x40, reader), dos::kNoError);  // lets writers in
    ASSERT_EQ(dos::Create("WALL.DAT", 0, h), dos::kNoError);
    std::uint16_t n = 0;
    dos::Write(h, "new", 3, n);
    dos::Close(h);
    dos::Close(reader);
    std::ifstream in(dir_ + "/WALL.DAT");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "new");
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

double MsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

// INT 21h AX 440Bh, as a program sets DOS's sharing retry. False when DOS refused it.
bool SetRetryThroughDos(std::uint16_t count, std::uint16_t delay) {
    platform::cpu::Registers r{};
    r.ax = 0x440B;
    r.dx = count;
    r.cx = delay;
    r.flags = platform::cpu::kCarryFlag;
    platform::cpu::Intr(platform::vectors::kDos, r);
    return (r.flags & platform::cpu::kCarryFlag) == 0;
}

// How long the other node holds the file once the open began to wait.
constexpr auto kHeldFor = std::chrono::milliseconds(100);

// A retry's delay far beyond the hold: an open that slept it out instead of waking when the
// holder let go would take this long.
constexpr std::uint16_t kLongDelayMs = 10000;

TEST_F(SharingTest, ARetriedOpenGoesOnAsSoonAsTheHolderLetsGo) {
    struct Case {
        const char* name;
        void (SharingHolder::*letGo)();
        bool create;  // the waiter creates the file over instead of opening it
    } cases[] = {
        {"the holder closes its handle and stays", &SharingHolder::Close, false},
        {"the holder ends", &SharingHolder::End, false},
        {"the holder is killed", &SharingHolder::Kill, false},
        {"a create waits as an open does", &SharingHolder::Close, true},
    };
    { std::ofstream(dir_ + "/KOV!TEXT.LCK") << "held"; }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SharingHolder other("KOV!TEXT.LCK", 0x12);
        ASSERT_TRUE(other.Holds());
        ASSERT_TRUE(SetRetryThroughDos(1, kLongDelayMs));
        std::thread letGo([&] {
            std::this_thread::sleep_for(kHeldFor);
            (other.*c.letGo)();
        });
        auto t = std::chrono::steady_clock::now();
        std::uint16_t h = 0;
        std::uint16_t err =
            c.create ? dos::Create("KOV!TEXT.LCK", 0, h) : dos::Open("KOV!TEXT.LCK", 0x12, h);
        double ms = MsSince(t);
        letGo.join();
        EXPECT_EQ(err, dos::kNoError);
        EXPECT_GE(ms, 50);  // it did wait for the holder
        EXPECT_LT(ms, kLongDelayMs / 2);
        if (err == dos::kNoError) dos::Close(h);
    }
}

TEST_F(SharingTest, ARetriedOpenFindsTheFileRenamedOverTheOneHeld) {
    { std::ofstream(dir_ + "/KOV!TEXT.DAT") << "old"; }
    SharingHolder other("KOV!TEXT.DAT", 0x12);  // holds the old file for good
    ASSERT_TRUE(other.Holds());
    ASSERT_TRUE(SetRetryThroughDos(40, 50));
    std::thread replace([&] {
        std::this_thread::sleep_for(kHeldFor);
        { std::ofstream(dir_ + "/KOV!TEXT.NEW") << "new"; }
        std::rename((dir_ + "/KOV!TEXT.NEW").c_str(), (dir_ + "/KOV!TEXT.DAT").c_str());
    });
    std::uint16_t h = 0;
    std::uint16_t err = dos::Open("KOV!TEXT.DAT", 0x40, h);
    replace.join();
    ASSERT_EQ(err, dos::kNoError);
    char got[4] = {};
    std::uint16_t n = 0;
    dos::Read(h, got, 3, n);
    EXPECT_STREQ(got, "new");
    dos::Close(h);
}

TEST_F(SharingTest, ARetriedOpenGivesUpWhenItsRetriesAreSpent) {
    struct Case {
        const char* name;
        std::uint16_t retries, delayMs;
        double leastMs, mostMs;
        bool otherThread;  // the open comes from another thread than the waits before it
    } cases[] = {
        {"no retry: refused at once", 0, 1000, 0, 500, false},
        {"four retries of 50 ms", 4, 50, 200, 2000, false},
        {"the same from another thread", 4, 50, 200, 2000, true},
    };
    { std::ofstream(dir_ + "/PCEDOOR.DA0") << "record"; }
    SharingHolder other("PCEDOOR.DA0", 0x32);  // denies reading, for good
    ASSERT_TRUE(other.Holds());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(SetRetryThroughDos(c.retries, c.delayMs));
        auto t = std::chrono::steady_clock::now();
        std::uint16_t h = 0, err = 0;
        auto open = [&] { err = dos::Open("PCEDOOR.DA0", 0x40, h); };
        if (c.otherThread) {
            std::thread(open).join();
        } else {
            open();
        }
        EXPECT_EQ(err, dos::kSharingViolation);
        double ms = MsSince(t);
        EXPECT_GE(ms, c.leastMs);
        EXPECT_LT(ms, c.mostMs);
        // What does not conflict is not held up.
        t = std::chrono::steady_clock::now();
        EXPECT_EQ(dos::Open("PCEDOOR.DA0", 0x41, h), dos::kNoError);
        EXPECT_LT(MsSince(t), 50);
        dos::Close(h);
    }
}

// A file this process may only read takes no write lock, so its wait cannot be told when the
// holder goes; it waits out each delay and still gets the file on the retry after.
TEST_F(SharingTest, AReadOnlyFileIsRetriedAfterEachDelay) {
    { std::ofstream(dir_ + "/EXPRESS.CF0") << "config"; }
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    ASSERT_EQ(chmod((dir_ + "/EXPRESS.CF0").c_str(), 0444), 0);
    SharingHolder other("EXPRESS.CF0", 0x30);  // denies reading
    ASSERT_TRUE(other.Holds());
    std::thread letGo([&] {
        std::this_thread::sleep_for(kHeldFor);
        other.Close();
    });
    testsupport::ForkedRun run = testsupport::RunForked([] {
        if (!testsupport::DropRoot()) return 100;
        dos::SetSharingRetry(20, 50);  // 1 s in all
        std::uint16_t h = 0;
        return dos::Open("EXPRESS.CF0", 0x40, h) == dos::kNoError ? 0 : 1;
    });
    letGo.join();
    EXPECT_EQ(run.ExitCode, 0);
}

}  // namespace
