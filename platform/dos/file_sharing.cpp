#include "platform/dos/file_sharing.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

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

bool Conflicts(int fd, const ShareRequest& r) {
    return (r.reads && HeldByOthers(fd, kDeniesRead)) ||
           (r.writes && HeldByOthers(fd, kDeniesWrite)) ||
           (r.deniesRead && HeldByOthers(fd, kOpenForRead)) ||
           (r.deniesWrite && HeldByOthers(fd, kOpenForWrite));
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

int AcquireShare(int dataFd, const ShareRequest& request, std::uint16_t& error) {
    // A descriptor of its own carries the locks, whatever access the data handle has; it is
    // opened through the data descriptor so that both name the same file even when the name
    // was renamed over in between. The gate needs a write lock and so a writable descriptor;
    // a file this process may only read is checked without the gate (the race it leaves is
    // the width of two system calls).
    std::string self = "/proc/self/fd/" + std::to_string(dataFd);
    bool gated = true;
    int fd = ::open(self.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        gated = false;
        fd = ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (fd < 0) {
        error = 5;
        return -1;
    }
    if (gated && !Lock(fd, F_WRLCK, kGate, true)) gated = false;
    bool ok = !Conflicts(fd, request);
    if (ok) {
        if (request.reads) ok &= Lock(fd, F_RDLCK, kOpenForRead, false);
        if (request.writes) ok &= Lock(fd, F_RDLCK, kOpenForWrite, false);
        if (request.deniesRead) ok &= Lock(fd, F_RDLCK, kDeniesRead, false);
        if (request.deniesWrite) ok &= Lock(fd, F_RDLCK, kDeniesWrite, false);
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

}  // namespace platform::dos
