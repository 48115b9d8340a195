// The watch over a wait for a key: the inactivity warning and time-out, the two-minute
// warning and the end of the caller's time, across midnight too, and a carrier lost.
#include "door/call_watch.h"

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "door/board_records.h"
#include "door/door_state.h"
#include "door/output_pipeline.h"
#include "platform/core/clock.h"
#include "platform/core/events.h"
#include "platform/keyboard/keyboard.h"
#include "platform/machine.h"
#include "platform/screen/screen.h"
#include "tests/door/door_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

using door::DoorState;
using doortest::Line;

constexpr const char* kInactivityWarning = "Warning: Inactivity timeout in 60 sec.";
constexpr const char* kTwoMinuteWarning = "Warning: Less then 2 minutes remaining for this call.";
constexpr const char* kExpiry = "Your time limit has expired, please call back tomorrow.";
constexpr const char* kTimeoutLine = "Gantry: Inactivity occured at ";

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

platform::clock::DateTime At(int hour, int minute) {
    return platform::clock::DateTime{2026, 12, 22, 2, hour, minute, 0, 0};
}

// Something that happens during a run, this many ms after the run began.
struct Event {
    std::int64_t atMs;
    enum Kind { RemoteByte, LocalKey, CarrierDrops } kind;
    std::uint8_t scan = 0, ascii = 0;
};

class CallWatchTest : public doortest::DoorTest {
  protected:
    void SetUp() override {
        DoorTest::SetUp();
        GoRemote();
        door::BoardConfig.TextFilesDir = dir_.Path() + "/";
        // A run from a drop file with plenty of time, unless a case says otherwise.
        DoorState.DropFileRead = true;
        DoorState.TimeLimit = 60;
        DoorState.DoorStartHour = 12;
        DoorState.DoorStartMinute = 0;
        platform::clock::SetYieldStepMs(kStepMs);
    }
    void StartClockAt(int hour, int minute) {
        platform::clock::UseFixedClock(At(hour, minute));
        platform::clock::SetYieldStepMs(kStepMs);
        DoorState.DoorStartHour = std::uint16_t(hour);
        DoorState.DoorStartMinute = std::uint16_t(minute);
    }

    // Waits for keys until the door ends; returns the exit code. Keys go to keys_.
    int RunWaits(const std::vector<Event>& events) {
        events_ = events;
        next_ = 0;
        keysGot_.clear();
        warnedAtMs_.clear();
        startMs_ = platform::clock::MonotonicMs();
        Current = this;
        platform::events::SetYieldHook(OnYield, this);
        int code = platform::RunProgram({}, [] {
            for (;;) Current->keysGot_ += char(door::WatchForKey());
        });
        endMs_ = platform::clock::MonotonicMs() - startMs_;
        platform::events::SetYieldHook(nullptr, nullptr);
        return code;
    }

    static void OnYield(void* self) {
        auto* t = static_cast<CallWatchTest*>(self);
        std::int64_t now = platform::clock::MonotonicMs() - t->startMs_;
        // Where the warning was first seen, and the cursor at that moment.
        if (int(t->warnedAtMs_.size()) < Count(Line.received, kInactivityWarning)) {
            t->warnedAtMs_.push_back(now);
            t->cursorAtWarning_ = {platform::screen::CursorColumn(), platform::screen::CursorRow()};
        }
        while (t->next_ < t->events_.size() && t->events_[t->next_].atMs <= now) {
            const Event& e = t->events_[t->next_++];
            switch (e.kind) {
                case Event::RemoteByte:
                    Line.toDoor.push_back(e.ascii);
                    break;
                case Event::LocalKey:
                    platform::keyboard::PushKey({e.scan, e.ascii, 0});
                    break;
                case Event::CarrierDrops:
                    Line.carrier = false;
                    break;
            }
        }
    }

    static constexpr std::int64_t kStepMs = 50;  // a turn yields twice: 100 ms
    static inline CallWatchTest* Current = nullptr;
    testsupport::TempDir dir_;
    std::vector<Event> events_;
    std::size_t next_ = 0;
    std::int64_t startMs_ = 0, endMs_ = 0;
    std::string keysGot_;
    std::vector<std::int64_t> warnedAtMs_;
    struct {
        int column = 0, row = 0;
    } cursorAtWarning_;
};

// Elapsed seconds come from the tick count rounded to whole seconds: a limit is reached up
// to half a second early, and seen at the next turn.
void ExpectNear(std::int64_t gotMs, std::int64_t wantMs) {
    EXPECT_GE(gotMs, wantMs - 600);
    EXPECT_LE(gotMs, wantMs + 300);
}

