// Safe points, the multitasker yield and the BIOS wait: where the single-threaded machine
// takes in what happened outside (wire input, keys, the clock), delivers interrupts, and
// gives the processor away when the program is truly idle.
#pragma once

#include <cstdint>

#include "platform/core/cpu.h"

namespace platform::events {

// What a source needs before the machine may sleep, filled in just before a sleep (after
// BeforeWait moved its output on).
struct WaitNeeds {
    bool WorkNow = false;            // it has work a safe point will do: do not sleep
    int WritableFd = -1;             // wake when this descriptor takes output again
    std::int64_t WakeAtMicros = -1;  // wake by this time on NowMicros' clock
};

// A source of outside events polled at every safe point. Poll must not block.
// Fd, when not -1, is waited on with poll() when the machine idles; ready input wakes it.
struct Source {
    void (*Poll)(void* context) = nullptr;
    void* Context = nullptr;
    int Fd = -1;
    // True when the source has something new since the last safe point (wakes idling).
    bool (*HasNews)(void* context) = nullptr;
    // Called before the machine waits (a yield, the BIOS wait or an idle wait): send or show
    // what was gathered.
    void (*BeforeWait)(void* context) = nullptr;
    // Called after a wait on Fd with whether it had input.
    void (*WaitEnded)(void* context, bool readable) = nullptr;
    // Asked before every sleep: whether the source has work or something to wake for.
    void (*Needs)(void* context, WaitNeeds& needs) = nullptr;
};

// Registers a source; returns an id for RemoveSource.
int AddSource(const Source& source);
void RemoveSource(int id);
void SetSourceFd(int id, int fd);

// Something that decides pending hardware interrupts (the interrupt controller). Called at
// every safe point while the interrupt flag is set, after the sources were polled.
using InterruptCheck = void (*)();
void SetInterruptCheck(InterruptCheck check);

// A safe point: poll the sources, update the clock's tick count, deliver interrupts. A run
// of safe points that find nothing new waits briefly in poll() so that loops without a
// yield do not burn a processor.
void SafePoint();
namespace detail {
extern bool interruptCheckDue;
extern bool activity;
extern bool progress;
extern bool programMoved;
extern std::uint64_t safePoints;
extern std::uint64_t clockReadAt;
extern std::int64_t nothingDueAt;
extern bool dueNow;
extern int portAccessesBeforePoll;
void PortSafePointSlow();
}  // namespace detail

// The interrupt controller's state changed (a line, the mask, an end of interrupt): the next
// safe point with interrupts enabled asks it again. Until then it is not asked at all.
inline void InterruptCheckDue() {
    detail::interruptCheckDue = true;
}

// The controller was just asked and has nothing to deliver.
inline void NothingPending() {
    detail::interruptCheckDue = false;
}

// The safe point of an I/O port access: interrupts are delivered as at every safe point;
// every few accesses it is a whole safe point (the sources asked, the idle logic run), so
// that the cost of a byte's many register accesses stays small. A device that keeps its
// common answers free of calls counts the access with PortSafePointDue and, when it says
// so, runs the rest with detail::PortSafePointSlow before it answers.
inline bool PortSafePointDue() {
    return --detail::portAccessesBeforePoll <= 0 ||
           (detail::interruptCheckDue && cpu::InterruptsEnabled());
}
inline void PortSafePoint() {
    if (PortSafePointDue()) detail::PortSafePointSlow();
}

// Delivers interrupts that are pending now, if the interrupt flag is set.
void DeliverPendingInterrupts();

// Tell the idle logic that the caller found something new (resets the idle count).
inline void NoteActivity() {
    detail::activity = true;
    detail::programMoved = true;
}

// The program moved on (a key taken, output queued): the next idle call does not sleep.
inline void NoteProgress() {
    detail::progress = true;
    detail::programMoved = true;
}

// The program read the clock (the tick count, DOS date or time): a loop that reads it is timed
// by it. What the program said was due (NothingDueFor, SomethingDueNow) holds until it
// looks again.
inline void NoteClockRead() {
    detail::clockReadAt = detail::safePoints + 1;  // 0: never
    detail::nothingDueAt = -1;
    detail::dueNow = false;
}

// A program's test for a key (the keyboard's status call): a safe point, paced. Polls that
// follow one another with nothing new and nothing done by the program in between each end a
// fixed time after the one before (ahead of it when the program fell behind), so that a loop
// that counts its polls (some 2000 after a caller's lone Esc) lasts as long whatever the
// host's load; input that comes meanwhile ends the wait at once, and so does a key already
// waiting (KeyWaiting), which is the answer.
void KeyPoll(bool keyWaiting);

// The multitasker yield, an idle call: a safe point, then, only when this call and the two
// before it found the program standing still and no source has work, a sleep until input
// on any source, a wire taking output again, a source's own time, or the next tick of the
// machine's clock (or, when the program said so, the time it said its wait next has
// something to do); then a safe point.
void Yield();

// The BIOS wait: lasts Micros of machine time, taking in input and moving output meanwhile,
// asleep between safe points.
void Wait(std::uint32_t micros);

// Before the machine stops for a while (a host program has the terminal): safe points until
// the output the chips and wires hold has gone out, for at most Micros.
void SendPendingOutput(std::uint32_t micros);

// The host's steady clock in microseconds, the clock of WaitNeeds::WakeAtMicros.
std::int64_t NowMicros();

// Test hook run at every yield (after the wait); lets a test play keys or the far end.
using YieldHook = void (*)(void* context);
void SetYieldHook(YieldHook hook, void* context);

// Statistics for tests and benchmarks.
std::uint64_t SafePointCount();
std::uint64_t YieldCount();
// Idle calls that found the program idle and slept (on a fixed clock: moved the clock on).
std::uint64_t IdleSleepCount();

void Reset();

}  // namespace platform::events
