// Macro expansion over arbitrary texts, caller records and board configurations: whatever
// the names and values hold, the expansion ends, stays within 255 characters, and leaves a
// text without any "@" alone. The input's first byte is the text's length and the text comes
// next, so that short inputs are texts; the bytes after it are the caller's record from its
// start, then the configuration from its board name on (the name, the sysop, the computer
// types). A record the input does not reach is zero.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "door/board_records.h"
#include "door/door_state.h"
#include "door/kit_units.h"
#include "door/macros.h"
#include "fuzz/fuzz_support.h"
#include "platform/machine.h"

namespace {

constexpr std::size_t kConfigFrom = offsetof(door::BoardConfigRec, BoardName);

// Copies up to Room bytes from the input into Record, the rest of it zero; moves on.
void Take(const std::uint8_t*& data, std::size_t& size, void* record, std::size_t room) {
    const std::size_t n = std::min(size, room);
    std::memset(record, 0, room);
    std::memcpy(record, data, n);
    data += n;
    size -= n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static bool booted = false;
    if (!booted) {
        platform::MachineConfig config = fuzzsupport::QuietMachine();
        config.Environment = {"PCEXPRESS=/nonexistent/"};
        platform::Boot(config);
        door::StartKitUnits();
        booted = true;
    }
    door::DoorState.LocalMode = true;
    door::DoorState.CarrierCheck = false;
    door::DoorState.BoardDir = "/nonexistent/";
    if (size == 0) return 0;
    const std::size_t textLength = std::min<std::size_t>(data[0], size - 1);
    door::ShortStr<255> text(std::string_view(reinterpret_cast<const char*>(data + 1), textLength));
    data += 1 + textLength;
    size -= 1 + textLength;
    Take(data, size, &door::CallerInfo, sizeof(door::CallerInfo));
    Take(data, size, reinterpret_cast<std::uint8_t*>(&door::BoardConfig) + kConfigFrom,
         sizeof(door::BoardConfig) - kConfigFrom);

    door::ShortStr<255> before = text;
    door::ExpandMacros(text);
    fuzzsupport::Check(text.Len() <= 255);
    if (!before.Contains('@')) fuzzsupport::Check(text == before);
    return 0;
}
