// The terminal a host program's console handles are, the sysop's and never the caller's: at a
// headless node a pseudo-terminal the seat whose sysop holds the keyboard relays, else the
// door's own terminal (its controlling terminal, whatever its standard handles are), else
// none. Never a descriptor the door was started with: those may be a caller's line.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/core/host_terminal.h"

namespace platform::dos {

struct ChildTerminal {
    int Fd = -1;      // the child's console
    int Master = -1;  // the pseudo-terminal's master, when the seat relays it
    const host_terminal::Relay* Relay = nullptr;
    bool Foreground = false;  // the door had its terminal's foreground: the child gets it
    ChildTerminal() = default;
    ChildTerminal(const ChildTerminal&) = delete;
    ChildTerminal& operator=(const ChildTerminal&) = delete;
    ~ChildTerminal();
};

// Opens the sysop's terminal into T; false, with Why, when there is none (the seat is told
// when it could not have its pseudo-terminal).
bool OpenSysopTerminal(ChildTerminal& t, std::string& why);

// Gives the foreground of the terminal at Fd to Group, from the foreground or not.
void TakeForeground(int fd, pid_t group);

}  // namespace platform::dos
