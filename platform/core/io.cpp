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

constexpr Device kNobody{.First = 0, .Last = 0xFFFF, .In = FloatingIn, .Out = IgnoredOut};

}  // namespace

namespace detail {
const Device* owners[0x10000] = {};
}  // namespace detail

namespace {

// Fills the table before any program runs (a static array of pointers cannot be given its
// 65536 values where it is defined).
const bool ownersFilled = [] {
    std::fill(std::begin(detail::owners), std::end(detail::owners), &kNobody);
    return true;
}();

struct Claimed {
    Device device;  // both handlers set
    bool used = false;
};

// The owner table points into this list: a deque, so that a new claim moves no earlier one.
std::deque<Claimed> claims;

void Own(const Claimed& c) {
    for (std::uint32_t port = c.device.First; port <= c.device.Last; ++port) {
        detail::owners[port] = &c.device;
    }
}

// Later claims win where ranges overlap, so a release builds the table again in order.
void RebuildOwners() {
    std::fill(std::begin(detail::owners), std::end(detail::owners), &kNobody);
    for (const Claimed& c : claims) {
        if (c.used) Own(c);
    }
}

}  // namespace

int Claim(const Device& device) {
    Device d = device;
    if (d.In == nullptr) d.In = FloatingIn;
    if (d.Out == nullptr) d.Out = IgnoredOut;
    claims.push_back(Claimed{d, true});
    Own(claims.back());  // the newest claim wins: only its own range changes
    return int(claims.size() - 1);
}

void Release(int id) {
    if (id >= 0 && std::size_t(id) < claims.size()) claims[std::size_t(id)].used = false;
    RebuildOwners();
}

void ReleaseAll() {
    claims.clear();
    RebuildOwners();
}

}  // namespace platform::io
