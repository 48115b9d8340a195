// The sysop's keys that end a run, over COM1 through the UART driver and the emulated chip or
// through the FOSSIL driver and the machine's FOSSIL service, with the caller at the far end
// of an in-memory wire: what the caller sees last, the exit code the board gets, whether the
// line is left up, and the drop file written back.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/program.h"
#include "door/board_records.h"
#include "platform/core/events.h"
#include "platform/core/io.h"
#include "platform/core/memory.h"
#include "platform/keyboard/keyboard.h"
#include "platform/screen/screen.h"
#include "platform/serial/serial_ports.h"
#include "platform/serial/wire_memory.h"
#include "tests/e2e/caller_on_com1.h"

namespace {

constexpr const char* kQuestion = "Add a new line to oneliner";
constexpr std::uint16_t kCallerLevel = 50;

class SysopKeysTest : public e2etest::CallerOnCom1Test,
                      public ::testing::WithParamInterface<std::uint8_t> {
  protected:
    void SetUp() override {
        CallerOnCom1Test::SetUp();
        door::CallerInfoRec c = Caller();
        c.SecurityLevel = kCallerLevel;
        c.CommDriver = GetParam();
        WriteBoardFiles(c);
    }
    // Once the wall asks its question, the sysop presses the keys (their terminal bytes), each
    // once the one before was taken.
    void SysopPressesAtTheQuestion(std::vector<std::string> keys) {
        keys_ = std::move(keys);
        next_ = 0;
        platform::events::SetYieldHook(
            [](void* self) {
                auto* t = static_cast<SysopKeysTest*>(self);
                using namespace platform;
                if (t->next_ >= t->keys_.size() ||
                    screen::ScreenText().find(kQuestion) == std::string::npos ||
                    memory::ReadWord(bda::kSegment, bda::kKeyboardHead) !=
                        memory::ReadWord(bda::kSegment, bda::kKeyboardTail)) {
                    return;
                }
                keyboard::FeedBytes(t->keys_[t->next_++]);
                keyboard::FlushPending();
            },
            this);
    }
    // What the caller received after the wall's question line.
    std::string AfterTheQuestion() {
        std::string all = wire_->FarReceived();
        std::size_t at = all.rfind(kQuestion);
        if (at == std::string::npos) return "(no question)";
        std::size_t end = all.find("\r\n", at);
        return end == std::string::npos ? "" : all.substr(end + 2);
    }
    std::vector<std::string> keys_;
    std::size_t next_ = 0;
};

TEST_P(SysopKeysTest, AltQCountsDownAndReturnsTheCallerToTheBoardWithExitCode1) {
    SysopPressesAtTheQuestion({"\x1bq"});
    EXPECT_EQ(app::RunOneliner(), 1);
    std::string tail = AfterTheQuestion();
    const std::string text =
        "\x1b[2J\x07\r\n"
        "The Sysop is throwing you out of the door!\r\n"
        "Standby as control returns to Test Board\r\n"
        "5 4 3 2 1 Poff!";
    ASSERT_GE(tail.size(), text.size());
    EXPECT_EQ(tail.substr(tail.size() - text.size()), text);
    // Before the clear: bright white on black, as a colour sequence.
    std::string colour = tail.substr(0, tail.size() - text.size());
    ASSERT_FALSE(colour.empty());
    EXPECT_EQ(colour.front(), '\x1b');
    EXPECT_EQ(colour.back(), 'm');
    // The line stays up; the board gets its caller back, level untouched.
    EXPECT_TRUE(wire_->Dtr());
    EXPECT_EQ(wire_->HangUps(), 0);
    EXPECT_EQ(int(ReadDrop().SecurityLevel), kCallerLevel);
    // The local screen was cleared below the bar and shows the same.
    std::string local = platform::screen::ScreenText();
    EXPECT_EQ(local.find(kQuestion), std::string::npos);
    EXPECT_NE(local.find("5 4 3 2 1 Poff!"), std::string::npos);
}

TEST_P(SysopKeysTest, AltLShowsTheLockoutFileHangsUpAndWritesLevel0Back) {
    std::ofstream(dir_ + "/LOCKOUT.ASC", std::ios::binary) << "You are locked out.\r\n";
    SysopPressesAtTheQuestion({"\x1bl"});
    EXPECT_EQ(app::RunOneliner(), 0);
    EXPECT_EQ(AfterTheQuestion(), "You are locked out.\r\n");
    EXPECT_EQ(wire_->HangUps(), 1);
    EXPECT_EQ(int(ReadDrop().SecurityLevel), 0);
}

TEST_P(SysopKeysTest, AltHHangsUpWithExitCode0AndWritesNothing) {
    SysopPressesAtTheQuestion({"\x1bh"});
    EXPECT_EQ(app::RunOneliner(), 0);
    EXPECT_EQ(AfterTheQuestion(), "");
    EXPECT_EQ(wire_->HangUps(), 1);
    EXPECT_EQ(int(ReadDrop().SecurityLevel), kCallerLevel);
}

TEST_P(SysopKeysTest, LevelAndFlagsTheSysopChangedGoBackWithTheDropFile) {
    // Shift+PgUp twice, Shift+Ins, Shift+Del, then the sysop answers for the caller: n.
    SysopPressesAtTheQuestion({"\x1b[5;2~", "\x1b[5;2~", "\x1b[2;2~", "\x1b[3;2~", "n"});
    EXPECT_EQ(app::RunOneliner(), 0);
    EXPECT_EQ(next_, 5u);
    door::CallerInfoRec drop = ReadDrop();
    EXPECT_EQ(int(drop.SecurityLevel), kCallerLevel + 10);
    EXPECT_EQ(drop.VipFlag, 1);
    EXPECT_EQ(drop.KillFlag, 1);
    EXPECT_TRUE(wire_->Dtr());
}

// The drop file's driver types: 0 the UART driver, 3 the FOSSIL driver.
INSTANTIATE_TEST_SUITE_P(Drivers, SysopKeysTest, ::testing::Values(0, 3),
                         [](const auto& info) { return info.param == 3 ? "Fossil" : "Uart"; });

}  // namespace
