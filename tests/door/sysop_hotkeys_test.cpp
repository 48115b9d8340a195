// The sysop's keys as a terminal sends them: xterm's byte sequences go through the machine's
// keyboard decoder, so the Shift state lands in the BIOS flag byte when the door takes the
// key, and the door waits for keys as it always does (the call watch hands local keys to the
// hotkeys). The caller is at the far end of the test line.
#include "door/sysop_hotkeys.h"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "console/text_functions.h"
#include "door/board_records.h"
#include "door/door_state.h"
#include "door/output_pipeline.h"
#include "door/status_bar.h"
#include "platform/core/clock.h"
#include "platform/core/cpu.h"
#include "platform/core/events.h"
#include "platform/core/memory.h"
#include "platform/dos/dos.h"
#include "platform/dos/process.h"
#include "platform/keyboard/keyboard.h"
#include "platform/screen/screen.h"
#include "shell/env_table.h"
#include "tests/door/door_fixture.h"
#include "tests/support/temp_dir.h"

namespace {
using door::CallerInfo;
using door::DoorState;
using door::KeyCode;
using doortest::Line;

// xterm's forms of the keys.
const char* const kFunctionKeys[10] = {"\x1bOP",   "\x1bOQ",   "\x1bOR",   "\x1bOS",   "\x1b[15~",
                                       "\x1b[17~", "\x1b[18~", "\x1b[19~", "\x1b[20~", "\x1b[21~"};
// The parameter after the semicolon is xterm's modifier: 2 stands for Shift here and 5 for Ctrl in
// the Ctrl+Up case further down. Without it the same final letter or number is the plain key.
constexpr const char* kShiftF1 = "\x1b[1;2P";
constexpr const char* kIns = "\x1b[2~";
constexpr const char* kShiftIns = "\x1b[2;2~";
constexpr const char* kShiftDel = "\x1b[3;2~";
constexpr const char* kShiftHome = "\x1b[1;2H";
constexpr const char* kShiftEnd = "\x1b[1;2F";
constexpr const char* kShiftPgUp = "\x1b[5;2~";
constexpr const char* kShiftPgDn = "\x1b[6;2~";
constexpr const char* kShiftUp = "\x1b[1;2A";
constexpr const char* kShiftDown = "\x1b[1;2B";
constexpr const char* kShiftRight = "\x1b[1;2C";
constexpr const char* kShiftLeft = "\x1b[1;2D";
// The literal is in two pieces because c is a hex digit: "\x1bc" would be read as one escape,
// 0x1BC, which does not fit a char. The letters t, s and g are no hex digits, so the keys below
// need no split.
constexpr const char* kAltC =
    "\x1b"
    "c";
constexpr const char* kAltT = "\x1bt";
constexpr const char* kAltS = "\x1bs";
constexpr const char* kAltG = "\x1bg";
// A lone Esc is also the first byte of the sequences above, so the decoder can take it for a key
// of its own only once it knows that nothing follows.
constexpr const char* kEsc = "\x1b";

using doortest::kBarHighlight;
using doortest::kBarNormal;
// As a text attribute 0xFA is the blink bit (0x80), background 7 and foreground 10, light green;
// 0xFC differs in its foreground alone, 12, light red.
constexpr std::uint8_t kBlinkGreenOnBar = 0xFA;  // the Vip mark
constexpr std::uint8_t kBlinkRedOnBar = 0xFC;    // the Kill User mark
constexpr char kDiamond = 0x04;

// What the two sides type, one key at a time as people type: the next key comes only once
// the one before has been taken (the BIOS ring and the caller's queue both empty at three
// yields in a row, past the door's type-ahead flush). A check step runs at that point.
class Typist {
  public:
    // Queues one step; nothing reaches the machine until the yield hook takes it. All bytes of a
    // step go in together, so one call should hold one key.
    void Sysop(std::string bytes) { steps_.push_back(Step{Side::Sysop, std::move(bytes), {}}); }
    void Caller(std::string bytes) { steps_.push_back(Step{Side::Caller, std::move(bytes), {}}); }
    // The check runs inside the hook, while the door is still waiting for a key, so it can look at
    // a state that is gone once the wait returns, such as an open prompt.
    void Then(std::function<void()> check) {
        steps_.push_back(Step{Side::Check, "", std::move(check)});
    }
    // The hook keeps this address, so the Typist must stay where it is while yields can come.
    // Copying a fresh one over it is fine, as SetUp does.
    void Install() { platform::events::SetYieldHook(OnYield, this); }
    bool Done() const { return steps_.empty(); }

