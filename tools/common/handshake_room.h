// Room for rlogin handshakes in progress at the door server. Each one holds a descriptor
// until its peer has said who calls, so their number is capped per peer, per listener and in
// all (what the server's descriptors allow). A connection that finds its group full pushes out
// the group's oldest handshake once that one has had its chance (a real board's handshake takes
// milliseconds); while every one of them is younger, the new connection is the one refused.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace tools {

using HandshakeClock = std::chrono::steady_clock;

// In progress at once from one peer address, and on one listener.
constexpr std::size_t kHandshakesPerPeer = 16;
constexpr std::size_t kHandshakesPerListener = 64;
// How long a handshake is safe from being pushed out by a newer connection.
constexpr std::chrono::seconds kHandshakeChance{1};

struct HandshakeLimits {
    std::size_t PerPeer = kHandshakesPerPeer;
    std::size_t PerListener = kHandshakesPerListener;
    std::size_t Total = kHandshakesPerListener;  // what the descriptors allow
};

// What the cap needs of a handshake in progress.
struct HandshakeSlot {
    std::string Peer;  // the peer's address as bytes
    int Listener = 0;
    HandshakeClock::time_point Since;
};

enum class HandshakeRoom {
    Free,     // there is room
    PushOut,  // room once Victim goes
    Full,     // no room: the new connection is refused
};

// Which cap a decision came from, for the log.
enum class HandshakeCap { None, Peer, Listener, Total };

struct HandshakeDecision {
    HandshakeRoom Room = HandshakeRoom::Free;
    HandshakeCap Cap = HandshakeCap::None;
    std::size_t InProgress = 0;  // how many the cap counted
    std::size_t Victim = 0;      // an index into the slots, for PushOut
};

// Room for a new connection from Peer on Listener, among InProgress, at Now. After a push-out
// ask again: another cap may be full too.
HandshakeDecision RoomForHandshake(const std::vector<HandshakeSlot>& inProgress,
                                   const std::string& peer, int listener,
                                   HandshakeClock::time_point now, const HandshakeLimits& limits);

// "16 in progress from this peer", "64 on this listener", "200, all the descriptors allow".
std::string DescribeCap(const HandshakeDecision& decision);

}  // namespace tools
