// A door that starts deeper than DOS can name on C:: its start directory is a drive of its
// own, and the directory calls give back what they were given, within DOS's 63 characters.
#include "platform/dos/directories.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "platform/core/cpu.h"
#include "platform/core/memory.h"
#include "platform/dos/dos.h"
#include "platform/dos/dos_interface.h"
#include "platform/machine.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

namespace dos = platform::dos;
namespace fs = std::filesystem;
using platform::cpu::Registers;

constexpr int kDriveC = 2, kDriveD = 3, kDriveE = 4;

// INT 21h 47h for Drive (1 = A:), as a program asks.
std::string CurrentDirectoryCall(int drive) {
    auto* buffer = static_cast<char*>(dos::StaticData(64));
    std::memset(buffer, 'X', 64);
    platform::memory::FarPtr at = platform::memory::FarOf(buffer);
    Registers r;
    r.ah = 0x47;
    r.dl = std::uint8_t(drive);
    r.ds = at.Segment;
    r.si = at.Offset;
    platform::cpu::Intr(0x21, r);
    return r.flags & platform::cpu::kCarryFlag ? "refused" : std::string(buffer);
}

class DeepStartTest : public ::testing::Test {
  protected:
    void SetUp() override {
        deep_ = dir_.Path();
        while (deep_.size() < 120) deep_ += "/a-rather-long-directory-name";
        fs::create_directories(deep_ + "/Sub");
        old_ = fs::current_path();
        fs::current_path(deep_);
    }
    void TearDown() override {
        platform::Shutdown();
        fs::current_path(old_);
    }
    void Boot(std::vector<std::string> environment = {}) {
        platform::MachineConfig config = testsupport::TestConfig();
        config.Environment = std::move(environment);
        platform::Boot(config);
    }
    testsupport::TempDir dir_;
    std::string deep_;
    fs::path old_;
};

TEST_F(DeepStartTest, TheStartDirectoryIsTheRootOfADriveOfItsOwn) {
    Boot();
    EXPECT_EQ(dos::CurrentDrive(), kDriveD);
    EXPECT_EQ(dos::DriveRoot('D'), deep_ + "/");
    EXPECT_EQ(CurrentDirectoryCall(0), "");
    EXPECT_EQ(dos::HostCurrentDirectory(kDriveD), deep_ + "/");
    // C: is the host's root as ever, and a host path is the host's whatever drive is current.
    EXPECT_EQ(dos::HostPath("C:\\tmp"), "/tmp");
    EXPECT_EQ(dos::HostPath("\\Sub"), deep_ + "/Sub");
    EXPECT_EQ(dos::HostPath(dir_.Path() + "\\X"), dir_.Path() + "/X");

    // Down and back up again, and to C: and back: what is given back is what was given.
    ASSERT_EQ(dos::ChangeDirectory("SUB"), dos::kNoError);
    EXPECT_EQ(CurrentDirectoryCall(0), "Sub");
    EXPECT_EQ(fs::current_path(), fs::path(deep_ + "/Sub"));
    ASSERT_EQ(dos::ChangeDirectory("C:\\tmp"), dos::kNoError);
    EXPECT_EQ(CurrentDirectoryCall(kDriveC + 1), "tmp");
    EXPECT_EQ(fs::current_path(), fs::path(deep_ + "/Sub"));  // C: is not the current drive
    ASSERT_EQ(dos::ChangeDirectory("\\"), dos::kNoError);
    EXPECT_EQ(CurrentDirectoryCall(kDriveD + 1), "");
    EXPECT_EQ(fs::current_path(), fs::path(deep_));
}

TEST_F(DeepStartTest, ADirectoryLongerThanDosGivesBackIsRefused) {
    Boot();
    std::string below = deep_;
    std::string dos;
    while (dos.size() <= dos::kMaxCurrentDirectory) {
        below += "/" + std::string(9, 'n');
        dos += (dos.empty() ? "" : "\\") + std::string(9, 'n');
    }
    fs::create_directories(below);
    EXPECT_EQ(dos::ChangeDirectory(dos), dos::kPathNotFound);
    EXPECT_EQ(CurrentDirectoryCall(0), "");
    EXPECT_EQ(fs::current_path(), fs::path(deep_));
    // One level less fits.
    std::string fits = dos.substr(0, dos.find_last_of('\\'));
    ASSERT_LE(fits.size(), dos::kMaxCurrentDirectory);
    ASSERT_EQ(dos::ChangeDirectory(fits), dos::kNoError);
    std::string back = CurrentDirectoryCall(0);
    EXPECT_EQ(back.size(), fits.size());
    EXPECT_EQ(dos::ChangeDirectory("\\" + back), dos::kNoError);
}

// A letter that a setting takes is not taken from it; one in the directory C: names is not
// needed.
TEST_F(DeepStartTest, TheStartDrivesLetterIsTheFirstThatNoSettingTakes) {
    Boot({"GANTRY_DRIVE_D=" + dir_.Path()});
    EXPECT_EQ(dos::CurrentDrive(), kDriveE);
    EXPECT_EQ(dos::DriveRoot('D'), dir_.Path() + "/");
    EXPECT_EQ(dos::DriveRoot('E'), deep_ + "/");
    fs::current_path(dir_.Path());
    Boot();
    EXPECT_EQ(dos::CurrentDrive(), kDriveC);
    EXPECT_EQ(dos::DriveRoot('D'), "");
    std::string asDos = dir_.Path().substr(1);
    for (char& c : asDos) c = c == '/' ? '\\' : c;
    EXPECT_EQ(CurrentDirectoryCall(0), asDos);
}

}  // namespace
