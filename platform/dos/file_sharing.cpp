#include "platform/dos/file_sharing.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <string>

#include "platform/core/events.h"
#include "platform/dos/dos.h"

namespace platform::dos {

namespace {

// Far past any file a door could write, inside what every file system accepts for locks.
constexpr off_t kLockBase = off_t(1) << 40;
constexpr off_t kGate = kLockBase;
// The four properties' bytes follow the gate in the order of ShareProperty: open for
// reading, open for writing, denies reading, denies writing.
constexpr off_t kOpenForRead = kLockBase + 1;
static_assert(int(ShareProperty::OpenForRead) == 1 && int(ShareProperty::OpenForWrite) == 2 &&
              int(ShareProperty::DeniesRead) == 3 && int(ShareProperty::DeniesWrite) == 4);
// Each property's byte to wait on lies this far past it. A waiter holds it exclusively for
// an instant once the holders are gone; on a byte of its own it never looks like a holder
// to another open's check.
constexpr off_t kWaitByteDistance = 4;
// And the byte that waiters queue on, this far: only the first of them waits on the wait
// byte. Holders never touch it, so nothing an open holds the gate for waits on the queue.
constexpr off_t kQueueByteDistance = 8;

bool Lock(int fd, short type, off_t at, bool wait, off_t length = 1) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = at;
    fl.l_len = length;
    while (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

// Bytes from kOpenForRead on as a set, bit i for kOpenForRead + i: the four properties in
// the order of ShareProperty, then their wait bytes. Locks are taken and tested a run of
// neighbouring bytes at a time, one system call each.
using ByteSet = std::uint8_t;
constexpr int kByteSetSize = 8;

ShareProperty PropertyAt(off_t at) {
    return ShareProperty(1 + (at - kOpenForRead) % kWaitByteDistance);
}

off_t ByteOf(ShareProperty p) {
    return kOpenForRead + off_t(p) - 1;
}

ByteSet SetOf(ShareProperty p) {
    return ByteSet(1u << (int(p) - 1));
}

// Calls Each(start, length) for every run of neighbouring bytes in Set, until one is false.
template <typename Each>
bool ForEachRun(ByteSet set, Each each) {
    for (int i = 0; i < kByteSetSize;) {
        if ((set >> i & 1) == 0) {
            ++i;
            continue;
        }
        int end = i;
        while (end < kByteSetSize && (set >> end & 1) != 0) ++end;
        if (!each(kOpenForRead + i, off_t(end - i))) return false;
        i = end;
    }
    return true;
}

// The property of other holders that Request conflicts with, or None: what others hold of
// the properties it may not meet.
ShareProperty Conflict(int fd, const ShareRequest& r) {
    ByteSet checked = 0;
    if (r.reads) checked |= SetOf(ShareProperty::DeniesRead);
    if (r.writes) checked |= SetOf(ShareProperty::DeniesWrite);
    if (r.deniesRead) checked |= SetOf(ShareProperty::OpenForRead);
    if (r.deniesWrite) checked |= SetOf(ShareProperty::OpenForWrite);
    ShareProperty found = ShareProperty::None;
    ForEachRun(checked, [&](off_t at, off_t length) {
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = at;
        fl.l_len = length;
        if (fcntl(fd, F_OFD_GETLK, &fl) != 0 || fl.l_type == F_UNLCK) return true;
        // Another's lock may reach back past the run: its first byte inside the run is one it
        // holds.
        found = PropertyAt(std::max<off_t>(fl.l_start, at));
        return false;
    });
    return found;
}

// Request's properties and their wait bytes, all held as long as the handle. A waiter may
// hold a wait byte for an instant: the blocking lock then waits that instant out.
bool TakeProperties(int fd, const ShareRequest& r) {
    ByteSet taken = 0;
    if (r.reads) taken |= SetOf(ShareProperty::OpenForRead);
    if (r.writes) taken |= SetOf(ShareProperty::OpenForWrite);
    if (r.deniesRead) taken |= SetOf(ShareProperty::DeniesRead);
    if (r.deniesWrite) taken |= SetOf(ShareProperty::DeniesWrite);
    taken |= ByteSet(taken << kWaitByteDistance);
    return ForEachRun(taken,
                      [&](off_t at, off_t length) { return Lock(fd, F_RDLCK, at, true, length); });
}

// A descriptor opened through the data descriptor, so that both name the same file even when
// the name was renamed over in between. Writable when it can be: the gate and a wait need a
// write lock.
int OpenLockDescriptor(int dataFd, bool& writable) {
    std::string self = "/proc/self/fd/" + std::to_string(dataFd);
    writable = true;
    int fd = ::open(self.c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) return fd;
    writable = false;
    return ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
}

// The descriptor that carries a handle's locks: the data descriptor itself when it may both
// read and write, which the locks need (one open and one close fewer for each such handle,
// and its locks go when the handle's last duplicate closes), else one of its own.
int LockDescriptorFor(int dataFd, bool dataReadsAndWrites, bool& writable) {
    writable = true;
    if (dataReadsAndWrites) return dataFd;
    return OpenLockDescriptor(dataFd, writable);
}

// Gives up an open that failed: the descriptor when it is the lock's own, else the
// properties it took, if any, from the data descriptor, which stays open.
void GiveUpLocks(int lockFd, int dataFd, bool tookSome) {
    if (lockFd != dataFd) {
        ::close(lockFd);
    } else if (tookSome) {
        Lock(lockFd, F_UNLCK, kOpenForRead, false, 2 * kWaitByteDistance);
    }
}

}  // namespace

ShareRequest ShareRequestOf(std::uint8_t mode) {
    ShareRequest r;
    std::uint8_t access = mode & 0x07;
    r.reads = access == 0 || access == 2;
    r.writes = access == 1 || access == 2;
    switch (mode & 0x70) {
        case 0x10:
            r.deniesRead = r.deniesWrite = true;
            break;
        case 0x20:
            r.deniesWrite = true;
            break;
        case 0x30:
            r.deniesRead = true;
            break;
        default:  // compatibility and deny none
            break;
    }
    return r;
}

int AcquireShare(int dataFd, bool dataReadsAndWrites, const ShareRequest& request,
                 std::uint16_t& error, ShareProperty& conflict) {
    // A file this process may only read is checked without the gate (the race it leaves is
    // the width of two system calls).
    bool gated = true;
    int fd = LockDescriptorFor(dataFd, dataReadsAndWrites, gated);
    if (fd < 0) {
        error = 5;
        return -1;
    }
    if (gated && !Lock(fd, F_WRLCK, kGate, true)) gated = false;
    conflict = Conflict(fd, request);
    bool ok = conflict == ShareProperty::None && TakeProperties(fd, request);
    if (gated) Lock(fd, F_UNLCK, kGate, false);
    if (!ok) {
        GiveUpLocks(fd, dataFd, conflict == ShareProperty::None);
        error = kSharingViolation;
        return -1;
    }
    return fd;
}

void ReleaseShare(int lockFd, int dataFd) {
    if (lockFd >= 0 && lockFd != dataFd) ::close(lockFd);
}

namespace {

// The end of a wait. The kernel's lock wait has no time limit of its own, so a timer of the
// waiting thread interrupts it with a signal whose handler does nothing and, unlike the
// host's stop signals, does not restart it: once at the end, and every millisecond after,
// so that a signal that came just before the lock call began is followed by another.
constexpr long kWaitEndRepeatNanos = 1000000;
timer_t waitEndTimer{};
pid_t waitEndTimerThread = 0;   // the thread it signals
pid_t waitEndTimerProcess = 0;  // a child of a fork has none of its parent's timers
bool waitEndHandlerSet = false;

int WaitEndSignal() {
    return SIGRTMIN + 1;
}

void OnWaitEnd(int) {}

timespec MonotonicAt(std::int64_t micros) {
    return timespec{time_t(micros / 1000000), long(micros % 1000000) * 1000};
}

// Sets the timer to interrupt this thread at End (on NowMicros' clock). False when the
// machine cannot have one; then nothing may wait in the kernel without a limit.
bool ArmWaitEnd(std::int64_t end) {
    if (!waitEndHandlerSet) {
        struct sigaction action {};
        action.sa_handler = OnWaitEnd;
        sigemptyset(&action.sa_mask);
        waitEndHandlerSet = sigaction(WaitEndSignal(), &action, nullptr) == 0;
        if (!waitEndHandlerSet) return false;
    }
    if (waitEndTimerThread != gettid()) {
        // Made anew in a child of a fork (which has none) or for another thread.
        if (waitEndTimerThread != 0 && getpid() == waitEndTimerProcess) timer_delete(waitEndTimer);
        waitEndTimerThread = 0;
        sigevent event{};
        event.sigev_notify = SIGEV_THREAD_ID;
        event.sigev_signo = WaitEndSignal();
        event._sigev_un._tid = gettid();
        if (timer_create(CLOCK_MONOTONIC, &event, &waitEndTimer) != 0) return false;
        waitEndTimerThread = gettid();
        waitEndTimerProcess = getpid();
    }
    sigset_t wanted;
    sigemptyset(&wanted);
    sigaddset(&wanted, WaitEndSignal());
    pthread_sigmask(SIG_UNBLOCK, &wanted, nullptr);
    itimerspec when{};
    when.it_value = MonotonicAt(end);
    when.it_interval.tv_nsec = kWaitEndRepeatNanos;
    return timer_settime(waitEndTimer, TIMER_ABSTIME, &when, nullptr) == 0;
}

void DisarmWaitEnd() {
    itimerspec never{};
    timer_settime(waitEndTimer, 0, &never, nullptr);
}

// A blocking lock that gives up at End. False when it was not had.
bool LockBy(int fd, short type, off_t at, std::int64_t end) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = at;
    fl.l_len = 1;
    while (fcntl(fd, F_OFD_SETLKW, &fl) != 0) {
        if (errno != EINTR || events::NowMicros() >= end) return false;
    }
    return true;
}

// Waits until the steady clock reaches End: DOS's plain delay.
void DelayUntil(std::int64_t end) {
    for (std::int64_t left; (left = end - events::NowMicros()) > 0;) {
        timespec timeout{time_t(left / 1000000), long(left % 1000000) * 1000};
        ppoll(nullptr, 0, &timeout, nullptr);
    }
}

// True when the wait is for Property of the file open on DataFd (not for another property,
// nor for a file that was renamed over since).
bool WaitIsFor(const ShareWait& w, int dataFd, ShareProperty property) {
    struct stat st {};
    return w.property == property && fstat(dataFd, &st) == 0 &&
           std::uint64_t(st.st_dev) == w.device && std::uint64_t(st.st_ino) == w.inode;
}

// A new wait on the file open on DataFd; false when this process may only read the file,
// which takes no write lock, so that nothing could tell it when the holders go.
bool BeginWait(ShareWait& w, int dataFd, ShareProperty property) {
    bool writable = false;
    w.fd = OpenLockDescriptor(dataFd, writable);
    struct stat st {};
    if (w.fd < 0 || !writable || fstat(w.fd, &st) != 0) {
        EndShareWait(w);
        return false;
    }
    w.device = std::uint64_t(st.st_dev);
    w.inode = std::uint64_t(st.st_ino);
    w.property = property;
    return true;
}

}  // namespace

bool WaitForRelease(ShareWait& w, int dataFd, ShareProperty property, std::int64_t micros) {
    if (property == ShareProperty::None) return true;
    std::int64_t end = events::NowMicros() + micros;
    if (w.fd >= 0 && !WaitIsFor(w, dataFd, property)) EndShareWait(w);
    if ((w.fd < 0 && !BeginWait(w, dataFd, property)) || !ArmWaitEnd(end)) {
        DelayUntil(end);
        return false;
    }
    // First in the queue (the wait's own descriptor keeps that place from one retry to the
    // next), then until the holders are gone, which shows as having the wait byte alone;
    // that is let go at once.
    off_t at = ByteOf(property);
    bool granted = LockBy(w.fd, F_WRLCK, at + kQueueByteDistance, end) &&
                   LockBy(w.fd, F_WRLCK, at + kWaitByteDistance, end);
    DisarmWaitEnd();
    if (granted) Lock(w.fd, F_UNLCK, at + kWaitByteDistance, false);
    if (!granted) DelayUntil(end);  // a lock wait that failed leaves the delay
    return granted;
}

void EndShareWait(ShareWait& w) {
    // Closing the descriptor gives up the place in the queue to the next waiter.
    if (w.fd >= 0) ::close(w.fd);
    w = ShareWait{};
}

}  // namespace platform::dos
