// Where a program of the host that the sysop runs (the jump to DOS's command processor) finds
// its terminal: the door's own terminal when its screen is drawn on one; at a headless node
// the seat offers one, a pseudo-terminal that it shows to the sysop and types into. The DOS
// room that runs the program and the seat meet here, so that neither reaches into the other.
#pragma once

#include <string>

namespace platform::host_terminal {

// The seat's side of a pseudo-terminal, offered while the seat is open.
struct Relay {
    void* Context = nullptr;
    // Whether a sysop is at the seat now, holding its keyboard; when not, Why says who is
    // missing.
    bool (*Ready)(void* context, std::string& why) = nullptr;
    // The program is about to start on the pseudo-terminal whose master is Master
    // (non-blocking): the relay sets its size and shows the sysop the program's screen.
    void (*Begin)(void* context, int master) = nullptr;
    // Relays the program's output to the sysop and the sysop's keys to the program, for at
    // most Ms or until Stop (when not -1) is readable.
    void (*Pump)(void* context, int stop, int ms) = nullptr;
    // The program has ended: what it wrote last is shown, then the door's screen again.
    void (*End)(void* context) = nullptr;
    // Why the sysop's program found no terminal, for the sysop at the seat.
    void (*Tell)(void* context, const std::string& why) = nullptr;
};

// The seat while it is open; Withdraw when it closes.
void Offer(const Relay& relay);
void Withdraw();
// The relay offered, or nullptr.
const Relay* Offered();

// The machine at boot: whether the door's screen is drawn on a terminal of its own, which is
// then the sysop's.
void SetOwnTerminal(bool own);
bool OwnTerminal();

}  // namespace platform::host_terminal
