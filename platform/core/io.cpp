#include "platform/core/io.h"

#include <algorithm>
#include <deque>
#include <iterator>

namespace platform::io {

namespace {

std::uint8_t FloatingIn(void*, std::uint16_t) {
    return 0xFF;
}
void IgnoredOut(void*, std::uint16_t, std::uint8_t) {}

}  // namespace

namespace detail {
const Device* owners[0x10000] = {};
}  // namespace detail

namespace {

struct Claimed {
    Device device;  // both handlers set
    bool used = false;
};

// The owner table points into this list: a deque, so that a new claim moves no earlier one.
std::deque<Claimed> claims;

// Sets the owners of the ports First..Last that C claims.
void Own(const Claimed& c, std::uint32_t first, std::uint32_t last) {
    first = std::max<std::uint32_t>(first, c.device.First);
    last = std::min<std::uint32_t>(last, c.device.Last);
    for (std::uint32_t port = first; port <= last; ++port) detail::owners[port] = &c.device;
}

// Later claims win where ranges overlap, so a release builds its own range again, in order
// of the claims: only the ports it held change.
void RebuildOwners(std::uint32_t first, std::uint32_t last) {
    std::fill(detail::owners + first, detail::owners + last + 1, nullptr);
    for (const Claimed& c : claims) {
        if (c.used && c.device.First <= last && c.device.Last >= first) Own(c, first, last);
    }
}

}  // namespace

int Claim(const Device& device) {
    Device d = device;
    if (d.In == nullptr) d.In = FloatingIn;
    if (d.Out == nullptr) d.Out = IgnoredOut;
    claims.push_back(Claimed{d, true});
    Own(claims.back(), d.First, d.Last);  // the newest claim wins: only its own range changes
    return int(claims.size() - 1);
}

void Release(int id) {
    if (id < 0 || std::size_t(id) >= claims.size()) return;
    Claimed& c = claims[std::size_t(id)];
    if (!c.used) return;
    c.used = false;
    RebuildOwners(c.device.First, c.device.Last);
}

void ReleaseAll() {
    for (Claimed& c : claims) {
        if (c.used)
            std::fill(detail::owners + c.device.First, detail::owners + c.device.Last + 1, nullptr);
    }
    claims.clear();
}

void PortOutBytes(std::uint16_t port, const std::uint8_t* data, std::size_t count) {
    if (count == 0) return;
    events::NoteActivity();
    events::PortSafePoint();
    const Device* d = detail::owners[port];
    if (d == nullptr) return;
    if (d->OutBytes != nullptr) return d->OutBytes(d->Context, port, data, count);
    for (std::size_t i = 0; i < count; ++i) d->Out(d->Context, port, data[i]);
}

}  // namespace platform::io
