// Macro expansion over arbitrary caller records, board configurations and texts: whatever
// the names and values hold, the expansion ends, stays within 255 characters, and leaves a
// text without any "@" alone.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "door/board_records.h"
#include "door/door_state.h"
#include "door/kit_units.h"
#include "door/macros.h"
#include "fuzz/fuzz_support.h"
#include "platform/machine.h"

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
    std::size_t callerBytes = std::min(size, sizeof(door::CallerInfoRec));
    std::memset(&door::CallerInfo, 0, sizeof(door::CallerInfo));
    std::memcpy(&door::CallerInfo, data, callerBytes);
    data += callerBytes;
    size -= callerBytes;
    // The board's computer types from the next bytes, the text from the rest.
    std::size_t typeBytes = std::min<std::size_t>(size, 16 * 4);
    std::memset(door::BoardConfig.ComputerTypes, 0, sizeof(door::BoardConfig.ComputerTypes));
    std::memcpy(door::BoardConfig.ComputerTypes, data, typeBytes);
    data += typeBytes;
    size -= typeBytes;
    door::ShortStr<255> text(
        std::string_view(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 255)));
    door::ShortStr<255> before = text;
    door::ExpandMacros(text);
    if (text.Len() > 255) std::abort();
    if (!before.Contains('@') && !(text == before)) std::abort();
    return 0;
}
