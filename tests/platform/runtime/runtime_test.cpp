// The run-time: the exit chain, text and record files.
#include "platform/runtime/runtime.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/core/clock.h"
#include "platform/core/events.h"
#include "platform/core/memory.h"
#include "platform/dos/dos.h"
#include "platform/runtime/heap.h"
#include "platform/screen/screen.h"
#include "tests/support/machine_fixture.h"

namespace {

namespace fs = std::filesystem;
namespace rt = platform::runtime;
using platform::ShortStr;

using TempDirTest = testsupport::TempDirMachineTest;

// --- exit chain ---

std::vector<std::string> chainLog;
rt::ExitProcedure savedFirst = nullptr;
rt::ExitProcedure savedSecond = nullptr;

void FirstUnitExit() {
    rt::ExitProc = savedFirst;
    chainLog.push_back("first");
}
void SecondUnitExit() {
    rt::ExitProc = savedSecond;
    chainLog.push_back("second:" + std::to_string(rt::ExitCode));
    rt::Halt(7);  // ends this procedure only; the chain goes on
}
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
const void* failedNear = nullptr;
int reportsReturned = 0;
void FailAfterADosCall() {
    failedNear = rt::CallSite();
    rt::IoFailed(5);
    ++reportsReturned;  // not reached with checking on; keeps the report from being a tail call
}

using ExitChainTest = testsupport::MachineTest;

TEST_F(ExitChainTest, RunsLastInstalledFirstAndSurvivesHaltInsideAProcedure) {
    chainLog.clear();
    int code = platform::RunProgram({InstallBoth}, HaltWith3);
    EXPECT_EQ(chainLog, (std::vector<std::string>{"second:3", "first"}));
    EXPECT_EQ(code, 7);
    EXPECT_FALSE(rt::ErrorAddrSet);
}

TEST_F(ExitChainTest, RunErrorRecordsAnAddressAndReportsItAtTheEnd) {
    int code = platform::RunProgram({}, RangeError);
    EXPECT_EQ(code, 201);
    ASSERT_TRUE(rt::ErrorAddrSet);
    std::uint32_t linear = std::uint32_t(rt::ErrorAddr.Segment) * 16 + rt::ErrorAddr.Offset;
    EXPECT_GT(linear, 0u);
    EXPECT_NE(platform::screen::ScreenText().find("Runtime error 201 at "), std::string::npos);
}

// The address of a failure the program found itself is in the routine that found it, just
// after the point CallSite names there (not in the caller's caller, as an inlined report
// would give).
TEST_F(ExitChainTest, AFailureTheProgramFoundIsPlacedWhereItCalledTheReport) {
    int code = platform::RunProgram({}, FailAfterADosCall);
    EXPECT_EQ(code, 5);
    ASSERT_TRUE(rt::ErrorAddrSet);
    std::uintptr_t at = std::uintptr_t(rt::ErrorAddr.Segment) * 16 + rt::ErrorAddr.Offset;
    // A segment and offset reach 1 MiB: the distance is compared in those 20 bits.
    std::uintptr_t near = std::uintptr_t(failedNear) - rt::LoadAddress();
    std::uintptr_t distance = (at - near) & 0xFFFFF;
    EXPECT_GT(distance, 0u);
    EXPECT_LT(distance, 256u);
    EXPECT_EQ(reportsReturned, 0);
}

// --- text and record files ---

using FilesTest = TempDirTest;

TEST_F(FilesTest, TextLinesRoundTripAndLongLinesAreCut) {
    rt::TextFile f;
    rt::Assign(f, "WALL.TXT");
    rt::Rewrite(f);
    rt::WriteLine(f, "short");
    rt::WriteLine(f, std::string(300, 'x'));
    rt::WriteText(f, "no line end");
    rt::Close(f);
    std::ifstream in(dir_ + "/WALL.TXT", std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(raw, "short\r\n" + std::string(300, 'x') + "\r\nno line end");

    rt::Reset(f);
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
    rt::IoChecking = false;
    rt::Reset(f);
    EXPECT_EQ(rt::IOResult(), platform::dos::kFileNotFound);
    EXPECT_EQ(rt::IOResult(), 0);
    rt::IoChecking = true;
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
        EXPECT_EQ(rt::IOResult(), platform::dos::kAccessDenied);
        return;
    }
    fs::create_directory(dir_ + "/ro");
    chmod((dir_ + "/ro").c_str(), 0555);
    rt::TextFile f;
    rt::Assign(f, "ro\\X.DAT");
    rt::IoChecking = false;
    rt::Rewrite(f);
    EXPECT_EQ(rt::IOResult(), platform::dos::kAccessDenied);
}

TEST_F(FilesTest, RecordReadsFallShortOnlyWhenAskedTo) {
    { std::ofstream(dir_ + "/REC.DAT", std::ios::binary) << std::string(10, 'a'); }
    rt::RecordFile f;
    rt::Assign(f, "rec.dat");
    rt::Reset(f, 16);
    char record[16] = {};
    std::uint32_t got = 0;
    rt::ReadRecord(f, record, true, &got);
    EXPECT_EQ(got, 10u);
    rt::Seek(f, 0);
    rt::IoChecking = false;
    rt::ReadRecord(f, record);
    EXPECT_EQ(rt::IOResult(), 100);
    rt::IoChecking = true;
    rt::Close(f);
}

}  // namespace
