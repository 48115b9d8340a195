#include "platform/core/events.h"

#include <poll.h>
#include <sys/prctl.h>

#include <chrono>
#include <ctime>
#include <vector>

#include "platform/core/clock.h"
#include "platform/core/cpu.h"
#include "platform/screen/screen.h"

namespace platform::events {

namespace detail {
bool interruptCheckDue = true;
bool activity = false;
int portAccessesBeforePoll = 0;
}  // namespace detail

namespace {

using detail::activity;

struct Slot {
    Source source;
    bool used = false;
};

std::vector<Slot> sources;
InterruptCheck interruptCheck = nullptr;
YieldHook yieldHook = nullptr;
void* yieldHookContext = nullptr;
std::uint32_t yieldWaitMicros = 10000;
std::uint64_t safePoints = 0;
std::uint64_t yields = 0;
bool inSafePoint = false;
int idleRun = 0;

// After this many safe points in a row that found nothing new, each further one waits a
// little in poll(): a loop that keeps asking then costs almost nothing, yet input still
// wakes it at once.
constexpr int kIdleRunBeforeWait = 64;
constexpr std::uint32_t kIdleWaitMicros = 25;
// For this long a quiet stretch waits kIdleWaitMicros at a time: longer than a loop that
// counts some 2000 polls takes (the one after a caller's lone Esc, about 100 ms), so that it
// still ends in time. After that a wait is kLongIdleWaitMicros.
constexpr auto kShortIdle = std::chrono::milliseconds(120);
constexpr std::uint32_t kLongIdleWaitMicros = 10000;
// When the current quiet stretch began (the epoch while there is none).
std::chrono::steady_clock::time_point idleSince{};
// On a fixed clock nothing real is waited for; an idle wait moves the clock on instead, so
// that loops timed by the tick count end as they would on a PC.
constexpr std::int64_t kFixedIdleStepMs = 1;
// Port accesses between two whole safe points.
constexpr int kFullPollEvery = 256;

// Waits up to Micros for input on the sources' descriptors.
void WaitForInput(std::uint32_t micros) {
    // The waits are short and many: the kernel's default timer slack (50 us) would double
    // them, and a loop that counts its polls would take twice as long as it means to.
    static const bool slackSet = prctl(PR_SET_TIMERSLACK, 1000UL) == 0;
    static_cast<void>(slackSet);
    for (std::size_t i = 0; i < sources.size(); ++i) {
        Slot& s = sources[i];
        if (s.used && s.source.BeforeWait != nullptr) s.source.BeforeWait(s.source.Context);
    }
    static std::vector<pollfd> fds;
    static std::vector<std::size_t> owners;
    fds.clear();
    owners.clear();
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const Slot& s = sources[i];
        if (s.used && s.source.Fd >= 0) {
            fds.push_back(pollfd{s.source.Fd, POLLIN, 0});
            owners.push_back(i);
        }
    }
    timespec timeout{time_t(micros / 1000000), long(micros % 1000000) * 1000};
    if (ppoll(fds.data(), fds.size(), &timeout, nullptr) < 0) return;
    for (std::size_t k = 0; k < fds.size(); ++k) {
        Slot& s = sources[owners[k]];
        if (s.used && s.source.WaitEnded != nullptr) {
            s.source.WaitEnded(s.source.Context, fds[k].revents != 0);
        }
    }
}

// How long an idle safe point waits: briefly while the quiet stretch is young, longer once
// it has lasted (input still ends any wait at once; only the clock is then looked at less
// often, a few times a tick).
std::uint32_t IdleWaitMicros() {
    using Clock = std::chrono::steady_clock;
    Clock::time_point now = Clock::now();
    if (idleSince == Clock::time_point{}) idleSince = now;
    return now - idleSince < kShortIdle ? kIdleWaitMicros : kLongIdleWaitMicros;
}

void IdleWait(std::int64_t fixedStepMs) {
    if (clock::IsFixed()) {
        WaitForInput(0);
        clock::Advance(fixedStepMs);
    } else {
        WaitForInput(IdleWaitMicros());
    }
}

}  // namespace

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

void EndSafePoint(std::uint64_t delivered) {
    if (activity || cpu::HardwareInterruptCount() != delivered) {
        idleRun = 0;
        activity = false;
        idleSince = {};
    } else if (++idleRun > kIdleRunBeforeWait) {
        IdleWait(kFixedIdleStepMs);
        PollSources();
        CheckInterruptsNow();
        // What the wait brought ends the quiet stretch.
        if (activity || cpu::HardwareInterruptCount() != delivered) {
            idleRun = 0;
            idleSince = {};
        }
        activity = false;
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

void Yield() {
    ++yields;
    screen::Flush();
    // Work that is already there (an interrupt the program left pending, input that came in)
    // is done first; the wait is only for a machine with nothing to do.
    // The program's own device writes do not count: it is giving the processor away.
    std::uint64_t delivered = cpu::HardwareInterruptCount();
    activity = false;
    SafePoint();
    bool busy = cpu::HardwareInterruptCount() != delivered || idleRun == 0;
    if (!busy) {
        if (clock::IsFixed()) {
            WaitForInput(0);
            clock::Advance(clock::YieldStepMs());
        } else {
            WaitForInput(yieldWaitMicros);
        }
        SafePoint();
    } else if (clock::IsFixed()) {
        clock::Advance(clock::YieldStepMs());
    }
    idleRun = 0;
    if (yieldHook != nullptr) yieldHook(yieldHookContext);
}

void SetYieldHook(YieldHook hook, void* context) {
    yieldHook = hook;
    yieldHookContext = context;
}

void SetYieldWaitMicros(std::uint32_t micros) {
    yieldWaitMicros = micros;
}

std::uint64_t SafePointCount() {
    return safePoints;
}
std::uint64_t YieldCount() {
    return yields;
}

void Reset() {
    sources.clear();
    interruptCheck = nullptr;
    yieldHook = nullptr;
    yieldHookContext = nullptr;
    yieldWaitMicros = 10000;
    safePoints = yields = 0;
    inSafePoint = false;
    activity = false;
    idleRun = 0;
    idleSince = {};
    detail::portAccessesBeforePoll = 0;
    detail::interruptCheckDue = true;
}

}  // namespace platform::events
