/*
 * Keeps both directions of a line in strings: FarSend appends input that Receive takes through a
 * read offset, and Send collects the chip's output.
 */
#include "platform/serial/wire_memory.h"

#include <algorithm>

namespace platform::wires {

void MemoryWire::FarSend(std::string_view bytes) {
    incoming_.append(bytes);
    available_ = incoming_.size() - readAt_;
}

std::size_t MemoryWire::Receive(std::uint8_t* buffer, std::size_t max) {
    std::size_t n = std::min(max, incoming_.size() - readAt_);
    std::copy_n(incoming_.data() + readAt_, n, buffer);
    readAt_ += n;
    // Bytes already read stay in front of the offset until everything is taken; only then is the
    // string emptied.
    if (readAt_ == incoming_.size()) {
        incoming_.clear();
        readAt_ = 0;
    }
    available_ = incoming_.size() - readAt_;
    return n;
}

std::size_t MemoryWire::Send(const std::uint8_t* data, std::size_t count) {
    std::size_t n = count;
    // A negative room_ means no limit. With room_ 3 and count 5, three bytes are taken and room_
    // becomes 0.
    if (room_ >= 0) {
        n = std::min<std::size_t>(count, std::size_t(room_));
        room_ -= long(n);
    }
    sent_.append(reinterpret_cast<const char*>(data), n);
    return n;
}

void MemoryWire::SetControlLines(bool dtr, bool rts) {
    // Dropping DTR while connected is the modem's cue to hang up.
    if (dtr_ && !dtr && carrier_) {
        ++hangUps_;
        carrier_ = false;
    }
    dtr_ = dtr;
    rts_ = rts;
}

}  // namespace platform::wires
