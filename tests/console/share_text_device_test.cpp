// The shared-mode text device: the open modes it asks DOS for, and what other holders see.
#include "console/share_text_device.h"

#include <fstream>
#include <string>

#include "platform/dos/dos.h"
#include "platform/runtime/runtime.h"
#include "tests/support/file_bytes.h"
#include "tests/support/machine_fixture.h"

namespace {

namespace rt = platform::runtime;
namespace dos = platform::dos;
using ShareDeviceTest = testsupport::TempDirMachineTest;

// The high digit is the DOS sharing mode and the low digit 2 asks for read and write access. The
// flags say what others may still do: read allowed and write refused is deny write, 0x20 + 2 =
// 0x22.
TEST_F(ShareDeviceTest, SetShareModeGivesTheFourModes) {
    struct Case {
        bool read, write;
        int mode;
    } cases[] = {
        {true, true, 0x42}, {true, false, 0x22}, {false, true, 0x32}, {false, false, 0x12}};
    for (const Case& c : cases) {
        console::SetShareMode(c.read, c.write);
        EXPECT_EQ(rt::FileMode, c.mode);
    }
}

TEST_F(ShareDeviceTest, ReadsAFileAnotherHolderWritesWithDenyNone) {
    { std::ofstream(dir_ + "/TIMEOUT.ASC") << "line one\r\nline two\r\n"; }
    // This handle stays open through both Resets below, so the sharing flags alone decide which of
    // them succeeds.
    std::uint16_t writer = 0;
    ASSERT_EQ(dos::Open("TIMEOUT.ASC", 0x42, writer), dos::kNoError);
    rt::TextFile f;
    console::AssignShared(f, "TIMEOUT.ASC", true, true);
    rt::Reset(f);
    // Reset keeps the sharing digit of 0x42 and puts read access in the low digit.
    EXPECT_EQ(f.UserData[0], 0x40);  // read, deny none
    platform::ShortStr<80> line;
    rt::ReadLn(f, line);
    EXPECT_EQ(line.View(), "line one");
    rt::Close(f);
    // Denying others writing conflicts with the writer that is still there.
    console::AssignShared(f, "TIMEOUT.ASC", true, false);
    // With checking off, a failed Reset leaves its error for IOResult instead of ending the
    // program.
    rt::IoChecking = false;
    rt::Reset(f);
    EXPECT_EQ(rt::IOResult(), dos::kSharingViolation);
    EXPECT_EQ(f.FileModeNow, rt::TextFile::Closed);
    rt::IoChecking = true;
    dos::Close(writer);
}

TEST_F(ShareDeviceTest, MissingFilesRewriteAndAppend) {
    rt::TextFile f;
    console::AssignShared(f, "NONE.ANS", true, true);
    rt::IoChecking = false;
    rt::Reset(f);
    EXPECT_EQ(rt::IOResult(), dos::kFileNotFound);
    EXPECT_EQ(f.FileModeNow, rt::TextFile::Closed);
    rt::IoChecking = true;

    console::AssignShared(f, "LOG.TXT", true, false);
    rt::Append(f);  // a missing file is created
    // Append keeps read and write access, unlike Reset, and denies writing to others.
    EXPECT_EQ(f.UserData[0], 0x22);
    rt::WriteLine(f, "first");
    rt::Close(f);
    console::AssignShared(f, "LOG.TXT", true, false);
    // The file exists this time, so the second line must follow the first rather than replace it.
    rt::Append(f);
    rt::WriteLine(f, "second");
    rt::Close(f);
    EXPECT_EQ(testsupport::ReadFile(dir_ + "/LOG.TXT"), "first\r\nsecond\r\n");

    console::AssignShared(f, "LOG.TXT", false, false);
    rt::Rewrite(f);  // empties it
    // Both flags false deny others everything (0x10), and Rewrite asks for write access alone (1).
    EXPECT_EQ(f.UserData[0], 0x11);
    rt::Close(f);
    EXPECT_EQ(std::ifstream(dir_ + "/LOG.TXT").peek(), EOF);
}

}  // namespace