TEST_F(CallWatchTest, AnIdleCallerIsWarnedAboveTheCursorAndTimedOut) {
    { std::ofstream(dir_ / "TIMEOUT.ASC", std::ios::binary) << "You fell asleep.\r\n"; }
    for (int i = 0; i < 3; ++i) door::DoorNewLine();
    door::DoorWrite("Your line: ");
    const int column = platform::screen::CursorColumn(), row = platform::screen::CursorRow();
    Line.received.clear();

    EXPECT_EQ(RunWaits({}), 0);

    ASSERT_EQ(warnedAtMs_.size(), 1u);
    ExpectNear(warnedAtMs_[0], 120000);
    const std::string warning = kInactivityWarning;
    EXPECT_EQ(Line.received.substr(0, warning.size() + 15),
              "\x1b[1A\x07\x07" + warning + "\x1b[1B\x1b[38D");
    // Locally the warning stands on the row above and the cursor is back where it was.
    EXPECT_EQ(cursorAtWarning_.column, column);
    EXPECT_EQ(cursorAtWarning_.row, row);
    EXPECT_EQ(platform::screen::RowText(row - 1).substr(column - 1, warning.size()), warning);

    ExpectNear(endMs_, 180000);
    const std::string end = Line.received.substr(warning.size() + 15);
    EXPECT_EQ(end, "You fell asleep.\r\n\r\n" + std::string(kTimeoutLine) +
                       "12:02:59 on Tuesday December 22, 2026.");
    EXPECT_EQ(keysGot_, "");
}

// On a clock 6000 times as fast (180 s in 30 ms) the limits still come at their times on
// that clock, and the wait sleeps until what is next due rather than waking at every tick
// (3276 of them).
TEST_F(CallWatchTest, OnAFastClockTheLimitsComeOnTimeAndTheWaitSleepsBetween) {
    platform::clock::UseScaledClock(At(12, 0), 6000);
    const std::uint64_t sleeps = platform::events::IdleSleepCount();
    EXPECT_EQ(RunWaits({}), 0);
    EXPECT_EQ(Count(Line.received, kInactivityWarning), 1);
    EXPECT_NE(Line.received.find(kTimeoutLine), std::string::npos);
    // At most a few ms of the host's late, which are tens of this clock's seconds.
    EXPECT_GE(endMs_, 179500);
    EXPECT_LE(endMs_, 240000);
    EXPECT_LT(platform::events::IdleSleepCount() - sleeps, 100u);
}

