// Arbitrary local output through the ANSI emulator, cut into pieces of varying size so that
// sequences straddle calls. The emulator must never crash, never leave the cursor off the
// screen or outside its window's columns, and never hold more than it has room for.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "console/ansi_emulator.h"
#include "console/console_unit.h"
#include "fuzz/fuzz_support.h"
#include "platform/machine.h"
#include "platform/screen/screen.h"

namespace {

void BootOnce() {
    static bool booted = false;
    if (booted) return;
    platform::MachineConfig config = fuzzsupport::QuietMachine();
    config.ReadTerminalKeys = false;
    platform::Boot(config);
    booted = true;
}

using fuzzsupport::Check;

void CheckInvariants() {
    const console::AnsiEmulatorState& e = console::AnsiEmulator;
    Check(e.ParseState <= console::kInDigits);
    Check(e.PendingCount <= console::kMaxPendingBytes);
    Check(e.ParamIndex >= 1 && e.ParamIndex <= console::kMaxParams);
    for (const auto& text : e.ParamText) Check(text.Len() <= console::kMaxParamDigits);
    Check(platform::screen::CursorColumn() >= 1 &&
          platform::screen::CursorColumn() <= platform::screen::kColumns);
    Check(platform::screen::CursorRow() >= 1 &&
          platform::screen::CursorRow() <= platform::screen::Rows());
    platform::screen::Rect window = platform::screen::GetWindow();
    Check(platform::screen::WhereX() >= 1 &&
          platform::screen::WhereX() <= window.Right - window.Left + 1);
    Check(platform::screen::WhereY() >= 1 &&
          platform::screen::WhereY() <= window.Bottom - window.Top + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    BootOnce();
    console::ConsoleUnitInit();
    platform::screen::Window(1, 1, platform::screen::kColumns, platform::screen::Rows());
    platform::screen::SetTextAttr(0x07);
    platform::screen::ClrScr();
    if (size == 0) return 0;
    // The first byte chooses the piece length, and the odd ones start with the status bar's
    // narrower window.
    std::size_t piece = (data[0] >> 1) % 40 + 1;
    if (data[0] & 1)
        platform::screen::Window(1, 3, platform::screen::kColumns, platform::screen::Rows());
    for (std::size_t at = 1; at < size; at += piece) {
        std::size_t n = size - at < piece ? size - at : piece;
        console::ShortStr<255> text(std::string_view(reinterpret_cast<const char*>(data + at), n));
        console::AnsiWriteString(text);
        CheckInvariants();
    }
    return 0;
}
