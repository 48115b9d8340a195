#include "platform/core/events.h"

#include <poll.h>
#include <sys/prctl.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <vector>

#include "platform/core/clock.h"
#include "platform/core/cpu.h"
#include "platform/extensions.h"

namespace platform::events {

namespace detail {
bool interruptCheckDue = true;
bool activity = false;
bool progress = false;
bool programMoved = true;
std::uint64_t safePoints = 0;
std::uint64_t clockReadAt = 0;
std::int64_t nothingDueAt = -1;
bool dueNow = false;
int portAccessesBeforePoll = 0;
}  // namespace detail

namespace {

using detail::activity;
using detail::progress;
using detail::safePoints;

struct Slot {
    Source source;
    bool used = false;
};

std::vector<Slot> sources;
InterruptCheck interruptCheck = nullptr;
YieldHook yieldHook = nullptr;
void* yieldHookContext = nullptr;
std::uint64_t yields = 0;
std::uint64_t idleSleeps = 0;
bool inSafePoint = false;
int idleRun = 0;
// Idle calls in a row that found the program standing still.
int idleCallsInRow = 0;

// After this many safe points in a row that found nothing new, each further one waits a
// little: a loop that keeps asking then costs almost nothing, yet input still wakes it.
constexpr int kIdleRunBeforeWait = 64;
// A loop that counts its polls (some 2000 after a caller's lone Esc, about 100 ms on a PC)
// is timed by these short waits, for as long as a quiet stretch is young.
constexpr std::int64_t kPollWaitMicros = 25;
constexpr std::int64_t kShortIdleMicros = 120000;
// After that, or at once in a loop that reads the clock (it is timed by the clock, not by
// its count), a wait lasts until the next tick it could see, or this long when it reads no
// clock.
constexpr std::int64_t kLongIdleWaitMicros = 10000;
// A loop reads the clock when it did within this many safe points: a loop that counts its
// polls and began just after a read is past it by its first wait.
constexpr std::uint64_t kClockLoopSafePoints = 8;
// An idle call sleeps at most this long, whatever the program said was due: some lines tell
// their carrier only when asked (a serial device's DCD), and the program's next turn asks.
constexpr std::int64_t kLongestIdleSleepMicros = 1000000;
// Successive key polls end this far apart: the 2000 after a caller's lone Esc take about
// 100 ms, as on a PC of the time, long enough for the rest of a sequence to arrive.
constexpr std::int64_t kKeyPollPaceMicros = 50;
// A poll that fell behind its time (the host ran others) catches up by ending at once, but
// only for this long: past it the program was not counting polls in a loop.
constexpr std::int64_t kKeyPollMostBehindMicros = 100000;
// On a fixed clock nothing real is waited for; an idle wait moves the clock on instead, so
// that loops timed by the tick count end as they would on a PC.
constexpr std::int64_t kFixedIdleStepMs = 1;
// Port accesses between two whole safe points.
constexpr int kFullPollEvery = 256;
// When the current quiet stretch began (0 while there is none).
std::int64_t idleSinceMicros = 0;
// When the last key poll of the current run of them was due to end (NowMicros).
std::int64_t keyPollDueAt = 0;

// Sends what the sources gathered on its way (wire output; the screen's listeners are
// brought up to date as well).
void MoveOutput() {
    for (std::size_t i = 0; i < sources.size(); ++i) {
        Slot& s = sources[i];
        if (s.used && s.source.BeforeWait != nullptr) s.source.BeforeWait(s.source.Context);
    }
}

// Asks every source what it needs before a sleep. False when one has work now.
bool GatherNeeds(std::vector<pollfd>& fds, std::vector<std::size_t>& owners, std::int64_t& wakeAt) {
    fds.clear();
    owners.clear();
    bool sleepOk = true;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        Slot& s = sources[i];
        if (!s.used) continue;
        if (s.source.Fd >= 0) {
            fds.push_back(pollfd{s.source.Fd, POLLIN, 0});
            owners.push_back(i);
        }
        if (s.source.Needs == nullptr) continue;
        WaitNeeds needs;
        s.source.Needs(s.source.Context, needs);
        if (needs.WorkNow) sleepOk = false;
        if (needs.WritableFd >= 0) {
            fds.push_back(pollfd{needs.WritableFd, POLLOUT, 0});
            owners.push_back(sources.size());  // no WaitEnded for a write wait
        }
        if (needs.WakeAtMicros >= 0) wakeAt = std::min(wakeAt, needs.WakeAtMicros);
    }
    return sleepOk;
}

// Moves output on, then waits in ppoll until input on a source, a wire taking output, a
// source's own time or Until (NowMicros), whichever comes first; not at all when a source
// has work. True when the wait ran to its time with nothing on the descriptors.
bool SleepUntil(std::int64_t until) {
    // The waits are short and many: the kernel's default timer slack (50 us) would double
    // them, and a loop that counts its polls would take twice as long as it means to.
    static const bool slackSet = prctl(PR_SET_TIMERSLACK, 1000UL) == 0;
    static_cast<void>(slackSet);
    static std::vector<pollfd> fds;
    static std::vector<std::size_t> owners;
    std::int64_t wakeAt = until;
    MoveOutput();
    bool sleepOk = GatherNeeds(fds, owners, wakeAt);
    std::int64_t micros = sleepOk ? std::max<std::int64_t>(0, wakeAt - NowMicros()) : 0;
    timespec timeout{time_t(micros / 1000000), long(micros % 1000000) * 1000};
    int ready = ppoll(fds.data(), fds.size(), &timeout, nullptr);
    if (ready < 0) return false;
    for (std::size_t k = 0; k < fds.size(); ++k) {
        if (owners[k] >= sources.size()) continue;
        Slot& s = sources[owners[k]];
        if (s.used && s.source.WaitEnded != nullptr) {
            s.source.WaitEnded(s.source.Context, fds[k].revents != 0);
        }
    }
    return ready == 0 && sleepOk && micros > 0 && wakeAt == until;
}

// When an idle machine next has something to wake for that the program could see: the
// next tick if it reads the clock, else Most from now, or the next tick if that comes first
// (a fast clock's: the count in memory is there to be read too).
std::int64_t NextObservableChange(bool clockWasRead, std::int64_t most) {
    std::int64_t now = NowMicros();
    std::int64_t tick = clock::RealMicrosToNextTick();
    if (tick < 0) return now + most;
    return now + (clockWasRead ? tick : std::min(tick, most));
}

// When an idle call's sleep ends at the latest: the next change of the tick count (the
// program may read it from memory, unseen), or when the program said its wait next has
// something to do; both on the machine's clock, however fast it runs.
std::int64_t IdleCallWakeAt() {
    const std::int64_t now = NowMicros();
    std::int64_t ahead = detail::nothingDueAt >= 0 ? clock::RealMicrosUntil(detail::nothingDueAt)
                                                   : clock::RealMicrosToNextTick();
    return now + std::clamp<std::int64_t>(ahead, 0, kLongestIdleSleepMicros);
}

// An idle safe point's wait: short while the quiet stretch is young and the loop reads no
// clock (it may be counting its polls), else until the next change it could see.
void IdleWait() {
    if (clock::IsFixed()) {
        SleepUntil(0);
        clock::Advance(kFixedIdleStepMs);
        return;
    }
    std::int64_t now = NowMicros();
    if (idleSinceMicros == 0) idleSinceMicros = now;
    bool clockLoop =
        detail::clockReadAt != 0 && safePoints + 1 - detail::clockReadAt <= kClockLoopSafePoints;
    if (!clockLoop && now - idleSinceMicros < kShortIdleMicros) {
        SleepUntil(now + kPollWaitMicros);
        return;
    }
    SleepUntil(NextObservableChange(clockLoop, kLongIdleWaitMicros));
}

}  // namespace

