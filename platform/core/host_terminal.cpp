/*
 * Holds one copied relay and one flag, without locking; a later offer replaces the earlier.
 */
#include "platform/core/host_terminal.h"

namespace platform::host_terminal {

namespace {

Relay offered;
bool hasRelay = false;
bool ownTerminal = false;

}  // namespace

void Offer(const Relay& relay) {
    offered = relay;
    hasRelay = true;
}

void Withdraw() {
    offered = Relay{};
    hasRelay = false;
}

const Relay* Offered() {
    // A kept pointer sees later offers, and null callbacks after Withdraw.
    return hasRelay ? &offered : nullptr;
}

void SetOwnTerminal(bool own) {
    ownTerminal = own;
}

bool OwnTerminal() {
    return ownTerminal;
}

}  // namespace platform::host_terminal