  private:
    enum class Side { Sysop, Caller, Check };
    struct Step {
        Side side;
        std::string bytes;
        std::function<void()> check;
    };
    static void OnYield(void* self) {
        auto* t = static_cast<Typist*>(self);
        using namespace platform;
        // The BIOS ring is empty when its head and tail offsets are equal; the caller's bytes have
        // their own queue, and both must be empty.
        bool idle = memory::ReadWord(bda::kSegment, bda::kKeyboardHead) ==
                        memory::ReadWord(bda::kSegment, bda::kKeyboardTail) &&
                    Line.toDoor.empty();
        // One yield with something still queued starts the count again, so the three must be
        // consecutive: on the first and second idle yield nothing is sent, on the third the next
        // step goes.
        t->emptyYields_ = idle ? t->emptyYields_ + 1 : 0;
        if (t->steps_.empty() || t->emptyYields_ < 3) return;
        Step step = std::move(t->steps_.front());
        // The step is off the queue and the count back at zero before the step acts, so a yield
        // from within the action cannot play the same step twice.
        t->steps_.pop_front();
        t->emptyYields_ = 0;
        switch (step.side) {
            case Side::Sysop:
                keyboard::FeedBytes(step.bytes);
                // Tells the decoder that the key is complete. Without it a lone Esc could be held
                // back as the start of a longer sequence.
                keyboard::FlushPending();
                break;
            case Side::Caller:
                for (char c : step.bytes) Line.toDoor.push_back(std::uint8_t(c));
                break;
            case Side::Check:
                step.check();
                break;
        }
    }
    std::deque<Step> steps_;
    int emptyYields_ = 0;
};

// Rows count from 1, and so do the columns of CellAt, but the string counts from 0: screen column
// 7 is index 6.
std::string Bar(int row) {
    return platform::screen::RowText(row);
}

class SysopHotKeyTest : public doortest::DoorTest {
  protected:
    void SetUp() override {
        doortest::DoorTest::SetUp();
        GoRemote();
        DoorState.AnsiOn = true;
        // Drops steps and the idle count left from an earlier set-up, which matters because
        // Restart runs SetUp again within one test.
        typist_ = Typist();
        typist_.Install();
    }
    // The keys, then a plain key that ends the wait; the wait must give back only that one.
    void TypeThenWait(const std::vector<std::string>& keys) {
        // These go behind whatever the test has queued already, so an empty list plays the queued
        // steps and then the closing x.
        for (const std::string& k : keys) typist_.Sysop(k);
        typist_.Sysop("x");
        // A hotkey is handled inside the wait and gives no return value. If one of the keys were
        // passed on, it would come back here in place of the x.
        EXPECT_EQ(door::DoorGetKey(), 'x');
        EXPECT_TRUE(typist_.Done());
    }
    // Gives each row of a table a fresh door and machine. The calls stay paired, since the
    // framework's own TearDown ends the last SetUp.
    void Restart() {
        TearDown();
        SetUp();
    }
    // The call started Minutes ago, at the fixed clock's time.
    static void StartedMinutesAgo(int minutes) {
        platform::clock::DateTime now = platform::clock::Now();
        // Minutes since midnight: at 02:12 with minutes = 2 this is 132 - 2 = 130, stored as 2 h
        // 10 min. The start must not fall before midnight, because a negative value would wrap in
        // the unsigned fields.
        int start = now.Hour * 60 + now.Minute - minutes;
        DoorState.DoorStartHour = std::uint16_t(start / 60);
        DoorState.DoorStartMinute = std::uint16_t(start % 60);
    }
    Typist typist_;
};

TEST_F(SysopHotKeyTest, KeysThatAreNoHotkeysReachTheApplication) {
    struct Case {
        const char* name;
        const char* bytes;
        // Extended keys are expected as their PC scan code with the top bit set: Ins is 82 + 128 =
        // 210, Shift+F1 is 84 + 128 = 212, Alt+Z is 44 + 128 = 172. Ctrl+Up's 0x8D has that bit
        // already, and a letter is its plain character.
        KeyCode code;
    } cases[] = {
        {"Shift+F1 is not F1", kShiftF1, 212},  {"Ins without Shift", kIns, 210},
        {"Del without Shift", "\x1b[3~", 211},  {"Home without Shift", "\x1b[H", 199},
        {"End without Shift", "\x1b[F", 207},   {"PgUp without Shift", "\x1b[5~", 201},
        {"PgDn without Shift", "\x1b[6~", 209}, {"Up without Shift", "\x1b[A", 200},
        {"Down without Shift", "\x1b[B", 208},  {"Right without Shift", "\x1b[C", 205},
        {"Left without Shift", "\x1b[D", 203},  {"Alt+Z has no action", "\x1bz", 172},
        {"Ctrl+Up", "\x1b[1;5A", 0x8D},         {"a letter", "q", 'q'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        // Both numbers lie well inside their limits, so a step of 1 or 5 in either direction would
        // show in the checks below.
        CallerInfo.SecurityLevel = 50;
        DoorState.TimeLimit = 30;
        std::string screenBefore = platform::screen::ScreenText();
        typist_.Sysop(c.bytes);
        // Waits directly and not through TypeThenWait, because here the key itself has to come
        // back.
        EXPECT_EQ(door::DoorGetKey(), c.code);
        EXPECT_EQ(CallerInfo.VipFlag, 0);
        EXPECT_EQ(CallerInfo.KillFlag, 0);
        EXPECT_EQ(int(CallerInfo.SecurityLevel), 50);
        EXPECT_EQ(DoorState.TimeLimit, 30);
        EXPECT_FALSE(DoorState.StatusBarShown);
        EXPECT_FALSE(DoorState.TallScreen);
        // Taking a key must not echo it, neither here nor on the line; that is left to the
        // application.
        EXPECT_EQ(platform::screen::ScreenText(), screenBefore);
        EXPECT_EQ(Line.received, "");
    }
}

TEST_F(SysopHotKeyTest, FunctionKeysShowThePagesAndF10RemovesTheBar) {
    DoorState.DoorTitleLine = " The Wall";
    // The start of row 1 for F1 to F9. The byte \x18 is the up arrow of the PC character set, and
    // the last entry is the title line set above.
    const char* starts[9] = {
        " User [",      " LvL [",         " UL Week [",       " Baud rate  [",
        " Alt: [C]hat", " Shift: [\x18]", " Shift: [Insert]", " [F1]..[F4] Information",
        " The Wall"};
    for (int page = 1; page <= 9; ++page) {
        SCOPED_TRACE("F" + std::to_string(page));
        TypeThenWait({kFunctionKeys[page - 1]});
        EXPECT_EQ(DoorState.StatusPage, page);
        EXPECT_TRUE(DoorState.StatusBarShown);
        EXPECT_EQ(Bar(1).substr(0, std::string(starts[page - 1]).size()), starts[page - 1]);
        // The bar fills rows 1 and 2, so the door's own output has to begin at row 3 or it would
        // write over the bar.
        EXPECT_EQ(platform::screen::GetWindow().Top, 3);
    }
    TypeThenWait({kFunctionKeys[9]});
    EXPECT_FALSE(DoorState.StatusBarShown);
    // Removing the bar keeps the number of the page last shown.
    EXPECT_EQ(DoorState.StatusPage, 9);
    EXPECT_EQ(Bar(1), std::string(80, ' '));
    EXPECT_EQ(platform::screen::GetWindow().Top, 1);
    TypeThenWait({kFunctionKeys[9]});  // no bar: nothing to remove
    EXPECT_FALSE(DoorState.StatusBarShown);
    EXPECT_EQ(Line.received, "");  // the bar is the sysop's alone
}

// The click that follows a change the sysop made: 200 Hz, silence 5 ms later.
int Clicks() {
    const auto& log = platform::screen::ToneLog();
    int clicks = 0;
    // Compares neighbouring entries. Writing i + 1 < size keeps an empty log out of the loop,
    // where size - 1 would wrap to a huge number.
    for (std::size_t i = 0; i + 1 < log.size(); ++i) {
        if (log[i].Hertz == 200 && log[i + 1].Hertz == 0 && log[i + 1].AtMs - log[i].AtMs == 5)
            ++clicks;
    }
    return clicks;
}

TEST_F(SysopHotKeyTest, ShiftInsTogglesVipAndMarksItOnPageOne) {
    TypeThenWait({kFunctionKeys[0], kShiftIns});
    EXPECT_EQ(CallerInfo.VipFlag, 1);
    EXPECT_EQ(platform::screen::CellAt(78, 1).Char, kDiamond);
    EXPECT_EQ(platform::screen::CellAt(78, 1).Attr, kBlinkGreenOnBar);
    // F1 makes no click, so the one counted belongs to Shift+Ins. The count runs on through the
    // test, hence 2 after the second press.
    EXPECT_EQ(Clicks(), 1);

    TypeThenWait({kShiftIns});
    EXPECT_EQ(CallerInfo.VipFlag, 0);
    EXPECT_EQ(platform::screen::CellAt(78, 1).Char, ' ');
    EXPECT_EQ(platform::screen::CellAt(78, 1).Attr, kBarNormal);
    EXPECT_EQ(Clicks(), 2);

    // Another page showing: the flag changes, the bar does not.
    TypeThenWait({kFunctionKeys[1]});
    // Taken after F2 has drawn its page, so a later difference can come only from the Vip key.
    std::string row1 = Bar(1), row2 = Bar(2);
    TypeThenWait({kShiftIns});
    EXPECT_EQ(CallerInfo.VipFlag, 1);
    EXPECT_EQ(Bar(1), row1);
    EXPECT_EQ(Bar(2), row2);
    EXPECT_EQ(Line.received, "");
}

// The tones of the Kill User sweep, in order, up to the silence after them.
std::vector<std::uint32_t> SweepFrom(std::size_t first, std::int64_t& lengthMs) {
    const auto& log = platform::screen::ToneLog();
    std::vector<std::uint32_t> hertz;
    std::size_t i = first;
    // The caller passes the log's size from before the key, so the first entry read is the sweep's
    // first tone.
    for (; i < log.size() && log[i].Hertz != 0; ++i) hertz.push_back(log[i].Hertz);
    // A sweep with no silence after it gives -1, which fails the caller's check for at least 2000
    // ms. An empty sweep takes this path too, so log[first] is not read past the end.
    lengthMs = i < log.size() ? log[i].AtMs - log[first].AtMs : -1;
    return hertz;
}

TEST_F(SysopHotKeyTest, ShiftDelTogglesKillWithASweepAndMarksItOnPageTwo) {
    struct Case {
        const char* name;
        std::uint8_t killAfter;
        std::uint32_t fromHz, toHz;
        char mark;
        std::uint8_t attr;
    } cases[] = {
        {"set: falling", 1, 4000, 2000, kDiamond, kBlinkRedOnBar},
        {"cleared: rising", 0, 2000, 4000, ' ', kBarNormal},
    };
    TypeThenWait({kFunctionKeys[1]});
    // The rows depend on their order: there is no Restart between them, so the first press sets
    // the flag and the second clears it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t first = platform::screen::ToneLog().size();
        TypeThenWait({kShiftDel});
        EXPECT_EQ(CallerInfo.KillFlag, c.killAfter);
        std::int64_t lengthMs = 0;
        std::vector<std::uint32_t> sweep = SweepFrom(first, lengthMs);
        // Both ends sound: 4000 - 2000 + 1 = 2001. Stopping here on any other count also keeps
        // front() and back() off an empty vector.
        ASSERT_EQ(sweep.size(), 2001u);
        EXPECT_EQ(sweep.front(), c.fromHz);
        EXPECT_EQ(sweep.back(), c.toHz);
        for (std::size_t i = 1; i < sweep.size(); ++i) {
            // The casts to int come before the subtraction, as 3999 - 4000 would wrap in unsigned
            // numbers. With 2000 steps of exactly 1 between ends 2000 apart, the sweep has no room
            // to turn back.
            ASSERT_EQ(std::abs(int(sweep[i]) - int(sweep[i - 1])), 1) << "at " << i;
        }
        EXPECT_GE(lengthMs, 2000);  // a millisecond at each of 2001 tones
        EXPECT_EQ(platform::screen::CellAt(62, 2).Char, c.mark);
        EXPECT_EQ(platform::screen::CellAt(62, 2).Attr, c.attr);
        // The sweep stands in place of the click that the other changes make.
        EXPECT_EQ(Clicks(), 0);
    }
}

// The page-two field at Column 7 of Row, three columns, highlighted.
void ExpectNumberField(int row, const std::string& text) {
    EXPECT_EQ(Bar(row).substr(6, 3), text);
    for (int column = 7; column <= 9; ++column) {
        EXPECT_EQ(platform::screen::CellAt(column, row).Attr, kBarHighlight) << "column " << column;
    }
}

TEST_F(SysopHotKeyTest, SecurityLevelStaysWithin0To255) {
    struct Case {
        const char* name;
        std::uint16_t level;
        const char* key;
        // Up stops at 255, even for 65535, where adding 5 in sixteen bits would wrap to 4. Down
        // gives 0 both for 3 - 5, which wraps to 65534, and for 261 - 5 = 256, still above the
        // range; 260 - 5 = 255 is just inside and stays.
        std::uint16_t after;
    } cases[] = {
        {"253 up", 253, kShiftPgUp, 255},     {"255 up", 255, kShiftPgUp, 255},
        {"0 up", 0, kShiftPgUp, 5},           {"1000 up", 1000, kShiftPgUp, 255},
        {"65535 up", 65535, kShiftPgUp, 255}, {"100 down", 100, kShiftPgDn, 95},
        {"5 down", 5, kShiftPgDn, 0},         {"3 down", 3, kShiftPgDn, 0},
        {"0 down", 0, kShiftPgDn, 0},         {"260 down", 260, kShiftPgDn, 255},
        {"261 down", 261, kShiftPgDn, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        CallerInfo.SecurityLevel = c.level;
        TypeThenWait({kFunctionKeys[1], c.key});
        EXPECT_EQ(int(CallerInfo.SecurityLevel), int(c.after));
        ExpectNumberField(1, console::IntToStrW(c.after, 3).Str());
        // The click comes for each press, also where the value was at its limit and did not
        // change.
        EXPECT_EQ(Clicks(), 1);
    }
}

TEST_F(SysopHotKeyTest, TimeLimitStaysWithin0To999AndPageTwoShowsTheMinutesLeft) {
    struct Case {
        const char* name;
        std::int16_t limit;
        const char* key;
        // The limit is signed: 997 + 5 = 1002 is cut to 999, 2 - 5 = -3 is raised to 0, and a
        // limit already negative comes back to 0 as well, since -3 + 1 = -2.
        std::int16_t after;
    } cases[] = {
        {"997 +5", 997, kShiftRight, 999}, {"999 +1", 999, kShiftUp, 999},
        {"2 -5", 2, kShiftLeft, 0},        {"0 -1", 0, kShiftDown, 0},
        {"10 +1", 10, kShiftUp, 11},       {"10 -1", 10, kShiftDown, 9},
        {"10 +5", 10, kShiftRight, 15},    {"10 -5", 10, kShiftLeft, 5},
        {"-3 +1", -3, kShiftUp, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        // Comes after Restart, so that the new set-up cannot replace the start time. With a limit
        // of 0 the bar then has to show 0 - 2 = -2, which still fits the three columns.
        StartedMinutesAgo(2);
        DoorState.TimeLimit = c.limit;
        TypeThenWait({kFunctionKeys[1], c.key});
        EXPECT_EQ(DoorState.TimeLimit, c.after);
        // Minutes left, not the limit: two of them are gone.
        ExpectNumberField(2, console::IntToStrW(c.after - 2, 3).Str());
        EXPECT_EQ(Clicks(), 1);
    }
}

TEST_F(SysopHotKeyTest, OnPageOneTheNumbersChangeButNothingIsRedrawn) {
    CallerInfo.SecurityLevel = 20;
    DoorState.TimeLimit = 20;
    TypeThenWait({kFunctionKeys[0]});
    std::string row1 = Bar(1), row2 = Bar(2);
    // Three changes that page two would show. They must reach the state (20 + 1, 20 + 5, flag set)
    // while both rows of page one keep their text.
    TypeThenWait({kShiftUp, kShiftPgUp, kShiftDel});
    EXPECT_EQ(DoorState.TimeLimit, 21);
    EXPECT_EQ(int(CallerInfo.SecurityLevel), 25);
    EXPECT_EQ(CallerInfo.KillFlag, 1);
    EXPECT_EQ(Bar(1), row1);
    EXPECT_EQ(Bar(2), row2);
}

TEST_F(SysopHotKeyTest, ShiftHomeRingsTheCaller) {
    TypeThenWait({kShiftHome});
    EXPECT_EQ(Line.received, "\x07");
}

// The command processor, in-process: it notes its prompt and what the port went through,
// and the caller types meanwhile.
std::string shellPrompt;
// Shared by the shell and the port functions below, which capture nothing, so that one list shows
// the order across them.
std::vector<std::string> portCalls;
void SysopsShell(std::string_view) {
    platform::cpu::Registers r;
    // DOS function 62h returns the segment of the running program's PSP in BX, and the word at
    // offset 2Ch there is the segment of its environment.
    r.ah = 0x62;
    platform::cpu::Intr(0x21, r);
    std::uint16_t env = platform::memory::ReadWord(r.bx, 0x2C);
    // The environment is a run of zero-terminated strings closed by an empty one, so a zero where
    // an entry would start ends the loop.
    for (std::uint16_t off = 0; platform::memory::ReadByte(env, off) != 0;) {
        std::string entry(reinterpret_cast<const char*>(platform::memory::At(env, off)));
        if (entry.rfind("PROMPT=", 0) == 0) shellPrompt = entry.substr(7);
        off = std::uint16_t(off + entry.size() + 1);
    }
    portCalls.push_back("shell");
    // Input the door has to throw away: left in the queue, it would come back from the wait ahead
    // of the x.
    for (char c : std::string("typed while waiting")) Line.toDoor.push_back(std::uint8_t(c));
    // Function 4Ch ends the program, here with exit code 0 in AL.
    r.ax = 0x4C00;
    platform::cpu::Intr(0x21, r);
}

TEST_F(SysopHotKeyTest, AltJRunsTheShellWithTheDoorsPromptWhileTheCallerWaits) {
    testsupport::TempDir dir;
    { std::ofstream(dir.Path() + "/CMD.COM") << ""; }
    // The file on disk is empty; what runs under its name is this function.
    platform::dos::RegisterProgram("CMD.COM", SysopsShell);
    std::string comspec = "COMSPEC=C:" + dir.Path() + "\\CMD.COM";
    // Turns the host path's slashes into the backslashes of a DOS path.
    std::replace(comspec.begin(), comspec.end(), '/', '\\');
    shell::SetEnvVar(comspec);
    shell::SetEnvVar("PROMPT=$p$g");
    portCalls.clear();
    comm::PortDriver.SavePortState = [](comm::CommPort*, comm::PortState&) {
        portCalls.push_back("save");
    };
    comm::PortDriver.DeactivatePort = [](comm::CommPort*, bool restore) {
        portCalls.push_back(restore ? "sleep, vector back" : "sleep");
    };
    comm::PortDriver.RestorePortState = [](comm::CommPort*, comm::PortState&) {
        portCalls.push_back("restore");
    };
    comm::PortDriver.ActivatePort = [](comm::CommPort*, bool install) {
        portCalls.push_back(install ? "wake, vector in" : "wake");
    };
    TypeThenWait({"\x1bj"});
    platform::dos::ClearPrograms();
    // The door puts its reminder and $_, a line break, in front of the prompt that was set, so
    // $p$g, the path and >, still follows.
    EXPECT_EQ(shellPrompt, "Type \"EXIT\" to return to Gantry Version 2.67$_$p$g");
    // The port is saved and put to sleep before the shell runs, and restored before it is woken,
    // so the shell finds the interrupt vector as it was before the door.
    EXPECT_EQ(portCalls, (std::vector<std::string>{"save", "sleep, vector back", "shell", "restore",
                                                   "wake, vector in"}));
    EXPECT_EQ(Line.received, "SysOp has left the building...Thnx for waiting.");
    EXPECT_TRUE(Line.toDoor.empty());
    // The door's own environment keeps its prompt; the table's is the shell's.
    EXPECT_EQ(platform::dos::EnvironmentValue("PROMPT"), "");
}

TEST_F(SysopHotKeyTest, AltSClearsBothScreens) {
    door::DoorWriteLn("something on the screen");
    // Drops the line just written, so that what follows is the clear sequence alone.
    Line.received.clear();
    TypeThenWait({kAltS});
    EXPECT_EQ(Line.received, "\x1b[2J");
    EXPECT_EQ(platform::screen::ScreenText(), "");
}

TEST_F(SysopHotKeyTest, GarbageRandomStaysBelowItsRangeAndReachesBothEnds) {
    // With range 1 the sole result is 0. The other two match the limits that the Alt+G test
    // checks: 8 + 14 = 22 characters, and codes up to 33 + 221 = 254.
    for (std::uint32_t range : {1u, 15u, 222u}) {
        SCOPED_TRACE(range);
        door::GarbageSeed = 12345;
        // Each starts at the far end of the range, so the first draw already moves low, and both
        // must travel to the opposite end to pass.
        std::uint32_t low = range, high = 0;
        for (int i = 0; i < 20000; ++i) {
            std::uint32_t v = door::GarbageRandom(range);
            ASSERT_LT(v, range);
            low = std::min(low, v);
            high = std::max(high, v);
        }
        EXPECT_EQ(low, 0u);
        EXPECT_EQ(high, range - 1);
    }
}

TEST_F(SysopHotKeyTest, AnUnseededGeneratorIsSeededFromTheTickCount) {
    // Zero means not seeded yet, which is why the tick count must not be zero for this test to
    // tell the two apart.
    door::GarbageSeed = 0;
    std::uint32_t ticks =
        platform::memory::ReadDword(platform::bda::kSegment, platform::bda::kTickCount);
    ASSERT_NE(ticks, 0u);  // the fixed clock stands at 02:12
    door::GarbageRandom(2);
    // The tick count becomes the seed and then takes one generator step. The product is kept to 32
    // bits by unsigned wrap-around.
    EXPECT_EQ(door::GarbageSeed, ticks * 134775813u + 1u);
}

TEST_F(SysopHotKeyTest, AltGSendsEightTo22CharactersFrom33To254) {
    std::size_t shortest = 99, longest = 0;
    // Seed 0 takes the path that seeds from the clock; the others are used as given.
    for (std::uint32_t seed : {0u, 1u, 2u, 0x7FFFFFFFu, 0xFFFFFFFFu, 0xDEADBEEFu, 77u, 4242u}) {
        SCOPED_TRACE(seed);
        door::GarbageSeed = seed;
        Line.received.clear();
        TypeThenWait({kAltG});
        EXPECT_GE(Line.received.size(), 8u);
        EXPECT_LE(Line.received.size(), 22u);
        for (char c : Line.received) {
            // char may be signed, and 254 would then compare as -2, hence the cast.
            EXPECT_GE(std::uint8_t(c), 33);
            EXPECT_LE(std::uint8_t(c), 254);
        }
        shortest = std::min(shortest, Line.received.size());
        longest = std::max(longest, Line.received.size());
    }
    EXPECT_LT(shortest, longest);  // not the same count every time
}

// Colour sequences of the two sides, as a board configures them.
constexpr const char* kSysopColour = "\x1b[1;33m";
constexpr const char* kCallerColour = "\x1b[1;36m";

// Display files of the board in a directory of their own.
class BoardTextFiles {
  public:
    // The directory goes away with this object, so it has to live until the chat's last file has
    // been shown.
    BoardTextFiles() { door::BoardConfig.TextFilesDir = dir_.Path() + "/"; }
    void Write(const std::string& name, const std::string& text) {
        // Binary mode keeps the \r\n as written, and the temporary stream closes the file at the
        // end of the statement.
        std::ofstream(dir_ / name, std::ios::binary) << text;
    }

  private:
    testsupport::TempDir dir_;
};

TEST_F(SysopHotKeyTest, ChatEchoesBothSidesInTheirColoursUntilEsc) {
    BoardTextFiles files;
    files.Write("CHATSTART.ASC", "Chat begins\r\n");
    files.Write("CHATEND.ASC", "Chat ends\r\n");
    door::BoardConfig.SysopChatColour = kSysopColour;
    door::BoardConfig.CallerChatColour = kCallerColour;
    // These steps are only queued. They start to play in TypeThenWait({}), whose x must arrive
    // after the chat has ended, or it would be echoed as chat.
    typist_.Sysop(kAltC);
    typist_.Caller("h");
    typist_.Sysop("i");
    typist_.Sysop("\x7f");  // the terminal's Backspace
    typist_.Caller("\r");
    typist_.Caller("\x1b");  // the caller ends it
    TypeThenWait({});

    const std::string s = kSysopColour, c = kCallerColour;
    // Each key is echoed as its side's colour and then the key itself, control keys included.
    // Backspace first sends one column left and a blank, so its own \x08 leaves the cursor where
    // the i stood; Enter first sends a line break.
    EXPECT_EQ(Line.received, "Chat begins\r\n" + c + "h" + s + "i" + "\x1b[1D " + s + "\x08" +
                                 "\r\n" + c + "\r" + c + "\x1b" + "Chat ends\r\n");
    // The same on the local screen: the caller's h in light cyan, the sysop's i erased.
    EXPECT_EQ(platform::screen::CellAt(1, 2).Char, 'h');
    EXPECT_EQ(platform::screen::CellAt(1, 2).Attr, 0x0B);
    EXPECT_EQ(platform::screen::CellAt(2, 2).Char, ' ');
    EXPECT_NE(platform::screen::ScreenText().find("Chat ends"), std::string::npos);
}

TEST_F(SysopHotKeyTest, HotkeysWorkInsideAChatAndAltCNests) {
    door::BoardConfig.SysopChatColour = kSysopColour;
    door::BoardConfig.CallerChatColour = kCallerColour;
    typist_.Sysop(kAltC);
    typist_.Sysop(kFunctionKeys[1]);  // not echoed: a hotkey
    typist_.Sysop(kAltC);             // a chat inside the chat
    typist_.Caller("\x1b");           // ends the inner one
    typist_.Caller("a");
    typist_.Sysop(kEsc);  // ends the outer one
    TypeThenWait({});
    EXPECT_EQ(DoorState.StatusPage, 2);
    const std::string s = kSysopColour, c = kCallerColour;
    // No display files are written in this test, so colours and keys are the whole output. The
    // first Esc is the caller's and ends the inner chat; the a after it still being echoed shows
    // that the outer one goes on.
    EXPECT_EQ(Line.received, c + "\x1b" + c + "a" + s + "\x1b");
}

TEST_F(SysopHotKeyTest, ACallerSendingTheAltCCodeGetsNoChat) {
    // 0xAE is Alt+C's code, scan code 46 + 128. The door must go by which side a key came from and
    // not by its value.
    typist_.Caller("\xae");
    EXPECT_EQ(door::DoorGetKey(), 0xAE);
    EXPECT_EQ(Line.received, "");
    // Nor a page or a level change from the codes of F2 and Shift+PgUp.
    CallerInfo.SecurityLevel = 10;
    typist_.Caller("\xbc");
    EXPECT_EQ(door::DoorGetKey(), 0xBC);
    typist_.Caller("\xc9");
    EXPECT_EQ(door::DoorGetKey(), 0xC9);
    EXPECT_FALSE(DoorState.StatusBarShown);
    EXPECT_EQ(int(CallerInfo.SecurityLevel), 10);
}

TEST_F(SysopHotKeyTest, AltTPromptsInTheBarAndPutsThePageBack) {
    std::string prompt1, prompt2;
    typist_.Sysop(kFunctionKeys[0]);
    typist_.Sysop(kAltT);
    typist_.Sysop("a");
    // Runs once the a has been taken and before Esc is sent, so it sees the prompt with one letter
    // typed. Capturing by reference works because the wait ends before the strings do.
    typist_.Then([&] {
        prompt1 = Bar(1);
        prompt2 = Bar(2);
    });
    typist_.Sysop(kEsc);
    TypeThenWait({});
    EXPECT_NE(prompt1.find("Enter path + filename to display or Esc to quit"), std::string::npos);
    // The letter follows the bracket, and the unused part of the field is filled with 0xFA, the
    // middle dot of the PC character set.
    EXPECT_EQ(prompt2.substr(0, 5), " [a\xfa\xfa");
    EXPECT_EQ(Bar(1).substr(0, 7), " User [");
    EXPECT_EQ(Line.received, "");
}

// A video BIOS older than the EGA: function 12h leaves the registers as they were.
platform::cpu::NativeHandler machineVideo = nullptr;
void CgaVideo(platform::cpu::Registers& r) {
    // An EGA or better answers this function by changing registers, so returning with them
    // untouched is how an older card is recognised. Other functions go on to the machine's
    // handler.
    if (r.ah == 0x12) return;
    machineVideo(r);
}
void InstallCga() {
    // The old handler must be read before the vector is replaced. Call this once per set-up: a
    // second call would store CgaVideo as its own successor, and it would then call itself without
    // end.
    machineVideo = platform::cpu::NativeAt(platform::cpu::GetVector(0x10));
    platform::cpu::SetVector(0x10, platform::cpu::RegisterNative(CgaVideo));
}

TEST_F(SysopHotKeyTest, EgaOrBetterIsWhatTheVideoBiosSays) {
    EXPECT_TRUE(door::HasEgaOrBetter());
    // The answer has to change within the same test, so it must be asked of the BIOS at each call
    // and not remembered.
    InstallCga();
    EXPECT_FALSE(door::HasEgaOrBetter());
}

TEST_F(SysopHotKeyTest, ShiftEndSwitchesBetween25And50Rows) {
    struct Case {
        const char* name;
        bool ega, monochrome, bar;
        int tallRows, tallMode, backMode;
    } cases[] = {
        {"colour with the bar", true, false, true, 50,
         platform::screen::kCO80 + platform::screen::kFont8x8, platform::screen::kCO80},
        {"colour without the bar", true, false, false, 50,
         platform::screen::kCO80 + platform::screen::kFont8x8, platform::screen::kCO80},
        {"monochrome", true, true, true, 50, platform::screen::kCO80 + platform::screen::kFont8x8,
         platform::screen::kMono},
        {"no EGA: always 25", false, false, true, 25, platform::screen::kCO80,
         platform::screen::kCO80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        // After Restart, so that the replaced vector belongs to the machine this row runs on.
        if (!c.ega) InstallCga();
        DoorState.Monochrome = c.monochrome;
        if (c.bar) TypeThenWait({kFunctionKeys[0]});
        // A colour the test picks itself, to show that the mode change leaves the current text
        // attribute as it was.
        platform::screen::SetTextAttr(0x1E);
        const int top = c.bar ? 3 : 1;

        TypeThenWait({kShiftEnd});
        EXPECT_EQ(platform::screen::Rows(), c.tallRows);
        EXPECT_EQ(platform::screen::LastMode(), c.tallMode);
        // The flag follows ega because the row without an EGA is the one that stays at 25 rows;
        // its mode is still set, to plain kCO80.
        EXPECT_EQ(DoorState.TallScreen, c.ega);
        EXPECT_EQ(platform::screen::GetWindow().Top, top);
        // The window must grow to the new last row, or the door would scroll within the old 25.
        EXPECT_EQ(platform::screen::GetWindow().Bottom, c.tallRows);
        EXPECT_EQ(platform::screen::TextAttr(), 0x1E);
        // Setting a mode blanks the screen, so a bar that was showing has to be drawn again, and
        // one that was not must stay away.
        EXPECT_EQ(Bar(1).substr(0, 7), c.bar ? " User [" : std::string(7, ' '));

        TypeThenWait({kShiftEnd});
        EXPECT_EQ(platform::screen::Rows(), 25);
        // The way back depends on the display: a monochrome one returns to kMono, although its
        // tall mode was a colour mode.
        EXPECT_EQ(platform::screen::LastMode(), c.backMode);
        EXPECT_FALSE(DoorState.TallScreen);
        EXPECT_EQ(platform::screen::GetWindow().Top, top);
        EXPECT_EQ(platform::screen::GetWindow().Bottom, 25);
        EXPECT_EQ(platform::screen::TextAttr(), 0x1E);
        EXPECT_EQ(Bar(1).substr(0, 7), c.bar ? " User [" : std::string(7, ' '));
        EXPECT_EQ(Line.received, "");
    }
}

}  // namespace
