#include "platform/dos/child_terminal.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform::dos {

namespace {

std::string Failure(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// The door's controlling terminal, whatever its standard handles are; else the terminal its
// screen is drawn on.
bool OpenOwnTerminal(ChildTerminal& t, std::string& why) {
    t.Fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (t.Fd < 0) {
        char name[256];
        if (ttyname_r(STDOUT_FILENO, name, sizeof name) == 0)
            t.Fd = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    if (t.Fd < 0) {
        why = Failure("the door's terminal cannot be opened");
        return false;
    }
    t.Foreground = tcgetpgrp(t.Fd) == getpgrp();
    return true;
}

// A master without its terminal is no terminal: it is closed again.
bool NoPseudoTerminal(ChildTerminal& t, std::string& why, const char* what) {
    why = Failure(what);
    if (t.Master >= 0) close(t.Master);
    t.Master = -1;
    return false;
}

bool OpenPseudoTerminal(ChildTerminal& t, const host_terminal::Relay* relay, std::string& why) {
    t.Master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    if (t.Master < 0 || grantpt(t.Master) != 0 || unlockpt(t.Master) != 0 ||
        ptsname_r(t.Master, name, sizeof name) != 0)
        return NoPseudoTerminal(t, why, "no pseudo-terminal for the shell");
    t.Fd = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (t.Fd < 0) return NoPseudoTerminal(t, why, "the shell's pseudo-terminal cannot be opened");
    // The sysop's keys come as UTF-8: erasing one takes all its bytes.
    termios modes{};
    if (tcgetattr(t.Fd, &modes) == 0) {
        modes.c_iflag |= IUTF8;
        tcsetattr(t.Fd, TCSANOW, &modes);
    }
    fcntl(t.Master, F_SETFL, fcntl(t.Master, F_GETFL) | O_NONBLOCK);
    t.Relay = relay;
    return true;
}

}  // namespace

ChildTerminal::~ChildTerminal() {
    if (Fd >= 0) close(Fd);
    if (Master >= 0) close(Master);
}

bool OpenSysopTerminal(ChildTerminal& t, std::string& why) {
    const host_terminal::Relay* relay = host_terminal::Offered();
    std::string seatWhy;
    if (relay != nullptr && relay->Ready(relay->Context, seatWhy)) {
        if (OpenPseudoTerminal(t, relay, why)) return true;
        if (relay->Tell != nullptr) relay->Tell(relay->Context, why);
        return false;
    }
    if (host_terminal::OwnTerminal()) return OpenOwnTerminal(t, why);
    why = relay != nullptr ? seatWhy : "this door has neither a terminal of its own nor a seat";
    return false;
}

// A process outside the foreground may set it only with SIGTTOU held back.
void TakeForeground(int fd, pid_t group) {
    sigset_t ttou, old;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &ttou, &old);
    tcsetpgrp(fd, group);
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace platform::dos
