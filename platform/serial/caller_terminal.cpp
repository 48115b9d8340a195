/*
 * Rewrites single bytes in both directions of a caller's line, with one flag and one match counter
 * carrying sequences across calls.
 */
#include "platform/serial/caller_terminal.h"

#include <algorithm>
#include <string_view>

namespace platform::wires {

namespace {
constexpr std::uint8_t kDel = 0x7F;
constexpr std::uint8_t kBackspace = 0x08;
constexpr std::uint8_t kCr = 0x0D;
constexpr std::uint8_t kLf = 0x0A;
constexpr std::string_view kClearScreen = "\x1b[2J";
constexpr std::string_view kCursorHome = "\x1b[H";
}  // namespace

void DelToBackspace(std::uint8_t* bytes, std::size_t count) {
    std::replace(bytes, bytes + count, kDel, kBackspace);
}

bool EnterKey::Take(std::uint8_t& byte) {
    // Clearing the flag here limits the drop to one byte: CR LF LF gives two CRs.
    if (afterCr_ && (byte == 0 || byte == kLf)) {
        afterCr_ = false;
        return false;
    }
    // Tested before LF is rewritten, so a CR made from LF swallows nothing: LF LF stays two
    // Enters.
    afterCr_ = byte == kCr;
    if (byte == kLf) byte = kCr;
    return true;
}

void ClearScreenHome::After(std::uint8_t byte, std::vector<std::uint8_t>& out) {
    if (byte == std::uint8_t(kClearScreen[matched_])) {
        if (++matched_ < kClearScreen.size()) return;
        out.insert(out.end(), kCursorHome.begin(), kCursorHome.end());
        // Back from 4 to 0, or the next call would index past the sequence's end.
        matched_ = 0;
        return;
    }
    // An ESC that breaks a sequence off may start the next one.
    matched_ = byte == std::uint8_t(kClearScreen[0]) ? 1 : 0;
}

}  // namespace platform::wires
