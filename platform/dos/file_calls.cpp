#include "platform/dos/file_calls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "platform/dos/dos_interface.h"
#include "platform/dos/file_sharing.h"
#include "platform/dos/file_table.h"
#include "platform/dos/host_paths.h"
#include "platform/screen/screen.h"

namespace platform::dos {

namespace {

// What OpenRegular returns for a name that is no regular file.
constexpr int kNotRegular = -2;
// One unit of the sharing retry's delay. DOS counted it in turns of a loop, as long as the
// processor made them; here it is a millisecond.
constexpr std::int64_t kMicrosPerRetryUnit = 1000;

// A DOS file is a regular file: a directory, a FIFO, a device or a socket of the host is not
// one, and opening such a thing must not wait (a FIFO with no writer would hold the door at
// start-up for ever). So the open itself never blocks, and anything else is refused.
// St is what the descriptor opened.
int OpenRegular(const std::string& host, int flags, mode_t perms, struct stat& st) {
    int fd = ::open(host.c_str(), flags | O_NONBLOCK | O_CLOEXEC, perms);
    if (fd < 0) return fd;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return kNotRegular;
    }
    // The status flags are the ones asked for, none but O_NONBLOCK among them: the access
    // and creation bits are not status flags and the call leaves them as they are.
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

// True when Host still names the file Opened describes: then a retry needs no new open.
bool StillNamedBy(const std::string& host, const struct stat& opened) {
    struct stat st {};
    return ::stat(host.c_str(), &st) == 0 && st.st_dev == opened.st_dev &&
           st.st_ino == opened.st_ino;
}

// DOS's own retry of an open that meets a sharing violation (INT 21h 440Bh).
std::uint16_t sharingRetries = kDefaultSharingRetries;
std::uint16_t sharingRetryDelay = kDefaultSharingRetryDelay;

// Opens Host with Flags (and Perms when creating) and takes the handle's share as Request
// says. A sharing violation is retried as DOS retries it: up to the retry count, each retry
// after a wait of at most the delay that ends as soon as the holders in the way let go, so
// that a node queued behind another's brief hold goes on the moment it ends rather than at
// the next turn of a timer. Each retry opens the name anew when it names another file by
// then: a file renamed over meanwhile is the new one. The machine takes nothing in while an open
// waits, as a program stands still inside DOS: the wait is bounded by count times delay, a wire
// keeps what arrives in the kernel's buffer, and a lost carrier is seen once the open has returned.
std::uint16_t OpenShared(const std::string& host, int flags, mode_t perms,
                         const ShareRequest& request, int& fd, int& lockFd) {
    const bool creating = (flags & O_CREAT) != 0;
    ShareWait wait;
    std::uint16_t err = kNoError;
    struct stat opened {};
    fd = -1;
    for (std::uint32_t retry = 0;; ++retry) {
        if (fd < 0) fd = OpenRegular(host, flags, perms, opened);
        if (fd == kNotRegular) {
            err = kAccessDenied;
            break;
        }
        if (fd < 0) {
            err =
                !creating && errno == ENOENT ? MissingError(host) : ErrorFromErrno(errno, creating);
            break;
        }
        ShareProperty conflict = ShareProperty::None;
        lockFd = AcquireShare(fd, (flags & O_ACCMODE) == O_RDWR, request, err, conflict);
        if (lockFd >= 0) break;
        if (err != kSharingViolation || retry >= sharingRetries) {
            ::close(fd);
            break;
        }
        WaitForRelease(wait, fd, conflict, std::int64_t(sharingRetryDelay) * kMicrosPerRetryUnit);
        if (!StillNamedBy(host, opened)) {
            ::close(fd);
            fd = -1;
        }
    }
    EndShareWait(wait);
    return lockFd >= 0 ? std::uint16_t(kNoError) : err;
}

}  // namespace

std::uint16_t Open(std::string_view path, std::uint8_t mode, std::uint16_t& handle) {
    std::uint8_t access = mode & kAccessMask;
    if (access > 2) return kInvalidAccessCode;
    std::string host = HostPath(path);
    if (host.empty()) return kPathNotFound;
    if (FreeHandle() < 0 || FreeFileEntry() < 0) return kTooManyOpenFiles;
    int flags = access == 0 ? O_RDONLY : access == 1 ? O_WRONLY : O_RDWR;
    int fd = -1, lockFd = -1;
    std::uint16_t err = OpenShared(host, flags, 0, ShareRequestOf(mode), fd, lockFd);
    if (err != kNoError) return err;
    return NewHandle(OpenFile{true, 1, fd, mode, false, host, lockFd, {}}, handle);
}

std::uint16_t Create(std::string_view path, std::uint8_t attributes, std::uint16_t& handle) {
    std::string host = HostPath(path);
    if (host.empty()) return kPathNotFound;
    if (FreeHandle() < 0 || FreeFileEntry() < 0) return kTooManyOpenFiles;
    // DOS refuses to create over a read-only file, whoever asks (root included).
    if (IsReadOnlyFile(host)) return kAccessDenied;
    // A hidden file is kept from other users as well as from listings.
    mode_t perms = (attributes & kAttrReadOnly) ? 0444 : (attributes & kAttrHidden) ? 0600 : 0666;
    // Another holder that denies writing keeps the file as it is: check before emptying it.
    int fd = -1, lockFd = -1;
    std::uint16_t err = OpenShared(host, O_RDWR | O_CREAT, perms, ShareRequestOf(0x02), fd, lockFd);
    if (err != kNoError) return err;
    // A file that is empty already is left as it is: emptied anyway, some host file systems
    // (ext4) write out at its close whatever was written to it, as for a file replaced in place.
    struct stat st {};
    if ((fstat(fd, &st) != 0 || st.st_size != 0) && ftruncate(fd, 0) != 0) {
        int err = errno;
        ::close(fd);
        ReleaseShare(lockFd, fd);
        return ErrorFromErrno(err, true);
    }
    return NewHandle(OpenFile{true, 1, fd, 2, false, host, lockFd, {}}, handle);
}

void SetSharingRetry(std::uint16_t count, std::uint16_t delay) {
    sharingRetries = count;
    sharingRetryDelay = delay;
}

std::uint16_t CreateUnique(std::string& dir, std::uint8_t attributes, std::uint16_t& handle) {
    (void)attributes;  // the host keeps no hidden bit; the name is private enough
    std::string host = HostPath(dir);
    struct stat st {};
    if (host.empty() || ::stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return kPathNotFound;
    if (host.back() != '/') host += '/';
    if (FreeHandle() < 0 || FreeFileEntry() < 0) return kTooManyOpenFiles;
    static std::uint32_t counter = 0;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::uint32_t stamp = std::uint32_t(::getpid()) * 2654435761u +
                              std::uint32_t(time(nullptr)) + ++counter * 40503u;
        char name[16];
        std::snprintf(name, sizeof(name), "%08X", stamp);
        std::string path = host + name;
        // Owner only: the file may hold whatever the creator had in memory.
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return ErrorFromErrno(errno, true);
        std::uint16_t shareError = kNoError;
        ShareProperty conflict = ShareProperty::None;
        int lockFd = AcquireShare(fd, true, ShareRequestOf(0x02), shareError, conflict);
        if (lockFd < 0) {
            ::close(fd);
            ::unlink(path.c_str());
            return shareError;
        }
        dir += name;
        return NewHandle(OpenFile{true, 1, fd, 2, false, path, lockFd, {}}, handle);
    }
    return kAccessDenied;
}

bool HostFileIsRemote(int fd) {
    struct statfs fs {};
    if (fstatfs(fd, &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
        case 0x6969:      // NFS
        case 0xFF534D42:  // CIFS
        case 0xFE534D42:  // SMB2
        case 0x517B:      // SMB
        case 0x65735546:  // FUSE (sshfs and the like)
            return true;
        default:
            return false;
    }
}

bool IsRemoteHandle(std::uint16_t handle) {
    OpenFile* f = FileOf(handle);
    return f != nullptr && !f->console && HostFileIsRemote(f->fd);
}

std::uint16_t Read(std::uint16_t handle, void* buffer, std::uint16_t count, std::uint16_t& got) {
    got = 0;
    if (FileOf(handle) == nullptr) return kInvalidHandle;
    OpenFile& f = *FileOf(handle);
    if (f.console) return kNoError;
    if ((f.mode & kAccessMask) == 1) return kAccessDenied;
    const long n = ReadAheadRead(f.ahead, f.fd, buffer, count);
    if (n < 0) return ErrorFromErrno(errno, false);
    got = std::uint16_t(n);
    return kNoError;
}

std::uint16_t Write(std::uint16_t handle, const void* buffer, std::uint16_t count,
                    std::uint16_t& written) {
    written = 0;
    if (FileOf(handle) == nullptr) return kInvalidHandle;
    OpenFile& f = *FileOf(handle);
    if (f.console) {
        screen::WriteStandardOutput(std::string_view(static_cast<const char*>(buffer), count));
        written = count;
        return kNoError;
    }
    if ((f.mode & kAccessMask) == 0) return kAccessDenied;
    SettlePosition(f.ahead, f.fd);
    if (count == 0) {
        // A write of nothing truncates the file at the current position, as DOS does.
        off_t at = lseek(f.fd, 0, SEEK_CUR);
        if (at >= 0 && ftruncate(f.fd, at) != 0) return ErrorFromErrno(errno, false);
        return kNoError;
    }
    std::size_t total = 0;
    while (total < count) {
        ssize_t n = ::write(f.fd, static_cast<const char*>(buffer) + total, count - total);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // A short count tells the caller the disk is full; a quota or a size limit is
            // the same to a DOS program.
            if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) break;
            return ErrorFromErrno(errno, false);
        }
        total += std::size_t(n);
    }
    written = std::uint16_t(total);
    return kNoError;
}

std::uint16_t Seek(std::uint16_t handle, std::int32_t offset, std::uint8_t origin,
                   std::uint32_t& position) {
    if (FileOf(handle) == nullptr) return kInvalidHandle;
    if (origin > 2) return kInvalidFunction;
    OpenFile& f = *FileOf(handle);
    if (f.console) {
        position = 0;
        return kNoError;
    }
    SettlePosition(f.ahead, f.fd);
    int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
    off_t at = lseek(f.fd, offset, whence);
    if (at < 0) return kInvalidFunction;
    position = std::uint32_t(at);
    return kNoError;
}

}  // namespace platform::dos
