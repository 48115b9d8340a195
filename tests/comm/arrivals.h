// Bytes from the far end that reach a line at given times on the machine's clock, taken in
// at safe points as a wire's are. Where they go (a fake driver's queue, a wire's far end) is
// the test's to say.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/clock.h"
#include "platform/core/events.h"
#include "platform/serial/wire_memory.h"

namespace commtest {

class Arrivals {
  public:
    using Deliver = void (*)(void* to, const std::string& bytes);

    // Sent from the far end of Wire.
    void Start(platform::wires::MemoryWire& wire) { Start(SendFromFarEnd, &wire); }
    void Start(Deliver deliver, void* to) {
        deliver_ = deliver;
        to_ = to;
        id_ = platform::events::AddSource(
            platform::events::Source{Poll, this, -1, TakeNews, nullptr, nullptr});
    }
    void Stop() {
        if (id_ >= 0) platform::events::RemoveSource(id_);
        id_ = -1;
        due_.clear();
    }
    void After(std::int64_t ms, std::string bytes) {
        due_.push_back({platform::clock::MonotonicMs() + ms, std::move(bytes)});
    }

  private:
    static void SendFromFarEnd(void* wire, const std::string& bytes) {
        static_cast<platform::wires::MemoryWire*>(wire)->FarSend(bytes);
    }
    struct Due {
        std::int64_t atMs;
        std::string bytes;
    };
    static void Poll(void* context) {
        auto* self = static_cast<Arrivals*>(context);
        std::int64_t now = platform::clock::MonotonicMs();
        for (auto it = self->due_.begin(); it != self->due_.end();) {
            if (it->atMs <= now) {
                self->deliver_(self->to_, it->bytes);
                self->news_ = true;
                it = self->due_.erase(it);
            } else {
                ++it;
            }
        }
    }
    static bool TakeNews(void* context) {
        auto* self = static_cast<Arrivals*>(context);
        bool news = self->news_;
        self->news_ = false;
        return news;
    }

    std::vector<Due> due_;
    Deliver deliver_ = nullptr;
    void* to_ = nullptr;
    int id_ = -1;
    bool news_ = false;
};

}  // namespace commtest
