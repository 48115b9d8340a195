/*
 * Decides whether one more handshake may start, given those in progress. RoomForHandshake tries
 * the caps from narrowest to widest and answers from the first full one, using OldestOf for each
 * cap's count and its candidate to push out. Nothing is stored or changed here: removing the
 * victim is left to the caller. DescribeCap words the same decision for the log.
 */
#include "tools/common/handshake_room.h"

namespace tools {

namespace {

// The oldest slot that Belongs, and how many do; Count is 0 when none does.
template <typename Belongs>
void OldestOf(const std::vector<HandshakeSlot>& slots, Belongs belongs, std::size_t& count,
              std::size_t& oldest) {
    count = 0;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (!belongs(slots[i])) continue;
        // While count is 0, oldest means nothing yet, so the first match is taken without
        // comparing. Equal times keep the lower index.
        if (count == 0 || slots[i].Since < slots[oldest].Since) oldest = i;
        ++count;
    }
}

}  // namespace

HandshakeDecision RoomForHandshake(const std::vector<HandshakeSlot>& inProgress,
                                   const std::string& peer, int listener,
                                   HandshakeClock::time_point now, const HandshakeLimits& limits) {
    struct Group {
        HandshakeCap Cap;
        std::size_t Limit;
        bool (*Belongs)(const HandshakeSlot&, const std::string&, int);
    };
    // Peer comes first so that a peer at its own cap gives up one of its own handshakes, before a
    // wider cap could cost another peer one.
    const Group groups[] = {
        {HandshakeCap::Peer, limits.PerPeer,
         [](const HandshakeSlot& s, const std::string& p, int) { return s.Peer == p; }},
        {HandshakeCap::Listener, limits.PerListener,
         [](const HandshakeSlot& s, const std::string&, int l) { return s.Listener == l; }},
        {HandshakeCap::Total, limits.Total,
         [](const HandshakeSlot&, const std::string&, int) { return true; }},
    };
    for (const Group& g : groups) {
        std::size_t count = 0, oldest = 0;
        OldestOf(
            inProgress, [&](const HandshakeSlot& s) { return g.Belongs(s, peer, listener); }, count,
            oldest);
        // With a limit of 16, 15 in progress admit a sixteenth; 16 do not.
        if (count < g.Limit) continue;
        HandshakeDecision d;
        d.Cap = g.Cap;
        d.InProgress = count;
        // A limit of 0 gets here with no match, and then there is no slot to index. An oldest
        // handshake aged exactly one second can go; at 999 ms the answer is Full.
        if (count > 0 && now - inProgress[oldest].Since >= kHandshakeChance) {
            d.Room = HandshakeRoom::PushOut;
            d.Victim = oldest;
        } else {
            d.Room = HandshakeRoom::Full;
        }
        return d;
    }
    return {};
}

std::string DescribeCap(const HandshakeDecision& decision) {
    const std::string n = std::to_string(decision.InProgress);
    switch (decision.Cap) {
        case HandshakeCap::Peer:
            return n + " in progress from this peer";
        case HandshakeCap::Listener:
            return n + " in progress on this listener";
        case HandshakeCap::Total:
            return n + " in progress, all the descriptors allow";
        case HandshakeCap::None:
            break;
    }
    return n + " in progress";
}

}  // namespace tools
