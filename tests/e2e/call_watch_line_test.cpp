// The wall's calls ended by the watch, on COM1 through the UART driver and the emulated chip
// or through the FOSSIL driver, with the caller at the far end of an in-memory wire: an idle
// caller, a caller whose time is used up, a carrier lost. What the caller saw, the line, the exit
// code and the drop file.
#include <fstream>
#include <memory>
#include <string>

#include "app/program.h"
#include "door/board_records.h"
#include "door/output_pipeline.h"
#include "platform/core/clock.h"
#include "platform/core/events.h"
#include "platform/core/io.h"
#include "platform/screen/screen.h"
#include "platform/serial/serial_ports.h"
#include "platform/serial/wire_memory.h"
#include "tests/e2e/caller_on_com1.h"

namespace {

class CallWatchLineTest : public e2etest::CallerOnCom1Test,
                          public ::testing::WithParamInterface<std::uint8_t> {
  protected:
    void SetUp() override {
        CallerOnCom1Test::SetUp();
        platform::clock::SetYieldStepMs(100);
    }
    void WriteBoardFiles(std::int16_t timeLeft) {
        door::CallerInfoRec c = Caller();
        c.UserName = "Idle Caller";
        c.TimeLeft = timeLeft;
        c.CommDriver = GetParam();
        CallerOnCom1Test::WriteBoardFiles(c);
        std::ofstream(dir_ + "/TIMEOUT.ASC", std::ios::binary) << "Wake up next time.\r\n";
    }
    // The caller's carrier goes at this many ms into the run, and the clock jumps two minutes
    // at once at that many (0: never).
    void DropCarrierAndJumpAt(std::int64_t dropMs, std::int64_t jumpMs) {
        dropAtMs_ = dropMs;
        jumpAtMs_ = jumpMs;
        platform::events::SetYieldHook(
            [](void* self) {
                auto* t = static_cast<CallWatchLineTest*>(self);
                const std::int64_t now = platform::clock::MonotonicMs();
                if (t->dropAtMs_ > 0 && now >= t->dropAtMs_) t->wire_->SetCarrier(false);
                if (t->jumpAtMs_ > 0 && now >= t->jumpAtMs_) {
                    t->jumpAtMs_ = 0;
                    platform::clock::Advance(2 * 60 * 1000);
                }
            },
            this);
    }
    std::int64_t dropAtMs_ = 0, jumpAtMs_ = 0;
};

TEST_P(CallWatchLineTest, CallsTheWatchEnds) {
    struct Case {
        const char* name;
        std::int16_t timeLeft;
        std::int64_t carrierDropsAtMs;
        int exitCode;
        std::vector<std::string> callerSaw;
        bool hungUp;
        std::int16_t timeLeftAfter;
        std::int64_t clockJumpsAtMs = 0;
    } cases[] = {
        // The time-out comes when the tick count's whole seconds reach 180, at 12:02:59.5;
        // the hang-up's pause with DTR down carries the clock past 12:03.
        {"an idle caller",
         45,
         0,
         0,
         {"\x1b[1A\x07\x07Warning: Inactivity timeout in 60 sec.\x1b[1B\x1b[38D",
          "Wake up next time.\r\n\r\n", "Gantry: Inactivity occured at 12:02:59 on "},
         true,
         42},
        {"the caller's time used up",
         1,
         0,
         0,
         {"Your time limit has expired, please call back tomorrow."},
         true,
         0},
        {"a carrier lost during the wait", 45, 90000, door::kNoCarrierExitCode, {}, false, 44},
        // The board may mean something by a count below 0: only the idle time-out ends it.
        {"a count from the board below 0",
         -5,
         0,
         0,
         {"Gantry: Inactivity occured at 12:02:59 on "},
         true,
         -8},
        {"one minute left and the clock jumps two at once",
         1,
         0,
         0,
         {"Your time limit has expired, please call back tomorrow."},
         true,
         -1,
         30000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        WriteBoardFiles(c.timeLeft);
        DropCarrierAndJumpAt(c.carrierDropsAtMs, c.clockJumpsAtMs);
        EXPECT_EQ(app::RunOneliner(), c.exitCode);
        const std::string saw = wire_->FarReceived();
        ASSERT_NE(saw.find("Add a new line to oneliner"), std::string::npos);
        for (const std::string& text : c.callerSaw) {
            EXPECT_NE(saw.find(text), std::string::npos) << text;
        }
        const bool timeIsUp = c.callerSaw.size() == 1 && c.callerSaw[0].starts_with("Your time");
        if (!timeIsUp) {
            EXPECT_EQ(saw.find("Your time limit has expired"), std::string::npos);
        }
        if (c.hungUp) {
            EXPECT_GE(wire_->HangUps(), 1);
        } else {
            EXPECT_EQ(wire_->HangUps(), 0);
            EXPECT_NE(
                platform::screen::ScreenText().find("No carrier..., Exiting with error level 99."),
                std::string::npos);
            EXPECT_EQ(saw.find("No carrier"), std::string::npos);
        }
        // The minutes left go back to the board however the call ended.
        // A copy: the record is packed, its field not aligned for a reference.
        const std::int16_t timeLeft = ReadDrop().TimeLeft;
        EXPECT_EQ(timeLeft, c.timeLeftAfter);
    }
}

// The drop file's driver types: 0 the UART driver, 3 the FOSSIL driver.
INSTANTIATE_TEST_SUITE_P(Drivers, CallWatchLineTest, ::testing::Values(0, 3),
                         [](const auto& info) { return info.param == 3 ? "Fossil" : "Uart"; });

}  // namespace
