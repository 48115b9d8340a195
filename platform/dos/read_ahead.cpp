#include "platform/dos/read_ahead.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/dos/file_calls.h"

namespace platform::dos {

namespace {

// A handle reads ahead after this many small reads in a row: a short file read a little at
// a time (a drop file, the wall, 2 KiB through a text file's buffer) or read in one piece
// costs no watch and no buffer.
constexpr int kSmallReadsBeforeAhead = 16;
// Reads smaller than this are small; the host is asked for this much at a time,
constexpr std::size_t kAheadBytes = 16 * 1024;
// but for this much the first time: most files read a little at a time are short (a drop
// file, the wall), and a node keeps what its heap once held.
constexpr std::size_t kFirstAheadBytes = 2 * 1024;

// The host's watch: one inotify instance for the process, whose events raise SIGIO at the
// machine's thread. The kernel makes the signal pending in the writer's own write call, and
// delivers it before that thread next returns from any system call: whatever told the
// program of a write (a key, a byte from a caller, another file) came through one, so the
// program cannot act on a change before the handler has counted it.
int watchFd = -1;
bool watchTried = false;
bool watchUsable = false;
pid_t watchThread = 0;
std::atomic<std::uint32_t> changes{0};
std::uint64_t hostReads = 0;

// Watches by descriptor, and how many handles use each (the host gives one file one watch).
struct WatchUse {
    int Watch;
    int Users;
};
std::vector<WatchUse> watchUses;

void OnFileChanged(int) {
    const int saved = errno;
    changes.fetch_add(1, std::memory_order_relaxed);
    // The events are read at once: an event like the last one unread would be merged into
    // it, with no signal of its own.
    alignas(inotify_event) char events[4096];
    while (read(watchFd, events, sizeof events) > 0) {
    }
    errno = saved;
}

// A child of a fork gets no signal of its parent's watch: it reads as asked.
void ForgetWatchInChild() {
    watchUsable = false;
    changes.fetch_add(1, std::memory_order_relaxed);
}

bool WatchReady() {
    if (watchTried) return watchUsable && gettid() == watchThread;
    watchTried = true;
    watchFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watchFd < 0) return false;
    struct sigaction action {};
    action.sa_handler = OnFileChanged;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    f_owner_ex owner{F_OWNER_TID, gettid()};
    if (sigaction(SIGIO, &action, nullptr) != 0 || fcntl(watchFd, F_SETOWN_EX, &owner) != 0 ||
        fcntl(watchFd, F_SETFL, O_ASYNC | O_NONBLOCK) != 0 ||
        pthread_atfork(nullptr, nullptr, ForgetWatchInChild) != 0) {
        close(watchFd);
        watchFd = -1;
        return false;
    }
    watchThread = gettid();
    watchUsable = true;
    return true;
}

int AddWatch(int fd) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const int watch = inotify_add_watch(watchFd, self.c_str(), IN_MODIFY);
    if (watch < 0) return -1;
    for (WatchUse& use : watchUses) {
        if (use.Watch == watch) {
            ++use.Users;
            return watch;
        }
    }
    watchUses.push_back(WatchUse{watch, 1});
    return watch;
}

void DropWatch(int watch) {
    for (std::size_t i = 0; i < watchUses.size(); ++i) {
        if (watchUses[i].Watch != watch) continue;
        if (--watchUses[i].Users == 0) {
            inotify_rm_watch(watchFd, watch);
            watchUses.erase(watchUses.begin() + std::ptrdiff_t(i));
        }
        return;
    }
}

long ReadWhole(int fd, void* buffer, std::size_t count) {
    std::size_t total = 0;
    while (total < count) {
        const ssize_t n = ::read(fd, static_cast<char*>(buffer) + total, count - total);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        total += std::size_t(n);
    }
    return long(total);
}

// Starts reading ahead from the descriptor's position, when the host can watch the file.
void StartReadAhead(ReadAhead& a, int fd) {
    if (!WatchReady() || HostFileIsRemote(fd)) return;
    const off_t at = lseek(fd, 0, SEEK_CUR);
    if (at < 0) return;
    const int watch = AddWatch(fd);
    if (watch < 0) return;
    a.Window = std::make_unique<AheadWindow>();
    a.Window->From = std::uint64_t(at);
    a.Window->Watch = watch;
}

// The next bytes from the file's position on, read anew.
bool Refill(AheadWindow& w, int fd) {
    const std::uint64_t at = w.From + w.At;
    // Counted before the read: a change while it runs makes the next read look again.
    w.ChangesSeen = changes.load(std::memory_order_relaxed);
    w.Bytes.resize(w.Bytes.capacity() < kFirstAheadBytes ? kFirstAheadBytes : kAheadBytes);
    ssize_t n;
    do {
        ++hostReads;
        n = pread(fd, w.Bytes.data(), w.Bytes.size(), off_t(at));
    } while (n < 0 && errno == EINTR);
    w.From = at;
    w.At = 0;
    w.Bytes.resize(n > 0 ? std::size_t(n) : 0);
    return n >= 0;
}

}  // namespace

long ReadAheadRead(ReadAhead& a, int fd, void* buffer, std::size_t count) {
    if (count >= kAheadBytes || (a.Window != nullptr && !watchUsable)) SettlePosition(a, fd);
    if (a.Window == nullptr) {
        const long n = ReadWhole(fd, buffer, count);
        a.SmallReads = count < kAheadBytes && n > 0 ? a.SmallReads + 1 : 0;
        if (a.SmallReads >= kSmallReadsBeforeAhead) StartReadAhead(a, fd);
        return n;
    }
    AheadWindow& w = *a.Window;
    if (w.ChangesSeen != changes.load(std::memory_order_relaxed)) {
        // Somebody changed a watched file: what was read ahead may be old.
        w.From += w.At;
        w.At = 0;
        w.Bytes.clear();
    }
    std::size_t total = 0;
    while (total < count) {
        if (w.At == w.Bytes.size()) {
            if (!Refill(w, fd)) return total > 0 ? long(total) : -1;
            if (w.Bytes.empty()) break;  // the end of the file
        }
        const std::size_t n = std::min(count - total, w.Bytes.size() - w.At);
        std::memcpy(static_cast<char*>(buffer) + total, w.Bytes.data() + w.At, n);
        w.At += n;
        total += n;
    }
    return long(total);
}

void SettlePosition(ReadAhead& a, int fd) {
    if (a.Window != nullptr) lseek(fd, off_t(a.Window->From + a.Window->At), SEEK_SET);
    EndReadAhead(a);
}

void EndReadAhead(ReadAhead& a) {
    if (a.Window != nullptr) DropWatch(a.Window->Watch);
    a.Window.reset();
    a.SmallReads = 0;
}

std::uint64_t ReadAheadHostReads() {
    return hostReads;
}

}  // namespace platform::dos
