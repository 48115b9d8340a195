// A stream of seat messages as either end may receive it (the machine from a watcher, a
// seat from the machine): framing, screens whole and in part, and anything else. Parsing
// must stay inside the bytes it was given, a screen copy must keep its rows and cursor on
// the screen, and a copy that holds a whole screen must come out of its own message the same.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/seat/seat_protocol.h"

namespace {

namespace seat = platform::seat;
using fuzzsupport::Check;

void CheckCopy(const seat::ScreenCopy& copy) {
    Check(copy.Rows >= 1 && copy.Rows <= seat::kMaxRows);
    Check(copy.CursorColumn >= 1 && copy.CursorColumn <= seat::kColumns);
    Check(copy.CursorRow >= 1 && copy.CursorRow <= copy.Rows);
}

// A whole screen sent and taken again is the same screen; sent against itself, nothing.
void CheckRoundTrip(const seat::ScreenCopy& copy) {
    std::string whole = seat::ScreenMessage(copy.AsFrame(), nullptr);
    std::size_t pos = 0;
    seat::Message type{};
    std::string_view payload;
    Check(seat::NextMessage(whole, pos, type, payload) == seat::Parse::Ok);
    Check(pos == whole.size() && type == seat::Message::Screen);
    static seat::ScreenCopy again;
    again = seat::ScreenCopy{};
    Check(seat::ApplyScreen(payload, again));
    Check(again.Rows == copy.Rows && again.CursorRow == copy.CursorRow &&
          again.CursorColumn == copy.CursorColumn && again.Monochrome == copy.Monochrome &&
          again.CursorHidden == copy.CursorHidden);
    Check(std::memcmp(again.Cells, copy.Cells, std::size_t(copy.Rows) * seat::kRowBytes) == 0);
    Check(seat::ScreenMessage(copy.AsFrame(), &again).empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    static seat::ScreenCopy copy;
    copy = seat::ScreenCopy{};
    std::size_t pos = 0;
    for (;;) {
        std::size_t before = pos;
        seat::Message type{};
        std::string_view payload;
        seat::Parse parse = seat::NextMessage(bytes, pos, type, payload);
        Check(pos <= size);
        if (parse != seat::Parse::Ok) {
            Check(pos == before);
            break;
        }
        Check(pos == before + seat::kHeaderBytes + payload.size());
        Check(payload.size() <= seat::kMaxPayload);
        if (type == seat::Message::Screen && seat::ApplyScreen(payload, copy) && copy.Whole) {
            CheckCopy(copy);
            CheckRoundTrip(copy);
        }
        // A status read back is the status written again, byte for byte.
        if (seat::NodeStatus status;
            type == seat::Message::Status && seat::ParseStatus(payload, status)) {
            std::string again = seat::StatusMessage(status);
            std::size_t at = 0;
            std::string_view repeated;
            Check(seat::NextMessage(again, at, type, repeated) == seat::Parse::Ok);
            Check(repeated == payload.substr(0, repeated.size()));
        }
    }
    return 0;
}
