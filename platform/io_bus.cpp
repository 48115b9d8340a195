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

// The newest claim covering Port, or nullptr: later claims win where ranges overlap.
const Device* Owner(std::uint16_t port) {
    for (auto it = claims.rbegin(); it != claims.rend(); ++it) {
        if (it->used && it->device.First <= port && port <= it->device.Last) return &it->device;
    }
    return nullptr;
}

}  // namespace

int Claim(const Device& device) {
    claims.push_back(Claimed{device, true});
    return int(claims.size() - 1);
}

void Release(int id) {
    if (id >= 0 && std::size_t(id) < claims.size()) claims[std::size_t(id)].used = false;
}

void ReleaseAll() {
    claims.clear();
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
