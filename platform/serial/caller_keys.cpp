#include "platform/serial/caller_keys.h"

#include <algorithm>
#include <string_view>

namespace platform::wires {

namespace {

constexpr std::uint8_t kEsc = 0x1B;
// The door's own forms.
constexpr std::string_view kHome = "\x1b[H";
constexpr std::string_view kEnd = "\x1b[K";
// The door takes a caller's byte as its key code, and its line editor keeps 211, the code of
// the local Del key, out of the characters it stores: the byte 211 is Del from either side,
// as a caller's 199 is Home (and in CP437 both are letters too, which a caller typing them
// gets as those keys as well). So Delete reaches the door whole, as that one byte.
constexpr std::string_view kDel = "\xD3";
// Dropped: the key has no form the door knows.
constexpr std::string_view kNothing = "";

enum class Parse {
    More,     // may still become a key
    Key,      // a whole key: Door is its door form (empty: dropped)
    NotAKey,  // the last byte ends it as no key
};

bool IsParameter(std::uint8_t b) {
    return b >= 0x30 && b <= 0x3F;  // digits and : ; < = > ?
}
bool IsFinal(std::uint8_t b) {
    return b >= 0x40 && b <= 0x7E;
}

// The number of a key that ends in ~ (VT220, xterm, PuTTY, rxvt, the Linux console), with no
// modifier.
std::string_view TildeKey(std::string_view parameters) {
    if (parameters == "1" || parameters == "7") return kHome;  // 7: rxvt
    if (parameters == "4" || parameters == "8") return kEnd;   // 8: rxvt
    if (parameters == "3") return kDel;
    return kNothing;  // Insert, PgUp, PgDn, the F-keys, and each with a modifier
}

// After ESC [.
Parse ParseCsi(std::string_view body, std::string_view& door) {
    if (body.empty()) return Parse::More;
    // The Linux console's F1 to F5: ESC [ [ A to E.
    if (body[0] == '[') {
        if (body.size() == 1) return Parse::More;
        if (body[1] < 'A' || body[1] > 'E') return Parse::NotAKey;
        door = kNothing;
        return Parse::Key;
    }
    std::size_t n = 0;
    while (n < body.size() && IsParameter(std::uint8_t(body[n]))) ++n;
    if (n == body.size()) return Parse::More;
    const std::uint8_t last = std::uint8_t(body[n]);
    if (n == 0) {
        if (!IsFinal(last)) return Parse::NotAKey;
        // Three bytes are the door's own to decode (ESC [ A gives Up, ESC [ Z gives Z) and go
        // on as they are, but for End as xterm sends it.
        if (last == 'F') door = kEnd;
        return Parse::Key;
    }
    if (last == '~') {
        door = TildeKey(body.substr(0, n));
        return Parse::Key;
    }
    // A key with a modifier (ESC [ 1 ; 5 C), or rxvt's with Shift (ESC [ 2 $).
    if (IsFinal(last) || last == '$') {
        door = kNothing;
        return Parse::Key;
    }
    return Parse::NotAKey;
}

// After ESC O: keys in the terminal's application mode.
Parse ParseSs3(std::string_view body, std::string_view& door) {
    std::size_t n = 0;
    while (n < body.size() && IsParameter(std::uint8_t(body[n]))) ++n;
    if (n == body.size()) return Parse::More;
    const std::uint8_t last = std::uint8_t(body[n]);
    if (!IsFinal(last)) return Parse::NotAKey;
    door = kNothing;  // F1 to F4, the keypad, and keys with a modifier
    if (n > 0) return Parse::Key;
    static constexpr std::string_view kArrows[] = {"\x1b[A", "\x1b[B", "\x1b[C", "\x1b[D"};
    if (last >= 'A' && last <= 'D') door = kArrows[last - 'A'];
    if (last == 'H') door = kHome;
    if (last == 'F') door = kEnd;
    return Parse::Key;
}

// Sequence begins with ESC and has at least two bytes; Door comes in as the sequence itself,
// for the keys that go on as they are.
Parse ParseKey(std::string_view sequence, std::string_view& door) {
    // Alt with a key that has a sequence of its own, as PuTTY sends it: an Esc before it.
    if (sequence[1] == kEsc) {
        if (sequence.size() == 2) return Parse::More;
        if (sequence[2] != '[' && sequence[2] != 'O') return Parse::NotAKey;
        const Parse key = ParseKey(sequence.substr(1), door);
        if (key == Parse::Key) door = kNothing;
        return key;
    }
    const std::string_view body = sequence.substr(2);
    if (sequence[1] == '[') return ParseCsi(body, door);
    if (sequence[1] == 'O') return ParseSs3(body, door);
    return Parse::NotAKey;  // ESC x, which the door takes as x
}

}  // namespace

void CallerKeys::Take(std::uint8_t byte, std::vector<std::uint8_t>& out) {
    if (length_ == 0) {
        if (byte == kEsc) {
            held_[length_++] = byte;
        } else {
            out.push_back(byte);
        }
        return;
    }
    held_[length_++] = byte;
    const std::string_view sequence(reinterpret_cast<const char*>(held_), length_);
    std::string_view door = sequence;
    switch (ParseKey(sequence, door)) {
        case Parse::More:
            if (length_ == kLongest) Release(out);
            return;
        case Parse::Key:
            out.insert(out.end(), door.begin(), door.end());
            length_ = 0;
            return;
        case Parse::NotAKey:
            if (held_[1] == kEsc) {
                // The first Esc was the Esc key; what follows it is taken again on its own.
                out.push_back(kEsc);
                std::uint8_t rest[kLongest];
                const std::size_t count = length_ - 1;
                std::copy(held_ + 1, held_ + length_, rest);
                length_ = 0;
                for (std::size_t i = 0; i < count; ++i) Take(rest[i], out);
                return;
            }
            // What was held goes on as it came, a lone Esc as the Esc key; but the start of a
            // sequence that another Esc breaks off is dropped, or a key dropped after it could
            // leave its parameters and the next byte looking like a whole key. The byte that
            // ended it may begin a sequence of its own.
            if (byte != kEsc || length_ == 2) out.insert(out.end(), held_, held_ + length_ - 1);
            length_ = 0;
            Take(byte, out);
            return;
    }
}

void CallerKeys::Translate(const std::uint8_t* bytes, std::size_t count,
                           std::vector<std::uint8_t>& out) {
    for (std::size_t i = 0; i < count; ++i) Take(bytes[i], out);
}

void CallerKeys::Release(std::vector<std::uint8_t>& out) {
    out.insert(out.end(), held_, held_ + length_);
    length_ = 0;
}

}  // namespace platform::wires
