// What the sysop's shell writes on its pseudo-terminal, through the seat's terminal: any
// bytes, fed in pieces of any size (the first byte says how big). The cursor stays on the
// screen, the answers stay within their bound, and a copy of the screen goes on as the
// screen does.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/seat/shell_screen.h"

namespace {

namespace seat = platform::seat;
using fuzzsupport::Check;

void CheckScreen(const seat::ShellScreen& s) {
    platform::screen::Frame f = s.AsFrame();
    Check(f.Rows == seat::kShellRows);
    Check(f.CursorRow >= 1 && f.CursorRow <= seat::kShellRows);
    Check(f.CursorColumn >= 1 && f.CursorColumn <= seat::kShellColumns);
}

bool SameScreen(const seat::ShellScreen& a, const seat::ShellScreen& b) {
    platform::screen::Frame fa = a.AsFrame(), fb = b.AsFrame();
    return std::memcmp(fa.Cells, fb.Cells, std::size_t(seat::kShellRows) * 160) == 0 &&
           fa.CursorRow == fb.CursorRow && fa.CursorColumn == fb.CursorColumn &&
           fa.CursorHidden == fb.CursorHidden;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::size_t piece = std::size_t(data[0]) + 1;
    std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    static seat::ShellScreen screen, copy;
    screen = seat::ShellScreen{};
    copy = seat::ShellScreen{};
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        std::string_view part = bytes.substr(at, piece);
        screen.Feed(part);
        CheckScreen(screen);
        Check(screen.TakeAnswers().size() <= seat::kMaxAnswerBytes);
        // The copy was taken one piece ago and is fed the same piece.
        copy.Feed(part);
        copy.TakeAnswers();
        Check(SameScreen(screen, copy));
        copy = screen;
        (void)screen.KeysForShell(part);
    }
    return 0;
}
