#include "door/call_watch.h"

#include <algorithm>
#include <string>

#include "comm/port_services.h"
#include "comm/port_table.h"
#include "comm/tick_timers.h"
#include "console/clock_text.h"
#include "door/board_records.h"
#include "door/call_time.h"
#include "door/door_state.h"
#include "door/file_display.h"
#include "door/node_status.h"
#include "door/output_pipeline.h"
#include "door/sysop_hotkeys.h"
#include "platform/extensions.h"
#include "platform/runtime/runtime.h"
#include "platform/screen/screen.h"

namespace door {

bool TwoMinuteWarned = false;

namespace {

// The current wait's: set when a wait starts, again after each sysop hotkey.
comm::TickTimer InactivityTimer{};
bool InactivityWarned = false;

constexpr std::int16_t kWarnAtMinutesLeft = 2;
// A count of seconds is rounded from ticks: the first tick that makes Seconds is within this
// many of SecondsToTicks(Seconds).
constexpr std::int32_t kTicksToRoundSeconds = 10;
// How late after its exact time the machine's tick count may move on.
constexpr std::int64_t kTickLateMs = 10;

// The count of minutes at the last look, or none yet (then the drop file's count stands for
// it). The call ends when the count gets to 0 or passes it from above; one that started
// below 0 never ends the call by time, for a board may mean something by such a value.
constexpr int kNoMinutesSeen = -0x10000;
int MinutesLeftSeen = kNoMinutesSeen;

void StartWait(KeyCode& key) {
    key = 0;
    DoorState.LastKeyRemote = true;
    comm::TimerSetSeconds(InactivityTimer, DoorState.InactivitySeconds);
    InactivityWarned = false;
}

void EndForLostCarrier() {
    platform::runtime::WriteLn(kNoCarrierText);
    platform::runtime::Halt(kNoCarrierExitCode);
}

// A local run without a drop file has no time limit to keep: its TimeLimit is only the
// record's zero, which would end the call at once.
bool TimeLimitWatched() {
    return DoorState.TimeLimitOn && DoorState.DropFileRead;
}

void WatchTheTime() {
    if (!TimeLimitWatched()) return;
    const std::int16_t left = MinutesLeft();
    const int before = MinutesLeftSeen == kNoMinutesSeen ? CallerInfo.TimeLeft : MinutesLeftSeen;
    MinutesLeftSeen = left;
    if (left == kWarnAtMinutesLeft && !TwoMinuteWarned) {
        TwoMinuteWarned = true;
        WarnAbove("Warning: Less then 2 minutes remaining for this call.");
    } else if (left == 0 || (left < 0 && before >= 0)) {
        // Passing 0 ends the call too: a minute may pass outside a wait, or the sysop take
        // away more time than was left.
        DoorPipeColour(7, 0);
        DoorNewLine();
        DoorWrite("Your time limit has expired, please call back tomorrow.");
        DoorHangUp();
    }
}

// Ticks still to come before the timer's elapsed seconds reach Seconds; 0 once they have.
std::int32_t TicksBefore(std::int32_t elapsed, std::int32_t seconds) {
    if (comm::TicksToSeconds(elapsed) >= seconds) return 0;
    std::int32_t due = std::max(elapsed, comm::SecondsToTicks(seconds) - kTicksToRoundSeconds);
    while (comm::TicksToSeconds(due) < seconds) ++due;
    return due - elapsed;
}

// Milliseconds until the clock's minute next changes.
std::int64_t MsToNextMinute() {
    const console::DosDateTime now = console::ReadDosDateTime();
    return (60 - std::int64_t(now.Second)) * 1000 - std::int64_t(now.Hundredths) * 10;
}

// Tells the machine what this turn's checks can next find, so that giving the time slice
// away lasts until then unless a key or the line comes: the inactivity warning, the time-out
// and, while the time limit is watched, the clock's next minute. Ticks come a little early
// rather than late: the count moves at whole hundredths, up to 10 ms after its exact time.
// A turn that has a key, or a limit reached, has work at once: the next key of a sequence
// may already wait in the port's buffer, where the machine cannot see it.
void SayWhenNextDue(KeyCode key) {
    const std::int32_t elapsed = comm::TimerElapsed(InactivityTimer);
    std::int32_t ticks = TicksBefore(elapsed, DoorState.InactivitySeconds);
    if (!InactivityWarned)
        ticks = std::min(ticks, TicksBefore(elapsed, DoorState.InactivityWarnSeconds));
    if (key != 0 || ticks == 0) {
        platform::events::SomethingDueNow();
        return;
    }
    std::int64_t ms =
        std::int64_t(ticks - 1) * 1000 * comm::kTickRateDenominator / comm::kTickRateNumerator -
        kTickLateMs;
    if (TimeLimitWatched()) ms = std::min(ms, MsToNextMinute());
    platform::events::NothingDueFor(ms);
}

[[noreturn]] void EndForInactivity() {
    DisplayFile(BoardConfig.TextFilesDir + "TIMEOUT", false);
    DoorNewLine();
    DoorState.PipeCodesOn = true;
    DoorWrite(std::string("|07") + kKitName + ": Inactivity occured at " +
              console::TimeText('E').Str());
    DoorWrite(" on " + console::DateText('L') + ".");
    DoorHangUp();
}

}  // namespace

void ResetCallWatch() {
    TwoMinuteWarned = false;
    MinutesLeftSeen = kNoMinutesSeen;
    ResetNodeStatus();
}

void TellTheSeat() {
    TellMinutesLeft(TimeLimitWatched() ? MinutesLeft() : kNoMinutesLeft);
}

KeyCode WatchForKey() {
    KeyCode key = 0;
    StartWait(key);
    // A wait for a key outside the editor, a chat or the shell is the door's question.
    const CallerActivity activity = CurrentCallerActivity();
    if (activity == CallerActivity::InDoor) SetCallerActivity(CallerActivity::AtQuestion);
    for (;;) {
        if (DoorState.CarrierCheck && !comm::CarrierDetected(DoorState.DoorPort)) {
            EndForLostCarrier();
        }
        if (platform::screen::KeyPressed()) {
            key = ReadLocalKey();
            DoorState.LastKeyRemote = false;
            if (!DoorState.SysopKeysOff && SysopHotKey(key)) {
                StartWait(key);
                continue;
            }
        } else if (!DoorState.LocalMode && comm::PortDriver.CharReady(DoorState.DoorPort)) {
            ReadRemoteKey(key);
        }
        SayWhenNextDue(key);
        GiveUpTimeSlice();
        std::int32_t idle = comm::TimerElapsedSeconds(InactivityTimer);
        if (idle >= DoorState.InactivityWarnSeconds && !InactivityWarned) {
            InactivityWarned = true;
            WarnAbove("Warning: Inactivity timeout in " +
                      std::to_string(int(DoorState.InactivitySeconds) -
                                     int(DoorState.InactivityWarnSeconds)) +
                      " sec.");
        }
        WatchTheTime();
        TellTheSeat();
        if (comm::TimerElapsedSeconds(InactivityTimer) >= DoorState.InactivitySeconds) {
            EndForInactivity();
        }
        if (key != 0) {
            SetCallerActivity(activity);
            return key;
        }
    }
}

void WarnAbove(const ShortStr<255>& Text) {
    DoorWrite("\x1b[1A");
    DoorWrite("\x07\x07");
    DoorWrite(Text + "\x1b[1B\x1b[" + std::to_string(Text.Len()) + "D");
}

}  // namespace door
