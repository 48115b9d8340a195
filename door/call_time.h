// The minutes a caller has left, and the hang-up that ends the call: what the watch over a
// wait shares with the sysop's keys, the status bar and the termination.
#pragma once

#include <cstdint>

namespace door {

std::int16_t MinutesLeft();
// Ends the call: the modem hangs up (remote), then exit code 0.
[[noreturn]] void DoorHangUp();

}  // namespace door
