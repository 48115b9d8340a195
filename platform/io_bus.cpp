#include <array>
#include <vector>

#include "platform/events.h"
#include "platform/io.h"

namespace platform::io {

namespace {

struct Claimed {
    Device device;
    bool used = false;
};

std::vector<Claimed> claims;

// For every port, 1 + the index of the claim that owns it, or 0: a program touches its
// devices millions of times a second, so the owner is looked up, not searched for.
std::array<std::uint16_t, 0x10000> owners{};

// Later claims win where ranges overlap.
void RebuildOwners() {
    owners.fill(0);
    for (std::size_t i = 0; i < claims.size(); ++i) {
        if (!claims[i].used) continue;
        const Device& d = claims[i].device;
        for (std::uint32_t port = d.First; port <= d.Last; ++port) {
            owners[port] = std::uint16_t(i + 1);
        }
    }
}

const Device* Owner(std::uint16_t port) {
    std::uint16_t at = owners[port];
    return at == 0 ? nullptr : &claims[at - 1u].device;
}

}  // namespace

int Claim(const Device& device) {
    claims.push_back(Claimed{device, true});
    RebuildOwners();
    return int(claims.size() - 1);
}

void Release(int id) {
    if (id >= 0 && std::size_t(id) < claims.size()) claims[std::size_t(id)].used = false;
    RebuildOwners();
}

void ReleaseAll() {
    claims.clear();
    owners.fill(0);
}

std::uint8_t PortIn(std::uint16_t port) {
    events::PortSafePoint();
    const Device* d = Owner(port);
    if (d == nullptr || d->In == nullptr) return 0xFF;
    return d->In(d->Context, port);
}

void PortOut(std::uint16_t port, std::uint8_t value) {
    // A program writing to a device is working, not waiting: no idle wait for it.
    events::NoteActivity();
    events::PortSafePoint();
    const Device* d = Owner(port);
    if (d != nullptr && d->Out != nullptr) d->Out(d->Context, port, value);
}

}  // namespace platform::io
