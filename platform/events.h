// Safe points and the multitasker yield: where the single-threaded machine takes in what
// happened outside (wire input, keys, the clock) and delivers interrupts.
#pragma once

#include <cstdint>

namespace platform::events {

// A source of outside events polled at every safe point. Poll must not block.
// Fd, when not -1, is waited on with poll() when the machine idles; ready input wakes it.
struct Source {
    void (*Poll)(void* context) = nullptr;
    void* Context = nullptr;
    int Fd = -1;
    // True when the source has something new since the last safe point (wakes idling).
    bool (*HasNews)(void* context) = nullptr;
    // Called before the machine waits (a yield or an idle wait): send what was gathered.
    void (*BeforeWait)(void* context) = nullptr;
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
// The safe point of an I/O port access: interrupts are delivered as at every safe point,
// the sources asked only at every few accesses (the cost of a byte's many register
// accesses stays small).
void PortSafePoint();

// Delivers interrupts that are pending now (the processor just enabled interrupts).
void DeliverPendingInterrupts();

// Tell the idle logic that the caller found something new (resets the idle count).
void NoteActivity();

// The multitasker yield: gives the processor away for a short, bounded time, returning at
// once when input arrives; then a safe point.
void Yield();

// Test hook run at every yield (after the wait); lets a test play keys or the far end.
using YieldHook = void (*)(void* context);
void SetYieldHook(YieldHook hook, void* context);

// How long one yield may wait, in microseconds of real time (default 10000).
void SetYieldWaitMicros(std::uint32_t micros);

// Statistics for tests and benchmarks.
std::uint64_t SafePointCount();
std::uint64_t YieldCount();

void Reset();

}  // namespace platform::events