TEST_F(CallWatchTest, WhatRestartsAWaitAndWhatEndsIt) {
    struct Case {
        const char* name;
        void (*setup)();
        std::vector<Event> events;
        const char* keys;  // returned by the waits, in order
        int warnings;
        std::int64_t endMs;
        int exitCode;
    } cases[] = {
        {"a caller's key at 150 s: the next wait has its own 180 s",
         [] {},
         {{150000, Event::RemoteByte, 0, 'x'}},
         "x",
         2,
         330000,
         0},
        {"a sysop hotkey at 170 s restarts the same wait",
         [] {},
         {{170000, Event::LocalKey, 0x3B, 0}},
         "",
         2,
         350000,
         0},
        {"with the sysop keys off F1 is a key like any other",
         [] { DoorState.SysopKeysOff = true; },
         {{170000, Event::LocalKey, 0x3B, 0}},
         "\xBB",
         2,
         350000,
         0},
        {"a sysop's plain key is returned",
         [] {},
         {{50000, Event::LocalKey, 0x1E, 'a'}},
         "a",
         1,
         230000,
         0},
        {"zero bytes from the caller count as idle",
         [] {},
         {{100000, Event::RemoteByte, 0, 0}, {150000, Event::RemoteByte, 0, 0}},
         "",
         1,
         180000,
         0},
        {"a carrier lost at 30 s",
         [] {},
         {{30000, Event::CarrierDrops}},
         "",
         0,
         30000,
         door::kNoCarrierExitCode},
        {"no carrier test without carrier checking",
         [] { DoorState.CarrierCheck = false; },
         {{30000, Event::CarrierDrops}},
         "",
         1,
         180000,
         0},
        // Nothing reaches the line in local mode, so no warning is counted there.
        {"local mode polls only the keyboard",
         [] {
             DoorState.LocalMode = true;
             DoorState.CarrierCheck = false;
         },
         {{50000, Event::RemoteByte, 0, 'x'}},
         "",
         0,
         180000,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        c.setup();
        EXPECT_EQ(RunWaits(c.events), c.exitCode);
        EXPECT_EQ(keysGot_, c.keys);
        EXPECT_EQ(int(warnedAtMs_.size()), c.warnings);
        ExpectNear(endMs_, c.endMs);
        if (c.exitCode == door::kNoCarrierExitCode) {
            EXPECT_NE(
                platform::screen::ScreenText().find("No carrier..., Exiting with error level 99."),
                std::string::npos);
            EXPECT_EQ(Line.received, "");
        } else {
            EXPECT_NE(platform::screen::ScreenText().find(kTimeoutLine), std::string::npos);
        }
    }
}

TEST_F(CallWatchTest, TheCallersTimeWarnedOnceAndEnded) {
    struct Case {
        const char* name;
        int startHour, startMinute;
        std::int16_t timeLimit;
        bool timeLimitOn, dropFileRead;
        std::int64_t advanceFirstMs;  // the clock moves on before the wait (a long display)
        std::vector<Event> events;
        int twoMinuteWarnings;
        bool expires;  // else the inactivity time-out ends the call
        std::int64_t endMs;
        std::optional<std::int16_t> dropFileCount = {};  // TimeLeft read; else timeLimit
    } cases[] = {
        {"three minutes: warned at the first minute, once, ended at the third",
         12,
         0,
         3,
         true,
         true,
         0,
         // A key after the warning: the next wait does not warn again.
         {{70000, Event::RemoteByte, 0, 'x'}},
         1,
         true,
         180000},
        {"-T: no warning and no end for time", 12, 0, 3, false, true, 0, {}, 0, false, 600000},
        {"no drop file: never ends for time", 12, 0, 0, true, false, 0, {}, 0, false, 600000},
        {"a minute passed outside the wait ends it at once",
         12,
         0,
         3,
         true,
         true,
         240000,
         {},
         0,
         true,
         0},
        {"one minute left and the clock jumps two: ended at once",
         12,
         0,
         1,
         true,
         true,
         120000,
         {},
         0,
         true,
         0},
        {"the sysop took more time than was left", 12, 0, -4, true, true, 0, {}, 0, true, 0, 3},
        {"a count that started below 0 never ends the call by time",
         12,
         0,
         -5,
         true,
         true,
         0,
         {},
         0,
         false,
         600000},
        {"from 23:50 with 20 minutes: ends at 0:10",
         23,
         50,
         20,
         true,
         true,
         0,
         {},
         1,
         true,
         1200000},
        {"from 22:30 with two hours: counts on after midnight, ends at 0:30",
         22,
         30,
         120,
         true,
         true,
         0,
         {},
         1,
         true,
         7200000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        StartClockAt(c.startHour, c.startMinute);
        DoorState.TimeLimit = c.timeLimit;
        door::CallerInfo.TimeLeft = c.dropFileCount.value_or(c.timeLimit);
        DoorState.TimeLimitOn = c.timeLimitOn;
        DoorState.DropFileRead = c.dropFileRead;
        DoorState.AnsiOn = true;
        DoorState.InactivitySeconds = c.expires ? 60000 : 600;
        DoorState.InactivityWarnSeconds = c.expires ? 59000 : 540;
        if (c.expires) platform::clock::SetYieldStepMs(500);
        platform::clock::Advance(c.advanceFirstMs);
        door::DoorSetColour(14);

        EXPECT_EQ(RunWaits(c.events), 0);
        EXPECT_EQ(Count(Line.received, kTwoMinuteWarning), c.twoMinuteWarnings);
        EXPECT_EQ(Count(Line.received, kExpiry), c.expires ? 1 : 0);
        EXPECT_EQ(Count(Line.received, kTimeoutLine), c.expires ? 0 : 1);
        if (c.expires) {
            // Minutes are seen at the turn after they change: a turn is a second here.
            EXPECT_GE(endMs_, c.endMs);
            EXPECT_LE(endMs_, c.endMs + 1000);
        } else {
            ExpectNear(endMs_, c.endMs);
        }
        if (c.expires) {
            // The expiry in light grey, whatever colour was on.
            std::string screen = platform::screen::ScreenText();
            auto at = screen.find(kExpiry);
            ASSERT_NE(at, std::string::npos);
            int row = 1;
            for (std::size_t i = 0; i < at; ++i) row += screen[i] == '\n';
            int column = int(platform::screen::RowText(row).find(kExpiry)) + 1;
            EXPECT_EQ(platform::screen::CellAt(column, row).Attr, 0x07);
        }
    }
}

}  // namespace
