// The wall served to a caller on COM1 through the UART driver and the emulated chip, or
// through the FOSSIL driver, with the caller at the far end of an in-memory wire: what the caller
// receives is exactly what the local screen shows, the line the caller types lands on the wall, and
// the board gets its caller back with the line up.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/oneliner_wall.h"
#include "app/program.h"
#include "comm/comm_result.h"
#include "console/ansi_emulator.h"
#include "console/console_unit.h"
#include "door/board_records.h"
#include "door/door_startup.h"
#include "door/output_pipeline.h"
#include "platform/core/events.h"
#include "platform/core/io.h"
#include "platform/screen/screen.h"
#include "platform/serial/serial_ports.h"
#include "platform/serial/wire_memory.h"
#include "tests/e2e/caller_on_com1.h"
#include "tests/support/wall_file.h"

namespace {

class RemoteWallTest : public e2etest::CallerOnCom1Test {
  protected:
    void WriteBoardFiles(std::uint8_t com, std::uint8_t driver = 0) {
        door::CallerInfoRec c = Caller();
        c.ComNumber = com;
        c.CommDriver = driver;
        c.AnsiGraphics = 0;  // the wall uses colour anyway
        CallerOnCom1Test::WriteBoardFiles(c);
    }
    void AnswerAtTheQuestion(std::string keys) { CallerTypesWhenShown("(y/n)", std::move(keys)); }
};

std::string RowsFrom(int first) {
    std::string s;
    for (int r = first; r <= platform::screen::Rows(); ++r)
        s += platform::screen::RowText(r) + "\n";
    return s;
}

// Driver types of the drop file: any but 3 is the UART driver, 3 the FOSSIL driver.
constexpr std::uint8_t kDrivers[] = {0, 3};

TEST_F(RemoteWallTest, TheCallerSeesWhatTheSysopSeesAndAddsALine) {
    for (std::uint8_t driver : kDrivers) {
        SCOPED_TRACE(int(driver));
        TearDown();
        SetUp();
        WriteBoardFiles(1, driver);
        AnswerAtTheQuestion("yhello from the line\r");
        EXPECT_EQ(app::RunOneliner(), 0);
        std::string wall = ReadWall();
        ASSERT_GE(wall.size(), 21u);
        EXPECT_EQ(wall.substr(wall.size() - 21), "hello from the line\r\n");
        // The line stays up for the board, and the minutes left go back to it.
        EXPECT_TRUE(wire_->Dtr());
        EXPECT_EQ(wire_->HangUps(), 0);
        EXPECT_EQ(int(ReadDrop().TimeLeft), 45);

        // Replaying the caller's bytes through a fresh emulator below the status bar gives the
        // local screen again.
        std::string local = RowsFrom(3);
        std::string received = wire_->FarReceived();
        ASSERT_FALSE(received.empty());
        platform::screen::Window(1, 1, 80, platform::screen::Rows());
        platform::screen::SetTextAttr(0x07);
        platform::screen::ClrScr();
        console::ConsoleUnitInit();
        platform::screen::Window(1, 3, 80, platform::screen::Rows());
        for (std::size_t at = 0; at < received.size(); at += 200) {
            console::AnsiWriteString(received.substr(at, 200));
        }
        EXPECT_EQ(RowsFrom(3), local);
    }
}

TEST_F(RemoteWallTest, NoCarrierAtTheStartEndsWith99OnTheLocalScreenOnly) {
    for (std::uint8_t driver : kDrivers) {
        SCOPED_TRACE(int(driver));
        TearDown();
        SetUp();
        WriteBoardFiles(1, driver);
        wire_->SetCarrier(false);
        EXPECT_EQ(app::RunOneliner(), door::kNoCarrierExitCode);
        EXPECT_NE(platform::screen::ScreenText().find("No carrier..."), std::string::npos);
        EXPECT_NE(platform::screen::ScreenText().find("Error code: 99"), std::string::npos);
        EXPECT_EQ(wire_->FarReceived(), "");
    }
}

TEST_F(RemoteWallTest, PortsTheDoorCannotOpen) {
    struct Case {
        const char* name;
        std::uint8_t com, driver;
        int exitCode;
        const char* text;
    } cases[] = {
        {"COM 0", 0, 0, door::kBadComNumberExitCode, "Invalid COM port number in the drop file..."},
        {"COM 9", 9, 0, door::kBadComNumberExitCode, "Invalid COM port number in the drop file..."},
        // COM5 has no chip: nothing answers at its address.
        {"COM5 without a UART", 5, 0, comm::NoUart & 0xFF, "Failed to open port..."},
        // The FOSSIL service serves only ports with a wire.
        {"FOSSIL on a port without a wire", 2, 3, comm::NoFossil & 0xFF, "Failed to open port..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        WriteBoardFiles(c.com, c.driver);
        EXPECT_EQ(app::RunOneliner(), c.exitCode);
        EXPECT_NE(platform::screen::ScreenText().find(c.text), std::string::npos);
        EXPECT_NE(platform::screen::ScreenText().find("Error code: " + std::to_string(c.exitCode)),
                  std::string::npos);
        EXPECT_EQ(wire_->FarReceived(), "");
    }
}

// Counts every access to the ports it claims.
struct PortSpy {
    int accesses = 0;
    static std::uint8_t In(void* self, std::uint16_t) {
        ++static_cast<PortSpy*>(self)->accesses;
        return 0xFF;
    }
    static void Out(void* self, std::uint16_t, std::uint8_t) {
        ++static_cast<PortSpy*>(self)->accesses;
    }
    void Claim(std::uint16_t first, std::uint16_t last) {
        platform::io::Claim(platform::io::Device{first, last, In, Out, this});
    }
};

TEST_F(RemoteWallTest, ADoorOnTheFossilDriverTouchesNoUartOrInterruptController) {
    WriteBoardFiles(1, 3);
    PortSpy spy;
    spy.Claim(0x3F8, 0x3FF);  // COM1's UART
    spy.Claim(0x20, 0x21);    // the interrupt controllers
    spy.Claim(0xA0, 0xA1);
    AnswerAtTheQuestion("yno registers\r");
    EXPECT_EQ(app::RunOneliner(), 0);
    EXPECT_NE(ReadWall().find("no registers"), std::string::npos);
    EXPECT_EQ(spy.accesses, 0);
}

TEST_F(RemoteWallTest, CarrierCheckingStaysOnWithTheSwitch) {
    WriteBoardFiles(1);
    wire_->SetCarrier(false);
    // -C asks for no carrier check, but a remote door tests the carrier all the same.
    platform::MachineConfig config = testsupport::TestConfig();
    config.Environment = {"PCEXPRESS=" + dir_};
    config.Args = {"-C"};
    platform::Boot(config);
    PutTheCallerOnTheLine();
    EXPECT_EQ(app::RunOneliner(), door::kNoCarrierExitCode);
}

}  // namespace

namespace {

TEST_F(RemoteWallTest, AFailingRewriteIsReportedOnBothScreensAndTheBoardSeesExitCode0) {
    WriteBoardFiles(1);
    // The new wall cannot be written: its temporary name is taken by a directory.
    std::filesystem::create_directory(dir_ + "/" + testsupport::kWallRewriteName);
    AnswerAtTheQuestion("yline that cannot be kept\r");
    EXPECT_EQ(app::RunOneliner(), 0);
    const char* report = "  * Gantry has trapped a runtime error.";
    EXPECT_NE(platform::screen::ScreenText().find(report), std::string::npos);
    EXPECT_NE(platform::screen::ScreenText().find("  DOS ERROR: File access denied at "),
              std::string::npos);
    EXPECT_NE(wire_->FarReceived().find(report), std::string::npos);
    EXPECT_NE(wire_->FarReceived().find("DOS ERROR: File access denied at "), std::string::npos);
    EXPECT_EQ(int(ReadDrop().TimeLeft), 45);  // still handed back
    EXPECT_TRUE(wire_->Dtr());
    EXPECT_EQ(ReadWall().find("line that cannot be kept"), std::string::npos);
}

}  // namespace
