#include <algorithm>
#include <iterator>
#include <vector>

#include "platform/io.h"

namespace platform::io {

namespace detail {
const Device* owners[0x10000] = {};
}  // namespace detail

namespace {

struct Claimed {
    Device device;
    bool used = false;
};

// Claims are few and made at start-up; the owner table points into this list, so it is
// rebuilt whenever the list changes.
std::vector<Claimed> claims;

// Later claims win where ranges overlap.
void RebuildOwners() {
    std::fill(std::begin(detail::owners), std::end(detail::owners), nullptr);
    for (const Claimed& c : claims) {
        if (!c.used) continue;
        for (std::uint32_t port = c.device.First; port <= c.device.Last; ++port) {
            detail::owners[port] = &c.device;
        }
    }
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
    RebuildOwners();
}

}  // namespace platform::io
