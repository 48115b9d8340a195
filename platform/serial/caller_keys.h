// The keys of today's caller terminals in the forms the door decodes. A VT-class terminal
// sends Home, End and the arrows in several forms (ESC [ 1 ~, ESC O H, ESC [ F, ESC O A...)
// where the door knows only ESC [ A, B, C, D, H and K, and every other key that has no
// character (Insert, PgUp, the F-keys, keys with Shift, Ctrl or Alt) as a sequence of its own
// that the door would take as text and store. The wire turns the first into the door's forms
// and drops the others, so that no key's sequence reaches the program as text. A sequence's
// start is held until it is whole, across reads, but only briefly: a lone Esc is a key too.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform::wires {

class CallerKeys {
  public:
    // How long held bytes wait for the next: the bytes of one key come together, on a line of
    // 300 baud too; whatever has not become a key by then goes on as it came.
    static constexpr auto kHoldTime = std::chrono::milliseconds(50);
    // The longest sequence waited for; a longer one is no key and goes on as it came.
    static constexpr std::size_t kLongest = 16;

    // Appends to Out what Bytes give: keys in the door's forms, the other bytes as they are.
    // The start of a sequence not yet whole is held back; state carries over between calls.
    void Translate(const std::uint8_t* bytes, std::size_t count, std::vector<std::uint8_t>& out);
    // Whether bytes are held back.
    bool Holding() const { return length_ > 0; }
    // Appends the held bytes to Out as they came: nothing more came in time.
    void Release(std::vector<std::uint8_t>& out);

  private:
    void Take(std::uint8_t byte, std::vector<std::uint8_t>& out);

    std::uint8_t held_[kLongest] = {};
    std::size_t length_ = 0;
};

}  // namespace platform::wires
