// The cap on rlogin handshakes in progress: which group is full, and whether the newcomer pushes
// out that group's oldest or is refused.
#include "tools/common/handshake_room.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tools::HandshakeCap;
using tools::HandshakeClock;
using tools::HandshakeRoom;
using tools::HandshakeSlot;

// A fixed instant, so the outcome doesn't hang on the real clock; the hour keeps each start time
// below after the clock's epoch.
const HandshakeClock::time_point kNow = HandshakeClock::time_point() + std::chrono::hours(1);

// A slot from Peer on Listener that began Ms ago.
HandshakeSlot Slot(const std::string& peer, int listener, int ms) {
    // A larger ms means an earlier start, so within a group the slot with the largest ms is the
    // oldest.
    return {peer, listener, kNow - std::chrono::milliseconds(ms)};
}

// Victim is an index into InProgress. The rows show 999 ms as still too young to push out and 3000
// ms as old enough.
TEST(HandshakeRoomTest, AFullGroupPushesOutItsOldestOnceThatHadItsChanceElseRefuses) {
    // One case reaches two caps at once: "the listener's oldest had its chance" has three slots on
    // listener 0 and four in all. The listener's cap must win there, so the victim is index 1
    // (8000 ms), not index 2, which is older (9000 ms) but on another listener.
    const tools::HandshakeLimits limits{2, 3, 4};  // per peer, per listener, in all
    const struct {
        const char* Name;
        std::vector<HandshakeSlot> InProgress;
        std::string Peer;
        int Listener;
        HandshakeRoom Room;
        HandshakeCap Cap;
        std::size_t Victim;
    } cases[] = {
        {"none in progress", {}, "A", 0, HandshakeRoom::Free, HandshakeCap::None, 0},
        {"room in every group",
         {Slot("A", 0, 5000), Slot("B", 0, 5000)},
         "A",
         0,
         HandshakeRoom::Free,
         HandshakeCap::None,
         0},
        {"the peer's are young",
         {Slot("A", 0, 900), Slot("A", 1, 10)},
         "A",
         0,
         HandshakeRoom::Full,
         HandshakeCap::Peer,
         0},
        // The peer's own oldest goes, not an older one of another peer; a peer counts on every
        // listener.
        {"the peer's oldest had its chance",
         {Slot("B", 0, 9000), Slot("A", 0, 1500), Slot("A", 1, 3000)},
         "A",
         0,
         HandshakeRoom::PushOut,
         HandshakeCap::Peer,
         2},
        {"the listener's oldest had its chance",
         {Slot("A", 0, 1000), Slot("B", 0, 8000), Slot("C", 1, 9000), Slot("D", 0, 2000)},
         "E",
         0,
         HandshakeRoom::PushOut,
         HandshakeCap::Listener,
         1},
        {"the listener's are young",
         {Slot("A", 0, 100), Slot("B", 0, 200), Slot("C", 0, 999)},
         "E",
         0,
         HandshakeRoom::Full,
         HandshakeCap::Listener,
         0},
        {"another listener is full, this one not",
         {Slot("A", 1, 100), Slot("B", 1, 200), Slot("C", 1, 300)},
         "E",
         0,
         HandshakeRoom::Free,
         HandshakeCap::None,
         0},
        {"all the descriptors allow, over listeners",
         {Slot("A", 0, 100), Slot("B", 0, 1200), Slot("C", 1, 1100), Slot("D", 2, 5000)},
         "E",
         3,
         HandshakeRoom::PushOut,
         HandshakeCap::Total,
         3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const tools::HandshakeDecision d =
            tools::RoomForHandshake(c.InProgress, c.Peer, c.Listener, kNow, limits);
        EXPECT_EQ(d.Room, c.Room);
        EXPECT_EQ(d.Cap, c.Cap);
        // Victim means something only when a slot is pushed out; the 0 in the other rows is filler
        // and is not compared.
        if (c.Room == HandshakeRoom::PushOut) {
            EXPECT_EQ(d.Victim, c.Victim);
        }
    }
}

TEST(HandshakeRoomTest, TheLogSaysWhichCapAndHowManyItCounted) {
    const tools::HandshakeLimits limits{2, 3, 3};
    // Two slots reach the per-peer limit of 2 while the listener and the total, both at 2 of 3,
    // still have room.
    const std::vector<HandshakeSlot> fromOnePeer{Slot("A", 0, 10), Slot("A", 0, 20)};
    // Three slots reach the listener's limit and the total at once; the text must name the
    // listener. The newcomer D has none of its own, so the peer's cap stays out of it.
    const std::vector<HandshakeSlot> onOneListener{Slot("A", 0, 10), Slot("B", 0, 20),
                                                   Slot("C", 0, 30)};
    // One slot on each of three listeners and a newcomer on a fourth: only the total of 3 is
    // reached, so only it can be named.
    const std::vector<HandshakeSlot> overListeners{Slot("A", 0, 10), Slot("B", 1, 20),
                                                   Slot("C", 2, 30)};
    EXPECT_EQ(tools::DescribeCap(tools::RoomForHandshake(fromOnePeer, "A", 0, kNow, limits)),
              "2 in progress from this peer");
    EXPECT_EQ(tools::DescribeCap(tools::RoomForHandshake(onOneListener, "D", 0, kNow, limits)),
              "3 in progress on this listener");
    EXPECT_EQ(tools::DescribeCap(tools::RoomForHandshake(overListeners, "D", 3, kNow, limits)),
              "3 in progress, all the descriptors allow");
}

}  // namespace
