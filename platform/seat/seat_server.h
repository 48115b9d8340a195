// The machine's side of the sysop's seat: a headless screen published on a Unix socket that
// only the machine's own user may connect to (the socket's mode and each peer's credentials
// are checked). The seat is one of the screen's listeners while it is open. Each watcher gets
// the whole screen when it attaches and the rows that change after; one watcher at a time
// holds the keyboard, and its keys go into the BIOS ring as typed keys. A watcher that falls
// behind never holds the machine up: what it has not taken is bounded, and past the bound it
// is dropped for a whole screen when it reads again. Nobody attached costs nothing but a
// listening descriptor in the machine's idle wait and a look at it from the screen's flushes.
#pragma once

#include <cstddef>
#include <string>

namespace platform::seat {

// Watchers attached at once; one more is told so and turned away.
constexpr std::size_t kMaxWatchers = 8;
// Bytes a watcher may have waiting unsent before it is dropped to a whole screen.
constexpr std::size_t kQueueLimit = 64 * 1024;

// At boot: whether this machine publishes its screen, and where (empty: the node's default
// socket, see seat_path.h).
void Configure(bool publish, const std::string& path);

// Publishes the screen at Path now: false, with Error, when the socket cannot be made there.
bool Open(const std::string& path, std::string& error);
// Sends what the watchers are owed as far as they take it, closes them and the socket, and
// removes the socket's name. The screen's stop does this too, after its last frame.
void Close();
bool IsOpen();
const std::string& Path();

// For tests and benchmarks.
std::size_t WatcherCount();
std::size_t QueuedBytes(std::size_t watcher);  // in order of attaching
int KeyboardHolder();                          // its place in that order, -1: none
// Takes the peer's user as Uid instead of what the socket says (-1: the socket's word).
void PretendPeerUid(int uid);

}  // namespace platform::seat
