// Terminal key sequences to the scan/ASCII pairs a PC BIOS gives for the same keys (scan
// code set 1, US layout): xterm and VT forms (CSI and SS3), xterm's modifier parameters,
// rxvt's and the Linux console's own forms, Alt+key as ESC and the key, UTF-8 characters
// as their CP437 byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/keyboard/keyboard.h"

namespace platform::keyboard {

// Longest sequence the decoder waits for; longer ones are dropped as no key.
constexpr std::size_t kMaxSequence = 16;

enum class Decoded {
    Key,         // the first Consumed bytes are Key
    Incomplete,  // the bytes begin a longer sequence: wait for the rest
    NoKey,       // the first Consumed bytes are a sequence that is no key: drop them
};

// Decodes the key at the start of bytes (not empty).
Decoded DecodeNext(std::string_view bytes, Key& key, std::size_t& consumed);

// The key of a single byte typed on its own: ASCII with the scan code of its key and the
// Shift it needs; a byte above 7Fh as a character with no key (scan 0).
Key KeyForByte(std::uint8_t byte);

}  // namespace platform::keyboard