std::int64_t NowMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int AddSource(const Source& source) {
    for (std::size_t i = 0; i < sources.size(); ++i) {
        if (!sources[i].used) {
            sources[i] = Slot{source, true};
            return int(i);
        }
    }
    sources.push_back(Slot{source, true});
    return int(sources.size() - 1);
}

void RemoveSource(int id) {
    if (id >= 0 && std::size_t(id) < sources.size()) sources[std::size_t(id)].used = false;
}

void SetSourceFd(int id, int fd) {
    if (id >= 0 && std::size_t(id) < sources.size()) sources[std::size_t(id)].source.Fd = fd;
}

void SetInterruptCheck(InterruptCheck check) {
    interruptCheck = check;
}

namespace {

// Takes in what the sources have.
void PollSources() {
    clock::UpdateBiosTicks();
    for (std::size_t i = 0; i < sources.size(); ++i) {
        Slot& s = sources[i];
        if (!s.used) continue;
        if (s.source.Poll != nullptr) s.source.Poll(s.source.Context);
        if (s.source.HasNews != nullptr && s.source.HasNews(s.source.Context)) activity = true;
    }
}

void CheckInterruptsNow() {
    if (interruptCheck == nullptr || !cpu::InterruptsEnabled() || !detail::interruptCheckDue) {
        return;
    }
    interruptCheck();
}

}  // namespace

