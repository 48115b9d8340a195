// Where a node's seat is published: GANTRY_SEAT names the socket outright; otherwise it is
// "node<N>.seat" in a directory only the user can enter.
#pragma once

#include <string>

namespace platform::seat {

// The user's private directory for seats, made when missing (mode 0700): "gantry" in the
// user's runtime directory (XDG_RUNTIME_DIR, else /run/user/<uid> when that is the user's
// own), else /tmp/gantry-<uid>. RuntimeDir stands for XDG_RUNTIME_DIR (null: unset). Empty,
// with Error saying why, when the directory is not the user's alone (another owner, a
// symbolic link, open to others) or cannot be made.
std::string SeatDirectory(const char* runtimeDir, std::string& error);

// The default socket of a node, from XDG_RUNTIME_DIR in the settings in force.
std::string DefaultSeatPath(int node, std::string& error);

// Longest path a Unix socket can be bound at.
constexpr std::size_t kMaxSocketPath = 107;

}  // namespace platform::seat
