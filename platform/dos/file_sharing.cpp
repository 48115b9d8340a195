#include "platform/dos/file_sharing.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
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

// One wait on a property's byte, by a thread of its own: the kernel's lock wait has no time
// limit, and a thread blocked in it can be called off (a lock wait is a cancellation point),
// while the machine's thread waits with a limit for the thread's word.
struct ByteWait {
    int fd = -1;    // an open file description of the wait's own on the file
    off_t at = 0;   // the byte
    int done = -1;  // an event descriptor, readable once the thread is through
    bool granted = false;
};

void* WaitOnByte(void* context) {
    auto* w = static_cast<ByteWait*>(context);
    // The holders are gone once the byte can be had alone; let go of it at once.
    w->granted = Lock(w->fd, F_WRLCK, w->at, true);
    if (w->granted) Lock(w->fd, F_UNLCK, w->at, false);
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

}  // namespace

bool WaitForRelease(int dataFd, ShareProperty property, std::int64_t micros) {
    if (property == ShareProperty::None) return true;
    std::int64_t end = events::NowMicros() + micros;
    ByteWait w;
    w.at = ByteOf(property) + kWaitByteDistance;
    bool writable = false;
    w.fd = OpenLockDescriptor(dataFd, writable);
    if (w.fd >= 0 && writable) w.done = eventfd(0, EFD_CLOEXEC);
    pthread_t thread{};
    bool started = w.done >= 0 && pthread_create(&thread, nullptr, WaitOnByte, &w) == 0;
    if (started) {
        if (!ReadableBy(w.done, end)) pthread_cancel(thread);
        pthread_join(thread, nullptr);
    }
    // A file this process may only read takes no write lock, so nothing tells when its
    // holders go: the wait is DOS's plain delay. So is one whose lock wait failed.
    if (!w.granted) ReadableBy(-1, end);
    if (w.done >= 0) ::close(w.done);
    if (w.fd >= 0) ::close(w.fd);
    return w.granted;
}

}  // namespace platform::dos