void DeliverPendingInterrupts() {
    if (inSafePoint) return;
    inSafePoint = true;
    CheckInterruptsNow();
    inSafePoint = false;
}

namespace {

void EndQuietStretch() {
    idleRun = 0;
    idleSinceMicros = 0;
}

// What a safe point found is progress for the next idle call too.
bool FoundSomething(std::uint64_t delivered) {
    bool found = activity || cpu::HardwareInterruptCount() != delivered;
    if (found) progress = true;
    activity = false;
    return found;
}

void EndSafePoint(std::uint64_t delivered) {
    if (FoundSomething(delivered)) {
        EndQuietStretch();
    } else if (++idleRun > kIdleRunBeforeWait) {
        IdleWait();
        PollSources();
        CheckInterruptsNow();
        // What the wait brought ends the quiet stretch.
        if (FoundSomething(delivered)) EndQuietStretch();
    }
}

}  // namespace

void SafePoint() {
    detail::portAccessesBeforePoll = kFullPollEvery;
    if (inSafePoint) return;
    inSafePoint = true;
    ++safePoints;
    std::uint64_t delivered = cpu::HardwareInterruptCount();
    CheckInterruptsNow();
    PollSources();
    CheckInterruptsNow();
    EndSafePoint(delivered);
    inSafePoint = false;
}

void detail::PortSafePointSlow() {
    if (portAccessesBeforePoll <= 0) {
        SafePoint();
    } else {
        DeliverPendingInterrupts();
    }
}

namespace {

// Sleeps until the poll's time, taking in what comes meanwhile. False when it came at once
// (nothing to wait for: the program is behind).
bool WaitForKeyPollTime() {
    if (clock::IsFixed()) {
        // Nothing real is waited for: the clock moves on by the poll's time instead.
        SleepUntil(0);
        clock::AdvanceMicros(kKeyPollPaceMicros);
        return true;
    }
    const std::int64_t now = NowMicros();
    keyPollDueAt = std::max(keyPollDueAt + kKeyPollPaceMicros, now - kKeyPollMostBehindMicros);
    if (keyPollDueAt <= now) return false;
    SleepUntil(keyPollDueAt);
    return true;
}

}  // namespace

void KeyPoll(bool keyWaiting) {
    detail::portAccessesBeforePoll = kFullPollEvery;
    if (inSafePoint) return;
    inSafePoint = true;
    ++safePoints;
    const std::uint64_t delivered = cpu::HardwareInterruptCount();
    CheckInterruptsNow();
    PollSources();
    CheckInterruptsNow();
    // Only a poll that follows another with nothing between them waits: the first of a run
    // ends at once, and so does one that found something.
    const bool found = FoundSomething(delivered);
    if (found || keyWaiting || detail::programMoved) {
        keyPollDueAt = NowMicros();
        if (found) EndQuietStretch();
    } else if (WaitForKeyPollTime()) {
        PollSources();
        CheckInterruptsNow();
        if (FoundSomething(delivered)) EndQuietStretch();
    }
    detail::programMoved = false;
    // The pace is this loop's idle wait: the other safe points between its polls wait none.
    idleRun = 0;
    inSafePoint = false;
}

