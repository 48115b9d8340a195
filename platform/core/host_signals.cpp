#include "platform/core/host_signals.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <csignal>

namespace platform::signals {

namespace {

constexpr int kSignals[] = {SIGHUP, SIGTERM, SIGINT};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];

// Written by the handler: only lock-free atomics and write() on that path.
volatile std::sig_atomic_t arrived = 0;
int wakeRead = -1, wakeWrite = -1;
int holds = 0;
bool installed = false;
struct sigaction previous[kSignalCount];
struct sigaction previousFileSize;

void Wake() {
    if (wakeWrite < 0) return;
    const char byte = 1;
    [[maybe_unused]] ssize_t n = write(wakeWrite, &byte, 1);  // a full pipe is awake already
}

void OnSignal(int number) {
    const int savedErrno = errno;
    if (arrived == 0) arrived = number;
    Wake();
    errno = savedErrno;
}

}  // namespace

void Install() {
    if (installed) return;
    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return;
    wakeRead = fds[0];
    wakeWrite = fds[1];
    struct sigaction action {};
    action.sa_handler = OnSignal;
    // Blocking calls go on after the handler; the waits that must end use WakeFd.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &action, &previous[i]);
    // A write past the file-size limit then fails as on a full disk, which the run-time
    // reports and the program's ending survives; the signal would end it mid-write.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, &previousFileSize);
    installed = true;
}

void Remove() {
    if (!installed) return;
    for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &previous[i], nullptr);
    sigaction(SIGXFSZ, &previousFileSize, nullptr);
    close(wakeRead);
    close(wakeWrite);
    wakeRead = wakeWrite = -1;
    arrived = 0;
    holds = 0;
    installed = false;
}

bool Installed() {
    return installed;
}

int Taken() {
    return holds > 0 ? 0 : int(arrived);
}

int WakeFd() {
    return wakeRead;
}

void Drain() {
    if (wakeRead < 0) return;
    char buffer[64];
    while (read(wakeRead, buffer, sizeof buffer) > 0) {
    }
}

void Hold() {
    ++holds;
}

void Release() {
    if (holds == 0) return;
    // What came while held wakes the machine now, as if it had just arrived.
    if (--holds == 0 && arrived != 0) Wake();
}

}  // namespace platform::signals
