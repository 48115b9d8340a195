// Arbitrary text through the door's whole output pipeline (pipe codes, macros, @X codes,
// line end, the local screen and the caller's line), then arbitrary bytes from the caller
// typed into the line editor. The door must stay intact: no crash, the edited line never
// longer than its field, and what the caller receives never more than the pipeline allows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "comm/port_table.h"
#include "door/door_state.h"
#include "door/key_input.h"
#include "door/kit_units.h"
#include "door/output_pipeline.h"
#include "fuzz/fuzz_support.h"
#include "platform/machine.h"
#include "tests/support/test_line.h"

namespace {

using testsupport::Line;

comm::CommPort port;

void BootOnce() {
    static bool booted = false;
    if (booted) return;
    platform::Boot(fuzzsupport::QuietMachine());
    booted = true;
}

void StartDoor(std::uint8_t flags) {
    door::StartKitUnits();
    Line = testsupport::CallerLine{};
    testsupport::InstallTestLine();
    door::DoorState.DoorPort = &port;
    door::DoorState.LocalMode = false;
    door::DoorState.CarrierCheck = true;
    door::DoorState.AnsiOn = flags & 1;
    door::DoorState.QuietMode = flags & 2;
    door::DoorState.PipeCodesOn = !(flags & 4);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    BootOnce();
    if (size < 2) return 0;
    std::uint8_t flags = data[0];
    StartDoor(flags);
    std::uint8_t maxLen = data[1];
    data += 2;
    size -= 2;
    // The first half is output, the second the caller's keys.
    std::size_t half = size / 2;
    for (std::size_t at = 0; at < half; at += 255) {
        std::string text(reinterpret_cast<const char*>(data + at),
                         std::min<std::size_t>(255, half - at));
        Line.received.clear();
        door::DoorWriteLn(text);
        if (Line.received.size() > 255) std::abort();
    }
    Line.toDoor.assign(data + half, data + size);
    // Enough line ends that any escape sequence in the keys is over before the last one.
    for (int i = 0; i < 3; ++i) Line.toDoor.push_back('\r');
    door::ShortStr<255> line("seed");
    door::DoorInputLine(line, maxLen, false, (flags & 8) != 0, (flags >> 4) != 0 ? '.' : ' ');
    if (line.Len() > maxLen && !door::DoorState.InputAborted) std::abort();
    return 0;
}