namespace {

// An idle call sleeps only when it and the two before it found the program standing still. A
// program gives its time away with two calls in a row (the multitasker's and the multiplex
// idle call), and input that came in at one of them is taken by its next loop turn, which
// gives its time away twice more before it gets to the work that the input brings.
constexpr int kIdleCallsBeforeSleep = 3;

bool IdleCallMaySleep() {
    idleCallsInRow = progress ? 0 : idleCallsInRow + 1;
    progress = false;
    return idleCallsInRow >= kIdleCallsBeforeSleep;
}

}  // namespace

void Yield() {
    ++yields;
    SafePoint();
    // The program gives its time away: what it wrote goes out now, sleep or not.
    MoveOutput();
    // A program that said it has work now gives its time away without sleeping.
    if (IdleCallMaySleep() && !detail::dueNow) {
        ++idleSleeps;
        if (clock::IsFixed()) {
            SleepUntil(0);
            clock::Advance(clock::YieldStepMs());
        } else if (SleepUntil(IdleCallWakeAt())) {
            // A wait that ran to its time brought the program something new: the time.
            progress = true;
        }
        SafePoint();
    } else if (clock::IsFixed()) {
        clock::Advance(clock::YieldStepMs());
    }
    idleRun = 0;
    detail::programMoved = true;
    if (yieldHook != nullptr) yieldHook(yieldHookContext);
}

void NothingDueFor(std::int64_t ms) {
    detail::nothingDueAt = ms > 0 ? clock::EpochMicros() + ms * 1000 : -1;
    detail::dueNow = false;
}

void SomethingDueNow() {
    detail::nothingDueAt = -1;
    detail::dueNow = true;
}

void Wait(std::uint32_t micros) {
    // What was written before the wait is out during it, however short it is.
    MoveOutput();
    if (clock::IsFixed()) {
        SleepUntil(0);
        clock::Advance((std::int64_t(micros) + 999) / 1000);
        SafePoint();
        return;
    }
    std::int64_t end = NowMicros() + clock::RealMicrosOf(micros);
    for (;;) {
        // The wait sleeps to its end itself: no idle wait of a safe point runs past it.
        idleRun = 0;
        SafePoint();
        if (NowMicros() >= end) break;
        SleepUntil(end);
    }
    // The wait itself is no news: the program's loop goes on as it was.
    EndQuietStretch();
    detail::programMoved = true;
}

void SetYieldHook(YieldHook hook, void* context) {
    yieldHook = hook;
    yieldHookContext = context;
}

std::uint64_t SafePointCount() {
    return safePoints;
}
std::uint64_t YieldCount() {
    return yields;
}
std::uint64_t IdleSleepCount() {
    return idleSleeps;
}

void Reset() {
    sources.clear();
    interruptCheck = nullptr;
    yieldHook = nullptr;
    yieldHookContext = nullptr;
    safePoints = yields = idleSleeps = 0;
    inSafePoint = false;
    activity = false;
    progress = false;
    detail::programMoved = true;
    detail::clockReadAt = 0;
    detail::nothingDueAt = -1;
    detail::dueNow = false;
    keyPollDueAt = 0;
    idleCallsInRow = 0;
    EndQuietStretch();
    detail::portAccessesBeforePoll = 0;
    detail::interruptCheckDue = true;
}

void SendPendingOutput(std::uint32_t micros) {
    std::int64_t end = NowMicros() + micros;
    do {
        SafePoint();
        MoveOutput();
        bool waiting = false;
        for (Slot& s : sources) {
            if (!s.used || s.source.Needs == nullptr) continue;
            WaitNeeds needs;
            s.source.Needs(s.source.Context, needs);
            waiting = waiting || needs.WritableFd >= 0;
        }
        if (!waiting) return;
        SleepUntil(std::min(end, NowMicros() + 1000));
    } while (NowMicros() < end);
}

}  // namespace platform::events
