#include "platform/serial/wire_pty.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "platform/core/host_signals.h"

namespace platform::wires {

namespace {
// How often Open looks whether the first caller has opened the slave.
constexpr auto kOpenerCheck = std::chrono::milliseconds(10);
// How often a closing wire looks whether the caller has read what it sent, and how long
// nothing must wait unread before it counts as read: the kernel moves what the master wrote
// to the slave a moment later, not at the write.
constexpr auto kReadCheck = std::chrono::milliseconds(5);
constexpr auto kReadSettle = std::chrono::milliseconds(20);
}  // namespace

PtyWire::~PtyWire() {
    RemoveLink();
}

std::string PtyWire::SlaveName() const {
    return slave_;
}

bool PtyWire::CreatePty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    char name[PATH_MAX];
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 ||
        ptsname_r(master_, name, sizeof name) != 0) {
        Say(std::string("cannot make a pseudo-terminal: ") + std::strerror(errno));
        return false;
    }
    slave_ = name;
    // Raw, so that the caller's bytes arrive as typed and ours leave as sent. Closing the
    // slave afterwards leaves the master hung up until a caller opens it.
    const int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios mode{};
    if (slave < 0 || tcgetattr(slave, &mode) != 0) {
        Say("cannot set up " + slave_ + ": " + std::strerror(errno));
        if (slave >= 0) close(slave);
        return false;
    }
    cfmakeraw(&mode);
    tcsetattr(slave, TCSANOW, &mode);
    close(slave);
    return true;
}

bool PtyWire::MakeLink() {
    if (link_.empty()) return true;
    struct stat info {};
    if (lstat(link_.c_str(), &info) == 0) {
        // A link left by an earlier run is replaced; anything else is not ours to remove.
        if (!S_ISLNK(info.st_mode)) {
            Say("cannot link " + link_ + " to " + slave_ + ": it exists and is not a link");
            return false;
        }
        unlink(link_.c_str());
    }
    if (symlink(slave_.c_str(), link_.c_str()) != 0) {
        Say("cannot link " + link_ + " to " + slave_ + ": " + std::strerror(errno));
        return false;
    }
    linked_ = true;
    return true;
}

void PtyWire::RemoveLink() {
    if (!linked_) return;
    linked_ = false;
    char target[PATH_MAX];
    const ssize_t n = readlink(link_.c_str(), target, sizeof target - 1);
    if (n >= 0 && std::string(target, std::size_t(n)) == slave_) unlink(link_.c_str());
}

bool PtyWire::SlaveOpen() const {
    pollfd p{master_, POLLIN, 0};
    return poll(&p, 1, 0) >= 0 && !(p.revents & POLLHUP);
}

void PtyWire::Open() {
    if (opened_) return;
    opened_ = true;
    if (!CreatePty() || !MakeLink()) {
        if (master_ >= 0) close(master_);
        master_ = -1;
        return;
    }
    Say("pseudo-terminal " + slave_ + (linked_ ? " (linked at " + link_ + ")" : "") +
        "; waiting for a caller to open it");
    while (!SlaveOpen()) {
        if (signals::Taken() != 0) {
            Say("no caller: the run was ended while waiting");
            close(master_);
            master_ = -1;
            RemoveLink();
            return;
        }
        std::this_thread::sleep_for(kOpenerCheck);
    }
    Connect(Channel{master_, master_, true});
}

void PtyWire::CheckLines() {
    // Carrier drops through the read path (EIO once the caller's last bytes were read);
    // here a new caller who opened the slave brings it back.
    if (!Up() && !hungUp_ && master_ >= 0 && SlaveOpen()) Connect(CurrentChannel());
}

void PtyWire::FarEndGone() {
    LineDown();
}

void PtyWire::WaitUntilRead() {
    Drain();
    if (!Up() || slave_.empty() || !SlaveOpen()) return;
    // The count of unread bytes is the slave's; a second opener of it changes nothing for
    // the caller, and the master closes right after.
    const int slave = open(slave_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave < 0) return;
    const Clock::time_point deadline = Clock::now() + kCloseDrainTime;
    Clock::time_point allReadSince = Clock::now();
    int unread = 0;
    for (Clock::time_point now = allReadSince; now < deadline; now = Clock::now()) {
        if (ioctl(slave, FIONREAD, &unread) != 0) break;
        if (unread > 0) {
            allReadSince = now;
        } else if (now - allReadSince >= kReadSettle) {
            break;
        }
        std::this_thread::sleep_for(kReadCheck);
    }
    close(slave);
}

void PtyWire::HangUp() {
    WaitUntilRead();
    StreamWire::HangUp();
    master_ = -1;
    hungUp_ = true;
}

void PtyWire::Close() {
    WaitUntilRead();
    StreamWire::Close();
    master_ = -1;
    RemoveLink();
}

void PtyWire::Cut() {
    StreamWire::Cut();
    master_ = -1;
    hungUp_ = true;
    RemoveLink();
}

}  // namespace platform::wires
