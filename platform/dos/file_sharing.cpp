#include "platform/dos/file_sharing.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>

#include "platform/core/events.h"
#include "platform/dos/dos.h"

namespace platform::dos {

namespace {

// Far past any file a door could write, inside what every file system accepts for locks.
constexpr off_t kLockBase = off_t(1) << 40;
constexpr off_t kGate = kLockBase;
constexpr off_t kOpenForRead = kLockBase + 1;
constexpr off_t kOpenForWrite = kLockBase + 2;
constexpr off_t kDeniesRead = kLockBase + 3;
constexpr off_t kDeniesWrite = kLockBase + 4;
// Each property's byte to wait on lies this far past it. A waiter holds it exclusively for
// an instant once the holders are gone; on a byte of its own it never looks like a holder
// to another open's check.
constexpr off_t kWaitByteDistance = 4;
// And the byte that waiters queue on, this far: only the first of them waits on the wait
// byte, and it keeps its place in the queue until its open is through. Holders never touch
// it, so nothing an open holds the gate for waits on the queue.
constexpr off_t kQueueByteDistance = 8;

bool Lock(int fd, short type, off_t at, bool wait) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = at;
    fl.l_len = 1;
    while (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

// True when another open file description holds any lock on the byte.
bool HeldByOthers(int fd, off_t at) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = at;
    fl.l_len = 1;
    if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
    return fl.l_type != F_UNLCK;
}

// The property of other holders that Request conflicts with, or None.
ShareProperty Conflict(int fd, const ShareRequest& r) {
    if (r.reads && HeldByOthers(fd, kDeniesRead)) return ShareProperty::DeniesRead;
    if (r.writes && HeldByOthers(fd, kDeniesWrite)) return ShareProperty::DeniesWrite;
    if (r.deniesRead && HeldByOthers(fd, kOpenForRead)) return ShareProperty::OpenForRead;
    if (r.deniesWrite && HeldByOthers(fd, kOpenForWrite)) return ShareProperty::OpenForWrite;
    return ShareProperty::None;
}

off_t ByteOf(ShareProperty p) {
    switch (p) {
        case ShareProperty::OpenForRead:
            return kOpenForRead;
        case ShareProperty::OpenForWrite:
            return kOpenForWrite;
        case ShareProperty::DeniesRead:
            return kDeniesRead;
        case ShareProperty::DeniesWrite:
            return kDeniesWrite;
        case ShareProperty::None:
            break;
    }
    return kGate;
}

// A property's byte and the byte waiters wait on, both held as long as the handle. A waiter
// may hold the second for an instant: the blocking lock then waits that instant out.
bool TakeProperty(int fd, off_t at) {
    return Lock(fd, F_RDLCK, at, false) && Lock(fd, F_RDLCK, at + kWaitByteDistance, true);
}

// The descriptor that carries a handle's locks, opened through the data descriptor so that
// both name the same file even when the name was renamed over in between. Writable when it
// can be: the gate and a wait need a write lock.
int OpenLockDescriptor(int dataFd, bool& writable) {
    std::string self = "/proc/self/fd/" + std::to_string(dataFd);
    writable = true;
    int fd = ::open(self.c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) return fd;
    writable = false;
    return ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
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

int AcquireShare(int dataFd, const ShareRequest& request, std::uint16_t& error,
                 ShareProperty& conflict) {
    // A descriptor of its own carries the locks, whatever access the data handle has. A file
    // this process may only read is checked without the gate (the race it leaves is the
    // width of two system calls).
    bool gated = true;
    int fd = OpenLockDescriptor(dataFd, gated);
    if (fd < 0) {
        error = 5;
        return -1;
    }
    if (gated && !Lock(fd, F_WRLCK, kGate, true)) gated = false;
    conflict = Conflict(fd, request);
    bool ok = conflict == ShareProperty::None;
    if (ok) {
        if (request.reads) ok &= TakeProperty(fd, kOpenForRead);
        if (request.writes) ok &= TakeProperty(fd, kOpenForWrite);
        if (request.deniesRead) ok &= TakeProperty(fd, kDeniesRead);
        if (request.deniesWrite) ok &= TakeProperty(fd, kDeniesWrite);
    }
    if (gated) Lock(fd, F_UNLCK, kGate, false);
    if (!ok) {
        ::close(fd);
        error = kSharingViolation;
        return -1;
    }
    return fd;
}

void ReleaseShare(int lockFd) {
    if (lockFd >= 0) ::close(lockFd);
}

namespace {

// The waiting thread: first in the queue, then until the holders are gone, which it can tell
// by having the wait byte alone; it lets go of that at once. The kernel's lock wait has no
// time limit, and a thread blocked in it can be called off (a lock wait is a cancellation
// point), so the machine's thread waits with a limit for this one's word.
void* WaitInQueue(void* context) {
    auto* w = static_cast<ShareWait*>(context);
    off_t property = ByteOf(w->property);
    w->granted = Lock(w->fd, F_WRLCK, property + kQueueByteDistance, true) &&
                 Lock(w->fd, F_WRLCK, property + kWaitByteDistance, true);
    if (w->granted) Lock(w->fd, F_UNLCK, property + kWaitByteDistance, false);
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(w->done, &one, sizeof one);
    return nullptr;
}

// Waits until Fd is readable or the steady clock reaches End (never when Fd is -1). True
// when it became readable.
bool ReadableBy(int fd, std::int64_t end) {
    for (;;) {
        std::int64_t left = end - events::NowMicros();
        if (left <= 0) return false;
        timespec timeout{time_t(left / 1000000), long(left % 1000000) * 1000};
        pollfd p{fd, POLLIN, 0};
        int ready = ppoll(&p, fd >= 0 ? 1 : 0, &timeout, nullptr);
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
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
    if (w.fd < 0 || !writable || fstat(w.fd, &st) != 0 || (w.done = eventfd(0, EFD_CLOEXEC)) < 0) {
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
    if (w.fd < 0 && !BeginWait(w, dataFd, property)) {
        ReadableBy(-1, end);  // DOS's plain delay
        return false;
    }
    // The thread is started again after each turn; the place in the queue stays with the
    // wait's own descriptor, which already has the queue byte.
    if (!w.waiting) w.waiting = pthread_create(&w.thread, nullptr, WaitInQueue, &w) == 0;
    if (!w.waiting) {
        ReadableBy(-1, end);
        return false;
    }
    if (!ReadableBy(w.done, end)) return false;
    pthread_join(w.thread, nullptr);
    w.waiting = false;
    std::uint64_t count = 0;
    [[maybe_unused]] ssize_t n = read(w.done, &count, sizeof count);
    if (!w.granted) ReadableBy(-1, end);  // the lock wait failed: the delay is all there is
    return w.granted;
}

void EndShareWait(ShareWait& w) {
    if (w.waiting) {
        pthread_cancel(w.thread);
        pthread_join(w.thread, nullptr);
    }
    if (w.done >= 0) ::close(w.done);
    // Closing the descriptor gives up the place in the queue to the next waiter.
    if (w.fd >= 0) ::close(w.fd);
    w = ShareWait{};
}

}  // namespace platform::dos
